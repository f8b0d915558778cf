// The triangle mesh passed between all geometry layers and their consumers, plus the per-product
// collection of parts.
//
// Positions are stored as f32 offsets from the f64 `origin`: widen to f64 and add `origin` to get
// the world (or model-frame) point. Indices are not guaranteed valid; each operation bounds-checks
// against the vertex count instead of failing.
#pragma once

#include "tessik/core/boxed.hpp"
#include "tessik/geometry/instancing/dont_bake.hpp"
#include "tessik/geometry/math/int128.hpp"
#include "tessik/geometry/math/matrix.hpp"
#include "tessik/geometry/processors/texture.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessik::geometry::mesh {

// The instance block of a mesh that stands for an instanced template geometry that is not baked
// into world coordinates is the instancing record; the older name is kept for the code that reads
// it as the mesh's instance block.
using InstanceBinding = instancing::DontBakeRecord;

// (minimum x, y, z), (maximum x, y, z).
using Bounds3f = std::pair<std::array<float, 3>, std::array<float, 3>>;

struct Mesh {
    // Present only on a placeholder for an instanced template that is not baked; while present,
    // the mesh is not welded downstream. Boxed: inline it was more than half of every mesh's
    // size, which every move of a mesh copied.
    core::Boxed<InstanceBinding> instance;
    std::array<double, 3> origin = {0.0, 0.0, 0.0};
    // One source plane (a, b, c, d), a*x + b*y + c*z = d in origin-relative coordinates, per
    // triangle; consumers use it only when its length equals the triangle count.
    std::optional<std::vector<std::array<double, 4>>> plane_tags;
    // Three values per vertex; a trailing remainder of one or two values is never read.
    std::vector<float> positions;
    // Three values per vertex, or empty.
    std::vector<float> normals;
    // Three per triangle; a trailing remainder of one or two values is ignored by readers.
    std::vector<std::uint32_t> indices;
    // Object-to-world matrix that the router applied when it placed the mesh.
    std::optional<math::RowMajorMatrix4> placement;
    // Conservative object-frame box: minimum x, y, z, then maximum x, y, z, rounded outward.
    std::optional<std::array<float, 6>> object_bounds;
    // 1 when the positions are already relative to the model's relative-to-centre offset.
    std::uint8_t in_rtc_frame = 0;
    // 1 once the router has welded the mesh.
    std::uint8_t welded = 0;

    // An empty mesh with room for 3n position values, 3n normal values and m indices.
    static Mesh with_capacity(std::size_t n, std::size_t m);

    // A new mesh with this mesh's `origin`, `placement`, `object_bounds` and `in_rtc_frame` and
    // every other field as in a new mesh: the frame of a mesh derived from this one.
    Mesh empty_like() const;

    std::size_t vertex_count() const { return positions.size() / 3; }
    std::size_t triangle_count() const { return indices.size() / 3; }
    bool is_empty() const { return positions.empty(); }
    // True when all three normal values of every vertex are present.
    bool normals_carried() const { return normals.size() == positions.size(); }

    // Appends a position (already relative to `origin`) and a normal, rounded to nearest f32.
    void add_vertex(const std::array<double, 3>& position, const std::array<double, 3>& normal);
    // Appends the triangle (a, b, c). Three appends, where an insert of a three-value list is a
    // call into the vector's general range insertion for every triangle.
    void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }

    // Appends the other mesh's vertices, normals and triangles, re-expressing its positions
    // relative to this mesh's origin. An empty receiver adopts the other's origin.
    void merge(const Mesh& other);
    // The same, taking the other's buffers when this mesh holds no data yet.
    void merge(Mesh&& other);

    // Box of `positions` in origin-relative coordinates; NaN components are skipped.
    Bounds3f bounds() const;

    // Keeps only triangles whose three indices name existing vertices.
    void validate_indices();

    // Keeps the triangles that lie wholly inside [lo - margin, hi + margin], compacts the vertex
    // list in first-use order, and returns the number of triangles removed (0 when it changed
    // nothing).
    std::size_t clip_triangles_to_aabb(const std::array<float, 3>& lo,
                                       const std::array<float, 3>& hi, float margin);

    // A copy in which every valid triangle is split into four per level; shared edges get one
    // midpoint, so a closed mesh stays closed.
    Mesh subdivided(std::size_t levels) const;

    // An invalid index, two bitwise-identical corners, or an edge-length ratio above 100000.
    bool is_degenerate_triangle(std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) const;

    // Whether the mesh holds a malformed index list, an invalid index or a near-flat triangle
    // (height over its longest edge below 2^-16).
    bool needs_degenerate_cleanup() const;

    // Removes every triangle for which `is_degenerate_triangle` is true, order preserved.
    void drop_degenerate_triangles();

    // Calls `drop_degenerate_triangles` unless the mesh is strictly closed (its degenerate
    // triangles may be part of what closes it) or has nothing to drop. Implemented beside the exact
    // topology tests.
    void drop_degenerate_triangles_unless_closed();

    // The height (2^-16) below which the router, the merged output and the simplifier drop a
    // triangle as thin.
    static constexpr double THIN_TRIANGLE_TOLERANCE = 0.0000152587890625;
    // Removes triangles whose height over their longest edge is below `tolerance`; repair mode 0
    // only drops, 1 and 2 split neighbours across the dropped slivers. Defined with the T-junction
    // repair.
    void drop_thin_triangles_inner(std::uint8_t mode, double tolerance);
    // Its two steps, for a caller that tries the dropping alone before the splitting: the thin
    // triangles are dropped and returned (only the exactly collinear ones among them when
    // `collinear_only`, as repair mode 2 takes them), then the neighbours are split across them
    // (repair mode 1 or 2) as `drop_thin_triangles_inner` would have.
    std::vector<std::array<std::uint32_t, 3>> take_thin_triangles(double tolerance,
                                                                  bool collinear_only = false);
    void split_across_thin_triangles(const std::vector<std::array<std::uint32_t, 3>>& slivers,
                                     std::uint8_t mode, double tolerance);

    bool operator==(const Mesh&) const = default;
};

// Whether two lists of floats hold the same values bit for bit: a NaN equals itself, and 0 and
// -0 differ.
bool same_float_bits(std::span<const float> a, std::span<const float> b);

struct SubMesh {
    Mesh mesh;
    // Two values per vertex.
    std::optional<std::vector<float>> texture_coords;
    std::optional<processors::texture::TextureAttachment> texture;
    // Id of the geometry item the part came from.
    std::uint32_t geometry_id = 0;
};

// The parts of one product, in insertion order. An empty mesh never enters.
struct SubMeshCollection {
    std::vector<SubMesh> sub_meshes;

    // Appends a part without texture; a mesh without position values is dropped.
    void add(std::uint32_t geometry_id, Mesh mesh);
    // Appends a textured part; a mesh without position values is dropped with its coordinates and
    // texture.
    void add_textured(std::uint32_t geometry_id, Mesh mesh, std::vector<float> texture_coords,
                      processors::texture::TextureAttachment texture);

    std::size_t size() const { return sub_meshes.size(); }
    bool empty() const { return sub_meshes.empty(); }
    auto begin() { return sub_meshes.begin(); }
    auto end() { return sub_meshes.end(); }
    auto begin() const { return sub_meshes.begin(); }
    auto end() const { return sub_meshes.end(); }
};

} // namespace tessik::geometry::mesh

namespace tessik::geometry {
// The mesh types are used everywhere in the engine, so they are named in the library namespace.
using mesh::Bounds3f;
using mesh::InstanceBinding;
using mesh::Mesh;
using mesh::same_float_bits;
using mesh::SubMesh;
using mesh::SubMeshCollection;
} // namespace tessik::geometry
