// The native renderer's start: the viewer window "native-renderer" with the viewport host in
// the middle and the front end's web views around it, the renderer thread's two inboxes, the
// thread itself and the window's event handling; and the two ways the native mode gives up
// once the thread has failed (an error dialog over the window that stays, or the web viewer of
// "main" taking over for this run).
//
// Threads: start() and the window's events run on the GTK main thread; show_start_error and
// fall_back_to_webview may be called from any thread (the renderer thread calls them) and do
// their window work on the main loop; both clear RECOVERING (thread.hpp). resize_viewer is for
// worker threads only.
#pragma once

#include "system/shell/shell.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer {

class RendererOps;
namespace layout {
struct Layout;
}

// Set once fall_back_to_webview ran in this process, never cleared: the viewer window's close
// then goes ahead, and the web viewer counts as the main viewer.
extern std::atomic<bool> WEBVIEW_FALLBACK_ACTIVE;

namespace startup {

inline constexpr std::string_view LOG_TARGET = "native_renderer::startup";

inline constexpr std::string_view WINDOW_LABEL = "native-renderer";
inline constexpr std::string_view LEFT_LABEL = "native-renderer-left";
inline constexpr std::string_view RIGHT_LABEL = "native-renderer-right";
inline constexpr std::string_view TOP_LABEL = "native-app-top";
inline constexpr std::string_view BOTTOM_LABEL = "native-app-bottom";
inline constexpr std::string_view TOOLS_LABEL = "native-app-tools";

// Logical pixels.
inline constexpr shell::Size INNER_SIZE{1400, 900};
inline constexpr shell::Size MIN_INNER_SIZE{960, 540};

inline constexpr std::string_view START_THEME_ENV = "QUOVIX_NATIVE_TEST_START_THEME";
inline constexpr std::string_view AUTO_OPEN_ENV = "IFC_AUTO_OPEN";
inline constexpr std::string_view FEDERATION_ENV = "QUOVIX_NATIVE_RENDERER_FEDERATION";
inline constexpr std::string_view FEDERATION_TEST_ENV = "QUOVIX_NATIVE_RENDERER_FEDERATION_TEST";
inline constexpr std::string_view POINTS_TEST_ENV = "QUOVIX_NATIVE_POINTS_TEST";

inline constexpr std::string_view CAPTURE_NEEDS_AUTO_OPEN =
    "native capture/benchmark also needs IFC_AUTO_OPEN";
inline constexpr std::string_view START_ERROR_NOTICE =
    "The 3D renderer could not start on this computer.";
inline constexpr std::string_view DIALOG_TITLE = "Quovix";
inline constexpr std::string_view FALLBACK_EVENT_SCRIPT =
    "window.dispatchEvent(new Event('quovix-webview-fallback'));";
inline constexpr std::string_view VIEWPORT_RESIZE_FAILED =
    "native renderer window could not be resized";

// Joins the load pipeline (load_wiring.hpp), builds the viewer and starts the renderer thread;
// the first failing step's error. Once per process, on the GTK main thread, as the last step of
// the setup step. `args` are the launch's arguments, the program's own path first: the first
// file among them that the native viewer opens is opened (open_launch_path).
std::expected<void, std::string> start(shell::App& app, const std::vector<std::string>& args = {});

// The viewer's part of ending the program on purpose, as its window's close does it and a stop
// signal too: the crash guard's start marker cleared (an exit asked for is no crash at start,
// however far the device open had come) and the renderer thread asked to shut down. Nothing
// when the viewer window is not there. The caller then quits the loop; main thread only.
void stop_for_exit(shell::App& app);

// Opens a file named at a launch, the first or a later one. The application layout hands it to
// its top strip's page, which opens it as the user's open button does; the diagnostic layout has
// no such page, so the file goes to the open queue directly, replacing the scene. A path that
// cannot be opened is logged and shown as the load status's error: a bad argument never stops
// the viewer.
void open_launch_path(shell::App& app, const std::string& path);
// The same for the files a later launch names: all opened together, replacing the scene, as the
// Open button opens several, or with `add` added to the open models. Without the top strip's
// page yet (a launch while the viewer starts) they go to the open queue directly, whose refusal
// is then posted as an error notice.
void open_launch_paths(shell::App& app, const std::vector<std::string>& paths, bool add = false);

// The renderer could not run: an error line, the recovery ended, a notice and a modal error
// dialog; the viewer window stays.
void show_start_error(shell::App& app, std::string message);

// The web viewer of "main" takes over this run: no native renderer counts as active (the
// stored mode stays), the start-up or resume paths, else the launch's file, are handed to
// "main", a warning dialog says why, and the viewer window closes without ending the program.
void fall_back_to_webview(shell::App& app, std::string message);

// The two dialog texts.
std::string start_error_text(std::string_view message, std::string_view log_directory);
std::string fallback_text(std::string_view message);
// The file the launch named (IFC_AUTO_OPEN, else the first among the arguments that the native
// viewer opens), recorded in the path registry as given at start; empty when none is named.
// The web viewer opens it when it takes over and no switch carried files over.
std::vector<std::string> launch_paths();
// The script that hands `paths` to the main page's open hook, once per document; the paths are
// JSON string literals.
std::string fallback_open_script(const std::vector<std::string>& paths);

// Sets the viewer window's inner size in physical pixels, on the main loop, and waits (at most
// 2 s) for that call's result; never call it on the main thread. Used by senders that need the
// viewport at an exact size (a camera pose): they compute the size under the panel lock and
// resize after it.
std::expected<void, std::string> resize_viewer(std::uint32_t width, std::uint32_t height);

namespace testing {
// How the renderer thread makes its renderer for the viewer window; empty: the program's.
using RendererFactory = std::function<std::expected<std::unique_ptr<RendererOps>, std::string>(
    const shell::Window& window, const layout::Layout& layout)>;
void set_renderer_factory(RendererFactory factory);
// The launch's arguments as start() keeps them, for a fall-back without a start.
void set_launch_args(std::vector<std::string> args);
// As at the start of a process: no fall-back, no recovery, no application handle, no factory,
// the load pipeline's hooks unset, the layout's and the input's state reset, both inboxes empty.
void reset();
} // namespace testing

} // namespace startup
} // namespace quovix::native_renderer
