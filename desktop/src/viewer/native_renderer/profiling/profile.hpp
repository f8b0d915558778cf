// How the renderer measures itself, all logged at information level under the profile target:
//   - frame metrics, always on: frame rate, frame-interval and input-latency percentiles every
//     five seconds of presented frames (FrameMetrics);
//   - with QUOVIX_NATIVE_FRAME_PROFILE=1, the frame's CPU phases (FrameProfile) and the GPU
//     passes' timestamps (GpuPassTimes), each averaged over 120 frames, and a line for every
//     frame slower than QUOVIX_NATIVE_SLOW_FRAME_MS;
//   - time the renderer thread spends on model commands, logged once a model has loaded
//     (IntakeTimer, note_intake, intake_log);
//   - a ring of the last frame costs, read by the device-loss recovery.
//
// Every operation comes in two forms: a pure one over explicit state and instants that returns
// the line it would log (what the tests drive), and the process-wide one the renderer calls,
// which takes the clock, locks its accumulator and logs. Each accumulator has its own mutex and
// no operation holds two of them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quovix::native_renderer::profile {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using Instant = Clock::time_point;

inline constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::profile";
inline constexpr std::string_view FRAME_PROFILE_ENV = "QUOVIX_NATIVE_FRAME_PROFILE";
inline constexpr std::string_view SLOW_FRAME_ENV = "QUOVIX_NATIVE_SLOW_FRAME_MS";
inline constexpr std::chrono::milliseconds DEFAULT_SLOW_FRAME{100};
inline constexpr std::uint32_t PROFILE_FRAMES = 120; // frames averaged per profile line

// ---- switches: each read once per process ----

// On only for exactly "1".
bool profiling_on_from(const std::optional<std::string>& value);
// An unsigned 64-bit count of milliseconds with an optional leading "+"; anything else (unset,
// empty, negative, not a number, too large) gives DEFAULT_SLOW_FRAME.
std::chrono::milliseconds slow_frame_from(const std::optional<std::string>& value);
bool profiling_on();
std::chrono::milliseconds slow_frame_threshold();

// ---- samples ----

// 0 without samples; else the sorted samples' element at q x (count - 1) rounded to the nearest
// index, halves away from zero.
float percentile(std::span<const float> samples, double q);

// ---- the frame's CPU phases ----

using Phase = std::pair<std::string_view, Duration>; // names are literals of the frame

class FrameProfile {
public:
    // Present only while profiling is on, so that a frame without it allocates nothing.
    static std::optional<FrameProfile> start();
    static FrameProfile start_at(Instant now);

    // Appends (name, time since the last mark or the start).
    void mark(std::string_view name);
    void mark(std::string_view name, Instant now);

    const std::vector<Phase>& phases() const { return phases_; }

    // Logs the slow-frame line when the frame took at least the threshold, and adds the phases
    // to FRAME_PROFILE, logging its averages every 120 frames.
    static void finish(FrameProfile profile);

private:
    explicit FrameProfile(Instant now) : last_(now) { phases_.reserve(16); }
    Instant last_;
    std::vector<Phase> phases_;
};

// "native slow frame: T ms" and every phase of at least 1 ms as " name=ms" (one decimal), when
// the phases sum to at least `threshold`.
std::optional<std::string> slow_frame_line(std::span<const Phase> phases, Duration threshold);

// The frame phases of PROFILE_FRAMES frames: totals by name in order of first appearance.
struct FrameProfileTotals {
    std::uint32_t frames = 0;
    std::vector<Phase> totals;
    // Adds one frame; at the 120th returns "native frame profile (ms/frame over 120): total=..."
    // and starts over.
    std::optional<std::string> add(std::span<const Phase> phases);
};

// ---- recent frame costs, for the device-loss recovery ----

// At most 8 costs in milliseconds, oldest first.
struct FrameCostRing {
    static constexpr std::size_t CAPACITY = 8;
    std::vector<float> costs;
    void push(float ms);
    // Empties the ring; none with fewer than 3 costs, else the element at count / 2 of the
    // sorted costs (the upper middle of an even count).
    std::optional<float> take_median();
};
void record_frame_cost(Duration cost);
std::optional<float> take_recent_frame_cost_ms();

// ---- frame metrics, always on ----

class FrameMetrics {
public:
    explicit FrameMetrics(Instant now = Clock::now());
    // After each presented frame, with the instant of the input that asked for it; returns the
    // "native renderer perf: ..." line at the end of each window of at least five whole seconds.
    std::optional<std::string> presented_at(Instant now, std::optional<Instant> input);
    // The same with the clock, logging the line.
    void presented(std::optional<Instant> input);

private:
    std::vector<float> frame_ms_;
    std::vector<float> input_ms_;
    Instant window_start_;
    std::optional<Instant> last_present_;
    std::uint64_t frames_ = 0;
};

// ---- the renderer thread's work on model commands ----

struct IntakePasses {
    std::uint32_t passes = 0;
    std::uint32_t commands = 0;
    Duration total{};
    Duration longest{};
    void note(Duration d, std::uint32_t commands);
};
struct IntakeStage {
    std::string_view name;
    Duration total{};
    std::uint32_t count = 0;
};
struct IntakeProfile {
    std::vector<IntakeStage> stages; // in order of first appearance
    void add(std::string_view name, Duration d);
};
// "native intake passes LABEL: ..." when there were passes and profiling is on; resets `p`.
std::optional<std::string> intake_passes_line(IntakePasses& p, std::string_view label,
                                              bool profiling);
// "native intake profile LABEL (ms on the render thread): total=..." when there were stages;
// empties `p`.
std::optional<std::string> intake_profile_line(IntakeProfile& p, std::string_view label);

class IntakeTimer {
public:
    // Without profiling every mark does nothing.
    IntakeTimer();
    explicit IntakeTimer(std::optional<Instant> start) : last_(start) {}
    void mark(std::string_view stage);
    void mark(std::string_view stage, Instant now, IntakeProfile& into);

private:
    std::optional<Instant> last_;
};
void note_intake(Duration d, std::uint32_t commands);
// `label` is "model " and the model id.
void intake_log(std::string_view label);

// ---- GPU pass timestamps ----

// Pass i writes query 2i as it begins and 2i + 1 as it ends; "ao_blur" takes no timestamps
// (its filter passes write none), so it stays 0.
inline constexpr std::array<std::string_view, 8> GPU_PASSES = {
    "hiz", "shadows", "ao", "ao_blur", "main", "oit_depth", "oit_accum", "oit_comp"};
// The bits of GPU_PASSES, as the frame's passes ask for their timestamp writes.
namespace gpu_pass {
inline constexpr std::uint32_t hiz = 0;
inline constexpr std::uint32_t shadows = 1;
inline constexpr std::uint32_t ao = 2;
inline constexpr std::uint32_t ao_blur = 3;
inline constexpr std::uint32_t main = 4;
inline constexpr std::uint32_t oit_depth = 5;
inline constexpr std::uint32_t oit_accum = 6;
inline constexpr std::uint32_t oit_comp = 7;
} // namespace gpu_pass
inline constexpr std::uint32_t GPU_QUERY_COUNT = 16;
inline constexpr std::uint64_t GPU_TIMESTAMP_BYTES = 128;
inline constexpr std::string_view GPU_QUERY_LABEL = "native gpu pass timestamps";
inline constexpr std::string_view GPU_RESOLVE_LABEL = "native gpu timestamps resolve";
inline constexpr std::string_view GPU_STAGING_LABEL = "native gpu timestamps staging";

enum class MapState : std::uint8_t { idle = 0, mapping = 1, mapped = 2 };

// The profiler's bookkeeping apart from its GPU objects: which passes wrote timestamps this
// frame, which results await their readback, and the totals. A frame's timestamps are written
// only while nothing is pending, so they are never overwritten before they are read.
struct GpuPassTimes {
    float period_ns = 1.0f; // per timestamp tick, from the queue
    std::array<double, 8> totals{};
    std::uint32_t frames = 0;
    std::uint8_t written = 0;
    std::uint8_t pending = 0;

    // Whether pass `bit` may write its timestamps this frame; if so it is noted as written.
    bool write_pass(std::uint32_t bit);
    // After the last pass: true when the queries must be resolved and copied to the staging
    // buffer; the written passes become pending.
    bool resolve_after_passes();
    // At the start of a frame: clears `written`; with results pending and `mapped` holding the
    // staging buffer's 16 little-endian u64 timestamps, adds each pending pass whose end is not
    // before its begin, and returns true (the caller unmaps and sets the map state idle). At the
    // 120th frame `line` gets "native gpu profile (ms/frame over 120): total=..." and the totals
    // start over.
    bool begin_frame(std::optional<std::span<const std::uint8_t>> mapped,
                     std::optional<std::string>* line);
    // Whether a readback mapping should be requested now.
    bool wants_readback(MapState state) const { return pending != 0 && state == MapState::idle; }
};

// "native gpu profile (ms/frame over N): total=T hiz=... oit_comp=..." from totals in ms.
std::string gpu_profile_line(const std::array<double, 8>& totals, std::uint32_t frames);

namespace testing {
// Empties the process-wide accumulators.
void reset();
// Replaces the once-per-process reading of QUOVIX_NATIVE_FRAME_PROFILE; none goes back to it.
void override_profiling(std::optional<bool> on);
} // namespace testing

} // namespace quovix::native_renderer::profile
