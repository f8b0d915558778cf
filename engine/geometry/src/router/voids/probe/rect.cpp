/*
 * Recognises openings that are plain rectangular boxes and turns them into centre, axes and half
 * extents in the router's frame. A body item is unwrapped to its extruded solid, the profile is
 * reduced to a centred rectangle, and the combined transform carries that rectangle and the sweep
 * direction outwards. Lengths stay in file units until the last step, where the unit scale and
 * then the router's offset are applied. A shape that fails a tolerance gives none. The body item
 * selection here also feeds the extrusion probes.
 */
#include "router/voids/probe/rect.hpp"

#include <cmath>

#include "reading.hpp"

#include "representation/unwrap.hpp"
#include "tessik/geometry/representation/select.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router::voids::probe {

namespace {

using namespace reading;
using core::DecodedEntity;
using core::IfcType;
using placement::Matrix;

Point2 minus(const Point2& a, const Point2& b) {
    return {a[0] - b[0], a[1] - b[1]};
}
double dot2(const Point2& a, const Point2& b) {
    return a[0] * b[0] + a[1] * b[1];
}
double len2(const Point2& a) {
    return std::hypot(a[0], a[1]);
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double len(const Vec3& a) {
    return std::sqrt(dot(a, a));
}

// Compares for equality, so a subtype does not pass: a rounded or hollow rectangle profile must
// not be read as a plain rectangle.
bool is_exactly(const DecodedEntity& e, IfcType::Variant v) {
    return e.ifc_type == IfcType(v);
}

// Applies the upper 3x3 part only, for directions, which a translation must not move.
Vec3 linear(const Matrix& m, const Vec3& v) {
    return {m.at(0, 0) * v[0] + m.at(0, 1) * v[1] + m.at(0, 2) * v[2],
            m.at(1, 0) * v[0] + m.at(1, 1) * v[1] + m.at(1, 2) * v[2],
            m.at(2, 0) * v[0] + m.at(2, 1) * v[1] + m.at(2, 2) * v[2]};
}

// Adds the translation column to the linear part. There is no division by a fourth coordinate, so
// the matrix is taken to be affine.
Vec3 point(const Matrix& m, const Vec3& p) {
    const Vec3 l = linear(m, p);
    return {l[0] + m.at(0, 3), l[1] + m.at(1, 3), l[2] + m.at(2, 3)};
}

// Element placement expressed in the router's frame; identity if the element has no placement.

struct RectSource {
    // The centre of the rectangle, not a corner, for both profile kinds.
    Point2 origin;
    // Unit vector along `x_dim`. The `y_dim` direction is this vector turned by 90 degrees; since
    // the rectangle is symmetric about its centre, the sense of the turn does not change the
    // shape.
    Point2 axis;
    double x_dim;
    double y_dim;
};

// Brings both accepted profile kinds to one form. The sizes are passed on unchecked;
// `rect_param_from_item` rejects those that are not positive and finite.
std::optional<RectSource> rect_source(const DecodedEntity& profile, core::EntityDecoder& decoder) {
    if (is_exactly(profile, IfcType::IfcRectangleProfileDef)) {
        const auto x = profile.get(3) ? profile.get(3)->as_float() : std::nullopt;
        const auto y = profile.get(4) ? profile.get(4)->as_float() : std::nullopt;
        if (!x || !y) return std::nullopt;
        const auto position = rect_profile_position(profile, decoder);
        if (!position) return std::nullopt;
        return RectSource{position->first, position->second, *x, *y};
    }
    if (is_exactly(profile, IfcType::IfcArbitraryClosedProfileDef)) {
        if (profile.attribute_count() < 3) return std::nullopt;
        const auto curve = resolve(profile, 2, decoder);
        if (!curve || !is_exactly(*curve, IfcType::IfcPolyline)) return std::nullopt;
        const auto rect = read_rect_profile_2d(*curve, decoder);
        if (!rect) return std::nullopt;
        return RectSource{rect->origin, rect->x_axis, rect->x_dim, rect->y_dim};
    }
    return std::nullopt;
}

} // namespace

std::optional<RectProfile2D> rect_profile_from_points(std::span<const Point2> in) {
    if (in.size() <= 1) return std::nullopt;
    std::size_t k = in.size();
    // A closed polyline repeats its first point at the end. Dropping the repeat turns five points
    // into the four corners needed, and a list of four distinct corners passes as it is.
    if (std::abs(in[0][0] - in[k - 1][0]) < 1e-9 && std::abs(in[0][1] - in[k - 1][1]) < 1e-9) --k;
    if (k != 4) return std::nullopt;
    const Point2 &p0 = in[0], &p1 = in[1], &p2 = in[2], &p3 = in[3];
    const Point2 e0 = minus(p1, p0), e1 = minus(p2, p1), e2 = minus(p3, p2);
    const double l0 = len2(e0), l1 = len2(e1), l2 = len2(e2);
    // Keeps the divisions by `l0` and `l1` below away from zero and rejects NaN coordinates.
    if (!(l0 > 1e-9) || !(l1 > 1e-9)) return std::nullopt;
    // The quotient is the cosine of the corner angle, so a corner may be off square by about 0.57
    // degrees.
    if (!(std::abs(dot2(e0, e1)) / (l0 * l1) <= 0.01)) return std::nullopt;
    // The third edge must match the first within 1 percent plus a small absolute allowance: for l0
    // = 2 the lengths may differ by 0.020001.
    if (!(std::abs(l2 - l0) <= 0.01 * l0 + 1e-6)) return std::nullopt;
    // The first corner and the third edge alone admit a parallelogram (or a kite) whose far
    // corners lie elsewhere; the fourth corner must close the rectangle the first two edges
    // span, and the second corner must be square too.
    const Point2 closing = {p0[0] + e1[0], p0[1] + e1[1]};
    // For corners (0,0), (4,0), (4,3), (0,3) the expected fourth corner is (0,3), at distance 0
    // from `p3`; up to 0.040001 would pass.
    if (!(len2(minus(p3, closing)) <= 0.01 * std::max(l0, l1) + 1e-6)) return std::nullopt;
    // `l2` has no zero test of its own. If it is zero, the quotient is NaN and the negated
    // comparison gives none.
    if (!(std::abs(dot2(e1, e2)) / (l1 * l2) <= 0.01)) return std::nullopt;
    RectProfile2D out;
    // The mean of the corners is the centre. The corners (0,0), (4,0), (4,3), (0,3) give origin
    // (2, 1.5), axis (1, 0) and sizes 4 and 3.
    out.origin = {(p0[0] + p1[0] + p2[0] + p3[0]) * 0.25, (p0[1] + p1[1] + p2[1] + p3[1]) * 0.25};
    out.x_axis = {e0[0] / l0, e0[1] / l0};
    out.x_dim = l0;
    out.y_dim = l1;
    return out;
}

std::optional<RectProfile2D> read_rect_profile_2d(const DecodedEntity& polyline,
                                                  core::EntityDecoder& decoder) {
    const core::AttributeValue* list = polyline.get(0);
    if (list == nullptr) return std::nullopt;
    auto points = decoder.resolve_ref_list(*list);
    if (!points || points->empty()) return std::nullopt;
    std::vector<Point2> coords;
    coords.reserve(points->size());
    for (const DecodedEntity& p : *points) {
        const core::AttributeValue* c = p.get(0);
        const auto* values = c ? c->get_if<core::AttributeValue::List>() : nullptr;
        // Coordinates past the second are ignored, but one point with fewer than two, or with an
        // unreadable one, rejects the whole polyline, because skipping it would change the
        // outline.
        if (values == nullptr || values->size() < 2) return std::nullopt;
        const auto x = values->float_at(0);
        const auto y = values->float_at(1);
        if (!x || !y) return std::nullopt;
        coords.push_back({*x, *y});
    }
    return rect_profile_from_points(coords);
}

std::optional<std::pair<Point2, Point2>> rect_profile_position(const DecodedEntity& profile,
                                                               core::EntityDecoder& decoder) {
    const std::pair<Point2, Point2> plain = {{0.0, 0.0}, {1.0, 0.0}};
    // An omitted position means the profile is centred on the origin with its axis along X. One
    // that is present but unreadable gives none further down.
    if (profile.attribute_count() < 3 || null_or_derived(profile.get(2))) return plain;
    const auto position = resolve(profile, 2, decoder);
    if (!position || !is_exactly(*position, IfcType::IfcAxis2Placement2D)) return std::nullopt;
    const auto axis = placement::Axis2Placement::read_2d(*position, decoder);
    if (!axis) return std::nullopt;
    Point2 x = {1.0, 0.0};
    if (axis->ref_direction) {
        const Point2 d = {(*axis->ref_direction)[0], (*axis->ref_direction)[1]};
        const double l = len2(d);
        // Normalising keeps the direction's length out of the rectangle's size; a direction of
        // nearly zero length leaves the default X axis.
        if (l > 1e-12) x = {d[0] / l, d[1] / l};
    }
    return std::pair<Point2, Point2>{{axis->location[0], axis->location[1]}, x};
}

std::optional<std::vector<DecodedEntity>> body_representation_items(const DecodedEntity& element,
                                                                    core::EntityDecoder& decoder) {
    namespace select = representation::select;
    auto shape = representation::product_shape_with_type_check(element, decoder, true);
    if (!shape || !*shape) return std::nullopt;
    const auto& reps = (*shape)->representations;
    // Judged over the whole list before the loop, as whether one representation is admitted can
    // depend on the others.
    const bool direct = select::has_direct_body(element, reps);
    const auto meshed = select::Select::meshed();
    std::vector<DecodedEntity> items;
    for (const DecodedEntity& rep : reps) {
        if (!meshed.admits(element, rep, direct)) continue;
        if (!is_exactly(rep, IfcType::IfcShapeRepresentation)) continue;
        const auto type = select::effective_element_rep_type(element, rep);
        if (!type || !select::is_body_representation(*type)) continue;
        auto rep_items = representation::rep_items(rep, decoder);
        // An unreadable item list skips this representation only.
        if (!rep_items) continue;
        items.insert(items.end(), rep_items->begin(), rep_items->end());
    }
    // An empty list becomes none, so that `probe_every` cannot report success with an empty
    // vector.
    if (items.empty()) return std::nullopt;
    return items;
}

std::optional<RectParam> rect_param_from_item(const GeometryRouter& router,
                                              const DecodedEntity& item, const Matrix& placement,
                                              core::EntityDecoder& decoder) {
    auto unwrapped =
        representation::unwrap::unwrap_solid(item, Matrix::identity(), true, false, decoder);
    if (!unwrapped || !*unwrapped) return std::nullopt;
    const DecodedEntity& solid = (*unwrapped)->first;
    const Matrix mapping = (*unwrapped)->second.value_or(Matrix::identity());
    if (!is_exactly(solid, IfcType::IfcExtrudedAreaSolid)) return std::nullopt;
    const auto profile = resolve(solid, 0, decoder);
    if (!profile) return std::nullopt;
    const auto rect = rect_source(*profile, decoder);
    if (!rect) return std::nullopt;
    const auto depth = solid.get(3) ? solid.get(3)->as_float() : std::nullopt;
    if (!depth) return std::nullopt;
    // Written as a negated comparison so that NaN fails as well; zero or infinite sizes would give
    // no usable box.
    for (double v : {*depth, rect->y_dim, rect->x_dim})
        if (!(v > 0.0) || !std::isfinite(v)) return std::nullopt;
    Matrix position = Matrix::identity();
    if (solid.attribute_count() >= 2 && !null_or_derived(solid.get(1))) {
        const auto record = resolve(solid, 1, decoder);
        if (!record) return std::nullopt;
        const auto axis = placement::Axis2Placement::read_3d(*record, decoder);
        if (!axis) return std::nullopt;
        position = axis->matrix();
    }
    const auto direction_record = resolve(solid, 2, decoder);
    if (!direction_record) return std::nullopt;
    const auto d = decoder.direction3_of(*direction_record);
    if (!d) return std::nullopt;
    const double n = std::sqrt((*d)[0] * (*d)[0] + (*d)[1] * (*d)[1] + (*d)[2] * (*d)[2]);
    if (!(n > 1e-12)) return std::nullopt;
    // The solid's position acts first, then the mapping, then the element placement.
    const Matrix m = multiply(multiply(placement, mapping), position);
    // The depth is measured along the unit direction, so the length given in the file must not
    // enter.
    const Vec3 dn = {(*d)[0] / n, (*d)[1] / n, (*d)[2] / n};
    const auto& a = rect->axis;
    // The images of the rectangle's two axes and of the sweep direction. The sweep may lean in the
    // solid's own frame; squareness is tested only after the transform.
    const std::array<Vec3, 3> raw = {linear(m, {a[0], a[1], 0.0}), linear(m, {-a[1], a[0], 0.0}),
                                     linear(m, dn)};
    std::array<Vec3, 3> axes{};
    std::array<double, 3> stretch{};
    for (std::size_t k = 0; k < 3; ++k) {
        const double l = len(raw[k]);
        if (!(l > 1e-9)) return std::nullopt;
        axes[k] = {raw[k][0] / l, raw[k][1] / l, raw[k][2] / l};
        // Lengths within 1e-9 of 1 count as exactly 1, so rounding in a rigid transform does not
        // disturb the extents. A mapping that doubles the size gives 2, which is applied to the
        // half extents because `axes` are kept at unit length.
        stretch[k] = std::abs(l - 1.0) < 1e-9 ? 1.0 : l;
    }
    // The axes are unit vectors, so these products are cosines. An oblique sweep or a shearing
    // transform makes a slanted solid, which centre, axes and half extents cannot describe.
    if (!(std::abs(dot(axes[0], axes[1])) <= 1e-6) || !(std::abs(dot(axes[0], axes[2])) <= 1e-6) ||
        !(std::abs(dot(axes[1], axes[2])) <= 1e-6))
        return std::nullopt;
    const double h = *depth * 0.5;
    // Half the depth along the sweep leads from the profile's centre to the solid's centre. With
    // origin (1, 2), depth 0.4 and direction (0, 0, -1) the local point is (1, 2, -0.2).
    const Vec3 centre =
        point(m, {rect->origin[0] + h * dn[0], rect->origin[1] + h * dn[1], h * dn[2]});
    const double scale = router.unit_scale();
    const auto& offset = router.rtc_offset();
    RectParam out;
    out.axes = axes;
    // The offset is subtracted after scaling, so it is in scaled units: 2500 at scale 0.001 with
    // offset 2 gives 0.5. The extents below are lengths and take no offset.
    for (std::size_t k = 0; k < 3; ++k) out.center[k] = centre[k] * scale - offset[k];
    // A width of 900 with stretch 1 and scale 0.001 gives a half extent of 0.45.
    out.half_extents = {rect->x_dim * 0.5 * stretch[0] * scale,
                        rect->y_dim * 0.5 * stretch[1] * scale, h * stretch[2] * scale};
    return out;
}

std::optional<RectParam> parametric_rect_probe(GeometryRouter& router, const DecodedEntity& opening,
                                               core::EntityDecoder& decoder) {
    return probe_single(router, opening, decoder, [&](const DecodedEntity& item, const Matrix& m) {
        return rect_param_from_item(router, item, m, decoder);
    });
}

std::optional<std::vector<RectParam>> parametric_rect_probe_all(GeometryRouter& router,
                                                                const DecodedEntity& opening,
                                                                core::EntityDecoder& decoder) {
    // One item that is not a box makes the whole answer none, so callers do not receive a partial
    // list.
    return probe_every(router, opening, decoder, [&](const DecodedEntity& item, const Matrix& m) {
        return rect_param_from_item(router, item, m, decoder);
    });
}

} // namespace tessik::geometry::router::voids::probe
