/*
 * Walks the references below a curve with an explicit stack and stops at the first thing that
 * can't be sampled strictly. Composite and gradient curves push their segments, and segments and
 * trimmed curves push the curve they rest on. An IfcCurveSegment ends its branch: its placement is
 * checked and it is sampled once as a trial. Polylines go through the strict alignment parser
 * instead. One counter of references bounds the whole walk, and a set of visited ids keeps cycles
 * from running on.
 */
#include "alignment/sampling_curve.hpp"

#include "alignment/alignment.hpp"
#include "alignment/records.hpp"
#include "curve_segment.hpp"

#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

namespace tessik::geometry::alignment::sampling_curve {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using records::absent;
using records::list_at;
using records::ref_at;

// Applied to direction ratios as they are stored, without normalising them first.
constexpr double DEGENERATE = 1e-12;

std::unexpected<Error> fail(std::string_view text) {
    return std::unexpected(Error::geometry(text));
}

std::unexpected<Error> budget_exceeded() {
    return fail("Alignment validation exceeded curve-reference work budget");
}

// A reference attribute decoded, with its own error texts for a missing or non-reference value.
Result<DecodedEntity> decode_ref(const AttributeValue& value, std::string_view not_a_reference,
                                 EntityDecoder& decoder) {
    const auto* ref = value.get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return fail(not_a_reference);
    auto decoded = decoder.decode_by_id(ref->id);
    if (!decoded) return std::unexpected(Error(std::move(decoded.error())));
    return std::move(*decoded);
}

// `segment` is true when the id came from a Segments list, where only the two segment types are
// allowed.
struct Entry {
    std::uint32_t id = 0;
    bool segment = false;
};

// Runs the cheap checks first: placement, then finite start and length, then a real sampling whose
// points are thrown away. What counts is that the sampler gives a result at all.
Result<void> check_curve_segment(const DecodedEntity& segment, EntityDecoder& decoder) {
    if (auto placed = validate_segment_placement(segment, decoder); !placed) return placed;
    const AttributeValue* start = segment.get(2);
    const AttributeValue* length = segment.get(3);
    const auto start_value = start ? start->as_float() : std::nullopt;
    const auto length_value = length ? length->as_float() : std::nullopt;
    if (!start_value || !length_value || !std::isfinite(*start_value) ||
        !std::isfinite(*length_value))
        return fail(fmt::format("CurveSegment #{} missing finite start/length", segment.id));
    const auto points = curve_segment::sample_curve_segment(segment, decoder);
    if (!points)
        return fail(fmt::format(
            "CurveSegment #{} is unsupported or incomplete; sparse fallback refused", segment.id));
    // One point can't form a curve, so at least two are required, and a single NaN or infinite
    // coordinate spoils the whole segment.
    bool finite = points->size() >= 2;
    for (const Vec3d& p : *points)
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    if (!finite) return fail(fmt::format("Invalid sampled CurveSegment #{}", segment.id));
    return {};
}

} // namespace

Result<void> validate_composite(const DecodedEntity& curve, EntityDecoder& decoder) {
    // The root enters as a plain curve, so its own type isn't tested against the segment types.
    // The counter starts at 1 to include it.
    std::vector<Entry> stack{{curve.id, false}};
    std::unordered_set<std::uint32_t> visited;
    std::uint64_t counter = 1;
    while (!stack.empty()) {
        // Copied, because `pop_back` destroys the element and later pushes may move the storage.
        const Entry entry = stack.back();
        stack.pop_back();
        auto decoded = decoder.decode_by_id(entry.id);
        if (!decoded) return std::unexpected(Error(std::move(decoded.error())));
        const DecodedEntity& e = *decoded;
        const IfcType& type = e.ifc_type;
        // This stands before the visited test on purpose of order: an id first met as a parent
        // curve and later listed as a segment must still be refused.
        if (entry.segment && type != IfcType(IfcType::IfcCompositeCurveSegment) &&
            type != IfcType(IfcType::IfcCurveSegment))
            return fail(fmt::format("Unsupported composite segment {}", type));
        // Curves shared by several parents are expanded once and a cycle ends here. Repeated
        // references still count towards the budget, since they were counted when pushed.
        if (!visited.insert(entry.id).second) continue;

        if (type == IfcType(IfcType::IfcCompositeCurve) ||
            type == IfcType(IfcType::IfcGradientCurve)) {
            const auto* list = list_at(e, 0);
            if (list == nullptr) return fail("Composite/gradient curve missing Segments");
            // The first test keeps the unsigned subtraction from wrapping. With the counter at
            // 99990 a list of 10 fits and one of 11 fails, before any member is pushed.
            if (counter > REFERENCE_BUDGET || list->size() > REFERENCE_BUDGET - counter)
                return budget_exceeded();
            for (const AttributeValue& member : *list) {
                const auto* ref = member.get_if<AttributeValue::EntityRef>();
                if (ref == nullptr) return fail("Curve segment must be a reference");
                stack.push_back({ref->id, true});
            }
            counter += list->size();
            if (type == IfcType(IfcType::IfcGradientCurve)) {
                // One more reference must still fit: at 99999 the base curve is accepted and
                // brings the counter to 100000, where the next one fails.
                if (counter >= REFERENCE_BUDGET) return budget_exceeded();
                const auto* ref = e.attribute_count() >= 3 ? ref_at(e, 2) : nullptr;
                if (ref == nullptr) return fail("GradientCurve missing BaseCurve");
                stack.push_back({ref->id, false});
                counter += 1;
            }
        } else if (type == IfcType(IfcType::IfcCompositeCurveSegment) ||
                   type == IfcType(IfcType::IfcTrimmedCurve)) {
            if (counter >= REFERENCE_BUDGET) return budget_exceeded();
            // The basis of a trimmed curve is attribute 0, the parent of a composite segment
            // attribute 2.
            const std::size_t at = type == IfcType(IfcType::IfcTrimmedCurve) ? 0 : 2;
            const auto* ref = ref_at(e, at);
            if (ref == nullptr) return fail("Curve segment missing parent/basis curve");
            stack.push_back({ref->id, false});
            counter += 1;
        } else if (type == IfcType(IfcType::IfcCurveSegment)) {
            // Its parent curve isn't pushed; the trial sampling is what exercises it.
            if (auto checked = check_curve_segment(e, decoder); !checked) return checked;
        } else if (type == IfcType(IfcType::IfcPolyline)) {
            auto parsed = AlignmentCurve::parse_with_policy(e, decoder, AlignmentPolicy::Strict);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
        }
    }
    return {};
}

Result<void> validate_segment_placement(const DecodedEntity& segment, EntityDecoder& decoder) {
    const AttributeValue* placement_value =
        segment.attribute_count() < 2 ? nullptr : segment.get(1);
    if (placement_value == nullptr || !placement_value->is<AttributeValue::EntityRef>())
        return fail("CurveSegment missing Placement");
    auto placement = decode_ref(*placement_value, "CurveSegment missing Placement", decoder);
    if (!placement) return std::unexpected(std::move(placement.error()));
    std::size_t dimension = 0;
    // Attribute index of the reference direction: 1 in a 2D placement, 2 in a 3D one, where Axis
    // takes index 1. Inside this function the name hides the `ref_at` helper.
    std::size_t ref_at = 0;
    if (placement->ifc_type == IfcType(IfcType::IfcAxis2Placement2D)) {
        dimension = 2;
        ref_at = 1;
    } else if (placement->ifc_type == IfcType(IfcType::IfcAxis2Placement3D)) {
        dimension = 3;
        ref_at = 2;
    } else {
        return fail("CurveSegment Placement must be an axis placement");
    }
    const AttributeValue* location_value = placement->get(0);
    if (location_value == nullptr || !location_value->is<AttributeValue::EntityRef>())
        return fail("CurveSegment placement missing Location");
    auto location = decode_ref(*location_value, "CurveSegment placement missing Location", decoder);
    if (!location) return std::unexpected(std::move(location.error()));
    // The location must have as many coordinates as the placement has dimensions, so a 2D
    // placement with a 3D point fails.
    if (auto coords = validate_primitive(*location, IfcType(IfcType::IfcCartesianPoint), dimension);
        !coords)
        return std::unexpected(std::move(coords.error()));

    if (const AttributeValue* ref = placement->get(ref_at); !absent(ref)) {
        auto direction = decode_ref(*ref, "Curve direction must be a reference", decoder);
        if (!direction) return std::unexpected(std::move(direction.error()));
        auto ratios = validate_primitive(*direction, IfcType(IfcType::IfcDirection), dimension);
        if (!ratios) return std::unexpected(std::move(ratios.error()));
        const auto& r = *ratios;
        // The ratios need not have unit length: (3, 4, 0) passes. (0, 0, 1) fails, as it has no
        // horizontal part to give a heading. An absent direction is accepted.
        if (std::hypot(r[0], r[1]) <= DEGENERATE ||
            (dimension == 3 && std::fabs(r[2]) > DEGENERATE))
            return fail("Curve segment direction must be a nondegenerate horizontal direction");
    }
    if (dimension == 3) {
        if (const AttributeValue* axis = placement->get(1); !absent(axis)) {
            auto direction = decode_ref(*axis, "Curve Axis must be a reference", decoder);
            if (!direction) return std::unexpected(std::move(direction.error()));
            auto ratios = validate_primitive(*direction, IfcType(IfcType::IfcDirection), 3);
            if (!ratios) return std::unexpected(std::move(ratios.error()));
            const auto& r = *ratios;
            // Only an axis pointing straight up passes, whatever its length: (0, 0, 2) is
            // accepted, (0, 0, -1) is not.
            if (std::fabs(r[0]) > DEGENERATE || std::fabs(r[1]) > DEGENERATE || r[2] <= 0.0)
                return fail(
                    "Tilted curve-segment placement is unsupported by the planar evaluator");
        }
    }
    return {};
}

// On success the vector holds exactly `count` finite numbers, which lets the placement check index
// the ratios without testing the size.
Result<std::vector<double>> validate_primitive(const DecodedEntity& entity, const IfcType& expected,
                                               std::size_t count) {
    if (entity.ifc_type != expected)
        return fail(fmt::format("Expected {}, got {}", expected, entity.ifc_type));
    const auto* list = list_at(entity, 0);
    if (list == nullptr) return fail("Missing curve placement coordinates/ratios");
    if (list->size() != count) return fail("Curve placement dimensionality mismatch");
    std::vector<double> out;
    out.reserve(count);
    for (const AttributeValue& v : *list) {
        const std::optional<double> number = v.as_float();
        if (!number || !std::isfinite(*number))
            return fail("Invalid curve placement coordinate/ratio");
        out.push_back(*number);
    }
    return out;
}

} // namespace tessik::geometry::alignment::sampling_curve
