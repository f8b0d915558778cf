// The profile reader: profile definition records to regions. Parametric profiles read their
// dimensions by attribute position and go through the parametric builders; arbitrary profiles
// sample their bounding curves; centre-line profiles thicken their curve; composites are
// flattened member by member under the region and point budgets; derived and mirrored profiles
// transform their parent's regions.
#include "tessik/geometry/profile.hpp"

#include "profiles/center_line.hpp"
#include "profiles/number_text.hpp"
#include "profiles/parametric.hpp"
#include "profiles/simplify.hpp"
#include "router/transforms/operator.hpp"
#include "shared_schema.hpp"
#include "tessik/geometry/placement/placement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace tessik::geometry::profile {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using core::ProfileCategory;
namespace pm = profiles::parametric;

std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error::geometry(message));
}

std::unexpected<Error> depth_error(std::uint32_t depth, std::uint32_t id) {
    return fail(fmt::format("Profile nesting depth {} exceeds limit {} at #{}", depth,
                            PROFILE_DEPTH_LIMIT, id));
}

bool is_ref(const AttributeValue* value) {
    return value != nullptr && value->is<AttributeValue::EntityRef>();
}

// A reference attribute read with the decoder's three outcomes: an error passes up, a value that
// is not a reference (or names nothing) is absent.
Result<std::optional<DecodedEntity>> referenced(const DecodedEntity& entity, std::size_t index,
                                                EntityDecoder& decoder) {
    const AttributeValue* value = entity.get(index);
    if (!is_ref(value)) return std::optional<DecodedEntity>{};
    auto resolved = decoder.resolve_ref(*value);
    if (!resolved) return std::unexpected(Error(resolved.error()));
    return std::move(*resolved);
}

// The profile's Position (attribute 2): only an IfcAxis2Placement2D places the profile.
Result<std::optional<pm::Placement2D>> read_position(const DecodedEntity& profile,
                                                     EntityDecoder& decoder) {
    if (profile.attribute_count() < 3) return std::optional<pm::Placement2D>{};
    auto entity = referenced(profile, 2, decoder);
    if (!entity) return std::unexpected(entity.error());
    if (!*entity || (*entity)->ifc_type != IfcType::IfcAxis2Placement2D)
        return std::optional<pm::Placement2D>{};
    auto axes = placement::Axis2Placement::read(**entity, decoder);
    if (!axes) return std::unexpected(Error(axes.error()));
    const placement::Matrix m = axes->matrix();
    return std::optional<pm::Placement2D>{
        pm::Placement2D{m.at(0, 0), m.at(0, 1), m.at(0, 3), m.at(1, 0), m.at(1, 1), m.at(1, 3)}};
}

// The dimension attributes of a parametric record, by the type's attribute positions.
std::optional<pm::ParametricProfile> parametric_params(const DecodedEntity& e) {
    const auto f = [&e](std::size_t i) { return e.get_float(i); };
    switch (e.ifc_type.variant()) {
    case IfcType::IfcRectangleProfileDef:
        return pm::RectangleParams{f(3), f(4)};
    case IfcType::IfcRoundedRectangleProfileDef:
        return pm::RoundedRectangleParams{f(3), f(4), f(5)};
    case IfcType::IfcRectangleHollowProfileDef:
        return pm::RectangleHollowParams{f(3), f(4), f(5), f(6), f(7)};
    case IfcType::IfcCircleProfileDef:
        return pm::CircleParams{f(3)};
    case IfcType::IfcCircleHollowProfileDef:
        return pm::CircleHollowParams{f(3), f(4)};
    case IfcType::IfcIShapeProfileDef:
        return pm::IShapeParams{f(3), f(4), f(5), f(6), f(7)};
    case IfcType::IfcAsymmetricIShapeProfileDef:
        // Position 7 is a fillet radius the section does not use.
        return pm::AsymmetricIShapeParams{f(3), f(4), f(5), f(6), f(8), f(9)};
    case IfcType::IfcLShapeProfileDef:
        return pm::LShapeParams{f(3), f(4), f(5), f(6), f(7)};
    case IfcType::IfcUShapeProfileDef:
        return pm::UShapeParams{f(3), f(4), f(5), f(6), f(7), f(8)};
    case IfcType::IfcTShapeProfileDef:
        return pm::TShapeParams{f(3), f(4), f(5), f(6), f(7), f(8), f(9)};
    case IfcType::IfcCShapeProfileDef:
        return pm::CShapeParams{f(3), f(4), f(5), f(6)};
    case IfcType::IfcZShapeProfileDef:
        return pm::ZShapeParams{f(3), f(4), f(5), f(6)};
    case IfcType::IfcEllipseProfileDef:
        return pm::EllipseParams{f(3), f(4)};
    case IfcType::IfcTrapeziumProfileDef:
        return pm::TrapeziumParams{f(3), f(4), f(5), f(6)};
    default:
        return std::nullopt;
    }
}

// Sampled curves can step back and forth by a rounding error where an arc meets a line: the
// arc's end point is recomputed on its circle and lands a few ulps off the line's end, which
// the sampler keeps as a new point. That step can cross the neighbouring edge and make the
// ring self-crossing, so its cap cannot be triangulated. The same step comes from trimming
// angles in degrees whose unit factor is written rounded (0.017453293 for pi/180 is common):
// the arc then ends some 1e-7 of its radius off the line it should meet. Points within 1e-6 of
// the ring's extent of the point before them are merged into it, and a last point that close
// to the first becomes the first exactly. The mesh keeps f32 positions, which cannot hold
// such steps apart anyway (their resolution is about 1.2e-7 of the extent), and real geometry
// is never that small against its own ring.
void merge_rounding_steps(std::vector<Vec2d>& ring) {
    if (ring.size() < 2) return;
    const RingBox b = ring_box(ring);
    const double extent = std::max(b.xmax - b.xmin, b.ymax - b.ymin);
    if (!(extent > 0) || !std::isfinite(extent)) return;
    const double tol = extent * 1e-6;
    const auto near = [tol](const Vec2d& a, const Vec2d& c) {
        return std::abs(a.x - c.x) <= tol && std::abs(a.y - c.y) <= tol;
    };
    std::size_t kept = 1;
    for (std::size_t i = 1; i < ring.size(); ++i) {
        if (near(ring[i], ring[kept - 1]) && !(ring[i] == ring[kept - 1])) continue;
        ring[kept++] = ring[i];
    }
    ring.resize(kept);
    if (ring.size() > 2 && near(ring.back(), ring.front())) ring.back() = ring.front();
}

// A sampled ring as it becomes part of a region: rounding steps merged, then thinned.
std::vector<Vec2d> sampled_ring(std::vector<Vec2d> points, double unit_scale) {
    merge_rounding_steps(points);
    return profiles::simplify::simplify_smooth_curve_polyline(points, unit_scale);
}

// Whether two rings run through the same points in the same cyclic order, either way round and
// from any start; a last point repeating the first does not count. A void like that takes away
// the whole region and leaves a cap of nothing but a shell of open sides.
bool same_ring(std::span<const Vec2d> a, std::span<const Vec2d> b) {
    const auto open = [](std::span<const Vec2d> r) {
        return r.size() > 1 && r.front() == r.back() ? r.first(r.size() - 1) : r;
    };
    a = open(a);
    b = open(b);
    const std::size_t n = a.size();
    if (n < 3 || b.size() != n) return false;
    // A ring that passes through a point many times is tried from a few of its copies only,
    // which keeps the test linear; such rings are refused by the triangulation anyway.
    constexpr int STARTS_TRIED = 4;
    int tried = 0;
    for (std::size_t s = 0; s < n && tried < STARTS_TRIED; ++s) {
        if (!(b[s] == a[0])) continue;
        ++tried;
        bool forward = true, backward = true;
        for (std::size_t k = 1; k < n && (forward || backward); ++k) {
            forward = forward && b[(s + k) % n] == a[k];
            backward = backward && b[(s + n - k) % n] == a[k];
        }
        if (forward || backward) return true;
    }
    return false;
}

std::size_t ring_points(const Profile2D& region) {
    std::size_t n = region.outer.size();
    for (const auto& hole : region.holes) n += hole.size();
    return n;
}

} // namespace

void ProfileProcessor::reset(tessellation::TessellationQuality item_quality) {
    curve_budget = CURVE_BUDGET;
    region_budget = REGION_BUDGET;
    point_budget = POINT_BUDGET;
    quality = item_quality;
}

Result<std::vector<Profile2D>> ProfileProcessor::regions_with_depth(const DecodedEntity& profile,
                                                                    EntityDecoder& decoder,
                                                                    std::uint32_t depth,
                                                                    bool inside_composite) {
    if (depth > PROFILE_DEPTH_LIMIT) return depth_error(depth, profile.id);
    const IfcType& type = profile.ifc_type;
    if (type == IfcType::IfcDerivedProfileDef || type == IfcType::IfcMirroredProfileDef) {
        auto parent = profiles::regions::derived_parent(profile, decoder);
        if (!parent) return std::unexpected(parent.error());
        auto regions = regions_with_depth(*parent, decoder, depth + 1, inside_composite);
        if (!regions) return regions;
        for (Profile2D& region : *regions) {
            auto applied = apply_derived_operator(type, *profile.attributes, decoder, region);
            if (!applied) return std::unexpected(applied.error());
        }
        return regions;
    }
    if (shared_schema().profile_category(type) == ProfileCategory::Composite) {
        if (profile.attribute_count() < 3) return fail("Composite profile missing Profiles");
        auto members = decoder.resolve_ref_list(*profile.get(2));
        if (!members) return std::unexpected(Error(members.error()));
        if (members->empty()) return fail("Composite profile has no sub-profiles");
        std::vector<Profile2D> out;
        for (const DecodedEntity& member : *members) {
            auto sub = regions_with_depth(member, decoder, depth + 1, true);
            if (!sub) return sub;
            std::move(sub->begin(), sub->end(), std::back_inserter(out));
        }
        return out;
    }
    if (!inside_composite) {
        auto region = process_with_depth(profile, decoder, depth);
        if (!region) return std::unexpected(region.error());
        std::vector<Profile2D> out;
        out.push_back(std::move(*region));
        return out;
    }
    if (region_budget == 0)
        return fail(
            fmt::format("Composite profile exceeds {} regions at #{}", REGION_BUDGET, profile.id));
    --region_budget;
    auto region = process_with_depth(profile, decoder, depth);
    if (!region) return std::unexpected(region.error());
    const std::size_t count =
        std::min<std::size_t>(ring_points(*region), std::numeric_limits<std::uint32_t>::max());
    if (point_budget < count)
        return fail(
            fmt::format("Composite profile exceeds {} points at #{}", POINT_BUDGET, profile.id));
    point_budget -= static_cast<std::uint32_t>(count);
    std::vector<Profile2D> out;
    out.push_back(std::move(*region));
    return out;
}

Result<Profile2D> ProfileProcessor::process_with_depth(const DecodedEntity& profile,
                                                       EntityDecoder& decoder,
                                                       std::uint32_t depth) {
    if (depth > PROFILE_DEPTH_LIMIT) return depth_error(depth, profile.id);
    const auto category = shared_schema().profile_category(profile.ifc_type);
    // Composites are flattened by `regions_with_depth`; reaching here they have no one region.
    if (!category || *category == ProfileCategory::Composite)
        return fail(fmt::format("Unsupported profile type: {}", profile.ifc_type));
    if (*category == ProfileCategory::Parametric) return process_parametric(profile, decoder);
    if (*category == ProfileCategory::CenterLine) return process_center_line(profile, decoder);

    if (profile.attribute_count() < 3) return fail("Arbitrary profile missing OuterCurve");
    auto outer_curve = referenced(profile, 2, decoder);
    if (!outer_curve) return std::unexpected(outer_curve.error());
    if (!*outer_curve) return fail("Failed to resolve OuterCurve");
    const double unit_scale = decoder.length_unit_scale();
    auto outer = process_curve_with_depth(**outer_curve, decoder, 0);
    if (!outer) return std::unexpected(outer.error());
    Profile2D region{sampled_ring(std::move(*outer), unit_scale), {}};
    if (profile.ifc_type == IfcType::IfcArbitraryProfileDefWithVoids &&
        profile.attribute_count() > 3) {
        auto inner_curves = decoder.resolve_ref_list(*profile.get(3));
        if (!inner_curves) return std::unexpected(Error(inner_curves.error()));
        for (const DecodedEntity& curve : *inner_curves) {
            auto inner = process_curve_with_depth(curve, decoder, 0);
            if (!inner) return std::unexpected(inner.error());
            auto hole = sampled_ring(std::move(*inner), unit_scale);
            if (same_ring(hole, region.outer))
                return fail(fmt::format("Profile void #{} coincides with the outer boundary at #{}",
                                        curve.id, profile.id));
            region.add_hole(std::move(hole));
        }
    }
    return region;
}

Result<Profile2D> ProfileProcessor::process_center_line(const DecodedEntity& profile,
                                                        EntityDecoder& decoder) {
    if (profile.attribute_count() < 3) return fail("CenterLine profile missing Curve");
    auto curve = referenced(profile, 2, decoder);
    if (!curve) return std::unexpected(curve.error());
    if (!*curve) return fail("Failed to resolve Curve");
    const std::optional<double> thickness = profile.get_float(3);
    if (!thickness) return fail("CenterLine profile missing Thickness");
    auto points = process_curve_with_depth(**curve, decoder, 0);
    if (!points) return std::unexpected(points.error());
    merge_rounding_steps(*points);
    return profiles::center_line::center_line_region(*points, *thickness);
}

Result<Profile2D> ProfileProcessor::process_parametric(const DecodedEntity& profile,
                                                       EntityDecoder& decoder) const {
    const auto params = parametric_params(profile);
    if (!params) return fail(fmt::format("Unsupported parametric profile: {}", profile.ifc_type));
    // The builder's own failure comes before anything the Position could report.
    auto region = pm::build(*params, quality, std::nullopt);
    if (!region) return region;
    auto position = read_position(profile, decoder);
    if (!position) return std::unexpected(position.error());
    if (*position) pm::place(*region, **position);
    return region;
}

Result<Profile2D> ProfileProcessor::process_rectangle(const DecodedEntity& profile) const {
    return pm::rectangle({profile.get_float(3), profile.get_float(4)});
}

Result<void> ProfileProcessor::apply_derived_operator(const IfcType& type,
                                                      const core::AttributeList& attributes,
                                                      EntityDecoder& decoder,
                                                      Profile2D& region) const {
    if (type == IfcType::IfcMirroredProfileDef) {
        profiles::simplify::mirror_profile_about_y_axis(region);
        return {};
    }
    if (attributes.size() <= 3 || !attributes[3].is<AttributeValue::EntityRef>()) return {};
    auto op = decoder.resolve_ref(attributes[3]);
    if (!op) return std::unexpected(Error(op.error()));
    if (!*op) return {};
    auto matrix = router::transforms::operator_::parse_transformation_operator(**op, decoder);
    if (!matrix) return std::unexpected(matrix.error());
    const math::ColumnMajorMatrix4& m = *matrix;
    const double m00 = m.at(0, 0), m01 = m.at(0, 1), m03 = m.at(0, 3);
    const double m10 = m.at(1, 0), m11 = m.at(1, 1), m13 = m.at(1, 3);
    const auto move = [&](std::vector<Vec2d>& ring) {
        for (Vec2d& p : ring) p = {m00 * p.x + m01 * p.y + m03, m10 * p.x + m11 * p.y + m13};
    };
    move(region.outer);
    for (auto& hole : region.holes) move(hole);
    if (m01 * m10 > m11 * m00) {
        std::reverse(region.outer.begin(), region.outer.end());
        for (auto& hole : region.holes) std::reverse(hole.begin(), hole.end());
    }
    return {};
}

} // namespace tessik::geometry::profile

namespace tessik::geometry::profiles::regions {

Result<core::DecodedEntity> derived_parent(const core::DecodedEntity& profile,
                                           core::EntityDecoder& decoder) {
    if (profile.attribute_count() < 3)
        return std::unexpected(Error::geometry("Derived profile missing ParentProfile"));
    const core::AttributeValue* value = profile.get(2);
    if (!value->is<core::AttributeValue::EntityRef>())
        return std::unexpected(Error::geometry("Derived profile ParentProfile not found"));
    auto parent = decoder.resolve_ref(*value);
    if (!parent) return std::unexpected(Error(parent.error()));
    if (!*parent)
        return std::unexpected(Error::geometry("Derived profile ParentProfile not found"));
    return std::move(**parent);
}

Result<void> check_sweep_vertices(std::size_t count, bool enforce, std::uint32_t id) {
    if (enforce && count > SWEEP_VERTEX_LIMIT)
        return std::unexpected(Error::geometry(fmt::format(
            "Sweep would place {} ring vertices, over {}, at #{}", count, SWEEP_VERTEX_LIMIT, id)));
    return {};
}

} // namespace tessik::geometry::profiles::regions
