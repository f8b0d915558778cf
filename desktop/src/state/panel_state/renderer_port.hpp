// What the hub asks of the native renderer besides forwarding changes: the layout's memory
// advice strip, the view cube's label language and the welcome overlay's lettering. The hub
// sits below the renderer, so app/ installs the real calls at start-up; until then each is
// left undone.
#pragma once

#include <functional>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::panel_state {

struct RendererPort {
    // "renderer.memoryAdvice" was written: the strip is shown (true) or hidden. Main thread.
    std::function<void(shell::App& app, bool shown)> memory_advice;
    // "renderer.memoryAdviceHeight" was written with a number. Main thread.
    std::function<void(shell::App& app, double height)> memory_advice_height;
    // The view cube's face labels follow the interface language.
    std::function<void(std::string_view locale)> gizmo_set_locale;
    // A running renderer redraws its welcome overlay; without one nothing happens.
    std::function<void()> refresh_welcome;
};

// Replaces the installed calls (members left empty do nothing).
void set_renderer_port(RendererPort port);
// The installed calls.
RendererPort renderer_port();

} // namespace quovix::panel_state
