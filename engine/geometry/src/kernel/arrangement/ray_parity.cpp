/*
 * Decides from orientation signs alone whether a segment crosses a triangle, testing the plane
 * first and then the three edges.
 */
#include "kernel/arrangement/ray_parity.hpp"

#include "kernel/adaptive.hpp"

namespace tessik::geometry::kernel::arrangement::ray_parity {

bool exact_seg_hits_tri(const Point3& p, const Point3& q, const Point3& a, const Point3& b,
                        const Point3& c) {
    const Sign sp = sign_of(adaptive::orient3d(a, b, c, p));
    const Sign sq = sign_of(adaptive::orient3d(a, b, c, q));
    if (sp == Sign::Zero || sq == Sign::Zero || sp == sq) return false;
    // Equal nonzero signs mean the line passes all three edges on the same side, whichever way the
    // triangle winds.
    const Sign e1 = sign_of(adaptive::orient3d(p, q, a, b));
    const Sign e2 = sign_of(adaptive::orient3d(p, q, b, c));
    const Sign e3 = sign_of(adaptive::orient3d(p, q, c, a));
    return e1 != Sign::Zero && e1 == e2 && e2 == e3;
}

} // namespace tessik::geometry::kernel::arrangement::ray_parity
