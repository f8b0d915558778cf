/*
 * Grows an opening box through a host box along a direction, and trims a host's triangle mesh by a
 * box. The trim goes from cheap to costly: the box bounds settle triangles well apart or well
 * inside, a separating-axis test settles near misses, and the rest are cut against the six face
 * planes in turn. Pieces outside a plane are finished and collect in one list, while pieces on the
 * box side move on to the next plane; what remains after the sixth lies in the box and is dropped.
 */
#include "router/voids/aabb_clip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::geometry::router::voids::aabb_clip {

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 add(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 scale(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3& a) {
    return std::sqrt(dot(a, a));
}
bool finite(const Vec3& a) {
    return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

// Bits 0, 1 and 2 of the index choose max over min on x, y and z: corner 5, binary 101, is (max x,
// min y, max z).
std::array<Vec3, 8> corners(const Box& b) {
    std::array<Vec3, 8> out{};
    for (int i = 0; i < 8; ++i)
        out[static_cast<std::size_t>(i)] = {(i & 1) ? b.max[0] : b.min[0],
                                            (i & 2) ? b.max[1] : b.min[1],
                                            (i & 4) ? b.max[2] : b.min[2]};
    return out;
}

// Range of the box along `d`, measured from `c`. The values are true lengths only if `d` has unit
// length, since nothing here normalises it.
std::pair<double, double> projection(const Box& b, const Vec3& c, const Vec3& d) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Vec3& p : corners(b)) {
        const double s = dot(sub(p, c), d);
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    return {lo, hi};
}

double min_extent(const Box& b) {
    return std::min({b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]});
}
double max_extent(const Box& b) {
    return std::max({b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]});
}

// The separating-axis test of one triangle against the box, coordinates relative to the centre.
bool separated(const Triangle& t, const Vec3& c, const Vec3& h, const Vec3& e, double ec) {
    // Relative to the centre the box is symmetric, so a projection is compared with plus and minus
    // one radius. True proves the two apart; false means that none of the tried axes parted them.
    const Triangle r = {sub(t[0], c), sub(t[1], c), sub(t[2], c)};
    for (int i = 0; i < 3; ++i) {
        const double lo = std::min({r[0][i], r[1][i], r[2][i]});
        const double hi = std::max({r[0][i], r[1][i], r[2][i]});
        if (lo > h[i] + e[i] || hi < -(h[i] + e[i])) return true;
    }
    const Vec3 n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
    // The box's half size seen along the unnormalised normal. With h = (1, 1, 1) and n = (0, 0, 2)
    // the reach is 2; a triangle in the plane z = 1.5 gives 3, so it misses the box. The tolerance
    // is multiplied by the normal's length for the same reason.
    const double reach = h[0] * std::abs(n[0]) + h[1] * std::abs(n[1]) + h[2] * std::abs(n[2]);
    if (std::abs(dot(n, r[0])) > reach + ec * std::max(length(n), 1.0)) return true;
    const std::array<Vec3, 3> edges = {sub(t[1], t[0]), sub(t[2], t[1]), sub(t[0], t[2])};
    static constexpr std::array<Vec3, 3> box_axes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (const Vec3& edge : edges) {
        for (const Vec3& box_axis : box_axes) {
            Vec3 a = cross(edge, box_axis);
            const double len2 = dot(a, a);
            // An edge parallel to the box axis gives a zero cross product, which has no direction
            // and would be divided by zero below.
            if (len2 < 1e-10) continue;
            a = scale(a, 1.0 / std::sqrt(len2));
            const double radius =
                h[0] * std::abs(a[0]) + h[1] * std::abs(a[1]) + h[2] * std::abs(a[2]);
            const double p0 = dot(a, r[0]), p1 = dot(a, r[1]), p2 = dot(a, r[2]);
            const double pmin = std::min({p0, p1, p2});
            const double pmax = std::max({p0, p1, p2});
            if (pmax < -(radius + ec) || pmin > radius + ec) return true;
        }
    }
    return false;
}

// One face of the box: pieces on the box side go to `next`, the rest to `kept`.
void clip_against(ClipBuffers& b, const Vec3& point, const Vec3& normal, double tol) {
    for (const Triangle& piece : b.current) {
        // Signed distances from the face plane, positive towards the box because the caller passes
        // inward normals.
        const std::array<double, 3> d = {dot(sub(piece[0], point), normal),
                                         dot(sub(piece[1], point), normal),
                                         dot(sub(piece[2], point), normal)};
        // Distances that are not finite cannot place the piece on a side, so it is kept whole.
        if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) {
            b.kept.push_back(piece);
            continue;
        }
        // A corner up to `tol` outside still counts as inside, so a piece lying in the face plane
        // itself goes with the box side.
        const std::array<bool, 3> in = {d[0] >= -tol, d[1] >= -tol, d[2] >= -tol};
        const int inside = int(in[0]) + int(in[1]) + int(in[2]);
        if (inside == 3) {
            b.next.push_back(piece);
            continue;
        }
        if (inside == 0) {
            b.kept.push_back(piece);
            continue;
        }
        // Rotate so that the lone corner (inside for one, outside for two) comes first; the
        // rotation keeps the winding.
        const bool lone_in = inside == 1;
        std::size_t k = 0;
        while (in[k] != lone_in) ++k;
        // These refer into `current`; the pushes below go to `next` and `kept`, so they stay
        // valid.
        const Vec3& p0 = piece[k];
        const Vec3& p1 = piece[(k + 1) % 3];
        const Vec3& p2 = piece[(k + 2) % 3];
        const double d0 = d[k], d1 = d[(k + 1) % 3], d2 = d[(k + 2) % 3];
        // Nearly equal distances leave no usable divisor for the crossing; the piece moves on
        // whole as box side.
        if (std::abs(d0 - d1) < 1e-12 || std::abs(d0 - d2) < 1e-12) {
            b.next.push_back(piece);
            continue;
        }
        // Fraction of the way from p0 to the plane: distances -1 and 3 give 0.25. The clamp is
        // needed because of `tol`: at 1e-6, distances -5e-7 (inside) and -3e-6 (outside) give
        // -0.2, which would put the crossing off the edge; it becomes 0.
        const double t1 = std::clamp(d0 / (d0 - d1), 0.0, 1.0);
        const double t2 = std::clamp(d0 / (d0 - d2), 0.0, 1.0);
        const Vec3 q1 = add(p0, scale(sub(p1, p0), t1));
        const Vec3 q2 = add(p0, scale(sub(p2, p0), t2));
        if (!finite(q1) || !finite(q2)) {
            b.next.push_back(piece);
            continue;
        }
        // The cut takes off the triangle p0, q1, q2 and leaves the quad q1, p1, p2, q2, split
        // along q1 to p2. All three pieces keep the winding.
        auto& tip = lone_in ? b.next : b.kept;
        auto& rest = lone_in ? b.kept : b.next;
        tip.push_back({p0, q1, q2});
        rest.push_back({q1, p1, p2});
        rest.push_back({q1, p2, q2});
    }
    // The box-side pieces become the input for the next face. `kept` stays as it is, since it
    // gathers pieces across all six faces.
    b.current.swap(b.next);
    b.next.clear();
}

// Judges by edge lengths, with the limit stepping in powers of two: a longest edge of 5 rounds
// down to 4, so a shortest edge under 4 / 8192, about 0.00049, makes a sliver. A triangle shrunk
// to a point is one too.
bool sliver(const Triangle& t) {
    const double a = length(sub(t[1], t[0]));
    const double b = length(sub(t[2], t[1]));
    const double c = length(sub(t[0], t[2]));
    const double longest = std::max({a, b, c});
    if (!std::isfinite(longest) || longest == 0.0) return true;
    const double shortest = std::min({a, b, c});
    return shortest < std::exp2(std::floor(std::log2(longest)) - 13.0);
}

void emit(Mesh& out, const Triangle& t, const Vec3& normal) {
    // Taken before the vertices are added, so it is the index of the first of the three.
    const auto m = static_cast<std::uint32_t>(out.vertex_count());
    for (const Vec3& p : t) out.add_vertex(p, normal);
    out.add_triangle(m, m + 1, m + 2);
}

// `emit` of a host triangle kept whole, with its normal as floats: its corners' floats are
// pushed as they are, which is what widening them to doubles and narrowing them back gives, value
// for value and in the same order, so the output and its capacity are those of `emit`. Most of a
// host lies apart from an opening, and the conversions were most of copying it.
void emit_host(Mesh& out, const Mesh& host, const std::array<std::uint32_t, 3>& ids,
               const float* normal) {
    const auto m = static_cast<std::uint32_t>(out.vertex_count());
    for (const std::uint32_t id : ids) {
        const float* p = host.positions.data() + 3 * std::size_t(id);
        out.positions.push_back(p[0]);
        out.positions.push_back(p[1]);
        out.positions.push_back(p[2]);
        out.normals.push_back(normal[0]);
        out.normals.push_back(normal[1]);
        out.normals.push_back(normal[2]);
    }
    out.add_triangle(m, m + 1, m + 2);
}

} // namespace

Box extend_opening_along_direction(const Box& opening, const Box& host, const Vec3& d) {
    const Vec3 c = scale(add(opening.min, opening.max), 0.5);
    const auto [s_lo, s_hi] = projection(opening, c, d);
    const auto [h_lo, h_hi] = projection(host, c, d);
    // The three guards are written negated so that a NaN range also returns the opening unchanged.
    if (!(s_hi - s_lo <= 1.05 * min_extent(host))) return opening;
    if (!(h_hi - h_lo <= max_extent(opening))) return opening;
    if (!(s_lo >= h_lo - 1e-6 && s_hi <= h_hi + 1e-6)) return opening;
    double scaled = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double m = std::max({0.0, std::abs(opening.min[i]), std::abs(opening.max[i]),
                                   std::abs(host.min[i]), std::abs(host.max[i])});
        scaled += std::exp2(-22.0) * m * std::abs(d[i]);
    }
    // How near counts as flush: the largest of a share of the host's thickness, a share of the
    // coordinates, and a floor. For d = (1, 0, 0) and x up to 1000, the second is 1000 / 2^22,
    // about 0.00024, and the floor is 2^-17, about 0.0000076.
    const double tau =
        std::max({1e-5 * (h_hi - h_lo), scaled,
                  std::exp2(-17.0) * (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]))});
    // A recess flush with one face of the host must keep its depth.
    if (std::abs(s_lo - h_lo) < tau && s_hi < h_hi - tau) return opening;
    // An opening flush with both faces meets neither condition, so one that already spans the host
    // still gets its margin.
    if (std::abs(s_hi - h_hi) < tau && s_lo > h_lo + tau) return opening;
    // With the host at -0.15 to 0.15 and the opening at -0.1 to 0.1, the margin is 0.00001 and
    // both `back` and `forward` are 0.05001. The max with zero covers an opening that stands out
    // of the host by up to 1e-6.
    const double margin = std::max(1e-5 * (h_hi - h_lo), 1e-5);
    const double back = margin + std::max(s_lo - h_lo, 0.0);
    const double forward = margin + std::max(h_hi - s_hi, 0.0);
    Box out = opening;
    // Takes the union of the box and its two shifted copies, so the box can only grow, whatever
    // the signs in `d`. A slanted direction widens it on every axis where `d` has a component.
    for (int i = 0; i < 3; ++i) {
        for (double shift : {forward * d[i], -back * d[i]}) {
            out.min[i] = std::min(out.min[i], opening.min[i] + shift);
            out.max[i] = std::max(out.max[i], opening.max[i] + shift);
        }
    }
    return out;
}

Mesh cut_rectangular_opening(const Mesh& host, const Box& box) {
    return cut_rectangular_opening(host, box, Mesh{});
}

Mesh cut_rectangular_opening(const Mesh& host, const Box& box, Mesh&& spare) {
    Mesh out;
    // Moving and then clearing takes over the storage without its contents. `spare` must not be
    // the host itself, whose buffers would be emptied before they are read.
    out.positions = std::move(spare.positions);
    out.normals = std::move(spare.normals);
    out.indices = std::move(spare.indices);
    out.positions.clear();
    out.normals.clear();
    out.indices.clear();
    // A starting size, not a bound: output corners are not shared, so a cube of 8 vertices and 12
    // triangles kept whole needs 36 vertices.
    out.positions.reserve(3 * host.vertex_count());
    out.normals.reserve(3 * host.vertex_count());
    out.indices.reserve(host.indices.size());
    const std::size_t vertices = host.vertex_count();
    const std::size_t triangles = host.triangle_count();
    const Vec3& lo = box.min;
    const Vec3& hi = box.max;
    const Vec3 c = scale(add(lo, hi), 0.5);
    const Vec3 h = scale(sub(hi, lo), 0.5);
    Vec3 eps{}, e{};
    double largest = 0.0;
    for (int i = 0; i < 3; ++i) {
        // Relative to the coordinates, with a floor: bounds of 200 and 500 give 0.0005, while
        // bounds within 1 of the origin give 1e-6.
        eps[i] = std::max(1e-6 * std::max(std::abs(lo[i]), std::abs(hi[i])), 1e-6);
        e[i] = std::max(1e-6 * std::max(std::abs(c[i]), std::abs(h[i])), 1e-6);
        largest = std::max({largest, std::abs(lo[i]), std::abs(hi[i])});
    }
    const double ec =
        std::max(1e-6 * std::max({std::abs(c[0]), std::abs(c[1]), std::abs(c[2])}), 1e-6);
    const double tol = std::max(1e-6 * largest, 1e-6);
    // Decided once for the whole host: unless there are normals for all positions, face normals
    // are computed for every triangle.
    const bool carried = host.normals.size() >= host.positions.size();
    // A point on each face with its inward normal. The zeros in the points do no harm, as the
    // normal is zero on those axes too.
    const std::array<std::pair<Vec3, Vec3>, 6> faces = {{
        {{lo[0], 0, 0}, {1, 0, 0}},
        {{hi[0], 0, 0}, {-1, 0, 0}},
        {{0, lo[1], 0}, {0, 1, 0}},
        {{0, hi[1], 0}, {0, -1, 0}},
        {{0, 0, lo[2]}, {0, 0, 1}},
        {{0, 0, hi[2]}, {0, 0, -1}},
    }};
    ClipBuffers buffers;
    auto corner = [&](std::uint32_t v) -> Vec3 {
        return {host.positions[3 * v], host.positions[3 * v + 1], host.positions[3 * v + 2]};
    };
    // The bounds each test compares with, made once: they are the box's alone.
    Vec3 below{}, beyond{}, inner_lo{}, inner_hi{};
    // The two pairs leave a band around each face where neither quick test decides. A triangle
    // lying in a box face falls there and goes on to the clipper, which counts distance 0 as
    // inside.
    for (int i = 0; i < 3; ++i) {
        below[i] = lo[i] - eps[i];
        beyond[i] = hi[i] + eps[i];
        inner_lo[i] = lo[i] + 1e-6;
        inner_hi[i] = hi[i] - 1e-6;
    }
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::array<std::uint32_t, 3> ids = {host.indices[3 * t], host.indices[3 * t + 1],
                                                  host.indices[3 * t + 2]};
        // A triangle naming a vertex the host does not have is left out, before its ids are used
        // to read positions.
        if (ids[0] >= vertices || ids[1] >= vertices || ids[2] >= vertices) continue;
        // The box tests first, on the corners read once: most of a host lies apart from the
        // opening and is copied as it is, and only what comes near it needs its corners as
        // doubles and its normal.
        const float* p[3] = {host.positions.data() + 3 * std::size_t(ids[0]),
                             host.positions.data() + 3 * std::size_t(ids[1]),
                             host.positions.data() + 3 * std::size_t(ids[2])};
        // One axis is enough to prove the triangle apart, while being inside has to hold on all
        // three.
        bool apart = false, inside = true;
        for (int i = 0; i < 3; ++i) {
            const double a = p[0][i], b = p[1][i], e = p[2][i];
            const double tmin = std::min({a, b, e}), tmax = std::max({a, b, e});
            if (tmax <= below[i] || tmin >= beyond[i]) apart = true;
            if (!(tmin >= inner_lo[i] && tmax <= inner_hi[i])) inside = false;
        }
        if (apart && carried) {
            emit_host(out, host, ids, host.normals.data() + 3 * std::size_t(ids[0]));
            continue;
        }
        const Triangle tri = {corner(ids[0]), corner(ids[1]), corner(ids[2])};
        Vec3 normal{0, 0, 1};
        if (carried) {
            normal = {host.normals[3 * ids[0]], host.normals[3 * ids[0] + 1],
                      host.normals[3 * ids[0] + 2]};
        } else {
            const Vec3 n = cross(sub(tri[1], tri[0]), sub(tri[2], tri[0]));
            const double len = length(n);
            // The length is twice the triangle's area; a triangle with almost none keeps the
            // default normal (0, 0, 1).
            if (len > 1e-10) normal = scale(n, 1.0 / len);
        }
        if (apart) {
            const float n[3] = {static_cast<float>(normal[0]), static_cast<float>(normal[1]),
                                static_cast<float>(normal[2])};
            emit_host(out, host, ids, n);
            continue;
        }
        if (inside) continue;
        // Corners that are not finite cannot be clipped, so such a triangle is copied whole.
        if (separated(tri, c, h, e, ec) || !finite(tri[0]) || !finite(tri[1]) || !finite(tri[2])) {
            emit(out, tri, normal);
            continue;
        }
        // `kept` must start empty, or pieces of the previous triangle would be emitted again with
        // this one's normal.
        buffers.kept.clear();
        buffers.next.clear();
        buffers.current.clear();
        buffers.current.push_back(tri);
        // After the last face `current` holds what lies inside all six planes. It is not read
        // again, and that is what makes the opening.
        for (const auto& [point, inward] : faces) clip_against(buffers, point, inward, tol);
        for (const Triangle& piece : buffers.kept)
            if (!sliver(piece)) emit(out, piece, normal);
    }
    return out;
}

} // namespace tessik::geometry::router::voids::aabb_clip
