// (a) Full probe cycles through the session layer beside the same cycle in bare libpq calls;
// (b) resultsArray over 100,000 rows of 5 columns beside a hand-written loop over PQgetvalue.
#include "PgCluster.h"
#include "ProcessMemory.h"
#include "bench/BenchStats.h"
#include "pgsession/TorvoPGConnectionSettings.h"
#include "pgsession/TorvoPGResult.h"
#include "pgsession/TorvoPGSession.h"

#include <libpq-fe.h>

namespace {

std::vector<TorvoPGResult::Row> handWritten(PGresult* result) {
    std::vector<TorvoPGResult::Row> rows;
    int n = PQntuples(result), columns = PQnfields(result);
    for (int row = 0; row < n; ++row) {
        TorvoPGResult::Row values;
        for (int column = 0; column < columns; ++column) {
            values.insert_or_assign(PQfname(result, column), PQgetvalue(result, row, column));
        }
        rows.push_back(std::move(values));
    }
    return rows;
}

} // namespace

// With --rows only part (b) runs.
int main(int argc, char** argv) {
    const std::string conninfo = PgCluster::probeSettings()->pgConnectionString();
    bool rowsOnly = argc > 1 && std::string(argv[1]) == "--rows";
    auto cycle = [] {
        TorvoPGSession session(PgCluster::probeSettings());
        if (session.connect()) {
            session.execute("SELECT 1");
            session.disconnect();
        }
    };
    auto bare = [&] {
        PGconn* conn = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn) == CONNECTION_OK) {
            PQclear(PQexec(conn, "SELECT 1"));
        }
        PQfinish(conn);
    };
    if (!rowsOnly) {
        auto [layer, plain] = BenchStats::interleaved(2000, cycle, bare);
        double l = BenchStats::median(layer), b = BenchStats::median(plain);
        BenchStats::print("(a) session cycle, median of 2000", l, "us");
        BenchStats::print("(a) bare libpq cycle, median of 2000", b, "us");
        BenchStats::print("(a) ratio session/bare (target <= 1.05)", l / b, "");
        BenchStats::printLoad();
    }

    PGconn* conn = PQconnectdb(conninfo.c_str());
    const char* sql = "SELECT g AS id, 'name ' || g AS name, g * 1.5 AS score, "
                      "md5(g::text) AS digest, now() AS at FROM generate_series(1, 100000) g";
    TorvoPGResult table(PQexec(conn, sql));
    PGresult* raw = PQexec(conn, sql);
    size_t sink = 0;
    auto tableRows = [&] { sink += table.resultsArray().size(); };
    auto loopRows = [&] { sink += handWritten(raw).size(); };
    long base = ProcessMemory::residentKiB();
    ProcessMemory::resetPeak();
    tableRows();
    long tablePeak = ProcessMemory::peakKiB() - base;
    ProcessMemory::resetPeak();
    loopRows();
    long loopPeak = ProcessMemory::peakKiB() - base;
    // Alternated, so that neither runs on memory the other has warmed up more.
    std::vector<double> viaTable, viaLoop;
    for (int i = 0; i < 7; ++i) {
        viaTable.push_back(BenchStats::time(1, tableRows)[0]);
        viaLoop.push_back(BenchStats::time(1, loopRows)[0]);
    }
    double t = BenchStats::median(viaTable), h = BenchStats::median(viaLoop);
    BenchStats::print("(b) resultsArray 100000x5, median of 7", t / 1000, "ms");
    BenchStats::print("(b) hand-written PQgetvalue loop, median of 7", h / 1000, "ms");
    BenchStats::print("(b) ratio (target <= 1.3)", t / h, "");
    BenchStats::print("(b) peak memory above the results, resultsArray", tablePeak / 1024.0, "MiB");
    BenchStats::print("(b) peak memory above the results, hand-written", loopPeak / 1024.0, "MiB");
    BenchStats::print("(rows built, to keep the work)", static_cast<double>(sink), "");
    PQclear(raw);
    PQfinish(conn);
    return 0;
}
