// Coarse far-level groups: the far detail levels of a model's chunks pooled per model and level
// on the CPU, uploaded as one vertex buffer and three index buffers, and drawn part by part
// while a part's placeholder batch is the level its chunk draws.
#include "viewer/native_renderer/renderer.hpp"

#include <tessik/core/reserve.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <string>
#include <vector>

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

namespace {

constexpr std::uint64_t VERTEX_BYTES = sizeof(vertex::SceneVertex);
static_assert(VERTEX_BYTES == 24, "coarse pools keep the plain 24-byte vertex records");
constexpr std::uint64_t INDEX_BYTES = 4;
// A pool is uploaded before it passes half the device's buffer limit or this, so every buffer it
// becomes stays well inside the limit.
constexpr std::uint64_t POOL_BYTES_CAP = std::uint64_t{64} << 20;

std::uint32_t level_of(float threshold) {
    return std::bit_cast<std::uint32_t>(threshold);
}

// Appends `from` shifted by `base`; the count appended.
std::uint32_t append_shifted(std::vector<std::uint32_t>& to, std::span<const std::uint32_t> from,
                             std::uint32_t base) {
    tessik::core::reserve_more(to, from.size());
    for (std::uint32_t i : from) to.push_back(i + base);
    return static_cast<std::uint32_t>(from.size());
}

std::uint64_t pool_index_count(const PendingCoarse& p) {
    return std::uint64_t(p.opaque_indices.size()) + p.blended_indices.size() +
           p.edge_indices.size();
}

gpu::Buffer upload_indices(gpu::Device& d, std::string_view label,
                           const std::vector<std::uint32_t>& indices) {
    if (indices.empty()) return {};
    return d.create_buffer_init(std::string(label), gpu::BufferUsage::index,
                                std::as_bytes(std::span(indices)));
}

} // namespace

void NativeRenderer::pool_far_level(std::uint32_t model_id, const packing::NativeModelBatch& b) {
    const packing::UploadPolicy policy = current_upload_policy();
    const CoarseKey key{model_id, level_of(b.lod_threshold)};

    // 1-2. A pool that would grow past the limit goes up first; the first batch of a key never
    // flushes, however large it is. The batch's crease edges count whether or not they are
    // drawn, so the decision does not depend on the edge setting.
    const std::uint64_t limit = std::min(policy.max_buffer_size / 2, POOL_BYTES_CAP);
    if (const auto it = pending_coarse_.find(key);
        it != pending_coarse_.end() && !it->second.vertices.empty()) {
        const PendingCoarse& pool = it->second;
        const std::uint64_t vertices = std::uint64_t(pool.vertices.size()) + b.vertices.size();
        const std::uint64_t indices = pool_index_count(pool) + b.opaque_indices.size() +
                                      b.transparent_indices.size() + b.edge_indices.size();
        // A refusal of the video-memory guard has removed the model: nothing more is pooled.
        if (vertices * VERTEX_BYTES + indices * INDEX_BYTES > limit &&
            !upload_coarse_pool(key.first, key.second))
            return;
    }

    // 3-5.
    PendingCoarse& pool = pending_coarse_[key];
    const auto base = static_cast<std::uint32_t>(pool.vertices.size());
    CoarsePart part;
    part.batch_index = batches_.size();
    part.opaque_start = static_cast<std::uint32_t>(pool.opaque_indices.size());
    part.blended_start = static_cast<std::uint32_t>(pool.blended_indices.size());
    part.edge_start = static_cast<std::uint32_t>(pool.edge_indices.size());
    pool.vertices.insert(pool.vertices.end(), b.vertices.begin(), b.vertices.end());
    part.opaque_count = append_shifted(pool.opaque_indices, b.opaque_indices, base);
    part.blended_count = append_shifted(pool.blended_indices, b.transparent_indices, base);
    if (policy.crease_edges)
        part.edge_count = append_shifted(pool.edge_indices, b.edge_indices, base);
    pool.parts.push_back(part);

    // 6. The placeholder the residency pass chooses levels with; the group draws its ranges
    // while it is the level drawn for its chunk.
    NativeGpuBatch placeholder;
    placeholder.vertex_count = static_cast<std::uint32_t>(b.vertices.size());
    placeholder.index_format = gpu::IndexFormat::uint32;
    placeholder.box = {b.bounds_min, b.bounds_max};
    float squared = 0.0f;
    for (int a = 0; a < 3; ++a) {
        placeholder.centre[a] = (b.bounds_min[a] + b.bounds_max[a]) * 0.5f;
        const float e = b.bounds_max[a] - b.bounds_min[a];
        squared += e * e;
    }
    placeholder.radius = 0.5f * std::sqrt(squared);
    placeholder.payload_bytes = 0;
    placeholder.lod_group = b.lod_group != 0
                                ? b.lod_group
                                : packing::NEXT_PACKET.fetch_add(1, std::memory_order_relaxed);
    placeholder.model_id = model_id;
    placeholder.lod_threshold = b.lod_threshold;
    placeholder.near = true;
    placeholder.visible = true;
    placeholder.lod_hidden = true;
    placeholder.lod_wanted = false;
    placeholder.coarse_covered = false;
    batches_.push_back(std::move(placeholder));
    // 7. Statistics, entities, facts, bytes and bounds were all recorded by the chunk's
    // full-detail batch.
}

void NativeRenderer::flush_pending_coarse_key(std::uint32_t model_id, std::uint32_t level) {
    upload_coarse_pool(model_id, level);
}

bool NativeRenderer::upload_coarse_pool(std::uint32_t model_id, std::uint32_t level) {
    // 1.
    const auto it = pending_coarse_.find(CoarseKey{model_id, level});
    if (it == pending_coarse_.end()) return true;
    PendingCoarse pool = std::move(it->second);
    pending_coarse_.erase(it);

    // 2. Without triangles there is nothing to draw: edges alone are never uploaded, and the
    // placeholders stay uncovered.
    if (pool.vertices.empty() || (pool.opaque_indices.empty() && pool.blended_indices.empty()))
        return true;

    // 3-4. A refusal has already cancelled and removed the model.
    const std::uint64_t bytes =
        std::uint64_t(pool.vertices.size()) * VERTEX_BYTES + pool_index_count(pool) * INDEX_BYTES;
    if (vram_refuses(model_id, bytes)) return false;

    // 5.
    gpu::Device& d = gpu_.device;
    CoarseModelGroup group;
    group.vertex_buffer =
        d.create_buffer_init("native IFC coarse vertices", gpu::BufferUsage::vertex,
                             std::as_bytes(std::span(pool.vertices)));
    group.indices[std::size_t(frame::IndexKind::opaque)] =
        upload_indices(d, "native IFC coarse opaque indices", pool.opaque_indices);
    group.indices[std::size_t(frame::IndexKind::transparent)] =
        upload_indices(d, "native IFC coarse transparent indices", pool.blended_indices);
    group.indices[std::size_t(frame::IndexKind::crease_edges)] =
        upload_indices(d, "native IFC coarse edge indices", pool.edge_indices);
    group.payload_bytes = bytes;
    group.model_id = model_id;

    // 6.
    if (resident_total_) *resident_total_ += bytes;
    if (const auto model = models_.find(model_id); model != models_.end())
        model->second.gpu_bytes += bytes;

    // 7. A placeholder removed since it was pooled is skipped.
    for (const CoarsePart& part : pool.parts)
        if (part.batch_index < batches_.size()) batches_[part.batch_index].coarse_covered = true;

    // 8.
    group.parts = std::move(pool.parts);
    coarse_groups_.push_back(std::move(group));
    fields_.redraw_requested = true;
    return true;
}

void NativeRenderer::flush_pending_coarse(std::uint32_t model_id) {
    // The keys first: a refused flush removes the model, and its other pools with it.
    std::vector<std::uint32_t> levels;
    for (const auto& [key, pool] : pending_coarse_)
        if (key.first == model_id) levels.push_back(key.second);
    for (std::uint32_t level : levels)
        if (!upload_coarse_pool(model_id, level)) return;
}

void NativeRenderer::drop_coarse(const std::function<bool(std::uint32_t model)>& gone) {
    std::erase_if(pending_coarse_, [&](const auto& entry) { return gone(entry.first.first); });
    if (std::ranges::none_of(coarse_groups_,
                             [&](const CoarseModelGroup& g) { return gone(g.model_id); }))
        return;
    resident_total_.reset();
    gpu::Device& d = gpu_.device;
    // Frames in flight may still read the buffers.
    d.poll(true);
    std::erase_if(coarse_groups_, [&](const CoarseModelGroup& g) {
        if (!gone(g.model_id)) return false;
        release_coarse_group(d, g);
        return true;
    });
}

} // namespace quovix::native_renderer
