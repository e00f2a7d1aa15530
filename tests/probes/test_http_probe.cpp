// The HTTP GET probe against a real HTTP server on the test host's port 80. Runs in a network
// namespace of its own (scripts/netns-run), where that port is free.
#include "Command.h"
#include "LogCapture.h"
#include "NamespaceChange.h"
#include "ProcessMemory.h"
#include "RunnerRig.h"
#include "TestHttpServer.h"
#include "model/FailureWords.h"
#include "model/ProbeModes.h"
#include "net/URLConnection.h"
#include "probes/HttpProbe.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>

using Behaviour = TestHttpServer::Behaviour;
using Clock = std::chrono::steady_clock;

// A class by its record name in a failed expectation.
static void PrintTo(FailureClass failure, std::ostream* out) {
    *out << failureClassName(failure);
}

namespace {

// Shared set-up for the probe tests. A test drives the probe either through tick(), which calls it
// directly and measures it, or through the runner's timer, which also produces the attempts line
// and the statistics record. GoogleTest builds a new fixture for each test, so score and captured
// log do not carry over.
class HttpGetProbe : public ::testing::Test {
  protected:
    // Must stay the first member: the two below are initialised from it, and members are
    // initialised in order of declaration.
    RunnerRig rig{{{ProbeModes::httpGet, HttpProbe::probe}}, NETCHECK_TEST_HOST};
    std::shared_ptr<ManualTimerScheduler> timers = rig.timers;
    TestRunner* runner = &rig.runner;
    LogCapture log;
    double lastSeconds = 0;

    // The caller owns the server. A test that does not call this finds port 80 closed, which the
    // connect-error tests rely on.
    std::unique_ptr<TestHttpServer> server() {
        return std::make_unique<TestHttpServer>(rig.host, 80);
    }
    // One probe run: its change to the score.
    int tick() {
        // The score can go below zero, so the difference is what counts: 1 for a success, -1 for a
        // failure, whatever earlier ticks left behind.
        int before = runner->successes();
        auto start = Clock::now();
        runner->probe(ProbeModes::httpGet);
        lastSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        return runner->successes() - before;
    }
};

} // namespace

TEST_F(HttpGetProbe, OnlyStatus200Counts) {
    auto http = server();
    // One server answers all six requests. 204 is in the list because it is a success in HTTP
    // terms and still has to cost a point.
    for (int status : {200, 204, 301, 302, 404, 500}) {
        http->setStatus(status);
        log.clear();
        EXPECT_EQ(tick(), status == 200 ? 1 : -1) << status;
        // A wrong status lowers the score silently; log lines are expected only where the transfer
        // itself failed.
        EXPECT_TRUE(log.lines().empty()) << status << ": " << log.text();
    }
    std::string request = http->lastRequest();
    // rfind with position 0 can match only at the start of the string, so a result of 0 means
    // "starts with".
    EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Host: " + rig.host + "\r\n"), std::string::npos);
}

TEST_F(HttpGetProbe, NothingListeningLogsTheConnectError) {
    EXPECT_EQ(tick(), -1);
    // A fatal check, because the next line indexes the first entry.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Failed to connect to " + rig.host + " port 80", 0), 0u)
        << log.lines()[0];
}

TEST_F(HttpGetProbe, SilentServerTimesOutAfterAboutOneSecond) {
    auto http = server();
    http->setBehaviour(Behaviour::Silent);
    EXPECT_EQ(tick(), -1);
    // The lower bound shows that the probe really waited for its limit instead of failing early;
    // the upper one leaves half a second for a slow machine.
    EXPECT_GT(lastSeconds, 0.95);
    EXPECT_LT(lastSeconds, 1.5);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Operation timed out after", 0), 0u) << log.lines()[0];
}

TEST_F(HttpGetProbe, CachingHeadersDoNotStopTheSecondRequest) {
    auto http = server();
    // Headers that would let a caching client answer the second request from its store for an
    // hour. Two successes alone would not reveal that, so the server's own request count decides.
    http->setExtraHeaders("Cache-Control: public, max-age=3600\r\nETag: \"v1\"\r\n"
                          "Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n"
                          "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n");
    http->setBodySize(12);
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(http->requestCount(), 2);
}

TEST_F(HttpGetProbe, LargeBodyIsDroppedAsItArrives) {
    auto http = server();
    http->setBodySize(50u * 1024 * 1024);
    // Without the reset, a higher peak from earlier in the process would be counted against this
    // transfer.
    ProcessMemory::resetPeak();
    long before = ProcessMemory::residentKiB();
    EXPECT_EQ(tick(), 1);
    // The peak is read, not the current size: a body that was buffered whole and freed again would
    // no longer show in the latter.
    long peak = ProcessMemory::peakKiB();
    // The limit is 8 MiB, less than a sixth of the 50 MiB body, so holding the body in memory
    // cannot pass.
    EXPECT_LT(peak - before, 8 * 1024) << "peak grew by " << peak - before << " KiB";
}

TEST_F(HttpGetProbe, BrokenAnswersFailWithCurlsText) {
    struct Case {
        Behaviour behaviour;
        const char* name;
        const char* textStart;
        double maxSeconds;
    };
    // Garbage and a reset must end the probe at once, hence 0.5 s. The endless body may use up the
    // one-second limit, hence 1.5 s; it also shows that the limit covers the whole transfer, since
    // data that keeps arriving does not extend it.
    const Case cases[] = {
        {Behaviour::Garbage, "garbage", "Received HTTP/0.9 when not allowed", 0.5},
        {Behaviour::EndlessBody, "endless body", "Operation timed out after", 1.5},
        {Behaviour::ResetMidAnswer, "reset mid-answer", "Recv failure: Connection reset by peer",
         0.5},
    };
    auto http = server();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http->setBehaviour(c.behaviour);
        log.clear();
        EXPECT_EQ(tick(), -1);
        EXPECT_LT(lastSeconds, c.maxSeconds);
        auto lines = log.lines();
        EXPECT_EQ(lines.size(), 1u) << log.text();
        // The size check above is not fatal, so that the remaining cases still run; this guard
        // keeps an empty log from being indexed.
        if (!lines.empty()) {
            EXPECT_TRUE(lines[0].starts_with(c.textStart)) << lines[0];
        }
    }
}

// The kernel marks a reset socket in error a moment before it marks it hung up; a wait that
// returns in between must still end in the reset's own text and class.
TEST_F(HttpGetProbe, AResetSeenAsAnErrorAloneIsStillAReset) {
    auto http = server();
    http->setBehaviour(Behaviour::ResetMidAnswer);
    // Counts the rewritten events. If it stayed at 0, the test would have passed without meeting
    // the situation it is about.
    int errorsAlone = 0;
    // Stands in for poll(): it does the real wait, then alters what the caller gets to see.
    auto errorBeforeHangup = [&errorsAlone](pollfd* fds, nfds_t count, int timeoutMs) {
        int ready = ::poll(fds, count, timeoutMs);
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents & POLLERR) {
                // An assignment, not a mask added: POLLIN | POLLERR | POLLHUP becomes POLLERR
                // alone. The entry stays non-zero, so the count returned by poll() still holds.
                fds[i].revents = POLLERR;
                ++errorsAlone;
            }
        }
        return ready;
    };
    std::optional<URLConnection::HTTPURLResponse> response;
    Text error;
    URLConnection::Transfer transfer;
    // Called directly and not through tick(), because the wait function is passed in here as the
    // last argument.
    URLConnection::sendSynchronousRequestReturningResponseError(
        URLRequest("http://" + rig.host + "/", 1.0), response, error, &transfer, errorBeforeHangup);
    EXPECT_GT(errorsAlone, 0);
    EXPECT_FALSE(response.has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("Recv failure: Connection reset by peer")) << *error;
    EXPECT_EQ(transfer.failure, FailureClass::Reset);
}

TEST_F(HttpGetProbe, ErrorLineComesBeforeTheTicksAttemptsLine) {
    // Goes through the timer, since calling the probe directly would not show where the attempts
    // line falls.
    runner->startTimerForTestMode(ProbeModes::httpGet);
    timers->fire();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Failed to connect", 0), 0u);
    EXPECT_EQ(lines[1], "Attempts: 1");
    EXPECT_EQ(runner->successes(), -1);
}

TEST_F(HttpGetProbe, ProxyVariablesDoNotSendTheProbeElsewhere) {
    auto host = server();
    // The status tells who answered: the host's 500 gives -1, while the proxy's 200 would give 1.
    host->setStatus(500);
    TestHttpServer proxy("127.0.0.1", 3128); // would answer 200 for anything
    const char* variables[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : variables) {
        setenv(name, "http://127.0.0.1:3128", 1);
    }
    setenv("no_proxy", "", 1);
    int score = tick();
    // The environment belongs to the whole process, so the variables are removed before the checks
    // and later tests do not inherit them.
    for (const char* name : variables) {
        unsetenv(name);
    }
    unsetenv("no_proxy");
    EXPECT_EQ(score, -1) << "the test host's 500 counts";
    EXPECT_EQ(proxy.requestCount(), 0);
    EXPECT_EQ(host->requestCount(), 1);
}

TEST_F(HttpGetProbe, EachFaultIsRecordedWithItsClassDetailAndPhases) {
    // An empty failure stands for a success, and then no detail is expected either.
    struct Case {
        const char* name;
        std::optional<Behaviour> behaviour; // none: nothing listening
        int status;
        std::string extraHeaders;
        std::optional<FailureClass> failure;
        std::optional<std::string> detail; // the start of it; none for a success
    };
    const std::string host = rig.host;
    // 50,000 lines of 17 bytes make 850,000 bytes: each line is short and only the total is
    // excessive. The "header line too long to hold" case does the reverse, with a single line of 1
    // MiB.
    std::string manyHeaders;
    for (int i = 0; i < 50000; ++i) {
        manyHeaders += "X-Header: value\r\n";
    }
    // Details are compared by their start, as some of curl's texts go on with times or byte
    // counts. Four different endings share the class Reset: a reset or a close in mid-answer, a
    // hangup, and no answer at all; only the detail tells them apart. The 99000 bytes come from
    // the CloseMidAnswer behaviour, not from the body size of 12 set in the loop.
    const Case cases[] = {
        {"200", Behaviour::Respond, 200, "", std::nullopt, std::nullopt},
        {"503", Behaviour::Respond, 503, "", FailureClass::HttpStatus, "HTTP 503"},
        {"301", Behaviour::Respond, 301, "", FailureClass::HttpStatus, "HTTP 301"},
        {"silent", Behaviour::Silent, 200, "", FailureClass::Timeout, "Operation timed out after"},
        {"nothing listening", std::nullopt, 200, "", FailureClass::Refused,
         "Failed to connect to " + host + " port 80 after "},
        {"garbage", Behaviour::Garbage, 200, "", FailureClass::Protocol,
         "Received HTTP/0.9 when not allowed"},
        {"headers over libcurl's limit", Behaviour::Respond, 200, manyHeaders,
         FailureClass::Protocol, "Too large response headers"},
        {"header line too long to hold", Behaviour::Respond, 200,
         "X-Long: " + std::string(1024 * 1024, 'h') + "\r\n", FailureClass::Protocol,
         "Out of memory"},
        {"broken chunk", Behaviour::Respond, 200, "Transfer-Encoding: chunked\r\n",
         FailureClass::Protocol, "Illegal or missing hexadecimal sequence in chunked-encoding"},
        {"reset mid-answer", Behaviour::ResetMidAnswer, 200, "", FailureClass::Reset,
         "Recv failure: Connection reset by peer"},
        {"closed mid-answer", Behaviour::CloseMidAnswer, 200, "", FailureClass::Reset,
         "transfer closed with 99000 bytes remaining to read"},
        {"hangup before the request is read", Behaviour::Hangup, 200, "", FailureClass::Reset,
         "Recv failure: Connection reset by peer"},
        {"closed without an answer", Behaviour::NoAnswer, 200, "", FailureClass::Reset,
         "Empty reply from server"},
    };
    // Started once for all cases; each fire() below is one tick, and its record is the newest in
    // the statistics.
    runner->startTimerForTestMode(ProbeModes::httpGet);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one case only. "Nothing listening" comes after a case with a server and needs
        // the port closed again, and the next server needs it free.
        std::unique_ptr<TestHttpServer> http;
        if (c.behaviour) {
            http = server();
            http->setBehaviour(*c.behaviour);
            http->setStatus(c.status);
            http->setBodySize(12);
            http->setExtraHeaders(c.extraHeaders);
        }
        timers->fire();
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_EQ(record.mode, "http");
        EXPECT_EQ(record.outcome.ok, !c.failure.has_value());
        EXPECT_EQ(record.outcome.failure, c.failure);
        EXPECT_EQ(record.outcome.detail.has_value(), c.detail.has_value());
        // Guards the dereferences only; a detail present on one side and absent on the other has
        // already failed in the check above.
        if (record.outcome.detail && c.detail) {
            EXPECT_TRUE(record.outcome.detail->starts_with(*c.detail)) << *record.outcome.detail;
        }
        std::vector<std::string> phases;
        for (const auto& [name, ms] : record.outcome.phases) {
            phases.push_back(name);
            EXPECT_GE(ms, 0) << name;
            // A phase cannot outlast its tick; the extra 1 ms allows for rounding.
            EXPECT_LE(ms, record.ms + 1) << name;
        }
        // The same four phases in the same order are expected in each case, even where the connect
        // was refused and no byte came.
        EXPECT_EQ(phases, (std::vector<std::string>{"dns", "connect", "first_byte", "total"}));
    }
}

namespace {

// The namespace's routing and links as ip(8) lists them.
std::string routingState() {
    // "table all" takes in table 100, which the cases below fill, so a leftover rule, route or
    // downed link changes this text.
    return Command::run({"ip", "rule", "show"}) +
           Command::run({"ip", "route", "show", "table", "all"}) +
           Command::run({"ip", "link", "show"});
}

} // namespace

// Real faults on the way to the test host, made in this test's own namespace: the socket's errno
// decides the class, for curl words all failed connects alike.
TEST_F(HttpGetProbe, EachNetworkFaultIsRecordedWithItsOwnClass) {
    // Fatal and ahead of the first ip command, so that a run outside the namespace leaves the
    // machine's own network alone.
    ASSERT_STREQ(std::getenv("NETCHECK_IN_NETNS"), "1")
        << "this test changes routes and links: run it through scripts/netns-run";
    const std::string host = rig.host;
    // The local table's rule comes first (preference 0) and would answer for the test host before
    // any rule of ours; for a case it moves behind them.
    const std::vector<std::string> localLast = {"ip rule add pref 100 lookup local",
                                                "ip rule del pref 0"};
    const std::vector<std::string> localFirst = {"ip rule add pref 0 lookup local",
                                                 "ip rule del pref 100"};
    // Takes the first list by value, so localLast remains intact for the next case. The order
    // matters: apply moves the local rule and then adds the fault, while undo removes the fault
    // and then puts the local rule back.
    auto with = [](std::vector<std::string> first, const std::vector<std::string>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    const std::string connectFailed = "Failed to connect to " + host + " port 80 after ";
    struct Case {
        const char* name;
        std::vector<std::string> apply;
        std::vector<std::string> undo;
        FailureClass failure;
        std::string detail; // the start of it
    };
    // No server runs in this test, so with nothing applied the connect is refused. The first five
    // cases expect the same words, which leaves the class as the only thing that tells them apart.
    // Table 100 and preference 100 are unrelated numbers: one names a routing table, the other is
    // the local rule's place in the order.
    const Case cases[] = {
        {"nothing listening (ECONNREFUSED)", {}, {}, FailureClass::Refused, connectFailed},
        {"unreachable rule (ENETUNREACH)",
         with(localLast, {"ip rule add to " + host + " unreachable pref 10"}),
         with({"ip rule del pref 10"}, localFirst), FailureClass::NoRoute, connectFailed},
        {"unreachable route (EHOSTUNREACH)",
         with(localLast, {"ip route add unreachable " + host + "/32 table 100",
                          "ip rule add to " + host + " lookup 100 pref 10"}),
         with({"ip rule del pref 10", "ip route flush table 100"}, localFirst),
         FailureClass::NoRoute, connectFailed},
        {"prohibit route (EACCES)",
         with(localLast, {"ip route add prohibit " + host + "/32 table 100",
                          "ip rule add to " + host + " lookup 100 pref 10"}),
         with({"ip rule del pref 10", "ip route flush table 100"}, localFirst), FailureClass::Other,
         connectFailed},
        {"blackhole route (EINVAL)",
         with(localLast, {"ip route add blackhole " + host + "/32 table 100",
                          "ip rule add to " + host + " lookup 100 pref 10"}),
         with({"ip rule del pref 10", "ip route flush table 100"}, localFirst), FailureClass::Other,
         connectFailed},
        // The route's interface down: Linux keeps the local route and drops the SYN on the
        // downed link, and the connect runs into the time limit, which the route's link
        // without carrier explains.
        {"loopback down",
         {"ip link set lo down"},
         {"ip link set lo up"},
         FailureClass::LinkDown,
         "Connection timed out after"},
    };
    // Taken before the first case and compared after the last, to show that the undo lists
    // together restored the namespace.
    const std::string before = routingState();
    runner->startTimerForTestMode(ProbeModes::httpGet);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed because the first captured line is later compared with this case's record.
        log.clear();
        {
            // The braces confine the change to the one tick; the checks below and the next case
            // run after it has gone out of scope.
            NamespaceChange change(c.apply, c.undo);
            timers->fire();
        }
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_FALSE(record.outcome.ok);
        EXPECT_EQ(record.outcome.failure, c.failure);
        EXPECT_TRUE(record.outcome.detail.has_value());
        if (record.outcome.detail) {
            EXPECT_TRUE(record.outcome.detail->starts_with(c.detail)) << *record.outcome.detail;
            // The log line stays curl's own text, the same as the record's detail.
            auto lines = log.lines();
            EXPECT_FALSE(lines.empty());
            if (!lines.empty()) {
                // Compares the whole text, including the varying part after the fixed start that
                // the table cannot hold.
                EXPECT_EQ(lines[0], *record.outcome.detail);
            }
        }
    }
    EXPECT_EQ(routingState(), before);
}
