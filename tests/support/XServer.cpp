#include "XServer.h"

#include <stdexcept>
#include <unistd.h>

XServer::XServer(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("no pipe for Xvfb");
    }
    // Its standard output is not ours: were this program to die, an Xvfb holding ctest's pipe
    // would keep the test running until its time limit. It listens on the abstract socket only,
    // which belongs to the test's network namespace: the socket files in /tmp/.X11-unix are
    // shared by every namespace, and an Xvfb of another test that ends just as this one takes
    // its display number can remove this one's file (a client then "could not connect").
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp", "-nolisten", "unix"},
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
    display_ = ":" + number;
}
