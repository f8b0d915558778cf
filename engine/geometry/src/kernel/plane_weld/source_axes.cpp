/*
 * Remembers, for each corner position of the source triangles, the axes along which a well-shaped
 * triangle there is flat, then uses that to give a weld target its source coordinates back. Lookup
 * is by position, so `candidate` must be asked with corners as they stood when `create` ran.
 */
#include "kernel/plane_weld/source_axes.hpp"

#include <cmath>

#include "csg/consolidate.hpp"
#include "kernel/plane_weld/lift.hpp"
#include "kernel/predicates.hpp"
#include "kernel/retriangulate.hpp"

namespace tessik::geometry::kernel::plane_weld {

namespace {

bool degenerate(const Tri& t) {
    return retriangulate::projection_axis(t[0], t[1], t[2]).first == retriangulate::DEGENERATE_AXIS;
}

} // namespace

SourceAxes SourceAxes::create(std::span<const Tri> triangles) {
    SourceAxes out;
    for (const Tri& t : triangles) {
        std::uint8_t mask = 0;
        // Exact equality is meant: three corners at z = 2 set bit 2, a mask of 4.
        for (int k = 0; k < 3; ++k)
            if (t[0][k] == t[1][k] && t[0][k] == t[2][k]) mask |= std::uint8_t(1u << k);
        if (mask == 0) continue;
        // A face that single precision would collapse or stretch to a needle is not trusted.
        Tri single{};
        bool finite = true;
        for (int i = 0; i < 3 && finite; ++i)
            for (int k = 0; k < 3; ++k) {
                single[i][k] = double(float(t[i][k]));
                if (!std::isfinite(t[i][k]) || !std::isfinite(single[i][k])) finite = false;
            }
        if (!finite || degenerate(t) || degenerate(single)) continue;
        if (csg::consolidate::tri_is_needle(t) || csg::consolidate::tri_is_needle(single)) continue;
        // Masks add up over triangles: a corner shared by an x-flat and a z-flat face gets 1 | 4 =
        // 5.
        for (const Point3& p : t) out.masks[canonical_bits(p)] |= mask;
    }
    return out;
}

std::optional<Point3> SourceAxes::candidate(const Point3& source, const Point3& target,
                                            const Tri& face, const RawKeySet& K) const {
    if (K.contains(vertex_bits(target))) return std::nullopt;
    const auto it = masks.find(canonical_bits(source));
    if (it == masks.end()) return std::nullopt;
    Point3 c = target;
    for (std::uint8_t k = 0; k < 3; ++k) {
        if (!(it->second & (1u << k)) || target[k] == source[k]) continue;
        // A zero area seen along k means the plane runs parallel to k, so c can slide along it
        // without leaving the plane.
        if (predicates::orient2d_any(Explicit{face[0]}, Explicit{face[1]}, Explicit{face[2]}, k) ==
            Sign::Zero)
            c[k] = source[k];
    }
    if (vertex_bits(c) == vertex_bits(target)) return std::nullopt;
    // The restored coordinates stand or fall together; there is no retry with fewer axes.
    if (!lift::on_target_grid(c) || !lift::on_plane(c, face)) return std::nullopt;
    return c;
}

} // namespace tessik::geometry::kernel::plane_weld
