#include "base/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::string kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) {
        return "";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

} // namespace

std::string RegularFile::kindOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return "";
    }
    return kindOfMode(status.st_mode);
}

RegularFile::Opened RegularFile::open(const std::string& path, int flags, unsigned mode) {
    Opened opened;
    // O_NONBLOCK keeps open() of a FIFO or a device from waiting for a peer; O_NOFOLLOW refuses
    // a link as the last component.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) {
        int error = errno;
        std::string kind = kindOf(path);
        opened.problem = kind.empty() ? std::strerror(error) : "is " + kind;
        return opened;
    }
    opened.fd = FileDescriptor(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        opened.problem = std::strerror(errno);
        opened.fd = FileDescriptor();
        return opened;
    }
    if (std::string kind = kindOfMode(status.st_mode); !kind.empty()) {
        opened.problem = "is " + kind;
        opened.fd = FileDescriptor();
        return opened;
    }
    // A regular file never blocks; the flag goes so that later reads and writes are plain.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return opened;
}
