#include "tessik/geometry/analytic.hpp"

#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::analytic {

Result<std::optional<double>> composite_parent_parameter_span(const core::DecodedEntity& parent,
                                                              core::EntityDecoder& decoder) {
    TESSIK_STAND_IN("analytic::composite_parent_parameter_span");
    (void)parent;
    (void)decoder;
    return std::optional<double>();
}

} // namespace tessik::geometry::analytic
