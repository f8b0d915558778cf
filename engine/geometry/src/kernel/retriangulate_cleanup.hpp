// The clean-up of one source triangle's gathered work order before any point is inserted:
// constraints that collapse in the projection, and constraints and points that lie visibly off the
// source plane, never reach the exact triangulation.
#pragma once

#include <array>
#include <cstdint>

#include "kernel.hpp"
#include "kernel/interner.hpp"
#include "kernel/retriangulate/mesh.hpp"

namespace tessik::geometry::kernel::retriangulate_cleanup {

// Keeps, in order, the constraints whose two ends do not project onto one point (dropping
// `axis`) and whose ends lie within max(2^-22 x the largest absolute corner coordinate, 0.001)
// of the source plane, and the loose points within that distance. A point that cannot be
// materialised in f64 is never the reason for a removal; a degenerate source triangle skips the
// plane tests.
void drop_out_of_plane(retriangulate::Canonical& canonical, const std::array<Point3, 3>& corners,
                       const Interner& interner, std::uint8_t axis);

} // namespace tessik::geometry::kernel::retriangulate_cleanup
