#include "tessik/geometry/kernel/retriangulate/triangulate.hpp"

#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/kernel/retriangulate_recover/constraints.hpp"
#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::kernel::retriangulate {

// Until the re-triangulation is built it gives nothing, as for a triangle degenerate in every
// projection: the arrangement then keeps the source triangle unsplit.
std::optional<Mesh2d> triangulate(const RetriInput&, Interner&) {
    TESSIK_STAND_IN("kernel::retriangulate::triangulate");
    return std::nullopt;
}

namespace passes {

inline constexpr int MAX_PASSES = 4;

bool recover(Mesh2d& mesh, const Interner& interner,
             std::span<const std::pair<std::uint32_t, std::uint32_t>> constraints) {
    if (budget::tripped()) return false;
    if (constraints.empty()) return true;
    for (int pass = 1; pass <= MAX_PASSES; ++pass) {
        bool changed = false;
        for (const auto& [a, b] : constraints) {
            if (budget::tripped()) break;
            if (retriangulate_recover::constraints::enforce_constraint(mesh, interner, a, b))
                changed = true;
        }
        // A pass cut short by the budget before any change also ends here.
        if (!changed) return true;
        if (pass == MAX_PASSES || budget::tripped()) return false;
    }
    return false;
}

} // namespace passes

} // namespace tessik::geometry::kernel::retriangulate
