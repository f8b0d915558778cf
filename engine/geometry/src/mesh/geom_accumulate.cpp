/*
 * Folds meshes into a digest, a world-space box, a triangle count and a volume. Each
 * add_mesh_with_verdict call shifts corners into world space, rounds them to the grid whose scale
 * create sets, and adds to running sums held in the hasher. The digest rests on two wrapping
 * 64-bit sums, one over distinct grid vertices and one over triangle planes, so the order of
 * meshes, triangles and corners does not affect it. The volume instead uses unrounded corners in
 * their given winding, and is reported only when the accumulated verdicts allow it.
 */
#include "tessik/geometry/geom_hash.hpp"

#include "math/saturating.hpp"
#include "tessik/geometry/math/int128.hpp"

#include <algorithm>
#include <cmath>

namespace tessik::geometry::geom_hash {

namespace {

// Separate seeds keep a vertex and a plane built from equal words from hashing alike.
constexpr std::uint64_t VERTEX_SEED = 0x27d4eb2f;
constexpr std::uint64_t PLANE_SEED = 0x5bd1e995;

using Vec3 = std::array<double, 3>;

// gcd(0, x) is x, which lets the caller start from 0 and fold components in one at a time.
u128 gcd(u128 a, u128 b) {
    while (b != 0) {
        const u128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Sign-extended into 128 bits; all products and sums below wrap modulo 2^128, which is the
// two's-complement result whenever it fits and never undefined behaviour when it does not.
u128 wide(std::int64_t v) { return static_cast<u128>(static_cast<i128>(v)); }
bool negative(u128 v) { return static_cast<i128>(v) < 0; }
u128 magnitude(u128 v) { return negative(v) ? u128(0) - v : v; }

} // namespace

// Each step is invertible (xor-shifts and odd multipliers modulo 2^64), so distinct inputs stay
// distinct. Zero maps to zero.
std::uint64_t mix(std::uint64_t z) {
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9ull;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebull;
    z ^= z >> 31;
    return z;
}

// Position matters, since each word is mixed into the state left by the words before it. With a
// non-zero seed, even the all-zero words of a vertex at the origin give a non-zero hash.
std::uint64_t chain(std::uint64_t seed, std::span<const std::uint64_t> words) {
    std::uint64_t h = seed;
    for (std::uint64_t w : words) h = mix(h ^ (w * PHI));
    return mix(h);
}

GeometryHasher GeometryHasher::create(double step, const std::array<double, 3>& world_offset) {
    GeometryHasher h;
    // The floor keeps the scale finite for a zero or negative step, and fmax also drops a NaN. A
    // step of 0.01 gives a scale of about 100, so 1.234 lands on grid value 123.
    h.quantize_scale = 1.0 / std::fmax(step, 0.000001);
    h.world_offset = world_offset;
    return h;
}

void GeometryHasher::add_mesh_with_verdict(std::span<const float> positions,
                                           std::span<const std::uint32_t> indices,
                                           const std::array<double, 3>& origin,
                                           std::uint32_t components, bool verdict_all_closed,
                                           bool verdict_all_orientable) {
    if (indices.size() < 3) return;
    const std::size_t n = positions.size() / 3;
    bool any_usable = false;
    Vec3 pivot{};
    double volume6 = 0.0;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t corner[3] = {indices[t], indices[t + 1], indices[t + 2]};
        if (corner[0] >= n || corner[1] >= n || corner[2] >= n) continue;

        Vec3 p[3];
        QuantisedPoint q[3];
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t a = 0; a < 3; ++a) {
                // The float is widened before the offsets are added, so a large offset does not
                // cost float precision.
                const double w =
                    (double(positions[3 * std::size_t(corner[k]) + a]) + origin[a]) +
                    world_offset[a];
                p[k][a] = w;
                // A NaN coordinate fails both comparisons and leaves the box as it was.
                if (w < world_min[a]) world_min[a] = w;
                if (w > world_max[a]) world_max[a] = w;
                q[k][a] = math::round_to_i64(w * quantize_scale);
            }
        }
        if (!any_usable) {
            any_usable = true;
            // Volumes are measured from a corner of the mesh itself. For a closed mesh the choice
            // of point does not alter the sum, and a near one avoids cancelling huge terms when
            // the mesh lies far from the origin.
            pivot = p[0];
        }

        QuantisedPoint s[3] = {q[0], q[1], q[2]};
        // Sorting makes the hashed part independent of corner order. The unsorted p keeps the
        // winding for the volume below.
        std::sort(std::begin(s), std::end(s));
        const u128 e1[3] = {wide(s[1][0]) - wide(s[0][0]), wide(s[1][1]) - wide(s[0][1]),
                            wide(s[1][2]) - wide(s[0][2])};
        const u128 e2[3] = {wide(s[2][0]) - wide(s[0][0]), wide(s[2][1]) - wide(s[0][1]),
                            wide(s[2][2]) - wide(s[0][2])};
        u128 normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
        // A triangle that collapses on the grid adds nothing to either hash sum, but still counts
        // towards the box and the volume.
        if (normal[0] != 0 || normal[1] != 0 || normal[2] != 0) {
            for (const QuantisedPoint& v : s) {
                bool inserted = false;
                vertex_set.find_or_insert(v, inserted);
                // A vertex shared by several triangles is added once, on its first insertion.
                if (inserted) {
                    const std::uint64_t words[3] = {std::uint64_t(v[0]), std::uint64_t(v[1]),
                                                    std::uint64_t(v[2])};
                    vertex_hash_sum += chain(VERTEX_SEED, words);
                }
            }
            u128 g = 0;
            for (u128 c : normal)
                if (c != 0) g = gcd(g, magnitude(c));
            // The first non-zero component is made positive, so both windings of a triangle yield
            // the same plane.
            bool flip = false;
            for (u128 c : normal) {
                if (c == 0) continue;
                flip = negative(c);
                break;
            }
            for (u128& c : normal) {
                const u128 reduced = magnitude(c) / g;
                c = (negative(c) != flip) ? u128(0) - reduced : reduced;
            }
            const u128 d = normal[0] * wide(s[0][0]) + normal[1] * wide(s[0][1]) +
                           normal[2] * wide(s[0][2]);
            const std::uint64_t words[8] = {
                std::uint64_t(normal[0]), std::uint64_t(normal[0] >> 64),
                std::uint64_t(normal[1]), std::uint64_t(normal[1] >> 64),
                std::uint64_t(normal[2]), std::uint64_t(normal[2] >> 64),
                std::uint64_t(d),         std::uint64_t(d >> 64)};
            // The weight g grows with the triangle's area within its plane. Corners (0,0,0),
            // (0,2,0), (2,0,0) give normal (0,0,-4), hence g = 4 and plane (0,0,1) with d = 0. The
            // other half of that square also adds 4, so cutting it along either diagonal gives the
            // same total.
            plane_hash_sum += std::uint64_t(g) * chain(PLANE_SEED, words);
            ++triangle_count;
        }

        const Vec3 a = {p[0][0] - pivot[0], p[0][1] - pivot[1], p[0][2] - pivot[2]};
        const Vec3 b = {p[1][0] - pivot[0], p[1][1] - pivot[1], p[1][2] - pivot[2]};
        const Vec3 c = {p[2][0] - pivot[0], p[2][1] - pivot[1], p[2][2] - pivot[2]};
        volume6 += a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    // A call without one in-range triangle leaves the mesh count and the verdicts untouched.
    if (!any_usable) return;
    ++meshes;
    all_closed = all_closed && verdict_all_closed;
    all_orientable = all_orientable && verdict_all_orientable;
    single_component = single_component && components == 1;
    volume6_sum += volume6;
}

std::optional<std::pair<std::array<double, 3>, std::array<double, 3>>>
GeometryHasher::world_aabb() const {
    for (std::size_t a = 0; a < 3; ++a)
        if (!std::isfinite(world_min[a]) || !std::isfinite(world_max[a]) ||
            !(world_min[a] <= world_max[a]))
            return std::nullopt;
    return std::pair{world_min, world_max};
}

std::uint64_t GeometryHasher::digest() const {
    return mix(mix(vertex_hash_sum ^ (plane_hash_sum * PHI)));
}

std::optional<double> GeometryHasher::volume() const {
    // With several meshes or components the signed parts could overlap or cancel, so no single
    // figure is given. The absolute value below makes an inward-wound mesh report the same volume.
    if (meshes != 1 || !all_closed || !all_orientable || !single_component) return std::nullopt;
    return std::fabs(volume6_sum / 6.0);
}

} // namespace tessik::geometry::geom_hash
