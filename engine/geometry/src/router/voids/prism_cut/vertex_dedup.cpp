#include "router/voids/prism_cut/vertex_dedup.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/saturating.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

using CellKey = std::array<std::int64_t, 3>;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// Points bucketed by cell, each bucket a list in insertion order threaded through `next`, so
// inserting allocates nothing per point once the vectors have grown.
class PointGrid {
public:
    PointGrid(double cell, std::size_t points) : cell_(cell) {
        // A cut's triangles bring their own corners, so a position is listed about six times
        // and the cells are far fewer than the points; room for a cell per point was a fresh
        // table several times the cut's size at every cut. A grid of more cells grows.
        buckets_.reserve(points / 4 + 16);
        points_.reserve(points);
        next_.reserve(points);
    }

    CellKey key_of(const Vec3d& p) const {
        return {math::saturate_to_i64(std::floor(p.x / cell_)),
                math::saturate_to_i64(std::floor(p.y / cell_)),
                math::saturate_to_i64(std::floor(p.z / cell_))};
    }

    void insert(const Vec3d& p) {
        const auto id = static_cast<std::uint32_t>(points_.size());
        points_.push_back(p);
        next_.push_back(NONE);
        bool inserted = false;
        Bucket& b = buckets_.find_or_insert(key_of(p), inserted);
        if (inserted) {
            b.head = id;
        } else {
            next_[b.tail] = id;
        }
        b.tail = id;
    }

    // The first point within r of p in the 27-cell search order, replaced only by a strictly
    // nearer one. A cell is four radii wide, so along each axis a point within r of p lies in
    // p's own cell or in the one neighbour whose face p is near: the other neighbours hold no
    // candidate and are not probed, which leaves the order of the candidates as it was.
    const Vec3d* nearest_within(const Vec3d& p, double r) const {
        const CellKey k = key_of(p);
        std::array<Offsets, 3> axes;
        axes[0] = offsets(p.x);
        axes[1] = offsets(p.y);
        axes[2] = offsets(p.z);
        const double r2 = r * r;
        const Vec3d* best = nullptr;
        double best_d2 = 0.0;
        for (std::int64_t i = axes[0].first; i <= axes[0].last; ++i)
            for (std::int64_t j = axes[1].first; j <= axes[1].last; ++j)
                for (std::int64_t l = axes[2].first; l <= axes[2].last; ++l) {
                    const Bucket* b = buckets_.find({k[0] + i, k[1] + j, k[2] + l});
                    if (b == nullptr) continue;
                    for (std::uint32_t q = b->head; q != NONE; q = next_[q]) {
                        const Vec3d d = points_[q] - p;
                        const double d2 = dot(d, d);
                        if (!(d2 <= r2)) continue;
                        if (best == nullptr || d2 < best_d2) {
                            best = &points_[q];
                            best_d2 = d2;
                        }
                    }
                }
        return best;
    }

private:
    struct Offsets {
        std::int64_t first = -1;
        std::int64_t last = 1;
    };

    // The neighbour offsets along one axis that may hold a point within r of coordinate c. The
    // radius is a quarter of a cell; the margin of 1/16 cell covers the rounding of the
    // divisions many times over while the cell index stays below 2^40, where one step of the
    // quotient is at most 2^-12 cells. Anywhere else, and for values that are not finite, all
    // three are probed.
    Offsets offsets(double c) const {
        const double x = c / cell_;
        if (!std::isfinite(cell_) || !(std::fabs(x) < 1099511627776.0)) return {};
        const double f = x - std::floor(x);
        Offsets o{0, 0};
        if (f < 0.3125) o.first = -1;
        if (f > 0.6875) o.last = 1;
        return o;
    }

    struct Bucket {
        std::uint32_t head = NONE;
        std::uint32_t tail = NONE;
    };
    double cell_;
    // Only looked up, never walked: the cheap hash serves.
    FlatMap<CellKey, Bucket, MultiplyHash> buckets_;
    std::vector<Vec3d> points_;
    std::vector<std::uint32_t> next_;
};

Vec3d at(const std::vector<float>& positions, std::size_t v) {
    return {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
}

void widen_scale(double& s, const Vec3d& p, const std::array<double, 3>& offset) {
    for (const double c : {p.x + offset[0], p.y + offset[1], p.z + offset[2]})
        if (!std::isnan(c)) s = std::max(s, std::fabs(c));
}

// Whether the snapping would find nothing to move: along each axis any two distinct coordinates
// of the host's vertices and the used cut vertices lie at least 3r apart (bit-identical ones are
// one coordinate; -0 and +0 are not). Two points that differ then differ by more than 2r along
// some axis, so their rounded squared distance is at least 4r^2 and outside the radius, and a
// point within the radius of another is equal to it and snaps onto its own value. A cut made of
// the host's corners and a few opening planes, as a box cut through a box is, passes with a
// handful of coordinates per axis; more than `SPOTS` of them, or any that is not finite, is left
// to the grid.
class ApartCoordinates {
public:
    explicit ApartCoordinates(double r) : gap_(3.0 * r) {}

    bool add(const float* p) {
        for (int k = 0; k < 3; ++k)
            if (!add_on(k, p[k])) return false;
        return true;
    }

private:
    static constexpr std::size_t SPOTS = 16;

    bool add_on(int k, float c) {
        if (!std::isfinite(c)) return false;
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(c);
        const double x = c;
        for (std::size_t i = 0; i < count_[k]; ++i) {
            if (bits_[k][i] == bits) return true;
            if (!(std::fabs(x - values_[k][i]) >= gap_)) return false;
        }
        if (count_[k] == SPOTS) return false;
        values_[k][count_[k]] = x;
        bits_[k][count_[k]++] = bits;
        return true;
    }

    double gap_;
    std::array<std::array<double, SPOTS>, 3> values_{};
    std::array<std::array<std::uint32_t, SPOTS>, 3> bits_{};
    std::array<std::size_t, 3> count_{};
};

bool nothing_to_snap(const Mesh& cut, const Mesh& host, const std::vector<bool>& used, double r) {
    if (!(std::isfinite(r) && r > 0.0)) return false;
    ApartCoordinates apart(r);
    const std::size_t host_vertices = host.positions.size() / 3;
    for (std::size_t v = 0; v < host_vertices; ++v)
        if (!apart.add(host.positions.data() + 3 * v)) return false;
    const std::size_t vertices = cut.positions.size() / 3;
    for (std::size_t v = 0; v < vertices; ++v)
        if (used[v] && !apart.add(cut.positions.data() + 3 * v)) return false;
    return true;
}

} // namespace

bool snap_cut_vertices_within(Mesh& cut, const Mesh& host, bool world) {
    if (cut.positions.size() < 3) return false;
    const std::size_t vertices = cut.positions.size() / 3;
    std::vector<bool> used(vertices, false);
    for (const std::uint32_t i : cut.indices)
        if (i < vertices) used[i] = true;

    const std::array<double, 3> offset = world ? host.origin : std::array<double, 3>{};
    double s = 1.0;
    const std::size_t host_vertices = host.positions.size() / 3;
    for (std::size_t v = 0; v < host_vertices; ++v) widen_scale(s, at(host.positions, v), offset);
    for (std::size_t v = 0; v < vertices; ++v)
        if (used[v]) widen_scale(s, at(cut.positions, v), offset);
    const double r = s * 4.76837158203125e-07;
    if (nothing_to_snap(cut, host, used, r)) return false;
    // Four radii per cell: the 27 cells around a point always cover its whole radius.
    PointGrid grid(std::max(4.0 * r, std::numeric_limits<double>::min()), host_vertices + vertices);

    // Every read of the host comes before the first write, and a cut vertex is read only before
    // it is written itself: snapping in place reads what a copy would have.
    for (std::size_t v = 0; v < host_vertices; ++v) grid.insert(at(host.positions, v));
    bool changed = false;
    for (std::size_t v = 0; v < vertices; ++v) {
        if (!used[v]) continue;
        const Vec3d p = at(cut.positions, v);
        if (const Vec3d* q = grid.nearest_within(p, r)) {
            float* c = cut.positions.data() + 3 * v;
            const std::array<float, 3> snapped = {
                static_cast<float>(q->x), static_cast<float>(q->y), static_cast<float>(q->z)};
            for (int k = 0; k < 3; ++k) {
                changed = changed || c[k] != snapped[k];
                c[k] = snapped[k];
            }
        } else {
            grid.insert(p);
        }
    }
    return changed;
}

Mesh dedup_cut_vertices_within(const Mesh& cut, const Mesh& host, bool world) {
    Mesh out = cut;
    snap_cut_vertices_within(out, host, world);
    return out;
}

} // namespace tessik::geometry::router::voids::prism_cut
