#include "base/StandardStream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

StandardStream::StandardStream(int fd, Note note, size_t bound)
    : fd_(fd), note_(std::move(note)), bound_(bound) {
    struct stat st {};
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        closed_ = true;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        way_ = Way::Send;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        own_ = FileDescriptor(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (own_.valid()) {
            fd_ = own_.get();
        } else if (errno == ENXIO) {
            closed_ = true; // a pipe whose reader has already gone
        } else {
            way_ = Way::PollFirst;
        }
    }
    // Anything else (a file) takes a write at once: it is written as it is.
}

void StandardStream::writeLine(std::string_view line) {
    if (closed_) {
        return;
    }
    flush(); // what the reader takes by now, and the note once it has taken all that waited
    if (droppedSinceNote_ == 0 && fits(line.size())) {
        pending_ += line;
    } else {
        // After a drop every line is dropped until the note is out, so that the note stands
        // where the lines are missing.
        ++droppedSinceNote_;
        ++droppedTotal_;
    }
    flush();
}

void StandardStream::flush() {
    writePending();
    if (!closed_ && pending_.empty() && droppedSinceNote_ > 0) {
        // The reader has taken all that waited: the note goes where the lines are missing.
        pending_ = note_(droppedSinceNote_);
        droppedSinceNote_ = 0;
        writePending();
    }
}

void StandardStream::finish(std::string_view text, std::chrono::milliseconds wait) {
    if (closed_) {
        return;
    }
    if (droppedSinceNote_ > 0) {
        pending_ += note_(droppedSinceNote_);
        droppedSinceNote_ = 0;
    }
    pending_ += text;
    auto end = std::chrono::steady_clock::now() + wait;
    writePending();
    while (!closed_ && !pending_.empty()) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLOUT, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        writePending();
    }
}

void StandardStream::writePending() {
    size_t done = 0;
    while (!closed_ && done < pending_.size()) {
        size_t lineEnd = pending_.find('\n', done);
        size_t size = (lineEnd == std::string::npos ? pending_.size() : lineEnd + 1) - done;
        ssize_t n = writeSome(pending_.data() + done, size);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (n == 0 || errno != EINTR) {
            closed_ = true; // EPIPE when the reader has gone; any other failure ends it too
        }
    }
    pending_.erase(0, done);
    if (closed_) {
        pending_.clear();
    }
}

ssize_t StandardStream::writeSome(const char* data, size_t size) {
    switch (way_) {
    case Way::Write:
        return ::write(fd_, data, size);
    case Way::Send:
        return ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::PollFirst:
        break;
    }
    pollfd p{fd_, POLLOUT, 0};
    int ready = poll(&p, 1, 0);
    if (ready == 0) {
        errno = EAGAIN;
    }
    if (ready <= 0) {
        return -1;
    }
    return ::write(fd_, data, std::min<size_t>(size, PIPE_BUF));
}

bool StandardStream::fits(size_t size) const {
    return pending_.empty() || pending_.size() + size <= bound_;
}

void StandardStream::fillClosedDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free number: fd itself, as the ones below it are open by now.
            int opened = ::open("/dev/null", O_RDONLY);
            if (opened >= 0 && opened != fd) {
                ::close(opened);
            }
        }
    }
}
