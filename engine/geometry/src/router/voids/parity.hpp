// Inside/outside questions about closed triangle meshes answered by ray parity in double
// precision, without the exact kernel. Meshes are read as triangle soups of their stored f32
// positions (the origin is not added); a triangle with an index past the positions is skipped.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::parity {

// The fixed parity direction (deliberately not normalised further, length about 0.99989).
inline constexpr Vec3 PARITY_RAY{0.5732571, 0.6654123, 0.4778895};
// The directions a cast is repeated along when a counted hit lands within the barycentric slack
// of an edge or a vertex: such a hit is seen by both neighbouring triangles and would flip the
// parity twice.
inline constexpr Vec3 PARITY_RAY_SECOND{-0.4128897, 0.7341153, -0.5386621};
inline constexpr Vec3 PARITY_RAY_THIRD{0.2857143, -0.4285714, 0.8571429};

// Whether the ray from `origin` along `direction` crosses the mesh an odd number of times
// (hits at a forward distance of 1e-9 or less do not count). A cast with a hit on an edge or a
// vertex is repeated along the second, then the third direction; the last cast answers. False for
// a mesh without a whole triangle.
bool parity_along(const Mesh& mesh, const Vec3& origin, const Vec3& direction);

// `parity_along` of each origin, in order: the first cast of every origin is made in one pass
// over the mesh, each triangle read and its edges and determinant made once for them all; an
// origin whose first cast hit an edge or a vertex is cast again alone, as `parity_along` does.
// For a handful of probes of one mesh, where a `Prepared` mesh would cost more than it saves.
std::vector<bool> parities_along(const Mesh& mesh, std::span<const Vec3> origins,
                                 const Vec3& direction);

// One mesh made ready for many parity casts: what a cast computes from a triangle and the
// direction alone (its edges, the direction crossed with one edge and the inverse determinant) is
// computed once per direction, on first use, so each cast does only the part that depends on the
// origin. Making a direction ready costs about two casts, so it pays for a mesh probed many times
// (every face of a cut result against its host), not for a handful of probes. Answers as
// `parity_along` on the mesh does, bit for bit. Reads the mesh only while it is made; for one
// thread at a time.
class Prepared {
public:
    explicit Prepared(const Mesh& mesh);

    bool parity_along(const Vec3& origin, const Vec3& direction) const;

private:
    struct Corners {
        Vec3 a, e1, e2;
    };
    // The triangles a ray along one direction can hit. What the first test of a cast reads (the
    // first corner, the direction crossed with the second edge, the inverse determinant) is kept
    // one array per coordinate, so that the test runs over many triangles at once; the edges are
    // read only for the triangles that pass it.
    struct Facing {
        std::array<std::vector<double>, 3> a, h;
        std::vector<double> f;
        std::vector<std::array<Vec3, 2>> edges;
        std::size_t size() const { return f.size(); }
    };
    struct Cast {
        bool odd = false;
        bool on_edge = false;
    };
    const Facing& along(const Vec3& direction) const;
    Cast cast(const Vec3& origin, const Vec3& direction) const;

    std::vector<Corners> corners_;
    // Per direction; the last entry serves any other direction, remade when that direction
    // changes.
    mutable std::array<std::optional<Facing>, 4> facing_;
    mutable Vec3 other_direction_{};
};

// Whether the whole line through `point` along `direction` meets a triangle (hits behind the
// point count).
bool axis_line_crosses_mesh(const Mesh& mesh, const Vec3& point, const Vec3& direction);

// How far the engulf test pulls each host vertex towards the host's centre: 0.001 of the host
// box's smallest extent, clamped to [1e-5, 0.001].
double engulf_probe_step(const Mesh& host);

// Whether the opening's solid swallows the host: the host's vertex mean and every host vertex,
// pulled inward by a hair, lie inside the opening.
bool opening_engulfs_host_solid(const Mesh& host, const Mesh& opening);

// Whether the opening, swept along `direction`, passes beside the host: no line along it through
// the opening's vertex mean or through a point a tenth of the way from a vertex to that mean meets
// the host. False for a direction of length 1e-12 or less.
bool opening_redundant_with_host(const Mesh& host, const Mesh& opening, const Vec3& direction);

} // namespace tessik::geometry::router::voids::parity
