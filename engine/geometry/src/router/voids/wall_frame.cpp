/*
 * Finds the frame of a wall that stands at an angle to the world axes, and expresses its cutters
 * in that frame so that slanted rectangular openings become plain boxes. There are two finders
 * with opposite preconditions: one needs each cutter to carry a nearly vertical direction, the
 * other needs cutters with no direction at all. Both reject a normal close to a world axis, build
 * the frame with `wall_frame_from_depth` and accept it only if the host is wall-shaped in it.
 * `openings_in_frame` then converts the merged cutters. In a frame, u is horizontal, v points
 * along the wall's height and w goes through its thickness.
 */
#include "router/voids/wall_frame.hpp"

#include <cmath>
#include <limits>

#include "router/voids/opening_frame.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "router/voids/vec3_ops.hpp"
#include "tessik/geometry/router/voids/voids.hpp"
#include "union_find.hpp"

namespace tessik::geometry::router::voids {

using namespace vec3;

namespace {

constexpr double DEGENERATE = 1e-12;
constexpr double INF = std::numeric_limits<double>::infinity();

// Expects a unit vector; a wall facing along a world axis gains nothing from a frame of its own.
bool near_world_axis(const Vec3& a) {
    return largest_abs(a) > opening_frame::AXIS_ALIGNED_COMPONENT;
}

// (minimum, maximum) of the dot products of the position triples with `axis`, NaN skipped.
std::pair<double, double> range_along(std::span<const float> positions, const Vec3& axis) {
    // Positions without a usable product leave the range at +inf to -inf, which callers detect by
    // testing the lower end.
    double lo = INF, hi = -INF;
    for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
        const double d = double(positions[i]) * axis[0] + double(positions[i + 1]) * axis[1] +
                         double(positions[i + 2]) * axis[2];
        if (std::isnan(d)) continue;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    return {lo, hi};
}

// Wall-like: length and height each at least 4x the thickness.
bool wall_shaped(const Mesh& host, const WallFrame& frame) {
    const auto [t_ok, t] = geom::extent_along_axis(host.positions, frame.w_axis);
    const auto [u_ok, u] = geom::extent_along_axis(host.positions, frame.u_axis);
    const auto [v_ok, v] = geom::extent_along_axis(host.positions, frame.v_axis);
    if (!t_ok || !u_ok || !v_ok) return false;
    if (!std::isfinite(t) || !std::isfinite(u) || !std::isfinite(v)) return false;
    // A host 0.2 thick must be at least 0.8 long and 0.8 high. The lower limit on `t` keeps a flat
    // host, for which the ratios would hold trivially, from passing.
    return t > DEGENERATE && u >= 4.0 * t && v >= 4.0 * t;
}

// The direction a cutter carries, if any.
std::optional<Vec3> cutter_direction(const CutterKind& cutter) {
    // A framed cutter always has a depth axis, but it counts as a direction only when the frame
    // was made from one.
    if (const auto* framed = std::get_if<FramedCutter>(&cutter.value))
        return framed->frame.from_direction ? std::optional<Vec3>(framed->frame.depth)
                                            : std::nullopt;
    if (const auto* box = std::get_if<BoxCutter>(&cutter.value)) return box->direction;
    return std::get<MeshCutter>(cutter.value).direction;
}

// The result is ordered u, v, w, so the wall's thickness becomes the local z.
Vec3 to_local(const WallFrame& frame, const Vec3& d) {
    return {dot(frame.u_axis, d), dot(frame.v_axis, d), dot(frame.w_axis, d)};
}

} // namespace

namespace frame_project {

// Takes the wall's normal as depth and gives a right-handed frame: a depth of (2, 0, 0) yields w =
// (1, 0, 0), u = (0, 1, 0) and v = (0, 0, 1).
std::optional<WallFrame> wall_frame_from_depth(const Vec3& depth) {
    const std::optional<Vec3> n = normalised(depth);
    // Allows the normal to lean at most about 11.5 degrees out of the horizontal.
    if (!n || std::fabs((*n)[2]) > 0.2) return std::nullopt;
    // The normal turned by a quarter in plan, which makes u exactly horizontal even when the
    // normal leans a little.
    const std::optional<Vec3> u = normalised(Vec3{-(*n)[1], (*n)[0], 0.0});
    if (!u) return std::nullopt;
    const std::optional<Vec3> v = normalised(cross(*n, *u));
    if (!v) return std::nullopt;
    return WallFrame{*u, *v, *n};
}

// Keeps the vertex order, so the indices can be copied as they are. Trailing floats that do not
// fill a triple are dropped.
Mesh mesh_to_frame(const Mesh& mesh, const WallFrame& frame, const Vec3& centre) {
    Mesh out;
    out.origin = mesh.origin;
    out.in_rtc_frame = mesh.in_rtc_frame;
    out.positions.reserve(mesh.positions.size() - mesh.positions.size() % 3);
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        // The centre is subtracted in double before the rotation, so the narrowing to float
        // happens on small local numbers.
        const Vec3 p = sub({double(mesh.positions[i]), double(mesh.positions[i + 1]),
                            double(mesh.positions[i + 2])},
                           centre);
        for (double c : to_local(frame, p)) out.positions.push_back(float(c));
    }
    out.normals.reserve(mesh.normals.size() - mesh.normals.size() % 3);
    // Normals are directions: they are rotated but not shifted by the centre.
    for (std::size_t i = 0; i + 2 < mesh.normals.size(); i += 3)
        for (double c : to_local(frame, {double(mesh.normals[i]), double(mesh.normals[i + 1]),
                                         double(mesh.normals[i + 2])}))
            out.normals.push_back(float(c));
    out.indices = mesh.indices;
    return out;
}

std::optional<LocalBox> project_aabb_in_frame(const Mesh& mesh, const WallFrame& frame,
                                              const Vec3& centre) {
    LocalBox box{{INF, INF, INF}, {-INF, -INF, -INF}};
    const std::array<const Vec3*, 3> axes{&frame.u_axis, &frame.v_axis, &frame.w_axis};
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        const Vec3 p = sub({double(mesh.positions[i]), double(mesh.positions[i + 1]),
                            double(mesh.positions[i + 2])},
                           centre);
        for (std::size_t k = 0; k < 3; ++k) {
            const double c = dot(*axes[k], p);
            if (std::isnan(c)) continue;
            box.min[k] = std::min(box.min[k], c);
            box.max[k] = std::max(box.max[k], c);
        }
    }
    // An axis that got no usable coordinate is still infinite, so an empty mesh gives none rather
    // than an inverted box.
    for (std::size_t k = 0; k < 3; ++k)
        if (!std::isfinite(box.min[k]) || !std::isfinite(box.max[k])) return std::nullopt;
    return box;
}

} // namespace frame_project

namespace local_frame {

// For openings whose depth runs up or down, where the depth says nothing about the wall's normal.
// The normal is taken instead from the in-plane axes of a cutter's frame, whichever of them the
// host is thinner along.
std::optional<WallFrame> vertical_depth_wall_frame(const Mesh& host,
                                                   std::span<const CutterKind> cutters) {
    if (cutters.empty()) return std::nullopt;
    for (const CutterKind& cutter : cutters) {
        const std::optional<Vec3> d = cutter_direction(cutter);
        if (!d) return std::nullopt;
        const double len = norm(*d);
        // The depth must be within about 11.5 degrees of the vertical, up or down. One cutter that
        // fails this rules out the frame for all.
        if (!(len > DEGENERATE) || !(std::fabs((*d)[2]) / len >= 0.98)) return std::nullopt;
    }
    // The first framed cutter with two nearly horizontal in-plane axes supplies the candidates;
    // later ones are not compared with it.
    const OpeningFrame* frame = nullptr;
    for (const CutterKind& cutter : cutters)
        if (const auto* framed = std::get_if<FramedCutter>(&cutter.value))
            if (std::fabs(framed->frame.u_axis[2]) <= 0.2 &&
                std::fabs(framed->frame.v_axis[2]) <= 0.2) {
                frame = &framed->frame;
                break;
            }
    if (frame == nullptr) return std::nullopt;
    const auto [u_lo, u_hi] = range_along(host.positions, frame->u_axis);
    const auto [v_lo, v_hi] = range_along(host.positions, frame->v_axis);
    if (!std::isfinite(u_lo) || !std::isfinite(v_lo)) return std::nullopt;
    // The shorter extent is the thickness: with 5 along u and 0.2 along v, the v axis becomes the
    // normal. Equal extents choose u.
    const Vec3& axis = v_hi - v_lo >= u_hi - u_lo ? frame->u_axis : frame->v_axis;
    if (near_world_axis(axis)) return std::nullopt;
    const std::optional<WallFrame> wall = frame_project::wall_frame_from_depth(axis);
    if (!wall || !wall_shaped(host, *wall)) return std::nullopt;
    return wall;
}

// For cutters without directions, where only the host's own facets can tell how the wall faces.
std::optional<WallFrame> host_thickness_wall_frame(const Mesh& host,
                                                   std::span<const CutterKind> cutters) {
    if (cutters.empty()) return std::nullopt;
    for (const CutterKind& cutter : cutters)
        if (cutter_direction(cutter)) return std::nullopt;
    std::vector<opening_frame::Facet> upright = opening_frame::mesh_facets(host, true);
    // Drops facets such as tops and bottoms, so that only upright faces vote on the normal.
    std::erase_if(upright,
                  [](const opening_frame::Facet& f) { return std::fabs(f.normal[2]) > 0.2; });
    const std::vector<opening_frame::NormalCluster> clusters =
        opening_frame::cluster_facet_normals(upright);
    if (clusters.empty()) return std::nullopt;
    const opening_frame::NormalCluster* dominant = &clusters.front();
    // The strict comparison keeps the earliest cluster when totals are equal.
    for (const opening_frame::NormalCluster& c : clusters)
        if (c.total > dominant->total) dominant = &c;
    if (near_world_axis(dominant->direction)) return std::nullopt;
    const std::optional<WallFrame> wall = frame_project::wall_frame_from_depth(dominant->direction);
    if (!wall || !wall_shaped(host, *wall)) return std::nullopt;
    return wall;
}

} // namespace local_frame

namespace wall_local_frame {

// Reads only `merged_cutters`. One cutter that cannot be converted gives none for the whole
// context, while an empty list gives an empty context, so callers must tell the two apart.
std::optional<VoidContext> openings_in_frame(const VoidContext& context, const WallFrame& frame,
                                             const Vec3& centre) {
    std::vector<CutterKind> converted;
    converted.reserve(context.merged_cutters.size());
    const Vec3 up{0.0, 0.0, 1.0};
    for (const CutterKind& cutter : context.merged_cutters) {
        // A box is aligned to the world axes and would no longer be a box in a turned frame.
        if (std::holds_alternative<BoxCutter>(cutter.value)) return std::nullopt;
        const auto* framed = std::get_if<FramedCutter>(&cutter.value);
        const Mesh& mesh =
            framed != nullptr ? framed->mesh : std::get<MeshCutter>(cutter.value).mesh;
        const std::optional<LocalBox> box =
            frame_project::project_aabb_in_frame(mesh, frame, centre);
        if (!box) return std::nullopt;
        std::optional<Vec3> world;
        if (framed != nullptr)
            world = framed->frame.depth;
        else
            world = std::get<MeshCutter>(cutter.value).direction;
        const std::optional<Vec3> local =
            world ? std::optional<Vec3>(to_local(frame, *world)) : std::nullopt;
        // A cutter aligned with the wall fills its projected box, so the box can replace its mesh;
        // any other cutter keeps its mesh, turned into the frame.
        if (framed != nullptr && framed->frame.is_axis_aligned_in(frame)) {
            // `up` is the local z and so points through the wall. A direction nearly along it,
            // such as (0, 0, -1), is replaced by (0, 0, 1), while (0.6, 0, 0.8) is kept. Reading
            // `*local` is valid because a framed cutter always sets `world`.
            const bool keep = framed->frame.from_direction && std::fabs((*local)[2]) < 0.98;
            converted.push_back({BoxCutter{box->min, box->max, keep ? *local : up}});
            continue;
        }
        converted.push_back({MeshCutter{frame_project::mesh_to_frame(mesh, frame, centre), box->min,
                                        box->max, local ? *local : up}});
    }
    VoidContext out;
    if (converted.empty()) return out;
    // The merge has to come first, because the next line moves `converted` away.
    out.merged_cutters = synthesis::merge_rectangular_openings(converted);
    out.cutters = std::move(converted);
    return out;
}

} // namespace wall_local_frame

namespace geom {

std::pair<bool, double> extent_along_axis(std::span<const float> positions, const Vec3& axis) {
    const auto [lo, hi] = range_along(positions, axis);
    if (!std::isfinite(lo)) return {false, -INF};
    return {true, hi - lo};
}

// Takes the three vectors as the columns of a matrix: with f0 = (0, 1, 0), v = (2, 0, 0) becomes
// (0, 1, 0).
Result<Vec3> rotate_and_normalize(const Vec3& f0, const Vec3& f1, const Vec3& f2, const Vec3& v) {
    const Vec3 w = axpy(axpy(scale(f0, v[0]), v[1], f1), v[2], f2);
    const std::optional<Vec3> unit = normalised(w);
    if (!unit) return std::unexpected(Error::geometry("Zero-length direction vector"));
    return *unit;
}

// Counts groups of boxes that touch or lie within 0.001 on all three axes. Links chain: if A meets
// B and B meets C, the three are one group even when A and C are far apart.
std::size_t spatial_cluster_count(std::span<const LocalBox> boxes) {
    if (boxes.size() <= 1) return boxes.size();
    constexpr double LINK = 0.001;
    UnionFind sets = UnionFind::with_elements(boxes.size());
    std::size_t groups = boxes.size();
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            bool linked = true;
            for (std::size_t k = 0; k < 3 && linked; ++k)
                linked = boxes[i].min[k] <= boxes[j].max[k] + LINK &&
                         boxes[j].min[k] <= boxes[i].max[k] + LINK;
            // The count drops only when two separate groups join, so a pair already linked through
            // a third box is not counted twice.
            if (linked && sets.union_(std::uint32_t(i), std::uint32_t(j))) --groups;
        }
    return groups;
}

// Picks the axis on which the box sticks out furthest beyond the host, both ends added. A host
// from 0 to 0.2 and a box from -0.1 to 0.3 give 0.2 on that axis. The result is a positive unit
// axis; the side of the overhang is not reported.
Vec3 infer_box_penetration_dir(const Vec3& box_min, const Vec3& box_max, const Vec3& host_min,
                               const Vec3& host_max) {
    double best = 1e-6;
    std::optional<std::size_t> axis;
    for (std::size_t k = 0; k < 3; ++k) {
        const double overhang =
            std::max(box_max[k] - host_max[k], 0.0) + std::max(host_min[k] - box_min[k], 0.0);
        if (overhang > best) {
            best = overhang;
            axis = k;
        }
    }
    // Without an overhang above 1e-6 the box's thinnest side decides: sizes 1, 0.2, 2 give y. Ties
    // prefer x, then y.
    if (!axis) {
        const double sx = std::fabs(box_max[0] - box_min[0]);
        const double sy = std::fabs(box_max[1] - box_min[1]);
        const double sz = std::fabs(box_max[2] - box_min[2]);
        axis = std::min(sx, sy) > sz ? 2 : (sx > sy ? 1 : 0);
    }
    Vec3 out{0.0, 0.0, 0.0};
    out[*axis] = 1.0;
    return out;
}

} // namespace geom

} // namespace tessik::geometry::router::voids
