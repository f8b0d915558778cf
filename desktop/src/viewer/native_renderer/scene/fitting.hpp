// The rules the camera fits go by (NativeRenderer::fit_camera and the first-batch framing in
// fitting.cpp and model_upload.cpp): the viewport's visible height and aspect, the framing of a
// box, the empty-scene distance and the percentile box of the fit samples. Pure.
#pragma once

#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/layout.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quovix::native_renderer::fitting {

// Fewer samples (or fewer finite values on an axis) give no percentile box.
inline constexpr std::size_t MIN_PERCENTILE_SAMPLES = 64;
// tan(27.5 degrees) as an f32: half the empty scene's 55-degree view.
inline constexpr float TAN_HALF_EMPTY_FOV = 0.52056706f;

// The height left by the top, tools and bottom strips, and 1 when nothing is left.
std::uint32_t visible_height(const layout::Layout& layout);
// The viewport width over the visible height.
float aspect_ratio(const layout::Layout& layout);

// The camera's fit_bounds: target on the box centre, distance max(r / sin h, 1) with r = max(half
// the diagonal, 0.5) and h the smaller half angle of the view (the vertical one when the horizontal
// is not a number). Yaw, pitch and projection stay.
void frame_box(camera::Camera& camera, const Vec3& min, const Vec3& max, float aspect);

// The empty scene's distance: one world unit per logical pixel of the visible height.
float empty_scene_distance(const layout::Layout& layout);

// How many values each end of an axis leaves out: floor(count x 0.005) in f32.
std::size_t percentile_k(std::size_t count);
// Per axis the k-th smallest and k-th largest finite value; none when an axis has fewer than 64.
std::optional<camera::Bounds> percentile_box(std::span<const std::array<float, 3>> samples);

bool finite_box(const Vec3& min, const Vec3& max);

} // namespace quovix::native_renderer::fitting
