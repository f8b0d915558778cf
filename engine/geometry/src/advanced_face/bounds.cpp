/*
 * Reads a face's bounds into 3D point loops and groups them into regions. Each bound is resolved,
 * its loop read by type and turned to the bound's sense; then either several outer bounds are
 * nested by containment in one shared 2D frame, or the loops become a single region. The single
 * region is also the fallback when outer bounds are not coplanar. Polygons are implicitly closed,
 * the last point joining the first, throughout the 2D helpers.
 */
#include "advanced_face/bounds.hpp"

#include "advanced_face/edge_loop.hpp"
#include "bound_errors.hpp"
#include "record_values.hpp"
#include "tessik/geometry/processors/tessellated.hpp"
#include "triangulation.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

namespace tessik::geometry::advanced_face::bounds {

namespace {

using core::AttributeValue;
using core::IfcType;
using Loop = std::vector<Vec3d>;

// The points are already in the bound's sense, and face_regions stores only loops of three or
// more.
struct CollectedLoop {
    bool outer = false;
    Loop points;
};

// Lexicographic (x, y, z) under the total order of doubles, so NaNs sort reproducibly.
std::strong_ordering compare_points(Vec3d a, Vec3d b) {
    if (auto c = std::strong_order(a.x, b.x); c != 0) return c;
    if (auto c = std::strong_order(a.y, b.y); c != 0) return c;
    return std::strong_order(a.z, b.z);
}

// Needs a non-empty loop. The result does not depend on which vertex the loop starts at, which
// makes it a stable tie-breaker between loops of equal area.
Vec3d smallest_vertex(const Loop& loop) {
    Vec3d best = loop.front();
    for (const Vec3d& p : loop)
        if (compare_points(p, best) < 0) best = p;
    return best;
}

// One region from the loops in bound order: the last outer bound is the outer loop (earlier
// ones become holes); without one, the inner loop of greatest area takes its place.
FaceBounds single_region(std::vector<CollectedLoop> loops) {
    FaceBounds region;
    std::vector<Loop> demoted, inner;
    for (CollectedLoop& loop : loops) {
        if (loop.outer) {
            // Outer bounds A, B, C in that order end with C as the outer loop and A, B as the
            // first holes.
            if (region.outer) demoted.push_back(std::move(*region.outer));
            region.outer = std::move(loop.points);
        } else {
            inner.push_back(std::move(loop.points));
        }
    }
    if (region.outer) {
        region.holes = std::move(demoted);
        for (Loop& l : inner) region.holes.push_back(std::move(l));
        return region;
    }
    // With no loops at all the region comes back without an outer loop.
    if (inner.empty()) return region;
    std::size_t best = 0;
    double best_area = projected_area(inner[0]);
    Vec3d best_corner = smallest_vertex(inner[0]);
    for (std::size_t i = 1; i < inner.size(); ++i) {
        const double area = projected_area(inner[i]);
        const Vec3d corner = smallest_vertex(inner[i]);
        // Area decides first. Of areas 4, 9 and 9 the last two tie, and the loop whose smallest
        // vertex is greater wins.
        auto c = std::strong_order(area, best_area);
        if (c == 0) c = compare_points(corner, best_corner);
        // A complete tie goes to the later loop.
        if (c >= 0) {
            best = i;
            best_area = area;
            best_corner = corner;
        }
    }
    region.outer = std::move(inner[best]);
    // The last loop fills the gap, so hole order can change: picking B from A, B, C, D leaves A,
    // D, C. The check avoids moving a loop onto itself.
    if (best + 1 != inner.size()) inner[best] = std::move(inner.back());
    inner.pop_back();
    region.holes = std::move(inner);
    return region;
}

// Even-odd crossings of a horizontal ray towards +x.
bool inside(Vec2d q, std::span<const Vec2d> poly) {
    bool in = false;
    // j trails i, so the first pair is the closing edge. For an empty polygon j wraps, but the
    // body never runs.
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vec2d a = poly[j], b = poly[i];
        // A vertex level with q counts as below it, so a ray through a vertex is not counted
        // twice, and horizontal edges drop out before the division by b.y - a.y. Points on the
        // boundary go either way: in the square from 0 to 2, (1, 0) is inside and (1, 2) is not.
        if ((a.y > q.y) == (b.y > q.y)) continue;
        const double x = a.x + (q.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x > q.x) in = !in;
    }
    return in;
}

double boundary_distance(Vec2d q, std::span<const Vec2d> poly) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vec2d a = poly[j], ab = poly[i] - a, aq = q - a;
        // The floor keeps a zero-length edge from dividing by zero; t becomes 0 and the distance
        // is measured to the point itself.
        const double len2 = std::max(ab.x * ab.x + ab.y * ab.y, 0x1p-1022);
        const double t = std::clamp((aq.x * ab.x + aq.y * ab.y) / len2, 0.0, 1.0);
        const Vec2d d{aq.x - t * ab.x, aq.y - t * ab.y};
        best = std::min(best, std::sqrt(d.x * d.x + d.y * d.y));
    }
    return best;
}

// The side of x relative to the line ab, with near-collinear points counted as on it.
int side(Vec2d a, Vec2d b, Vec2d x) {
    const Vec2d ab = b - a, ax = x - a;
    const double den = std::hypot(ab.x, ab.y) * std::hypot(ax.x, ax.y);
    // Zero when the line has no length or x coincides with a.
    if (!(den != 0)) return 0;
    // Dividing by both lengths leaves the sine of the angle, so the tolerance below is angular and
    // does not depend on the size of the face.
    const double s = cross(ab, ax) / den;
    if (std::abs(s) <= 1e-9) return 0;
    return s > 0 ? 1 : -1;
}

// Touching ends and collinear overlaps do not count: (0,0)-(2,2) crosses (0,2)-(2,0), but not a
// segment that stops at (1,1). Loops sharing part of an edge can therefore still nest.
bool properly_cross(Vec2d a, Vec2d b, Vec2d c, Vec2d d) {
    const int c_side = side(a, b, c), d_side = side(a, b, d);
    if (c_side == 0 || d_side == 0 || c_side == d_side) return false;
    const int a_side = side(c, d, a), b_side = side(c, d, b);
    return a_side != 0 && b_side != 0 && a_side != b_side;
}

Vec2d midpoint(Vec2d a, Vec2d b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// Starts inverted, lows at +infinity and highs at -infinity, so the first point sets all four
// sides.
struct Box {
    double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x;
    double hi_x = -lo_x, hi_y = -lo_x;
};

Box box_of(std::span<const Vec2d> poly) {
    Box b;
    for (const Vec2d& p : poly) {
        b.lo_x = std::min(b.lo_x, p.x);
        b.lo_y = std::min(b.lo_y, p.y);
        b.hi_x = std::max(b.hi_x, p.x);
        b.hi_y = std::max(b.hi_y, p.y);
    }
    return b;
}

// One loop in the frame shared by its siblings, with the values that contains would otherwise
// recompute for every pair.
struct Planar {
    std::vector<Vec2d> points;
    Box box;
    double area = 0;
    Vec2d interior;
};

// Whether loop j contains loop i: i's interior point, vertices and edge midpoints inside j (or
// on its boundary within tol), no proper edge crossing, and nothing of j deep inside i.
bool contains(const Planar& j, const Planar& i, double tol) {
    // The strict comparison stops two loops from containing each other; two identical loops each
    // become a region when nothing else surrounds them.
    if (!(j.area > i.area)) return false;
    // Every vertex of i lies inside j or within tol of it, so i's box lies in j's widened box.
    if (i.box.lo_x < j.box.lo_x - tol || i.box.hi_x > j.box.hi_x + tol ||
        i.box.lo_y < j.box.lo_y - tol || i.box.hi_y > j.box.hi_y + tol)
        return false;
    if (!inside(i.interior, j.points)) return false;
    // The distance test is needed because inside is one-sided on edges; a hole touching its outer
    // loop must still count as covered.
    auto covered = [&](Vec2d q) {
        return inside(q, j.points) || boundary_distance(q, j.points) <= tol;
    };
    const auto& pi = i.points;
    const auto& pj = j.points;
    for (std::size_t k = 0, prev = pi.size() - 1; k < pi.size(); prev = k++) {
        // The midpoint catches an edge whose ends both lie on j while its middle passes over a
        // notch in j.
        if (!covered(pi[k]) || !covered(midpoint(pi[prev], pi[k]))) return false;
    }
    for (std::size_t a = 0, pa = pi.size() - 1; a < pi.size(); pa = a++) {
        for (std::size_t c = 0, pc = pj.size() - 1; c < pj.size(); pc = c++) {
            if (properly_cross(pi[pa], pi[a], pj[pc], pj[c])) return false;
        }
    }
    // The reverse test finds a notch of j reaching into i, which the samples along i can miss.
    // Points within tol of i's edge are allowed, so shared edges pass.
    auto deep_in_i = [&](Vec2d q) { return inside(q, pi) && boundary_distance(q, pi) > tol; };
    for (std::size_t k = 0, prev = pj.size() - 1; k < pj.size(); prev = k++) {
        if (deep_in_i(pj[k]) || deep_in_i(midpoint(pj[prev], pj[k]))) return false;
    }
    return true;
}

// Several outer bounds of one plane composed by containment: loops inside an even number of
// others start regions, the rest are holes of their innermost container. None when the loops
// are not coplanar.
std::optional<std::vector<FaceBounds>>
outer_bound_regions(const std::vector<CollectedLoop>& loops) {
    // The largest loop, the later one on ties, supplies the plane and the 2D frame for the rest.
    std::size_t ref = 0;
    double ref_area = projected_area(loops[0].points);
    for (std::size_t i = 1; i < loops.size(); ++i) {
        const double area = projected_area(loops[i].points);
        if (area >= ref_area) {
            ref = i;
            ref_area = area;
        }
    }
    const Loop& reference = loops[ref].points;
    const Vec3d n = triangulation::calculate_polygon_normal(reference);
    const Vec3d p0 = reference.front();
    // r becomes the greatest distance from the first reference point, and both tolerances scale
    // with it.
    double r = 1e-9;
    for (const Vec3d& p : reference) {
        const double d = length(p - p0);
        if (d > r) r = d;
    }
    // For r = 10 the loops may stray 1.0001e-5 from the plane.
    const double flat = 1e-6 * r + 1e-9;
    // The reference loop is tested too, so a warped one fails. The negated comparison also turns a
    // NaN distance into a refusal to compose.
    for (const CollectedLoop& loop : loops)
        for (const Vec3d& p : loop.points)
            if (!(std::abs(dot(p - p0, n)) <= flat)) return std::nullopt;
    // Faces smaller than one unit use the tolerance of one unit, 1e-9.
    const double tol = std::max(r, 1.0) * 1e-9;

    // Loops projected through frames of their own would not have comparable coordinates.
    const triangulation::Projection frame = triangulation::project_to_2d(reference, n);
    std::vector<Planar> planar(loops.size());
    for (std::size_t i = 0; i < loops.size(); ++i) {
        planar[i].points = triangulation::project_into(loops[i].points, frame);
        planar[i].box = box_of(planar[i].points);
        planar[i].area = projected_area(loops[i].points);
        planar[i].interior = interior_point_2d(planar[i].points);
    }

    std::vector<FaceBounds> regions;
    constexpr std::size_t NO_REGION = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> region_of(loops.size(), NO_REGION);
    std::vector<std::vector<std::size_t>> containers(loops.size());
    for (std::size_t i = 0; i < loops.size(); ++i)
        for (std::size_t j = 0; j < loops.size(); ++j)
            if (j != i && contains(planar[j], planar[i], tol)) containers[i].push_back(j);
    // For A around B around C the container counts are 0, 1 and 2: A and C start regions and B
    // becomes a hole of A. This pass must finish before holes are placed, since a container may
    // come later in the list than its hole.
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (containers[i].size() % 2 != 0) continue;
        region_of[i] = regions.size();
        regions.push_back({loops[i].points, {}});
    }
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (containers[i].size() % 2 == 0) continue;
        // The container of least area is the innermost one.
        std::size_t innermost = containers[i].front();
        for (std::size_t j : containers[i])
            if (planar[j].area < planar[innermost].area) innermost = j;
        if (region_of[innermost] != NO_REGION)
            regions[region_of[innermost]].holes.push_back(loops[i].points);
    }
    return regions;
}

std::optional<Loop> poly_loop_points(const core::DecodedEntity& loop,
                                     core::EntityDecoder& decoder) {
    auto read = processors::tessellated::read_loop_points_by_id(loop.id, decoder);
    // The reader's own error is dropped; face_regions turns the missing value into a refusal
    // naming the face and the loop.
    if (!read) return std::nullopt;
    Loop out;
    out.reserve(read->size());
    for (const auto& p : *read) out.push_back(detail::to_vec(p));
    return out;
}

} // namespace

Result<BoundLoop> resolve_bound_loop(const core::DecodedEntity& face,
                                     const core::AttributeValue& element,
                                     core::EntityDecoder& decoder) {
    auto refuse = [&](Error error) -> Result<BoundLoop> {
        note_face_refused(face.ifc_type);
        return std::unexpected(std::move(error));
    };
    const auto* ref = element.get_if<AttributeValue::EntityRef>();
    if (!ref) {
        return refuse(Error::geometry(
            fmt::format("face #{} has a bound that is not a reference (D14)", face.id)));
    }
    auto bound = decoder.decode_by_id(ref->id);
    if (!bound) return refuse(Error(std::move(bound.error())));
    // Checked before attribute 0 is dereferenced below.
    if (bound->attribute_count() == 0) return refuse(Error::geometry("FaceBound missing Bound"));
    auto loop = decoder.resolve_ref(*bound->get(0));
    if (!loop) return refuse(Error(std::move(loop.error())));
    // The lookup can succeed and still yield no entity, so this is a separate failure from the
    // error above.
    if (!*loop) return refuse(Error::geometry("Failed to resolve FaceBound loop"));
    return BoundLoop{std::move(*bound), std::move(**loop)};
}

Result<std::vector<FaceBounds>> face_regions(const core::DecodedEntity& face,
                                             core::EntityDecoder& decoder,
                                             tessellation::TessellationQuality quality) {
    if (face.attribute_count() == 0)
        return std::unexpected(Error::geometry("FaceSurface missing Bounds"));
    const auto* list = detail::list_at(face, 0);
    if (!list) return std::unexpected(Error::geometry("Expected bounds list"));
    std::vector<CollectedLoop> loops;
    for (const AttributeValue& element : *list) {
        auto resolved = resolve_bound_loop(face, element, decoder);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        const core::DecodedEntity& loop = resolved->loop;
        std::optional<Loop> points;
        if (detail::is_type(loop, IfcType::IfcEdgeLoop)) {
            points = edge_loop::extract_edge_loop_points(loop, decoder, quality);
        } else if (detail::is_type(loop, IfcType::IfcPolyLoop)) {
            points = poly_loop_points(loop, decoder);
        } else {
            // Vertex loops and other loop types bound nothing that can be meshed flat.
            continue;
        }
        if (!points) return std::unexpected(detail::refuse_unresolved_loop(face, loop.id));
        // Two points or fewer enclose no area. Such a loop was read successfully, so it is passed
        // over without refusing the face.
        if (points->size() <= 2) continue;
        const core::DecodedEntity& bound = resolved->bound;
        // Attribute 1 is the bound's orientation; when false, the loop runs against its stored
        // order and is reversed before anything uses its direction.
        if (!detail::sense_at(bound, 1)) std::reverse(points->begin(), points->end());
        loops.push_back({detail::is_type(bound, IfcType::IfcFaceOuterBound), std::move(*points)});
    }
    const bool all_outer =
        std::all_of(loops.begin(), loops.end(), [](const CollectedLoop& l) { return l.outer; });
    // A mix of outer and inner bounds goes straight to the single region. The size check also
    // covers an empty list, for which all_of is true.
    if (loops.size() > 1 && all_outer) {
        // The loops are passed by const reference and copied into regions, so they are still whole
        // for the fallback below.
        if (auto regions = outer_bound_regions(loops)) return std::move(*regions);
    }
    // One region is returned even when no loop was kept; it then has no outer loop.
    return std::vector<FaceBounds>{single_region(std::move(loops))};
}

double projected_area(std::span<const Vec3d> loop) {
    if (loop.empty()) return 0.0;
    const Vec3d n = triangulation::calculate_polygon_normal(loop);
    const auto projected = triangulation::project_to_2d(loop, n);
    const auto& p = projected.points;
    double sum = 0;
    // Shoelace sum: a 2 by 3 rectangle adds up to 12 in magnitude, halved to 6. The absolute value
    // makes the winding irrelevant.
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) sum += cross(p[j], p[i]);
    return std::abs(sum) / 2;
}

Vec2d interior_point_2d(std::span<const Vec2d> loop) {
    if (loop.empty()) return {};
    std::vector<double> ys;
    ys.reserve(loop.size());
    for (const Vec2d& p : loop) ys.push_back(p.y);
    // The total order keeps the sort well defined when a coordinate is NaN.
    auto before = [](double a, double b) { return std::strong_order(a, b) < 0; };
    auto same = [](double a, double b) { return std::strong_order(a, b) == 0; };
    std::sort(ys.begin(), ys.end(), before);
    // Repeated heights would give bands of no height, whose middle line runs through vertices.
    ys.erase(std::unique(ys.begin(), ys.end(), same), ys.end());
    std::vector<double> xs;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        // Scanning halfway between neighbouring vertex heights keeps the line off the vertices.
        // For a square from 0 to 2 the line y = 1 meets the sides at 0 and 2 and gives (1, 1).
        const double y = (ys[k] + ys[k + 1]) / 2;
        xs.clear();
        for (std::size_t i = 0, prev = loop.size() - 1; i < loop.size(); prev = i++) {
            const Vec2d a = loop[prev], b = loop[i];
            // The same rule as in inside, so the division below never sees a horizontal edge.
            if ((a.y > y) == (b.y > y)) continue;
            xs.push_back((y - b.y) * (a.x - b.x) / (a.y - b.y) + b.x);
        }
        std::sort(xs.begin(), xs.end(), before);
        // Coming from the left, the line enters at the first crossing and leaves at the second, so
        // their middle is inside. A stretch of 1e-12 or less is passed over for the next band.
        if (xs.size() >= 2 && xs[1] - xs[0] > 1e-12) return {(xs[0] + xs[1]) / 2, y};
    }
    // Reached, for instance, when the points share one height and there is no band to scan.
    return loop.front();
}

} // namespace tessik::geometry::advanced_face::bounds
