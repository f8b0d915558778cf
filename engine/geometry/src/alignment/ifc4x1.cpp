// The IFC4X1 alignment form: an IfcAlignmentCurve with an IfcAlignment2DHorizontal of line, arc
// and transition segments and an optional IfcAlignment2DVertical of gradient segments.
#include "alignment/alignment.hpp"

#include "alignment/records.hpp"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace tessik::geometry::alignment {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using records::absent;
using records::list_at;
using records::ref_at;

// Two checks share this limit: a transition radius of this size or less counts as zero curvature,
// while an arc radius below it is refused.
constexpr double DEGENERATE = 1e-12;

// The returned value converts to any Result, so the parsers below can return it directly whatever
// they produce on success.
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> text, Args&&... args) {
    return std::unexpected(Error::geometry(fmt::format(text, std::forward<Args>(args)...)));
}

// The test is for "not Lenient", so any other policy value gets the full set of checks.
bool strict(AlignmentPolicy policy) {
    return policy != AlignmentPolicy::Lenient;
}

// A negative zero passes; NaN, infinities and every negative value fail.
bool usable_length(double v) {
    return std::isfinite(v) && !(v < 0.0);
}

// Curvature is 1/radius, positive when the flag at `ccw_at` is true and negative when it is false
// or unset. A radius of 500 with a false flag gives -0.002. A missing, NaN or near-zero radius
// gives 0.0, which means straight; the comparison is negated so that NaN takes that path too.
double signed_curvature(const DecodedEntity& curve, std::size_t radius_at, std::size_t ccw_at) {
    const std::optional<double> radius = curve.get_float(radius_at);
    if (!radius || !(std::fabs(*radius) > DEGENERATE)) return 0.0;
    const double sign = curve.get_bool(ccw_at) == core::schema_gen::BOOL_TRUE ? 1.0 : -1.0;
    return sign / *radius;
}

std::optional<std::string_view> enum_at(const DecodedEntity& entity, std::size_t index) {
    const AttributeValue* v = entity.get(index);
    return v ? v->unwrapped().as_enum() : std::nullopt;
}

// Follows two references, from the list entry to the segment and from there to its curve geometry.
// Start point, direction and length sit at attributes 0 to 2 for all three supported curve types,
// so they are read before the type is looked at. `station` is the summed length of the segments
// before this one.
Result<HorizontalSegment> horizontal_segment(const AttributeValue& entry, EntityDecoder& decoder,
                                             AlignmentPolicy policy, double factor,
                                             double station) {
    const auto* ref = entry.get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return fail("Horizontal segment ref is not an entity reference");
    auto segment = decoder.decode_by_id(ref->id);
    if (!segment) return std::unexpected(Error(std::move(segment.error())));
    if (segment->ifc_type != t_alignment_2d_horizontal_segment())
        return fail("#{} is not IfcAlignment2DHorizontalSegment", segment->id);
    const auto* geometry_ref = segment->attribute_count() < 4 ? nullptr : ref_at(*segment, 3);
    if (geometry_ref == nullptr)
        return fail("IfcAlignment2DHorizontalSegment #{} missing CurveGeometry", segment->id);
    auto curve = decoder.decode_by_id(geometry_ref->id);
    if (!curve) return std::unexpected(Error(std::move(curve.error())));

    const auto* point_ref = ref_at(*curve, 0);
    if (point_ref == nullptr) return fail("CurveSegment #{} missing StartPoint", curve->id);
    auto start = decoder.point3(point_ref->id);
    if (!start) return std::unexpected(Error(std::move(start.error())));
    // The point is decoded a second time because `point3` yields only coordinates, and the strict
    // check needs to know how many the record really lists. Only the first two are used, so a
    // lenient parse drops a third one.
    auto point = decoder.decode_by_id(point_ref->id);
    if (!point) return std::unexpected(Error(std::move(point.error())));
    if (strict(policy)) {
        const auto* list = list_at(*point, 0);
        if (list != nullptr && list->size() != 2)
            return fail("Horizontal StartPoint must contain two CartesianPoint coordinates");
    }
    const std::optional<double> direction = curve->get_float(1);
    if (!direction) return fail("CurveSegment #{} missing StartDirection", curve->id);
    // Directions are stored in the model's plane-angle unit. With degrees the factor is about
    // 0.0174533, so 90 becomes 1.5708 radians.
    const double heading = *direction * factor;
    if (strict(policy) && !std::isfinite(heading)) return fail("Nonfinite horizontal heading");
    const std::optional<double> length = curve->get_float(2);
    if (!length) return fail("CurveSegment #{} missing SegmentLength", curve->id);
    // This holds under both policies, because the caller adds the length to its running station
    // and one NaN would spoil the station of every later segment. Zero is accepted.
    if (!usable_length(*length))
        return fail("CurveSegment #{} has negative/non-finite SegmentLength {}", curve->id,
                    *length);

    HorizontalSegment out;
    out.start_x = (*start)[0];
    out.start_y = (*start)[1];
    out.heading = heading;
    out.length = *length;
    out.start_station = station;
    if (curve->ifc_type == t_line_segment_2d()) {
        out.kind = HorizontalSegment::Kind::Line;
    } else if (curve->ifc_type == t_circular_arc_segment_2d()) {
        const std::optional<double> radius = curve->get_float(3);
        if (!radius) return fail("CircularArcSegment2D #{} missing Radius", curve->id);
        // NaN compares false with everything, so it needs its own test beside the lower limit.
        if (*radius < DEGENERATE || std::isnan(*radius))
            return fail("CircularArcSegment2D #{} has non-positive radius {}", curve->id, *radius);
        out.kind = HorizontalSegment::Kind::Arc;
        out.radius = *radius;
        // For an arc `flag` is 1 when the curve turns counter-clockwise; for a transition the same
        // field holds the transition kind. Readers must look at `kind` before they interpret it.
        out.flag = curve->get_bool(4) == core::schema_gen::BOOL_TRUE ? 1 : 0;
    } else if (curve->ifc_type == t_transition_curve_segment_2d()) {
        const std::optional<std::string_view> name =
            curve->attribute_count() < 8 ? std::nullopt : enum_at(*curve, 7);
        // A strict parse refuses a missing or unknown transition name. A lenient one reads a
        // missing name as a clothoid and leaves an unknown one to `transition_kind_from_enum`.
        if (strict(policy) && (!name || !is_transition_name(*name)))
            return fail("Unknown TransitionCurveType");
        out.kind = HorizontalSegment::Kind::Transition;
        // Attributes 3 and 5 describe the start of the transition, 4 and 6 its end. With no start
        // radius and an end radius of 300 turning counter-clockwise, k0 is 0 and k1 about 0.00333,
        // a curve that leaves a straight and tightens to the left.
        out.k0 = signed_curvature(*curve, 3, 5);
        out.k1 = signed_curvature(*curve, 4, 6);
        out.flag = static_cast<std::uint8_t>(name ? transition_kind_from_enum(*name)
                                                  : TransitionKind::Clothoid);
    } else {
        return fail("Unsupported horizontal curve geometry at #{}: {}", curve->id, curve->ifc_type);
    }
    return out;
}

// Unlike a horizontal segment, a vertical one carries its geometry itself, so there is only one
// reference to follow. Attributes 3 to 6 are read before the subtype is tested, so a record
// lacking one of them fails even if a lenient parse would have accepted its subtype.
Result<VerticalSegment> vertical_segment(const AttributeValue& entry, EntityDecoder& decoder,
                                         AlignmentPolicy policy, double start_dist_along) {
    const auto* ref = entry.get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return fail("Vertical segment ref is not an entity reference");
    auto segment = decoder.decode_by_id(ref->id);
    if (!segment) return std::unexpected(Error(std::move(segment.error())));
    const DecodedEntity& seg = *segment;
    const std::optional<double> start = seg.get_float(3);
    if (!start) return fail("VerticalSegment #{} missing StartDistAlong", seg.id);
    const std::optional<double> length = seg.get_float(4);
    if (!length) return fail("VerticalSegment #{} missing HorizontalLength", seg.id);
    if (!usable_length(*length))
        return fail("VerticalSegment #{} has negative/non-finite HorizontalLength {}", seg.id,
                    *length);
    const std::optional<double> height = seg.get_float(5);
    if (!height) return fail("VerticalSegment #{} missing StartHeight", seg.id);
    const std::optional<double> grade = seg.get_float(6);
    if (!grade) return fail("VerticalSegment #{} missing StartGradient", seg.id);

    VerticalSegment out;
    // Vertical starts are given on the alignment's own distance scale, while horizontal stations
    // begin at 0. Subtracting the horizontal start brings both to the same zero: with an alignment
    // starting at 1000, a segment at 1250 starts at 250.
    out.start = *start - start_dist_along;
    out.horizontal_length = *length;
    out.start_height = *height;
    out.start_gradient = *grade;
    // Stays true for the two curved subtypes, the ones whose convexity is read at the end.
    bool arc = true;
    if (seg.ifc_type == t_ver_seg_line()) {
        out.kind = VerticalSegment::Kind::Straight;
        arc = false;
    } else if (seg.ifc_type == t_ver_seg_parabolic()) {
        const std::optional<double> constant = seg.get_float(7);
        if (!constant) return fail("ParabolicVerSeg #{} missing ParabolaConstant", seg.id);
        // A lenient parse keeps zero, negative or non-finite constants as they are, so code using
        // `radius` can't assume a positive number unless the policy was strict.
        if (strict(policy) && !(std::isfinite(*constant) && *constant > 0.0))
            return fail("ParabolicVerSeg #{} has invalid ParabolaConstant", seg.id);
        out.kind = VerticalSegment::Kind::Parabolic;
        out.radius = *constant;
    } else if (seg.ifc_type == t_ver_seg_circular()) {
        const std::optional<double> radius = seg.get_float(7);
        if (!radius) return fail("CircularVerSeg #{} missing Radius", seg.id);
        if (strict(policy) && !(std::isfinite(*radius) && *radius > 0.0))
            return fail("CircularVerSeg #{} has invalid Radius", seg.id);
        out.kind = VerticalSegment::Kind::Circular;
        out.radius = *radius;
    } else {
        if (strict(policy))
            return fail("Unsupported vertical segment #{}: {}", seg.id, seg.ifc_type);
        // A lenient parse keeps the segment's start, length, height and gradient and drops only
        // its curvature, so the profile has no hole here. The message on stderr is the only trace
        // of the change.
        std::fputs(fmt::format("[tessik][alignment] vertical segment #{} has unsupported subtype "
                               "{}; degrading to a straight gradient segment\n",
                               seg.id, seg.ifc_type)
                       .c_str(),
                   stderr);
        out.kind = VerticalSegment::Kind::Straight;
        arc = false;
    }
    // Convexity is attribute 8, present only in records of nine or more attributes; a shorter one
    // leaves `convex` at its initial value. A missing enum or any text other than "T" or "TRUE"
    // gives 0.
    if (arc && seg.attribute_count() >= 9) {
        const std::optional<std::string_view> convex = enum_at(seg, 8);
        out.convex = convex && (*convex == "T" || *convex == "TRUE") ? 1 : 0;
    }
    return out;
}

} // namespace

// Each accessor builds its type on the first call, in a function-local static whose initialisation
// is thread-safe, and then returns the same object, so the reference stays valid while the program
// runs.
#define TESSIK_ALIGNMENT_TYPE(fn, keyword)                                                         \
    const IfcType& fn() {                                                                          \
        static const IfcType type = IfcType::from_str(keyword);                                    \
        return type;                                                                               \
    }

TESSIK_ALIGNMENT_TYPE(t_alignment_curve, "IFCALIGNMENTCURVE")
TESSIK_ALIGNMENT_TYPE(t_alignment_2d_horizontal, "IFCALIGNMENT2DHORIZONTAL")
TESSIK_ALIGNMENT_TYPE(t_alignment_2d_horizontal_segment, "IFCALIGNMENT2DHORIZONTALSEGMENT")
TESSIK_ALIGNMENT_TYPE(t_line_segment_2d, "IFCLINESEGMENT2D")
TESSIK_ALIGNMENT_TYPE(t_circular_arc_segment_2d, "IFCCIRCULARARCSEGMENT2D")
TESSIK_ALIGNMENT_TYPE(t_transition_curve_segment_2d, "IFCTRANSITIONCURVESEGMENT2D")
TESSIK_ALIGNMENT_TYPE(t_alignment_2d_vertical, "IFCALIGNMENT2DVERTICAL")
TESSIK_ALIGNMENT_TYPE(t_ver_seg_line, "IFCALIGNMENT2DVERSEGLINE")
TESSIK_ALIGNMENT_TYPE(t_ver_seg_parabolic, "IFCALIGNMENT2DVERSEGPARABOLICARC")
TESSIK_ALIGNMENT_TYPE(t_ver_seg_circular, "IFCALIGNMENT2DVERSEGCIRCULARARC")

#undef TESSIK_ALIGNMENT_TYPE

Result<HorizontalLayout> parse_horizontal(std::uint32_t id, EntityDecoder& decoder,
                                          AlignmentPolicy policy, double angle_factor) {
    auto layout = decoder.decode_by_id(id);
    if (!layout) return std::unexpected(Error(std::move(layout.error())));
    if (layout->ifc_type != t_alignment_2d_horizontal())
        return fail("AlignmentCurve.Horizontal #{} is not IfcAlignment2DHorizontal", id);
    HorizontalLayout out;
    const AttributeValue* start = layout->get(0);
    // A missing start counts as 0. A value that is present but isn't a finite number is refused by
    // a strict parse, while a lenient one turns a non-number into 0.
    out.start_dist_along = layout->get_float(0).value_or(0.0);
    if (strict(policy) && !absent(start) &&
        !(start->as_float() && std::isfinite(out.start_dist_along)))
        return fail("Invalid horizontal StartDistAlong");
    if (layout->attribute_count() < 2) return fail("IfcAlignment2DHorizontal missing Segments");
    const auto* list = list_at(*layout, 1);
    if (list == nullptr) return fail("Horizontal Segments must be a list");
    out.segments.reserve(list->size());
    // Running sum of the lengths so far: lengths 100, 50 and 75 get stations 0, 100 and 150. It
    // leaves out `start_dist_along`, which is handed back separately for the vertical layout. List
    // order therefore decides the stations.
    double station = 0.0;
    for (const AttributeValue& entry : *list) {
        auto segment = horizontal_segment(entry, decoder, policy, angle_factor, station);
        if (!segment) return std::unexpected(std::move(segment.error()));
        out.segments.push_back(*segment);
        station += segment->length;
    }
    return out;
}

// Every vertical segment states its own start, so no running sum is kept and the list order is
// passed on unchanged. The first segment that fails ends the parse without a partial result.
Result<std::vector<VerticalSegment>> parse_vertical(std::uint32_t id, EntityDecoder& decoder,
                                                    AlignmentPolicy policy,
                                                    double horizontal_start_dist_along) {
    auto layout = decoder.decode_by_id(id);
    if (!layout) return std::unexpected(Error(std::move(layout.error())));
    if (layout->ifc_type != t_alignment_2d_vertical())
        return fail("AlignmentCurve.Vertical #{} is not IfcAlignment2DVertical", id);
    if (layout->attribute_count() == 0) return fail("IfcAlignment2DVertical missing Segments");
    const auto* list = list_at(*layout, 0);
    if (list == nullptr) return fail("Vertical Segments must be a list");
    std::vector<VerticalSegment> out;
    out.reserve(list->size());
    for (const AttributeValue& entry : *list) {
        auto segment = vertical_segment(entry, decoder, policy, horizontal_start_dist_along);
        if (!segment) return std::unexpected(std::move(segment.error()));
        out.push_back(*segment);
    }
    return out;
}

// The horizontal layout has to come first, because its start distance is needed to shift the
// vertical segments.
Result<AlignmentCurve> parse_alignment_curve(const DecodedEntity& curve, EntityDecoder& decoder,
                                             AlignmentPolicy policy) {
    const double factor = decoder.plane_angle_to_radians();
    const auto* horizontal = ref_at(curve, 0);
    if (horizontal == nullptr) return fail("IfcAlignmentCurve missing Horizontal");
    auto layout = parse_horizontal(horizontal->id, decoder, policy, factor);
    if (!layout) return std::unexpected(std::move(layout.error()));
    AlignmentCurve out;
    // Only the segment vector is moved out; `start_dist_along` stays readable in `layout` for the
    // vertical parse below.
    out.horizontal = std::move(layout->segments);
    const AttributeValue* vertical = curve.get(1);
    // An alignment without a vertical layout is valid and returns with the horizontal part alone.
    if (curve.attribute_count() < 2 || absent(vertical)) return out;
    if (const auto* ref = vertical->get_if<AttributeValue::EntityRef>()) {
        auto segments = parse_vertical(ref->id, decoder, policy, layout->start_dist_along);
        if (!segments) return std::unexpected(std::move(segments.error()));
        out.vertical = std::move(*segments);
    } else if (strict(policy)) {
        // A lenient parse ignores a Vertical that is present but no reference, and gives the same
        // result as for an absent one.
        return fail("Vertical must be a reference");
    }
    return out;
}

} // namespace tessik::geometry::alignment
