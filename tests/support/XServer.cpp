#include "XServer.h"

#include "WaitUntil.h"
#include "base/FileDescriptor.h"

#include <cstdio>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Whether the server on display number answers an X client's connection setup with success,
// within timeoutMs.
bool answers(const std::string& number, int timeoutMs) {
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = "/tmp/.X11-unix/X" + number;
    name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (!fd.valid() || connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return false;
    }
    // Little-endian, protocol 11.0, no authorisation.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (send(fd.get(), setup, sizeof setup, MSG_NOSIGNAL) != sizeof setup) {
        return false;
    }
    pollfd ready{fd.get(), POLLIN, 0};
    unsigned char status = 0;
    return poll(&ready, 1, timeoutMs) == 1 && recv(fd.get(), &status, 1, 0) == 1 && status == 1;
}

} // namespace

XServer::XServer(const std::string& screen) {
    // A server that said its number and then did not answer a client there was seen once, in a
    // run under emulation: such a one is replaced by another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string number = start(screen);
        if (waitUntil(
                std::chrono::seconds(5), [&] { return answers(number, 1000); },
                std::chrono::milliseconds(50))) {
            display_ = ":" + number;
            return;
        }
        std::fprintf(stderr, "Xvfb on :%s does not answer; starting another\n", number.c_str());
        process_.reset();
    }
    throw std::runtime_error("Xvfb does not answer");
}

std::string XServer::start(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("no pipe for Xvfb");
    }
    // Its standard output is not ours: were this program to die, an Xvfb holding ctest's pipe
    // would keep the test running until its time limit. It listens on the abstract socket only,
    // which belongs to the test's network namespace: the socket files in /tmp/.X11-unix are
    // shared by every namespace, and an Xvfb of another test that ends just as this one takes
    // its display number can remove this one's file (a client then "could not connect"). No
    // reset when the last client goes: the check that it answers is a client, and so is each
    // xdotool a test runs.
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp", "-nolisten", "unix", "-noreset"},
        std::vector<std::string>{}, "/dev/null", fds[1]);
    close(fds[1]);
    // The number and its line end may come in two writes.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (c != '\n' || number.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    return number;
}
