#include "bench/BenchStats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::vector<double> BenchStats::time(int n, const std::function<void()>& f) {
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return samples;
}

std::pair<std::vector<double>, std::vector<double>>
BenchStats::interleaved(int n, const std::function<void()>& a, const std::function<void()>& b) {
    std::pair<std::vector<double>, std::vector<double>> samples;
    samples.first.reserve(static_cast<size_t>(n));
    samples.second.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Each goes first every other turn: what one leaves behind (a peer still closing its
        // connection, a cold cache) must not always fall on the other.
        if (i % 2 == 0) {
            samples.first.push_back(time(1, a)[0]);
            samples.second.push_back(time(1, b)[0]);
        } else {
            samples.second.push_back(time(1, b)[0]);
            samples.first.push_back(time(1, a)[0]);
        }
    }
    return samples;
}

void BenchStats::printLoad() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("%-58s %6.2f %6.2f %6.2f\n", "load average (1, 5, 15 min)", load[0], load[1],
                load[2]);
    std::fflush(stdout);
}

double BenchStats::median(std::vector<double> samples) {
    return percentile(std::move(samples), 0.5);
}

double BenchStats::percentile(std::vector<double> samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    size_t index =
        std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
    auto at = samples.begin() + static_cast<long>(index);
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}

double BenchStats::max(const std::vector<double>& samples) {
    return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

void BenchStats::print(const std::string& name, double value, const std::string& unit) {
    std::printf("%-58s %12.3f %s\n", name.c_str(), value, unit.c_str());
    std::fflush(stdout);
}
