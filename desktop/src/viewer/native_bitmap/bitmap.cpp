/*
 * Reads a bitmap record from JSON, checks it, decodes its pixels, writes it back and works out the
 * rectangle's vertices. Reading and checking are separate stages: bitmap_from_json settles only
 * shapes and types, while Bitmap::pixels judges dimensions, geometry and payload. SceneBitmap
 * joins the two: read keeps a byte count and the record or its error, and pixels runs the second
 * stage once for all copies through a shared Decoded. plane_corners makes no checks of its own, so
 * it needs a record that Bitmap::pixels accepts.
 */
#include "viewer/native_bitmap/bitmap.hpp"

#include "viewer/native_renderer/json_read.hpp"
#include "viewer/native_renderer/device/native_surface.hpp"
#include "viewer/native_renderer/records.hpp"
#include "state/panel_state/model_placement.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

namespace quovix::native_bitmap {

namespace {

using namespace native_renderer::json_read;

// The keys in their written order, which is also the order of the array form.
constexpr std::array<std::string_view, 8> KEYS{"center",  "normal",   "up",   "height",
                                               "widthPx", "heightPx", "rgba", "source"};

// A component that does not read gives the message for the whole array, not the component's own.
Read<Vec3> read_vec3(const Json& v) {
    const std::string what = "expected an array of 3 numbers";
    if (!v.is_array() || v.size() != 3) return std::unexpected(what);
    Vec3 out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto e = read_f32(v[i]);
        if (!e) return std::unexpected(what);
        out[i] = *e;
    }
    return out;
}

// The eight values in key order, from either form.
Read<std::array<const Json*, 8>> members(const Json& value) {
    // The pointers lead into `value`, which must outlive the result.
    std::array<const Json*, 8> out{};
    if (value.is_array()) {
        if (value.size() != KEYS.size())
            return std::unexpected(std::string("expected an array of 8 bitmap values"));
        for (std::size_t i = 0; i < KEYS.size(); ++i) out[i] = &value[i];
        return out;
    }
    if (!value.is_object()) return std::unexpected(std::string("expected a bitmap object"));
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        // Looked up in the order of KEYS, so with several keys missing the first in that order is
        // the one reported.
        auto member = required(value, KEYS[i]);
        if (!member) return std::unexpected(std::move(member.error()));
        out[i] = *member;
    }
    return out;
}

// `key` is the place in KEYS and serves only to name the field in the error. `out` is left as it
// was when the reading fails.
template <class T, class Reader>
std::expected<void, std::string> take(const Json& v, std::size_t key, Reader read, T& out) {
    auto value = read(v);
    if (!value) return std::unexpected(in_field(KEYS[key], value.error()));
    out = std::move(*value);
    return {};
}

// A float as the JSON number of its shortest text (0.1f is written 0.1).
Json f32_json(float value) {
    // JSON has no notation for infinity or NaN, so these are written as null.
    if (!std::isfinite(value)) return nullptr;
    char buffer[32];
    // Widening 0.1f straight to double would be written as 0.10000000149011612. The shortest text
    // that gives back the same float, read as a double, is written as 0.1.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double out = 0.0;
    std::from_chars(buffer, end, out);
    return out;
}

Json vec_json(const Vec3& v) {
    return Json::array({f32_json(v[0]), f32_json(v[1]), f32_json(v[2])});
}

bool finite3(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The unit vector along v; scaled by its largest component first, so that long or short
// vectors neither overflow nor vanish in single precision.
Vec3 unit(const Vec3& v) {
    const float largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    // A zero vector has no direction; it comes back as zeros instead of being divided by zero.
    if (!(largest > 0.0f)) return {0.0f, 0.0f, 0.0f};
    // For {3e30, 4e30, 0} the squares would overflow a float. Scaled, the vector is {0.75, 1, 0}
    // with length 1.25, which gives {0.6, 0.8, 0}.
    const Vec3 s{v[0] / largest, v[1] / largest, v[2] / largest};
    const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    return {s[0] / length, s[1] / length, s[2] / length};
}

std::string refuse(std::string_view text) {
    return std::string(text);
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> Bitmap::pixels() const {
    const auto side_ok = [](std::uint32_t side) { return side >= 1 && side <= MAX_SIDE; };
    bool geometry = side_ok(width_px) && side_ok(height_px) && std::isfinite(height) &&
                    height > 0.0f && finite3(center) && finite3(normal) && finite3(up);
    if (geometry) {
        // In double: finite single-precision components cannot overflow it.
        const double c0 = double(normal[1]) * up[2] - double(normal[2]) * up[1];
        const double c1 = double(normal[2]) * up[0] - double(normal[0]) * up[2];
        const double c2 = double(normal[0]) * up[1] - double(normal[1]) * up[0];
        // The squared length of normal x up: it is near zero when either vector is very short or
        // the two are almost parallel, and plane_corners could then find no direction for the
        // width. The limit stands for a length of 1e-4.
        geometry = c0 * c0 + c1 * c1 + c2 * c2 >= 1e-8;
    }
    if (!geometry) return std::unexpected(refuse(INVALID_GEOMETRY));

    // Padded Base64 writes every started group of 3 bytes as 4 characters: 2 x 2 pixels are 16
    // bytes, so 6 groups and 24 characters. Testing the length first means a payload of the wrong
    // size is never decoded.
    const std::uint64_t n = std::uint64_t(width_px) * height_px * 4;
    if (rgba.size() != 4 * ((n + 2) / 3)) return std::unexpected(refuse(INVALID_PAYLOAD_SIZE));
    auto decoded = native_renderer::native_surface::decode_base64(rgba);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The length alone does not settle the count, as 24 characters can hold 16, 17 or 18 bytes
    // depending on the padding.
    if (decoded->size() != n) return std::unexpected(refuse(TRUNCATED_PIXELS));
    return std::move(*decoded);
}

std::expected<Bitmap, std::string> bitmap_from_json(const nlohmann::json& value) {
    auto found = members(value);
    if (!found) return std::unexpected(std::move(found.error()));
    const std::array<const Json*, 8>& m = *found;
    Bitmap out;
    // The fields are read in key order and the first that fails ends the reading, so its error is
    // the one returned.
    std::expected<void, std::string> ok;
    if (ok = take(*m[0], 0, read_vec3, out.center); !ok) return std::unexpected(ok.error());
    if (ok = take(*m[1], 1, read_vec3, out.normal); !ok) return std::unexpected(ok.error());
    if (ok = take(*m[2], 2, read_vec3, out.up); !ok) return std::unexpected(ok.error());
    if (ok = take(*m[3], 3, read_f32, out.height); !ok) return std::unexpected(ok.error());
    if (ok = take(*m[4], 4, read_u32, out.width_px); !ok) return std::unexpected(ok.error());
    if (ok = take(*m[5], 5, read_u32, out.height_px); !ok) return std::unexpected(ok.error());
    if (ok = take(*m[6], 6, read_string, out.rgba); !ok) return std::unexpected(ok.error());
    // Taken as text whatever its type, without a check; a JSON null becomes the same "null" a new
    // Bitmap starts with.
    out.source = m[7]->dump();
    return out;
}

std::expected<Bitmap, std::string> bitmap_from_text(std::string_view text) {
    auto parsed = panel_state::parse_json_unique_members(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return bitmap_from_json(*parsed);
}

nlohmann::ordered_json bitmap_to_json(const Bitmap& bitmap) {
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the written keys.
    nlohmann::ordered_json out;
    out["center"] = vec_json(bitmap.center);
    out["normal"] = vec_json(bitmap.normal);
    out["up"] = vec_json(bitmap.up);
    out["height"] = f32_json(bitmap.height);
    out["widthPx"] = bitmap.width_px;
    out["heightPx"] = bitmap.height_px;
    out["rgba"] = bitmap.rgba;
    // Kept as read; text that is not JSON (a record built in the program) is written as null.
    out["source"] = nlohmann::ordered_json::parse(bitmap.source, nullptr, false);
    if (out["source"].is_discarded()) out["source"] = nullptr;
    return out;
}

std::array<Vertex, 4> plane_corners(const Bitmap& b) {
    // `up` need not be perpendicular to the normal: r is at right angles to both, and v is worked
    // out anew from n and r. With normal {0, 0, 1} and up {0, 1, 0}, r is {1, 0, 0} and v is {0,
    // 1, 0}; a height of 2 at 400 x 200 pixels gives a half width of 2 and a half height of 1.
    const Vec3 n = unit(b.normal);
    const Vec3 r = unit(cross(b.up, n));
    const Vec3 v = unit(cross(n, r));
    const float half_width = b.height * float(b.width_px) / float(b.height_px) / 2.0f;
    const float half_height = b.height / 2.0f;
    const auto at = [&](float sr, float sv) {
        return std::array<float, 3>{b.center[0] + sr * half_width * r[0] + sv * half_height * v[0],
                                    b.center[1] + sr * half_width * r[1] + sv * half_height * v[1],
                                    b.center[2] + sr * half_width * r[2] + sv * half_height * v[2]};
    };
    return {Vertex{at(-1, -1), {0, 1}}, Vertex{at(1, -1), {1, 1}}, Vertex{at(1, 1), {1, 0}},
            Vertex{at(-1, 1), {0, 0}}};
}

std::array<Vertex, 6> plane_vertices(const Bitmap& bitmap) {
    const std::array<Vertex, 4> c = plane_corners(bitmap);
    // Both triangles share the diagonal from corner 0 to corner 2 and run counterclockwise as seen
    // from the side the normal points to.
    return {c[0], c[1], c[2], c[0], c[2], c[3]};
}

// A once_flag can be neither copied nor moved, so it lives behind the shared pointer together with
// the result it guards.
struct SceneBitmap::Decoded {
    std::once_flag once;
    std::expected<Pixels, std::string> pixels;
};

// An empty record reads without error, but its pixels fail the geometry check because its sides
// are 0.
SceneBitmap::SceneBitmap() : record_(Bitmap{}), decoded_(std::make_shared<Decoded>()) {}

SceneBitmap::SceneBitmap(Bitmap record)
    : bytes_(std::uint64_t(record.width_px) * record.height_px * 4), record_(std::move(record)),
      decoded_(std::make_shared<Decoded>()) {}

// The byte count is taken from the JSON itself and not from the record, so a bitmap whose record
// is refused still counts with the size it states.
SceneBitmap SceneBitmap::read(const nlohmann::json& value) {
    // The array form holds the sides at the places of their keys, 4 and 5.
    const auto side = [&](std::size_t place) -> std::uint64_t {
        const Json* member = nullptr;
        if (value.is_object()) {
            if (auto it = value.find(KEYS[place]); it != value.end()) member = &*it;
        } else if (value.is_array() && value.size() == KEYS.size()) {
            member = &value[place];
        }
        return member && member->is_number_unsigned() ? member->get<std::uint64_t>() : 0;
    };
    SceneBitmap out;
    const std::uint64_t w = side(4);
    const std::uint64_t h = side(5);
    // Beyond this either side alone is over any limit; the product must not wrap.
    constexpr std::uint64_t LIMIT = std::uint64_t(1) << 31;
    out.bytes_ = w > LIMIT || h > LIMIT ? std::numeric_limits<std::uint64_t>::max() : w * h * 4;
    out.record_ = bitmap_from_json(value);
    return out;
}

SceneBitmap SceneBitmap::from_text(std::string_view text) {
    // Parsed without exceptions: malformed text gives a discarded value, which is tested next.
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        SceneBitmap out;
        out.record_ = std::unexpected(std::string("expected a bitmap object"));
        return out;
    }
    return read(value);
}

const std::expected<Pixels, std::string>& SceneBitmap::pixels() const {
    Decoded& d = *decoded_;
    // Threads that arrive during the first call wait for it to finish. A reading error is stored
    // in the same way as a decoding error. The returned reference points into the shared Decoded
    // and holds as long as one copy of this bitmap lives.
    std::call_once(d.once, [&] {
        if (record_)
            d.pixels = record_->pixels();
        else
            d.pixels = std::unexpected(record_.error());
    });
    return d.pixels;
}

Bitmap SceneBitmap::take_record() && {
    // Pixels decoded earlier stay available after this. A first call of pixels() made on this
    // object afterwards would check the emptied record, and the copies share that result.
    return record_ ? std::move(*record_) : Bitmap{};
}

std::expected<void, std::string> check_bitmap(const SceneBitmap& bitmap) {
    // The decoded pixels stay with the bitmap, so a later call of pixels() on it or on a copy
    // costs no second decoding.
    const auto& pixels = bitmap.pixels();
    if (!pixels) return std::unexpected(pixels.error());
    return {};
}

std::expected<void, std::string> check_record(const std::string& bitmap) {
    return check_bitmap(SceneBitmap::from_text(bitmap));
}

void install_scene_check() {
    native_renderer::set_bitmap_check(&check_bitmap);
}

} // namespace quovix::native_bitmap
