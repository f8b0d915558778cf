// Temporary: the union of many operands answers as a refused arrangement until boolean assembly
// lands.
#include "tessik/geometry/kernel/arrangement/boolean.hpp"

namespace tessik::geometry::kernel::arrangement::boolean {

SoupResult union_all(std::span<const Soup>) {
    return {};
}

} // namespace tessik::geometry::kernel::arrangement::boolean
