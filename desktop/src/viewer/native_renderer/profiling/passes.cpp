/*
 * Adds up the time of intake work and of GPU passes and formats both as log lines. note_intake
 * counts whole passes and IntakeTimer charges time to named stages, each in its own shared record
 * behind its own mutex, until intake_log reports and empties them. GpuPassTimes does no GPU work
 * itself: one mask holds the passes written in this frame, another those whose results are
 * awaited, and the returned bytes become totals per pass. It takes no lock, so its owner must keep
 * it to one thread at a time.
 */
#include "viewer/native_renderer/profiling/profile.hpp"

#include "viewer/native_renderer/profiling/detail.hpp"

#include "base/logging/logging.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quovix::native_renderer::profile {

using detail::fixed;
using detail::ms;

namespace {

struct IntakePassesCell {
    std::mutex mutex;
    IntakePasses passes;
};
IntakePassesCell INTAKE_PASSES;

struct IntakeProfileCell {
    std::mutex mutex;
    IntakeProfile profile;
};
IntakeProfileCell INTAKE_PROFILE;

// Builds the value byte by byte, so neither the host's byte order nor the alignment matters: 0x2C,
// 0x01 and six zero bytes give 44 + 256 = 300. The caller makes sure that eight bytes follow the
// offset.
std::uint64_t little_endian_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    return v;
}

} // namespace

void IntakePasses::note(Duration d, std::uint32_t added) {
    ++passes;
    commands += added;
    total += d;
    longest = std::max(longest, d);
}

void IntakeProfile::add(std::string_view name, Duration d) {
    auto it = std::ranges::find(stages, name, &IntakeStage::name);
    // A new stage goes to the end, so the line lists the stages in the order they were first
    // marked.
    if (it == stages.end()) {
        stages.push_back({name, d, 1});
        return;
    }
    it->total += d;
    ++it->count;
}

std::optional<std::string> intake_passes_line(IntakePasses& p, std::string_view label,
                                              bool profiling) {
    std::optional<std::string> line;
    if (p.passes > 0 && profiling)
        line = "native intake passes " + std::string(label) + ": " + std::to_string(p.passes) +
               " passes, " + std::to_string(p.commands) + " commands, " + fixed(ms(p.total), 0) +
               " ms in total, longest " + fixed(ms(p.longest), 0) + " ms";
    // Cleared even when no line is made, so that passes noted before this label are not counted
    // under the next one.
    p = {};
    return line;
}

// Needs no profiling flag, since an IntakeTimer records stages only if profiling was on when it
// was made. The total is the sum of the stages, so time outside them is not in it.
std::optional<std::string> intake_profile_line(IntakeProfile& p, std::string_view label) {
    if (p.stages.empty()) return std::nullopt;
    Duration total{};
    for (const IntakeStage& s : p.stages) total += s.total;
    std::string line = "native intake profile " + std::string(label) +
                       " (ms on the render thread): total=" + fixed(ms(total), 0);
    for (const IntakeStage& s : p.stages)
        line += " " + std::string(s.name) + "=" + fixed(ms(s.total), 0) + " (" +
                std::to_string(s.count) + ")";
    p.stages.clear();
    return line;
}

// The switch is read once, here. A timer made while profiling is off stays idle for life, and its
// marks neither read the clock nor take the lock.
IntakeTimer::IntakeTimer()
    : last_(profiling_on() ? std::optional<Instant>(Clock::now()) : std::nullopt) {}

void IntakeTimer::mark(std::string_view stage) {
    if (!last_) return;
    const Instant now = Clock::now();
    const Duration d = now - *last_;
    last_ = now;
    std::lock_guard lock(INTAKE_PROFILE.mutex);
    INTAKE_PROFILE.profile.add(stage, d);
}

// Takes the time and the record from the caller and locks nothing, so a shared record would need
// the caller's own lock.
void IntakeTimer::mark(std::string_view stage, Instant now, IntakeProfile& into) {
    if (!last_) return;
    into.add(stage, now - *last_);
    last_ = now;
}

void note_intake(Duration d, std::uint32_t commands) {
    std::lock_guard lock(INTAKE_PASSES.mutex);
    INTAKE_PASSES.passes.note(d, commands);
}

// Each record is taken under its own lock and logged after it is released. Work noted between the
// two blocks can therefore show up in the stages but not in the passes.
void intake_log(std::string_view label) {
    std::optional<std::string> passes;
    {
        std::lock_guard lock(INTAKE_PASSES.mutex);
        passes = intake_passes_line(INTAKE_PASSES.passes, label, profiling_on());
    }
    if (passes) logging::info(LOG_TARGET, *passes);
    std::optional<std::string> stages;
    {
        std::lock_guard lock(INTAKE_PROFILE.mutex);
        stages = intake_profile_line(INTAKE_PROFILE.profile, label);
    }
    if (stages) logging::info(LOG_TARGET, *stages);
}

bool GpuPassTimes::write_pass(std::uint32_t bit) {
    // Refusing while results are pending keeps the new frame's stamps from mixing with those still
    // to be read.
    if (pending != 0 || bit >= GPU_PASSES.size()) return false;
    written |= static_cast<std::uint8_t>(1u << bit);
    return true;
}

bool GpuPassTimes::resolve_after_passes() {
    if (written == 0 || pending != 0) return false;
    // With passes 0 and 3 written the mask is 1 + 8 = 9. It stays until begin_frame has read the
    // results, however many frames that takes.
    pending = written;
    return true;
}

bool GpuPassTimes::begin_frame(std::optional<std::span<const std::uint8_t>> mapped,
                               std::optional<std::string>* line) {
    // The written mask starts afresh each frame, while the pending one is cleared only after a
    // full range was read.
    written = 0;
    bool read = false;
    if (pending != 0 && mapped && mapped->size() >= GPU_TIMESTAMP_BYTES) {
        for (std::size_t i = 0; i < GPU_PASSES.size(); ++i) {
            if ((pending & (1u << i)) == 0) continue;
            // Each pass has 16 bytes, its begin stamp and then its end stamp: pass 2 is read at
            // bytes 32 and 40. A difference of 1,500,000 ticks with a period of 1 ns adds 1.5 ms.
            const std::uint64_t begin = little_endian_u64(*mapped, 16 * i);
            const std::uint64_t end = little_endian_u64(*mapped, 16 * i + 8);
            // A clock that ran backwards says nothing about the pass.
            if (end >= begin)
                totals[i] += static_cast<double>(end - begin) * period_ns / 1'000'000.0;
        }
        pending = 0;
        // Counts frames whose results were read, not frames drawn, so the averages are per
        // measured frame.
        ++frames;
        read = true;
    }
    if (frames >= PROFILE_FRAMES) {
        if (line) *line = gpu_profile_line(totals, frames);
        // The totals start over even when the caller passed no place for the line.
        totals = {};
        frames = 0;
    }
    return read;
}

std::string gpu_profile_line(const std::array<double, 8>& totals, std::uint32_t frames) {
    // Dividing by one when there are no frames keeps the line free of NaN.
    const double n = frames == 0 ? 1.0 : static_cast<double>(frames);
    double sum = 0.0;
    for (double t : totals) sum += t;
    std::string line = "native gpu profile (ms/frame over " + std::to_string(frames) +
                       "): total=" + fixed(sum / n, 2);
    for (std::size_t i = 0; i < GPU_PASSES.size(); ++i)
        line += " " + std::string(GPU_PASSES[i]) + "=" + fixed(totals[i] / n, 2);
    return line;
}

namespace detail {
void reset_intake() {
    {
        std::lock_guard lock(INTAKE_PASSES.mutex);
        INTAKE_PASSES.passes = {};
    }
    std::lock_guard lock(INTAKE_PROFILE.mutex);
    INTAKE_PROFILE.profile = {};
}
} // namespace detail

namespace testing {
// Clears the shared records of both the frame and the intake side; the profiling override is left
// as it is.
void reset() {
    detail::reset_frames();
    detail::reset_intake();
}
} // namespace testing

} // namespace quovix::native_renderer::profile
