// Seam conformity. Each plan is polygonised in its own frame, so where two planes meet, a vertex
// that one plan keeps on that line has to appear in the neighbour's rings too, or the output gets
// T-junctions. All vertices used by any plan are collected in a seam map; every plan then routes
// its working rings and raw triangles through the seam vertices lying in its plane: points lost to
// welding come back, ring vertices close to a seam vertex snap onto it, and seam vertices on a ring
// edge are spliced in. Tolerances: 1e-5 from the plane, 1e-4 in the plan's 2D frame.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "csg/consolidate/conform/plan_bucket.hpp"

namespace tessik::geometry::csg::consolidate::conform {

// Coordinates times 10,000, nearest integer (halves away from zero), saturating.
using SeamKey = std::array<std::int64_t, 3>;

struct SeamVert {
    // The first position seen with the key.
    Point3d position{};
    // How many distinct plans use the key. Plans are visited in order, so counting changes of plan
    // is enough.
    std::uint32_t plan_count = 0;
    std::uint32_t first_plan = 0;
    std::uint32_t last_plan = 0;
};

// The seam vertices by key, ordered by x first, so that a plan can query the slab of world x it
// covers. Made once and then only read: a sorted array, which a plan's x range reads in one run.
class SeamMap {
public:
    using value_type = std::pair<SeamKey, SeamVert>;
    using const_iterator = std::vector<value_type>::const_iterator;

    SeamMap() = default;
    // Entries with distinct keys, in key order.
    explicit SeamMap(std::vector<value_type> sorted) : entries_(std::move(sorted)) {}

    std::size_t size() const { return entries_.size(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    // The first entry whose key is not below `key`.
    const_iterator lower_bound(const SeamKey& key) const {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const value_type& e, const SeamKey& k) { return e.first < k; });
    }
    // The vertex of `key`, or null.
    const SeamVert* find(const SeamKey& key) const {
        const const_iterator it = lower_bound(key);
        return it != entries_.end() && it->first == key ? &it->second : nullptr;
    }

private:
    std::vector<value_type> entries_;
};

SeamKey seam_key(const Point3d& p);

// Raw-triangle vertices, then region outer and hole points lifted to 3D, plan by plan.
SeamMap build_seam_map(std::span<const PlanBucket> plans);

// Conforms every plan against the seam map; true when anything changed.
bool conform_plans(std::span<PlanBucket> plans, const SeamMap& seams);

// The seam map's entries in the order of each coordinate's key. A plan reads the seam vertices
// of its x range, and a long plan's range can hold most of the map; with these it reads the
// narrowest slab along x, y or z that holds every vertex it can take.
class SeamSlabs {
public:
    using Entry = SeamMap::value_type;
    explicit SeamSlabs(const SeamMap& seams);

    // The entries whose key along `axis` lies within [lo, hi]; along x, in map order.
    std::span<const Entry* const> slab(int axis, std::int64_t lo, std::int64_t hi) const;

private:
    std::array<std::vector<const Entry*>, 3> by_axis_;
    // The entries' keys along each axis, in the order of `by_axis_`: searched in place of the
    // entries, which lie all over the map's nodes.
    std::array<std::vector<std::int64_t>, 3> keys_;
};

// The seam vertices the plan conforms to, projected into its frame, in map order: those whose
// key lies in the plan's x range (one key step wider), within 1e-5 of its plane and within 1e-4
// of its box. `raw` gets them all when the plan has raw triangles, `region` those that another
// plan uses too. With `slabs`, the narrowest slab that holds them all is read in place of the x
// range; the targets are the same.
void plan_targets(const PlanBucket& plan, const SeamMap& seams, const SeamSlabs* slabs,
                  std::vector<Point2d>& raw, std::vector<Point2d>& region);

// Inserts into each edge the targets within 1e-4 of it and more than 1e-4 from its ends (along
// the edge), in order along the edge, one per 1e-4; true when something was inserted.
bool conform_ring(Ring& ring, std::span<const Point2d> targets);

} // namespace tessik::geometry::csg::consolidate::conform

namespace tessik::geometry::csg::consolidate::conform::snap {

// Moves each ring vertex onto the nearest target within 1e-4 in both coordinates (when their
// lifted positions differ in single precision and no other vertex of the ring is that close to
// the target); true when a vertex moved.
bool snap_near_duplicates(Ring& ring, std::span<const Point2d> targets, const Point3d& origin,
                          const Point3d& u, const Point3d& v);

} // namespace tessik::geometry::csg::consolidate::conform::snap

namespace tessik::geometry::csg::consolidate::conform::restore {

// Puts back, last drop first, each welded-away point that a target stands for, next to its kept
// point; true when the ring's length changed.
bool restore_welded(Ring& ring, std::span<const ring_ops::Welded> welds,
                    std::span<const Point2d> targets);

} // namespace tessik::geometry::csg::consolidate::conform::restore

namespace tessik::geometry::csg::consolidate::conform::raw {

// Splits the plan's raw triangles at the targets and re-fans the changed ones, keeping their
// winding; sets the plan's conformed raw triangles and returns true when one changed.
bool conform_raw_triangles(PlanBucket& plan, std::span<const Point2d> targets);

} // namespace tessik::geometry::csg::consolidate::conform::raw
