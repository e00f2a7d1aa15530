#pragma once

#include "PanelStatus.h"

#include <string>
#include <vector>

// The three test modes as every front end names them: the key that starts each (its number),
// what it is called, what it checks and where it goes. The window's idle screen and the help
// text both read them from here.
class ProbeModes {
  public:
    static constexpr double httpLimitSeconds = 1;
    static constexpr int selectLimitSeconds = 2;
    static constexpr const char* selectPort = "9567";
    static constexpr const char* selectDatabase = "kbtdata_zel_voting";
    static constexpr const char* selectRole = "torvo_admin";

    // Mode 1 (HTTP GET), 2 (Reachability) or 3 (SQL SELECT) against host; an empty mode for
    // any other number.
    static PanelStatus::Mode of(int number, const std::string& host);
    static std::vector<PanelStatus::Mode> all(const std::string& host);
};
