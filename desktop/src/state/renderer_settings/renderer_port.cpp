#include "state/renderer_settings/renderer_port.hpp"

#include <mutex>
#include <utility>

namespace quovix::renderer_settings {

namespace {

std::mutex& port_mutex() {
    static std::mutex m;
    return m;
}

RendererPort& installed() {
    static RendererPort port;
    return port;
}

} // namespace

void set_renderer_port(RendererPort port) {
    std::lock_guard lock(port_mutex());
    installed() = std::move(port);
}

RendererPort renderer_port() {
    std::lock_guard lock(port_mutex());
    return installed();
}

} // namespace quovix::renderer_settings
