/*
 * Intersects every pair of operands, then re-triangulates each operand once with all the cuts it
 * received. Pair hits gather in one TriangleLists per operand; constraints are built from these,
 * spread through the common point list, and handed to the re-triangulation, which interns into a
 * single interner. A tripped budget cuts these stages short.
 */
#include "kernel/arrangement.hpp"

#include <algorithm>

#include "kernel/broadphase.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::arrangement {

ManyArrangement arrange_many(std::span<const Soup> operands) {
    ManyArrangement out;
    const std::size_t n = operands.size();
    out.pieces.resize(n);
    if (!std::all_of(operands.begin(), operands.end(),
                     [](const Soup& s) { return admissible(s); })) {
        out.nonconforming = 1;
        out.tripped = budget::tripped();
        return out;
    }
    std::vector<TriangleLists> lists;
    lists.reserve(n);
    for (const Soup& s : operands) lists.emplace_back(s.size());
    // Each unordered pair is met once, since record_pair writes to both sides: three operands give
    // (0,1), (0,2), (1,2).
    for (std::size_t i = 0; i < n && !budget::tripped(); ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const NearBand band = NearBand::from_operands(operands[i], operands[j]);
            for (const auto& [a, b] : broadphase::candidate_pairs(operands[i], operands[j])) {
                if (budget::tripped()) break;
                record_pair(operands[i][a], operands[j][b], a, b, band, lists[i], lists[j]);
            }
        }
    std::vector<std::vector<std::uint8_t>> flags;
    flags.reserve(n);
    bool any_coplanar = false;
    for (const TriangleLists& l : lists) {
        flags.push_back(l.coplanar_flags());
        // Gathered over all operands before the first build, because every build takes the same
        // answer.
        any_coplanar = any_coplanar || std::ranges::any_of(flags.back(), [](auto f) { return f; });
    }
    std::vector<ImplicitPoint> shared;
    std::vector<mixed::Built> built;
    built.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        built.push_back(
            mixed::build(operands[k], lists[k].segments, lists[k].clips, shared, any_coplanar));
    // Waits until every build is done, so that each operand sees the shared points of all the
    // others, not just of earlier ones.
    for (std::size_t k = 0; k < n; ++k)
        mixed::propagate(operands[k], built[k], shared, lists[k].points);
    for (std::size_t k = 0; k < n; ++k)
        out.pieces[k] = retriangulate_each(operands[k], built[k].constraints, lists[k].points,
                                           flags[k], out.interner, out.nonconforming, std::nullopt)
                            .pieces;
    out.tripped = budget::tripped();
    return out;
}

} // namespace tessik::geometry::kernel::arrangement
