// Before several cutters are subtracted at once, cutters touching face to face are fused: where
// axis-aligned faces of two cutters are at most 2^-16 apart, both are welded onto one plane and the
// cutters united. The subtraction then cuts with one solid instead of meeting a seam of coincident
// faces.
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
