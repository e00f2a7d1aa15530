#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Timing and memory figures for the benchmark programs.
class BenchStats {
  public:
    // Runs f n times; gives each run's time in microseconds.
    static std::vector<double> time(int n, const std::function<void()>& f);
    static double median(std::vector<double> samples);
    static double max(const std::vector<double>& samples);
    static void print(const std::string& name, double value, const std::string& unit);
};
