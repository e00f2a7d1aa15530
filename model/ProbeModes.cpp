/*
 * Builds the description of a probe from its number and host, and translates between mode numbers
 * and record names. The limits in the wording come from the same constants as the limit fields, so
 * the two change together.
 */
#include "model/ProbeModes.h"

#include <cstdio>

namespace {

std::string seconds(double limit) {
    char text[32];
    // %g drops needless zeros: 1.0 gives "1 s" and 0.5 gives "0.5 s".
    std::snprintf(text, sizeof text, "%g s", limit);
    return text;
}

} // namespace

RunStatus::Mode ProbeModes::of(int number, const std::string& host) {
    switch (number) {
    case httpGet:
        return {number,
                "HTTP GET",
                "http://" + host + "/",
                host,
                httpLimitSeconds,
                "a GET within " + seconds(httpLimitSeconds) + "; only status 200 counts",
                "the web server"};
    case reachability:
        return {number,       "Reachability",
                host,         host,
                std::nullopt, "whether the kernel has a usable route to the host; sends nothing",
                "the route"};
    case select:
        return {number,
                "SQL SELECT",
                host + ":" + selectPort + "/" + selectDatabase,
                host,
                selectLimitSeconds,
                std::string("a PostgreSQL login as ") + selectRole + ", then SELECT 1; " +
                    seconds(selectLimitSeconds) + " limits",
                "the database"};
    default:
        // Its number 0 and empty title make RunStatus::update show the idle text.
        return {};
    }
}

std::vector<RunStatus::Mode> ProbeModes::all(const std::string& host) {
    return {of(httpGet, host), of(reachability, host), of(select, host)};
}

std::string_view ProbeModes::recordName(int number) {
    // Numbers start at 1 and the array at 0; the range is checked first, so 0 or 4 never indexes
    // it.
    return number >= 1 && number <= static_cast<int>(recordNames.size()) ? recordNames[number - 1]
                                                                         : std::string_view();
}

std::optional<int> ProbeModes::numberNamed(std::string_view name) {
    for (size_t i = 0; i < recordNames.size(); ++i) {
        if (recordNames[i] == name) {
            // Undoes recordName: "select" at index 2 gives 3, so recordNames must keep the order
            // of the mode numbers.
            return static_cast<int>(i) + 1;
        }
    }
    return std::nullopt;
}
