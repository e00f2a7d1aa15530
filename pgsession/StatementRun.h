#pragma once

#include "base/Deadline.h"

#include <functional>
#include <memory>
#include <string>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

// One SQL text sent on a connection and its answer gathered as PQexec gathers it (the last
// result counts, but a second error does not replace the first), within a deadline. Every
// result is owned from the moment libpq hands it over, so no path leaves one behind.
class StatementRun {
  public:
    enum class Outcome { Succeeded, Failed, TimedOut };
    // Waits until fd is ready for events or the deadline passes.
    using Wait = std::function<Deadline::Wait(int fd, short events, const Deadline& deadline)>;

    // Runs sql on connection (which stays non-blocking afterwards) before it returns. Like
    // PQexec, a null connection or a text that cannot be sent fails without an answer.
    StatementRun(PGconn* connection, const std::string& sql, const Deadline& deadline,
                 const Wait& wait);

    Outcome outcome() const { return outcome_; }
    // How many results the answer held (one for a single statement).
    int resultCount() const { return resultCount_; }
    // The SQLSTATE of a failed answer, empty without one.
    std::string sqlstate() const;
    // Hands the answer (null after a timeout or without one) to the caller, who frees it.
    PGresult* release() { return answer_.release(); }

  private:
    struct ResultClear {
        void operator()(PGresult* result) const;
    };
    using Result = std::unique_ptr<PGresult, ResultClear>;

    Outcome run(PGconn* connection, const std::string& sql, const Deadline& deadline,
                const Wait& wait);

    Result answer_;
    int resultCount_ = 0;
    Outcome outcome_ = Outcome::Failed;
};
