// The runner's core alone: failure classes, the score window, the tick record as JSON, the
// statistics of a scripted run, and the record file on a real file system.
#include "FailureClass.h"
#include "RecordFile.h"
#include "ScoreWindow.h"
#include "TickRecord.h"
#include "TickStatistics.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

const std::vector<std::string> keys = {"time", "mode",   "host",      "attempt",
                                       "ok",   "score",  "failure",   "detail",
                                       "ms",   "phases", "interface", "source"};

// 2026-12-15T10:00:00Z
const Clock::time_point noon = Clock::from_time_t(1797328800);

TickRecord recordAt(Clock::time_point time, bool ok, double ms, int attempt = 1) {
    TickRecord record;
    record.time = time;
    record.mode = "select";
    record.host = "10.0.0.5";
    record.attempt = attempt;
    record.ms = ms;
    record.outcome = ok ? ProbeOutcome::success()
                        : ProbeOutcome::failed(FailureClass::Refused, "Connection refused");
    return record;
}

// A fresh folder under /tmp, removed at the end of the test.
struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("netcheck-records-" + std::to_string(getpid()));
    Folder() { std::filesystem::remove_all(path); }
    ~Folder() { std::filesystem::remove_all(path); }
};

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(FailureClasses, NamesAreTheRecordVocabulary) {
    const std::vector<std::pair<FailureClass, std::string>> names = {
        {FailureClass::Dns, "dns"},
        {FailureClass::NoRoute, "no_route"},
        {FailureClass::LinkDown, "link_down"},
        {FailureClass::CellularNotAllowed, "cellular_not_allowed"},
        {FailureClass::Refused, "refused"},
        {FailureClass::Timeout, "timeout"},
        {FailureClass::Reset, "reset"},
        {FailureClass::Protocol, "protocol"},
        {FailureClass::HttpStatus, "http_status"},
        {FailureClass::Auth, "auth"},
        {FailureClass::Database, "database"},
        {FailureClass::Query, "query"},
        {FailureClass::Lost, "lost"},
        {FailureClass::Other, "other"},
    };
    for (const auto& [failure, name] : names) {
        EXPECT_EQ(failureClassName(failure), name);
        EXPECT_EQ(failureClassNamed(name), failure);
    }
    EXPECT_EQ(failureClassNamed("nonsense"), std::nullopt);
}

TEST(ScoreWindowRule, ClampAndColours) {
    const std::vector<std::tuple<int, int, HealthColor>> cases = {
        {-3, 0, HealthColor::Red},   {0, 0, HealthColor::Red},    {1, 1, HealthColor::Orange},
        {2, 2, HealthColor::Orange}, {3, 3, HealthColor::Yellow}, {4, 4, HealthColor::Yellow},
        {5, 5, HealthColor::Green},  {9, 5, HealthColor::Green},
    };
    for (const auto& [score, clamped, color] : cases) {
        EXPECT_EQ(ScoreWindow::clamp(score), clamped) << score;
        EXPECT_EQ(ScoreWindow::colorFor(ScoreWindow::clamp(score)), color) << score;
    }
}

TEST(Record, JsonLineHasEveryKeyAndNullsForWhatIsMissing) {
    TickRecord ok = recordAt(noon + 123ms, true, 2.5, 5);
    ok.score = 4;
    ok.outcome.phases = {{"connect", 1.25}, {"query", 0.5}, {"close", 0.125}};
    ok.outcome.interface = "lo";
    ok.outcome.source = "127.0.0.1";
    auto line = nlohmann::json::parse(ok.toJson());
    for (const auto& key : keys) {
        EXPECT_TRUE(line.contains(key)) << key;
    }
    EXPECT_EQ(line["time"], "2026-12-15T10:00:00.123Z");
    EXPECT_EQ(line["mode"], "select");
    EXPECT_EQ(line["attempt"], 5);
    EXPECT_EQ(line["ok"], true);
    EXPECT_EQ(line["score"], 4);
    EXPECT_TRUE(line["failure"].is_null());
    EXPECT_TRUE(line["detail"].is_null());
    EXPECT_EQ(line["ms"], 2.5);
    EXPECT_EQ(line["phases"],
              (nlohmann::json{{"connect", 1.25}, {"query", 0.5}, {"close", 0.125}}));
    EXPECT_EQ(line["interface"], "lo");

    auto failed = nlohmann::json::parse(recordAt(noon, false, 1).toJson());
    EXPECT_TRUE(failed["score"].is_null()) << "no score before the fifth tick";
    EXPECT_EQ(failed["failure"], "refused");
    EXPECT_EQ(failed["detail"], "Connection refused");
    EXPECT_TRUE(failed["phases"].is_object());
    EXPECT_TRUE(failed["interface"].is_null());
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
        nlohmann::json line;
        ASSERT_NO_THROW(line = nlohmann::json::parse(text));
        std::string kept = line["detail"];
        EXPECT_LE(kept.size(), TickRecord::longestDetail + 40);
        if (detail.size() > TickRecord::longestDetail) {
            EXPECT_NE(kept.find("more bytes left out]"), std::string::npos);
        }
    }
}

TEST(Statistics, ScriptedRunOfOutcomes) {
    TickStatistics stats;
    // + + - - - + - + + (one tick a second, each 0.5 s long when it fails)
    const std::string script = "++---+-++";
    for (size_t i = 0; i < script.size(); ++i) {
        bool ok = script[i] == '+';
        stats.add(recordAt(noon + std::chrono::seconds(i), ok, ok ? 10.0 * (i + 1) : 500.0,
                           static_cast<int>(i + 1)));
    }
    EXPECT_EQ(stats.attempts(), 9);
    EXPECT_EQ(stats.ok(), 5);
    EXPECT_NEAR(stats.lossPercent(), 400.0 / 9, 1e-9);
    EXPECT_EQ(stats.longestOutageTicks(), 3);
    EXPECT_NEAR(stats.longestOutageSeconds(), 2.5, 1e-6) << "from 2 s to 4.5 s";
    EXPECT_TRUE(stats.currentRunOk());
    EXPECT_EQ(stats.currentRunTicks(), 2);
    EXPECT_EQ(stats.currentRunSince(), noon + 7s);
    EXPECT_EQ(stats.minMs(), 10.0);
    EXPECT_EQ(stats.maxMs(), 90.0);
    EXPECT_EQ(stats.recent().size(), 9u);
    EXPECT_EQ(stats.recent().back().attempt, 9);
    // A fresh run knows nothing.
    TickStatistics fresh;
    EXPECT_EQ(fresh.medianMs(), std::nullopt);
    EXPECT_EQ(fresh.lossPercent(), 0);
}

TEST(Statistics, PercentilesWithinTheEstimatorsError) {
    std::mt19937 random(42);
    std::lognormal_distribution<double> latency(1.0, 1.2); // a long tail, ms
    TickStatistics stats;
    std::vector<double> all;
    for (int i = 0; i < 20000; ++i) {
        double ms = latency(random);
        all.push_back(ms);
        stats.add(recordAt(noon + std::chrono::seconds(i), true, ms));
    }
    std::sort(all.begin(), all.end());
    for (double fraction : {0.5, 0.95, 0.99}) {
        double exact = all[static_cast<size_t>(std::ceil(fraction * all.size())) - 1];
        EXPECT_NEAR(*stats.percentileMs(fraction), exact, exact * 0.01) << fraction;
    }
    EXPECT_EQ(stats.recent().size(), TickStatistics::recentCount);
    EXPECT_EQ(stats.minMs(), all.front());
    EXPECT_EQ(stats.maxMs(), all.back());
}

TEST(RecordFileOnDisk, OneLinePerTickAndOneFilePerUtcDay) {
    Folder folder;
    RecordFile file((folder.path / "state/netcheck").string());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(file.append(recordAt(noon + std::chrono::seconds(i), i % 2 == 0, 1.5, i + 1)))
            << file.error();
    }
    // Past midnight UTC: a new file.
    auto tomorrow = Clock::from_time_t(1797379200) + 5s; // 2026-12-16T00:00:05Z
    ASSERT_TRUE(file.append(recordAt(tomorrow, true, 1.5, 6)));
    auto today = linesOf(folder.path / "state/netcheck/ticks-2026-12-15.jsonl");
    auto next = linesOf(folder.path / "state/netcheck/ticks-2026-12-16.jsonl");
    ASSERT_EQ(today.size(), 5u);
    ASSERT_EQ(next.size(), 1u);
    for (const auto& text : today) {
        auto line = nlohmann::json::parse(text);
        for (const auto& key : keys) {
            EXPECT_TRUE(line.contains(key)) << key;
        }
    }
    EXPECT_EQ(nlohmann::json::parse(next[0])["attempt"], 6);
}

TEST(RecordFileOnDisk, UnwritableFolderFailsWithAReason) {
    Folder folder;
    std::filesystem::create_directories(folder.path);
    std::ofstream(folder.path / "a-file") << "not a folder";
    RecordFile file((folder.path / "a-file/netcheck").string());
    EXPECT_FALSE(file.append(recordAt(noon, true, 1)));
    EXPECT_NE(file.error().find("a-file/netcheck/ticks-2026-12-15.jsonl"), std::string::npos)
        << file.error();
}

TEST(RecordFileOnDisk, TwoWritersAtOnceLeaveOnlyWholeLines) {
    Folder folder;
    const int perWriter = 3000;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        if (writers[w] == 0) {
            RecordFile file(folder.path.string());
            for (int i = 0; i < perWriter; ++i) {
                TickRecord record = recordAt(noon, false, 1, i);
                // Lines of very different lengths make a torn write easy to see.
                record.outcome.detail = std::string(static_cast<size_t>(i % 900), "ab"[w]);
                file.append(record);
            }
            _exit(0);
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_EQ(status, 0);
    }
    auto lines = linesOf(folder.path / "ticks-2026-12-15.jsonl");
    EXPECT_EQ(lines.size(), 2u * perWriter);
    for (const auto& text : lines) {
        EXPECT_TRUE(nlohmann::json::accept(text)) << text.substr(0, 80);
    }
}

TEST(RecordFileOnDisk, FilesOlderThanFourteenDaysAreRemoved) {
    Folder folder;
    std::filesystem::create_directories(folder.path);
    const std::vector<std::string> old = {"ticks-2026-11-01.jsonl", "ticks-2026-11-30.jsonl"};
    const std::vector<std::string> kept = {"ticks-2026-12-01.jsonl", "ticks-2026-12-15.jsonl",
                                           "notes.txt", "ticks-2026-11-01.jsonl.bak"};
    for (const auto& name : old) {
        std::ofstream(folder.path / name) << "{}\n";
    }
    for (const auto& name : kept) {
        std::ofstream(folder.path / name) << "{}\n";
    }
    RecordFile(folder.path.string()).removeOld(noon);
    for (const auto& name : old) {
        EXPECT_FALSE(std::filesystem::exists(folder.path / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(folder.path / name)) << name;
    }
}

TEST(RecordFileOnDisk, DefaultFolderFollowsXdgStateHome) {
    setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ(RecordFile::defaultFolder(), "/var/tmp/state/netcheck");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/engineer", 1);
    EXPECT_EQ(RecordFile::defaultFolder(), "/home/engineer/.local/state/netcheck");
}
