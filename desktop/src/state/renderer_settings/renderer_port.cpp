/*
 * Both functions go through the slot base/port holds for the type RendererPort, so no state is
 * kept here.
 */
#include "state/renderer_settings/renderer_port.hpp"

#include "base/port/port.hpp"

#include <utility>

namespace quovix::renderer_settings {

void set_renderer_port(RendererPort port) {
    quovix::port::installed<RendererPort>().set(std::move(port));
}

RendererPort renderer_port() {
    return quovix::port::installed<RendererPort>().get();
}

} // namespace quovix::renderer_settings
