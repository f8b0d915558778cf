// The small JSON records shared with the pages, the automation tools and the command-line
// program: camera pose, BCF viewpoint scene, ray-cast result and screenshot result. Reading
// follows each record's keys and types; a missing required key or a value of another type is an
// error whose text names the key, a key given twice is an error (read records from their text
// to see it), and keys nobody reads are ignored. The checks on the values run after reading
// (validate); a record that fails either is refused whole.
#pragma once

#include "viewer/native_bitmap/bitmap.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer {

using Vec3 = std::array<float, 3>;

// An axis-aligned box of the scene, in f32 scene coordinates.
struct Bounds {
    Vec3 min{};
    Vec3 max{};
    bool operator==(const Bounds&) const = default;
};

enum class CameraProjection { perspective, orthographic };

// The pixel size of the view a pose was taken from or is meant for.
struct CameraViewport {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CameraViewport&) const = default;
};

// JSON: {"version", "coordinateSpace", "eye", "target", "projection", "verticalFovRadians",
// "viewport": {"width", "height"}}, every key required, written in this order.
struct CameraPoseV1 {
    std::uint32_t version = 1;
    std::string coordinate_space = "ifc-local-z-up"; // the model's IFC coordinates, Z up, metres
    Vec3 eye{};
    Vec3 target{};
    CameraProjection projection = CameraProjection::perspective;
    float vertical_fov_radians = 0.0f;
    CameraViewport viewport;
    bool operator==(const CameraPoseV1&) const = default;
};

inline constexpr std::string_view POSE_VERSION = "camera pose version must be 1";
inline constexpr std::string_view POSE_COORDINATE_SPACE =
    "camera pose coordinateSpace must be ifc-local-z-up";
inline constexpr std::string_view POSE_VIEWPORT =
    "camera pose viewport must use dimensions from 1 to 16384";
inline constexpr std::string_view POSE_FIELD_OF_VIEW =
    "camera pose verticalFovRadians is outside the supported range";
inline constexpr std::string_view POSE_EYE_TARGET =
    "camera pose eye and target must be distinct finite points";

std::expected<CameraPoseV1, std::string> camera_pose_from_json(const nlohmann::json& value);
// From JSON text, refusing a key given twice anywhere in it.
std::expected<CameraPoseV1, std::string> camera_pose_from_text(std::string_view text);
nlohmann::ordered_json camera_pose_to_json(const CameraPoseV1& pose);
// The first of the value checks that fails, in this order: version, coordinate space, viewport
// size, field of view, eye and target.
std::expected<void, std::string> validate(const CameraPoseV1& pose);

// A BCF viewpoint as the viewer restores it. JSON: {"camera", "origin", "plane", "clipBox",
// "lines", "bitmaps"}. Only "camera" is required; the others default to the origin, no plane,
// no clip box, no lines and no bitmaps, and "plane" and "clipBox" may also be null. The bitmaps
// are read once, with the scene, into the overlay's own form; their pixels are decoded by the
// first check and kept for the next one and the planes.
struct BcfScene {
    CameraPoseV1 camera;
    std::array<double, 3> origin{};              // the federation origin of the capture
    std::optional<std::array<float, 4>> plane;   // normal x, y, z and offset
    std::optional<std::array<Vec3, 2>> clip_box; // min, max
    std::vector<Vec3> lines;                     // two points per segment
    std::vector<native_bitmap::SceneBitmap> bitmaps;
    bool operator==(const BcfScene&) const = default;
};

std::expected<BcfScene, std::string> bcf_scene_from_json(const nlohmann::json& value);
std::expected<BcfScene, std::string> bcf_scene_from_text(std::string_view text);

inline constexpr std::string_view BCF_BITMAPS_TOO_LARGE = "BCF bitmaps exceed 32 MiB";
inline constexpr std::string_view BCF_LINES_INVALID = "Invalid BCF lines";
inline constexpr std::string_view BCF_ORIGIN_INVALID = "BCF origin is invalid";
inline constexpr std::string_view BCF_PLANE_INVALID = "BCF clipping plane is invalid";
inline constexpr std::string_view BCF_CLIP_BOX_INVALID = "BCF clip box is invalid";
inline constexpr std::size_t BCF_MAX_BITMAPS = 32;
inline constexpr std::uint64_t BCF_MAX_BITMAP_BYTES = 32ull << 20;
inline constexpr std::size_t BCF_MAX_LINE_POINTS = 100000;

// The check of one bitmap that belongs to the bitmap overlay; none installed accepts every
// bitmap.
using BitmapCheck = std::expected<void, std::string> (*)(const native_bitmap::SceneBitmap& bitmap);
void set_bitmap_check(BitmapCheck check);

// The first of the checks that fails, in this order: the camera (validate's message), the
// bitmaps' count and bytes (widthPx x heightPx x 4 summed), each bitmap's own check, the lines
// (at most 100,000 points, an even count, all finite), the origin, the plane (finite, normal at
// least 0.000001 long) and the clip box (finite, min below max on every axis).
std::expected<void, std::string> validate(const BcfScene& scene);

// What a screenshot wrote. JSON: {"path", "width", "height"}, in this order.
struct ScreenshotInfo {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScreenshotInfo&) const = default;
};

nlohmann::ordered_json screenshot_info_to_json(const ScreenshotInfo& info);

// The hit of a ray cast. JSON: {"model", "entity", "distance", "point", "normal", "snap_kind",
// "snap_point"}, in this order (the two snap keys are snake_case).
struct RayInfo {
    std::uint32_t model = 0;
    std::uint32_t entity = 0;
    float distance = 0.0f;
    Vec3 point{};
    Vec3 normal{};
    std::string snap_kind; // "vertex", "edge" or "face"
    Vec3 snap_point{};
    bool operator==(const RayInfo&) const = default;
};

nlohmann::ordered_json ray_info_to_json(const RayInfo& info);

} // namespace quovix::native_renderer
