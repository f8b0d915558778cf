// The native edit state's checks and publication, as far as model opening needs them: an edit
// snapshot is checked against the open models before it becomes the current one, and the edit
// document is published as hub key "native.edits". Both run with the hub lock held.
#pragma once

#include "state/panel_state/hub.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_edits {

inline constexpr std::string_view EDITS_KEY = "native.edits";
inline constexpr std::string_view INVALID_SNAPSHOT = "Invalid edit snapshot";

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

} // namespace quovix::native_edits
