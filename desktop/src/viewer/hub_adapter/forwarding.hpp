// The renderer's side of the hub's forwarding: the one change listener that turns a hub change
// into a call of native_renderer::api, or into nothing. It runs on the writer's thread after the
// hub lock is released and never waits for the renderer. app/ registers it with the hub at
// start-up (panel_state::add_change_listener).
#pragma once

#include "state/panel_state/hub.hpp"

#include <functional>
#include <string>
#include <vector>

namespace quovix::panel_state {

// Hands one change to the renderer. `value` is the new value, null for an id change.
void forward_to_renderer(const Change& change, const std::vector<ModelRecord>& models,
                         const Json* value);

namespace forwarding {
// A short record of the changes handed to forward_to_renderer ("key@rev", the latest 1,024),
// off until a test turns it on, and a probe a test may hang into the forwarding (it runs
// first, and may throw or write the hub).
void record(bool on);
std::vector<std::string> recorded();
void clear_recorded();
void set_probe(std::function<void(const Change&)> probe);
} // namespace forwarding

} // namespace quovix::panel_state
