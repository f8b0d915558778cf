// Who hears the hub's forwarded changes. Every change a hub writer forwards (set_shared,
// patch_shared, broadcast) goes to each registered listener, in the order they registered, on
// the writer's thread after the hub lock is released and before the web views are told. The
// native renderer's adapter is such a listener (viewer/hub_adapter/, registered by app/ at
// start-up); the hub itself knows nothing of who listens.
#pragma once

#include "state/panel_state/hub.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace quovix::panel_state {

// One forwarded change and the registry it was made against.
using ChangeListener =
    std::function<void(const Change& change, const std::vector<ModelRecord>& models)>;
using ListenerId = std::uint64_t;

// Registers `listener`; the id removes it again. Ids count up from 1 and are not reused.
ListenerId add_change_listener(ChangeListener listener);
// Unregisters the listener of `id`; an unknown id changes nothing. A change being handed on
// meanwhile may still reach it.
void remove_change_listener(ListenerId id);

// Hands a change to every listener. A listener that throws does not keep the change from the
// others, nor from the web views: its exception is dropped.
void notify_change_listeners(const Change& change, const std::vector<ModelRecord>& models);

} // namespace quovix::panel_state
