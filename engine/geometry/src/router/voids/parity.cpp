#include "router/voids/parity.hpp"
#include "router/voids/vec3_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::geometry::router::voids::parity {

namespace {

using namespace vec3;

constexpr double DET_EPS = 1e-9;
constexpr double BARY_LO = -1e-9;
constexpr double BARY_HI = 1.000000001;
constexpr double FORWARD_EPS = 1e-9;
// A counted hit this close (in barycentric terms) to an edge is also seen by the neighbour.
constexpr double EDGE_BAND = 1e-9;

// Calls f(a, b, c) for every index triple whose three vertices exist; stops when f returns true.
template <class F>
bool any_triangle(const Mesh& mesh, F&& f) {
    const std::size_t vertices = mesh.positions.size() / 3;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1],
                            i2 = mesh.indices[t + 2];
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices) continue;
        if (f(vertex(mesh, i0), vertex(mesh, i1), vertex(mesh, i2))) return true;
    }
    return false;
}

struct Hit {
    bool hit = false;
    double u = 0.0, v = 0.0, t = 0.0;
};

// The steps of `ray_triangle` that read the origin, from s = origin - a and the triangle's
// edges, h = d x e2 and the determinant, which do not.
Hit hit_from(const Vec3& s, const Vec3& e1, const Vec3& e2, const Vec3& h, double det,
             const Vec3& d) {
    const double along_e1 = dot(s, h);
    // Most triangles lie far from the ray: with |u| above 2 before any rounding, the rounded
    // reciprocal and product still leave u outside the slack, so the division can wait.
    if (std::fabs(along_e1) > 2.0 * std::fabs(det)) return {};
    const double f = 1.0 / det;
    const double u = f * along_e1;
    if (!(u >= BARY_LO && u <= BARY_HI)) return {};
    const Vec3 q = cross(s, e1);
    const double v = f * dot(d, q);
    if (!(v >= BARY_LO) || !(u + v <= BARY_HI)) return {};
    return {true, u, v, f * dot(e2, q)};
}

// Moeller-Trumbore with inclusive barycentric slack; t is in units of |d|.
Hit ray_triangle(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& o, const Vec3& d) {
    const Vec3 e1 = sub(b, a), e2 = sub(c, a);
    const Vec3 h = cross(d, e2);
    const double det = dot(e1, h);
    if (!(std::fabs(det) >= DET_EPS)) return {};
    return hit_from(sub(o, a), e1, e2, h, det, d);
}

struct Cast {
    bool odd = false;
    // A counted hit lay within the slack of an edge or a vertex.
    bool on_edge = false;
};

// A hit ahead of the origin flips the parity of the cast.
void count(Cast& cast, const Hit& hit) {
    if (!hit.hit || !(hit.t > FORWARD_EPS)) return;
    cast.odd = !cast.odd;
    if (hit.u <= EDGE_BAND || hit.v <= EDGE_BAND || hit.u + hit.v >= 1.0 - EDGE_BAND)
        cast.on_edge = true;
}

Cast cast(const Mesh& mesh, const Vec3& o, const Vec3& d) {
    Cast out;
    any_triangle(mesh, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
        count(out, ray_triangle(a, b, c, o, d));
        return false;
    });
    return out;
}

struct VertexStats {
    std::size_t count = 0;
    Vec3 mean{};
};

VertexStats vertex_mean(const Mesh& mesh) {
    VertexStats out;
    const std::size_t n = mesh.positions.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 p = vertex(mesh, std::uint32_t(i));
        for (int k = 0; k < 3; ++k) out.mean[k] += p[k];
    }
    out.count = n;
    if (n > 0)
        for (double& m : out.mean) m /= double(n);
    return out;
}

// The parity of the cast along `direction`, cast again along the second, then the third direction
// while a counted hit lay on an edge or a vertex; `cast_along(d)` gives the odd and on-edge
// findings of one cast.
template <class CastAlong>
bool parity_of_casts(const CastAlong& cast_along, const Vec3& direction) {
    auto c = cast_along(direction);
    if (!c.on_edge) return c.odd;
    c = cast_along(PARITY_RAY_SECOND);
    if (!c.on_edge) return c.odd;
    return cast_along(PARITY_RAY_THIRD).odd;
}

// `cast` from every origin along d, in one pass: `ray_triangle`'s steps that do not read the
// origin are made once per triangle, the rest for each origin.
std::vector<Cast> casts(const Mesh& mesh, std::span<const Vec3> origins, const Vec3& d) {
    std::vector<Cast> out(origins.size());
    any_triangle(mesh, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
        const Vec3 e1 = sub(b, a), e2 = sub(c, a);
        const Vec3 h = cross(d, e2);
        const double det = dot(e1, h);
        if (!(std::fabs(det) >= DET_EPS)) return false;
        for (std::size_t i = 0; i < origins.size(); ++i)
            count(out[i], hit_from(sub(origins[i], a), e1, e2, h, det, d));
        return false;
    });
    return out;
}

} // namespace

bool parity_along(const Mesh& mesh, const Vec3& origin, const Vec3& direction) {
    return parity_of_casts([&](const Vec3& d) { return cast(mesh, origin, d); }, direction);
}

std::vector<bool> parities_along(const Mesh& mesh, std::span<const Vec3> origins,
                                 const Vec3& direction) {
    const std::vector<Cast> first = casts(mesh, origins, direction);
    std::vector<bool> out(origins.size());
    for (std::size_t i = 0; i < origins.size(); ++i) {
        bool made = false;
        out[i] = parity_of_casts(
            [&](const Vec3& d) {
                if (!made) {
                    made = true;
                    return first[i];
                }
                return cast(mesh, origins[i], d);
            },
            direction);
    }
    return out;
}

Prepared::Prepared(const Mesh& mesh) {
    corners_.reserve(mesh.indices.size() / 3);
    any_triangle(mesh, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
        corners_.push_back({a, sub(b, a), sub(c, a)});
        return false;
    });
}

// The steps of `ray_triangle` that do not read the origin, in its order and arithmetic; a
// triangle whose determinant it refuses is left out.
const Prepared::Facing& Prepared::along(const Vec3& d) const {
    const Vec3* fixed[3] = {&PARITY_RAY, &PARITY_RAY_SECOND, &PARITY_RAY_THIRD};
    std::size_t slot = 3;
    for (std::size_t k = 0; k < 3; ++k)
        if (*fixed[k] == d) slot = k;
    std::optional<Facing>& made = facing_[slot];
    if (slot == 3 && made && other_direction_ != d) made.reset();
    if (made) return *made;
    if (slot == 3) other_direction_ = d;
    made.emplace();
    for (int k = 0; k < 3; ++k) {
        made->a[k].reserve(corners_.size());
        made->h[k].reserve(corners_.size());
    }
    made->f.reserve(corners_.size());
    made->edges.reserve(corners_.size());
    for (const Corners& t : corners_) {
        const Vec3 h = cross(d, t.e2);
        const double det = dot(t.e1, h);
        if (!(std::fabs(det) >= DET_EPS)) continue;
        for (int k = 0; k < 3; ++k) {
            made->a[k].push_back(t.a[k]);
            made->h[k].push_back(h[k]);
        }
        made->f.push_back(1.0 / det);
        made->edges.push_back({t.e1, t.e2});
    }
    return *made;
}

// `cast` over the prepared triangles: the rest of `ray_triangle` for each. The first test, u in
// range, is made for a block of triangles at a time with the same arithmetic per triangle; the
// triangles that pass go on to the rest in their order.
Prepared::Cast Prepared::cast(const Vec3& o, const Vec3& d) const {
    Cast out;
    const Facing& t = along(d);
    constexpr std::size_t BLOCK = 64;
    std::array<double, BLOCK> us;
    const double *ax = t.a[0].data(), *ay = t.a[1].data(), *az = t.a[2].data();
    const double *hx = t.h[0].data(), *hy = t.h[1].data(), *hz = t.h[2].data();
    const double* f = t.f.data();
    for (std::size_t begin = 0; begin < t.size(); begin += BLOCK) {
        const std::size_t count = std::min(BLOCK, t.size() - begin);
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t i = begin + j;
            // sub(o, a) and f * dot(s, h), term by term.
            us[j] =
                f[i] * ((o[0] - ax[i]) * hx[i] + (o[1] - ay[i]) * hy[i] + (o[2] - az[i]) * hz[i]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            const double u = us[j];
            if (!(u >= BARY_LO && u <= BARY_HI)) continue;
            const std::size_t i = begin + j;
            const Vec3 s{o[0] - ax[i], o[1] - ay[i], o[2] - az[i]};
            const Vec3& e1 = t.edges[i][0];
            const Vec3& e2 = t.edges[i][1];
            const Vec3 q = cross(s, e1);
            const double v = f[i] * dot(d, q);
            if (!(v >= BARY_LO) || !(u + v <= BARY_HI)) continue;
            if (!(f[i] * dot(e2, q) > FORWARD_EPS)) continue;
            out.odd = !out.odd;
            if (u <= EDGE_BAND || v <= EDGE_BAND || u + v >= 1.0 - EDGE_BAND) out.on_edge = true;
        }
    }
    return out;
}

bool Prepared::parity_along(const Vec3& origin, const Vec3& direction) const {
    return parity_of_casts([&](const Vec3& d) { return cast(origin, d); }, direction);
}

bool axis_line_crosses_mesh(const Mesh& mesh, const Vec3& point, const Vec3& direction) {
    return any_triangle(mesh, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
        return ray_triangle(a, b, c, point, direction).hit;
    });
}

double engulf_probe_step(const Mesh& host) {
    const auto [lo, hi] = host.bounds();
    double smallest = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) smallest = std::min(smallest, double(hi[k]) - double(lo[k]));
    return std::clamp(0.001 * smallest, 1e-5, 0.001);
}

bool opening_engulfs_host_solid(const Mesh& host, const Mesh& opening) {
    if (host.indices.empty() || opening.indices.empty()) return false;
    const VertexStats stats = vertex_mean(host);
    if (stats.count == 0) return false;
    const Vec3 c = stats.mean;
    if (!parity_along(opening, c, PARITY_RAY)) return false;
    const double step = engulf_probe_step(host);
    for (std::size_t i = 0; i < stats.count; ++i) {
        const Vec3 v = vertex(host, std::uint32_t(i));
        const Vec3 to_c = sub(c, v);
        const double r = std::sqrt(dot(to_c, to_c));
        Vec3 probe = c;
        if (r > step)
            for (int k = 0; k < 3; ++k) probe[k] = v[k] + to_c[k] * step / r;
        if (!parity_along(opening, probe, PARITY_RAY)) return false;
    }
    return true;
}

bool opening_redundant_with_host(const Mesh& host, const Mesh& opening, const Vec3& direction) {
    const double len = std::sqrt(dot(direction, direction));
    if (!(len > 1e-12)) return false;
    const Vec3 u{direction[0] / len, direction[1] / len, direction[2] / len};
    const VertexStats stats = vertex_mean(opening);
    if (stats.count == 0) return false;
    const Vec3 c = stats.mean;
    if (axis_line_crosses_mesh(host, c, u)) return false;
    for (std::size_t i = 0; i < stats.count; ++i) {
        const Vec3 v = vertex(opening, std::uint32_t(i));
        const Vec3 probe{v[0] + 0.1 * (c[0] - v[0]), v[1] + 0.1 * (c[1] - v[1]),
                         v[2] + 0.1 * (c[2] - v[2])};
        if (axis_line_crosses_mesh(host, probe, u)) return false;
    }
    return true;
}

} // namespace tessik::geometry::router::voids::parity
