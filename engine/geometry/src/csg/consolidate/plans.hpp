// Region plans: every non-empty coplanar bucket becomes a `conform::PlanBucket`. Supported
// buckets keep their triangles raw (their certified needles also go to a side mesh, since
// emission drops needles from raw triangles); every other bucket is united in 2D and cleaned into
// regions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "csg/consolidate/buckets.hpp"
#include "csg/consolidate/conform/plan_bucket.hpp"
#include "csg/consolidate/supported_cells.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::consolidate::plans {

struct Planned {
    // Bucket indices planned through supported cells.
    std::unordered_set<std::uint32_t> supported_buckets;
    // The certified needle triangles of supported buckets, three vertices each.
    Mesh certified_mesh;
    // One per non-empty bucket, in key order.
    std::vector<conform::PlanBucket> plans;
};

// Buckets are numbered over the whole map in key order, empty ones included.
Planned build(const BucketMap& map, const PlaneKeySet& merged,
              const supported_cells::Supported& supported, double unit_scale);

} // namespace tessik::geometry::csg::consolidate::plans

namespace tessik::geometry::csg::consolidate::plan {

// Plans one bucket (at least one record). `use_tag` takes the first record's tag as the normal;
// with `retry` set a single triangle is polygonised too, no retry geometry is kept and
// `reference_area` replaces the computed one in the noise test.
conform::PlanBucket plan_one(std::span<const PlaneTri> records, bool use_tag,
                             std::uint32_t bucket_index, bool retry, double unit_scale,
                             double reference_area);

// True when all vertices of the records after the first are exactly coplanar with the first
// record's plane (exact orientation test).
bool coplanar_with_first(std::span<const PlaneTri> records);

// Whether every vertex of each group's records lies exactly on the plane of the group's first
// record. A group naming a record past the end is a caller's invariant break: a debug build
// stops, a release build reports the group as not certified.
std::vector<bool> certified_groups(std::span<const PlaneTri> records,
                                   std::span<const std::vector<std::size_t>> groups);

// The records of one group in the group's order; nothing (after a debug stop) when an index is
// past the end.
std::optional<std::vector<PlaneTri>> append_groups(std::span<const PlaneTri> records,
                                                   std::span<const std::size_t> group);

} // namespace tessik::geometry::csg::consolidate::plan

namespace tessik::geometry::csg::consolidate::plan::disjoint {

// Groups of rings (indices into subject then clip) whose quantised x intervals (or, failing two
// groups, y intervals) chain together; touching intervals join. Nothing when a ring is empty or
// not finite, or when neither axis separates. Groups are sorted, ring 0 in the first.
std::optional<std::vector<std::vector<std::size_t>>>
separated_groups(std::span<const ring_ops::Ring> subject, std::span<const ring_ops::Ring> clip);

} // namespace tessik::geometry::csg::consolidate::plan::disjoint
