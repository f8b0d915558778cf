/*
 * Drives the running app through a scripted smoke run and returns the first failure as text.
 * smoke_test picks one branch from the environment switches and run_branch hands over to it; the
 * full branch chains panel, window, feature and screenshot steps, each stopping the run when it
 * fails. Window and web view state is read and changed by closures posted to the main thread
 * through on_main, while the calling thread sleeps and polls until the effect shows. The run
 * therefore has to be started off the main thread, or the posted work could not proceed while it
 * waits. Later steps build on the state left by earlier ones, so their order matters.
 */
#include "app/harness/smoke.hpp"

#include "app/harness/dispatch.hpp"
#include "app/harness/new_features.hpp"
#include "app/native_feedback/driver.hpp"
#include "app/native_feedback/panels.hpp"
#include "app/native_feedback/tool_windows.hpp"
#include "app/native_feedback/federation_smoke.hpp"
#include "app/native_feedback/grids.hpp"
#include "app/native_feedback/open_formats.hpp"
#include "app/native_feedback/surfaces.hpp"
#include "app/native_feedback/main_smoke.hpp"
#include "base/logging/logging.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"
#include "models/native_files/queue_smoke.hpp"
#include "state/panel_state/shared_state.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "windows/tool_window/tables_smoke.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace quovix::harness {
namespace {

namespace layout = native_renderer::layout;
namespace api = native_renderer::api;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds one round trip to the main thread, not a whole step; a polling loop gets a fresh five
// seconds for each call it makes.
constexpr auto MAIN_ANSWER = 5s;

// Runs `fn` on the main thread, which owns every window, and waits for its answer.
template <class T>
std::expected<T, std::string> on_main(std::function<std::expected<T, std::string>()> fn) {
    // Two kinds of failure meet here: an empty wait means no answer came in time, while an answer
    // may itself carry the error fn returned. Callers see both as the same error string.
    auto [reply, answer] = runtime::oneshot<std::expected<T, std::string>>();
    runtime::post_main([fn = std::move(fn), reply = std::move(reply)]() mutable {
        reply.send(fn());
    });
    auto got = answer.wait_for(MAIN_ANSWER);
    if (!got) return std::unexpected(std::string("the main thread did not answer"));
    return std::move(*got);
}

// For work that has no value to return. Success travels through on_main as true and is dropped
// again, so false never occurs and only the error text carries meaning.
SmokeResult on_main_status(std::function<SmokeResult()> fn) {
    auto got = on_main<bool>([fn = std::move(fn)]() -> std::expected<bool, std::string> {
        if (auto done = fn(); !done) return std::unexpected(done.error());
        return true;
    });
    if (!got) return std::unexpected(got.error());
    return {};
}

// Looks the window up afresh on each call, so a window that has gone shows as an empty optional,
// which the callers turn into WINDOW_NOT_RUNNING. They call it from closures that already run on
// the main thread.
std::optional<shell::Window> viewer(shell::App& app) {
    return app.window(std::string(layout::VIEWER_WINDOW));
}

// Rounds to a whole percent for the log lines: a scale of 1.25 gives "125%".
std::string format_percent(double scale) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", scale * 100.0);
    return text;
}

// Holds the wanted and the actual side by side: layout is what the window's size, scale and panel
// flags call for, left and right are where the web views really are. All of it is in physical
// pixels, so the numbers compare directly.
struct Placed {
    layout::Layout layout;
    shell::Rect left;
    shell::Rect right;
};

// The window's size, its web views' rectangles and the layout for them, read at one moment.
std::expected<Placed, std::string> placed(shell::App& app) {
    // Everything is gathered inside one posted closure, so the main loop cannot handle a resize
    // between reading the window's size and reading the web views. Separate calls could pair a new
    // size with old rectangles.
    return on_main<Placed>([&app]() -> std::expected<Placed, std::string> {
        auto window = viewer(app);
        if (!window) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
        auto left = app.webview(std::string(layout::LEFT_WEBVIEW));
        if (!left) return std::unexpected(std::string(layout::LEFT_NOT_RUNNING));
        auto right = app.webview(std::string(layout::RIGHT_WEBVIEW));
        if (!right) return std::unexpected(std::string(layout::RIGHT_NOT_RUNNING));
        auto size = window->physical_inner_size();
        if (!size) return std::unexpected(size.error());
        auto scale = window->scale_factor();
        if (!scale) return std::unexpected(scale.error());
        auto l = left->physical_bounds();
        if (!l) return std::unexpected(l.error());
        auto r = right->physical_bounds();
        if (!r) return std::unexpected(r.error());
        const auto panels = layout::panel_visibility();
        return Placed{layout::Layout::for_window(static_cast<std::uint32_t>(size->width),
                                                 static_cast<std::uint32_t>(size->height), *scale,
                                                 panels),
                      *l, *r};
    });
}

// Subtraction that stops at zero. Plain unsigned arithmetic would turn 3 - 5 into 4294967294, a
// panel size nothing could match, when the window is smaller than its strips.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : 0;
}

// The skip switch decides whether the full sequence can get past this step: with it on the step
// succeeds and says so in the log, without it the step is a failure.
SmokeResult os_camera_input(const EnvLookup& env) {
    if (switch_on(env, SKIP_OS_INPUT_ENV)) {
        logging::info(LOG_TARGET, OS_INPUT_SKIPPED);
        return {};
    }
    // Synthetic OS-level input is a Win32 facility; GTK input is checked by hand here.
    return std::unexpected(std::string(OS_INPUT_LINUX));
}

// Judges the camera before touching it, then takes pictures only when an artifact folder is given.
// The pose read at the start serves three times: for the check, as the base of the tilted view,
// and to put the camera back for the steps that follow.
SmokeResult welcome_check(const EnvLookup& env) {
    auto pose = api::camera_pose_get();
    if (!pose) return std::unexpected(pose.error());
    if (!welcome_top_view(*pose)) return std::unexpected(std::string(NOT_TOP_VIEW));
    if (auto dir = env(native_feedback::ARTIFACT_ENV)) {
        std::error_code error;
        std::filesystem::create_directories(*dir, error);
        if (error) return std::unexpected(error.message());
        const std::filesystem::path base(*dir);
        if (auto shot = api::screenshot((base / "welcome.png").string()); !shot)
            return std::unexpected(shot.error());
        // The tilt must come after welcome.png, which is meant to show the untouched top view, and
        // before the second picture.
        if (auto tilt = api::camera_pose_set(welcome_tilted(*pose)); !tilt) return tilt;
        if (auto shot = api::screenshot((base / "welcome-3d.png").string()); !shot)
            return std::unexpected(shot.error());
        if (auto back = api::camera_pose_set(*pose); !back) return back;
    }
    logging::info(LOG_TARGET, WELCOME_PASSED);
    return {};
}

SmokeResult temporary_screenshot() {
    // The process id in the name keeps two runs on the same machine from writing to and deleting
    // each other's file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("quovix-native-smoke-" + std::to_string(::getpid()) + ".png");
    // The checks sit in a lambda called on the spot so that each early return still passes through
    // the removal below. The outcome is held in checked until the file is gone.
    const auto checked = [&]() -> SmokeResult {
        auto shot = api::screenshot(path.string());
        if (!shot) return std::unexpected(shot.error());
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::unexpected("read smoke screenshot: " + std::string(std::strerror(errno)));
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (auto png = smoke_png_check(shot->width, shot->height, bytes.str()); !png) return png;
        logging::info(LOG_TARGET, "native renderer smoke screenshot passed: " +
                                      std::to_string(shot->width) + "x" +
                                      std::to_string(shot->height));
        return {};
    }();
    // The error code overload keeps a failed removal, or a file that was never written, from
    // throwing or replacing the real result.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return checked;
}

SmokeResult full_sequence(shell::App& app, const EnvLookup& env) {
    const bool app_layout = layout::app_layout_requested();
    // These two steps run before anything moves a panel or the window, and only in the app layout.
    if (app_layout) {
        if (auto parked = native_feedback::parked_main_test(app); !parked) return parked;
        if (auto welcome = welcome_check(env); !welcome) return welcome;
    }
    // Both panels are closed before either is opened, so the right one is also measured with the
    // left closed, and the sequence goes on with both open. Each step checks the width itself.
    for (const auto& [side, open] : {std::pair{"left", false}, std::pair{"right", false},
                                     std::pair{"left", true}, std::pair{"right", true}}) {
        if (auto step = smoke_set_panel_from_page(app, side, open); !step) return step;
        std::this_thread::sleep_for(250ms);
    }
    if (auto input = os_camera_input(env); !input) return input;
    if (auto moves = smoke_test_window_transitions(app); !moves) return moves;
    if (layout::app_layout_requested()) {
        if (auto queue = native_files::smoke_test(app); !queue) return queue;
        if (auto step = smoke_new_features(app); !step) return step;
        if (auto step = tables_window::smoke_test(app); !step) return step;
        if (auto step = native_feedback::smoke_test(app); !step) return step;
    }
    // Taken last, so it shows that the renderer can still produce a picture after all the panel
    // and window changes.
    if (auto shot = temporary_screenshot(); !shot) return shot;
    std::this_thread::sleep_for(5s);
    return {};
}

// The queue check runs first and the tool checks need its models, so this waits up to 30 seconds
// between the two. Both signs are required: no pending jobs, and exactly two ready models. The job
// count alone could be zero before the models are reported ready.
SmokeResult tool_ui_branch(shell::App& app) {
    if (auto queue = native_files::smoke_test(app); !queue) return queue;
    const auto deadline = Clock::now() + 30s;
    for (;;) {
        if (native_renderer::PENDING_JOBS.load() == 0) {
            // A failed or empty inspection counts as "not yet" and is tried again, so an error
            // here shows up only as the loading timeout.
            auto tools = api::inspect_tools();
            if (tools && *tools && (*tools)->is_object()) {
                const auto& ready = (**tools).find("readyModels");
                // The integer test comes first because the JSON library would also find 2.0 equal
                // to 2; a count in floating form is not accepted.
                if (ready != (**tools).end() && ready->is_number_integer() && *ready == 2) break;
            }
        }
        if (Clock::now() > deadline)
            return std::unexpected(std::string("Tool UI fixtures did not finish loading"));
        std::this_thread::sleep_for(50ms);
    }
    return native_feedback::tool_ui_smoke(app);
}

// The switch has no default, so a compiler with switch warnings on can point out a branch that was
// added to the enum but not here. The return after it answers for a value outside the enum.
SmokeResult run_branch(shell::App& app, const EnvLookup& env) {
    switch (choose_smoke_branch(env)) {
        case SmokeBranch::Surfaces: return native_feedback::surfaces_smoke(app);
        case SmokeBranch::Federation: return native_feedback::federation_smoke(app);
        case SmokeBranch::OpenFormats: return native_feedback::open_formats_smoke(app);
        case SmokeBranch::MemoryUi: {
            // The memory advice check works inside the bottom strip's web view, so that view has
            // to exist before the check can start.
            auto bottom = native_feedback::find_webview(app, layout::BOTTOM_STRIP);
            if (!bottom) return std::unexpected(std::string("bottom panel missing"));
            return native_feedback::smoke_memory_advice(app, *bottom);
        }
        case SmokeBranch::Grids: return native_feedback::grids_smoke(app);
        case SmokeBranch::ToolUi: return tool_ui_branch(app);
        case SmokeBranch::Full: return full_sequence(app, env);
    }
    return std::unexpected(std::string("unknown smoke branch"));
}

} // namespace

// The first match wins, from top to bottom, so several switches together still give one branch.
// The surfaces and L14 switches count only while the open formats switch is on: with just
// QUOVIX_NATIVE_SURFACES_TEST set, the answer is Full.
SmokeBranch choose_smoke_branch(const EnvLookup& env) {
    if (switch_on(env, "QUOVIX_NATIVE_OPEN_FORMATS_TEST")) {
        if (switch_on(env, "QUOVIX_NATIVE_SURFACES_TEST")) return SmokeBranch::Surfaces;
        if (switch_on(env, "QUOVIX_NATIVE_L14_TEST")) return SmokeBranch::Federation;
        return SmokeBranch::OpenFormats;
    }
    if (switch_on(env, "QUOVIX_NATIVE_MEMORY_UI_TEST")) return SmokeBranch::MemoryUi;
    if (switch_on(env, "QUOVIX_NATIVE_GRIDS_TEST")) return SmokeBranch::Grids;
    if (switch_on(env, "QUOVIX_NATIVE_TOOL_UI_TEST")) return SmokeBranch::ToolUi;
    return SmokeBranch::Full;
}

bool welcome_top_view(const native_renderer::CameraPoseV1& pose) {
    if (pose.projection != native_renderer::CameraProjection::orthographic) return false;
    const double dx = double(pose.eye[0]) - pose.target[0];
    const double dy = double(pose.eye[1]) - pose.target[1];
    const double dz = double(pose.eye[2]) - pose.target[2];
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The length test comes first: an eye sitting on its target has no direction, and dividing by
    // zero would follow.
    return length > 0.0 && dz / length >= 0.999;
}

// Swings the eye around the target without changing its distance, since 0.55 squared plus
// 0.83516467 squared is 1. With r = 10 the eye lands 5.5 towards negative y and about 8.35 above
// the target, roughly 33 degrees off vertical. The other fields of the pose are copied as they
// are.
native_renderer::CameraPoseV1 welcome_tilted(const native_renderer::CameraPoseV1& pose) {
    native_renderer::CameraPoseV1 tilted = pose;
    const float dx = pose.eye[0] - pose.target[0];
    const float dy = pose.eye[1] - pose.target[1];
    const float dz = pose.eye[2] - pose.target[2];
    const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
    tilted.eye = {pose.target[0], pose.target[1] + r * -0.55f, pose.target[2] + r * 0.83516467f};
    return tilted;
}

// Looks at the first eight bytes and at the size the renderer reported; the picture is not
// decoded, so a file cut off after its signature would still pass.
SmokeResult smoke_png_check(std::uint32_t width, std::uint32_t height, std::string_view bytes) {
    static constexpr std::string_view SIGNATURE{"\x89PNG\r\n\x1a\n", 8};
    // The size test must precede substr and the comparison, so that a short or empty file gives
    // the normal error.
    if (width == 0 || height == 0 || bytes.size() < 8 || bytes.substr(0, 8) != SIGNATURE)
        return std::unexpected(std::string(NOT_A_PNG));
    return {};
}

// Places a window in the middle of a monitor's work area. For an area at x = 1920 that is 1920
// wide and a window 1180 wide, the spare 740 is halved and x becomes 2290. A window larger than
// the area gets its corner at the area's own corner, because a negative offset could put it on a
// neighbouring monitor.
std::pair<int, int> centred_in(const shell::Rect& workarea, int width, int height) {
    const auto spare = [](int room, int size) { return room > size ? (room - size) / 2 : 0; };
    return {workarea.x + spare(workarea.width, width), workarea.y + spare(workarea.height, height)};
}

// Tries the native hook first and the page's own setExpanded second. When neither is defined yet
// the script does nothing and raises no error, which is why the caller sends it repeatedly and
// watches the panel state instead.
std::string panel_script(bool open) {
    const std::string flag = open ? "true" : "false";
    return "(function(){if(typeof window.__quovixNativeSetPanel==='function'){"
           "window.__quovixNativeSetPanel(" + flag + ");}else if(typeof setExpanded==='function'){"
           "setExpanded(" + flag + ");}})();";
}

// Changes a panel the way its page would and then checks two things in turn: that the native panel
// flag followed, within 15 seconds, and that the web view has the width the layout gives it. Any
// side other than "left" or "right" is refused before the app is touched.
SmokeResult smoke_set_panel_from_page(shell::App& app, std::string_view side, bool open) {
    if (side != "left" && side != "right")
        return std::unexpected("unknown smoke-test panel side: " + std::string(side));
    const bool left = side == "left";
    const std::string label(left ? layout::LEFT_WEBVIEW : layout::RIGHT_WEBVIEW);
    auto view = on_main<shell::WebView>([&]() -> std::expected<shell::WebView, std::string> {
        auto found = app.webview(label);
        if (!found) return std::unexpected(label + " is not running");
        return *found;
    });
    if (!view) return std::unexpected(view.error());
    const auto deadline = Clock::now() + 15s;
    for (;;) {
        // Sent again on each pass, since a page that is still loading may not have its functions
        // yet. Repeating is harmless because the script names the wanted state rather than
        // toggling it.
        if (auto sent = native_feedback::evaluate(app, *view, panel_script(open)); !sent)
            return std::unexpected("evaluate " + std::string(side) + " panel transition: " +
                                   sent.error());
        std::this_thread::sleep_for(100ms);
        const auto panels = layout::panel_visibility();
        // Success is read from the native side. That evaluate worked only says the script was
        // handed over, not that the page acted on it.
        if ((left ? panels.left_open : panels.right_open) == open) break;
        if (Clock::now() >= deadline) {
            // The page's findings come back by a detour: the script stores them in the shared
            // state under a key, and that key is read below. The page text is cut to 500
            // characters to keep the error message short.
            const std::string diagnose =
                "(function(){var ipc=window.__QUOVIX_IPC__;if(!ipc)return;"
                "var text=(document.body&&document.body.innerText||'').slice(0,500);"
                "ipc.invoke('shared_state_set',{key:'native.smoke.diagnostics',value:"
                "{errors:window.__quovixPanelErrors||[],body:text}});})();";
            if (auto sent = native_feedback::evaluate(app, *view, diagnose); !sent)
                return std::unexpected(sent.error());
            // Gives the page time to run the script and the stored value time to arrive. If it
            // does not, the message says None and the step still fails with its main text.
            std::this_thread::sleep_for(200ms);
            const auto diagnostics = native_feedback::doc(app, "native.smoke.diagnostics");
            return std::unexpected(std::string(side) + " page did not invoke " +
                                   "native_renderer_set_panel(open=" + (open ? "true" : "false") +
                                   "); diagnostics: " +
                                   (diagnostics.is_null() ? std::string("None")
                                                          : "Some(" + diagnostics.dump() + ")"));
        }
    }
    auto now = placed(app);
    if (!now) return std::unexpected(now.error());
    // The expected width comes from a layout computed with the panel flags as they are now, so the
    // same comparison serves an open and a collapsed panel.
    const std::uint32_t expected = left ? now->layout.left : now->layout.right;
    const int actual = left ? now->left.width : now->right.width;
    if (actual != static_cast<int>(expected))
        return std::unexpected(std::string(side) + " WebView width is " + std::to_string(actual) +
                               "px, expected " + std::to_string(expected) + "px");
    logging::info(LOG_TARGET, "native renderer smoke step: " + std::string(side) + " " +
                                  (open ? "opened" : "collapsed") + " at " +
                                  std::to_string(actual) + "px");
    return {};
}

// Waits up to 3 seconds for both web views to settle where the layout wants them. The layout is
// computed anew on each pass from the window's current size, so a resize still under way moves the
// target too. It follows that this proves the views fit the window, not that the window reached a
// requested size.
SmokeResult smoke_verify_layout(shell::App& app, std::string_view label) {
    const auto deadline = Clock::now() + 3s;
    for (;;) {
        auto now = placed(app);
        if (!now) return std::unexpected(now.error());
        const auto& l = now->layout;
        // The side panels fill the height between the top and bottom strips: a height of 720 with
        // strips of 40 and 30 would leave 650.
        const std::uint32_t panel = minus(minus(l.height, l.top), l.bottom);
        // The right view must end at the window's right edge, so its x depends on the window's
        // width: 1180 wide with a right panel of 300 gives 880.
        const std::uint32_t right_x = minus(l.width, l.right);
        // Rectangles are signed and layout sizes unsigned. Ruling out negatives first keeps the
        // conversion from turning them into huge values.
        const auto is = [](int v, std::uint32_t want) { return v >= 0 && std::uint32_t(v) == want; };
        if (is(now->left.width, l.left) && is(now->left.height, panel) &&
            is(now->right.width, l.right) && is(now->right.height, panel) &&
            is(now->right.x, right_x)) {
            logging::info(LOG_TARGET, "native renderer smoke " + std::string(label) +
                                          " passed: " + std::to_string(l.width) + "x" +
                                          std::to_string(l.height) + " @ " +
                                          format_percent(l.scale) + "; web/native/web = " +
                                          std::to_string(l.left) + "/" +
                                          std::to_string(l.viewport_width) + "/" +
                                          std::to_string(l.right) + " px");
            return {};
        }
        // Checked after the comparison, so even a late pass gets its chance to succeed, and the
        // message reports the rectangles from that same last reading.
        if (Clock::now() >= deadline)
            return std::unexpected(std::string(label) + " left stale at " +
                                   std::to_string(now->left.width) + "x" +
                                   std::to_string(now->left.height) + ", right stale at x=" +
                                   std::to_string(now->right.x) + " " +
                                   std::to_string(now->right.width) + "x" +
                                   std::to_string(now->right.height));
        std::this_thread::sleep_for(25ms);
    }
}

// Asking a window to maximise or restore only starts the change; the window manager carries it out
// later. This polls the window's own state for up to 3 seconds so the next step does not begin too
// early.
SmokeResult wait_for_maximized(shell::App& app, bool expected) {
    const auto deadline = Clock::now() + 3s;
    for (;;) {
        auto state = on_main<bool>([&app]() -> std::expected<bool, std::string> {
            auto window = viewer(app);
            if (!window) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
            return window->maximised();
        });
        if (!state) return std::unexpected(state.error());
        if (*state == expected) return {};
        if (Clock::now() >= deadline)
            return std::unexpected(std::string("window maximized state did not become ") +
                                   (expected ? "true" : "false"));
        std::this_thread::sleep_for(25ms);
    }
}

// Recognises the monitor by the corner of its full geometry, so x and y must come from geometry
// and not from the work area. A window that reports no monitor is treated as still moving.
SmokeResult wait_for_monitor(shell::App& app, int x, int y) {
    const auto deadline = Clock::now() + 3s;
    for (;;) {
        auto at = on_main<std::optional<shell::Monitor>>(
            [&app]() -> std::expected<std::optional<shell::Monitor>, std::string> {
                auto window = viewer(app);
                if (!window) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
                return window->current_monitor();
            });
        if (!at) return std::unexpected(at.error());
        if (*at && (*at)->geometry.x == x && (*at)->geometry.y == y) return {};
        if (Clock::now() >= deadline)
            return std::unexpected("window did not move to monitor at " + std::to_string(x) + "," +
                                   std::to_string(y));
        std::this_thread::sleep_for(25ms);
    }
}

// Takes the window through resize, maximise, restore and a visit to each monitor, checking the web
// views after each move. The window keeps its original size at the end but stays on the last
// monitor visited.
SmokeResult smoke_test_window_transitions(shell::App& app) {
    // Finds the window again inside each posted closure, so no handle is carried from one step to
    // the next across the waits.
    const auto with_window = [&app](std::function<SmokeResult(shell::Window&)> fn) {
        return on_main_status([&app, fn = std::move(fn)]() -> SmokeResult {
            auto window = viewer(app);
            if (!window) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
            return fn(*window);
        });
    };
    const auto prefixed = [](std::string_view prefix, SmokeResult result) -> SmokeResult {
        if (!result) return std::unexpected(std::string(prefix) + result.error());
        return {};
    };
    // Read before the first change, because this is the size the restore step returns to.
    auto first = on_main<shell::Size>([&app]() -> std::expected<shell::Size, std::string> {
        auto window = viewer(app);
        if (!window) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
        return window->physical_inner_size();
    });
    if (!first) return std::unexpected(first.error());
    // Callers give physical pixels but set_size is fed sizes divided by the scale: at scale 2,
    // 1180 x 720 is requested as 590 x 360. A scale that cannot be read counts as 1, and the lower
    // limit of 1 rules out dividing by zero.
    const auto resize_to = [&](shell::Size physical) {
        return with_window([physical](shell::Window& window) -> SmokeResult {
            const int scale = std::max(1, window.scale_factor().value_or(1));
            return window.set_size({physical.width / scale, physical.height / scale});
        });
    };
    if (auto r = prefixed("set smoke-test window size: ", resize_to({1180, 720})); !r) return r;
    if (auto r = smoke_verify_layout(app, "resize"); !r) return r;
    if (auto r = prefixed("maximize smoke-test window: ",
                          with_window([](shell::Window& w) { return w.maximise(); }));
        !r)
        return r;
    // The state is awaited before the layout check. Otherwise that check could pass at once
    // against the old size, with the maximise still to come.
    if (auto r = wait_for_maximized(app, true); !r) return r;
    if (auto r = smoke_verify_layout(app, "maximize"); !r) return r;
    if (auto r = prefixed("restore smoke-test window: ",
                          with_window([](shell::Window& w) { return w.unmaximise(); }));
        !r)
        return r;
    // The window must have left the maximised state before its old size is requested, since a
    // window manager may ignore or postpone a resize until then.
    if (auto r = wait_for_maximized(app, false); !r) return r;
    if (auto r = prefixed("restore smoke-test window size: ", resize_to(*first)); !r) return r;
    if (auto r = smoke_verify_layout(app, "restore"); !r) return r;

    auto monitors = on_main<std::vector<shell::Monitor>>(
        [&app]() -> std::expected<std::vector<shell::Monitor>, std::string> {
            return app.monitors();
        });
    if (!monitors) return std::unexpected("enumerate monitors: " + monitors.error());
    logging::info(LOG_TARGET, "native renderer smoke monitors: " +
                                  std::to_string(monitors->size()) + " detected");
    // With a single monitor the loop still runs once, and an empty list passes with nothing moved.
    for (const shell::Monitor& monitor : *monitors) {
        // Measured again for each monitor, since a move to one with another scale or a smaller
        // area can change the window's physical size.
        auto size = on_main<shell::Size>([&app]() -> std::expected<shell::Size, std::string> {
            auto window = viewer(app);
            if (!window) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
            return window->physical_inner_size();
        });
        if (!size) return std::unexpected(size.error());
        const auto [x, y] = centred_in(monitor.workarea, size->width, size->height);
        if (auto r = prefixed("move the renderer window to monitor: ",
                              with_window([x, y](shell::Window& w) { return w.move_to(x, y); }));
            !r)
            return r;
        // The target was centred in the work area, but arrival is judged by the full geometry. The
        // two corners can differ: a desktop bar 32 pixels high along the top puts the work area at
        // y = 32 while the geometry stays at y = 0.
        if (auto r = wait_for_monitor(app, monitor.geometry.x, monitor.geometry.y); !r) return r;
        if (auto r = smoke_verify_layout(app, "monitor move"); !r) return r;
        logging::info(LOG_TARGET, "native renderer smoke monitor passed: " +
                                      (monitor.name.empty() ? std::string("unnamed")
                                                            : monitor.name) +
                                      " " + std::to_string(monitor.geometry.width) + "x" +
                                      std::to_string(monitor.geometry.height) + " @ " +
                                      format_percent(monitor.scale));
    }
    return {};
}

// Pauses for a second and a half before the first step, then runs the chosen branch. Only success
// is logged here; a failure goes back to the caller as text.
SmokeResult smoke_test(shell::App& app, const EnvLookup& env) {
    std::this_thread::sleep_for(1500ms);
    auto result = run_branch(app, env);
    if (result) logging::info(LOG_TARGET, SMOKE_PASSED);
    return result;
}

} // namespace quovix::harness
