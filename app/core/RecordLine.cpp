/*
 * Parses one line of a record file and decides what kind of line it is. read() feeds the text to
 * nlohmann's event parser, whose callbacks in Reader store top-level values straight into the
 * RecordLine and note which required keys came and whether a value was wrong. The nesting depth
 * and the last top-level key tell a value the report needs from one it can pass over. Only after
 * the parse does read() weigh these notes and set kind.
 */
#include "RecordLine.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

enum class Key { Other, Version, Time, Run, Pid, Mode, Host, Attempt, Ok, Failure, Ms };

Key keyNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, Key> keys[] = {
        {"v", Key::Version}, {"time", Key::Time},       {"run", Key::Run},
        {"pid", Key::Pid},   {"mode", Key::Mode},       {"host", Key::Host},
        {"ok", Key::Ok},     {"attempt", Key::Attempt}, {"failure", Key::Failure},
        {"ms", Key::Ms}};
    for (const auto& [text, key] : keys) {
        if (text == name) {
            return key;
        }
    }
    // Keys such as phases, detail or score end up here, and their values may be of any type.
    return Key::Other;
}

// Takes the events of one line's parse and keeps the top-level values a report needs. Any value
// of the wrong type makes the line not a record; the parse still runs to its end, for a line
// that is not JSON at all counts apart.
class Reader : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit Reader(RecordLine& line) : line_(line) {}

    // Each is set when its required key brings a usable value; read() demands all five for a
    // record.
    bool sawTime = false, sawMode = false, sawAttempt = false, sawOk = false, sawMs = false;
    // Once set it stays set: a later good value under the same key does not clear it.
    bool wrong = false;
    bool broken = false;

    // null stands for a missing failure, host, run or pid.
    bool null() override {
        if (depth_ == 1 && key_ == Key::Failure) {
            line_.failure.reset();
        } else if (depth_ == 1 && key_ == Key::Host) {
            line_.host.clear();
        } else if (depth_ == 1 && key_ == Key::Run) {
            line_.run.reset();
        } else if (depth_ == 1 && key_ == Key::Pid) {
            line_.pid.reset();
        } else {
            mismatch();
        }
        return true;
    }
    bool boolean(bool value) override {
        if (depth_ == 1 && key_ == Key::Ok) {
            line_.ok = value;
            sawOk = true;
        } else {
            mismatch();
        }
        return true;
    }
    // The parser reports negative integers here and the others through number_unsigned(); in
    // range, both go on to integer().
    bool number_integer(number_integer_t value) override {
        integer(value);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        // The cast below would change a number above the largest long long, so it is treated like
        // a value of the wrong type.
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<long long>::max())) {
            mismatch();
        } else {
            integer(static_cast<long long>(value));
        }
        return true;
    }
    // Only ms may be a floating-point number. An attempt written as 3.0 arrives here and makes the
    // line wrong, while an ms written as 12 takes the way through integer().
    bool number_float(number_float_t value, const string_t&) override {
        if (depth_ == 1 && key_ == Key::Ms && std::isfinite(value) && value >= 0) {
            line_.ms = value;
            sawMs = true;
        } else {
            mismatch();
        }
        return true;
    }
    bool string(string_t& value) override {
        // Strings inside nested values are passed over. A line that is nothing but a string leaves
        // here too, yet it ends as NotRecord because no required key was seen.
        if (depth_ != 1) {
            return true;
        }
        switch (key_) {
        case Key::Time:
            if (auto time = RecordLine::timeNamed(value)) {
                line_.time = *time;
                sawTime = true;
            } else {
                wrong = true;
            }
            break;
        case Key::Run:
            // An empty id joins no run.
            if (value.empty()) {
                line_.run.reset();
            } else {
                line_.run = value;
            }
            break;
        case Key::Mode:
            line_.mode = value;
            sawMode = RecordLine::isMode(value);
            wrong = wrong || !sawMode;
            break;
        case Key::Host:
            line_.host = value;
            break;
        case Key::Failure:
            line_.failure = value;
            break;
        case Key::Other:
            break;
        // Here a key that takes a number or a boolean, such as pid or ok, holds text.
        default:
            wrong = true;
        }
        return true;
    }
    bool binary(binary_t&) override {
        wrong = true;
        return true;
    }
    bool start_object(std::size_t) override { return start(true); }
    bool start_array(std::size_t) override { return start(false); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }
    bool key(string_t& name) override {
        // Names inside nested objects leave key_ alone, so an "ms" within phases cannot pass for
        // the top-level one.
        if (depth_ == 1) {
            key_ = keyNamed(name);
        }
        return true;
    }
    // Returning false stops the parse. Values stored before the break stay in the line, but read()
    // marks it NotJson whatever they are.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        broken = true;
        return false;
    }

  private:
    // An array as the whole line is wrong, and so is an object or array under a key the report
    // reads. The object under phases passes and only raises the depth, which end() lowers again,
    // so the next top-level key is seen at depth 1.
    bool start(bool object) {
        if (depth_ == 0 && !object) {
            wrong = true;
        } else if (depth_ == 1 && key_ != Key::Other) {
            wrong = true;
        }
        ++depth_;
        return true;
    }
    bool end() {
        --depth_;
        return true;
    }
    void integer(long long value) {
        if (depth_ != 1) {
            mismatch();
            return;
        }
        switch (key_) {
        case Key::Version:
            line_.version = value;
            break;
        case Key::Pid:
            // No process of a user has a pid of 0 or below: such a line names none.
            line_.pid = value > 0 ? std::optional<long long>(value) : std::nullopt;
            break;
        case Key::Attempt:
            line_.attempt = value;
            sawAttempt = true;
            break;
        case Key::Ms:
            line_.ms = static_cast<double>(value);
            sawMs = value >= 0;
            wrong = wrong || !sawMs;
            break;
        default:
            mismatch();
        }
    }
    // A value of a type its key does not take; inside nested values (the phases), or under a
    // key the report does not read, anything goes.
    void mismatch() {
        if (depth_ == 0 || (depth_ == 1 && key_ != Key::Other)) {
            wrong = true;
        }
    }

    RecordLine& line_;
    int depth_ = 0;
    Key key_ = Key::Other;
};

// The carriage return is in the set so that an empty line ending in CR LF counts as blank.
bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The number that count decimal digits at text[at] write; missing when one is not a digit.
std::optional<long long> digits(std::string_view text, size_t at, size_t count) {
    // Nothing here checks the bounds: callers must make sure that text reaches at least at + count
    // characters.
    long long value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

bool RecordLine::isMode(std::string_view text) {
    return text == "http" || text == "reachability" || text == "select";
}

std::optional<std::chrono::sys_days> RecordLine::dayNamed(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    if (!year || !month || !day) {
        return std::nullopt;
    }
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                     std::chrono::month(static_cast<unsigned>(*month)),
                                     std::chrono::day(static_cast<unsigned>(*day))};
    // Digits alone would let through month 13 or the 30th of February; ok() refuses both.
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days(date);
}

std::optional<std::chrono::system_clock::time_point> RecordLine::timeNamed(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    if (text.size() < 20 || text.back() != 'Z' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    auto day = dayNamed(text.substr(0, 10));
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // Second 60 is let in for leap seconds; in the sum below it becomes second 0 of the next
    // minute.
    if (!day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::chrono::nanoseconds fraction{0};
    size_t end = text.size() - 1;
    if (end > 19) {
        // The fraction runs from index 20 to just before the Z. For a text ending in "05.123Z",
        // end is 23 and count is 3; 123 is then multiplied by ten six times to give 123000000 ns.
        // A dot with no digits gives count 0 and is refused. Since end is above 19 here, the
        // subtraction cannot wrap.
        size_t count = end - 20;
        auto value =
            text[19] == '.' && count >= 1 && count <= 9 ? digits(text, 20, count) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
        for (size_t i = count; i < 9; ++i) {
            *value *= 10;
        }
        fraction = std::chrono::nanoseconds(*value);
    }
    auto time = *day + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                std::chrono::seconds(*second) + fraction;
    // A clock coarser than nanoseconds loses the digits it cannot hold.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(time);
}

// One object may be read into again and again. The optional fields and host are cleared first, but
// time, mode, attempt, ok and ms are not: they may still hold an earlier line's values unless kind
// comes out as Record.
void RecordLine::read(std::string_view text) {
    version.reset();
    run.reset();
    pid.reset();
    failure.reset();
    host.clear();
    if (blank(text)) {
        kind = Kind::Blank;
        return;
    }
    Reader reader(*this);
    // A syntax error does not throw here, for Reader::parse_error() takes it. Text after the first
    // complete value is such an error too.
    nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
    // A line without v, such as TickRecord::toJson() writes, passes; a v below 1 does not.
    bool whole = !reader.wrong && reader.sawTime && reader.sawMode && reader.sawAttempt &&
                 reader.sawOk && reader.sawMs && (!version || *version >= 1);
    // A newer form may have changed any key, so it counts apart whatever it holds.
    kind = reader.broken                        ? Kind::NotJson
           : version && *version > knownVersion ? Kind::Newer
           : whole                              ? Kind::Record
                                                : Kind::NotRecord;
}
