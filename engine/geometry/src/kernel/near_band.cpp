/*
 * Gives points and edges bit-pattern keys for exact identity, and measures the scale and tolerance
 * used for nearness. Point keys come raw or with the two zeros merged, and edge keys build on the
 * merged form. The scale taken over both operands feeds tol2, which turns it and a direction into
 * a squared distance.
 */
#include "kernel/near_band.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::kernel {

std::size_t RawKeyHash::operator()(const RawKey& k) const noexcept {
    return static_cast<std::size_t>(hash_words(k.data(), k.size()));
}

RawKey vertex_bits(const Point3& p) {
    return {std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]),
            std::bit_cast<std::uint64_t>(p[2])};
}

RawKey canonical_bits(const Point3& p) {
    // Adding +0.0 turns -0.0 into +0.0 and keeps every other value.
    return vertex_bits({p[0] + 0.0, p[1] + 0.0, p[2] + 0.0});
}

std::size_t EdgeKeyHash::operator()(const EdgeKey& k) const noexcept {
    const std::array<std::uint64_t, 6> w = {k.first[0],  k.first[1],  k.first[2],
                                            k.second[0], k.second[1], k.second[2]};
    return static_cast<std::size_t>(hash_words(w.data(), w.size()));
}

EdgeKey edge_key(const Point3& a, const Point3& b) {
    const RawKey ka = canonical_bits(a), kb = canonical_bits(b);
    return ka < kb ? EdgeKey{ka, kb} : EdgeKey{kb, ka};
}

// Holds raw keys, so look up with vertex_bits: a corner stored with -0.0 is not found under its
// canonical key.
RawKeySet exact_vertex_set(std::span<const Tri> triangles) {
    RawKeySet keys;
    // A closed surface's corners are about half as many as its triangles.
    keys.reserve(triangles.size() / 2 + 8);
    for (const Tri& t : triangles)
        for (const Point3& p : t) keys.insert(vertex_bits(p));
    return keys;
}

} // namespace tessik::geometry::kernel

namespace tessik::geometry::kernel::near_band {

// An infinite coordinate does win; contact_stability's Body::create returns nothing for such a
// scale.
NearBand NearBand::from_operands(std::span<const Tri> a, std::span<const Tri> b) {
    NearBand s;
    const auto widen = [](double& v, double c) {
        const double m = std::fabs(c);
        if (m > v) v = m; // NaN compares false
    };
    for (const auto soup : {a, b})
        for (const Tri& t : soup)
            for (const Point3& p : t) {
                widen(s.x, p[0]);
                widen(s.y, p[1]);
                widen(s.z, p[2]);
            }
    return s;
}

// Dividing by q cancels the length of d, which must not be zero (0/0 is NaN). For d = (0, 0, 2)
// and z scale 1024, band is 2^-11 and the result 2^-22 / 4 = (2^-12)^2. Along an axis the floor
// takes over below scale 512.
double tol2(const Point3& d, const NearBand& s) {
    const double w = (std::fabs(d[0]) * s.x + std::fabs(d[1]) * s.y) + std::fabs(d[2]) * s.z;
    const double q = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
    const double band = w * 0x1p-22;
    return std::max(band * band, 0x1p-26 * q) / q;
}

} // namespace tessik::geometry::kernel::near_band
