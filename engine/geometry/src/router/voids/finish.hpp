// The post-cut finish of the wall-local frame step: sliver refinement, recut of malformed
// openings, clip to the host's box, removal of faces outside the host, and the host cut record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::program::execute {
class Execution;
class FailureCapture;
} // namespace tessik::geometry::program::execute

namespace tessik::geometry::router::voids {

struct VoidContext;

namespace post {

struct FinishContext {
    program::execute::Execution& execution;
    // The host's open capture of boolean failures; the finish ends it first.
    std::unique_ptr<program::execute::FailureCapture> capture;
    const VoidContext& context;
    // The host as it was before the cut, and its triangle count.
    const Mesh& host_before;
    std::uint64_t triangles_before = 0;
    // World minimum corner then maximum corner.
    std::array<float, 6> host_box{};
    // The host's own box, in the cut mesh's coordinates.
    Vec3 host_min{};
    Vec3 host_max{};
    std::uint32_t host_id = 0;
    // Whether the exact tail changed the host.
    bool changed = false;
};

// The clip tolerance of a host box: 0.001 of its (f32) diagonal, clamped to [0.005, 0.01].
float clip_tolerance(const Vec3& host_min, const Vec3& host_max);

// Whether the splitting sliver refinement `split` is kept over the plain one: no more slivers, a
// worst sliver at most 1.5 times as bad (strictly better when the counts tie), and no more closure
// defects.
bool prefer_split_refinement(const Mesh& split, const Mesh& plain);

Mesh finish(Mesh cut, FinishContext context);

} // namespace post

} // namespace tessik::geometry::router::voids
