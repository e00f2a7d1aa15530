#include "StandardError.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

std::string StandardError::of(const std::function<void()>& f) {
    char path[] = "/tmp/netcheck-stderr.XXXXXX";
    int file = mkstemp(path);
    {
        Redirect redirect(file);
        f();
    }
    std::string text;
    char buffer[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(file);
    unlink(path);
    return text;
}

StandardError::Redirect::Redirect(int fd) : saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fd, STDERR_FILENO);
}

StandardError::Redirect::~Redirect() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}
