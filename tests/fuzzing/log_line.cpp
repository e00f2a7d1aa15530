// The log line of a message from outside (a server's error text, written as it came): valid
// UTF-8; no control character but a tab and a line break that a tab follows, so every further
// line is indented and none looks like one of ours; the message cut at SystemLog::longestMessage
// plus the marker; and a plain one-line message written unchanged.
#include "Fuzz.h"
#include "base/SystemLog.h"

#include <cctype>
#include <cerrno>

namespace {

bool digitsAt(std::string_view line, size_t at, size_t count) {
    if (line.size() < at + count) {
        return false;
    }
    for (size_t k = at; k < at + count; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(line[k]))) {
            return false;
        }
    }
    return true;
}

// "2026-12-15 10:02:11.123 fuzz_log_line[pid:tid] ": its length, or 0 when the line does not
// start with it.
size_t prefixLength(std::string_view line) {
    const std::string_view stamp = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < stamp.size()) {
        return 0;
    }
    for (size_t k = 0; k < stamp.size(); ++k) {
        bool kept = stamp[k] == 'd' ? digitsAt(line, k, 1) : line[k] == stamp[k];
        if (!kept) {
            return 0;
        }
    }
    std::string_view name = program_invocation_short_name;
    size_t at = stamp.size();
    if (line.substr(at, name.size() + 1) != std::string(name) + "[") {
        return 0;
    }
    at += name.size() + 1;
    for (char separator : {':', ']'}) {
        size_t start = at;
        while (digitsAt(line, at, 1)) {
            ++at;
        }
        if (at == start || at >= line.size() || line[at] != separator) {
            return 0;
        }
        ++at;
    }
    return at < line.size() && line[at] == ' ' ? at + 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view message = Fuzz::text(data, size);
    std::string printable = SystemLog::printable(message);
    std::string line = SystemLog::line(printable);

    size_t prefix = prefixLength(line);
    Fuzz::expect(prefix > 0, "the line starts with the prefix");
    Fuzz::expect(line.back() == '\n', "the line ends with a line break");
    std::string_view written = std::string_view(line).substr(prefix, line.size() - prefix - 1);
    Fuzz::expect(written == printable, "the line holds the printable message");

    auto points = Fuzz::codePoints(line);
    Fuzz::expect(points.has_value(), "the line is valid UTF-8");
    for (size_t k = 0; k < points->size(); ++k) {
        char32_t point = (*points)[k];
        if (point == '\n' && k + 1 < points->size()) {
            Fuzz::expect((*points)[k + 1] == '\t', "a further line starts with a tab");
        } else if (point != '\t' && point != '\n') {
            Fuzz::expect(!Fuzz::isControl(point), "no control character");
        }
    }
    Fuzz::expect(written.size() <= SystemLog::longestMessage + Fuzz::longestMarker(size),
                 "the message is cut at its longest");

    auto given = Fuzz::codePoints(message);
    bool plain = given && message.size() <= SystemLog::longestMessage;
    for (size_t k = 0; plain && k < given->size(); ++k) {
        plain = (*given)[k] == '\t' || !Fuzz::isControl((*given)[k]);
    }
    if (plain) {
        Fuzz::expect(printable == message, "a plain message is written unchanged");
    }
    return 0;
}
