// The viewport as the tools see it: the camera's view-projection for the usable area and the
// rectangle of that area in window pixels. Handles, the marquee's window test and the labels all
// project scene points through it, so a point they show lands where the scene draws it.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/records.hpp"

#include <array>
#include <optional>

namespace quovix::native_renderer::interaction {

using Pixel = std::array<float, 2>;

struct Screen {
    Mat4 view_proj{};
    float left = 0.0f;
    float top = 0.0f; // the top inset
    float width = 0.0f;
    float height = 0.0f; // the usable height, at least 1

    // None when the point is behind the camera (clip w at most 1e-6) or outside the depth
    // range 0..1.
    std::optional<Pixel> project(const Vec3& p) const;
};

// An axis-aligned box in the scene frame.
struct Box {
    Vec3 min{};
    Vec3 max{};
    bool operator==(const Box&) const = default;
};

} // namespace quovix::native_renderer::interaction
