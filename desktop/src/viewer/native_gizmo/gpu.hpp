// The view cube and the axis triad on the GPU: their static vertices, the uniform block written
// each frame, the label sheet (re-rendered when the interface language changes) and the one
// "gizmo pipeline". Made once with the renderer and used only on the renderer thread.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_text/atlas.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quovix::native_gizmo {

class Gpu {
public:
    // Fails only when the built-in font does not parse.
    static std::expected<Gpu, std::string> create(gpu::Device& device, gpu::Queue& queue,
                                                  gpu::TextureFormat target_format);

    // Renders the sheet of the current `locale()` and writes it to the sheet texture.
    void upload_sheet(gpu::Queue& queue);

    // Records the "gizmo pass" into `encoder`: the cube in `cube`, then the triad in `triad`
    // when `show_triad`. Rectangles are physical pixels of `target`; `depth` is a
    // single-sample Depth32Float view of the target's size, cleared for this pass; `scale` is
    // the UI scale; `yaw` and `pitch` come from the main camera.
    void draw(gpu::Queue& queue, gpu::CommandEncoder& encoder, gpu::TextureView target,
              gpu::TextureView depth, const Rect& cube, const Rect& triad, float scale, float yaw,
              float pitch, std::optional<std::uint8_t> hover, bool dark, bool show_triad);

    // The language whose labels the sheet texture holds.
    std::uint8_t uploaded_language() const { return uploaded_; }

private:
    Gpu(native_text::Atlas font, gpu::Device device)
        : font_(std::move(font)), device_(std::move(device)) {}

    native_text::Atlas font_;
    gpu::Device device_;
    gpu::Texture sheet_{};
    gpu::Buffer uniforms_{};
    gpu::BindGroup bind_group_{};
    gpu::RenderPipeline pipeline_{};
    gpu::Buffer cube_{};
    gpu::Buffer triad_{};
    std::uint32_t cube_count_ = 0;
    std::uint32_t triad_count_ = 0;
    std::uint8_t uploaded_ = ENGLISH;
};

} // namespace quovix::native_gizmo
