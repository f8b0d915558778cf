// The BCF bitmap planes on the GPU: one textured rectangle per bitmap of the applied viewpoint,
// drawn in the scene's main pass, depth-tested against the model but never cut by the section.
// The records shown are kept, so that a viewpoint or a renderer session can write them back.
// Used on the renderer thread only.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_bitmap/bitmap.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_bitmap {

inline constexpr std::string_view TEXTURE_LAYOUT_LABEL = "BCF bitmap texture";
inline constexpr std::string_view PIPELINE_LAYOUT_LABEL = "BCF bitmap pipeline";
inline constexpr std::string_view PIPELINE_LABEL = "BCF bitmap planes";
inline constexpr std::string_view SHADER_LABEL = "BCF bitmap shader";
inline constexpr std::string_view TEXTURE_LABEL = "BCF raster";
inline constexpr std::string_view BIND_GROUP_LABEL = "BCF raster";
inline constexpr std::string_view VERTEX_BUFFER_LABEL = "BCF plane";
// The start of the text a refused upload (the device out of memory, say) answers with.
inline constexpr std::string_view UPLOAD_FAILED = "BCF bitmap upload failed: ";

// One plane on the GPU.
struct Quad {
    gpu::Texture texture{};
    gpu::TextureView view{};
    gpu::Sampler sampler{};
    gpu::BindGroup bind_group{}; // "BCF raster": binding 0 the view, 1 the sampler
    gpu::Buffer vertices{};      // "BCF plane": the six corners of plane_vertices
};

class Renderer {
public:
    Renderer() = default;
    // The bitmap layout and, with make, the pipeline for the given colour target.
    Renderer(gpu::Device& device, gpu::BindGroupLayout camera_layout,
             gpu::TextureFormat target_format, std::uint32_t sample_count);

    // The pipeline "BCF bitmap planes" over [camera layout, bitmap layout]: a 32-bit float
    // depth attachment tested less-or-equal without writes, alpha blending into the target
    // format, and the fragment stage that leaves sRGB encoding to an sRGB target.
    static gpu::RenderPipeline make(gpu::Device& device, gpu::BindGroupLayout camera_layout,
                                    gpu::BindGroupLayout bitmap_layout,
                                    gpu::TextureFormat target_format, std::uint32_t sample_count);
    // Takes a pipeline made again (a new sample count), releasing the one before.
    void adopt_pipeline(gpu::Device& device, gpu::RenderPipeline pipeline);

    // All planes at once: each record checked and uploaded in order. The first failure (a
    // record's own text, or UPLOAD_FAILED and the device's message) leaves the planes and
    // records shown before as they were. An empty list removes every plane.
    std::expected<void, std::string> replace(gpu::Device& device, gpu::Queue& queue,
                                             std::vector<Bitmap> bitmaps);
    // The same from a viewpoint scene's bitmaps, whose pixels a check has decoded already.
    std::expected<void, std::string> replace_scene(gpu::Device& device, gpu::Queue& queue,
                                                   std::vector<SceneBitmap> bitmaps);
    // Drops every plane and every kept record.
    void clear(gpu::Device& device);
    // Every plane; the caller has set the scene's camera group at index 0 of the pass.
    void draw(gpu::RenderPassEncoder& pass) const;
    // Every GPU object, the renderer's own too (it is then empty and cannot draw).
    void release(gpu::Device& device);

    const std::vector<Bitmap>& bitmaps() const { return bitmaps_; }
    const std::vector<Quad>& quads() const { return quads_; }
    gpu::BindGroupLayout layout() const { return layout_; }
    gpu::RenderPipeline pipeline() const { return pipeline_; }

private:
    std::vector<Bitmap> bitmaps_;
    std::vector<Quad> quads_;
    gpu::BindGroupLayout layout_{};
    gpu::RenderPipeline pipeline_{};
};

} // namespace quovix::native_bitmap
