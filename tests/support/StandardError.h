#pragma once

#include <functional>
#include <string>

// What a piece of code writes to the process's standard error.
class StandardError {
  public:
    // Everything written to standard error while f runs.
    static std::string of(const std::function<void()>& f);

    // While it lives, the process's standard error is fd (a pipe, a terminal); at its end it is
    // what it was before, also when the test failed or returned early.
    class Redirect {
      public:
        explicit Redirect(int fd);
        ~Redirect();
        Redirect(const Redirect&) = delete;
        Redirect& operator=(const Redirect&) = delete;

      private:
        int saved_;
    };
};
