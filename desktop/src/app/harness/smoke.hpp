// The renderer smoke: one thread that runs either a focused GUI check chosen by a switch or the
// whole sequence (the parked main window, the welcome scene, the side panels, OS camera input,
// window moves over every monitor, the open queue and the GUI smokes after it) and ends the
// program with its outcome. The pure parts (the branch, the welcome pose, the PNG check, the
// centring on a monitor) are apart so that tests reach them without a window.
#pragma once

#include "app/harness/switches.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/records.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quovix::harness {

using SmokeResult = std::expected<void, std::string>;

inline constexpr std::string_view SKIP_OS_INPUT_ENV = "QUOVIX_NATIVE_SMOKE_SKIP_OS_INPUT";
inline constexpr std::string_view SURFACES_PREVIEW_ENV = "QUOVIX_NATIVE_SURFACES_PREVIEW";
inline constexpr std::string_view OS_INPUT_SKIPPED = "native OS camera input skipped";
inline constexpr std::string_view OS_INPUT_LINUX =
    "Native OS input smoke currently requires Win32; validate GTK input interactively on Linux";
inline constexpr std::string_view NOT_TOP_VIEW = "Welcome scene did not start in Top view";
inline constexpr std::string_view NOT_A_PNG = "native smoke screenshot is not a non-empty PNG";
inline constexpr std::string_view WELCOME_PASSED =
    "native welcome smoke passed: extruded Inter letters, Top camera, privacy disclosure";
inline constexpr std::string_view SMOKE_PASSED = "native renderer smoke test passed";

enum class SmokeBranch { Surfaces, Federation, OpenFormats, MemoryUi, Grids, ToolUi, Full };

// The first switch row that holds; the surfaces and federation switches count only beside the
// open-formats one.
SmokeBranch choose_smoke_branch(const EnvLookup& env);

// Orthographic and looking down within about 2.6 degrees.
bool welcome_top_view(const native_renderer::CameraPoseV1& pose);
// The same distance from the target, seen from -Y at about 56.6 degrees above the horizon.
native_renderer::CameraPoseV1 welcome_tilted(const native_renderer::CameraPoseV1& pose);

// A capture of some size whose file starts with the PNG signature.
SmokeResult smoke_png_check(std::uint32_t width, std::uint32_t height, std::string_view bytes);

// The top-left corner that centres a w x h window in the work area (physical pixels).
std::pair<int, int> centred_in(const shell::Rect& workarea, int width, int height);

// The page script that opens or collapses a side panel through the page's own hook.
std::string panel_script(bool open);

// The side panel opened or collapsed from its page; the panel state and the web view's width
// must follow the layout.
SmokeResult smoke_set_panel_from_page(shell::App& app, std::string_view side, bool open);
// The side web views have the sizes and position the layout gives the window now (3 s).
SmokeResult smoke_verify_layout(shell::App& app, std::string_view label);
// Resize, maximise, restore, then every monitor in turn, the layout checked after each.
SmokeResult smoke_test_window_transitions(shell::App& app);

SmokeResult wait_for_maximized(shell::App& app, bool expected);
SmokeResult wait_for_monitor(shell::App& app, int x, int y);

// The smoke thread's body: the chosen branch, then the passed or failed line.
SmokeResult smoke_test(shell::App& app, const EnvLookup& env);

} // namespace quovix::harness
