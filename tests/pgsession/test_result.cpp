// The result table over real query results.
#include "PgCluster.h"
#include "SessionTestKit.h"
#include "pgsession/TorvoPGResult.h"
#include "pgsession/TorvoPGSession.h"

#include <atomic>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <thread>

using Row = TorvoPGResult::Row;

namespace {

// Most tests here get their table from query and look at it after the connection is gone. The two
// about replacing a result use libpq directly, because they need handles of their own.
class ResultTable : public LoggedTest {
  protected:
    std::shared_ptr<TorvoPGResult>
    query(const std::string& sql,
          std::shared_ptr<TorvoPGConnectionSettings> settings = PgCluster::probeSettings()) {
        // A session for this one statement, so nothing such as a temporary table carries over to
        // the next query. The check is EXPECT since ASSERT can't be used in a function that
        // returns a value; after a failed connect the caller meets a null table.
        TorvoPGSession session(std::move(settings));
        EXPECT_TRUE(session.connect());
        auto table = session.execute(sql);
        session.disconnect();
        return table; // outlives its session
    }
};

} // namespace

TEST_F(ResultTable, RowsInOrderKeyedByColumnName) {
    auto table =
        query("SELECT g AS n, 'row' || g AS label FROM generate_series(1, 3) g ORDER BY g");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->resultCount(), 3);
    // Values are compared as texts: the integer 1 arrives as "1".
    std::vector<Row> expected = {{{"n", "1"}, {"label", "row1"}},
                                 {{"n", "2"}, {"label", "row2"}},
                                 {{"n", "3"}, {"label", "row3"}}};
    EXPECT_EQ(table->resultsArray(), expected);
}

TEST_F(ResultTable, NullReadsAsEmptyTextAndLaterColumnWinsAName) {
    auto table = query("SELECT NULL::text AS a, '' AS b, 1 AS c, 2 AS c");
    ASSERT_TRUE(table);
    // Four columns give three entries, since a row holds one value for a name: the 2 has replaced
    // the 1 under c. NULL and '' can't be told apart here.
    EXPECT_EQ(table->resultsArray(), (std::vector<Row>{{{"a", ""}, {"b", ""}, {"c", "2"}}}));
}

TEST_F(ResultTable, ColumnComesFirstInSingleFieldAccess) {
    auto table = query("SELECT 'r0c0' AS x, 'r0c1' AS y UNION ALL SELECT 'r1c0', 'r1c1'");
    ASSERT_TRUE(table);
    // Column 1, row 0: the second field of the first row. With the arguments swapped it would give
    // r1c0.
    EXPECT_EQ(table->valueForColumnAtRow(1, 0), "r0c1");
    EXPECT_EQ(table->valueForColumnAtRow(0, 1), "r1c0");
    EXPECT_EQ(table->nameForColumn(1), "y");
}

TEST_F(ResultTable, OutOfRangeGivesMissingTexts) {
    auto table = query("SELECT 1 AS a, 2 AS b");
    ASSERT_TRUE(table);
    // With two columns and one row the valid indexes are 0 and 1 for the column and 0 for the row.
    // The pairs step one past either end, in one direction at a time.
    for (auto [column, row] : {std::pair{2, 0}, {0, 1}, {-1, 0}, {0, -1}}) {
        EXPECT_FALSE(table->valueForColumnAtRow(column, row).has_value()) << column << "," << row;
    }
    EXPECT_FALSE(table->nameForColumn(2).has_value());
    EXPECT_FALSE(table->nameForColumn(-1).has_value());
    // A row count beyond the real one gives empty rows for the rows that are not there.
    table->setResultCount(3);
    EXPECT_EQ(table->resultsArray(), (std::vector<Row>{{{"a", "1"}, {"b", "2"}}, {}, {}}));
}

TEST_F(ResultTable, FieldsThatAreNotUtf8AreLeftOutOfTheRow) {
    auto settings = PgCluster::probeSettings();
    settings->setOptions("-c client_encoding=LATIN1");
    // In LATIN1 the byte E9 is "é", which the server sends back as that one byte.
    auto table =
        query("SELECT 'caf\xe9' AS word, 'plain' AS other, 1 AS \"colonne_\xe9\"", settings);
    ASSERT_TRUE(table);
    // A missing text, unlike NULL, which reads as an empty one.
    EXPECT_FALSE(table->valueForColumnAtRow(0, 0).has_value());
    EXPECT_FALSE(table->nameForColumn(2).has_value());
    // The third column's value 1 is plain ASCII, but its name is not UTF-8, so there is no key to
    // file it under and it is left out as well.
    EXPECT_EQ(table->resultsArray(), (std::vector<Row>{{{"other", "plain"}}}));
}

TEST_F(ResultTable, ZeroRowsAndNoResult) {
    // No matching row, a command that returns none and an empty statement all give a table with
    // zero rows; a null table is kept for failure.
    for (const char* sql : {"SELECT 1 WHERE false", "CREATE TEMP TABLE t (a int)", ""}) {
        SCOPED_TRACE(sql);
        auto table = query(sql);
        EXPECT_TRUE(table);
        if (!table) {
            continue;
        }
        EXPECT_EQ(table->resultCount(), 0);
        EXPECT_TRUE(table->resultsArray().empty());
    }
    // A table may be built around no result at all, and its accessors then answer as for an empty
    // one.
    TorvoPGResult none(nullptr);
    EXPECT_EQ(none.resultCount(), 0);
    EXPECT_TRUE(none.resultsArray().empty());
    EXPECT_FALSE(none.nameForColumn(0).has_value());
    EXPECT_FALSE(none.valueForColumnAtRow(0, 0).has_value());
}

TEST_F(ResultTable, EachCallBuildsANewArray) {
    auto table = query("SELECT 1 AS a");
    ASSERT_TRUE(table);
    auto first = table->resultsArray();
    auto second = table->resultsArray();
    EXPECT_EQ(first, second);
    // Both changes go to the caller's copy; the table and the second array must not show them.
    first[0]["a"] = "changed";
    first.push_back({});
    EXPECT_EQ(table->resultsArray(), second);
}

TEST_F(ResultTable, SetResultTakesOwnershipAndKeepsTheCount) {
    std::string conninfo = PgCluster::probeSettings()->pgConnectionString();
    PGconn* conn = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
    // The table takes over the handle, so the test never calls PQclear on it.
    TorvoPGResult table(PQexec(conn, "SELECT 1 AS a UNION ALL SELECT 2"));
    PGresult* replacement = PQexec(conn, "SELECT 'x' AS b");
    table.setResult(replacement); // the first result is freed here (LeakSanitizer would see it)
    table.setResult(replacement); // the same handle again is kept, not freed
    EXPECT_EQ(table.result().get(), replacement);
    // The count stays at the first result's two rows although the replacement has one; a caller
    // who wants the new number has to set it.
    EXPECT_EQ(table.resultCount(), 2);
    EXPECT_EQ(table.valueForColumnAtRow(0, 0), "x");
    PQfinish(conn);
}

TEST_F(ResultTable, CountBeyondTheResultGivesEmptyRowsNotAnException) {
    auto table = query("SELECT 1 AS a");
    ASSERT_TRUE(table);
    table->setResultCount(3);
    std::vector<Row> rows;
    EXPECT_NO_THROW(rows = table->resultsArray());
    EXPECT_EQ(rows, (std::vector<Row>{{{"a", "1"}}, {}, {}}));
    // Rows the result does not hold are not reserved up front.
    table->setResultCount(100000);
    EXPECT_NO_THROW(rows = table->resultsArray());
    // One real row and 99,999 empty ones.
    EXPECT_EQ(rows.size(), 100000u);
    EXPECT_EQ(rows.front().at("a"), "1");
}

TEST_F(ResultTable, AResultReadOnOneThreadOutlivesItsReplacementOnAnother) {
    std::string conninfo = PgCluster::probeSettings()->pgConnectionString();
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK);
    std::unique_ptr<PGresult, decltype(&PQclear)> original(
        PQexec(conn.get(), "SELECT 'first' AS a, 'second' AS b"), PQclear);
    // Each call makes a separate result with names and values, which the table then owns and
    // frees. Copying needs no trip to the server, so replacements come fast enough to meet the
    // reads.
    auto copy = [&] { return PQcopyResult(original.get(), PG_COPYRES_ATTRS | PG_COPYRES_TUPLES); };
    TorvoPGResult table(copy());
    const std::vector<Row> expected = {{{"a", "first"}, {"b", "second"}}};
    // Both go on until each has done its share, so reads and replacements overlap however the
    // two threads are scheduled.
    constexpr int wanted = 5000;
    std::atomic<int> sets{0};
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        while (!stop) {
            table.setResult(copy());
            ++sets;
        }
    });
    int reads = 0;
    int wrong = 0;
    // Reading goes on past 5,000 when the setter is behind, so neither side can finish alone.
    for (; reads < wanted || sets < wanted; ++reads) {
        // Each mismatch adds one. A row mixed from two results or read from freed memory would
        // show here, or under a sanitizer.
        wrong += table.resultsArray() != expected;
        wrong += table.describe() != "1 row of 2 columns";
    }
    // The setter leaves its loop only on this flag, so it has to be set before the join, which
    // would otherwise wait forever.
    stop = true;
    setter.join();
    EXPECT_EQ(wrong, 0);
}
