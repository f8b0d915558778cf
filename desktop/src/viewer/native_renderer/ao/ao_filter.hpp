// Screen-space ambient occlusion over the opaque scene's geometry image (eye distance and
// normal per pixel): a 24-tap evaluation into `raw`, then an 11-tap bilateral blur across into
// `horizontal` and down into `filtered`, which the main pass multiplies into its ambient term.
// Every image holds visibility, 1 unoccluded, never below 0.15. The parameters come from the
// camera uniform (ao, eye, viewport, selection.w, view_proj, inv_view_proj).
//
// Rebuilt whole when the centre viewport's size, the geometry image or the setting changes; with
// occlusion off the images are 1 x 1 so that the scene's bind group stays valid, and the frame
// records no filter passes.
#pragma once

#include "viewer/native_renderer/device/gpu_namespace.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace quovix::native_renderer::native_ao {

inline constexpr std::string_view FILTERED_LABEL = "native filtered AO";
inline constexpr std::string_view RAW_LABEL = "native raw AO";
inline constexpr std::string_view HORIZONTAL_LABEL = "native horizontal AO";
inline constexpr std::string_view BINDINGS_LABEL = "native AO filter bindings";
inline constexpr std::string_view SHADER_LABEL = "native AO denoising";
inline constexpr std::string_view PIPELINE_LAYOUT_LABEL = "native AO filter";
inline constexpr std::string_view SOURCE_GROUP_LABEL = "native AO filter source";
inline constexpr std::string_view PASS_LABEL = "native AO evaluate/blur";
// The pipelines' labels and fragment entry points, in pass order.
inline constexpr std::array<std::string_view, 3> PASS_ENTRIES = {"evaluate", "horizontal",
                                                                 "vertical"};

inline constexpr gpu::TextureFormat IMAGE_FORMAT = gpu::TextureFormat::r16_float;

struct AoFilter {
    std::array<gpu::RenderPipeline, 3> pipelines{}; // evaluate, horizontal, vertical
    // Sources filtered, raw, horizontal: the evaluation's group (it reads no source), then the
    // two blurs'.
    std::array<gpu::BindGroup, 3> groups{};
    gpu::TextureView filtered;
    gpu::TextureView raw;
    gpu::TextureView horizontal;
    gpu::Extent3d size{};

    // `geometry` is the Rgba32Float image of the opaque scene; width and height are the centre
    // viewport's.
    static AoFilter create(gpu::Device& device, gpu::Buffer camera, gpu::TextureView geometry,
                           std::uint32_t width, std::uint32_t height, bool enabled);

    // The three passes: evaluate into raw, blur raw across into horizontal, horizontal down
    // into filtered.
    void render(gpu::CommandEncoder& encoder) const;

    // Video memory the three images hold.
    std::uint64_t memory_bytes() const;

    // Destroys every object this one made; the handles are not to be used afterwards.
    void release(gpu::Device& device);

    struct Owned {
        gpu::BindGroupLayout layout;
        gpu::PipelineLayout pipeline_layout;
        gpu::ShaderModule shader;
    } owned{};
};

} // namespace quovix::native_renderer::native_ao
