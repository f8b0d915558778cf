#include "kernel/plane_weld/selection.hpp"

#include <cmath>

#include "kernel/coplanar.hpp"
#include "kernel/plane_weld/lift.hpp"

namespace tessik::geometry::kernel::plane_weld::selection {

std::optional<Face> Face::create(const Tri& t, const NearBand& scale) {
    const Point3& a = t[0];
    const Point3 u = {t[1][0] - a[0], t[1][1] - a[1], t[1][2] - a[2]};
    const Point3 v = {t[2][0] - a[0], t[2][1] - a[1], t[2][2] - a[2]};
    Face f;
    f.triangle = t;
    f.normal = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    f.normal_len2 =
        (f.normal[0] * f.normal[0] + f.normal[1] * f.normal[1]) + f.normal[2] * f.normal[2];
    if (!(f.normal_len2 > 0.0) || !std::isfinite(f.normal_len2)) return std::nullopt;
    f.tolerance2 = near_band::tol2(f.normal, scale);
    return f;
}

double Face::plane_offset(const Point3& q) const {
    const Point3& a = triangle[0];
    return ((q[0] - a[0]) * normal[0] + (q[1] - a[1]) * normal[1]) + (q[2] - a[2]) * normal[2];
}

bool Face::in_band(const Point3& q) const {
    const double l = plane_offset(q);
    return l * l / normal_len2 <= tolerance2;
}

bool Face::admits(const Point3& q, const Point3& lifted, const NearBand& scale, const RawKeySet& K,
                  double l) const {
    const double t = l / normal_len2;
    const Point3 foot = {q[0] - normal[0] * t, q[1] - normal[1] * t, q[2] - normal[2] * t};
    const Point3 e = {lifted[0] - foot[0], lifted[1] - foot[1], lifted[2] - foot[2]};
    const double e2 = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
    if (!std::isfinite(e2)) return false;
    if (e2 <= tolerance2) return true;
    if (!K.contains(vertex_bits(lifted))) return false;
    const double along = near_band::tol2(e, scale);
    return std::isfinite(along) && e2 <= along;
}

namespace {

// q's offset and squared distance against f when q lies off f's plane but within its band.
struct Near {
    double offset;
    double d2;
};
std::optional<Near> near_plane(const Face& f, const Point3& q) {
    const double l = f.plane_offset(q);
    if (l == 0.0) return std::nullopt;
    const double d2 = l * l / f.normal_len2;
    // A NaN distance is outside every band.
    if (!(d2 <= f.tolerance2)) return std::nullopt;
    return Near{l, d2};
}

} // namespace

std::optional<Selected> select(const Point3& q, std::span<const Face> faces, const NearBand& scale,
                               const RawKeySet& K) {
    const Face* nearest = nullptr;
    Near best{};
    for (const Face& f : faces) {
        const std::optional<Near> n = near_plane(f, q);
        if (n && (!nearest || n->d2 < best.d2)) {
            nearest = &f;
            best = *n;
        }
    }
    if (!nearest) return std::nullopt;
    const Selected chosen{nearest, best.offset};
    const std::optional<Point3> lifted = lift::exact_on_plane_weld(q, nearest->triangle);
    if (!lifted) return chosen;
    if (!nearest->admits(q, *lifted, scale, K, best.offset) || K.contains(vertex_bits(*lifted)) ||
        projected_finite_support(q, *nearest, faces))
        return chosen;
    // The nearest plane is admissible but the host does not cover q's projection there: a face
    // that does cover it is the better weld.
    std::optional<Selected> alternative;
    double alternative_d2 = 0.0;
    for (const Face& f : faces) {
        const std::optional<Near> n = near_plane(f, q);
        if (!n || (alternative && !(n->d2 < alternative_d2))) continue;
        if (!projects_into(f.triangle, q)) continue;
        const std::optional<Point3> l = lift::exact_on_plane_weld(q, f.triangle);
        if (!l || !f.admits(q, *l, scale, K, n->offset)) continue;
        alternative = Selected{&f, n->offset};
        alternative_d2 = n->d2;
    }
    return alternative ? alternative : chosen;
}

std::optional<Admitted> nearest_admitting(const Point3& q, std::span<const Face> faces,
                                          const NearBand& scale, const RawKeySet& K) {
    std::optional<Admitted> best;
    double best_d2 = 0.0;
    for (const Face& f : faces) {
        const std::optional<Near> n = near_plane(f, q);
        if (!n || (best && !(n->d2 < best_d2))) continue;
        const std::optional<Point3> l = lift::exact_on_plane_weld(q, f.triangle);
        if (!l || !f.admits(q, *l, scale, K, n->offset)) continue;
        best = Admitted{{&f, n->offset}, *l};
        best_d2 = n->d2;
    }
    return best;
}

bool projects_into(const Tri& t, const Point3& q) {
    int outside = 0;
    for (int k = 0; k < 3; ++k) {
        const double a = t[0][k], b = t[1][k], c = t[2][k];
        outside += (q[k] < a && q[k] < b && q[k] < c) || (q[k] > a && q[k] > b && q[k] > c);
    }
    return outside < 2 && coplanar::contains_projected_point(t, q);
}

bool projected_finite_support(const Point3& q, const Face& face, std::span<const Face> faces) {
    if (projects_into(face.triangle, q)) return true;
    const Tri& p = face.triangle;
    // Both tests are exact, so their order is free: containment first, because a corner that
    // does lie on the plane costs the plane test its exact stage.
    for (const Face& g : faces)
        if (projects_into(g.triangle, q) && lift::on_plane(g.triangle[0], p) &&
            lift::on_plane(g.triangle[1], p) && lift::on_plane(g.triangle[2], p))
            return true;
    return false;
}

} // namespace tessik::geometry::kernel::plane_weld::selection
