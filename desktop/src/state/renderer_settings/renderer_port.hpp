// What the settings commands ask of the native renderer when a setting changes: rebuild with
// the stored graphics, take new lighting, shadows, colour treatment or surface zoom. The
// renderer sits above the settings, so app/ installs these calls at start-up. Left empty, a call
// does what the renderer's own does while none runs: succeeds at once and sends nothing.
#pragma once

#include "state/renderer_settings/store.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace quovix::renderer_settings {

struct RendererPort {
    std::function<Status()> graphics_refresh;
    std::function<void(std::string_view lighting, float exposure)> lighting;
    std::function<void(bool on, std::uint32_t resolution)> shadows;
    std::function<Status(bool calm)> color_presentation;
    std::function<void(bool on)> surface_zoom;
};

// Replaces the installed calls.
void set_renderer_port(RendererPort port);
// The installed calls.
RendererPort renderer_port();

} // namespace quovix::renderer_settings
