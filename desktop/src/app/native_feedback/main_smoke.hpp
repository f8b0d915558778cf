// The smoke sequence's closing GUI check. It first reads the fixture wall's live data in
// Properties, then works four feature groups through the pages the way a person clicks them:
// colours set in one panel and removed from the other, focus that isolates but leaves the camera
// where it was, the clash review actions landing in the renderer's coordinates, and a full IFC
// saved from a small Export window. The other GUI checks (pending_checks.hpp) follow. What it
// judges is kept in plain functions so the unit tests can reach them.
#pragma once

#include "app/native_feedback/driver.hpp"
#include "viewer/native_renderer/records.hpp"

#include <cstdint>
#include <expected>
#include "app/native_feedback/geometry_table.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view WALL_MISSING = "fixture wall geometry missing";
inline constexpr std::string_view FOCUS_MOVED = "Focus moved the camera like Fit";
inline constexpr std::string_view CROP_FRAME =
    "Clash crop is in a different frame from the native geometry";
inline constexpr std::string_view NO_SAVE_DIR = "Missing disposable save destination";
inline constexpr std::string_view HEADER_TARGET_EXISTS =
    "test export target already exists; will not overwrite";
inline constexpr std::string_view EXPORT_INCOMPLETE = "UI export incomplete: ";
inline constexpr std::string_view SAVE_DIR_ENV = "QUOVIX_SAVE_TEST_DIR";
inline constexpr std::string_view PROPERTIES_PASSED = "native Properties live IPC smoke passed";
inline constexpr std::string_view GROUPS_PASSED =
    "native feedback 1-4 GUI smoke passed: Colour/Tables bidirectional clear, focus toggle "
    "without Fit, Clash Ghost/Crop/Isolate/Highlight in native frame, header Export "
    "window/scroll/complete IFC save";

struct WallBox {
    native_renderer::Vec3 min{};
    native_renderer::Vec3 max{};
};

// The box of the first record of `express` in an element geometry table (a 32-byte header with
// the record count at byte 4, then 32-byte records: id at 0, minimum at 8, maximum at 20). A
// table shorter than its header or than its count of records is MALFORMED_TABLE; no record of
// that id is WALL_MISSING.
std::expected<WallBox, std::string> wall_box(std::span<const std::uint8_t> table,
                                             std::uint32_t express);
native_renderer::Vec3 box_centre(const WallBox& box);
// "clash.clip" {min: [x, y, z], max: [x, y, z]} within 0.001 of the box on every coordinate;
// anything but two numeric triples is not.
bool clip_in_frame(const Json& clip, const WallBox& box);
// The camera target within 0.001 of the box's centre on every axis.
bool target_on_centre(const native_renderer::Vec3& target, const WallBox& box);
// Eye and target exactly equal (a NaN counts as moved).
bool camera_kept(const native_renderer::CameraPoseV1& before,
                 const native_renderer::CameraPoseV1& after);
// A STEP file that begins as one and holds exactly two wall records.
bool export_complete(std::string_view text);
// Where the header export saves: the disposable folder joined with the name plus ".ifc"; refused
// without the folder, and when something is there already.
std::expected<std::filesystem::path, std::string>
export_target(const std::optional<std::string>& folder, std::string_view name);

// Page condition: an element matching `selector` exists and is not disabled.
std::string enabled_condition(std::string_view selector);
// Page action: clicks the first element matching `selector`, when there is one.
std::string click_script(std::string_view selector);

CheckResult smoke_test(shell::App& app);

} // namespace quovix::native_feedback
