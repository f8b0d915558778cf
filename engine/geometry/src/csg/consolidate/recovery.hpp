// Recovery from source: when the chosen consolidation fails the exact grid closure analysis
// while its input passes it, buckets whose triangles united into one region although they fall
// into separate groups of the plane are re-planned group by group from their own triangles, and
// the rebuild is accepted only if its grid summary equals the input's.
#pragma once

#include <optional>

#include "csg/consolidate/buckets.hpp"
#include "csg/consolidate/driver.hpp"
#include "csg/consolidate/plans.hpp"
#include "csg/consolidate/supported_cells.hpp"
#include "exact_topology.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::consolidate::recovery {

// The driver's last step, on a working result read where it lies; `prism_source` may be null.
// The rebuild (flag 1), or nothing when the working result stands: on every path that does not
// rebuild.
std::optional<Outcome> rebuild_closed_input(const Mesh& input, const Mesh& working,
                                            const BucketMap& buckets, plans::Planned planned,
                                            const supported_cells::Supported& supported,
                                            double unit_scale, const Mesh* prism_source);

// Re-plans every bucket whose retry geometry separates into exactly coplanar groups and emits
// again; the rebuild (flag 1) must match `reference` in every field, be weld-closed, have no worse
// signed boundary than the working result and no uncertified needle. Nothing otherwise.
std::optional<Outcome> rebuild_from_source(const Mesh& working, const BucketMap& buckets,
                                           plans::Planned& planned,
                                           const exact_topology::kernel_grid::GridSolid& reference,
                                           const supported_cells::Supported& supported,
                                           double unit_scale);

} // namespace tessik::geometry::csg::consolidate::recovery

namespace tessik::geometry::csg::consolidate::recovery::prism_source {

// The input with its thin triangles dropped, analysed, bucketed and planned.
struct Prepared {
    exact_topology::kernel_grid::GridSolid summary;
    plans::Planned planned;
    BucketMap buckets;
};

// Nothing when the input carries plane tags, the prism source needs degenerate clean-up, no thin
// triangle was dropped, the copy fails the grid analysis, or a supported plane's bucket changed.
std::optional<Prepared> prepare(const Mesh& input, const Mesh& prism, const BucketMap& buckets,
                                const supported_cells::Supported& supported, double unit_scale);

} // namespace tessik::geometry::csg::consolidate::recovery::prism_source
