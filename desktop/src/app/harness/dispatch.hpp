// The start of the self-check a run asks for: one thread per run, chosen by `choose_check`, that
// runs the check, logs its outcome, closes the viewer and ends the program with 0 (passed) or 1.
#pragma once

#include "app/harness/switches.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::harness {

inline constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::harness";
inline constexpr std::string_view BENCH_TIMEOUT_ENV = "QUOVIX_NATIVE_RENDERER_BENCH_TIMEOUT_SECONDS";
inline constexpr std::string_view REPORT_ENV = "QUOVIX_NATIVE_RENDERER_REPORT";
inline constexpr std::chrono::seconds BENCH_DEFAULT_LIMIT{600};
// The benchmark measures for 30 s once its model is in: its limit is never scaled below this.
inline constexpr std::chrono::seconds BENCH_SCALED_FLOOR{90};
inline constexpr auto BENCH_POLL = std::chrono::milliseconds(200);

using CheckResult = std::expected<void, std::string>;

inline constexpr std::string_view BCF_PANEL_PASSED = "native BCF focused panel test passed";
inline constexpr std::string_view SUN_PANEL_PASSED = "native sun panel focused test passed";
// How long the BCF check gives its model to load (scaled by the wait factor).
inline constexpr std::chrono::seconds BCF_MODEL_LIMIT{90};
// The BCF check's failure when its model never loaded: the run ends with 1 and no log line.
inline constexpr std::string_view BCF_MODEL_NOT_READY = "BCF model did not finish";

// The error log line of a failed check: "{check} failed: {message}".
std::string failed_line(Check check, std::string_view message);

// The benchmark waiter's limit: the timeout switch by the number rule, else 600 s under the wait
// scale, at least 90 s (when unset, refused or 0).
std::chrono::milliseconds bench_limit(const EnvLookup& env);
// Waits until `done` is set or `limit` has passed; whether it was set.
bool wait_for_bench(const std::atomic<bool>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds poll = BENCH_POLL);

// Runs the chosen check on the calling thread and gives its outcome (a check not built yet fails
// with not_built_text). The benchmark waiter also writes the load report when asked to.
CheckResult run_check(shell::App& app, const CheckChoice& choice, const EnvLookup& env);

// Whether the check's failure is logged by the common rule (the benchmark waiter logs nothing,
// the graphics check its report, the points check its own line).
bool logs_outcome(Check check);

// Starts the thread of the check the process environment asks for and returns at once; nothing
// starts when no switch is on. Called once per native start.
void start_requested_test(shell::App& app);

// The exit status a finished check asked the program to end with; none while no check ended.
std::optional<int> requested_exit_status();

// bench_enabled over the process environment.
bool bench_enabled();

} // namespace quovix::harness
