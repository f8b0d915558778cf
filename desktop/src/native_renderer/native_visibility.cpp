/*
 * Turns the frame's draw items into indirect draw records on the CPU and owns the record buffer
 * and the depth target. Creation makes only the depth target; the buffer appears with the first
 * prepare that has items and is replaced when it becomes too small. A buffer handle taken earlier
 * may therefore be destroyed by a later prepare and has to be fetched again.
 */
#include "native_renderer/native_visibility.hpp"

#include <algorithm>
#include <vector>

namespace quovix::native_renderer::native_visibility {

IndirectRecord record_of(const frame::DrawItem& item) {
    // A hidden item still gets a record, with zero instances, so record i belongs to item i at
    // byte offset 20 * i.
    return {.index_count = item.index_count,
            .instance_count = item.visible != 0 ? item.instance_count : 0,
            .first_index = 0,
            .base_vertex = 0,
            .first_instance = 0};
}

Visibility Visibility::create(gpu::Device& device, std::uint32_t side) {
    Visibility v;
    v.side_ = std::max<std::uint32_t>(side, 1);
    v.depth_ = device.create_texture(
        {.label = std::string(HIZ_DEPTH_LABEL),
         .size = {v.side_, v.side_, 1},
         .format = gpu::TextureFormat::depth32_float,
         .usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::texture_binding});
    v.depth_view_ = device.create_view(v.depth_);
    return v;
}

void Visibility::release(gpu::Device& device) {
    // The view goes before the texture it was made from. The reset below clears the handles and
    // the stored size, so a later prepare makes a new buffer.
    if (depth_view_) device.destroy(depth_view_);
    if (depth_) device.destroy(depth_);
    if (records_) device.destroy(records_);
    *this = Visibility{};
}

void Visibility::prepare(gpu::Device& device, gpu::Queue& queue,
                         std::span<const frame::DrawItem> items, const Mat4& /*view_projection*/,
                         const ViewportInfo& /*viewport*/, bool /*occlusion*/, bool /*frustum*/) {
    // An empty list leaves the buffer and its old records untouched.
    if (items.empty()) return;
    const std::uint64_t bytes = items.size() * sizeof(IndirectRecord);
    if (bytes > records_bytes_) {
        if (records_) device.destroy(records_);
        // Grown by powers of two so a streaming load does not remake it every frame.
        std::uint64_t size = 256;
        while (size < bytes) size *= 2;
        // Thirteen items need 260 bytes and get 512, which lasts up to 25 items. Nothing is copied
        // from the old buffer because the whole list is written below.
        records_ =
            device.create_buffer({.label = std::string(DRAW_RECORDS_LABEL),
                                  .size = size,
                                  .usage = gpu::BufferUsage::indirect | gpu::BufferUsage::copy_dst |
                                           gpu::BufferUsage::storage});
        records_bytes_ = size;
    }
    std::vector<IndirectRecord> records;
    records.reserve(items.size());
    for (const frame::DrawItem& item : items) records.push_back(record_of(item));
    queue.write_buffer(records_, 0, std::as_bytes(std::span(records)));
}

void Visibility::encode(gpu::CommandEncoder& /*encoder*/, std::size_t /*item_count*/,
                        bool /*occlusion*/) {}

} // namespace quovix::native_renderer::native_visibility
