// The journal's own socket, against a datagram socket of the test's own standing in for
// journald's: an entry's fields in the native protocol (a value with a line break in its
// binary-safe form), and a socket that is missing, full or of another kind refusing at once;
// which descriptor is the journal's stream.
#include "BoundUnixSocket.h"
#include "TemporaryFolder.h"
#include "base/FileDescriptor.h"
#include "base/Journal.h"
#include "base/TextFormat.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::string received(const FileDescriptor& fd) {
    char buffer[65536];
    ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

} // namespace

TEST(Journal, EntryHoldsTheMessageItsPriorityAndFields) {
    std::string entry =
        Journal::entry("14:02:11  select  Connection refused", Journal::Priority::Warning,
                       {{"NETCHECK_MODE", "select"}, {"NETCHECK_CLASS", "refused"}});
    EXPECT_EQ(entry, "MESSAGE=14:02:11  select  Connection refused\nPRIORITY=4\n"
                     "SYSLOG_IDENTIFIER=" +
                         std::string(program_invocation_short_name) +
                         "\nNETCHECK_MODE=select\nNETCHECK_CLASS=refused\n");
    // A line break inside a value: the name, a line break, the length in 8 bytes, the value.
    std::string multi = Journal::entry("one\n\ttwo", Journal::Priority::Info, {});
    std::string length("\x08\0\0\0\0\0\0\0", 8);
    EXPECT_EQ(multi.substr(0, 8 + 8 + 8 + 1), "MESSAGE\n" + length + "one\n\ttwo\n");
    EXPECT_NE(multi.find("\nPRIORITY=6\n"), std::string::npos);
}

TEST(Journal, SendsAnEntryAsOneDatagram) {
    TemporaryFolder folder;
    std::string path = (folder.path() / "socket").string();
    FileDescriptor journald = boundUnixSocket(path);
    ASSERT_TRUE(journald.valid());
    Journal journal(path);
    ASSERT_TRUE(journal.send("Attempts: 3", Journal::Priority::Info, {{"NETCHECK_RUN", "ab12"}}))
        << std::strerror(journal.error());
    EXPECT_EQ(journal.error(), 0);
    EXPECT_EQ(received(journald),
              Journal::entry("Attempts: 3", Journal::Priority::Info, {{"NETCHECK_RUN", "ab12"}}));
}

// Each way a journal can be unable to take an entry: refused at once with the reason, so that
// the caller writes its line where it always did.
TEST(Journal, RefusesAtOnceWhereNoJournalTakesIt) {
    TemporaryFolder folder;
    std::string file = (folder.path() / "file").string();
    FileDescriptor(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    std::string stream = (folder.path() / "stream").string();
    FileDescriptor streamSocket = boundUnixSocket(stream, SOCK_STREAM);
    std::string gone = (folder.path() / "gone").string();
    { FileDescriptor closed = boundUnixSocket(gone); } // a journald that stopped: its socket stays
    struct Case {
        std::string path;
        int error;
    };
    const std::vector<Case> cases = {
        {(folder.path() / "missing").string(), ENOENT},
        {file, ECONNREFUSED},
        {gone, ECONNREFUSED},
        {stream, EPROTOTYPE},
        {"/" + std::string(200, 'x'), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Journal journal(c.path);
        EXPECT_FALSE(journal.send("line", Journal::Priority::Info));
        EXPECT_EQ(journal.error(), c.error) << std::strerror(journal.error());
    }

    // A journal that does not read: its socket fills and each entry after is refused at once;
    // once it reads again, entries go through.
    std::string full = (folder.path() / "full").string();
    FileDescriptor journald = boundUnixSocket(full);
    Journal journal(full);
    auto start = std::chrono::steady_clock::now();
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        refused += journal.send("line", Journal::Priority::Info) ? 0 : 1;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(journal.error(), EAGAIN);
    while (!received(journald).empty()) {
    }
    EXPECT_TRUE(journal.send("line", Journal::Priority::Info));
}

TEST(Journal, TheStreamIsTheDescriptorJournalStreamNames) {
    TemporaryFolder folder;
    FileDescriptor named(
        ::open((folder.path() / "a").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    FileDescriptor other(
        ::open((folder.path() / "b").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    struct stat st {};
    ASSERT_EQ(fstat(named.get(), &st), 0);
    const char* saved = std::getenv("JOURNAL_STREAM");
    std::string before = saved ? saved : "";
    setenv("JOURNAL_STREAM",
           TextFormat::format("%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                              static_cast<unsigned long long>(st.st_ino))
               .c_str(),
           1);
    EXPECT_TRUE(Journal::isJournalStream(named.get()));
    EXPECT_FALSE(Journal::isJournalStream(other.get()));
    EXPECT_FALSE(Journal::isJournalStream(-1));
    setenv("JOURNAL_STREAM", "garbage", 1);
    EXPECT_FALSE(Journal::isJournalStream(named.get()));
    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(Journal::isJournalStream(named.get()));
    if (saved) {
        setenv("JOURNAL_STREAM", before.c_str(), 1);
    }
}
