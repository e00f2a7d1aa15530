/*
 * Turns a mode number and a host into the texts and the time limit that describe that probe. The
 * limits and the PostgreSQL target come from the class constants, so the wording follows those
 * values, and all() builds its list through of() so that both give the same entries.
 */
#include "ProbeModes.h"

#include <cstdio>

namespace {

// %g drops trailing zeros: a limit of 1 gives "1 s", and 0.5 would give "0.5 s".
std::string seconds(double limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", limit);
    return text;
}

} // namespace

PanelStatus::Mode ProbeModes::of(int number, const std::string& host) {
    switch (number) {
    case 1:
        return {number,
                "HTTP GET",
                "http://" + host + "/",
                host,
                httpLimitSeconds,
                "a GET within " + seconds(httpLimitSeconds) + "; only status 200 counts",
                "the web server"};
    case 2:
        return {number,       "Reachability",
                host,         host,
                std::nullopt, "whether the kernel has a usable route to the host; sends nothing",
                "the route"};
    case 3:
        return {number,
                "SQL SELECT",
                host + ":" + selectPort + "/" + selectDatabase,
                host,
                selectLimitSeconds,
                std::string("a PostgreSQL login as ") + selectRole + ", then SELECT 1; " +
                    seconds(selectLimitSeconds) + " limits",
                "the database"};
    default:
        return {};
    }
}

std::vector<PanelStatus::Mode> ProbeModes::all(const std::string& host) {
    return {of(1, host), of(2, host), of(3, host)};
}
