// The native edit state as the open models and the web views meet it: an edit snapshot is checked
// against the open models before it becomes the current one, the edit document is published as
// hub key "native.edits", and the pages store a snapshot (`native_edit_apply`) and read the
// document (`native_edit_snapshot`). The edit history (undo, redo, sessions) is not kept yet: the
// document reports both depths as 0 and no session owner, so no session can refuse an apply.
#pragma once

#include "state/panel_state/hub.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}
namespace quovix::panel_state {
class SharedState;
}

namespace quovix::native_edits {

inline constexpr std::string_view EDITS_KEY = "native.edits";
inline constexpr std::string_view INVALID_SNAPSHOT = "Invalid edit snapshot";
inline constexpr std::string_view STALE_REVISION =
    "The model changed in another panel. Retry the edit";

// The snapshot as checked, or why it does not fit the open models: it must be an object, and
// its "transforms" (when present) a placement map of open models (model_placement::validate).
std::expected<panel_state::Json, std::string>
validate_snapshot(const std::vector<panel_state::ModelRecord>& models,
                  const panel_state::Json& snapshot);

struct Published {
    std::vector<panel_state::ModelRecord> models; // the registry, copied under the lock
    std::vector<panel_state::Change> changes;     // to emit once the lock is released
};

// Writes the edit log's document to "native.edits" (origin "hub").
Published publish(panel_state::StateHub& hub);

// Stores `snapshot` as the current one when `revision` is the edit log's and the snapshot fits
// the open models; the same snapshot again changes nothing. The change is forwarded (the renderer
// places the models by the snapshot's "transforms") and emitted to every web view. Replies with
// the edit document.
std::expected<panel_state::Json, std::string>
apply(panel_state::SharedState& state, std::uint64_t revision, panel_state::Json snapshot);
// The edit document.
panel_state::Json document(panel_state::SharedState& state);

// The same on `app`'s hub; without one, NO_HUB.
std::expected<panel_state::Json, std::string>
native_edit_apply(shell::App& app, std::uint64_t revision, panel_state::Json snapshot);
std::expected<panel_state::Json, std::string> native_edit_snapshot(shell::App& app);

// Registers the body of "native_edit_snapshot" (the apply's is among the asynchronous bodies).
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::native_edits
