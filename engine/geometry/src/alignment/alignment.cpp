// The alignment model, its curve-based sources (composite, gradient and polyline curves) and its
// evaluation by station.
#include "alignment/alignment.hpp"

#include "alignment/records.hpp"
#include "alignment/sampling_curve.hpp"
#include "math/saturating.hpp"
#include "tessik/geometry/profile.hpp"

#include <algorithm>
#include <cmath>

namespace tessik::geometry::alignment {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using records::list_at;
using records::ref_at;

// Stations closer than this count as the same break.
constexpr double BREAK_TOLERANCE = 1e-9;
// Lengths, slope differences and divisors below this count as zero.
constexpr double DEGENERATE = 1e-12;
constexpr std::uint64_t MIN_TRANSITION_STEPS = 16;
constexpr std::uint64_t MAX_TRANSITION_STEPS = 4096;

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;
constexpr double FOUR_PI_SQUARED = 39.47841760435743;

Error geometry_error(std::string_view message) {
    return Error::geometry(message);
}

// The blend F(v) of a transition's curvature integral, F(1) = 1/2 for every shape.
double transition_blend(TransitionKind kind, double v) {
    switch (kind) {
    case TransitionKind::Bloss:
    case TransitionKind::BiquadraticParabola:
        // The integral of 3v² - 2v³. Halfway along, at v = 0.5, it gives 0.125 - 0.03125 =
        // 0.09375, against 0.125 for the clothoid, so the turn builds up more slowly at first.
        return v * v * v - v * v * v * v / 2.0;
    case TransitionKind::Cosine:
        // The integral of (1 - cos(πv)) / 2.
        return v / 2.0 - std::sin(PI * v) / TWO_PI;
    case TransitionKind::Sine:
        // The integral of v - sin(2πv) / 2π.
        return v * v / 2.0 + (std::cos(TWO_PI * v) - 1.0) / FOUR_PI_SQUARED;
    case TransitionKind::Clothoid:
    case TransitionKind::CubicParabola:
        break;
    }
    return v * v / 2.0;
}

// Heading after a distance u: the start heading, plus the turn from the start curvature k0, plus
// the blended turn from the change to k1. With heading 0, k0 = 0, k1 = 0.01 and length 100, a
// clothoid ends at 0.01 * 100 * 0.5 = 0.5 radians. The length must not be zero; h_eval tests that
// before calling.
double transition_heading(const HorizontalSegment& seg, double u) {
    const double v = std::clamp(u / seg.length, 0.0, 1.0);
    return seg.heading + seg.k0 * u +
           (seg.k1 - seg.k0) * seg.length * transition_blend(seg.transition(), v);
}

// Every curve that the alignment forms sample goes through a fresh processor with full budgets.
Result<std::vector<Vec3d>> sample_curve(const DecodedEntity& curve, EntityDecoder& decoder) {
    ProfileProcessor processor;
    processor.reset(tessellation::TessellationQuality::Medium);
    return processor.get_curve_points_with_depth(curve, decoder, 0);
}

bool is_numeric(const AttributeValue& value) {
    return value.as_float().has_value();
}

// ---- composite form

Result<std::optional<AlignmentCurve>>
parse_composite(const DecodedEntity& curve, EntityDecoder& decoder, AlignmentPolicy policy) {
    // Validation runs before sampling, so outside the lenient policy an invalid composite is
    // reported with its own error and is not sampled.
    if (policy != AlignmentPolicy::Lenient) {
        if (auto valid = sampling_curve::validate_composite(curve, decoder); !valid)
            return std::unexpected(std::move(valid.error()));
    }
    auto points = sample_curve(curve, decoder);
    if (!points) return std::unexpected(std::move(points.error()));
    // Too few points means no alignment rather than an error; without this test from_points would
    // fail on them.
    if (points->size() < 2) return std::optional<AlignmentCurve>{};
    // The alignment is built from straight pieces between the sampled points, so arcs of the
    // source curve are kept just as closely as the sampling follows them.
    auto plan = AlignmentCurve::from_points(*points);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::optional<AlignmentCurve>{std::move(*plan)};
}

// ---- polyline form

Result<std::optional<AlignmentCurve>>
parse_polyline(const DecodedEntity& curve, EntityDecoder& decoder, AlignmentPolicy policy) {
    // The structural checks down to the point loop apply under every policy; the policy decides
    // just about vertical edges.
    if (curve.attribute_count() == 0)
        return std::unexpected(geometry_error("IfcPolyline missing Points"));
    const auto* list = list_at(curve, 0);
    if (list == nullptr) return std::unexpected(geometry_error("IfcPolyline Points is not a list"));
    if (list->size() < 2)
        return std::unexpected(geometry_error("IfcPolyline directrix needs ≥ 2 points"));
    std::vector<Vec3d> points;
    points.reserve(list->size());
    for (const AttributeValue& entry : *list) {
        const auto* ref = entry.get_if<AttributeValue::EntityRef>();
        if (ref == nullptr)
            return std::unexpected(geometry_error("Polyline point is not an entity ref"));
        auto p = decoder.point3(ref->id);
        if (!p) return std::unexpected(Error(std::move(p.error())));
        points.push_back({(*p)[0], (*p)[1], (*p)[2]});
    }
    // from_points skips an edge without horizontal length, so its rise would vanish from the
    // stationing. An edge from (0, 0, 0) to (0, 0, 5) is therefore refused here, while a repeated
    // identical point passes.
    if (policy != AlignmentPolicy::Lenient) {
        for (std::size_t i = 1; i < points.size(); ++i) {
            const double h =
                std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
            if (h < DEGENERATE && std::fabs(points[i].z - points[i - 1].z) > DEGENERATE)
                return std::unexpected(geometry_error(
                    "A vertical polyline edge cannot use horizontal-distance stationing"));
        }
    }
    auto plan = AlignmentCurve::from_points(points);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::optional<AlignmentCurve>{std::move(*plan)};
}

// ---- gradient form

// One IfcCurveSegment of a gradient curve; none when it cannot form a profile segment.
Result<std::optional<gradient::Segment>> gradient_segment(const DecodedEntity& segment,
                                                          EntityDecoder& decoder) {
    using Kind = gradient::Segment::Kind;
    // Each early return gives this empty value, not an error, and gradient_profile then gives up
    // the whole profile.
    const std::optional<gradient::Segment> none;
    if (segment.ifc_type != IfcType(IfcType::IfcCurveSegment)) return none;
    const auto* placement_ref = ref_at(segment, 1);
    if (placement_ref == nullptr) return none;
    auto placement = decoder.decode_by_id(placement_ref->id);
    if (!placement || placement->ifc_type != IfcType(IfcType::IfcAxis2Placement2D)) return none;
    auto location = decoder.point3_at(*placement, 0);
    if (!location || !*location) return none;
    gradient::Segment out;
    // The placement lives in the distance and height plane: its x is the distance along the
    // alignment and its y the height.
    out.start_distance = (**location)[0];
    out.start_height = (**location)[1];
    auto direction = decoder.direction3_at(*placement, 1);
    if (!direction) return none;
    // The slope is a ratio, so the direction need not have unit length: (1, 0.02) and (50, 1) both
    // give 0.02. A vertical direction has no finite slope and rejects the segment. Without a
    // direction the slope keeps its initial value.
    if (*direction) {
        if (std::fabs((**direction)[0]) < DEGENERATE) return none;
        out.slope = (**direction)[1] / (**direction)[0];
    }
    if (segment.attribute_count() <= 4) return none;
    const auto* parent_ref = ref_at(segment, 4);
    if (parent_ref == nullptr) return none;
    auto parent = decoder.decode_by_id(parent_ref->id);
    if (!parent) return none;
    if (parent->ifc_type == IfcType(IfcType::IfcLine)) {
        out.kind = Kind::Line;
    } else if (parent->ifc_type == IfcType(IfcType::IfcCircle)) {
        out.kind = Kind::Circle;
        out.radius = parent->get_float(1);
        // The radius is required for any circle, although eval_gradient uses it just for the last
        // segment; between two segments the radius follows from their slopes.
        if (!out.radius) return none;
    } else if (parent->ifc_type == IfcType(IfcType::IfcPolynomialCurve)) {
        if (parent->attribute_count() < 3) return none;
        const auto* xs = list_at(*parent, 1);
        const auto* ys = list_at(*parent, 2);
        // The coefficients are checked but not stored. x must be linear, and y linear or
        // quadratic, for the segment to count as a parabola; its curvature is later derived from
        // the slopes of this segment and the next.
        if (xs == nullptr || ys == nullptr || xs->size() != 2 || ys->size() < 2 || ys->size() > 3)
            return none;
        for (const AttributeValue& v : *xs)
            if (!is_numeric(v)) return none;
        for (const AttributeValue& v : *ys)
            if (!is_numeric(v)) return none;
        const std::optional<double> second = xs->float_at(1);
        // With a zero linear coefficient in x the distance would not advance along the curve, so
        // height could not be a function of it.
        if (!second || !(std::fabs(*second) > DEGENERATE)) return none;
        out.kind = Kind::Parabola;
    } else {
        return none;
    }
    const std::optional<double> length = segment.get_float(3);
    if (!length) return none;
    // The sign is kept, because for a closing circle it decides which way the arc bends.
    out.segment_length = *length;
    return std::optional<gradient::Segment>{out};
}

// Reads the segments into a profile sorted by start distance. A result that has a value holds at
// least one segment, which eval_gradient and station_breaks rely on when they take the first one.
std::optional<gradient::GradientProfile> gradient_profile(const DecodedEntity& curve,
                                                          EntityDecoder& decoder) {
    const auto refs = curve.get_refs(0);
    if (!refs) return std::nullopt;
    gradient::GradientProfile profile;
    profile.segments.reserve(refs->size());
    for (const std::uint32_t id : *refs) {
        auto segment = decoder.decode_by_id(id);
        // A reference that does not decode is passed over, while a record that decodes but cannot
        // form a segment rejects the whole profile.
        if (!segment) continue;
        auto read = gradient_segment(*segment, decoder);
        if (!read || !*read) return std::nullopt;
        profile.segments.push_back(**read);
    }
    if (profile.segments.empty()) return std::nullopt;
    // eval_gradient searches the starts by bisection, so they must ascend. The strong order stays
    // a valid ordering even if a start is NaN, and the stable sort keeps segments with equal
    // starts in list order.
    std::ranges::stable_sort(profile.segments, [](const auto& a, const auto& b) {
        return std::strong_order(a.start_distance, b.start_distance) < 0;
    });
    // A parabola takes its curvature from the slope of the next segment. The last segment has
    // none, so a closing parabola is accepted only with practically zero length.
    const auto& last = profile.segments.back();
    if (last.kind == gradient::Segment::Kind::Parabola &&
        std::fabs(last.segment_length) > BREAK_TOLERANCE)
        return std::nullopt;
    return profile;
}

// Combines two sources: the base curve gives the horizontal line, and the gradient segments give
// the heights. An unusable profile gives no alignment, whereas a base curve that does not decode
// or sample is an error.
Result<std::optional<AlignmentCurve>>
parse_gradient(const DecodedEntity& curve, EntityDecoder& decoder, AlignmentPolicy policy) {
    if (policy != AlignmentPolicy::Lenient) {
        if (auto valid = sampling_curve::validate_composite(curve, decoder); !valid)
            return std::unexpected(std::move(valid.error()));
        const auto* list = list_at(curve, 0);
        if (list == nullptr)
            return std::unexpected(geometry_error("GradientCurve missing Segments"));
        // gradient_profile drops the reason when it rejects a segment, so outside the lenient
        // policy each segment is checked here first and its error is returned.
        for (const AttributeValue& entry : *list) {
            const auto* ref = entry.get_if<AttributeValue::EntityRef>();
            if (ref == nullptr)
                return std::unexpected(geometry_error("Gradient segment must be a reference"));
            auto segment = decoder.decode_by_id(ref->id);
            if (!segment) return std::unexpected(Error(std::move(segment.error())));
            if (auto valid = sampling_curve::validate_segment_placement(*segment, decoder); !valid)
                return std::unexpected(std::move(valid.error()));
        }
    }
    std::optional<gradient::GradientProfile> profile = gradient_profile(curve, decoder);
    if (!profile) return std::optional<AlignmentCurve>{};
    if (curve.attribute_count() <= 2) return std::optional<AlignmentCurve>{};
    const auto* base_ref = ref_at(curve, 2);
    if (base_ref == nullptr) return std::optional<AlignmentCurve>{};
    auto base = decoder.decode_by_id(base_ref->id);
    if (!base) return std::unexpected(Error(std::move(base.error())));
    auto points = sample_curve(*base, decoder);
    if (!points) return std::unexpected(std::move(points.error()));
    if (points->size() < 2) return std::optional<AlignmentCurve>{};
    auto plan = AlignmentCurve::from_points(*points);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // Drops the heights sampled from the base curve. evaluate prefers the gradient anyway, but
    // station_breaks would still add breaks for these segments.
    plan->vertical.clear();
    plan->gradient = std::move(*profile);
    return std::optional<AlignmentCurve>{std::move(*plan)};
}

// ---- vertical evaluation

struct HeightGrade {
    // Height at a station; g beside it is the rise per unit of horizontal distance, not an angle.
    double z = 0.0;
    double g = 0.0;
};

// A negative s is valid and extends the line backwards from its start.
HeightGrade straight(double height, double slope, double s) {
    return {height + slope * s, slope};
}

// Takes d from the start of the alignment and shifts it to the profile's own distances, so the
// first segment begins at d = 0. A segment runs until the next one starts; its stored length
// matters just for a closing circle. With starts 100 and 150, d = 60 becomes e = 160 and falls 10
// into the second segment.
HeightGrade eval_gradient(const gradient::GradientProfile& profile, double d) {
    using Kind = gradient::Segment::Kind;
    const auto& segs = profile.segments;
    const double e = d + segs.front().start_distance;
    if (d <= 0.0) return straight(segs.front().start_height, segs.front().slope, d);
    // upper_bound finds the first start beyond e, so the segment before it holds e. Of several
    // segments with the same start, the last one is used.
    const auto after = std::ranges::upper_bound(segs, e, {}, &gradient::Segment::start_distance);
    const std::size_t t = after == segs.begin() ? 0 : std::size_t(after - segs.begin()) - 1;
    const gradient::Segment& seg = segs[t];
    const double s = e - seg.start_distance;
    if (t + 1 < segs.size()) {
        const gradient::Segment& next = segs[t + 1];
        const double span = next.start_distance - seg.start_distance;
        // Avoids dividing by a span that is practically zero.
        if (span <= BREAK_TOLERANCE) return {seg.start_height, seg.slope};
        switch (seg.kind) {
        case Kind::Parabola: {
            // Slope change per unit of distance. From slope 0.02 to -0.02 over 100, c is -0.0004,
            // so halfway the slope is 0 and the height has risen by 1 - 0.5 = 0.5.
            const double c = (next.slope - seg.slope) / span;
            return {seg.start_height + seg.slope * s + c * s * s / 2.0, seg.slope + c * s};
        }
        case Kind::Circle: {
            // On a circle the sine of the slope angle grows linearly with horizontal distance, so
            // the two end slopes and the span fix a signed radius, positive when the slope
            // increases. From slope 0 to 0.75 over 60 the sine goes from 0 to 0.6, so r is 100 and
            // the end lies 100 * (1 - 0.8) = 20 higher.
            const double th0 = std::atan(seg.slope);
            const double th1 = std::atan(next.slope);
            const double dsin = std::sin(th1) - std::sin(th0);
            // Equal end slopes would give an infinite radius; the segment is then a straight line.
            if (std::fabs(dsin) < DEGENERATE) return straight(seg.start_height, seg.slope, s);
            const double r = span / dsin;
            const double sigma = std::clamp(std::sin(th0) + s / r, -1.0, 1.0);
            const double c = std::sqrt(1.0 - sigma * sigma);
            return {seg.start_height - r * (c - std::cos(th0)), sigma / c};
        }
        case Kind::Line:
            break;
        }
        return straight(seg.start_height, seg.slope, s);
    }
    // The last segment has no next slope to derive its shape from, so its own radius and length
    // are used. A negative length flips the radius and the arc bends downwards.
    if (seg.kind == Kind::Circle && seg.radius && std::fabs(seg.segment_length) > BREAK_TOLERANCE) {
        const double r = std::copysign(*seg.radius, seg.segment_length);
        const double th0 = std::atan(seg.slope);
        const double th_end = th0 + std::fabs(seg.segment_length) / r;
        const double dx = r * (std::sin(th_end) - std::sin(th0));
        const double s_on = std::isnan(dx) ? s : std::min(s, dx);
        const double sigma = std::clamp(s_on / r + std::sin(th0), -1.0, 1.0);
        const double c = std::sqrt(1.0 - sigma * sigma);
        HeightGrade out{seg.start_height + r * (std::cos(th0) - c), sigma / c};
        // Past the arc's end the height goes on along the end slope. With radius 100 and start
        // slope 0, an arc covering dx = 60 ends 20 higher at slope 0.75, so s = 70 gives 20 + 10 *
        // 0.75 = 27.5.
        if (s > dx) out.z += (s - dx) * out.g;
        return out;
    }
    return straight(seg.start_height, seg.slope, s);
}

// Arcs are evaluated as parabolas with curvature 1 / r. A convex arc with start gradient 0.02 and
// radius 1000 reaches its top at s = 20, where the grade is 0 and the rise is 0.4 - 0.2 = 0.2.
HeightGrade eval_vertical_at(const VerticalSegment& seg, double s) {
    if (seg.kind == VerticalSegment::Kind::Straight)
        return straight(seg.start_height, seg.start_gradient, s);
    const double sign = seg.convex ? -1.0 : 1.0;
    // The direction comes from the convex flag alone, so the radius loses its sign. A zero radius
    // is raised to a tiny value to keep the divisions finite.
    const double r = std::max(std::fabs(seg.radius), DEGENERATE);
    return {seg.start_height + seg.start_gradient * s + sign * s * s / (2.0 * r),
            seg.start_gradient + sign * s / r};
}

// Looks first for a segment that contains d, then extends the nearest one over a gap or beyond the
// ends. Without segments, height and grade are both 0.
HeightGrade eval_vertical(const std::vector<VerticalSegment>& segs, double d) {
    if (segs.empty()) return {};
    for (const VerticalSegment& seg : segs) {
        // The first match in list order wins, so a station on a shared break belongs to the
        // segment listed earlier. The tolerance can admit a d just outside, which the clamp then
        // pulls back to the segment's end.
        if (seg.start - BREAK_TOLERANCE <= d &&
            d <= seg.start + seg.horizontal_length + BREAK_TOLERANCE) {
            const double s = std::clamp(d - seg.start, 0.0, seg.horizontal_length);
            return eval_vertical_at(seg, s);
        }
    }
    const VerticalSegment* before = nullptr;
    const VerticalSegment* after = nullptr;
    for (const VerticalSegment& seg : segs) {
        if (seg.start + seg.horizontal_length < d) before = &seg;
        if (after == nullptr && seg.start > d) after = &seg;
    }
    const VerticalSegment* chosen = &segs.front();
    // In a gap the nearer neighbour is used, and a tie goes to the one before. With segments
    // covering 0 to 50 and 80 to 100, d = 70 is 20 past the first and 10 short of the second, so
    // the second is extended backwards.
    if (before && after) {
        const double gap_before = d - (before->start + before->horizontal_length);
        const double gap_after = after->start - d;
        chosen = gap_after < gap_before ? after : before;
    } else if (before) {
        chosen = before;
    } else if (after) {
        chosen = after;
    }
    if (chosen->start > d)
        return straight(chosen->start_height, chosen->start_gradient, d - chosen->start);
    const double end = chosen->start + chosen->horizontal_length;
    // Beyond its end the segment continues in a straight line with the grade it has there, which
    // for an arc differs from its start gradient.
    HeightGrade out = eval_vertical_at(*chosen, chosen->horizontal_length);
    out.z += out.g * (d - end);
    return out;
}

} // namespace

// ---- transitions

TransitionKind transition_kind_from_enum(std::string_view text) {
    // The match is case-sensitive, and an unknown name becomes a clothoid without any sign of it.
    // Use is_transition_name to tell an unknown name from a real CLOTHOIDCURVE.
    if (text == "BLOSSCURVE") return TransitionKind::Bloss;
    if (text == "COSINECURVE") return TransitionKind::Cosine;
    if (text == "SINECURVE") return TransitionKind::Sine;
    if (text == "CUBICPARABOLA") return TransitionKind::CubicParabola;
    if (text == "BIQUADRATICPARABOLA") return TransitionKind::BiquadraticParabola;
    return TransitionKind::Clothoid;
}

bool is_transition_name(std::string_view text) {
    return text == "CLOTHOIDCURVE" || text == "BLOSSCURVE" || text == "COSINECURVE" ||
           text == "SINECURVE" || text == "CUBICPARABOLA" || text == "BIQUADRATICPARABOLA";
}

// Takes a step for every two units of length, within the two limits. A length of 100 gives 50
// steps, 5 gives 3 and is raised to 16, and 10000 gives 5000 and is cut to 4096. The sign of s
// does not matter.
std::uint64_t transition_steps(double s) {
    const std::uint64_t n = math::ceil_to_u64(std::fabs(s) * 0.5);
    return std::clamp(n, MIN_TRANSITION_STEPS, MAX_TRANSITION_STEPS);
}

// The position integral runs on the equally spaced nodes of `transition_steps` with Simpson
// weights (the count made even, never above the cap): a trapezoid on the same nodes leaves
// errors of a few tenths of a millimetre on ordinary road spirals, Simpson stays far below a
// micrometre for the same number of sine and cosine evaluations.
PlanPoint h_eval(const HorizontalSegment& seg, double s) {
    using Kind = HorizontalSegment::Kind;
    const double x0 = seg.start_x;
    const double y0 = seg.start_y;
    const double t0 = seg.heading;
    switch (seg.kind) {
    case Kind::Line:
        return {x0 + s * std::cos(t0), y0 + s * std::sin(t0), t0};
    case Kind::Arc: {
        const double r = seg.radius;
        const double phi = s / r;
        // A non-zero flag turns left: the centre lies on the left normal of the heading and the
        // heading grows. From the origin with heading 0, radius 100 and s = 50, the centre is (0,
        // 100) and the arc reaches about (47.9, 12.2) with heading 0.5. The branch below mirrors
        // this to the right.
        if (seg.flag != 0) {
            const double cx = x0 - r * std::sin(t0);
            const double cy = y0 + r * std::cos(t0);
            // The angle from the centre back to the start point, from which phi is then turned.
            const double a = std::atan2(-std::cos(t0), std::sin(t0));
            return {cx + r * std::cos(a + phi), cy + r * std::sin(a + phi), t0 + phi};
        }
        const double cx = x0 + r * std::sin(t0);
        const double cy = y0 - r * std::cos(t0);
        const double a = std::atan2(std::cos(t0), -std::sin(t0));
        return {cx + r * std::cos(a - phi), cy + r * std::sin(a - phi), t0 - phi};
    }
    case Kind::Transition:
        break;
    }
    // transition_heading divides by the length, so a transition without length stays at its start.
    // The negation also catches NaN.
    if (!(seg.length > 0.0)) return {x0, y0, t0};
    std::uint64_t n = transition_steps(s);
    // Simpson's rule works on pairs of intervals. The cap is itself even, so the largest odd
    // count, 4095, still lands on it.
    if (n % 2 == 1) ++n;
    const double h = s / static_cast<double>(n);
    double sum_x = 0.0;
    double sum_y = 0.0;
    for (std::uint64_t i = 0; i <= n; ++i) {
        const double theta = transition_heading(seg, static_cast<double>(i) * h);
        // For four steps the weights are 1, 4, 2, 4, 1; they add up to 12, and the factor h / 3
        // below brings that to the full length 4h.
        const double w = (i == 0 || i == n) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        sum_x += w * std::cos(theta);
        sum_y += w * std::sin(theta);
    }
    // The heading comes straight from the closed formula, so it carries no integration error.
    return {x0 + sum_x * h / 3.0, y0 + sum_y * h / 3.0, transition_heading(seg, s)};
}

// ---- the curve

Result<AlignmentCurve> AlignmentCurve::from_points(std::span<const Vec3d> points) {
    // Horizontal and vertical segments are added in pairs with the same start and length, so both
    // lists cover the same stations. Station counts horizontal distance alone: from (0, 0, 0) to
    // (3, 4, 1) the segment has length 5 and gradient 0.2, and the next one starts at station 5.
    AlignmentCurve out;
    double station = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Vec3d& p0 = points[i - 1];
        const Vec3d& p1 = points[i];
        const double h = std::sqrt((p1.x - p0.x) * (p1.x - p0.x) + (p1.y - p0.y) * (p1.y - p0.y));
        // A pair without horizontal length has no heading and would divide by zero in the
        // gradient. It adds no station, and the following segment starts at its own first point,
        // so any rise in the skipped pair becomes a step in height.
        if (h < DEGENERATE) continue;
        HorizontalSegment seg;
        seg.kind = HorizontalSegment::Kind::Line;
        seg.start_x = p0.x;
        seg.start_y = p0.y;
        seg.heading = std::atan2(p1.y - p0.y, p1.x - p0.x);
        seg.length = h;
        seg.start_station = station;
        out.horizontal.push_back(seg);
        VerticalSegment v;
        v.start = station;
        v.horizontal_length = h;
        v.start_height = p0.z;
        v.start_gradient = (p1.z - p0.z) / h;
        out.vertical.push_back(v);
        station += h;
    }
    // Also reached with fewer than two points, since the loop then adds nothing. A returned curve
    // thus has at least one horizontal segment.
    if (out.horizontal.empty())
        return std::unexpected(
            geometry_error("IfcPolyline directrix degenerated to zero horizontal length"));
    return out;
}

// Chooses the reader by the record's type. An empty value means that the type is not handled or
// the record yields no alignment; an error means that data was rejected.
Result<std::optional<AlignmentCurve>> AlignmentCurve::parse_with_policy(const DecodedEntity& curve,
                                                                        EntityDecoder& decoder,
                                                                        AlignmentPolicy policy) {
    if (curve.ifc_type == IfcType(IfcType::IfcCompositeCurve))
        return parse_composite(curve, decoder, policy);
    if (curve.ifc_type == IfcType(IfcType::IfcGradientCurve))
        return parse_gradient(curve, decoder, policy);
    if (curve.ifc_type == IfcType(IfcType::IfcPolyline))
        return parse_polyline(curve, decoder, policy);
    if (curve.ifc_type == t_alignment_curve()) {
        auto parsed = parse_alignment_curve(curve, decoder, policy);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        return std::optional<AlignmentCurve>{std::move(*parsed)};
    }
    return std::optional<AlignmentCurve>{};
}

// Takes the end of the last listed segment, so the segments must be stored in station order.
double AlignmentCurve::horizontal_end() const {
    return horizontal.empty() ? 0.0 : horizontal.back().end_station();
}

// Finds the plan position and the height at station d independently, then joins them into one
// frame. Stations outside the alignment still give a frame.
AlignmentFrame AlignmentCurve::evaluate(double d) const {
    PlanPoint plan;
    if (!horizontal.empty()) {
        // Bisection, so end stations must ascend. The tolerance leaves a station on a shared break
        // in the earlier segment, and a station before the start is clamped to the first segment's
        // start point.
        const auto found =
            std::ranges::partition_point(horizontal, [d](const HorizontalSegment& s) {
                return s.end_station() + BREAK_TOLERANCE < d;
            });
        if (found != horizontal.end()) {
            const double s = std::clamp(d - found->start_station, 0.0, found->length);
            plan = h_eval(*found, s);
        } else {
            // Beyond the last segment the plan goes on in a straight line along its end heading.
            const HorizontalSegment& last = horizontal.back();
            plan = h_eval(last, last.length);
            const double beyond = d - last.end_station();
            plan.x += beyond * std::cos(plan.heading);
            plan.y += beyond * std::sin(plan.heading);
        }
    }
    const HeightGrade v = gradient ? eval_gradient(*gradient, d) : eval_vertical(vertical, d);
    const double c = std::cos(plan.heading);
    const double s = std::sin(plan.heading);
    const double norm = std::sqrt(1.0 + v.g * v.g);
    AlignmentFrame frame;
    frame.point = {plan.x, plan.y, v.z};
    // A horizontal unit vector to the right of travel: heading 0 gives (0, -1, 0).
    frame.lateral = {s, -c, 0.0};
    // Stays vertical on a grade, so it is perpendicular to the tangent just where the grade is 0.
    frame.up = {0.0, 0.0, 1.0};
    // Dividing by norm gives unit length: heading 0 with grade 0.75 has norm 1.25 and tangent
    // (0.8, 0, 0.6).
    frame.tangent = {c / norm, s / norm, v.g / norm};
    return frame;
}

// Collects the stations where a horizontal, vertical or gradient segment starts or ends, in
// ascending order, within the horizontal extent and without near duplicates.
std::vector<double> AlignmentCurve::station_breaks() const {
    const double end = horizontal_end();
    std::vector<double> raw{0.0, end};
    for (const HorizontalSegment& seg : horizontal) {
        raw.push_back(seg.start_station);
        raw.push_back(seg.end_station());
    }
    for (const VerticalSegment& seg : vertical) {
        raw.push_back(seg.start);
        raw.push_back(seg.start + seg.horizontal_length);
    }
    if (gradient) {
        // Gradient distances have their own origin; subtracting the first start gives the same
        // stations that eval_gradient uses.
        const double first = gradient->segments.front().start_distance;
        for (const gradient::Segment& seg : gradient->segments)
            raw.push_back(seg.start_distance - first);
    }
    std::vector<double> kept;
    kept.reserve(raw.size());
    for (const double v : raw) {
        if (!std::isfinite(v) || v < 0.0) continue;
        // Without horizontal segments just station 0 is kept; otherwise everything past the end is
        // dropped.
        if (horizontal.empty() ? v != 0.0 : v > end) continue;
        // Turns a negative zero into plain zero, since the ordering below tells the two apart.
        kept.push_back(v == 0.0 ? 0.0 : v);
    }
    std::ranges::sort(kept, [](double a, double b) { return std::strong_order(a, b) < 0; });
    std::vector<double> out;
    out.reserve(kept.size());
    // Compares with the last kept value, so the lowest of a close group survives: 0, 50,
    // 50.0000000005 and 100 become 0, 50 and 100. The final break can therefore lie slightly below
    // the exact end.
    for (const double v : kept)
        if (out.empty() || std::fabs(v - out.back()) > BREAK_TOLERANCE) out.push_back(v);
    return out;
}

} // namespace tessik::geometry::alignment
