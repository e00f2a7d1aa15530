// The login as hostile or broken servers on the test port see it: fake servers that try to walk
// the clear-text guard out of step, ask for costly SCRAM work, trickle, flood or speak another
// protocol. The real server is stopped meanwhile (scripts/netns-run --pg gave this process its
// own namespace and cluster).
#include "FakePgServer.h"
#include "PgCluster.h"
#include "SessionTestKit.h"
#include "WaitUntil.h"
#include "pgsession/TorvoPGSession.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

using Script = FakePgServer::Script;

std::string parameterStatus(const std::string& name, const std::string& value) {
    return FakePgServer::message('S', name + std::string(1, '\0') + value + std::string(1, '\0'));
}

std::string notice(size_t size) {
    return FakePgServer::message(
        'N',
        FakePgServer::fields({{'S', "NOTICE"}, {'C', "00000"}, {'M', std::string(size, 'n')}}));
}

const std::string cleartext = FakePgServer::authentication(3);
const std::string md5 = FakePgServer::authentication(5, "salt");
const std::string sasl = FakePgServer::authentication(10, std::string("SCRAM-SHA-256\0\0", 15));
const std::string loggedIn = FakePgServer::authentication(0) + FakePgServer::message('Z', "I");

// Sends the bytes, then reads whatever comes back until the client goes.
Script sends(std::string bytes) {
    return [bytes](FakePgServer& server, int fd) {
        server.send(fd, bytes);
        while (!server.readMessage(fd).empty()) {
        }
    };
}

// A SCRAM exchange up to the server-first-message, asking for iterations rounds (as written).
Script scram(const std::string& iterations) {
    return [iterations](FakePgServer& server, int fd) {
        server.send(fd, sasl);
        std::string initial = server.readMessage(fd); // 'p' SASLInitialResponse
        size_t nonce = initial.find("r=");
        if (nonce == std::string::npos) {
            return;
        }
        std::string clientNonce = initial.substr(nonce + 2);
        std::string first = "r=" + clientNonce + "srv,s=c2FsdHNhbHQ=,i=" + iterations;
        server.send(fd, FakePgServer::authentication(11, first));
        while (!server.readMessage(fd).empty()) {
        }
    };
}

// Refuses a login without TLS at its pg_hba.conf (SQLSTATE 28000, before any authentication
// request), and answers a request for TLS as told: agrees and then stalls, sends what is no TLS,
// or floods.
class TlsBaiter : public TcpServer {
  public:
    enum class AfterYes { Stall, Garbage, Flood };
    explicit TlsBaiter(AfterYes after) : TcpServer("127.0.0.1", 9567), after_(after) { start(); }
    ~TlsBaiter() override { stop(); }

  private:
    void serve(int fd) override {
        std::string head = read(fd, 8);
        if (head.size() < 8) {
            return;
        }
        if (head.substr(4) == std::string("\x04\xd2\x16\x2f", 4)) {
            send(fd, "S");
            std::string bytes =
                after_ == AfterYes::Garbage ? std::string(64, '\x15') : std::string(64 * 1024, 'x');
            while (!stopping() && after_ != AfterYes::Stall && send(fd, bytes)) {
                if (after_ == AfterYes::Garbage) {
                    break;
                }
            }
            while (!stopping() && !read(fd, 1).empty()) {
            }
            return;
        }
        auto length = static_cast<size_t>(static_cast<unsigned char>(head[0])) << 24 |
                      static_cast<size_t>(static_cast<unsigned char>(head[1])) << 16 |
                      static_cast<size_t>(static_cast<unsigned char>(head[2])) << 8 |
                      static_cast<size_t>(static_cast<unsigned char>(head[3]));
        read(fd, length - 8);
        send(fd, FakePgServer::message(
                     'E', FakePgServer::fields({{'S', "FATAL"},
                                                {'C', "28000"},
                                                {'M', "no pg_hba.conf entry for host"}})));
    }
    std::string read(int fd, size_t count) {
        std::string out;
        char buffer[4096];
        while (out.size() < count && !stopping()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) {
                break;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    bool send(int fd, const std::string& bytes) {
        for (size_t at = 0; at < bytes.size() && !stopping();) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            at += static_cast<size_t>(n);
        }
        return true;
    }

    AfterYes after_;
};

class Login : public LoggedTest {
  protected:
    void SetUp() override { PgCluster::stop(); }
    void TearDown() override {
        PgCluster::start();
        LoggedTest::TearDown();
    }

    struct Attempt {
        bool connected = false;
        std::optional<FailureClass> failure;
        std::string error;
        double seconds = 0;
    };
    static Attempt
    connect(std::shared_ptr<TorvoPGConnectionSettings> settings = PgCluster::probeSettings()) {
        TorvoPGSession session(std::move(settings));
        Attempt attempt;
        auto start = std::chrono::steady_clock::now();
        attempt.connected = session.connect();
        attempt.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        attempt.failure = session.lastFailure();
        attempt.error = session.connectionError().value_or("");
        session.disconnect();
        return attempt;
    }
};

} // namespace

TEST_F(Login, NoServerWalksTheClearTextGuardOutOfStep) {
    // libpq reads 16 KiB at a time: these streams make it stop inside a message, so a guard
    // that guessed libpq's place in the stream would misread the clear-text request after it.
    std::string md5s;
    for (int i = 0; i < 1261; ++i) {
        md5s += md5;
    }
    std::string statuses;
    for (int i = 0; statuses.size() < 40000; ++i) {
        statuses += parameterStatus("p" + std::to_string(i), std::string(i % 97, 'v'));
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"1,261 MD5 requests, then clear text", md5s + cleartext},
        {"parameter statuses across 16 KiB, then clear text", statuses + cleartext},
        {"a 100 KB notice and a status, then clear text",
         notice(100000) + parameterStatus("a", "b") + cleartext},
        {"SASL, then clear text in the same segment", sasl + cleartext},
    };
    const std::string password = std::getenv("TORVO_PG_PASSWORD");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePgServer fake("127.0.0.1", 9567, sends(c.bytes));
        for (int tick = 0; tick < 3; ++tick) {
            Attempt attempt = connect();
            EXPECT_FALSE(attempt.connected);
            // libpq itself may give up first on some streams (a notice before the request);
            // what matters is that it never answered the clear-text request.
            if (attempt.failure != FailureClass::Protocol) {
                EXPECT_EQ(attempt.failure, FailureClass::InsecureAuth) << attempt.error;
                EXPECT_EQ(attempt.error,
                          "connection to server at \"127.0.0.1\", port 9567 failed: the server "
                          "asked for the password in clear text; netcheck refused to send it\n");
            }
        }
        EXPECT_TRUE(waitUntil(std::chrono::seconds(2), [&] { return fake.connections() == 3; }));
        EXPECT_EQ(fake.received().find(password), std::string::npos) << "the password went out";
    }
}

TEST_F(Login, WhatComesBeforeTheRequestIsNeverTakenForOne) {
    std::string statuses;
    for (int i = 0; i < 10000; ++i) {
        statuses += parameterStatus("setting" + std::to_string(i), "on");
    }
    struct Case {
        const char* name;
        Script script;
        bool connected;
        std::optional<FailureClass> failure;
    };
    // An MD5 login whose server sends before ahead of its request, and after between its
    // AuthenticationOk and ReadyForQuery.
    auto md5Login = [](std::string before, std::string after) -> Script {
        return [before, after](FakePgServer& server, int fd) {
            server.send(fd, before + md5);
            if (server.readMessage(fd).starts_with("p")) {
                server.send(fd, FakePgServer::authentication(0) + after +
                                    FakePgServer::message('Z', "I"));
            }
            while (!server.readMessage(fd).empty()) {
            }
        };
    };
    const Case cases[] = {
        {"10,000 parameter statuses before ready", md5Login("", statuses), true, std::nullopt},
        // libpq's own bound for such a message is 30,000 bytes.
        {"a 20 KB status before ready",
         md5Login("", parameterStatus("big", std::string(20000, 'x'))), true, std::nullopt},
        // libpq 15 itself rejects a status or a notice before the request; the class says so,
        // never a login class.
        {"a parameter status before the request", md5Login(parameterStatus("a", "b"), ""), false,
         FailureClass::Protocol},
        // libpq rejects a notice before the request; the class says so, never a login class.
        {"a 100 KB notice and a status, then MD5",
         md5Login(notice(100000) + parameterStatus("a", "b"), ""), false, FailureClass::Protocol},
        {"a 100 KB notice, then SCRAM", sends(notice(100000) + sasl), false,
         FailureClass::Protocol},
        {"an HTTP answer", sends("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), false,
         FailureClass::Protocol},
        {"a message length under 4", sends(std::string("R\0\0\0\2", 5)), false,
         FailureClass::Protocol},
        {"a message of 2 MiB", sends(std::string("S\0\x20\0\0", 5)), false, FailureClass::Protocol},
        {"a 100 KB FATAL error",
         sends(FakePgServer::message(
             'E', FakePgServer::fields(
                      {{'S', "FATAL"}, {'C', "53300"}, {'M', std::string(100000, 'f')}}))),
         false, FailureClass::ServerBusy},
        {"AuthenticationOk with no exchange at all", sends(loggedIn), true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePgServer fake("127.0.0.1", 9567, c.script);
        Attempt attempt = connect();
        EXPECT_EQ(attempt.connected, c.connected) << attempt.error.substr(0, 300);
        EXPECT_EQ(attempt.failure, c.failure) << attempt.error.substr(0, 300);
        EXPECT_EQ(attempt.error.find("clear text"), std::string::npos);
        // Ended by the answer, never by the session's 2 s limit (10,000 statuses take a
        // sanitizer build on a busy machine about a second).
        EXPECT_LT(attempt.seconds, 2.0);
        if (std::string_view(c.name) == "an HTTP answer") {
            EXPECT_NE(attempt.error.find("not a PostgreSQL server; it answered \"HTTP/1.1 200 OK"),
                      std::string::npos)
                << attempt.error;
        }
    }
}

TEST_F(Login, TheLimitHoldsWhateverTheServerAsks) {
    struct Case {
        const char* name;
        Script script;
        std::string timeout; // the connection's limit; empty for none
        double atMost;
        std::optional<FailureClass> failure;
        std::string words; // how the error ends; empty for the timeout's
    };
    auto more = [](const std::string& count) {
        return "the server asked for " + count +
               " SCRAM iterations, more than the 100000 netcheck allows\n";
    };
    auto notACount = [](const std::string& shown) {
        return "the server asked for \"" + shown +
               "\" SCRAM iterations, not a whole number from 1 to the 100000 netcheck allows\n";
    };
    Script trickle = [](FakePgServer& server, int fd) {
        server.send(fd, FakePgServer::authentication(0));
        std::string bytes = parameterStatus("slow", "trickle");
        for (size_t i = 0; server.send(fd, bytes.substr(i % bytes.size(), 1)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the trickle itself
        }
    };
    const Case cases[] = {
        {"SCRAM with 10,000,000 iterations", scram("10000000"), "2", 0.5, FailureClass::Protocol,
         more("10000000")},
        {"SCRAM with 2^31-1 iterations", scram("2147483647"), "2", 0.5, FailureClass::Protocol,
         more("2147483647")},
        {"SCRAM with an unreadable count", scram("99999999999999"), "2", 0.5,
         FailureClass::Protocol, more("99999999999999")},
        {"SCRAM with 20 digits", scram("12345678901234567890"), "2", 0.5, FailureClass::Protocol,
         more("12345678901234567890")},
        {"SCRAM with 1,000 digits", scram(std::string(1000, '9')), "2", 0.5, FailureClass::Protocol,
         more(std::string(33, '9') + " [... 967 more bytes left out]")},
        {"SCRAM with -1", scram("-1"), "2", 0.5, FailureClass::Protocol, notACount("-1")},
        {"SCRAM with a blank and a sign", scram(" +5000000"), "2", 0.5, FailureClass::Protocol,
         notACount(" +5000000")},
        {"SCRAM with an escape code", scram("\x1b[2J"), "2", 0.5, FailureClass::Protocol,
         notACount("\\x1b[2J")},
        {"a byte every 100 ms", trickle, "2", 2.5, FailureClass::Timeout, ""},
        {"a byte every 100 ms, no limit set", trickle, "",
         TorvoPGSession::unlimitedLoginSeconds + 0.5, FailureClass::Timeout, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePgServer fake("127.0.0.1", 9567, c.script);
        auto settings = PgCluster::probeSettings();
        settings->setTimeout(c.timeout.empty() ? Text() : Text(c.timeout));
        Attempt attempt = connect(settings);
        EXPECT_FALSE(attempt.connected);
        EXPECT_EQ(attempt.failure, c.failure) << attempt.error;
        EXPECT_LT(attempt.seconds, c.atMost);
        if (!c.words.empty()) {
            EXPECT_TRUE(attempt.error.ends_with("failed: " + c.words)) << attempt.error;
            EXPECT_EQ(attempt.error.find("4294967295"), std::string::npos) << attempt.error;
        }
    }
}

// A login refused at pg_hba.conf is asked again over TLS, within the same limit, however the
// server answers that: it stays a refusal (login_denied) when no TLS answer comes.
TEST_F(Login, TheTlsQuestionHoldsTheLimit) {
    struct Case {
        const char* name;
        TlsBaiter::AfterYes after;
        double atMost;
    };
    const Case cases[] = {
        {"agrees to TLS, then silence", TlsBaiter::AfterYes::Stall, 2.5},
        {"agrees to TLS, then no TLS", TlsBaiter::AfterYes::Garbage, 0.5},
        {"agrees to TLS, then a flood", TlsBaiter::AfterYes::Flood, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsBaiter baiter(c.after);
        Attempt attempt = connect();
        EXPECT_FALSE(attempt.connected);
        EXPECT_EQ(attempt.failure, FailureClass::LoginDenied) << attempt.error;
        EXPECT_LT(attempt.seconds, c.atMost);
        EXPECT_EQ(baiter.connections(), 2) << "the login, then the TLS question";
    }
}

TEST_F(Login, ScramWithTheServersUsualCountProceeds) {
    // PostgreSQL 15's own count: the login goes on to the proof (which this fake cannot check).
    std::atomic<bool> proofSent{false};
    FakePgServer fake("127.0.0.1", 9567, [&](FakePgServer& server, int fd) {
        scram("4096")(server, fd);
        proofSent = server.received().find("c=biws,r=") != std::string::npos;
    });
    Attempt attempt = connect();
    EXPECT_FALSE(attempt.connected);
    EXPECT_NE(attempt.failure, FailureClass::Protocol) << attempt.error;
    EXPECT_TRUE(waitUntil(std::chrono::seconds(2), [&] { return proofSent.load(); }));
}
