// A tick's record as one JSON line: its keys in order, hostile details, run ids, and the failure
// text cut where the outcome is made.
#include "JsonTimes.h"
#include "RecordAt.h"
#include "base/TextFormat.h"
#include "model/TickRecord.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

TEST(Record, JsonLineHasEveryKeyAndNullsForWhatIsMissing) {
    TickRecord ok = recordAt(noon + 123ms, true, 2.5, 5);
    ok.score = 4;
    ok.outcome.phases = {{"connect", 1.25}, {"query", 0.5}, {"close", 0.125}};
    ok.outcome.interface = "lo";
    ok.outcome.source = "127.0.0.1";
    ok.run = "00ff00ff00ff00ff";
    ok.pid = 4242;
    auto ordered = nlohmann::ordered_json::parse(ok.toJson());
    std::vector<std::string> order;
    for (const auto& [key, value] : ordered.items()) {
        order.push_back(key);
    }
    EXPECT_EQ(order, recordKeys);
    auto line = nlohmann::json::parse(ok.toJson());
    EXPECT_EQ(line["v"], 1);
    EXPECT_TRUE(line["v"].is_number_integer());
    EXPECT_EQ(line["run"], "00ff00ff00ff00ff");
    EXPECT_EQ(line["pid"], 4242);
    EXPECT_TRUE(line["pid"].is_number_integer());
    EXPECT_EQ(line["time"], "2026-12-15T10:00:00.123Z");
    EXPECT_EQ(line["mode"], "select");
    EXPECT_EQ(line["attempt"], 5);
    EXPECT_EQ(line["ok"], true);
    EXPECT_EQ(line["score"], 4);
    EXPECT_TRUE(line["failure"].is_null());
    EXPECT_TRUE(line["detail"].is_null());
    EXPECT_TRUE(line["next"].is_null()) << "no next step after an ok tick";
    EXPECT_EQ(line["ms"], 2.5);
    EXPECT_EQ(line["phases"],
              (nlohmann::json{{"connect", 1.25}, {"query", 0.5}, {"close", 0.125}}));
    EXPECT_EQ(line["interface"], "lo");

    auto failed = nlohmann::json::parse(recordAt(noon, false, 1).toJson());
    EXPECT_TRUE(failed["score"].is_null()) << "no score before the fifth tick";
    EXPECT_EQ(failed["failure"], "refused");
    EXPECT_EQ(failed["detail"], "Connection refused");
    TickRecord withNext = recordAt(noon, false, 1);
    withNext.next = "Nothing on 10.0.0.5 accepts connections on port 9567: start the server there";
    withNext.outcome.hop = "192.168.1.1";
    withNext.outcome.stage = "answer";
    auto named = nlohmann::json::parse(withNext.toJson());
    EXPECT_EQ(named["next"], *withNext.next);
    EXPECT_EQ(named["hop"], "192.168.1.1");
    EXPECT_EQ(named["stage"], "answer");
    EXPECT_TRUE(failed["phases"].is_object());
    EXPECT_TRUE(failed["interface"].is_null());
    EXPECT_TRUE(failed["hop"].is_null());
    EXPECT_TRUE(failed["stage"].is_null());
}

// Times in JSON are written to the microsecond, as short as they are: a record's ms and
// phases; never a float's tail (2.6731139999999995).
TEST(Record, TimesInJsonToTheMicrosecond) {
    for (const auto& [ms, text] : jsonTimes) {
        SCOPED_TRACE(text);
        TickRecord record = recordAt(noon, true, ms);
        record.outcome.phases = {{"connect", ms}};
        std::string line = record.toJson();
        EXPECT_NE(line.find(std::string("\"ms\":") + text + ","), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("{\"connect\":") + text + "}"), std::string::npos) << line;
    }
}

TEST(Record, HostileDetailsStayOneValidLine) {
    const std::vector<std::pair<const char*, std::string>> details = {
        {"not UTF-8", "bad \xff\xfe bytes \xc3"},
        {"control characters and quotes", "a\nb\r\"c\"\x1b[31m\\\t\x01"},
        {"very long", std::string(1 << 20, 'x')},
        {"long with a character at the cut", std::string(1023, 'y') + "\xc3\xa9" + "zz"},
    };
    for (const auto& [name, detail] : details) {
        SCOPED_TRACE(name);
        TickRecord record = recordAt(noon, false, 1);
        record.outcome.detail = detail;
        std::string text = record.toJson();
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_TRUE(nlohmann::json::accept(text)) << text;
        if (!nlohmann::json::accept(text)) {
            continue;
        }
        std::string kept = nlohmann::json::parse(text)["detail"];
        EXPECT_LE(kept.size(), TickRecord::longestDetail + 40);
        if (detail.size() > TickRecord::longestDetail) {
            EXPECT_NE(kept.find("more bytes left out]"), std::string::npos);
        }
    }
}

TEST(Record, RunIdsAreSixteenHexDigitsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string run = TickRecord::newRun();
        EXPECT_EQ(run.size(), 16u) << run;
        EXPECT_EQ(run.find_first_not_of("0123456789abcdef"), std::string::npos) << run;
        seen.insert(run);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Record, AFailureTextIsCutWhereTheOutcomeIsMade) {
    const std::string euro = "\xe2\x82\xac";
    struct Case {
        const char* name;
        std::string detail;
        size_t characterBytes;
    };
    std::string euros;
    while (euros.size() < 10000) {
        euros += euro;
    }
    const std::vector<Case> cases = {
        {"1 MB", std::string(1 << 20, 'x'), 1},
        {"characters of three bytes across the cut", euros, 3},
        {"one byte over", std::string(ProbeOutcome::longestDetail + 1, 'y'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeOutcome outcome = ProbeOutcome::failed(FailureClass::Other, c.detail);
        ASSERT_TRUE(outcome.detail.has_value());
        const std::string& kept = *outcome.detail;
        EXPECT_LE(kept.size(), ProbeOutcome::longestDetail);
        EXPECT_LE(kept.capacity(), ProbeOutcome::longestDetail);
        std::string marker = " more bytes left out]";
        EXPECT_EQ(kept.substr(kept.size() - marker.size()), marker);
        std::string body = kept.substr(0, kept.find(" [... "));
        EXPECT_EQ(c.detail.compare(0, body.size(), body), 0) << "the start is kept as it was";
        EXPECT_EQ(body.size() % c.characterBytes, 0u) << "no character is cut in two";
    }
    // The record line cuts the outcome's text again, under one marker for all it left out.
    TickRecord record;
    record.outcome = ProbeOutcome::failed(FailureClass::Auth, std::string(24000, 'e'));
    std::string detail = nlohmann::json::parse(record.toJson())["detail"];
    EXPECT_EQ(detail, std::string(992, 'e') + " [... 23008 more bytes left out]");
    std::string fits(ProbeOutcome::longestDetail, 'z');
    EXPECT_EQ(ProbeOutcome::failed(FailureClass::Other, fits).detail, fits);
    EXPECT_EQ(ProbeOutcome::failed(FailureClass::Other, std::nullopt).detail, std::nullopt);
}

namespace {

// The line as nlohmann/json writes the same record: the form every reader of the day files
// was written against.
std::string asNlohmannWritesIt(const TickRecord& record) {
    auto text = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    auto number = [](double value) {
        double kept = TextFormat::rounded(value, 3);
        return std::isfinite(kept) ? nlohmann::ordered_json(kept) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json phases = nlohmann::ordered_json::object();
    for (const auto& [name, ms] : record.outcome.phases) {
        phases[name] = number(ms);
    }
    const ProbeOutcome& outcome = record.outcome;
    nlohmann::ordered_json line = {
        {"v", record.version},
        {"time", TickRecord::rfc3339(record.time)},
        {"run", record.run},
        {"pid", record.pid},
        {"mode", record.mode},
        {"host", record.host},
        {"attempt", record.attempt},
        {"ok", outcome.ok},
        {"score", record.score ? nlohmann::ordered_json(*record.score) : nullptr},
        {"failure",
         outcome.failure ? nlohmann::ordered_json(failureClassName(*outcome.failure)) : nullptr},
        {"detail", text(outcome.detail)},
        {"next", text(record.next)},
        {"ms", number(record.ms)},
        {"phases", phases},
        {"interface", text(outcome.interface)},
        {"source", text(outcome.source)},
        {"hop", text(outcome.hop)},
        {"stage", text(outcome.stage)},
    };
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

// Written by hand for speed, the line must stay the one nlohmann/json wrote: every escape, every
// replacement of bytes that are no UTF-8, every number.
TEST(Record, TheLineIsTheOneNlohmannJsonWrites) {
    struct Case {
        const char* name;
        std::string text;
        double ms;
    };
    std::string controls;
    for (int c = 1; c < 0x20; ++c) {
        controls.push_back(static_cast<char>(c));
    }
    const Case cases[] = {
        {"plain", "Connection refused", 2.5},
        {"every control character, DEL, quotes and backslashes", controls + "\x7f\"\\/", 0},
        {"a lone continuation byte and a lone lead byte", "a\x80 b\xc3 c\xff", 1e-4},
        {"overlong, surrogate and out-of-range sequences",
         "\xc0\xaf \xe0\x80\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xf5\x80", 123.456789},
        {"sequences cut short, at the end too", "\xe2\x82 \xf0\x9f\x98 \xf0\x9f", 1e21},
        {"well formed UTF-8 of every length", "é € 😀 \u2028 \xef\xbf\xbf", 86'400'000},
        {"a number past the largest", "x", 1e308 * 10},
        {"a negative and a tiny number", "x", -0.0005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRecord record = recordAt(noon + 7ms, false, c.ms, 3);
        record.run = "0123456789abcdef" + c.text;
        record.pid = 4242;
        record.score = 2;
        record.outcome.detail = c.text;
        record.next = c.text;
        record.outcome.phases = {{c.text, c.ms}, {"connect", 0.1235}, {c.text, 7}};
        record.outcome.interface = c.text;
        record.outcome.hop = "10.77.0.1";
        record.outcome.stage = "connect";
        EXPECT_EQ(record.toJson(), asNlohmannWritesIt(record));
        record.outcome = ProbeOutcome::success();
        record.next.reset();
        record.score.reset();
        EXPECT_EQ(record.toJson(), asNlohmannWritesIt(record));
    }
}
