// The CPU image of the scene program's camera uniform and entity state records, byte for byte
// what desktop/shaders/camera.glsl and entity_state.glsl read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quovix::native_renderer {

using Mat4 = std::array<float, 16>; // column-major, as the shaders read it
using Vec4 = std::array<float, 4>;

inline constexpr Mat4 IDENTITY_MAT4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The camera uniform, 416 bytes; the meaning of each field is in camera.glsl.
struct CameraUniform {
    Mat4 view_proj{};
    Mat4 inv_view_proj{};
    std::array<std::uint32_t, 4> selection{};
    Vec4 plane{};
    Vec4 box_min{};
    Vec4 box_max{};
    Vec4 cull{};
    Vec4 light{};
    Vec4 lighting{};
    Mat4 shadow_view_proj{};
    Vec4 shadow{};
    Vec4 eye{};
    Vec4 viewport{};
    Vec4 ao{};
    Vec4 color_presentation{};
    Vec4 surface_texture{};
    Vec4 oit{};
};

static_assert(sizeof(CameraUniform) == 416);
static_assert(offsetof(CameraUniform, selection) == 128);
static_assert(offsetof(CameraUniform, cull) == 192);
static_assert(offsetof(CameraUniform, shadow_view_proj) == 240);
static_assert(offsetof(CameraUniform, shadow) == 304);
static_assert(offsetof(CameraUniform, oit) == 400);

// One slot's record in the "native entity state" buffer.
struct EntityAppearance {
    std::uint32_t word = 0;
    float alpha = -1.0f; // >= 0 replaces the vertex alpha
};
static_assert(sizeof(EntityAppearance) == 8);

// The state word's bits, as the scene program tests them.
inline constexpr std::uint32_t HIDDEN_BIT = 0x80000000u;
inline constexpr std::uint32_t COLOR_BIT = 0x40000000u;
inline constexpr std::uint32_t ISOLATED_OUT_BIT = 0x20000000u;
inline constexpr std::uint32_t XRAY_BIT = 0x10000000u;
inline constexpr std::uint32_t SELECTED_BIT = 0x08000000u;
inline constexpr std::uint32_t CONTEXT_XRAY_BIT = 0x04000000u;
inline constexpr std::uint32_t DELETED_BIT = 0x02000000u;
inline constexpr std::uint32_t REPLACED_BIT = 0x01000000u;
// Bit 31 of a vertex's entity id: an unlit line vertex.
inline constexpr std::uint32_t UNLIT_BIT = 0x80000000u;

} // namespace quovix::native_renderer
