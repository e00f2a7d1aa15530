#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Timing and memory figures for the benchmark programs.
class BenchStats {
  public:
    // Runs f n times; gives each run's time in microseconds.
    static std::vector<double> time(int n, const std::function<void()>& f);
    // Runs a and b alternately, n times each (a, b, b, a, a, b, ...), so that both meet the
    // same load and each follows the other as often; gives each one's times in microseconds.
    static std::pair<std::vector<double>, std::vector<double>>
    interleaved(int n, const std::function<void()>& a, const std::function<void()>& b);
    // The machine's load average, printed beside the figures it may have moved.
    static void printLoad();
    static double median(std::vector<double> samples);
    // The sample below which the fraction p (0 to 1) of the samples lie: 0.99 for p99.
    static double percentile(std::vector<double> samples, double p);
    static double max(const std::vector<double>& samples);
    static void print(const std::string& name, double value, const std::string& unit);
};
