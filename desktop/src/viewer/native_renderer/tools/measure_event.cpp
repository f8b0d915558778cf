/*
 * Turns the measurement state, the scene's geometry and a snapped hit into plain values, and keeps
 * nothing between calls. The event builder reads a state that the caller has filled and returns
 * JSON, in which non-finite numbers become null. The geometry helpers serve a click: the tolerance
 * comes first, from the view, and then limits which edge of the hit triangle counts as clicked.
 */
#include "viewer/native_renderer/tools/measure_event.hpp"

#include "viewer/native_renderer/picking/nearby_visitors.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace quovix::native_renderer::tools {
namespace {

nlohmann::ordered_json number_or_null(float v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

float segment_distance(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 ap{p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const float l2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const float s =
        l2 > 0.0f ? std::clamp((ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / l2, 0.0f, 1.0f)
                  : 0.0f;
    const Vec3 d{ap[0] - s * ab[0], ap[1] - s * ab[1], ap[2] - s * ab[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

} // namespace

nlohmann::ordered_json measure_event(const MeasureEventState& state) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["mode"] = state.nav_mode == 4 ? "measure" : "select";
    out["points"] = state.points.size();
    out["type"] = std::string(state.kind.name());
    out["complete"] = state.complete;
    switch (state.hover) {
    case 0:
        out["hover"] = "vertex";
        break;
    case 1:
        out["hover"] = "edge";
        break;
    case 2:
        out["hover"] = "face";
        break;
    default:
        out["hover"] = nullptr;
    }
    // Points (0,0,0) and (3,4,0) give distance 5 and delta [3,4,0]; with any other count both keys
    // are absent, not null.
    if (state.points.size() == 2) {
        const Vec3& a = state.points[0];
        const Vec3& b = state.points[1];
        const Vec3 d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        out["distance"] = number_or_null(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        out["delta"] = {number_or_null(d[0]), number_or_null(d[1]), number_or_null(d[2])};
    }
    return out;
}

bool is_fastener_type(std::string_view type_name) {
    std::string upper(type_name);
    // The cast to unsigned char matters: std::toupper is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("FASTENER") != std::string::npos ||
           upper.find("OPENING") != std::string::npos;
}

std::vector<native_measure::Triangle> element_triangles(const SceneGeometry& scene,
                                                        const std::optional<Bounds>& batch_box,
                                                        std::uint32_t slot) {
    std::optional<Bounds> box = batch_box;
    const std::vector<InstanceBounds> instances = scene.instance_bounds();
    for (const InstanceBounds& instance : instances) {
        if (instance.slot != slot) continue;
        if (!box) {
            box = Bounds{instance.min, instance.max};
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            box->min[a] = std::min(box->min[a], instance.min[a]);
            box->max[a] = std::max(box->max[a], instance.max[a]);
        }
    }
    std::vector<native_measure::Triangle> triangles;
    if (!box) return triangles;
    // The margin gives a flat element a box with some depth: a plate lying at z = 2 is searched
    // from 1.999 to 2.001.
    for (int a = 0; a < 3; ++a) {
        box->min[a] -= 0.001f;
        box->max[a] += 0.001f;
    }
    scene.nearby_triangles(box->min, box->max, MeasureTrianglesVisitor{slot, triangles});
    return triangles;
}

std::optional<native_measure::MeasureEdge> edge_under(const picking::SnapHit& snap,
                                                      float tolerance) {
    if (snap.hit.normal == Vec3f{0.0f, 0.0f, 0.0f}) return std::nullopt;
    // The first real edge near enough, in the triangle's order: beyond the tolerance a click
    // on a face measures the face's point, not an edge the user did not aim at.
    for (int e = 0; e < 3; ++e) {
        if (!snap.hit.edges[e]) continue;
        const Vec3& a = snap.hit.triangle[e];
        // The modulo closes the triangle: edge 2 runs from corner 2 back to corner 0.
        const Vec3& b = snap.hit.triangle[(e + 1) % 3];
        const Vec3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        // Edges shorter than 0.001 have no usable direction; the limit is on the squared length.
        if (ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2] < 1e-6f) continue;
        if (segment_distance(snap.point, a, b) <= tolerance)
            return native_measure::MeasureEdge{a, b};
    }
    return std::nullopt;
}

// The visible height at `distance`, divided by the pixel rows, gives the size of one pixel. With a
// 90 degree field of view, distance 10 and 1000 rows, that is 20 / 1000 = 0.02, so the tolerance
// is 0.24. A height of 0 counts as 1 to avoid a division by zero.
float edge_tolerance(float fov_y, float distance, std::uint32_t viewport_height) {
    return std::tan(fov_y / 2.0f) * 2.0f * distance /
           float(std::max<std::uint32_t>(viewport_height, 1)) * EDGE_PIXELS;
}

} // namespace quovix::native_renderer::tools
