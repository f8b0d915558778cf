// Small services of the cutting pipeline on meshes whose positions share one origin: which
// subtraction outcome is worth keeping, and the removal of a cut result's faces that lie clearly
// outside the host solid.
#pragma once

#include <optional>

#include "csg/clipping_processor.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::sweep {

// The product of the result's and the host's triangle counts above which the brute-force sweep is
// skipped.
inline constexpr std::uint64_t SWEEP_WORK_LIMIT = 2'000'000;

// Which subtraction outcomes are worth keeping: a changed result always; a merely computed one only
// if its triangle count differs from the host's (an equal count is taken as the host unchanged); a
// refusal never.
std::optional<Mesh> mesh_to_keep(csg::SubtractOutcome&& outcome, const Mesh& host);

// True when no triangle of the mesh lies within 0.001 of the point (also for no triangle).
bool point_mesh_distance_exceeds(const Mesh& mesh, const Vec3& point);

// The result without the triangles that lie outside the (welded, closed) host and more than 0.001
// from its surface; the result itself whenever the sweep does not apply (invalid input, an open
// host, nested or interlocking host shells, too much work) or would drop nothing or everything.
Mesh drop_faces_outside_host(Mesh result, const Mesh& host);

} // namespace tessik::geometry::router::voids::sweep
