// The needle rule, the bucket overlap check, the needle audit of candidates and the unwelded
// triangle copies of the supported-cell module.
#include <bit>
#include <cassert>
#include <cmath>

#include "csg/consolidate.hpp"
#include "csg/consolidate/supported_cells.hpp"
#include "kernel/adaptive.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::csg::consolidate::supported_cells {

namespace {

using P2 = kernel::Point2;

// NaN gives 0, since both comparisons are false.
int sign_of(double v) {
    return (v > 0.0) - (v < 0.0);
}

bool finite3(const Point3d& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Drops the dominant axis of the first record's normal.
struct Projector {
    int a = 0;
    int b = 1;
    // The kept pairs are (y,z), (z,x) and (x,y), in cyclic order, so a triangle's turning sense in
    // 2D follows the sign of its normal's dropped component instead of flipping with the axis. For
    // (0.1, -0.9, 0.2) y is dropped and points become (z,x). Ties favour dropping x, then y.
    explicit Projector(const Point3d& n) {
        const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
        if (!(ay > ax) && !(az > ax)) {
            a = 1, b = 2;
        } else if (ay >= az) {
            a = 2, b = 0;
        } else {
            a = 0, b = 1;
        }
    }
    P2 operator()(const Point3d& p) const { return {p[a], p[b]}; }
};

// True when every point of `other` lies on the line of some edge of `tri` or beyond it, seen from
// the triangle's own turning sense.
bool separated_by_edge_of(const std::array<P2, 3>& tri, int sign, const std::array<P2, 3>& other) {
    for (int k = 0; k < 3; ++k) {
        const P2& s = tri[k];
        const P2& e = tri[(k + 1) % 3];
        bool all_outside = true;
        for (const P2& q : other)
            if (sign_of(kernel::adaptive::orient2d(s, e, q)) == sign) {
                // Only a point strictly on the inner side disqualifies the edge; one exactly on
                // the line has sign 0 and passes, so triangles that merely share an edge or corner
                // still count as separated. For (0,0), (1,0), (0,1) with sign 1, the edge
                // (1,0)→(0,1) gives 0, -1, 0 for the neighbour (1,0), (1,1), (0,1).
                all_outside = false;
                break;
            }
        if (all_outside) return true;
    }
    return false;
}

} // namespace

std::size_t TriangleKeyHash::operator()(const TriangleKey& key) const {
    return static_cast<std::size_t>(hash_words(key.data(), key.size()));
}

VertexKey vertex_key(const Point3d& p) {
    // Adding +0.0 turns -0.0 into +0.0 and leaves every other value, NaN included, as it is.
    return {std::bit_cast<std::uint64_t>(p[0] + 0.0), std::bit_cast<std::uint64_t>(p[1] + 0.0),
            std::bit_cast<std::uint64_t>(p[2] + 0.0)};
}

// Corner order is part of the key: the same triangle started from another corner has a different
// key, so a lookup must list the corners in the order used when the key was stored.
TriangleKey triangle_key(const Point3d& p0, const Point3d& p1, const Point3d& p2) {
    const VertexKey a = vertex_key(p0), b = vertex_key(p1), c = vertex_key(p2);
    return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
}

TriangleKey triangle_key(const PlaneTri& r) {
    return triangle_key(r.p0, r.p1, r.p2);
}

bool is_needle(const Point3d& p0, const Point3d& p1, const Point3d& p2) {
    return tri_is_needle(Triangle{p0, p1, p2});
}

bool is_needle(const PlaneTri& r) {
    return is_needle(r.p0, r.p1, r.p2);
}

bool nonoverlapping(const std::vector<PlaneTri>& records) {
    const std::size_t n = records.size();
    // The pairwise test is quadratic: beyond 91 records (n (n - 1) >= 8194) the bucket is not
    // small enough to certify.
    if (n == 0 || n > 91) return false;
    for (const PlaneTri& r : records)
        if (!finite3(r.p0) || !finite3(r.p1) || !finite3(r.p2) || !finite3(r.normal)) return false;
    // One projection serves the whole bucket, because the tests below compare triangles with each
    // other and need common 2D axes.
    const Projector project(records.front().normal);
    std::vector<std::array<P2, 3>> tris;
    std::vector<int> signs;
    tris.reserve(n);
    signs.reserve(n);
    for (const PlaneTri& r : records) {
        const std::array<P2, 3> t = {project(r.p0), project(r.p1), project(r.p2)};
        const int s = sign_of(kernel::adaptive::orient2d(t[0], t[1], t[2]));
        // A triangle that projects onto a line has no inner side to test against, so the bucket is
        // refused.
        if (s == 0) return false;
        tris.push_back(t);
        signs.push_back(s);
    }
    // Two convex polygons with disjoint interiors can be parted by a line along an edge of one of
    // them, so the edges of both triangles must be tried before an overlap is declared. At the
    // limit of 91 records this is 4095 pairs.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (!separated_by_edge_of(tris[i], signs[i], tris[j]) &&
                !separated_by_edge_of(tris[j], signs[j], tris[i]))
                return false;
    return true;
}

bool has_uncertified_needle(const Mesh& mesh, const Supported& supported) {
    // Whatever cannot be audited is answered as if it held an uncertified needle: broken array
    // lengths here, and an index out of range or a non-finite position further down. A mesh
    // without triangles passes.
    if (mesh.positions.size() % 3 != 0 || mesh.indices.size() % 3 != 0) return true;
    if (mesh.indices.size() < 3) return false;
    const std::size_t vertices = mesh.vertex_count();
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        Point3d v[3];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t i = mesh.indices[t + k];
            if (i >= vertices) return true;
            const float* p = mesh.positions.data() + std::size_t{i} * 3;
            // Widening float to double is exact, but the certified keys were made from double
            // records. A needle is therefore recognised only if its coordinates are representable
            // as floats: a record's 0.5 matches, its 0.1 does not.
            v[k] = {double(p[0]), double(p[1]), double(p[2])};
            if (!finite3(v[k])) return true;
        }
        if (is_needle(v[0], v[1], v[2]) &&
            !supported.certified_needles.contains(triangle_key(v[0], v[1], v[2])))
            return true;
    }
    return false;
}

void append(Mesh& destination, const Point3d& p0, const Point3d& p1, const Point3d& p2,
            const Point3d& normal) {
    // Must be read before the vertices are added, as it is the index the first of them will get:
    // with 6 vertices present the new triangle is 6,7,8. Nothing is shared with earlier triangles,
    // even at equal positions.
    const auto v = static_cast<std::uint32_t>(destination.vertex_count());
    destination.add_vertex(p0, normal);
    destination.add_vertex(p1, normal);
    destination.add_vertex(p2, normal);
    destination.add_triangle(v, v + 1, v + 2);
}

bool append_mesh(Mesh& destination, const Mesh& source) {
    // Trailing indices that do not fill a triangle are ignored; 8 indices give 6, two triangles.
    const std::size_t complete = source.indices.size() / 3 * 3;
    const std::size_t vertices = source.vertex_count();
    // All triangles are checked before the first is copied, so a false return leaves the
    // destination unchanged.
    for (std::size_t t = 0; t < complete; t += 3) {
        const std::uint32_t* idx = source.indices.data() + t;
        // Only the first corner needs a normal, because the copy gives that one to all three
        // corners. Index 4 needs at least 15 floats in `normals`.
        const bool covered = idx[0] < vertices && idx[1] < vertices && idx[2] < vertices &&
                             std::size_t{idx[0]} * 3 + 2 < source.normals.size();
        assert(covered && "a set-aside mesh names a vertex or normal it does not hold");
        if (!covered) return false;
    }
    auto at = [](const std::vector<float>& values, std::uint32_t i) {
        const float* p = values.data() + std::size_t{i} * 3;
        return Point3d{double(p[0]), double(p[1]), double(p[2])};
    };
    for (std::size_t t = 0; t < complete; t += 3) {
        const std::uint32_t* idx = source.indices.data() + t;
        append(destination, at(source.positions, idx[0]), at(source.positions, idx[1]),
               at(source.positions, idx[2]), at(source.normals, idx[0]));
    }
    return true;
}

} // namespace tessik::geometry::csg::consolidate::supported_cells
