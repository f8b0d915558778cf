// The edges of triangles over dense vertex numbers, each with its uses from the smaller number to
// the larger ("up") and back ("down"). The sides are gathered by their smaller end with a counting
// sort and each run is summed over arrays indexed by the larger end: a hash table of the edges,
// which the closure checks of every boolean's operands and answers used, was several times the
// size of these arrays and probed a slot far from the last one for every side.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace tessik::geometry::edge_runs {

// The arrays of a gathering, for a caller that gathers often to keep and use again.
struct Scratch {
    std::vector<std::uint32_t> start, runs, seen_from, up, down, touched;

    // Drops the arrays grown past `slots`, so that one large gathering is not kept for good.
    void release_above(std::size_t slots) {
        for (std::vector<std::uint32_t>* v : {&start, &runs, &seen_from, &up, &down, &touched})
            if (v->capacity() > slots) *v = {};
    }
};

// Calls f(lo, hi, up, down) for each edge {lo <= hi} of the sides that `for_each_side(side)`
// gives (it calls side(a, b) for each, the same sides each of the two times it is called), in no
// fixed order, and stops at the first false f returns. A side whose ends are one number is the
// edge {a, a} used once down. True when f never returned false. Every number is below `names`,
// which must stay below 2^31 (a side is kept as its larger end and its direction in 32 bits); a
// soup that large would not fit in memory.
template <class ForEachSide, class F>
bool for_each_edge(std::size_t names, ForEachSide&& for_each_side, F&& f, Scratch& scratch) {
    // Each run's end, then (filled from the ends down) its start: run n spans [start[n],
    // start[n + 1]).
    std::vector<std::uint32_t>& start = scratch.start;
    start.assign(names + 1, 0);
    for_each_side([&](std::uint32_t a, std::uint32_t b) { ++start[std::min(a, b)]; });
    for (std::size_t n = 1; n <= names; ++n) start[n] += start[n - 1];
    std::vector<std::uint32_t>& runs = scratch.runs;
    runs.resize(start[names]);
    for_each_side([&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
        runs[--start[lo]] = hi << 1 | (a < b ? 0u : 1u);
    });
    std::vector<std::uint32_t>&seen_from = scratch.seen_from, &up = scratch.up,
    &down = scratch.down, &touched = scratch.touched;
    seen_from.assign(names, UINT32_MAX);
    up.resize(names);
    down.resize(names);
    for (std::size_t lo = 0; lo < names; ++lo) {
        touched.clear();
        for (std::uint32_t at = start[lo]; at < start[lo + 1]; ++at) {
            const std::uint32_t hi = runs[at] >> 1;
            if (seen_from[hi] != lo) {
                seen_from[hi] = static_cast<std::uint32_t>(lo);
                up[hi] = down[hi] = 0;
                touched.push_back(hi);
            }
            ++((runs[at] & 1) != 0 ? down[hi] : up[hi]);
        }
        for (const std::uint32_t hi : touched)
            if (!f(static_cast<std::uint32_t>(lo), hi, up[hi], down[hi])) return false;
    }
    return true;
}

// The same over the sides of the triangles `corners` (three numbers each; the corners past the
// last whole triangle are left out).
template <class F>
bool for_each_edge(std::span<const std::uint32_t> corners, std::size_t names, F&& f) {
    const std::size_t whole = corners.size() / 3 * 3;
    Scratch scratch;
    return for_each_edge(
        names,
        [&](auto&& side) {
            for (std::size_t t = 0; t < whole; t += 3)
                for (std::size_t k = 0; k < 3; ++k) side(corners[t + k], corners[t + (k + 1) % 3]);
        },
        f, scratch);
}

} // namespace tessik::geometry::edge_runs
