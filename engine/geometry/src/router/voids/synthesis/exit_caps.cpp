#include "router/voids/synthesis/exit_caps.hpp"
#include "router/voids/vec3_ops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "router/voids/parity.hpp"

namespace tessik::geometry::router::voids {

namespace {

using namespace vec3;

constexpr double FLUSH_FLOOR = 6.103515625e-05; // 2^-14
constexpr double FACING = 0.985;
constexpr float PROBE_LIMIT = 10000.0f;

Vec3 to_cutter(const OpeningFrame& f, const Vec3& p) {
    return {dot(p, f.u_axis), dot(p, f.v_axis), dot(p, f.depth)};
}

bool finite3(const Vec3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Separating-axis test of the triangle's projection against a rectangle on one axis; true when
// the two are strictly apart along it. A NaN never separates.
bool apart_along(const std::array<std::array<double, 2>, 3>& t,
                 const std::array<double, 4>& rect, // ulo, uhi, vlo, vhi
                 double ax, double ay) {
    double tmin = std::numeric_limits<double>::infinity(), tmax = -tmin;
    for (const auto& q : t) {
        const double s = q[0] * ax + q[1] * ay;
        tmin = std::min(tmin, s);
        tmax = std::max(tmax, s);
    }
    double rmin = std::numeric_limits<double>::infinity(), rmax = -rmin;
    for (const double u : {rect[0], rect[1]})
        for (const double v : {rect[2], rect[3]}) {
            const double s = u * ax + v * ay;
            rmin = std::min(rmin, s);
            rmax = std::max(rmax, s);
        }
    return tmax < rmin || rmax < tmin;
}

// A triangle clipped by four half-planes keeps at most seven corners.
struct SmallPolygon {
    std::array<Vec3, 8> points{};
    std::size_t size = 0;
    void push(const Vec3& p) { points[size++] = p; }
};

// Keeps the part of the polygon where sign * (coordinate k - bound) >= 0.
SmallPolygon clip_side(const SmallPolygon& poly, int k, double bound, double sign) {
    SmallPolygon out;
    for (std::size_t i = 0; i < poly.size; ++i) {
        const Vec3& a = poly.points[i];
        const Vec3& b = poly.points[(i + 1) % poly.size];
        const double da = sign * (a[k] - bound), db = sign * (b[k] - bound);
        if (da >= 0.0) out.push(a);
        if ((da >= 0.0) != (db >= 0.0)) out.push(axpy(a, da / (da - db), sub(b, a)));
    }
    return out;
}

bool inside_host(const Mesh& host, const Vec3& p) {
    return parity::parity_along(host, p, parity::PARITY_RAY) &&
           parity::parity_along(host, p, parity::PARITY_RAY_SECOND);
}

// Where the host's material beyond an end is probed across the cross-section: the middle of the
// host's box in cutter coordinates, clamped into the cutter's rectangle; none for hosts with
// coordinates too large for the parity probes to be trusted.
std::optional<std::array<double, 2>> probe_point(const Mesh& host, const CutterFrame& cf) {
    const std::size_t n = host.positions.size() / 3 * 3;
    Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
    Vec3 hi = neg(lo);
    // One pass: a coordinate beyond the limit gives no probe whatever the box would be.
    for (std::size_t i = 0; i < n; i += 3) {
        const float* p = host.positions.data() + i;
        if (std::fabs(p[0]) > PROBE_LIMIT || std::fabs(p[1]) > PROBE_LIMIT ||
            std::fabs(p[2]) > PROBE_LIMIT)
            return std::nullopt;
        const Vec3 c = to_cutter(cf.frame, vertex(host, std::uint32_t(i / 3)));
        for (int k = 0; k < 3; ++k) {
            if (std::isnan(c[k])) continue;
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    if (!finite3(lo) || !finite3(hi)) return std::nullopt;
    return std::array<double, 2>{std::clamp(0.5 * (lo[0] + hi[0]), cf.lo[0], cf.hi[0]),
                                 std::clamp(0.5 * (lo[1] + hi[1]), cf.lo[1], cf.hi[1])};
}

// 1 when material lies a step or the margin beyond the end, 2 when only a band beyond it, none
// when no material was found.
std::optional<std::uint8_t> probe_beyond(const Mesh& host, const CutterFrame& cf,
                                         const std::optional<std::array<double, 2>>& at, double end,
                                         double sign, double margin, double band) {
    if (!at) return std::nullopt;
    const OpeningFrame& f = cf.frame;
    const Vec3 base = add(scale(f.u_axis, (*at)[0]), scale(f.v_axis, (*at)[1]));
    const double step = 4.0 * 0.001 * std::max(cf.hi[2] - cf.lo[2], 1.0);
    const std::array<Vec3, 4> probes{
        axpy(base, end + sign * step, f.depth), axpy(base, end + sign * (0.5 * margin), f.depth),
        axpy(base, end + sign * margin, f.depth), axpy(base, end + sign * band, f.depth)};
    // Material a step beyond the end answers with the first probe alone; when it is not there,
    // the first casts of the other probes share one pass over the host.
    if (inside_host(host, probes[0])) return std::uint8_t{1};
    const std::vector<bool> first =
        parity::parities_along(host, std::span<const Vec3>(probes).subspan(1), parity::PARITY_RAY);
    for (std::size_t k = 1; k < probes.size(); ++k)
        if (first[k - 1] && parity::parity_along(host, probes[k], parity::PARITY_RAY_SECOND))
            return std::uint8_t(k < 3 ? 1 : 2);
    return std::nullopt;
}

} // namespace

std::optional<CutterFrame> CutterFrame::from_mesh(const Mesh& opening, const Vec3& direction) {
    const std::optional<OpeningFrame> frame = OpeningFrame::from_depth(direction);
    if (!frame) return std::nullopt;
    CutterFrame cf{
        {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
         std::numeric_limits<double>::infinity()},
        {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity()},
        *frame};
    const std::size_t n = opening.positions.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 p = vertex(opening, std::uint32_t(i));
        if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
        const Vec3 c = to_cutter(*frame, p);
        for (int k = 0; k < 3; ++k) {
            cf.lo[k] = std::min(cf.lo[k], c[k]);
            cf.hi[k] = std::max(cf.hi[k], c[k]);
        }
    }
    if (!finite3(cf.lo) || !finite3(cf.hi)) return std::nullopt;
    return cf;
}

namespace exit_cap {

namespace local {

double flush_band(const CutterFrame& cf) {
    double largest = 0.0;
    for (const Vec3* corner : {&cf.lo, &cf.hi}) {
        const Vec3 world =
            add(add(scale(cf.frame.u_axis, (*corner)[0]), scale(cf.frame.v_axis, (*corner)[1])),
                scale(cf.frame.depth, (*corner)[2]));
        largest = std::max(largest, largest_abs(world));
    }
    return std::max(FLUSH_FLOOR, std::max(4e-7 * largest, 0.0));
}

std::uint8_t contact(const CutterFrame& cf, const std::array<Vec3, 3>& triangle, double end_depth,
                     double band) {
    const double pu = 0.001 * std::max(cf.hi[0] - cf.lo[0], 1.0);
    const double pv = 0.001 * std::max(cf.hi[1] - cf.lo[1], 1.0);
    const std::array<double, 4> padded{cf.lo[0] - pu, cf.hi[0] + pu, cf.lo[1] - pv, cf.hi[1] + pv};
    SmallPolygon poly;
    bool finite = true;
    for (const Vec3& p : triangle) {
        poly.push(to_cutter(cf.frame, p));
        finite = finite && finite3(poly.points[poly.size - 1]);
    }
    if (!finite) return 2;

    const auto& q = poly.points;
    const std::array<std::array<double, 2>, 3> t{
        {{q[0][0], q[0][1]}, {q[1][0], q[1][1]}, {q[2][0], q[2][1]}}};
    if (apart_along(t, padded, 1.0, 0.0) || apart_along(t, padded, 0.0, 1.0)) return 0;
    for (int e = 0; e < 3; ++e) {
        const auto& a = t[std::size_t(e)];
        const auto& b = t[std::size_t((e + 1) % 3)];
        if (apart_along(t, padded, -(b[1] - a[1]), b[0] - a[0])) return 0;
    }

    poly = clip_side(poly, 0, cf.lo[0], 1.0);
    poly = clip_side(poly, 0, cf.hi[0], -1.0);
    poly = clip_side(poly, 1, cf.lo[1], 1.0);
    poly = clip_side(poly, 1, cf.hi[1], -1.0);
    if (poly.size == 0) return 1;
    bool below = false, above = false;
    for (std::size_t i = 0; i < poly.size; ++i) {
        below = below || poly.points[i][2] <= end_depth + band;
        above = above || poly.points[i][2] >= end_depth - band;
    }
    return below && above ? 2 : 1;
}

} // namespace local

std::array<ExitSide, 2> detect(const Mesh& host, const CutterFrame& cf, double margin) {
    const std::array<ExitSide, 2> keep{ExitSide{ExitSide::Keep{}}, ExitSide{ExitSide::Keep{}}};
    if (host.indices.size() < 3) return keep;
    const double band = local::flush_band(cf);
    const double e = std::max(cf.hi[2] - cf.lo[2], 1.0) * 0.001;
    const Vec3& depth = cf.frame.depth;

    struct End {
        bool touched = false;
        std::uint8_t contact = 0;
        double face_depth = 0.0;
    };
    End ends[2];
    ends[0].face_depth = cf.lo[2];
    ends[1].face_depth = cf.hi[2];
    const std::size_t vertices = host.positions.size() / 3;
    for (std::size_t t = 0; t + 2 < host.indices.size(); t += 3) {
        const std::uint32_t i0 = host.indices[t], i1 = host.indices[t + 1],
                            i2 = host.indices[t + 2];
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices) continue;
        // Most of the host lies at neither end: its depth is looked at before its facing, and
        // before its other corners are read.
        const Vec3 first = vertex(host, i0);
        const double s = dot(first, depth);
        const bool at_lo = std::fabs(s - cf.lo[2]) <= e, at_hi = std::fabs(s - cf.hi[2]) <= e;
        if (!at_lo && !at_hi) continue;
        const std::array<Vec3, 3> tri{first, vertex(host, i1), vertex(host, i2)};
        const Vec3 n = cross(sub(tri[1], tri[0]), sub(tri[2], tri[0]));
        const double len = norm(n);
        if (!(len >= 1e-12) || !(std::fabs(dot(n, depth)) / len >= FACING)) continue;
        if (at_lo) {
            ends[0].touched = true;
            ends[0].contact = std::max(ends[0].contact, local::contact(cf, tri, cf.lo[2], band));
            ends[0].face_depth = std::min(ends[0].face_depth, s);
        }
        if (at_hi) {
            ends[1].touched = true;
            ends[1].contact = std::max(ends[1].contact, local::contact(cf, tri, cf.hi[2], band));
            ends[1].face_depth = std::max(ends[1].face_depth, s);
        }
    }
    if (!ends[0].touched && !ends[1].touched) return keep;

    const std::optional<std::array<double, 2>> at = probe_point(host, cf);
    std::array<ExitSide, 2> sides = keep;
    for (int k = 0; k < 2; ++k) {
        const End& end = ends[k];
        if (!end.touched) continue;
        const double at_depth = k == 0 ? cf.lo[2] : cf.hi[2];
        const std::optional<std::uint8_t> r =
            probe_beyond(host, cf, at, at_depth, k == 0 ? -1.0 : 1.0, margin, band);
        // Material only a band beyond the end, with a face overlapping the cross-section near
        // the end but not on it, is the skin between an end that stops just short and the face
        // where the opening leaves the host: that end exits too, or the cut would keep the skin.
        const bool skin_only = r == std::uint8_t{2} && end.contact == 1;
        if (!r || skin_only)
            sides[std::size_t(k)].value = ExitSide::Exits{end.face_depth};
        else if (end.contact >= *r)
            sides[std::size_t(k)].value = ExitSide::Capped{};
    }
    return sides;
}

} // namespace exit_cap
} // namespace tessik::geometry::router::voids
