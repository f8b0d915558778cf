// Vertex clustering on grids aligned with each element's principal axes, the simplification
// behind far detail levels of model batches and of instanced templates.
//
// An element is a set of vertices the caller groups (by entity slot). Its frame is the
// eigenvectors of its positions' covariance, with the smallest projection and the extent of its
// vertices along each of them. A pass snaps every vertex into a cell of its element's grid; the
// vertices of one cell (and of one colour and one normal class, so that the two faces of a thin
// wall never merge) collapse to their average, and a triangle survives when its three corners
// land in three different cells and no surviving triangle already joins the same three.
//
// Callers pass finite geometry: a non-finite position, normal or extent gives no defined result
// (though never a read out of bounds).
#pragma once

#include "native_renderer/vertex.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quovix::native_cluster {

using Vec3f = std::array<float, 3>;
using native_renderer::vertex::SceneVertex;

// The running moments of one element's positions, taken relative to its first vertex so that
// far-from-origin coordinates keep their precision in the covariance.
struct Accumulator {
    Vec3f reference{};
    std::array<double, 3> sums{};
    // xx, xy, xz, yy, yz, zz
    std::array<double, 6> moments{};
    double count = 0.0;

    // Adds one vertex; the first one added becomes the reference point.
    void add(const Vec3f& position);
};

struct Frame {
    std::array<Vec3f, 3> axes{}; // unit rows
    Vec3f minimum{};             // smallest projection of the element's vertices per axis
    Vec3f extent{};              // largest minus smallest projection per axis
};

// One frame per accumulator, its minimum +inf and extent -inf, waiting for `measure_frames`.
std::vector<Frame> element_frames(std::span<const Accumulator> elements);

// The eigenvectors of a symmetric 3 x 3 matrix (row-major) by cyclic Jacobi rotations, as the
// columns of the accumulated rotation, in column order (not sorted by eigenvalue).
std::array<Vec3f, 3> principal_axes(const std::array<double, 9>& matrix);

// Projects every vertex on its element's axes and turns each frame's minimum and extent into
// the real ones. A vertex whose element has no frame is ignored.
void measure_frames(std::span<Frame> frames, std::span<const SceneVertex> vertices,
                    std::span<const std::uint32_t> element_of);

// The frames of `vertices` grouped by slot, elements numbered in order of first appearance:
// the accumulators, `element_frames` and `measure_frames` in one call. `element_of` receives
// each vertex's element.
std::vector<Frame> frames_by_slot(std::span<const SceneVertex> vertices,
                                  std::vector<std::uint32_t>& element_of);

// 0 to 5: the dominant axis of the normal in the frame, twice, plus 1 when it points the negative
// way; 6 for a vertex without a normal.
std::uint32_t normal_class(const Frame& frame, const std::array<std::int8_t, 4>& normal);

// The number of cells along each axis of each element's grid at `cell_size`. Two sizes with the
// same counts for every element cluster alike (the densities follow from the counts), which is
// how a caller knows that a coarser size cannot give anything new.
std::vector<std::array<std::uint32_t, 3>> grid_cells(std::span<const Frame> frames,
                                                     float cell_size);

// What a vertex's cell depends on apart from the cell size: its offsets from its element's
// minimum along each axis and its normal class. Taken once, they serve every size of a batch.
struct VertexPlaces {
    std::vector<Vec3f> offsets;
    std::vector<std::uint32_t> classes;
};
VertexPlaces vertex_places(std::span<const SceneVertex> vertices,
                           std::span<const std::uint32_t> element_of,
                           std::span<const Frame> frames);

struct Clustered {
    std::vector<Vec3f> positions;               // one per surviving cluster, in order of first use
    std::vector<std::uint32_t> source_vertices; // the vertex that opened each surviving cluster
    std::vector<std::uint32_t> opaque_indices;
    std::vector<std::uint32_t> transparent_indices;
};

// One clustering pass at `cell_size` (in the vertices' units), with `places` when the caller
// took them for these vertices and frames. Triangles naming a vertex beyond
// `vertices`, or a vertex whose element has no frame, are dropped, as are incomplete trailing
// indices.
Clustered cluster(std::span<const SceneVertex> vertices, std::span<const std::uint32_t> element_of,
                  std::span<const Frame> frames, float cell_size,
                  std::span<const std::uint32_t> opaque, std::span<const std::uint32_t> transparent,
                  const VertexPlaces* places = nullptr);

// Per element, 1 when every vertex lies at the smallest or the largest projection on each axis
// that is not flat (a box's corners, say). Such a vertex lands in the first or the last cell of
// its axis at every cell size, so the element clusters the same way at every size.
std::vector<std::uint8_t> fixed_elements(std::span<const Frame> frames,
                                         std::span<const SceneVertex> vertices,
                                         std::span<const std::uint32_t> element_of);

// Per element, how many of the triangles whose corners all lie in it `cluster` would keep at
// `cell_size`, counted only for the elements marked in `selected` (0 for the others); one more
// entry, last, counts the triangles whose corners lie in different elements, always. Their sum
// is the whole pass's count, and an element's entry depends only on its own grid.
std::vector<std::uint32_t>
kept_by_element(std::span<const SceneVertex> vertices, std::span<const std::uint32_t> element_of,
                std::span<const Frame> frames, float cell_size,
                std::span<const std::uint32_t> opaque, std::span<const std::uint32_t> transparent,
                std::span<const std::uint8_t> selected, const VertexPlaces* places = nullptr);

// The number of triangles `cluster` would keep at `cell_size`, counted over only the triangles
// whose corners all lie in one element marked in `fixed` (`fixed_ones`), or over only the others.
// The two counts add up to the whole pass's, and the first is the same at every cell size.
std::size_t kept_triangles(std::span<const SceneVertex> vertices,
                           std::span<const std::uint32_t> element_of, std::span<const Frame> frames,
                           float cell_size, std::span<const std::uint32_t> opaque,
                           std::span<const std::uint32_t> transparent,
                           std::span<const std::uint8_t> fixed, bool fixed_ones,
                           const VertexPlaces* places = nullptr);

} // namespace quovix::native_cluster
