/*
 * Failed checks leave a per-thread count and message, so a caller detects a break by comparing the
 * count before and after its work.
 */
#include "csg/consolidate/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace tessik::geometry::csg::consolidate {

namespace {
thread_local std::uint64_t breaks = 0;
thread_local const char* last = nullptr;
} // namespace

bool invariant(bool holds, const char* what) {
    if (holds) return true;
#ifndef NDEBUG
    std::fprintf(stderr, "consolidation invariant broken: %s\n", what);
    std::abort();
#else
    ++breaks;
    // Only the pointer is kept, so the text must outlive later reads.
    last = what;
    return false;
#endif
}

std::uint64_t invariant_breaks() {
    return breaks;
}

const char* last_invariant_break() {
    return last;
}

} // namespace tessik::geometry::csg::consolidate
