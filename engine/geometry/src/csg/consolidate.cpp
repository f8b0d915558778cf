#include "csg/consolidate.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "math/pow2.hpp"

namespace tessik::geometry::csg::consolidate {

namespace {

double edge_length(const kernel::Point3& a, const kernel::Point3& b) {
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

bool tri_is_needle(const Triangle& t) {
    const double lengths[3] = {edge_length(t[0], t[1]), edge_length(t[1], t[2]),
                               edge_length(t[2], t[0])};
    // fmax and fmin pass over a NaN operand, so a NaN length counts only when all three are.
    const double longest = std::fmax(std::fmax(lengths[0], lengths[1]), lengths[2]);
    const double shortest = std::fmin(std::fmin(lengths[0], lengths[1]), lengths[2]);
    if (longest == 0.0 || !std::isfinite(longest)) return true;
    // 2^(e - 1023) from the biased exponent field e: the largest power of two not above a normal
    // length, and 2^-1023 for a subnormal one.
    const int exponent = static_cast<int>((std::bit_cast<std::uint64_t>(longest) >> 52) & 0x7ff);
    const double power = math::pow2(exponent - 1023);
    return shortest < power * 0x1p-13;
}

void emit_triangle(Mesh& mesh, const kernel::Point3& p0, const kernel::Point3& p1,
                   const kernel::Point3& p2, const kernel::Point3& normal) {
    if (tri_is_needle({p0, p1, p2})) return;
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    mesh.add_vertex(p0, normal);
    mesh.add_vertex(p1, normal);
    mesh.add_vertex(p2, normal);
    mesh.add_triangle(base, base + 1, base + 2);
}

} // namespace tessik::geometry::csg::consolidate
