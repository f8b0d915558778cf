// Bodies every dispatcher starts with beyond the stand-ins and the dispatch layer's own: the
// hub's commands (shared_state_snapshot, shared_state_set, ... and the model registry's). The hub
// lies above this group, so app/ installs their registration at start-up, before the first
// dispatcher is made; a dispatcher made without it has the stand-ins in their place.
#pragma once

#include <functional>

namespace quovix::ipc {

class Dispatcher;

// Replaces the registration each new Dispatcher runs at the end of its construction.
void set_default_bodies(std::function<void(Dispatcher&)> registration);

} // namespace quovix::ipc
