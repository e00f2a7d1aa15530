// The password file read in libpq's place, held against libpq 15 itself: for each file, libpq's
// own lookup (PQpass after PQconnectStartParams names the file) and its warnings on standard
// error against the session's lookup and its log lines. And a login to the real server with a
// line only the server's own port matches.
#include "PgCluster.h"
#include "ScopedEnvironment.h"
#include "SessionTestKit.h"
#include "StandardError.h"
#include "TemporaryFolder.h"
#include "pgsession/PasswordFile.h"
#include "pgsession/TorvoPGSession.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Key = PasswordFile::Key;

// The tests write a small password file into a folder of their own, put the same key to libpq and
// to the session's lookup, and compare the two results. Since gtest builds a new fixture for each
// test, file names may repeat from test to test without clashing.
class PasswordFiles : public LoggedTest {
  protected:
    TemporaryFolder folder;

    // Both sides are brought to this one shape so they can be compared field by field. It can't
    // tell a missing password from an empty one, because PQpass doesn't either.
    struct Answer {
        std::string password; // empty for none, as PQpass gives it
        std::string warnings; // what was written, a line each
    };
    // libpq's own answer. Nothing listens on the key's port here; the connect is only started.
    static Answer libpq(const std::string& path, const Key& key) {
        // The two arrays are read in step up to the nullptr, so a new keyword needs its value at
        // the same position. With hostaddr given, libpq connects to that address without resolving
        // "db.example", yet still searches the file for the name in host.
        const char* keywords[] = {"host", "hostaddr", "port", "dbname",
                                  "user", "passfile", nullptr};
        const char* values[] = {
            key.host.c_str(), "127.0.0.1",  key.port.c_str(), key.database.c_str(),
            key.user.c_str(), path.c_str(), nullptr};
        Answer answer;
        answer.warnings = StandardError::of([&] {
            // libpq searches the file while it works through the options, so the password is there
            // as soon as the start returns. The 0 keeps it from expanding the database name as a
            // connection string. PQpass points into the connection, so the text is copied before
            // PQfinish frees it.
            PGconn* connection = PQconnectStartParams(keywords, values, 0);
            answer.password = PQpass(connection);
            PQfinish(connection);
        });
        return answer;
    }
    Answer ours(const std::string& path, const Key& key) {
        // Lines from an earlier lookup would otherwise count as warnings of this one.
        log.clear();
        Answer answer{PasswordFile::lookup(path, key).value_or(""), ""};
        for (const std::string& line : log.lines()) {
            // The log hands out lines without their break; adding it gives the form in which
            // libpq's warnings are captured from standard error.
            answer.warnings += line + "\n";
        }
        return answer;
    }
    // Puts text in place of whatever the name held before, then sets the mode. The unnamed stream
    // closes at the end of its statement, so the text is on disk before a lookup opens the file.
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) {
        std::string path = folder.path() / name;
        std::ofstream(path) << text;
        // The mode is set outright, because the one a new file gets depends on the umask.
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
        return path;
    }
};

// Host, port, database and user, in the order a line of the file has them.
const Key usual{"db.example", "5433", "votes", "me"};

} // namespace

TEST_F(PasswordFiles, LinesAreReadAsLibpqReadsThem) {
    std::string manyLines;
    // These lines differ from the key in the user alone, so a lookup has to compare as far as the
    // last name before it can reject one.
    for (int i = 0; i < 10000; ++i) {
        manyLines += "db.example:5433:votes:other" + std::to_string(i) + ":x\n";
    }
    struct Case {
        const char* name;
        std::string text;
        Key key;
        std::string password;
    };
    // The backslashes are doubled once for C++: the file's a\:b\\c is written "a\\:b\\\\c" here
    // and stands for the name a:b\c. One password column serves both sides, as the two must agree
    // on all of these rows.
    const Case cases[] = {
        {"the line for the key", "db.example:5433:votes:me:secret\n", usual, "secret"},
        {"the first line that matches",
         "db.example:*:votes:me:first\ndb.example:5433:votes:me:second\n", usual, "first"},
        {"* in every field, no line break at the end", "*:*:*:*:any", usual, "any"},
        {"a line for another port", "db.example:5434:votes:me:secret\n", usual, ""},
        {"a comment", "#db.example:5433:votes:me:secret\n", usual, ""},
        {"blank lines and CRLF", "\n\r\ndb.example:5433:votes:me:secret\r\n", usual, "secret"},
        {"escaped colons and backslashes",
         "db.example:5433:votes:a\\:b\\\\c:p\\:w\\\\d\n",
         {"db.example", "5433", "votes", "a:b\\c"},
         "p:w\\d"},
        {"the password ends at an unescaped colon", "db.example:5433:votes:me:pw:more\n", usual,
         "pw"},
        {"an escaped star is a star",
         "db.example:5433:votes:\\*:star\n",
         {"db.example", "5433", "votes", "*"},
         "star"},
        {"an escaped star matches no other name", "db.example:5433:votes:\\*:star\n", usual, ""},
        {"a star with more after it is literal", "db.example:5433:votes:*e:x\n", usual, ""},
        {"an IPv6 address unescaped",
         "::1:5433:votes:me:six\n",
         {"::1", "5433", "votes", "me"},
         "six"},
        {"a backslash at the end of the password stays", "db.example:5433:votes:me:pw\\\n", usual,
         "pw\\"},
        {"a line that ends before the password", "db.example:5433:votes\n", usual, ""},
        {"names are case sensitive", "DB.example:5433:votes:me:x\n", usual, ""},
        {"a password of 5,000 bytes", "db.example:5433:votes:me:" + std::string(5000, 'p'), usual,
         std::string(5000, 'p')},
        {"after 10,000 lines", manyLines + "db.example:5433:votes:me:late\n", usual, "late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write("pgpass", c.text);
        Answer theirs = libpq(path, c.key);
        Answer mine = ours(path, c.key);
        // Both sides are held to the written password and not just to each other, so a row with a
        // wrong expectation fails on libpq's side as well.
        EXPECT_EQ(theirs.password, c.password);
        EXPECT_EQ(mine.password, c.password);
        EXPECT_EQ(theirs.warnings, "");
        EXPECT_EQ(mine.warnings, "");
    }
}

TEST_F(PasswordFiles, FilesLibpqIgnoresAreIgnoredWithItsWarning) {
    const std::string line = "db.example:5433:votes:me:secret\n";
    // The same matching line goes into the regular files, so where the password is missing it is
    // the file that was refused and not its text.
    std::string target = write("target", line);
    std::string open = write("open", line, 0644);
    const std::string linked = folder.path() / "linked";
    std::filesystem::create_symlink(target, linked);
    const std::string linkedOpen = folder.path() / "linked-open";
    std::filesystem::create_symlink(open, linkedOpen);
    const std::string fifo = folder.path() / "fifo";
    // A FIFO without a writer blocks a plain open for reading, so a lookup that opened it that way
    // before looking at its type would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string subfolder = folder.path() / "subfolder";
    std::filesystem::create_directory(subfolder);
    // The warning names the path that was asked for: for linked-open it is the link, not the file
    // behind it.
    auto access = [](const std::string& path) {
        return "WARNING: password file \"" + path +
               "\" has group or world access; permissions should be u=rw (0600) or less\n";
    };
    auto plain = [](const std::string& path) {
        return "WARNING: password file \"" + path + "\" is not a plain file\n";
    };
    struct Case {
        const char* name;
        std::string path;
        std::string password;
        std::string warnings;
    };
    // One group or world bit is enough to refuse a file, even the lone execute bit of 0610, while
    // the owner's bits are free, as 0700 shows. For a link the mode of its target decides. A path
    // that can't be found gives no password and no warning.
    const Case cases[] = {
        {"0600", target, "secret", ""},
        {"0400", write("0400", line, 0400), "secret", ""},
        {"0700", write("0700", line, 0700), "secret", ""},
        {"0644", open, "", access(open)},
        {"0640", write("0640", line, 0640), "", access(folder.path() / "0640")},
        {"0604", write("0604", line, 0604), "", access(folder.path() / "0604")},
        {"0610", write("0610", line, 0610), "", access(folder.path() / "0610")},
        {"a link to a 0600 file", linked, "secret", ""},
        {"a link to a 0644 file", linkedOpen, "", access(linkedOpen)},
        {"a FIFO", fifo, "", plain(fifo)},
        {"a folder", subfolder, "", plain(subfolder)},
        {"/dev/null", "/dev/null", "", plain("/dev/null")},
        {"a missing file", folder.path() / "missing", "", ""},
        {"a path below a device", "/dev/null/", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer theirs = libpq(c.path, usual);
        Answer mine = ours(c.path, usual);
        EXPECT_EQ(theirs.password, c.password);
        EXPECT_EQ(mine.password, c.password);
        EXPECT_EQ(theirs.warnings, c.warnings);
        EXPECT_EQ(mine.warnings, c.warnings);
    }
}

// A file is outside input: however long its lines or the file, it is read once through in
// bounded memory, a line or file beyond the bounds given up on with a warning. libpq reads
// every line whole, so where a line is merely long it finds what the session finds.
TEST_F(PasswordFiles, LongLinesAndLargeFilesAreGivenUpOnWithAWarning) {
    const std::string good = "db.example:5433:votes:me:secret\n";
    // One byte over the bound, the shortest line that has to be skipped.
    const std::string longLine = std::string(PasswordFile::longestLine + 1, 'a');
    std::string lines;
    // The growing size serves as the number in the name, so no two lines are alike. The loop ends
    // just past 10,000,000 bytes, well below 16 MiB, which is 16,777,216.
    while (lines.size() < 10'000'000) {
        lines += "db.example:5433:votes:other" + std::to_string(lines.size()) + ":x\n";
    }
    auto tooLong = [](const std::string& path) {
        return "WARNING: password file \"" + path +
               "\" has a line longer than 128 KiB; the line is ignored\n";
    };
    auto tooLarge = [](const std::string& path) {
        return "WARNING: password file \"" + path + "\" is larger than 16 MiB; it is ignored\n";
    };
    struct Case {
        const char* name;
        std::string text;
        size_t size; // the file made that long with zeros; 0 leaves it as written
        std::string password;
        bool longLine; // a line longer than the bound: skipped with a warning
        bool large;    // larger than the bound: ignored with a warning
        bool asLibpq;  // libpq finds the same password
    };
    // The text "db.example:5433:votes:me:" is 25 bytes long, so a password of longestLine - 25
    // makes a line of exactly longestLine, which must still be read. A file over 16 MiB gives no
    // password even where its first line matches, as in the last row.
    const Case cases[] = {
        {"a long line before the one for the key", longLine + "\n" + good, 0, "secret", true, false,
         true},
        {"a long line of zeros before it", std::string(1 << 20, '\0') + "\n" + good, 0, "secret",
         true, false, false},
        {"two long lines, one warning", longLine + "\n" + longLine + "\n" + good, 0, "secret", true,
         false, true},
        {"a long last line without a line break", good.substr(0, 10) + longLine, 0, "", true, false,
         true},
        {"a line just within the bound",
         "db.example:5433:votes:me:" + std::string(PasswordFile::longestLine - 25, 'p'), 0,
         std::string(PasswordFile::longestLine - 25, 'p'), false, false, true},
        {"10 MB of lines, then the one for the key", lines + good, 0, "secret", false, false, true},
        {"100 MB of zeros", "", 100 << 20, "", false, true, false},
        {"100 MB on one line", std::string(100 << 20, 'a'), 0, "", false, true, false},
        {"the line for the key after 16 MiB", good, 17 << 20, "", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write("pgpass", c.text);
        // Growing a file fills it with bytes that read as zero, so the large sizes need no text of
        // that length in memory.
        if (c.size != 0) {
            std::filesystem::resize_file(path, c.size);
        }
        Answer mine = ours(path, usual);
        EXPECT_EQ(mine.password, c.password);
        // No row expects both warnings: 100 MB on one line breaks both bounds, but is reported
        // just as too large.
        std::string warnings = (c.longLine ? tooLong(path) : "") + (c.large ? tooLarge(path) : "");
        EXPECT_EQ(mine.warnings, warnings);
        // The password alone is compared, as the bounds and their warnings belong to the session's
        // reader.
        if (c.asLibpq) {
            EXPECT_EQ(libpq(path, usual).password, c.password);
        }
    }
}

// The deadline is the connect's: a lookup that cannot finish by it gives up with a warning.
TEST_F(PasswordFiles, ALookupPastItsDeadlineIsGivenUp) {
    std::string path = write("pgpass", "db.example:5433:votes:me:secret\n");
    log.clear();
    // A limit of zero seconds has run out before the first read, so the result doesn't depend on
    // how fast the disk is.
    EXPECT_EQ(PasswordFile::lookup(path, usual, Deadline::after(0.0)), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARNING: password file \"" + path +
                                                    "\" was not read within the connection's "
                                                    "time limit; it is ignored"});
    // The same file is found when there is time, so it was the deadline that made the lookup above
    // give up.
    EXPECT_EQ(PasswordFile::lookup(path, usual, Deadline::after(2.0)), "secret");
}

TEST_F(PasswordFiles, TheFileIsPasswordFileElseDotPgpassInTheHomeFolder) {
    ScopedEnvironment environment;
    environment.set("HOME", "/home/someone");
    EXPECT_EQ(PasswordFile::path(""), "/home/someone/.pgpass");
    EXPECT_EQ(PasswordFile::path("/etc/netcheck/pgpass"), "/etc/netcheck/pgpass");
    // Without HOME the folder comes from the password database entry of the effective user, which
    // the test looks up in the same way.
    environment.unset("HOME");
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(PasswordFile::path(""), std::string(entry->pw_dir) + "/.pgpass");
}

TEST_F(PasswordFiles, EscapedNamesLogInToTheRealServer) {
    // A role and a password with the two characters a line must escape.
    PgCluster::psql("DROP ROLE IF EXISTS \"odd:us\\er\"; "
                    "CREATE ROLE \"odd:us\\er\" LOGIN PASSWORD 'p:w\\x'");
    ScopedEnvironment environment;
    environment.set("HOME", folder.path());
    // With these variables unset the password can come from the file alone; one left over from the
    // test run could hide a lookup that finds nothing.
    environment.unset("TORVO_PG_PASSWORD");
    environment.unset("PGPASSWORD");
    environment.unset("PGPASSFILE");
    // On disk the user reads odd\:us\\er and the password p\:w\\x, which stand for odd:us\er and
    // p:w\x, the role created above.
    write(".pgpass", "# the server's own port, never the relay's\n"
                     "127.0.0.1:9567:kbtdata_zel_voting:odd\\:us\\\\er:p\\:w\\\\x\n");
    auto settings = PgCluster::probeSettings();
    settings->setUser("odd:us\\er");
    TorvoPGSession session(settings);
    ASSERT_TRUE(session.connect()) << session.connectionError().value_or("");
    auto table = session.execute("SELECT current_user AS u");
    ASSERT_TRUE(table);
    // The server itself says who logged in, so the name came through the settings and the file
    // unchanged.
    EXPECT_EQ(table->valueForColumnAtRow(0, 0), "odd:us\\er");
    session.disconnect();
}
