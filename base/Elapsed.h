#pragma once

#include <chrono>

// Durations on the monotonic clock, which no step of the wall clock moves.
class Elapsed {
  public:
    // Milliseconds since start: how long a tick, or a phase of one, took.
    static double millisecondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    }
};
