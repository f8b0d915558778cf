/*
 * Tests facets with orientation predicates compared against zero, without any tolerance. One test
 * checks a patch against the plane of its first facet; the other walks the whole source and stops
 * at the first defect. The second applies the same demands twice, since welding can merge vertices
 * that the grid keeps apart, or the reverse.
 */
#include "facet_weld/eligibility.hpp"

#include <cmath>
#include <cstdint>

#include "exact_topology.hpp"
#include "kernel/adaptive.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::facet_weld::eligibility {
namespace {

Vec3 rel(std::span<const Vec3> welded, std::size_t id, const Vec3& o) {
    return {welded[id][0] - o[0], welded[id][1] - o[1], welded[id][2] - o[2]};
}

bool finite(const Vec3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Not collinear in at least one of the xy, yz and zx projections.
bool welded_not_collinear(const Vec3& a, const Vec3& b, const Vec3& c) {
    // One projection is not enough for an upright triangle: (0,0,0), (1,0,0), (0,0,1) is a line in
    // xy and yz but not in zx.
    static constexpr int PLANES[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& p : PLANES)
        if (kernel::adaptive::orient2d({a[p[0]], a[p[1]]}, {b[p[0]], b[p[1]]}, {c[p[0]], c[p[1]]}) !=
            0.0)
            return true;
    return false;
}

// Whether an edge was seen from its lower to its higher welded id, and the other way.
struct Directions {
    std::uint8_t up = 0, down = 0;
};

} // namespace

bool patch_is_planar(std::span<const Facet> facets, std::span<const std::size_t> listed,
                     std::span<const Vec3> welded, const Vec3& o) {
    // `listed` must not be empty, and its first facet must not be collinear, or the predicate is
    // zero for every point.
    const auto& ref = facets[listed[0]].vertices;
    const Vec3 a = rel(welded, ref[0], o), b = rel(welded, ref[1], o), c = rel(welded, ref[2], o);
    for (const std::size_t t : listed)
        for (const std::size_t v : facets[t].vertices)
            if (kernel::adaptive::orient3d(a, b, c, rel(welded, v, o)) != 0.0) return false;
    return true;
}

bool source_is_conforming(const Mesh& mesh, std::span<const std::size_t> remap,
                          std::span<const Vec3> welded) {
    // One remap entry per source vertex, so an index in range is also in range for `remap`.
    if (mesh.positions.size() != 3 * remap.size()) return false;
    // On the grid: closed, every directed edge once, no degenerate triangle, indices in range.
    if (!exact_topology::kernel_grid::analyze(mesh, false)) return false;
    // On the welded vertices: the same, with welded ids in place of grid points.
    FlatMap<std::uint64_t, Directions> edges;
    edges.reserve(mesh.indices.size() / 2 + 1);
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        std::size_t w[3];
        for (int k = 0; k < 3; ++k) {
            w[k] = remap[mesh.indices[t + k]];
            if (w[k] >= welded.size() || !finite(welded[w[k]])) return false;
        }
        if (!welded_not_collinear(welded[w[0]], welded[w[1]], welded[w[2]])) return false;
        for (int k = 0; k < 3; ++k) {
            const std::size_t a = w[k], b = w[(k + 1) % 3];
            if (a == b) return false;
            // Smaller id in the high half, so both directions share an entry; ids must fit in 32
            // bits.
            const std::uint64_t key = a < b ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
            Directions& d = edges[key];
            std::uint8_t& flag = a < b ? d.up : d.down;
            // A repeated direction means a neighbour wound the opposite way or a third triangle on
            // the edge.
            if (flag) return false;
            flag = 1;
        }
    }
    // An edge seen in one direction only is an open border.
    bool paired = true;
    edges.for_each([&](std::uint64_t, const Directions& d) { paired = paired && d.up && d.down; });
    return paired;
}

} // namespace tessik::geometry::facet_weld::eligibility
