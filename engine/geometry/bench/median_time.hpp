// The median wall-clock time of a few runs of a benchmark body, in milliseconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace tessik::bench {

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::ranges::sort(ms);
    return ms[ms.size() / 2];
}

} // namespace tessik::bench
