// The panel's one line of an outside text (a server's or library's failure text): valid UTF-8,
// no control character nor line or paragraph separator, no leading, trailing or doubled
// blank, and at most RunStatus::longestLine bytes and an ellipsis.
#include "Fuzz.h"
#include "model/RunStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line = RunStatus::oneLine(Fuzz::text(data, size));

    auto points = Fuzz::codePoints(line);
    Fuzz::expect(points.has_value(), "the line is valid UTF-8");
    for (char32_t point : *points) {
        Fuzz::expect(!Fuzz::isControl(point), "no control character");
        Fuzz::expect(point != 0x2028 && point != 0x2029, "no line or paragraph separator");
    }
    Fuzz::expect(line.find("  ") == std::string::npos, "no doubled blank");
    Fuzz::expect(line.empty() || (line.front() != ' ' && line.back() != ' '),
                 "no leading or trailing blank");
    Fuzz::expect(line.size() <= RunStatus::longestLine + std::string("\u2026").size(),
                 "the line is cut at its longest");
    return 0;
}
