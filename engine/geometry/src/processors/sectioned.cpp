/*
 * Lofts a list of 2D sections along a directrix into a triangle mesh. plan::lower reads each
 * section with its position into a Station; sample sorts the stations, adds interpolated ones
 * where the curve turns and takes a frame for each from compute_frame; SectionedPlan::evaluate
 * joins neighbouring samples with side walls and closes the ends with caps. The plan's sections,
 * placed rings and frames run in parallel, one entry per sample. Walls need equal point counts on
 * both sides; where these differ, the body is closed and started again.
 */
#include "processors/sectioned.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tessik/geometry/processors/tessellated.hpp"
#include "triangulation.hpp"

namespace tessik::geometry::processors::sectioned {

namespace {

using core::AttributeValue;
using core::IfcType;

Error fail(std::string message) {
    return Error::geometry(std::move(message));
}

Vec3d vec(const V3& a) {
    return {a[0], a[1], a[2]};
}
V3 arr(Vec3d v) {
    return {v.x, v.y, v.z};
}
Vec3d unit(Vec3d v) {
    const double l = length(v);
    return {v.x / l, v.y / l, v.z / l};
}

// The length of a vector whose squared length may overflow while its components are finite.
double safe_length(V3 v) {
    // Squares of finite components can overflow: for (1e200, 0, 0) the sum is infinite, so the
    // vector is divided by its largest component, measured as 1 and scaled back to 1e200. An
    // infinite component still gives a non-finite length.
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (std::isfinite(l)) return l;
    const double m = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    if (!std::isfinite(m) || m == 0.0) return l;
    const double a = v[0] / m, b = v[1] / m, c = v[2] / m;
    return m * std::sqrt(a * a + b * b + c * c);
}

bool is_parameter_value(const AttributeValue* value) {
    const auto* typed = value ? value->get_if<AttributeValue::Typed>() : nullptr;
    return typed && typed->name == "IFCPARAMETERVALUE";
}

double horizontal(const PositionAlongDirectrix& p, const ArcLengthMap* map) {
    return map && !p.along_horizontal ? map->horizontal_station(p.distance_along)
                                      : p.distance_along;
}

std::size_t ring_points(const std::vector<Profile2D>& regions) {
    std::size_t n = 0;
    for (const auto& r : regions) {
        n += r.outer.size();
        for (const auto& h : r.holes) n += h.size();
    }
    return n;
}

// Equal counts per region and per ring are what lets point i of one section be joined to point i
// of the other, in interpolation and in the side walls.
bool same_structure(const std::vector<Profile2D>& a, const std::vector<Profile2D>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t r = 0; r < a.size(); ++r) {
        if (a[r].outer.size() != b[r].outer.size() || a[r].holes.size() != b[r].holes.size())
            return false;
        for (std::size_t h = 0; h < a[r].holes.size(); ++h)
            if (a[r].holes[h].size() != b[r].holes[h].size()) return false;
    }
    return true;
}

std::vector<Profile2D> interpolate_section(const std::vector<Profile2D>& a,
                                           const std::vector<Profile2D>& b, double t) {
    // Sections that cannot be matched point by point switch halfway instead of blending. With four
    // steps, t = 0.25 copies a, while 0.5 and 0.75 copy b.
    if (!same_structure(a, b)) return t < 0.5 ? a : b;
    std::vector<Profile2D> out = a;
    const auto mix = [t](std::vector<Vec2d>& ring, const std::vector<Vec2d>& other) {
        for (std::size_t i = 0; i < ring.size(); ++i)
            ring[i] = {(1 - t) * ring[i].x + t * other[i].x, (1 - t) * ring[i].y + t * other[i].y};
    };
    for (std::size_t r = 0; r < out.size(); ++r) {
        mix(out[r].outer, b[r].outer);
        for (std::size_t h = 0; h < out[r].holes.size(); ++h) mix(out[r].holes[h], b[r].holes[h]);
    }
    return out;
}

// Maps section coordinates to space as origin + x * q.x + y * q.y. Ring 0 of a region is its outer
// ring and ring k its hole k - 1; emit_caps numbers its vertices by this order and emit_side_walls
// looks up the 2D ring by it.
PlacedRings place_section(const std::vector<Profile2D>& regions, const SectionFrame& f) {
    PlacedRings out;
    out.reserve(regions.size());
    const auto place = [&](const std::vector<Vec2d>& ring) {
        std::vector<V3> placed;
        placed.reserve(ring.size());
        for (const Vec2d& q : ring)
            placed.push_back(arr(vec(f.origin) + vec(f.x) * q.x + vec(f.y) * q.y));
        return placed;
    };
    for (const auto& region : regions) {
        std::vector<std::vector<V3>> rings;
        rings.push_back(place(region.outer));
        for (const auto& hole : region.holes) rings.push_back(place(hole));
        out.push_back(std::move(rings));
    }
    return out;
}

// Zero, negative and NaN inputs all give 0, so the conversion to unsigned stays defined for them.
// 0.25 gives 0 and 2.5 gives 3.
std::uint64_t near(double x) {
    const double r = std::round(x);
    return r > 0 ? static_cast<std::uint64_t>(r) : 0;
}

} // namespace

namespace sectioned_positions {

Result<std::optional<V3>> read_direction(const core::DecodedEntity& entity, std::size_t index,
                                         core::EntityDecoder& decoder) {
    auto direction = decoder.direction3_at(entity, index);
    if (!direction) return std::unexpected(Error(std::move(direction.error())));
    if (!*direction) return std::optional<V3>{};
    const V3 v = **direction;
    const double l = safe_length(v);
    if (!(l > 1e-12))
        return std::unexpected(fail("IfcAxis2PlacementLinear direction has zero length"));
    return std::optional<V3>{V3{v[0] / l, v[1] / l, v[2] / l}};
}

} // namespace sectioned_positions

Result<PositionAlongDirectrix> PositionAlongDirectrix::parse(const core::DecodedEntity& position,
                                                             core::EntityDecoder& decoder,
                                                             std::uint32_t directrix_id) {
    PositionAlongDirectrix out;
    // Anything other than IfcAxis2PlacementLinear is read by the layout of a distance expression:
    // distance at 0, three offsets at 1 to 3, horizontal flag at 4. Missing offsets count as zero
    // and a missing flag as horizontal; an enum F or FALSE turns it off.
    if (position.ifc_type != IfcType(IfcType::IfcAxis2PlacementLinear)) {
        const auto along = position.get_float(0);
        if (!along) return std::unexpected(fail("IfcDistanceExpression.DistanceAlong is required"));
        out.distance_along = *along;
        out.lateral_offset = position.get_float(1).value_or(0.0);
        out.vertical_offset = position.get_float(2).value_or(0.0);
        out.longitudinal_offset = position.get_float(3).value_or(0.0);
        const AttributeValue* flag = position.get(4);
        const auto e = flag ? flag->as_enum() : std::nullopt;
        out.along_horizontal = !(e && (*e == "F" || *e == "FALSE"));
        return out;
    }
    const AttributeValue* location_attr = position.get(0);
    const auto* location_ref =
        location_attr ? location_attr->get_if<AttributeValue::EntityRef>() : nullptr;
    if (!location_ref) return std::unexpected(fail("IfcAxis2PlacementLinear missing Location"));
    auto location = decoder.decode_by_id(location_ref->id);
    if (!location) return std::unexpected(Error(std::move(location.error())));
    if (location->ifc_type != IfcType(IfcType::IfcPointByDistanceExpression))
        return std::unexpected(fail(fmt::format(
            "IfcAxis2PlacementLinear.Location must be IfcPointByDistanceExpression, got {}",
            location->ifc_type.name())));
    const auto along = location->get_float(0);
    if (!along)
        return std::unexpected(fail("IfcPointByDistanceExpression.DistanceAlong is required"));
    const AttributeValue* basis_attr = location->get(4);
    const auto* basis_ref = basis_attr ? basis_attr->get_if<AttributeValue::EntityRef>() : nullptr;
    if (!basis_ref)
        return std::unexpected(fail("IfcPointByDistanceExpression.BasisCurve is required"));
    auto basis = decoder.decode_by_id(basis_ref->id);
    if (!basis) return std::unexpected(Error(std::move(basis.error())));
    // A distance has meaning on one curve alone, and the frames are taken from the Directrix, so a
    // position measured along another curve is refused.
    if (basis->id != directrix_id)
        return std::unexpected(fail("CrossSectionPosition BasisCurve differs from Directrix"));
    double distance = *along;
    // A parameter value is a curve parameter, not a length, and is converted by curve type. On a
    // circle it is an angle: 90 degrees on radius 10 gives 1.5708 * 10 = 15.708. On a line it
    // multiplies the vector's magnitude: 3 with magnitude 2 gives 6.
    if (is_parameter_value(location->get(0))) {
        if (basis->ifc_type == IfcType(IfcType::IfcCircle)) {
            const auto radius = basis->get_float(1);
            if (!radius) return std::unexpected(fail("IfcCircle missing Radius"));
            distance = *along * decoder.plane_angle_to_radians() * *radius;
        } else if (basis->ifc_type == IfcType(IfcType::IfcLine)) {
            const AttributeValue* dir = basis->get(1);
            const auto* dir_ref = dir ? dir->get_if<AttributeValue::EntityRef>() : nullptr;
            if (!dir_ref) return std::unexpected(fail("IfcLine missing Dir"));
            auto vector = decoder.decode_by_id(dir_ref->id);
            if (!vector) return std::unexpected(Error(std::move(vector.error())));
            const auto magnitude = vector->get_float(1);
            if (!magnitude) return std::unexpected(fail("IfcVector missing Magnitude"));
            distance = *along * *magnitude;
        } else {
            return std::unexpected(fail(fmt::format(
                "IfcParameterValue station on {} is unsupported", basis->ifc_type.name())));
        }
    }
    out.distance_along = distance;
    auto axis = sectioned_positions::read_direction(position, 1, decoder);
    if (!axis) return std::unexpected(std::move(axis.error()));
    auto ref = sectioned_positions::read_direction(position, 2, decoder);
    if (!ref) return std::unexpected(std::move(ref.error()));
    out.axis = *axis;
    out.ref_direction = *ref;
    // The sign changes because the record's lateral offset counts to the left, while compute_frame
    // adds it along the curve's lateral vector, whose opposite is left. An offset of 2 is stored
    // as -2.
    out.lateral_offset = -location->get_float(1).value_or(0.0);
    out.vertical_offset = location->get_float(2).value_or(0.0);
    out.longitudinal_offset = location->get_float(3).value_or(0.0);
    // On a gradient curve the distance is taken as horizontal already; on other basis curves it is
    // an arc length that goes through the ArcLengthMap.
    out.along_horizontal = basis->ifc_type == IfcType(IfcType::IfcGradientCurve);
    out.from_linear_placement = true;
    return out;
}

std::uint32_t subdivisions(const PositionAlongDirectrix& a, const PositionAlongDirectrix& b,
                           const AlignmentCurve* curve, const ArcLengthMap* map,
                           tessellation::TessellationQuality quality) {
    if (!curve) return 1;
    if (std::fabs(b.distance_along - a.distance_along) < 1e-9) return 1;
    const double sa = horizontal(a, map), sb = horizontal(b, map);
    const double delta = sb - sa;
    double turning = 0.0;
    Vec3d previous = curve->evaluate(sa).tangent;
    // Adds the angles between 17 evenly spaced tangents instead of comparing the two ends, so an
    // S-bend whose ends are parallel still counts its turning.
    for (int k = 1; k <= 16; ++k) {
        const Vec3d t = curve->evaluate(sa + delta * k / 16.0).tangent;
        // Rounding can push the dot product of two unit tangents slightly past 1, where acos
        // returns NaN.
        turning += std::acos(std::clamp(dot(previous, t), -1.0, 1.0));
        previous = t;
    }
    // One step per 0.0349 radians of turning: a bend of 1.5708 gives 45.009, rounded up to 46.
    const double raw = std::ceil(turning / 0.0349);
    // A NaN or infinite count has no defined conversion to an integer, so it becomes 0 and the
    // clamp lifts it to the lower bound.
    const std::uint64_t n = raw > 0 && std::isfinite(raw) ? static_cast<std::uint64_t>(raw) : 0;
    using Q = tessellation::TessellationQuality;
    double f = 1.0;
    switch (quality) {
    case Q::Lowest:
        f = 0.25;
        break;
    case Q::Low:
        f = 0.5;
        break;
    case Q::Medium:
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, 1, 256));
    case Q::High:
        f = 2.0;
        break;
    case Q::Highest:
        f = 4.0;
        break;
    }
    // The bounds scale with the quality as the count does. Lowest allows 1 to 64 steps and Highest
    // 4 to 1024; 46 steps become 23 at Low and 92 at High. A straight span, n = 0, still gets 4 at
    // Highest.
    const std::uint64_t lo = std::max<std::uint64_t>(near(f), 1);
    const std::uint64_t hi = std::max(near(256 * f), lo);
    return static_cast<std::uint32_t>(std::clamp(near(static_cast<double>(n) * f), lo, hi));
}

Result<SectionFrame> compute_frame(const AlignmentCurve* curve, const ArcLengthMap* map,
                                   const PositionAlongDirectrix& position,
                                   bool fixed_axis_vertical) {
    const double s = horizontal(position, map);
    // Without a curve the directrix is the Y axis: station s lies at (0, s, 0), with X lateral and
    // Z up.
    Vec3d p{0, s, 0}, a{1, 0, 0}, b{0, 0, 1}, t{0, 1, 0};
    if (curve) {
        const AlignmentFrame f = curve->evaluate(s);
        p = f.point;
        a = f.lateral;
        b = f.up;
        t = f.tangent;
    }
    Vec3d x, y;
    if (fixed_axis_vertical) {
        x = a;
        y = b;
    } else {
        // x is horizontal and at right angles to the tangent, and y follows the slope, so the
        // section stands perpendicular to the curve. A vertical tangent makes the cross product
        // vanish, and world X takes its place.
        const Vec3d c = cross(t, Vec3d{0, 0, 1});
        x = length(c) > 1e-9 ? unit(c) : Vec3d{1, 0, 0};
        y = unit(cross(x, t));
    }
    const Vec3d w = unit(cross(a, t));
    const Vec3d base = p + t * position.longitudinal_offset;
    SectionFrame frame;
    // Without a curve this frame is left-handed: X cross Z is -Y, against a tangent of +Y.
    // evaluate measures the handedness and turns its triangles accordingly.
    if (!position.from_linear_placement) {
        frame.origin = arr(base + x * position.lateral_offset + y * position.vertical_offset);
        frame.x = arr(x);
        frame.y = arr(y);
        frame.z = arr(t);
        return frame;
    }
    frame.origin = arr(base + a * position.lateral_offset + w * position.vertical_offset);
    if (!position.axis && !position.ref_direction) {
        // Mirroring x makes section x count to the left, like the record's lateral offset, and
        // reverses the handedness compared with the branch above.
        frame.x = arr(x * -1.0);
        frame.y = arr(y);
        frame.z = arr(t);
        return frame;
    }
    // Axis and RefDirection are given in the curve's frame (along, left, up).
    const Vec3d e1 = t, e2 = a * -1.0, e3 = w;
    const auto in_frame = [&](const V3& v) { return e1 * v[0] + e2 * v[1] + e3 * v[2]; };
    const Vec3d axis = position.axis ? in_frame(*position.axis) : w;
    const Vec3d ref = position.ref_direction ? in_frame(*position.ref_direction) : t;
    const double al = length(axis);
    const Vec3d z_hint = al > 0 ? axis * (1.0 / al) : axis;
    // Removes from the reference its part along the axis, so that the section's x is perpendicular
    // to the axis. A reference parallel to the axis leaves nothing and is replaced by the tangent;
    // the error below is then reached when the tangent is parallel to the axis too.
    Vec3d xr = ref - z_hint * dot(ref, z_hint);
    xr = length(xr) > 1e-12 ? unit(xr) : t;
    const Vec3d yc = cross(axis, xr);
    if (!(length(yc) > 1e-12))
        return std::unexpected(
            fail("IfcAxis2PlacementLinear Axis is parallel to its RefDirection"));
    const Vec3d yr = unit(yc);
    frame.x = arr(xr);
    frame.y = arr(yr);
    // Recomputed from the other two vectors, so this branch gives a right-handed frame of unit
    // vectors.
    frame.z = arr(unit(cross(xr, yr)));
    return frame;
}

PositionAlongDirectrix lerp_position(const PositionAlongDirectrix& a,
                                     const PositionAlongDirectrix& b, double t) {
    PositionAlongDirectrix out = a;
    const auto mix = [t](double x, double y) { return (1 - t) * x + t * y; };
    out.distance_along = mix(a.distance_along, b.distance_along);
    out.lateral_offset = mix(a.lateral_offset, b.lateral_offset);
    out.vertical_offset = mix(a.vertical_offset, b.vertical_offset);
    out.longitudinal_offset = mix(a.longitudinal_offset, b.longitudinal_offset);
    const auto direction = [&](const std::optional<V3>& u,
                               const std::optional<V3>& v) -> std::optional<V3> {
        if (u && v) {
            // Mixing two unit vectors shortens the result unless they agree, hence the rescaling.
            // Opposite vectors cancel at t = 0.5, and u is kept there.
            const Vec3d m = vec(*u) * (1 - t) + vec(*v) * t;
            if (!(length(m) > 1e-12)) return u;
            return arr(unit(m));
        }
        return u ? u : v;
    };
    out.axis = direction(a.axis, b.axis);
    out.ref_direction = direction(a.ref_direction, b.ref_direction);
    return out;
}

namespace sectioned_mesh {

// Called before a station is stored, so later code can rely on outer rings and holes of at least
// three points. A hole with fewer is dropped while its region stays; an outer ring with fewer
// drops the region.
std::optional<Profile2D> clean_region(Profile2D region) {
    if (region.outer.size() <= 2) return std::nullopt;
    std::erase_if(region.holes, [](const std::vector<Vec2d>& h) { return h.size() < 3; });
    return region;
}

// flip chooses the winding in section coordinates, whatever order the triangulator returns: true
// writes counter-clockwise triangles, false clockwise ones. normal is stored on the vertices and
// does not influence the winding, so the caller has to pass a matching pair.
Result<void> emit_caps(Mesh& mesh, const std::vector<Profile2D>& regions, const PlacedRings& rings,
                       const V3& normal, bool flip) {
    const std::size_t count = std::min(regions.size(), rings.size());
    for (std::size_t r = 0; r < count; ++r) {
        const Profile2D& region = regions[r];
        auto triangles = triangulation::triangulate_polygon_with_holes(region.outer, region.holes);
        if (!triangles) return std::unexpected(std::move(triangles.error()));
        // The triangulator's indices count the outer points and then each hole's. flat and the
        // vertices added below follow the same order, so index i becomes base + i.
        std::vector<Vec2d> flat = region.outer;
        for (const auto& h : region.holes) flat.insert(flat.end(), h.begin(), h.end());
        const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
        for (const auto& ring : rings[r])
            for (const V3& p : ring) mesh.add_vertex(p, normal);
        const auto& idx = *triangles;
        for (std::size_t k = 0; k + 2 < idx.size(); k += 3) {
            const std::size_t a = idx[k], b = idx[k + 1], c = idx[k + 2];
            if (a >= flat.size() || b >= flat.size() || c >= flat.size()) continue;
            // Twice the signed area, of which the sign alone is used. For (0,0), (1,0), (0,1) it
            // is 1: with flip the triangle keeps its order, without it b and c change places.
            const double area = (flat[b].x - flat[a].x) * (flat[c].y - flat[a].y) -
                                (flat[b].y - flat[a].y) * (flat[c].x - flat[a].x);
            const auto ia = base + static_cast<std::uint32_t>(a),
                       ib = base + static_cast<std::uint32_t>(b),
                       ic = base + static_cast<std::uint32_t>(c);
            if (flip != (area < 0))
                mesh.indices.insert(mesh.indices.end(), {ia, ib, ic});
            else
                mesh.indices.insert(mesh.indices.end(), {ia, ic, ib});
        }
    }
    return {};
}

void emit_side_walls(Mesh& mesh, const std::vector<Profile2D>& regions, const PlacedRings& prev,
                     const PlacedRings& next, bool flip) {
    const std::size_t count = std::min({regions.size(), prev.size(), next.size()});
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t rings = std::min(prev[r].size(), next[r].size());
        for (std::size_t k = 0; k < rings; ++k) {
            const auto& p = prev[r][k];
            const auto& q = next[r][k];
            const std::vector<Vec2d>& flat = k == 0 ? regions[r].outer : regions[r].holes[k - 1];
            if (p.size() <= 1 || p.size() != q.size() || flat.size() != q.size()) continue;
            // True when the ring runs the way the quads below expect: counter-clockwise for an
            // outer ring, clockwise for a hole. Other rings get both winding and normal reversed,
            // so walls face outwards, and into the opening at a hole, whichever way the profile
            // was drawn.
            const bool oriented = (profile::shoelace2(flat) >= 0) != (k > 0);
            const std::size_t n = p.size();
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t j1 = (j + 1) % n;
                const double dx = flat[j1].x - flat[j].x, dy = flat[j1].y - flat[j].y;
                // An edge shorter than 1e-10 in the section would make a wall without width, for
                // instance where a ring repeats its first point at the end.
                if (dx * dx + dy * dy < 1e-20) continue;
                // For a left-handed frame the ends of the edge change places, which turns both the
                // winding and the computed normal.
                const std::size_t a0 = flip ? j1 : j, a1 = flip ? j : j1;
                const Vec3d q0 = vec(p[a0]), q1 = vec(p[a1]), q2 = vec(q[a1]), q3 = vec(q[a0]);
                // In a right-handed frame, an edge from (0,0) to (1,0) lofted up Z gives (1,0,0) x
                // (1,0,1) = (0,-1,0), away from a counter-clockwise section. A wall without area
                // takes Z as its normal.
                const Vec3d c = cross(q1 - q0, q2 - q0);
                Vec3d normal = length(c) > 1e-12 ? unit(c) : Vec3d{0, 0, 1};
                if (!oriented) normal = normal * -1.0;
                const V3 nn = arr(normal);
                const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
                // Each wall gets four vertices of its own, so neighbouring walls keep separate
                // normals and the edge between them stays sharp.
                for (const Vec3d& v : {q0, q1, q2, q3}) mesh.add_vertex(arr(v), nn);
                if (oriented)
                    mesh.indices.insert(mesh.indices.end(),
                                        {base, base + 1, base + 2, base, base + 2, base + 3});
                else
                    mesh.indices.insert(mesh.indices.end(),
                                        {base, base + 2, base + 1, base, base + 3, base + 2});
            }
        }
    }
}

} // namespace sectioned_mesh

namespace plan {

Result<SectionedPlan> sample(std::vector<Station> stations, const AlignmentCurve* curve,
                             bool fixed_axis_vertical, tessellation::TessellationQuality quality,
                             std::uint32_t item_id) {
    std::optional<ArcLengthMap> map;
    // The map is built when at least one station counts along the arc; otherwise m stays null and
    // horizontal returns distances as they are.
    if (curve && std::any_of(stations.begin(), stations.end(),
                             [](const Station& s) { return !s.position.along_horizontal; }))
        map = ArcLengthMap::build(*curve);
    const ArcLengthMap* m = map ? &*map : nullptr;
    // Stations may come in any order, and the loft must advance along the curve. The sort is
    // stable so that two sections at one distance, an abrupt change of profile, keep the order of
    // the file.
    std::stable_sort(stations.begin(), stations.end(), [](const Station& a, const Station& b) {
        return a.position.distance_along < b.position.distance_along;
    });
    // steps[i] belongs to the span from station i - 1 to station i; steps[0] has no span.
    std::vector<std::uint32_t> steps(stations.size(), 1);
    for (std::size_t i = 1; i < stations.size(); ++i)
        steps[i] = subdivisions(stations[i - 1].position, stations[i].position, curve, m, quality);
    const bool budgeted = std::any_of(stations.begin(), stations.end(), [](const Station& s) {
        return s.regions.size() > 1 ||
               std::any_of(s.regions.begin(), s.regions.end(),
                           [](const Profile2D& r) { return !r.holes.empty(); });
    });
    if (budgeted) {
        std::size_t total = ring_points(stations[0].regions);
        // Each span adds its larger section once per step, so the total covers interpolated
        // samples of either shape. Sections of 10 and 14 points with 3 steps give 10 + 14 * 3 =
        // 52. The check comes before the samples are built, so an oversized sweep is refused
        // before it takes their memory.
        for (std::size_t i = 1; i < stations.size(); ++i)
            total +=
                std::max(ring_points(stations[i - 1].regions), ring_points(stations[i].regions)) *
                steps[i];
        auto bounded = profiles::regions::check_sweep_vertices(total, true, item_id);
        if (!bounded) return std::unexpected(std::move(bounded.error()));
    }
    std::vector<std::pair<std::vector<Profile2D>, PositionAlongDirectrix>> samples;
    samples.emplace_back(stations[0].regions, stations[0].position);
    for (std::size_t i = 1; i < stations.size(); ++i) {
        const Station& prev = stations[i - 1];
        const Station& next = stations[i];
        // k stops short of steps[i], since the station itself follows unblended below. Four steps
        // add t = 0.25, 0.5 and 0.75.
        for (std::uint32_t k = 1; k < steps[i]; ++k) {
            const double t = static_cast<double>(k) / steps[i];
            samples.emplace_back(interpolate_section(prev.regions, next.regions, t),
                                 lerp_position(prev.position, next.position, t));
        }
        samples.emplace_back(next.regions, next.position);
    }
    SectionedPlan plan;
    plan.sections.reserve(samples.size());
    for (auto& [regions, position] : samples) {
        auto frame = compute_frame(curve, m, position, fixed_axis_vertical);
        if (!frame) return std::unexpected(std::move(frame.error()));
        // Placing reads regions, so it must come before the move into sections.
        plan.placed.push_back(place_section(regions, *frame));
        plan.frames.push_back(*frame);
        plan.sections.push_back(std::move(regions));
    }
    return plan;
}

Result<SectionedPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                            tessellation::TessellationQuality quality,
                            profile::ProfileProcessor& profiles) {
    const auto* directrix_ref =
        item.attribute_count() > 0 ? item.get(0)->get_if<AttributeValue::EntityRef>() : nullptr;
    if (!directrix_ref)
        return std::unexpected(fail("IfcSectionedSolidHorizontal missing Directrix"));
    if (item.attribute_count() < 2)
        return std::unexpected(fail("IfcSectionedSolidHorizontal missing CrossSections"));
    const auto* sections = item.get(1)->get_if<AttributeValue::List>();
    if (!sections) return std::unexpected(fail("CrossSections must be a list"));
    if (item.attribute_count() < 3)
        return std::unexpected(fail("IfcSectionedSolidHorizontal missing CrossSectionPositions"));
    const auto* positions = item.get(2)->get_if<AttributeValue::List>();
    if (!positions) return std::unexpected(fail("CrossSectionPositions must be a list"));
    if (sections->size() != positions->size())
        return std::unexpected(fail(fmt::format("IfcSectionedSolidHorizontal: CrossSections ({}) "
                                                "and CrossSectionPositions ({}) must have equal "
                                                "length",
                                                sections->size(), positions->size())));
    if (sections->size() < 2)
        return std::unexpected(
            fail("IfcSectionedSolidHorizontal needs at least 2 cross-sections to loft"));
    const bool fixed_axis_vertical = item.get_bool(3) != core::schema_gen::BOOL_FALSE;
    auto directrix = decoder.decode_by_id(directrix_ref->id);
    if (!directrix) return std::unexpected(Error(std::move(directrix.error())));
    auto curve = AlignmentCurve::parse_with_policy(*directrix, decoder, AlignmentPolicy::Lenient);
    if (!curve) return std::unexpected(std::move(curve.error()));
    profiles.reset(quality);
    std::vector<Station> stations;
    for (std::size_t i = 0; i < sections->size(); ++i) {
        AttributeValue slot;
        const auto* section_ref = sections->member(i, slot).get_if<AttributeValue::EntityRef>();
        if (!section_ref) return std::unexpected(fail("CrossSection must be an entity reference"));
        auto profile = decoder.decode_by_id(section_ref->id);
        if (!profile) return std::unexpected(Error(std::move(profile.error())));
        // The curve budget is renewed for each section, so one with many curves does not use up
        // the next one's share.
        profiles.curve_budget = profile::CURVE_BUDGET;
        profiles.quality = quality;
        auto regions = profiles.regions_with_depth(*profile, decoder, 0, false);
        if (!regions) return std::unexpected(std::move(regions.error()));
        std::vector<Profile2D> kept;
        for (auto& region : *regions)
            if (auto clean = sectioned_mesh::clean_region(std::move(region)))
                kept.push_back(std::move(*clean));
        // A section without usable regions is left out together with its position, which is then
        // not read and cannot fail the item.
        if (kept.empty()) continue;
        AttributeValue position_slot;
        const auto* position_ref =
            positions->member(i, position_slot).get_if<AttributeValue::EntityRef>();
        if (!position_ref)
            return std::unexpected(fail("CrossSectionPosition must be an entity reference"));
        auto position_entity = decoder.decode_by_id(position_ref->id);
        if (!position_entity) return std::unexpected(Error(std::move(position_entity.error())));
        auto position = PositionAlongDirectrix::parse(*position_entity, decoder, directrix->id);
        if (!position) return std::unexpected(std::move(position.error()));
        stations.push_back({std::move(kept), *position});
    }
    // Checked again after the filtering; sample reads stations[0] without a test of its own.
    if (stations.size() < 2)
        return std::unexpected(fail("IfcSectionedSolidHorizontal: <2 valid stations after "
                                    "filtering degenerate cross-sections \xE2\x80\x94 nothing to "
                                    "loft"));
    return sample(std::move(stations), *curve ? &**curve : nullptr, fixed_axis_vertical, quality,
                  item.id);
}

} // namespace plan

} // namespace tessik::geometry::processors::sectioned

namespace tessik::geometry::program::construct {

Result<Mesh> SectionedPlan::evaluate() const {
    namespace sm = processors::sectioned::sectioned_mesh;
    using processors::sectioned::V3;
    Mesh mesh;
    if (frames.empty()) return mesh;
    const auto& f0 = frames.front();
    const auto neg = [](const V3& v) { return V3{-v[0], -v[1], -v[2]}; };
    const Vec3d x{f0.x[0], f0.x[1], f0.x[2]}, y{f0.y[0], f0.y[1], f0.y[2]},
        z{f0.z[0], f0.z[1], f0.z[2]};
    // Tells whether x, y and z of the first frame are right-handed; the one answer serves the
    // whole loft. With no curve, a distance expression gives a left-handed frame and a linear
    // placement without directions a right-handed one.
    const bool right = dot(cross(x, y), z) > 0;
    // The start cap faces back along -z. Counter-clockwise triangles face +z in a right-handed
    // frame, so this cap needs clockwise ones there and passes !right; the end cap passes right.
    auto cap = sm::emit_caps(mesh, sections[0], placed[0], neg(frames[0].z), !right);
    if (!cap) return std::unexpected(std::move(cap.error()));
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (processors::sectioned::same_structure(sections[i - 1], sections[i])) {
            sm::emit_side_walls(mesh, sections[i], placed[i - 1], placed[i], !right);
            continue;
        }
        // Sections that do not match point by point cannot share walls. The body so far is closed
        // at the earlier sample, and a new one is opened at this sample.
        cap = sm::emit_caps(mesh, sections[i - 1], placed[i - 1], frames[i - 1].z, right);
        if (!cap) return std::unexpected(std::move(cap.error()));
        cap = sm::emit_caps(mesh, sections[i], placed[i], neg(frames[i].z), !right);
        if (!cap) return std::unexpected(std::move(cap.error()));
    }
    cap = sm::emit_caps(mesh, sections.back(), placed.back(), frames.back().z, right);
    if (!cap) return std::unexpected(std::move(cap.error()));
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

SectionedSolidHorizontalProcessor::SectionedSolidHorizontalProcessor(const core::IfcSchema&) {
    // The profile reader keeps the process-wide schema it starts with, as every profile-reading
    // processor does.
}

Result<Mesh> SectionedSolidHorizontalProcessor::process(const core::DecodedEntity& item,
                                                        core::EntityDecoder& decoder,
                                                        const core::IfcSchema&,
                                                        tessellation::TessellationQuality quality) {
    auto plan = sectioned::plan::lower(item, decoder, quality, profiles_);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return plan->evaluate();
}

std::optional<Result<program::OwnedConstructor>> SectionedSolidHorizontalProcessor::lower_owned(
    const core::DecodedEntity& item, core::EntityDecoder& decoder,
    tessellation::TessellationQuality quality,
    const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    using Plan = sectioned::plan::SectionedPlan;
    // An offset makes this path decline before anything is decoded.
    if (offset) return std::nullopt;
    auto plan = sectioned::plan::lower(item, decoder, quality, profiles_);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(
        program::OwnedConstructor(program::construct::Boxed<Plan>(new Plan(std::move(*plan)))));
}

std::vector<core::IfcType> SectionedSolidHorizontalProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcSectionedSolidHorizontal)};
}

} // namespace tessik::geometry::processors
