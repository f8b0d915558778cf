/*
 * Turns a filled annotation area into a triangle mesh, refusing with an error whatever falls
 * outside a narrow subset: at most one plain RGB fill, and closed planar polylines that neither
 * touch nor cross. Admission checks the styles first, then reads the outer boundary and the holes
 * into rings of 3D points, with the outer ring first. Evaluating the rings projects them into
 * their common plane, validates them there, triangulates, and then scales the mesh and checks it
 * once more in its stored precision. Budgets for references and vertices are passed by reference
 * through the readers, so their limits hold for the whole fill and not for each list.
 */
#include "annotation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/adaptive.hpp"
#include "math/geom2d.hpp"
#include "triangulation.hpp"

namespace tessik::geometry {

namespace {

using T = core::IfcType;
using Attr = core::AttributeValue;
using Point3 = std::array<double, 3>;

std::unexpected<Error> refuse(std::string_view message) {
    return std::unexpected(Error::geometry(message));
}

// Null both when the attribute is absent and when it holds something other than a list; callers
// refuse the two cases alike.
const Attr::List* list_at(const core::DecodedEntity& entity, std::size_t index) {
    const Attr* value = entity.get(index);
    return value ? value->get_if<Attr::List>() : nullptr;
}

// An integer or real, possibly inside a defined type, that is finite.
std::optional<double> finite_number(const Attr& value) {
    const auto number = value.as_float();
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

} // namespace

namespace annotation_style {

// Reads a non-empty list made up of entity references and charges its length to the shared budget.
// The length is compared with the budget before the subtraction, so the unsigned budget cannot
// wrap below zero. The charge comes before the members are checked, and a list with one bad member
// is refused as a whole.
Result<std::vector<std::uint32_t>> references(const core::DecodedEntity& entity, std::size_t index,
                                              std::uint32_t& budget) {
    const Attr::List* list = list_at(entity, index);
    if (list == nullptr) return refuse("missing presentation references");
    const std::size_t k = list->size();
    if (k < 1 || k > annotation::REFERENCE_LIST_LIMIT || k > budget)
        return refuse("presentation reference budget or cardinality invalid");
    budget -= static_cast<std::uint32_t>(k);
    std::vector<std::uint32_t> ids;
    ids.reserve(k);
    for (const Attr& member : *list) {
        const auto* ref = member.get_if<Attr::EntityRef>();
        if (ref == nullptr) return refuse("invalid presentation reference");
        ids.push_back(ref->id);
    }
    return ids;
}

// Accepts a style only if it is a fill area style with exactly one paint, a plain RGB colour. The
// colour is checked but not returned: the mesh carries no trace of it, and this only decides
// whether the fill is admitted.
Result<void> check_fill(const core::DecodedEntity& style, core::EntityDecoder& decoder,
                        std::uint32_t& budget) {
    if (style.ifc_type != T(T::IfcFillAreaStyle))
        return refuse("unsupported annotation presentation style");
    auto paints = references(style, 1, budget);
    if (!paints) return std::unexpected(std::move(paints.error()));
    if (paints->size() > 1) return refuse("mixed fill paint is unsupported");
    auto paint = decoder.decode_by_id(paints->front());
    if (!paint) return std::unexpected(Error(std::move(paint.error())));
    if (paint->ifc_type != T(T::IfcColourRgb))
        return refuse("hatch/tile or non-RGB fill paint is unsupported");
    // Attributes 1 to 3 are red, green and blue; attribute 0 is the colour's optional name. Both 0
    // and 1 are valid component values.
    for (std::size_t i = 1; i <= 3; ++i) {
        const Attr* component = paint->get(i);
        const auto value = component ? finite_number(*component) : std::nullopt;
        if (!value || *value < 0.0 || *value > 1.0) return refuse("invalid RGB fill component");
    }
    return {};
}

} // namespace annotation_style

namespace annotation {

namespace {

// Walks from the fill to its styled items, their styles and, through an assignment, the styles
// nested in it. One budget covers all these lists. A fill without any styled item passes, since
// there is then nothing to refuse.
Result<void> admit_styles(const core::DecodedEntity& fill, core::EntityDecoder& decoder) {
    auto styled = decoder.styled_item_ids(fill.id);
    if (!styled) return std::unexpected(Error::geometry(styled.error()));
    std::uint32_t budget = REFERENCE_BUDGET;
    std::size_t fill_styles = 0;
    for (const std::uint32_t styled_id : *styled) {
        auto item = decoder.decode_by_id(styled_id);
        if (!item) return std::unexpected(Error(std::move(item.error())));
        auto styles = annotation_style::references(*item, 1, budget);
        if (!styles) return std::unexpected(std::move(styles.error()));
        for (const std::uint32_t style_id : *styles) {
            auto style = decoder.decode_by_id(style_id);
            if (!style) return std::unexpected(Error(std::move(style.error())));
            // Read by keyword: the assignment is not in every schema the file may name.
            decoder.build_index();
            if (decoder.record_is(style_id, "IFCPRESENTATIONSTYLEASSIGNMENT")) {
                auto inner = annotation_style::references(*style, 0, budget);
                if (!inner) return std::unexpected(std::move(inner.error()));
                // All nested styles count at once, so an assignment with two fills is refused
                // below even when each of them is acceptable alone.
                fill_styles += inner->size();
                for (const std::uint32_t id : *inner) {
                    auto decoded = decoder.decode_by_id(id);
                    if (!decoded) return std::unexpected(Error(std::move(decoded.error())));
                    if (auto ok = annotation_style::check_fill(*decoded, decoder, budget); !ok)
                        return ok;
                }
            } else {
                if (auto ok = annotation_style::check_fill(*style, decoder, budget); !ok) return ok;
                ++fill_styles;
            }
            // The count runs across all styled items: two items with one fill style each reach 2
            // and are refused, even if both name the same style.
            if (fill_styles > 1) return refuse("multiple fill styles are unsupported");
        }
    }
    return {};
}

// Returns the ring without its repeated closing point, so later code joins the last point to the
// first by wrapping the index.
Result<std::vector<Point3>> read_ring(std::uint32_t curve_id, core::EntityDecoder& decoder,
                                      std::size_t& vertices) {
    auto curve = decoder.decode_by_id(curve_id);
    if (!curve) return std::unexpected(Error(std::move(curve.error())));
    if (curve->ifc_type != T(T::IfcPolyline))
        return refuse("only closed IfcPolyline boundaries are supported");
    const Attr::List* points = list_at(*curve, 0);
    if (points == nullptr) return refuse("missing polyline points");
    const std::size_t n = points->size();
    // Four is the smallest closed ring: a triangle plus its repeated first point. The closing
    // point is charged to the budget too, so a square costs 5 vertices and yields 4.
    if (n < 4 || n > vertices) return refuse("vertex budget or ring size invalid");
    vertices -= n;
    std::vector<Point3> ring;
    ring.reserve(n);
    for (const Attr& member : *points) {
        const auto* ref = member.get_if<Attr::EntityRef>();
        if (ref == nullptr) return refuse("invalid point reference");
        auto point = decoder.decode_by_id(ref->id);
        if (!point) return std::unexpected(Error(std::move(point.error())));
        if (point->ifc_type != T(T::IfcCartesianPoint))
            return refuse("boundary point has wrong type");
        const Attr::List* coordinates = list_at(*point, 0);
        if (coordinates == nullptr) return refuse("missing point coordinates");
        if (coordinates->size() < 2 || coordinates->size() > 3)
            return refuse("point must be 2D or 3D");
        // A 2D point keeps z = 0, so it can share a ring with 3D points.
        Point3 p{0.0, 0.0, 0.0};
        std::size_t k = 0;
        for (const Attr& c : *coordinates) {
            const auto value = finite_number(c);
            if (!value) return refuse("nonfinite point");
            p[k++] = *value;
        }
        ring.push_back(p);
    }
    // Closure is an exact comparison without a tolerance: a last point that is off by one rounding
    // step is refused.
    if (ring.front() != ring.back()) return refuse("boundary must be explicitly closed");
    ring.pop_back();
    return ring;
}

} // namespace

Result<AnnotationRings> admit_fill(const core::DecodedEntity& fill, core::EntityDecoder& decoder) {
    if (auto styles = admit_styles(fill, decoder); !styles)
        return std::unexpected(std::move(styles.error()));
    const Attr* outer = fill.get(0);
    const auto* outer_ref = outer ? outer->get_if<Attr::EntityRef>() : nullptr;
    if (outer_ref == nullptr) return refuse("missing outer boundary");
    std::vector<std::uint32_t> curves{outer_ref->id};
    const Attr* inner = fill.get(1);
    // A null, derived or absent attribute means no holes; any other value that is not a list is an
    // error.
    if (inner != nullptr && !inner->is<Attr::Null>() && !inner->is<Attr::Derived>()) {
        const auto* list = inner->get_if<Attr::List>();
        if (list == nullptr) return refuse("invalid inner boundaries");
        if (list->size() > INNER_RING_LIMIT) return refuse("ring budget exceeded");
        for (const Attr& member : *list) {
            const auto* ref = member.get_if<Attr::EntityRef>();
            if (ref == nullptr) return refuse("invalid boundary reference");
            curves.push_back(ref->id);
        }
    }
    AnnotationRings out;
    out.rings.reserve(curves.size());
    std::size_t vertices = VERTEX_BUDGET;
    for (const std::uint32_t id : curves) {
        auto ring = read_ring(id, decoder, vertices);
        if (!ring) return std::unexpected(std::move(ring.error()));
        out.rings.push_back(std::move(*ring));
    }
    return out;
}

// The rings are triangulated in their own units in double precision, and the scale is applied to
// the stored floats afterwards. The two checks that follow therefore look at the coordinates
// exactly as the mesh holds them.
Result<Mesh> AnnotationRings::evaluate(double unit_scale) && {
    auto mesh = annotation_polygon::triangulate(rings);
    if (!mesh) return mesh;
    if (unit_scale != 1.0) {
        const float scale = static_cast<float>(unit_scale);
        for (float& v : mesh->positions) v *= scale;
    }
    // A finite double above about 3.4e38 does not fit a float, and scaling can also push a stored
    // value out of range.
    for (const float v : mesh->positions)
        if (!std::isfinite(v)) return refuse("coordinates exceed mesh storage range");
    const auto& p = mesh->positions;
    // Points that differ as doubles can become equal or collinear as floats: near 1e8 neighbouring
    // floats are 8 apart, so a triangle with sides of 1 can vanish. The cross product of two sides
    // is then zero, and the whole fill is refused rather than one triangle dropped.
    for (std::size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
        std::array<std::array<double, 3>, 3> c{};
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 3; ++d) c[k][d] = p[3 * mesh->indices[t + k] + d];
        const std::array<double, 3> e1{c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
        const std::array<double, 3> e2{c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
        const double x = e1[1] * e2[2] - e1[2] * e2[1];
        const double y = e1[2] * e2[0] - e1[0] * e2[2];
        const double z = e1[0] * e2[1] - e1[1] * e2[0];
        if (x * x + y * y + z * z == 0.0)
            return refuse("mesh storage precision collapses a fill triangle");
    }
    return mesh;
}

} // namespace annotation

namespace annotation_polygon {

// Callers use only the sign of the result, with zero meaning that the three points are collinear.
double orient(const Point2& a, const Point2& b, const Point2& c) {
    return kernel::adaptive::orient2d(a, b, c);
}

// Nonzero winding test, which works for rings of either direction. Each edge covers a half-open
// range of y, so a vertex level with p is not counted twice: for p at y = 1, an upward edge from 0
// to 1 is skipped and the next one from 1 to 2 counts. Horizontal edges match neither branch.
bool inside(const std::vector<Point2>& ring, const Point2& p) {
    int winding = 0;
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2& a = ring[i];
        const Point2& b = ring[(i + 1) % n];
        if (a[1] <= p[1] && p[1] < b[1]) {
            if (orient(a, b, p) > 0) ++winding;
        } else if (b[1] <= p[1] && p[1] < a[1]) {
            if (orient(a, b, p) < 0) --winding;
        }
    }
    return winding != 0;
}

// Checks every ring against itself and against the later rings, then how the rings lie within each
// other. The order matters: once no two boundaries touch or cross, a ring lies wholly inside or
// wholly outside another, so testing a single vertex is enough.
Result<void> validate(const std::vector<std::vector<Point2>>& rings) {
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const auto& ring = rings[r];
        const std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point2& a = ring[i];
            const Point2& c = ring[(i + 1) % n];
            const Point2& e = ring[(i + 2) % n];
            // At a collinear corner the dot product tells a fold from a straight run. From (0,0)
            // over (2,0) back to (1,0) it is 2 and refused; going on to (3,0) it is -2 and
            // allowed. A repeated point gives 0 and falls through to the duplicate test.
            const double dot = (a[0] - c[0]) * (e[0] - c[0]) + (a[1] - c[1]) * (e[1] - c[1]);
            if (orient(a, c, e) == 0.0 && dot > 0)
                return refuse("backtracking adjacent boundary edges");
            if (a == c) return refuse("duplicate boundary vertex");
            // Starting at i + 2 leaves out the next edge, which shares point c and would always
            // count as touching.
            for (std::size_t j = i + 2; j < n; ++j) {
                // The first and last edges share the ring's first point.
                if (i == 0 && j == n - 1) continue;
                if (math::geom2d::segments_intersect(a, c, ring[j], ring[(j + 1) % n]))
                    return refuse("intersecting or touching boundaries");
            }
            for (std::size_t q = r + 1; q < rings.size(); ++q) {
                const auto& other = rings[q];
                for (std::size_t j = 0; j < other.size(); ++j)
                    if (math::geom2d::segments_intersect(a, c, other[j],
                                                         other[(j + 1) % other.size()]))
                        return refuse("intersecting or touching boundaries");
            }
        }
    }
    for (std::size_t h = 1; h < rings.size(); ++h) {
        if (!inside(rings[0], rings[h].front())) return refuse("hole lies outside outer boundary");
        // Either hole may be the larger one, so containment is tested both ways.
        for (std::size_t k = h + 1; k < rings.size(); ++k)
            if (inside(rings[h], rings[k].front()) || inside(rings[k], rings[h].front()))
                return refuse("nested holes");
    }
    return {};
}

// Builds a plane from the outer ring, flattens all rings into it for validation and triangulation,
// and puts the resulting indices on the original 3D points, so the projection adds no rounding to
// the mesh positions.
Result<Mesh> triangulate(const std::vector<std::vector<Point3>>& rings) {
    if (rings.empty() || rings.front().size() < 3) return refuse("degenerate extent");
    const auto minus = [](const Point3& a, const Point3& b) {
        return Point3{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    const auto dot = [](const Point3& a, const Point3& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const auto cross = [](const Point3& a, const Point3& b) {
        return Point3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                      a[0] * b[1] - a[1] * b[0]};
    };
    const auto& outer = rings.front();
    const Point3 o = outer.front();
    double s = 0.0;
    for (const auto& ring : rings)
        for (const Point3& p : ring) {
            const Point3 d = minus(p, o);
            const double length = std::sqrt(dot(d, d));
            if (!std::isnan(length)) s = std::max(s, length);
        }
    if (!std::isfinite(s) || !(s > 0.0)) return refuse("degenerate extent");
    // The tolerance follows the size of the fill, measured as the greatest distance from the first
    // outer point: an extent of 10 allows 1e-9. It bounds the first edge's length, the distance
    // from that edge's line and the distance from the plane.
    const double t = s * 1e-10;
    const Point3 e = minus(outer[1], o);
    const double e_length = std::sqrt(dot(e, e));
    if (e_length <= t) return refuse("duplicate boundary vertex");
    const Point3 u{e[0] / e_length, e[1] / e_length, e[2] / e_length};
    Point3 best{};
    double best_length = -1.0;
    // Since u has unit length, the cross product's length is the point's distance from the line of
    // the first edge. Taking the farthest point gives the steadiest normal and copes with a third
    // vertex that is collinear with the first two. The lengths compared here are squared; the root
    // is taken after the loop.
    for (std::size_t i = 2; i < outer.size(); ++i) {
        const Point3 c = cross(u, minus(outer[i], o));
        const double length = dot(c, c);
        if (length >= best_length) {
            best_length = length;
            best = c;
        }
    }
    const double c_length = std::sqrt(std::max(best_length, 0.0));
    if (c_length <= t) return refuse("collinear boundary");
    const Point3 n{best[0] / c_length, best[1] / c_length, best[2] / c_length};
    // The axes u and v are perpendicular unit vectors, so lengths and angles survive the
    // projection. For (0,0,0), (2,0,0), (2,1,0), u is the x axis, n the z axis and v the y axis,
    // giving (0,0), (2,0), (2,1).
    const Point3 v = cross(n, u);
    std::vector<std::vector<Point2>> flat;
    flat.reserve(rings.size());
    for (const auto& ring : rings) {
        auto& out = flat.emplace_back();
        out.reserve(ring.size());
        for (const Point3& p : ring) {
            const Point3 d = minus(p, o);
            // Holes are measured against the outer ring's plane as well, so a hole parallel to it
            // but offset is refused.
            if (std::abs(dot(n, d)) > t) return refuse("nonplanar boundaries");
            out.push_back({dot(u, d), dot(v, d)});
        }
    }
    if (auto ok = validate(flat); !ok) return std::unexpected(std::move(ok.error()));
    std::vector<Vec2d> outer2d;
    outer2d.reserve(flat.front().size());
    for (const Point2& p : flat.front()) outer2d.push_back({p[0], p[1]});
    std::vector<std::vector<Vec2d>> holes;
    for (std::size_t h = 1; h < flat.size(); ++h) {
        auto& hole = holes.emplace_back();
        for (const Point2& p : flat[h]) hole.push_back({p[0], p[1]});
    }
    auto indices = triangulation::triangulate_polygon_with_holes(outer2d, holes);
    if (!indices) return std::unexpected(std::move(indices.error()));
    Mesh mesh;
    // The indices count the outer ring's points first and then those of each hole, so vertices
    // must be added in that same order. With 4 outer points, index 4 is the first point of the
    // first hole.
    for (const auto& ring : rings)
        for (const Point3& p : ring) mesh.add_vertex(p, n);
    mesh.indices.reserve(indices->size());
    for (const std::size_t i : *indices) mesh.indices.push_back(static_cast<std::uint32_t>(i));
    return mesh;
}

} // namespace annotation_polygon

} // namespace tessik::geometry
