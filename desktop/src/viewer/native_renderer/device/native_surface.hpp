// Surface appearance in the native view: a material look, an environment drawn behind the model
// and reflected in glossy surfaces, a roughness, and an optional small texture projected onto
// all lit surfaces. The front end stores the choice under hub key "native.appearance"; the
// renderer reads and checks it at start and on each change, and keeps the record plus the
// texture's texels, which reach the scene program via the camera uniform and the entity state
// buffer (the texels follow the entity slots there).
//
// Pure: the record, its defaults, its reading from JSON, its checks and the texture decoding.
#pragma once

#include "base/base64/base64.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::native_surface {

// The texts a refused appearance posts as the user's notice.
inline constexpr std::string_view INVALID_PRESENTATION = "Invalid material presentation";
// The sign between the sizes is U+00D7.
inline constexpr std::string_view TEXTURE_TOO_LARGE =
    "Surface texture must be at most 1024 \xC3\x97 1024 pixels";
inline constexpr std::string_view INVALID_PAYLOAD_SIZE = "Invalid texture payload size";
inline constexpr std::string_view TRUNCATED_TEXTURE = "Truncated surface texture";

inline constexpr std::uint32_t MAX_TEXTURE_SIDE = 1024;

// JSON {"width", "height", "rgba"}, every key required: the pixels as padded standard base64,
// four bytes per pixel (R, G, B, A), rows one after another.
struct Texture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;
    bool operator==(const Texture&) const = default;
};

// JSON {"material", "environment", "roughness", "repeat", "texture"}; a missing key keeps its
// default, unknown keys are ignored, a null texture is none. The defaults below are the
// appearance the renderer starts with.
struct Appearance {
    std::string material = "original"; // "original", "metal" or "glass"
    std::string environment = "none";  // "none", "studio" or "sky"
    float roughness = 0.3f;            // stored within 0.04..1
    float repeat = 1.0f;               // texture repetitions per world unit, within 0.01..100
    std::optional<Texture> texture;

    // Checks the names and numbers, clamps the numbers in place and decodes the texture: its
    // texels (none without a texture), or the message of the first check that fails.
    std::expected<std::vector<std::uint32_t>, std::string> validate();

    bool operator==(const Appearance&) const = default;
};

// Reads an appearance; the text names the member that is missing or of another type.
std::expected<Appearance, std::string> parse_appearance(const nlohmann::json& value);

// The renderer's surface state: the appearance in force and its texture's texels, one u32 per
// pixel with R in the lowest byte and A in the highest.
struct SurfaceState {
    Appearance appearance;
    std::vector<std::uint32_t> texels;
};

// The appearance command: reads and checks `value` and, when both succeed, replaces the
// appearance (with its clamped numbers) and the texels. Otherwise the message, which the caller
// posts as a notice, and the state is left as it was. After a success the caller marks the
// entity state for upload, as the texels travel with it.
std::expected<void, std::string> apply_appearance(SurfaceState& state, const nlohmann::json& value);

// The codes the scene program reads (camera uniform colour presentation y and z); names are
// compared exactly, anything else is 0.
float material_code(std::string_view material);       // "metal" 1, "glass" 2
float environment_code(std::string_view environment); // "studio" 1, "sky" 2

// Standard base64 with padding (base/base64, where the model readers reach it too).
using base64::decode_base64;

// The environment background's pipeline: its label (shader module, layout and pipeline) and
// the entry points of its full-screen triangle.
inline constexpr std::string_view ENVIRONMENT_LABEL = "native environment";
inline constexpr std::string_view ENVIRONMENT_VERTEX_ENTRY = "vs_environment";
inline constexpr std::string_view ENVIRONMENT_FRAGMENT_ENTRY = "fs_environment";

} // namespace quovix::native_renderer::native_surface
