// Which edges of a batch's triangles are real edges of the model, so that snapping goes to
// them and not to the diagonals of flat faces: open boundaries (one face), non-manifold
// junctions (three or more faces) and creases sharper than 30 degrees. Edges are identified by
// (slot, vertex indices), so only triangles of one element that share vertices share an edge.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quovix::native_renderer {

// One edge record of the table `feature_edge_masks` builds.
struct Adjacent {
    std::array<float, 3> normal{}; // the unit normal of the first face seen on the edge
    std::uint8_t faces = 0;        // faces on the edge, staying at 255
    bool crease = false;           // a later face's |cos| with `normal` below cos 30 degrees
};

// Below this absolute cosine two faces make a crease.
inline constexpr float CREASE_COSINE = 0.8660254f;

// One byte per triangle (index count / 3): bit 0 for the edge corner 0-1, bit 1 for 1-2, bit 2
// for 2-0. A triangle's slot is slots[t], or 0 when the list is shorter; triangles naming a
// missing vertex and degenerate ones make no edge record.
std::vector<std::uint8_t> feature_edge_masks(std::span<const std::array<float, 3>> positions,
                                             std::span<const std::uint32_t> indices,
                                             std::span<const std::uint32_t> slots);

} // namespace quovix::native_renderer
