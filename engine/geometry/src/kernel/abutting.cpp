// Until the abutting merge is built, no group is ever merged: the cutters go to the subtraction as
// they came, which is the merge's own answer for a group whose union it does not trust.
#include "tessik/geometry/kernel/abutting.hpp"

#include <utility>

#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::kernel::abutting {

std::vector<Soup> merge_abutting_components(std::vector<Soup> components) {
    TESSIK_STAND_IN("kernel::abutting::merge_abutting_components");
    return components;
}

} // namespace tessik::geometry::kernel::abutting
