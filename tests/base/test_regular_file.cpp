// The opener of a regular file only: a FIFO, a link, a device or a folder is named, never
// opened.
#include "TemporaryFolder.h"
#include "base/RegularFile.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Puts one entry of each kind into a temporary folder, then runs a table of paths and open flags
// through RegularFile::open, which must report a problem and a descriptor that agree: an empty
// problem goes with a valid descriptor, and a named one with none. The two last checks ask kindOf
// directly and see that no refused open left a file behind.
TEST(RegularFileOpen, OnlyARegularFileItselfIsOpened) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder.path() / "folder");
    const auto regular = folder.path() / "regular";
    std::ofstream(regular) << "x\n";
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The parent folder exists but this file does not, so an append open that followed the
    // dangling link would succeed in creating it, which the check after the loop would notice.
    const auto outside = folder.path() / "folder" / "outside";
    std::filesystem::create_symlink(regular, folder.path() / "link");
    std::filesystem::create_symlink(outside, folder.path() / "dangling");
    std::filesystem::create_symlink("/dev/zero", folder.path() / "zero");
    const int append = O_WRONLY | O_APPEND | O_CREAT;
    struct Case {
        std::filesystem::path path;
        int flags;
        std::string problem; // empty: opened
    };
    // A link is judged as itself, whatever it points to: /dev/zero is a character device by its
    // own path but a symbolic link through "zero". A path with nothing there is opened only when
    // the flags hold O_CREAT, as "new" and "missing" show.
    const std::vector<Case> cases = {
        {regular, O_RDONLY, ""},
        {regular, append, ""},
        {folder.path() / "new", append, ""},
        {fifo, O_RDONLY, "is a FIFO"},
        {fifo, append, "is a FIFO"},
        {folder.path() / "link", O_RDONLY, "is a symbolic link"},
        {folder.path() / "link", append, "is a symbolic link"},
        {folder.path() / "dangling", append, "is a symbolic link"},
        {folder.path() / "zero", O_RDONLY, "is a symbolic link"},
        {"/dev/zero", O_RDONLY, "is a character device"},
        {folder.path() / "folder", O_RDONLY, "is a folder"},
        {folder.path() / "folder", append, "is a folder"},
        {folder.path() / "missing", O_RDONLY, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + (c.flags == O_RDONLY ? " read" : " append"));
        RegularFile::Opened opened = RegularFile::open(c.path, c.flags);
        EXPECT_EQ(opened.problem, c.problem);
        EXPECT_EQ(opened.fd.valid(), c.problem.empty());
        if (opened.fd.valid()) {
            EXPECT_EQ(fcntl(opened.fd.get(), F_GETFL) & O_NONBLOCK, 0) << "plain reads and writes";
        }
    }
    EXPECT_FALSE(std::filesystem::exists(outside)) << "nothing made where a link points";
    EXPECT_EQ(RegularFile::kindOf(fifo), "a FIFO");
    EXPECT_EQ(RegularFile::kindOf(regular), "");
}
