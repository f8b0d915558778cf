// A picture of a BCF viewpoint placed in the model as a flat rectangle: the record as it is read
// from and written back to JSON, the check and decoding of its pixels, and the rectangle's
// corners with their texture coordinates. Pure: the GPU side is renderer.hpp's.
//
// JSON: an object of the eight keys "center", "normal", "up" (3 numbers each, world metres, Z
// up), "height" (metres), "widthPx", "heightPx" (u32), "rgba" (padded standard Base64 of
// widthPx x heightPx x 4 bytes, RGBA, sRGB, rows top to bottom) and "source" (any value, carried
// unchanged); or an array of the eight values in that order. Unknown keys are ignored.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_bitmap {

using Vec3 = std::array<float, 3>;

inline constexpr std::string_view INVALID_GEOMETRY = "Invalid BCF bitmap geometry or dimensions";
inline constexpr std::string_view INVALID_PAYLOAD_SIZE = "Invalid BCF bitmap payload size";
inline constexpr std::string_view TRUNCATED_PIXELS = "Truncated BCF bitmap pixels";
// Each side in pixels lies in 1..MAX_SIDE; this bounds one bitmap's GPU texture.
inline constexpr std::uint32_t MAX_SIDE = 4096;

struct Bitmap {
    Vec3 center{};
    Vec3 normal{};
    Vec3 up{};
    float height = 0.0f;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::string rgba;
    std::string source = "null"; // the "source" value as compact JSON text

    // The record checked and its pixels decoded: widthPx x heightPx x 4 bytes, or the first
    // failing check's text (geometry and dimensions, payload size, the Base64 decoder's own
    // message, truncation).
    std::expected<std::vector<std::uint8_t>, std::string> pixels() const;
    bool operator==(const Bitmap&) const = default;
};

std::expected<Bitmap, std::string> bitmap_from_json(const nlohmann::json& value);
// From JSON text, refusing a key given twice anywhere in it.
std::expected<Bitmap, std::string> bitmap_from_text(std::string_view text);
// The object form, keys in their fixed order.
nlohmann::ordered_json bitmap_to_json(const Bitmap& bitmap);

// One corner of a plane as the GPU reads it: position at offset 0, uv at offset 12.
struct Vertex {
    std::array<float, 3> position{};
    std::array<float, 2> uv{};
    bool operator==(const Vertex&) const = default;
};
static_assert(sizeof(Vertex) == 20);

// The rectangle's corners in single precision: bottom left, bottom right, top right, top left
// as the picture is seen from the side its normal points to; uv (0, 0) is the image's first
// pixel (top left). Its height is the record's, its width keeps the image's aspect ratio.
std::array<Vertex, 4> plane_corners(const Bitmap& bitmap);
// The two triangles (0, 1, 2) and (0, 2, 3) of the corners.
std::array<Vertex, 6> plane_vertices(const Bitmap& bitmap);

using Pixels = std::vector<std::uint8_t>;

// One bitmap as a viewpoint scene carries it, read from the scene's JSON once and its pixels
// decoded once: the scene is checked on the sending side and again on the renderer thread, and
// the planes are made from the same pixels, so a large picture is neither parsed nor decoded
// again. A record that does not read keeps its error text for the scene's check, which reports
// it in its turn, after the scene's own limits. Copies share the decoding.
class SceneBitmap {
public:
    SceneBitmap();
    // A record made in the program.
    explicit SceneBitmap(Bitmap record);
    // The scene's JSON value of one bitmap (either form).
    static SceneBitmap read(const nlohmann::json& value);
    // JSON text; text that is no JSON reads as "expected a bitmap object".
    static SceneBitmap from_text(std::string_view text);

    // widthPx x heightPx x 4 as far as the members say (a member that is no unsigned integer
    // counts 0, a side past 2^31 counts more than any scene may hold): the scene's byte limit
    // runs before the record's own check.
    std::uint64_t bytes() const { return bytes_; }
    // The record, or why it did not read.
    const std::expected<Bitmap, std::string>& record() const { return record_; }
    // The reading's error, else `Bitmap::pixels` of the record: worked out by the first call
    // from any copy, then kept. Safe from any thread.
    const std::expected<Pixels, std::string>& pixels() const;
    // The record, moved out for the planes that keep it (a failed read gives an empty one).
    Bitmap take_record() &&;

    // The same bytes and record; the decoding is not compared.
    bool operator==(const SceneBitmap& other) const {
        return bytes_ == other.bytes_ && record_ == other.record_;
    }

private:
    struct Decoded;
    std::uint64_t bytes_ = 0;
    std::expected<Bitmap, std::string> record_;
    std::shared_ptr<Decoded> decoded_;
};

// The viewpoint scene's check of one bitmap: the record read, then its pixels; the first error
// text unchanged.
std::expected<void, std::string> check_bitmap(const SceneBitmap& bitmap);
// The same for a bitmap's JSON text, read and decoded there and then.
std::expected<void, std::string> check_record(const std::string& bitmap);
// Makes check_bitmap the viewpoint scene validation's bitmap check (process-wide).
void install_scene_check();

} // namespace quovix::native_bitmap
