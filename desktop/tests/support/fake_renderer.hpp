// The renderer on the recording fake GPU, in a window of the layout's size that has no surface
// to draw into: what the renderer's unit tests open.
#pragma once

#include "gpu/fake.hpp"
#include "native_renderer/renderer.hpp"

#include <expected>
#include <memory>
#include <string>

namespace quovix::test_support {

inline std::expected<std::unique_ptr<native_renderer::NativeRenderer>, std::string>
open_fake_renderer(const native_renderer::layout::Layout& layout,
                   native_renderer::CreateOptions options, gpu::fake::Options fake = {}) {
    options.open.create_instance =
        [fake](const gpu::InstanceDesc&) -> std::expected<gpu::Instance, std::string> {
        return gpu::fake::create_instance(fake);
    };
    platform::linux::NativeWindow window{
        .source = {}, .width = layout.width, .height = layout.height, .make_surface = {}};
    return native_renderer::NativeRenderer::create(&window, layout, std::move(options));
}

} // namespace quovix::test_support
