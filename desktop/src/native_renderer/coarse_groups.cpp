// Coarse far-level groups: the far detail levels of a model's chunks pooled per model and level
// on the CPU, uploaded as one vertex buffer and three index buffers, and drawn part by part
// while a part's placeholder batch is the level its chunk draws.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

std::uint32_t CoarsePart::start(frame::IndexKind kind) const {
    switch (kind) {
    case frame::IndexKind::opaque:
        return opaque_start;
    case frame::IndexKind::transparent:
        return blended_start;
    case frame::IndexKind::crease_edges:
        return edge_start;
    }
    return 0;
}

std::uint32_t CoarsePart::count(frame::IndexKind kind) const {
    switch (kind) {
    case frame::IndexKind::opaque:
        return opaque_count;
    case frame::IndexKind::transparent:
        return blended_count;
    case frame::IndexKind::crease_edges:
        return edge_count;
    }
    return 0;
}

void release_coarse_group(gpu::Device& d, const CoarseModelGroup& g) {
    if (g.vertex_buffer) d.destroy(g.vertex_buffer);
    for (gpu::Buffer i : g.indices)
        if (i) d.destroy(i);
}

} // namespace quovix::native_renderer
