// The checks of the viewer over time: the soak (frames drawn and resident memory over a set
// duration), the stream check (an isolate sent while the model still streams in must also hide
// what arrives after it) and the lifecycle check (the ways the viewer window may end: closed
// with tool windows open, replaced by the web viewer, or a keyboard close inside a child web
// view). Each runs on the check thread the start-up dispatch gives it. The judgements are pure
// functions apart from the waits, so tests reach them without a window.
#pragma once

#include "app/harness/switches.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quovix::shell {
class App;
}

namespace quovix::harness {

using LifecycleResult = std::expected<void, std::string>;

// Soak.
inline constexpr auto SOAK_PAUSE = std::chrono::milliseconds(1500);
inline constexpr double BYTES_PER_MB = 1048576.0;
inline constexpr std::uint64_t SOAK_FRAMES_PER_SECOND = 20;
inline constexpr double SOAK_MAX_GROWTH_MB = 128.0;
// With the OS input step skipped a pass does nothing but look at the counters; it sleeps this
// long so that the check does not spin beside the renderer it measures.
inline constexpr auto SOAK_SKIPPED_PASS = std::chrono::milliseconds(100);
inline constexpr std::string_view SOAK_PASSED = "native renderer soak test passed";

struct SoakFigures {
    std::uint64_t seconds = 0; // the configured duration
    double elapsed = 0.0;      // seconds measured
    std::uint64_t frames = 0;
    std::uint64_t input_events = 0;
    std::optional<double> ws0_mb; // none when the figure was unavailable
    std::optional<double> ws_mb;
};
// The soak's closing line with its time, frame count, rate, camera inputs and working set (and
// its growth); a figure that could not be read is written as 0.0, the growth only with both.
std::string soak_summary_line(const SoakFigures& f);
std::string soak_start_line(std::uint64_t seconds, std::optional<double> ws0_mb);
// Too few frames for the duration, or too much growth; nothing when the soak passes.
std::optional<std::string> soak_verdict(const SoakFigures& f);

// Stream.
inline constexpr auto STREAM_LIMIT = std::chrono::seconds(120);
inline constexpr auto STREAM_BATCH_POLL = std::chrono::milliseconds(5);
inline constexpr auto STREAM_APPLY_LIMIT = std::chrono::seconds(10);
inline constexpr auto STREAM_READY_POLL = std::chrono::milliseconds(100);
inline constexpr std::string_view STREAM_TOO_EARLY =
    "inconclusive: the model finished before the command could be sent";
inline constexpr std::string_view STREAM_PASSED = "native renderer stream test passed";

std::string stream_line(std::uint64_t known, std::uint64_t total, std::uint64_t hidden);
// After the load: every entity known already when the command came is inconclusive, and the
// isolate must leave all but the one entity hidden.
std::optional<std::string> stream_verdict(std::uint64_t known, std::uint64_t total,
                                          std::uint64_t hidden);

// Lifecycle.
inline constexpr std::string_view CLOSE_MODE_ENV = "QUOVIX_NATIVE_CLOSE_TEST";
inline constexpr std::string_view ALT_F4_PREFIX = "alt-f4-";
inline constexpr std::string_view FALLBACK_REASON = "Lifecycle test: simulated GPU startup failure.";
inline constexpr std::string_view FALLBACK_PASSED =
    "native lifecycle fallback test passed: WebView lazily mounted and visible after Native closed";
inline constexpr std::string_view CLOSE_REQUESTED =
    "native lifecycle close test: requesting native window close";
inline constexpr auto FIRST_FRAME_LIMIT = std::chrono::seconds(20);
inline constexpr auto LIFECYCLE_POLL = std::chrono::milliseconds(100);
inline constexpr auto FOCUS_PAUSE = std::chrono::milliseconds(250);
inline constexpr auto FALLBACK_LIMIT = std::chrono::seconds(5);
inline constexpr auto EXIT_GRACE = std::chrono::seconds(5);

struct CloseViewer {};
struct FallBack {};
struct KeyboardClose {
    std::string_view webview; // the child web view the keys go to
};
using CloseMode = std::variant<CloseViewer, FallBack, KeyboardClose>;
// The mode the switch's value names, or the check's refusal of it.
std::expected<CloseMode, std::string> close_mode(std::string_view value);

// The check bodies (each returns its outcome; the dispatch logs, closes and exits).
LifecycleResult run_soak_test(shell::App& app, std::uint64_t seconds, const EnvLookup& env);
LifecycleResult run_stream_test();
LifecycleResult run_close_test(shell::App& app, std::string_view mode);

} // namespace quovix::harness
