// Triangle soups: the exact kernel's operands and results. Triangles are counter-clockwise seen
// from outside a closed soup.
#pragma once

#include <array>
#include <vector>

#include "kernel.hpp"

namespace tessik::geometry::kernel {

using Tri = std::array<Point3, 3>;
using Soup = std::vector<Tri>;

} // namespace tessik::geometry::kernel
