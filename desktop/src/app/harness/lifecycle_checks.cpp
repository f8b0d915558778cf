/*
 * Checks the renderer over its lifetime: a timed soak under camera input, an isolate command sent
 * while a model is still streaming, and the ways of closing the viewer. The run functions drive
 * the program and read shared atomic counters, then hand plain numbers to the line and verdict
 * functions, which need no running renderer. Window work is passed to the main thread and waited
 * for, so these checks must run on another thread. In the two real close modes success is the
 * process ending, so there any return is a failure.
 */
#include "app/harness/lifecycle_checks.hpp"

#include "app/harness/dispatch.hpp"
#include "app/harness/probes.hpp"
#include "app/harness/smoke.hpp"
#include "app/native_feedback/driver.hpp"
#include "app/native_feedback/fallback_checks.hpp"
#include "app/native_startup/startup.hpp"
#include "base/logging/logging.hpp"
#include "base/memory/memory.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/self_check/synthetic_input.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "windows/settings_window/settings_window.hpp"
#include "windows/tool_window/export_window.hpp"
#include "windows/tool_window/tables_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace quovix::harness {
namespace {

namespace nr = native_renderer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

LifecycleResult fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Looks before it looks at the clock, so a condition that holds at the deadline still counts.
bool poll_until(const std::function<bool()>& condition, Clock::time_point deadline,
                std::chrono::milliseconds poll) {
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
}

// The pattern must hold exactly one floating-point conversion. Output beyond 63 characters is cut
// off; the longest soak start, 52560000.0 minutes, needs 50.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// None means the figure could not be read, which the soak prints as 0.0 but does not judge as
// growth or shrinkage.
std::optional<double> resident_mb() {
    const std::optional<std::uint64_t> bytes = memory::process_resident_bytes();
    if (!bytes) return std::nullopt;
    return double(*bytes) / BYTES_PER_MB;
}

// Whether the window with that label exists, asked on the main thread; none when it did not
// answer.
std::optional<bool> window_exists(shell::App& app, std::string_view label) {
    // The two-level answer matters to callers: an empty result means the question was not
    // answered, and must not be taken as the window being gone.
    bool exists = false;
    if (!native_feedback::on_main(app, [&] { exists = app.window(std::string(label)).has_value(); }))
        return std::nullopt;
    return exists;
}

constexpr std::string_view MAIN_SILENT = "the main thread did not answer";

} // namespace

// 90 seconds are shown as 1.5 minutes. An unreadable working set appears as 0.0 MB.
std::string soak_start_line(std::uint64_t seconds, std::optional<double> ws0_mb) {
    return format("native renderer soak started: %.1f minutes; ", double(float(seconds) / 60.0f)) +
           format("working_set=%.1f MB", ws0_mb.value_or(0.0));
}

std::string soak_summary_line(const SoakFigures& f) {
    const double fps = f.elapsed > 0.0 ? double(f.frames) / f.elapsed : 0.0;
    // The growth is computed only from two real readings. Treating a missing start as zero would
    // report the whole working set as growth.
    const double delta = f.ws0_mb && f.ws_mb ? *f.ws_mb - *f.ws0_mb : 0.0;
    return format("native renderer soak summary: elapsed=%.1fs", double(float(f.elapsed))) +
           " frames=" + std::to_string(f.frames) + format(" avg_fps=%.1f", fps) +
           " input_events=" + std::to_string(f.input_events) +
           format(" working_set=%.1f MB", f.ws_mb.value_or(0.0)) + format(" delta=%+.1f MB", delta);
}

// Gives the reason for failure, or none for a pass. Frame rate is judged before memory, so when
// both are bad only the rate is reported.
std::optional<std::string> soak_verdict(const SoakFigures& f) {
    const double fps = f.elapsed > 0.0 ? double(f.frames) / f.elapsed : 0.0;
    // The least frame count follows from the requested seconds, while the rate in the message uses
    // the time that really passed, which can be longer because the last input pass is allowed to
    // finish.
    if (f.frames < SOAK_FRAMES_PER_SECOND * f.seconds)
        return format("average FPS too low: %.1f", fps);
    const double delta = f.ws0_mb && f.ws_mb ? *f.ws_mb - *f.ws0_mb : 0.0;
    // Growth exactly at the limit passes, and so does a run whose memory could not be read, since
    // its delta is 0.
    if (delta > SOAK_MAX_GROWTH_MB) return format("working set grew by %.1f MB during soak", delta);
    return std::nullopt;
}

std::string stream_line(std::uint64_t known, std::uint64_t total, std::uint64_t hidden) {
    return "native renderer stream test: isolate sent with " + std::to_string(known) + " of " +
           std::to_string(total) + " entities known; after load " + std::to_string(hidden) +
           " hidden";
}

// Isolating one entity must also hide those that arrive after the command. With 40 of 100 entities
// known at the command, 99 must be hidden at the end; a result of 39 would mean that only the
// entities known at the time were hidden.
std::optional<std::string> stream_verdict(std::uint64_t known, std::uint64_t total,
                                          std::uint64_t hidden) {
    // If everything was known already, the final count would say nothing about later arrivals, so
    // the run fails as inconclusive. This also covers a total of zero.
    if (known >= total)
        return "inconclusive: all " + std::to_string(total) +
               " entities were already known when the command arrived";
    // known < total, so total is at least 1.
    if (hidden != total - 1)
        return "isolate did not follow streaming: " + std::to_string(hidden) + " of " +
               std::to_string(total) + " hidden, expected " + std::to_string(total - 1);
    return std::nullopt;
}

// Turns the mode text into one of three alternatives. Text with the keyboard prefix is settled
// entirely in the first branch, so an unknown panel name gets its own error and never reaches the
// plain modes. Matching is exact, with no trimming or change of case.
std::expected<CloseMode, std::string> close_mode(std::string_view value) {
    if (value.starts_with(ALT_F4_PREFIX)) {
        const std::string_view child = value.substr(ALT_F4_PREFIX.size());
        if (child == "top") return KeyboardClose{nr::layout::TOP_STRIP};
        if (child == "left") return KeyboardClose{nr::layout::LEFT_WEBVIEW};
        if (child == "right") return KeyboardClose{nr::layout::RIGHT_WEBVIEW};
        if (child == "tools") return KeyboardClose{nr::layout::TOOLS_STRIP};
        if (child == "bottom") return KeyboardClose{nr::layout::BOTTOM_STRIP};
        return std::unexpected(std::string("unknown child for Alt+F4 test"));
    }
    if (value == "close") return CloseViewer{};
    if (value == "fallback") return FallBack{};
    return std::unexpected("unknown native close test mode: " + std::string(value));
}

LifecycleResult run_soak_test(shell::App& app, std::uint64_t seconds, const EnvLookup& env) {
    // Past a century a soak is no longer a check; kept finite so neither the deadline nor the
    // least frame count can overflow.
    seconds = std::min<std::uint64_t>(seconds, 100ull * 365 * 24 * 3600);
    // The window transitions come before the baselines, so their frames, input events and memory
    // are not counted as part of the soak.
    if (auto moved = smoke_test_window_transitions(app); !moved) return moved;
    const auto start = Clock::now();
    const std::uint64_t frames0 = nr::PRESENTED_FRAMES.load();
    const std::uint64_t input0 = nr::CAMERA_INPUT_EVENTS.load();
    const std::optional<double> ws0 = resident_mb();
    logging::info(LOG_TARGET, soak_start_line(seconds, ws0));
    const bool skip_input = switch_on(env, SKIP_OS_INPUT_ENV);
    if (skip_input) logging::info(LOG_TARGET, OS_INPUT_SKIPPED);
    const auto duration = std::chrono::seconds(seconds);
    // Time is checked only between passes. A request for 0 seconds skips the loop, and the least
    // frame count is then 0 as well.
    while (Clock::now() - start < duration) {
        if (nr::RENDER_FAILED.load()) return fail("render thread reported a failure");
        const std::optional<bool> viewer = window_exists(app, nr::layout::VIEWER_WINDOW);
        // A silent main thread and a vanished window are reported apart, since the first says
        // nothing about the window.
        if (!viewer) return fail(std::string(MAIN_SILENT));
        if (!*viewer) return fail("renderer window disappeared during soak");
        // Without synthetic input the pass only sleeps, but the failure and window checks above
        // still run each time, and the frame minimum still applies at the end.
        if (skip_input) {
            std::this_thread::sleep_for(SOAK_SKIPPED_PASS);
            continue;
        }
        if (auto moved = nr::synthetic::exercise_camera_input(); !moved) return moved;
    }
    SoakFigures figures;
    figures.seconds = seconds;
    figures.elapsed = double(float(std::chrono::duration<double>(Clock::now() - start).count()));
    // Both counters run for the life of the program, so the soak's share is the difference from
    // the reading at its start.
    figures.frames = nr::PRESENTED_FRAMES.load() - frames0;
    figures.input_events = nr::CAMERA_INPUT_EVENTS.load() - input0;
    figures.ws0_mb = ws0;
    figures.ws_mb = resident_mb();
    logging::info(LOG_TARGET, soak_summary_line(figures));
    if (auto verdict = soak_verdict(figures)) return fail(*verdict);
    return {};
}

// Sends isolate for the first known element while the model is loading, waits for the load to end,
// and compares the hidden count with the total. It then shows everything again and expects nothing
// to stay hidden.
LifecycleResult run_stream_test() {
    // The model must still be streaming, so the first look is at once.
    const auto deadline_a = Clock::now() + scaled_limit(STREAM_LIMIT);
    // Both conditions are needed: a batch shows that streaming has begun, and a nonzero first id
    // gives the isolate command something to name. The same deadline later bounds the wait for
    // readiness, so the two waits share one allowance.
    if (!poll_until([] { return nr::BATCHES_ADDED.load() != 0 && nr::load::FIRST_EXPRESS.load() != 0; },
                    deadline_a, STREAM_BATCH_POLL))
        return fail("no batch arrived");
    // A model that is ready by now has nothing left to stream, so the command could not be tested
    // against later arrivals.
    if (nr::MODEL_READY.load()) return fail(std::string(STREAM_TOO_EARLY));
    const std::uint32_t first = nr::load::FIRST_EXPRESS.load();
    if (auto sent = nr::api::entities_in("isolate", {first}, std::nullopt, std::nullopt); !sent)
        return sent;
    const auto deadline_b = Clock::now() + STREAM_APPLY_LIMIT;
    // Sending the command does not mean it has been applied. A nonzero count here is the sign that
    // it was, and the value is the number of entities known at that moment.
    if (!poll_until([] { return nr::ENTITY_COUNT_AT_COMMAND.load() != 0; }, deadline_b,
                    STREAM_BATCH_POLL))
        return fail("isolate command was not applied");
    const std::uint64_t known = nr::ENTITY_COUNT_AT_COMMAND.load();
    if (!poll_until([] { return nr::MODEL_READY.load(); }, deadline_a, STREAM_READY_POLL))
        return fail("model did not become ready");
    // Readiness and the entity counters are separate atomics, so the pause gives the final totals
    // time to settle before they are read.
    std::this_thread::sleep_for(500ms);
    const std::uint64_t total = nr::ENTITY_TOTAL.load();
    const std::uint64_t hidden = nr::ENTITY_HIDDEN.load();
    logging::info(LOG_TARGET, stream_line(known, total, hidden));
    if (auto verdict = stream_verdict(known, total, hidden)) return fail(*verdict);
    if (auto sent = nr::api::entities_in("show_all", {}, std::nullopt, std::nullopt); !sent)
        return sent;
    std::this_thread::sleep_for(300ms);
    // Checks the way back: after the show-all command has had 300 ms, even one hidden entity is a
    // failure.
    if (nr::ENTITY_HIDDEN.load() != 0) return fail("show-all left entities hidden");
    return {};
}

namespace {

// Focuses the named panel and sends it the close keys. If the process is still running after the
// grace period, the panel has swallowed the keys or the close did not end the program.
LifecycleResult keyboard_close(shell::App& app, std::string_view label) {
    auto view = native_feedback::find_webview(app, label);
    if (!view) return fail("test panel missing");
    // Starts as a failure, so if the callback does not run, the result already says that the main
    // thread was silent.
    LifecycleResult focused = fail(std::string(MAIN_SILENT));
    native_feedback::on_main(app, [&] { focused = shell::WebView(*view).focus(); });
    if (!focused) return focused;
    // The key press goes to whatever has focus, so the focus change needs time to take effect
    // first.
    std::this_thread::sleep_for(FOCUS_PAUSE);
    if (auto pressed = nr::synthetic::test_panel_close(); !pressed) return pressed;
    std::this_thread::sleep_for(EXIT_GRACE);
    return fail("process survived child WebView Alt+F4");
}

// Opens the settings, tables and export windows before asking the viewer to close, so the program
// has to end even with other windows still open.
LifecycleResult close_viewer(shell::App& app) {
    if (auto opened = renderer_settings::renderer_settings_open(app, std::nullopt); !opened)
        return opened;
    if (auto opened = tables_window::tables_window_open(app); !opened) return opened;
    if (auto opened = export_window::export_window_open(app); !opened) return opened;
    logging::info(LOG_TARGET, CLOSE_REQUESTED);
    LifecycleResult asked = fail(std::string(MAIN_SILENT));
    native_feedback::on_main(app, [&] {
        auto viewer = app.window(std::string(nr::layout::VIEWER_WINDOW));
        asked = viewer ? viewer->request_close() : fail("native window missing");
    });
    if (!asked) return asked;
    // The viewer's close ends the program; this thread only outlives it when it did not.
    std::this_thread::sleep_for(EXIT_GRACE);
    return fail("process survived native window close");
}

// The one mode that can return success: the program must live on, with the viewer window gone, the
// main window visible and its content passing its own test.
LifecycleResult fall_back(shell::App& app) {
    nr::startup::fall_back_to_webview(app, std::string(FALLBACK_REASON));
    if (!poll_until(
            [&] {
                // An unanswered question counts as "not yet", so a busy main thread prolongs the
                // wait and is not mistaken for a closed window.
                const auto exists = window_exists(app, nr::layout::VIEWER_WINDOW);
                return exists && !*exists;
            },
            Clock::now() + FALLBACK_LIMIT, LIFECYCLE_POLL))
        return fail("fallback did not close Native");
    // Left empty when the callback does not run, which gives the silent-thread error; a missing
    // main window is set to false and reported as not visible.
    std::optional<bool> visible;
    native_feedback::on_main(app, [&] {
        if (auto main = app.window("main")) visible = main->visible();
        else visible = false;
    });
    if (!visible) return fail(std::string(MAIN_SILENT));
    if (!*visible) return fail("fallback viewer did not become visible");
    if (auto mounted = native_feedback::fallback_main_test(app); !mounted) return mounted;
    logging::info(LOG_TARGET, FALLBACK_PASSED);
    return {};
}

} // namespace

// Waits for a first frame and confirms that the main window exists but is hidden, then runs the
// chosen mode. These conditions are checked before the mode text is parsed, so a bad mode is
// reported only once the renderer is up.
LifecycleResult run_close_test(shell::App& app, std::string_view mode) {
    if (!poll_until([] { return nr::PRESENTED_FRAMES.load() > 0; }, Clock::now() + FIRST_FRAME_LIMIT,
                    LIFECYCLE_POLL))
        return fail("native renderer did not present a frame");
    std::optional<bool> main_visible;
    bool main_exists = false;
    if (!native_feedback::on_main(app, [&] {
            auto main = app.window("main");
            main_exists = main.has_value();
            if (main) main_visible = main->visible();
        }))
        return fail(std::string(MAIN_SILENT));
    if (!main_exists) return fail("hidden main missing");
    // A visible main window at this point would make the later fallback check pass without any
    // fallback. A visibility that could not be determined is treated as hidden.
    if (main_visible.value_or(false)) return fail("fallback must be hidden before Native closes");
    auto chosen = close_mode(mode);
    if (!chosen) return fail(chosen.error());
    // The keyboard and viewer modes are picked out by type, which leaves the fallback for the last
    // line. A new alternative in CloseMode would also end up there unless it gets its own branch.
    if (const auto* keys = std::get_if<KeyboardClose>(&*chosen)) return keyboard_close(app, keys->webview);
    if (std::holds_alternative<CloseViewer>(*chosen)) return close_viewer(app);
    return fall_back(app);
}

} // namespace quovix::harness
