// The calls that drive the renderer's view directly: labels, sections, entity visibility and
// colour, screenshots, camera poses and BCF viewpoints, and the sender they share. Each checks
// its arguments first, so a call the renderer could not carry out fails the same way whether a
// renderer runs or not; then it sends its command over the renderer's inbox (api.hpp) and, for
// a request, waits a bounded time for the answer.
#pragma once

#include "native_renderer/api.hpp"

#include <chrono>
#include <optional>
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
std::expected<std::string, std::string> screenshot_target(std::string_view path);
// Writes the next frame to the checked path and answers what was written.
std::expected<ScreenshotInfo, std::string> screenshot(std::string_view path);
std::expected<CameraPoseV1, std::string> camera_pose_get();
// The pose's values are checked (validate) before it is sent.
Status camera_pose_set(const CameraPoseV1& pose);
Status bcf_apply(BcfScene scene);

namespace testing {
// One wait for every answer these calls expect, so a stalled renderer costs a test little
// time; reset_waits() restores the program's.
void set_waits(std::chrono::milliseconds wait);
void reset_waits();
} // namespace testing

} // namespace quovix::native_renderer::api
