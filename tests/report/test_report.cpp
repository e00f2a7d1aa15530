// The records read back: day files written by the real RecordFile for scripted ticks (runs of
// two processes side by side, a run past midnight, lines from before run ids, an outage, lines
// that are not records), reported per mode run as text and as JSON; and the real program's
// --report without a display: its answers and exit statuses.
#include "HostileRecords.h"
#include "RunKeys.h"
#include "WaitUntil.h"
#include "model/NextStep.h"
#include "model/ProbeModes.h"
#include "model/RunStatus.h"
#include "model/TickRecord.h"
#include "model/TickStatistics.h"
#include "records/RecordFile.h"
#include "records/RecordLine.h"
#include "report/RecordReport.h"
#include "report/ReportCommand.h"
#include "report/ReportPrinter.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

// 2026-12-15T10:00:00Z
const Clock::time_point ten = Clock::from_time_t(1797328800);
// Local time in the tests: UTC+2, so that a local time differs from its UTC time and its day.
const char* const zone = "XST-02";

// One scripted tick in short form. recordOf turns it into a TickRecord but leaves run and pid
// behind, so a test that wants them in the line has to add them itself, through RunKeys::added or
// by setting them on the record.
struct Tick {
    Clock::time_point time;
    std::string mode;
    int attempt;
    bool ok;
    double ms;
    // Read by recordOf when ok is false. Successful ticks carry a filler here, so a class in a row
    // of the script does not by itself mean a failure.
    FailureClass failure;
    std::string run; // empty: a line from before run ids
    // Used together with a run id: writeScript adds neither key to a tick whose run is empty, so
    // the 0 given there does not reach the file.
    long pid;
};

// Run a1 (select, process 100) with an outage, run c3 (reachability, process 200) beside it,
// two http runs from before run ids (the attempts start again at 1 with a new press), and run
// b2 (http, process 100 again) from 23:59:57 into the next UTC day, ending on a failed tick.
std::vector<Tick> script() {
    // The ticks are built run by run and put into time order at the end. expectedText and the JSON
    // table below were worked out by hand from these numbers, so a change here has to be carried
    // into both.
    std::vector<Tick> ticks;
    // One character a tick: indexes 2, 3 and 4 fail, which gives 7 of 10 ok, 30.0% loss and one
    // outage of 3 ticks from 10:00:02. The seven ok ticks take 2.0 ms except the last at 4.0 ms,
    // so median and p95 come out different. The failed ones take 500 ms, which would show up in
    // p95 if failures were counted in it. The first failure is refused and the next two are
    // timeouts, yet the report names the outage refused: its first tick decides the class.
    const std::string a = "++---+++++";
    for (int i = 0; i < 10; ++i) {
        bool ok = a[static_cast<size_t>(i)] == '+';
        ticks.push_back({ten + std::chrono::seconds(i), "select", i + 1, ok,
                         ok ? (i == 9 ? 4.0 : 2.0) : 500.0,
                         i == 2 ? FailureClass::Refused : FailureClass::Timeout, "a1", 100});
    }
    // Half a second off the select run, so that after sorting the lines of the two runs alternate
    // in the file and the reader has to tell them apart by more than their position.
    for (int i = 0; i < 5; ++i) {
        ticks.push_back({ten + 500ms + std::chrono::seconds(i), "reachability", i + 1, true, 0.2,
                         FailureClass::Other, "c3", 200});
    }
    // Attempts 1 to 3 with no run id, at 11:00:00 to 11:00:02 UTC.
    for (int i = 0; i < 3; ++i) {
        ticks.push_back({ten + 1h + std::chrono::seconds(i), "http", i + 1, true, 3.0,
                         FailureClass::Other, "", 0});
    }
    // The attempt falls from 3 back to 1, which is the sign here that a second run without an id
    // begins. It fails once and then succeeds: 1 of 2 ok, 50.0% loss, an outage of one tick.
    ticks.push_back({ten + 1h + 10s, "http", 1, false, 50.0, FailureClass::Dns, "", 0});
    ticks.push_back({ten + 1h + 11s, "http", 2, true, 3.0, FailureClass::Other, "", 0});
    // Starts at 23:59:57 UTC, so i = 0 to 2 belong to the file of the 15th and i = 3 to 5 to that
    // of the 16th. The failure at i = 5 is at 00:00:02 and takes 100 ms, hence the run's end at
    // 00:00:02.100; 1 of 6 failed is 16.7%.
    for (int i = 0; i < 6; ++i) {
        bool ok = i < 5;
        ticks.push_back({ten + 13h + 59min + 57s + std::chrono::seconds(i), "http", i + 1, ok,
                         ok ? 1.0 : 100.0, FailureClass::HttpStatus, "b2", 100});
    }
    // Puts the runs in the order in which processes side by side would have written them. It also
    // leaves the failed last tick of b2 at the back, which writeScript takes for its torn line.
    std::stable_sort(ticks.begin(), ticks.end(),
                     [](const Tick& x, const Tick& y) { return x.time < y.time; });
    // 26 ticks in all: 20 of the select, reachability and id-less http runs, and 6 of b2.
    return ticks;
}

// The host is the one that the expected texts name. A failure gets a detail text of its own,
// \"HTTP 503\" or \"the probe's own words\", which appears in none of the expected reports: those
// show the words of the failure class, so a detail that leaked into a report would break the
// comparison.
TickRecord recordOf(const Tick& tick) {
    TickRecord record;
    record.time = tick.time;
    record.mode = tick.mode;
    record.host = "10.0.0.5";
    record.attempt = tick.attempt;
    record.ms = tick.ms;
    record.outcome =
        tick.ok ? ProbeOutcome::success()
                : ProbeOutcome::failed(tick.failure, tick.failure == FailureClass::HttpStatus
                                                         ? "HTTP 503"
                                                         : "the probe's own words");
    return record;
}

// A file that cannot be opened gives an empty string, not an error. netcheck() relies on that for
// a program that was not started and so left no output files.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the file when it is missing, but not its folder. The temporary stream is closed at the
// end of the statement, so the text is in the file before the next step reads it.
void append(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// A fresh XDG_STATE_HOME under /tmp, removed at the end of the test.
struct ReportHome {
    // Also what the spawned program gets as XDG_STATE_HOME; its records are then looked for in the
    // netcheck folder below.
    std::filesystem::path path;
    // Makes just the outer folder. mkdtemp writes the chosen name over the X's in place, which is
    // why it gets the string's own buffer.
    ReportHome() {
        std::string name = (std::filesystem::temp_directory_path() / "netcheck-report-XXXXXX");
        path = mkdtemp(name.data());
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the links to /dev/zero
    // and to other files that a test puts in here leave their targets alone.
    ~ReportHome() { std::filesystem::remove_all(path); }
    // A name, not a promise that the folder exists: RecordFile makes it when it is given this
    // path, and tests that write lines by hand create it first. Some tests need it to be absent.
    std::filesystem::path records() const { return path / "netcheck"; }
};

// Well-formed JSON without the keys of a record: it counts as \"not a tick record\", not as broken
// JSON.
const std::string foreignLine = "{\"hello\":\"world\"}";
// A complete tick but for its v of 2. It has to be counted as a newer form and must not bring a
// run z9 into the report, nor another tick into the figures.
const std::string newerLine = "{\"v\":2,\"time\":\"2026-12-15T12:00:00.000Z\",\"run\":\"z9\","
                              "\"mode\":\"select\",\"attempt\":1,\"ok\":true,\"ms\":1}";

// The script's ticks as the real record file writes them, then the keys v, run and pid added
// to the lines of runs with an id; then a foreign line and one of a newer form on the first
// day, and a torn line at the end of the second.
void writeScript(const std::filesystem::path& folder) {
    // Finds the scripted tick for a line read back, by the time as the file spells it plus the
    // mode. The values point into ticks, so that vector must not change while the map is in use.
    std::map<std::string, const Tick*> withRun;
    std::vector<Tick> ticks = script();
    {
        // Lives just for this block: the writer is gone before its files are read back and
        // replaced below.
        RecordFile file(folder.string());
        for (const Tick& tick : ticks) {
            // What it wrote, the report shows.
            file.append(recordOf(tick));
            // The id-less http ticks stay out of the map, so their lines are later copied as they
            // are and keep the form from before run ids.
            if (!tick.run.empty()) {
                withRun[TickRecord::rfc3339(tick.time) + tick.mode] = &tick;
            }
        }
    }
    // Run b2 has lines in both files, so both are rewritten.
    for (const char* day : {"ticks-2026-12-15.jsonl", "ticks-2026-12-16.jsonl"}) {
        // The file is read whole into memory first, because it is truncated and written again
        // under the same name at the end of the loop body.
        std::istringstream lines(readAll(folder / day));
        std::string rewritten;
        for (std::string line; std::getline(lines, line);) {
            auto json = nlohmann::json::parse(line);
            // The lookup works as long as TickRecord::rfc3339 and the line's own \"time\" are the
            // same text to the last digit. If they drifted apart no line would get its run id, and
            // the expected reports would fail.
            auto tick =
                withRun.find(json["time"].get<std::string>() + json["mode"].get<std::string>());
            rewritten += (tick == withRun.end()
                              ? line
                              : RunKeys::added(line, tick->second->run, tick->second->pid)) +
                         "\n";
        }
        std::ofstream(folder / day, std::ios::trunc | std::ios::binary) << rewritten;
    }
    // Together with the torn line these make the 3 skipped lines of the expected text, one of each
    // kind: 2 on the first day, 1 on the second.
    append(folder / "ticks-2026-12-15.jsonl", foreignLine + "\n" + newerLine + "\n");
    // The first half of a real line, without a newline, as a write that was cut short leaves it.
    // The missing newline matters to the test that extends this file: the bytes it adds continue
    // the same line.
    std::string torn = recordOf(ticks.back()).toJson();
    append(folder / "ticks-2026-12-16.jsonl", torn.substr(0, torn.size() / 2));
}

// The whole text report of both days. Times are local at UTC+2, so 10:00:00Z reads 12:00:00 and
// b2's start at 23:59:57Z on the 15th reads 01:59:57 on the 16th, while the heading goes on naming
// UTC days. A run's end is its last tick plus the time that tick took, cut to the second:
// 12:00:09.004 prints as 12:00:09. Outages of quick failures count a second a tick, so three of
// 500 ms are 3.00 s.
std::string expectedText(const std::filesystem::path& folder) {
    return "netcheck records in " + folder.string() +
           ", UTC days 2026-12-15, 2026-12-16; local times (XST)\n"
           "\n"
           "select run a1, pid 100, host 10.0.0.5\n"
           "  2026-12-15 12:00:00 to 2026-12-15 12:00:09, 10 ticks\n"
           "  7 of 10 ok, 30.0% loss, median 2.0 ms, p95 4.0 ms\n"
           "  outage at 2026-12-15 12:00:02: 3 ticks, 3.00 s, refused (Connection refused)\n"
           "    next: Nothing on 10.0.0.5 accepts connections on port 9567: start the server "
           "there, or open the port in its firewall\n"
           "\n"
           "reachability run c3, pid 200, host 10.0.0.5\n"
           "  2026-12-15 12:00:00 to 2026-12-15 12:00:04, 5 ticks\n"
           "  5 of 5 ok, 0.0% loss, median 0.20 ms, p95 0.20 ms\n"
           "  no outage\n"
           "\n"
           "http run (no id), host 10.0.0.5\n"
           "  2026-12-15 13:00:00 to 2026-12-15 13:00:02, 3 ticks\n"
           "  3 of 3 ok, 0.0% loss, median 3.0 ms, p95 3.0 ms\n"
           "  no outage\n"
           "\n"
           "http run (no id), host 10.0.0.5\n"
           "  2026-12-15 13:00:10 to 2026-12-15 13:00:11, 2 ticks\n"
           "  1 of 2 ok, 50.0% loss, median 3.0 ms, p95 3.0 ms\n"
           "  outage at 2026-12-15 13:00:10: 1 tick, 1.00 s, dns (Host name not found)\n"
           "    next: This device cannot look up 10.0.0.5: check its DNS server, or build "
           "netcheck with the test host's address\n"
           "\n"
           "http run b2, pid 100, host 10.0.0.5\n"
           "  2026-12-16 01:59:57 to 2026-12-16 02:00:02, 6 ticks\n"
           "  5 of 6 ok, 16.7% loss, median 1.0 ms, p95 1.0 ms\n"
           "  outage at 2026-12-16 02:00:02: 1 tick, 1.00 s, http_status (HTTP error)\n"
           "    next: The web server on 10.0.0.5 at port 80 answers GET / with an error: check "
           "its configuration and its log\n"
           "\n"
           "3 lines skipped as not records: 1 not JSON (torn or broken), 1 not a tick record, 1 "
           "of a newer record form\n";
}

// Each name has to be a valid date, as the result is dereferenced unchecked. The days are kept in
// the order given, repeats included; mode and format stay at their defaults, no filter and text.
RecordReport::Options days(std::initializer_list<const char*> names) {
    RecordReport::Options options;
    for (const char* name : names) {
        options.days.push_back(*RecordLine::dayNamed(name));
    }
    return options;
}

// Every test of this fixture starts from the two day files of the script in a folder of its own,
// and may add to, replace or delete them.
class Report : public testing::Test {
  protected:
    void SetUp() override {
        // In a POSIX zone string the sign counts westwards, so \"XST-02\" is two hours ahead of
        // UTC. tzset makes the reports printed inside this process use it; the spawned program
        // gets the same zone through its own environment.
        setenv("TZ", zone, 1);
        tzset();
        writeScript(home.records());
    }
    ReportHome home;
};

} // namespace

TEST_F(Report, EachRunInTimeOrderWithItsOutagesAsText) {
    std::ostringstream out, err;
    // The days in any order, one of them twice: each is read once, in order.
    auto options = days({"2026-12-16", "2026-12-15", "2026-12-16"});
    EXPECT_EQ(ReportCommand::print(home.records().string(), options, out, err), 0);
    // The whole text is compared, so a run read twice because its day was named twice would show
    // up here in doubled figures.
    EXPECT_EQ(out.str(), expectedText(home.records()));
    EXPECT_EQ(err.str(), "");
}

// The JSON form keeps UTC with milliseconds where the text shows local time, and gives null where
// the text says \"(no id)\" or leaves a part out.
TEST_F(Report, TheSameRunsAsJsonWithUtcTimes) {
    std::ostringstream out, err;
    auto options = days({"2026-12-15", "2026-12-16"});
    options.format = RecordReport::Format::Json;
    ASSERT_EQ(ReportCommand::print(home.records().string(), options, out, err), 0);
    auto report = nlohmann::json::parse(out.str());
    EXPECT_EQ(report["folder"], home.records().string());
    EXPECT_EQ(report["days"], nlohmann::json({"2026-12-15", "2026-12-16"}));
    // Empty, not absent: a consumer can read the key without asking for it first.
    EXPECT_EQ(report["missing_days"], nlohmann::json::array());
    EXPECT_TRUE(report["mode"].is_null());
    EXPECT_EQ(
        report["skipped"],
        nlohmann::json({{"lines", 3}, {"not_json", 1}, {"not_record", 1}, {"newer_form", 1}}));
    // run and pid are JSON values and not strings and numbers, so that nullptr in the table can
    // stand for the null of a run from before run ids.
    struct Expected {
        nlohmann::json run, pid;
        std::string mode, start, end;
        int ticks, ok;
        double median, p95;
        nlohmann::json outages;
    };
    auto outage = [](const char* start, int ticks, double seconds, const char* failure,
                     const char* words, const char* next) {
        return nlohmann::json({{"start", start},
                               {"ticks", ticks},
                               {"seconds", seconds},
                               {"failure", failure},
                               {"words", words},
                               {"next", next}});
    };
    // In order of start. Each end is the last tick's time plus its duration: 10:00:09 and 4.0 ms
    // give 09.004, and 10:00:04.5 with 0.2 ms still prints as 04.500, since the fraction stops at
    // milliseconds.
    const Expected expected[] = {
        {"a1", 100, "select", "2026-12-15T10:00:00.000Z", "2026-12-15T10:00:09.004Z", 10, 7, 2.0,
         4.0,
         nlohmann::json::array(
             {outage("2026-12-15T10:00:02.000Z", 3, 3.0, "refused", "Connection refused",
                     "Nothing on 10.0.0.5 accepts connections on port 9567: start the server "
                     "there, or open the port in its firewall")})},
        {"c3", 200, "reachability", "2026-12-15T10:00:00.500Z", "2026-12-15T10:00:04.500Z", 5, 5,
         0.2, 0.2, nlohmann::json::array()},
        {nullptr, nullptr, "http", "2026-12-15T11:00:00.000Z", "2026-12-15T11:00:02.003Z", 3, 3,
         3.0, 3.0, nlohmann::json::array()},
        {nullptr, nullptr, "http", "2026-12-15T11:00:10.000Z", "2026-12-15T11:00:11.003Z", 2, 1,
         3.0, 3.0,
         nlohmann::json::array(
             {outage("2026-12-15T11:00:10.000Z", 1, 1.0, "dns", "Host name not found",
                     "This device cannot look up 10.0.0.5: check its DNS server, or build "
                     "netcheck with the test host's address")})},
        {"b2", 100, "http", "2026-12-15T23:59:57.000Z", "2026-12-16T00:00:02.100Z", 6, 5, 1.0, 1.0,
         nlohmann::json::array(
             {outage("2026-12-16T00:00:02.000Z", 1, 1.0, "http_status", "HTTP error",
                     "The web server on 10.0.0.5 at port 80 answers GET / with an error: check "
                     "its configuration and its log")})},
    };
    // Fatal on purpose: the loop below indexes both lists with the same i.
    ASSERT_EQ(report["runs"].size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& run = report["runs"][i];
        const Expected& want = expected[i];
        EXPECT_EQ(run["run"], want.run);
        EXPECT_EQ(run["pid"], want.pid);
        EXPECT_EQ(run["mode"], want.mode);
        EXPECT_EQ(run["host"], "10.0.0.5");
        EXPECT_EQ(run["start"], want.start);
        EXPECT_EQ(run["end"], want.end);
        EXPECT_EQ(run["ticks"], want.ticks);
        EXPECT_EQ(run["ok"], want.ok);
        // For a1 this is 100 * (10 - 7) / 10 = 30. The JSON carries the unrounded value, so b2's
        // 16.67 is compared in full, not as the 16.7 of the text.
        EXPECT_NEAR(run["loss_percent"].get<double>(), 100.0 * (want.ticks - want.ok) / want.ticks,
                    1e-9);
        // Within the histogram's 1%.
        EXPECT_NEAR(run["median_ms"].get<double>(), want.median, want.median * 0.01);
        EXPECT_NEAR(run["p95_ms"].get<double>(), want.p95, want.p95 * 0.01);
        // The outage objects are compared key by key further down, with seconds apart from the
        // others because it is a computed floating-point number.
        ASSERT_EQ(run["outages"].size(), want.outages.size());
        for (size_t k = 0; k < want.outages.size(); ++k) {
            SCOPED_TRACE(k);
            for (const char* key : {"start", "ticks", "failure", "words", "next"}) {
                EXPECT_EQ(run["outages"][k][key], want.outages[k][key]) << key;
            }
            EXPECT_NEAR(run["outages"][k]["seconds"].get<double>(),
                        want.outages[k]["seconds"].get<double>(), 1e-6);
        }
    }
}

// With the 15th alone b2 is cut at midnight: 3 of its 6 ticks, and no outage, because its failure
// is in the file of the 16th. The skipped count is 2 and not 3 for the same reason, the torn line
// being in the second file. The foreign and the newer line are counted although the mode filter is
// http.
TEST_F(Report, OneModeAndOneDayOfARunThatGoesOnPastMidnight) {
    std::ostringstream out, err;
    auto options = days({"2026-12-15"});
    options.mode = "http";
    EXPECT_EQ(ReportCommand::print(home.records().string(), options, out, err), 0);
    std::string text = out.str();
    EXPECT_EQ(text.find("select run"), std::string::npos) << text;
    EXPECT_EQ(text.find("reachability run"), std::string::npos) << text;
    // The filter is named in the heading, so a reader can tell a filtered report from a complete
    // one.
    EXPECT_NE(text.find(", mode http; local times (XST)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("http run b2, pid 100, host 10.0.0.5\n"
                        "  2026-12-16 01:59:57 to 2026-12-16 01:59:59, 3 ticks\n"
                        "  3 of 3 ok, 0.0% loss, median 1.0 ms, p95 1.0 ms\n"
                        "  no outage\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n2 lines skipped as not records: 1 not a tick record, 1 of a newer "
                        "record form\n"),
              std::string::npos)
        << text;
}

// An outage is as long as the ticks it spans: a second each, or all of a tick that took
// longer (the next one then follows at once); the same in the run's statistics (the terminal's
// summary, the panel) and in the report of its records.
TEST(OutageLength, CountsTheTicksItSpans) {
    struct Step {
        // Used for the wall clock and for the steady clock of the record alike, so the two agree
        // in these cases.
        double at; // seconds from the run's start
        bool ok;
        double ms;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int ticks;      // of the longest outage
        double seconds; // its length
    };
    // The length is the sum over the ticks of the larger of one second and the tick's own
    // duration. Two failures of 0.4 and 0.5 ms make 1 + 1 = 2 s; three of 2000 ms make 6 s; 0.4 ms
    // followed by 2500 ms makes 1 + 2.5 = 3.5 s. In the last case the success at 1 s parts an
    // outage of one tick from one of two, and the second is the longest.
    const std::vector<Case> cases = {
        {"one quick failure", {{0, false, 0.4}}, 1, 1.0},
        {"two quick failures",
         {{0, true, 2}, {1, false, 0.4}, {2, false, 0.5}, {3, true, 2}},
         2,
         2.0},
        {"five quick failures",
         {{0, false, 0.3}, {1, false, 0.3}, {2, false, 0.3}, {3, false, 0.3}, {4, false, 0.3}},
         5,
         5.0},
        {"three limits waited out, back to back",
         {{0, false, 2000}, {2, false, 2000}, {4, false, 2000}},
         3,
         6.0},
        {"a quick failure, then a limit", {{0, false, 0.4}, {1, false, 2500}}, 2, 3.5},
        {"the longer of two", {{0, false, 1}, {1, true, 2}, {2, false, 1}, {3, false, 1}}, 2, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickStatistics statistics;
        // A writable array, since mkdtemp fills in the name in place.
        char folder[] = "/tmp/netcheck-outage-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        {
            RecordFile file(folder);
            int attempt = 0;
            for (const Step& step : c.steps) {
                auto since = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(step.at));
                Tick tick{ten + since,           "select", ++attempt, step.ok, step.ms,
                          FailureClass::Refused, "r1",     42};
                TickRecord record = recordOf(tick);
                // The scripted offset is taken straight as a point on the steady clock. Its origin
                // does not matter, just the distances between the ticks.
                record.steadyTime = std::chrono::steady_clock::time_point(
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(since));
                // Here the run id and pid are set on the record before it is written, where
                // writeScript adds them to the finished line.
                record.run = tick.run;
                record.pid = tick.pid;
                // The same record goes to the live statistics and to the file, so the two lengths
                // checked below come from the same input.
                statistics.add(record);
                file.append(record);
            }
        }
        EXPECT_EQ(statistics.longestOutageTicks(), c.ticks);
        EXPECT_NEAR(statistics.longestOutageSeconds(), c.seconds, 1e-6);
        // Everything needed is in the result afterwards, so the folder can go at once, before an
        // assertion has a chance to leave the loop early.
        auto result = RecordReport::read(folder, days({"2026-12-15"}));
        std::filesystem::remove_all(folder);
        ASSERT_EQ(result.runs.size(), 1u);
        // Picks the outage with the most ticks, the first of them on a tie. It stays null when the
        // report found no outage, which the assertion after the loop turns into a failure before
        // the pointer is used.
        const RecordReport::Outage* longest = nullptr;
        for (const auto& outage : result.runs[0].outages) {
            if (longest == nullptr || outage.ticks > longest->ticks) {
                longest = &outage;
            }
        }
        ASSERT_NE(longest, nullptr);
        EXPECT_EQ(longest->ticks, c.ticks);
        EXPECT_NEAR(longest->seconds, c.seconds, 1e-6);
        EXPECT_NEAR(std::chrono::duration<double>(longest->end - longest->start).count(), c.seconds,
                    1e-6)
            << "it ends where its last tick's span ends";
        // In JSON to the microsecond: as short as the length is.
        std::string json = ReportPrinter::json(result);
        // Searched in the printed text, since parsing would hide how the number was written. The
        // comma at the end keeps 1.0 from matching a longer number such as 1.0000004.
        EXPECT_NE(json.find("\"seconds\": " + nlohmann::json(c.seconds).dump() + ","),
                  std::string::npos)
            << json;
    }
}

// One day with records is enough for status 0. The missing day gets its line between the heading
// and the first run and nothing on standard error; in JSON it is in missing_days.
TEST_F(Report, AMissingDayIsOneLineBesideTheDaysThatHaveRecords) {
    std::ostringstream out, err;
    EXPECT_EQ(
        ReportCommand::print(home.records().string(), days({"2026-12-14", "2026-12-15"}), out, err),
        0);
    EXPECT_NE(out.str().find("\n2026-12-14: no record file (ticks-2026-12-14.jsonl)\n\nselect run"),
              std::string::npos)
        << out.str();
    auto options = days({"2026-12-14", "2026-12-15"});
    options.format = RecordReport::Format::Json;
    std::ostringstream json;
    EXPECT_EQ(ReportCommand::print(home.records().string(), options, json, err), 0);
    EXPECT_EQ(nlohmann::json::parse(json.str())["missing_days"], nlohmann::json({"2026-12-14"}));
    EXPECT_EQ(err.str(), "");
}

TEST_F(Report, NoFolderOrNoRecordIsOneLineAndStatusOne) {
    // A file that exists but holds no tick: a different answer from a day without a file, as the
    // last case shows.
    append(home.records() / "ticks-2026-12-17.jsonl", foreignLine + "\n" + foreignLine + "\n");
    std::string folder = home.records().string();
    struct Case {
        std::string folder;
        RecordReport::Options options;
        std::string line;
    };
    // The 16th holds http ticks of b2 and the torn line, so a select filter leaves nothing. The
    // message still mentions the skipped line, which might have been what the user was after.
    auto select = days({"2026-12-16"});
    select.mode = "select";
    // From the outside inwards: no folder, no file for the days asked, files without a record of
    // the mode, files without a record at all. The wording also changes between \"day\" and
    // \"days\" and between \"line\" and \"lines\" with the number.
    const Case cases[] = {
        {folder + "/nothing", days({"2026-12-15"}),
         "netcheck: no record folder at " + folder +
             "/nothing (it is made when a probe first runs)"},
        {folder, days({"2026-12-13", "2026-12-14"}),
         "netcheck: no record file in " + folder + " for UTC days 2026-12-13, 2026-12-14"},
        {folder, select,
         "netcheck: no select records in " + folder +
             " for UTC day 2026-12-16 (1 line skipped as not records: 1 not JSON (torn or "
             "broken))"},
        {folder, days({"2026-12-17"}),
         "netcheck: no records in " + folder +
             " for UTC day 2026-12-17 (2 lines skipped as not records: 2 not a tick record)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The JSON format gets the same plain line on standard error and no document on standard
        // output, so a consumer has to look at the status first.
        for (auto format : {RecordReport::Format::Text, RecordReport::Format::Json}) {
            std::ostringstream out, err;
            auto options = c.options;
            options.format = format;
            EXPECT_EQ(ReportCommand::print(c.folder, options, out, err), 1);
            EXPECT_EQ(err.str(), c.line + "\n");
            EXPECT_EQ(out.str(), "");
        }
    }
}

// A failed tick's next step is its class's sentence filled in from the run: the panel, the
// record line and the report (as values and in both printed forms) say the same words for every
// class, and neither the server's text nor a line's own "next" gets into them.
TEST(NextStepsAgree, PanelRecordLineAndReportSayTheSameForEveryClass) {
    ReportHome home;
    std::filesystem::create_directories(home.records());
    const std::string hostile = "<b>pg_hba.conf</b>\x1b[31m\n'; rm -rf / & \"quoted\"";
    std::map<std::string, std::string> expected; // by run
    std::string lines;
    // Walks the failure classes by number, which holds as long as they are numbered from 0 without
    // gaps and Other is the last. A class added after Other would not be covered.
    for (int c = 0; c <= static_cast<int>(FailureClass::Other); ++c) {
        auto failure = static_cast<FailureClass>(c);
        SCOPED_TRACE(failureClassName(failure));
        TickRecord tick;
        // One run with one failed tick for each class, a minute apart, so that each class turns up
        // in the report as a run with exactly one outage.
        tick.time = ten + std::chrono::minutes(c);
        tick.run = "r" + std::to_string(c);
        tick.pid = 100;
        // The three modes take turns, c % 3, so each class is checked with one mode: class 4, for
        // example, with the second name.
        tick.mode = ProbeModes::recordNames[static_cast<size_t>(c) % 3];
        tick.host = "10.0.0.5";
        tick.attempt = 1;
        tick.ms = 3;
        tick.outcome = ProbeOutcome::failed(failure, hostile);
        tick.outcome.interface = "wlan0";
        tick.outcome.source = "192.168.1.5";
        // As the runner fills it in.
        tick.next =
            NextStep::text(failure, NextStep::of(tick.mode, tick.host, "wlan0", "192.168.1.5"));
        const std::string& words = *tick.next;
        // Kept by run id, so the check of the report further down does not depend on the order in
        // which the runs come out.
        expected[tick.run] = words;
        // These characters are all in the hostile detail, so one of them in the sentence would
        // mean that the detail had got in.
        EXPECT_EQ(words.find_first_of("<>\x1b\"&;"), std::string::npos) << words;

        TickStatistics statistics;
        statistics.add(tick);
        auto mode = ProbeModes::of(*ProbeModes::numberNamed(tick.mode), tick.host);
        // The panel's words, worked out from the statistics of this single tick and not from
        // tick.next directly.
        EXPECT_EQ(RunStatus::of(mode, 1, std::nullopt, statistics).next, words);
        auto line = nlohmann::json::parse(tick.toJson());
        EXPECT_EQ(line["next"], words);
        // The record file is not trusted: a line's own next step is never read back.
        line["next"] = hostile;
        // The line now holds a hostile \"next\" beside a hostile detail. The report can give the
        // right words just by working them out again from the class, mode, host, interface and
        // source.
        lines += line.dump() + "\n";
    }
    append(home.records() / "ticks-2026-12-15.jsonl", lines);

    auto result = RecordReport::read(home.records().string(), days({"2026-12-15"}));
    // One run for each class; a line that was refused would be missing here.
    ASSERT_EQ(result.runs.size(), expected.size());
    std::string text = ReportPrinter::text(result);
    auto json = nlohmann::json::parse(ReportPrinter::json(result));
    for (size_t i = 0; i < result.runs.size(); ++i) {
        const auto& run = result.runs[i];
        SCOPED_TRACE(run.id.value_or("(no id)"));
        ASSERT_EQ(run.outages.size(), 1u);
        // Every line was given a run id, so the id can be dereferenced. An id that is not in the
        // map would give an empty string, and the comparison after it would fail.
        const std::string& words = expected[*run.id];
        EXPECT_EQ(run.outages[0].next, words);
        EXPECT_EQ(json["runs"][i]["outages"][0]["next"], words);
        EXPECT_NE(text.find("\n    next: " + words + "\n"), std::string::npos) << words;
    }
    // The closing tag is part of the search, so a next step that names pg_hba.conf on its own is
    // still allowed.
    EXPECT_EQ(text.find("pg_hba.conf</b>"), std::string::npos);
    EXPECT_EQ(text.find("rm -rf"), std::string::npos);
}

// A fraction may have up to nine digits, the nanoseconds that the clock can hold; a tenth makes
// the time invalid and is not rounded away. Dates have to exist (2026 is no leap year), and the T
// and the Z are required as written.
TEST(ReportLines, TimesAndDaysJustSo) {
    const std::pair<const char*, std::optional<Clock::time_point>> times[] = {
        {"2026-12-15T10:00:00Z", ten},
        {"2026-12-15T10:00:00.5Z", ten + 500ms},
        {"2026-12-15T10:00:00.123456789Z", ten + 123456789ns},
        {"2026-12-15T10:00:00.1234567890Z", std::nullopt},
        {"2026-02-29T10:00:00Z", std::nullopt},
        {"2026-12-15T10:60:00Z", std::nullopt},
        {"2026-12-15t10:00:00Z", std::nullopt},
        {"2026-12-15T10:00:00", std::nullopt},
        {"1013-12-15T12:00:00.000Z", std::nullopt},
    };
    for (const auto& [text, time] : times) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RecordLine::timeNamed(text), time);
    }
    // Exactly YYYY-MM-DD, from 1970-01-01 to 2200-12-31 with both ends included. \"+026-12-15\"
    // has the right length and would get past a number parser that accepts a sign; \"2026-12-15 \"
    // differs just by the blank at its end.
    const std::pair<const char*, bool> days[] = {
        {"2026-12-15", true},  {"2028-02-29", true},   {"2026-13-01", false},
        {"2026-02-29", false}, {"2026-12-1", false},   {"2026-12-015", false},
        {"26-12-15", false},   {"2026/12/15", false},  {"2026-1a-15", false},
        {"", false},           {"2026-12-15 ", false}, {"+026-12-15", false},
        {"1970-01-01", true},  {"2200-12-31", true},   {"1969-12-31", false},
        {"2201-01-01", false}, {"1013-12-15", false},
    };
    for (const auto& [text, valid] : days) {
        SCOPED_TRACE(text);
        auto day = RecordLine::dayNamed(text);
        EXPECT_EQ(day.has_value(), valid);
        if (day) {
            // Back to the same text, so name and day convert both ways without loss.
            EXPECT_EQ(RecordReport::dayName(*day), text);
        }
        EXPECT_EQ(RecordReport::dayNamed(text), day) << "--day reads a date as the records do";
    }
    // The UTC days of now by name, read as the clock stands on either side of the reading, so
    // that midnight UTC in between cannot make the case fail.
    const std::pair<const char*, int> named[] = {{"today", 0}, {"yesterday", -1}};
    for (const auto& [text, offset] : named) {
        SCOPED_TRACE(text);
        // Asked before and after, so the answer has to fit one of the two: if the day changes in
        // between, \"today\" may match either side.
        auto before = RecordReport::today();
        auto day = RecordReport::dayNamed(text);
        auto after = RecordReport::today();
        ASSERT_TRUE(day);
        EXPECT_TRUE(*day == before + std::chrono::days(offset) ||
                    *day == after + std::chrono::days(offset))
            << RecordReport::dayName(*day);
    }
    // The names are matched whole and with their case; nothing is trimmed and no arithmetic is
    // read into them.
    for (const char* text : {"Today", "tomorrow", "today ", "yesterday-1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(RecordReport::dayNamed(text));
    }
}

TEST(ReportLines, LongFilesAndAnOverlongLineAreReadLineByLine) {
    ReportHome home;
    std::filesystem::path file = home.records() / "ticks-2026-12-15.jsonl";
    const int ticks = 8000; // well past the 1 MiB the reader reads at a time
    {
        RecordFile records(home.records().string());
        for (int i = 0; i < ticks; ++i) {
            // Written by a second stream while the record file is still open, ahead of attempt
            // 4001. The x's alone reach longestLine, and the 13 characters around them put the
            // line over it.
            if (i == ticks / 2) {
                // Longer than any record: skipped whole, without holding it.
                append(file,
                       "{\"detail\":\"" + std::string(RecordReport::longestLine, 'x') + "\"}\n");
            }
            Tick tick{ten + std::chrono::seconds(i), "http", i + 1, true, 1.0,
                      FailureClass::Other,           "",     0};
            records.append(recordOf(tick));
        }
    }
    // Guards the test itself: if record lines became much shorter, the file might fit into one
    // read and the case would no longer cover what it is for.
    ASSERT_GT(std::filesystem::file_size(file), 1u << 20);
    auto result = RecordReport::read(home.records().string(), days({"2026-12-15"}));
    // The attempts go on rising from 1 to 8000 past the overlong line, so it must not split the
    // run, although these ticks have no id to hold them together.
    ASSERT_EQ(result.runs.size(), 1u);
    EXPECT_EQ(result.runs[0].ticks, ticks);
    EXPECT_EQ(result.runs[0].ok, ticks);
    EXPECT_EQ(result.runs[0].end, ten + std::chrono::seconds(ticks - 1) + 1ms);
    // Well-formed JSON, yet counted as not a record because of its length, and once, not again for
    // each piece that was read of it.
    EXPECT_EQ(result.skipped.notRecord, 1);
    EXPECT_EQ(result.skipped.total(), 1);
}

namespace {

// What netcheck() learned of one run of the program. The defaults stay where nothing could be
// learned.
struct Ran {
    // Stays -1 too when the program could not be started or was ended by a signal, so a comparison
    // with 0, 1 or 2 fails in those cases as well.
    int status = -1; // -1 when it did not end in time
    std::string out;
    std::string err;
    double seconds = 0;
    long peakKiB = -1; // its peak resident memory
};

// The real program, without a display, with the records under home; killed when it has not
// ended by the deadline. It runs under GNU time, whose own small process starts it: the peak a
// parent learns of its child counts the memory of the process the child was forked from.
// With a redirect (">/dev/full", ">&-"), its standard output goes there instead, as a shell
// between GNU time and the program sends it.
Ran netcheck(const std::vector<std::string>& arguments, const ReportHome& home,
             std::chrono::seconds deadline = 60s, const std::string& redirect = "") {
    std::string peakPath = (home.path / "peak").string();
    // %M is the peak resident size in KiB. It goes to a file of its own, so that standard error
    // holds nothing but the program's own words.
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", peakPath};
    // The shell gets the binary as $0 and its arguments as \"$@\", which passes them on unsplit
    // and unexpanded. Because of exec the program takes the shell's place, so the status and the
    // peak are the program's own.
    if (!redirect.empty()) {
        argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect});
    }
    argv.push_back(NETCHECK_BINARY);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The whole environment, not an addition to the test's: no DISPLAY or WAYLAND_DISPLAY gets
    // through, and neither does a locale or a time zone of the machine.
    std::vector<std::string> environment = {"XDG_STATE_HOME=" + home.path.string(),
                                            std::string("TZ=") + zone, "PATH=/usr/bin:/bin"};
    // posix_spawn wants arrays of char pointers with a null at the end. They point into the
    // strings of argv and environment, so neither vector may change from here until the spawn.
    std::vector<char*> args, env;
    for (auto& text : argv) {
        args.push_back(text.data());
    }
    args.push_back(nullptr);
    for (auto& text : environment) {
        env.push_back(text.data());
    }
    env.push_back(nullptr);
    // Files and not pipes: the program cannot block on a full pipe while this function is waiting
    // for it to end. They are truncated at each call, so one home can serve several runs one after
    // the other.
    std::string outPath = (home.path / "out").string(), errPath = (home.path / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // A group of its own, so that the program goes with GNU time when the deadline passes.
    posix_spawnattr_t attributes;
    // Group 0 means a new group with the child's own pid as its number, which is what lets
    // kill(-pid) below reach GNU time, the shell and the program together.
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Ran ran;
    // Returns an error number and does not set errno. args[0] is a full path, since posix_spawn
    // does not search PATH.
    int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) {
        int status = 0;
        // With WNOHANG waitpid gives 0 while the child is running and its pid once it has ended.
        // That also reaps the child, so the group is signalled just when this has not happened.
        bool ended = waitUntil(deadline, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            kill(-pid, SIGKILL);
            // Waits for the killed child, so that no zombie is left and its files are no longer
            // being written when the home is removed. The status stays at -1.
            waitpid(pid, &status, 0);
        } else if (WIFEXITED(status)) {
            // GNU time ends with the status of the program it ran, so this is the program's own.
            ran.status = WEXITSTATUS(status);
        }
        // From the spawn until the end was noticed, so it includes the start of GNU time and the
        // wait between two polls.
        ran.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The last line; one before it says when the program's status was not 0.
        std::string peak = readAll(peakPath);
        // For a status line followed by \"5120\" the search steps over the final newline, finds
        // the newline before 5120 and reads the number after it. With one line rfind gives npos,
        // and npos + 1 is 0, the start of the text. An empty file leaves the peak at -1.
        size_t last = peak.find_last_not_of('\n');
        if (last != std::string::npos) {
            ran.peakKiB = std::stol(peak.substr(peak.rfind('\n', last) + 1));
        }
    }
    ran.out = readAll(outPath);
    ran.err = readAll(errPath);
    return ran;
}

} // namespace

TEST_F(Report, TheProgramReportsWithoutADisplay) {
    // Both ways to give a value, apart and with an equals sign, and --day more than once. The
    // output has to be the same text, byte for byte, as that of the call inside the process.
    Ran text = netcheck({"--report", "--day", "2026-12-15", "--day=2026-12-16"}, home);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, expectedText(home.records()));
    EXPECT_EQ(text.err, "");

    Ran json =
        netcheck({"--report", "--format", "json", "--mode=select", "--day", "2026-12-15"}, home);
    EXPECT_EQ(json.status, 0) << json.err;
    // Checked before parsing, so that broken output is a failed assertion that shows the text and
    // not an exception.
    ASSERT_TRUE(nlohmann::json::accept(json.out)) << json.out;
    auto runs = nlohmann::json::parse(json.out)["runs"];
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["run"], "a1");

    // The folder exists but is empty, which separates \"no record file\" from \"no record folder\"
    // at the end of this test. Without --day the program looks at today.
    ReportHome empty;
    std::filesystem::create_directories(empty.records());
    Ran today = netcheck({"--report"}, empty);
    EXPECT_EQ(today.status, 1) << "no record file today";
    EXPECT_EQ(today.err, "netcheck: no record file in " + empty.records().string() +
                             " for UTC day " + RecordReport::dayName(RecordReport::today()) + "\n");

    // Today and yesterday by name: two days without a file, each a line.
    auto before = RecordReport::today();
    Ran named = netcheck({"--report", "--day", "yesterday", "--day=today"}, empty);
    EXPECT_EQ(named.status, 1);
    // The expected line if today were the given day; the earlier day comes first whatever the
    // order of the arguments, which here is yesterday and then today.
    auto noFiles = [&](std::chrono::sys_days day) {
        return "netcheck: no record file in " + empty.records().string() + " for UTC days " +
               RecordReport::dayName(day - std::chrono::days(1)) + ", " +
               RecordReport::dayName(day) + "\n";
    };
    EXPECT_TRUE(named.err == noFiles(before) || named.err == noFiles(RecordReport::today()))
        << named.err;

    Ran help = netcheck({"--help"}, home);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("       netcheck --report [--day DAY]... [--mode MODE] "
                            "[--format text|json|html]\n"),
              std::string::npos)
        << help.out;

    // Removes the folder and not just its files, which changes the answer.
    std::filesystem::remove_all(home.records());
    Ran none = netcheck({"--report", "--day", "2026-12-15"}, home);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "netcheck: no record folder at " + home.records().string() +
                            " (it is made when a probe first runs)\n");
}

// A report that standard output did not take whole (a full disk, standard output closed) is
// no success, in any format: status 1 and one line that says why.
TEST_F(Report, AReportThatCannotBeWrittenIsStatusOneWithOneLine) {
    for (const char* format : {"text", "json", "html"}) {
        // On Linux each write to /dev/full fails with ENOSPC, as on a full disk; \">&-\" starts
        // the program with descriptor 1 closed, so writing gives EBADF.
        for (const auto& [redirect, error] :
             {std::pair<std::string, int>{">/dev/full", ENOSPC}, {">&-", EBADF}}) {
            SCOPED_TRACE(std::string(format) + " " + redirect);
            Ran ran = netcheck({"--report", "--day", "2026-12-15", "--format", format}, home, 60s,
                               redirect);
            EXPECT_EQ(ran.status, 1);
            EXPECT_EQ(ran.err, "netcheck: cannot write the report to standard output: " +
                                   std::string(std::strerror(error)) + "\n");
        }
    }
    // The counterpart: through the same shell, but to a target that takes everything, the status
    // is 0. So the failures above come from the target and not from the way the program is
    // started.
    Ran written = netcheck({"--report", "--day", "2026-12-15"}, home, 60s, ">/dev/null");
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.err, "");
}

// --records names the folder, whatever XDG_STATE_HOME says (a copy from another device, the
// service's folder); --system is the service's, which the package test reads as a member of
// its group and as another user.
TEST_F(Report, RecordsNamesTheFolder) {
    // Holds no records at all, so the expected text can have come from nowhere but the folder
    // named with --records.
    ReportHome elsewhere;
    Ran copy = netcheck({"--report", "--records", home.records().string(), "--day", "2026-12-15",
                         "--day=2026-12-16"},
                        elsewhere);
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(copy.out, expectedText(home.records()));
    Ran equals = netcheck({"--report", "--day", "2026-12-15", "--day=2026-12-16",
                           "--records=" + home.records().string()},
                          elsewhere);
    EXPECT_EQ(equals.out, copy.out);
    // Here the home does have records, and a named folder that does not exist must not fall back
    // to them.
    Ran missing = netcheck({"--report", "--records", (elsewhere.path / "none").string()}, home);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "netcheck: no record folder at " + (elsewhere.path / "none").string() +
                               " (it is made when a probe first runs)\n");
    // No value and an empty value are both usage errors, status 2, where a folder that is merely
    // missing is status 1.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--report", "--records"}, {"--report", "--records="}}) {
        Ran ran = netcheck(arguments, home);
        EXPECT_EQ(ran.status, 2);
        EXPECT_NE(ran.err.find("--records needs a"), std::string::npos) << ran.err;
    }
}

// Status 2 is for a command that cannot be understood, with the reason and a pointer to --help on
// one line of standard error. Nothing may go to standard output, even when the rest of the command
// was valid.
TEST_F(Report, UnknownValuesAreStatusTwoWithOneLine) {
    // The beginnings shared by several cases; the rejected value follows in quotes, as it was
    // typed.
    const std::string day = "--day takes today, yesterday or a UTC day as YYYY-MM-DD, not ";
    const std::string mode = "--mode takes http, reachability or select, not ";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--report", "--day", "2026-13-01"}, day + "'2026-13-01'"},
        {{"--report", "--day=2026-2-01"}, day + "'2026-2-01'"},
        {{"--day", "2026-02-30", "--report"}, day + "'2026-02-30'"},
        {{"--report", "--day", "tomorrow"}, day + "'tomorrow'"},
        {{"--report", "--mode", "ftp"}, mode + "'ftp'"},
        {{"--report", "--mode", "HTTP"}, mode + "'HTTP'"},
        {{"--report", "--format", "xml"}, "--format takes text, json or html, not 'xml'"},
        {{"--report", "--format="}, "--format needs a value"},
        {{"--report", "--day"}, "--day needs a value"},
        {{"--report", "--day", "2026-12-15", "--everything"}, "unknown argument '--everything'"},
        {{"--report", "-platform", "offscreen"},
         "-platform works only with the window or --headless"},
        {{"--report", "--mode", "\x1b[2J"}, mode + "'\\x1b[2J'"},
        {{"--day", "2026-12-15"}, "--day works only with --report"},
        {{"--report", "--headless"}, "--report and --headless are two commands: give one"},
        {{"--headless", "--mode", "http", "--report"},
         "--headless and --report are two commands: give one"},
        {{"--report", "--count", "3"}, "--count works only with --headless"},
        {{"--report", "--verbose"}, "--verbose works only with --headless or --diagnose"},
        {{"--report", "--metrics-listen", "9633"},
         "--metrics-listen works only with the window or --headless"},
    };
    // Compared in full, so a second complaint about the same command would fail as well. The
    // escape character in one of the modes has to come out as the four characters \\x1b, so that
    // the message cannot drive the terminal. When two commands are given, the message names them
    // in the order they were typed.
    for (const auto& [arguments, problem] : cases) {
        SCOPED_TRACE(problem);
        Ran ran = netcheck(arguments, home);
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.err, "netcheck: " + problem + "; try 'netcheck --help'\n");
        EXPECT_EQ(ran.out, "");
    }
}

namespace {

// The text report of the script with another count of lines skipped.
std::string withSkipped(std::string text, const std::string& skipped) {
    // Replaces the last line, which has to end in a newline. For \"a\\nb\\n\" the search starts at
    // index 2, before the final newline, and finds the one at index 1; erasing from 2 leaves
    // \"a\\n\", and the new line goes after it.
    text.erase(text.rfind('\n', text.size() - 2) + 1);
    return text + skipped + "\n";
}

// Every number in a JSON document that is below 0, by where it stands.
void negatives(const nlohmann::json& value, const std::string& where,
               std::vector<std::string>& found) {
    // Number tokens alone are looked at; a minus inside a string, as in a date, does not count.
    if (value.is_number() && value.get<double>() < 0) {
        found.push_back(where + " = " + value.dump());
    }
    // The is_structured() test is what ends the recursion: a plain JSON value also has a begin and
    // an end, with itself as the one element between them. Keys exist for objects alone, so the
    // elements of an array share the name \"[]\".
    for (auto item = value.begin(); value.is_structured() && item != value.end(); ++item) {
        negatives(*item, where + "/" + (value.is_object() ? item.key() : "[]"), found);
    }
}

} // namespace

TEST_F(Report, ADayFileLargerThanARecordFileGrowsIsReadUpToTheCap) {
    // The second day's records, its torn line, then 16 GiB of nothing (a sparse file).
    std::filesystem::resize_file(home.records() / "ticks-2026-12-16.jsonl", int64_t{16} << 30);
    std::ostringstream out, err;
    // Still status 0: the three ticks of b2 on the second day stand well before the cap, so the
    // runs are reported in full and what was left out is a matter for standard error.
    EXPECT_EQ(
        ReportCommand::print(home.records().string(), days({"2026-12-15", "2026-12-16"}), out, err),
        0);
    EXPECT_EQ(err.str(), "netcheck: skipped ticks-2026-12-16.jsonl: all past its first 64 MiB, "
                         "where a day file stops growing\n");
    // The torn line runs on into the zeros: one line too long to be a record.
    EXPECT_EQ(out.str(), withSkipped(expectedText(home.records()),
                                     "3 lines skipped as not records: 2 not a tick record, 1 of a "
                                     "newer record form"));
}

TEST_F(Report, LinesOutOfRangeAreSkippedAndCountedAndChangeNothingElse) {
    // Each of a new run or of run a1, with a time or ms no report can add up, between the
    // lines of the first day.
    const std::vector<std::string> notRecords = {
        HostileRecords::line("2026-12-15T10:00:05.000Z", "a1", "1e300"),
        HostileRecords::line("2200-12-31T23:59:59.999Z", "a1", "2e12"),
        HostileRecords::line("2026-12-15T10:00:06.000Z", "h1", "86400000.5"),
        HostileRecords::line("2026-12-15T10:00:06.000Z", "h2", "-0.001"),
        HostileRecords::line("2026-12-15T10:00:06.000Z", "h3", "\"NaN\""),
        HostileRecords::line("2201-01-01T00:00:00.000Z", "h4", "1"),
        HostileRecords::line("9999-12-31T23:59:59.999Z", "a1", "1"),
        HostileRecords::line("1969-12-31T23:59:59.999Z", "h5", "1"),
        HostileRecords::line("2026-12-15T10:00:06.000Z", "h6", "1", "0"),
        HostileRecords::line("2026-12-15T10:00:06.000Z", "h7", "1", "-9223372036854775808"),
        HostileRecords::line("2026-12-15T10:00:06.000Z", std::string(65, 'r'), "1"),
        HostileRecords::line("2026-12-15T10:00:06.000Z", "h8", "1", "1", std::string(256, 'h')),
    };
    // A bare NaN is not JSON, and 1e400 is too large for a double, so the parser itself refuses
    // these two. The 1e300 above does parse, and is refused later as out of range.
    const std::vector<std::string> notJson = {
        HostileRecords::line("2026-12-15T10:00:06.000Z", "h9", "NaN"),
        HostileRecords::line("2026-12-15T10:00:06.000Z", "h10", "1e400"),
    };
    std::filesystem::path day = home.records() / "ticks-2026-12-15.jsonl";
    std::istringstream lines(readAll(day));
    std::vector<std::string> hostile = notRecords;
    hostile.insert(hostile.end(), notJson.begin(), notJson.end());
    std::string mixed;
    size_t next = 0;
    // One hostile line after each good one until they run out. There are 14 of them, and the file
    // begins with the 15 ticks of a1 and c3, so they fall inside those two runs and around the
    // outage.
    for (std::string line; std::getline(lines, line);) {
        mixed += line + "\n" + (next < hostile.size() ? hostile[next++] + "\n" : "");
    }
    // Makes sure that the file had enough lines to take them; otherwise the counts below would be
    // about fewer cases than listed.
    ASSERT_EQ(next, hostile.size());
    std::ofstream(day, std::ios::trunc | std::ios::binary) << mixed;

    auto options = days({"2026-12-15", "2026-12-16"});
    std::ostringstream out, err;
    EXPECT_EQ(ReportCommand::print(home.records().string(), options, out, err), 0);
    // The same text as without them but for the last line: 2 and the torn line are 3 not JSON, 12
    // and the foreign line are 13 not a tick record, and the newer line makes 17.
    EXPECT_EQ(out.str(),
              withSkipped(expectedText(home.records()),
                          "17 lines skipped as not records: 3 not JSON (torn or broken), 13 not "
                          "a tick record, 1 of a newer record form"));
    EXPECT_EQ(err.str(), "");
    options.format = RecordReport::Format::Json;
    std::ostringstream json;
    EXPECT_EQ(ReportCommand::print(home.records().string(), options, json, err), 0);
    auto report = nlohmann::json::parse(json.str());
    EXPECT_EQ(
        report["skipped"],
        nlohmann::json({{"lines", 17}, {"not_json", 3}, {"not_record", 13}, {"newer_form", 1}}));
    // The five runs of the script: none of the new ids in the hostile lines has opened a run.
    EXPECT_EQ(report["runs"].size(), 5u);
    std::vector<std::string> found;
    negatives(report, "", found);
    EXPECT_EQ(found, std::vector<std::string>());
}

TEST_F(Report, ARunWhoseWallClockStepsBackIsMarkedWithoutANegativeSpan) {
    // Run s1: ok, ok, ok, failed, failed, the clock ten minutes back, failed, failed, ok, ok.
    // Run s2: ok, ok, the clock a minute back, ok. Run s3: ok, ok, as a run goes.
    const Clock::time_point day = ten + 48h; // 2026-12-17T10:00:00Z
    // The steps are written in this order, so the reader sees the time jump back between two lines
    // while the attempt goes on rising.
    struct Step {
        std::string run;
        Clock::duration at; // from day
        bool ok;
    };
    const Step steps[] = {
        {"s1", 0s, true},           {"s1", 1s, true},          {"s1", 2s, true},
        {"s1", 3s, false},          {"s1", 4s, false},         {"s1", -10min + 5s, false},
        {"s1", -10min + 6s, false}, {"s1", -10min + 7s, true}, {"s1", -10min + 8s, true},
        {"s2", 1h, true},           {"s2", 1h + 1s, true},     {"s2", 1h - 1min + 2s, true},
        {"s3", 2h, true},           {"s3", 2h + 1s, true},
    };
    // One counter for each run id, from 1.
    std::map<std::string, int> attempts;
    std::string text;
    for (const Step& step : steps) {
        Tick tick{day + step.at,
                  "select",
                  ++attempts[step.run],
                  step.ok,
                  step.ok ? 2.0 : 500.0,
                  FailureClass::Timeout,
                  step.run,
                  300};
        text += RunKeys::added(recordOf(tick).toJson(), tick.run, tick.pid) + "\n";
    }
    // The 17th has no file yet, so this makes one with nothing in it but these lines.
    append(home.records() / "ticks-2026-12-17.jsonl", text);

    auto options = days({"2026-12-17"});
    std::ostringstream out, err;
    EXPECT_EQ(ReportCommand::print(home.records().string(), options, out, err), 0);
    // The end is earlier than the start, as the clock had it: 12:00:00 to 11:50:08. The outage
    // goes on across the step: failures at 3 s and 4 s, then two more ten minutes back, 4 ticks
    // and 4.00 s. 4 of 9 failed is 44.4%.
    EXPECT_NE(out.str().find("select run s1, pid 300, host 10.0.0.5\n"
                             "  2026-12-17 12:00:00 to 2026-12-17 11:50:08, 9 ticks, clock "
                             "stepped back\n"
                             "  5 of 9 ok, 44.4% loss, median 2.0 ms, p95 2.0 ms\n"
                             "  outage at 2026-12-17 12:00:03: 4 ticks, 4.00 s, timeout (No "
                             "answer in time)\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("  2026-12-17 13:00:00 to 2026-12-17 12:59:02, 3 ticks, clock "
                             "stepped back\n"),
              std::string::npos)
        << out.str();
    // The newline right after \"ticks\" shows that a run whose clock went forward does not get the
    // mark.
    EXPECT_NE(out.str().find("  2026-12-17 14:00:00 to 2026-12-17 14:00:01, 2 ticks\n"),
              std::string::npos)
        << out.str();
    // A minus counts as a sign when it follows a blank or a bracket, so the hyphens in dates do
    // not match.
    EXPECT_FALSE(std::regex_search(out.str(), std::regex("[ (]-[0-9]"))) << out.str();

    options.format = RecordReport::Format::Json;
    std::ostringstream json;
    ASSERT_EQ(ReportCommand::print(home.records().string(), options, json, err), 0);
    auto report = nlohmann::json::parse(json.str());
    const std::pair<const char*, bool> stepped[] = {{"s1", true}, {"s2", true}, {"s3", false}};
    // Three runs: the step back must not have split s1 or s2.
    ASSERT_EQ(report["runs"].size(), std::size(stepped));
    for (size_t i = 0; i < std::size(stepped); ++i) {
        SCOPED_TRACE(stepped[i].first);
        EXPECT_EQ(report["runs"][i]["run"], stepped[i].first);
        EXPECT_EQ(report["runs"][i]["clock_stepped"], stepped[i].second);
    }
    // Two ticks of a second each on either side of the step.
    EXPECT_NEAR(report["runs"][0]["outages"][0]["seconds"].get<double>(), 2.0 + 2.0, 1e-6);
    std::vector<std::string> found;
    negatives(report, "", found);
    EXPECT_EQ(found, std::vector<std::string>());
}

TEST_F(Report, ADayFileThatIsNoRegularFileIsSkippedWithALine) {
    std::filesystem::path folder = home.records();
    std::filesystem::path elsewhere = home.path / "elsewhere.jsonl";
    // A readable copy of a real day file outside the record folder. The link to it shows that
    // links are refused as such, even when there are good records behind them.
    std::filesystem::copy_file(folder / "ticks-2026-12-16.jsonl", elsewhere);
    // Opening a FIFO for reading would normally wait for a writer that does not exist here, and
    // /dev/zero, linked below, has no end. The deadline of 20 s makes either a failure and not a
    // hang.
    ASSERT_EQ(mkfifo((folder / "ticks-2026-12-17.jsonl").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "ticks-2026-12-18.jsonl");
    std::filesystem::create_directory(folder / "ticks-2026-12-19.jsonl");
    std::filesystem::create_symlink(elsewhere, folder / "ticks-2026-12-20.jsonl");
    // Its target does not exist. It is reported as a link all the same, and not as a missing day.
    std::filesystem::create_symlink(home.path / "gone", folder / "ticks-2026-12-21.jsonl");
    const std::pair<std::string, std::string> cases[] = {
        {"2026-12-17", "is a FIFO"},          {"2026-12-18", "is a symbolic link"},
        {"2026-12-19", "is a folder"},        {"2026-12-20", "is a symbolic link"},
        {"2026-12-21", "is a symbolic link"},
    };
    std::vector<std::string> all = {"--report", "--day", "2026-12-15"};
    std::string lines;
    nlohmann::json skippedFiles = nlohmann::json::array();
    for (const auto& [day, problem] : cases) {
        SCOPED_TRACE(day);
        std::string line = "netcheck: skipped ticks-" + day + ".jsonl: " + problem + "\n";
        // On its own such a day gives two lines: why its file was skipped, and then that no record
        // file is left. That is status 1.
        Ran alone = netcheck({"--report", "--day", day}, home, 20s);
        EXPECT_EQ(alone.status, 1);
        EXPECT_EQ(alone.err, line + "netcheck: no record file in " + folder.string() +
                                 " for UTC day " + day + "\n");
        EXPECT_EQ(alone.out, "");
        // The list grows with each case, so the two runs after the loop ask for the 15th and the
        // five skipped days together.
        all.insert(all.end(), {"--day", day});
        lines += line;
        skippedFiles.push_back(
            {{"day", day}, {"file", "ticks-" + day + ".jsonl"}, {"problem", problem}});
    }
    // Beside a day that has records: the report of those, status 0.
    Ran text = netcheck(all, home, 20s);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, lines);
    // Run b2 as far as the first day holds it: the link to a copy of the second was not read.
    EXPECT_NE(text.out.find("http run b2, pid 100, host 10.0.0.5\n"
                            "  2026-12-16 01:59:57 to 2026-12-16 01:59:59, 3 ticks\n"),
              std::string::npos)
        << text.out;
    all.insert(all.end(), {"--format", "json"});
    Ran json = netcheck(all, home, 20s);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, lines);
    ASSERT_TRUE(nlohmann::json::accept(json.out)) << json.out;
    auto report = nlohmann::json::parse(json.out);
    // A skipped file is listed with its problem, and its day is not called missing as well.
    EXPECT_EQ(report["skipped_files"], skippedFiles);
    EXPECT_EQ(report["missing_days"], nlohmann::json::array());
}

TEST(ReportBounds, SixtyFourMiBOfHostileLinesInBoundedTimeAndMemory) {
    ReportHome home;
    std::filesystem::create_directories(home.records());
    // Gives back how many of the lines it wrote are out of range; both formats have to report
    // exactly that number as skipped.
    int64_t outOfRange = HostileRecords::write(home.records() / "ticks-2026-12-15.jsonl", ten);
    for (const char* format : {"json", "text"}) {
        SCOPED_TRACE(format);
        Ran ran = netcheck({"--report", "--day", "2026-12-15", "--format", format}, home, 60s);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        EXPECT_LT(ran.seconds, 10.0);
        // Without this a peak that could not be read, -1, would pass the upper limit that follows.
        EXPECT_GT(ran.peakKiB, 0);
        EXPECT_LT(ran.peakKiB, 256 * 1024);
        // The text is just searched for its two counts; the runs and outages are checked one by
        // one in the JSON.
        if (std::string_view(format) == "text") {
            EXPECT_NE(ran.out.find(" ticks of runs past the first 1000 not shown\n"),
                      std::string::npos);
            EXPECT_NE(ran.out.find(std::to_string(outOfRange) + " lines skipped as not records: " +
                                   std::to_string(outOfRange) + " not a tick record\n"),
                      std::string::npos);
            continue;
        }
        ASSERT_TRUE(nlohmann::json::accept(ran.out));
        auto report = nlohmann::json::parse(ran.out);
        // The list of runs stops at its limit, and the ticks of the runs beyond it are counted in
        // ticks_not_shown, so they do not vanish without a word.
        EXPECT_EQ(report["runs"].size(), RecordReport::mostRuns);
        EXPECT_GT(report["ticks_not_shown"].get<int64_t>(), 0);
        EXPECT_EQ(report["skipped"]["not_record"], outOfRange);
        size_t outages = 0, notShown = 0, dayLong = 0;
        bool flapStepped = false;
        for (const auto& run : report["runs"]) {
            outages += run["outages"].size();
            notShown += run["outages_not_shown"].get<size_t>();
            // A tick at the last moment that the reader accepts, lasting a full day: its end lies
            // in 2201, past the limit for a tick's own time, and has to print as a proper date. At
            // least one such run must be among those shown.
            if (run["start"] == "2200-12-31T23:59:59.999Z") {
                dayLong += run["end"] == "2201-01-01T23:59:59.999Z";
            }
            flapStepped = flapStepped || (run["run"] == "flap" && run["clock_stepped"] == true);
        }
        // The limit is on the outages of the report as a whole, so they are summed over the runs.
        // Those beyond it turn up in outages_not_shown of their run.
        EXPECT_EQ(outages, RecordReport::mostOutages);
        EXPECT_GT(notShown, 0u);
        EXPECT_GT(dayLong, 0u);
        EXPECT_TRUE(flapStepped);
        std::vector<std::string> found;
        negatives(report, "", found);
        EXPECT_EQ(found, std::vector<std::string>());
    }
}
