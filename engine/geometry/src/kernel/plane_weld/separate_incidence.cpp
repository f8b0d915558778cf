#include "tessik/geometry/kernel/plane_weld/separate_incidence.hpp"

#include "tessik/geometry/kernel/budget/incidence_work.hpp"

namespace tessik::geometry::kernel::plane_weld::separate_incidence {

std::uint8_t checked_band(const Tri& triangle, const selection::Face& face) {
    if (budget::incidence_work::spend(3)) return NO_ANSWER;
    for (const Point3& v : triangle)
        if (!face.in_band(v)) return OUTSIDE;
    return INSIDE;
}

} // namespace tessik::geometry::kernel::plane_weld::separate_incidence
