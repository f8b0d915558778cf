/*
 * Turns one opening, given as a box, a framed mesh or a plain mesh, into a stacked prism in the
 * host's local frame, or into nothing when it does not qualify. A mesh is repaired if it is not a
 * closed manifold, reconciled with the host's vertices, welded and handed to `detect_prism`. A box
 * becomes a single slab directly, unless reconciling its corners succeeds; it then takes the mesh
 * path. The welding and detection result is kept in a memo per thread, keyed by the geometry it
 * was computed from.
 */
#include "router/voids/prism_cut/opening_prism.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "input_memo.hpp"
#include "math/saturating.hpp"
#include "router/voids/malformed_opening_repair.hpp"
#include "router/voids/prism_cut/detect.hpp"
#include "router/voids/synthesis/host_vertices.hpp"
#include "router/voids/synthesis/membranes.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

constexpr double MIN_BOX_EXTENT = 1e-4;
constexpr double WELD_STEP = 1e-6;

// The z axis when |z| is strictly largest, else y when |y| > |x|, else x.
int axis_by_direction(const Vec3& d) {
    const double x = std::fabs(d[0]), y = std::fabs(d[1]), z = std::fabs(d[2]);
    if (z > std::max(x, y)) return 2;
    if (y > x) return 1;
    return 0;
}

// The thinnest axis: z when strictly thinnest, else y when thinner than x, else x.
int thinnest_axis(const Vec3& extent) {
    if (extent[2] < std::min(extent[0], extent[1])) return 2;
    if (extent[1] < extent[0]) return 1;
    return 0;
}

Vec3 unit_axis(int a) {
    Vec3 e{};
    e[std::size_t(a)] = 1.0;
    return e;
}

Vec3 thinnest_axis_of(const Mesh& mesh) {
    const auto [lo, hi] = mesh.bounds();
    return unit_axis(
        thinnest_axis({double(hi[0]) - lo[0], double(hi[1]) - lo[1], double(hi[2]) - lo[2]}));
}

struct InPlane {
    Vec3d u;
    Vec3d v;
};

// Completes e to a right-handed set, u x v = e, for a unit e. The helper g switches to y when e is
// close to z, since the cross product would otherwise vanish. For e = z this gives u = x and v =
// y; for e = y it gives u = -x and v = z, so u can run against a world axis.
std::optional<InPlane> in_plane_axes(const Vec3d& e) {
    const Vec3d g = std::fabs(e.z) < 0.9 ? Vec3d{0, 0, 1} : Vec3d{0, 1, 0};
    const Vec3d u = cross(g, e);
    const double lu = length(u);
    if (!std::isfinite(lu) || lu < 1e-12) return std::nullopt;
    const Vec3d un = u * (1.0 / lu);
    const Vec3d v = cross(e, un);
    const double lv = length(v);
    if (!std::isfinite(lv) || lv < 1e-12) return std::nullopt;
    return InPlane{un, v * (1.0 / lv)};
}

// Corner k takes the maximum on axis j when bit j of k is set; wound outwards.
Mesh box_mesh(const Vec3& lo, const Vec3& hi, const Vec3& host_origin) {
    // The order of the corners carries the outward winding. Triangle 0, 2, 3 runs from the low
    // corner to maximum y and then to maximum x and y, all at minimum z, so its normal points to
    // -z.
    static constexpr std::uint32_t TRIANGLES[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6,
                                                    0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3,
                                                    0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    Mesh m;
    m.origin = host_origin;
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 3; ++j)
            m.positions.push_back(
                static_cast<float>((k >> j & 1) ? hi[std::size_t(j)] : lo[std::size_t(j)]));
    m.indices.assign(std::begin(TRIANGLES), std::end(TRIANGLES));
    return m;
}

// A point's weld key: each coordinate in steps of 1e-6, halves away from zero.
using WeldKey = std::array<std::int64_t, 3>;

// Points share a key by cell, not by distance: 0.6e-6 and 1.4e-6 both round to 1, while 0.4e-6 and
// 0.6e-6 round to 0 and 1 and stay apart.
WeldKey weld_key(const Vec3d& p) {
    return {math::round_to_i64(p.x / WELD_STEP), math::round_to_i64(p.y / WELD_STEP),
            math::round_to_i64(p.z / WELD_STEP)};
}

// The prism of `working` moved by `shift`, its corners welded on the 1e-6 grid; nothing when a
// position is not finite, a corner is out of range or the shape is no prism.
std::optional<PrismFrame> welded_prism(const Mesh& working, const Vec3d& shift) {
    const std::size_t vertices = working.positions.size() / 3;
    std::vector<Vec3d> points(vertices);
    for (std::size_t i = 0; i < vertices; ++i) {
        const Vec3d p = Vec3d{working.positions[3 * i], working.positions[3 * i + 1],
                              working.positions[3 * i + 2]} +
                        shift;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
        points[i] = p;
    }
    const std::size_t triangles = working.indices.size() / 3;
    double volume = 0.0;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* c = &working.indices[3 * t];
        if (c[0] >= vertices || c[1] >= vertices || c[2] >= vertices) return std::nullopt;
        // Each term is six times the signed volume of the tetrahedron from the origin to the
        // triangle. For a closed mesh the sum does not depend on where the origin lies, and it is
        // positive when the triangles wind outwards.
        volume += dot(points[c[0]], cross(points[c[1]], points[c[2]]));
    }
    volume /= 6.0;

    std::vector<Vec3d> distinct;
    std::vector<std::uint32_t> welded(vertices);
    FlatMap<WeldKey, std::uint32_t> first;
    for (std::size_t i = 0; i < vertices; ++i) {
        bool inserted = false;
        // The first point of a cell stands for all later ones, without averaging, so the kept
        // positions depend on vertex order.
        std::uint32_t& id = first.find_or_insert(weld_key(points[i]), inserted);
        if (inserted) {
            id = static_cast<std::uint32_t>(distinct.size());
            distinct.push_back(points[i]);
        }
        welded[i] = id;
    }
    std::vector<std::array<std::uint32_t, 3>> tris;
    tris.reserve(triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::array<std::uint32_t, 3> w = {welded[working.indices[3 * t]],
                                                welded[working.indices[3 * t + 1]],
                                                welded[working.indices[3 * t + 2]]};
        // A triangle with two corners welded together has collapsed to a segment or a point. It is
        // left out here, though its share is already in `volume`, which was summed over the
        // unwelded corners.
        if (w[0] == w[1] || w[1] == w[2] || w[0] == w[2]) continue;
        tris.push_back(w);
    }
    return detect_prism(distinct, tris, volume);
}

// `given` is the frame's depth axis or the opening's own direction, when it has one.
std::optional<PrismFrame> prepare_mesh(const Mesh& source, const std::optional<Vec3>& given,
                                       const Mesh& host, const host_vertices::HostBox* host_box) {
    Mesh repaired;
    const Mesh* mesh = &source;
    // Repair is tried once, and its result must pass the same test or the opening is refused.
    if (!malformed_opening_repair::cutter_is_closed_manifold(source)) {
        repaired =
            synthesis::remove_internal_membrane(source, given ? *given : thinnest_axis_of(source));
        if (!malformed_opening_repair::cutter_is_closed_manifold(repaired)) return std::nullopt;
        mesh = &repaired;
    }
    // Without a given direction, the thinnest axis is taken again from the chosen mesh, because
    // the repair may have changed its bounds.
    const Vec3 direction = given ? *given : thinnest_axis_of(*mesh);
    Mesh translated = translate_cutter_mesh(*mesh, host.origin);
    const Vec3d d{direction[0], direction[1], direction[2]};
    const double len = length(d);
    // Written so that a NaN length is refused along with a zero one.
    if (!(len > 1e-12)) return std::nullopt;
    const Vec3d e = d * (1.0 / len);
    const bool reconciled = host_vertices::reconcile_positions_with_host_vertices(
        translated, host, {e.x, e.y, e.z}, host_box);
    const Mesh& working = reconciled ? translated : *mesh;
    // Reconciled positions are already relative to the host's origin and need no shift. Otherwise
    // the chosen mesh keeps its own positions and the difference of origins is added in double
    // precision: with origins 10 and 4 on an axis, the shift is 6 and a position of 1 lands at 7.
    const Vec3d shift =
        reconciled ? Vec3d{}
                   : Vec3d{working.origin[0] - host.origin[0], working.origin[1] - host.origin[1],
                           working.origin[2] - host.origin[2]};

    // What follows reads only the working mesh's positions and triangles and the shift; the parts
    // of an aggregate each ask it again of the same openings, which their far parts leave as
    // they are.
    thread_local input_memo::Memo<std::optional<PrismFrame>> memo(input_memo::CAPACITY,
                                                                  input_memo::MAX_KEY_BYTES);
    // The key has to hold everything `welded_prism` reads. An input added there but not here would
    // let a frame of another opening be recalled.
    thread_local input_memo::Key key;
    key.clear();
    key.add(std::span<const float>(working.positions));
    key.add(std::span<const std::uint32_t>(working.indices));
    key.add_value(shift);
    std::optional<PrismFrame> frame =
        input_memo::recall(memo, key, [&] { return welded_prism(working, shift); });
    key.trim();
    return frame;
}

// Takes the box to host coordinates and always extrudes it along a world axis; a tilted direction
// only selects the nearest one, so (0.6, 0, 0.8) gives z. With no direction, extents 1, 0.2 and 2
// give y.
std::optional<PrismFrame> prepare_box(const BoxCutter& box, const Mesh& host,
                                      const host_vertices::HostBox* host_box) {
    Vec3 lo{}, hi{}, extent{};
    for (std::size_t k = 0; k < 3; ++k) {
        lo[k] = box.min[k] - host.origin[k];
        hi[k] = box.max[k] - host.origin[k];
        extent[k] = hi[k] - lo[k];
        // The negated comparison also refuses an inverted box: a minimum of 2 and a maximum of 1
        // give an extent of -1.
        if (!std::isfinite(lo[k]) || !std::isfinite(hi[k]) || !(extent[k] >= MIN_BOX_EXTENT))
            return std::nullopt;
    }
    const int a = box.direction ? axis_by_direction(*box.direction) : thinnest_axis(extent);
    const Vec3 axis = unit_axis(a);
    const Vec3d e{axis[0], axis[1], axis[2]};
    const std::optional<InPlane> plane = in_plane_axes(e);
    if (!plane) return std::nullopt;

    // The corners are already relative to the host, so the origin is zero while they are
    // reconciled. It becomes the host's origin before `prepare_mesh`, whose shift between the two
    // origins is then zero and does not move the corners twice.
    Mesh mesh = box_mesh(lo, hi, {0.0, 0.0, 0.0});
    if (host_vertices::reconcile_positions_with_host_vertices(mesh, host, axis, host_box)) {
        mesh.origin = host.origin;
        return prepare_mesh(mesh, axis, host, host_box);
    }

    // All eight corners are projected because u may be a negated world axis: with e = y, an x
    // range of 1 to 3 becomes a u range of -3 to -1.
    double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    for (int k = 0; k < 8; ++k) {
        const Vec3d p{(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]};
        const double u = dot(p, plane->u), v = dot(p, plane->v);
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
    }
    PrismFrame f;
    // As e is a positive world axis, depth equals that coordinate, and the minimum extent checked
    // above keeps the two levels ascending.
    f.levels = {lo[std::size_t(a)], hi[std::size_t(a)]};
    f.rings = {{{umin, vmin}, {umax, vmin}, {umax, vmax}, {umin, vmax}}};
    f.areas = {(umax - umin) * (vmax - vmin)};
    f.interiors = {{(umin + umax) * 0.5, (vmin + vmax) * 0.5}};
    f.u_axis = plane->u;
    f.v_axis = plane->v;
    f.w_axis = e;
    f.uv_min = {umin, vmin};
    f.uv_max = {umax, vmax};
    return f;
}

} // namespace

// A framed opening always passes its depth axis as the direction, while a plain mesh may have none
// and then falls back to its thinnest axis.
std::optional<PrismFrame> prepare_prism(const CutterKind& opening, const Mesh& host,
                                        const host_vertices::HostBox* host_box) {
    if (const auto* box = std::get_if<BoxCutter>(&opening.value))
        return prepare_box(*box, host, host_box);
    if (const auto* framed = std::get_if<FramedCutter>(&opening.value))
        return prepare_mesh(framed->mesh, framed->frame.depth, host, host_box);
    const auto& mesh = std::get<MeshCutter>(opening.value);
    return prepare_mesh(mesh.mesh, mesh.direction, host, host_box);
}

} // namespace tessik::geometry::router::voids::prism_cut
