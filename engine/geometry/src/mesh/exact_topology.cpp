/*
 * Decides whether triangles form a closed surface, with each edge walked once in each direction
 * between exactly equal points. strict_closed and strict_closed_mesh share one implementation that
 * identifies points by the bits of their doubles. analyze asks the same on an integer grid, in
 * 256-bit arithmetic, and can sum the volume on the way. The cleanup at the end uses the first
 * test to spare closed meshes.
 */
#include "exact_topology.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include "kernel/retriangulate.hpp"
#include "math/saturating.hpp"
#include "mesh/edge_runs.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::exact_topology {
namespace {

// Vertex keys numbered densely in first-use order. The table is only asked for numbers, so it
// takes the cheap hash.
template <class Key>
struct Numbers {
    FlatMap<Key, std::uint32_t, MultiplyHash> table;

    explicit Numbers(std::size_t expected) { table.reserve(expected); }
    std::size_t size() const { return table.size(); }
    std::uint32_t operator()(const Key& k) {
        bool inserted;
        std::uint32_t& id = table.find_or_insert(k, inserted);
        if (inserted) id = static_cast<std::uint32_t>(table.size() - 1);
        return id;
    }
};

// Per undirected edge of vertex keys, whether it was traversed from the smaller key to the
// larger (`up`) and the other way (`down`). Keys are numbered densely so that the edge table is
// keyed by two 32-bit numbers instead of six words.
template <class Key>
struct DirectedEdges {
    // analyze sets these to 1 and refuses a second use, so they are flags rather than counts.
    struct Sides {
        std::uint8_t up = 0, down = 0;
    };
    Numbers<Key> numbers;
    std::vector<Key> keys;
    // Only counted and tested, so it takes the cheap hash.
    FlatMap<std::uint64_t, Sides, MultiplyHash> map;

    explicit DirectedEdges(std::size_t triangles) : numbers(triangles / 2 + 1) {
        map.reserve(triangles * 3 / 2 + 1);
    }

    std::uint32_t number(const Key& k) {
        const std::uint32_t id = numbers(k);
        // A new number always equals the old length, so keys[id] stays the key of id.
        if (id == keys.size()) keys.push_back(k);
        return id;
    }

    // The flag of the side a -> b of two distinct vertex numbers.
    std::uint8_t& side(std::uint32_t a, std::uint32_t b) {
        // The order of the keys, not of the numbers, picks the slot, so both directions share one.
        // If keys[7] < keys[2], side(7, 2) is up and side(2, 7) is down of the same entry.
        const bool up = keys[a] < keys[b];
        Sides& s = up ? map[std::uint64_t(a) << 32 | b] : map[std::uint64_t(b) << 32 | a];
        return up ? s.up : s.down;
    }

    bool every_edge_once_each_way() const {
        bool paired = true;
        map.for_each(
            [&](std::uint64_t, const Sides& s) { paired = paired && s.up == 1 && s.down == 1; });
        return paired;
    }
};

using BitsKey = std::array<std::uint64_t, 3>;

BitsKey bits_key(const kernel::Point3& p) {
    BitsKey k;
    // -0.0 equals 0.0 and is folded into it; otherwise one point could get two numbers.
    for (int i = 0; i < 3; ++i) k[i] = std::bit_cast<std::uint64_t>(p[i] == 0.0 ? 0.0 : p[i]);
    return k;
}

// Refuses empty input and stops at the first bad triangle. A tetrahedron passes with 6 edges, each
// up 1 and down 1; an edge shared by four triangles can at best count 2 and 2, and fails.
template <class TriangleAt>
bool strict_closed_impl(std::size_t n, TriangleAt&& triangle_at) {
    if (n == 0) return false;
    Numbers<BitsKey> numbers(n / 2 + 1);
    const auto number = [&](const kernel::Point3& p) { return numbers(bits_key(p)); };
    std::vector<std::uint32_t> corners;
    corners.reserve(3 * n);
    for (std::size_t t = 0; t < n; ++t) {
        const Triangle tri = triangle_at(t);
        for (const auto& p : tri)
            for (const double c : p)
                if (!std::isfinite(c)) return false;
        if (kernel::retriangulate::projection_axis(tri[0], tri[1], tri[2]).first ==
            kernel::retriangulate::DEGENERATE_AXIS)
            return false;
        const std::uint32_t k[3] = {number(tri[0]), number(tri[1]), number(tri[2])};
        if (k[0] == k[1] || k[1] == k[2] || k[2] == k[0]) return false;
        corners.insert(corners.end(), k, k + 3);
    }
    // Closed: every edge used once each way.
    return edge_runs::for_each_edge(corners, numbers.size(),
                                    [](std::uint32_t, std::uint32_t, std::uint32_t up,
                                       std::uint32_t down) { return up == 1 && down == 1; });
}

} // namespace

bool strict_closed(std::span<const Triangle> triangles) {
    return strict_closed_impl(triangles.size(), [&](std::size_t t) { return triangles[t]; });
}

bool strict_closed_mesh(const Mesh& mesh) {
    if (mesh.positions.size() % 3 != 0 || mesh.indices.size() % 3 != 0) return false;
    const std::size_t vertices = mesh.vertex_count();
    for (const std::uint32_t i : mesh.indices)
        if (i >= vertices) return false;
    const auto corner = [&](std::uint32_t v) {
        return kernel::Point3{double(mesh.positions[3 * v]), double(mesh.positions[3 * v + 1]),
                              double(mesh.positions[3 * v + 2])};
    };
    return strict_closed_impl(mesh.indices.size() / 3, [&](std::size_t t) {
        const std::uint32_t* tri = mesh.indices.data() + 3 * t;
        return Triangle{corner(tri[0]), corner(tri[1]), corner(tri[2])};
    });
}

namespace kernel_grid {
namespace {

using GridKey = std::array<std::int64_t, 3>;

constexpr double TWO_63 = 9223372036854775808.0;

// Rounds a scaled coordinate to the grid, so 2.5 gives 3 and -2.5 gives -3. False means no i64
// holds it; -2^63 itself fits, 2^63 does not.
bool snap(float c, std::int64_t& out) {
    const double v = math::round_half_away(double(c) * GRID_SCALE);
    if (!std::isfinite(v) || v >= TWO_63 || v < -TWO_63) return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

Int256 wide(std::int64_t v) { return Int256(v); }

// None of these can overflow 256 bits: coordinates have 64 bits, differences 65, products of
// differences 130, the cross product 131 and a corner times it 196.
Int256 sub(const Int256& a, const Int256& b) { return *kernel::checked_sub_limbs(a, b); }
Int256 mul(const Int256& a, const Int256& b) { return *kernel::checked_mul_limbs(a, b); }
Int256 add(const Int256& a, const Int256& b) { return *kernel::checked_add_limbs(a, b); }

} // namespace

// Everything after the snapping is exact, and the first refusal met is returned. Without
// with_volume, volume6, min and max keep their initial values.
std::expected<GridSolid, GridRefusal> analyze(const Mesh& mesh, bool with_volume) {
    if (mesh.indices.empty()) return std::unexpected(GridRefusal::NoTriangles);
    if (mesh.indices.size() % 3 != 0 || mesh.positions.size() % 3 != 0)
        return std::unexpected(GridRefusal::Malformed);
    const std::size_t n = mesh.indices.size() / 3, vertices = mesh.vertex_count();
    GridSolid solid;
    DirectedEdges<GridKey> edges(n);
    for (std::size_t t = 0; t < n; ++t) {
        GridKey k[3];
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t v = mesh.indices[3 * t + i];
            if (v >= vertices) return std::unexpected(GridRefusal::Malformed);
            for (int c = 0; c < 3; ++c)
                if (!snap(mesh.positions[3 * std::size_t(v) + c], k[i][c]))
                    return std::unexpected(GridRefusal::Malformed);
        }
        Int256 u[3], w[3];
        for (int c = 0; c < 3; ++c) {
            u[c] = sub(wide(k[1][c]), wide(k[0][c]));
            w[c] = sub(wide(k[2][c]), wide(k[0][c]));
        }
        const Int256 nrm[3] = {sub(mul(u[1], w[2]), mul(u[2], w[1])),
                               sub(mul(u[2], w[0]), mul(u[0], w[2])),
                               sub(mul(u[0], w[1]), mul(u[1], w[0]))};
        // Zero means the corners coincide or lie on a line once snapped: grid positions 0.2 and
        // 0.4 both become 0. Passing this also guarantees the distinct vertex numbers that side
        // needs.
        if (nrm[0].is_zero() && nrm[1].is_zero() && nrm[2].is_zero())
            return std::unexpected(GridRefusal::DegenerateTriangle);
        for (int s = 0; s < 3; ++s) {
            const std::uint32_t a = edges.number(k[s]), b = edges.number(k[(s + 1) % 3]);
            std::uint8_t& flag = edges.side(a, b);
            // Set already: another triangle walks this edge the same way, as a duplicate or a
            // flipped neighbour would.
            if (flag) return std::unexpected(GridRefusal::RepeatedDirectedEdge);
            flag = 1;
        }
        if (with_volume) {
            // Corner dot normal is six times the signed volume of the tetrahedron to the grid
            // origin: (1, 0, 0), (0, 1, 0), (0, 0, 1) has normal (1, 1, 1) and adds 1, for a
            // volume of 1/6.
            const Int256 det = add(add(mul(wide(k[0][0]), nrm[0]), mul(wide(k[0][1]), nrm[1])),
                                   mul(wide(k[0][2]), nrm[2]));
            // A single term fits, but the running sum has no such bound, so its overflow is
            // reported.
            const auto sum = kernel::checked_add_limbs(solid.volume6, det);
            if (!sum) return std::unexpected(GridRefusal::VolumeOverflow);
            solid.volume6 = *sum;
            for (const GridKey& p : k)
                for (int c = 0; c < 3; ++c) {
                    if (p[c] < solid.min[c]) solid.min[c] = p[c];
                    if (p[c] > solid.max[c]) solid.max[c] = p[c];
                }
        }
    }
    if (!edges.every_edge_once_each_way()) return std::unexpected(GridRefusal::UnpairedEdge);
    // A triangle and its flipped twin pair every edge yet cancel to 0.
    if (with_volume && solid.volume6.is_zero()) return std::unexpected(GridRefusal::ZeroVolume);
    return solid;
}

} // namespace kernel_grid

} // namespace tessik::geometry::exact_topology

namespace tessik::geometry {

// Scans for a degenerate triangle first and runs the closure check only if one turns up. An index
// count that is not a multiple of three skips the scan and cannot pass as closed.
void mesh::Mesh::drop_degenerate_triangles_unless_closed() {
    if (indices.size() % 3 == 0) {
        if (indices.size() < 3) return;
        bool any = false;
        for (std::size_t t = 0; t < indices.size() && !any; t += 3)
            any = is_degenerate_triangle(indices[t], indices[t + 1], indices[t + 2]);
        if (!any) return;
    }
    // Taking triangles out of a closed mesh would open it, so its needles stay.
    if (exact_topology::strict_closed_mesh(*this)) return;
    drop_degenerate_triangles();
}

} // namespace tessik::geometry
