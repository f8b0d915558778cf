#include "kernel/plane_weld/selection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kernel/coplanar.hpp"
#include "kernel/plane_weld/lift.hpp"
#include "tessik/geometry/flat_map.hpp"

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

namespace {

// Every face in order, or those of `among` in its order.
struct FaceList {
    std::span<const Face> faces;
    const std::span<const std::uint32_t>* among = nullptr;

    template <class F>
    void each(F&& f) const {
        if (!among) {
            for (const Face& face : faces) f(face);
            return;
        }
        for (const std::uint32_t i : *among) f(faces[i]);
    }
};

std::optional<Selected> select_in(const Point3& q, const FaceList& list, const NearBand& scale,
                                  const RawKeySet& K) {
    const Face* nearest = nullptr;
    Near best{};
    list.each([&](const Face& f) {
        const std::optional<Near> n = near_plane(f, q);
        if (n && (!nearest || n->d2 < best.d2)) {
            nearest = &f;
            best = *n;
        }
    });
    if (!nearest) return std::nullopt;
    const Selected chosen{nearest, best.offset};
    const std::optional<Point3> lifted = lift::exact_on_plane_weld(q, nearest->triangle);
    if (!lifted) return chosen;
    if (!nearest->admits(q, *lifted, scale, K, best.offset) || K.contains(vertex_bits(*lifted)) ||
        projected_finite_support(q, *nearest, list.faces))
        return chosen;
    // The nearest plane is admissible but the host does not cover q's projection there: a face
    // that does cover it is the better weld.
    std::optional<Selected> alternative;
    double alternative_d2 = 0.0;
    list.each([&](const Face& f) {
        const std::optional<Near> n = near_plane(f, q);
        if (!n || (alternative && !(n->d2 < alternative_d2))) return;
        if (!projects_into(f.triangle, q)) return;
        const std::optional<Point3> l = lift::exact_on_plane_weld(q, f.triangle);
        if (!l || !f.admits(q, *l, scale, K, n->offset)) return;
        alternative = Selected{&f, n->offset};
        alternative_d2 = n->d2;
    });
    return alternative ? alternative : chosen;
}

std::optional<Admitted> nearest_admitting_in(const Point3& q, const FaceList& list,
                                             const NearBand& scale, const RawKeySet& K) {
    std::optional<Admitted> best;
    double best_d2 = 0.0;
    list.each([&](const Face& f) {
        const std::optional<Near> n = near_plane(f, q);
        if (!n || (best && !(n->d2 < best_d2))) return;
        const std::optional<Point3> l = lift::exact_on_plane_weld(q, f.triangle);
        if (!l || !f.admits(q, *l, scale, K, n->offset)) return;
        best = Admitted{{&f, n->offset}, *l};
        best_d2 = n->d2;
    });
    return best;
}

// Faces whose normal's one component is at least this in magnitude, whose corners and band are
// finite and whose band's reach is below the largest, are indexed: the band test of a point
// beyond the index's reach then runs in the normal range of doubles.
constexpr double LEAST_INDEXED_NORMAL = 0x1p-100;
constexpr double LARGEST_INDEXED_COORDINATE = 0x1p400;
// Below any reach that matters, and above what underflows: a point this far from a plane, with
// a normal component of at least LEAST_INDEXED_NORMAL, has an offset whose square is normal.
constexpr double SMALLEST_REACH = 0x1p-400;

} // namespace

FaceIndex::FaceIndex(std::span<const Face> faces) {
    std::array<double, 3> widest{};
    // Per axis: each face's plane, numbered by the bits of its coordinate in first-seen order.
    std::array<FlatMap<std::uint64_t, std::uint32_t, MultiplyHash>, 3> group_of;
    std::array<std::vector<std::uint32_t>, 3> face_group, face_id;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        const auto id = static_cast<std::uint32_t>(i);
        int axis = -1, zeros = 0;
        for (int k = 0; k < 3; ++k) {
            if (f.normal[k] == 0.0)
                ++zeros;
            else
                axis = k;
        }
        bool indexed = zeros == 2 && std::fabs(f.normal[axis]) >= LEAST_INDEXED_NORMAL &&
                       std::isfinite(f.tolerance2) && f.tolerance2 >= 0.0 &&
                       f.tolerance2 <= LARGEST_INDEXED_COORDINATE;
        for (const Point3& p : f.triangle)
            for (const double c : p)
                indexed = indexed && std::fabs(c) <= LARGEST_INDEXED_COORDINATE;
        if (!indexed) {
            others_.push_back(id);
            continue;
        }
        const auto k = static_cast<std::size_t>(axis);
        const double at = f.triangle[0][k];
        bool inserted = false;
        std::uint32_t& group =
            group_of[k].find_or_insert(std::bit_cast<std::uint64_t>(at), inserted);
        if (inserted) {
            group = static_cast<std::uint32_t>(planes_[k].size());
            planes_[k].push_back({at, 0, 0});
        }
        ++planes_[k][group].end;
        face_group[k].push_back(group);
        face_id[k].push_back(id);
        widest[k] = std::max(widest[k], f.tolerance2);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        // Each plane's faces in one run, in face order; the planes in the order of their
        // coordinate.
        std::vector<Plane>& planes = planes_[k];
        std::uint32_t next = 0;
        for (Plane& plane : planes) {
            plane.begin = next;
            next += plane.end;
            plane.end = plane.begin;
        }
        faces_[k].resize(next);
        for (std::size_t j = 0; j < face_id[k].size(); ++j)
            faces_[k][planes[face_group[k][j]].end++] = face_id[k][j];
        std::sort(planes.begin(), planes.end(),
                  [](const Plane& a, const Plane& b) { return a.at < b.at; });
        // Twice the widest band, widened past the square root's rounding.
        reach_[k] = 2.0 * std::sqrt(widest[k]) * (1.0 + 0x1p-40) + SMALLEST_REACH;
    }
}

bool FaceIndex::candidates(const Point3& q, std::vector<std::uint32_t>& out) const {
    out.clear();
    for (const double c : q)
        if (!(std::fabs(c) <= LARGEST_INDEXED_COORDINATE)) return false;
    out = others_;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::vector<Plane>& planes = planes_[k];
        if (planes.empty()) continue;
        // Rounded outwards, so that every plane within the reach is read.
        const double lo = std::nextafter(q[k] - reach_[k], -INFINITY);
        const double hi = std::nextafter(q[k] + reach_[k], INFINITY);
        auto it = std::lower_bound(planes.begin(), planes.end(), lo,
                                   [](const Plane& p, double v) { return p.at < v; });
        for (; it != planes.end() && it->at <= hi; ++it) {
            // A plane through q gives it an offset of exactly zero, which no band takes: the
            // faces of the plane a corner lies on, often most of the host, are not asked.
            if (it->at == q[k]) continue;
            // Each plane's faces are in order: merged in, the list stays in order.
            const std::size_t middle = out.size();
            out.insert(out.end(), faces_[k].begin() + it->begin, faces_[k].begin() + it->end);
            std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(middle),
                               out.end());
        }
    }
    return true;
}

std::optional<Selected> select(const Point3& q, std::span<const Face> faces, const NearBand& scale,
                               const RawKeySet& K) {
    return select_in(q, FaceList{faces}, scale, K);
}

std::optional<Selected> select(const Point3& q, std::span<const Face> faces,
                               std::span<const std::uint32_t> among, const NearBand& scale,
                               const RawKeySet& K) {
    return select_in(q, FaceList{faces, &among}, scale, K);
}

std::optional<Admitted> nearest_admitting(const Point3& q, std::span<const Face> faces,
                                          const NearBand& scale, const RawKeySet& K) {
    return nearest_admitting_in(q, FaceList{faces}, scale, K);
}

std::optional<Admitted> nearest_admitting(const Point3& q, std::span<const Face> faces,
                                          std::span<const std::uint32_t> among,
                                          const NearBand& scale, const RawKeySet& K) {
    return nearest_admitting_in(q, FaceList{faces, &among}, scale, K);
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
