#include "pgsession/PGEnvironment.h"

#include <cstdlib>

const std::vector<const char*>& PGEnvironment::targetVariables() {
    static const std::vector<const char*> names = {
        "PGHOST",
        "PGHOSTADDR",
        "PGPORT",
        "PGDATABASE",
        "PGUSER",
        "PGSERVICE",
        "PGSERVICEFILE",
        "PGSYSCONFDIR",
        "PGOPTIONS",
        "PGAPPNAME",
        "PGCONNECT_TIMEOUT",
        "PGCLIENTENCODING",
        "PGDATESTYLE",
        "PGTZ",
        "PGGEQO",
        "PGSSLMODE",
        "PGREQUIRESSL",
        "PGSSLCERT",
        "PGSSLKEY",
        "PGSSLROOTCERT",
        "PGSSLCRL",
        "PGSSLCRLDIR",
        "PGSSLSNI",
        "PGSSLCOMPRESSION",
        "PGSSLMINPROTOCOLVERSION",
        "PGSSLMAXPROTOCOLVERSION",
        "PGGSSENCMODE",
        "PGGSSLIB",
        "PGKRBSRVNAME",
        "PGREQUIREPEER",
        "PGTARGETSESSIONATTRS",
        "PGCHANNELBINDING",
        "PGLOADBALANCEHOSTS",
        "PGREQUIREAUTH",
    };
    return names;
}

void PGEnvironment::removeTargetVariables() {
    for (const char* name : targetVariables()) {
        unsetenv(name);
    }
}
