#include "records/RecordLine.h"

#include "model/ProbeModes.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace ondemand = simdjson::ondemand;

struct RecordLine::Parser {
    ondemand::parser json;
    // The line and the padding simdjson reads past its end.
    std::unique_ptr<char[]> padded;
    size_t room = 0;

    // The line, with closing after it, as simdjson reads it.
    simdjson::simdjson_result<ondemand::document> iterate(std::string_view line,
                                                          std::string_view closing) {
        size_t size = line.size() + closing.size();
        if (room < size + simdjson::SIMDJSON_PADDING) {
            room = size + simdjson::SIMDJSON_PADDING;
            padded = std::make_unique<char[]>(room);
        }
        std::memcpy(padded.get(), line.data(), line.size());
        std::memcpy(padded.get() + line.size(), closing.data(), closing.size());
        std::memset(padded.get() + size, ' ', simdjson::SIMDJSON_PADDING);
        return json.iterate(padded.get(), size, room);
    }
};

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

enum class Read {
    Whole,
    Broken,  // not JSON
    TooDeep, // nested past deepest: not a record, whatever follows
};

void assign(std::optional<std::string>& field, std::string_view text) {
    if (field) {
        field->assign(text);
    } else {
        field.emplace(text);
    }
}

// JSON as nlohmann/json reads it, short of a NUL byte, where it ends its input.
bool readsAsJson(std::string_view text) {
    return text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
}

// One line read through simdjson, every value of it, for a value that is not JSON anywhere makes
// the line not JSON; the top-level values a report needs are kept, and any of the wrong type or
// out of its range makes the line not a record.
class Reading {
  public:
    explicit Reading(RecordLine& line) : line_(line) {}

    bool sawTime = false, sawMode = false, sawAttempt = false, sawOk = false, sawMs = false;
    bool sawRun = false; // a run id given
    bool wrong = false;  // JSON, but not a record

    // text: the line the document was made from.
    Read document(ondemand::document& document, std::string_view text) {
        ondemand::json_type type;
        if (document.type().get(type)) {
            return Read::Broken;
        }
        Read read = Read::Whole;
        switch (type) {
        case ondemand::json_type::object: {
            ondemand::object object;
            read = document.get_object().get(object) ? Read::Broken : fields(object, 0);
            break;
        }
        case ondemand::json_type::array: {
            wrong = true;
            ondemand::array array;
            read = document.get_array().get(array) ? Read::Broken : elements(array, 0);
            break;
        }
        default:
            // A number, text, truth or null alone, which no record is. simdjson 3.0.1 misreads
            // some of them at the top (a null with one more character after it), so
            // nlohmann/json says whether it is JSON.
            wrong = true;
            return readsAsJson(text) ? Read::Whole : Read::Broken;
        }
        // Nothing but white space may follow the line's value.
        if (read == Read::Whole && document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
            return Read::Broken;
        }
        return read;
    }

  private:
    // depth: 0 for the line's value, 1 for the value of one of its keys, and so on.
    Read value(ondemand::value value, int depth, Key key) {
        bool known = depth == 1 && key != Key::Other;
        ondemand::json_type type;
        if (value.type().get(type)) {
            return Read::Broken;
        }
        switch (type) {
        case ondemand::json_type::object: {
            wrong = wrong || known;
            ondemand::object object;
            return depth >= deepest                 ? Read::TooDeep
                   : value.get_object().get(object) ? Read::Broken
                                                    : fields(object, depth);
        }
        case ondemand::json_type::array: {
            wrong = wrong || known;
            ondemand::array array;
            return depth >= deepest               ? Read::TooDeep
                   : value.get_array().get(array) ? Read::Broken
                                                  : elements(array, depth);
        }
        case ondemand::json_type::string: {
            std::string_view text;
            if (value.get_string().get(text)) {
                return Read::Broken;
            }
            if (known) {
                textFor(key, text);
            }
            return Read::Whole;
        }
        case ondemand::json_type::boolean: {
            bool truth;
            if (value.get_bool().get(truth)) {
                return Read::Broken;
            }
            if (key == Key::Ok && known) {
                line_.ok = truth;
                sawOk = true;
            } else {
                wrong = wrong || known;
            }
            return Read::Whole;
        }
        case ondemand::json_type::null: {
            bool null;
            if (value.is_null().get(null) || !null) {
                return Read::Broken;
            }
            if (known) {
                nullFor(key);
            }
            return Read::Whole;
        }
        case ondemand::json_type::number:
            return number(value, known ? key : Key::Other);
        }
        return Read::Broken;
    }

    Read fields(ondemand::object& object, int depth) {
        for (auto field : object) {
            std::string_view name;
            ondemand::value child;
            if (field.unescaped_key().get(name) || field.value().get(child)) {
                return Read::Broken;
            }
            Read read = value(child, depth + 1, depth == 0 ? keyNamed(name) : Key::Other);
            if (read != Read::Whole) {
                return read;
            }
        }
        return Read::Whole;
    }

    Read elements(ondemand::array& array, int depth) {
        for (auto element : array) {
            ondemand::value child;
            if (element.get(child)) {
                return Read::Broken;
            }
            Read read = value(child, depth + 1, Key::Other);
            if (read != Read::Whole) {
                return read;
            }
        }
        return Read::Whole;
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

    void textFor(Key key, std::string_view text) {
        switch (key) {
        case Key::Time:
            if (auto time = RecordLine::timeNamed(text)) {
                line_.time = *time;
                sawTime = true;
            } else {
                wrong = true;
            }
            break;
        case Key::Mode:
            line_.mode.assign(text);
            sawMode = RecordLine::isMode(text);
            wrong = wrong || !sawMode;
            break;
        case Key::Host:
            line_.host.assign(text);
            wrong = wrong || text.size() > RecordLine::longestHost;
            break;
        case Key::Interface:
        case Key::Source:
        case Key::Hop:
        case Key::Stage:
            assign(key == Key::Interface ? line_.interface
                   : key == Key::Source  ? line_.source
                   : key == Key::Hop     ? line_.hop
                                         : line_.stage,
                   text);
            wrong = wrong || text.size() > RecordLine::longestRouteText;
            break;
        case Key::Run:
            // An empty run id joins no run.
            if (text.empty()) {
                line_.run.reset();
            } else {
                assign(line_.run, text);
                sawRun = true;
            }
            wrong = wrong || text.size() > RecordLine::longestRun;
            break;
        case Key::Failure:
            assign(line_.failure, text);
            break;
        default:
            wrong = true;
        }
    }

    Read number(ondemand::value& value, Key key) {
        std::string_view token = value.raw_json_token();
        if (key == Key::Version || key == Key::Pid || key == Key::Attempt) {
            int64_t whole;
            if (!value.get_int64().get(whole)) {
                wholeFor(key, whole);
                return Read::Whole;
            }
            wrong = true; // not a whole number, or past a long long: JSON still if it reads
        }
        double number;
        // simdjson 3.0.1 reads no exponent of more than 19 digits; nlohmann/json does.
        if (value.get_double().get(number) && !readsAsJson(token)) {
            return Read::Broken;
        }
        if (key == Key::Ms) {
            // From the text, for simdjson 3.0.1 misreads some numbers of many digits (0.2
            // written with 22 digits reads as 0.00078); and a duration too small for a double
            // is out of range, not 0.
            auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
            sawMs = error == std::errc() && std::isfinite(number) && number >= 0 &&
                    number <= RecordLine::longestMs;
            line_.ms = number;
            wrong = wrong || !sawMs;
        } else if (key != Key::Other) {
            wrong = true;
        }
        return Read::Whole;
    }

    void wholeFor(Key key, int64_t whole) {
        switch (key) {
        case Key::Version:
            line_.version = whole;
            break;
        case Key::Pid:
            // No process of a user has a pid of 0 or below: such a line names none.
            line_.pid = whole > 0 ? std::optional<long long>(whole) : std::nullopt;
            break;
        default:
            line_.attempt = whole;
            sawAttempt = true;
            wrong = wrong || whole < 1;
        }
    }

    RecordLine& line_;
};

// Where the first value nested past deepest opens, in a line that may be broken further on, or
// npos. simdjson looks at a whole line before its values (its bytes, its strings, its last
// bracket), so a line broken past that point is read again up to there, where reading stops.
size_t tooDeepAt(std::string_view text) {
    int depth = 0;
    bool inText = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inText) {
            i += c == '\\' ? 1 : 0;
            inText = c != '"';
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest) {
                return i;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return std::string_view::npos;
}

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

RecordLine::RecordLine() : parser_(std::make_unique<Parser>()) {}
RecordLine::~RecordLine() = default;
RecordLine::RecordLine(RecordLine&&) noexcept = default;
RecordLine& RecordLine::operator=(RecordLine&&) noexcept = default;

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
    // A byte order mark may lead, as nlohmann/json allows.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // The run id goes only when the line gives none, so that its memory serves the next.
    auto parse = [this](std::string_view json, std::string_view closing) {
        Reading reading(*this);
        ondemand::document document;
        Read read = parser_->iterate(json, closing).get(document)
                        ? Read::Broken
                        : reading.document(document, json);
        return std::pair(read, reading);
    };
    auto [read, reading] = parse(text, "");
    if (read == Read::Broken) {
        if (size_t deep = tooDeepAt(text); deep != std::string_view::npos) {
            // Closed at once after the deep value, so that the line's last bracket matches its
            // first; reading never gets that far.
            bool object = text[text.find_first_not_of(" \t\r\n")] == '{';
            read = parse(text.substr(0, deep + 1), object ? "}" : "]").first;
        }
    }
    if (!reading.sawRun) {
        run.reset();
    }
    bool whole = !reading.wrong && reading.sawTime && reading.sawMode && reading.sawAttempt &&
                 reading.sawOk && reading.sawMs && (!version || *version >= 1);
    // A newer form may have changed any key, so it counts apart whatever it holds.
    kind = read == Read::TooDeep                ? Kind::NotRecord
           : read == Read::Broken               ? Kind::NotJson
           : version && *version > knownVersion ? Kind::Newer
           : whole                              ? Kind::Record
                                                : Kind::NotRecord;
}
