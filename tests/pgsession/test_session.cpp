// The database session against a real PostgreSQL server.
#include "FakePgServer.h"
#include "PgCluster.h"
#include "ProxiedCluster.h"
#include "SessionTestKit.h"
#include "StandardError.h"
#include "StoppedCluster.h"
#include "WaitUntil.h"
#include "pgsession/TorvoPGSession.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The text by which the session names its connection in the log, for the database and host of
// probeSettings. Expected lines throughout the file are built from it.
const std::string description = "kbtdata_zel_voting on 127.0.0.1";
const std::string connected = "Debug: Successfully connected to " + description;
const std::string disconnected = "Debug: Disconnected from " + description;
// "Debug: <number>ms to execute <sql>"
bool isTiming(const std::string& line, const std::string& sql) {
    const std::string head = "Debug: ";
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a test for the prefix.
    if (line.rfind(head, 0) != 0) {
        return false;
    }
    char* end = nullptr;
    // For "Debug: 1.25ms to execute SELECT 1" the number read is 1.25 and end points at "ms to
    // execute SELECT 1". An end that hasn't moved means there was no number. The whole rest is
    // compared, so extra text after the statement fails too.
    double ms = std::strtod(line.c_str() + head.size(), &end);
    return end != line.c_str() + head.size() && ms >= 0 &&
           std::string(end) == "ms to execute " + sql;
}

// The tests connect a session to the test cluster, or to a proxy or a scripted server in its
// place, and judge it by three records: its log lines, the calls its delegate received and what
// the server saw. The delegate's calls show up among the log lines, so one list can check the
// order of both.
class Session : public LoggedTest {
  protected:
    // Shared by the sessions a test makes, so its errors and counts add up across them unless the
    // test clears them.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    // The session comes back unconnected, so a test can still change it or clear the log before it
    // connects.
    std::unique_ptr<TorvoPGSession>
    makeSession(std::shared_ptr<TorvoPGConnectionSettings> s = PgCluster::probeSettings()) {
        auto session = std::make_unique<TorvoPGSession>(std::move(s));
        session->setDelegate(delegate);
        return session;
    }
    // Names the server process behind the connection: the same number means the same connection,
    // another one a new login. It runs a statement, so it leaves a timing line in the log and
    // would itself set off a reset on a lost connection.
    std::string backendPid(TorvoPGSession& session) {
        auto table = session.execute("SELECT pg_backend_pid() AS pid");
        return table ? table->resultsArray().at(0).at("pid") : "";
    }
};

} // namespace

TEST_F(Session, ConnectExecuteDisconnect) {
    auto session = makeSession();
    ASSERT_TRUE(session->connect());
    EXPECT_TRUE(session->isConnected());
    auto table = session->execute("SELECT 1");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->valueForColumnAtRow(0, 0), "1");
    session->disconnect();
    EXPECT_FALSE(session->isConnected());
    auto lines = log.lines();
    // The connection string, the connect, the statement and the disconnect, and nothing else. The
    // password is not part of the logged string.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], " host=127.0.0.1  dbname=kbtdata_zel_voting  user=torvo_admin  port=9567 "
                        " sslmode=disable  connect_timeout=2 ");
    EXPECT_EQ(lines[1], connected);
    EXPECT_TRUE(isTiming(lines[2], "SELECT 1")) << lines[2];
    EXPECT_EQ(lines[3], disconnected);
    // The key comes from the settings, so it can be asked for after the disconnect.
    EXPECT_EQ(session->uniqueSessionCacheKey(), "kbtdata_zel_voting@127.0.0.1:9567");
}

TEST_F(Session, SecondConnectBypassesAndKeepsTheConnection) {
    auto session = makeSession();
    ASSERT_TRUE(session->connect());
    std::string pid = backendPid(*session);
    EXPECT_TRUE(session->connect());
    EXPECT_GE(indexOf("Debug: Bypassing connection to " + description +
                      " because a connection is already established"),
              0);
    // An unchanged backend shows that the second connect kept the login, where its return value
    // alone would not.
    EXPECT_EQ(backendPid(*session), pid);
}

TEST_F(Session, NoSettingsRefusesToConnect) {
    TorvoPGSession session(nullptr);
    EXPECT_FALSE(session.connect());
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Debug: Refusing to connect with nil connectionSettings object."});
    // Being refused for want of settings is not a connection error, so no text is stored.
    EXPECT_FALSE(session.connectionError().has_value());
    EXPECT_FALSE(session.uniqueSessionCacheKey().has_value());
}

TEST_F(Session, FailedConnectsStoreAndLogTheLibraryText) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(TorvoPGConnectionSettings&);
        std::string error;
    };
    const Case cases[] = {
        {"refused port", [](TorvoPGConnectionSettings& s) { s.setPort("9599"); },
         "connection to server at \"127.0.0.1\", port 9599 failed: Connection refused\n\tIs the "
         "server running on that host and accepting TCP/IP connections?\n"},
        {"wrong password", [](TorvoPGConnectionSettings& s) { s.setPassword("not-the-password"); },
         "connection to server at \"127.0.0.1\", port 9567 failed: FATAL:  password "
         "authentication failed for user \"torvo_admin\"\n"},
        {"unknown database", [](TorvoPGConnectionSettings& s) { s.setDatabase("no_such_db"); },
         "connection to server at \"127.0.0.1\", port 9567 failed: FATAL:  database \"no_such_db\" "
         "does not exist\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto settings = PgCluster::probeSettings();
        c.change(*settings);
        auto session = makeSession(settings);
        EXPECT_FALSE(session->connect()) << c.name;
        EXPECT_FALSE(session->isConnected());
        EXPECT_EQ(session->connectionError(), c.error) << c.name;
        // The last line is compared because the connection string is logged ahead of it.
        EXPECT_EQ(log.lines().back(), "Debug: There was an error connecting to " +
                                          settings->connectionDescription() + ": " + c.error);
        // Nothing is held: disconnect has nothing to close and logs nothing.
        log.clear();
        session->disconnect();
        EXPECT_TRUE(log.lines().empty());
        // A later good connect leaves the old error text in place.
        session->setConnectionSettings(PgCluster::probeSettings());
        EXPECT_TRUE(session->connect()) << c.name;
        // The stored text tells of the last failure and says nothing about the present state;
        // isConnected does that.
        EXPECT_EQ(session->connectionError(), c.error);
        session->disconnect();
    }
}

TEST_F(Session, HostNameWithBlanksAndKeywordsStaysOneHostName) {
    auto settings = PgCluster::probeSettings();
    // Put into the connection string without quotes, this would read as host x and a second dbname
    // setting. The error must name the whole text as one host.
    settings->setHostname("x dbname=other");
    auto session = makeSession(settings);
    EXPECT_FALSE(session->connect());
    ASSERT_TRUE(session->connectionError());
    // Just the front part is compared, since the resolver's reason that follows it differs between
    // systems.
    EXPECT_NE(session->connectionError()->find("could not translate host name \"x dbname=other\""),
              std::string::npos)
        << *session->connectionError();
}

TEST_F(Session, QuotedValuesSurviveTheRoundTrip) {
    // SQL doubles the quote and C++ the backslash; the password is it's a\b, with the two
    // characters that need escaping in a connection string.
    PgCluster::psql("DROP ROLE IF EXISTS quirky; CREATE ROLE quirky LOGIN PASSWORD 'it''s a\\b'; "
                    "GRANT CONNECT ON DATABASE kbtdata_zel_voting TO quirky");
    auto settings = PgCluster::probeSettings();
    settings->setUser("quirky");
    settings->setPassword("it's a\\b");
    // The value has a blank in it, so it too depends on being quoted in the connection string.
    settings->setOptions("-c application_name=netcheck_round_trip");
    auto session = makeSession(settings);
    ASSERT_TRUE(session->connect()) << TextFormat::object(session->connectionError());
    auto table =
        session->execute("SELECT current_user AS u, current_setting('application_name') AS a");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->resultsArray().at(0),
              (TorvoPGResult::Row{{"u", "quirky"}, {"a", "netcheck_round_trip"}}));
    session->disconnect();
    for (const auto& line : log.lines()) {
        // Inside a connection string the password would appear as it\'s, so finding that piece in
        // a line would mean the log gives it away.
        EXPECT_EQ(line.find("it\\'s"), std::string::npos);
    }
}

TEST_F(Session, ExecuteWhenNotConnectedIsRefused) {
    auto session = makeSession();
    // Counting from here leaves out whatever earlier tests wrote to the server's log.
    size_t mark = PgCluster::serverLog().size();
    EXPECT_EQ(session->execute("SELECT 42"), nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Debug: Refusing to execute a query when we're not connected. "
                               "Query is SELECT 42"});
    EXPECT_TRUE(delegate->errors.empty());
    EXPECT_EQ(delegate->fatalDisconnects, 0);
    // The refusal happens in the session itself; the statement never reaches the server.
    EXPECT_EQ(PgCluster::countInLog("SELECT 42", mark), 0u);
}

TEST_F(Session, SqlErrorIsLoggedReportedAndDisconnects) {
    const std::string error =
        "ERROR:  syntax error at or near \"SELEC\"\nLINE 1: SELEC 1\n        ^\n";
    // Asks the session about its state from inside the callback. That shows the report comes while
    // the connection is still open, which a check after execute could not tell.
    class CheckingDelegate : public RecordingDelegate {
      public:
        TorvoPGSession* session = nullptr;
        bool connectedDuringReport = false;
        void sqlErrorReceived(const Text& e) override {
            connectedDuringReport = session->isConnected();
            RecordingDelegate::sqlErrorReceived(e);
        }
    };
    auto checking = std::make_shared<CheckingDelegate>();
    auto session = makeSession();
    session->setDelegate(checking);
    // The delegate has to know its session before a statement can fail, as the callback uses the
    // pointer without a test.
    checking->session = session.get();
    ASSERT_TRUE(session->connect());
    log.clear();
    EXPECT_EQ(session->execute("SELEC 1"), nullptr);
    // The order is fixed: log the error, tell the delegate, then disconnect.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Debug: SQL Error: " + error,
                                                     "delegate: sqlErrorReceived", disconnected}));
    EXPECT_EQ(checking->errors, std::vector<Text>{error});
    EXPECT_TRUE(checking->connectedDuringReport);
    EXPECT_FALSE(session->isConnected());
    log.clear();
    EXPECT_EQ(session->execute("SELECT 1"), nullptr);
    // After an SQL error the session doesn't reconnect by itself: the next statement gets the one
    // line of refusal, until the caller connects again.
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(session->connect());
    EXPECT_TRUE(session->execute("SELECT 1"));
}

// A text in the server's own encoding is kept whole: the delegate gets it as it came, the log
// writes the byte that is not UTF-8 as \xe9.
TEST_F(Session, ErrorTextThatIsNotUtf8IsKept) {
    auto settings = PgCluster::probeSettings();
    settings->setOptions("-c client_encoding=LATIN1");
    auto session = makeSession(settings);
    ASSERT_TRUE(session->connect());
    log.clear();
    // Standard error is captured as well because the two differ: log.lines() holds the raw byte,
    // and it becomes \xe9 when the line is written out.
    std::string written = StandardError::of(
        [&] { EXPECT_EQ(session->execute("SELECT * FROM \"tabl\xe9\""), nullptr); });
    const std::string error = "ERROR:  relation \"tabl\xe9\" does not exist";
    // Compared as a prefix, since the server's text goes on with the place of the error in the
    // statement.
    EXPECT_EQ(log.lines().at(0).rfind("Debug: SQL Error: " + error, 0), 0u) << log.lines().at(0);
    EXPECT_NE(written.find("Debug: SQL Error: ERROR:  relation \"tabl\\xe9\" does not exist\n"),
              std::string::npos)
        << written;
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].value_or("").rfind(error, 0), 0u);
    EXPECT_FALSE(session->isConnected());
}

TEST_F(Session, EmptyStatementAndCommandsGiveEmptyTables) {
    auto session = makeSession();
    ASSERT_TRUE(session->connect());
    // All six run on one connection, in this order: the INSERT needs the temporary table made just
    // before it, which would be gone after a new login.
    for (const char* sql :
         {"", "   ", ";", "-- nothing", "CREATE TEMP TABLE t (a int)", "INSERT INTO t SELECT 1"}) {
        SCOPED_TRACE(sql);
        auto table = session->execute(sql);
        EXPECT_TRUE(table);
        EXPECT_EQ(table ? table->resultCount() : -1, 0);
        EXPECT_TRUE(isTiming(log.lines().back(), sql)) << log.lines().back();
    }
    EXPECT_TRUE(session->isConnected());
}

TEST_F(Session, TerminatedConnectionIsResetOnceAndRetried) {
    auto session = makeSession();
    ASSERT_TRUE(session->connect());
    // Noted while the connection is alive; asked for later, the statement would set off the very
    // reset under test.
    std::string pid = backendPid(*session);
    PgCluster::psql("SELECT pg_terminate_backend(" + pid + ")");
    // Taken after the psql call, so the count of logins below leaves out the one that ended the
    // backend.
    size_t mark = PgCluster::serverLog().size();
    log.clear();
    auto table = session->execute("SELECT 1");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->valueForColumnAtRow(0, 0), "1");
    auto lines = log.lines();
    // Each search starts where the one before it ended, so the three lines are found in the order
    // they must have.
    int detect = indexOf("Debug: Disconnect detected. Attempting to reset.");
    int reconnect = indexOf(connected, detect);
    int success = indexOf("Debug: Reset successful.", reconnect);
    ASSERT_GE(detect, 0);
    ASSERT_GT(reconnect, detect);
    ASSERT_GT(success, reconnect);
    EXPECT_TRUE(isTiming(lines.back(), "SELECT 1")) << lines.back();
    // The timing line is the sole one after the success: with success at index 2 it stands at 3,
    // and the list holds 4.
    EXPECT_EQ(static_cast<int>(lines.size()), success + 2);
    EXPECT_TRUE(delegate->errors.empty());
    EXPECT_EQ(delegate->fatalDisconnects, 0);
    // What reached the server: one new connection and at most two statements.
    EXPECT_EQ(PgCluster::countInLog("connection authorized: user=torvo_admin", mark), 1u);
    // The first attempt may or may not be logged before its backend dies, the retry surely is:
    // hence one or two.
    EXPECT_LE(PgCluster::countInLog("statement: SELECT 1", mark), 2u);
    EXPECT_GE(PgCluster::countInLog("statement: SELECT 1", mark), 1u);
    EXPECT_NE(backendPid(*session), pid);
}

TEST_F(Session, ServerGoneResetFailsAndTheDelegateIsTold) {
    auto session = makeSession();
    ASSERT_TRUE(session->connect());
    // The server goes down after the login, so the session still takes itself for connected when
    // it executes.
    StoppedCluster stopped;
    log.clear();
    EXPECT_EQ(session->execute("SELECT 1"), nullptr);
    // The server is up again before the checks, which work from the stored log and text; the
    // connect at the end needs it.
    stopped.start();
    const std::string refused = "connection to server at \"127.0.0.1\", port 9567 failed: "
                                "Connection refused\n\tIs the server running on that host and "
                                "accepting TCP/IP connections?\n";
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Debug: Disconnect detected. Attempting to reset.",
                  "Debug: There was an error connecting to " + description + ": " + refused,
                  "Debug: Reset failed.", "delegate: sessionFatallyDisconnected"}));
    EXPECT_EQ(delegate->fatalDisconnects, 1);
    // A lost connection is reported as a fatal disconnect and not as an SQL error, so the delegate
    // gets one call and no text.
    EXPECT_TRUE(delegate->errors.empty());
    EXPECT_EQ(session->connectionError(), refused);
    EXPECT_FALSE(session->isConnected());
    // The session comes back with a new connect once the server is up.
    EXPECT_TRUE(session->connect());
    EXPECT_TRUE(session->execute("SELECT 1"));
}

TEST_F(Session, DestroyingAConnectedSessionClosesItsConnection) {
    size_t mark = PgCluster::serverLog().size();
    std::string pid;
    {
        // The session is destroyed at the end of this block without a disconnect, which leaves
        // closing to its destructor.
        auto session = makeSession();
        ASSERT_TRUE(session->connect());
        ASSERT_TRUE(session->execute("SELECT 1"));
        pid = backendPid(*session);
    }
    // Only this backend's line counts: an earlier test's close may reach the log late. The
    // server's log lines carry the backend's pid ("%m [%p] ").
    const std::string closed = "[" + pid + "] LOG:  disconnection:";
    // The server writes its log in its own time, so the line is waited for. The wait's own result
    // can be dropped, as the count after it fails if the line never came.
    waitUntil(std::chrono::seconds(1), [&] { return PgCluster::countInLog(closed, mark) > 0; });
    EXPECT_EQ(PgCluster::countInLog(closed, mark), 1u);
}

TEST_F(Session, PropertiesHoldWhatIsSet) {
    auto session = makeSession();
    EXPECT_EQ(session->delegate(), delegate);
    session->setConnectionError("earlier");
    EXPECT_EQ(session->connectionError(), "earlier");
    auto other = PgCluster::probeSettings();
    other->setPort("9566");
    session->setConnectionSettings(other);
    // With port 9566 the key has no port part, whereas 9567 above gives one ending in ":9567".
    EXPECT_EQ(session->uniqueSessionCacheKey(), "kbtdata_zel_voting@127.0.0.1");
    session->setDelegate(nullptr);
    EXPECT_EQ(session->delegate(), nullptr);
}

namespace {

// Takes the time from the steady clock, which a change of the system's time doesn't move.
double secondsOf(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST_F(Session, StalledStatementEndsAtTheLimitWithoutARetry) {
    ProxiedCluster server("127.0.0.1");
    // The login passes through the proxy as usual and the statement then gets no answer, so
    // nothing but the session's own limit can end the wait.
    server.proxy().setOnQuery(PgProxy::OnQuery::Hold);
    auto session = makeSession();
    ASSERT_TRUE(session->connect());
    log.clear();
    std::shared_ptr<TorvoPGResult> table;
    double seconds = secondsOf([&] { table = session->execute("SELECT 1"); });
    EXPECT_EQ(table, nullptr);
    // The limit is the 2 seconds of the settings' connect_timeout. A shorter time would mean it
    // gave up early; half a second is left on top for a slow machine.
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 2.5);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Debug: Statement timed out after 2 s: SELECT 1",
                                        "delegate: sessionFatallyDisconnected"}));
    EXPECT_EQ(delegate->fatalDisconnects, 1);
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(server.proxy().queries(), 1) << "a timeout is not retried";
    EXPECT_EQ(server.proxy().connections(), 1) << "nor is the connection reset";
    // Closed, not down: disconnect has nothing to do, and a later connect works.
    log.clear();
    session->disconnect();
    EXPECT_TRUE(log.lines().empty());
    // The proxy must let statements through again before the new connect, or the last execute
    // would stall in the same way.
    server.proxy().setOnQuery(PgProxy::OnQuery::Forward);
    ASSERT_TRUE(session->connect());
    EXPECT_NE(session->execute("SELECT 1"), nullptr);
}

TEST_F(Session, ConnectionLostThenSilentStaysWithinTheWorstCase) {
    ProxiedCluster server("127.0.0.1");
    // The first statement loses its connection and the retry is held, so one execute meets both
    // kinds of failure in turn.
    server.proxy().setOnQuery(PgProxy::OnQuery::CutThenHold);
    auto session = makeSession();
    ASSERT_TRUE(session->connect());
    log.clear();
    std::shared_ptr<TorvoPGResult> table;
    double seconds = secondsOf([&] { table = session->execute("SELECT 1"); });
    EXPECT_EQ(table, nullptr);
    // The reset connects at once; the retry is held until the statement limit.
    EXPECT_GE(seconds, 2.0);
    // Eight seconds is the ceiling for four waits of 2 seconds. Here the held retry is the one
    // that runs to its limit.
    EXPECT_LT(seconds, 2.0 + 2.0 + 2.0 + 2.0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Debug: Disconnect detected. Attempting to reset.",
                               connected,
                               "Debug: Statement timed out after 2 s: SELECT 1",
                               "Debug: Reset failed.",
                               "delegate: sessionFatallyDisconnected",
                           }));
    EXPECT_FALSE(session->isConnected());
    // The original and its retry. A third would mean that the timeout had set off another reset.
    EXPECT_EQ(server.proxy().queries(), 2);
}

TEST_F(Session, ConnectEndsInTimeWhateverTheServerSends) {
    // The scripted servers below listen on the cluster's own port, so the cluster has to be down
    // before one can start.
    StoppedCluster stopped;
    struct Case {
        const char* name;
        FakePgServer::Script script;
    };
    const Case cases[] = {
        {"endless notices",
         [](FakePgServer& server, int fd) {
             std::string notice = FakePgServer::message(
                 'N', FakePgServer::fields({{'S', "NOTICE"}, {'C', "00000"}, {'M', "hello"}}));
             // Login accepted, then notices in place of ReadyForQuery.
             server.send(fd, FakePgServer::authentication(0));
             // A send fails once the client has closed its end, and that is what stops the script.
             while (server.send(fd, notice)) {
             }
         }},
        {"a byte at a time",
         [](FakePgServer& server, int fd) {
             std::string notice = FakePgServer::message(
                 'N', FakePgServer::fields({{'S', "NOTICE"}, {'C', "00000"}, {'M', "slow"}}));
             server.send(fd, FakePgServer::authentication(0));
             // The index wraps around, so the bytes form one notice after another without end.
             // With one every 100 ms there is always fresh data: a limit on silence would keep
             // starting over, and just one on the whole connect can stop it, after about 20 bytes.
             for (size_t i = 0; server.send(fd, notice.substr(i % notice.size(), 1)); ++i) {
                 usleep(100000);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One server for each row, gone at the end of the loop's body, so the next can take the
        // same port.
        FakePgServer fake("127.0.0.1", 9567, c.script);
        log.clear();
        auto session = makeSession();
        // Starts out true so that a false below can come from connect alone. Within this loop the
        // name hides the log text of the same name.
        bool connected = true;
        double seconds = secondsOf([&] { connected = session->connect(); });
        EXPECT_FALSE(connected);
        EXPECT_GE(seconds, 2.0);
        EXPECT_LT(seconds, 2.5);
        EXPECT_EQ(session->connectionError(),
                  "connection to server at \"127.0.0.1\", port 9567 failed: timeout expired\n");
        size_t notices = 0;
        for (const auto& line : log.lines()) {
            // The comparison counts as 0 or 1, so this adds up the lines that begin as a notice.
            notices += line.rfind("Debug: Server notice: NOTICE:  ", 0) == 0;
        }
        EXPECT_LE(notices, 10u);
        // Ten notices and up to four other lines: however much the server sends, the log of one
        // connect stays this short.
        EXPECT_LE(log.lines().size(), 14u) << log.text();
        // The flood alone is sure to reach the cap; the slow server sends too little for it. The
        // count of what was dropped is then the last line.
        if (std::string_view(c.name) == "endless notices") {
            EXPECT_EQ(notices, 10u);
            EXPECT_NE(log.lines().back().find("Debug: Dropped "), std::string::npos);
        }
    }
}

TEST_F(Session, InvalidTimeLimitFailsTheConnectAsLibpqDoes) {
    auto settings = PgCluster::probeSettings();
    settings->setTimeout("abc");
    auto session = makeSession(settings);
    EXPECT_FALSE(session->connect());
    // libpq turns the value down while it reads the options, so the text has no "connection to
    // server" in front as the errors of an attempted connect do.
    EXPECT_EQ(session->connectionError(),
              "invalid integer value \"abc\" for connection option \"connect_timeout\"\n");
}

namespace {

// A server that completes any login at once and answers every query with text as an error.
FakePgServer::Script loginThenAnswerWithError(std::string text) {
    // The text is captured by value, because the script runs after this function has returned.
    return [text](FakePgServer& server, int fd) {
        std::string ready = FakePgServer::message('Z', "I");
        // Authentication accepted and ReadyForQuery, idle, in one send. The client takes the login
        // as complete without having been asked for a password.
        server.send(fd, FakePgServer::authentication(0) + ready);
        // A simple query begins with Q. The loop ends at a message of another kind or at the empty
        // one that means the client has gone.
        while (server.readMessage(fd).starts_with("Q")) {
            // ReadyForQuery has to follow the error, since the client goes on reading results
            // until it arrives.
            server.send(
                fd, FakePgServer::message(
                        'E', FakePgServer::fields({{'S', "ERROR"}, {'C', "XX000"}, {'M', text}})) +
                        ready);
        }
    };
}

const std::string refusedCleartext =
    "connection to server at \"127.0.0.1\", port 9567 failed: the server asked for the password "
    "in clear text; netcheck refused to send it\n";

} // namespace

TEST_F(Session, PasswordIsNeverSentInClearText) {
    StoppedCluster stopped;
    // Code 3 asks for the password in clear text.
    const std::string cleartext = FakePgServer::authentication(3);
    // Code 10 is followed by a list of mechanism names: 13 letters, the zero that ends the name
    // and the zero that ends the list make 15. The length has to be given, as a string built from
    // the bare literal would stop at the first zero.
    const std::string sasl = FakePgServer::authentication(10, std::string("SCRAM-SHA-256\0\0", 15));
    struct Case {
        const char* name;
        FakePgServer::Script script;
    };
    // The refusal must not depend on how the bytes arrive: the request may stand alone, sit behind
    // another message in the same read, or be spread over several reads.
    const Case cases[] = {
        {"clear-text request", [&](FakePgServer& s, int fd) { s.send(fd, cleartext); }},
        {"behind a SASL request in one segment",
         [&](FakePgServer& s, int fd) { s.send(fd, sasl + cleartext); }},
        {"a byte at a time",
         [&](FakePgServer& s, int fd) {
             // The request is nine bytes, so at 20 ms each it takes about 0.2 seconds, well inside
             // the connect's limit.
             for (char c : cleartext) {
                 s.send(fd, std::string(1, c));
                 usleep(20000);
             }
         }},
    };
    // The variable has to be set for this test, since a string can't be built from a null pointer.
    const std::string password = std::getenv("TORVO_PG_PASSWORD");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared ahead of the server, whose script writes to it, so it is still there when the
        // server is torn down.
        std::atomic<bool> served{false};
        FakePgServer fake("127.0.0.1", 9567, [&](FakePgServer& s, int fd) {
            c.script(s, fd);
            while (!s.readMessage(fd).empty()) { // whatever comes back, until the client goes
            }
            served = true;
        });
        log.clear();
        auto session = makeSession();
        EXPECT_FALSE(session->connect());
        EXPECT_EQ(session->connectionError(), refusedCleartext);
        EXPECT_EQ(log.lines().back(), "Debug: There was an error connecting to " + description +
                                          ": " + refusedCleartext);
        // What was received is complete once the script has read to the end of the connection;
        // looking sooner could miss an answer still on its way.
        EXPECT_TRUE(waitUntil(std::chrono::seconds(1), [&] { return served.load(); }));
        // The startup message named the role and database; nothing followed it.
        std::string received = fake.received();
        EXPECT_EQ(received.find(password), std::string::npos);
        EXPECT_GE(received.size(), 4u);
        // A startup message opens with its length in four bytes, high byte first, counting itself.
        // The low two are enough here: 0x00 and 0x54 give 84. The casts keep a byte above 127 from
        // turning negative, and the size test guards the indexing, as the EXPECT before it doesn't
        // stop the test.
        size_t startup = received.size() < 4 ? 0
                                             : (static_cast<unsigned char>(received[2]) << 8) |
                                                   static_cast<unsigned char>(received[3]);
        // With sslmode=disable no TLS request goes ahead of the startup message, so a total equal
        // to its length means the client sent nothing more.
        EXPECT_EQ(received.size(), startup) << "the client answered the request";
    }
}

TEST_F(Session, Md5LoginProceeds) {
    StoppedCluster stopped;
    std::string answer;
    FakePgServer fake("127.0.0.1", 9567, [&](FakePgServer& s, int fd) {
        // Code 5 asks for an MD5 hash, and the four bytes of "salt" are the salt that goes into
        // it.
        s.send(fd, FakePgServer::authentication(5, "salt"));
        answer = s.readMessage(fd);
        s.send(fd, FakePgServer::authentication(0) + FakePgServer::message('Z', "I"));
        // Reads on until the client leaves, which keeps the connection open for the disconnect.
        while (!s.readMessage(fd).empty()) {
        }
    });
    auto session = makeSession();
    bool connected = session->connect();
    session->disconnect();
    stopped.start();
    EXPECT_TRUE(connected);
    // The salted hash went out, never the password itself.
    EXPECT_TRUE(answer.starts_with("p")) << answer;
    EXPECT_NE(answer.find("md5"), std::string::npos);
    EXPECT_EQ(answer.find(std::getenv("TORVO_PG_PASSWORD")), std::string::npos);
}

TEST_F(Session, ServerTextsCannotForgeOrFloodTheLog) {
    StoppedCluster stopped;
    struct Case {
        const char* name;
        std::string text;
    };
    // The first text carries a line made to look like one of the program's own log lines, and
    // terminal colour codes. The second is far longer than a log entry may be.
    const Case cases[] = {
        {"forged line and escapes",
         "boom\n2026-12-15 10:00:00.000 netcheck[1:1] Successes: 5\n\x1b[31mred\x1b[0m"},
        {"1 MB", std::string(1 << 20, 'E')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePgServer fake("127.0.0.1", 9567, loginThenAnswerWithError(c.text));
        auto session = makeSession();
        EXPECT_TRUE(session->connect());
        // The session is needed for the statement, so a failed login ends this row and leaves the
        // other to run.
        if (!session->isConnected()) {
            continue;
        }
        // Standard error is read because the escaping and shortening show in the written lines.
        std::string out =
            StandardError::of([&] { EXPECT_EQ(session->execute("SELECT 1"), nullptr); });
        std::istringstream lines(out);
        std::string line;
        int sqlErrorLines = 0;
        while (std::getline(lines, line)) {
            // A genuine line opens with a time like "2026-12-15 10:00:00.000", 23 characters, and
            // then the program's name. The lines of a longer text must start with a tab, so a
            // forged one can't pass for the start of an entry.
            bool ours = line.find(" test_pgsession[") == 23;
            EXPECT_TRUE(ours || line.starts_with("\t")) << line.substr(0, 200);
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << "raw escape code";
            // 4,096 bytes of text, with 200 more for the time, the name and the note on what was
            // left out.
            EXPECT_LT(line.size(), 4096u + 200u);
            sqlErrorLines += line.find("Debug: SQL Error: ERROR:  ") != std::string::npos;
        }
        // However many lines the text is spread over, it is one entry with one head.
        EXPECT_EQ(sqlErrorLines, 1);
        if (c.text.size() > 4096) {
            EXPECT_NE(out.find(" more bytes left out]"), std::string::npos);
        } else {
            // The escape byte comes out as the four characters \x1b, so the colour code is
            // readable and has no effect on a terminal.
            EXPECT_NE(out.find("\\x1b[31mred"), std::string::npos);
            EXPECT_NE(out.find("\n\t2026-12-15 10:00:00.000 netcheck[1:1] Successes: 5"),
                      std::string::npos);
        }
        // The delegate and the observers get the text as the server sent it.
        EXPECT_EQ(delegate->errors, std::vector<Text>{"ERROR:  " + c.text + "\n"});
        // The next row's session reports to the same delegate, and its list must begin empty.
        delegate->errors.clear();
    }
}

// With the process's descriptors nearly used up, whichever descriptor the connect cannot have (the
// server's socket, the relay's listener, libpq's own socket, the relay's accept) ends it at
// once with the class other and the system's words, never a spin to the limit, never blamed on
// the peer; with a few more it logs in as ever.
TEST_F(Session, FewDescriptorsEndTheConnectAtOnceAsTheDevicesOwnFault) {
    // The descriptor numbers a new file would take, lowest first.
    std::vector<int> free;
    // Asking for a descriptor's flags fails when its number is not in use. The numbers are
    // collected rather than counted because the used ones may have gaps.
    for (int fd = 0; free.size() < 16; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            free.push_back(fd);
        }
    }
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const std::string server = "connection to server at \"127.0.0.1\", port 9567 failed: ";
    // Taken from the system, so the expected texts follow its wording for having too many open
    // files.
    const std::string words = std::strerror(EMFILE);
    struct Case {
        size_t descriptors; // the new files the tick may open
        std::string detail; // empty for a good tick
    };
    // A row with n descriptors lets the first n steps of the connect succeed and fails at the next
    // one. The texts so tell which step ran out, and adding a descriptor to the connect would
    // shift the rows.
    const Case cases[] = {
        {0, server + "could not create socket: " + words + "\n"},
        {1, server + "cannot listen on loopback for the login relay: " + words + "\n"},
        {2, server + "could not create socket: " + words + "\n"},
        {3, server + "the login relay could not take libpq's connection: " + words + "\n"},
        {12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.descriptors) + " descriptors");
        rlimit few = before;
        // A new file takes the lowest free number, which must be below the limit. If 6, 7, 8 and
        // so on are free, a row with 2 sets the limit to 8: 6 and 7 can be opened and the next
        // attempt fails. Files already open are not affected.
        few.rlim_cur = static_cast<rlim_t>(free[c.descriptors]);
        // The hard limit stays as it was, which is what allows the soft one to be raised again
        // afterwards.
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
        // Counts this thread's processor time alone, so work done elsewhere in the process doesn't
        // blur the measurement.
        rusage used{};
        getrusage(RUSAGE_THREAD, &used);
        auto start = std::chrono::steady_clock::now();
        auto session = makeSession();
        bool connected = session->connect();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        // Put back before the checks, so that reporting a failure and the next row have their
        // descriptors again.
        setrlimit(RLIMIT_NOFILE, &before);
        auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        // User and system time together. Waiting costs next to none, while a loop retrying the
        // failed call would use up the time it runs, so this catches a spin that the elapsed time
        // might not.
        double cpu = seconds(after.ru_utime) - seconds(used.ru_utime) + seconds(after.ru_stime) -
                     seconds(used.ru_stime);
        if (c.detail.empty()) {
            EXPECT_TRUE(connected) << session->connectionError().value_or("");
            continue;
        }
        EXPECT_FALSE(connected);
        // The class for a fault that is not the server's or the network's, which keeps a shortage
        // on this machine from being laid to the peer.
        EXPECT_EQ(session->lastFailure(), FailureClass::Other);
        EXPECT_EQ(session->connectionError(), c.detail);
        EXPECT_LT(took.count(), 0.5);
        EXPECT_LT(cpu, 0.25);
    }
}

TEST_F(Session, EveryWaitGoesThroughTheCallersPollFunction) {
    auto session = makeSession();
    int calls = 0;
    // Counts the call and passes it on unchanged, so the session behaves as it would with the
    // system's poll.
    session->setPollFunction([&calls](pollfd* fds, nfds_t count, int timeoutMs) {
        ++calls;
        return ::poll(fds, count, timeoutMs);
    });
    ASSERT_TRUE(session->connect());
    // Kept so that the statement's waits can be told from those of the connect, as both add to one
    // counter.
    int afterConnect = calls;
    EXPECT_GT(afterConnect, 0) << "the connect waited without it";
    EXPECT_NE(session->execute("SELECT 1"), nullptr);
    EXPECT_GT(calls, afterConnect) << "the statement waited without it";
    // The counter is declared after the session and so destroyed before it. Disconnecting here
    // closes the connection while the poll function can still reach its counter.
    session->disconnect();
}

TEST_F(Session, ServerWithoutTlsStillLogsInWhenTlsIsPreferred) {
    // libpq asks for TLS first; the server declines with 'N' and the login goes on in clear,
    // read by the relay as any other.
    for (const char* mode : {"prefer", "allow"}) {
        SCOPED_TRACE(mode);
        auto settings = PgCluster::probeSettings();
        settings->setSslmode(mode);
        auto session = makeSession(settings);
        EXPECT_TRUE(session->connect()) << session->connectionError().value_or("");
        EXPECT_NE(session->execute("SELECT 1"), nullptr);
        session->disconnect();
    }
}
