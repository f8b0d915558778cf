/*
 * Converts camera poses and viewpoint scenes from JSON into plain structs, writes poses, ray hits
 * and screenshot results back out, and checks poses and scenes before use. Text goes through a
 * parser that rejects repeated keys, then through small readers that build on each other: numbers
 * into vectors, vectors into boxes, a pose into a scene. A reader stops at its first fault and
 * returns a message, which the callers pass up. Readers test shape and type; ranges and finiteness
 * wait for the two validate overloads, which callers run themselves. The only shared state is the
 * installed bitmap check, consulted when a scene is validated.
 */
#include "viewer/native_renderer/records.hpp"

#include "viewer/native_renderer/json_read.hpp"
#include "state/panel_state/model_placement.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

namespace quovix::native_renderer {
namespace {

using namespace json_read;

// The length must match exactly: two or four values for a Vec3 are refused, not padded or cut. `T`
// and `N` are given by the caller, while `One` is deduced from the element reader.
template <std::size_t N, class T, class One>
Read<std::array<T, N>> read_array(const Json& v, One one) {
    const std::string what = "expected an array of " + std::to_string(N) + " numbers";
    if (!v.is_array() || v.size() != N) return std::unexpected(what);
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto e = one(v[i]);
        // The element's own message is dropped, so the caller sees the expected shape of the whole
        // array whichever element was bad.
        if (!e) return std::unexpected(what);
        out[i] = *e;
    }
    return out;
}

Read<Vec3> read_vec3(const Json& v) {
    return read_array<3, float>(v, read_f32);
}

// Reads the required member `key` with `read`, naming the member in the message.
Read<CameraProjection> read_projection(const Json& v) {
    // The type is tested first because get_ref throws when the value is not a string. The names
    // match exactly, so "Perspective" ends in the error below.
    if (v.is_string()) {
        if (v.get_ref<const std::string&>() == "perspective") return CameraProjection::perspective;
        if (v.get_ref<const std::string&>() == "orthographic")
            return CameraProjection::orthographic;
    }
    return std::unexpected(std::string("expected \"perspective\" or \"orthographic\""));
}

// Only presence and type are settled here. A width of 0 is read without complaint and refused
// later by validate.
Read<CameraViewport> read_viewport(const Json& v) {
    if (!v.is_object()) return std::unexpected(std::string("expected an object"));
    auto width = field(v, "width", read_u32);
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = field(v, "height", read_u32);
    if (!height) return std::unexpected(std::move(height.error()));
    return CameraViewport{*width, *height};
}

Read<CameraPoseV1> read_pose(const Json& v) {
    if (!v.is_object()) return std::unexpected(std::string("expected a camera pose object"));
    CameraPoseV1 pose;
    // Each in the record's own order, so the first missing key is the one named.
    auto version = field(v, "version", read_u32);
    if (!version) return std::unexpected(std::move(version.error()));
    auto space = field(v, "coordinateSpace", read_string);
    if (!space) return std::unexpected(std::move(space.error()));
    auto eye = field(v, "eye", read_vec3);
    if (!eye) return std::unexpected(std::move(eye.error()));
    auto target = field(v, "target", read_vec3);
    if (!target) return std::unexpected(std::move(target.error()));
    auto projection = field(v, "projection", read_projection);
    if (!projection) return std::unexpected(std::move(projection.error()));
    auto fov = field(v, "verticalFovRadians", read_f32);
    if (!fov) return std::unexpected(std::move(fov.error()));
    auto viewport = field(v, "viewport", read_viewport);
    if (!viewport) return std::unexpected(std::move(viewport.error()));
    // The values are matched to the struct's members by position. Eye and target have the same
    // type, so swapping them here or in the struct would still compile.
    return CameraPoseV1{*version, std::move(*space), *eye, *target, *projection, *fov, *viewport};
}

// A 32-bit float as the JSON number of its shortest text, so 0.1f is written 0.1 and not as
// the double nearest to it; a value that is not finite is written null, as JSON has no form
// for it.
Json f32_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // The text is read back as a double: 0.1f gives "0.1" and then 0.1, where a plain widening
    // would give 0.10000000149011612. The buffer has ample room for the shortest text of a float,
    // and neither conversion depends on the locale.
    double out = 0.0;
    std::from_chars(buffer, end, out);
    return out;
}

Json vec_json(const Vec3& v) {
    return Json::array({f32_json(v[0]), f32_json(v[1]), f32_json(v[2])});
}

// A list member of a scene: absent means empty; each element read by `one`.
template <class T, class One>
Read<std::vector<T>> read_list(const Json& scene, std::string_view key, One one) {
    const Json* member = optional_member(scene, key);
    std::vector<T> out;
    if (!member) return out;
    // A member that is present must be an array, even if it has nothing to hold; only absence
    // gives the empty list without this test.
    if (!member->is_array()) return std::unexpected(in_field(key, "expected an array"));
    out.reserve(member->size());
    for (std::size_t i = 0; i < member->size(); ++i) {
        auto e = one((*member)[i]);
        // One bad element fails the whole list. The index counts from 0, so a fault in the third
        // point is reported as element 2, inside the message for the key.
        if (!e)
            return std::unexpected(
                in_field(key, "element " + std::to_string(i) + ": " + e.error()));
        out.push_back(std::move(*e));
    }
    return out;
}

// An optional member of a scene: absent and null both mean none.
template <class Reader>
auto read_nullable(const Json& scene, std::string_view key, Reader read)
    -> Read<std::optional<typename std::invoke_result_t<Reader, const Json&>::value_type>> {
    using T = typename std::invoke_result_t<Reader, const Json&>::value_type;
    const Json* member = optional_member(scene, key);
    // This is a success holding an empty optional, distinct from the error below: the caller tests
    // the outer result for faults and the inner one for presence.
    if (!member || member->is_null()) return std::optional<T>();
    auto value = read(*member);
    if (!value) return std::unexpected(in_field(key, value.error()));
    return std::optional<T>(std::move(*value));
}

Read<std::array<Vec3, 2>> read_box(const Json& v) {
    const std::string what = "expected an array of two arrays of 3 numbers";
    if (!v.is_array() || v.size() != 2) return std::unexpected(what);
    auto lo = read_vec3(v[0]);
    auto hi = read_vec3(v[1]);
    // Either corner failing gives the one message about the box's shape. Whether the low corner
    // lies below the high one is left to validate.
    if (!lo || !hi) return std::unexpected(what);
    return std::array<Vec3, 2>{*lo, *hi};
}

Read<native_bitmap::SceneBitmap> read_bitmap(const Json& v) {
    // The object form, or the array of its eight values; the record's own faults wait for the
    // scene's check.
    if (!v.is_object() && !v.is_array())
        return std::unexpected(std::string("expected an object or an array"));
    return native_bitmap::SceneBitmap::read(v);
}

} // namespace

// A parsed object holds one value per key, so a repeated key can no longer be noticed here.
std::expected<CameraPoseV1, std::string> camera_pose_from_json(const nlohmann::json& value) {
    return read_pose(value);
}

std::expected<CameraPoseV1, std::string> camera_pose_from_text(std::string_view text) {
    auto parsed = panel_state::parse_json_unique_members(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return read_pose(*parsed);
}

nlohmann::ordered_json camera_pose_to_json(const CameraPoseV1& pose) {
    // ordered_json keeps the keys in the order they are assigned, where plain json would sort them
    // by name. Moving an assignment therefore changes the written record.
    nlohmann::ordered_json out;
    out["version"] = pose.version;
    out["coordinateSpace"] = pose.coordinate_space;
    out["eye"] = vec_json(pose.eye);
    out["target"] = vec_json(pose.target);
    out["projection"] =
        pose.projection == CameraProjection::orthographic ? "orthographic" : "perspective";
    out["verticalFovRadians"] = f32_json(pose.vertical_fov_radians);
    nlohmann::ordered_json viewport;
    viewport["width"] = pose.viewport.width;
    viewport["height"] = pose.viewport.height;
    out["viewport"] = std::move(viewport);
    return out;
}

std::expected<void, std::string> validate(const CameraPoseV1& pose) {
    // One degree to 170 degrees, compared as the single-precision value the pose carries.
    constexpr float MIN_FOV = 0.017453292f;
    // 170 x pi / 180 is about 2.96706. Both limits are themselves accepted.
    constexpr float MAX_FOV = 2.9670596f;
    constexpr std::uint32_t MAX_SIDE = 16384;
    constexpr double MIN_EYE_DISTANCE = 0.0001;

    if (pose.version != 1) return std::unexpected(std::string(POSE_VERSION));
    if (pose.coordinate_space != "ifc-local-z-up")
        return std::unexpected(std::string(POSE_COORDINATE_SPACE));
    const auto side_ok = [](std::uint32_t v) { return v >= 1 && v <= MAX_SIDE; };
    if (!side_ok(pose.viewport.width) || !side_ok(pose.viewport.height))
        return std::unexpected(std::string(POSE_VIEWPORT));
    const float fov = pose.vertical_fov_radians;
    // The finite test is needed because both comparisons are false for NaN, which would otherwise
    // pass.
    if (!std::isfinite(fov) || fov < MIN_FOV || fov > MAX_FOV)
        return std::unexpected(std::string(POSE_FIELD_OF_VIEW));
    double squared = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!std::isfinite(pose.eye[i]) || !std::isfinite(pose.target[i]))
            return std::unexpected(std::string(POSE_EYE_TARGET));
        // Widening before the subtraction keeps the square in range: two floats near 1e30 apart
        // give 1e60, which overflows a float but not a double.
        const double d = double(pose.eye[i]) - double(pose.target[i]);
        squared += d * d;
    }
    if (std::sqrt(squared) < MIN_EYE_DISTANCE) return std::unexpected(std::string(POSE_EYE_TARGET));
    return {};
}

std::expected<BcfScene, std::string> bcf_scene_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("expected a BCF scene object"));
    BcfScene scene;
    auto camera = field(value, "camera", read_pose);
    if (!camera) return std::unexpected(std::move(camera.error()));
    scene.camera = std::move(*camera);
    // Without the member the origin stays at zero. It is read in double precision because large
    // map coordinates need it: near 2,600,000 neighbouring floats are 0.25 apart.
    if (const Json* origin = optional_member(value, "origin")) {
        auto read = read_array<3, double>(*origin, read_f64);
        if (!read) return std::unexpected(in_field("origin", read.error()));
        scene.origin = *read;
    }
    // The lambda fixes the element reader, since read_nullable calls its reader with the JSON
    // value alone.
    auto plane = read_nullable(value, "plane",
                               [](const Json& v) { return read_array<4, float>(v, read_f32); });
    if (!plane) return std::unexpected(std::move(plane.error()));
    scene.plane = *plane;
    auto box = read_nullable(value, "clipBox", read_box);
    if (!box) return std::unexpected(std::move(box.error()));
    scene.clip_box = *box;
    auto lines = read_list<Vec3>(value, "lines", read_vec3);
    if (!lines) return std::unexpected(std::move(lines.error()));
    scene.lines = std::move(*lines);
    auto bitmaps = read_list<native_bitmap::SceneBitmap>(value, "bitmaps", read_bitmap);
    if (!bitmaps) return std::unexpected(std::move(bitmaps.error()));
    scene.bitmaps = std::move(*bitmaps);
    return scene;
}

std::expected<BcfScene, std::string> bcf_scene_from_text(std::string_view text) {
    auto parsed = panel_state::parse_json_unique_members(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return bcf_scene_from_json(*parsed);
}

namespace {

// Atomic, so the check can be installed on one thread while another validates a scene. It starts
// as null, meaning no check.
std::atomic<BitmapCheck> g_bitmap_check{nullptr};

bool finite3(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

std::expected<void, std::string> refuse(std::string_view text) {
    return std::unexpected(std::string(text));
}

} // namespace

void set_bitmap_check(BitmapCheck check) {
    g_bitmap_check = check;
}

std::expected<void, std::string> validate(const BcfScene& scene) {
    if (auto camera = validate(scene.camera); !camera) return camera;

    // Too many bitmaps gives the same message as too many bytes. Both limits are tested before the
    // installed check sees any bitmap.
    if (scene.bitmaps.size() > BCF_MAX_BITMAPS) return refuse(BCF_BITMAPS_TOO_LARGE);
    std::uint64_t bytes = 0;
    for (const native_bitmap::SceneBitmap& bitmap : scene.bitmaps) {
        // Comparing with what is left avoids overflow in the sum. `bytes` never exceeds the limit,
        // so the subtraction cannot wrap: with 30 MiB counted, a bitmap of 3 MiB is over the
        // remaining 2 MiB, while one of exactly 2 MiB fits.
        if (bitmap.bytes() > BCF_MAX_BITMAP_BYTES - bytes) return refuse(BCF_BITMAPS_TOO_LARGE);
        bytes += bitmap.bytes();
    }
    // The pointer is loaded once, so every bitmap of this scene meets the same check even if
    // another is installed meanwhile.
    if (BitmapCheck check = g_bitmap_check.load())
        for (const native_bitmap::SceneBitmap& bitmap : scene.bitmaps)
            if (auto one = check(bitmap); !one) return one;

    // Points pair up into segments, so an odd count would leave one without its end. An empty list
    // passes.
    if (scene.lines.size() > BCF_MAX_LINE_POINTS || scene.lines.size() % 2 != 0)
        return refuse(BCF_LINES_INVALID);
    for (const Vec3& point : scene.lines)
        if (!finite3(point)) return refuse(BCF_LINES_INVALID);

    for (double c : scene.origin)
        if (!std::isfinite(c)) return refuse(BCF_ORIGIN_INVALID);

    if (scene.plane) {
        const auto& p = *scene.plane;
        for (float c : p)
            if (!std::isfinite(c)) return refuse(BCF_PLANE_INVALID);
        // Only the normal is measured; the fourth value is the offset and may be any finite
        // number. A normal need not have unit length, but one near zero gives no direction.
        const double length =
            std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
        if (length < 0.000001) return refuse(BCF_PLANE_INVALID);
    }

    if (scene.clip_box) {
        const auto& [lo, hi] = *scene.clip_box;
        if (!finite3(lo) || !finite3(hi)) return refuse(BCF_CLIP_BOX_INVALID);
        // Equal sides are refused too: a box from 2 to 2 on one axis has no thickness.
        for (std::size_t i = 0; i < 3; ++i)
            if (!(lo[i] < hi[i])) return refuse(BCF_CLIP_BOX_INVALID);
    }
    return {};
}

nlohmann::ordered_json ray_info_to_json(const RayInfo& info) {
    nlohmann::ordered_json out;
    out["model"] = info.model;
    out["entity"] = info.entity;
    // A distance that is not finite is written as null, and so is each such component of the
    // vectors below, without an error.
    out["distance"] = f32_json(info.distance);
    out["point"] = vec_json(info.point);
    out["normal"] = vec_json(info.normal);
    out["snap_kind"] = info.snap_kind;
    out["snap_point"] = vec_json(info.snap_point);
    return out;
}

nlohmann::ordered_json screenshot_info_to_json(const ScreenshotInfo& info) {
    nlohmann::ordered_json out;
    // The path should be UTF-8, because the JSON library by default throws on other bytes when the
    // record is turned into text.
    out["path"] = info.path;
    out["width"] = info.width;
    out["height"] = info.height;
    return out;
}

} // namespace quovix::native_renderer
