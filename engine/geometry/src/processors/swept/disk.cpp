/*
 * Sweeps a disk or ring along a directrix and returns the tube as a closed triangle mesh. Lowering
 * checks the radius, trims and samples the directrix, and stores points, radii and segment count
 * in a plan; evaluation needs nothing else. The tube builder first computes a frame at each point
 * that turns no more than the directrix does, then places a ring of vertices in each frame and
 * joins neighbouring rings. The index arithmetic relies on the vertex order: outer rings first,
 * then either two cap centres or the inner rings.
 */
#include "processors/swept/disk.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "swept_disk_range.hpp"
#include "tessik/geometry/csg/normals.hpp"
#include "tessik/geometry/processors/tessellated.hpp"
#include "tessik/geometry/tessellation.hpp"

namespace tessik::geometry::processors::swept::disk {

namespace {

// Distance in the units of the directrix points below which two of them count as one.
constexpr double DUPLICATE = 1e-9;
constexpr double TWO_PI = 6.283185307179586;

// A zero vector gives NaN components and no error; the frame builder counts on this where a
// directrix folds back on itself.
Vec3d normalised(Vec3d v) {
    const double l = length(v);
    return {v.x / l, v.y / l, v.z / l};
}

// Rodrigues' rotation of `v` about the unit axis `k`.
Vec3d rotate(Vec3d v, Vec3d k, double c, double s) {
    // `c` and `s` are the cosine and sine of the angle. Turning (1,0,0) about (0,0,1) with c = 0
    // and s = 1 leaves only the cross term and gives (0,1,0).
    return v * c + cross(k, v) * s + k * (dot(k, v) * (1.0 - c));
}

} // namespace

// Tells an unusable directrix (an error) from one without length (false, which leads to an empty
// mesh). All coordinates are checked before any distance, so a NaN late in the list is not hidden
// by an early true.
Result<bool> directrix_is_sweepable(std::span<const Vec3d> points) {
    for (const Vec3d& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return std::unexpected(
                Error::geometry("swept solid directrix has a non-finite coordinate"));
    }
    if (points.empty()) return false;
    // Measured from the first point, so a closed directrix still counts as sweepable: it is enough
    // that one point lies away from the start.
    for (const Vec3d& p : points)
        if (length(p - points.front()) >= DUPLICATE) return true;
    return false;
}

// Gives each point a tangent, normal and binormal. The first normal is chosen freely and then
// carried along, turned only by the angle between successive tangents, which keeps the rings from
// twisting against each other.
Frames build_tube_rmf(std::span<const Vec3d> points) {
    const std::size_t n = points.size();
    Frames f;
    if (n == 0) return f;
    // Consecutive duplicates share the tangent of the point they collapse onto.
    std::vector<std::size_t> kept;
    // Maps each point to its place in `kept`. For points A, A, B, `kept` is {0, 2} and `maps` is
    // {0, 0, 1}, so both copies of A take the same tangent.
    std::vector<std::size_t> maps(n);
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Compared with the last kept point and not the previous one, so tiny steps add up: with
        // steps of 0.6e-9 the second point is dropped and the third, 1.2e-9 away, is kept.
        if (!kept.empty() && length(points[i] - points[kept.back()]) < DUPLICATE) {
            maps[i] = kept.size() - 1;
            continue;
        }
        kept.push_back(i);
        maps[i] = kept.size() - 1;
    }
    const std::size_t m = kept.size();
    // The x axis stands in as the tangent when all points collapse onto one and no direction
    // exists.
    std::vector<Vec3d> kept_tangents(m, Vec3d{1, 0, 0});
    if (m >= 2) {
        // End points use their only segment, interior points the chord between their neighbours.
        // For (0,0,0), (1,0,0), (1,1,0) the middle tangent is (0.707, 0.707, 0), so the ring at
        // the corner lies in the mitre plane. The factor 0.5 vanishes in the normalisation.
        for (std::size_t i = 0; i < m; ++i) {
            Vec3d d;
            if (i == 0)
                d = points[kept[1]] - points[kept[0]];
            else if (i + 1 == m)
                d = points[kept[m - 1]] - points[kept[m - 2]];
            else
                d = (points[kept[i + 1]] - points[kept[i - 1]]) * 0.5;
            // An interior point whose neighbours coincide gets an undefined (NaN) tangent: the
            // propagation below passes it without rotating.
            kept_tangents[i] = normalised(d);
        }
    }
    f.tangents.resize(n);
    for (std::size_t i = 0; i < n; ++i) f.tangents[i] = kept_tangents[maps[i]];
    f.normals.resize(n);
    f.binormals.resize(n);
    const Vec3d t0 = f.tangents[0];
    // The reference must not be nearly parallel to the tangent, or the cross product would be
    // close to zero. With |x| below 0.9 its length exceeds 0.43; otherwise the y axis is used and
    // the length is at least about 0.9.
    const Vec3d reference = std::fabs(t0.x) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
    Vec3d normal = normalised(cross(t0, reference));
    // For a tangent (0,0,1) the normal is (0,1,0) and the binormal (-1,0,0). Normal cross binormal
    // gives the tangent, and the winding of the triangles in build_tube depends on that
    // handedness.
    Vec3d binormal = normalised(cross(t0, normal));
    f.normals[0] = normal;
    f.binormals[0] = binormal;
    for (std::size_t i = 1; i < n; ++i) {
        const Vec3d t = f.tangents[i - 1], u = f.tangents[i];
        const Vec3d axis = cross(t, u);
        const double a = length(axis);
        // Parallel and opposite tangents have no usable rotation axis, and a NaN length fails this
        // test too. In all these cases the previous normal and binormal are carried on unchanged.
        if (a > 1e-9) {
            const double c = std::clamp(dot(t, u), -1.0, 1.0);
            // Skips turns below about 1.4e-6 radians, where the frame would gain nothing but
            // rounding error.
            if (c < 0.999999999999) {
                const Vec3d k = axis * (1.0 / a);
                normal = normalised(rotate(normal, k, c, std::sqrt(std::max(1.0 - c * c, 0.0))));
                // Rebuilt from the new tangent instead of being rotated as well, so that it stays
                // perpendicular to both.
                binormal = normalised(cross(u, normal));
            }
        }
        f.normals[i] = normal;
        f.binormals[i] = binormal;
    }
    return f;
}

// Vertex k of outer ring i has index i * segments + k. Walls come first, then the caps: triangle
// fans for a solid tube, flat rings between outer and inner wall for a hollow one.
Tube build_tube(std::span<const Vec3d> points, bool hollow, std::uint32_t segments, double radius,
                double inner_radius) {
    Tube tube;
    const std::size_t n = points.size();
    const std::uint32_t s = segments;
    const std::size_t rings = hollow ? 2 : 1;
    // For two or more points the index count is exact: a solid tube has 6s(n - 1) indices in its
    // wall and 6s in its caps, together 6sn, and a hollow one twice that. The extra 6 floats are
    // the two cap centres.
    tube.positions.reserve(s * n * 3 * rings + 6);
    tube.indices.reserve(s * n * 6 * rings);
    if (n == 0) return tube;
    const Frames f = build_tube_rmf(points);
    std::vector<std::pair<double, double>> angles(s);
    for (std::uint32_t k = 0; k < s; ++k) {
        // The angles stop one step short of the full turn. The last vertex joins the first by the
        // modulo below, so there is no doubled seam.
        const double theta = k * TWO_PI / s;
        angles[k] = {std::cos(theta), std::sin(theta)};
    }
    const auto push = [&](Vec3d p) {
        tube.positions.push_back(tessellated::to_f32(p.x));
        tube.positions.push_back(tessellated::to_f32(p.y));
        tube.positions.push_back(tessellated::to_f32(p.z));
    };
    // A ring inscribed in the circle loses area (1.1 % at 24 segments), and every bar, pipe and
    // cable would lose as much volume. Rings are therefore drawn at the radius whose polygon has
    // the disk's area: vertices a little outside the circle, edge midpoints a little inside.
    const double x = s >= 3 ? TWO_PI / s : 0.0;
    // A polygon of s corners at radius R has the area s/2 * R² * sin(x), which equals the disk's π
    // * r² when R = r * sqrt(x / sin x). At 24 segments the factor is about 1.0057, with edge
    // midpoints at about 0.997 r. Below three segments there is no polygon and the sine would be
    // zero or x undefined, hence the guards.
    const double equal_area = s >= 3 ? std::sqrt(x / std::sin(x)) : 1.0;
    const auto add_rings = [&](double r) {
        r *= equal_area;
        for (std::size_t i = 0; i < n; ++i)
            for (const auto& [c, sn] : angles)
                push(points[i] + f.normals[i] * (r * c) + f.binormals[i] * (r * sn));
    };
    const auto tri = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        tube.indices.insert(tube.indices.end(), {a, b, c});
    };
    const auto nn = static_cast<std::uint32_t>(n);
    add_rings(radius);
    if (n >= 2 && s > 0) {
        for (std::uint32_t i = 0; i + 1 < nn; ++i)
            for (std::uint32_t k = 0; k < s; ++k) {
                const std::uint32_t k1 = (k + 1) % s;
                // The two triangles of a quad are wound to face away from the axis. With s = 4,
                // the first quad gives (0, 5, 4) and (0, 1, 5).
                tri(i * s + k, (i + 1) * s + k1, (i + 1) * s + k);
                tri(i * s + k, i * s + k1, (i + 1) * s + k1);
            }
    }
    if (!hollow) {
        // The centres follow directly after the outer rings. With two points and four segments the
        // rings take 0 to 7, and the centres are 8 and 9.
        push(points[0]);
        push(points[n - 1]);
        const std::uint32_t first = nn * s, last = nn * s + 1;
        for (std::uint32_t k = 0; k < s; ++k) {
            const std::uint32_t k1 = (k + 1) % s;
            // The two fans run in opposite directions, so that the start cap faces against the
            // tangent and the end cap along it.
            tri(first, k1, k);
            tri(last, (nn - 1) * s + k, (nn - 1) * s + k1);
        }
        return tube;
    }
    add_rings(inner_radius);
    // Inner rings start where the outer ones end: with two points and four segments, inner ring 0
    // starts at 8 and ring 1 at 12.
    const auto inner = [&](std::uint32_t i) { return (nn + i) * s; };
    if (n >= 2 && s > 0) {
        for (std::uint32_t i = 0; i + 1 < nn; ++i)
            for (std::uint32_t k = 0; k < s; ++k) {
                const std::uint32_t k1 = (k + 1) % s;
                // Wound the other way round from the outer wall, so that these faces point into
                // the bore.
                tri(inner(i) + k, inner(i + 1) + k, inner(i + 1) + k1);
                tri(inner(i) + k, inner(i + 1) + k1, inner(i) + k1);
            }
    }
    if (s > 0) {
        // `o` and `j` are the first vertices of the last outer and last inner ring, 4 and 12 for
        // two points and four segments. The first two triangles of each step close the start, the
        // other two the end with opposite winding.
        const std::uint32_t o = (nn - 1) * s, j = (2 * nn - 1) * s;
        for (std::uint32_t k = 0; k < s; ++k) {
            const std::uint32_t k1 = (k + 1) % s;
            tri(k, nn * s + k, nn * s + k1);
            tri(k, nn * s + k1, k1);
            tri(o + k, j + k1, j + k);
            tri(o + k, o + k1, j + k1);
        }
    }
    return tube;
}

} // namespace tessik::geometry::processors::swept::disk

namespace tessik::geometry::program::construct {

Mesh SweptDiskPlan::evaluate() const {
    if (empty) return Mesh{};
    auto tube = processors::swept::disk::build_tube(points, hollow, segments, radius, inner_radius);
    Mesh mesh;
    mesh.positions = std::move(tube.positions);
    mesh.indices = std::move(tube.indices);
    // Normals are only computed when there is at least one vertex of three floats.
    if (mesh.positions.size() < 3) return mesh;
    csg::normals::calculate_normals(mesh);
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

namespace {

// A record that ends before the attribute is treated like one that leaves it without a value.
std::optional<double> optional_float(const core::DecodedEntity& item, std::size_t index) {
    if (item.attribute_count() <= index) return std::nullopt;
    return item.get_float(index);
}

} // namespace

SweptDiskSolidProcessor::SweptDiskSolidProcessor(const core::IfcSchema&) {
    // The profile reader keeps the process-wide schema it starts with, as every profile-reading
    // processor does.
}

// Reads the radius before the directrix, so that a bad radius is reported without sampling the
// curve.
Result<swept::disk::SweptDiskPlan>
SweptDiskSolidProcessor::lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                               tessellation::TessellationQuality quality) {
    using Plan = swept::disk::SweptDiskPlan;
    if (item.attribute_count() == 0)
        return std::unexpected(Error::geometry("SweptDiskSolid missing Directrix"));
    const auto radius = optional_float(item, 1);
    if (!radius) return std::unexpected(Error::geometry("SweptDiskSolid missing Radius"));
    // A zero radius collapses every ring onto the directrix (a solid without volume) and a
    // non-finite one, or one beyond the f32 range of mesh coordinates, gives non-finite vertices:
    // none is a bar anyone modelled, and none may reach a mesh. A negative radius still describes
    // the same tube, turned by half a turn.
    const double magnitude = std::fabs(*radius);
    // Written as a negated range test because comparisons with NaN are false: a NaN radius is
    // refused along with zero, infinity and magnitudes below the smallest normal float.
    if (!(magnitude >= std::numeric_limits<float>::min() &&
          magnitude <= std::numeric_limits<float>::max())) {
        (void)decoder.refuse_malformed(item.id);
        return std::unexpected(Error::geometry(fmt::format(
            "SweptDiskSolid Radius {} is not a usable disk radius at #{}", *radius, item.id)));
    }
    const auto inner = optional_float(item, 2);
    const auto start = optional_float(item, 3);
    const auto end = optional_float(item, 4);
    // An inner radius that cannot form a bore makes the tube solid and is no error: with radius
    // 10, an inner radius of 8 gives a hollow tube, while 0, 10 or 12 gives a solid one.
    const bool hollow = inner && std::isfinite(*inner) && *inner > 0.0 && *radius > *inner;
    const auto* ref = item.get(0)->get_if<core::AttributeValue::EntityRef>();
    if (!ref) return std::unexpected(Error::geometry("Failed to resolve Directrix"));
    auto directrix = decoder.decode_by_id(ref->id);
    if (!directrix) return std::unexpected(Error(std::move(directrix.error())));
    const auto [from, to] = swept_disk_range::effective_range(*directrix, start, end, decoder);
    // The two flags tell a trim at 0.0 from no trim at all, since a missing bound is also passed
    // as 0.0.
    auto points =
        profiles_.get_directrix_points(*directrix, decoder, from.has_value(), to.has_value(),
                                       from.value_or(0.0), to.value_or(0.0), quality);
    if (!points) return std::unexpected(std::move(points.error()));
    const auto sweepable = swept::disk::directrix_is_sweepable(*points);
    if (!sweepable) return std::unexpected(sweepable.error());
    Plan plan;
    // Returned as constructed: a directrix without length is no failure, and callers recognise the
    // plan by `empty`, which is cleared only past this point.
    if (!*sweepable) return plan;
    plan.empty = false;
    plan.points = std::move(*points);
    plan.radius = *radius;
    // Read by build_tube only when `hollow` is set, so a rejected inner radius has no effect here.
    plan.inner_radius = inner.value_or(0.0);
    plan.hollow = hollow;
    // The segment count depends on the radius times the length unit scale, not on the file's
    // number: a radius of 25 at scale 0.001 is passed as 0.025.
    plan.segments = static_cast<std::uint32_t>(
        tessellation::swept_disk_segments(quality, *radius * decoder.length_unit_scale()));
    return plan;
}

Result<Mesh> SweptDiskSolidProcessor::process(const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder, const core::IfcSchema&,
                                              tessellation::TessellationQuality quality) {
    auto plan = lower(item, decoder, quality);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return plan->evaluate();
}

std::optional<Result<program::OwnedConstructor>>
SweptDiskSolidProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                     tessellation::TessellationQuality quality,
                                     const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    // The plan has no place for an offset, so with one given this slot declines before reading
    // anything.
    if (offset) return std::nullopt;
    auto plan = lower(item, decoder, quality);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    // An empty plan becomes the Empty constructor, so no plan is allocated for an item that yields
    // no mesh.
    if (plan->empty) return Out(program::OwnedConstructor(program::construct::Empty{}));
    return Out(program::OwnedConstructor(program::construct::Boxed<swept::disk::SweptDiskPlan>(
        new swept::disk::SweptDiskPlan(std::move(*plan)))));
}

std::vector<core::IfcType> SweptDiskSolidProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcSweptDiskSolid)};
}

} // namespace tessik::geometry::processors
