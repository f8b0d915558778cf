#include "viewer/native_renderer/camera/input.hpp"

#include "viewer/native_renderer/protocol.hpp"

namespace quovix::native_renderer::input {

void send_native_input(NativeInput input) {
    // No renderer, or one that stopped: the event has nobody to reach.
    (void)api::send_render(RenderCommand{command::Input{std::move(input)}});
}

} // namespace quovix::native_renderer::input
