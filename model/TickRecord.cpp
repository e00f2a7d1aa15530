/*
 * Makes the outcome of a failed probe and writes a tick as one line of JSON. toJson appends the
 * keys in a fixed order to a single string, and the helpers add their values at its end. Text
 * passes through appendText, which escapes it and replaces malformed UTF-8, while numbers and
 * times are formatted in small stack buffers. Long details are cut twice, when the outcome is made
 * and again, shorter, when the line is written.
 */
#include "model/TickRecord.h"

#include "base/TextCut.h"
#include "base/TextFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

namespace {

// The line is written by hand, not through an nlohmann::ordered_json tree (an allocation per
// key and value, each tick), yet byte for byte as nlohmann/json's dump(-1) with its replace
// handler wrote it: the same escapes, numbers from its own writer.

// How many bytes of a UTF-8 sequence that is not well formed go into one U+FFFD: the longest
// start of a well-formed sequence, or the one byte that starts none.
size_t brokenLength(std::string_view text) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so text must not be empty.
    unsigned char lead = byte(0);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Some leads narrow the range of the second byte: below A0 after E0 or below 90 after F0 would
    // be an overlong form, above 9F after ED a surrogate, and above 8F after F4 a value past
    // U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (lead < 0xC2 || lead > 0xF4) {
        return 1;
    }
    size_t taken = 1;
    while (taken < length && taken < text.size() && byte(taken) >= low && byte(taken) <= high) {
        ++taken;
        // The narrow range holds for the second byte only. For E2 82 41 the result is 2: 82 fits,
        // 41 does not, and the caller goes on at 41 as plain text.
        low = 0x80;
        high = 0xBF;
    }
    return taken;
}

void appendText(std::string& out, std::string_view text) {
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        size_t plain = i;
        // Finds the longest run that needs no escape, so that it is copied in one append. 0x7F
        // counts as plain.
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
               static_cast<unsigned char>(text[plain]) < 0x80 && text[plain] != '"' &&
               text[plain] != '\\') {
            ++plain;
        }
        out.append(text, i, plain - i);
        if (plain == text.size()) {
            break;
        }
        i = plain;
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = TextFormat::utf8Length(text.substr(i));
            // Length 0 is taken as a malformed start. brokenLength gives at least 1, so the loop
            // moves on whatever the bytes are.
            if (length == 0) {
                out += "\uFFFD";
                length = brokenLength(text.substr(i));
            } else {
                out.append(text, i, length);
            }
            i += length;
            continue;
        }
        // The two strings pair by position: a line feed is at index 4 of from, and to[4] is 'n',
        // which gives \n.
        static constexpr std::string_view from = "\"\\\b\f\n\r\t", to = "\"\\bfnrt";
        if (size_t escape = from.find(static_cast<char>(c)); escape != std::string_view::npos) {
            out.push_back('\\');
            out.push_back(to[escape]);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        }
        ++i;
    }
    out.push_back('"');
}

void appendOptionalText(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        appendText(out, *text);
    } else {
        out += "null";
    }
}

void appendNumber(std::string& out, double value) {
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char digits[64];
    // The writer returns the end of the digits and adds no terminator, hence the append by range.
    out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, value));
}

void appendWhole(std::string& out, long long value) {
    // The longest value takes 20 characters with its sign, so to_chars cannot run out of room.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// What printf's %0*lld writes: at least width characters, the sign first, zeros after it.
void appendPadded(std::string& out, long long value, int width) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    char* first = digits + (value < 0 ? 1 : 0);
    out.append(digits, first);
    // For -5 at width 4 the sign goes out first, then 4 - 2 = 2 zeros, then the 5: "-005". Without
    // the max, a value wider than width would turn a negative count into a huge size_t.
    out.append(static_cast<size_t>(std::max<ptrdiff_t>(width - (end - digits), 0)), '0');
    out.append(first, end);
}

// The time in RFC 3339 UTC with milliseconds, each field as printf's %0Nd writes it.
void appendTime(std::string& out, std::chrono::system_clock::time_point time) {
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    struct Field {
        long long value;
        int width;
        char after;
    };
    // tm_year counts from 1900 and tm_mon from 0. With millis at 1123, seconds is 1 and the rest
    // 123, which gives 1970-01-01T00:00:01.123Z.
    const Field fields[] = {{utc.tm_year + 1900LL, 4, '-'}, {utc.tm_mon + 1, 2, '-'},
                            {utc.tm_mday, 2, 'T'},          {utc.tm_hour, 2, ':'},
                            {utc.tm_min, 2, ':'},           {utc.tm_sec, 2, '.'},
                            {millis % 1000, 3, 'Z'}};
    for (const Field& field : fields) {
        appendPadded(out, field.value, field.width);
        out.push_back(field.after);
    }
}

} // namespace

ProbeOutcome ProbeOutcome::failed(FailureClass failure, std::optional<std::string> detail) {
    // Server and library texts are outside input: however long, the outcome holds a few KiB.
    if (detail && detail->size() > longestDetail) {
        detail = TextCut::cut(*detail, longestDetail);
    }
    // The values go by position: ok, failure, detail, then phases, interface, source, hop and
    // stage, all empty. A member added in the middle of ProbeOutcome would shift them.
    return {false, failure, std::move(detail), {}, {}, {}, {}, {}};
}

std::string TickRecord::newRun() {
    std::random_device random;
    // One call gives 32 bits, so two make up the 64-bit id. The format below keeps leading zeros,
    // so the text is 16 digits for a small id too.
    uint64_t id = (static_cast<uint64_t>(random()) << 32) | random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

std::string TickRecord::rfc3339(std::chrono::system_clock::time_point time) {
    std::string text;
    appendTime(text, time);
    return text;
}

std::string TickRecord::toJson() const {
    std::string out;
    out.reserve(512);
    out += "{\"v\":";
    appendWhole(out, version);
    out += ",\"time\":\"";
    // The quotes are written by hand because a time holds no character that needs an escape.
    appendTime(out, time);
    out += "\",\"run\":";
    appendText(out, run);
    out += ",\"pid\":";
    appendWhole(out, pid);
    out += ",\"mode\":";
    appendText(out, mode);
    out += ",\"host\":";
    appendText(out, host);
    out += ",\"attempt\":";
    appendWhole(out, attempt);
    out += outcome.ok ? ",\"ok\":true,\"score\":" : ",\"ok\":false,\"score\":";
    if (score) {
        appendWhole(out, *score);
    } else {
        out += "null";
    }
    out += ",\"failure\":";
    if (outcome.failure) {
        appendText(out, failureClassName(*outcome.failure));
    } else {
        out += "null";
    }
    out += ",\"detail\":";
    if (outcome.detail) {
        // The outcome may hold up to 4096 bytes; the line keeps the shorter limit of this class.
        // The outcome itself stays as it was.
        appendText(out, TextCut::cut(*outcome.detail, longestDetail));
    } else {
        out += "null";
    }
    out += ",\"next\":";
    appendOptionalText(out, next);
    out += ",\"ms\":";
    appendNumber(out, TextFormat::rounded(ms, 3));
    out += ",\"phases\":{";
    // A phase named twice keeps its first place and its last value, as a JSON object would.
    for (size_t i = 0; i < outcome.phases.size(); ++i) {
        const std::string& name = outcome.phases[i].first;
        auto same = [&](const auto& phase) { return phase.first == name; };
        // With dns 1, connect 2, dns 3, the first dns is written with 3, found by the search from
        // the back, and the third entry is skipped here as already written.
        if (std::any_of(outcome.phases.begin(), outcome.phases.begin() + i, same)) {
            continue;
        }
        // Only the opening brace can be the last character before the first phase; after a phase
        // it is a digit or the end of "null", so a brace within a name cannot mislead this test.
        if (out.back() != '{') {
            out.push_back(',');
        }
        appendText(out, name);
        out.push_back(':');
        appendNumber(
            out,
            TextFormat::rounded(
                std::find_if(outcome.phases.rbegin(), outcome.phases.rend(), same)->second, 3));
    }
    out += "},\"interface\":";
    appendOptionalText(out, outcome.interface);
    out += ",\"source\":";
    appendOptionalText(out, outcome.source);
    out += ",\"hop\":";
    appendOptionalText(out, outcome.hop);
    out += ",\"stage\":";
    appendOptionalText(out, outcome.stage);
    out.push_back('}');
    return out;
}
