// Index weld: collapses a soup of per-triangle vertex copies into a shared-vertex mesh. Positions
// must match bit for bit to merge (-0.0 and +0.0 are kept distinct), normals and texture
// coordinates within 1/1000. Vertices are never moved and triangles never dropped.
#pragma once

#include "tessik/geometry/mesh.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessik::geometry::mesh_weld {

// Bit patterns of x, y, z, the three quantised normal components, the two quantised texture
// coordinates ((0, 0) without texture coordinates).
using WeldKey = std::array<std::uint32_t, 8>;

// Per-thread working storage, reused by every weld on its thread (storage sized for a mesh far
// larger than most is let go when its weld ends).
struct WeldScratch {
    // Open addressing over a power-of-two table: per slot the high half of the key's hash above
    // the new index of the vertex holding the key, all ones for a free slot. The keys themselves
    // are read back from the input vertices, so a slot takes 8 bytes, not the key's 32.
    std::vector<std::uint64_t> lookup;
    // New index of every input vertex.
    std::vector<std::uint32_t> remap;
    // Per new vertex, in order of creation, the input vertex that introduced it.
    std::vector<std::uint32_t> representatives;
};

struct WeldedArrays {
    std::vector<float> positions;
    std::vector<float> normals;
    std::optional<std::vector<float>> texture_coords;
    std::vector<std::uint32_t> indices;
};

// Absent when the input is refused (normal length differing from position length, fewer than 3
// position values, texture coordinates not exactly two per vertex, an index not below the vertex
// count) or when no two vertices share a key.
std::optional<WeldedArrays> weld_indexed(std::span<const float> positions,
                                         std::span<const float> normals,
                                         std::optional<std::span<const float>> texture_coords,
                                         std::span<const std::uint32_t> indices);

// Welds the mesh in place and returns the texture coordinates for the welded mesh. A mesh without
// usable normals first gets them from its triangles. When nothing is welded the mesh keeps its
// arrays and the given coordinates come back unchanged. `welded` is left to the caller.
std::optional<std::vector<float>> weld(Mesh& mesh,
                                       std::optional<std::vector<float>> texture_coords);

// What this thread's scratch currently holds, for checks that reuse does not allocate.
struct WeldScratchFootprint {
    bool present = false;
    // Entries the lookup map holds without growing.
    std::size_t lookup_capacity = 0;
    std::size_t remap_capacity = 0;
    std::size_t representatives_capacity = 0;
    const void* remap_storage = nullptr;
    const void* representatives_storage = nullptr;
};
WeldScratchFootprint weld_scratch_footprint();

} // namespace tessik::geometry::mesh_weld
