/*
 * Answers three questions about a list of soups: whether a point is inside one, whether a piece's
 * centroid lies on one, and whether all of them are closed. The constructor scans the coordinates
 * and fixes a box, a ray length, a scale and a finiteness flag per component. An inside probe
 * first clips a segment against the box, then takes candidate triangles from a hierarchy and
 * counts exact crossings. Surface scans borrow that same hierarchy, so whichever query needs it
 * first builds it. Caches and scratch lists change inside const methods.
 */
#include "kernel/arrangement/classify/components.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "exact_topology.hpp"
#include "kernel/arrangement/binary.hpp"
#include "kernel/arrangement/classify/surface.hpp"
#include "kernel/arrangement/ray_parity.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::arrangement::classify {

namespace {

constexpr double MAX = std::numeric_limits<double>::max();

Point3 along_ray(const Point3& p, double length) {
    return {p[0] + length * RAY_DIR[0], p[1] + length * RAY_DIR[1], p[2] + length * RAY_DIR[2]};
}

// Bounds count as inside. The negated comparison makes a NaN coordinate fail the test instead of
// slipping through.
bool in_box(const Point3& p, const broadphase::Aabb& box) {
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= box.min[a] && p[a] <= box.max[a])) return false;
    return true;
}

// Whether the segment p-q meets the box at all: slab clipping without slack. std::fmax and
// std::fmin pass over a NaN parameter.
bool segment_meets(const Point3& p, const Point3& q, const broadphase::Aabb& box) {
    double tmin = 0.0;
    double tmax = 1.0;
    for (int a = 0; a < 3; ++a) {
        const double u = q[a] - p[a];
        // A segment parallel to this slab would divide by zero below, so its fixed coordinate is
        // compared directly.
        if (u == 0.0) {
            if (p[a] < box.min[a] || p[a] > box.max[a]) return false;
            continue;
        }
        // Going from 0 to 4 against a slab from 1 to 2 gives 0.25 and 0.5. A segment running the
        // other way gives them in reverse order, hence the sorting before the interval is
        // narrowed.
        const double t0 = (box.min[a] - p[a]) / u;
        const double t1 = (box.max[a] - p[a]) / u;
        tmin = std::fmax(tmin, std::fmin(t0, t1));
        tmax = std::fmin(tmax, std::fmax(t0, t1));
        if (tmin > tmax) return false;
    }
    return true;
}

bool hits(const Point3& p, const Point3& q, const Tri& t) {
    return ray_parity::exact_seg_hits_tri(p, q, t[0], t[1], t[2]);
}

} // namespace

// Two passes are needed: the tolerance depends on the largest far value of the whole list, so no
// box can be grown before every component is scanned. The lazy vectors get their full size here
// and are not resized later, which keeps references into them valid.
BComponents::BComponents(std::span<const Soup> components)
    : components_(components), adjacency_(components.size()), rays_(components.size()) {
    far_.reserve(components.size());
    double largest_far = 1.0;
    finite_.reserve(components.size());
    scale_.reserve(components.size());
    for (const Soup& soup : components) {
        double largest = 1.0;
        bool finite = true;
        for (const Tri& t : soup)
            for (const Point3& c : t)
                for (double x : c) {
                    largest = std::fmax(largest, std::fabs(x));
                    // fmax passes over NaN, so `largest` alone would not reveal one; the flag
                    // records it separately.
                    finite = finite && std::isfinite(x);
                }
        finite_.push_back(finite ? 1 : 0);
        scale_.push_back(largest);
        far_.push_back(2.0 * largest + 1.0);
        largest_far = std::fmax(largest_far, far_.back());
    }
    // One tolerance serves all boxes, so a single distant component widens every box. It stays at
    // 2^-11 until some coordinate exceeds 255.5 in size, where far passes 512.
    const double tol = 4.0 * std::fmax(0x1p-22 * largest_far, 0x1p-13);
    boxes_.reserve(components.size());
    for (const Soup& soup : components) {
        broadphase::Aabb box{{MAX, MAX, MAX}, {-MAX, -MAX, -MAX}};
        for (const Tri& t : soup)
            for (const Point3& c : t)
                for (int a = 0; a < 3; ++a) {
                    box.min[a] = std::fmin(box.min[a], c[a]);
                    box.max[a] = std::fmax(box.max[a], c[a]);
                }
        for (int a = 0; a < 3; ++a) {
            box.min[a] -= tol;
            box.max[a] += tol;
        }
        boxes_.push_back(box);
    }
}

const finite_patch::AdjacentFaces& BComponents::adjacency(std::size_t k) const {
    return adjacency_[k].get(components_[k]);
}

// With coordinates up to 10 in a lone component, far is 21 and the limit about 4 x (10 + 21) =
// 124. Probes reaching further must not rely on this hierarchy.
const std::pair<Bvh, double>& BComponents::ray_cache(std::size_t k) const {
    if (!rays_[k]) {
        const broadphase::Aabb& box = boxes_[k];
        double m = 0.0;
        for (int a = 0; a < 3; ++a)
            m = std::fmax(m, std::fmax(std::fabs(box.min[a]), std::fabs(box.max[a])));
        const double limit = 4.0 * (m + far_[k]);
        Bvh bvh = Bvh::build(components_[k]);
        // Widened so that the f64 slab tests stay conservative for coordinates up to the limit.
        bvh.eps = std::fmax(bvh.eps, 0x1p-30 * limit);
        rays_[k].emplace(std::move(bvh), limit);
    }
    return *rays_[k];
}

// An empty component gets no hierarchy either, and the check stands first because `ray_cache`
// would build one.
surface::IndexedSoup BComponents::indexed(std::size_t k) const {
    const Soup& soup = components_[k];
    if (!finite_[k] || soup.empty()) return {soup, nullptr, scale_[k]};
    return {soup, &ray_cache(k).first, scale_[k]};
}

bool BComponents::component_inside(std::size_t k, const Point3& p) const {
    const broadphase::Aabb& box = boxes_[k];
    Point3 q = along_ray(p, far_[k]);
    // A segment that misses the box starts outside it, so p is outside the component and no
    // hierarchy is needed.
    if (!segment_meets(p, q, box)) return false;
    const Soup& soup = components_[k];
    // The slab test sorts its two parameters, so it can accept the inverted box of an empty
    // component; this check is what rejects it.
    if (soup.empty()) return false;
    // The ray must end outside the box for parity to mean anything. With largest coordinate 10,
    // far is 21, and a probe from (0, -5, -10) ends near (6.3, 6.7, 6.3), still inside. Adding the
    // distance to the nearest upper face, about 25.8 here, carries z to about 26. Upper faces
    // suffice because RAY_DIR is positive on every axis.
    if (in_box(q, box)) {
        const double extra =
            std::min({(box.max[0] - p[0]) / RAY_DIR[0], (box.max[1] - p[1]) / RAY_DIR[1],
                      (box.max[2] - p[2]) / RAY_DIR[2]});
        q = along_ray(p, far_[k] + extra);
    }
    const auto& [bvh, limit] = ray_cache(k);
    double reach = 0.0;
    for (int a = 0; a < 3; ++a)
        reach = std::fmax(reach, std::fmax(std::fabs(p[a]), std::fabs(q[a])));
    std::size_t crossings = 0;
    if (limit >= reach) {
        // The soup is not empty, so the hierarchy has a root.
        candidates_.clear();
        bvh.descend_ray(bvh.root, p, q, candidates_);
        for (std::uint32_t i : candidates_) crossings += hits(p, q, soup[i]) ? 1 : 0;
    } else {
        // Beyond the limit the widened slabs no longer cover rounding: count every triangle.
        for (const Tri& t : soup) crossings += hits(p, q, t) ? 1 : 0;
    }
    return crossings % 2 == 1;
}

// Parity is taken per component, not over the whole list: a point inside two overlapping
// components would otherwise see an even total and count as outside.
bool BComponents::inside(const Point3& p) const {
    for (std::size_t k = 0; k < components_.size(); ++k)
        if (component_inside(k, p)) return true;
    return false;
}

bool BComponents::on_boundary(const Arrangement& arrangement,
                              const std::array<std::uint32_t, 3>& ids) const {
    auto centroid = surface::BoundaryCentroid::make(arrangement, ids);
    if (!centroid) return false;
    for (std::size_t k = 0; k < components_.size(); ++k) {
        if (budget::tripped()) return false;
        if (centroid->on_surface(indexed(k), surface_candidates_)) return true;
    }
    return false;
}

// The optional keeps "not computed yet" apart from a stored false, so a negative answer is not
// recomputed either.
bool BComponents::all_closed() const {
    if (!all_closed_) {
        all_closed_ = std::all_of(components_.begin(), components_.end(), [](const Soup& soup) {
            return exact_topology::strict_closed(soup);
        });
    }
    return *all_closed_;
}

} // namespace tessik::geometry::kernel::arrangement::classify
