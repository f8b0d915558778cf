#include "tessik/geometry/kernel/tritri.hpp"

#include <cmath>

namespace tessik::geometry::kernel::tritri {

std::optional<rational::ExactPoint> exact_vector(const Point3& p) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return std::nullopt;
    return rational::vec(p);
}

} // namespace tessik::geometry::kernel::tritri
