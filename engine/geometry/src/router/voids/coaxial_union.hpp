// The coaxial union of opening cutters: clusters of cutters that touch once pushed through the
// host are united and cut in one boolean. Clusters along one axis are united slab by slab from
// their two-dimensional footprints (no exact 3D union); every other cluster, and a coaxial one the
// slab method gives up on, goes through the exact n-ary union.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::csg {
struct ClippingProcessor;
}
namespace tessik::geometry::program::execute {
class Execution;
}

namespace tessik::geometry::router::voids {

namespace coaxial_union {

// Whether the prepass runs: false only when "TESSIK_VOID_UNION" is exactly "0"; read once per
// process.
bool enabled();

// One admitted cutter of the prepass.
struct UnionCand {
    // The cutter's own mesh, not extended.
    Mesh mesh;
    // Its position in the tail's cutter list.
    std::size_t index = 0;
    // Unit cutting axis.
    Vec3 axis{};
    // The box of the mesh extended through the host, grown by 0.001 on every side.
    Vec3 box_min{};
    Vec3 box_max{};
};

// A right-handed orthonormal frame whose third axis is the unit axis.
struct OrthoFrame {
    Vec3 u{};
    Vec3 v{};
    Vec3 w{};
};

// None for an axis of length 1e-12 or less. u = e x w for the world axis e along w's smallest
// component (z, then y, then x on ties), v = w x u.
std::optional<OrthoFrame> ortho_frame(const Vec3& axis);

// A prism cutter across its axis: one counter-clockwise ring per cap triangle, in (p . u, p . v),
// and its range along w.
struct Footprint {
    std::vector<std::vector<Vec2d>> rings;
    double lo = 0.0;
    double hi = 0.0;
};

// None unless the mesh has a range along w, faces across w, and its volume is within 5 % of the
// prism (range x one cap's area) those faces describe.
std::optional<Footprint> cutter_footprint(const Mesh& extended, const OrthoFrame& frame);

// What the slab method made of a group.
struct Slabs {
    // Host frame; sorted by slab, then by shape inside each slab.
    std::vector<Mesh> solids;
    std::size_t stations = 0;
    // Per group member: whether its footprint went into at least one slab.
    std::vector<bool> used;
    // The volumes of the used members' extended cutters, summed.
    double volume = 0.0;
};

namespace snap {

// Moves each vertex of the second and later rings onto the nearest vertex, else the nearest edge
// point, of the rings before it (as already moved) when that lies within `tolerance`; the first
// of equally near candidates wins.
void onto_earlier_rings(std::vector<std::vector<Vec2d>>& rings, double tolerance);

// Inserts into each ring the vertices of the other rings (as they were on entry) that lie within
// `tolerance` inside one of its edges, in order along the edge.
void close_t_junctions(std::vector<std::vector<Vec2d>>& rings, double tolerance);

} // namespace snap

namespace union3d {

// The group's members extended through the host along their own axes, united exactly and
// subtracted in one boolean; true when the cut was accepted and replaced the host.
bool subtract(Mesh& host, std::span<const UnionCand> candidates,
              std::span<const std::size_t> members, csg::ClippingProcessor& clipper);

} // namespace union3d
} // namespace coaxial_union

// The slab union of a coaxial group (member positions into `candidates`); none when it gives up.
// The host is only read.
std::optional<coaxial_union::Slabs>
build_coaxial_slabs(const Mesh& host, std::span<const coaxial_union::UnionCand> candidates,
                    std::span<const std::size_t> members, const coaxial_union::OrthoFrame& frame);

// Before the exact tail cuts its cutters one by one: every cluster of touching mesh cutters is
// united and subtracted at once. `consumed` (one flag per cutter) is set for the cutters of each
// accepted union, `host_changed` set after each; refused clusters are left to the tail.
void coaxial_union_prepass(program::execute::Execution& execution, Mesh& host,
                           std::span<const CutterKind* const> cutters, std::vector<bool>& consumed,
                           bool& host_changed, csg::ClippingProcessor& clipper);

} // namespace tessik::geometry::router::voids
