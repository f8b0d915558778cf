// The effects tests' and benchmark's scenes: unlit vertices with normals and colours, flat faces
// and bottomless boxes, and a perspective camera looking at the origin from the front.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quovix::native_renderer::effects_scene {

struct Vertex {
    std::array<float, 3> position;
    std::array<float, 3> normal;
    std::array<float, 4> color;
};
static_assert(sizeof(Vertex) == 40);

using Rgba = std::array<float, 4>;

// Two triangles of a horizontal face over x0..x1, y0..y1 at height z, facing up.
inline void add_face(std::vector<Vertex>& out, float x0, float y0, float x1, float y1, float z,
                     Rgba c) {
    const std::array<std::array<float, 2>, 6> corners = {
        {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}}};
    for (const auto& [x, y] : corners) out.push_back({{x, y, z}, {0, 0, 1}, c});
}

// A box without its bottom: the top and the four sides, each with its outward normal.
inline void add_box(std::vector<Vertex>& out, std::array<float, 3> lo, std::array<float, 3> hi,
                    Rgba c) {
    auto quad = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> cc,
                    std::array<float, 3> d, std::array<float, 3> n) {
        for (const auto& p : {a, b, cc, a, cc, d}) out.push_back({p, n, c});
    };
    const auto [x0, y0, z0] = lo;
    const auto [x1, y1, z1] = hi;
    quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1});
    quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0});
    quad({x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {0, 1, 0});
    quad({x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {-1, 0, 0});
    quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {1, 0, 0});
}

struct Perspective {
    Mat4 view_proj;
    std::array<float, 3> eye;
    float scale; // the projection's [1][1]
};

// Looking from (0, -4, 3) at (0, 0, 0.3), z up, 50 degrees high, depth 0..1 over 0.1..100 m, on
// a width x height image.
inline Perspective front_camera(std::uint32_t width, std::uint32_t height) {
    const std::array<double, 3> eye{0, -4, 3}, at{0, 0, 0.3}, up{0, 0, 1};
    auto sub = [](auto a, auto b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    auto cross = [](auto a, auto b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0]};
    };
    auto norm = [](auto a) {
        const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        return std::array<double, 3>{a[0] / l, a[1] / l, a[2] / l};
    };
    auto dot = [](auto a, auto b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto f = norm(sub(at, eye));
    const auto s = norm(cross(f, up));
    const auto u = cross(s, f);
    const double view[16] = {s[0], u[0], -f[0], 0, s[1],         u[1],         -f[1],       0,
                             s[2], u[2], -f[2], 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
    const double fy = 1.0 / std::tan(50.0 * 3.14159265358979323846 / 180.0 / 2.0);
    const double aspect = double(width) / height, n = 0.1, far = 100.0;
    const double proj[16] = {
        fy / aspect, 0, 0, 0, 0, fy, 0, 0, 0, 0, far / (n - far), -1, 0, 0, n * far / (n - far), 0};
    Perspective p{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double v = 0;
            for (int k = 0; k < 4; ++k) v += proj[k * 4 + r] * view[c * 4 + k];
            p.view_proj[c * 4 + r] = float(v);
        }
    p.eye = {float(eye[0]), float(eye[1]), float(eye[2])};
    p.scale = float(fy);
    return p;
}

} // namespace quovix::native_renderer::effects_scene
