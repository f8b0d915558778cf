// Stand-in for the GPU visibility pass until its compute shaders and the depth pyramid exist:
// the same object the frame drives (its size, the occluder depth target, the indirect draw
// records), but `prepare` writes every indirect record straight from the draw items on the CPU,
// with an item's `visible` as its verdict, and `encode` records nothing. Occlusion is therefore
// never applied; the frustum and size tests already went into `visible`. Renderer thread only.
#pragma once

#include "gpu/gpu.hpp"
#include "native_renderer/camera_uniform.hpp"
#include "native_renderer/frame_plan.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace quovix::native_renderer::native_visibility {

inline constexpr std::string_view HIZ_DEPTH_LABEL = "native same-frame occluder depth";
inline constexpr std::string_view DRAW_RECORDS_LABEL = "native visibility draw records";

// One indexed indirect draw record (20 bytes), as the main and transparency passes read it.
struct IndirectRecord {
    std::uint32_t index_count = 0;
    std::uint32_t instance_count = 0;
    std::uint32_t first_index = 0;
    std::int32_t base_vertex = 0;
    std::uint32_t first_instance = 0;
    bool operator==(const IndirectRecord&) const = default;
};
static_assert(sizeof(IndirectRecord) == frame::INDIRECT_RECORD_BYTES);

// The record of one item: its counts when visible, no instances otherwise.
IndirectRecord record_of(const frame::DrawItem& item);

struct ViewportInfo {
    float width = 0;
    float height = 0;
    float min_px = 0;
};

class Visibility {
public:
    Visibility() = default;
    // The occluder depth target is `side` x `side` (at least 1).
    static Visibility create(gpu::Device& device, std::uint32_t side);
    void release(gpu::Device& device);

    std::uint32_t side() const { return side_; }
    gpu::TextureView hiz_depth() const { return depth_view_; }
    // The records of the last prepare; null before the first.
    gpu::Buffer draw_records() const { return records_; }

    void prepare(gpu::Device& device, gpu::Queue& queue, std::span<const frame::DrawItem> items,
                 const Mat4& view_projection, const ViewportInfo& viewport, bool occlusion,
                 bool frustum);
    void encode(gpu::CommandEncoder& encoder, std::size_t item_count, bool occlusion);

private:
    std::uint32_t side_ = 0;
    gpu::Texture depth_;
    gpu::TextureView depth_view_;
    gpu::Buffer records_;
    std::uint64_t records_bytes_ = 0;
};

} // namespace quovix::native_renderer::native_visibility
