/*
 * Keeps a sliding list of the intervals between presents and turns their number and sum into a
 * rate.
 */
#include "viewer/native_renderer/frame/native_frame_rate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quovix::native_renderer::native_frame_rate {

void FrameRate::presented(Instant now) {
    const std::optional<Instant> previous = last_;
    last_ = now;
    if (previous) samples_.push_back({now, now - *previous});
    while (samples_.size() >= 2 && now - samples_.front().at > std::chrono::seconds(1))
        samples_.pop_front();
}

std::optional<std::uint32_t> FrameRate::fps() const {
    if (samples_.empty()) return std::nullopt;
    std::chrono::nanoseconds total{0};
    for (const Sample& s : samples_) total += s.interval;
    // Presents at equal instants add up to zero, which cannot be divided by.
    if (total.count() == 0) return std::nullopt;
    const double rate =
        std::round(double(samples_.size()) / std::chrono::duration<double>(total).count());
    // The clamp comes before the cast, since converting a double outside the integer's range is
    // undefined.
    constexpr double MAX = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::clamp(rate, 0.0, MAX));
}

} // namespace quovix::native_renderer::native_frame_rate
