#pragma once
// Penetration depth and noise: every allowance is 2^-22 of the coordinate magnitude and of the
// element box sizes, because the coordinates come from f32 geometry.

#include <tessik/clash/record.hpp>
#include <tessik/clash/tri_mesh.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace tessik::clash {

inline constexpr double kNoise = 0x1p-22;

struct BoxPenetration {
    double mtd = 0;
    Vec3 axis{};
    bool through = false;
};

struct VertexPenetration {
    double depth = 0;
    Vec3 axis{};
};

// The noise floor of a box-overlap depth estimate.
double estimate_floor(const Aabb& a, const Aabb& b);
// Noise of a unit direction for the two boxes.
double direction_noise(const Vec3& u, const Aabb& a, const Aabb& b);

// (clear, distance): clear when p is off the surface by more than the noise along p - c.
std::pair<bool, double> surface_clearance(const TriMesh& mesh, const Vec3& p, const Aabb& a,
                                          const Aabb& b);
bool clearly_inside(const TriMesh& mesh, const Vec3& p, const Aabb& a, const Aabb& b);
std::optional<BoxPenetration> box_penetration(const TriMesh& l, const TriMesh& c);
std::optional<VertexPenetration>
crossing_vertex_penetration(const TriMesh& p, const TriMesh& q,
                            const std::vector<std::uint8_t>& marks);
bool contained_solid_is_buried(const TriMesh& inner, const TriMesh& outer, const Aabb& a,
                               const Aabb& b);
std::optional<PairResult> depth_clash_result(const std::optional<BoxPenetration>& pen,
                                             const std::optional<VertexPenetration>& vp,
                                             const Aabb& a, const Aabb& b, bool report_touch,
                                             double estimate, const Vec3& point,
                                             const Aabb& bounds);

} // namespace tessik::clash
