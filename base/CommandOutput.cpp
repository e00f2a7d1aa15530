/*
 * Writes a stream's bytes straight to a descriptor and remembers the first failure, which finish
 * turns into a message and exit status 1.
 */
#include "base/CommandOutput.h"

#include <cerrno>
#include <cstring>

int CommandOutput::finish(int status, const char* what) const {
    if (error_ == 0) {
        return status;
    }
    std::fprintf(stderr, "netcheck: cannot write %s to standard output: %s\n", what,
                 std::strerror(error_));
    return 1;
}

// No put area is set, so single characters land here; eof carries no byte and counts as success.
CommandOutput::int_type CommandOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize CommandOutput::xsputn(const char* bytes, std::streamsize count) {
    std::streamsize done = 0;
    while (error_ == 0 && done < count) {
        ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EINTR) {
            error_ = errno;
        } else if (n == 0) {
            // A write of zero bytes sets no errno, and error_ must be nonzero to end the loop.
            error_ = EIO;
        }
    }
    return done;
}
