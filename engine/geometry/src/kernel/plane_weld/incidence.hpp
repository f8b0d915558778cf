// The host planes that a moving vertex already shares exactly: a triangle through the vertex
// that overlaps a host triangle with positive area in the host's own plane keeps the vertex on
// that plane, so a weld target must stay on it.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "kernel/broadphase.hpp"
#include "kernel/near_band.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::plane_weld {

struct ExactFaceIncidences {
    // Canonical vertex key -> host triangle numbers, without repeats, in the order found.
    std::unordered_map<RawKey, std::vector<std::uint32_t>, RawKeyHash> planes;

    static ExactFaceIncidences create(std::span<const Tri> moving, std::span<const Tri> host);
    // The same over a box hierarchy of `host` the caller holds.
    static ExactFaceIncidences create(std::span<const Tri> moving, std::span<const Tri> host,
                                      const broadphase::LazyBvh& host_boxes);

    // The target lies exactly on the plane of every host triangle listed for the source (true
    // for a source with none).
    bool admits(const Point3& source, const Point3& target, std::span<const Tri> host) const;
};

} // namespace tessik::geometry::kernel::plane_weld
