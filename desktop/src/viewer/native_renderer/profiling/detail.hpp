// What the profile sources share: number formatting for the lines (no std::format on every
// compiler we build with) and the resets of each file's accumulators.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace quovix::native_renderer::profile::detail {

inline std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

template <class Rep, class Period>
double ms(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void reset_frames();
void reset_intake();

} // namespace quovix::native_renderer::profile::detail
