#include "BenchStats.h"

#include <algorithm>
#include <cstdio>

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

double BenchStats::median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    auto middle = samples.begin() + static_cast<long>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

double BenchStats::max(const std::vector<double>& samples) {
    return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

void BenchStats::print(const std::string& name, double value, const std::string& unit) {
    std::printf("%-58s %12.3f %s\n", name.c_str(), value, unit.c_str());
    std::fflush(stdout);
}
