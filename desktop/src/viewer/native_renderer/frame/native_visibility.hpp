// GPU visibility: a compute pass decides per draw item whether its indexed indirect record draws
// its instances or none, from the item's bounding sphere against the frustum, a minimum size on
// screen and, with occlusion, a maximum-depth pyramid built from the occluders the frame drew
// into `hiz_depth` earlier in the same command encoder. The CPU never reads the verdicts back.
//
// Per frame: draw the occluders into `hiz_depth` (texel (x, y) = viewport pixel (x, y)), then
// `prepare`, then `encode` on the same encoder, then the indirect draws from `draw_records`.
// The pure pieces below (the uniform, the level count, a CPU pyramid and verdict that follow the
// shaders step for step) let tests and benchmarks check the GPU's answers. Renderer thread only.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/frame/frame_plan.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::native_visibility {

// The occluder depth target and the pyramid share this label.
inline constexpr std::string_view HIZ_DEPTH_LABEL = "native visibility depth";
inline constexpr std::string_view DRAW_RECORDS_LABEL = "visible indirect draws";
inline constexpr std::string_view ITEMS_LABEL = "packet spheres";
inline constexpr std::string_view CAMERA_LABEL = "visibility camera";
inline constexpr std::string_view CULL_BIND_GROUP_LABEL = "packet visibility";
inline constexpr std::string_view CULL_LAYOUT_LABEL = "visibility bindings";
inline constexpr std::string_view CULL_PIPELINE_LABEL = "GPU packet culling";
inline constexpr std::string_view CULL_PASS_LABEL = "GPU frustum/size/Hi-Z culling";
inline constexpr std::string_view HIZ_PIPELINE_LABEL = "Hi-Z max depth";
inline constexpr std::string_view HIZ_PASS_LABEL = "Hi-Z max reduction";
inline constexpr std::string_view HIZ_LEVEL_GROUP_LABEL = "Hi-Z level";
inline constexpr std::string_view HIZ_INPUT_LAYOUT_LABEL = "Hi-Z input";

inline constexpr std::uint32_t CULL_WORKGROUP = 64;
// How far behind the pyramid's farthest depth an item's nearest point may lie and still count
// as visible: keeps an item level with its occluder drawn despite rounding.
inline constexpr float DEPTH_EPSILON = 0.00001f;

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

struct ViewportInfo {
    float width = 0;
    float height = 0;
    float min_px = 0;
};

// The culling pass's uniform, 96 bytes as the shader reads it.
struct FrameUniform {
    Mat4 matrix{};                          // view-projection, column-major, clip depth 0..1
    std::array<float, 4> viewport{};        // width, height, minimum size in pixels, unused
    std::array<std::uint32_t, 4> options{}; // item count, occlusion, frustum, 0
};
static_assert(sizeof(FrameUniform) == 96);

FrameUniform frame_uniform(const Mat4& view_projection, const ViewportInfo& viewport,
                           std::uint32_t item_count, bool occlusion, bool frustum);

// floor(log2(side)) + 1; `side` is at least 1.
std::uint32_t level_count(std::uint32_t side);

// The maximum-depth pyramid as the GPU builds it: level 0 is the depth image, each further
// level holds the maximum of the four texels below it. `side` is a power of two.
struct DepthPyramid {
    std::uint32_t side = 0;
    std::vector<std::vector<float>> levels{};
    std::uint32_t level_side(std::uint32_t level) const { return side >> level; }
    float at(std::uint32_t level, std::uint32_t x, std::uint32_t y) const {
        return levels[level][std::size_t(y) * level_side(level) + x];
    }
};
// `depth` holds side x side texels, rows first; a short image is padded with the clear depth.
DepthPyramid build_pyramid(std::span<const float> depth, std::uint32_t side);

// The shader's verdict for one item; `pyramid` is read only when the uniform asks for
// occlusion (and must then be given).
bool item_visible(const frame::DrawItem& item, const FrameUniform& frame,
                  const DepthPyramid* pyramid);

// The record the shader writes for an item with that verdict.
IndirectRecord record_of(const frame::DrawItem& item, bool visible);

class Visibility {
public:
    Visibility() = default;
    // The square textures are `side` x `side`; the renderer passes a power of two. A side of 0
    // (a caller's fault) is taken as 1 rather than asking for a texture without texels.
    static Visibility create(gpu::Device& device, std::uint32_t side);
    void release(gpu::Device& device);

    std::uint32_t side() const { return side_; }
    std::uint32_t levels() const { return std::uint32_t(level_views_.size()); }
    std::uint32_t capacity() const { return capacity_; }
    // The occluder pass's depth target.
    gpu::TextureView hiz_depth() const { return depth_view_; }
    // The indirect records; valid for drawing after `encode` of the same frame.
    gpu::Buffer draw_records() const { return draws_; }

    // Grows the item buffers to the next power of two at or above the item count when needed,
    // and uploads the uniform and the items.
    void prepare(gpu::Device& device, gpu::Queue& queue, std::span<const frame::DrawItem> items,
                 const Mat4& view_projection, const ViewportInfo& viewport, bool occlusion,
                 bool frustum);
    // With occlusion, the pyramid's passes (one per level); with items, the culling dispatch.
    // `drawn` is the corner of the occluder depth the occluders were drawn in (width, height;
    // none: all of it). Each level's pass covers only the texels whose sources lie in that
    // corner: the rest of every level keeps its clear value, the maximum depth, which is what
    // the reduction of cleared texels gives.
    void encode(gpu::CommandEncoder& encoder, std::size_t item_count, bool occlusion,
                std::optional<std::array<std::uint32_t, 2>> drawn = std::nullopt);
    // That texel rectangle (width, height) of a level.
    static std::array<std::uint32_t, 2> level_extent(std::uint32_t side, std::uint32_t level,
                                                     std::array<std::uint32_t, 2> drawn);

private:
    void make_item_buffers(gpu::Device& device);
    void release_item_buffers(gpu::Device& device);

    std::vector<gpu::TextureView> level_views_{};
    std::vector<gpu::BindGroup> level_groups_{};
    gpu::Texture depth_{};
    gpu::TextureView depth_view_{};
    gpu::Texture pyramid_{};
    gpu::TextureView pyramid_view_{};
    gpu::Buffer spheres_{};
    gpu::Buffer draws_{};
    gpu::Buffer camera_{};
    gpu::BindGroup bind_group_{};
    gpu::ComputePipeline cull_pipeline_{};
    gpu::BindGroupLayout cull_layout_{};
    gpu::PipelineLayout cull_pipeline_layout_{};
    gpu::ShaderModule cull_module_{};
    gpu::RenderPipeline input_pipeline_{};
    gpu::RenderPipeline reduce_pipeline_{};
    std::array<gpu::BindGroupLayout, 2> hiz_layouts_{}; // input, reduction
    std::array<gpu::PipelineLayout, 2> hiz_pipeline_layouts_{};
    std::array<gpu::ShaderModule, 2> hiz_modules_{};
    std::uint32_t capacity_ = 0;
    std::uint32_t side_ = 0;
};

} // namespace quovix::native_renderer::native_visibility
