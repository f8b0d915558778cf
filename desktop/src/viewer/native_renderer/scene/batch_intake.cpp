/*
 * Builds triangle boxes in a CPU-side batch and turns a finished batch into GPU buffers with
 * culling bounds. Boxes accumulate in the batch through repeated append_box calls, and upload then
 * reads it once without changing it, so boxes appended later are not in the returned buffers.
 */
#include "viewer/native_renderer/scene/batch_intake.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace quovix::native_renderer::batch_intake {

NativeGpuBatch upload(gpu::Device& device, const SceneBatch& batch) {
    NativeGpuBatch out;
    out.model_id = batch.model;
    out.layout = VertexLayout::full;
    // Without vertices only the model and layout are set, and index lists are ignored. Returning
    // here also keeps the infinite starting bounds below out of the result.
    if (batch.vertices.empty()) return out;
    out.vertex_buffer =
        device.create_buffer_init(std::string(VERTICES_LABEL), gpu::BufferUsage::vertex,
                                  std::as_bytes(std::span(batch.vertices)));
    out.vertex_count = static_cast<std::uint32_t>(batch.vertices.size());
    for (std::size_t k = 0; k < 3; ++k) {
        if (batch.indices[k].empty()) continue;
        out.indices[k] =
            device.create_buffer_init(std::string(INDEX_LABELS[k]), gpu::BufferUsage::index,
                                      std::as_bytes(std::span(batch.indices[k])));
        out.index_counts[k] = static_cast<std::uint32_t>(batch.indices[k].size());
    }
    out.index_format = gpu::IndexFormat::uint32;
    constexpr float INF = std::numeric_limits<float>::infinity();
    Vec3 lo{INF, INF, INF};
    Vec3 hi{-INF, -INF, -INF};
    for (const SceneVertex& v : batch.vertices) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v.position[a]);
            hi[a] = std::max(hi[a], v.position[a]);
        }
    }
    out.box = {lo, hi};
    out.centre = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
    const float dx = hi[0] - out.centre[0];
    const float dy = hi[1] - out.centre[1];
    const float dz = hi[2] - out.centre[2];
    // Half the box diagonal, not the distance to the farthest vertex: a 2 x 2 x 1 box gives sqrt(1
    // + 1 + 0.25) = 1.5.
    out.radius = std::sqrt(dx * dx + dy * dy + dz * dz);
    return out;
}

void append_box(SceneBatch& batch, std::array<float, 3> lo, std::array<float, 3> hi,
                std::array<std::uint8_t, 4> color, Slot slot) {
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3;
            const int w = (axis + 2) % 3;
            std::array<std::array<float, 3>, 4> quad{};
            // The corners run round the face's perimeter, so triangles 0-1-2 and 0-2-3 share the
            // diagonal 0-2 and cover it exactly.
            const float us[4] = {lo[u], hi[u], hi[u], lo[u]};
            const float ws[4] = {lo[w], lo[w], hi[w], hi[w]};
            for (int k = 0; k < 4; ++k) {
                quad[k][axis] = side ? hi[axis] : lo[axis];
                quad[k][u] = us[k];
                quad[k][w] = ws[k];
            }
            std::array<std::int8_t, 4> n{0, 0, 0, 0};
            n[axis] = side ? 127 : -127;
            for (int k : {0, 1, 2, 0, 2, 3}) {
                // Taken before the push, so the index names the vertex added next; a second box
                // starts at 36.
                batch.indices[0].push_back(static_cast<std::uint32_t>(batch.vertices.size()));
                batch.vertices.push_back({quad[k], color, n, slot});
            }
        }
    }
    // Boxes sharing a slot list it once.
    if (std::find(batch.slots.begin(), batch.slots.end(), slot) == batch.slots.end())
        batch.slots.push_back(slot);
}

} // namespace quovix::native_renderer::batch_intake
