// The benchmarks' way of printing a sample of times: sorted, as `<name>_p50_us` and
// `<name>_p99_us` lines (microseconds); and the median of a few timed runs of one body.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace quovix::bench {

inline void report_percentiles(const char* name, std::vector<double> us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, std::size_t(q * us.size()))]; };
    std::printf("%s_p50_us: %.1f\n", name, at(0.50));
    std::printf("%s_p99_us: %.1f\n", name, at(0.99));
}

// The median wall time of `runs` runs of `body`, in milliseconds.
inline double median_ms(int runs, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times.empty() ? 0.0 : times[times.size() / 2];
}

} // namespace quovix::bench
