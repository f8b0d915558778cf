// The three visitors of `SceneGeometry::nearby_triangles`: the walking body's contacts (the
// capsule axis against each candidate triangle, through the walk filter), the point-to-surface
// distance of the point-cloud check (the nearest visible, unclipped triangle within a maximum
// distance, with the side of its winding the point lies on), and one element's triangles for
// measuring. Each keeps its results in state the caller owns for one query.
#pragma once

#include "viewer/native_renderer/picking/filters.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quovix::native_renderer {

struct WalkContact {
    std::uint32_t slot = 0;
    float depth = 0.0f; // radius - distance
    Vec3f normal{};     // unit, from the triangle towards the capsule axis
};

struct SurfaceDistance {
    bool found = false;
    float distance = 0.0f;
    float signed_distance = 0.0f; // negative behind the triangle's winding
};

// The capsule axis a-b with radius r: every triangle nearer than r - 1e-4 that `filter` takes
// at its closest point becomes a contact.
struct WalkContactVisitor {
    Vec3f a{};
    Vec3f b{};
    float radius = 0.0f;
    Accept filter;
    std::vector<WalkContact>& contacts;
    void operator()(std::uint32_t slot, const Vec3f& c0, const Vec3f& c1, const Vec3f& c2) const;
};

// The nearest qualifying triangle within `max_distance` of `point`: not hidden, isolated out,
// deleted or replaced, and its closest point not clipped. The first of equal distances stays.
struct SurfaceDistanceVisitor {
    Vec3f point{};
    float max_distance = 0.0f;
    std::span<const std::uint32_t> words;
    section::ResolvedSection clip;
    SurfaceDistance& record;
    void operator()(std::uint32_t slot, const Vec3f& c0, const Vec3f& c1, const Vec3f& c2) const;
};

// Every candidate triangle of one element, without any filter.
struct MeasureTrianglesVisitor {
    std::uint32_t slot = 0;
    std::vector<std::array<Vec3f, 3>>& triangles;
    void operator()(std::uint32_t s, const Vec3f& c0, const Vec3f& c1, const Vec3f& c2) const {
        if (s == slot) triangles.push_back({c0, c1, c2});
    }
};

} // namespace quovix::native_renderer
