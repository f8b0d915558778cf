// Hand-made scenes for tests: a batch of 24-byte scene vertices (full layout), its index lists
// per kind and the entity slots its vertices carry go straight into one `NativeGpuBatch`
// (vertex and index buffers, bounds and bounding sphere), which the renderer adds to its scene
// with `NativeRenderer::add_batch`, registering the slots in its entity state. Models take the
// packed path instead (model commands on MODEL_TX, model_upload.cpp); this one has no splitting,
// no compaction, no chunk cells and no vertex encodings, so a test's boxes arrive exactly as
// written.
#pragma once

#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace quovix::native_renderer::batch_intake {

inline constexpr std::string_view VERTICES_LABEL = "native batch vertices";
inline constexpr std::array<std::string_view, 3> INDEX_LABELS = {
    "native batch opaque indices", "native batch transparent indices",
    "native batch crease-edge indices"};

using vertex::SceneVertex;

struct SceneBatch {
    std::uint32_t model = 0;
    std::vector<SceneVertex> vertices;
    std::array<std::vector<std::uint32_t>, 3> indices; // opaque, transparent, crease edges
    std::vector<Slot> slots;                           // every slot the vertices carry
};

// The GPU form: buffers for the vertices and each non-empty index list (32-bit), the bounds of
// the vertices and the sphere around them. No vertex buffer when there are no vertices.
NativeGpuBatch upload(gpu::Device& device, const SceneBatch& batch);

// A box of 36 vertices (one normal per face) with its 36 opaque indices, for `slot`.
void append_box(SceneBatch& batch, std::array<float, 3> lo, std::array<float, 3> hi,
                std::array<std::uint8_t, 4> color, Slot slot);

} // namespace quovix::native_renderer::batch_intake
