#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls a condition until it holds or the deadline passes; true when it held. Every wait in the
// tests goes through here, so none of them sleeps for a fixed time.
inline bool waitUntil(std::chrono::milliseconds deadline, const std::function<bool()>& condition,
                      std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(every);
    }
}
