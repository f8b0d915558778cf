// Weighted blended order-independent transparency: the two accumulation targets that the
// transparent pipelines blend into without sorting, the full-screen composite that lays their
// average over the opaque image, and the depth resolve that gives the single-sample passes after
// a multisampled scene the nearest depth of each pixel.
//
// What the targets hold when the composite reads them: accum.rgb = sum of colour x a x w,
// accum.a = sum of a x w (a a fragment's opacity, w its depth weight); reveal.r = product of
// (1 - a), 1 where no translucent fragment was drawn. That needs the accumulation pass to clear
// them as `accumulation_attachments` does.
//
// The object is rebuilt whole when the size, sample count, colour format or the setting changes;
// with transparency off it still holds 1 x 1 targets so that its bind groups stay valid.
#pragma once

#include "viewer/native_renderer/device/gpu_namespace.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quovix::native_renderer::native_oit {

inline constexpr std::string_view ACCUM_LABEL = "native OIT accum";
inline constexpr std::string_view REVEAL_LABEL = "native OIT reveal";
inline constexpr std::string_view COMPOSITE_LAYOUT_LABEL = "native OIT composite layout";
inline constexpr std::string_view COMPOSITE_SHADER_LABEL = "native OIT composite shader";
inline constexpr std::string_view COMPOSITE_PIPELINE_LAYOUT_LABEL =
    "native OIT composite pipeline layout";
inline constexpr std::string_view COMPOSITE_PIPELINE_LABEL = "native OIT composite";
inline constexpr std::string_view COMPOSITE_GROUP_LABEL = "native OIT composite bind group";
inline constexpr std::string_view RESOLVE_LAYOUT_LABEL = "native OIT depth resolve layout";
inline constexpr std::string_view RESOLVE_SHADER_LABEL = "native OIT depth resolve shader";
inline constexpr std::string_view RESOLVE_PIPELINE_LAYOUT_LABEL =
    "native OIT depth resolve pipeline layout";
inline constexpr std::string_view RESOLVE_PIPELINE_LABEL = "native OIT depth resolve";
inline constexpr std::string_view RESOLVE_GROUP_LABEL = "native OIT depth resolve bind group";
inline constexpr std::string_view RESOLVE_PASS_LABEL = "native OIT depth resolve pass";

inline constexpr gpu::TextureFormat ACCUM_FORMAT = gpu::TextureFormat::rgba16_float;
inline constexpr gpu::TextureFormat REVEAL_FORMAT = gpu::TextureFormat::r16_float;

struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct OitTargets {
    // Present only when enabled with 2 or more samples.
    std::optional<gpu::BindGroup> resolve_group;
    gpu::BindGroup composite_group;
    gpu::RenderPipeline composite_pipeline;
    gpu::RenderPipeline resolve_pipeline;
    gpu::TextureView accum;  // Rgba16Float
    gpu::TextureView reveal; // R16Float
    gpu::Extent3d size{};

    // `msaa_depth` is the scene's depth view; it is bound only when a resolve group is made, so
    // with one sample it may be any depth view.
    static OitTargets create(gpu::Device& device, gpu::Buffer camera, gpu::TextureView msaa_depth,
                             gpu::TextureFormat color_format, std::uint32_t width,
                             std::uint32_t height, std::uint32_t sample_count, bool enabled);

    // The nearest sample's depth into `target` (Depth32Float, one sample) over `rect`; nothing
    // without a resolve group or over an empty rectangle.
    void resolve_depth(gpu::CommandEncoder& encoder, gpu::TextureView target, Rect rect,
                       std::optional<gpu::PassTimestampWrites> timestamps = std::nullopt) const;

    // The accumulation pass's two colour attachments: accum cleared to 0, reveal to 1.
    std::array<gpu::RenderPassColorAttachment, 2> accumulation_attachments() const;

    // The composite's draw in a pass onto the frame's single-sample colour target.
    void composite(gpu::RenderPassEncoder& pass) const;

    // Video memory the two targets hold.
    std::uint64_t memory_bytes() const;

    // Destroys every object this one made; the handles are not to be used afterwards.
    void release(gpu::Device& device);

    // The objects that only creation and release need.
    struct Owned {
        gpu::BindGroupLayout composite_layout;
        gpu::BindGroupLayout resolve_layout;
        gpu::PipelineLayout composite_pipeline_layout;
        gpu::PipelineLayout resolve_pipeline_layout;
        gpu::ShaderModule composite_shader;
        gpu::ShaderModule resolve_shader;
    } owned{};
};

} // namespace quovix::native_renderer::native_oit
