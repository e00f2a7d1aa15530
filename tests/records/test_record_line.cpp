// Reading a record line back: each kind of line for what it is, JSON or not just as the JSON
// library says on lines changed byte by byte, and every line of the fuzz corpora and of the
// hostile day file read as the reader before simdjson read it.
#include "HostileRecords.h"
#include "RecordAt.h"
#include "RunKeys.h"
#include "model/TickRecord.h"
#include "records/RecordLine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

// Checks how RecordLine::read classifies one line of text and which values it leaves behind, in
// three ways: a table of hand-made lines, random edits compared with nlohmann/json, and stored
// inputs compared with recorded results. Each test keeps a single RecordLine and reads line after
// line into it, so a value that outlived its reading could show up in a later check. The helpers
// between the second and third tests turn the fields into one text, which lets the last test
// compare a whole record with a string. That test also walks the corpus folders afterwards, so the
// table and the files must match in both directions.
TEST(ReportLines, EachLineReadForWhatItIs) {
    // The members stand without braces so that a case can put keys before or after them. Many
    // cases append a key that is already here, such as a second ms: the first value is then good
    // and the verdict turns on the later one. With ms 1.5 followed by 86400000 the line is still a
    // record, with 1.5 followed by 86400000.5 it is not.
    const std::string record = "\"time\":\"2026-12-15T10:00:00.250Z\",\"mode\":\"http\","
                               "\"attempt\":3,\"ok\":false,\"failure\":\"refused\",\"ms\":1.5";
    using Kind = RecordLine::Kind;
    // Limits are tested in pairs, the last value accepted and the first refused: 64 and 65
    // characters for run and hop, 255 and 256 for host, the end of 2200 and the start of 2201 for
    // time. For ms the limit is 24 * 60 * 60 * 1000 = 86400000, one day. A number can also fail
    // earlier: 1e300 fits a double and is merely out of range, while 1e400 does not fit and makes
    // the line NotJson. A version of 2 gives Newer even where the other keys of a record are
    // absent.
    const std::pair<std::string, Kind> cases[] = {
        {"{" + record + "}", Kind::Record},
        {"{\"v\":1," + record + ",\"run\":\"r1\",\"pid\":7}", Kind::Record},
        {"{" + record + ",\"run\":null,\"pid\":null,\"phases\":{\"ms\":\"x\",\"a\":[1,{}]}}",
         Kind::Record},
        {"{" + record + ",\"run\":\"\",\"host\":null,\"extra\":[true]}", Kind::Record},
        {"", Kind::Blank},
        {" \t\r", Kind::Blank},
        {"{" + record, Kind::NotJson},
        {"{" + record + "} {}", Kind::NotJson},
        {"not json", Kind::NotJson},
        {"{\"host\":\"\xff\"," + record + "}", Kind::NotJson},
        {"42", Kind::NotRecord},
        {"\"text\"", Kind::NotRecord},
        {"[{" + record + "}]", Kind::NotRecord},
        {"{\"hello\":\"world\"}", Kind::NotRecord},
        {"{\"v\":0," + record + "}", Kind::NotRecord},
        {"{\"v\":\"1\"," + record + "}", Kind::NotRecord},
        {"{\"v\":1.0," + record + "}", Kind::NotRecord},
        {"{" + record + ",\"ms\":\"1.5\"}", Kind::NotRecord},
        {"{" + record + ",\"ms\":-1}", Kind::NotRecord},
        // Values past what the program writes, which the sums of a report could not hold.
        {"{" + record + ",\"ms\":86400000}", Kind::Record},
        {"{" + record + ",\"ms\":86400000.5}", Kind::NotRecord},
        {"{" + record + ",\"ms\":2e12}", Kind::NotRecord},
        {"{" + record + ",\"ms\":1e300}", Kind::NotRecord},
        {"{" + record + ",\"ms\":-0.001}", Kind::NotRecord},
        {"{" + record + ",\"ms\":\"NaN\"}", Kind::NotRecord},
        {"{" + record + ",\"ms\":NaN}", Kind::NotJson},
        {"{" + record + ",\"ms\":1e400}", Kind::NotJson},
        {"{" + record + ",\"time\":\"2200-12-31T23:59:59.999Z\"}", Kind::Record},
        {"{" + record + ",\"time\":\"2201-01-01T00:00:00Z\"}", Kind::NotRecord},
        {"{" + record + ",\"time\":\"9999-12-31T23:59:59.999Z\"}", Kind::NotRecord},
        {"{" + record + ",\"time\":\"1970-01-01T00:00:00Z\"}", Kind::Record},
        {"{" + record + ",\"time\":\"1969-12-31T23:59:59.999Z\"}", Kind::NotRecord},
        {"{" + record + ",\"attempt\":9223372036854775807}", Kind::Record},
        {"{" + record + ",\"attempt\":0}", Kind::NotRecord},
        {"{" + record + ",\"attempt\":-9223372036854775808}", Kind::NotRecord},
        {"{" + record + ",\"run\":\"" + std::string(64, 'r') + "\"}", Kind::Record},
        {"{" + record + ",\"run\":\"" + std::string(65, 'r') + "\"}", Kind::NotRecord},
        {"{" + record + ",\"host\":\"" + std::string(255, 'h') + "\"}", Kind::Record},
        {"{" + record + ",\"host\":\"" + std::string(256, 'h') + "\"}", Kind::NotRecord},
        {"{" + record + ",\"hop\":\"" + std::string(64, 'h') + "\",\"stage\":null}", Kind::Record},
        {"{" + record + ",\"hop\":\"" + std::string(65, 'h') + "\"}", Kind::NotRecord},
        {"{" + record + ",\"stage\":\"" + std::string(65, 's') + "\"}", Kind::NotRecord},
        {"{" + record + ",\"hop\":7}", Kind::NotRecord},
        {"{" + record + ",\"stage\":[\"connect\"]}", Kind::NotRecord},
        {"{" + record + ",\"ok\":1}", Kind::NotRecord},
        {"{" + record + ",\"mode\":\"ftp\"}", Kind::NotRecord},
        {"{" + record + ",\"attempt\":1.5}", Kind::NotRecord},
        {"{" + record + ",\"run\":7}", Kind::NotRecord},
        {"{" + record + ",\"failure\":{}}", Kind::NotRecord},
        {"{" + record + ",\"time\":\"2026-12-15 10:00:00Z\"}", Kind::NotRecord},
        {"{" + record + ",\"time\":\"2026-13-15T10:00:00Z\"}", Kind::NotRecord},
        {"{" + record + ",\"time\":\"2026-12-15T24:00:00Z\"}", Kind::NotRecord},
        {"{" + record + ",\"time\":\"2026-12-15T10:00:00.Z\"}", Kind::NotRecord},
        {"{" + record + ",\"time\":\"2026-12-15T10:00:00+01:00\"}", Kind::NotRecord},
        {"{\"mode\":\"http\",\"attempt\":1,\"ok\":true,\"ms\":1}", Kind::NotRecord},
        {"{\"v\":2," + record + "}", Kind::Newer},
        {"{\"v\":2,\"something\":\"else\"}", Kind::Newer},
    };
    // Reused for the whole table, so good and bad lines follow each other in the same object and a
    // verdict must not depend on the line before.
    RecordLine line;
    for (const auto& [text, kind] : cases) {
        // The cases share one expectation, so the trace is what tells which text failed.
        SCOPED_TRACE(text);
        line.read(text);
        // Cast to int because a scoped enum has no stream operator of its own; a failure then
        // prints two plain numbers.
        EXPECT_EQ(static_cast<int>(line.kind), static_cast<int>(kind));
    }
    // Read again after the loop because the table checks kinds only. This line carries v, run and
    // pid, which the last reading of this test leaves out, so it also sets up the check that they
    // are cleared.
    line.read("{\"v\":1," + record + ",\"run\":\"r1\",\"pid\":7}");
    // The text says 10:00:00.250Z, so this holds only while noon stands for 10:00:00Z on that day,
    // whatever its name suggests. Moving noon means changing the time in the record text too.
    EXPECT_EQ(line.time, noon + 250ms);
    EXPECT_EQ(line.mode, "http");
    EXPECT_EQ(line.attempt, 3);
    EXPECT_FALSE(line.ok);
    EXPECT_EQ(line.failure, "refused");
    // Exact comparison works here because 1.5 has an exact binary form; a value such as 0.1 would
    // depend on how it was rounded.
    EXPECT_EQ(line.ms, 1.5);
    EXPECT_EQ(line.run, "r1");
    EXPECT_EQ(line.pid, 7);
    EXPECT_EQ(line.version, 1);
    // A line as the program writes it reads back the kernel's evidence it names.
    TickRecord written = recordAt(noon, false, 2000.5, 3);
    // Both are set by hand and then go through toJson and read, so writer and reader must agree on
    // the key names and on the form of the values. Renaming a key on one side only would fail
    // here.
    written.outcome.hop = "192.168.1.1";
    written.outcome.stage = "connect";
    line.read(written.toJson());
    EXPECT_EQ(static_cast<int>(line.kind), static_cast<int>(Kind::Record));
    EXPECT_EQ(line.hop, "192.168.1.1");
    EXPECT_EQ(line.stage, "connect");
    // What the line before held is gone.
    line.read("{" + record + ",\"failure\":null,\"hop\":null}");
    // The line just read has no v, run, pid or stage, so these must not survive from the readings
    // above, where v, run and pid were set by the first line and stage by the written record. For
    // failure the same line says "refused" and then null, which shows that a later null wipes an
    // earlier value of the same key. hop is given as null outright, after the written record had
    // set it.
    EXPECT_EQ(line.run, std::nullopt);
    EXPECT_EQ(line.pid, std::nullopt);
    EXPECT_EQ(line.failure, std::nullopt);
    EXPECT_EQ(line.version, std::nullopt);
    EXPECT_EQ(line.hop, std::nullopt);
    EXPECT_EQ(line.stage, std::nullopt);
}

TEST(ReportLines, JsonOrNotAsTheJsonLibrarySays) {
    // Lines with escapes, surrogate pairs, UTF-8, nesting and every kind of number, cut, grown
    // and changed byte by byte: the reader calls a line JSON just when nlohmann/json does.
    TickRecord record = recordAt(noon, false, 12.5, 7);
    // The failure and detail make the first seed a failed tick with a long string in it, which
    // gives the edits more escapes and multi-byte characters to break.
    record.outcome.failure = FailureClass::Query;
    record.outcome.detail = "caf\xc3\xa9 \"quoted\"\\ \xf0\x9f\x98\x80 \x01\x1f\t\n";
    // A very small and a larger fraction, so that the record's own text also offers numbers with
    // several digits to cut and change.
    record.outcome.phases = {{"connect", 1e-3}, {"query", 12345.678}};
    // The seeds have different roots: a record object, an object of nested values, an array amid
    // spaces and a bare string. The last two can be JSON without being records, so NotRecord is
    // compared with the library as well as Record and NotJson.
    const std::vector<std::string> seeds = {
        RunKeys::added(record.toJson(), "r\u00e9", 42),
        "{\"a\":[1,-0,0.5e-3,1E+2,true,false,null,{\"b\":\"\\ud83d\\ude00\\u00e9\\/\"}]}",
        " [ ] ",
        "\"\\u0000\"",
    };
    // The bytes that matter to a JSON parser: brackets and punctuation, the characters of numbers,
    // and the letters of true, false and null, which also serve in escapes. After them come the
    // two bytes of a valid character, the three bytes that would encode a surrogate and are
    // invalid in UTF-8, 0xFF, which UTF-8 never uses, and two control characters. A random byte
    // from the full range would mostly break a line in the same dull way.
    const std::string bytes = "{}[]\":,\\.-+0123456789eEtrufalsn u\xc3\xa9\xed\xa0\x80\xff\t\x01";
    // A fixed seed makes a failure repeatable. The standard defines the output of mt19937, and the
    // remainders below avoid the distribution classes, whose results differ between libraries, so
    // the sequence of choices is the same everywhere. Adding or removing a call to random changes
    // every line after it.
    std::mt19937 random(7);
    RecordLine line;
    // Differences are collected and judged once after the loop, so a broken reader gives one
    // failure and not thousands.
    std::vector<std::string> differ;
    int checked = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string text = seeds[random() % seeds.size()];
        // Makes one to three edits. The check for empty text is needed because an erase or a cut
        // can leave nothing, and the remainder by text.size() would then divide by zero.
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0 && !text.empty(); --edits) {
            // Lies between 0 and size - 1, so it names an existing byte. An insertion therefore
            // goes before some byte and never after the last one.
            size_t at = random() % text.size();
            // Drawn even when the edit turns out to be an erase or a cut, which leaves it unused;
            // the draw still advances the generator.
            char byte = bytes[random() % bytes.size()];
            switch (random() % 4) {
            case 0:
                text[at] = byte;
                break;
            case 1:
                text.insert(at, 1, byte);
                break;
            case 2:
                text.erase(at, 1);
                break;
            default:
                // Keeps the first at bytes and so drops at least one. For " [ ] ", five bytes
                // long, at = 2 leaves " [", an array that never closes, and at = 0 leaves an empty
                // text, which ends the edits.
                text.resize(at);
            }
        }
        line.read(text);
        // A blank line is neither JSON nor NotJson to the reader, while the library rejects it, so
        // it would count as a difference. Cutting " [ ] " to its first byte gives such a line.
        if (line.kind == RecordLine::Kind::Blank) {
            continue;
        }
        // Counts only the lines really compared, for the check after the loop.
        ++checked;
        // Both sides are plain yes or no answers, so != picks out a disagreement. Record,
        // NotRecord and Newer all count as JSON: for 42 the reader says NotRecord, the library
        // accepts it, and the two agree. accept reports bad input by returning false and does not
        // throw.
        if ((line.kind != RecordLine::Kind::NotJson) != nlohmann::json::accept(text)) {
            differ.push_back(text);
        }
    }
    // Guards against a test that passes by comparing little: at least three quarters of the 40000
    // lines must have reached the comparison.
    EXPECT_GT(checked, 30000);
    // Prints one differing line as a sample. front() on an empty vector is undefined, hence the
    // test for empty first.
    EXPECT_EQ(differ.size(), 0u) << (differ.empty() ? "" : differ.front());
}

namespace {

// A text as the table below writes it: in quotes, a byte that is not printable ASCII (or is the
// quote or the backslash) as \xHH.
std::string shown(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Plain char may be signed, and then 0xC3 would be negative: the test for 0x7F and above
        // would miss it and %02x would print it widened to ffffffc3.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '\'' || c == '\\') {
            // Needs five bytes: the backslash, the x, two digits and the closing NUL.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string shown(const std::optional<std::string>& text) {
    // An absent value is the bare word none, while a text that reads none would stand in quotes,
    // so the two cannot be confused. The string_view is spelled out because a std::string converts
    // equally well to the optional overload, and the call would be ambiguous.
    return text ? shown(std::string_view(*text)) : "none";
}

std::string shown(const std::optional<long long>& number) {
    return number ? std::to_string(*number) : "none";
}

// Every value a record line gives a report, in one line.
std::string valuesOf(const RecordLine& line) {
    char ms[32];
    // Seventeen significant digits identify a double exactly, so equal texts mean equal values.
    // That is why 0.2 appears in the table as 0.20000000000000001, and why negative zero shows as
    // -0 and stays apart from 0.
    std::snprintf(ms, sizeof ms, "%.17g", line.ms);
    // The tick of system_clock differs between standard libraries, so the time is brought to one
    // fixed unit before it is printed. 10:00:00.250 on the test day becomes 1797328800250000000,
    // and the latest accepted time, at the end of 2200, still fits 64 bits.
    auto time = std::chrono::duration_cast<std::chrono::nanoseconds>(line.time.time_since_epoch());
    // The labels, their order and the spaces are part of the expected rows below, so a change here
    // means changing every Record row. mode and host have no none form: an empty host prints as
    // ''.
    return "v=" + shown(line.version) + " time=" + std::to_string(time.count()) +
           " run=" + shown(line.run) + " pid=" + shown(line.pid) +
           " mode=" + shown(std::string_view(line.mode)) +
           " host=" + shown(std::string_view(line.host)) +
           " attempt=" + std::to_string(line.attempt) + " ok=" + (line.ok ? "true" : "false") +
           " failure=" + shown(line.failure) + " ms=" + ms + " interface=" + shown(line.interface) +
           " source=" + shown(line.source) + " hop=" + shown(line.hop) +
           " stage=" + shown(line.stage);
}

std::string fileText(const std::filesystem::path& path) {
    // Binary mode keeps carriage returns and other bytes as they are on disk, which matters for
    // inputs whose whole point is an odd byte.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Copies the stream buffer whole, white space and NUL bytes included. A file that cannot be
    // opened adds nothing and yields an empty text rather than an error, so the caller checks that
    // the file exists first.
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(ReportLines, CorpusAndHostileLinesReadAsBefore) {
    // The kind of each line, and a record's values, as the hand-written reader that simdjson
    // replaced read them: every file of the fuzz corpora (CORPUS/FILE) and the first 16 lines of
    // the hostile day file (hostile I).
    using Kind = RecordLine::Kind;
    // One row of the table. The input is either a corpus path with a forward slash or the word
    // hostile and a number, and the loop tells them apart by that prefix.
    struct Verdict {
        std::string input;
        Kind kind;
        // Left empty in rows that are not records, where the values are not compared. A Record row
        // without it would fail, since valuesOf never returns an empty text.
        std::string values = "";
    };
    // The values are too long to wrap: each stays on a line of its own.
    // clang-format off
    const Verdict verdicts[] = {
        {"log_line/broken-utf8", Kind::NotJson},
        {"log_line/escapes", Kind::NotJson},
        {"log_line/forged-line", Kind::NotJson},
        {"log_line/libpq-refused", Kind::NotJson},
        {"log_line/long-near-cut", Kind::NotJson},
        {"log_line/many-controls", Kind::NotJson},
        {"log_line/plain", Kind::NotJson},
        {"login_messages/cleartext", Kind::NotJson},
        {"login_messages/error", Kind::NotJson},
        {"login_messages/http", Kind::NotJson},
        {"login_messages/md5_login", Kind::NotJson},
        {"login_messages/md5_then_cleartext", Kind::NotJson},
        {"login_messages/sasl", Kind::NotJson},
        {"login_messages/scram_costly", Kind::NotJson},
        {"login_messages/short_length", Kind::NotJson},
        {"net_messages/error_entry", Kind::NotJson},
        {"net_messages/route_answer", Kind::NotJson},
        {"panel_line/blanks", Kind::NotJson},
        {"panel_line/broken-utf8", Kind::NotJson},
        {"panel_line/http-status", Kind::NotJson},
        {"panel_line/libpq-refused", Kind::NotJson},
        {"panel_line/long", Kind::NotJson},
        {"panel_line/separators", Kind::NotJson},
        {"record_line/broken-utf8", Kind::NotJson},
        {"record_line/controls", Kind::NotJson},
        {"record_line/long-detail", Kind::NotJson},
        {"record_line/ok-tick", Kind::NotJson},
        {"record_line/plain-failure", Kind::NotJson},
        {"report_line/atom-too-long", Kind::NotJson},
        {"report_line/atoms-cut", Kind::NotJson},
        {"report_line/attempt-long-exponent", Kind::NotRecord},
        {"report_line/before-run-ids", Kind::Record,
         R"(v=none time=1797333642499000000 run=none pid=none mode='reachability' host='127.0.0.1' attempt=5 ok=true failure=none ms=0.16936100000000001 interface='lo' source='127.0.0.1' hop=none stage=none)"},
        {"report_line/big-integer-attempt", Kind::NotRecord},
        {"report_line/big-integer-pid", Kind::NotRecord},
        {"report_line/big-integer-unknown-key", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/bom", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/brackets-in-strings", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/broken-utf8-before-nesting", Kind::NotJson},
        {"report_line/del-and-c1-in-string", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/duplicate-key-bad-then-good", Kind::NotRecord},
        {"report_line/duplicate-key-good-then-bad", Kind::NotRecord},
        {"report_line/duplicate-keys-last-wins", Kind::Record,
         R"(v=none time=1797328800250000000 run='ffff' pid=4242 mode='select' host='10.0.0.5' attempt=3 ok=false failure=none ms=2.5 interface=none source=none hop=none stage=none)"},
        {"report_line/duplicate-run-then-empty", Kind::Record,
         R"(v=none time=1797328800250000000 run=none pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/edge-of-range", Kind::Record,
         R"(v=1 time=7289654399999000000 run='5c1e0f9a2b7d4e31' pid=4242 mode='select' host='10.0.0.5' attempt=7 ok=false failure='timeout' ms=86400000 interface=none source=none hop=none stage=none)"},
        {"report_line/empty-key-and-values", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/escaped-key-names", Kind::Record,
         R"(v=none time=1797328800000000000 run=none pid=none mode='select' host='' attempt=1 ok=true failure=none ms=2 interface=none source=none hop=none stage=none)"},
        {"report_line/escapes", Kind::NotRecord},
        {"report_line/high-surrogate-then-escape", Kind::NotJson},
        {"report_line/hop-and-stage", Kind::Record,
         R"(v=1 time=1797328802250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='timeout' ms=2000.5 interface='eth0' source='192.168.1.5' hop='192.168.1.1' stage='connect')"},
        {"report_line/integer-just-fits-double", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/integer-keys-not-whole", Kind::NotRecord},
        {"report_line/integer-overflows-double", Kind::NotJson},
        {"report_line/interface-and-source", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface='wlan0' source='192.168.1.5' hop=none stage=none)"},
        {"report_line/interface-too-long", Kind::NotRecord},
        {"report_line/lone-high-surrogate", Kind::NotJson},
        {"report_line/lone-low-surrogate", Kind::NotJson},
        {"report_line/ms-long-exponent", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/ms-many-digits", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=0.20000000000000001 interface=none source=none hop=none stage=none)"},
        {"report_line/ms-negative-zero", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=-0 interface=none source=none hop=none stage=none)"},
        {"report_line/ms-rounds-to-a-day", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=86400000 interface=none source=none hop=none stage=none)"},
        {"report_line/ms-rounds-to-zero", Kind::NotRecord},
        {"report_line/ms-subnormal", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=4.9406564584124654e-324 interface=none source=none hop=none stage=none)"},
        {"report_line/ms-subnormal-larger", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=9.9999999999999694e-311 interface=none source=none hop=none stage=none)"},
        {"report_line/ms-underflow", Kind::NotRecord},
        {"report_line/ms-zero-written-long", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=0 interface=none source=none hop=none stage=none)"},
        {"report_line/nested-64", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/nested-65", Kind::NotRecord},
        {"report_line/nested-65-broken-utf8-after", Kind::NotRecord},
        {"report_line/nested-65-control-after", Kind::NotRecord},
        {"report_line/nested-65-cut", Kind::NotRecord},
        {"report_line/nested-65-string-open-after", Kind::NotRecord},
        {"report_line/nested-key-bad-escape", Kind::NotJson},
        {"report_line/nested-key-control", Kind::NotJson},
        {"report_line/newer-form", Kind::Newer},
        {"report_line/nul-after", Kind::NotJson},
        {"report_line/nul-escaped", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5\x00x' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/nul-inside-number", Kind::NotJson},
        {"report_line/number-forms-bad", Kind::NotJson},
        {"report_line/number-huge-exponent", Kind::NotJson},
        {"report_line/number-leading-dot", Kind::NotJson},
        {"report_line/number-long-exponent", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/number-overflow", Kind::NotJson},
        {"report_line/number-plus", Kind::NotJson},
        {"report_line/number-underflow-unknown-key", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/ok-null", Kind::NotRecord},
        {"report_line/out-of-range", Kind::NotRecord},
        {"report_line/pid-at-or-below-zero", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=none mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/pid-exponent", Kind::NotRecord},
        {"report_line/root-array-64", Kind::NotRecord},
        {"report_line/root-big-integer", Kind::NotRecord},
        {"report_line/root-deep-array", Kind::NotRecord},
        {"report_line/root-null", Kind::NotRecord},
        {"report_line/root-null-and-more", Kind::NotJson},
        {"report_line/surrogate-pair-in-key", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/torn", Kind::NotJson},
        {"report_line/trailing-comma", Kind::NotJson},
        {"report_line/two-values", Kind::NotJson},
        {"report_line/unicode-host", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='h\xc3\xa9\xc3\xa9/\xf0\x9f\x98\x80' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/v1-failure", Kind::Record,
         R"(v=1 time=1797333653073000000 run='3f9c0a1b2c3d4e5f' pid=4242 mode='select' host='127.0.0.1' attempt=10 ok=false failure='refused' ms=0.44342900000000002 interface=none source=none hop=none stage=none)"},
        {"report_line/version-newer-nested-deep", Kind::NotRecord},
        {"report_line/version-newer-then-broken", Kind::NotJson},
        {"report_line/version-null", Kind::NotRecord},
        {"report_line/white-space-everywhere", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"report_line/zero-huge-exponent", Kind::Record,
         R"(v=none time=1797328800250000000 run='a1b2c3d4e5f60718' pid=4242 mode='http' host='10.0.0.5' attempt=3 ok=false failure='refused' ms=1.5 interface=none source=none hop=none stage=none)"},
        {"utf8/ascii", Kind::NotJson},
        {"utf8/beyond-max", Kind::NotJson},
        {"utf8/edges", Kind::NotJson},
        {"utf8/mixed", Kind::NotJson},
        {"utf8/nul-inside", Kind::NotJson},
        {"utf8/overlong", Kind::NotJson},
        {"utf8/surrogate", Kind::NotJson},
        {"utf8/truncated-end", Kind::NotJson},
        {"hostile 0", Kind::Record,
         R"(v=none time=1797328800000000000 run='rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr0' pid=none mode='select' host='hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh' attempt=1 ok=true failure=none ms=1.5 interface=none source=none hop=none stage=none)"},
        {"hostile 1", Kind::Record,
         R"(v=none time=1797328801000000000 run='flap' pid=none mode='select' host='' attempt=1 ok=true failure='refused' ms=3 interface=none source=none hop=none stage=none)"},
        {"hostile 2", Kind::Record,
         R"(v=none time=1797328802000000000 run='flap' pid=none mode='select' host='' attempt=2 ok=false failure='refused' ms=3 interface=none source=none hop=none stage=none)"},
        {"hostile 3", Kind::Record,
         R"(v=1 time=7289654399999000000 run='rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr3' pid=100 mode='select' host='10.0.0.5' attempt=1 ok=false failure='timeout' ms=86400000 interface=none source=none hop=none stage=none)"},
        {"hostile 4", Kind::NotRecord},
        {"hostile 5", Kind::NotRecord},
        {"hostile 6", Kind::NotRecord},
        {"hostile 7", Kind::NotRecord},
        {"hostile 8", Kind::Record,
         R"(v=none time=1797328808000000000 run='rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr8' pid=none mode='select' host='hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh' attempt=1 ok=true failure=none ms=1.5 interface=none source=none hop=none stage=none)"},
        {"hostile 9", Kind::Record,
         R"(v=none time=1797328809000000000 run='flap' pid=none mode='select' host='' attempt=9 ok=true failure='refused' ms=3 interface=none source=none hop=none stage=none)"},
        {"hostile 10", Kind::Record,
         R"(v=none time=1797328810000000000 run='flap' pid=none mode='select' host='' attempt=10 ok=false failure='refused' ms=3 interface=none source=none hop=none stage=none)"},
        {"hostile 11", Kind::Record,
         R"(v=1 time=7289654399999000000 run='rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr11' pid=100 mode='select' host='10.0.0.5' attempt=1 ok=false failure='timeout' ms=86400000 interface=none source=none hop=none stage=none)"},
        {"hostile 12", Kind::NotRecord},
        {"hostile 13", Kind::NotRecord},
        {"hostile 14", Kind::NotRecord},
        {"hostile 15", Kind::NotRecord},
    };
    // clang-format on
    const std::filesystem::path corpus = NETCHECK_SOURCE_DIR "/tests/fuzzing/corpus";
    // The start time handed to the hostile lines, on which their expected times rest: hostile 1 is
    // expected at 1797328801 seconds and hostile 10 at 1797328810, one second per index. Rows 3
    // and 11 instead expect the last accepted moment of 2200. Another start would shift the first
    // sort of row.
    const auto from = std::chrono::system_clock::from_time_t(1797328800); // 2026-12-15T10:00:00Z
    // Gathers the inputs as they are read, for the reverse check at the end that looks for files
    // without a row.
    std::set<std::string> listed;
    RecordLine line;
    for (const Verdict& verdict : verdicts) {
        SCOPED_TRACE(verdict.input);
        listed.insert(verdict.input);
        // The prefix is eight characters long with its space, so substr(8) leaves just the number:
        // "hostile 12" gives 12. stoll throws if no number follows.
        if (verdict.input.starts_with("hostile ")) {
            line.read(HostileRecords::lineAt(std::stoll(verdict.input.substr(8)), from));
        } else {
            // Without this a renamed or deleted file would be read as an empty text and reported
            // as a wrong kind. Being an ASSERT, it ends the test at once, so the later rows and
            // the folder check do not run.
            ASSERT_TRUE(std::filesystem::is_regular_file(corpus / verdict.input));
            // The file goes to the reader as a single line, without being split or trimmed, so a
            // line break inside it is part of the input.
            line.read(fileText(corpus / verdict.input));
        }
        EXPECT_EQ(static_cast<int>(line.kind), static_cast<int>(verdict.kind));
        // Values are compared only when both sides say Record. If the kinds differ, the
        // expectation above has already failed, and the row or the line has no values worth
        // comparing.
        if (line.kind == Kind::Record && verdict.kind == Kind::Record) {
            EXPECT_EQ(valuesOf(line), verdict.values);
        }
    }
    // A corpus file added later gets its row, so that the table holds every input.
    for (const auto& folder : std::filesystem::directory_iterator(corpus)) {
        // Expects exactly two levels. A plain file directly under corpus would make this iterator
        // throw, and a folder inside a folder would be taken for an input and reported as having
        // no row.
        for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
            // Joined with a forward slash by hand, not by the path class, so that the key matches
            // the table on platforms with another separator.
            std::string input =
                folder.path().filename().string() + "/" + file.path().filename().string();
            // EXPECT lets the walk go on, so one run names all the files that still need a row.
            EXPECT_TRUE(listed.count(input)) << input << " has no row in the table";
        }
    }
}
