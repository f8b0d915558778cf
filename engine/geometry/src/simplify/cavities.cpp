/*
 * Splits a mesh into connected shells and deletes the triangles of small shells that lie inside
 * the largest one. Vertices are welded on a grid, union-find groups them through the valid
 * triangles, and an edge census tells how open the largest shell is. Shells that fit its box and
 * are small enough supply sample points, which `point_enclosed` tests against it. The mesh is
 * first written in the final compaction, so the early returns leave it as it was.
 */
#include "simplify/cavities.hpp"

#include "math/saturating.hpp"
#include "simplify/ray_parity.hpp"
#include "tessik/geometry/detail/grid_keys.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "union_find.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tessik::geometry::simplify::cavities {

namespace {

using ray_parity::Point3;
using ray_parity::Triangle3;

// Marks a root that has no component yet, and a triangle that belongs to none because one of its
// indices is out of range.
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
constexpr double INF = std::numeric_limits<double>::infinity();

// Totals for one connected shell. The box starts inverted, so the first finite corner sets both
// ends of every axis. The edge counts stay 0 until the census, which runs after the component
// count is checked.
struct Component {
    std::uint32_t triangles = 0;
    double area = 0.0;
    Point3 lo = {INF, INF, INF};
    Point3 hi = {-INF, -INF, -INF};
    // Smallest then largest corner per axis: min x, max x, min y, max y, min z, max z.
    std::array<std::optional<Point3>, 6> extremes;
    std::uint32_t edges = 0;
    std::uint32_t open_edges = 0;
};

Point3 corner(const Mesh& m, std::uint32_t i) {
    const std::size_t b = 3 * std::size_t(i);
    return {double(m.positions[b]), double(m.positions[b + 1]), double(m.positions[b + 2])};
}

// The strict comparisons keep the first corner that reaches an extreme. The two tests are
// independent because a first corner is both minimum and maximum. A NaN coordinate fails both and
// leaves that axis untouched.
void include(Component& c, const Point3& p) {
    for (std::size_t a = 0; a < 3; ++a) {
        if (p[a] < c.lo[a]) {
            c.lo[a] = p[a];
            c.extremes[2 * a] = p;
        }
        if (p[a] > c.hi[a]) {
            c.hi[a] = p[a];
            c.extremes[2 * a + 1] = p;
        }
    }
}

double diagonal(const Component& c) {
    const double dx = c.hi[0] - c.lo[0], dy = c.hi[1] - c.lo[1], dz = c.hi[2] - c.lo[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

CavityRemoval drop_enclosed_cavities(Mesh& mesh, float tolerance) {
    // 24 indices are 8 triangles, the size of two tetrahedra, which are the smallest pair of
    // closed shells.
    if (mesh.positions.size() < 3 || mesh.indices.size() < 24) return {};
    const std::size_t n = mesh.vertex_count();

    // Weld on an absolute grid so that shells stored as soups still connect.
    const float cell = std::fmax(tolerance, std::numeric_limits<float>::min());
    // The lower bound on the cell keeps this finite: a tolerance of 0 gives 2^126 rather than
    // infinity.
    const float inverse = 1.0f / cell;
    FlatMap<detail::GridKey, std::uint32_t> keys;
    keys.reserve(n);
    std::vector<std::uint32_t> welded(n);
    std::uint32_t ids = 0;
    for (std::size_t v = 0; v < n; ++v) {
        const float* p = &mesh.positions[3 * v];
        // Rounding to the nearest grid point means closeness alone does not decide: with tolerance
        // 0.001, x = 0.0004 goes to 0 and x = 0.0006 to 1, though they are 0.0002 apart.
        const detail::GridKey key = {math::round_to_i64(p[0] * inverse),
                                     math::round_to_i64(p[1] * inverse),
                         math::round_to_i64(p[2] * inverse)};
        bool inserted = false;
        std::uint32_t& id = keys.find_or_insert(key, inserted);
        // Ids are handed out densely from 0, so they can index the union-find and the root table.
        if (inserted) id = ids++;
        welded[v] = id;
    }

    const std::size_t triangles = mesh.triangle_count();
    auto valid = [&](std::size_t t) {
        return mesh.indices[3 * t] < n && mesh.indices[3 * t + 1] < n &&
               mesh.indices[3 * t + 2] < n;
    };
    auto welded_corner = [&](std::size_t t, std::size_t k) {
        return welded[mesh.indices[3 * t + k]];
    };

    // Two unions per triangle are enough, as the third pair of corners is then linked through the
    // middle one.
    UnionFind uf = UnionFind::with_elements(ids);
    for (std::size_t t = 0; t < triangles; ++t) {
        if (!valid(t)) continue;
        uf.union_(welded_corner(t, 0), welded_corner(t, 1));
        uf.union_(welded_corner(t, 1), welded_corner(t, 2));
    }
    std::vector<std::uint32_t> component_of_root(ids, NONE);
    std::vector<std::uint32_t> triangle_component(triangles, NONE);
    std::vector<Component> components;
    for (std::size_t t = 0; t < triangles; ++t) {
        if (!valid(t)) continue;
        // A component is created at its first valid triangle, so components are numbered in order
        // of appearance in the index list.
        std::uint32_t& c = component_of_root[uf.find(welded_corner(t, 0))];
        if (c == NONE) {
            c = static_cast<std::uint32_t>(components.size());
            components.emplace_back();
        }
        triangle_component[t] = c;
        // Taken after `emplace_back`, which may move the vector's elements and would leave an
        // earlier reference dangling.
        Component& comp = components[c];
        const Point3 p0 = corner(mesh, mesh.indices[3 * t]),
                     p1 = corner(mesh, mesh.indices[3 * t + 1]),
                     p2 = corner(mesh, mesh.indices[3 * t + 2]);
        ++comp.triangles;
        const Point3 e1 = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const Point3 e2 = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const Point3 cr = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                           e1[0] * e2[1] - e1[1] * e2[0]};
        comp.area += 0.5 * std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
        include(comp, p0);
        include(comp, p1);
        include(comp, p2);
    }
    if (components.size() < 2 || components.size() > 10001) return {};

    // Edge census on welded ids: every distinct undirected edge counts once for its component,
    // and as open when a single triangle uses it.
    FlatMap<std::uint64_t, std::uint32_t> edge_uses;
    edge_uses.reserve(3 * triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        if (!valid(t)) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t a = welded_corner(t, k), b = welded_corner(t, (k + 1) % 3);
            // Corners welded together leave an edge of no length, which would distort the
            // open-edge share.
            if (a == b) continue;
            const std::uint64_t key = detail::undirected_edge_key(a, b);
            ++edge_uses[key];
        }
    }
    edge_uses.for_each([&](std::uint64_t key, std::uint32_t uses) {
        // The upper half of the key is one endpoint's welded id. Both endpoints belong to the same
        // component, so either would do.
        Component& c = components[component_of_root[uf.find(std::uint32_t(key >> 32))]];
        ++c.edges;
        if (uses == 1) ++c.open_edges;
    });

    // With `>=`, the later of two components with equal area becomes the shell.
    std::size_t outer = 0;
    for (std::size_t c = 1; c < components.size(); ++c)
        if (components[c].area >= components[outer].area) outer = c;
    const Component& shell = components[outer];
    const double d = diagonal(shell);
    // The negated comparisons also reject NaN. At most 5% of the edges may be open: 5 of 100 pass,
    // 6 of 100 end the search.
    if (!(shell.area > 0.0) || shell.edges == 0 ||
        !(double(shell.open_edges) / double(shell.edges) <= 0.05) || !(d * d > 0.0) ||
        !std::isfinite(d))
        return {};

    // Slack relative to the shell's size, so that a component touching the shell's box is not
    // excluded by rounding.
    const double eps = 1e-9 * d;
    const Point3 lo = {shell.lo[0] - eps, shell.lo[1] - eps, shell.lo[2] - eps};
    const Point3 hi = {shell.hi[0] + eps, shell.hi[1] + eps, shell.hi[2] + eps};
    std::vector<std::uint32_t> candidates;
    std::vector<std::vector<Point3>> samples;
    std::uint64_t total_samples = 0;
    for (std::size_t c = 0; c < components.size(); ++c) {
        const Component& comp = components[c];
        if (c == outer || comp.triangles == 0) continue;
        // The last comparison rejects a box that is still inverted on some axis, as happens when
        // its coordinates there are NaN.
        bool inside = true;
        for (std::size_t a = 0; a < 3; ++a)
            inside = inside && lo[a] <= comp.lo[a] && comp.hi[a] <= hi[a] &&
                     comp.lo[a] <= comp.hi[a];
        // A component above a quarter of the shell's area is kept, even if it lies inside.
        if (!inside || comp.area > 0.25 * shell.area) continue;
        // Up to seven samples: the box centre and the six extreme corners.
        std::vector<Point3> points = {{(comp.lo[0] + comp.hi[0]) / 2, (comp.lo[1] + comp.hi[1]) / 2,
                                       (comp.lo[2] + comp.hi[2]) / 2}};
        // Smallest x, y, z, then largest x, y, z.
        for (std::size_t slot : {0, 2, 4, 1, 3, 5}) {
            const auto& e = comp.extremes[slot];
            // One corner may be extreme on several axes; testing it once keeps the ray count down.
            if (e && std::find(points.begin(), points.end(), *e) == points.end())
                points.push_back(*e);
        }
        total_samples += points.size();
        candidates.push_back(static_cast<std::uint32_t>(c));
        samples.push_back(std::move(points));
    }

    // Three rays per sample against each shell triangle: 7 samples and a 12-triangle shell cost
    // 252 tests. An overflowing product counts as too many.
    std::uint64_t tests = 0;
    if (__builtin_mul_overflow(std::uint64_t(3) * total_samples, std::uint64_t(shell.triangles),
                               &tests) ||
        tests > 30000000)
        return {};

    std::vector<Triangle3> shell_triangles;
    shell_triangles.reserve(shell.triangles);
    for (std::size_t t = 0; t < triangles; ++t)
        if (triangle_component[t] == outer)
            shell_triangles.push_back({corner(mesh, mesh.indices[3 * t]),
                                       corner(mesh, mesh.indices[3 * t + 1]),
                                       corner(mesh, mesh.indices[3 * t + 2])});

    std::vector<bool> cavity(components.size(), false);
    CavityRemoval removed;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // One sample that is not enclosed keeps the whole component, so a shell that pokes through
        // the outer surface at a sampled corner stays.
        bool enclosed = true;
        for (const Point3& p : samples[i])
            if (!ray_parity::point_enclosed(p, shell_triangles, d)) {
                enclosed = false;
                break;
            }
        if (!enclosed) continue;
        cavity[candidates[i]] = true;
        ++removed.components;
    }
    if (removed.components == 0) return {};

    // Compacts in place: `kept` never passes 3 * t, so no index is overwritten before it is read.
    // Triangles without a component stay, while leftover indices after the last whole triangle are
    // cut off by the resize.
    std::size_t kept = 0;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t c = triangle_component[t];
        if (c != NONE && cavity[c]) {
            ++removed.triangles;
            continue;
        }
        for (std::size_t k = 0; k < 3; ++k) mesh.indices[kept++] = mesh.indices[3 * t + k];
    }
    mesh.indices.resize(kept);
    return removed;
}

} // namespace tessik::geometry::simplify::cavities
