#pragma once

#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

// Moves the calling thread into a named network namespace (ip netns add) until the entry ends,
// then back. A socket made meanwhile stays in that namespace for good; a thread started
// meanwhile would too, so none should be.
class NetnsEntry {
  public:
    explicit NetnsEntry(const std::string& name)
        : home_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        bool entered = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            close(target);
        }
        if (!entered) {
            if (home_ >= 0) {
                close(home_);
            }
            throw std::runtime_error("cannot enter network namespace " + name);
        }
    }
    ~NetnsEntry() {
        setns(home_, CLONE_NEWNET);
        close(home_);
    }
    NetnsEntry(const NetnsEntry&) = delete;
    NetnsEntry& operator=(const NetnsEntry&) = delete;

  private:
    int home_;
};
