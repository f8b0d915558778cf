/*
 * Removes from a cut result the triangles that lie outside the host it was cut from. The sweep
 * first checks that it is affordable and that the welded host is closed and has no overlapping
 * shells, since one parity cast decides inside or outside. Each triangle is then judged by its
 * corners, whose verdicts are cached by position, and after that by probes beside its centroid.
 * The surviving triangles are copied into a compact mesh. When a precondition fails, the result
 * comes back unchanged.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "mesh/mesh_position_weld.hpp"
#include "router/voids/parity.hpp"
#include "router/voids/sweep.hpp"
#include "router/voids/vec3_ops.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "union_find.hpp"

namespace tessik::geometry::router::voids::sweep {

namespace {

using namespace vec3;

constexpr float WELD_TOLERANCE = 1e-6f;
// The probes stay much nearer to a face than the 0.001 surface distance that the next constant
// holds squared.
constexpr double PROBE_OFFSET = 5e-5;
constexpr double SURFACE_DISTANCE_SQUARED = 1e-6;

// The point of triangle abc closest to p, by the vertex, edge and face regions of the barycentric
// dot products.
Vec3 closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    // The vertex regions are tested before the edges beside them, and the interior formula at the
    // end holds only once all of them have been ruled out.
    const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0) return a;
    const Vec3 bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    // The fraction along ab is d1 / (d1 - d3). For a (0,0,0), b (4,0,0), c (0,4,0) and p (1,-1,0),
    // d1 is 4 and d3 is -12, so the fraction is 0.25 and the point is (1,0,0).
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return axpy(a, d1 / (d1 - d3), ab);
    const Vec3 cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return axpy(a, d2 / (d2 - d6), ac);
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
        return axpy(b, (d4 - d3) / ((d4 - d3) + (d5 - d6)), sub(c, b));
    const double denom = 1.0 / (va + vb + vc);
    const double v = vb * denom, w = vc * denom;
    return axpy(axpy(a, v, ab), w, ac);
}

// The host and its parity casts, made ready once for every face of the result.
struct Host {
    // Held by reference, so the welded mesh must outlive this struct.
    const Mesh& mesh;
    parity::Prepared casts;
};

// One fixed ray direction is used, which is meaningful only for a closed host.
bool inside(const Host& host, const Vec3& p) {
    return host.casts.parity_along(p, parity::PARITY_RAY);
}

// Parity can go either way for a point on the surface, so a point counts as outside only if it is
// also more than 0.001 from every host triangle. The parity cast runs first, and the distance scan
// is skipped for points it puts inside.
bool point_outside(const Host& host, const Vec3& p) {
    return !inside(host, p) && point_mesh_distance_exceeds(host.mesh, p);
}

// The vertices by the bits of their coordinates, then by number: vertices at one position, bit
// for bit, are neighbours.
std::vector<std::pair<std::array<std::uint32_t, 3>, std::uint32_t>>
by_position_bits(const Mesh& m) {
    const std::size_t n = m.vertex_count();
    std::vector<std::pair<std::array<std::uint32_t, 3>, std::uint32_t>> by_bits(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Comparing bits gives a strict order even for NaN, but it keeps 0.0 and -0.0 apart.
        std::memcpy(by_bits[i].first.data(), m.positions.data() + 3 * i, 3 * sizeof(float));
        by_bits[i].second = std::uint32_t(i);
    }
    std::sort(by_bits.begin(), by_bits.end());
    return by_bits;
}

// Starts inverted, so the first point sets both bounds; used marks the entries that belong to a
// shell.
struct ShellBox {
    Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
    Vec3 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity()};
    bool used = false;
};

// Nested or interlocking shells (inclusive box overlap of two shells) are not swept: a face
// between them cannot be judged by one parity.
bool shells_overlap(const Mesh& host) {
    const std::size_t n = host.vertex_count();
    UnionFind sets = UnionFind::with_elements(n);
    // Vertices with bit-identical positions are one: equal neighbours are joined.
    const auto by_bits = by_position_bits(host);
    for (std::size_t i = 1; i < n; ++i)
        if (by_bits[i].first == by_bits[i - 1].first)
            sets.union_(by_bits[i - 1].second, by_bits[i].second);
    // Joining the corners of each triangle makes every connected shell one set, and the set's
    // representative vertex then selects its box.
    for (std::size_t t = 0; t + 2 < host.indices.size(); t += 3) {
        sets.union_(host.indices[t], host.indices[t + 1]);
        sets.union_(host.indices[t], host.indices[t + 2]);
    }
    std::vector<ShellBox> boxes(n);
    std::size_t shells = 0;
    for (std::size_t t = 0; t + 2 < host.indices.size(); t += 3) {
        ShellBox& box = boxes[sets.find(host.indices[t])];
        if (!box.used) ++shells;
        box.used = true;
        for (int j = 0; j < 3; ++j) {
            const Vec3 p = vertex(host, host.indices[t + j]);
            for (int k = 0; k < 3; ++k) {
                box.lo[k] = std::min(box.lo[k], p[k]);
                box.hi[k] = std::max(box.hi[k], p[k]);
            }
        }
    }
    if (shells < 2) return false;
    std::vector<const ShellBox*> used;
    for (const ShellBox& b : boxes)
        if (b.used) used.push_back(&b);
    for (std::size_t i = 0; i < used.size(); ++i)
        for (std::size_t j = i + 1; j < used.size(); ++j) {
            const ShellBox& a = *used[i];
            const ShellBox& b = *used[j];
            bool overlap = true;
            // Touching counts as overlap: boxes from 0 to 1 and from 1 to 2 on an axis meet at 1.
            for (int k = 0; k < 3; ++k)
                overlap = overlap && a.lo[k] <= b.hi[k] && b.lo[k] <= a.hi[k];
            if (overlap) return true;
        }
    return false;
}

// Whether each corner of a result lies outside the host, found when a face first asks. Most
// corners are shared by several faces, as one vertex or (in a soup) as vertices at the same
// position, and each answer costs a parity cast over the host, and a distance scan of it for a
// corner the cast puts outside. The answer is the point's: vertices whose coordinates have the
// same bits share it.
class CornerVerdicts {
public:
    CornerVerdicts(const Host& host, const Mesh& result)
        : host_(host), result_(result), first_(result.vertex_count()) {
        const std::size_t n = result.vertex_count();
        const auto by_bits = by_position_bits(result);
        // Equal positions are sorted by vertex number, so each entry can copy the answer of the
        // one before it. If vertices 3, 7 and 9 coincide, all three map to 3.
        for (std::size_t i = 0; i < n; ++i)
            first_[by_bits[i].second] = i > 0 && by_bits[i].first == by_bits[i - 1].first
                                            ? first_[by_bits[i - 1].second]
                                            : by_bits[i].second;
        known_.assign(n, UNASKED);
    }

    bool outside(std::uint32_t v) {
        // Every lookup goes through the shared vertex, so coinciding corners trigger one cast
        // between them.
        const std::uint32_t w = first_[v];
        std::uint8_t& known = known_[w];
        if (known == UNASKED) known = point_outside(host_, vertex(result_, w)) ? OUTSIDE : INSIDE;
        return known == OUTSIDE;
    }

private:
    static constexpr std::uint8_t UNASKED = 0, INSIDE = 1, OUTSIDE = 2;
    // Both references must stay valid and the meshes unchanged while verdicts are asked for, as
    // cached answers are not refreshed.
    const Host& host_;
    const Mesh& result_;
    // Per vertex: the lowest-numbered vertex at the same position.
    std::vector<std::uint32_t> first_;
    std::vector<std::uint8_t> known_;
};

bool triangle_outside(const Host& host, CornerVerdicts& verdicts, const Mesh& result,
                      const std::uint32_t* tri) {
    const Vec3 p0 = vertex(result, tri[0]), p1 = vertex(result, tri[1]),
               p2 = vertex(result, tri[2]);
    const Vec3 n = cross(sub(p1, p0), sub(p2, p0));
    const double len = std::sqrt(dot(n, n));
    // A triangle without area has no normal to probe along and is kept.
    if (len == 0.0) return false;
    // A single outside corner condemns the triangle. If none is outside, the face may still span a
    // hollow of the host, which the centroid probes below detect.
    for (int j = 0; j < 3; ++j)
        if (verdicts.outside(tri[j])) return true;
    const Vec3 c{(p0[0] + p1[0] + p2[0]) / 3.0, (p0[1] + p1[1] + p2[1]) / 3.0,
                 (p0[2] + p1[2] + p2[2]) / 3.0};
    // n is not normalised, so dividing by its length makes the step exactly the probe offset. A
    // length of 2 gives s = 2.5e-5, and s times n is 5e-5 long.
    const double s = PROBE_OFFSET / len;
    // A face on the host's surface has the interior on one side, so both probes must be outside,
    // and the distance test spares centroids that lie close to the surface.
    return !inside(host, axpy(c, s, n)) && !inside(host, axpy(c, -s, n)) &&
           point_mesh_distance_exceeds(host.mesh, c);
}

} // namespace

// A remeshed outcome with the host's own triangle count is treated as no cut and yields none. The
// kept mesh is moved out of the outcome, which must not be used for it afterwards.
std::optional<Mesh> mesh_to_keep(csg::SubtractOutcome&& outcome, const Mesh& host) {
    if (auto* changed = std::get_if<csg::Changed>(&outcome)) return std::move(changed->mesh);
    if (auto* remeshed = std::get_if<csg::Remeshed>(&outcome))
        if (remeshed->mesh.triangle_count() != host.triangle_count())
            return std::move(remeshed->mesh);
    return std::nullopt;
}

// Stops at the first triangle within 0.001, so points far away cost a full scan. A mesh without
// triangles exceeds every distance.
bool point_mesh_distance_exceeds(const Mesh& mesh, const Vec3& point) {
    const std::size_t vertices = mesh.vertex_count();
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1],
                            i2 = mesh.indices[t + 2];
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices) continue;
        const Vec3 q =
            closest_on_triangle(point, vertex(mesh, i0), vertex(mesh, i1), vertex(mesh, i2));
        const Vec3 d = sub(point, q);
        if (dot(d, d) <= SURFACE_DISTANCE_SQUARED) return false;
    }
    return true;
}

// Neither origin is applied, so result and host must share the same local coordinates.
Mesh drop_faces_outside_host(Mesh result, const Mesh& host) {
    if (result.indices.empty() || host.indices.empty()) return result;
    const std::size_t vertices = result.vertex_count();
    // The steps below read corners without bounds checks, so one bad index leaves the whole result
    // alone.
    for (std::uint32_t i : result.indices)
        if (i >= vertices) return result;
    const std::uint64_t a = result.triangle_count(), b = host.triangle_count();
    // Dividing the limit avoids overflow in the product. For a limit of 100 and b = 30 the
    // quotient is 3, so a = 4 is refused, just as 120 > 100 would be.
    if (b != 0 && a > SWEEP_WORK_LIMIT / b) return result;
    if (a * b > SWEEP_WORK_LIMIT) return result;

    const Mesh welded = mesh::mesh_position_weld::weld_impl(host, false, WELD_TOLERANCE);
    // With a gap in the host a ray could slip through and reverse the parity, so an open host is
    // not swept.
    if (!mesh_check::closure::directed_closed_exact(welded)) return result;
    if (shells_overlap(welded)) return result;

    const std::size_t triangles = result.triangle_count();
    std::vector<bool> keep(triangles, true);
    std::size_t dropped = 0;
    const Host host_of_faces{welded, parity::Prepared(welded)};
    CornerVerdicts verdicts(host_of_faces, result);
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* tri = result.indices.data() + 3 * t;
        if (triangle_outside(host_of_faces, verdicts, result, tri)) {
            keep[t] = false;
            ++dropped;
        }
    }
    // If every face would go, the result is kept whole, so the sweep never turns a mesh into an
    // empty one.
    if (dropped == 0 || dropped == triangles) return result;

    const bool normals = result.normals_carried();
    const bool tags = result.plane_tags && result.plane_tags->size() == triangles;
    // Copying first carries over the fields that are not rebuilt; result itself stays intact as
    // the source for the loop below.
    Mesh out = result;
    out.positions.clear();
    out.normals.clear();
    out.indices.clear();
    if (tags) out.plane_tags->clear();
    constexpr std::uint32_t UNSEEN = std::numeric_limits<std::uint32_t>::max();
    // Vertices are numbered by first use, so those of dropped faces alone disappear. If the first
    // kept triangle is 5, 2, 7, these become 0, 1, 2.
    std::vector<std::uint32_t> renumber(vertices, UNSEEN);
    for (std::size_t t = 0; t < triangles; ++t) {
        if (!keep[t]) continue;
        for (int j = 0; j < 3; ++j) {
            const std::uint32_t i = result.indices[3 * t + j];
            if (renumber[i] == UNSEEN) {
                // The new number is read before the position is appended, while the count still
                // equals the index of the next vertex.
                renumber[i] = std::uint32_t(out.vertex_count());
                out.positions.insert(out.positions.end(), result.positions.begin() + 3 * i,
                                     result.positions.begin() + 3 * i + 3);
                if (normals)
                    out.normals.insert(out.normals.end(), result.normals.begin() + 3 * i,
                                       result.normals.begin() + 3 * i + 3);
            }
            out.indices.push_back(renumber[i]);
        }
        // Per-triangle plane tags follow their triangles, so they stay aligned.
        if (tags) out.plane_tags->push_back((*result.plane_tags)[t]);
    }
    return out;
}

} // namespace tessik::geometry::router::voids::sweep
