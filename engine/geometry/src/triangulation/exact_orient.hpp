// The ear clipper's orientation test: the sign of the kernel's adaptive orient2d, exact for
// finite input whose products neither overflow nor underflow.
#pragma once

#include "kernel/adaptive.hpp"

namespace tessik::geometry::triangulation::detail {

// +1 when c lies left of the directed line a->b (counter-clockwise turn), -1 right, 0 on it
// (and 0 for a non-finite coordinate).
inline int orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
    const double det = kernel::adaptive::orient2d({ax, ay}, {bx, by}, {cx, cy});
    return det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
}

} // namespace tessik::geometry::triangulation::detail
