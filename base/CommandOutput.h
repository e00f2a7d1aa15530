#pragma once

#include <cstdio>
#include <streambuf>
#include <unistd.h>

// Standard output for a command that prints its answer and ends (--report, --diagnose), as the
// buffer of an ostream: every byte is written as it comes, waiting for the reader as long as it
// takes, and the first write that fails is kept with its errno, so that an answer that could not
// be written whole (a full disk, a closed standard output) is never taken for a success.
class CommandOutput : public std::streambuf {
  public:
    explicit CommandOutput(int fd = STDOUT_FILENO) : fd_(fd) {}

    // The exit status of an answer whose own status is status: that status when every byte was
    // written, else 1, after one line on standard error that names what could not be written.
    int finish(int status, const char* what) const;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

  private:
    int fd_;
    int error_ = 0; // the errno of the first write that failed
};
