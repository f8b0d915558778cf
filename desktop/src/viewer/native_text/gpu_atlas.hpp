// The atlas texture on the GPU: the 1024 x 1024 single-channel "text atlas" with its white
// block written once at creation, and the glyph writes of the atlas going to it through the queue.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_text/atlas.hpp"

namespace quovix::native_text {

// Makes "text atlas" and writes the 4 x 4 white block at its origin, which the atlas's packer
// keeps free for untextured shapes.
gpu::Texture create_atlas_texture(gpu::Device& device, gpu::Queue& queue);

// Each new glyph bitmap as its own small texture write at its texel origin.
class QueueGlyphUpload : public GlyphUpload {
public:
    QueueGlyphUpload(gpu::Queue queue, gpu::Texture texture)
        : queue_(std::move(queue)), texture_(texture) {}
    void write(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> bytes) override;

private:
    gpu::Queue queue_;
    gpu::Texture texture_;
};

} // namespace quovix::native_text
