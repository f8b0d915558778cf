/*
 * Snaps a ray hit to a nearby triangle corner, else to a nearby point on a triangle edge, else
 * leaves it on the face. An edge takes part only when the hit flags it. The edge search runs only
 * if no corner was within tolerance, so a corner wins even over a closer edge.
 */
#include "viewer/native_renderer/picking/snap_kind.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quovix::native_renderer {

std::string_view snap_kind_text(SnapKind kind) {
    switch (kind) {
    case SnapKind::Vertex:
        return "Vertex";
    case SnapKind::Edge:
        return "Edge";
    case SnapKind::Face:
        return "Face";
    }
    return "Face";
}

namespace {

float distance(const Vec3f& a, const Vec3f& b) {
    const float x = a[0] - b[0];
    const float y = a[1] - b[1];
    const float z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}

} // namespace

SnappedPoint snap_to_features(const SceneHit& hit, float tolerance) {
    if (hit.normal == Vec3f{0.0f, 0.0f, 0.0f}) return {hit.point, SnapKind::Vertex};
    // Edge i runs from corner i to corner (i + 1) % 3, so corner 0 belongs to edges 0 and 2.
    const auto& [e0, e1, e2] = hit.edges;
    // A corner counts when one of its two edges is a feature edge.
    const bool corner[3] = {e0 || e2, e0 || e1, e1 || e2};
    std::optional<Vec3f> best;
    float best_distance = 0.0f;
    for (int c = 0; c < 3; ++c) {
        if (!corner[c]) continue;
        const float d = distance(hit.triangle[c], hit.point);
        if (d <= tolerance && (!best || d < best_distance)) {
            best = hit.triangle[c];
            best_distance = d;
        }
    }
    if (best) return {*best, SnapKind::Vertex};
    for (int e = 0; e < 3; ++e) {
        if (!hit.edges[e]) continue;
        const Vec3f& a = hit.triangle[e];
        const Vec3f& b = hit.triangle[(e + 1) % 3];
        const Vec3f ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float length2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
        // An edge of almost no length would make the division below blow up.
        if (length2 <= 1.1920929e-7f) continue;
        const Vec3f ap{hit.point[0] - a[0], hit.point[1] - a[1], hit.point[2] - a[2]};
        // For an edge from (0,0,0) to (4,0,0) and a hit at (1,0.2,0), s is 4 / 16 = 0.25, q is
        // (1,0,0) and d is 0.2. The clamp keeps q between the two corners.
        const float s =
            std::clamp((ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / length2, 0.0f, 1.0f);
        const Vec3f q{a[0] + s * ab[0], a[1] + s * ab[1], a[2] + s * ab[2]};
        const float d = distance(q, hit.point);
        if (d <= tolerance && (!best || d < best_distance)) {
            best = q;
            best_distance = d;
        }
    }
    if (best) return {*best, SnapKind::Edge};
    return {hit.point, SnapKind::Face};
}

} // namespace quovix::native_renderer
