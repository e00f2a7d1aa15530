// The record file on a real file system: day files, pruning, clock steps, two writers, the cap,
// folders and day files that are not what they should be or go away while open. Tests that need
// a full or read-only file system mount a small tmpfs in a mount namespace of their own.
#include "FileLines.h"
#include "InterruptAfter.h"
#include "NotRegularFiles.h"
#include "RecordAt.h"
#include "TmpfsMount.h"
#include "records/RecordFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

// A fresh folder under /tmp, removed at the end of the test.
struct Folder {
    // The process id keeps test processes that run at the same time out of each other's folders.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("netcheck-records-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left. The folder itself is not
    // created here: a test makes it, or leaves that to RecordFile.
    Folder() { std::filesystem::remove_all(path); }
    ~Folder() { std::filesystem::remove_all(path); }
};

// Day files holding one line each, for count days from the day of first on.
void makeDays(const std::filesystem::path& folder, Clock::time_point first, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        // The temporary stream closes at the end of the statement, so the line is on disk before
        // the next file is made. Steps of 24 hours give consecutive names because UTC days have no
        // daylight saving changes.
        std::ofstream(folder / RecordFile::fileName(first + std::chrono::hours(24 * i))) << "{}\n";
    }
}

// From this many calls on, readdir fails with EIO; below 0, never.
std::atomic<int> readdirCallsBeforeFailing{-1};
// Lets a test show that the injected error was really met. It is never set back to 0.
std::atomic<int> readdirFailures{0};

} // namespace

// readdir as the C library has it, or failing with an I/O error once the test says so: a
// folder that breaks while it is read, which no file system here shows on demand.
extern "C" struct dirent* readdir(DIR* dir) {
    using Readdir = struct dirent* (*)(DIR*);
    // RTLD_NEXT looks past this definition to the next one in the search order; a plain lookup by
    // name could find this function again and recurse. Being static, the lookup runs once.
    static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
    // The count stays at 0 once it gets there, so every later call fails too, until the test sets
    // it below 0.
    if (readdirCallsBeforeFailing.load() == 0) {
        ++readdirFailures;
        // readdir returns null both at the end of a folder and on an error. Only errno tells the
        // two apart, so it has to be set before the return.
        errno = EIO;
        return nullptr;
    }
    // With a start value of 3, three calls go through while the count falls to 2, 1 and 0, and the
    // fourth fails. The check and the decrement are separate steps, so the count is exact only
    // while one thread reads folders.
    if (readdirCallsBeforeFailing.load() > 0) {
        --readdirCallsBeforeFailing;
    }
    return real(dir);
}

TEST(RecordFileOnDisk, OneLinePerTickAndOneFilePerUtcDay) {
    Folder folder;
    // Neither state nor netcheck exists yet, so the first append has to make both levels.
    RecordFile file((folder.path / "state/netcheck").string());
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(file.append(recordAt(noon + std::chrono::seconds(i), i % 2 == 0, 1.5, i + 1)),
                  RecordFile::Appended::Written)
            << file.error();
    }
    // Past midnight UTC: a new file.
    auto tomorrow = Clock::from_time_t(1797379200) + 5s; // 2026-12-16T00:00:05Z
    ASSERT_EQ(file.append(recordAt(tomorrow, true, 1.5, 6)), RecordFile::Appended::Written);
    auto today = linesOf(folder.path / "state/netcheck/ticks-2026-12-15.jsonl");
    auto next = linesOf(folder.path / "state/netcheck/ticks-2026-12-16.jsonl");
    ASSERT_EQ(today.size(), 5u);
    ASSERT_EQ(next.size(), 1u);
    for (const auto& text : today) {
        // A line that is not JSON makes parse throw, which fails the test as well.
        auto line = nlohmann::json::parse(text);
        for (const auto& key : recordKeys) {
            EXPECT_TRUE(line.contains(key)) << key;
        }
    }
    EXPECT_EQ(nlohmann::json::parse(next[0])["attempt"], 6);
}

TEST(RecordFileOnDisk, AFolderThatCannotBeMadeIsNamedWithItsReason) {
    Folder folder;
    std::filesystem::create_directories(folder.path / "read-only");
    // A regular file where a parent folder should be stops root too, which permission bits would
    // not do.
    std::ofstream(folder.path / "a-file") << "not a folder";
    // Declared after folder, so it is destroyed before folder's destructor deletes the tree.
    TmpfsMount readOnly(folder.path / "read-only", "size=16k", MS_RDONLY);
    // Only an ordinary user may skip. For root, a mount that did not work goes on to the assertion
    // below and fails the test.
    if (!readOnly.mounted() && geteuid() != 0) {
        GTEST_SKIP() << "a file system of its own needs root; a package build runs as a user";
    }
    ASSERT_TRUE(readOnly.mounted());
    struct Case {
        std::filesystem::path folder;
        std::string reason;
    };
    const Case cases[] = {
        {folder.path / "a-file/netcheck", "Not a directory"},
        {folder.path / "read-only/netcheck", "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        RecordFile file(c.folder.string());
        EXPECT_EQ(file.append(recordAt(noon, true, 1)), RecordFile::Appended::Failed);
        EXPECT_EQ(file.error(), c.folder.string() + ": " + c.reason);
    }
}

TEST(RecordFileOnDisk, TwoWritersAtOnceLeaveOnlyWholeLines) {
    Folder folder;
    const int perWriter = 3000;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        if (writers[w] == 0) {
            // Built after the fork, so each writer opens the day file for itself and shares
            // neither a descriptor nor a file offset with the other.
            RecordFile file(folder.path.string());
            for (int i = 0; i < perWriter; ++i) {
                TickRecord record = recordAt(noon, false, 1, i);
                // Lines of very different lengths make a torn write easy to see.
                record.outcome.detail = std::string(static_cast<size_t>(i % 900), "ab"[w]);
                // The result is not checked here; a lost record shows up in the parent's line
                // count.
                file.append(record);
            }
            // _exit skips destructors. A normal return would run this process's copy of folder's
            // destructor and delete the files while the other writer is still at work.
            _exit(0);
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        waitpid(writer, &status, 0);
        // The raw status is 0 only for a normal exit with code 0, so a writer killed by a signal
        // fails here too.
        EXPECT_EQ(status, 0);
    }
    auto lines = linesOf(folder.path / "ticks-2026-12-15.jsonl");
    // 2 x 3000 = 6000 lines. Two records run together would lower the count even if no byte were
    // lost.
    EXPECT_EQ(lines.size(), 2u * perWriter);
    for (const auto& text : lines) {
        EXPECT_TRUE(nlohmann::json::accept(text)) << text.substr(0, 80);
    }
}

TEST(RecordFileOnDisk, DayFilesGoPastFourteenDaysWhenFourteenNewerHoldRecords) {
    Folder folder;
    // 2026-11-26 to 2026-12-15: on the 15th, the 1st is the oldest day kept.
    makeDays(folder.path, noon - std::chrono::hours(24 * 19), 20);
    std::ofstream(folder.path / "ticks-2026-11-04.jsonl") << ""; // holds no record
    // The fifo, the link and the folder made next have names of days old enough to go, but they
    // are not regular files and must stay.
    ASSERT_EQ(mkfifo((folder.path / "ticks-2026-11-02.jsonl").c_str(), 0600), 0);
    std::filesystem::create_symlink("ticks-2026-12-01.jsonl",
                                    folder.path / "ticks-2026-11-03.jsonl");
    std::filesystem::create_directory(folder.path / "ticks-2026-11-05.jsonl");
    // Names that only resemble a day file, or do not at all, must be left alone whatever their
    // age.
    for (const char* name : {"notes.txt", "ticks-2026-11-01.jsonl.bak"}) {
        std::ofstream(folder.path / name) << "{}\n";
    }
    const std::vector<std::string> removed = {"ticks-2026-11-04.jsonl", "ticks-2026-11-26.jsonl",
                                              "ticks-2026-11-27.jsonl", "ticks-2026-11-28.jsonl",
                                              "ticks-2026-11-29.jsonl", "ticks-2026-11-30.jsonl"};
    // The vectors are compared in order, so removeOld has to report the names from the oldest day
    // to the newest.
    EXPECT_EQ(RecordFile(folder.path.string()).removeOld(noon), removed);
    for (const auto& name : removed) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder.path / name)))
            << name;
    }
    for (const char* name : {"ticks-2026-12-01.jsonl", "ticks-2026-12-15.jsonl", "notes.txt",
                             "ticks-2026-11-01.jsonl.bak", "ticks-2026-11-02.jsonl",
                             "ticks-2026-11-03.jsonl", "ticks-2026-11-05.jsonl"}) {
        // symlink_status looks at the link itself. With exists on the plain path, the link's
        // answer would depend on its target, ticks-2026-12-01.jsonl.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder.path / name)))
            << name << ": kept, or not a day file to remove";
    }
}

TEST(RecordFileOnDisk, NoClockReadingRemovesTheFourteenNewestRecordDays) {
    using std::chrono::hours;
    using std::chrono::minutes;
    const auto midnight = Clock::from_time_t(1797379200); // 2026-12-16T00:00:00Z
    struct Case {
        const char* name;
        std::vector<Clock::time_point> readings; // one a record
    };
    // The second reading is the wrong one. By age alone, 30 days ahead (2027-01-14) would make all
    // fourteen files too old. In the cases that go 30 days back or to 1970, the stepped file is
    // itself past the age limit when the clock returns, and the third append must still not remove
    // it.
    const std::vector<Case> cases = {
        {"30 days ahead for one record", {noon, noon + hours(24 * 30), noon + 1s}},
        {"ten years ahead for one record", {noon, noon + hours(24 * 3652), noon + 1s}},
        {"10 minutes back over midnight",
         {midnight + minutes(5), midnight - minutes(5), midnight + minutes(5) + 1s}},
        {"30 days back for one record", {noon, noon - hours(24 * 30), noon + 1s}},
        {"back to 1970 for one record", {noon, Clock::time_point(), noon + 1s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        // 2026-12-02 to 2026-12-15: fourteen days of records, the last one today.
        makeDays(folder.path, noon - hours(24 * 13), 14);
        const auto stepped = folder.path / RecordFile::fileName(c.readings[1]);
        // Counted before any append, because the stepped day may already have a file: 23:55 falls
        // on 2026-12-15, whose file starts with one line and must end with two.
        const size_t steppedLines = linesOf(stepped).size();
        RecordFile file(folder.path.string());
        for (const auto& reading : c.readings) {
            EXPECT_EQ(file.append(recordAt(reading, true, 1)), RecordFile::Appended::Written)
                << file.error();
            // Checked after each append, since removed() speaks of the latest append and a later
            // one would hide an earlier removal.
            EXPECT_EQ(file.removed(), std::vector<std::string>());
        }
        for (int day = 0; day < 14; ++day) {
            auto name = RecordFile::fileName(noon - hours(24 * day));
            EXPECT_TRUE(std::filesystem::exists(folder.path / name)) << name;
        }
        EXPECT_EQ(linesOf(stepped).size(), steppedLines + 1)
            << "the stepped record is kept in its own day's file";
    }
}

TEST(RecordFileOnDisk, FilesTooOldAreRemovedWhenANewDayBegins) {
    Folder folder;
    // 2026-12-01 to 2026-12-14. On 2026-12-15 the 1st is the oldest day kept; on the 16th it
    // goes, the 2nd stays.
    makeDays(folder.path, noon - std::chrono::hours(24 * 14), 14);
    RecordFile file(folder.path.string());
    // This record does more than open the day: 2026-12-15 becomes the fourteenth day with records
    // newer than 2026-12-01, after the 2nd to the 14th. The next day's removal needs it.
    ASSERT_EQ(file.append(recordAt(noon, true, 1)), RecordFile::Appended::Written);
    EXPECT_EQ(file.removed(), std::vector<std::string>());
    EXPECT_TRUE(std::filesystem::exists(folder.path / "ticks-2026-12-01.jsonl"));
    // noon + 14h is already 2026-12-16 in UTC, so this append begins a new day and prunes.
    ASSERT_EQ(file.append(recordAt(noon + 14h, true, 1)), RecordFile::Appended::Written);
    EXPECT_EQ(file.removed(), std::vector<std::string>{"ticks-2026-12-01.jsonl"});
    EXPECT_FALSE(std::filesystem::exists(folder.path / "ticks-2026-12-01.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(folder.path / "ticks-2026-12-02.jsonl"));
    EXPECT_EQ(linesOf(folder.path / "ticks-2026-12-16.jsonl").size(), 1u);
    ASSERT_EQ(file.append(recordAt(noon + 15h, true, 1)), RecordFile::Appended::Written);
    // The list is empty again although the append before it removed a file: it does not add up
    // over appends.
    EXPECT_EQ(file.removed(), std::vector<std::string>()) << "once a day";
}

TEST(RecordFileOnDisk, AFolderThatFailsWhileItIsReadThrowsNothing) {
    Folder folder;
    makeDays(folder.path, noon - std::chrono::hours(24 * 30), 10);
    RecordFile file(folder.path.string());
    // Enough for the first entry, whatever the order: the error comes as the folder is read on.
    readdirCallsBeforeFailing = 3;
    // Starts as Failed, so an append that throws cannot leave the expected value behind.
    RecordFile::Appended appended = RecordFile::Appended::Failed;
    EXPECT_NO_THROW(appended = file.append(recordAt(noon, true, 1)));
    // Has to come before anything else reads a folder, such as the removal in folder's destructor,
    // which would otherwise meet the same error.
    readdirCallsBeforeFailing = -1;
    EXPECT_GT(readdirFailures.load(), 0) << "the folder failed while it was read";
    EXPECT_EQ(appended, RecordFile::Appended::Written) << "the record goes in all the same";
    EXPECT_EQ(linesOf(folder.path / "ticks-2026-12-15.jsonl").size(), 1u);
}

TEST(RecordFileOnDisk, ADayFileThatIsNotARegularFileIsLeftAlone) {
    for (const NotRegularFile& kind : NotRegularFile::kinds()) {
        SCOPED_TRACE(kind.name);
        Folder folder;
        const auto records = folder.path / "netcheck";
        const auto outside = folder.path / "outside";
        NotRegularTargets targets(records, outside);
        const auto day = records / "ticks-2026-12-15.jsonl";
        EXPECT_TRUE(kind.make(day, outside));
        {
            InterruptAfter bound(2); // a blocked open gives up, and the case fails
            RecordFile file(records.string());
            EXPECT_EQ(file.append(recordAt(noon, true, 1)), RecordFile::Appended::NotRegular);
            EXPECT_EQ(file.error(), day.string() + " " + kind.problem);
            // The first refusal and the repeats have different results, so a caller can tell a new
            // problem from one already reported.
            EXPECT_EQ(file.append(recordAt(noon + 1s, true, 1)),
                      RecordFile::Appended::StillNotRegular);
            EXPECT_TRUE(targets.untouched());
            // Records resume with the next day's file, and once the thing is gone.
            EXPECT_EQ(file.append(recordAt(noon + 14h, true, 1)), RecordFile::Appended::Written);
            std::filesystem::remove(day);
            // Goes back to the 15th after a record on the 16th. The earlier refusal must not stick
            // to that day: the path is looked at afresh.
            EXPECT_EQ(file.append(recordAt(noon + 2s, true, 1)), RecordFile::Appended::Written)
                << file.error();
        }
        EXPECT_EQ(linesOf(records / "ticks-2026-12-16.jsonl").size(), 1u);
        // symlink_status keeps a link to a regular file from passing as one.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(day)));
        EXPECT_EQ(linesOf(day).size(), 1u);
        EXPECT_TRUE(targets.untouched());
    }
}

TEST(RecordFileOnDisk, ARemovedDayFileOrFolderIsMadeAgain) {
    struct Case {
        const char* name;
        bool folderToo;
        RecordFile::Appended appended;
    };
    const Case cases[] = {
        {"the day file", false, RecordFile::Appended::RemadeFile},
        {"the folder", true, RecordFile::Appended::RemadeFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const auto records = folder.path / "netcheck";
        const auto day = records / "ticks-2026-12-15.jsonl";
        RecordFile file(records.string());
        EXPECT_EQ(file.append(recordAt(noon, true, 1, 1)), RecordFile::Appended::Written);
        // Removing a file does not stop writes through a descriptor that is still open: they
        // succeed and the data is lost with the file. A successful write alone therefore does not
        // prove that the record was kept.
        std::filesystem::remove_all(c.folderToo ? records : day);
        EXPECT_EQ(file.append(recordAt(noon + 1s, true, 1, 2)), c.appended) << file.error();
        // Remaking is reported once; the append after it is an ordinary one.
        EXPECT_EQ(file.append(recordAt(noon + 2s, true, 1, 3)), RecordFile::Appended::Written);
        auto lines = linesOf(day);
        // Attempt 1 went with the removed file, so only attempts 2 and 3 are left.
        EXPECT_EQ(lines.size(), 2u);
        // EXPECT_EQ does not stop the test, so the size is checked again before indexing. An
        // ASSERT would leave the function and drop the remaining cases.
        if (lines.size() == 2) {
            EXPECT_EQ(nlohmann::json::parse(lines[0])["attempt"], 2);
            EXPECT_EQ(nlohmann::json::parse(lines[1])["attempt"], 3);
        }
    }
}

TEST(RecordFileOnDisk, ADayFileStopsGrowingAtItsCapToTheByte) {
    Folder folder;
    std::filesystem::create_directories(folder.path);
    auto today = folder.path / "ticks-2026-12-15.jsonl";
    TickRecord record = recordAt(noon, false, 1);
    // The added 1 is the newline, which counts towards the cap.
    auto lineSize = static_cast<int64_t>(record.toJson().size() + 1);
    // A sparse file one line short of the cap: the line fits exactly, the next does not.
    std::ofstream(today) << "";
    // Growing the file this way fills it with zero bytes without writing them, so the test need
    // not write a whole day of records.
    std::filesystem::resize_file(today, RecordFile::longestFile - lineSize);
    RecordFile file(folder.path.string());
    EXPECT_EQ(file.append(record), RecordFile::Appended::Written);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(today)), RecordFile::longestFile);
    // The first refused record gives ReachedCap, later ones that day AtCap.
    EXPECT_EQ(file.append(record), RecordFile::Appended::ReachedCap);
    EXPECT_EQ(file.path(), today.string());
    EXPECT_EQ(file.append(record), RecordFile::Appended::AtCap);
    // Neither refused append added a byte.
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(today)), RecordFile::longestFile);
    // The next UTC day starts a file of its own.
    EXPECT_EQ(file.append(recordAt(noon + 14h, true, 1)), RecordFile::Appended::Written);
    EXPECT_EQ(linesOf(folder.path / "ticks-2026-12-16.jsonl").size(), 1u);
}

TEST(RecordFileOnDisk, ALineWrittenInPartNeverJoinsTheNext) {
    Folder folder;
    std::filesystem::create_directories(folder.path);
    const int fitsInPart = 20;
    // The file size limit and the ignored signal hold for a whole process, so they are set in a
    // child and never reach the other tests.
    pid_t child = fork();
    if (child == 0) {
        // A file size limit stands in for a full disk: the kernel writes what fits.
        signal(SIGXFSZ, SIG_IGN);
        RecordFile file(folder.path.string());
        bool first = file.append(recordAt(noon, true, 1, 1)) == RecordFile::Appended::Written;
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit tight = before;
        // Room for the line already there and 20 bytes of the next. Only the soft limit changes,
        // so it can be raised again afterwards.
        tight.rlim_cur =
            std::filesystem::file_size(folder.path / "ticks-2026-12-15.jsonl") + fitsInPart;
        // A write that crosses the limit stores the bytes that fit and returns a short count. One
        // that starts at the limit fails with EFBIG, and with SIGXFSZ ignored it does not kill the
        // child.
        setrlimit(RLIMIT_FSIZE, &tight);
        bool second = file.append(recordAt(noon, true, 1, 2)) == RecordFile::Appended::Failed &&
                      file.error().ends_with("the line was written only in part");
        setrlimit(RLIMIT_FSIZE, &before);
        // The file now ends in 20 bytes without a newline. This append has to end that line first,
        // or its own record would be joined to the fragment.
        bool third = file.append(recordAt(noon, true, 1, 3)) == RecordFile::Appended::Written;
        // One bit for each append that went wrong, so 6 means the second and the third. The parent
        // cannot see test failures recorded in the child, hence the exit code.
        _exit((first ? 0 : 1) | (second ? 0 : 2) | (third ? 0 : 4));
    }
    // -1 does not read as a normal exit, so the test also fails if waitpid never fills the status
    // in.
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: first, 2: second, 4: third append as expected";
    auto lines = linesOf(folder.path / "ticks-2026-12-15.jsonl");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["attempt"], 1);
    EXPECT_EQ(lines[1].size(), static_cast<size_t>(fitsInPart)) << "what was written stays";
    EXPECT_EQ(nlohmann::json::parse(lines[2])["attempt"], 3);
}

TEST(RecordFileOnDisk, DefaultFolderFollowsXdgStateHome) {
    setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ(RecordFile::defaultFolder(), "/var/tmp/state/netcheck");
    // XDG_STATE_HOME comes first when it is set, so it has to go before the fallback to HOME can
    // be seen.
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/engineer", 1);
    EXPECT_EQ(RecordFile::defaultFolder(), "/home/engineer/.local/state/netcheck");
}
