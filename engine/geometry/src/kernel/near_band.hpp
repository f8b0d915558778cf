// The operand scale of the kernel's weld and near-band decisions, raw point keys, and the
// directional weld tolerance that every weld test measures against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "kernel/soup.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::kernel {

// A point's three coordinates as bit patterns, exactly as stored (-0.0 and +0.0 differ).
using RawKey = std::array<std::uint64_t, 3>;

struct RawKeyHash {
    std::size_t operator()(const RawKey& k) const noexcept;
};

// A set of raw keys, asked only whether it holds a key. Open addressing: the set of a host's
// every corner is made for each cut of that host, and a node per key made a large host's set
// as dear as the rest of the cut's weld pass.
class RawKeySet {
public:
    RawKeySet() = default;
    RawKeySet(std::initializer_list<RawKey> keys) {
        for (const RawKey& k : keys) insert(k);
    }

    // Whether the key was new.
    bool insert(const RawKey& key) {
        bool inserted = false;
        keys_.find_or_insert(key, inserted);
        return inserted;
    }
    bool contains(const RawKey& key) const { return keys_.find(key) != nullptr; }
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    void reserve(std::size_t n) { keys_.reserve(n); }

private:
    FlatMap<RawKey, std::uint8_t, MultiplyHash> keys_;
};

RawKey vertex_bits(const Point3& p);
// The same with -0.0 read as +0.0.
RawKey canonical_bits(const Point3& p);

// An undirected edge by its corners' canonical keys, the lower (x bits, then y, then z, as
// unsigned integers) first: two edges are one exactly when their corners have equal
// coordinates.
using EdgeKey = std::pair<RawKey, RawKey>;

struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& k) const noexcept;
};

EdgeKey edge_key(const Point3& a, const Point3& b);

// The raw key of every corner of every triangle.
RawKeySet exact_vertex_set(std::span<const Tri> triangles);

} // namespace tessik::geometry::kernel

namespace tessik::geometry::kernel::near_band {

// Per axis the largest absolute coordinate over every corner of the operands concerned (0 on an
// axis without corners; a NaN never wins).
struct NearBand {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    static NearBand from_operands(std::span<const Tri> a, std::span<const Tri> b);
    bool operator==(const NearBand&) const = default;
};

// The squared weld distance allowed along d (not normalised): the extent along d of the box of
// half-extents 2^-22 x scale, never below 2^-13 absolute.
double tol2(const Point3& d, const NearBand& scale);

} // namespace tessik::geometry::kernel::near_band

namespace tessik::geometry::kernel {
using near_band::NearBand;
}
