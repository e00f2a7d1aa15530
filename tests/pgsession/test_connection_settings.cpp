// Connection settings: defaults, the connection string and its log line, quoting, the SSL mode
// check, the description and the cache key.
#include "LogCapture.h"
#include "pgsession/TorvoPGConnectionSettings.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Sets TORVO_PG_PASSWORD for one test and restores it afterwards.
class PasswordSetting {
  public:
    // Null removes the variable while "" sets it to an empty value; the connection string cases
    // test the two separately.
    explicit PasswordSetting(const char* value) {
        // The old value is copied into a string because the pointer from getenv may not survive
        // the setenv or unsetenv below.
        if (const char* old = std::getenv(TorvoPGConnectionSettings::passwordVariable)) {
            old_ = old;
        }
        if (value) {
            setenv(TorvoPGConnectionSettings::passwordVariable, value, 1);
        } else {
            unsetenv(TorvoPGConnectionSettings::passwordVariable);
        }
    }
    // A variable that was unset before is removed again rather than left empty, so later tests
    // find the environment as it was.
    ~PasswordSetting() {
        if (old_) {
            setenv(TorvoPGConnectionSettings::passwordVariable, old_->c_str(), 1);
        } else {
            unsetenv(TorvoPGConnectionSettings::passwordVariable);
        }
    }

  private:
    // No value means the variable did not exist when the guard was made, which differs from an
    // empty one.
    std::optional<std::string> old_;
};

// Leaves user and password alone, so the "select probe" case still expects the default user and
// the password from the environment. Changing a value here means changing that case's two strings
// as well.
void applyProbeValues(TorvoPGConnectionSettings& s) {
    s.setHostname("127.0.0.1");
    s.setPort("9567");
    s.setDatabase("kbtdata_zel_voting");
    s.setSslmode("disable");
    s.setTimeout("2");
}

} // namespace

TEST(Settings, FreshObjectHasTheDefaults) {
    // Made before the settings object, whose password is expected to come from this variable.
    PasswordSetting password("s3cretPw10");
    TorvoPGConnectionSettings s;
    EXPECT_EQ(s.user(), "torvo_admin");
    EXPECT_EQ(s.port(), "9566");
    EXPECT_EQ(s.sslmode(), "require");
    EXPECT_EQ(s.password(), "s3cretPw10");
    EXPECT_EQ(s.timeout(), "15");
    // These five have no default and must hold no value at all; an empty string would fail.
    for (const Text& missing :
         {s.hostname(), s.database(), s.options(), s.provisioningCode(), s.databaseGUID()}) {
        EXPECT_FALSE(missing.has_value());
    }
}

TEST(Settings, ConnectionStringAndItsLogLine) {
    struct Case {
        const char* name;
        const char* password;
        bool probeValues;
        // Each pair is written with a blank before and after it, which is why two blanks stand
        // between neighbours and one at either end.
        const char* expected;
        // The same string with the password pair left out entirely, not masked; without a password
        // the two are identical.
        const char* logged;
    };
    const Case cases[] = {
        {"fresh", "pw", false,
         " user=torvo_admin  port=9566  sslmode=require  password=pw  connect_timeout=15 ",
         " user=torvo_admin  port=9566  sslmode=require  connect_timeout=15 "},
        {"fresh without password", nullptr, false,
         " user=torvo_admin  port=9566  sslmode=require  connect_timeout=15 ",
         " user=torvo_admin  port=9566  sslmode=require  connect_timeout=15 "},
        {"empty password setting", "", false,
         " user=torvo_admin  port=9566  sslmode=require  connect_timeout=15 ",
         " user=torvo_admin  port=9566  sslmode=require  connect_timeout=15 "},
        {"select probe", "pw", true,
         " host=127.0.0.1  dbname=kbtdata_zel_voting  user=torvo_admin  port=9567  sslmode=disable "
         " password=pw  connect_timeout=2 ",
         " host=127.0.0.1  dbname=kbtdata_zel_voting  user=torvo_admin  port=9567  sslmode=disable "
         " connect_timeout=2 "},
    };
    for (const Case& c : cases) {
        // One guard for each case, so the password of one case cannot reach the next.
        PasswordSetting password(c.password);
        TorvoPGConnectionSettings s;
        if (c.probeValues) {
            applyProbeValues(s);
        }
        // Started after the setters, just before the call under test, so the single expected line
        // is the one that building the string writes.
        LogCapture log;
        EXPECT_EQ(s.pgConnectionString(), c.expected) << c.name;
        // Compares the whole list, so a second line, which might carry the password, fails too.
        // The call above has to come first, as it writes the line.
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged}) << c.name;
    }
}

TEST(Settings, MissingAndEmptyValuesAreLeftOut) {
    // Null removes the variable, so no password pair can appear in the expected string.
    PasswordSetting password(nullptr);
    TorvoPGConnectionSettings s;
    // Null and "" are mixed on purpose: either one drops the pair, even for user, port and
    // timeout, which have defaults. Only sslmode is left untouched, so it alone remains.
    s.setHostname("");
    s.setDatabase(std::nullopt);
    s.setUser("");
    s.setPort(std::nullopt);
    s.setTimeout("");
    s.setOptions("");
    LogCapture log;
    EXPECT_EQ(s.pgConnectionString(), " sslmode=require ");
}

TEST(Settings, ValuesAreQuotedForLibpq) {
    struct Case {
        const char* value;
        const char* quoted;
    };
    // Whitespace brings the surrounding quotes; a quote or backslash gets a backslash before it
    // with or without them. So "it's" is escaped but not enclosed, and "k=v" stays as it is.
    // Unquoted, "x dbname=other" would be read by libpq as a second keyword.
    const Case cases[] = {
        {"plain", "plain"},
        {"two words", "'two words'"},
        {"tab\there", "'tab\there'"},
        {"line\nfeed", "'line\nfeed'"},
        {"cr\rvt\vff\f", "'cr\rvt\vff\f'"},
        {"it's", "it\\'s"},
        {"back\\slash", "back\\\\slash"},
        {"a 'b' \\c", "'a \\'b\\' \\\\c'"},
        {"x dbname=other", "'x dbname=other'"},
        {"k=v", "k=v"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TorvoPGConnectionSettings::quoted(c.value), c.quoted) << c.value;
    }
    // Has a quote, a backslash and blanks at once, so it is both escaped and enclosed when it goes
    // through the whole string.
    PasswordSetting password("it's \\ secret");
    TorvoPGConnectionSettings s;
    s.setOptions("-c search_path=public");
    LogCapture log;
    EXPECT_EQ(s.pgConnectionString(),
              " user=torvo_admin  port=9566  sslmode=require  password='it\\'s \\\\ secret' "
              " connect_timeout=15  options='-c search_path=public' ");
    // The options keep their quotes in the log line, while the quoted password is gone as a whole.
    // at() throws if nothing was logged, where an index would be undefined.
    EXPECT_EQ(log.lines().at(0), " user=torvo_admin  port=9566  sslmode=require "
                                 " connect_timeout=15  options='-c search_path=public' ");
}

TEST(Settings, OnlyTheSixSslModesAreStored) {
    TorvoPGConnectionSettings s;
    // The order matters: the loop ends on verify-full, the value the next loop expects to find
    // unchanged.
    for (const char* mode : {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}) {
        s.setSslmode(mode);
        EXPECT_EQ(s.sslmode(), mode);
    }
    // The match is exact: a capital letter, an underscore, a blank on either side, an empty text
    // and a missing one are all ignored, without falling back to the default.
    for (const Text& ignored : {Text("Require"), Text(""), Text(std::nullopt), Text("verify_full"),
                                Text(" disable"), Text("disable "), Text("none")}) {
        s.setSslmode(ignored);
        EXPECT_EQ(s.sslmode(), "verify-full") << TextFormat::object(ignored);
    }
}

TEST(Settings, DescriptionAndItsFallbacks) {
    struct Case {
        Text database;
        Text hostname;
        const char* expected;
    };
    // Each part falls back on its own, and an empty text counts as missing just as null does.
    const Case cases[] = {
        {"kbtdata_zel_voting", "127.0.0.1", "kbtdata_zel_voting on 127.0.0.1"},
        {std::nullopt, std::nullopt, "Unknown database on unknown hostname"},
        {"", "", "Unknown database on unknown hostname"},
        {"db", std::nullopt, "db on unknown hostname"},
        {std::nullopt, "h", "Unknown database on h"},
    };
    for (const Case& c : cases) {
        TorvoPGConnectionSettings s;
        s.setDatabase(c.database);
        s.setHostname(c.hostname);
        EXPECT_EQ(s.connectionDescription(), c.expected);
    }
}

TEST(Settings, CacheKey) {
    struct Case {
        Text database;
        Text hostname;
        Text port;
        // No value means no key, which is expected whenever the database or the hostname is null
        // or empty, whatever the port.
        Text expected;
    };
    // Only the exact text 9566, the default port, is left out of the key. The port is compared as
    // text, not as a number, so "09566" and "9566 " are appended. An empty port still leaves the
    // colon, and a null one is written as "(null)".
    const Case cases[] = {
        {"D", "H", "9566", "D@H"},
        {"D", "H", "9567", "D@H:9567"},
        {"D", "H", "", "D@H:"},
        {"D", "H", std::nullopt, "D@H:(null)"},
        {"D", "H", "09566", "D@H:09566"},
        {"D", "H", "9566 ", "D@H:9566 "},
        {std::nullopt, "H", "9566", std::nullopt},
        {"", "H", "9566", std::nullopt},
        {"D", std::nullopt, "9566", std::nullopt},
        {"D", "", "9567", std::nullopt},
    };
    for (const Case& c : cases) {
        TorvoPGConnectionSettings s;
        s.setDatabase(c.database);
        s.setHostname(c.hostname);
        // Set in every case, null included, because a fresh object already holds 9566 and would
        // hide the null case.
        s.setPort(c.port);
        EXPECT_EQ(s.uniqueSessionCacheKey(), c.expected)
            << TextFormat::object(c.database) << "/" << TextFormat::object(c.port);
    }
}

TEST(Settings, CarriedOnlyValuesRoundTrip) {
    TorvoPGConnectionSettings s;
    s.setProvisioningCode("P-1");
    s.setDatabaseGUID("G-2");
    EXPECT_EQ(s.provisioningCode(), "P-1");
    EXPECT_EQ(s.databaseGUID(), "G-2");
    LogCapture log;
    std::string conninfo = s.pgConnectionString();
    // Both values can be read back from the object but must not reach libpq, which refuses a
    // connection string with a keyword it does not know.
    EXPECT_EQ(conninfo.find("P-1"), std::string::npos);
    EXPECT_EQ(conninfo.find("G-2"), std::string::npos);
}
