// The renderer the unit tests open without a window: on the recording fake GPU, in a window of
// the layout's size that has no surface to draw into, or on lavapipe drawing offscreen; and the
// layouts they open it in.
#pragma once

#include "gpu_support.hpp"
#include "system/gpu/fake.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// A window with every strip and panel, so the centre viewport sits away from the corner.
inline native_renderer::layout::Layout window_layout(std::uint32_t width, std::uint32_t height) {
    native_renderer::layout::Layout l;
    l.width = width;
    l.height = height;
    l.top = 10;
    l.bottom = 10;
    l.advice = 10;
    l.left = 20;
    l.right = 20;
    l.viewport_width = width > 40 ? width - 40 : 0;
    return l;
}

// The renderer on lavapipe without a window, checked by the validation layer where it is
// installed: its warnings and errors go to `messages`. The error says why there is none, a
// reason to skip.
inline std::expected<std::unique_ptr<native_renderer::NativeRenderer>, std::string>
open_lavapipe_renderer(const native_renderer::layout::Layout& layout,
                       native_renderer::CreateOptions options,
                       std::shared_ptr<std::vector<std::string>> messages) {
    if (!std::filesystem::exists(gpu::test::Lavapipe::ICD))
        return std::unexpected(std::string("lavapipe is not installed"));
    gpu::test::Lavapipe::use_lavapipe();
    options.open.validation = gpu::validation_layer_available();
    options.open.on_debug_message = [messages](const gpu::DebugMessage& m) {
        if (m.severity == gpu::DebugMessage::Severity::warning ||
            m.severity == gpu::DebugMessage::Severity::error)
            messages->push_back(m.text);
    };
    return native_renderer::NativeRenderer::create(nullptr, layout, std::move(options));
}

} // namespace quovix::test_support
