// The calls that drive the renderer's view directly: labels, sections, entity visibility and
// colour, framing, clip boxes, clash markers, tools, screenshots, ray casts, camera poses, BCF
// viewpoints and the renderer's reports. Each checks its arguments first, so a call the
// renderer could not carry out fails the same way whether a renderer runs or not; then it sends
// its command through the protocol (protocol.hpp) and, for a request, waits its fixed time for
// the answer. A request blocks its caller: the IPC commands that make them are asynchronous,
// so none waits on the main thread.
#pragma once

#include "viewer/native_renderer/api.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::api {

inline constexpr std::string_view UNKNOWN_SECTION_ACTION = "unknown native section action: ";
inline constexpr std::string_view PLANE_NEEDS_AXIS = "plane needs an axis";
inline constexpr std::string_view PLANE_NEEDS_FRACTION = "plane needs a fraction";
inline constexpr std::string_view BOX_NEEDS_INSET = "box needs an inset fraction";
inline constexpr std::string_view ORIENTED_PLANE_INVALID =
    "Section plane requires a finite nonzero normal and position";
inline constexpr std::string_view ANCHORED_PLANE_INVALID =
    "Section plane requires a finite point and nonzero normal";
inline constexpr std::string_view UNKNOWN_ENTITY_ACTION = "unknown native entity action: ";
inline constexpr std::string_view COLOR_NEEDS_RGB = "color action needs an rgb value";
inline constexpr std::string_view SCREENSHOT_PATH_EMPTY = "native screenshot path is empty";
inline constexpr std::string_view SCREENSHOT_NOT_PNG =
    "native screenshots must use a .png extension";
// Replaces the view's labels; without a renderer the labels are dropped. No answer.
void set_labels(std::vector<LabelSpec> labels, std::uint32_t text_color,
                std::optional<std::uint32_t> background);

// "plane" (needs axis and fraction; flip defaults to false), "box" (the fraction is the
// inset), "clear_plane" or "clear_box".
Status section(std::string_view action, std::optional<std::uint8_t> axis,
               std::optional<float> fraction, std::optional<bool> flip);
// The normal finite and not zero, the fraction finite.
Status oriented_section(Vec3 normal, float fraction, bool flip, bool caps);
// The normal finite and not zero, the point finite.
Status anchored_section(Vec3 normal, Vec3 point, float fraction, bool flip, bool caps);
// "hide", "show", "isolate", "color" (these act on `ids`; "color" needs `rgb`), "show_all",
// "clear_colors" (these ignore the ids); `model` is passed on with every action.
Status entities_in(std::string_view action, std::vector<std::uint32_t> ids, std::optional<Rgb> rgb,
                   std::optional<std::uint32_t> model);

// The path a screenshot is written to: `path` without white space at either end; refused when
// that is empty or does not end in ".png" (in any case).
inline constexpr std::string_view FRAME_BOUNDS_NOT_FINITE = "native frame bounds must be finite";
inline constexpr std::string_view INVALID_CROP_BOUNDS = "Invalid crop bounds";
inline constexpr std::string_view CLASH_OVERLAY_NOT_LINES =
    "native clash overlay must be a line list (six floats per segment)";
inline constexpr std::string_view CLASH_OVERLAY_NOT_FINITE = "native clash overlay must be finite";
inline constexpr std::string_view UNKNOWN_TOOL_ACTION = "unknown native tool action: ";
inline constexpr std::string_view UNKNOWN_MEASUREMENT = "Unknown measurement: ";
// camera_pose_set's own refusals.
inline constexpr std::string_view APP_STATE_POISONED = "native app state is poisoned";
inline constexpr std::string_view APP_NOT_RUNNING = "native renderer app is not running";
inline constexpr std::string_view PANEL_STATE_POISONED = "native panel state is poisoned";
inline constexpr std::string_view POSE_SIZE_NOT_REACHED =
    "native viewport did not reach the camera pose size";
// How the renderer's refusal of a pose for another viewport size begins.
inline constexpr std::string_view VIEWPORT_MISMATCH = "native viewport is ";

// How long camera_pose_set waits for the window to take the pose's size, and how often it looks.
inline constexpr std::chrono::seconds POSE_RESIZE_DEADLINE{2};
inline constexpr std::chrono::milliseconds POSE_RESIZE_POLL{10};

// Fits the camera to the box; the corners are taken component-wise, so reversed ones do too.
Status frame_bounds(Vec3 min, Vec3 max);
// The clip box; every value finite and max above min by at least 0.01 on each axis.
Status clip_explicit(Vec3 min, Vec3 max);
// The clash markers: six floats per segment, all finite; an empty list clears them.
Status clash_overlay(std::span<const float> values);
// The (action, argument) pair of a tool action word, or its refusal.
std::expected<command::Tool, std::string> tool_command(std::string_view action);
Status tool(std::string_view action);

// The requests. Each answers the renderer's reply, or its own time-out text.
std::expected<SharedJson, std::string> bcf_capture();
// Nothing for a miss.
std::expected<std::optional<RayInfo>, std::string> raycast(float x, float y);
// The element geometry table of one renderer model.
std::expected<std::vector<std::uint8_t>, std::string> element_geometry(std::uint32_t model);
std::expected<SharedJson, std::string> inspect_grids();
std::expected<SharedJson, std::string> inspect_tools();

std::expected<std::string, std::string> screenshot_target(std::string_view path);
// Writes the next frame to the checked path and answers what was written.
std::expected<ScreenshotInfo, std::string> screenshot(std::string_view path);
std::expected<CameraPoseV1, std::string> camera_pose_get();
// The pose's values are checked (validate); then the viewer window is resized on the main
// thread so that the viewport takes the pose's size, and once it has, the pose is sent (and
// sent again while the renderer has not caught up with the new size, within the deadline).
// Never call it on the main thread: it waits for the window.
Status camera_pose_set(const CameraPoseV1& pose);
Status bcf_apply(BcfScene scene);

namespace testing {
// One wait for every answer these calls expect, so a stalled renderer costs a test little
// time; reset_waits() restores the program's.
void set_waits(std::chrono::milliseconds wait);
void reset_waits();
} // namespace testing

} // namespace quovix::native_renderer::api
