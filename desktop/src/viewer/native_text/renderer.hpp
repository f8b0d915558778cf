// The text overlay renderer: the atlas and its texture, the "text pipeline" and one vertex
// buffer; each frame's shapes and texts go into one "text pass" with one draw call.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_text/atlas.hpp"
#include "viewer/native_text/overlay.hpp"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quovix::native_text {

class Renderer {
public:
    // Fails only when the built-in font does not parse.
    static std::expected<Renderer, std::string> create(gpu::Device& device, gpu::Queue& queue,
                                                       gpu::TextureFormat surface_format);

    // Records at most one render pass into `encoder`; `width` and `height` are the whole
    // target's, `scissor` the viewport within it.
    void flush(gpu::Queue& queue, gpu::CommandEncoder& encoder, gpu::TextureView target,
               std::uint32_t width, std::uint32_t height, ScissorRect scissor,
               std::span<const Shape> shapes, std::span<const TextItem> texts);

    Atlas& atlas() { return atlas_; }
    const Atlas& atlas() const { return atlas_; }
    std::uint64_t vertex_capacity() const { return capacity_; }

private:
    Renderer(Atlas atlas, gpu::Device device)
        : atlas_(std::move(atlas)), device_(std::move(device)) {}

    Atlas atlas_;
    gpu::Device device_;
    gpu::Texture texture_{};
    gpu::RenderPipeline pipeline_{};
    gpu::Buffer frame_{};
    gpu::BindGroup bind_group_{};
    gpu::Buffer vertices_{};
    std::uint64_t capacity_ = initial_vertex_capacity;
    // The last frame's vertices; kept so that its storage serves the next frame.
    std::vector<TextVertex> list_;
};

} // namespace quovix::native_text
