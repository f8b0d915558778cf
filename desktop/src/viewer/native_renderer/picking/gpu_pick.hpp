// What the entity-id picks share apart from the GPU pass itself: the rectangle a pick may read
// (inside the viewport, clamped to it), the readback rows (4 x width bytes rounded up to 256),
// the slots read out of them (ascending, each once, never 0), the CPU answer of one ray per
// pixel for a scene with evicted geometry, and the selection event's text. The pass and the
// selection are NativeRenderer's (picking/selection.cpp); this is pure code over the GPU
// layer's map status.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::picking {

inline constexpr std::string_view PICK_READBACK_LABEL = "native rectangle pick readback";
inline constexpr std::string_view PICK_ENCODER_LABEL = "native pick";
inline constexpr std::string_view PICK_PASS_LABEL = "native entity-id pass";
inline constexpr std::string_view PICK_POLL_FAILED = "pick poll failed: ";
inline constexpr std::string_view PICK_MAP_FAILED = "pick map failed: ";
inline constexpr std::string_view PICK_CALLBACK_DROPPED = "pick map callback dropped";
inline constexpr std::string_view SELECTION_EVENT = "native-renderer-selection";

// Surface pixels, origin top-left.
struct PickRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PickRect&) const = default;
};

// `view_proj` narrowed from the viewport to `rect` widened by `margin` pixels: its side planes
// bound the part of the view that draws into the rectangle. Its depth row is empty, so the
// near and far planes never cut and the last plane is the eye's: a sphere outside these planes
// (culling::sphere_culled with the frustum test) cannot cover a pixel of the rectangle.
std::array<float, 16> rect_projection(const std::array<float, 16>& view_proj,
                                      const layout::Bounds& viewport, const PickRect& rect,
                                      float margin);

// Bytes per readback row: ceil(width / 64) x 256, so one pixel reads 256 bytes.
std::uint32_t pick_row_pitch(std::uint32_t width);

// The rectangle a pick reads: nothing when its top-left pixel lies outside the viewport or it
// is empty; otherwise clamped to the viewport's right and bottom edges.
std::optional<PickRect> clamp_pick_rect(const PickRect& asked, const layout::Bounds& viewport);

// The non-zero little-endian words of `height` rows of `width` texels `pitch` bytes apart,
// ascending and without duplicates. Rows the bytes do not hold are not read.
std::vector<std::uint32_t> unpack_pick_slots(std::span<const std::byte> bytes, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t pitch);

// The slot a ray through a surface pixel (x, y) hits, or nothing.
using PixelSlot = FunctionRef<std::optional<std::uint32_t>(float x, float y)>;

// One ray through the centre of every pixel of `rect` that lies on the surface, the hit slots
// ascending and without duplicates. The ends saturate at the u32 maximum before the surface
// clamps them.
std::vector<std::uint32_t> cpu_pick_rect(const PickRect& rect, std::uint32_t surface_width,
                                         std::uint32_t surface_height, PixelSlot cast);

// The diagnostic text of a failed mapping.
std::string_view map_status_text(gpu::MapStatus status);

// {"id": express, "model": model}, both numbers.
std::string selection_event_text(std::uint32_t model, std::uint32_t express);

} // namespace quovix::native_renderer::picking
