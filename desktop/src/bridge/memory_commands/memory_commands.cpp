/*
 * Registers the body that answers `memory_status`: each call asks memory_status() anew and returns
 * the figures as JSON, whatever the arguments and call context hold.
 */
#include "bridge/memory_commands/memory_commands.hpp"

#include "base/memory/memory.hpp"
#include "bridge/ipc/dispatcher.hpp"

namespace quovix::memory {

void register_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body("memory_status",
                             [](const ipc::Args&, const ipc::CallContext&) -> ipc::BodyResult {
                                 return ipc::Reply::json(to_json(memory_status()));
                             });
}

} // namespace quovix::memory
