#include "pgsession/TorvoPGResult.h"

#include <algorithm>
#include <libpq-fe.h>

TorvoPGResult::TorvoPGResult(PGresult* result) {
    setResult(result);
    setResultCount(PQntuples(result));
}

void TorvoPGResult::setResult(PGresult* result) {
    if (result != result_.get().get()) {
        result_.set(std::shared_ptr<PGresult>(result, PQclear));
    }
}

Text TorvoPGResult::valueForColumnAtRow(int column, int row) const {
    std::shared_ptr<const PGresult> held = result();
    const PGresult* res = held.get();
    if (row < 0 || row >= PQntuples(res) || column < 0 || column >= PQnfields(res)) {
        return std::nullopt;
    }
    return TextFormat::fromUtf8(PQgetvalue(res, row, column));
}

Text TorvoPGResult::nameForColumn(int column) const {
    std::shared_ptr<const PGresult> held = result();
    const PGresult* res = held.get();
    if (column < 0 || column >= PQnfields(res)) {
        return std::nullopt;
    }
    return TextFormat::fromUtf8(PQfname(res, column));
}

void TorvoPGResult::addColumnToRowWithNumber(int column, Row& row, int rowNumber) const {
    Text value = valueForColumnAtRow(column, rowNumber);
    Text name = nameForColumn(column);
    if (value && name) {
        row.insert_or_assign(std::move(*name), std::move(*value));
    }
}

void TorvoPGResult::addRowNumberToResults(int rowNumber, std::vector<Row>& results) const {
    Row row;
    int columns = PQnfields(result().get());
    row.reserve(static_cast<size_t>(columns));
    for (int column = 0; column < columns; ++column) {
        addColumnToRowWithNumber(column, row, rowNumber);
    }
    results.push_back(std::move(row));
}

std::vector<TorvoPGResult::Row> TorvoPGResult::resultsArray() const {
    std::vector<Row> results;
    if (resultCount() < 1) {
        return results;
    }
    // The count is stored unchecked; only rows the result really holds are reserved.
    results.reserve(static_cast<size_t>(std::min(resultCount(), PQntuples(result().get()))));
    for (int row = 0; row < resultCount(); ++row) {
        addRowNumberToResults(row, results);
    }
    return results;
}

bool TorvoPGResult::holdsOnly(const std::string& value) const {
    std::shared_ptr<const PGresult> held = result();
    const PGresult* res = held.get();
    return PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 && PQnfields(res) == 1 &&
           valueForColumnAtRow(0, 0) == value;
}

std::string TorvoPGResult::describe() const {
    std::shared_ptr<const PGresult> held = result();
    const PGresult* res = held.get();
    ExecStatusType status = PQresultStatus(res);
    if (res == nullptr) {
        return "no result";
    }
    if (status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE) {
        // "PGRES_COPY_IN" and the like: libpq's own name of what came back.
        return std::string("a ") + PQresStatus(status) + " result";
    }
    int rows = PQntuples(res);
    int columns = PQnfields(res);
    if (rows == 1 && columns == 1) {
        Text value = valueForColumnAtRow(0, 0);
        if (!value) {
            return "a value that is not UTF-8";
        }
        // The value is the server's: named when short, measured when not.
        return value->size() <= 64 ? "the value \"" + *value + "\""
                                   : TextFormat::format("a value of %zu bytes", value->size());
    }
    return TextFormat::format("%d row%s of %d column%s", rows, rows == 1 ? "" : "s", columns,
                              columns == 1 ? "" : "s");
}
