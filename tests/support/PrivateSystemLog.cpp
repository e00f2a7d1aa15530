#include "PrivateSystemLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Run by sh in the new mount namespace: $1 the folder, then the program and its arguments.
constexpr const char* setUp = R"sh(set -e
folder=$1
shift
# Never the machine's own /dev: only in a mount namespace that is not the first process's.
[ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ] || exit 125
mount -t tmpfs -o mode=0755,size=64k netcheck-test-dev /dev
mknod -m 0666 /dev/null c 1 3
mknod -m 0666 /dev/zero c 1 5
mknod -m 0666 /dev/full c 1 7
mknod -m 0666 /dev/random c 1 8
mknod -m 0666 /dev/urandom c 1 9
mknod -m 0666 /dev/tty c 5 0
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
if [ -S "$folder/log" ]; then ln -s "$folder/log" /dev/log; fi
exec "$@"
)sh";

} // namespace

PrivateSystemLog::PrivateSystemLog(Kind kind) {
    std::string name = std::filesystem::temp_directory_path() / "netcheck-syslog.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("no folder for the system log");
    }
    folder_ = name;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    wake_[0] = FileDescriptor(wake[0]);
    wake_[1] = FileDescriptor(wake[1]);
    if (kind == Kind::None) {
        return;
    }
    socket_ = FileDescriptor(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder_ / "log";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (!socket_.valid() ||
        bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind " + path + ": " + std::strerror(errno));
    }
    // A syslog client's send waits while the socket's queue is full: it is read at once.
    reader_ = std::thread([this] { receive(); });
}

PrivateSystemLog::~PrivateSystemLog() {
    if (reader_.joinable()) {
        char one = 1;
        (void)!write(wake_[1].get(), &one, 1);
        reader_.join();
    }
    std::error_code ignored;
    std::filesystem::remove(folder_ / "log", ignored);
    std::filesystem::remove(folder_, ignored);
}

std::vector<std::string> PrivateSystemLog::command() const {
    return {"unshare", "--mount", "--propagation", "private", "sh", "-c", setUp, "sh", folder_};
}

std::vector<std::string> PrivateSystemLog::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void PrivateSystemLog::receive() {
    for (;;) {
        pollfd p[2] = {{socket_.get(), POLLIN, 0}, {wake_[0].get(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (p[1].revents != 0) {
            return;
        }
        if ((p[0].revents & POLLIN) == 0) {
            continue;
        }
        char datagram[16384];
        ssize_t n = recv(socket_.get(), datagram, sizeof datagram, MSG_DONTWAIT);
        if (n <= 0) {
            continue;
        }
        // "<13>Jan  3 12:13:11 netcheck: message": the header ends at the tag's ": ".
        std::string text(datagram, static_cast<size_t>(n));
        size_t header = text.find(": ", text.find('>') + 16);
        std::lock_guard lock(mutex_);
        messages_.push_back(header == std::string::npos ? text : text.substr(header + 2));
    }
}
