/*
 * Turns decoded curve records into lists of points, in the plane or in space. A Walker holds the
 * caller's visit budget by reference; its curve_2d and curve_3d check the depth, take one visit
 * and pick a reader by record type, and composites, trims and gradients call back into them one
 * level deeper. A type without a spatial reader is sampled in 2D and lifted to z = 0. The free
 * functions further down read attributes, placements and trims, then hand plain numbers to
 * curves_2d and curves_3d for sampling. Failures travel up as values through Result.
 */
#include "profiles/curves.hpp"

#include "curve_segment.hpp"
#include "curve_source.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "triangulation/ear_clip.hpp"
#include "trimmed_curve.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include <fmt/format.h>

namespace tessik::geometry::profiles::curves {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using curves_2d::Placement2D;
using curves_2d::TrimSelect;
using curves_3d::ConicFrame;

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// A profile polyline of at least this many references is probed for points it revisits, over
// its first `WOUND_PROBE_REFS` references.
constexpr std::size_t WOUND_CHECK_MIN_REFS = std::size_t{1} << 16;
// The cap bounds the work and memory of the probe. It reads at most 1,048,576 references, and
// since it gives up once a sixth of them are distinct, its set holds no more than 174,763 ids.
constexpr std::size_t WOUND_PROBE_REFS = std::size_t{1} << 20;
// Fewer distinct points than one in this many references: the ring goes over some of its edges
// more than twice (points in a plane span fewer than three edges each), so no set of
// non-overlapping triangles covers it.
constexpr std::size_t WOUND_REPEATS = 6;

template <class T>
using Points = Result<std::vector<T>>;

std::unexpected<Error> fail(std::string_view message) {
    return std::unexpected(Error::geometry(message));
}

bool is(const DecodedEntity& e, IfcType::Variant v) {
    return e.ifc_type == IfcType(v);
}

// The span points into the record's attribute storage, which must stay alive while the span is
// used. A record without attributes gives an empty span, so callers test the size before indexing.
std::span<const AttributeValue> attributes_of(const DecodedEntity& e) {
    if (!e.attributes) return {};
    return *e.attributes;
}

// Takes a null pointer as well, so the result of a lookup can be passed without a check of its
// own.
bool null_or_derived(const AttributeValue* v) {
    return v == nullptr || v->is<AttributeValue::Null>() || v->is<AttributeValue::Derived>();
}

// An enumeration directly or inside typed wrappers.
std::optional<std::string_view> enum_of(const AttributeValue* v) {
    if (v == nullptr) return std::nullopt;
    const auto* e = v->unwrapped().get_if<AttributeValue::Enum>();
    if (e == nullptr) return std::nullopt;
    return std::string_view(e->text);
}

// Only an explicit false counts. A null pointer, a value that is no enumeration and any other text
// give false here, so a sense flag that is absent reads as agreement.
bool is_false_enum(const AttributeValue* v) {
    const auto text = enum_of(v);
    return text && (*text == "F" || *text == "FALSE");
}

// The preference is the fifth attribute of a trimmed curve. A shorter record, or another text
// there, leaves the parameter preferred over the point wherever a trim gives both.
bool prefers_cartesian(std::span<const AttributeValue> attrs) {
    return attrs.size() >= 5 && attrs[4].as_enum() == std::optional<std::string_view>("CARTESIAN");
}

// The entity a reference attribute names: none for a value that is not a reference or an id the
// file lacks; the decoder's error for a record that cannot be decoded.
Result<std::optional<DecodedEntity>> entity_ref(const AttributeValue* v, EntityDecoder& decoder) {
    const auto* ref = v ? v->get_if<AttributeValue::EntityRef>() : nullptr;
    if (ref == nullptr) return std::optional<DecodedEntity>();
    return curve_source::find_entity(decoder, ref->id);
}

// For attributes the caller cannot do without: the empty result of entity_ref becomes a failure
// with `message`, while a decoder error passes through unchanged, so a broken record is not
// reported as a missing one.
Result<DecodedEntity> required_ref(const AttributeValue* v, EntityDecoder& decoder,
                                   std::string_view message) {
    auto found = entity_ref(v, decoder);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return fail(message);
    return std::move(**found);
}

// Callers use columns 0 and 1 as the x and y axes of a placement and column 3 as its origin.
Vec3d column(const placement::Matrix& m, std::size_t c) {
    return {m.at(0, c), m.at(1, c), m.at(2, c)};
}

Vec3d vec3(const core::decoder::Point3& p) {
    return {p[0], p[1], p[2]};
}

std::vector<Vec3d> lifted(std::vector<Vec2d> points) {
    std::vector<Vec3d> out;
    out.reserve(points.size());
    for (const Vec2d& p : points) out.push_back({p.x, p.y, 0.0});
    return out;
}

// Drops z without projecting along any axis, so a curve that is tilted in space comes out
// foreshortened.
std::vector<Vec2d> flattened(const std::vector<Vec3d>& points) {
    std::vector<Vec2d> out;
    out.reserve(points.size());
    for (const Vec3d& p : points) out.push_back({p.x, p.y});
    return out;
}

double distance(Vec3d a, Vec3d b) {
    return length(a - b);
}

// Points of an IfcCompositeCurveSegment-like member: its parent and sense.
struct Member {
    DecodedEntity parent;
    bool same_sense = true;
};

// Attribute 1 is the sense and attribute 2 the parent. The count is checked first, so a short
// record gets its own message rather than the one for a reference that does not resolve.
Result<Member> composite_member(const DecodedEntity& member, EntityDecoder& decoder) {
    if (member.attribute_count() < 3) return fail("CompositeCurveSegment missing ParentCurve");
    auto parent = required_ref(member.get(2), decoder, "Failed to resolve ParentCurve");
    if (!parent) return std::unexpected(std::move(parent.error()));
    return Member{std::move(*parent), !is_false_enum(member.get(1))};
}

// The last parameter and the last point of a trim list, as the 2D and 3D conic trims scan it:
// IFCPARAMETERVALUE holds a parameter or clears it, other typed numbers are parameters, a
// reference is a point read with the decoder's point reader.
struct TrimScan {
    std::optional<double> parameter;
    std::optional<Vec3d> point;
};

// Later items overwrite earlier ones of the same kind, and the two kinds are kept apart: a list
// with a point reference and IFCPARAMETERVALUE(0.5) fills both fields, and the caller chooses. A
// missing trim, or one that is not a list, gives an empty scan and no error.
Result<TrimScan> scan_trim_list(const AttributeValue* trim, EntityDecoder& decoder) {
    TrimScan out;
    const auto* list = trim ? trim->get_if<AttributeValue::List>() : nullptr;
    if (list == nullptr) return out;
    for (const AttributeValue& item : *list) {
        if (const auto* typed = item.get_if<AttributeValue::Typed>()) {
            if (const AttributeValue* inner = item.typed_value()) {
                std::optional<double> value;
                // Anything else inside the wrapper leaves `value` empty, and the assignment below
                // then erases a parameter found earlier in the list.
                if (inner->is<AttributeValue::Integer>() || inner->is<AttributeValue::Float>() ||
                    inner->is<AttributeValue::Typed>())
                    value = inner->as_float();
                out.parameter = value;
            } else if (const std::optional<double> f = typed->value->as_float()) {
                out.parameter = f;
            }
        } else if (const auto* ref = item.get_if<AttributeValue::EntityRef>()) {
            auto p = decoder.point3(ref->id);
            // An unreadable point ends the scan with the decoder's error, even where a parameter
            // in the same list would have been enough.
            if (!p) return std::unexpected(Error(std::move(p.error())));
            out.point = vec3(*p);
        } else if (item.is<AttributeValue::Integer>() || item.is<AttributeValue::Float>()) {
            out.parameter = item.as_float();
        }
    }
    return out;
}

// A profile polyline whose references name few points against their number winds over itself.
// The simplifier cannot drop a point it revisits, so each reference costs a slot in every later
// stage (its points, the simplifier, the triangulation's nodes and sweeps), and the triangulation
// sweeps them all again and again until its budget stops it, as no triangles cover such a ring.
// That budget is charged here, before any of it is built: an account that cannot afford it
// refuses the profile with the budget's reason.
std::optional<Error> charge_wound_polyline(const DecodedEntity& curve) {
    // Works on reference ids, not coordinates: two records holding the same position count as two
    // points. Lists below 65,536 references leave at once, without a probe or a charge.
    const AttributeValue* points = curve.get(0);
    const auto* refs = points ? points->get_if<AttributeValue::List>() : nullptr;
    if (refs == nullptr || refs->size() < WOUND_CHECK_MIN_REFS) return std::nullopt;
    const std::size_t probe = std::min(refs->size(), WOUND_PROBE_REFS);
    std::unordered_set<std::uint32_t> seen;
    AttributeValue slot;
    for (std::size_t i = 0; i < probe; ++i) {
        const auto* ref = refs->member(i, slot).get_if<AttributeValue::EntityRef>();
        // An item that is no reference adds nothing to the set but still counts towards the probe
        // length, which makes the list look more repetitive, not less.
        if (ref == nullptr) continue;
        seen.insert(ref->id);
        // For 65,536 references the test passes at the 10,923rd distinct id (10,923 x 6 = 65,538),
        // so a polyline that does not revisit its points leaves after about a sixth of the probe.
        // One that cycles through 10,922 ids or fewer runs to the end and is charged.
        if (seen.size() * WOUND_REPEATS > probe) return std::nullopt;
    }
    // The budget is worked out from the full length of the list, not from the probed part, because
    // the later stages see every reference.
    const std::uint64_t budget = triangulation::ear_clip::work_budget(refs->size());
    auto admitted = resource::charge(resource::Demand{budget, 0, 0, 0, 0});
    if (!admitted) return Error(Error::Stopped{admitted.error()});
    // The triangulation draws on what is charged here instead of charging its work again.
    resource::advance_work(*admitted, budget);
    return std::nullopt;
}

// One walk over a curve and what it refers to. It keeps references to the caller's budget and
// decoder, so it must not outlive the call that made it; the entry points below build it as a
// temporary.
class Walker {
public:
    Walker(std::uint32_t& budget, TessellationQuality quality, EntityDecoder& decoder)
        : budget_(budget), quality_(quality), decoder_(decoder) {}

    // Each call costs one visit, the nested ones included: a composite of three polylines takes
    // four, one for itself and one for each parent. The visit is taken before the type is looked
    // at, so an unsupported curve costs one too.
    Points<Vec2d> curve_2d(const DecodedEntity& curve, std::uint32_t depth) {
        if (auto entered = enter(depth); !entered) return std::unexpected(entered.error());
        switch (curve.ifc_type.variant()) {
        case IfcType::IfcCircle:
        case IfcType::IfcEllipse:
            return full_conic_2d(curve);
        case IfcType::IfcCompositeCurve:
            return composite_2d(curve, depth);
        case IfcType::IfcIndexedPolyCurve:
            return indexed_poly_curve_2d(quality_, curve, decoder_);
        case IfcType::IfcLine: {
            auto line = curve_source::mesh_line_basis(curve, decoder_);
            if (!line) return std::unexpected(std::move(line.error()));
            // A line has no ends of its own, so it is drawn from its origin over one length of its
            // direction vector, the same stretch curve_3d asks for with parameters 0 and 1.
            const Vec3d end = line->origin + line->direction;
            return std::vector<Vec2d>{{line->origin.x, line->origin.y}, {end.x, end.y}};
        }
        case IfcType::IfcPolyline:
            return polyline_2d(curve);
        case IfcType::IfcTrimmedCurve:
            return trimmed_2d(curve, depth);
        default:
            break;
        }
        return unsupported(curve);
    }

    // The types listed here have a reader that keeps z. The others, a full ellipse among them, go
    // through curve_2d and lose their height and tilt.
    Points<Vec3d> curve_3d(const DecodedEntity& curve, std::uint32_t depth) {
        if (auto entered = enter(depth); !entered) return std::unexpected(entered.error());
        switch (curve.ifc_type.variant()) {
        case IfcType::IfcCircle:
            return process_circle_3d(quality_, curve, decoder_);
        case IfcType::IfcGradientCurve:
            return gradient_3d(curve, depth);
        case IfcType::IfcCompositeCurve:
            return composite_3d(curve, depth);
        case IfcType::IfcIndexedPolyCurve:
            return indexed_poly_curve_3d(quality_, curve, decoder_);
        case IfcType::IfcLine:
            return get_line_points_3d(curve, decoder_, 0.0, 1.0);
        case IfcType::IfcPolyline:
            return process_polyline_3d(attributes_of(curve), decoder_);
        case IfcType::IfcTrimmedCurve:
            return trimmed_3d(curve, depth);
        default:
            break;
        }
        // curve_2d enters again at the same depth, so a curve that takes this path costs two
        // visits. It also supplies the refusal for unsupported types.
        auto flat = curve_2d(curve, depth);
        if (!flat) return std::unexpected(std::move(flat.error()));
        return lifted(std::move(*flat));
    }

    // Joins the members in list order. Does not enter by itself: curve_3d has already paid when it
    // calls this, and a caller that starts here pays for the parents alone.
    Points<Vec3d> composite_3d(const DecodedEntity& curve, std::uint32_t depth) {
        if (curve.attribute_count() == 0) return fail("CompositeCurve missing Segments");
        auto members = decoder_.resolve_ref_list(*curve.get(0));
        if (!members) return std::unexpected(Error(std::move(members.error())));
        std::vector<Vec3d> out;
        std::optional<Vec3d> pending;
        // Compares with the last kept point only, so the joint shared by two segments appears
        // once, while a loop that returns to its first point keeps that closing point.
        auto push_apart = [&out](Vec3d p) {
            if (out.empty() || distance(out.back(), p) > 1e-9) out.push_back(p);
        };
        for (const DecodedEntity& member : *members) {
            // The estimated end of a segment matters only while nothing follows it, because the
            // next member brings its own start. Clearing it for each member leaves the estimate of
            // the last one, if it made any.
            pending.reset();
            if (is(member, IfcType::IfcCurveSegment)) {
                // A failure here is not passed on: an error and an empty result both fall through
                // to the placement below.
                if (auto sampled = curve_segment::sample_curve_segment(member, decoder_);
                    sampled && !sampled->empty()) {
                    for (const Vec3d& p : *sampled) push_apart(p);
                    continue;
                }
                // A segment whose parent cannot be sampled is still placed by its Placement.
                auto frame = entity_ref(member.get(1), decoder_);
                if (!frame) return std::unexpected(std::move(frame.error()));
                // Without a placement there is nothing to draw the segment by, so it is skipped
                // and the walk goes on.
                if (!*frame) continue;
                auto axes = placement::Axis2Placement::read(**frame, decoder_);
                if (!axes) return std::unexpected(Error(axes.error()));
                const placement::Matrix m = axes->matrix();
                const Vec3d origin = column(m, 3);
                push_apart(origin);
                if (member.attribute_count() >= 4) {
                    // The end is estimated straight ahead along the placement's x axis: origin
                    // (10, 0, 0), axis (0, 1, 0) and length 5 give (10, 5, 0). A missing, negative
                    // or vanishing length gives no end, and the segment leaves its origin alone.
                    const double len = member.get(3)->as_float().value_or(0.0);
                    if (len > 1e-9) pending = origin + column(m, 0) * len;
                }
                continue;
            }
            auto m = composite_member(member, decoder_);
            if (!m) return std::unexpected(std::move(m.error()));
            // The member's parent is one level deeper, which is what lets the depth limit stop a
            // composite that contains itself.
            auto points = curve_3d(m->parent, depth + 1);
            if (!points) return std::unexpected(std::move(points.error()));
            curves_3d::append_composite_member(out, *points, m->same_sense);
        }
        if (pending) push_apart(*pending);
        return out;
    }

    // Reads the trims and the sense itself for conics and hands lines to the shared line reader.
    // Like composite_3d it takes no visit for the trimmed curve, so callers coming through
    // curve_2d or curve_3d have paid before.
    Points<Vec2d> trimmed_2d(const DecodedEntity& trimmed, std::uint32_t depth) {
        if (trimmed.attribute_count() == 0) return fail("TrimmedCurve missing BasisCurve");
        auto basis = required_ref(trimmed.get(0), decoder_, "Failed to resolve BasisCurve");
        if (!basis) return std::unexpected(std::move(basis.error()));
        const std::span<const AttributeValue> attrs = attributes_of(trimmed);
        const std::size_t c = attrs.size();
        const bool prefer = prefers_cartesian(attrs);
        // Both trims start as absent, and a record too short to hold one keeps that value. An
        // empty trim list goes through extract_trim_select instead, which decides what it means.
        TrimSelect trim1 = curves_2d::TrimAbsent{}, trim2 = curves_2d::TrimAbsent{};
        if (c >= 2) {
            auto t = extract_trim_select(&attrs[1], prefer, decoder_);
            if (!t) return std::unexpected(std::move(t.error()));
            trim1 = *t;
        }
        if (c >= 3) {
            auto t = extract_trim_select(&attrs[2], prefer, decoder_);
            if (!t) return std::unexpected(std::move(t.error()));
            trim2 = *t;
        }
        const bool reversed = c >= 4 && is_false_enum(&attrs[3]);

        if (is(*basis, IfcType::IfcCircle) || is(*basis, IfcType::IfcEllipse)) {
            const double a = basis->get_float(1).value_or(1.0);
            // The second semi-axis falls back to the first, so an ellipse that lacks it is treated
            // as a circle. For a circle, attribute 2 is not read at all.
            const double b = is(*basis, IfcType::IfcEllipse) ? basis->get_float(2).value_or(a) : a;
            auto placement = get_placement_2d(attributes_of(*basis), decoder_);
            if (!placement) return std::unexpected(std::move(placement.error()));
            // Parameters are in the file's own angle unit, so the factor goes along with each
            // trim. The last argument tells the start trim from the end trim.
            const double k = decoder_.plane_angle_to_radians();
            const double start = curves_2d::trim_angle(trim1, *placement, a, b, k, true);
            const double end = curves_2d::trim_angle(trim2, *placement, a, b, k, false);
            return curves_2d::trimmed_conic_points(*placement, a, b, start, end, reversed,
                                                   decoder_.length_unit_scale(), quality_);
        }
        if (is(*basis, IfcType::IfcLine)) {
            // Goes through the 3D reader so that the handling of a reversed sense is written once;
            // z is dropped afterwards.
            auto line = process_trimmed_line_3d(trimmed, *basis, decoder_);
            if (!line) return std::unexpected(std::move(line.error()));
            return flattened(*line);
        }
        // Other basis curves are returned whole, in their own direction: the trims and the sense
        // read above have no effect on them. The basis pays its own visit one level deeper.
        return curve_2d(*basis, depth + 1);
    }

private:
    // Two limits, because neither covers the other. Depth bounds the recursion, and a depth equal
    // to the limit still passes. The budget bounds the breadth: composites of ten members nested
    // two levels deep already make 1 + 10 + 100 = 111 visits at depth 2. A refused call takes
    // nothing from the budget.
    Result<void> enter(std::uint32_t depth) {
        if (depth > CURVE_DEPTH_LIMIT)
            return fail(
                fmt::format("Curve nesting depth {} exceeds limit {}", depth, CURVE_DEPTH_LIMIT));
        if (budget_ == 0)
            return fail(
                fmt::format("Curve traversal exceeded {} nested curves", CURVE_VISIT_BUDGET));
        --budget_;
        return {};
    }

    static std::unexpected<Error> unsupported(const DecodedEntity& curve) {
        return fail(fmt::format("Unsupported curve type: {}", curve.ifc_type.name()));
    }

    Points<Vec2d> full_conic_2d(const DecodedEntity& curve) {
        double a = 1.0, b = 1.0;
        if (is(curve, IfcType::IfcCircle)) {
            // A circle without a radius is refused here as in 3D, not drawn as a unit circle.
            auto radius = curves_2d::circle_radius(curve.get_float(1));
            if (!radius) return std::unexpected(std::move(radius.error()));
            a = b = *radius;
        } else {
            // An ellipse is treated differently from a circle: a missing semi-axis becomes 1 in
            // the length unit of the file.
            a = curve.get_float(1).value_or(1.0);
            b = curve.get_float(2).value_or(1.0);
        }
        auto placement = get_placement_2d(attributes_of(curve), decoder_);
        if (!placement) return std::unexpected(std::move(placement.error()));
        return curves_2d::full_conic_points(a, b, *placement, quality_);
    }

    Points<Vec2d> polyline_2d(const DecodedEntity& curve) {
        // Must come before the points are read, since the charge is there to refuse the profile
        // before its list of points takes up memory. Polylines sampled by curve_3d do not pass
        // through this check.
        if (auto refused = charge_wound_polyline(curve)) return std::unexpected(*refused);
        auto points = process_polyline_3d(attributes_of(curve), decoder_);
        if (!points) return std::unexpected(std::move(points.error()));
        return flattened(*points);
    }

    // Joins the parents of the members, each turned by its sense when appended. Unlike
    // composite_3d it has no fallback: the first parent that fails ends the whole composite.
    Points<Vec2d> composite_2d(const DecodedEntity& curve, std::uint32_t depth) {
        if (curve.attribute_count() == 0) return fail("CompositeCurve missing Segments");
        auto members = decoder_.resolve_ref_list(*curve.get(0));
        if (!members) return std::unexpected(Error(std::move(members.error())));
        std::vector<Vec2d> out;
        for (const DecodedEntity& member : *members) {
            // IfcCurveSegment and reparametrised members contribute nothing in 2D.
            if (!is(member, IfcType::IfcCompositeCurveSegment)) continue;
            auto m = composite_member(member, decoder_);
            if (!m) return std::unexpected(std::move(m.error()));
            auto points = curve_2d(m->parent, depth + 1);
            if (!points) return std::unexpected(std::move(points.error()));
            curves_2d::append_composite_member(out, *points, m->same_sense);
        }
        return out;
    }

    Points<Vec3d> gradient_3d(const DecodedEntity& curve, std::uint32_t depth) {
        // Attribute 2 names the base curve. When it is absent, null or derived, or the reference
        // resolves to nothing, the record is read by its own segments as a plain composite.
        if (curve.attribute_count() > 2 && !null_or_derived(curve.get(2))) {
            auto base = decoder_.resolve_ref(*curve.get(2));
            if (!base) return std::unexpected(Error(std::move(base.error())));
            // Drawn as its horizontal base curve.
            if (*base) return curve_3d(**base, depth + 1);
        }
        return composite_3d(curve, depth);
    }

    // Circles, ellipses and lines keep their place in space. For another basis, and for one that
    // cannot be found, trimmed_2d resolves the reference again and produces the points or the
    // error message. The depth stays as it is, because trimmed_2d is still working on the same
    // record.
    Points<Vec3d> trimmed_3d(const DecodedEntity& trimmed, std::uint32_t depth) {
        const AttributeValue* basis_ref = trimmed.get(0);
        if (basis_ref != nullptr && basis_ref->is<AttributeValue::EntityRef>()) {
            auto basis = entity_ref(basis_ref, decoder_);
            if (!basis) return std::unexpected(std::move(basis.error()));
            if (*basis) {
                if (is(**basis, IfcType::IfcCircle) || is(**basis, IfcType::IfcEllipse))
                    return process_trimmed_conic_3d(quality_, trimmed, **basis, decoder_);
                if (is(**basis, IfcType::IfcLine))
                    return process_trimmed_line_3d(trimmed, **basis, decoder_);
            }
        }
        auto flat = trimmed_2d(trimmed, depth);
        if (!flat) return std::unexpected(std::move(flat.error()));
        return lifted(std::move(*flat));
    }

    // A reference to the caller's counter, not a copy: visits made in one walk stay spent for the
    // next one that is given the same counter.
    std::uint32_t& budget_;
    TessellationQuality quality_;
    EntityDecoder& decoder_;
};

} // namespace

Points<Vec2d> process_curve_with_depth(std::uint32_t& curve_budget, TessellationQuality quality,
                                       const DecodedEntity& curve, EntityDecoder& decoder,
                                       std::uint32_t depth) {
    return Walker(curve_budget, quality, decoder).curve_2d(curve, depth);
}

Points<Vec3d> get_curve_points_with_depth(std::uint32_t& curve_budget, TessellationQuality quality,
                                          const DecodedEntity& curve, EntityDecoder& decoder,
                                          std::uint32_t depth) {
    return Walker(curve_budget, quality, decoder).curve_3d(curve, depth);
}

Points<Vec3d> process_composite_curve_3d_with_depth(std::uint32_t& curve_budget,
                                                    TessellationQuality quality,
                                                    const DecodedEntity& curve,
                                                    EntityDecoder& decoder, std::uint32_t depth) {
    // Calls the composite reader directly, so a record of another type is not turned away by type;
    // its first attribute is simply read as the list of members.
    return Walker(curve_budget, quality, decoder).composite_3d(curve, depth);
}

Points<Vec2d> process_trimmed_curve_with_depth(std::uint32_t& curve_budget,
                                               TessellationQuality quality,
                                               const DecodedEntity& trimmed, EntityDecoder& decoder,
                                               std::uint32_t depth) {
    // Starts below the type switch as well: the trimmed curve costs no visit and its depth is not
    // checked, whereas a basis handed on to curve_2d gets both.
    return Walker(curve_budget, quality, decoder).trimmed_2d(trimmed, depth);
}

// A curve without a position, or with a reference the file lacks, gets the default placement; only
// a record that is there but cannot be read is an error. The 3D reader of conic placements refuses
// both of those cases.
Result<Placement2D> get_placement_2d(std::span<const AttributeValue> attributes,
                                     EntityDecoder& decoder) {
    if (attributes.empty()) return Placement2D{};
    auto entity = entity_ref(&attributes[0], decoder);
    if (!entity) return std::unexpected(std::move(entity.error()));
    if (!*entity) return Placement2D{};
    auto axes = placement::Axis2Placement::read(**entity, decoder);
    if (!axes) return std::unexpected(Error(axes.error()));
    const placement::Matrix m = axes->matrix();
    std::optional<Vec3d> ref;
    // The reference direction is passed on as written, beside the axes computed from it, and only
    // for a planar placement that states one. Otherwise placement_from_frame gets an empty value
    // and the axes alone.
    if (axes->planar && axes->ref_direction)
        ref =
            Vec3d{(*axes->ref_direction)[0], (*axes->ref_direction)[1], (*axes->ref_direction)[2]};
    return curves_2d::placement_from_frame(column(m, 3), column(m, 0), column(m, 1), ref);
}

// Separates reading from choosing: the scan may find a parameter, a point, both or neither, and
// choose_trim_select settles which one counts. The point loses its z here.
Result<TrimSelect> extract_trim_select(const AttributeValue* trim, bool prefer_cartesian,
                                       EntityDecoder& decoder) {
    auto scan = scan_trim_list(trim, decoder);
    if (!scan) return std::unexpected(std::move(scan.error()));
    std::optional<Vec2d> point;
    if (scan->point) point = Vec2d{scan->point->x, scan->point->y};
    return curves_2d::choose_trim_select(scan->parameter, point, prefer_cartesian);
}

namespace {

// The Points list entity of an indexed poly-curve.
Result<DecodedEntity> point_list_of(const DecodedEntity& curve, EntityDecoder& decoder) {
    if (curve.attribute_count() == 0) return fail("IndexedPolyCurve missing Points");
    return required_ref(curve.get(0), decoder, "Failed to resolve Points list");
}

// The Segments of an indexed poly-curve: none when absent, null or derived.
Result<std::optional<std::vector<curves_2d::IndexedSegment>>>
segments_of(const DecodedEntity& curve) {
    using Out = std::optional<std::vector<curves_2d::IndexedSegment>>;
    // No segments at all and an empty list of segments are different results, and the samplers
    // receive that difference.
    if (curve.attribute_count() < 2 || null_or_derived(curve.get(1))) return Out();
    const auto* list = curve.get(1)->get_if<AttributeValue::List>();
    if (list == nullptr) return fail("Expected segments list");
    std::vector<curves_2d::IndexedSegment> out;
    out.reserve(list->size());
    for (const AttributeValue& element : *list) {
        // An element that indexed_segment does not recognise is left out without an error, so the
        // result can be shorter than the list.
        if (auto seg = curves_2d::indexed_segment(element)) out.push_back(std::move(*seg));
    }
    return Out(std::move(out));
}

} // namespace

Points<Vec2d> indexed_poly_curve_2d(TessellationQuality quality, const DecodedEntity& curve,
                                    EntityDecoder& decoder) {
    auto list = point_list_of(curve, decoder);
    if (!list) return std::unexpected(std::move(list.error()));
    if (list->attribute_count() == 0) return fail("CartesianPointList2D missing CoordList");
    const auto* rows = list->get(0)->get_if<AttributeValue::List>();
    if (rows == nullptr) return fail("Expected coordinate list");
    std::vector<Vec2d> points;
    points.reserve(rows->size());
    for (const AttributeValue& row : *rows) {
        const auto* r = row.get_if<AttributeValue::List>();
        // Rows are read leniently: one with fewer than two entries, or without two leading
        // numbers, is passed over, and entries after the second are ignored. The 3D reader refuses
        // a row of the wrong length.
        if (r == nullptr || r->size() < 2) continue;
        const std::optional<double> x = r->float_at(0), y = r->float_at(1);
        if (x && y) points.push_back({*x, *y});
    }
    // Checks the coordinates before the segments are read, so a value out of range is refused even
    // when no segment uses its point.
    for (const Vec2d& p : points) {
        if (!curve_source::admits_f32(p.x) || !curve_source::admits_f32(p.y))
            return fail(curve_source::F32_RANGE_MESSAGE);
    }
    auto segments = segments_of(curve);
    if (!segments) return std::unexpected(std::move(segments.error()));
    return curves_2d::indexed_poly_curve(points, *segments, quality, decoder.length_unit_scale());
}

Points<Vec3d> indexed_poly_curve_3d(TessellationQuality quality, const DecodedEntity& curve,
                                    EntityDecoder& decoder) {
    auto list = point_list_of(curve, decoder);
    if (!list) return std::unexpected(std::move(list.error()));
    const AttributeValue* coords = list->get(0);
    const auto* rows = coords ? coords->get_if<AttributeValue::List>() : nullptr;
    if (rows == nullptr) return fail("CartesianPointList missing CoordList");
    // The type name fixes the row length, and each row must match it exactly: a row of three
    // numbers in a 2D list is refused, not cut down to two.
    std::size_t dim = 0;
    if (list->ifc_type.as_str() == "IFCCARTESIANPOINTLIST2D")
        dim = 2;
    else if (list->ifc_type.as_str() == "IFCCARTESIANPOINTLIST3D")
        dim = 3;
    else
        return fail("Expected CartesianPointList2D or CartesianPointList3D");
    std::vector<Vec3d> points;
    points.reserve(rows->size());
    for (const AttributeValue& row : *rows) {
        const auto* r = row.get_if<AttributeValue::List>();
        if (r == nullptr || r->size() != dim)
            return fail("Invalid CartesianPointList row dimensions");
        auto p = curve_source::point_values(*r);
        if (!p) return std::unexpected(std::move(p.error()));
        points.push_back(*p);
    }
    auto segments = segments_of(curve);
    if (!segments) return std::unexpected(std::move(segments.error()));
    return curves_3d::indexed_poly_curve(points, *segments, quality, decoder.length_unit_scale());
}

// Here a position is required, since a conic in space has no sensible default plane. The frame
// takes its centre and two axes straight from the placement matrix.
Result<ConicFrame> read_conic_placement_3d(std::span<const AttributeValue> attributes,
                                           EntityDecoder& decoder) {
    if (attributes.empty()) return fail("Conic missing Position");
    auto entity = required_ref(&attributes[0], decoder, "Failed to resolve conic position");
    if (!entity) return std::unexpected(std::move(entity.error()));
    auto axes = placement::Axis2Placement::read(*entity, decoder);
    if (!axes) return std::unexpected(Error(axes.error()));
    const placement::Matrix m = axes->matrix();
    return ConicFrame{column(m, 3), column(m, 0), column(m, 1)};
}

Points<Vec3d> process_circle_3d(TessellationQuality quality, const DecodedEntity& circle,
                                EntityDecoder& decoder) {
    // A missing radius is refused before the placement is read, so that message comes first when
    // both are absent.
    const std::optional<double> radius = circle.get_float(1);
    if (!radius) return fail("Circle missing Radius");
    auto frame = read_conic_placement_3d(attributes_of(circle), decoder);
    if (!frame) return std::unexpected(std::move(frame.error()));
    return curves_3d::circle_points(*frame, *radius, quality);
}

// `t0` and `t1` are parameters along the basis line as mesh_line_basis returns it; they are handed
// on without being ordered or clamped here.
Points<Vec3d> get_line_points_3d(const DecodedEntity& line, EntityDecoder& decoder, double t0,
                                 double t1) {
    auto basis = curve_source::mesh_line_basis(line, decoder);
    if (!basis) return std::unexpected(std::move(basis.error()));
    return curves_3d::line_points(*basis, t0, t1);
}

Points<Vec3d> process_polyline_3d(std::span<const AttributeValue> attributes,
                                  EntityDecoder& decoder) {
    if (attributes.empty()) return fail("Polyline missing Points");
    // Each point is read from its record as the list names it, never all of them decoded at
    // once: a polyline of millions of references would hold a decoded record per reference.
    const auto* list = attributes[0].get_if<AttributeValue::List>();
    if (list == nullptr) return std::unexpected(Error(core::Error::parse(0, "Expected list")));
    std::vector<Vec3d> out;
    // A packed list holds numbers only.
    if (list->packed() != nullptr) return out;
    out.reserve(list->size());
    for (const AttributeValue& item : *list) {
        const auto* ref = item.get_if<AttributeValue::EntityRef>();
        // Items that are not references are skipped, so the result may be shorter than the list or
        // empty. A reference whose point cannot be read fails the whole polyline.
        if (ref == nullptr) continue;
        auto xyz = decoder.point3(ref->id);
        if (!xyz) return std::unexpected(Error(std::move(xyz.error())));
        out.push_back(vec3(*xyz));
    }
    return out;
}

// An absent bound is passed on as absent. The polyline is read in full first, so a bad point
// outside the trimmed range still makes the call fail.
Points<Vec3d> get_polyline_points_trimmed(const DecodedEntity& polyline, EntityDecoder& decoder,
                                          std::optional<double> start, std::optional<double> end) {
    auto points = process_polyline_3d(attributes_of(polyline), decoder);
    if (!points) return points;
    return curves_3d::polyline_points_trimmed(*points, start, end);
}

// The decoder can answer in three ways: an error, which is passed on, no primitive, or a
// primitive. The last two end in the failure at the bottom unless the primitive is a line.
Points<Vec3d> process_trimmed_line_3d(const DecodedEntity& trimmed, const DecodedEntity& basis,
                                      EntityDecoder& decoder) {
    auto primitive = trimmed_curve::decode_trimmed_primitive(
        trimmed, basis, decoder, trimmed_curve::TrimDecodeMode::MeshLenient);
    if (!primitive) return std::unexpected(std::move(primitive.error()));
    if (*primitive) {
        if (const auto* line = std::get_if<trimmed_curve::Line>(&**primitive)) {
            // SenseAgreement .F. runs the piece against its line, whichever trim comes first:
            // kept in the line's own direction, a reversed member of a closed profile would
            // double back over its neighbour and leave the extruded solid open.
            const bool opposed = trimmed.attribute_count() >= 4 &&
                                 trimmed_curve::sense_from_enum(trimmed.get(3)->as_enum()) ==
                                     trimmed_curve::Sense::Oppose;
            if (opposed) {
                auto basis_line = curve_source::mesh_line_basis(basis, decoder);
                // Turns the piece only when it still runs along the line. With direction (1, 0,
                // 0), a piece from x = 2 to x = 5 gives 3 and comes back as 5, 2; one already
                // running from 5 to 2 gives -3 and stays. If the basis cannot be read again, the
                // decoded order is kept.
                if (basis_line && dot(line->end - line->start, basis_line->direction) > 0)
                    return std::vector<Vec3d>{line->end, line->start};
            }
            return std::vector<Vec3d>{line->start, line->end};
        }
    }
    return fail("Expected trimmed line");
}

// A circle is tried with the exact reader first. An ellipse goes straight to the reader by angle,
// which handles circles too.
Points<Vec3d> process_trimmed_conic_3d(TessellationQuality quality, const DecodedEntity& trimmed,
                                       const DecodedEntity& basis, EntityDecoder& decoder) {
    if (!is(basis, IfcType::IfcCircle))
        return process_trimmed_ellipse_3d(quality, attributes_of(trimmed), basis, decoder);
    auto primitive = trimmed_curve::decode_trimmed_primitive(
        trimmed, basis, decoder, trimmed_curve::TrimDecodeMode::MeshFast);
    // A circle the exact reader refuses (a zero radius, an odd placement) is still drawn by angle.
    if (!primitive)
        return process_trimmed_ellipse_3d(quality, attributes_of(trimmed), basis, decoder);
    if (*primitive) {
        if (const auto* arc = std::get_if<trimmed_curve::Arc>(&**primitive)) {
            const ConicFrame frame{arc->circle.centre, arc->circle.x_axis, arc->circle.y_axis};
            // The arc is stored as a start and a sweep, while the sampler wants two angles, hence
            // the sum. A circle passes its radius for both semi-axes.
            return sample_conic_arc_3d(quality, frame, arc->circle.radius, arc->circle.radius,
                                       arc->start, arc->start + arc->sweep, decoder);
        }
    }
    return fail("Expected trimmed circle");
}

Points<Vec3d> process_trimmed_ellipse_3d(TessellationQuality quality,
                                         std::span<const AttributeValue> trimmed_attributes,
                                         const DecodedEntity& basis, EntityDecoder& decoder) {
    const double a = basis.get_float(1).value_or(1.0);
    // Also serves circles that the exact reader refused, where both semi-axes are the radius, or 1
    // if the record has none.
    double b = a;
    if (is(basis, IfcType::IfcEllipse)) b = basis.get_float(2).value_or(a);
    auto frame = read_conic_placement_3d(attributes_of(basis), decoder);
    if (!frame) return std::unexpected(std::move(frame.error()));
    const std::size_t c = trimmed_attributes.size();
    const bool prefer = prefers_cartesian(trimmed_attributes);
    // Only "T" agrees here; "TRUE" and anything else say neither, which runs forwards as well.
    bool opposed = false;
    if (c >= 4) {
        const auto text = enum_of(&trimmed_attributes[3]);
        opposed = text && (*text == "F" || *text == "FALSE");
    }
    const double k = decoder.plane_angle_to_radians();
    // A record without trims keeps these values and yields the full turn. The same values replace
    // a trim that holds neither a usable parameter nor a point.
    double start = 0.0, end = TWO_PI;
    if (c >= 2) {
        auto t = trim_to_angle_3d(&trimmed_attributes[1], prefer, *frame, a, b, k, decoder);
        if (!t) return std::unexpected(std::move(t.error()));
        start = t->value_or(0.0);
    }
    if (c >= 3) {
        auto t = trim_to_angle_3d(&trimmed_attributes[2], prefer, *frame, a, b, k, decoder);
        if (!t) return std::unexpected(std::move(t.error()));
        end = t->value_or(TWO_PI);
    }
    // Brings the end to the side the sense asks for, by one turn at most. Agreeing, start 5.5 and
    // end 1.0 make the end 7.283, a sweep of 1.783; opposed, start 1.0 and end 5.5 make it -0.783,
    // the same sweep backwards. Equal angles are left alone and do not become a full turn.
    if (!opposed && end < start) end += TWO_PI;
    if (opposed && end > start) end -= TWO_PI;
    return sample_conic_arc_3d(quality, *frame, a, b, start, end, decoder);
}

Result<std::optional<double>> trim_to_angle_3d(const AttributeValue* trim, bool prefer_cartesian,
                                               const ConicFrame& frame, double a, double b,
                                               double angle_factor, EntityDecoder& decoder) {
    auto scan = scan_trim_list(trim, decoder);
    if (!scan) return std::unexpected(std::move(scan.error()));
    // The point wins when it is preferred or when it is all there is; otherwise the parameter
    // does. An empty result is no error: the caller puts in its own default for the start or the
    // end.
    if (scan->point && (prefer_cartesian || !scan->parameter))
        return curves_3d::conic_point_angle(*scan->point, frame, a, b);
    // The factor takes the file's angle unit to radians: 90 in a file that uses degrees becomes
    // 1.5708. The angle is not reduced to a single turn.
    if (scan->parameter) return *scan->parameter * angle_factor;
    return std::optional<double>();
}

// The decoder is needed for the length unit alone, which the sampler takes along with the quality.
// An end below the start describes an arc that runs backwards.
std::vector<Vec3d> sample_conic_arc_3d(TessellationQuality quality, const ConicFrame& frame,
                                       double a, double b, double start, double end,
                                       EntityDecoder& decoder) {
    return curves_3d::conic_arc_points(frame, a, b, start, end, decoder.length_unit_scale(),
                                       quality);
}

} // namespace tessik::geometry::profiles::curves
