/*
 * Turns a planar profile and an axis into a triangle mesh in two stages. plan::lower reads the
 * item, refuses axes and angles that describe no solid, picks the step count and returns a plan
 * that needs no decoder. RevolvedPlan::evaluate then has emit_region append each region to shared
 * position and index buffers, places the mesh once and flat-shades it. process runs both stages,
 * while lower_owned stops after the first and hands the plan on. Checks belong in lower, because
 * emit_region takes a unit axis in the profile plane and a non-zero step count for granted.
 */
#include "processors/swept/revolved.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "extrusion_generic.hpp"
#include "math/saturating.hpp"
#include "math/v3.hpp"
#include "profile_generic.hpp"
#include "tessik/geometry/processors/tessellated.hpp"

namespace tessik::geometry::processors::swept::revolved {

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double PI = 3.141592653589793;
// Angles a little past 2 pi are full turns written through a rounded degree factor.
constexpr double TURN_TOLERANCE = 1e-6;

// Copies joined by chords sweep less than the arcs they stand for (sin x / x of the volume for
// steps of x radians: 1.1 % at 24 steps a turn). The radial distance of the copies is scaled so
// that the swept volume is exact for any profile: every copy of a full turn by sqrt(x / sin x);
// for a partial turn only the interior copies, by the s that solves
// (k - 2) s^2 + 2 s = k x / sin x for k steps, so both end copies, and the caps on them, stay
// the profile itself.
double interior_scale(std::uint32_t steps, double x, bool full) {
    // The test is on |x|, so a negative turn gets the same scale. NaN fails the negated
    // comparisons and gets 1. Below 3 the sine stays positive, so the ratio is never less than 1.
    const double ax = std::fabs(x);
    if (!(ax > 1e-9) || !(ax < 3.0) || steps < 2) return 1.0;
    const double ratio = ax / std::sin(ax);
    // For 24 steps x is 0.2618 and the ratio 1.0115, so the copies move out by a factor of 1.0057.
    if (full) return std::sqrt(ratio);
    const double k = steps;
    // With k = 2 the quadratic term vanishes and s is the ratio itself; the general formula would
    // divide by zero.
    if (steps == 2) return ratio;
    // Positive root of the quadratic. Half a turn in 12 steps has x = 0.2618, so 10 s^2 + 2 s =
    // 12.138 and s = 1.0063.
    return (-2.0 + std::sqrt(4.0 + 4.0 * (k - 2.0) * k * ratio)) / (2.0 * (k - 2.0));
}

} // namespace

Result<void> Revolution::emit_region(const Profile2D& region, std::vector<float>& positions,
                                     std::vector<std::uint32_t>& indices) const {
    const std::size_t ring_count = 1 + region.holes.size();
    const auto ring = [&](std::size_t r) -> const std::vector<Vec2d>& {
        return r == 0 ? region.outer : region.holes[r - 1];
    };
    // Vertices per copy. A copy holds the outer ring and then the holes in order; walls and caps
    // both find their vertices through this layout.
    std::size_t c = 0;
    for (std::size_t r = 0; r < ring_count; ++r) c += ring(r).size();
    // Earlier regions may already have filled the buffers, so this region's indices start after
    // the vertices present on entry.
    const auto base = static_cast<std::uint32_t>(positions.size() / 3);
    // A full turn joins its last copy back to copy 0, so 24 steps need 24 copies. A partial turn
    // needs one more for its end face: 8 steps need 9.
    const std::uint32_t copies = full ? segments : segments + 1;
    // A full turn is spread over exactly 2 pi whatever the given angle, so 359 degrees still
    // closes without a gap and the sign of the angle drops out.
    const double sweep = full ? TWO_PI : angle;
    const Vec3d l{axis_location[0], axis_location[1], axis_location[2]};
    const Vec3d d{axis_direction[0], axis_direction[1], axis_direction[2]};
    positions.reserve(positions.size() + 3 * c * copies);
    const double inner = interior_scale(segments, sweep / segments, full);
    for (std::uint32_t i = 0; i < copies; ++i) {
        const double theta = i * sweep / segments;
        const double scale = full || (i > 0 && i < segments) ? inner : 1.0;
        const double cs = scale * std::cos(theta), sn = scale * std::sin(theta);
        for (std::size_t r = 0; r < ring_count; ++r) {
            for (const Vec2d& q : ring(r)) {
                // Rodrigues' rotation: t is the distance along the axis and w the part across it.
                // Only w is turned and scaled, so a point keeps its place along the axis and a
                // point on the axis does not move. The split holds only for a d of unit length.
                const Vec3d p = Vec3d{q.x, q.y, 0.0} - l;
                const double t = dot(p, d);
                const Vec3d w = p - d * t;
                const Vec3d v = l + d * t + w * cs + cross(d, w) * sn;
                positions.push_back(tessellated::to_f32(v.x));
                positions.push_back(tessellated::to_f32(v.y));
                positions.push_back(tessellated::to_f32(v.z));
            }
        }
    }
    // Which way the quads face: the outer ring's moment about the axis, signed by the turn.
    const double s = full ? 1.0 : std::copysign(1.0, angle);
    // Each term is the z component of d x (q - l), the way a point sets off in a positive turn.
    // For an axis along +y through the origin and the point (2, 0) it is -2: a positive angle
    // carries the profile towards -z, and forward is false.
    double m = 0.0;
    for (const Vec2d& q : region.outer) m += d.x * (q.y - l.y) - d.y * (q.x - l.x);
    const bool forward = s * m >= 0;
    const auto vertex = [&](std::uint32_t copy, std::size_t j) {
        return base + copy * static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(j);
    };
    std::size_t start = 0;
    for (std::size_t r = 0; r < ring_count; ++r) {
        const auto& points = ring(r);
        const std::size_t n = points.size();
        // Three reversals combine here: the direction of travel, a hole instead of the outer ring,
        // and a clockwise ring (negative shoelace2). Each turns the walls over and two cancel out,
        // so a clockwise hole gets the same index order as a counter-clockwise outer ring.
        const bool flip = ((r > 0) != forward) != (profile::shoelace2(points) < 0);
        for (std::uint32_t u = 0; u < segments; ++u) {
            // The modulo wraps only in a full turn, where the last step returns to copy 0. In a
            // partial turn u + 1 is at most segments, the index of the end copy.
            const std::uint32_t ci = u, cj = (u + 1) % copies;
            for (std::size_t w = 0; w < n; ++w) {
                const std::size_t w1 = (w + 1) % n;
                const double dx = points[w1].x - points[w].x, dy = points[w1].y - points[w].y;
                // Edges shorter than 1e-10, such as the one left by a repeated closing point,
                // would give quads without area. Only the quads are left out: the vertices stay,
                // so the offsets of later points still hold.
                if (dx * dx + dy * dy < 1e-20) continue;
                const std::uint32_t a = vertex(ci, start + w), a1 = vertex(ci, start + w1);
                const std::uint32_t b = vertex(cj, start + w), b1 = vertex(cj, start + w1);
                if (flip)
                    indices.insert(indices.end(), {a, b1, b, a, a1, b1});
                else
                    indices.insert(indices.end(), {a, b, b1, a, b1, a1});
            }
        }
        start += n;
    }
    if (full) return {};
    // The caps add no vertices: the triangle indices serve as offsets into the first and last
    // copies. That relies on the triangulated points being numbered as a copy is, outer ring first
    // and then the holes in order.
    auto caps = profile_generic::triangulate_rings(region.outer, region.holes);
    if (!caps)
        return std::unexpected(Error::geometry(
            fmt::format("Revolved profile cap triangulation failed: {}", caps.error().message())));
    const auto& pts = caps->points;
    const auto& idx = caps->indices;
    for (std::size_t t = 0; t + 3 <= idx.size(); t += 3) {
        std::size_t i0 = idx[t], i1 = idx[t + 1], i2 = idx[t + 2];
        // Twice the signed area of the triangle. A negative value swaps two corners, so the cap
        // winding below does not depend on the triangulator's.
        const double cr = (pts[i1].x - pts[i0].x) * (pts[i2].y - pts[i0].y) -
                          (pts[i1].y - pts[i0].y) * (pts[i2].x - pts[i0].x);
        if (!(cr >= 0)) std::swap(i1, i2);
        // Counter-clockwise faces +z of the profile plane; the start cap faces against the turn.
        if (forward) {
            indices.insert(indices.end(), {vertex(0, i0), vertex(0, i2), vertex(0, i1)});
            indices.insert(indices.end(),
                           {vertex(segments, i0), vertex(segments, i1), vertex(segments, i2)});
        } else {
            indices.insert(indices.end(), {vertex(0, i0), vertex(0, i1), vertex(0, i2)});
            indices.insert(indices.end(),
                           {vertex(segments, i0), vertex(segments, i2), vertex(segments, i1)});
        }
    }
    return {};
}

namespace plan {

// Reads the attributes by index: 0 SweptArea, 1 Position, 2 Axis, 3 Angle. Without a Position
// reference the plan keeps the identity. The presence of axis and angle is checked before the
// profile is read but their values after it, so an item without a usable region yields the empty
// plan even when its axis direction or angle would be refused.
Result<RevolvedPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                           tessellation::TessellationQuality quality,
                           profile::ProfileProcessor& profiles) {
    if (item.attribute_count() == 0)
        return std::unexpected(Error::geometry("RevolvedAreaSolid missing SweptArea"));
    const auto* area_ref = item.get(0)->get_if<core::AttributeValue::EntityRef>();
    if (!area_ref) return std::unexpected(Error::geometry("Failed to resolve SweptArea"));
    auto area = decoder.decode_by_id(area_ref->id);
    if (!area) return std::unexpected(Error(std::move(area.error())));
    RevolvedPlan plan;
    if (item.attribute_count() > 1) {
        if (const auto* ref = item.get(1)->get_if<core::AttributeValue::EntityRef>()) {
            auto position = decoder.decode_by_id(ref->id);
            if (!position) return std::unexpected(Error(std::move(position.error())));
            auto placed = placement::Axis2Placement::read_3d(*position, decoder);
            if (!placed) return std::unexpected(Error(placed.error()));
            plan.position = placed->matrix();
        }
    }
    if (item.attribute_count() < 3)
        return std::unexpected(Error::geometry("RevolvedAreaSolid missing Axis"));
    const auto* axis_ref = item.get(2)->get_if<core::AttributeValue::EntityRef>();
    if (!axis_ref) return std::unexpected(Error::geometry("Failed to resolve Axis"));
    auto axis = decoder.decode_by_id(axis_ref->id);
    if (!axis) return std::unexpected(Error(std::move(axis.error())));
    const auto raw_angle = item.attribute_count() > 3 ? item.get_float(3) : std::nullopt;
    if (!raw_angle) return std::unexpected(Error::geometry("RevolvedAreaSolid missing Angle"));
    const double factor = decoder.plane_angle_to_radians();

    profiles.reset(quality);
    auto regions = profiles.regions_with_depth(*area, decoder, 0, false);
    if (!regions) return std::unexpected(std::move(regions.error()));
    // An outer ring of fewer than three points encloses no area and could not be capped.
    std::erase_if(*regions, [](const Profile2D& r) { return r.outer.size() < 3; });
    if (regions->empty()) return RevolvedPlan{};

    auto read = placement::Axis1Placement::read(*axis, decoder);
    if (!read) return std::unexpected(Error(read.error()));
    // Reports the item to the decoder as malformed besides returning the error; the
    // missing-attribute errors above return without that report.
    const auto refuse = [&](std::string_view message) {
        (void)decoder.refuse_malformed(item.id);
        return std::unexpected(Error::geometry(message));
    };
    if (!read->axis) return refuse("RevolvedAreaSolid Axis has no Direction (AxisDirectionInXY)");
    auto direction = math::v3::unoverflowed(*read->axis);
    const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                    direction[2] * direction[2]);
    // Written as a negation so that a NaN length is refused too, before it is used as a divisor.
    if (!(length > 1e-12)) return refuse("RevolvedAreaSolid Axis Direction has zero length");
    for (double& v : direction) v /= length;
    // Tested after normalising, so the limit is on the slope and not on the given length: (0, 2,
    // 0.002) has z = 0.001 and is refused. emit_region relies on this, since it finds the side of
    // the axis from x and y alone.
    if (std::fabs(direction[2]) > 1e-9)
        return refuse("RevolvedAreaSolid Axis Direction does not lie in the XY plane "
                      "(AxisDirectionInXY)");

    auto& r = plan.revolution;
    r.axis_location = read->location;
    r.axis_direction = direction;
    r.angle = *raw_angle * factor;
    // No turn at all sweeps no volume, and more than a full turn overlaps itself: neither is a
    // solid, and the copies of a zero or NaN angle would all coincide.
    const double magnitude = std::fabs(r.angle);
    if (!(magnitude > 0.0) || !(magnitude <= TWO_PI * (1.0 + TURN_TOLERANCE))) {
        (void)decoder.refuse_malformed(item.id);
        return std::unexpected(Error::geometry(
            fmt::format("RevolvedAreaSolid Angle {} is zero or beyond a full turn at #{}",
                        *raw_angle, item.id)));
    }
    // The limit is 358.2 degrees: 359 degrees becomes a closed ring, while 355 degrees stays a
    // partial turn with caps.
    r.full = magnitude >= FULL_TURN;
    if (r.full) {
        r.segments = static_cast<std::uint32_t>(tessellation::scale_segments(24, 8, 96, quality));
    } else {
        // Twelve steps per half turn, the same density as the 24 of a full turn, rounded up: 100
        // degrees gives 6.67 and so a base of 7 before quality is applied.
        const std::size_t base = math::ceil_to_u64(magnitude / PI * 12.0);
        r.segments =
            static_cast<std::uint32_t>(tessellation::scale_segments(base, 8, 4096, quality));
    }
    std::size_t ring_points = 0;
    bool holes = false;
    for (const Profile2D& region : *regions) {
        ring_points += region.outer.size();
        for (const auto& hole : region.holes) ring_points += hole.size();
        holes = holes || !region.holes.empty();
    }
    const std::size_t copies = r.full ? r.segments : std::size_t{r.segments} + 1;
    // Saturates instead of wrapping, so an oversized product cannot reach the check as a small
    // number. The count is checked here, before any vertex is made, because evaluate does not
    // repeat it.
    const std::size_t vertices =
        copies != 0 && ring_points > std::numeric_limits<std::size_t>::max() / copies
            ? std::numeric_limits<std::size_t>::max()
            : ring_points * copies;
    auto bounded =
        profiles::regions::check_sweep_vertices(vertices, regions->size() > 1 || holes, item.id);
    if (!bounded) return std::unexpected(std::move(bounded.error()));
    plan.empty = false;
    plan.regions = std::move(*regions);
    return plan;
}

} // namespace plan

} // namespace tessik::geometry::processors::swept::revolved

namespace tessik::geometry::program::construct {

Result<Mesh> RevolvedPlan::evaluate() const {
    if (empty) return Mesh{};
    Mesh mesh;
    for (const Profile2D& region : regions) {
        // The first region that fails discards the whole mesh, including the regions already
        // emitted.
        auto emitted = revolution.emit_region(region, mesh.positions, mesh.indices);
        if (!emitted) return std::unexpected(std::move(emitted.error()));
    }
    // The axis is in profile coordinates, so the placement has to wait until the regions are
    // emitted. It comes before the shading, which then works on placed triangles.
    extrusion_generic::apply_transform_generic(mesh, position);
    return processors::tessellated::build_flat_shaded_mesh(mesh.positions, mesh.indices);
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

RevolvedAreaSolidProcessor::RevolvedAreaSolidProcessor(const core::IfcSchema&) {
    // The profile reader keeps the process-wide schema it starts with, as every profile-reading
    // processor does.
}

Result<Mesh> RevolvedAreaSolidProcessor::process(const core::DecodedEntity& item,
                                                 core::EntityDecoder& decoder,
                                                 const core::IfcSchema&,
                                                 tessellation::TessellationQuality quality) {
    auto plan = swept::revolved::plan::lower(item, decoder, quality, profiles_);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return plan->evaluate();
}

std::optional<Result<program::OwnedConstructor>>
RevolvedAreaSolidProcessor::lower_owned(const core::DecodedEntity& item,
                                        core::EntityDecoder& decoder,
                                        tessellation::TessellationQuality quality,
                                        const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    if (offset) return std::nullopt;
    // A failed read comes back as an error inside the optional, distinct from the nullopt that
    // declines. No mesh is built here, so a cap that cannot be triangulated shows up only when the
    // plan is evaluated.
    auto plan = swept::revolved::plan::lower(item, decoder, quality, profiles_);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(program::OwnedConstructor(program::construct::Boxed<swept::revolved::RevolvedPlan>(
        new swept::revolved::RevolvedPlan(std::move(*plan)))));
}

std::vector<core::IfcType> RevolvedAreaSolidProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcRevolvedAreaSolid)};
}

} // namespace tessik::geometry::processors
