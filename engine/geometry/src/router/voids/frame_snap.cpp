/*
 * Pools the coordinates of a host and its cutters per axis, groups close values into clusters and
 * writes each cluster's plane back to every mesh and box that took part. The touching test yields
 * cutter indices in the form that the snap accepts as its subset. The volume and closure measures
 * only read a mesh, so they can be taken before and after a snap.
 */
#include "router/voids/frame_snap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh_check/volume.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace tessik::geometry::router::voids {

namespace {

struct Box {
    Vec3 lo{};
    Vec3 hi{};
};

Box bounds_of(const Mesh& mesh) {
    const auto [lo, hi] = mesh.bounds();
    return {{double(lo[0]), double(lo[1]), double(lo[2])},
            {double(hi[0]), double(hi[1]), double(hi[2])}};
}

// A framed cutter's box is its mesh's; box and mesh cutters carry their own.
Box cutter_box(const CutterKind& cutter) {
    if (const auto* framed = std::get_if<FramedCutter>(&cutter.value))
        return bounds_of(framed->mesh);
    if (const auto* box = std::get_if<BoxCutter>(&cutter.value)) return {box->min, box->max};
    const auto& mesh = std::get<MeshCutter>(cutter.value);
    return {mesh.min, mesh.max};
}

const Mesh* cutter_mesh(const CutterKind& cutter) {
    if (const auto* framed = std::get_if<FramedCutter>(&cutter.value)) return &framed->mesh;
    if (const auto* mesh = std::get_if<MeshCutter>(&cutter.value)) return &mesh->mesh;
    return nullptr;
}

Mesh* cutter_mesh(CutterKind& cutter) {
    // The const overload does the lookup. Casting const away is allowed here because the cutter
    // itself was passed as non-const.
    return const_cast<Mesh*>(cutter_mesh(std::as_const(cutter)));
}

void gather(const Mesh& mesh, std::array<std::vector<double>, 3>& values) {
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k) values[k].push_back(double(mesh.positions[i + k]));
}

void snap_mesh(Mesh& mesh, const std::array<AxisClusters, 3>& axes) {
    // A plane is already an f32 value, so storing it is exact, and a coordinate outside all
    // clusters returns to the float it was.
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k)
            mesh.positions[i + k] = float(axes[k].snap(double(mesh.positions[i + k])));
}

void snap_corners(Vec3& lo, Vec3& hi, const std::array<AxisClusters, 3>& axes) {
    for (std::size_t k = 0; k < 3; ++k) {
        lo[k] = axes[k].snap(lo[k]);
        hi[k] = axes[k].snap(hi[k]);
    }
}

// Both grids must pass, since vertices that are distinct on the finer one can merge on the coarser
// one and upset the pairing of edges.
bool paired_on_both_grids(const Mesh& mesh) {
    return mesh_check::closure::strictly_paired_at(mesh, 1e4) &&
           mesh_check::closure::strictly_paired_at(mesh, 1e3);
}

} // namespace

// With tol 0.001, the values 1.0, 1.0005, 1.0010 and 2.0 form one run of three with the plane
// float(1.0005), and 2.0 stays alone. Duplicates are kept, so a coordinate shared by many vertices
// pulls the median towards itself.
AxisClusters AxisClusters::build(std::vector<double> values, double tol) {
    // NaN has no place in the sort order, and the difference of two equal infinities would be NaN
    // in the gap test.
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    std::sort(values.begin(), values.end());
    AxisClusters out;
    std::size_t first = 0;
    // The loop runs one step past the last value to close the final run.
    for (std::size_t i = 1; i <= values.size(); ++i) {
        if (i < values.size() && values[i] - values[i - 1] <= tol) continue;
        const std::size_t last = i - 1;
        // Small gaps can chain: 0, 1, 2, 3, 4, 5 times tol have gaps of one tol but span 5, so
        // nothing there is moved. The limit keeps a snap from travelling further than about 4 tol.
        if (i > first && last > first && values[last] - values[first] <= 4.0 * tol)
            out.clusters.push_back(
                {values[first], values[last], double(float(values[(first + last) / 2]))});
        first = i;
    }
    return out;
}

double AxisClusters::snap(double v) const {
    if (std::isnan(v)) return v;
    // The clusters are sorted and disjoint, so the first one whose hi reaches v is the only one
    // that can contain it.
    const auto it = std::partition_point(clusters.begin(), clusters.end(),
                                         [v](const PlaneCluster& c) { return c.hi < v; });
    if (it != clusters.end() && it->lo <= v && v <= it->hi) return it->plane;
    return v;
}

namespace frame_snap {

// For a host spanning [0, 10] on an axis, an opening at [10, 12] has gap 0 and its low side on the
// host's high side, so it is flush. Openings at [3, 5] or [-1, 11] are not flush on that axis.
std::vector<std::size_t> touching_openings(std::span<const CutterKind> cutters,
                                           const Vec3& host_min, const Vec3& host_max, double tol) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < cutters.size(); ++i) {
        const Box b = cutter_box(cutters[i]);
        bool overlap = true;
        bool flush = false;
        for (std::size_t k = 0; k < 3; ++k) {
            // std::fmin and std::fmax ignore a NaN operand; a NaN difference fails the test.
            const double gap = std::fmin(b.hi[k], host_max[k]) - std::fmax(b.lo[k], host_min[k]);
            overlap = overlap && gap >= -tol;
            flush = flush || std::fabs(b.hi[k] - host_min[k]) <= tol ||
                    std::fabs(host_max[k] - b.lo[k]) <= tol;
        }
        if (overlap && flush) out.push_back(i);
    }
    return out;
}

void snap_to_frame_planes(Mesh& host, std::vector<CutterKind>& cutters,
                          std::optional<std::span<const std::size_t>> subset, double tol) {
    const auto takes_part = [&](std::size_t i) {
        return !subset || std::find(subset->begin(), subset->end(), i) != subset->end();
    };
    // All values are gathered before any is moved, so the host and the cutters are snapped by the
    // same clusters. The second loop must take the same cutters as the first.
    std::array<std::vector<double>, 3> values;
    gather(host, values);
    for (std::size_t i = 0; i < cutters.size(); ++i) {
        if (!takes_part(i)) continue;
        const Box box = cutter_box(cutters[i]);
        if (const Mesh* mesh = cutter_mesh(cutters[i])) gather(*mesh, values);
        // Box cutters have no mesh, so these corners are the only values they contribute.
        for (std::size_t k = 0; k < 3; ++k) {
            values[k].push_back(box.lo[k]);
            values[k].push_back(box.hi[k]);
        }
    }
    const std::array<AxisClusters, 3> axes{AxisClusters::build(std::move(values[0]), tol),
                                           AxisClusters::build(std::move(values[1]), tol),
                                           AxisClusters::build(std::move(values[2]), tol)};
    snap_mesh(host, axes);
    for (std::size_t i = 0; i < cutters.size(); ++i) {
        if (!takes_part(i)) continue;
        if (Mesh* mesh = cutter_mesh(cutters[i])) snap_mesh(*mesh, axes);
        // Stored corners are snapped along with the mesh, or the two would disagree. A framed
        // cutter needs nothing here, as its box is read from its mesh.
        if (auto* box = std::get_if<BoxCutter>(&cutters[i].value))
            snap_corners(box->min, box->max, axes);
        else if (auto* mesh = std::get_if<MeshCutter>(&cutters[i].value))
            snap_corners(mesh->min, mesh->max, axes);
    }
}

double enclosed_volume(const Mesh& mesh) {
    // The signed volume about the centre of the mesh's own f32 box is exactly this measure.
    return mesh_check::volume::signed_volume(mesh);
}

bool closed_and_consistently_wound(const Mesh& mesh) {
    return paired_on_both_grids(mesh);
}

bool closed_as_emitted(const Mesh& mesh) {
    // The thin triangles are dropped from a copy; the caller's mesh stays as it is.
    Mesh copy = mesh;
    copy.drop_thin_triangles_inner(0, Mesh::THIN_TRIANGLE_TOLERANCE);
    return paired_on_both_grids(copy);
}

} // namespace frame_snap

} // namespace tessik::geometry::router::voids
