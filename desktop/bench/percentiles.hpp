// The benchmarks' way of printing a sample of times: sorted, as `<name>_p50_us` and
// `<name>_p99_us` lines (microseconds).
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quovix::bench {

inline void report_percentiles(const char* name, std::vector<double> us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, std::size_t(q * us.size()))]; };
    std::printf("%s_p50_us: %.1f\n", name, at(0.50));
    std::printf("%s_p99_us: %.1f\n", name, at(0.99));
}

} // namespace quovix::bench
