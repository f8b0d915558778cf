// The registry's IPC command: `native_model_close` {path}, run on the main thread, replies null.
#pragma once

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::native_model {

void register_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::native_model
