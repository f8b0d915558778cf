// Frames per second of the native viewport, over the frames presented in the last second. The
// frame renderer notes each present; the telemetry reads the rate at most once a second.
// Renderer thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace quovix::native_renderer::native_frame_rate {

class FrameRate {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // A frame was presented at `now`. The first frame only starts the count: a rate needs an
    // interval. Samples older than one second are dropped, but never the last one, so frames
    // further apart than a second still give a rate.
    void presented(Instant now);
    // Samples over the sum of their intervals, rounded; none before the second frame.
    std::optional<std::uint32_t> fps() const;

private:
    struct Sample {
        Instant at;
        std::chrono::nanoseconds interval;
    };
    std::deque<Sample> samples_;
    std::optional<Instant> last_;
};

} // namespace quovix::native_renderer::native_frame_rate
