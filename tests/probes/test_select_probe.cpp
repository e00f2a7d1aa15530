// The SQL select probe against the real throwaway PostgreSQL server on the test host's port
// 9567 (scripts/netns-run --pg), run by the runner on a manual timer; its sessions report to a
// delegate that counts what they told it.
#include "FakePgServer.h"
#include "PgCluster.h"
#include "ProxiedCluster.h"
#include "RunnerRig.h"
#include "ScopedEnvironment.h"
#include "SessionTestKit.h"
#include "StandardError.h"
#include "StoppedCluster.h"
#include "TemporaryFolder.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"
#include "model/ProbeModes.h"
#include "pgsession/PGEnvironment.h"
#include "pgsession/TorvoPGSession.h"
#include "pgsession/TorvoPGSessionDelegate.h"
#include "probes/SelectProbe.h"

#include <atomic>
#include <chrono>
#include <clocale>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

namespace {

// Runs ticks of a SELECT 1 probe and checks what they leave behind: the runner's score, the log,
// and the tick's record with its failure class, detail and phases. Faults come from stopping the
// cluster, from a proxy that holds, cuts or fails statements, or from another server on the same
// port, whose replies the helpers below build. Port 9567 on the test host has one owner at a time,
// so a replacement server is made after the cluster stops and is gone before it starts again.
// Tests that read records case by case start a new run for each case, so that one firing gives one
// record.
const std::string ready = FakePgServer::message('Z', "I");
// A server's answer to SELECT 1 in parts: one row holding value, and the closing message.
std::string row(const std::string& value) {
    // The literal begins with a zero byte and has more inside it, so its length, 29, is passed
    // along; built from the bare literal, the string would be empty. Whoever edits the column's
    // description must correct the length too.
    std::string description = FakePgServer::message(
        'T', std::string("\0\1?column?\0\0\0\0\0\0\0\0\0\0\x17\0\4\xff\xff\xff\xff\0\0", 29));
    // The value's length takes four bytes, three zeros and then the size cast to one byte: "1" is
    // sent as 0, 0, 0, 1 and the character itself. A value of more than 255 bytes would be
    // announced with the wrong length.
    std::string data =
        FakePgServer::message('D', std::string("\0\1", 2) + std::string("\0\0\0", 3) +
                                       static_cast<char>(value.size()) + value);
    return description + data;
}
std::string done(int rows) {
    // The tag must end with a zero byte, and appending the literal "\0" would add nothing, hence
    // the one-character string. The count is whatever the caller says: done(0) closes an answer
    // that has no row, done(1) one that has a row.
    return FakePgServer::message('C', "SELECT " + std::to_string(rows) + std::string(1, '\0'));
}

const std::string refusedFor(const std::string& host) {
    // The whole text as libpq gives it in English, with both of its line breaks. The log keeps it
    // as one entry, so the tests compare it with a single element of log.lines() although it reads
    // as two lines.
    return "connection to server at \"" + host +
           "\", port 9567 failed: Connection refused\n"
           "\tIs the server running on that host and accepting TCP/IP connections?\n";
}

// What the sessions told the delegate the probe hands them.
class SessionReports : public TorvoPGSessionDelegate {
  public:
    void sqlErrorReceived(const Text&) override { ++errors; }
    void sessionFatallyDisconnected() override { ++fatalDisconnects; }
    // Nothing resets these counts during a test, so a test that expects 1 expects it over all the
    // ticks it ran, not only the last one.
    int errors = 0;
    int fatalDisconnects = 0;
};

// Tests drive the probe in two ways. tick() calls it directly and gives the score and the
// duration; timers->fire() goes through the runner's timer, after which the tests read the run's
// statistics and find an "Attempts" line at the end of the log.
class SqlSelectProbe : public LoggedTest {
  protected:
    // Every session reports here.
    std::shared_ptr<SessionReports> delegate = std::make_shared<SessionReports>();
    // A latch a delegate may keep: set, it fails the tick of a good statement.
    bool latched = false;
    // The function captures this and uses delegate and latched whenever a tick runs. Both are
    // declared above rig, so they exist before it is built and are destroyed after it; moving them
    // below would break that order.
    RunnerRig rig{{{ProbeModes::select,
                    [this](const std::string& host, const PollFunction& wait) {
                        // The latch is handed over as a function, not as a value, so a test can
                        // set or clear latched between two ticks without building the probe again.
                        return SelectProbe::probe(host, wait, delegate, [this] { return latched; });
                    }}},
                  NETCHECK_TEST_HOST};
    // These shorthands are initialised from rig and must stay below it. The runner pointer aims
    // into rig itself and is valid only as long as the fixture.
    std::shared_ptr<ManualTimerScheduler> timers = rig.timers;
    TestRunner* runner = &rig.runner;
    // A copy, from which the expected texts below are put together; the probe itself is given the
    // rig's host.
    std::string host = rig.host;
    std::string description = "kbtdata_zel_voting on " + host;
    // Written by tick() alone: after timers->fire() it still holds the time of an earlier tick, or
    // 0, so tests that fire the timer measure time themselves or read the record's ms.
    double lastSeconds = 0;

    // Starting the mode runs no tick by itself: the first test fires once and expects a score of
    // exactly 1. Tests call this again to begin a run with no records in it.
    void SetUp() override { runner->startTimerForTestMode(ProbeModes::select); }
    // The score is the change in the runner's count, so earlier ticks do not matter: a count going
    // from 1 to 0 gives -1, from 0 to 1 gives 1. The clock is a steady one, since a change of the
    // system time during a tick would spoil the limits checked on lastSeconds.
    int tick() {
        int before = runner->successes();
        auto start = std::chrono::steady_clock::now();
        runner->probe(ProbeModes::select);
        lastSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return runner->successes() - before;
    }
    std::string connectionLine() const {
        // Compared with a whole log line, so the leading, doubled and trailing spaces count. It
        // also pins that the line names every setting here but no password.
        return " host=" + host +
               "  dbname=kbtdata_zel_voting  user=torvo_admin  port=9567 "
               " sslmode=disable  connect_timeout=2 ";
    }
};

} // namespace

TEST_F(SqlSelectProbe, GoodTickLogsTheSessionsLinesInOrder) {
    timers->fire();
    EXPECT_EQ(runner->successes(), 1);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 5u) << log.text();
    EXPECT_EQ(lines[0], connectionLine());
    EXPECT_EQ(lines[1], "Debug: Successfully connected to " + description);
    // Matched by its end only, because the line starts with the measured time, which differs from
    // run to run.
    EXPECT_NE(lines[2].find("ms to execute SELECT 1"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "Debug: Disconnected from " + description);
    EXPECT_EQ(lines[4], "Attempts: 1");
    // Further ticks in the same run must score as well, which shows that a finished tick leaves
    // nothing that spoils the next.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tick(), 1);
    }
}

TEST_F(SqlSelectProbe, ServerStoppedFailsWithTheLibrarysText) {
    // Both scores are taken and the cluster is started again before the first check. A failing
    // ASSERT leaves the test at once, and the tests after this one would then find no server.
    PgCluster::stop();
    int first = tick();
    int second = tick();
    PgCluster::start();
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);
    auto lines = log.lines();
    // Three entries for each of the two ticks: the connection settings, the session's "Debug:"
    // line, and the library's text alone as the probe logs it. No "Disconnected" line is among
    // them, since no connection was made.
    ASSERT_EQ(lines.size(), 6u) << log.text();
    EXPECT_EQ(lines[0], connectionLine());
    EXPECT_EQ(lines[1],
              "Debug: There was an error connecting to " + description + ": " + refusedFor(host));
    EXPECT_EQ(lines[2], refusedFor(host));
    EXPECT_EQ(tick(), 1);
}

TEST_F(SqlSelectProbe, WrongPasswordFailsAndIsNeverLogged) {
    // Kept as a string of its own, because the pointer getenv returns may no longer be good once
    // setenv replaces the value. The variable must be set: a string cannot be built from a null
    // pointer.
    std::string real = std::getenv("TORVO_PG_PASSWORD");
    const char* wrong = "Wr0ngPassw0rd";
    setenv("TORVO_PG_PASSWORD", wrong, 1);
    int score = tick();
    // Put back before any check, so that the outcome of this test cannot leave a wrong password to
    // the tests that follow in the same process.
    setenv("TORVO_PG_PASSWORD", real.c_str(), 1);
    EXPECT_EQ(score, -1);
    EXPECT_EQ(log.lines().back(), "connection to server at \"" + host +
                                      "\", port 9567 failed: FATAL:  password authentication "
                                      "failed for user \"torvo_admin\"\n");
    // Goes through every entry, since the connection settings and the session's error are logged
    // as well as the probe's last line, and the password could slip into any of them.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(wrong), std::string::npos);
    }
}

// For a delegate that wants a latch; netcheck's own keeps none (a press clears the latch, as
// the screen controller's tests show).
TEST_F(SqlSelectProbe, FlagFromAnEarlierTickFailsGoodTicksUntilTheButtonIsPressed) {
    EXPECT_EQ(tick(), 1);
    // Takes effect at the next tick and stays until it is cleared: the statement itself still
    // succeeds, yet two ticks in a row score -1, and the first one after the latch is cleared
    // scores 1.
    latched = true;
    EXPECT_EQ(tick(), -1);
    EXPECT_EQ(tick(), -1);
    EXPECT_TRUE(log.text().find("Debug: Disconnected from") != std::string::npos);
    latched = false;
    EXPECT_EQ(tick(), 1);
}

TEST_F(SqlSelectProbe, QueryErrorOnALiveConnectionFailsTheTick) {
    int afterError = 0;
    {
        // In a block of its own, so that the proxy is gone before the checks start; whatever a
        // check needs from the tick after the error is copied out to afterError.
        ProxiedCluster server(host);
        server.proxy().setOnQuery(PgProxy::OnQuery::AnswerWithError);
        // Cleared once the proxy is in place, so that the positions checked below count from this
        // tick's first entry: 0 is the settings, 1 the connection, 2 the error.
        log.clear();
        timers->fire();
        server.proxy().setOnQuery(PgProxy::OnQuery::Forward);
        afterError = tick();
    }
    // The failed tick took the count to -1 and the good one after it brought it back to 0.
    EXPECT_EQ(runner->successes(), 0);
    EXPECT_EQ(afterError, 1) << "the error counted against its own tick only";
    auto lines = log.lines();
    EXPECT_EQ(lines.at(2), "Debug: SQL Error: ERROR:  injected failure\n");
    EXPECT_EQ(lines.at(3), "Debug: Disconnected from " + description);
    EXPECT_EQ(lines.at(4), "Attempts: 1");
    EXPECT_EQ(delegate->errors, 1) << "the session told the delegate of the error";
}

TEST_F(SqlSelectProbe, ConnectionLostForGoodFailsTheTick) {
    int connections = 0;
    int queries = 0;
    {
        ProxiedCluster server(host);
        // The proxy cuts at every query, not just the first. The session's reset therefore gets a
        // second connection, but its retried statement is cut as well, and the session gives up.
        server.proxy().setOnQuery(PgProxy::OnQuery::Cut);
        log.clear();
        timers->fire();
        // The counts must be read while the proxy still exists; it goes away at the end of this
        // block.
        connections = server.proxy().connections();
        queries = server.proxy().queries();
    }
    EXPECT_EQ(runner->successes(), -1);
    EXPECT_EQ(connections, 2) << "one connect and one reset";
    EXPECT_EQ(queries, 2) << "one query and one retry";
    std::string text = log.text();
    size_t detect = text.find("Debug: Disconnect detected. Attempting to reset.");
    size_t failed = text.find("Debug: Reset failed.");
    ASSERT_NE(detect, std::string::npos) << text;
    ASSERT_NE(failed, std::string::npos) << text;
    EXPECT_LT(detect, failed);
    EXPECT_EQ(log.lines().back(), "Attempts: 1");
    EXPECT_EQ(delegate->fatalDisconnects, 1) << "the session told the delegate it was lost";
}

TEST_F(SqlSelectProbe, PeersThatFailTheLoginEndTheTickWithTheirText) {
    struct Case {
        TestHttpServer::Behaviour behaviour;
        std::string text;
        double minSeconds;
        double maxSeconds;
    };
    // The limits are seconds for the whole tick. The silent peer must use up connect_timeout=2,
    // with a little slack below it, while the one that hangs up must end the tick well before that
    // timeout.
    const Case cases[] = {
        // Accepts and never answers: the connect timeout ends it.
        {TestHttpServer::Behaviour::Silent,
         "connection to server at \"" + host + "\", port 9567 failed: timeout expired\n", 1.9, 3.0},
        // Hangs up during the login.
        {TestHttpServer::Behaviour::Hangup, "server closed the connection unexpectedly", 0, 1.0},
    };
    // Frees port 9567 for the peers. Each peer lives for one pass of the loop, so it has given the
    // port back before the next one takes it and before the cluster starts. The loop uses EXPECT
    // only, so that the start is always reached.
    PgCluster::stop();
    for (const Case& c : cases) {
        TestHttpServer peer(host, 9567);
        peer.setBehaviour(c.behaviour);
        EXPECT_EQ(tick(), -1);
        EXPECT_GE(lastSeconds, c.minSeconds);
        EXPECT_LT(lastSeconds, c.maxSeconds);
        EXPECT_NE(log.lines().back().find(c.text), std::string::npos) << log.lines().back();
    }
    PgCluster::start();
}

// A server writes its texts in its own encoding: Latin-1 ("f\xfcr"), or bytes that are no
// encoding at all. The text is kept whole: the log writes each byte that is not UTF-8 as \xHH,
// the record and the panel as U+FFFD, and the class stays the SQLSTATE's.
TEST_F(SqlSelectProbe, ServerTextsAreKeptWhateverTheirEncoding) {
    struct Case {
        const char* name;
        std::string text;   // the server's message
        std::string logged; // as the log writes it
        std::string shown;  // as the record and the panel hold it
    };
    // Each bad byte is replaced separately, with no merging of neighbours: the two bytes \xc0\xaf
    // become \\xc0\\xaf in the log and two U+FFFD in the record, and the text on both sides of
    // them stays as it was.
    const Case cases[] = {
        {"Latin-1", "Passwort-Authentifizierung f\xfcr Benutzer \"torvo_admin\" fehlgeschlagen",
         "Passwort-Authentifizierung f\\xfcr Benutzer \"torvo_admin\" fehlgeschlagen",
         "Passwort-Authentifizierung f\uFFFDr Benutzer \"torvo_admin\" fehlgeschlagen"},
        {"an overlong slash", "bad \xc0\xaf here", "bad \\xc0\\xaf here", "bad \uFFFD\uFFFD here"},
        {"0xff", "bad \xff here", "bad \\xff here", "bad \uFFFD here"},
        {"a lone continuation byte", "bad \x80 here", "bad \\x80 here", "bad \uFFFD here"},
    };
    PgCluster::stop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error = FakePgServer::message(
            'E',
            FakePgServer::fields({{'S', "FATAL"}, {'V', "FATAL"}, {'C', "28P01"}, {'M', c.text}}));
        // The script sends the error as soon as a client connects and then returns, so the login
        // fails before any password is asked for. The class can only come from the code 28P01 in
        // the message.
        FakePgServer fake(host, 9567,
                          [&](FakePgServer& server, int fd) { server.send(fd, error); });
        runner->startTimerForTestMode(ProbeModes::select);
        log.clear();
        // What reaches standard error is captured besides the log, so that the escaped form can be
        // checked as it is really written.
        std::string written = StandardError::of([&] { timers->fire(); });
        ASSERT_EQ(runner->statistics().recent().size(), 1u);
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_EQ(record.outcome.failure, FailureClass::Auth);
        const std::string server = "connection to server at \"" + host + "\", port 9567 failed: ";
        // In memory the detail keeps the server's bytes unchanged; they are replaced only when the
        // record is written out.
        EXPECT_EQ(record.outcome.detail, "SQLSTATE 28P01: " + server + "FATAL:  " + c.text + "\n");
        // The parser throws on bytes that are not UTF-8, so getting past this line already shows
        // that the record is valid JSON.
        nlohmann::json line = nlohmann::json::parse(record.toJson());
        EXPECT_EQ(line["detail"], "SQLSTATE 28P01: " + server + "FATAL:  " + c.shown + "\n");
        auto view = rig.view;
        ASSERT_TRUE(view && !view->statuses.empty());
        EXPECT_NE(view->statuses.back().detail.find(c.shown), std::string::npos)
            << view->statuses.back().detail;
        // The session's line and the probe's, each with the whole text.
        EXPECT_EQ(written.find("(null)"), std::string::npos) << written;
        EXPECT_NE(written.find("Debug: There was an error connecting to " + description + ": " +
                               server + "FATAL:  " + c.logged + "\n"),
                  std::string::npos)
            << written;
        // The "] " before the text picks out the probe's own line, where the server's words follow
        // the log's prefix directly; the session's line has "Debug: There was an error" in
        // between.
        EXPECT_NE(written.find("] " + server + "FATAL:  " + c.logged + "\n"), std::string::npos)
            << written;
    }
    PgCluster::start();
}

TEST_F(SqlSelectProbe, StalledServerFailsEachTickWithinTheLimit) {
    ProxiedCluster server(host);
    // The proxy accepts the connection and then keeps the statement without an answer, so it is
    // the statement's limit of 2 s that ends the tick, not the connect timeout.
    server.proxy().setOnQuery(PgProxy::OnQuery::Hold);
    for (int i = 0; i < 2; ++i) {
        log.clear();
        EXPECT_EQ(tick(), -1);
        EXPECT_GE(lastSeconds, 2.0);
        EXPECT_LT(lastSeconds, 2.5);
        EXPECT_NE(log.text().find("Debug: Statement timed out after 2 s: SELECT 1\n"),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(log.text().find("Disconnected from"), std::string::npos) << log.text();
    }
    // Once the server answers again, the next tick scores again, with no press.
    server.proxy().setOnQuery(PgProxy::OnQuery::Forward);
    EXPECT_EQ(tick(), 1);
    // Two held statements and the one that was answered make 3. A retry after a timeout would
    // raise the number, and would also push the tick past the 2.5 s allowed above.
    EXPECT_EQ(server.proxy().queries(), 3) << "no statement was retried";
}

TEST_F(SqlSelectProbe, LibpqVariablesDoNotSendTheProbeElsewhere) {
    // The real server behind the test host's address only, and another server on another
    // loopback address, where PGHOSTADDR points.
    ProxiedCluster server(host);
    // Silent, so that a connection sent here by mistake would time out and fail the score, besides
    // being counted.
    TestHttpServer elsewhere("127.0.0.2", 9567);
    elsewhere.setBehaviour(TestHttpServer::Behaviour::Silent);
    // Each of these is a setting libpq takes from the environment. PGHOSTADDR would move the
    // connection even though a host is given, PGSERVICE names a service that does not exist, and
    // PGTARGETSESSIONATTRS would turn down a primary server.
    const std::vector<std::pair<const char*, const char*>> variables = {
        {"PGHOSTADDR", "127.0.0.2"},      {"PGHOST", "127.0.0.2"},
        {"PGSSLMODE", "require"},         {"PGOPTIONS", "-c statement_timeout=1"},
        {"PGSERVICE", "no_such_service"}, {"PGTARGETSESSIONATTRS", "standby"},
    };
    for (const auto& [name, value] : variables) {
        setenv(name, value, 1);
    }
    setenv("NETCHECK_TEST_SENTINEL", "stays", 1);
    // What netcheck's main does first, while it has one thread.
    PGEnvironment::removeTargetVariables();
    // Ticks never write the environment: a reader on another thread sees it unchanged.
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    std::atomic<int> reads{0};
    // The reader starts after the variables are set and removed, and is joined before the sentinel
    // is unset. Reading the environment while another thread writes it is a data race, so the test
    // itself must not write while the reader runs.
    std::thread reader([&] {
        while (!done) {
            const char* sentinel = std::getenv("NETCHECK_TEST_SENTINEL");
            // Adds 1 for each read that finds the sentinel missing or altered, or PGHOSTADDR back
            // again.
            changes += sentinel == nullptr || std::string(sentinel) != "stays" ||
                       std::getenv("PGHOSTADDR") != nullptr;
            ++reads;
        }
    });
    int score = tick() + tick();
    done = true;
    reader.join();
    unsetenv("NETCHECK_TEST_SENTINEL");
    EXPECT_EQ(score, 2) << log.text();
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_EQ(server.proxy().connections(), 2);
    // Without at least one read, a count of 0 changes would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(changes, 0) << "the environment changed while ticks ran";
    for (const auto& [name, value] : variables) {
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    }
}

TEST_F(SqlSelectProbe, LoginFailuresAreClassedInAnyLanguage) {
    struct Case {
        const char* name;
        // before causes the fault and after undoes it. The loop calls after straight behind the
        // tick and ahead of the checks, so that a wrong class in one case does not disturb the
        // next.
        std::function<void()> before;
        std::function<void()> after;
        FailureClass failure;
        std::string words;
    };
    const std::string password = std::getenv("TORVO_PG_PASSWORD");
    // Refers to password rather than copying it, so password has to outlive the cases that hold
    // this function.
    auto restorePassword = [&] { setenv("TORVO_PG_PASSWORD", password.c_str(), 1); };
    const Case cases[] = {
        {"wrong password", [] { setenv("TORVO_PG_PASSWORD", "Wr0ng", 1); }, restorePassword,
         FailureClass::Auth, "Password rejected"},
        {"role may not log in", [] { PgCluster::psql("ALTER ROLE torvo_admin NOLOGIN"); },
         [] { PgCluster::psql("ALTER ROLE torvo_admin LOGIN"); }, FailureClass::LoginDenied,
         "Login not allowed"},
        {"no password", [] { unsetenv("TORVO_PG_PASSWORD"); }, restorePassword,
         FailureClass::NoPassword, "No password set"},
        {"server stopped", [] { PgCluster::stop(); }, [] { PgCluster::start(); },
         FailureClass::Refused, "Connection refused"},
    };
    const char* german = "de_DE.UTF-8";
    // English comes first because the switch to German is made once and then stays for the whole
    // second pass; the settings are put back after the loop.
    for (bool inGerman : {false, true}) {
        std::string language = inGerman ? "German" : "English";
        if (inGerman) {
            // Two sides have to change language: the server, whose setting takes effect only when
            // its configuration is reloaded, and libpq in this process, which follows the locale
            // set below.
            PgCluster::psql("ALTER SYSTEM SET lc_messages = 'de_DE.UTF-8'");
            PgCluster::psql("SELECT pg_reload_conf()");
            ASSERT_NE(std::setlocale(LC_ALL, german), nullptr) << "locale " << german;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(language + ": " + c.name);
            runner->startTimerForTestMode(ProbeModes::select);
            c.before();
            timers->fire();
            c.after();
            const TickRecord& record = runner->statistics().recent().back();
            EXPECT_EQ(record.outcome.failure, c.failure) << record.outcome.detail.value_or("");
            EXPECT_EQ(failureClassWords(*record.outcome.failure), c.words);
            // With no password, the detail must tell the user which variable to set.
            if (c.failure == FailureClass::NoPassword) {
                EXPECT_NE(record.outcome.detail.value_or("").find("TORVO_PG_PASSWORD"),
                          std::string::npos);
            }
            if (inGerman && c.failure == FailureClass::Auth) {
                // The server really spoke German: the class did not come from its words.
                EXPECT_EQ(record.outcome.detail.value_or("").find("password authentication"),
                          std::string::npos)
                    << record.outcome.detail.value_or("");
            }
        }
    }
    // The locale belongs to the whole process and the setting to the whole cluster, so both are
    // put back for the tests that compare English texts word for word.
    std::setlocale(LC_ALL, "C");
    PgCluster::psql("ALTER SYSTEM RESET lc_messages");
    PgCluster::psql("SELECT pg_reload_conf()");
}

TEST_F(SqlSelectProbe, EachFaultIsRecordedWithItsClassAndPhases) {
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> after;
        std::optional<FailureClass> failure;
        std::vector<std::string> phases;
    };
    const std::string password = std::getenv("TORVO_PG_PASSWORD");
    // Owned here so that a case's before can create a server and its after can destroy it. The
    // cases refer to these two pointers, which must therefore be declared ahead of them.
    std::unique_ptr<TestHttpServer> silent;
    std::unique_ptr<ProxiedCluster> proxied;
    const std::vector<std::string> all = {"connect", "query", "close"};
    // A login that fails has only the connect phase: there is no session to query or to close.
    // Once the login succeeds, all three phases are recorded, even when the statement fails or the
    // connection is lost.
    const std::vector<std::string> login = {"connect"};
    const Case cases[] = {
        {"server up", [] {}, [] {}, std::nullopt, all},
        {"server stopped", [] { PgCluster::stop(); }, [] { PgCluster::start(); },
         FailureClass::Refused, login},
        {"wrong password", [] { setenv("TORVO_PG_PASSWORD", "Wr0ng", 1); },
         [&] { setenv("TORVO_PG_PASSWORD", password.c_str(), 1); }, FailureClass::Auth, login},
        {"no password", [] { unsetenv("TORVO_PG_PASSWORD"); },
         [&] { setenv("TORVO_PG_PASSWORD", password.c_str(), 1); }, FailureClass::NoPassword,
         login},
        {"silent port",
         [&] {
             // The cluster has to leave the port before the silent server can take it; after
             // undoes the two steps in the opposite order.
             PgCluster::stop();
             silent = std::make_unique<TestHttpServer>(host, 9567);
             silent->setBehaviour(TestHttpServer::Behaviour::Silent);
         },
         [&] {
             silent.reset();
             PgCluster::start();
         },
         FailureClass::Timeout, login},
        {"query error",
         [&] {
             proxied = std::make_unique<ProxiedCluster>(host);
             proxied->proxy().setOnQuery(PgProxy::OnQuery::AnswerWithError);
         },
         [&] { proxied.reset(); }, FailureClass::Query, all},
        {"cut, server stopped",
         [&] {
             proxied = std::make_unique<ProxiedCluster>(host);
             proxied->proxy().setOnQuery(PgProxy::OnQuery::Cut);
         },
         [&] { proxied.reset(); }, FailureClass::Lost, all},
        {"stalled statement",
         [&] {
             proxied = std::make_unique<ProxiedCluster>(host);
             proxied->proxy().setOnQuery(PgProxy::OnQuery::Hold);
         },
         [&] { proxied.reset(); }, FailureClass::Timeout, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner->startTimerForTestMode(ProbeModes::select); // each case in a run of its own
        c.before();
        timers->fire();
        c.after();
        // Not an ASSERT: a case without a record is reported and skipped, the other cases still
        // run, and back() is not called on an empty list.
        EXPECT_EQ(runner->statistics().recent().size(), 1u);
        if (runner->statistics().recent().empty()) {
            continue;
        }
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_EQ(record.mode, "select");
        EXPECT_EQ(record.outcome.failure, c.failure) << record.outcome.detail.value_or("");
        // The fields must agree with each other: a tick is ok exactly when it has no failure
        // class, and it has a detail exactly when it has one.
        EXPECT_EQ(record.outcome.ok, !c.failure.has_value());
        EXPECT_EQ(record.outcome.detail.has_value(), c.failure.has_value());
        std::vector<std::string> phases;
        // Only the names are kept, in the order in which they were recorded; the times differ from
        // run to run.
        for (const auto& [name, ms] : record.outcome.phases) {
            phases.push_back(name);
        }
        EXPECT_EQ(phases, c.phases);
        EXPECT_EQ(record.toJson().find(password), std::string::npos);
    }
    // A delegate that keeps a latch: a good tick after it is a query failure.
    latched = true;
    timers->fire();
    EXPECT_EQ(runner->statistics().recent().back().outcome.failure, FailureClass::Query);
}

TEST_F(SqlSelectProbe, OnlyOneRowHoldingOneAnswersSelectOne) {
    // Fake servers on the test port: each logs in at once and answers the statement its way.
    struct Case {
        const char* name;
        std::string answer;
        bool ok;
        std::string detail;
    };
    // ready comes once, at the end of an answer, so in "two results" both rows belong to the same
    // statement. The COPY answer has no ready, because the server would now be waiting for data.
    const Case cases[] = {
        {"one row holding 1", row("1") + done(1) + ready, true, ""},
        {"a COPY IN", FakePgServer::message('G', std::string("\0\0\0", 3)), false,
         "SELECT 1 was answered with a PGRES_COPY_IN result"},
        {"no row",
         FakePgServer::message(
             'T', std::string("\0\1?column?\0\0\0\0\0\0\0\0\0\0\x17\0\4\xff\xff\xff\xff\0\0", 29)) +
             done(0) + ready,
         false, "SELECT 1 was answered with 0 rows of 1 column"},
        {"another value", row("2") + done(1) + ready, false,
         "SELECT 1 was answered with the value \"2\""},
        {"two results", row("1") + done(1) + row("1") + done(1) + ready, false,
         "SELECT 1 was answered with 2 results"},
    };
    // Declared outside the loop, so it lasts longer than every fake server that uses the port in
    // the meantime.
    StoppedCluster stopped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePgServer fake(host, 9567, [&](FakePgServer& server, int fd) {
            // The login is accepted at once, without a password and without waiting for the
            // client's first message.
            server.send(fd, FakePgServer::authentication(0) + ready);
            if (server.readMessage(fd).starts_with("Q")) {
                server.send(fd, c.answer);
            }
            // Reads on until there is nothing more, which keeps the connection open so that the
            // probe is the one to end it. A hangup here could be taken for a lost connection
            // instead of a wrong answer.
            while (!server.readMessage(fd).empty()) {
            }
        });
        runner->startTimerForTestMode(ProbeModes::select); // a run of its own: one tick, one record
        timers->fire();
        EXPECT_EQ(runner->successes(), c.ok ? 1 : -1);
        if (runner->statistics().recent().size() != 1) {
            ADD_FAILURE() << "the tick left no record";
            continue;
        }
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_EQ(record.outcome.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(record.outcome.failure, FailureClass::Protocol);
            EXPECT_EQ(record.outcome.detail, c.detail);
        }
    }
}

TEST_F(SqlSelectProbe, PasswordFilesSupplyThePasswordAsLibpqReadsThem) {
    const std::string password = std::getenv("TORVO_PG_PASSWORD");
    // The middle of a password file's line: database and user, between the host and port before it
    // and the password after it. A line counts only if all four match, or have a * in their place.
    const std::string entry = ":kbtdata_zel_voting:torvo_admin:";
    const std::string line = host + ":9567" + entry + password;
    TemporaryFolder folder;
    const std::string home = folder.path() / "home";
    const std::string dotPgpass = home + "/.pgpass";
    const std::string elsewhere = folder.path() / "elsewhere" / "passwords";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(folder.path() / "elsewhere");
    // A file of 100 MB: no line break in it, zeros (as truncate makes it) or a letter.
    enum class Kind { File, Fifo, Zeros, OneLine };
    // A case names one file and how to make it, the variables set besides HOME, and what to
    // expect: no failure class means that the right password was found.
    struct Case {
        const char* name;
        std::string path; // written as a file of its own; ~/.pgpass unless PGPASSFILE names it
        std::string text;
        mode_t mode;
        std::vector<std::pair<const char*, const char*>> variables; // beyond HOME
        std::optional<FailureClass> failure;
        std::string warning; // a log line each tick
        Kind kind = Kind::File;
    };
    const std::string plain = "WARNING: password file \"" + elsewhere + "\" is not a plain file";
    const std::string large =
        "WARNING: password file \"" + elsewhere + "\" is larger than 16 MiB; it is ignored";
    // Some variables hold pointers into elsewhere and password, so those strings must stay alive
    // and unchanged while the cases are in use.
    const Case cases[] = {
        {".pgpass for the address and port 9567",
         dotPgpass,
         "# netcheck\n" + host + ":9566" + entry + "not-this-one\n" + line + "\n",
         0600,
         {},
         std::nullopt,
         ""},
        {"* for the port",
         dotPgpass,
         host + ":*" + entry + password + "\n",
         0600,
         {},
         std::nullopt,
         ""},
        {"readable by group and others",
         dotPgpass,
         line + "\n",
         0644,
         {},
         FailureClass::NoPassword,
         "WARNING: password file \"" + dotPgpass +
             "\" has group or world access; permissions should be u=rw (0600) or less"},
        {"PGPASSFILE",
         elsewhere,
         line + "\n",
         0600,
         {{"PGPASSFILE", elsewhere.c_str()}},
         std::nullopt,
         ""},
        {"a line for another port only",
         dotPgpass,
         host + ":9566" + entry + password + "\n",
         0600,
         {},
         FailureClass::NoPassword,
         ""},
        {"PGPASSFILE names a FIFO",
         elsewhere,
         "",
         0600,
         {{"PGPASSFILE", elsewhere.c_str()}},
         FailureClass::NoPassword,
         plain,
         Kind::Fifo},
        {"PGPASSFILE names 100 MB of zeros",
         elsewhere,
         "",
         0600,
         {{"PGPASSFILE", elsewhere.c_str()}},
         FailureClass::NoPassword,
         large,
         Kind::Zeros},
        {"PGPASSFILE names 100 MB on one line",
         elsewhere,
         "",
         0600,
         {{"PGPASSFILE", elsewhere.c_str()}},
         FailureClass::NoPassword,
         large,
         Kind::OneLine},
        {"a wrong password in the file",
         dotPgpass,
         host + ":9567" + entry + "Wr0ng\n",
         0600,
         {},
         FailureClass::Auth,
         ""},
        {"PGPASSWORD comes before the file",
         dotPgpass,
         line + "\n",
         0600,
         {{"PGPASSWORD", "Wr0ng"}},
         FailureClass::Auth,
         ""},
        {"an empty PGPASSWORD leaves it to the file",
         dotPgpass,
         line + "\n",
         0600,
         {{"PGPASSWORD", ""}},
         std::nullopt,
         ""},
        {"TORVO_PG_PASSWORD comes before both",
         dotPgpass,
         line + "\n",
         0600,
         {{"TORVO_PG_PASSWORD", "Wr0ng"}, {"PGPASSWORD", password.c_str()}},
         FailureClass::Auth,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case. The three password variables are unset first, so that only the
        // ones a case names are in force, and HOME leads to the temporary folder instead of the
        // user's own .pgpass.
        ScopedEnvironment environment;
        environment.set("HOME", home);
        environment.unset("TORVO_PG_PASSWORD");
        environment.unset("PGPASSWORD");
        environment.unset("PGPASSFILE");
        for (const auto& [name, value] : c.variables) {
            environment.set(name, value);
        }
        // Files of the case before must go: mkfifo fails on a path that exists, and opening a
        // leftover FIFO for writing would wait for a reader. Removing a file that is not there is
        // no error.
        std::filesystem::remove(dotPgpass);
        std::filesystem::remove(elsewhere);
        if (c.kind == Kind::Fifo) {
            ASSERT_EQ(mkfifo(c.path.c_str(), c.mode), 0);
        } else if (c.kind == Kind::Zeros || c.kind == Kind::OneLine) {
            // Opening the stream creates the file. For OneLine it is filled with 100 MB of
            // letters, and the resize below changes nothing; for Zeros it stays empty, and the
            // resize extends it with zeros. Both are far above the 16 MiB limit.
            std::ofstream file(c.path);
            if (c.kind == Kind::OneLine) {
                file << std::string(100 << 20, 'a');
            }
            file.close();
            std::filesystem::resize_file(c.path, 100 << 20);
            std::filesystem::permissions(c.path, static_cast<std::filesystem::perms>(c.mode));
        } else {
            std::ofstream(c.path) << c.text;
            // Set explicitly, since the mode of a new file depends on the process's umask and the
            // mode decides whether the file is used: 0600 is accepted, 0644 is not.
            std::filesystem::permissions(c.path, static_cast<std::filesystem::perms>(c.mode));
        }
        runner->startTimerForTestMode(ProbeModes::select); // a run of its own
        log.clear();
        std::string written = StandardError::of([&] {
            // Two ticks, because a warning has to come at each tick and not only at the first;
            // that is why 2 warnings are expected further down.
            for (int tick = 0; tick < 2; ++tick) {
                timers->fire();
            }
        });
        // Every warning is one of our lines; libpq writes none of its own.
        EXPECT_EQ(written.find("\nWARNING"), std::string::npos) << written;
        // The search above needs a line break before the word, so a warning at the very start of
        // the output has to be looked for separately.
        EXPECT_FALSE(written.starts_with("WARNING")) << written;
        const auto& recent = runner->statistics().recent();
        ASSERT_EQ(recent.size(), 2u);
        for (const TickRecord& record : recent) {
            EXPECT_EQ(record.outcome.failure, c.failure) << record.outcome.detail.value_or("");
            // Whatever the file, the tick ends within its limit and half a second.
            EXPECT_LT(record.ms, ProbeModes::selectLimitSeconds * 1000 + 500);
        }
        const std::string detail = recent.back().outcome.detail.value_or("");
        // Compared as a string_view, because comparing the bare char pointer with a literal would
        // compare addresses, not texts.
        if (std::string_view(c.name) == "a wrong password in the file") {
            // libpq's own hint when the password it took from the file was rejected.
            EXPECT_TRUE(detail.ends_with("password retrieved from file \"" + dotPgpass + "\"\n"))
                << detail;
        } else {
            EXPECT_EQ(detail.find("password retrieved from file"), std::string::npos) << detail;
        }
        auto lines = log.lines();
        size_t warnings = 0;
        for (const std::string& logged : lines) {
            // Adds 1 for each entry that starts this way, since true counts as 1. Counting every
            // password file warning also catches one that a case does not expect.
            warnings += logged.starts_with("WARNING: password file");
        }
        EXPECT_EQ(warnings, c.warning.empty() ? 0u : 2u) << log.text();
        if (!c.warning.empty()) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.warning), lines.end()) << log.text();
        }
    }
}

TEST_F(SqlSelectProbe, AServerThatKeepsSendingNeitherHoldsATickNorChangesItsClass) {
    std::string notices;
    // Builds at least 1 MiB of whole messages, so that the stream can send large pieces and always
    // ends a piece at a message's end.
    while (notices.size() < 1024 * 1024) {
        notices += FakePgServer::message(
            'N', FakePgServer::fields({{'S', "NOTICE"}, {'C', "00000"}, {'M', "more"}}));
    }
    auto stream = [notices](FakePgServer& server, int fd) {
        // Goes on until a send fails, that is, until the client has closed the connection; the
        // server never stops by itself.
        while (server.send(fd, notices)) {
        }
    };
    struct Case {
        const char* name;
        FakePgServer::Script script;
        std::optional<FailureClass> failure;
    };
    // In each case the message that decides the tick comes before the stream. The notices that
    // follow must neither delay the result nor replace it with a timeout or a lost connection.
    const Case cases[] = {
        {"a refused clear-text request, then a stream",
         [&](FakePgServer& server, int fd) {
             server.send(fd, FakePgServer::authentication(3));
             stream(server, fd);
         },
         FailureClass::InsecureAuth},
        {"a rejected password, then a stream",
         [&](FakePgServer& server, int fd) {
             server.send(fd,
                         FakePgServer::message(
                             'E', FakePgServer::fields({{'S', "FATAL"},
                                                        {'C', "28P01"},
                                                        {'M', "password authentication failed"}})));
             stream(server, fd);
         },
         FailureClass::Auth},
        {"SELECT 1 answered, then a stream",
         [&](FakePgServer& server, int fd) {
             server.send(fd, FakePgServer::authentication(0) + ready);
             if (server.readMessage(fd).starts_with("Q")) {
                 server.send(fd, row("1") + done(1) + ready);
             }
             stream(server, fd);
         },
         std::nullopt},
    };
    StoppedCluster stopped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One server for all four ticks, so that anything an earlier tick left running would show
        // in the time or the class of a later one.
        FakePgServer fake(host, 9567, c.script);
        runner->startTimerForTestMode(ProbeModes::select);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("tick " + std::to_string(i + 1));
            auto start = std::chrono::steady_clock::now();
            timers->fire();
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            EXPECT_LT(took.count(), ProbeModes::selectLimitSeconds + 0.5);
            const auto& recent = runner->statistics().recent();
            // Each firing adds exactly one record, so after the third one, with i at 2, there must
            // be 3.
            ASSERT_EQ(recent.size(), static_cast<size_t>(i + 1));
            EXPECT_EQ(recent.back().outcome.failure, c.failure)
                << recent.back().outcome.detail.value_or("");
        }
    }
}

TEST_F(SqlSelectProbe, AServerThatTakesNoConnectionNowSaysWhyWithItsSqlstate) {
    std::vector<std::unique_ptr<TorvoPGSession>> held;
    // Sessions of the probe's role, opened until the server turns one away (bounded by the
    // cluster's max_connections of 40).
    auto holdEveryConnection = [&held] {
        for (int i = 0; i < 40; ++i) {
            auto session = std::make_unique<TorvoPGSession>(PgCluster::probeSettings());
            // The session that is turned away is checked and dropped; those before it stay in held
            // and keep their places on the server until held is cleared.
            if (!session->connect()) {
                EXPECT_EQ(session->lastFailure(), FailureClass::ServerBusy);
                EXPECT_EQ(session->lastSqlstate(), "53300");
                return;
            }
            held.push_back(std::move(session));
        }
        ADD_FAILURE() << "the server took 40 sessions";
    };
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> after;
        FailureClass failure;
        std::string words;
        std::string sqlstate;
    };
    const Case cases[] = {
        {"max_connections reached", holdEveryConnection, [&held] { held.clear(); },
         FailureClass::ServerBusy, "Server has no free connection", "53300"},
        {"the role's CONNECTION LIMIT 0",
         [] { PgCluster::psql("ALTER ROLE torvo_admin CONNECTION LIMIT 0"); },
         [] { PgCluster::psql("ALTER ROLE torvo_admin CONNECTION LIMIT -1"); },
         FailureClass::ServerBusy, "Server has no free connection", "53300"},
        {"a smart shutdown with a session open",
         [&held] {
             held.push_back(std::make_unique<TorvoPGSession>(PgCluster::probeSettings()));
             EXPECT_TRUE(held.back()->connect());
             PgCluster::smartStop();
         },
         [&held] {
             held.clear();
             EXPECT_TRUE(waitUntil(std::chrono::seconds(10), PgCluster::stopped));
             PgCluster::start();
         },
         FailureClass::ServerUnavailable, "Server not accepting connections", "57P03"},
        {"a standby with hot_standby off", PgCluster::startStandby, PgCluster::endStandby,
         FailureClass::ServerUnavailable, "Server not accepting connections", "57P03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner->startTimerForTestMode(ProbeModes::select); // a run of its own: one tick, one record
        {
            c.before();
            // A guard that runs after when the block ends, however it ends. A shared_ptr calls its
            // deleter even for a null pointer, which a unique_ptr would not do.
            std::shared_ptr<void> restore(nullptr, [&c](void*) { c.after(); });
            timers->fire();
        }
        if (runner->statistics().recent().size() != 1) {
            ADD_FAILURE() << "the tick left no record";
            continue;
        }
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_EQ(record.outcome.failure, c.failure) << record.outcome.detail.value_or("");
        // A missing class is read as Other, so the comparison of the words fails in the ordinary
        // way instead of reading an empty optional.
        EXPECT_EQ(failureClassWords(record.outcome.failure.value_or(FailureClass::Other)), c.words);
        EXPECT_TRUE(record.outcome.detail.value_or("").starts_with("SQLSTATE " + c.sqlstate + ": "))
            << record.outcome.detail.value_or("");
    }
    // The server takes the probe again.
    EXPECT_EQ(tick(), 1);
}

TEST_F(SqlSelectProbe, TheSqlstateThatEndsAStatementIsInTheDetail) {
    const std::string text = "canceling statement due to statement timeout";
    // A code of another shape is a peer's text, not a SQLSTATE: it is not named.
    const std::pair<std::string, std::string> cases[] = {
        {"57014", "SQLSTATE 57014: ERROR:  " + text + "\n"},
        {"5701\x1b", "ERROR:  " + text + "\n"},
        {"<b>57014</b>", "ERROR:  " + text + "\n"},
    };
    StoppedCluster stopped;
    // All three codes give the class Query. Only the first is named in the detail; for the other
    // two the detail begins with the server's "ERROR:", and nothing of the odd code appears in it.
    for (const auto& [code, detail] : cases) {
        SCOPED_TRACE(code);
        FakePgServer fake(host, 9567, [&](FakePgServer& server, int fd) {
            server.send(fd, FakePgServer::authentication(0) + ready);
            if (server.readMessage(fd).starts_with("Q")) {
                // The error is followed by ready, so the statement has failed but the connection
                // is still usable, and the tick must not be classed as a lost connection.
                server.send(
                    fd, FakePgServer::message(
                            'E', FakePgServer::fields({{'S', "ERROR"}, {'C', code}, {'M', text}})) +
                            ready);
            }
            while (!server.readMessage(fd).empty()) {
            }
        });
        runner->startTimerForTestMode(ProbeModes::select); // a run of its own: one tick, one record
        timers->fire();
        if (runner->statistics().recent().size() != 1) {
            ADD_FAILURE() << "the tick left no record";
            continue;
        }
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_EQ(record.outcome.failure, FailureClass::Query);
        EXPECT_EQ(record.outcome.detail, detail);
    }
}
