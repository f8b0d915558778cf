// The merge of cutters that abut face to face before a multi-cutter subtraction: cutters whose
// axis-aligned faces face each other across a gap of at most 2^-16 are welded onto one plane and
// united, so that the subtraction sees one solid instead of a seam of coincident faces.
#pragma once

#include <vector>

#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::abutting {

// The components, in their order, with each group of abutting ones replaced by its union in the
// place of its first member. A union is kept only when it conforms, is strictly closed and keeps
// the volume of its parts; otherwise the group's cutters stay as they were. The trial unions never
// consume the caller's work budget.
std::vector<Soup> merge_abutting_components(std::vector<Soup> components);

} // namespace tessik::geometry::kernel::abutting
