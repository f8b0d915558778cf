#include "tessik/geometry/csg/clipping_processor.hpp"

#include <algorithm>
#include <cmath>

#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::csg {

namespace {

using Point = std::array<double, 3>;

bool has_positions(const Mesh& mesh) {
    return !mesh.positions.empty();
}

double dot(const Point& a, const Point& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Point lerp(const Point& a, const Point& b, double t) {
    return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

// The f32 box of the stored positions; a mesh without positions has the zero box.
Bounds3f stored_box(const Mesh& mesh) {
    if (mesh.positions.empty()) return {{0, 0, 0}, {0, 0, 0}};
    return mesh.bounds();
}

} // namespace

std::string_view group_reject_name(GroupReject reject) {
    switch (reject) {
    case GroupReject::EmptyHost:
        return "EmptyHost";
    case GroupReject::NoOverlap:
        return "NoOverlap";
    case GroupReject::BudgetTripped:
        return "BudgetTripped";
    case GroupReject::Nonconforming:
        return "Nonconforming";
    case GroupReject::Unchanged:
        return "Unchanged";
    case GroupReject::InvalidOutput:
        return "InvalidOutput";
    case GroupReject::GateRejected:
        break;
    }
    return "GateRejected";
}

bool output_passes_audit(const Mesh& mesh) {
    for (float v : mesh.positions)
        if (!std::isfinite(v)) return false;
    for (float v : mesh.normals)
        if (!std::isfinite(v)) return false;
    const std::size_t vertices = mesh.vertex_count();
    return std::all_of(mesh.indices.begin(), mesh.indices.end(),
                       [vertices](std::uint32_t i) { return i < vertices; });
}

bool boxes_overlap(const Mesh& host, const Mesh& cutter) {
    const auto [hmin, hmax] = host.bounds();
    const auto [cmin, cmax] = cutter.bounds();
    float largest = 0.0f;
    for (int k = 0; k < 3; ++k) largest = std::max({largest, hmax[k] - hmin[k], cmax[k] - cmin[k]});
    const float slack = 1e-6f * largest;
    for (int k = 0; k < 3; ++k)
        if (!(hmax[k] >= cmin[k] - slack && hmin[k] <= cmax[k] + slack)) return false;
    return true;
}

SubtractOutcome ClippingProcessor::subtract_single(const Mesh& host, const Mesh& cutter, bool) {
    TESSIK_STAND_IN("csg::ClippingProcessor::subtract_single");
    if (!has_positions(host)) return Rejected{GroupReject::EmptyHost};
    if (!has_positions(cutter)) {
        record_failure(BoolFailureKind::EmptyOperand, BoolOp::DIFFERENCE);
        return Rejected{GroupReject::NoOverlap};
    }
    if (!boxes_overlap(host, cutter)) {
        record_failure(BoolFailureKind::NoBoundsOverlap, BoolOp::DIFFERENCE);
        return Rejected{GroupReject::NoOverlap};
    }
    // Without the exact kernel every overlapping subtraction is refused as a tripped budget.
    record_failure(BoolFailureKind::OperandTooLarge, BoolOp::DIFFERENCE);
    return Rejected{GroupReject::BudgetTripped};
}

SubtractOutcome ClippingProcessor::subtract_mesh_many_inner(const Mesh& host,
                                                            std::span<const Mesh> cutters, bool) {
    TESSIK_STAND_IN("csg::ClippingProcessor::subtract_mesh_many_inner");
    if (!has_positions(host)) return Rejected{GroupReject::EmptyHost};
    const bool any_overlap = std::any_of(cutters.begin(), cutters.end(), [&](const Mesh& c) {
        return has_positions(c) && boxes_overlap(host, c);
    });
    if (!any_overlap) return Rejected{GroupReject::NoOverlap};
    // A tripped budget refuses the group without a failure record of its own.
    return Rejected{GroupReject::BudgetTripped};
}

UnionPair ClippingProcessor::union_pair(const Mesh& a, const Mesh& b) {
    TESSIK_STAND_IN("csg::ClippingProcessor::union_pair");
    if (!has_positions(a)) return {b, true};
    if (!has_positions(b)) return {a, true};
    // The refused kernel union fails the output audit; the operands are concatenated.
    record_failure(BoolFailureKind::KernelOutputInvalid, BoolOp::UNION);
    UnionPair out{a, true};
    out.mesh.merge(b);
    return out;
}

Mesh ClippingProcessor::union_mesh(const Mesh& a, const Mesh& b) {
    return union_pair(a, b).mesh;
}

Mesh ClippingProcessor::union_meshes(std::span<const Mesh> meshes) {
    if (meshes.empty()) return {};
    if (meshes.size() == 1) return meshes.front();
    std::optional<Mesh> accumulator;
    for (const Mesh& mesh : meshes) {
        if (!has_positions(mesh)) continue;
        if (!accumulator) {
            accumulator = mesh;
            continue;
        }
        accumulator = union_pair(*accumulator, mesh).mesh;
    }
    return accumulator ? std::move(*accumulator) : Mesh{};
}

Mesh ClippingProcessor::intersection_mesh(const Mesh& a, const Mesh& b) {
    TESSIK_STAND_IN("csg::ClippingProcessor::intersection_mesh");
    if (!has_positions(a) || !has_positions(b)) return {};
    record_failure(BoolFailureKind::KernelOutputInvalid, BoolOp::INTERSECTION);
    return {};
}

Mesh ClippingProcessor::clip_mesh(const Mesh& mesh, const Plane& plane) {
    Point largest{0.0, 0.0, 0.0};
    const std::size_t vertices = mesh.vertex_count();
    for (std::size_t v = 0; v < vertices; ++v)
        for (int k = 0; k < 3; ++k)
            largest[k] =
                std::max(largest[k], std::fabs(static_cast<double>(mesh.positions[3 * v + k])));
    const double scaled = std::ldexp(std::fabs(plane.normal[0]) * largest[0] +
                                         std::fabs(plane.normal[1]) * largest[1] +
                                         std::fabs(plane.normal[2]) * largest[2],
                                     -22);
    // std::fmax ignores a NaN epsilon.
    const double tolerance = std::fmax(epsilon, scaled);

    Mesh out;
    const std::size_t triangles = mesh.indices.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* idx = &mesh.indices[3 * t];
        if (idx[0] >= vertices || idx[1] >= vertices || idx[2] >= vertices) continue;
        std::array<Point, 3> tri;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) tri[c][k] = mesh.positions[3 * idx[c] + k];
        for (const auto& piece : plane_eps::clip_triangle_with_epsilon(tri, plane, tolerance))
            add_triangle_to_mesh(out, piece);
    }
    return out;
}

bool ClippingProcessor::difference_result_looks_degenerate(const Mesh& host,
                                                           const Mesh& result) const {
    if (result.indices.size() < 3) return false;
    if (result.indices.size() < 12) return true;
    if (host.indices.size() >= 36 && 4 * result.triangle_count() < host.triangle_count())
        return true;
    const auto [hmin, hmax] = stored_box(host);
    const auto [rmin, rmax] = stored_box(result);
    for (int k = 0; k < 3; ++k) {
        const float slack = 0.01f * (hmax[k] - hmin[k]);
        if (!(hmin[k] <= rmin[k] + slack && rmax[k] <= hmax[k] + slack)) return true;
    }
    return false;
}

void ClippingProcessor::record_failure(BoolFailureReason reason, BoolOp op) {
    failures.borrow()->push_back(BoolFailure{std::move(reason), std::nullopt, op});
}

bool ClippingProcessor::has_operand_too_large_since(std::size_t since) {
    const auto list = failures.borrow();
    for (std::size_t i = since; i < list->size(); ++i)
        if ((*list)[i].reason.kind() == BoolFailureKind::OperandTooLarge) return true;
    return false;
}

bool ClippingProcessor::has_accept_gate_rejection_since(std::size_t since) {
    const auto list = failures.borrow();
    for (std::size_t i = since; i < list->size(); ++i) {
        const BoolFailureKind kind = (*list)[i].reason.kind();
        if (kind == BoolFailureKind::OpenTopologyRejected ||
            kind == BoolFailureKind::NonManifoldRejected)
            return true;
    }
    return false;
}

namespace plane_eps {

std::vector<std::array<Point, 3>> clip_triangle_with_epsilon(const std::array<Point, 3>& p,
                                                             const Plane& plane, double e) {
    std::array<double, 3> d{};
    std::array<bool, 3> kept{};
    int kept_count = 0;
    for (int i = 0; i < 3; ++i) {
        const Point rel{p[i][0] - plane.point[0], p[i][1] - plane.point[1],
                        p[i][2] - plane.point[2]};
        d[i] = dot(rel, plane.normal);
        kept[i] = d[i] >= -e;
        kept_count += kept[i] ? 1 : 0;
    }
    if (kept_count == 0) return {};
    if (kept_count == 3) return {p};
    const auto crossing = [&](int a, int b) {
        const double denom = d[a] - d[b];
        const double t = std::fabs(denom) < 1e-12 ? 0.0 : std::clamp(d[a] / denom, 0.0, 1.0);
        return lerp(p[a], p[b], t);
    };
    if (kept_count == 1) {
        const int k = kept[0] ? 0 : (kept[1] ? 1 : 2);
        const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
        return {{p[k], crossing(k, k1), crossing(k, k2)}};
    }
    const int k = !kept[0] ? 0 : (!kept[1] ? 1 : 2);
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    const Point q1 = crossing(k1, k);
    const Point q2 = crossing(k2, k);
    return {{p[k1], p[k2], q1}, {p[k2], q2, q1}};
}

} // namespace plane_eps

void add_triangle_to_mesh(Mesh& mesh, const std::array<Point, 3>& t) {
    const Point u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const Point v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(dot(n, n));
    bool usable = length > 0.0 && !std::isnan(length);
    if (usable) {
        for (double& c : n) c /= length;
        usable = std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]);
    }
    if (!usable) n = {0.0, 0.0, 1.0};
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    for (const Point& corner : t) mesh.add_vertex(corner, n);
    mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
}

} // namespace tessik::geometry::csg
