// Broken invariants of consolidation's own working data (a group index outside its bucket, an
// empty group, a lookup past a list). They are programming errors, not input conditions: a debug
// build stops with a message; a release build counts the break on the calling thread, the
// operation that met it refuses, and the consolidation entry records the refusal as a failure.
#pragma once

#include <cstdint>

namespace tessik::geometry::csg::consolidate {

// True when `holds`; otherwise stops a debug build with `what`, or counts the break and returns
// false in a release build.
bool invariant(bool holds, const char* what);

// The breaks counted on this thread so far, and the text of the last one (null before any).
std::uint64_t invariant_breaks();
const char* last_invariant_break();

} // namespace tessik::geometry::csg::consolidate
