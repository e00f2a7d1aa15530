// The HTTP GET probe against a real HTTP server on the test host's port 80. Runs in a network
// namespace of its own (scripts/netns-run), where that port is free.
#include "LogCapture.h"
#include "ManualTimerScheduler.h"
#include "ProcessMemory.h"
#include "RecordingView.h"
#include "TestHttpServer.h"
#include "ViewController.h"

#include <chrono>
#include <gtest/gtest.h>

using Behaviour = TestHttpServer::Behaviour;
using Clock = std::chrono::steady_clock;

namespace {

// Every test gets a fresh controller on a hand-driven scheduler, so nothing probes until the test
// asks. tick() calls the probe method directly and sees only the probe's own effects, while
// timers->fire() runs a whole scheduled tick, with its "Attempts" line and its entry in the
// statistics. The log collects across runs, so tests that count lines for each case clear it
// first.
class HttpProbe : public ::testing::Test {
  protected:
    std::shared_ptr<ManualTimerScheduler> timers = std::make_shared<ManualTimerScheduler>();
    std::shared_ptr<ViewController> runner =
        std::make_shared<ViewController>("ViewController", timers);
    LogCapture log;
    // Wall time of the latest tick(), for the tests that bound how long a probe may block.
    double lastSeconds = 0;

    void SetUp() override { runner->setView(std::make_shared<RecordingView>()); }

    // The caller owns the server and so decides how long port 80 is served. A test that needs a
    // refused connection doesn't call this.
    std::unique_ptr<TestHttpServer> server() {
        return std::make_unique<TestHttpServer>(runner->getHostname(), 80);
    }
    // One probe run: its change to the score.
    int tick() {
        // The score carries over between runs, so the difference is returned. In the first test it
        // goes 1, 0, -1 and so on down to -4, yet each run gives a plain +1 or -1.
        int before = runner->successes();
        auto start = Clock::now();
        runner->onTick_httpGet();
        lastSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        return runner->successes() - before;
    }
};

} // namespace

TEST_F(HttpProbe, OnlyStatus200Counts) {
    auto http = server();
    // 204 and the redirects are failures too: an answer counts only if its status is exactly 200.
    for (int status : {200, 204, 301, 302, 404, 500}) {
        http->setStatus(status);
        log.clear();
        EXPECT_EQ(tick(), status == 200 ? 1 : -1) << status;
        // A wrong status lowers the score without logging; only failures of the transfer itself
        // write a line.
        EXPECT_TRUE(log.lines().empty()) << status << ": " << log.text();
    }
    std::string request = http->lastRequest();
    // rfind with position 0 can match only at the start, so it gives 0 for a prefix and npos
    // otherwise.
    EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Host: " + runner->getHostname() + "\r\n"), std::string::npos);
}

TEST_F(HttpProbe, NothingListeningLogsTheConnectError) {
    EXPECT_EQ(tick(), -1);
    // An assertion, because the next check indexes the first line.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Failed to connect to " + runner->getHostname() + " port 80", 0),
              0u)
        << log.lines()[0];
}

TEST_F(HttpProbe, SilentServerTimesOutAfterAboutOneSecond) {
    auto http = server();
    http->setBehaviour(Behaviour::Silent);
    EXPECT_EQ(tick(), -1);
    // The lower bound shows that the probe really waited for the answer; the upper one leaves half
    // a second for a slow host.
    EXPECT_GT(lastSeconds, 0.95);
    EXPECT_LT(lastSeconds, 1.5);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Operation timed out after", 0), 0u) << log.lines()[0];
}

TEST_F(HttpProbe, CachingHeadersDoNotStopTheSecondRequest) {
    auto http = server();
    // With max-age=3600 a cache could answer the second probe by itself, so the server's own count
    // of requests is checked as well as the score.
    http->setExtraHeaders("Cache-Control: public, max-age=3600\r\nETag: \"v1\"\r\n"
                          "Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n"
                          "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n");
    http->setBodySize(12);
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(http->requestCount(), 2);
}

TEST_F(HttpProbe, LargeBodyIsDroppedAsItArrives) {
    auto http = server();
    http->setBodySize(50u * 1024 * 1024);
    // The peak is reset before the baseline is read, or memory used earlier could pass for growth.
    // A body of 50 MiB is 51200 KiB, far over the 8192 KiB allowed, so buffering it whole would
    // fail.
    ProcessMemory::resetPeak();
    long before = ProcessMemory::residentKiB();
    EXPECT_EQ(tick(), 1);
    long peak = ProcessMemory::peakKiB();
    EXPECT_LT(peak - before, 8 * 1024) << "peak grew by " << peak - before << " KiB";
}

TEST_F(HttpProbe, BrokenAnswersFailWithCurlsText) {
    struct Case {
        Behaviour behaviour;
        const char* name;
        const char* textStart;
        // 0.5 is well below the one-second timeout, so such a case must fail on the bad answer
        // itself; 1.5 leaves room for the timeout to strike.
        double maxSeconds;
    };
    const Case cases[] = {
        {Behaviour::Garbage, "garbage", "", 0.5},
        {Behaviour::EndlessBody, "endless body", "Operation timed out after", 1.5},
        {Behaviour::ResetMidAnswer, "reset mid-answer", "", 0.5},
    };
    auto http = server();
    for (const Case& c : cases) {
        http->setBehaviour(c.behaviour);
        log.clear();
        EXPECT_EQ(tick(), -1) << c.name;
        EXPECT_LT(lastSeconds, c.maxSeconds) << c.name;
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_FALSE(log.lines()[0].empty()) << c.name;
        EXPECT_EQ(log.lines()[0].rfind(c.textStart, 0), 0u) << c.name << ": " << log.lines()[0];
    }
}

TEST_F(HttpProbe, ErrorLineComesBeforeTheTicksAttemptsLine) {
    // Pressing selects the mode and fire() runs its tick, so the probe's line and the tick's line
    // land in one log.
    runner->httpGetPressed(nullptr);
    timers->fire();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Failed to connect", 0), 0u);
    EXPECT_EQ(lines[1], "Attempts: 1");
    EXPECT_EQ(runner->successes(), -1);
}

TEST_F(HttpProbe, ProxyVariablesDoNotSendTheProbeElsewhere) {
    auto host = server();
    // The two servers answer differently, so the score alone tells which of them the probe
    // reached.
    host->setStatus(500);
    TestHttpServer proxy("127.0.0.1", 3128); // would answer 200 for anything
    const char* variables[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : variables) {
        setenv(name, "http://127.0.0.1:3128", 1);
    }
    setenv("no_proxy", "", 1);
    int score = tick();
    // The environment belongs to the whole process, so the variables go before the checks and
    // can't reach later tests.
    for (const char* name : variables) {
        unsetenv(name);
    }
    unsetenv("no_proxy");
    EXPECT_EQ(score, -1) << "the test host's 500 counts";
    EXPECT_EQ(proxy.requestCount(), 0);
    EXPECT_EQ(host->requestCount(), 1);
}

TEST_F(HttpProbe, EachFaultIsRecordedWithItsClassDetailAndPhases) {
    struct Case {
        const char* name;
        std::optional<Behaviour> behaviour; // none: nothing listening
        int status;
        std::optional<FailureClass> failure;
        std::string detail; // the start of it
    };
    const Case cases[] = {
        {"200", Behaviour::Respond, 200, std::nullopt, ""},
        {"503", Behaviour::Respond, 503, FailureClass::HttpStatus, "HTTP 503"},
        {"301", Behaviour::Respond, 301, FailureClass::HttpStatus, "HTTP 301"},
        {"silent", Behaviour::Silent, 200, FailureClass::Timeout, "Operation timed out after"},
        {"nothing listening", std::nullopt, 200, FailureClass::Refused, "Failed to connect to"},
        {"garbage", Behaviour::Garbage, 200, FailureClass::Protocol, ""},
        {"reset mid-answer", Behaviour::ResetMidAnswer, 200, FailureClass::Reset, ""},
    };
    // Pressed once: all cases are successive ticks of one run, and each reads the newest record.
    runner->httpGetPressed(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroyed at the end of each pass, which frees port 80 for the next case and leaves it
        // closed for "nothing listening".
        std::unique_ptr<TestHttpServer> http;
        if (c.behaviour) {
            http = server();
            http->setBehaviour(*c.behaviour);
            http->setStatus(c.status);
        }
        timers->fire();
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_EQ(record.mode, "http");
        EXPECT_EQ(record.outcome.ok, !c.failure.has_value());
        EXPECT_EQ(record.outcome.failure, c.failure);
        if (c.failure) {
            ASSERT_TRUE(record.outcome.detail.has_value());
            EXPECT_TRUE(record.outcome.detail->starts_with(c.detail)) << *record.outcome.detail;
        } else {
            EXPECT_EQ(record.outcome.detail, std::nullopt);
        }
        std::vector<std::string> phases;
        for (const auto& [name, ms] : record.outcome.phases) {
            phases.push_back(name);
            EXPECT_GE(ms, 0) << name;
            // A phase may exceed the tick's own time by 1 ms at most: for a tick of 12 ms, 13
            // still passes.
            EXPECT_LE(ms, record.ms + 1) << name;
        }
        // All four phases are expected in this order even when the connection was refused and no
        // byte came.
        EXPECT_EQ(phases, (std::vector<std::string>{"dns", "connect", "first_byte", "total"}));
    }
}
