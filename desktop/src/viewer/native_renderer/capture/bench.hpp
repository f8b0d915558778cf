// The frame's benchmark bookkeeping, run after presentation while a benchmark run is configured
// (the self-checks decide that; see native_renderer/harness.hpp): 15 s of warm-up, then 15 s of
// measured frame times, then the summary lines and the metrics object left in BENCH_METRICS,
// and BENCH_DONE. Pure over the instants and the renderer's figures it is handed.
#pragma once

#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer {

// The metrics the last benchmark left, for the self-checks' benchmark thread and the
// federation report.
struct BenchMetricsCell {
    std::mutex mutex;
    std::shared_ptr<const nlohmann::json> value;
};
extern BenchMetricsCell BENCH_METRICS;

} // namespace quovix::native_renderer

namespace quovix::native_renderer::bench {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds WARM_UP{15};
inline constexpr std::chrono::seconds MEASURE{15};
inline constexpr std::string_view ZOOM_ENV = "QUOVIX_NATIVE_RENDERER_BENCH_ZOOM";
inline constexpr std::string_view LOG_TARGET = "native_renderer::harness";

inline constexpr std::string_view ORBIT_ENV = "QUOVIX_NATIVE_RENDERER_BENCH_ORBIT";
inline constexpr std::string_view RADIANS_PER_SECOND_ENV = "QUOVIX_NATIVE_BENCH_RADIANS_PER_SECOND";
inline constexpr std::string_view WORLD_POSE_ENV = "QUOVIX_NATIVE_BENCH_WORLD_POSE";
inline constexpr float DEFAULT_ORBIT_STEP = 1.5f;
inline constexpr float MAX_RADIANS_PER_SECOND = 10.0f;

// A float read whole from the text ("inf" and "nan" included); none when it does not read.
std::optional<float> float_of(std::optional<std::string_view> text);
// The per-frame orbit step of QUOVIX_NATIVE_RENDERER_BENCH_ORBIT's text: 1.5 when it gives none.
float orbit_step_of(std::optional<std::string_view> text);
// The timed orbit's rate: a finite value of at most 10 in magnitude; none runs the step orbit.
std::optional<float> timed_orbit_rate(std::optional<std::string_view> text);
// The step over this process, read once.
float orbit_step();

// The frame profile's percentile: one rule for every frame-time figure the renderer prints.
using profile::percentile;

// The camera distance factor of QUOVIX_NATIVE_RENDERER_BENCH_ZOOM, when it reads as a number.
std::optional<double> zoom_factor();

class BenchState {
public:
    enum class Event : std::uint8_t { none, measurement_started, finished };
    // One presented frame at `now`.
    Event presented(Instant now);

    // Valid once the measurement started.
    std::string warmup_line() const;
    const std::vector<float>& warmup_ms() const { return warmup_; }
    const std::vector<float>& measured_ms() const { return measured_; }
    // Seconds from the measurement's start to the last measured frame.
    double measured_seconds() const;
    bool done() const { return done_; }

private:
    std::optional<Instant> first_;
    Instant warmup_end_{};
    Instant last_{};
    std::vector<float> warmup_;
    std::optional<Instant> measure_start_;
    std::vector<float> measured_;
    Instant last_measured_{};
    bool done_ = false;
};

// One "native bench:" log line: p10, p50, p90 and max of the flat batches' bounding-sphere radii
// (m), then the camera distance and target.
std::string radius_line(std::vector<float> radii, float distance, const Vec3& target);

// What the finish reports besides the frame times.
struct FinishFacts {
    std::uint64_t batches = 0;
    std::uint64_t groups = 0;
    std::uint64_t gpu_bytes = 0;
    std::string cull; // the cull settings' debug form
    // Per frame, from the frame metrics: drawn and total batches and groups, flat triangles.
    double drawn_batches = 0, total_batches = 0, drawn_groups = 0, total_groups = 0;
    double flat_triangles = 0;
    std::uint64_t resident_bytes = 0;
    std::uint64_t residency_budget_bytes = 0;
    std::uint64_t evicted_bytes = 0;
    std::uint64_t reloaded_bytes = 0;
    std::uint32_t viewport_width = 0;
    std::uint32_t viewport_height = 0;
    std::uint64_t loaded_points = 0;
    std::uint64_t drawn_points = 0;
    struct TimedOrbit {
        CameraPoseV1 base;              // the base camera, in the renderer's local frame
        std::string radians_per_second; // the switch's text
        std::array<double, 3> origin{}; // the federation origin; zeros without one
    };
    std::optional<TimedOrbit> timed_orbit;
};

// The draw counts the benchmark averages over its measured frames: per presented frame, the flat
// batches and instanced groups the frame's cull looked at and those it kept, and the triangles of
// the flat batches kept.
struct DrawCounters {
    std::uint64_t frames = 0;
    std::uint64_t batches = 0, drawn_batches = 0;
    std::uint64_t groups = 0, drawn_groups = 0;
    std::uint64_t flat_triangles = 0;
    DrawCounters& operator+=(const DrawCounters& frame);
};
// The sums as the facts' per-frame averages: each divided by max(frames, 1).
void set_draw_averages(FinishFacts& facts, const DrawCounters& sums);

// The two summary lines of a finished run, in order.
std::vector<std::string> finish_lines(const BenchState& state, const FinishFacts& facts);
// {"uncapped", "fps", "p50Ms", "p95Ms", "p99Ms", "maxMs", "residentGeometryMb", "viewport",
// "loadedPoints", "drawnPoints", "timedOrbit"}.
nlohmann::json metrics(const BenchState& state, const FinishFacts& facts);

} // namespace quovix::native_renderer::bench
