// Reading a record line back: each kind of line for what it is, and JSON or not just as the JSON
// library says on lines changed byte by byte.
#include "RecordAt.h"
#include "RunKeys.h"
#include "model/TickRecord.h"
#include "records/RecordLine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

TEST(ReportLines, EachLineReadForWhatItIs) {
    const std::string record = "\"time\":\"2026-12-15T10:00:00.250Z\",\"mode\":\"http\","
                               "\"attempt\":3,\"ok\":false,\"failure\":\"refused\",\"ms\":1.5";
    using Kind = RecordLine::Kind;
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
    RecordLine line;
    for (const auto& [text, kind] : cases) {
        SCOPED_TRACE(text);
        line.read(text);
        EXPECT_EQ(static_cast<int>(line.kind), static_cast<int>(kind));
    }
    line.read("{\"v\":1," + record + ",\"run\":\"r1\",\"pid\":7}");
    EXPECT_EQ(line.time, noon + 250ms);
    EXPECT_EQ(line.mode, "http");
    EXPECT_EQ(line.attempt, 3);
    EXPECT_FALSE(line.ok);
    EXPECT_EQ(line.failure, "refused");
    EXPECT_EQ(line.ms, 1.5);
    EXPECT_EQ(line.run, "r1");
    EXPECT_EQ(line.pid, 7);
    EXPECT_EQ(line.version, 1);
    // What the line before held is gone.
    line.read("{" + record + ",\"failure\":null}");
    EXPECT_EQ(line.run, std::nullopt);
    EXPECT_EQ(line.pid, std::nullopt);
    EXPECT_EQ(line.failure, std::nullopt);
    EXPECT_EQ(line.version, std::nullopt);
}

TEST(ReportLines, JsonOrNotAsTheJsonLibrarySays) {
    // Lines with escapes, surrogate pairs, UTF-8, nesting and every kind of number, cut, grown
    // and changed byte by byte: the reader calls a line JSON just when nlohmann/json does.
    TickRecord record = recordAt(noon, false, 12.5, 7);
    record.outcome.failure = FailureClass::Query;
    record.outcome.detail = "caf\xc3\xa9 \"quoted\"\\ \xf0\x9f\x98\x80 \x01\x1f\t\n";
    record.outcome.phases = {{"connect", 1e-3}, {"query", 12345.678}};
    const std::vector<std::string> seeds = {
        RunKeys::added(record.toJson(), "r\u00e9", 42),
        "{\"a\":[1,-0,0.5e-3,1E+2,true,false,null,{\"b\":\"\\ud83d\\ude00\\u00e9\\/\"}]}",
        " [ ] ",
        "\"\\u0000\"",
    };
    const std::string bytes = "{}[]\":,\\.-+0123456789eEtrufalsn u\xc3\xa9\xed\xa0\x80\xff\t\x01";
    std::mt19937 random(7);
    RecordLine line;
    std::vector<std::string> differ;
    int checked = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string text = seeds[random() % seeds.size()];
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0 && !text.empty(); --edits) {
            size_t at = random() % text.size();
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
                text.resize(at);
            }
        }
        line.read(text);
        if (line.kind == RecordLine::Kind::Blank) {
            continue;
        }
        ++checked;
        if ((line.kind != RecordLine::Kind::NotJson) != nlohmann::json::accept(text)) {
            differ.push_back(text);
        }
    }
    EXPECT_GT(checked, 30000);
    EXPECT_EQ(differ.size(), 0u) << (differ.empty() ? "" : differ.front());
}
