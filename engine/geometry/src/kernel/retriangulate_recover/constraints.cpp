// Until constraint recovery is built, every constraint is reported as having had a missing
// sub-segment and the mesh is left as it is. That is the one answer that never lets the recovery
// passes claim a fixed point they have not reached: they end as failed and the re-triangulation
// counts what stays unhonoured.
#include "tessik/geometry/kernel/retriangulate_recover/constraints.hpp"

#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::kernel::retriangulate_recover::constraints {

bool enforce_constraint(retriangulate::Mesh2d&, const Interner&, std::uint32_t, std::uint32_t) {
    TESSIK_STAND_IN("kernel::retriangulate_recover::constraints::enforce_constraint");
    return true;
}

} // namespace tessik::geometry::kernel::retriangulate_recover::constraints
