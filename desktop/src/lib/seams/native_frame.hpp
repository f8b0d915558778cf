// Stand-in for the renderer that draws frames. It does what the viewer window needs until frames
// are drawn: opens the GPU device for the viewport's window (device::open_gpu, under the crash
// guard), configures the surface at the layout's size and presents the theme's clear colour
// over it, clearing the start marker at the first presented frame. Every other operation does
// nothing and answers as an empty scene would. Creation is recorded in seams::calls()
// ("native_frame::create", "WIDTHxHEIGHT"); frames are not.
#pragma once

#include "gpu/gpu.hpp"
#include "native_renderer/device.hpp"
#include "native_renderer/layout.hpp"
#include "native_renderer/renderer_ops.hpp"
#include "platform/surface.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::seams::native_frame {

// The clear colours as linear values, so that an sRGB surface shows #14161A (dark) and #F5F6F8
// (light).
inline constexpr gpu::Color DARK_CLEAR{0.006941255775099664, 0.007985828676399813,
                                       0.010336017834127133, 1.0};
inline constexpr gpu::Color LIGHT_CLEAR{0.9135640936005935, 0.9222198850456026, 0.939674760435778,
                                        1.0};

inline constexpr std::string_view PASS_LABEL = "native renderer pass";
inline constexpr std::string_view FRAME_LABEL = "native renderer frame";
inline constexpr std::string_view SURFACE_INVALID = "native renderer surface validation failed: ";

// The renderer for `window` at `layout`. The theme comes from the hub's "theme" of `app` (dark
// exactly when it is "dark"; no app: dark); `options` as for device::open_gpu. The device's
// loss sets DEVICE_LOST. The error text is the device opening's.
std::expected<std::unique_ptr<native_renderer::RendererOps>, std::string>
create(const platform::linux::NativeWindow& window, const native_renderer::layout::Layout& layout,
       shell::App* app, const native_renderer::device::OpenOptions& options = {});

namespace testing {
// The device a stand-in renderer draws with; null for any other renderer.
const gpu::Device* device_of(const native_renderer::RendererOps& renderer);
} // namespace testing

} // namespace quovix::seams::native_frame
