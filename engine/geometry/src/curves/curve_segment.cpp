/*
 * Turns a curve segment record into a 3D polyline. The reading half follows references from the
 * segment to its placement, location, direction and parent curve, and gives up with no result as
 * soon as a required one is unusable. The sampling half evaluates the parent in its own frame,
 * then turns and shifts the points so that the segment's start falls on the location and leaves it
 * along the placement's direction.
 */
#include "curve_segment.hpp"

#include "curve_source.hpp"

#include "math/saturating.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessik::geometry::curve_segment {

namespace {

constexpr double DEGENERATE = 1e-12;
constexpr std::uint64_t MAX_SIMPSON = 20000;
constexpr std::uint64_t MAX_STEPS = 4096;

std::uint64_t simpson_intervals(double span) {
    std::uint64_t m = math::ceil_to_u64(4.0 * std::fabs(span));
    m = std::clamp<std::uint64_t>(m, 2, MAX_SIMPSON);
    // Simpson's rule needs an even count: a span of 0.6 gives ceil(2.4) = 3, hence 4. The upper
    // clamp is even itself, so this step cannot exceed it.
    if (m % 2 == 1) ++m;
    return m;
}

} // namespace

std::optional<Parent> Parent::circle(double radius) {
    // Written as a negated comparison so that NaN is refused too; eval divides by the radius.
    if (!(radius > DEGENERATE)) return std::nullopt;
    return Parent{Kind::Circle, radius};
}

std::optional<Parent> Parent::clothoid(double constant) {
    if (!(std::fabs(constant) > DEGENERATE)) return std::nullopt;
    return Parent{Kind::Clothoid, constant};
}

double Parent::clothoid_k() const {
    // Multiplying |A| by A, rather than squaring, keeps the sign that sets the turning direction:
    // A = -10 gives k = -0.005, so the tangent angle at s = 10 is -0.5.
    return 1.0 / (std::fabs(value) * 2.0 * value);
}

Parent::Point Parent::eval(double s) const {
    switch (kind) {
    case Kind::Line:
        return {s, 0.0, 0.0};
    case Kind::Circle:
        // The tangent runs a quarter turn ahead of the radius: with R = 2 and s = pi the point is
        // (0, 2) and the angle is pi, heading towards -x.
        return {value * std::cos(s / value), value * std::sin(s / value),
                s / value + std::numbers::pi / 2.0};
    case Kind::Clothoid: {
        const double k = clothoid_k();
        const Vec2d p = clothoid_interval(0.0, s, k);
        return {p.x, p.y, k * s * s};
    }
    }
    return {};
}

Vec2d clothoid_interval(double t0, double t1, double k) {
    const std::uint64_t m = simpson_intervals(t1 - t0);
    // The step keeps its sign, so an interval with t1 below t0 integrates backwards and yields a
    // negative displacement.
    const double h = (t1 - t0) / static_cast<double>(m);
    double sx = 0.0, sy = 0.0;
    for (std::uint64_t i = 0; i <= m; ++i) {
        const double t = t0 + static_cast<double>(i) * h;
        const double w = (i == 0 || i == m) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        // Here t counts from the clothoid's origin, not from t0, so the results of adjoining
        // intervals can be added up.
        const double a = k * t * t;
        sx += w * std::cos(a);
        sy += w * std::sin(a);
    }
    return {sx * h / 3.0, sy * h / 3.0};
}

std::vector<Vec3d> sample_placed_segment(Vec3d location, double theta0, const Parent& parent,
                                         double segment_start, double length) {
    const Parent::Point p0 = parent.eval(segment_start);
    // The rotation that brings the parent's tangent at the start onto theta0. A negative length
    // walks against that tangent, so half a turn is added to it first; without this the segment
    // would leave the location backwards.
    const double phi = length >= 0.0 ? theta0 - p0.angle : theta0 - (p0.angle + std::numbers::pi);
    // A line needs only its two ends. A circle or clothoid of length 2.5 gets 3 intervals, thus 4
    // points, and a zero length still gives two coincident points.
    const std::uint64_t n =
        parent.kind == Parent::Kind::Line
            ? 1
            : std::clamp<std::uint64_t>(math::ceil_to_u64(std::fabs(length)), 1, MAX_STEPS);
    const double c = std::cos(phi), s = std::sin(phi);
    const double k = parent.kind == Parent::Kind::Clothoid ? parent.clothoid_k() : 0.0;

    std::vector<Vec3d> out;
    out.reserve(n + 1);
    double x = p0.x, y = p0.y, prev = segment_start;
    for (std::uint64_t i = 0; i <= n; ++i) {
        // Computed from i rather than by adding up steps, so rounding does not accumulate; at i =
        // n the fraction is exactly 1.
        const double si = segment_start + static_cast<double>(i) / static_cast<double>(n) * length;
        if (parent.kind == Parent::Kind::Clothoid) {
            // Integrated step by step so a long segment never restarts from its origin.
            const Vec2d d = clothoid_interval(prev, si, k);
            x += d.x;
            y += d.y;
            prev = si;
        } else {
            const Parent::Point p = parent.eval(si);
            x = p.x;
            y = p.y;
        }
        // Taking the start off before rotating makes it the pivot, so the first point is the
        // location itself.
        const double dx = x - p0.x, dy = y - p0.y;
        out.push_back({location.x + c * dx - s * dy, location.y + s * dx + c * dy, location.z});
    }
    return out;
}

std::optional<Parent> read_parent(const core::DecodedEntity& parent) {
    using core::IfcType;
    // Must come before the number is read: attribute 1 of a line is its vector, while for a circle
    // or clothoid it is the radius or constant. The line's own point and vector are not used, as
    // the placement positions the segment.
    if (parent.ifc_type == IfcType(IfcType::IfcLine)) return Parent::line();
    const std::optional<double> value = parent.get_float(1);
    if (!value) return std::nullopt;
    if (parent.ifc_type == IfcType(IfcType::IfcCircle)) return Parent::circle(*value);
    if (parent.ifc_type == IfcType(IfcType::IfcClothoid)) return Parent::clothoid(*value);
    return std::nullopt;
}

namespace {

using core::AttributeValue;

// The entity a reference attribute names; none for anything else, a decode failure included.
std::optional<core::DecodedEntity> entity_at(const core::DecodedEntity& entity, std::size_t index,
                                             core::EntityDecoder& decoder) {
    const AttributeValue* v = entity.get(index);
    const auto* ref = v ? v->get_if<AttributeValue::EntityRef>() : nullptr;
    if (ref == nullptr) return std::nullopt;
    auto found = curve_source::find_entity(decoder, ref->id);
    if (!found || !*found) return std::nullopt;
    return std::move(**found);
}

const AttributeValue::List* non_empty_first_list(const core::DecodedEntity& entity) {
    const AttributeValue* v = entity.get(0);
    const auto* list = v ? v->get_if<AttributeValue::List>() : nullptr;
    if (list == nullptr || list->empty()) return nullptr;
    return list;
}

double entry_or_zero(const AttributeValue::List& list, std::size_t i) {
    return i < list.size() ? list.float_at(i).value_or(0.0) : 0.0;
}

} // namespace

std::optional<std::vector<Vec3d>> sample_curve_segment(const core::DecodedEntity& segment,
                                                       core::EntityDecoder& decoder) {
    using core::IfcType;
    if (segment.ifc_type != IfcType(IfcType::IfcCurveSegment) || segment.attribute_count() < 2)
        return std::nullopt;
    const std::optional<core::DecodedEntity> placement = entity_at(segment, 1, decoder);
    if (!placement) return std::nullopt;
    // The slot of RefDirection: in a 3D placement slot 1 holds Axis, which is not read here, so
    // the segment is turned about z only.
    std::size_t ref_slot = 0;
    if (placement->ifc_type == IfcType(IfcType::IfcAxis2Placement2D))
        ref_slot = 1;
    else if (placement->ifc_type == IfcType(IfcType::IfcAxis2Placement3D))
        ref_slot = 2;
    else
        return std::nullopt;

    const std::optional<core::DecodedEntity> location = entity_at(*placement, 0, decoder);
    if (!location) return std::nullopt;
    const AttributeValue::List* coords = non_empty_first_list(*location);
    if (coords == nullptr) return std::nullopt;
    const std::optional<double> x = coords->float_at(0);
    if (!x) return std::nullopt;
    // Only x is mandatory; a 2D point gets z = 0.
    const Vec3d origin{*x, entry_or_zero(*coords, 1), entry_or_zero(*coords, 2)};

    // Without a direction that resolves, the segment heads along +x. One that resolves but has no
    // numeric first ratio rejects the whole segment. Ratios (0, 1) give pi/2, and a third ratio
    // has no effect.
    double theta0 = 0.0;
    if (const std::optional<core::DecodedEntity> dir = entity_at(*placement, ref_slot, decoder)) {
        const AttributeValue::List* ratios = non_empty_first_list(*dir);
        if (ratios == nullptr) return std::nullopt;
        const std::optional<double> dx = ratios->float_at(0);
        if (!dx) return std::nullopt;
        theta0 = std::atan2(entry_or_zero(*ratios, 1), *dx);
    }

    // A missing start counts as 0, the parent's natural start, whereas a missing length leaves
    // nothing to sample and ends the read.
    const double s0 = segment.get_float(2).value_or(0.0);
    const std::optional<double> length = segment.get_float(3);
    if (!length || segment.attribute_count() <= 4) return std::nullopt;
    const std::optional<core::DecodedEntity> parent_entity = entity_at(segment, 4, decoder);
    if (!parent_entity) return std::nullopt;
    const std::optional<Parent> parent = read_parent(*parent_entity);
    if (!parent) return std::nullopt;
    return sample_placed_segment(origin, theta0, *parent, s0, *length);
}

} // namespace tessik::geometry::curve_segment
