#include "PseudoTerminal.h"

#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>

PseudoTerminal::PseudoTerminal() {
    int screen = -1;
    int terminal = -1;
    // Wide enough that no line the tests read is folded.
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 400;
    if (openpty(&screen, &terminal, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    screen_ = FileDescriptor(screen);
    terminal_ = FileDescriptor(terminal);
    fcntl(screen, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
}
