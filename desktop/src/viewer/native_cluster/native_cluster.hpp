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

#include "viewer/native_renderer/packing/vertex.hpp"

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

struct Clustered {
    std::vector<Vec3f> positions;               // one per surviving cluster, in order of first use
    std::vector<std::uint32_t> source_vertices; // the vertex that opened each surviving cluster
    std::vector<std::uint32_t> opaque_indices;
    std::vector<std::uint32_t> transparent_indices;
};

// One clustering pass at `cell_size` (in the vertices' units). Triangles naming a vertex beyond
// `vertices`, or a vertex whose element has no frame, are dropped, as are incomplete trailing
// indices.
Clustered cluster(std::span<const SceneVertex> vertices, std::span<const std::uint32_t> element_of,
                  std::span<const Frame> frames, float cell_size,
                  std::span<const std::uint32_t> opaque,
                  std::span<const std::uint32_t> transparent);

// One batch clustered at several cell sizes, with what does not depend on the size taken once:
// each vertex's offsets in its element's frame and its normal class, the order in which a pass
// meets the vertices, and the triangles grouped by the element that holds all three corners.
// Clusters never span elements, so a pass then works one element at a time in tables that stay
// in cache, and gives exactly what `cluster` gives. The spans must outlive the object. An
// element's places are taken the first time a pass needs them, so the object's calls must not
// overlap (a large batch's pass spreads over the worker pool by itself).
class BatchClusterer {
public:
    BatchClusterer(std::span<const SceneVertex> vertices, std::span<const std::uint32_t> element_of,
                   std::span<const Frame> frames, std::span<const std::uint32_t> opaque,
                   std::span<const std::uint32_t> transparent);

    // `cluster` at `cell_size`, to the bit.
    Clustered cluster(float cell_size) const;

    // Per element, how many of the triangles whose corners all lie in it `cluster` would keep
    // at `cell_size`, counted only for the elements marked in `selected` (0 for the others);
    // one more entry, last, counts the triangles whose corners lie in different elements,
    // always, and first. Their sum is the whole pass's count, and an element's entry depends
    // only on its own grid. Counting stops once `base` plus the counts so far exceed `limit`
    // (a caller that only asks whether a size keeps at most `limit` triangles learns the
    // answer then): the entries not counted hold `NOT_COUNTED`.
    static constexpr std::uint32_t NOT_COUNTED = 0xffffffffu;
    std::vector<std::uint32_t> kept_by_element(float cell_size,
                                               std::span<const std::uint8_t> selected,
                                               std::uint64_t base = 0,
                                               std::uint64_t limit = UINT64_MAX) const;

    // Whether every vertex of element `e` that a pass assigns lies at the smallest or the
    // largest offset on each axis that is not flat (a box's corners, say). Such a vertex lands
    // in the first or the last cell of its axis at every cell size, so the element clusters
    // the same way at every size.
    bool fixed(std::uint32_t e) const;

    // Whether any triangle joins corners of different elements.
    bool has_mixed_triangles() const { return !mixed_.empty(); }

private:
    struct Scratch;
    // Numbers the clusters of element `e` from 0 into `local`, one per vertex of the element in
    // pass order, and returns how many there are.
    std::uint32_t number_cells(std::uint32_t e, float cell_size, Scratch& scratch,
                               std::uint32_t* local) const;
    // Takes the places of element `e` (offsets, tags, whether it is fixed) unless taken.
    void place(std::uint32_t e) const;

    std::span<const SceneVertex> vertices_;
    std::span<const Frame> frames_;
    // The vertices a pass assigns, element by element, each element's in pass order; the
    // entries of element e are [element_start_[e], element_start_[e + 1]).
    std::vector<std::uint32_t> element_start_;
    std::vector<std::uint32_t> order_;
    // Per entry of `order_`: offsets from the element's minimum; packed colour, and the normal
    // class above it. Per element: whether these are taken, and whether it is fixed. Filled
    // by `place`, each element's by the one pass range that holds it.
    mutable std::vector<Vec3f> offsets_;
    mutable std::vector<std::uint64_t> tags_;
    mutable std::vector<std::uint8_t> placed_;
    mutable std::vector<std::uint8_t> fixed_;
    // The triangles of element e, in list order, as [triangle_start_[e], triangle_start_[e + 1])
    // of `corners_` (entries of `order_` less element_start_[e]) and `triangle_of_` (the index
    // among the complete triples of opaque then transparent).
    std::vector<std::uint32_t> triangle_start_;
    std::vector<std::array<std::uint32_t, 3>> corners_;
    std::vector<std::uint32_t> triangle_of_;
    // Triangles with corners in several elements: their index and entries of `order_`.
    std::vector<std::uint32_t> mixed_;
    std::vector<std::array<std::uint32_t, 3>> mixed_corners_;
    // Entries of `order_` per complete triple; NONE in the first for a dropped triangle.
    std::vector<std::array<std::uint32_t, 3>> triple_entries_;
    // Ranges of elements that a pass works on side by side (one for a small batch).
    std::vector<std::uint32_t> ranges_;
    std::size_t opaque_triangles_ = 0;
};

} // namespace quovix::native_cluster
