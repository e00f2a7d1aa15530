// The connect target: what a connection string says with libpq's defaults from the environment,
// what it refuses in libpq's words, and what libpq is told in the server's place for a login
// through the relay.
#include "ScopedEnvironment.h"
#include "TemporaryFolder.h"
#include "pgsession/ConnectTarget.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// No libpq variable from the test's environment, and a home without a password file.
class CleanEnvironment {
  public:
    // Every test here declares one of these first: a PGPORT left over from the shell would
    // otherwise replace the 5432 that strings without a port are expected to give.
    CleanEnvironment() {
        for (const char* name : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGCONNECT_TIMEOUT",
                                 "PGPASSWORD", "PGPASSFILE", "PGUSER", "PGDATABASE"}) {
            environment.unset(name);
        }
        // libpq looks for its default password file under the home directory, so a developer's own
        // file could otherwise supply a password that no case expects.
        environment.set("HOME", home.path().string());
    }
    // Declared before home, so it is destroyed after it; both exist by the time the constructor's
    // body asks home for its path.
    ScopedEnvironment environment;
    TemporaryFolder home;
};

// Gives the first match only, so a keyword listed twice goes unnoticed here and needs a count of
// its own. An absent keyword gives "(none)", which keeps it apart from one present with an empty
// value.
std::string valueOf(const std::vector<ConnectTarget::Option>& options, const std::string& keyword) {
    auto found = std::find_if(options.begin(), options.end(),
                              [&keyword](const auto& option) { return option.first == keyword; });
    return found == options.end() ? "(none)" : found->second;
}

} // namespace

TEST(ConnectTarget, ReadsWhereTheStringGoesAndItsLimit) {
    CleanEnvironment clean;
    struct Case {
        const char* conninfo;
        std::vector<std::pair<std::string, std::string>> environment;
        // The cases fill these by position and all three are strings, so swapping two of them
        // still compiles and only shows as a failed comparison.
        std::string host, hostaddr, port;
        // True in the cases with a TCP host name or a numeric address, false for a socket path, a
        // name starting with @ and no host at all.
        bool relayed;
        // In seconds. No value stands both for a limit that was not given and for one given as 0.
        std::optional<double> limit;
    };
    const Case cases[] = {
        {"host=localhost port=9567 connect_timeout=5", {}, "localhost", "", "9567", true, 5.0},
        {"hostaddr=127.0.0.2 port=5432", {}, "", "127.0.0.2", "5432", true, std::nullopt},
        {"host=/run/postgresql port=5432", {}, "/run/postgresql", "", "5432", false, std::nullopt},
        {"host=@abstract port=5432", {}, "@abstract", "", "5432", false, std::nullopt},
        // No host at all: libpq's default, a Unix-domain socket.
        {"port=5432", {}, "", "", "5432", false, std::nullopt},
        // libpq's rule for the limit: 1 counts as 2, 0 means none, blanks around the number.
        {"host=localhost connect_timeout=1", {}, "localhost", "", "5432", true, 2.0},
        {"host=localhost connect_timeout=0", {}, "localhost", "", "5432", true, std::nullopt},
        {"host=localhost connect_timeout=' 7 '", {}, "localhost", "", "5432", true, 7.0},
        // What the string leaves out, the environment gives.
        {"dbname=x",
         {{"PGHOST", "127.0.0.1"}, {"PGPORT", "9567"}, {"PGCONNECT_TIMEOUT", "3"}},
         "127.0.0.1",
         "",
         "9567",
         true,
         3.0},
        {"host=localhost port=9567",
         {{"PGHOST", "/tmp"}, {"PGPORT", "1"}},
         "localhost",
         "",
         "9567",
         true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conninfo);
        // Lives for one case, on top of the clean environment. The last case relies on that: it
        // expects no limit although the case before it set PGCONNECT_TIMEOUT to 3.
        ScopedEnvironment environment;
        for (const auto& [name, value] : c.environment) {
            environment.set(name, value);
        }
        // Built only after the case's variables are set, since what the string leaves out has to
        // come from them.
        ConnectTarget target(c.conninfo);
        EXPECT_EQ(target.error(), std::nullopt);
        EXPECT_EQ(target.host(), c.host);
        EXPECT_EQ(target.hostaddr(), c.hostaddr);
        EXPECT_EQ(target.port(), c.port);
        EXPECT_EQ(target.relayed(), c.relayed);
        EXPECT_EQ(target.limit(), c.limit);
    }
}

TEST(ConnectTarget, RefusesWhatItCannotConnectToInLibpqsWords) {
    CleanEnvironment clean;
    // Each text ends in a newline, as libpq's own messages do. "5x" is refused although blanks
    // around a number are accepted. libpq itself takes lists of hosts, so the text about lists is
    // not one of libpq's.
    const std::pair<const char*, const char*> cases[] = {
        {"host=localhost connect_timeout=abc",
         "invalid integer value \"abc\" for connection option \"connect_timeout\"\n"},
        {"host=localhost port=x", "invalid integer value \"x\" for connection option \"port\"\n"},
        {"host=localhost connect_timeout=5x",
         "invalid integer value \"5x\" for connection option \"connect_timeout\"\n"},
        {"host=a,b", "a connection string with a list of hosts or ports is not supported; name "
                     "one server\n"},
        {"hostaddr=127.0.0.1,127.0.0.2", "a connection string with a list of hosts or ports "
                                         "is not supported; name one server\n"},
        // A port list is read as one number first.
        {"host=localhost port=1,2",
         "invalid integer value \"1,2\" for connection option \"port\"\n"},
        {"host='localhost", "unterminated quoted string in connection info string\n"},
        {"nonsense=1", "invalid connection option \"nonsense\"\n"},
    };
    for (const auto& [conninfo, error] : cases) {
        SCOPED_TRACE(conninfo);
        // An error without a value is unequal to any text, so a string that is wrongly accepted
        // fails here as well.
        EXPECT_EQ(ConnectTarget(conninfo).error(), error);
    }
}

TEST(ConnectTarget, LibpqIsToldTheRelayAndThePasswordFromTheFile) {
    CleanEnvironment clean;
    // Not the default file name, so the file counts only because the strings name it with
    // passfile.
    std::string file = (clean.home.path() / "passwords").string();
    // The fields are host, port, database, user and password. The stream is a temporary, so the
    // file is flushed and closed at the end of this statement, before any target reads it.
    std::ofstream(file) << "localhost:9567:db:me:from-the-file\n";
    // libpq ignores a password file that its group or others can access, so without this mode the
    // first case would find no password.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    struct Case {
        std::string conninfo;
        // Has a value only when the password was taken from the file; a password in the string or
        // a file without a matching line leaves it empty.
        std::optional<std::string> passwordFile;
        // "(none)" is what valueOf gives when the option is absent, so that case expects no
        // password option at all.
        std::string password;
        // "/dev/null/" cannot be opened, because the trailing slash asks for a directory; libpq
        // then finds no file to search.
        std::string passfile;
    };
    const std::string rest = " port=9567 dbname=db user=me sslmode=disable passfile=" + file;
    const Case cases[] = {
        {"host=localhost" + rest, file, "from-the-file", "/dev/null/"},
        // A password of the string's own: the file is libpq's to read, as ever.
        {"host=localhost password=given" + rest, std::nullopt, "given", file},
        // No line for this host: libpq reads nothing either.
        {"hostaddr=127.0.0.3" + rest, std::nullopt, "(none)", "/dev/null/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conninfo);
        ConnectTarget target(c.conninfo);
        EXPECT_EQ(target.passwordFile(), c.passwordFile);
        // 40000 stands for the relay's port; the test starts no relay, as only the options are
        // examined.
        std::vector<ConnectTarget::Option> options = target.relayOptions(40000);
        // The checks below index the first three entries, so a shorter list has to end the test
        // here.
        ASSERT_GE(options.size(), 3u);
        EXPECT_EQ(options[0],
                  ConnectTarget::Option("host",
                                        target.host().empty() ? target.hostaddr() : target.host()));
        EXPECT_EQ(options[1], ConnectTarget::Option("hostaddr", "127.0.0.1"));
        EXPECT_EQ(options[2], ConnectTarget::Option("port", "40000"));
        EXPECT_EQ(valueOf(options, "password"), c.password);
        EXPECT_EQ(valueOf(options, "passfile"), c.passfile);
        EXPECT_EQ(valueOf(options, "dbname"), "db");
        EXPECT_EQ(valueOf(options, "sslmode"), "disable");
        // libpq lets a later duplicate override an earlier one, which valueOf would miss. At most
        // one, not exactly one, because the password may be absent.
        for (const char* keyword : {"host", "hostaddr", "port", "password", "passfile"}) {
            EXPECT_LE(std::count_if(options.begin(), options.end(),
                                    [&](const auto& option) { return option.first == keyword; }),
                      1)
                << keyword;
        }
    }
}

TEST(ConnectTarget, LibpqsTextsNameTheServerNotTheRelay) {
    CleanEnvironment clean;
    ConnectTarget named("host=localhost port=9567 password=x");
    named.setAddress("127.0.0.1");
    EXPECT_EQ(named.identity(),
              "connection to server at \"localhost\" (127.0.0.1), port 9567 failed: ");
    // Both occurrences have to change from port 40000 to 9567, not just the first, while the words
    // after "failed: " stay as they are.
    EXPECT_EQ(named.serverText("connection to server at \"localhost\" (127.0.0.1), port 40000 "
                               "failed: FATAL:  no\nconnection to server at \"localhost\" "
                               "(127.0.0.1), port 40000 failed: again\n",
                               40000),
              "connection to server at \"localhost\" (127.0.0.1), port 9567 failed: FATAL:  no\n"
              "connection to server at \"localhost\" (127.0.0.1), port 9567 failed: again\n");
    ConnectTarget numeric("hostaddr=127.0.0.2 port=9567 password=x");
    numeric.setAddress("127.0.0.2");
    // The address in parentheses is the relay's and must disappear. The server's own address
    // equals the name already shown, so nothing replaces it.
    EXPECT_EQ(numeric.serverText("connection to server at \"127.0.0.2\" (127.0.0.1), port 40000 "
                                 "failed: timeout expired\n",
                                 40000),
              "connection to server at \"127.0.0.2\", port 9567 failed: timeout expired\n");
    // As libpq 15 words it: the relay's address alone, whatever the host.
    ConnectTarget remote("host=10.77.1.2 port=9567 password=x");
    remote.setAddress("10.77.1.2");
    EXPECT_EQ(remote.serverText("connection to server at \"127.0.0.1\", port 40000 failed: FATAL:  "
                                "no pg_hba.conf entry for host \"10.77.0.1\"\n",
                                40000),
              "connection to server at \"10.77.1.2\", port 9567 failed: FATAL:  no pg_hba.conf "
              "entry for host \"10.77.0.1\"\n");
    // Another port is not the relay's.
    const std::string other = "connection to server at \"localhost\" (127.0.0.1), port 40001 "
                              "failed: x\n";
    // The text differs from a relay text only in its port, 40001 against 40000, and has to come
    // back unchanged.
    EXPECT_EQ(named.serverText(other, 40000), other);
}
