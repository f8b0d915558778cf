/*
 * Triangle mesh with a box tree over its triangles, answering point-inside and nearest-surface
 * queries. The constructor drops triangles with bad indices, builds the tree and derives a
 * starting radius for nearest-point searches. Queries collect candidates from the tree and then
 * compute on the triangles themselves. The oriented box is worked out on first request and cached.
 */
#include <tessik/clash/obb.hpp>
#include <tessik/clash/tri_mesh.hpp>

#include "vec_ops.hpp"

#include <cmath>
#include <limits>

namespace tessik::clash {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Skewed against every axis, face and diagonal of axis-aligned models.
constexpr Vec3 kRay{0.3333333333333333, 0.5773502691896257, 0.7453559924999299};

Aabb cube_around(const Vec3& p, double r) {
    return {{p[0] - r, p[1] - r, p[2] - r}, {p[0] + r, p[1] + r, p[2] + r}};
}

} // namespace

// Finds the largest power of two whose cube does not exceed the triangle count: 100 triangles give
// 4, since 64 fits and 512 does not. The cap on l also keeps c within 64 bits, as it stops at
// 2^63.
std::uint32_t probe_divisor(std::size_t triangles) {
    std::uint32_t l = 1;
    std::uint64_t c = 8;
    while (c <= triangles && l < (1u << 20)) {
        l *= 2;
        c *= 8;
    }
    return l;
}

TriMesh::TriMesh(std::vector<double> positions, std::vector<std::uint32_t> indices)
    : positions_(std::move(positions)), indices_(std::move(indices)) {
    const std::size_t vc = positions_.size() / 3;
    std::size_t n = indices_.size() / 3;
    bool all_valid = true;
    for (std::size_t i = 0; i < 3 * n; ++i)
        if (indices_[i] >= vc) {
            all_valid = false;
            break;
        }
    // Whole triangles are removed, so tri() can read positions unchecked. Triangle numbers from
    // here on refer to the compacted list.
    if (!all_valid) {
        std::vector<std::uint32_t> kept;
        for (std::size_t t = 0; t < n; ++t) {
            const auto i0 = indices_[3 * t], i1 = indices_[3 * t + 1], i2 = indices_[3 * t + 2];
            if (i0 < vc && i1 < vc && i2 < vc) kept.insert(kept.end(), {i0, i1, i2});
        }
        indices_ = std::move(kept);
        n = indices_.size() / 3;
    }
    count_ = n;
    std::vector<std::pair<std::uint32_t, Aabb>> items;
    items.reserve(n);
    Aabb u{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
    for (std::size_t j = 0; j < n; ++j) {
        const Aabb b = tri_bounds(j);
        for (int i = 0; i < 3; ++i) {
            // Comparisons with NaN are false, so NaN bounds leave the overall extent untouched.
            if (b.min[i] < u.min[i]) u.min[i] = b.min[i];
            if (b.max[i] > u.max[i]) u.max[i] = b.max[i];
        }
        items.emplace_back(std::uint32_t(j), b);
    }
    double e = 0;
    for (int i = 0; i < 3; ++i) {
        const double ext = u.max[i] - u.min[i];
        if (ext > e) e = ext;
    }
    const double seed = e / double(probe_divisor(n));
    // With no triangles the extents are negative infinity and e stays 0, so the fallback of 1.0
    // applies. The search doubles this value, which therefore has to be positive and finite. A
    // 12-triangle mesh of extent 4 gets 4 / 2 = 2.
    probe_seed_ = (seed > 0 && std::isfinite(seed)) ? seed : 1.0;
    tree_ = Bvh::build(items);
}

Aabb TriMesh::tri_bounds(std::size_t i) const {
    const auto t = tri(i);
    Aabb b;
    for (int a = 0; a < 3; ++a) {
        const double x = t[0][a], y = t[1][a], z = t[2][a];
        // fmin and fmax skip NaN and would hide a broken corner; passing NaN on keeps the triangle
        // out of tree results.
        if (std::isnan(x) || std::isnan(y) || std::isnan(z)) {
            b.min[a] = b.max[a] = std::numeric_limits<double>::quiet_NaN();
        } else {
            b.min[a] = std::fmin(x, std::fmin(y, z));
            b.max[a] = std::fmax(x, std::fmax(y, z));
        }
    }
    return b;
}

// Averages the stored vertices, including those no triangle uses and repeated ones, so it is not
// an area or volume centre.
Vec3 TriMesh::vertex_centroid() const {
    const std::size_t vc = vertex_count();
    if (vc == 0) return {0, 0, 0};
    Vec3 s{0, 0, 0};
    for (std::size_t k = 0; k < vc; ++k)
        for (int a = 0; a < 3; ++a) s[a] += positions_[3 * k + a];
    return {s[0] / double(vc), s[1] / double(vc), s[2] / double(vc)};
}

// Casts one ray and flips the answer at each triangle crossed: an odd number of crossings means
// inside. This presumes a closed surface.
bool TriMesh::contains_point(const Vec3& p) const {
    if (!tree_.root()) return false;
    std::vector<std::uint32_t> cands;
    tree_.raycast(p, kRay, cands);
    bool inside = false;
    for (auto c : cands) {
        const auto [t0, t1, t2] = tri(c);
        const Vec3 e1 = v::sub(t1, t0);
        const Vec3 e2 = v::sub(t2, t0);
        const Vec3 pv = v::cross(kRay, e2);
        const double det = v::dot(e1, pv);
        // The ray is nearly parallel to the triangle, or the triangle has almost no area, so
        // dividing by det would be meaningless.
        if (std::fabs(det) < 1e-9) continue;
        const double inv = 1.0 / det;
        const Vec3 tv = v::sub(p, t0);
        const double u = v::dot(tv, pv) * inv;
        if (u < 0 || u > 1) continue;
        const Vec3 qv = v::cross(tv, e1);
        const double w = v::dot(kRay, qv) * inv;
        if (w < 0 || u + w > 1) continue;
        // Only crossings ahead of p count; those behind it or at it are ignored.
        if (v::dot(e2, qv) * inv > 1e-9) inside = !inside;
    }
    return inside;
}

std::pair<double, Vec3> TriMesh::best_of(const std::vector<std::uint32_t>& cands,
                                         const Vec3& p) const {
    double best = kInf;
    Vec3 point = p;
    for (auto c : cands) {
        const auto [a, b, cc] = tri(c);
        const Vec3 q = closest_pt_point_triangle(p, a, b, cc);
        const double d2 = v::dist2(p, q);
        // Squared distances suffice for comparing, so one root is taken at the end. Ties keep the
        // earlier candidate, and an empty list returns infinity with p itself.
        if (d2 < best) {
            best = d2;
            point = q;
        }
    }
    return {std::sqrt(best), point};
}

std::pair<double, Vec3> TriMesh::best_of_all(const Vec3& p) const {
    std::vector<std::uint32_t> all(count_);
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    return best_of(all, p);
}

// Searches a cube around p, doubling its half-size until a triangle box is hit. Without triangles
// it returns infinity and p.
std::pair<double, Vec3> TriMesh::closest_on_surface(const Vec3& p) const {
    if (count_ == 0) return {kInf, p};
    double r = probe_seed_;
    std::vector<std::uint32_t> cands;
    for (int attempt = 0; attempt < 64; ++attempt) {
        cands.clear();
        tree_.query(cube_around(p, r), cands);
        if (cands.empty()) {
            r *= 2;
            continue;
        }
        const auto found = best_of(cands, p);
        // Triangles outside the cube are farther than r, so a find within r is final. With r = 1,
        // a triangle near a cube corner may be 1.6 away while an unseen one lies 1.2 away past a
        // face; the second query, at 1.6, catches both.
        if (found.first <= r) return found;
        // The best so far may not be the nearest: every nearer triangle lies within its distance.
        cands.clear();
        tree_.query(cube_around(p, found.first), cands);
        if (cands.empty()) return best_of_all(p);
        return best_of(cands, p);
    }
    return best_of_all(p);
}

// The separate flag is needed because an empty optional is also a finished answer. The first call
// writes to the mesh and must not run concurrently with other calls; the reference lives as long
// as the mesh.
const std::optional<Obb>& TriMesh::obb() const {
    if (!obb_done_) {
        obb_ = detect_obb(*this);
        obb_done_ = true;
    }
    return obb_;
}

// Checks corner regions and edge regions first, so the division for the interior is reached only
// when p projects inside. For a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.5,-1,0), d1 = 0.5,
// d3 = -0.5 and vc = -1, which selects edge ab at 0.5 / (0.5 + 0.5), giving (0.5,0,0).
Vec3 closest_pt_point_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 ab = v::sub(b, a);
    const Vec3 ac = v::sub(c, a);
    const Vec3 ap = v::sub(p, a);
    const double d1 = v::dot(ab, ap);
    const double d2 = v::dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec3 bp = v::sub(p, b);
    const double d3 = v::dot(ab, bp);
    const double d4 = v::dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return v::add(a, v::mul(ab, d1 / (d1 - d3)));
    const Vec3 cp = v::sub(p, c);
    const double d5 = v::dot(ab, cp);
    const double d6 = v::dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return v::add(a, v::mul(ac, d2 / (d2 - d6)));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return v::add(b, v::mul(v::sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    // The three values are unscaled barycentric weights. In the same triangle p = (0.25,0.25,1)
    // gives va = 0.5 and vb = vc = 0.25, hence (0.25,0.25,0).
    const double s = 1.0 / (va + vb + vc);
    return v::add(a, v::add(v::mul(ab, vb * s), v::mul(ac, vc * s)));
}

} // namespace tessik::clash
