#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// While it lives, libpq's environment variables that would change where or how a connection
// is made (PGHOST, PGHOSTADDR, PGPORT, PGSERVICE, PGOPTIONS, PGSSLMODE and the like) are out of
// the process environment; they are put back as they were when it ends. The password sources
// (PGPASSWORD, PGPASSFILE) stay. For a caller whose target must be its settings alone; the
// session layer itself keeps libpq's standard behaviour.
class PGEnvironmentGuard {
  public:
    PGEnvironmentGuard();
    ~PGEnvironmentGuard();
    PGEnvironmentGuard(const PGEnvironmentGuard&) = delete;
    PGEnvironmentGuard& operator=(const PGEnvironmentGuard&) = delete;

    static const std::vector<const char*>& ignoredVariables();

  private:
    std::vector<std::pair<const char*, std::string>> saved_;
};
