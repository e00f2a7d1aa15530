#pragma once

#include <utility>

// Times in milliseconds and how JSON writes them: to the microsecond, as short as they are.
inline const std::pair<double, const char*> jsonTimes[] = {
    {2.6731139999999995, "2.673"}, {24.561352, "24.561"},    {0.0004, "0.0"}, {0.0005, "0.001"},
    {1999.9996, "2000.0"},         {86400000, "86400000.0"}, {17, "17.0"},
};
