/*
 * Forwards benchmark and self-check requests to the callbacks held by the installed port; while a
 * callback is empty the answer is no and nothing starts. The soak duration does not pass through
 * that port: it comes straight from the environment.
 */
#include "viewer/native_renderer/harness.hpp"

#include "base/decimal/decimal.hpp"
#include "base/port/port.hpp"

#include <cstdlib>
#include <utility>

namespace quovix::native_renderer::harness {
namespace {

Hooks hooks() {
    return quovix::port::installed<Hooks>().get();
}

} // namespace

void set_hooks(Hooks h) {
    quovix::port::installed<Hooks>().set(std::move(h));
}

bool bench_enabled() {
    const auto h = hooks();
    return h.bench_enabled && h.bench_enabled();
}

void start_requested_test(shell::App& app) {
    if (const auto h = hooks(); h.start_requested_test) h.start_requested_test(app);
}

std::optional<std::chrono::seconds> soak_test_duration() {
    // The first call fixes the answer, nullopt included, so a later change to the environment goes
    // unseen.
    static const std::optional<std::chrono::seconds> duration = []() -> std::optional<std::chrono::seconds> {
        const char* value = std::getenv("QUOVIX_NATIVE_RENDERER_SOAK_SECONDS");
        if (value == nullptr) return std::nullopt;
        const auto seconds = decimal::parse_unsigned(value);
        // Past a century a soak is no longer a check; kept finite so a deadline cannot overflow.
        constexpr std::uint64_t MAX_SECONDS = 100ull * 365 * 24 * 3600;
        // "600" gives ten minutes; 3153600000 is the largest value that passes.
        if (!seconds || *seconds == 0 || *seconds > MAX_SECONDS) return std::nullopt;
        return std::chrono::seconds(static_cast<std::int64_t>(*seconds));
    }();
    return duration;
}

} // namespace quovix::native_renderer::harness
