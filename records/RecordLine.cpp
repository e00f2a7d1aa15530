#include "records/RecordLine.h"

#include "base/TextFormat.h"
#include "model/ProbeModes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

enum class Key {
    Other,
    Version,
    Time,
    Run,
    Pid,
    Mode,
    Host,
    Attempt,
    Ok,
    Failure,
    Ms,
    Interface,
    Source,
    Hop,
    Stage
};

Key keyNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, Key> keys[] = {
        {"v", Key::Version}, {"time", Key::Time},           {"run", Key::Run},
        {"pid", Key::Pid},   {"mode", Key::Mode},           {"host", Key::Host},
        {"ok", Key::Ok},     {"attempt", Key::Attempt},     {"failure", Key::Failure},
        {"ms", Key::Ms},     {"interface", Key::Interface}, {"source", Key::Source},
        {"hop", Key::Hop},   {"stage", Key::Stage}};
    for (const auto& [text, key] : keys) {
        if (text == name) {
            return key;
        }
    }
    return Key::Other;
}

constexpr int deepest = 64; // far deeper than any record nests

// A strict reading of one JSON value (RFC 8259: the grammar, escapes, surrogate pairs, UTF-8)
// that keeps the top-level values a report needs. Any value of the wrong type makes the line
// not a record; the reading still runs to its end, for a line that is not JSON at all counts
// apart.
class Scanner {
  public:
    // name and value: buffers for a key and a value being read, kept between lines.
    Scanner(std::string_view text, RecordLine& line, std::string& name, std::string& value)
        : at_(text.data()), end_(text.data() + text.size()), line_(line), name_(name),
          text_(value) {}

    bool sawTime = false, sawMode = false, sawAttempt = false, sawOk = false, sawMs = false;
    bool sawRun = false;  // a run id given
    bool wrong = false;   // JSON, but not a record
    bool tooDeep = false; // nested past deepest: not a record, whatever follows

    // False when the text is not one JSON value.
    bool scan() {
        // A byte order mark may lead, as nlohmann/json allows.
        if (std::string_view(at_, end_ - at_).starts_with("\xEF\xBB\xBF")) {
            at_ += 3;
        }
        space();
        bool whole = value(0, Key::Other);
        space();
        return whole && at_ == end_;
    }

  private:
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    void space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n')) {
            ++at_;
        }
    }

    bool take(char c) {
        if (at_ == end_ || *at_ != c) {
            return false;
        }
        ++at_;
        return true;
    }

    // depth: 0 for the line's value, 1 for the value of one of its keys, and so on.
    bool value(int depth, Key key) {
        if (at_ == end_) {
            return false;
        }
        bool known = depth == 1 && key != Key::Other;
        switch (*at_) {
        case '{':
            wrong = wrong || known;
            return object(depth);
        case '[':
            wrong = wrong || known || depth == 0;
            return array(depth);
        case '"':
            return textValue(depth, key);
        case 't':
        case 'f': {
            bool truth = *at_ == 't';
            if (!word(truth ? "true" : "false")) {
                return false;
            }
            if (known && key == Key::Ok) {
                line_.ok = truth;
                sawOk = true;
            } else {
                wrong = wrong || known || depth == 0;
            }
            return true;
        }
        case 'n':
            if (!word("null")) {
                return false;
            }
            if (known) {
                nullFor(key);
            } else {
                wrong = wrong || depth == 0;
            }
            return true;
        default:
            return number(depth, key);
        }
    }

    bool word(std::string_view text) {
        if (static_cast<size_t>(end_ - at_) < text.size() ||
            std::string_view(at_, text.size()) != text) {
            return false;
        }
        at_ += text.size();
        return true;
    }

    // null stands for a missing failure, host, run, pid, interface, source, hop or stage.
    void nullFor(Key key) {
        switch (key) {
        case Key::Hop:
            line_.hop.reset();
            break;
        case Key::Stage:
            line_.stage.reset();
            break;
        case Key::Interface:
            line_.interface.reset();
            break;
        case Key::Source:
            line_.source.reset();
            break;
        case Key::Failure:
            line_.failure.reset();
            break;
        case Key::Host:
            line_.host.clear();
            break;
        case Key::Run:
            line_.run.reset();
            break;
        case Key::Pid:
            line_.pid.reset();
            break;
        default:
            wrong = true;
        }
    }

    bool object(int depth) {
        if (depth >= deepest) {
            tooDeep = true;
            return false;
        }
        ++at_;
        space();
        if (take('}')) {
            return true;
        }
        for (;;) {
            if (at_ == end_ || *at_ != '"' || !text(depth == 0 ? &name_ : nullptr)) {
                return false;
            }
            Key key = depth == 0 ? keyNamed(name_) : Key::Other;
            space();
            if (!take(':')) {
                return false;
            }
            space();
            if (!value(depth + 1, key)) {
                return false;
            }
            space();
            if (take('}')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
            space();
        }
    }

    bool array(int depth) {
        if (depth >= deepest) {
            tooDeep = true;
            return false;
        }
        ++at_;
        space();
        if (take(']')) {
            return true;
        }
        for (;;) {
            if (!value(depth + 1, Key::Other)) {
                return false;
            }
            space();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
            space();
        }
    }

    bool textValue(int depth, Key key) {
        if (depth != 1 || key == Key::Other) {
            wrong = wrong || depth == 0;
            return text(nullptr);
        }
        switch (key) {
        case Key::Time:
            if (!text(&text_)) {
                return false;
            }
            if (auto time = RecordLine::timeNamed(text_)) {
                line_.time = *time;
                sawTime = true;
            } else {
                wrong = true;
            }
            return true;
        case Key::Mode:
            if (!text(&line_.mode)) {
                return false;
            }
            sawMode = RecordLine::isMode(line_.mode);
            wrong = wrong || !sawMode;
            return true;
        case Key::Host:
            if (!text(&line_.host)) {
                return false;
            }
            wrong = wrong || line_.host.size() > RecordLine::longestHost;
            return true;
        case Key::Interface:
        case Key::Source:
        case Key::Hop:
        case Key::Stage: {
            auto& field = key == Key::Interface ? line_.interface
                          : key == Key::Source  ? line_.source
                          : key == Key::Hop     ? line_.hop
                                                : line_.stage;
            if (!field) {
                field.emplace();
            }
            if (!text(&*field)) {
                return false;
            }
            wrong = wrong || field->size() > RecordLine::longestRouteText;
            return true;
        }
        case Key::Run:
        case Key::Failure: {
            if (!text(&text_)) {
                return false;
            }
            auto& field = key == Key::Run ? line_.run : line_.failure;
            // An empty run id joins no run.
            if (key == Key::Run && text_.empty()) {
                field.reset();
            } else {
                field = text_;
                sawRun = sawRun || key == Key::Run;
            }
            wrong = wrong || (key == Key::Run && text_.size() > RecordLine::longestRun);
            return true;
        }
        default:
            wrong = true;
            return text(nullptr);
        }
    }

    // A string at at_; its decoded text into out when out is given.
    bool text(std::string* out) {
        ++at_;
        if (out) {
            out->clear();
        }
        for (;;) {
            const char* start = at_;
            while (at_ != end_ && *at_ != '"' && *at_ != '\\' &&
                   static_cast<unsigned char>(*at_) >= 0x20 &&
                   static_cast<unsigned char>(*at_) < 0x80) {
                ++at_;
            }
            if (out) {
                out->append(start, at_);
            }
            if (at_ == end_) {
                return false;
            }
            auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (!escape(out)) {
                    return false;
                }
                continue;
            }
            size_t length = TextFormat::utf8Length(std::string_view(at_, end_ - at_));
            if (length == 0) {
                return false;
            }
            if (out) {
                out->append(at_, length);
            }
            at_ += length;
        }
    }

    bool hex(unsigned& code) {
        if (end_ - at_ < 4) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *at_++;
            unsigned nibble = digit(c)                 ? static_cast<unsigned>(c - '0')
                              : (c >= 'a' && c <= 'f') ? static_cast<unsigned>(c - 'a' + 10)
                              : (c >= 'A' && c <= 'F') ? static_cast<unsigned>(c - 'A' + 10)
                                                       : 16;
            if (nibble == 16) {
                return false;
            }
            code = code * 16 + nibble;
        }
        return true;
    }

    bool escape(std::string* out) {
        ++at_;
        if (at_ == end_) {
            return false;
        }
        char c = *at_++;
        static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        if (size_t i = from.find(c); i != std::string_view::npos) {
            if (out) {
                out->push_back(to[i]);
            }
            return true;
        }
        unsigned code = 0;
        if (c != 'u' || !hex(code) || (code >= 0xDC00 && code <= 0xDFFF)) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate stands only before a low one.
            unsigned low = 0;
            if (!take('\\') || !take('u') || !hex(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) {
            appendUtf8(*out, code);
        }
        return true;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        auto byte = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
        if (code < 0x80) {
            byte(code);
        } else if (code < 0x800) {
            byte(0xC0 | (code >> 6));
            byte(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            byte(0xE0 | (code >> 12));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        } else {
            byte(0xF0 | (code >> 18));
            byte(0x80 | ((code >> 12) & 0x3F));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        }
    }

    bool number(int depth, Key key) {
        const char* start = at_;
        take('-');
        const char* first = at_;
        if (take('0')) {
        } else if (at_ != end_ && *at_ >= '1' && *at_ <= '9') {
            digits();
        } else {
            return false;
        }
        // The power of ten of the first digit that is not 0, to tell a number too large for a
        // double (which is no JSON to nlohmann/json either) without converting every number.
        long long magnitude = at_ - first - 1;
        bool zero = *first == '0';
        bool integer = true;
        if (take('.')) {
            integer = false;
            const char* fraction = at_;
            if (!digits()) {
                return false;
            }
            if (zero) {
                const char* nonZero = std::find_if(fraction, at_, [](char c) { return c != '0'; });
                zero = nonZero == at_;
                magnitude = -(nonZero - fraction) - 1;
            }
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            integer = false;
            ++at_;
            bool negative = at_ != end_ && *at_ == '-';
            if (at_ != end_ && (*at_ == '-' || *at_ == '+')) {
                ++at_;
            }
            const char* exponent = at_;
            if (!digits()) {
                return false;
            }
            long long power = 0;
            for (const char* c = exponent; c != at_ && power < 1000000; ++c) {
                power = power * 10 + (*c - '0');
            }
            magnitude += negative ? -power : power;
        }
        if (!zero && magnitude >= 308) {
            double value = 0;
            if (std::from_chars(start, at_, value).ec != std::errc()) {
                return false;
            }
        }
        if (depth != 1 || key == Key::Other) {
            wrong = wrong || depth == 0;
            return true;
        }
        if (key == Key::Ms) {
            double ms = 0;
            auto [end, error] = std::from_chars(start, at_, ms);
            sawMs = error == std::errc() && end == at_ && std::isfinite(ms) && ms >= 0 &&
                    ms <= RecordLine::longestMs;
            line_.ms = ms;
            wrong = wrong || !sawMs;
            return true;
        }
        long long whole = 0;
        auto [end, error] = std::from_chars(start, at_, whole);
        if (!integer || error != std::errc() || end != at_) {
            wrong = true;
            return true;
        }
        switch (key) {
        case Key::Version:
            line_.version = whole;
            break;
        case Key::Pid:
            // No process of a user has a pid of 0 or below: such a line names none.
            line_.pid = whole > 0 ? std::optional<long long>(whole) : std::nullopt;
            break;
        case Key::Attempt:
            line_.attempt = whole;
            sawAttempt = true;
            wrong = wrong || whole < 1;
            break;
        default:
            wrong = true;
        }
        return true;
    }

    // One or more digits.
    bool digits() {
        const char* start = at_;
        while (at_ != end_ && digit(*at_)) {
            ++at_;
        }
        return at_ != start;
    }

    const char* at_;
    const char* end_;
    RecordLine& line_;
    std::string& name_; // the key being read
    std::string& text_; // a value being read
};

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The number that count decimal digits at text[at] write; missing when one is not a digit.
std::optional<long long> digits(std::string_view text, size_t at, size_t count) {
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
    return ProbeModes::numberNamed(text).has_value();
}

std::optional<std::chrono::sys_days> RecordLine::dayNamed(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    if (!year || !month || !day || *year < RecordLine::firstYear || *year > RecordLine::lastYear) {
        return std::nullopt;
    }
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                     std::chrono::month(static_cast<unsigned>(*month)),
                                     std::chrono::day(static_cast<unsigned>(*day))};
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
    if (!day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::chrono::nanoseconds fraction{0};
    size_t end = text.size() - 1;
    if (end > 19) {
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
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(time);
}

void RecordLine::read(std::string_view text) {
    version.reset();
    pid.reset();
    failure.reset();
    interface.reset();
    source.reset();
    hop.reset();
    stage.reset();
    host.clear();
    mode.clear();
    if (blank(text)) {
        run.reset();
        kind = Kind::Blank;
        return;
    }
    // The run id goes only when the line gives none, so that its memory serves the next.
    Scanner scanner(text, *this, key_, value_);
    bool json = scanner.scan();
    if (!scanner.sawRun) {
        run.reset();
    }
    bool whole = !scanner.wrong && scanner.sawTime && scanner.sawMode && scanner.sawAttempt &&
                 scanner.sawOk && scanner.sawMs && (!version || *version >= 1);
    // A newer form may have changed any key, so it counts apart whatever it holds.
    kind = scanner.tooDeep                      ? Kind::NotRecord
           : !json                              ? Kind::NotJson
           : version && *version > knownVersion ? Kind::Newer
           : whole                              ? Kind::Record
                                                : Kind::NotRecord;
}
