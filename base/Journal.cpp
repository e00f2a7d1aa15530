/*
 * Builds a journal entry as one byte string and sends it as a single datagram on a non-blocking
 * Unix socket opened in the constructor. Before sending, the socket and the path length are
 * checked, then entry serialises the message and fields through appendField. Each attempt leaves
 * its outcome in error_, which a caller reads after a false return.
 */
#include "base/Journal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

void appendField(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    if (value.find('\n') == std::string_view::npos) {
        out.push_back('=');
        out.append(value);
    } else {
        out.push_back('\n');
        // Least significant byte first, whatever the host's byte order: 300 (0x12C) goes out as 2C
        // 01 and six zero bytes.
        uint64_t size = value.size();
        for (int byte = 0; byte < 8; ++byte) {
            out.push_back(static_cast<char>((size >> (8 * byte)) & 0xFF));
        }
        out.append(value);
    }
    out.push_back('\n');
}

} // namespace

Journal::Journal(std::string path)
    : path_(std::move(path)),
      socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}

bool Journal::isJournalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream == nullptr || fstat(fd, &st) != 0) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // Both numbers must parse and match, as an inode number is unique only within its device.
    return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == st.st_dev &&
           inode == st.st_ino;
}

std::string Journal::entry(std::string_view message, Priority priority,
                           std::initializer_list<Field> fields) {
    std::string out;
    out.reserve(message.size() + 128);
    appendField(out, "MESSAGE", message);
    // One digit is enough, as the levels run from 4 to 7: Info becomes "6".
    char level[2] = {static_cast<char>('0' + static_cast<int>(priority)), '\0'};
    appendField(out, "PRIORITY", level);
    appendField(out, "SYSLOG_IDENTIFIER", program_invocation_short_name);
    for (const Field& field : fields) {
        appendField(out, field.name, field.value);
    }
    return out;
}

bool Journal::send(std::string_view message, Priority priority,
                   std::initializer_list<Field> fields) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!socket_.valid()) {
        error_ = EBADF;
        return false;
    }
    // The path must leave room for a terminating zero, which the zeroed address supplies, since
    // memcpy copies none.
    if (path_.empty() || path_.size() >= sizeof address.sun_path) {
        error_ = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path_.data(), path_.size());
    std::string datagram = entry(message, priority, fields);
    // Never waits: a journal that does not read now loses nothing, the caller writes the line.
    ssize_t sent =
        ::sendto(socket_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&address), sizeof address);
    error_ = sent < 0 ? errno : 0;
    return sent >= 0;
}
