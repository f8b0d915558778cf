// Closing the seams between the faces of an advanced B-rep. Each face is meshed on its own
// surface grid, so two faces that share an edge in the file sample it independently: a B-spline
// grid stops its last row a hair before the end of its domain, and a flat face bounded by a
// straight edge keeps only the edge's two vertices where the neighbouring grid has a whole row.
// Only the vertices of edges that one side alone uses take part, so the inside of a face is never
// moved.
#include "processors/advanced_brep.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "mesh/tjunction.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "union_find.hpp"

namespace tessik::geometry::processors::advanced_plan {

namespace {

using V3 = std::array<double, 3>;
using Bits3 = std::array<std::uint32_t, 3>;
namespace tj = mesh::tjunction;

V3 at(const Mesh& m, std::uint32_t v) {
    const float* p = m.positions.data() + 3 * std::size_t(v);
    return {double(p[0]), double(p[1]), double(p[2])};
}

Bits3 bits_of(const Mesh& m, std::uint32_t v) {
    const float* p = m.positions.data() + 3 * std::size_t(v);
    return {std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(p[1]),
            std::bit_cast<std::uint32_t>(p[2])};
}

double distance2(const V3& a, const V3& b) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

// The triangle sides whose position edge is not used equally often each way (each with the
// triangle's third corner), and the distinct vertices at their ends in index order. Sides between
// two equal positions are not edges.
struct OpenSides {
    std::vector<std::array<std::uint32_t, 3>> sides;
    std::vector<std::uint32_t> vertices;
};

OpenSides open_sides(const Mesh& mesh) {
    FlatMap<tj::EdgeBits, std::int64_t> balance;
    balance.reserve(mesh.indices.size());
    const auto for_each_side = [&](auto&& f) {
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
            for (int i = 0; i < 3; ++i)
                f(mesh.indices[t + std::size_t(i)], mesh.indices[t + std::size_t((i + 1) % 3)],
                  mesh.indices[t + std::size_t((i + 2) % 3)]);
    };
    for_each_side([&](std::uint32_t a, std::uint32_t b, std::uint32_t) {
        if (bits_of(mesh, a) == bits_of(mesh, b)) return;
        bool swapped = false;
        std::int64_t& n = balance[tj::edge_key(mesh, a, b, &swapped)];
        n += swapped ? -1 : 1;
    });
    OpenSides open;
    std::vector<bool> seen(mesh.vertex_count(), false);
    for_each_side([&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (bits_of(mesh, a) == bits_of(mesh, b)) return;
        const std::int64_t* n = balance.find(tj::edge_key(mesh, a, b));
        if (n == nullptr || *n == 0) return;
        open.sides.push_back({a, b, c});
        for (const std::uint32_t v : {a, b}) {
            if (seen[v]) continue;
            seen[v] = true;
            open.vertices.push_back(v);
        }
    });
    return open;
}

// x, projected into the plane of the triangle (a, b, c), lies inside it with a margin: splitting
// the edge ab at x then keeps the fan triangles' winding.
bool inside(const V3& a, const V3& b, const V3& c, const V3& x) {
    const V3 e0{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e1{c[0] - a[0], c[1] - a[1], c[2] - a[2]},
        e2{x[0] - a[0], x[1] - a[1], x[2] - a[2]};
    const auto dot = [](const V3& l, const V3& r) {
        return l[0] * r[0] + l[1] * r[1] + l[2] * r[2];
    };
    const double d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1), d20 = dot(e2, e0),
                 d21 = dot(e2, e1);
    const double denom = d00 * d11 - d01 * d01;
    if (!(denom > 0.0)) return false;
    const double v = (d11 * d20 - d01 * d21) / denom, w = (d00 * d21 - d01 * d20) / denom;
    constexpr double MARGIN = 1e-3;
    return v > MARGIN && w > MARGIN && 1.0 - v - w > MARGIN;
}

// Vertices sorted along one axis, for the range searches of both passes.
struct AxisOrder {
    std::vector<std::pair<double, std::uint32_t>> entries;

    AxisOrder(const Mesh& mesh, const std::vector<std::uint32_t>& vertices, int axis) {
        entries.reserve(vertices.size());
        for (const std::uint32_t v : vertices) entries.emplace_back(at(mesh, v)[axis], v);
        std::sort(entries.begin(), entries.end());
    }

    template <class F>
    void within(double lo, double hi, F&& f) const {
        auto it = std::lower_bound(entries.begin(), entries.end(),
                                   std::pair<double, std::uint32_t>(lo, 0));
        for (; it != entries.end() && it->first <= hi; ++it) f(it->second);
    }
};

// Gives every open-edge vertex within `tolerance` of another one (transitively) the position of
// the lowest-indexed vertex of its group, and drops the triangles that this collapses. True when
// a position changed.
bool weld_open_vertices(Mesh& mesh, const std::vector<std::uint32_t>& vertices, double tolerance) {
    const AxisOrder order(mesh, vertices, 0);
    const auto& e = order.entries;
    UnionFind groups = UnionFind::with_elements(e.size());
    const double tol2 = tolerance * tolerance;
    for (std::size_t i = 0; i < e.size(); ++i)
        for (std::size_t j = i + 1; j < e.size() && e[j].first - e[i].first <= tolerance; ++j)
            if (distance2(at(mesh, e[i].second), at(mesh, e[j].second)) <= tol2)
                groups.union_(std::uint32_t(i), std::uint32_t(j));

    // The lowest vertex index of each group, found at its root.
    std::vector<std::uint32_t> lowest(e.size(), UINT32_MAX);
    for (std::size_t i = 0; i < e.size(); ++i) {
        std::uint32_t& low = lowest[groups.find(std::uint32_t(i))];
        low = std::min(low, e[i].second);
    }
    std::vector<bool> moved(mesh.vertex_count(), false);
    bool any = false;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const std::uint32_t v = e[i].second, target = lowest[groups.find(std::uint32_t(i))];
        if (v == target || bits_of(mesh, v) == bits_of(mesh, target)) continue;
        std::copy_n(mesh.positions.begin() + std::ptrdiff_t(3 * std::size_t(target)), 3,
                    mesh.positions.begin() + std::ptrdiff_t(3 * std::size_t(v)));
        moved[v] = true;
        any = true;
    }
    if (!any) return false;

    std::size_t kept = 0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        const bool collapsed = bits_of(mesh, a) == bits_of(mesh, b) ||
                               bits_of(mesh, b) == bits_of(mesh, c) ||
                               bits_of(mesh, c) == bits_of(mesh, a);
        if (collapsed && (moved[a] || moved[b] || moved[c])) continue;
        mesh.indices[kept++] = a;
        mesh.indices[kept++] = b;
        mesh.indices[kept++] = c;
    }
    mesh.indices.resize(kept);
    return true;
}

// Splits every open edge at the open-edge vertices that lie on it, strictly between its ends,
// so that a long edge and the row of short edges along it become the same edges. "On it" is
// within max(`tolerance`, `ratio` times the edge's length) of the edge: the ratio admits the
// vertices of another sampling of the same curved edge, which lie off this one's chord by its
// sagitta. A vertex on the side of the triangle's own corner must lie inside the triangle, so no
// fan triangle turns over. True when a triangle was split.
bool split_open_edges(Mesh& mesh, const OpenSides& open, double tolerance, double ratio,
                      const SeamFaces* faces) {
    const std::array<AxisOrder, 3> orders{AxisOrder(mesh, open.vertices, 0),
                                          AxisOrder(mesh, open.vertices, 1),
                                          AxisOrder(mesh, open.vertices, 2)};
    const double tol2 = tolerance * tolerance;
    struct Claim {
        std::uint32_t edge; // ordinal in `found`
        tj::Apex apex;
        double off2;
    };
    std::vector<tj::LongEdge> found;
    FlatMap<tj::EdgeBits, std::uint32_t> seen;
    std::vector<Claim> claims;
    for (const auto& [a, b, c] : open.sides) {
        bool swapped = false;
        const tj::EdgeBits key = tj::edge_key(mesh, a, b, &swapped);
        bool inserted = false;
        seen.find_or_insert(key, inserted);
        if (!inserted) continue;
        const std::uint32_t lower = swapped ? b : a, upper = swapped ? a : b;
        const V3 p = at(mesh, lower), q = at(mesh, upper);
        const V3 d{q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const double length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (!(length2 > tol2) || !std::isfinite(length2)) continue;
        const double reach = std::fmax(tolerance, ratio * std::sqrt(length2));
        const double reach2 = reach * reach;
        // The own corner's side of the edge: a vertex on that side must lie inside the triangle.
        const V3 corner = at(mesh, c);
        const double tc =
            ((corner[0] - p[0]) * d[0] + (corner[1] - p[1]) * d[1] + (corner[2] - p[2]) * d[2]) /
            length2;
        const V3 up{corner[0] - p[0] - tc * d[0], corner[1] - p[1] - tc * d[1],
                    corner[2] - p[2] - tc * d[2]};
        // Search along the axis on which the edge is narrowest: fewest candidates.
        int axis = 0;
        for (int c = 1; c < 3; ++c)
            if (std::fabs(d[c]) < std::fabs(d[axis])) axis = c;
        const Bits3 pb = bits_of(mesh, lower), qb = bits_of(mesh, upper);
        const auto edge = static_cast<std::uint32_t>(found.size());
        found.push_back(tj::LongEdge{key, {}});
        orders[std::size_t(axis)].within(
            std::fmin(p[axis], q[axis]) - reach, std::fmax(p[axis], q[axis]) + reach,
            [&](std::uint32_t v) {
                const Bits3 vb = bits_of(mesh, v);
                if (vb == pb || vb == qb) return;
                const bool near_only =
                    faces == nullptr || !faces->neighbours(faces->face_of(a), faces->face_of(v));
                const V3 x = at(mesh, v);
                const double t =
                    ((x[0] - p[0]) * d[0] + (x[1] - p[1]) * d[1] + (x[2] - p[2]) * d[2]) / length2;
                if (!(t > 0.0 && t < 1.0)) return;
                const V3 foot{p[0] + t * d[0], p[1] + t * d[1], p[2] + t * d[2]};
                const V3 off{x[0] - foot[0], x[1] - foot[1], x[2] - foot[2]};
                const double off2 = off[0] * off[0] + off[1] * off[1] + off[2] * off[2];
                if (off2 > (near_only ? tol2 : reach2)) return;
                const double towards = off[0] * up[0] + off[1] * up[1] + off[2] * up[2];
                if (off2 > tol2 && towards > 0.0 && !inside(p, q, corner, x)) return;
                claims.push_back({edge, tj::Apex{t, vb, lower, upper, v, false}, off2});
            });
    }
    if (ratio > 0.0) {
        // A vertex off the chords of a bent polyline can fall beside two neighbouring chords; it
        // belongs to the nearer one only, or the two sides would order it differently.
        std::sort(claims.begin(), claims.end(), [](const Claim& l, const Claim& r) {
            return l.apex.apex < r.apex.apex || (l.apex.apex == r.apex.apex && l.off2 < r.off2);
        });
        claims.erase(
            std::unique(claims.begin(), claims.end(),
                        [](const Claim& l, const Claim& r) { return l.apex.apex == r.apex.apex; }),
            claims.end());
    }
    for (const Claim& claim : claims) found[claim.edge].apexes.push_back(claim.apex);
    // The flat list takes its edges in key order.
    std::sort(found.begin(), found.end(),
              [](const tj::LongEdge& l, const tj::LongEdge& r) { return l.key < r.key; });
    tj::LongEdges edges;
    for (tj::LongEdge& long_edge : found) {
        auto& apexes = long_edge.apexes;
        if (apexes.empty()) continue;
        std::sort(apexes.begin(), apexes.end(), [](const tj::Apex& l, const tj::Apex& r) {
            return l.t < r.t || (l.t == r.t && l.apex < r.apex);
        });
        // Several vertices at one position split the edge once.
        apexes.erase(std::unique(apexes.begin(), apexes.end(),
                                 [](const tj::Apex& l, const tj::Apex& r) {
                                     return l.position_bits == r.position_bits;
                                 }),
                     apexes.end());
        edges.append(long_edge.key, apexes);
    }
    if (edges.empty()) return false;

    std::vector<std::uint32_t> out;
    out.reserve(mesh.indices.size() + 6 * open.vertices.size());
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
        tj::emit(mesh, edges, {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]}, 0,
                 tj::Split, out, 0.0);
    // A vertex on an open edge of its own (degenerate) triangle would become a repeated corner.
    std::size_t kept = 0;
    for (std::size_t t = 0; t + 2 < out.size(); t += 3) {
        if (out[t] == out[t + 1] || out[t + 1] == out[t + 2] || out[t + 2] == out[t]) continue;
        for (std::size_t k = 0; k < 3; ++k) out[kept++] = out[t + k];
    }
    out.resize(kept);
    mesh.indices = std::move(out);
    return true;
}

} // namespace

std::size_t SeamFaces::face_of(std::uint32_t vertex) const {
    const auto it = std::upper_bound(first_vertex.begin(), first_vertex.end(), vertex);
    return it == first_vertex.begin() ? 0 : std::size_t(it - first_vertex.begin()) - 1;
}

bool SeamFaces::neighbours(std::size_t f, std::size_t g) const {
    if (f >= edges.size() || g >= edges.size()) return false;
    const auto& a = edges[f];
    if (f == g) return std::adjacent_find(a.begin(), a.end()) != a.end();
    const auto& b = edges[g];
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j]) return true;
        a[i] < b[j] ? ++i : ++j;
    }
    return false;
}

void close_seams(Mesh& mesh, const SeamFaces* faces) {
    if (mesh.indices.size() < 3) return;
    const auto [lo, hi] = mesh.bounds();
    const double diagonal = std::sqrt(distance2({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}));
    if (!(diagonal > 0.0) || !std::isfinite(diagonal)) return;
    const double tolerance = SEAM_TOLERANCE * diagonal;

    OpenSides open = open_sides(mesh);
    if (open.sides.empty()) return;
    if (weld_open_vertices(mesh, open.vertices, tolerance)) {
        open = open_sides(mesh);
        if (open.sides.empty()) return;
    }
    // Straight seams first, with the weld's tolerance; what stays open is tried as a curved seam.
    if (split_open_edges(mesh, open, tolerance, 0.0, nullptr)) {
        open = open_sides(mesh);
        if (open.sides.empty()) return;
    }
    if (faces != nullptr) split_open_edges(mesh, open, tolerance, CURVED_SEAM_RATIO, faces);
}

} // namespace tessik::geometry::processors::advanced_plan
