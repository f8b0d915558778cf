// The IPC command `memory_status`: the memory figures of base/memory as a reply. It sits above
// base/ because the command's body needs the dispatcher.
#pragma once

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::memory {

// Registers the body of the IPC command `memory_status`.
void register_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::memory
