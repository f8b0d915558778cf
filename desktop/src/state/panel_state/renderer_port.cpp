/*
 * Stores and fetches the renderer's calls through the slot installed<RendererPort>() yields, so
 * both functions share one set.
 */
#include "state/panel_state/renderer_port.hpp"

#include "base/port/port.hpp"

#include <utility>

namespace quovix::panel_state {

void set_renderer_port(RendererPort port) {
    quovix::port::installed<RendererPort>().set(std::move(port));
}

RendererPort renderer_port() {
    return quovix::port::installed<RendererPort>().get();
}

} // namespace quovix::panel_state
