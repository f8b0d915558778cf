/*
 * Reads an explicit point's stored coordinates in place, aborting the process for any other kind.
 */
#include "kernel.hpp"

#include <cstdio>
#include <cstdlib>

namespace tessik::geometry::kernel {

const Point3& explicit_coord(const ImplicitPoint& p) {
    // The reference points into `p`, so it must not outlive it.
    if (const auto* e = std::get_if<Explicit>(&p)) return e->p;
    std::fputs("internal error: entered unreachable code: explicit_coord on an implicit point\n",
               stderr);
    std::abort();
}

} // namespace tessik::geometry::kernel
