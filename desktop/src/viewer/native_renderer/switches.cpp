#include "viewer/native_renderer/switches.hpp"

#include "viewer/native_renderer/env.hpp"
#include "state/renderer_settings/store.hpp"

namespace quovix::native_renderer {

bool enabled() {
    // Set at all, the variable decides, whatever is stored.
    using renderer_settings::RENDERER_ENV;
    if (env_set(RENDERER_ENV)) return env_equals(RENDERER_ENV, "1");
    return renderer_settings::stored_settings().mode == "native";
}

} // namespace quovix::native_renderer
