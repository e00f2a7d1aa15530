#include "StandardError.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

std::string StandardError::of(const std::function<void()>& f) {
    char path[] = "/tmp/netcheck-stderr.XXXXXX";
    int file = mkstemp(path);
    int saved = dup(STDERR_FILENO);
    std::fflush(stderr);
    dup2(file, STDERR_FILENO);
    f();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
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
