// The hub's IPC commands: shared_state_snapshot, shared_state_set, shared_state_patch_ids,
// notice_post and the model registry's (registry.hpp). They use the hub registered with
// manage(); before that they change nothing and the snapshot is empty.
#pragma once

#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::panel_state {

// The key web views may not write: the edit state is native code's alone.
inline constexpr std::string_view EDITS_KEY = "native.edits";

void register_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::panel_state
