// The benchmark bookkeeping's phases, lines and metrics.
#include "viewer/native_renderer/capture/bench.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quovix::native_renderer {

// Times a benchmark run from presentation instants and turns it into log lines and a JSON object.
// BenchState::presented takes one instant per frame, in time order, and files the interval since
// the frame before as warm-up or measured; its Event tells the caller when warmup_line, and later
// finish_lines and metrics, have their figures. Draw counts are summed in a DrawCounters, averaged
// into FinishFacts by set_draw_averages and read from there. BenchState takes no lock, so calls on
// one object must not overlap.
BenchMetricsCell BENCH_METRICS;

} // namespace quovix::native_renderer

namespace quovix::native_renderer::bench {
namespace {

// Byte counts are divided by this, so figures printed as MB are units of 1024 x 1024 bytes:
// 1572864 bytes gives 1.5.
constexpr double MIB = 1048576.0;

// Arguments pass through C varargs, so each must match its specifier: strings as c_str(), 64-bit
// counts cast for %llu. vsnprintf stops at the buffer's size, which cuts a longer line to 1023
// characters.
std::string printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

double ms_between(Instant a, Instant b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

float largest(const std::vector<float>& v) {
    return v.empty() ? 0.0f : *std::ranges::max_element(v);
}

} // namespace

std::optional<float> float_of(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    // strtof needs a terminated string, which a string_view does not promise, hence the copy.
    // `end` must then reach the terminator: "1.5x" stops at the x and gives none.
    const std::string whole(*text);
    char* end = nullptr;
    const float value = std::strtof(whole.c_str(), &end);
    if (end == whole.c_str() || *end != '\0') return std::nullopt;
    return value;
}

float orbit_step_of(std::optional<std::string_view> text) {
    return float_of(text).value_or(DEFAULT_ORBIT_STEP);
}

std::optional<float> timed_orbit_rate(std::optional<std::string_view> text) {
    const auto rate = float_of(text);
    // NaN compares false against the limit, so it needs the finite test. The sign is kept: -10
    // passes, 10.5 does not.
    if (!rate || !std::isfinite(*rate) || std::fabs(*rate) > MAX_RADIANS_PER_SECOND)
        return std::nullopt;
    return rate;
}

float orbit_step() {
    // The static initialiser runs once even if several threads arrive together; a later change of
    // the variable has no effect.
    static const float step = [] {
        const char* text = std::getenv(std::string(ORBIT_ENV).c_str());
        return orbit_step_of(text ? std::optional<std::string_view>(text) : std::nullopt);
    }();
    return step;
}

std::optional<double> zoom_factor() {
    const char* text = std::getenv(std::string(ZOOM_ENV).c_str());
    // Unlike orbit_step, this reads the environment on every call. An empty value counts as unset.
    // Range is left to the caller: zero and negative numbers come through.
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') return std::nullopt;
    return value;
}

BenchState::Event BenchState::presented(Instant now) {
    if (done_) return Event::none;
    // The first frame has no predecessor, so it only sets the clock and yields no interval.
    if (!first_) {
        first_ = now;
        warmup_end_ = now + WARM_UP;
        last_ = now;
        return Event::none;
    }
    if (!measure_start_) {
        if (now < warmup_end_) {
            warmup_.push_back(static_cast<float>(ms_between(last_, now)));
            last_ = now;
            return Event::none;
        }
        // The first frame at or past the 15 s mark opens the measurement. Its own interval
        // straddles both phases and goes into neither list: with frames at 0, 14.99 and 15.01 s,
        // the warm-up holds one interval of 14990 ms and measuring starts at 15.01 s.
        measure_start_ = now;
        last_measured_ = now;
        last_ = now;
        return Event::measurement_started;
    }
    // Each interval starts where the last one ended, so the list adds up to measured_seconds()
    // apart from rounding. The frame that reaches 15 s is still counted, and done_ then makes
    // `finished` a one-time event.
    measured_.push_back(static_cast<float>(ms_between(last_measured_, now)));
    last_measured_ = now;
    last_ = now;
    if (now - *measure_start_ >= MEASURE) {
        done_ = true;
        return Event::finished;
    }
    return Event::none;
}

std::string BenchState::warmup_line() const {
    // Zero until the measurement has started; the epsilon floor below then keeps the rate from
    // dividing by zero.
    const double seconds = first_ && measure_start_
                               ? std::chrono::duration<double>(*measure_start_ - *first_).count()
                               : 0.0;
    const double frames = double(warmup_.size());
    return printed("native bench warmup: %.1f s, frames=%zu, avg_fps=%.1f, frame_ms p50=%.2f "
                   "p95=%.2f",
                   seconds, warmup_.size(),
                   frames / std::max(seconds, std::numeric_limits<double>::epsilon()),
                   double(percentile(warmup_, 0.5)), double(percentile(warmup_, 0.95)));
}

double BenchState::measured_seconds() const {
    if (!measure_start_) return 0.0;
    return std::chrono::duration<double>(last_measured_ - *measure_start_).count();
}

std::string radius_line(std::vector<float> radii, float distance, const Vec3& target) {
    std::ranges::sort(radii, [](float a, float b) {
        // IEEE-754 total order: NaNs of either sign at the ends.
        const auto key = [](float f) {
            std::int32_t i;
            std::memcpy(&i, &f, sizeof i);
            // Flipping the lower 31 bits of a negative float's pattern makes integer order follow
            // numeric order: -2 lands below -1, and -0 becomes -1, just under +0 at 0. A plain <
            // would break the strict ordering the sort requires once a NaN is present.
            return i < 0 ? ~i ^ std::numeric_limits<std::int32_t>::min() : i;
        };
        return key(a) < key(b);
    });
    const std::size_t n = radii.size();
    // The empty test comes first because n - 1 would wrap at zero. For n = 20 the picks are
    // indices 2, 10 and 18.
    const auto at = [&](std::size_t i) { return n == 0 ? 0.0 : double(radii[std::min(i, n - 1)]); };
    return printed("native bench: batch radius m p10=%.1f p50=%.1f p90=%.1f max=%.1f; camera "
                   "distance %.2f target [%g, %g, %g]",
                   at(n / 10), at(n / 2), at(9 * n / 10), n == 0 ? 0.0 : double(radii.back()),
                   double(distance), double(target[0]), double(target[1]), double(target[2]));
}

DrawCounters& DrawCounters::operator+=(const DrawCounters& frame) {
    frames += frame.frames;
    batches += frame.batches;
    drawn_batches += frame.drawn_batches;
    groups += frame.groups;
    drawn_groups += frame.drawn_groups;
    flat_triangles += frame.flat_triangles;
    return *this;
}

void set_draw_averages(FinishFacts& facts, const DrawCounters& sums) {
    const double frames = double(std::max<std::uint64_t>(sums.frames, 1));
    facts.drawn_batches = double(sums.drawn_batches) / frames;
    facts.total_batches = double(sums.batches) / frames;
    facts.drawn_groups = double(sums.drawn_groups) / frames;
    facts.total_groups = double(sums.groups) / frames;
    facts.flat_triangles = double(sums.flat_triangles) / frames;
}

std::vector<std::string> finish_lines(const BenchState& state, const FinishFacts& f) {
    const auto& ms = state.measured_ms();
    // With no measured frames the rate becomes 0 / epsilon and prints as 0.0.
    const double seconds =
        std::max(state.measured_seconds(), std::numeric_limits<double>::epsilon());
    return {
        printed("native bench: frames=%zu avg_fps=%.1f frame_ms p50=%.2f p95=%.2f p99=%.2f "
                "max=%.1f (batches=%llu groups=%llu gpu_mb=%.0f; cull=%s; drawn/frame "
                "batches=%.1f/%.1f groups=%.1f/%.1f flat triangles=%.0f)",
                ms.size(), double(ms.size()) / seconds, double(percentile(ms, 0.5)),
                double(percentile(ms, 0.95)), double(percentile(ms, 0.99)), double(largest(ms)),
                static_cast<unsigned long long>(f.batches),
                static_cast<unsigned long long>(f.groups), double(f.gpu_bytes) / MIB,
                f.cull.c_str(), f.drawn_batches, f.total_batches, f.drawn_groups, f.total_groups,
                f.flat_triangles),
        printed("native bench: residency resident %.0f MB of %.0f MB, evicted %.0f MB, reloaded "
                "%.0f MB during the run",
                double(f.resident_bytes) / MIB, double(f.residency_budget_bytes) / MIB,
                double(f.evicted_bytes) / MIB, double(f.reloaded_bytes) / MIB),
    };
}

nlohmann::json metrics(const BenchState& state, const FinishFacts& f) {
    using Json = nlohmann::json;
    const auto& ms = state.measured_ms();
    const double seconds =
        std::max(state.measured_seconds(), std::numeric_limits<double>::epsilon());
    // Stays null without a timed orbit, so the "timedOrbit" key is present either way. The trip
    // through text rebuilds the pose as a plain nlohmann::json, whose objects sort their keys.
    Json orbit = nullptr;
    if (f.timed_orbit)
        orbit = {
            {"baseCameraPoseLocal", Json::parse(camera_pose_to_json(f.timed_orbit->base).dump())},
            {"measureSeconds", double(MEASURE.count())},
            {"origin", Json::array({f.timed_orbit->origin[0], f.timed_orbit->origin[1],
                                    f.timed_orbit->origin[2]})},
            {"radiansPerSecond", f.timed_orbit->radians_per_second},
            {"warmupSeconds", double(WARM_UP.count())}};
    return {{"uncapped", true},
            {"fps", double(ms.size()) / seconds},
            {"p50Ms", percentile(ms, 0.5)},
            {"p95Ms", percentile(ms, 0.95)},
            {"p99Ms", percentile(ms, 0.99)},
            {"maxMs", largest(ms)},
            {"residentGeometryMb", double(f.resident_bytes) / MIB},
            {"viewport", Json::array({f.viewport_width, f.viewport_height})},
            {"loadedPoints", f.loaded_points},
            {"drawnPoints", f.drawn_points},
            {"timedOrbit", std::move(orbit)}};
}

} // namespace quovix::native_renderer::bench
