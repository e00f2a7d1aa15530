#include "pgsession/StatementRun.h"

#include <libpq-fe.h>
#include <poll.h>

namespace {

bool isCopyState(ExecStatusType status) {
    return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

} // namespace

void StatementRun::ResultClear::operator()(PGresult* result) const {
    PQclear(result);
}

std::string StatementRun::sqlstate() const {
    const char* code = answer_ ? PQresultErrorField(answer_.get(), PG_DIAG_SQLSTATE) : nullptr;
    return code ? code : "";
}

StatementRun::StatementRun(PGconn* connection, const std::string& sql, const Deadline& deadline,
                           const Wait& wait) {
    outcome_ = run(connection, sql, deadline, wait);
    if (outcome_ == Outcome::TimedOut) {
        answer_.reset();
    }
}

StatementRun::Outcome StatementRun::run(PGconn* connection, const std::string& sql,
                                        const Deadline& deadline, const Wait& wait) {
    // The connection stays non-blocking; only its session uses it.
    if (connection == nullptr || PQsetnonblocking(connection, 1) != 0 ||
        PQsendQuery(connection, sql.c_str()) == 0) {
        return Outcome::Failed;
    }
    bool broken = false;
    for (int unsent; !broken && (unsent = PQflush(connection)) != 0;) {
        Deadline::Wait ready = unsent < 0 ? Deadline::Wait::Failed
                                          : wait(PQsocket(connection), POLLIN | POLLOUT, deadline);
        if (ready == Deadline::Wait::Expired) {
            return Outcome::TimedOut;
        }
        // Reading while sending keeps a server that answers early from blocking both sides.
        broken = ready == Deadline::Wait::Failed || PQconsumeInput(connection) == 0;
    }
    for (;;) {
        while (!broken && PQisBusy(connection)) {
            Deadline::Wait ready = wait(PQsocket(connection), POLLIN, deadline);
            if (ready == Deadline::Wait::Expired) {
                return Outcome::TimedOut;
            }
            broken = ready == Deadline::Wait::Failed || PQconsumeInput(connection) == 0;
        }
        // After a failed read, asking libpq for a result it is still waiting for would block.
        Result next(broken && PQisBusy(connection)
                        ? PQmakeEmptyPGresult(connection, PGRES_FATAL_ERROR)
                        : PQgetResult(connection));
        if (!next) {
            break;
        }
        ++resultCount_;
        if (!answer_ || PQresultStatus(answer_.get()) != PGRES_FATAL_ERROR ||
            PQresultStatus(next.get()) != PGRES_FATAL_ERROR) {
            answer_ = std::move(next);
        }
        if (broken || isCopyState(PQresultStatus(answer_.get())) ||
            PQstatus(connection) == CONNECTION_BAD) {
            break;
        }
    }
    return PQresultStatus(answer_.get()) != PGRES_FATAL_ERROR ? Outcome::Succeeded
                                                              : Outcome::Failed;
}
