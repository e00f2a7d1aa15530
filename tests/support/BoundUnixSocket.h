#pragma once

#include "base/FileDescriptor.h"

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

// A Unix socket of the test's own bound at path, that reads only when the test says so: a
// stand-in for a journal's or systemd's socket that is slow or never reads. Invalid when the
// path cannot be bound.
inline FileDescriptor boundUnixSocket(const std::string& path, int type = SOCK_DGRAM) {
    FileDescriptor fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return FileDescriptor();
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return FileDescriptor();
    }
    return fd;
}
