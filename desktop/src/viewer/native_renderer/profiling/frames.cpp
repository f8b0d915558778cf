/*
 * Times frames on the CPU and turns the times into log lines and a median cost. A FrameProfile
 * collects named phases through mark; finish then reports a slow frame on its own and adds the
 * phases to shared totals, which give an averages line once enough frames are in. Separately,
 * record_frame_cost fills a ring that take_recent_frame_cost_ms empties, and FrameMetrics gathers
 * present intervals and input delays for its own periodic line. The totals and the ring are
 * shared, each behind its own mutex, while a FrameMetrics takes no lock.
 */
#include "viewer/native_renderer/profiling/profile.hpp"

#include "viewer/native_renderer/profiling/detail.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/env.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

namespace quovix::native_renderer::profile {

using detail::fixed;
using detail::ms;

namespace {

struct FrameProfileCell {
    std::mutex mutex;
    FrameProfileTotals totals;
};
FrameProfileCell FRAME_PROFILE;

struct FrameCostsCell {
    std::mutex mutex;
    FrameCostRing ring;
};
FrameCostsCell FRAME_COSTS_MS;

// A test's answer in place of the switch: -1 none, else 0 or 1.
std::atomic<int> PROFILING_OVERRIDE{-1};

} // namespace

bool profiling_on_from(const std::optional<std::string>& value) {
    return value && *value == "1";
}

// Accepts plain digits with an optional leading plus, which from_chars itself would refuse: "+250"
// gives 250 ms, while "250ms", "-5" and a number too large for 64 bits give the default. "0" is
// valid and makes every finished profile count as slow.
std::chrono::milliseconds slow_frame_from(const std::optional<std::string>& value) {
    if (!value || value->empty()) return DEFAULT_SLOW_FRAME;
    std::string_view text = *value;
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return DEFAULT_SLOW_FRAME;
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc{} || end != text.data() + text.size()) return DEFAULT_SLOW_FRAME;
    // Beyond what a duration of milliseconds holds is as good as never slow.
    using Rep = std::chrono::milliseconds::rep;
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    return std::chrono::milliseconds(static_cast<Rep>(std::min(parsed, most)));
}

bool profiling_on() {
    // The override is loaded on each call, so a test can switch it at any time; a negative value
    // falls through to the environment.
    if (const int forced = PROFILING_OVERRIDE.load(); forced >= 0) return forced == 1;
    static EnvCell cell;
    return env_is(cell, FRAME_PROFILE_ENV, "1");
}

std::chrono::milliseconds slow_frame_threshold() {
    // Parsed on the first call and kept, so a later change of the variable has no effect.
    static const std::chrono::milliseconds threshold = slow_frame_from(env_text(SLOW_FRAME_ENV));
    return threshold;
}

// Picks the nearest sample without interpolating, from a sorted copy, so the caller's order is
// kept. For 4, 1, 3, 2 and q 0.5 the position is 0.5 * 3 = 1.5, rounded to 2, and the answer is 3.
float percentile(std::span<const float> samples, double q) {
    if (samples.empty()) return 0.0f;
    std::vector<float> sorted(samples.begin(), samples.end());
    std::ranges::sort(sorted);
    double at = std::round(q * static_cast<double>(sorted.size() - 1)); // halves away
    if (!(at >= 0.0)) at = 0.0;                                         // a NaN q too
    const auto index =
        static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(sorted.size() - 1)));
    return sorted[index];
}

std::optional<FrameProfile> FrameProfile::start() {
    if (!profiling_on()) return std::nullopt;
    return start_at(Clock::now());
}

FrameProfile FrameProfile::start_at(Instant now) {
    return FrameProfile(now);
}

void FrameProfile::mark(std::string_view name) {
    mark(name, Clock::now());
}

void FrameProfile::mark(std::string_view name, Instant now) {
    // A phase owns the time since the previous mark, or since the start for the first one, so mark
    // is called at the end of the work it names.
    phases_.emplace_back(name, now - last_);
    last_ = now;
}

void FrameProfile::finish(FrameProfile profile) {
    if (auto line = slow_frame_line(profile.phases_, slow_frame_threshold()))
        logging::info(LOG_TARGET, *line);
    // The line is carried out of the locked block, so that no thread waits for the mutex while
    // another one logs.
    std::optional<std::string> averages;
    {
        std::lock_guard lock(FRAME_PROFILE.mutex);
        averages = FRAME_PROFILE.totals.add(profile.phases_);
    }
    if (averages) logging::info(LOG_TARGET, *averages);
}

// Phases under 1 ms are left out of the line but still count in the total, so the listed values
// can add up to less than it.
std::optional<std::string> slow_frame_line(std::span<const Phase> phases, Duration threshold) {
    Duration total{};
    for (const auto& [name, d] : phases) total += d;
    if (total < threshold) return std::nullopt;
    std::string line = "native slow frame: " + fixed(ms(total), 1) + " ms";
    for (const auto& [name, d] : phases)
        if (d >= std::chrono::milliseconds(1))
            line += " " + std::string(name) + "=" + fixed(ms(d), 1);
    return line;
}

std::optional<std::string> FrameProfileTotals::add(std::span<const Phase> phases) {
    ++frames;
    for (const auto& [name, d] : phases) {
        // Matching by name adds up a phase marked twice in one frame and keeps the order of first
        // appearance.
        auto it = std::ranges::find(totals, name, &Phase::first);
        if (it == totals.end())
            totals.emplace_back(name, d);
        else
            it->second += d;
    }
    if (frames < PROFILE_FRAMES) return std::nullopt;
    double sum = 0.0;
    for (const auto& [name, d] : totals) sum += ms(d);
    std::string line = "native frame profile (ms/frame over " + std::to_string(PROFILE_FRAMES) +
                       "): total=" + fixed(sum / PROFILE_FRAMES, 2);
    // The divisor is the full frame count even for a phase that ran in only some of the frames, so
    // the phases still add up to the total, apart from rounding.
    for (const auto& [name, d] : totals)
        line += " " + std::string(name) + "=" + fixed(ms(d) / PROFILE_FRAMES, 2);
    totals.clear();
    frames = 0;
    return line;
}

void FrameCostRing::push(float cost_ms) {
    if (costs.size() == CAPACITY) costs.erase(costs.begin());
    costs.push_back(cost_ms);
}

// Empties the ring even when it answers none, so fewer than three costs are dropped and not saved
// for the next call. With an even count the upper middle one is taken: 10, 20, 30, 40 gives 30.
std::optional<float> FrameCostRing::take_median() {
    std::vector<float> taken = std::move(costs);
    costs.clear();
    if (taken.size() < 3) return std::nullopt;
    std::ranges::sort(taken);
    return taken[taken.size() / 2];
}

void record_frame_cost(Duration cost) {
    std::lock_guard lock(FRAME_COSTS_MS.mutex);
    FRAME_COSTS_MS.ring.push(static_cast<float>(ms(cost)));
}

std::optional<float> take_recent_frame_cost_ms() {
    std::lock_guard lock(FRAME_COSTS_MS.mutex);
    return FRAME_COSTS_MS.ring.take_median();
}

FrameMetrics::FrameMetrics(Instant now) : window_start_(now) {
    // Room for five seconds at about 100 frames a second before the vector has to grow.
    frame_ms_.reserve(512);
    input_ms_.reserve(128);
}

std::optional<std::string> FrameMetrics::presented_at(Instant now, std::optional<Instant> input) {
    // The first present has no predecessor and adds no interval. The last present outlives the
    // window's reset, so later windows get one interval per frame.
    if (last_present_) frame_ms_.push_back(static_cast<float>(ms(now - *last_present_)));
    last_present_ = now;
    if (input) input_ms_.push_back(static_cast<float>(ms(now - *input)));
    ++frames_;
    const auto elapsed = now - window_start_;
    // Whole seconds are compared, so 4.9 s keeps the window open. It can close only on a present,
    // hence the division by the real length: 312 frames in 5.2 s are 60.0 fps.
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < 5) return std::nullopt;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::string line =
        "native renderer perf: fps=" + fixed(static_cast<double>(frames_) / seconds, 1) +
        "; frame_ms p50=" + fixed(percentile(frame_ms_, 0.5), 2) +
        " p95=" + fixed(percentile(frame_ms_, 0.95), 2);
    if (input_ms_.empty())
        line += "; input_ms n/a";
    else
        line += "; input_ms p50=" + fixed(percentile(input_ms_, 0.5), 2) +
                " p95=" + fixed(percentile(input_ms_, 0.95), 2) +
                " n=" + std::to_string(input_ms_.size());
    window_start_ = now;
    frames_ = 0;
    frame_ms_.clear();
    input_ms_.clear();
    return line;
}

void FrameMetrics::presented(std::optional<Instant> input) {
    if (auto line = presented_at(Clock::now(), input)) logging::info(LOG_TARGET, *line);
}

namespace detail {
// The inner block releases the first mutex before the second is taken, so the two are never held
// together and need no lock order.
void reset_frames() {
    {
        std::lock_guard lock(FRAME_PROFILE.mutex);
        FRAME_PROFILE.totals = {};
    }
    std::lock_guard lock(FRAME_COSTS_MS.mutex);
    FRAME_COSTS_MS.ring = {};
}
} // namespace detail

namespace testing {
// An empty value hands the decision back to the environment.
void override_profiling(std::optional<bool> on) {
    PROFILING_OVERRIDE = on ? int(*on) : -1;
}
} // namespace testing

} // namespace quovix::native_renderer::profile
