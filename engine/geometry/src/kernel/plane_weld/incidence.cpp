/*
 * Finds the host triangles each moving vertex is already held to, and checks a proposed move
 * against them. For each moving triangle, create takes candidates from the box hierarchy, keeps
 * the coplanar ones that overlap it with positive area, and lists their numbers under all three
 * vertex keys. admits then looks up the source and tests the target against each listed plane. The
 * lists hold indices, so admits must be given the same host order that create read.
 */
#include "kernel/plane_weld/incidence.hpp"

#include <algorithm>

#include "invariant.hpp"
#include "kernel/broadphase.hpp"
#include "kernel/plane_weld/lift.hpp"
#include "kernel/predicates.hpp"
#include "kernel/retriangulate.hpp"

namespace tessik::geometry::kernel::plane_weld {

namespace {

// Some edge of `a` (in the projection dropping `axis`, where `a` runs with orientation `side`)
// has no corner of `b` strictly on its inner side: touching counts as separated.
bool separated_by_an_edge_of(const Tri& a, Sign side, const Tri& b, std::uint8_t axis) {
    // Two triangles in one plane have disjoint interiors exactly when the line along some edge of
    // one of them parts them, so the caller has to run this both ways round.
    for (int i = 0; i < 3; ++i) {
        bool inner = false;
        for (const Point3& p : b)
            if (predicates::orient2d(a[i], a[(i + 1) % 3], p, axis) == side) {
                inner = true;
                break;
            }
        if (!inner) return true;
    }
    return false;
}

} // namespace

ExactFaceIncidences ExactFaceIncidences::create(std::span<const Tri> moving,
                                                std::span<const Tri> host) {
    return create(moving, host, broadphase::LazyBvh(host));
}

ExactFaceIncidences ExactFaceIncidences::create(std::span<const Tri> moving,
                                                std::span<const Tri> host,
                                                const broadphase::LazyBvh& bvh) {
    ExactFaceIncidences out;
    if (bvh.empty()) return out;
    std::vector<std::uint32_t> candidates;
    for (const Tri& t : moving) {
        candidates.clear();
        bvh.descend(broadphase::tri_aabb(t), candidates);
        // Ascending host numbers make the order within each list independent of how the hierarchy
        // is walked.
        std::sort(candidates.begin(), candidates.end());
        for (const std::uint32_t h : candidates) {
            if (h >= host.size()) {
                invariant_broken("internal error: host triangle number out of bounds");
                return out;
            }
            const Tri& H = host[h];
            if (!lift::on_plane(t[0], H) || !lift::on_plane(t[1], H) || !lift::on_plane(t[2], H))
                continue;
            const auto [axis, host_side] = retriangulate::projection_axis(H[0], H[1], H[2]);
            if (axis == retriangulate::DEGENERATE_AXIS) continue;
            const Sign side =
                predicates::orient2d_any(Explicit{t[0]}, Explicit{t[1]}, Explicit{t[2]}, axis);
            // t already lies in H's plane, and that plane keeps its area in this projection, so
            // Zero means that t itself has no area.
            if (side == Sign::Zero) continue;
            if (separated_by_an_edge_of(H, host_side, t, axis) ||
                separated_by_an_edge_of(t, side, H, axis))
                continue;
            // A vertex used by several moving triangles can meet the same host triangle again,
            // hence the search before h is added.
            for (const Point3& p : t) {
                std::vector<std::uint32_t>& list = out.planes[canonical_bits(p)];
                if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
            }
        }
    }
    return out;
}

bool ExactFaceIncidences::admits(const Point3& source, const Point3& target,
                                 std::span<const Tri> host) const {
    const auto it = planes.find(canonical_bits(source));
    if (it == planes.end()) return true;
    for (const std::uint32_t h : it->second)
        if (!lift::on_plane(target, host[h])) return false;
    return true;
}

} // namespace tessik::geometry::kernel::plane_weld
