// The viewport's pixels read back from the frame's output image on the GPU: one
// texture-to-buffer copy of the viewport rectangle, a full wait for the GPU, and the rows
// repacked to tight RGB. Synchronous for its caller; done only on request, never per frame.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_renderer/layout.hpp"

#include <expected>
#include <string>

namespace quovix::native_renderer::capture {

// `image` is a texture in an 8-bit RGBA or BGRA format (unorm or sRGB) with copy-source usage;
// `viewport` lies within it. Fails with NO_DRAWABLE_AREA for an empty rectangle and with
// READBACK_FAILED when the copy or the mapping does not succeed.
std::expected<RgbImage, std::string> read_viewport_rgb(gpu::Device& device, gpu::Texture image,
                                                       const layout::Bounds& viewport);

} // namespace quovix::native_renderer::capture
