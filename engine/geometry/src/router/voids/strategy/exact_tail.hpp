// The exact cutter tail of the wall-local frame step: the openings no cheaper strategy cut are
// subtracted with the exact kernel, grouped openings in one call, the others one by one with the
// axis-aligned rectangular clip as the fallback of a failed single cut.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::csg {
struct ClippingProcessor;
}
namespace tessik::geometry::program::execute {
class Execution;
}

namespace tessik::geometry::router::voids {

struct VoidContext;

namespace prepare {

struct PreparedCutters {
    // Every box cutter of the input as a mesh cutter holding its (extended) box mesh.
    std::vector<CutterKind> boxes;
    // The input's framed cutters and its mesh cutters that are not malformed.
    std::vector<const CutterKind*> refs;

    // The tail's cutter list: `boxes` in order, then `refs` in order.
    std::vector<const CutterKind*> list() const;
};

// The context's merged cutters as the tail cuts them; `host_min` and `host_max` are the host's
// box in the cutters' coordinates.
PreparedCutters cutters(const program::execute::Execution& execution, const VoidContext& context,
                        const Vec3& host_min, const Vec3& host_max);

} // namespace prepare

// One planned batch: (cutter index, batch cutter) pairs.
using BatchGroup = std::vector<std::pair<std::size_t, Mesh>>;

struct ExactState {
    // One per cutter; set once the opening needs no further work.
    std::vector<bool> consumed;
    std::vector<BatchGroup> groups;
    // The members of groups with at least two members.
    std::unordered_map<std::size_t, std::size_t> group_of;
    bool host_changed = false;

    // Groups cutters whose grown batch-cutter boxes are pairwise apart, first fit in list order;
    // groups of one are dropped. `inner_min`/`inner_max` is the inner host box.
    void plan_groups(const Mesh& host, std::span<const CutterKind* const> cutters,
                     double min_volume, const Vec3& inner_min, const Vec3& inner_max);
};

struct TailContext {
    program::execute::Execution& execution;
    csg::ClippingProcessor& clipper;
    // The host box at the start of the tail; it stays fixed while the host is cut.
    Vec3 host_min{};
    Vec3 host_max{};
    // When the host was subdivided for the tail: its index count before subdivision. The
    // admission floor of a cut never counts more indices than this, since consolidation shrinks
    // a cut result back towards the unrefined host.
    std::optional<std::size_t> admission_indices;
};

struct ExactTail {
    Mesh host;
    std::vector<const CutterKind*> cutters;
    ExactState state;

    // The host cut as far as it could be, and whether any cut changed it.
    std::pair<Mesh, bool> run(const TailContext& context) &&;
};

namespace exact_tail {

// Direction hint of a cutter: a framed cutter's depth axis, a mesh cutter's direction.
std::optional<Vec3> direction_hint(const CutterKind& cutter);

// The admission floor of a cut of a host with `host_indices` indices; with the host's index count
// before subdivision given, the floor counts no more than that.
std::size_t admission_floor(std::size_t host_indices, std::optional<std::size_t> unrefined_indices);

// The smallest-extent axis of a box as a unit vector: z when its extent is below the smaller of
// x and y, else y when x is larger than y, else x.
Vec3 thinnest_axis(const Vec3& lo, const Vec3& hi);

} // namespace exact_tail

} // namespace tessik::geometry::router::voids
