#include "tessik/geometry/kernel/coplanar.hpp"

#include "tessik/geometry/kernel/predicates.hpp"

namespace tessik::geometry::kernel::coplanar {

bool point_in_tri(const ImplicitPoint& x, const Tri& t, std::uint8_t axis, Sign orientation) {
    if (orientation == Sign::Zero) return true;
    const Sign outside = flip(orientation);
    for (int i = 0; i < 3; ++i) {
        const ImplicitPoint a = Explicit{t[i]}, b = Explicit{t[(i + 1) % 3]};
        if (predicates::orient2d_any(a, b, x, axis) == outside) return false;
    }
    return true;
}

} // namespace tessik::geometry::kernel::coplanar
