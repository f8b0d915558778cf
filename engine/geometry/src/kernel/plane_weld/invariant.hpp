// A broken invariant of the weld passes. Debug builds stop with the message; release builds
// return so that the caller refuses the whole pass and leaves the operands as they came.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tessik::geometry::kernel::plane_weld {

inline void invariant_broken(const char* message) {
#ifndef NDEBUG
    std::fprintf(stderr, "%s\n", message);
    std::abort();
#else
    (void)message;
#endif
}

} // namespace tessik::geometry::kernel::plane_weld
