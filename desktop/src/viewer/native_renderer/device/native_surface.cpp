/*
 * Reads an appearance from JSON, checks it and puts it in force. apply_appearance runs
 * parse_appearance for the types and then Appearance::validate for the values, and writes to the
 * state only after both have succeeded. The two code functions turn the checked names into numbers
 * for the scene program.
 */
#include "viewer/native_renderer/device/native_surface.hpp"

#include "viewer/native_renderer/json_read.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quovix::native_renderer::native_surface {

namespace {

using namespace json_read;

// Checks only that the members exist and have the right types; the sides and the payload are
// judged later, in Appearance::validate. The first member that fails ends the reading with its
// error.
Read<Texture> read_texture(const Json& v) {
    if (!v.is_object()) return std::unexpected(std::string("expected a texture object"));
    auto width = field(v, "width", read_u32);
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = field(v, "height", read_u32);
    if (!height) return std::unexpected(std::move(height.error()));
    auto rgba = field(v, "rgba", read_string);
    if (!rgba) return std::unexpected(std::move(rgba.error()));
    return Texture{*width, *height, std::move(*rgba)};
}

// The result has three forms: an error, a success that holds nothing (JSON null) and a success
// that holds a texture.
Read<std::optional<Texture>> read_optional_texture(const Json& v) {
    if (v.is_null()) return std::optional<Texture>{};
    auto texture = read_texture(v);
    if (!texture) return std::unexpected(std::move(texture.error()));
    return std::optional<Texture>{std::move(*texture)};
}

} // namespace

std::expected<Appearance, std::string> parse_appearance(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("expected an appearance object"));
    Appearance out;
    if (auto r = optional_field(value, "material", read_string, out.material); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = optional_field(value, "environment", read_string, out.environment); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = optional_field(value, "roughness", read_f32, out.roughness); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = optional_field(value, "repeat", read_f32, out.repeat); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = optional_field(value, "texture", read_optional_texture, out.texture); !r)
        return std::unexpected(std::move(r.error()));
    return out;
}

// The numbers are clamped before the texture is checked, so a record that fails on its texture may
// already have been changed. Callers should drop the record on an error, as apply_appearance does.
std::expected<std::vector<std::uint32_t>, std::string> Appearance::validate() {
    const bool material_ok = material == "metal" || material == "glass" || material == "original";
    const bool environment_ok =
        environment == "sky" || environment == "none" || environment == "studio";
    if (!material_ok || !environment_ok || !std::isfinite(roughness) || !std::isfinite(repeat))
        return std::unexpected(std::string(INVALID_PRESENTATION));
    // std::clamp passes NaN through unchanged, so the finiteness test above has to come first.
    roughness = std::clamp(roughness, 0.04f, 1.0f);
    repeat = std::clamp(repeat, 0.01f, 100.0f);
    if (!texture) return std::vector<std::uint32_t>{};

    const auto side_ok = [](std::uint32_t side) { return side >= 1 && side <= MAX_TEXTURE_SIDE; };
    if (!side_ok(texture->width) || !side_ok(texture->height))
        return std::unexpected(std::string(TEXTURE_TOO_LARGE));
    // Padded base64 takes four characters for each started group of three bytes: a 2 by 1 texture
    // has 8 bytes and needs 4 * ((8 + 2) / 3) = 12 characters. Checking the length first means a
    // payload of the wrong size is never decoded. The 64-bit factor in front keeps the product out
    // of 32-bit arithmetic.
    const std::uint64_t bytes = 4ull * texture->width * texture->height;
    if (texture->rgba.size() != 4 * ((bytes + 2) / 3))
        return std::unexpected(std::string(INVALID_PAYLOAD_SIZE));
    auto decoded = decode_base64(texture->rgba);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // A valid text of the right length can still carry too few bytes (or too many) when it
    // is padded where the pixels need none.
    if (decoded->size() != bytes) return std::unexpected(std::string(TRUNCATED_TEXTURE));

    // Building each texel with shifts gives the same value on any host byte order: the bytes 10 20
    // 30 FF (hex) become 0xFF302010.
    std::vector<std::uint32_t> texels(bytes / 4);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const std::uint8_t* p = decoded->data() + 4 * i;
        texels[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                    std::uint32_t{p[3]} << 24;
    }
    return texels;
}

std::expected<void, std::string> apply_appearance(SurfaceState& state,
                                                  const nlohmann::json& value) {
    auto appearance = parse_appearance(value);
    if (!appearance) return std::unexpected(std::move(appearance.error()));
    auto texels = appearance->validate();
    if (!texels) return std::unexpected(std::move(texels.error()));
    // Record and texels are replaced together, so an appearance without a texture also clears the
    // texels of the one before.
    state.appearance = std::move(*appearance);
    state.texels = std::move(*texels);
    return {};
}

// After validate, 0 can only mean "original", since it refuses any name outside the three.
float material_code(std::string_view material) {
    if (material == "metal") return 1.0f;
    if (material == "glass") return 2.0f;
    return 0.0f;
}

float environment_code(std::string_view environment) {
    if (environment == "studio") return 1.0f;
    if (environment == "sky") return 2.0f;
    return 0.0f;
}

} // namespace quovix::native_renderer::native_surface
