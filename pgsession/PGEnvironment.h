#pragma once

#include <vector>

// libpq's environment variables that would change where or how a connection is made (PGHOST,
// PGHOSTADDR, PGPORT, PGSERVICE, PGOPTIONS, PGSSLMODE and the like). A program whose target
// must be its settings alone takes them out once, first thing in main, before any thread
// exists: glibc's setenv and unsetenv are not safe while another thread reads the environment,
// and Qt starts threads of its own. The password sources (PGPASSWORD, PGPASSFILE) stay. The
// session layer itself keeps libpq's standard behaviour.
class PGEnvironment {
  public:
    static const std::vector<const char*>& targetVariables();
    // Only while the process has a single thread.
    static void removeTargetVariables();
};
