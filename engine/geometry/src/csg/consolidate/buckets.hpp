// Coplanar buckets: the triangles of a boolean result grouped by a quantised plane key, the
// structure every later consolidation stage reads bucket by bucket in key order.
//
// A plane key is the unit normal times 1000 and the plane distance n . p0 times 1e6, each rounded
// to the nearest integer (halves away from zero, saturating), computed on the stored f32
// positions widened to f64 without the mesh origin.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "input_memo.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::consolidate {

using Point3d = std::array<double, 3>;

struct PlaneKey {
    std::int64_t kx = 0;
    std::int64_t ky = 0;
    std::int64_t kz = 0;
    std::int64_t kd = 0;
    // Lexicographic: kx, then ky, kz, kd.
    auto operator<=>(const PlaneKey&) const = default;
};

struct PlaneKeyHash {
    std::size_t operator()(const PlaneKey& key) const;
};

using PlaneKeySet = std::unordered_set<PlaneKey, PlaneKeyHash>;

// One triangle of a bucket.
struct PlaneTri {
    // The exact plane (a, b, c, d), a x + b y + c z = d, that the kernel recorded; present only
    // when all three vertices satisfied it within the tag tolerance.
    std::optional<std::array<double, 4>> plane_tag;
    Point3d p0{};
    Point3d p1{};
    Point3d p2{};
    // Unit normal computed from the vertices.
    Point3d normal{};
};

// Records of one plane in mesh triangle order; buckets are numbered 0, 1, ... in key order.
using BucketMap = std::map<PlaneKey, std::vector<PlaneTri>>;

// Appends the values of the records to a memo key, one piece a record, copied out field by field:
// the optional tag has padding, whose bytes are not part of the value.
void add_records(input_memo::Key& key, std::span<const PlaneTri> records);

// The key bytes of a record of a mesh's buckets (corners that are widened floats): its piece's
// length, the tag and its flag, and the corners as floats.
inline constexpr std::size_t RECORD_KEY_BYTES =
    sizeof(std::uint64_t) + 5 * sizeof(double) + 9 * sizeof(float);

} // namespace tessik::geometry::csg::consolidate

namespace tessik::geometry::csg::consolidate::buckets {

// Cross products shorter than this mark a triangle as degenerate; it joins no bucket.
inline constexpr double DEGENERATE_CROSS = 1e-10;

// The plane key of a unit normal and a plane distance.
PlaneKey key_of(const Point3d& normal, double distance);

// Every complete index triple with indices in range and a cross product of at least
// DEGENERATE_CROSS (a NaN length is kept) becomes one record of its plane's bucket. Plane tags
// are read only when the tag list has one entry per triangle.
BucketMap build(const Mesh& mesh);

} // namespace tessik::geometry::csg::consolidate::buckets
