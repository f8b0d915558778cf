// Pointer and keyboard input of the native viewport on its way to the renderer thread: the
// records and key tables (system/platform/input_event.hpp) and the send into RenderCommand::Input.
#pragma once

#include "system/platform/input_event.hpp"

namespace quovix::native_renderer {
namespace input {

// Sends RenderCommand::Input through RENDER_TX; dropped silently when no renderer runs. Never
// blocks.
void send_native_input(NativeInput input);

} // namespace input
} // namespace quovix::native_renderer
