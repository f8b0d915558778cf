/*
 * Recognises meshes that are really rectangular boxes, and measures how such boxes overlap.
 * Detection groups triangle normals into three directions, makes them perpendicular, and checks
 * that the vertices of the grouped triangles lie on the two outer planes of their direction. The
 * allowed errors are derived from coordinate noise, so thin or distant triangles get more room.
 * obb_penetration then finds the shortest way to separate two detected boxes, and pierces_along
 * tells whether one passes right through the other.
 */
#include <tessik/clash/obb.hpp>

#include "vec_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::clash {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kAngleCap = 0.1;
constexpr double kEps = 1e-6;
constexpr double kSliver = 0.001;
constexpr double kNoise = 0x1p-22;
constexpr double kTouchSlack = 0x1p-49;

struct Cluster {
    Vec3 normal{};
    double tolerance = 0;
    Vec3 sum{};
    double weight = 0;
};

// Opposite faces fall into one cluster: the dominant component is made positive.
Vec3 canonical(Vec3 u) {
    const double ax = std::fabs(u[0]), ay = std::fabs(u[1]), az = std::fabs(u[2]);
    int dom = 0;
    if (ay > ax && ay >= az)
        dom = 1;
    else if (az > ax && az > ay)
        dom = 2;
    if (u[dom] < 0) u = v::neg(u);
    return u;
}

Vec3 unit(const Vec3& a) {
    return v::mul(a, 1.0 / v::norm(a));
}

} // namespace

std::optional<Obb> detect_obb(const TriMesh& mesh) {
    const std::size_t n = mesh.count();
    if (n == 0) return std::nullopt;
    // Offsets are measured from a mesh vertex instead of the origin, which keeps the projections
    // small for a mesh placed far away.
    const Vec3 o = mesh.tri(0)[0];
    double r_max = 0;
    double eta_max = 0;
    std::vector<Cluster> clusters;
    std::vector<int> cluster_of(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = mesh.tri(i);
        for (const auto& p : c) r_max = std::max(r_max, v::norm(v::sub(p, o)));
        const Vec3 nv = v::cross(v::sub(c[1], c[0]), v::sub(c[2], c[0]));
        double e[3] = {v::norm(v::sub(c[1], c[0])), v::norm(v::sub(c[2], c[1])),
                       v::norm(v::sub(c[0], c[2]))};
        // The two shortest edges give the most sensitive measure of shape: nn equals a * b times
        // the sine of the angle between them.
        std::sort(e, e + 3);
        const double a = e[0], b = e[1];
        const double nn = v::norm(nv);
        // Slivers have unreliable normals. They keep cluster -1 and are left out of the extents
        // and the plane check below.
        if (nn < kSliver * a * b || nn == 0 || !std::isfinite(nn) || !std::isfinite(a * b))
            continue;
        const Vec3 u = canonical(v::mul(nv, 1.0 / nn));
        double big = 1;
        for (const auto& p : c)
            for (double x : p) big = std::max(big, std::fabs(x));
        const double eta = kNoise * big;
        eta_max = std::max(eta_max, eta);
        // theta bounds how far noise eta in the corners can tilt the normal. With a = b = 1 at a
        // right angle it is 2 * eta, and it grows for short edges and narrow angles.
        const double sin_phi = nn / (a * b);
        const double theta = (sin_phi >= kSliver && std::isfinite(sin_phi))
                                 ? eta * (1.0 / a + 1.0 / b) / sin_phi
                                 : kInf;
        int k = -1;
        for (std::size_t q = 0; q < clusters.size(); ++q) {
            const double delta = std::min(clusters[q].tolerance + theta, kAngleCap);
            // For small angles 1 - cos(delta) is about delta * delta / 2, so at the cap of 0.1 the
            // limit is 0.005. The first matching cluster wins.
            if (1.0 - v::dot(clusters[q].normal, u) <= std::max(kEps, 0.5 * delta * delta)) {
                k = int(q);
                break;
            }
        }
        if (k < 0) {
            // A fourth face direction rules out a box.
            if (clusters.size() == 3) return std::nullopt;
            clusters.push_back({u, theta, {0, 0, 0}, 0});
            k = int(clusters.size() - 1);
        }
        Cluster& cl = clusters[std::size_t(k)];
        // When components are nearly tied, canonical can choose different signs for almost equal
        // normals. Aligning with the cluster keeps them from cancelling in the sum.
        const double sigma = v::dot(nv, cl.normal) < 0 ? -1.0 : 1.0;
        // The length of nv is twice the triangle's area, so large faces dominate the direction,
        // and weight / s later becomes an area-weighted mean tolerance.
        cl.sum = v::add(cl.sum, v::mul(nv, sigma));
        cl.weight += theta * nn;
        cluster_of[i] = k;
    }
    if (clusters.size() != 3) return std::nullopt;

    double tau[3];
    for (int f = 0; f < 3; ++f) {
        const double s = v::norm(clusters[f].sum);
        if (!(s > 0)) return std::nullopt;
        tau[f] = clusters[f].weight / s;
    }
    int order[3] = {0, 1, 2};
    // Ascending tolerance, equal ones in creation order.
    for (int i = 1; i < 3; ++i)
        for (int j = i; j > 0 && tau[order[j]] < tau[order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    // The most exact direction is kept as it is, the second is made perpendicular to it, and the
    // third follows from both. Any error thus lands on the less exact axes.
    const int ci = order[0], cs = order[1], ct = order[2];
    std::array<Vec3, 3> axis{};
    axis[ci] = unit(clusters[ci].sum);
    const Vec3& ss = clusters[cs].sum;
    const Vec3 w = v::sub(ss, v::mul(axis[ci], v::dot(ss, axis[ci])));
    const double wn = v::norm(w);
    if (wn < kSliver * v::norm(ss) || wn == 0 || !std::isfinite(wn)) return std::nullopt;
    axis[cs] = v::mul(w, 1.0 / wn);
    axis[ct] = v::cross(axis[ci], axis[cs]);
    // The sign follows the cluster's own normals, so the three axes may form a left-handed set.
    if (v::dot(axis[ct], clusters[ct].sum) < 0) axis[ct] = v::neg(axis[ct]);
    double d[3];
    d[ci] = tau[ci];
    d[cs] = d[ct] = tau[ci] + tau[cs];

    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    // The axes were forced perpendicular above, so the right angles have to be checked on the raw
    // cluster sums.
    for (const auto& pr : pairs) {
        const double cosv = std::fabs(v::dot(unit(clusters[pr[0]].sum), unit(clusters[pr[1]].sum)));
        if (cosv > std::max(std::min(d[pr[0]] + d[pr[1]], kAngleCap), kEps)) return std::nullopt;
    }

    double lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (std::size_t i = 0; i < n; ++i) {
        const int k = cluster_of[i];
        if (k < 0) continue;
        for (const auto& p : mesh.tri(i)) {
            const double t = v::dot(v::sub(p, o), axis[k]);
            lo[k] = std::min(lo[k], t);
            hi[k] = std::max(hi[k], t);
        }
    }
    double allow[3];
    for (int k = 0; k < 3; ++k)
        allow[k] = std::max(kEps * std::max({1.0, std::fabs(lo[k]), std::fabs(hi[k])}),
                            eta_max + std::min(d[k], kAngleCap) * r_max);
    for (std::size_t i = 0; i < n; ++i) {
        const int k = cluster_of[i];
        if (k < 0) continue;
        for (const auto& p : mesh.tri(i)) {
            const double t = v::dot(v::sub(p, o), axis[k]);
            // Offsets must match one of two planes. An L-shaped prism with faces at 0, 1 and 3
            // along an axis fails at 1, although it has just three face directions.
            if (!(std::fabs(t - lo[k]) <= allow[k] || std::fabs(t - hi[k]) <= allow[k]))
                return std::nullopt;
        }
    }
    Obb box;
    box.center = o;
    for (int k = 0; k < 3; ++k) {
        box.half[k] = (hi[k] - lo[k]) / 2;
        // Flat shapes are refused, and so is a NaN extent.
        if (!(box.half[k] > kEps)) return std::nullopt;
        box.center = v::add(box.center, v::mul(axis[k], (lo[k] + hi[k]) / 2));
        box.axes[k] = axis[k];
    }
    return box;
}

// Tests the face axes of both boxes and the cross products of their edges, returning the least
// overlap with its axis. Unit half sizes with centres 1.5 apart along x overlap by 1 + 1 - 1.5 =
// 0.5. The axis has no defined sign.
std::optional<std::pair<double, Vec3>> obb_penetration(const Obb& a, const Obb& b) {
    const Vec3 d = v::sub(b.center, a.center);
    const double scale = std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) + a.half[0] +
                         a.half[1] + a.half[2] + b.half[0] + b.half[1] + b.half[2];
    double best = kInf;
    Vec3 best_axis{0, 0, 0};
    Vec3 cand[15];
    int nc = 0;
    for (int i = 0; i < 3; ++i) cand[nc++] = a.axes[i];
    for (int i = 0; i < 3; ++i) cand[nc++] = b.axes[i];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cand[nc++] = v::cross(a.axes[i], b.axes[j]);
    for (const auto& n : cand) {
        const double n2 = v::norm2(n);
        // Parallel edges have no cross product, and the face axes already cover that case.
        if (n2 <= 0) continue;
        const double len = std::sqrt(n2);
        const Vec3 u = v::mul(n, 1.0 / len);
        double ra = 0, rb = 0;
        for (int k = 0; k < 3; ++k) {
            ra += a.half[k] * std::fabs(v::dot(a.axes[k], u));
            rb += b.half[k] * std::fabs(v::dot(b.axes[k], u));
        }
        const double p = ra + rb - std::fabs(v::dot(d, u));
        // Dividing by len widens the slack for short cross products, whose direction is less
        // exact.
        const double slack = scale * kTouchSlack / len;
        if (std::fabs(p) <= slack) {
            // Touching sets the depth to 0 but the loop goes on, because a later axis may still
            // separate the boxes.
            if (best > 0) {
                best = 0;
                best_axis = u;
            }
        } else if (p <= 0) {
            return std::nullopt;
        } else if (p < best) {
            best = p;
            best_axis = u;
        }
    }
    if (best == kInf) return std::nullopt;
    return std::pair{best, best_axis};
}

// True if a, along one of its axes, sticks out of b at both ends while its cross-section fits
// within b. With d = 0 and aligned axes, half sizes (5, 1, 1) pierce (2, 3, 3): 1 fits in 3 twice
// and 5 exceeds 2. The sign of d is irrelevant.
bool pierces_along(const Obb& a, const Obb& b, const Vec3& d) {
    auto radius_b = [&](const Vec3& dir) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += b.half[k] * std::fabs(v::dot(b.axes[k], dir));
        return s;
    };
    auto slack = [](double x) { return kEps * std::max(1.0, x); };
    for (int i = 0; i < 3; ++i) {
        const int s = (i + 1) % 3, t = (i + 2) % 3;
        const double is = radius_b(a.axes[s]);
        const double it = radius_b(a.axes[t]);
        const double ii = radius_b(a.axes[i]);
        if (std::fabs(v::dot(d, a.axes[s])) + a.half[s] <= is + slack(is) &&
            std::fabs(v::dot(d, a.axes[t])) + a.half[t] <= it + slack(it) &&
            a.half[i] > ii + std::fabs(v::dot(d, a.axes[i])) + slack(ii))
            return true;
    }
    return false;
}

} // namespace tessik::clash
