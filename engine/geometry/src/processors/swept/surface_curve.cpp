/*
 * Sweeps a planar profile along a 3D directrix, its sections turned by a fixed direction, by the
 * normals of a reference surface, or by rotation-minimising frames when neither applies. lower
 * reads the profile, samples and places the directrix and gets the turning rule from
 * section_reference. evaluate builds the frames, overrides them by that rule and has
 * sweep_profile_along_frames make the walls and caps of each region. The placement goes into the
 * directrix, not the mesh, so references must be in placed coordinates too. process evaluates at
 * once; lower_owned hands the plan on.
 */
#include "processors/swept/surface_curve.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "math/homogeneous.hpp"
#include "math/mat4.hpp"
#include "processors/swept/disk.hpp"
#include "profile_generic.hpp"
#include "tessik/geometry/csg/normals.hpp"
#include "tessik/geometry/processors/tessellated.hpp"

namespace tessik::geometry::processors::swept::surface_curve {

namespace {

// Directrix points within this distance of the last kept point are dropped in lower, since so
// short a step gives no reliable direction.
constexpr double DUPLICATE = 1e-9;
// An extrusion direction or a projected curve segment must be longer than this to give a normal in
// extrusion_normals.
constexpr double TINY = 1e-9;

using Matrix = placement::Matrix;

// a x b of column-major matrices.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out;
    // mul takes its operands in the reverse order. The product applies b first and then a, so
    // position x surface placement carries surface coordinates through the item's coordinates into
    // placed ones.
    out.e = math::mat4::mul(b.e, a.e);
    return out;
}

using math::homogeneous::map_direction;
using math::homogeneous::map_point;

Vec3d to_vec(const std::array<double, 3>& p) {
    return {p[0], p[1], p[2]};
}

// Divides without a test, so v must not be zero. Its use in evaluate meets that: the cross product
// of a unit tangent and a unit normal perpendicular to it has length 1.
Vec3d normalised(Vec3d v) {
    const double l = length(v);
    return {v.x / l, v.y / l, v.z / l};
}

// Removes the part of x along d, which must have unit length: (4, 0, 7) across (0, 0, 1) is (4, 0,
// 0).
Vec3d project_across(Vec3d x, Vec3d d) {
    return x - d * dot(x, d);
}

// The part of a polyline between two distances along it, each clamped to the polyline.
std::vector<Vec3d> trim_by_length(std::span<const Vec3d> points, std::optional<double> start,
                                  std::optional<double> end) {
    std::vector<Vec3d> out;
    // One point or none has no length to cut and is returned as it is.
    if (points.size() < 2) return {points.begin(), points.end()};
    double total = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) total += length(points[i] - points[i - 1]);
    // A bound that is absent or not finite stands for the polyline's own end on that side. On a
    // length of 10, a start of -2 becomes 0 and an end of 15 becomes 10.
    const double lo = std::clamp(start && std::isfinite(*start) ? *start : 0.0, 0.0, total);
    const double hi = std::clamp(end && std::isfinite(*end) ? *end : total, 0.0, total);
    // An empty or reversed range gives no points, which lower turns into the empty plan.
    if (!(hi > lo)) return out;
    double at = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double step = length(points[i] - points[i - 1]);
        const double next = at + step;
        const auto lerp = [&](double d) {
            // A repeated point gives a step of zero length; the fraction 0 avoids dividing by it.
            const double f = step > 0.0 ? (d - at) / step : 0.0;
            return points[i - 1] + (points[i] - points[i - 1]) * f;
        };
        // Vertices at distances 0, 4 and 10 cut to the range 3 to 7: the first step adds the start
        // at 3 and the vertex at 4, the second adds the end at fraction (7 - 4) / 6 = 0.5 and
        // stops. The result lies at 3, 4 and 7.
        if (out.empty() && lo <= next) out.push_back(lerp(lo));
        if (!out.empty()) {
            if (hi <= next) {
                out.push_back(lerp(hi));
                break;
            }
            // A start exactly on a vertex puts that vertex in twice, once as the start and once
            // here; lower merges the pair.
            out.push_back(points[i]);
        }
        at = next;
    }
    return out;
}

// Composite curves of IFC4X3 curve segments (gradient and segmented reference curves among
// them) are parameterised by length along the curve, not by one unit per segment as
// composite-curve segments are: their directrix range is a stretch of that length.
Result<bool> segments_carry_lengths(const core::DecodedEntity& curve,
                                    core::EntityDecoder& decoder) {
    using core::IfcType;
    if (!curve.ifc_type.is_subtype_of(IfcType(IfcType::IfcCompositeCurve))) return false;
    const auto refs = curve.get_refs(0);
    if (!refs || refs->empty()) return false;
    // The first segment decides for the whole curve; the others are not looked at.
    auto first = decoder.decode_by_id(refs->front());
    if (!first) return std::unexpected(Error(std::move(first.error())));
    return first->ifc_type == IfcType(IfcType::IfcCurveSegment);
}

// An attribute counts as unset when there is no value, an explicit null or a derived marker. lower
// uses this to leave Position at the identity without trying to resolve it.
bool is_unset(const core::AttributeValue* value) {
    if (!value) return true;
    if (value->get_if<core::AttributeValue::Null>()) return true;
    return value->get_if<core::AttributeValue::Derived>() != nullptr;
}

} // namespace

// Copies the rings of one region into the frame at each point, joins neighbouring copies with
// quads and closes both ends. The three spans must have one entry per point; differing lengths,
// fewer than two points or a region of fewer than three vertices give an empty mesh. Normal,
// binormal and tangent must be right-handed in that order, or walls and caps face inward.
Mesh sweep_profile_along_frames(const Profile2D& region, std::span<const Vec3d> points,
                                std::span<const Vec3d> normals, std::span<const Vec3d> binormals) {
    Mesh mesh;
    const std::size_t n = points.size();
    if (n != normals.size() || n != binormals.size() || n < 2) return mesh;
    const std::size_t ring_count = 1 + region.holes.size();
    const auto ring = [&](std::size_t r) -> const std::vector<Vec2d>& {
        return r == 0 ? region.outer : region.holes[r - 1];
    };
    // Vertices per section, outer ring first and then the holes in order.
    std::size_t m = 0;
    for (std::size_t r = 0; r < ring_count; ++r) m += ring(r).size();
    if (m < 3) return mesh;
    mesh.positions.reserve(3 * m * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t r = 0; r < ring_count; ++r)
            for (const Vec2d& q : ring(r)) {
                const Vec3d v = points[i] + normals[i] * q.x + binormals[i] * q.y;
                mesh.positions.push_back(tessellated::to_f32(v.x));
                mesh.positions.push_back(tessellated::to_f32(v.y));
                mesh.positions.push_back(tessellated::to_f32(v.z));
            }
    // Section i starts at index i * m: with 4 vertices a section, vertex 1 of section 2 has index
    // 9.
    const auto vertex = [m](std::size_t i, std::size_t j) {
        return static_cast<std::uint32_t>(i * m + j);
    };
    // The profile's normal (x along the frame normal, y along the binormal) is the tangent, so
    // a counter-clockwise outer ring and clockwise holes face their walls outward. Rings read
    // from curves keep the file's winding: a ring wound the other way has its walls turned, so
    // the sweep of any profile stays a closed outward solid.
    std::size_t start = 0;
    for (std::size_t r = 0; r < ring_count; ++r) {
        const auto& pts = ring(r);
        const std::size_t count = pts.size();
        // A ring of fewer than two points gets no wall, but start still moves past it so that
        // later rings keep their offsets.
        if (count >= 2) {
            // Negative shoelace2 means clockwise, which is the expected winding for a hole and the
            // reversed one for the outer ring. The index order therefore changes only when exactly
            // one of the two conditions holds.
            const bool flip = (profile::shoelace2(pts) < 0) != (r > 0);
            for (std::size_t i = 0; i + 1 < n; ++i)
                for (std::size_t w = 0; w < count; ++w) {
                    const std::size_t w1 = (w + 1) % count;
                    const std::uint32_t a = vertex(i, start + w), a1 = vertex(i, start + w1);
                    const std::uint32_t b = vertex(i + 1, start + w),
                                        b1 = vertex(i + 1, start + w1);
                    if (flip)
                        mesh.indices.insert(mesh.indices.end(), {a, b, b1, a, b1, a1});
                    else
                        mesh.indices.insert(mesh.indices.end(), {a, b1, b, a, a1, b1});
                }
        }
        start += count;
    }
    // Caps are added only when the triangulation succeeds; otherwise the mesh consists of the
    // walls alone. They reuse the vertices of the first and last sections, so the triangulated
    // points must be numbered as a section is.
    if (auto caps = profile_generic::triangulate_rings(region.outer, region.holes)) {
        const auto& pts = caps->points;
        const auto& idx = caps->indices;
        // First vertex of the end section: 8 for 4 vertices in each of 3 sections. The start
        // section begins at 0, so its cap uses the triangle indices unchanged.
        const auto last = static_cast<std::uint32_t>(m * (n - 1));
        for (std::size_t t = 0; t + 3 <= idx.size(); t += 3) {
            std::uint32_t i0 = idx[t], i1 = idx[t + 1], i2 = idx[t + 2];
            if (i0 >= pts.size() || i1 >= pts.size() || i2 >= pts.size()) continue;
            // Caps face along the tangent at the end and against it at the start whatever
            // winding the triangulator gives.
            const double cr = (pts[i1].x - pts[i0].x) * (pts[i2].y - pts[i0].y) -
                              (pts[i1].y - pts[i0].y) * (pts[i2].x - pts[i0].x);
            if (!(cr >= 0)) std::swap(i1, i2);
            mesh.indices.insert(mesh.indices.end(), {i0, i2, i1});
            mesh.indices.insert(mesh.indices.end(), {last + i0, last + i1, last + i2});
        }
    }
    // The normals come from the triangles, so this has to follow the last change to the indices.
    csg::normals::calculate_normals(mesh);
    return mesh;
}

// True when turning the section about the directrix changes nothing, so that no reference needs to
// be read. This takes a circle or circular ring centred on the profile origin: an off-centre one
// would move around the directrix as the frame turns. A profile without a position is centred,
// while a position without a location counts as not round.
Result<bool> section_is_round(const core::DecodedEntity& swept_area, core::EntityDecoder& decoder) {
    using core::IfcType;
    if (swept_area.ifc_type != IfcType(IfcType::IfcCircleProfileDef) &&
        swept_area.ifc_type != IfcType(IfcType::IfcCircleHollowProfileDef))
        return false;
    auto position = decoder.resolve_optional(swept_area, 2);
    if (!position) return std::unexpected(Error(std::move(position.error())));
    if (!*position) return true;
    auto location = decoder.point3_at(**position, 0);
    if (!location) return std::unexpected(Error(std::move(location.error())));
    if (!*location) return false;
    // Only the location is compared, because a rotated placement leaves a centred circle as it
    // was.
    return std::fabs((**location)[0]) <= 1e-9 && std::fabs((**location)[1]) <= 1e-9;
}

// Finds the curve behind a surface's profile. An empty optional means that there is no curve to
// use, which leaves the sweep without a reference; an error means that reading an entity failed.
Result<std::optional<core::DecodedEntity>> swept_curve(const core::DecodedEntity& surface,
                                                       core::EntityDecoder& decoder) {
    using core::IfcType;
    using Out = std::optional<core::DecodedEntity>;
    auto profile = decoder.resolve_optional(surface, 0);
    if (!profile) return std::unexpected(Error(std::move(profile.error())));
    if (!*profile) return Out{};
    const IfcType& type = (*profile)->ifc_type;
    if (!type.is_subtype_of(IfcType(IfcType::IfcArbitraryOpenProfileDef)) &&
        !type.is_subtype_of(IfcType(IfcType::IfcArbitraryClosedProfileDef)))
        return Out{};
    // Open and closed arbitrary profiles both hold their curve in attribute 2, so one read serves
    // both.
    auto curve = decoder.resolve_optional(**profile, 2);
    if (!curve) return std::unexpected(Error(std::move(curve.error())));
    return std::move(*curve);
}

// The placement held in attribute `index` of a surface, or the identity when it is absent, so
// callers can multiply by the result without a special case.
Result<placement::Matrix> surface_position(const core::DecodedEntity& entity, std::size_t index,
                                           core::EntityDecoder& decoder) {
    auto position = decoder.resolve_optional(entity, index);
    if (!position) return std::unexpected(Error(std::move(position.error())));
    if (!*position) return Matrix::identity();
    auto placed = placement::Axis2Placement::read(**position, decoder);
    if (!placed) return std::unexpected(Error(placed.error()));
    return placed->matrix();
}

namespace plan {

// Gives one surface normal per directrix point. Normals do not change along an extrusion, so curve
// and points are flattened along the direction and each point takes the normal of the nearest
// flattened segment. With direction +z and the curve (0,0,0), (10,0,0), (10,10,0), the segments
// have normals (0,-1,0) and (1,0,0), and the point (4,0,7) gets the first. Curve, direction and
// points must share one coordinate system; nullopt means no usable direction or segment.
std::optional<std::vector<Vec3d>> extrusion_normals(std::span<const Vec3d> curve_points,
                                                    Vec3d extrusion_direction,
                                                    std::span<const Vec3d> directrix_points) {
    const double dl = length(extrusion_direction);
    if (!(dl > TINY)) return std::nullopt;
    const Vec3d d = extrusion_direction * (1.0 / dl);
    struct Segment {
        Vec3d start, along, normal;
    };
    std::vector<Segment> segments;
    for (std::size_t k = 0; k + 1 < curve_points.size(); ++k) {
        const Vec3d a = project_across(curve_points[k], d);
        const Vec3d s = project_across(curve_points[k + 1], d) - a;
        const Vec3d c = cross(s, d);
        const double cl = length(c);
        // s is perpendicular to the unit vector d, so cl is the flattened length of the segment.
        // Repeated points and segments running along the extrusion are dropped here, which also
        // keeps dot(s.along, s.along) below from being zero.
        if (!(cl > TINY)) continue;
        const Vec3d normal = c * (1.0 / cl);
        if (!std::isfinite(normal.x) || !std::isfinite(normal.y) || !std::isfinite(normal.z))
            continue;
        segments.push_back({a, s, normal});
    }
    if (segments.empty()) return std::nullopt;
    std::vector<Vec3d> out;
    out.reserve(directrix_points.size());
    for (const Vec3d& p : directrix_points) {
        const Vec3d q = project_across(p, d);
        const Segment* best = nullptr;
        double best_distance = std::numeric_limits<double>::infinity();
        for (const Segment& s : segments) {
            // The clamp keeps the nearest point on the segment itself instead of its extension.
            const double l =
                std::clamp(dot(q - s.start, s.along) / dot(s.along, s.along), 0.0, 1.0);
            const double distance = length(q - (s.start + s.along * l));
            // The strict comparison leaves a tie with the earlier segment, so a point at a corner
            // takes the normal of the segment before it. Testing best first ensures that it is set
            // after the loop, since segments is not empty.
            if (!best || distance < best_distance) {
                best = &s;
                best_distance = distance;
            }
        }
        out.push_back(best->normal);
    }
    return out;
}

} // namespace plan

} // namespace tessik::geometry::processors::swept::surface_curve

namespace tessik::geometry::program::construct {

Result<Mesh> SurfaceCurveSweepPlan::evaluate() const {
    namespace sc = processors::swept::surface_curve;
    if (empty || regions.empty()) return Mesh{};
    // These frames supply the tangents in every case; their normals and binormals remain in use
    // only when no reference replaces them.
    auto frames = processors::swept::disk::build_tube_rmf(points);
    const std::size_t n = points.size();
    // Replaces the normals with the reference made perpendicular to the tangent, and the binormals
    // to match. With tangent (1,0,0) and reference (1,0,1) the normal is (0,0,1) and the binormal
    // (0,-1,0), which keeps normal x binormal along the tangent. The new vectors are collected
    // apart and moved in at the end, so an early return leaves the frames whole.
    const auto apply = [&](auto&& reference_at) {
        std::vector<Vec3d> normals(n), binormals(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3d t = frames.tangents[i];
            const Vec3d r = reference_at(i);
            const Vec3d v = r - t * dot(r, t);
            const double l = length(v);
            // A reference along the tangent at any point leaves that section's orientation
            // undefined: the whole reference is dropped rather than twisting the solid there.
            if (!(l > 1e-9)) return;
            normals[i] = v * (1.0 / l);
            binormals[i] = processors::swept::surface_curve::normalised(cross(t, normals[i]));
        }
        frames.normals = std::move(normals);
        frames.binormals = std::move(binormals);
    };
    if (const auto* fixed = std::get_if<Vec3d>(&reference)) {
        apply([&](std::size_t) { return *fixed; });
    } else if (const auto* per_point = std::get_if<PerPoint>(&reference)) {
        // A per-point list is used only if it matches the points one to one; with any other length
        // the rotation-minimising frames stay.
        if (per_point->size() == n) apply([&](std::size_t i) { return (*per_point)[i]; });
    }
    std::size_t ring_points = 0;
    for (const Profile2D& region : regions) {
        ring_points += region.outer.size();
        for (const auto& hole : region.holes) ring_points += hole.size();
    }
    if (regions.size() >= 2) {
        // Saturates instead of wrapping, so that an overflowing product is still seen as too
        // large. Plans from lower that are not empty have at least two points, so n is not zero.
        const std::size_t vertices = ring_points > std::numeric_limits<std::size_t>::max() / n
                                         ? std::numeric_limits<std::size_t>::max()
                                         : ring_points * n;
        auto bounded = profiles::regions::check_sweep_vertices(vertices, true, item_id);
        if (!bounded) return std::unexpected(std::move(bounded.error()));
    }
    // The regions share the same frames, so they keep their places relative to one another along
    // the sweep.
    Mesh mesh =
        sc::sweep_profile_along_frames(regions.front(), points, frames.normals, frames.binormals);
    for (std::size_t r = 1; r < regions.size(); ++r)
        mesh.merge(
            sc::sweep_profile_along_frames(regions[r], points, frames.normals, frames.binormals));
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

SurfaceCurveSweptAreaSolidProcessor::SurfaceCurveSweptAreaSolidProcessor(const core::IfcSchema&) {
    // The profile reader keeps the process-wide schema it starts with, as every profile-reading
    // processor does.
}

Result<swept::surface_curve::SurfaceCurveSweepPlan::Reference>
SurfaceCurveSweptAreaSolidProcessor::section_reference(const core::DecodedEntity& item,
                                                       const core::DecodedEntity& swept_area,
                                                       const placement::Matrix& position,
                                                       std::span<const Vec3d> directrix_points,
                                                       core::EntityDecoder& decoder,
                                                       tessellation::TessellationQuality quality) {
    namespace sc = swept::surface_curve;
    using core::IfcType;
    using Plan = sc::SurfaceCurveSweepPlan;
    using Reference = Plan::Reference;
    // Built in place: moving an empty variant into the result makes GCC 12 warn falsely that
    // its other alternatives may be used uninitialised.
    const auto none = [] { return Result<Reference>(std::in_place); };
    // A centred round section looks the same under any reference, so neither the reference
    // direction nor the surface is read for it.
    auto round = sc::section_is_round(swept_area, decoder);
    if (!round) return std::unexpected(std::move(round.error()));
    if (*round) return none();
    if (item.ifc_type == IfcType(IfcType::IfcFixedReferenceSweptAreaSolid)) {
        // Attribute 5 holds the fixed direction in this type and the reference surface in the
        // other one, so the type has to be settled first. The direction is mapped by position
        // because the directrix points have already been moved by it.
        auto direction = decoder.direction3_at(item, 5);
        if (!direction) return std::unexpected(Error(std::move(direction.error())));
        if (!*direction) return none();
        return Reference{sc::map_direction(position, sc::to_vec(**direction))};
    }
    auto surface = decoder.resolve_optional(item, 5);
    if (!surface) return std::unexpected(Error(std::move(surface.error())));
    // A missing surface, or one of a kind not handled below, is not an error: the sweep keeps its
    // rotation-minimising frames.
    if (!*surface) return none();
    const core::DecodedEntity& s = **surface;
    if (s.ifc_type == IfcType(IfcType::IfcPlane)) {
        auto plane = sc::surface_position(s, 0, decoder);
        if (!plane) return std::unexpected(std::move(plane.error()));
        // Plane coordinates go through the plane's own placement first and then through the
        // item's; the plane's normal is its local z axis.
        const auto c = sc::multiply(position, *plane);
        return Reference{sc::map_direction(c, Vec3d{0.0, 0.0, 1.0})};
    }
    if (s.ifc_type != IfcType(IfcType::IfcSurfaceOfLinearExtrusion)) return none();
    auto direction = decoder.direction3_at(s, 2);
    if (!direction) return std::unexpected(Error(std::move(direction.error())));
    if (!*direction) return none();
    auto curve = sc::swept_curve(s, decoder);
    if (!curve) return std::unexpected(std::move(curve.error()));
    if (!*curve) return none();
    auto surface_matrix = sc::surface_position(s, 1, decoder);
    if (!surface_matrix) return std::unexpected(std::move(surface_matrix.error()));
    const auto c = sc::multiply(position, *surface_matrix);
    // Both trim flags are off: the whole profile curve is sampled, since a directrix point may lie
    // next to any part of it.
    auto samples =
        profiles_.get_directrix_points(**curve, decoder, false, false, 0.0, 0.0, quality);
    if (!samples) return std::unexpected(std::move(samples.error()));
    // The samples are moved into the placed coordinates of directrix_points, without which the
    // nearest-segment search would compare unrelated positions.
    for (Vec3d& p : *samples) p = sc::map_point(c, p);
    auto normals = sc::plan::extrusion_normals(
        *samples, sc::map_direction(c, sc::to_vec(**direction)), directrix_points);
    if (!normals) return none();
    return Reference{std::move(*normals)};
}

// Reads the attributes by index: 0 SweptArea, 1 Position, 2 Directrix, 3 and 4 the range, 5 the
// reference. The order matters: the directrix is trimmed, cleaned and placed before
// section_reference runs, because that returns one normal per final point. A profile without a
// usable region or a degenerate directrix gives the empty plan.
Result<swept::surface_curve::SurfaceCurveSweepPlan>
SurfaceCurveSweptAreaSolidProcessor::lower(const core::DecodedEntity& item,
                                           core::EntityDecoder& decoder,
                                           tessellation::TessellationQuality quality) {
    namespace sc = swept::surface_curve;
    using Plan = sc::SurfaceCurveSweepPlan;
    if (item.attribute_count() == 0)
        return std::unexpected(Error::geometry("SurfaceCurveSweptAreaSolid missing SweptArea"));
    const auto* area_ref = item.get(0)->get_if<core::AttributeValue::EntityRef>();
    if (!area_ref) return std::unexpected(Error::geometry("Failed to resolve SweptArea"));
    auto area = decoder.decode_by_id(area_ref->id);
    if (!area) return std::unexpected(Error(std::move(area.error())));
    // The profile reader is kept between items, so it is reset for this item's quality before its
    // first use.
    profiles_.reset(quality);
    auto regions = profiles_.regions_with_depth(*area, decoder, 0, false);
    if (!regions) return std::unexpected(std::move(regions.error()));
    std::erase_if(*regions, [](const Profile2D& r) { return r.outer.size() < 3; });
    if (regions->empty()) return Plan{};

    if (item.attribute_count() < 3)
        return std::unexpected(Error::geometry("SurfaceCurveSweptAreaSolid missing Directrix"));
    const auto* directrix_ref = item.get(2)->get_if<core::AttributeValue::EntityRef>();
    if (!directrix_ref) return std::unexpected(Error::geometry("Failed to resolve Directrix"));
    auto directrix = decoder.decode_by_id(directrix_ref->id);
    if (!directrix) return std::unexpected(Error(std::move(directrix.error())));
    const auto start = item.get_float(3);
    const auto end = item.get_float(4);
    auto by_length = sc::segments_carry_lengths(*directrix, decoder);
    if (!by_length) return std::unexpected(std::move(by_length.error()));
    // A range given in lengths must not reach the sampler as curve parameters. The whole curve is
    // sampled in that case and cut afterwards by trim_by_length; otherwise the sampler does the
    // trimming itself.
    auto sampled =
        *by_length
            ? profiles_.get_directrix_points(*directrix, decoder, false, false, 0.0, 0.0, quality)
            : profiles_.get_directrix_points(*directrix, decoder, start.has_value(),
                                             end.has_value(), start.value_or(0.0),
                                             end.value_or(0.0), quality);
    if (!sampled) return std::unexpected(std::move(sampled.error()));
    if (*by_length && (start || end)) *sampled = sc::trim_by_length(*sampled, start, end);
    // Runs before duplicates are merged, so a non-finite coordinate is reported as an error and
    // does not enter the distance comparisons.
    auto sweepable = swept::disk::directrix_is_sweepable(*sampled);
    if (!sweepable) return std::unexpected(std::move(sweepable.error()));
    if (!*sweepable) return Plan{};
    std::vector<Vec3d> points;
    points.reserve(sampled->size());
    // Each point is compared with the last one kept, so only consecutive duplicates go. The last
    // point of a closed directrix stays although it equals the first.
    for (const Vec3d& p : *sampled)
        if (points.empty() || length(p - points.back()) > sc::DUPLICATE) points.push_back(p);
    if (points.size() < 2) return Plan{};

    placement::Matrix position = placement::Matrix::identity();
    if (item.attribute_count() > 1 && !sc::is_unset(item.get(1))) {
        auto placed_entity = decoder.resolve_optional(item, 1);
        if (!placed_entity) return std::unexpected(Error(std::move(placed_entity.error())));
        if (*placed_entity) {
            auto placed = placement::Axis2Placement::read_3d(**placed_entity, decoder);
            if (!placed) return std::unexpected(Error(placed.error()));
            position = placed->matrix();
        }
    }
    for (Vec3d& p : points) p = sc::map_point(position, p);
    // The placement can make coordinates overflow or bring the points together, so the test is
    // repeated on the moved points.
    sweepable = swept::disk::directrix_is_sweepable(points);
    if (!sweepable) return std::unexpected(std::move(sweepable.error()));
    if (!*sweepable) return Plan{};

    Plan plan;
    // From here the points must not change in number or order, since a per-point reference is
    // matched to them by index.
    auto reference = section_reference(item, *area, position, points, decoder, quality);
    if (reference) {
        plan.reference = std::move(*reference);
    } else {
        // An unreadable reference costs only the orientation of the sections: the item is still
        // swept, and the failure goes to stderr instead of the caller.
        std::fputs(fmt::format("[tessik][surface_curve] #{}: section reference not read ({}); "
                               "keeping the rotation-minimising frame\n",
                               item.id, reference.error().message())
                       .c_str(),
                   stderr);
    }
    plan.empty = false;
    plan.regions = std::move(*regions);
    plan.points = std::move(points);
    // Kept so that evaluate, which has no access to the item, can name it when the vertex check
    // fails.
    plan.item_id = item.id;
    return plan;
}

Result<Mesh>
SurfaceCurveSweptAreaSolidProcessor::process(const core::DecodedEntity& item,
                                             core::EntityDecoder& decoder, const core::IfcSchema&,
                                             tessellation::TessellationQuality quality) {
    auto plan = lower(item, decoder, quality);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return plan->evaluate();
}

std::optional<Result<program::OwnedConstructor>> SurfaceCurveSweptAreaSolidProcessor::lower_owned(
    const core::DecodedEntity& item, core::EntityDecoder& decoder,
    tessellation::TessellationQuality quality,
    const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    using Plan = swept::surface_curve::SurfaceCurveSweepPlan;
    if (offset) return std::nullopt;
    // Errors from lower are returned inside the optional, while nullopt only declines. The vertex
    // check for several regions belongs to evaluate, so its failure does not appear here.
    auto plan = lower(item, decoder, quality);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    // A degenerate item is passed on as the Empty constructor instead of a boxed plan with nothing
    // to sweep.
    if (plan->empty) return Out(program::OwnedConstructor(program::construct::Empty{}));
    return Out(
        program::OwnedConstructor(program::construct::Boxed<Plan>(new Plan(std::move(*plan)))));
}

std::vector<core::IfcType> SurfaceCurveSweptAreaSolidProcessor::supported_types() const {
    // Both types share the attribute layout that lower reads; section_reference is where they are
    // told apart.
    return {core::IfcType(core::IfcType::IfcSurfaceCurveSweptAreaSolid),
            core::IfcType(core::IfcType::IfcFixedReferenceSweptAreaSolid)};
}

} // namespace tessik::geometry::processors
