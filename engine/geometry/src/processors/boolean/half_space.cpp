// Half-space lowering and clipping, and the cap that closes the section a clip leaves open.
//
// The cap works on a welded copy of the clipped mesh's vertices: clipped triangles carry their own
// corners, so section loops only appear once coincident corners share one canonical index.
// Boundary edges (directed edges without a twin) whose two ends lie near the plane are the
// section; they are chained into loops, nested by even-odd depth, and every even-depth loop is
// triangulated with its odd-depth children as holes.
#include "processors/boolean/half_space.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "csg/clipping_processor.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "triangulation.hpp"

namespace tessik::geometry::processors {

namespace {

using V = core::IfcType::Variant;

Error fail(std::string message) {
    return Error::geometry(std::move(message));
}

Point3 unit(const Point3& v) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Any depth of typed-value wrappers around an enumeration.
bool reads_false(const core::AttributeValue& value) {
    const auto text = value.unwrapped().as_enum();
    return text && (*text == "F" || *text == "FALSE");
}

} // namespace

namespace operand_refs {

Result<core::DecodedEntity> required_ref(const core::DecodedEntity& entity, std::size_t index,
                                         core::EntityDecoder& decoder, std::string_view missing,
                                         std::string_view unresolved, bool null_is_missing) {
    // The index is tested before the attribute is read. When null_is_missing is false, a null goes
    // on to resolve_ref and does not give the `missing` message here.
    if (entity.attribute_count() <= index ||
        (null_is_missing && entity.get(index)->unwrapped().is<core::AttributeValue::Null>()))
        return std::unexpected(fail(std::string(missing)));
    auto resolved = decoder.resolve_ref(*entity.get(index));
    if (!resolved) return std::unexpected(Error(std::move(resolved.error())));
    if (!*resolved) return std::unexpected(fail(std::string(unresolved)));
    return std::move(**resolved);
}

Result<placement::Matrix> placement_matrix(const core::DecodedEntity& record,
                                           core::EntityDecoder& decoder) {
    auto axes = placement::Axis2Placement::read_3d(record, decoder);
    if (!axes) return std::unexpected(Error(axes.error()));
    return axes->matrix();
}

} // namespace operand_refs

Result<HalfSpacePlan> HalfSpacePlan::lower(const core::DecodedEntity& half_space,
                                           core::EntityDecoder& decoder) {
    auto plane =
        operand_refs::required_ref(half_space, 0, decoder, "HalfSpaceSolid missing BaseSurface",
                                   "Failed to resolve BaseSurface", true);
    if (!plane) return std::unexpected(std::move(plane.error()));
    HalfSpacePlan plan;
    // Only an explicit F or FALSE clears the flag; an absent attribute or one of another kind
    // leaves it true.
    plan.agreement = !(half_space.attribute_count() > 1 && reads_false(*half_space.get(1)));
    if (plane->ifc_type.variant() != V::IfcPlane)
        return std::unexpected(fail(
            fmt::format("Expected IfcPlane for HalfSpaceSolid, got {}", plane->ifc_type.name())));
    auto position = operand_refs::required_ref(*plane, 0, decoder, "IfcPlane missing Position",
                                               "Failed to resolve Plane position", true);
    if (!position) return std::unexpected(std::move(position.error()));
    auto m = operand_refs::placement_matrix(*position, decoder);
    if (!m) return std::unexpected(std::move(m.error()));
    // Column 3 of the placement matrix is the origin and column 2 its Z axis, which is the normal
    // of an IfcPlane.
    plan.point = {m->at(0, 3), m->at(1, 3), m->at(2, 3)};
    plan.normal = unit({m->at(0, 2), m->at(1, 2), m->at(2, 2)});
    return plan;
}

Point3 HalfSpacePlan::kept_normal() const {
    const Point3 n = agreement ? normal : Point3{-normal[0], -normal[1], -normal[2]};
    return unit(n);
}

// The result of capping is not reported: a section that could not be closed still comes back as a
// clipped mesh, not as an error. Callers that need a closed solid have to check for it themselves.
Result<Mesh> HalfSpacePlan::clip(const Mesh& host) const {
    const Point3 n = kept_normal();
    // The service works in the mesh's origin-relative coordinates.
    const Point3 q = {point[0] - host.origin[0], point[1] - host.origin[1],
                      point[2] - host.origin[2]};
    csg::ClippingProcessor clipper{.failures = {}, .epsilon = 1e-6, .unit_scale = 1.0};
    Mesh clipped = clipper.clip_mesh(host, csg::Plane{q, n});
    // Origin and frame flag are copied from the host because the clipped positions are still
    // relative to that origin; without them the mesh would be read in the wrong place.
    clipped.origin = host.origin;
    clipped.in_rtc_frame = host.in_rtc_frame;
    (void)halfspace_cap::cap_half_space_clip(clipped, q, n);
    return clipped;
}

} // namespace tessik::geometry::processors

namespace tessik::geometry::halfspace_section_weld {

namespace {

using processors::Point3;

// Rounds to the nearest multiple of t. NaN maps to cell 0 and huge quotients saturate, because
// casting a double outside the int64 range is undefined behaviour.
std::int64_t cell(double v, double t) {
    const double r = std::round(v / t);
    if (std::isnan(r)) return 0;
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

struct Key {
    std::int64_t x, y, z;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(k.y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(k.z) + 0x85EBCA77C2B2AE63ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

Point3 vertex(const Mesh& mesh, std::size_t i) {
    return {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
}

double distance(const Point3& p, const Point3& q, const Point3& n) {
    return std::fabs((p[0] - q[0]) * n[0] + (p[1] - q[1]) * n[1] + (p[2] - q[2]) * n[2]);
}

} // namespace

// The bound grows with the coordinates, as float rounding does. For p and q both at z = 1000 and n
// = (0, 0, 1) it is 2000 / 2^20, about 0.0019; near the origin it shrinks towards zero and only
// slack remains.
bool on_plane(const Point3& p, const Point3& q, const Point3& n, double slack) {
    const double bound = std::ldexp((std::fabs(p[0]) + std::fabs(q[0])) * std::fabs(n[0]) +
                                        (std::fabs(p[1]) + std::fabs(q[1])) * std::fabs(n[1]) +
                                        (std::fabs(p[2]) + std::fabs(q[2])) * std::fabs(n[2]),
                                    -20);
    return distance(p, q, n) <= bound + slack;
}

// Two vertices merge when all three coordinates round to the same cell: at tolerance 0.001, x =
// 0.0104 and x = 0.0096 both land in cell 10. Indices into positions, near and the local planar
// list run in step, so an entry must be added to all three together.
SectionWeld weld_section(const Mesh& mesh, const Point3& point, const Point3& unit_normal,
                         double tolerance) {
    SectionWeld out;
    const std::size_t count = mesh.vertex_count();
    out.remap.reserve(count);
    std::vector<std::uint8_t> planar;
    std::unordered_map<Key, std::uint32_t, KeyHash> cells;
    cells.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Point3 p = vertex(mesh, i);
        const Key key{cell(p[0], tolerance), cell(p[1], tolerance), cell(p[2], tolerance)};
        const bool flat = on_plane(p, point, unit_normal);
        const bool near = distance(p, point, unit_normal) <= tolerance;
        // The current size of positions is the index a new cell will get; for a known cell the
        // argument is ignored and the earlier index comes back.
        const auto [it, inserted] =
            cells.try_emplace(key, static_cast<std::uint32_t>(out.positions.size()));
        if (inserted) {
            out.positions.push_back(p);
            out.near.push_back(near ? 1 : 0);
            planar.push_back(flat ? 1 : 0);
        } else if (!planar[it->second] && flat) {
            // The first vertex on the plane replaces an off-plane one as the cell's position, and
            // later ones do not move it again. The index stays the same, so remap entries already
            // written remain valid.
            out.positions[it->second] = p;
            out.near[it->second] = 1;
            planar[it->second] = 1;
        }
        out.remap.push_back(it->second);
    }
    return out;
}

void snap_to_section(Mesh& mesh, const Point3& point, const Point3& unit_normal,
                     const SectionWeld& weld) {
    // Cap vertices are appended after the weld was built and have no remap entry, so the loop ends
    // at the shorter of the two counts.
    const std::size_t count = std::min(mesh.vertex_count(), weld.remap.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = weld.remap[i];
        if (c >= weld.positions.size() || !weld.near[c]) continue;
        // Tested for the mesh vertex itself, not its cell: a vertex that shares a cell with a
        // section vertex but lies off the plane keeps its place.
        if (!on_plane(vertex(mesh, i), point, unit_normal, std::numeric_limits<double>::min()))
            continue;
        for (int k = 0; k < 3; ++k)
            mesh.positions[3 * i + k] = static_cast<float>(weld.positions[c][k]);
    }
}

} // namespace tessik::geometry::halfspace_section_weld

namespace tessik::geometry::halfspace_cap {

namespace {

using processors::Point3;

Point3 sub(const Point3& a, const Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot3(const Point3& a, const Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Point3 cross3(const Point3& a, const Point3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Point3 normalised(const Point3& v) {
    const double len = std::sqrt(dot3(v, v));
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Even-odd containment with a ray towards +x.
bool inside(const Vec2d& p, std::span<const Vec2d> ring) {
    bool in = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Vec2d& a = ring[j];
        const Vec2d& b = ring[i];
        // Exactly one end must lie above p.y, so horizontal edges never reach the division, and a
        // vertex shared by two edges is not counted twice as the ray passes it.
        if ((p.y < a.y) != (p.y < b.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y))
            in = !in;
    }
    return in;
}

// Signed area, positive for a counter-clockwise ring: the unit square gives 1, and -1 when walked
// the other way. The capping code uses the sign to fix ring directions.
double shoelace(std::span<const Vec2d> ring) {
    double sum = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Vec2d& a = ring[i];
        const Vec2d& b = ring[(i + 1) % ring.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return 0.5 * sum;
}

} // namespace

bool caps_disabled() {
    static const bool disabled = std::getenv("TESSIK_HALFSPACE_CAP_OFF") != nullptr;
    return disabled;
}

// The early returns leave the mesh as it was. Once triangulation starts, false can also mean that
// some loops were capped and others not, so a caller must not read false as "unchanged".
bool cap_half_space_clip(Mesh& mesh, const Point3& point, const Point3& normal_in) {
    if (caps_disabled()) return false;
    // Fewer than three vertices (nine floats) cannot hold a triangle.
    if (mesh.indices.size() < 3 || mesh.positions.size() <= 8) return false;
    if (std::sqrt(dot3(normal_in, normal_in)) <= 1e-12) return false;
    const Point3 n = normalised(normal_in);

    const auto [lo, hi] = mesh.bounds();
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Scales with the mesh: a diagonal of 10 gives 1e-4, and anything under 0.1 gets the floor of
    // 1e-6.
    const double tolerance = std::max(static_cast<double>(diagonal) * 1e-5, 1e-6);
    const auto weld = halfspace_section_weld::weld_section(mesh, point, n, tolerance);

    std::unordered_set<std::uint64_t> edges;
    edges.reserve(mesh.indices.size());
    auto edge_key = [](std::uint32_t a, std::uint32_t b) {
        // The start vertex sits in the high half and the end in the low half, so (1, 2) and (2, 1)
        // are different keys and a twin can be looked up by swapping them.
        return (static_cast<std::uint64_t>(a) << 32) | b;
    };
    const std::size_t vertices = mesh.vertex_count();
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (mesh.indices[t] >= vertices || mesh.indices[t + 1] >= vertices ||
            mesh.indices[t + 2] >= vertices)
            continue;
        const std::uint32_t a = weld.remap[mesh.indices[t]];
        const std::uint32_t b = weld.remap[mesh.indices[t + 1]];
        const std::uint32_t c = weld.remap[mesh.indices[t + 2]];
        // A triangle that collapsed in the weld must not add edges: with a == b it would insert
        // both (b, c) and (c, b), and a real boundary edge beside it would then seem to have a
        // twin.
        if (a == b || b == c || a == c) continue;
        edges.insert(edge_key(a, b));
        edges.insert(edge_key(b, c));
        edges.insert(edge_key(c, a));
    }

    constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> next(weld.positions.size(), NONE);
    std::vector<std::uint32_t> starts;
    for (const std::uint64_t e : edges) {
        const auto u = static_cast<std::uint32_t>(e >> 32);
        const auto v = static_cast<std::uint32_t>(e & 0xFFFFFFFFu);
        if (edges.contains(edge_key(v, u))) continue;
        // Open edges away from the plane are gaps the host already had or other borders, not part
        // of the section, so they are left alone.
        if (!weld.near[u] || !weld.near[v]) continue;
        // With two ways out of a vertex the loop would be ambiguous, so capping gives up before
        // anything has been added to the mesh.
        if (next[u] != NONE) return false;
        next[u] = v;
        starts.push_back(u);
    }
    // Loop starts in index order, so caps do not depend on the hash set's order.
    std::sort(starts.begin(), starts.end());

    std::vector<std::vector<std::uint32_t>> loops;
    std::vector<std::uint8_t> visited(weld.positions.size(), 0);
    bool open = false;
    // Follows next from each unvisited start. With 4 to 7, 7 to 9 and 9 to 4 the loop is {4, 7,
    // 9}.
    for (const std::uint32_t start : starts) {
        if (visited[start]) continue;
        std::vector<std::uint32_t> loop;
        std::uint32_t at = start;
        bool closed = false;
        while (true) {
            visited[at] = 1;
            loop.push_back(at);
            const std::uint32_t to = next[at];
            if (to == start) {
                closed = true;
                break;
            }
            // A dead end, or a step into a vertex already walked that is not the start, means the
            // chain does not close. The section is then marked open, but closed loops found
            // elsewhere are still capped.
            if (to == NONE || visited[to]) break;
            at = to;
        }
        if (!closed) {
            open = true;
            continue;
        }
        if (loop.size() >= 3) loops.push_back(std::move(loop));
    }
    if (loops.empty()) return false;

    // Takes the axis along which n is smallest, so the cross product with n stays well away from
    // zero length.
    const std::size_t helper =
        (std::fabs(n[0]) <= std::fabs(n[1]) && std::fabs(n[0]) <= std::fabs(n[2]))
            ? 0
            : (std::fabs(n[1]) <= std::fabs(n[2]) ? 1 : 2);
    Point3 axis{0.0, 0.0, 0.0};
    axis[helper] = 1.0;
    const Point3 u = normalised(cross3(axis, n));
    // With u and v built this way, u x v equals -n, so a counter-clockwise ring in this frame
    // faces along `down`, as the cap has to. For n = (0, 0, 1), u is (0, -1, 0) and v is (-1, 0,
    // 0).
    const Point3 v = normalised(cross3(u, n));
    // Measuring from a section vertex keeps the 2D coordinates small even when the mesh lies far
    // from zero.
    const Point3 o = weld.positions[loops[0][0]];
    std::vector<std::vector<Vec2d>> rings;
    rings.reserve(loops.size());
    for (const auto& loop : loops) {
        std::vector<Vec2d> ring;
        ring.reserve(loop.size());
        for (const std::uint32_t c : loop) {
            const Point3 d = sub(weld.positions[c], o);
            ring.push_back({dot3(d, u), dot3(d, v)});
        }
        rings.push_back(std::move(ring));
    }
    // Counts the other rings that contain a ring's first point, which settles nesting as long as
    // rings do not cross. An outline, a hole in it and an island in the hole get 0, 1 and 2, so
    // the island is capped as an outline of its own.
    std::vector<std::size_t> depth(rings.size(), 0);
    for (std::size_t i = 0; i < rings.size(); ++i)
        for (std::size_t j = 0; j < rings.size(); ++j)
            if (i != j && inside(rings[i][0], rings[j])) ++depth[i];

    const Point3 down = {-n[0], -n[1], -n[2]};
    bool outer_seen = false;
    bool all_triangulated = true;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        if (depth[i] % 2 != 0) continue;
        outer_seen = true;
        // The canonical vertex behind every ring point, in the order handed to the triangulator.
        std::vector<std::uint32_t> behind = loops[i];
        std::vector<Vec2d> outer = rings[i];
        // Outlines are made counter-clockwise and holes clockwise. The vertex ids are reversed
        // together with the points, otherwise behind[k] would name the wrong corner.
        if (shoelace(outer) < 0.0) {
            std::reverse(outer.begin(), outer.end());
            std::reverse(behind.begin(), behind.end());
        }
        std::vector<Vec2d> ring_points = outer;
        std::vector<std::vector<Vec2d>> holes;
        for (std::size_t j = 0; j < rings.size(); ++j) {
            // Exactly one level deeper and inside this outline: a hole of a separate outline fails
            // the second test, and a deeper island fails the first.
            if (depth[j] != depth[i] + 1 || !inside(rings[j][0], rings[i])) continue;
            std::vector<Vec2d> hole = rings[j];
            std::vector<std::uint32_t> hole_ids = loops[j];
            if (shoelace(hole) > 0.0) {
                std::reverse(hole.begin(), hole.end());
                std::reverse(hole_ids.begin(), hole_ids.end());
            }
            // Points and ids are appended in the same order, outline first and then each hole,
            // which keeps ring_points[k] and behind[k] paired.
            ring_points.insert(ring_points.end(), hole.begin(), hole.end());
            behind.insert(behind.end(), hole_ids.begin(), hole_ids.end());
            holes.push_back(std::move(hole));
        }
        auto tri =
            triangulation::refined_impl(outer, holes, std::numeric_limits<std::size_t>::max());
        if (!tri) {
            // One failed outline does not stop the rest, but it makes the final answer false.
            all_triangulated = false;
            continue;
        }
        // Taken before any cap vertex is added, because the triangulator's indices count from
        // zero. The cap gets vertices of its own, since its normal differs from that of the walls.
        const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
        std::vector<Point3> lifted;
        lifted.reserve(tri->points.size());
        for (std::size_t k = 0; k < tri->points.size(); ++k) {
            // Both the index and the exact coordinates must match a ring point, so a point the
            // triangulator added or moved is not mistaken for a section corner.
            const Vec2d& p = tri->points[k];
            // A section vertex keeps its own position, so the cap meets the cut walls exactly;
            // interior points are lifted from the plane frame.
            const Point3 q =
                k < ring_points.size() && ring_points[k] == p
                    ? weld.positions[behind[k]]
                    : Point3{o[0] + p.x * u[0] + p.y * v[0], o[1] + p.x * u[1] + p.y * v[1],
                             o[2] + p.x * u[2] + p.y * v[2]};
            lifted.push_back(q);
            mesh.add_vertex(q, down);
        }
        for (std::size_t t = 0; t + 2 < tri->indices.size(); t += 3) {
            const std::size_t a = tri->indices[t], b = tri->indices[t + 1], c = tri->indices[t + 2];
            const Point3 face = cross3(sub(lifted[b], lifted[a]), sub(lifted[c], lifted[a]));
            // Swapping b and c turns a triangle that faces along n. A zero-area triangle gives 0
            // and keeps its order.
            const bool keep = dot3(face, down) >= 0.0;
            mesh.indices.push_back(base + static_cast<std::uint32_t>(a));
            mesh.indices.push_back(base + static_cast<std::uint32_t>(keep ? b : c));
            mesh.indices.push_back(base + static_cast<std::uint32_t>(keep ? c : b));
        }
    }
    if (open || !outer_seen || !all_triangulated) return false;
    // Runs last, and only for a fully closed section: wall vertices on the plane move to the same
    // weld positions the cap corners were built from, so both sides of the seam agree.
    halfspace_section_weld::snap_to_section(mesh, point, n, weld);
    return true;
}

} // namespace tessik::geometry::halfspace_cap
