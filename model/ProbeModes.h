#pragma once

#include "model/RunStatus.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The three test modes as every front end names them: the key that starts each (its number),
// what it is called, what it checks and where it goes. The window's idle screen and the help
// text both read them from here.
class ProbeModes {
  public:
    // The modes' numbers, which are their keys; none before the first press.
    static constexpr int none = 0;
    static constexpr int httpGet = 1;
    static constexpr int reachability = 2;
    static constexpr int select = 3;

    static constexpr double httpLimitSeconds = 1;
    static constexpr const char* httpPort = "80";
    static constexpr int selectLimitSeconds = 2;
    static constexpr const char* selectPort = "9567";
    static constexpr const char* selectDatabase = "kbtdata_zel_voting";
    static constexpr const char* selectRole = "torvo_admin";
    // Where the SQL probe's password comes from (the session layer reads it).
    static constexpr const char* selectPasswordVariable = "TORVO_PG_PASSWORD";

    // The idle guide's line for the key that runs the diagnosis, which is no mode.
    static constexpr const char* diagnosisGuide = "D  Diagnosis: which layer is broken";

    // HTTP GET, Reachability or SQL SELECT against host; an empty mode for any other number.
    static RunStatus::Mode of(int number, const std::string& host);
    static std::vector<RunStatus::Mode> all(const std::string& host);

    // What the records, the report and the metrics call each mode, mode 1 first.
    static constexpr std::array<std::string_view, 3> recordNames = {"http", "reachability",
                                                                    "select"};
    // The record name of mode number; empty for any other number.
    static std::string_view recordName(int number);
    // The number of the mode a record name stands for; none for any other text.
    static std::optional<int> numberNamed(std::string_view name);
};
