#pragma once

#include "base/TextFormat.h"
#include "pgsession/AtomicProperty.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct pg_result PGresult;

// One libpq query result, read as rows keyed by column name. The table owns the result and
// frees it when destroyed; it stays valid after the session that made it has gone. The result
// is shared with whoever reads it: a result replaced by setResult on one thread is freed only
// once no reader on another holds it.
//
// Texts are decoded from UTF-8 on demand. valueForColumnAtRow and nameForColumn give a missing
// text for an index outside the result (checked before libpq is asked, so nothing is printed)
// and for bytes that are not UTF-8. A row of resultsArray leaves out a field whose name or value
// is missing in that sense; every other field is there, and a NULL reads as empty text.
class TorvoPGResult {
  public:
    using Row = std::unordered_map<std::string, std::string>;

    // Takes ownership of result, which may be null.
    explicit TorvoPGResult(PGresult* result);
    ~TorvoPGResult() = default;
    TorvoPGResult(const TorvoPGResult&) = delete;
    TorvoPGResult& operator=(const TorvoPGResult&) = delete;

    Text valueForColumnAtRow(int column, int row) const;
    Text nameForColumn(int column) const;
    void addColumnToRowWithNumber(int column, Row& row, int rowNumber) const;
    void addRowNumberToResults(int rowNumber, std::vector<Row>& results) const;
    // A new array on every call, one row per result row in order.
    std::vector<Row> resultsArray() const;

    // Whether the result is exactly one row of one column holding value.
    bool holdsOnly(const std::string& value) const;
    // What the result holds, for an error text: "a COPY IN", "no row", "2 rows of 1 column",
    // "the value \"2\"".
    std::string describe() const;

    // The result, kept alive for as long as the caller holds it.
    std::shared_ptr<const PGresult> result() const { return result_.get(); }
    // Takes ownership of result and lets go of the one held before (unless it is the same),
    // which is freed once its last reader lets go of it too. The row count is left as it was.
    void setResult(PGresult* result);
    int32_t resultCount() const { return resultCount_.load(); }
    void setResultCount(int32_t count) { resultCount_.store(count); }

  private:
    AtomicProperty<std::shared_ptr<PGresult>> result_;
    std::atomic<int32_t> resultCount_{0};
};
