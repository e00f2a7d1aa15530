#include "PGEnvironmentGuard.h"

#include <cstdlib>

const std::vector<const char*>& PGEnvironmentGuard::ignoredVariables() {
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

PGEnvironmentGuard::PGEnvironmentGuard() {
    for (const char* name : ignoredVariables()) {
        if (const char* value = std::getenv(name)) {
            saved_.emplace_back(name, value);
            unsetenv(name);
        }
    }
}

PGEnvironmentGuard::~PGEnvironmentGuard() {
    for (const auto& [name, value] : saved_) {
        setenv(name, value.c_str(), 1);
    }
}
