// A line of a record file read back for the report (RecordLine::read): it is called JSON just
// when nlohmann/json accepts it (short of nesting deep enough to be no record anyway, and of a
// NUL byte, where nlohmann/json ends its input and the reader sees bytes that are not JSON); a
// record's values lie in the ranges a report can add up: its mode one of the three, its ms
// from 0 to a day, its time within the years read, its attempt 1 or more, its pid above 0, its
// run id and host no longer than the reader keeps.
#include "Fuzz.h"
#include "records/RecordLine.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = Fuzz::text(data, size);
    RecordLine line;
    line.read(text);
    if (line.kind == RecordLine::Kind::Blank) {
        Fuzz::expect(text.find_first_not_of(" \t\r") == std::string_view::npos,
                     "a blank line holds only blanks");
        return 0;
    }
    auto nesting =
        std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{');
    if (nesting < 64 && text.find('\0') == std::string_view::npos) {
        Fuzz::expect((line.kind != RecordLine::Kind::NotJson) == nlohmann::json::accept(text),
                     "a line is JSON just when nlohmann/json accepts it");
    }
    if (line.kind == RecordLine::Kind::Record) {
        Fuzz::expect(RecordLine::isMode(line.mode), "a record's mode is a mode");
        Fuzz::expect(std::isfinite(line.ms) && line.ms >= 0 && line.ms <= RecordLine::longestMs,
                     "a record's ms is a duration of at most a day");
        using namespace std::chrono;
        Fuzz::expect(line.time >= sys_days(year(RecordLine::firstYear) / 1 / 1) &&
                         line.time < sys_days(year(RecordLine::lastYear + 1) / 1 / 1),
                     "a record's time is within the years read");
        Fuzz::expect(line.attempt >= 1, "a record's attempt counts from 1");
        Fuzz::expect(!line.pid || *line.pid > 0, "a record's pid names a process");
        Fuzz::expect(!line.run || line.run->size() <= RecordLine::longestRun,
                     "a record's run id is short");
        Fuzz::expect(line.host.size() <= RecordLine::longestHost, "a record's host is short");
    }
    return 0;
}
