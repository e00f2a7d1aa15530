#include "XServer.h"

#include <stdexcept>
#include <unistd.h>

XServer::XServer(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("no pipe for Xvfb");
    }
    // Its standard output is not ours: were this program to die, an Xvfb holding ctest's pipe
    // would keep the test running until its time limit.
    process_ = std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd",
                                                                  std::to_string(fds[1]), "-screen",
                                                                  "0", screen, "-nolisten", "tcp"},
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
