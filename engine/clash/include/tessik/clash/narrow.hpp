#pragma once
// The pair test of one candidate pair of a rule run: hard clash, touch, clearance violation or
// nothing.

#include <tessik/clash/record.hpp>
#include <tessik/clash/tri_mesh.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace tessik::clash {

std::optional<PairResult> test_pair(const Aabb& box_a, const TriMesh& mesh_a, const Aabb& box_b,
                                    const TriMesh& mesh_b, std::uint8_t mode, double tolerance,
                                    double clearance, bool report_touch);

// The broad- and narrow-phase margin: the larger of the tolerance and, in clearance mode, the
// clearance; a NaN one gives way to the other.
double margin_of(std::uint8_t mode, double tolerance, double clearance);

// Separating-axis triangle test with a slack of 2^-22 of the coordinate magnitude: triangles
// that only touch do not cross.
bool tri_tri_intersect(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& q0,
                       const Vec3& q1, const Vec3& q2);
// The distance between two boxes, or minus their smallest overlap extent.
double signed_gap(const Aabb& a, const Aabb& b);
// Closest points of two triangles, (point on P, point on Q).
std::pair<Vec3, Vec3> triangle_closest_points(const std::array<Vec3, 3>& p,
                                              const std::array<Vec3, 3>& q);

} // namespace tessik::clash
