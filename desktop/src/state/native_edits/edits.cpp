#include "state/native_edits/edits.hpp"

#include "state/panel_state/model_placement.hpp"

namespace quovix::native_edits {

std::expected<panel_state::Json, std::string>
validate_snapshot(const std::vector<panel_state::ModelRecord>& models,
                  const panel_state::Json& snapshot) {
    if (!snapshot.is_object()) return std::unexpected(std::string(INVALID_SNAPSHOT));
    if (auto transforms = snapshot.find("transforms"); transforms != snapshot.end()) {
        if (auto checked = panel_state::model_placement::validate(models, *transforms); !checked)
            return std::unexpected(std::move(checked.error()));
    }
    return snapshot;
}

Published publish(panel_state::StateHub& hub) {
    Published out;
    if (auto change = hub.set(EDITS_KEY, hub.edit_log().document(), "hub"))
        out.changes.push_back(std::move(*change));
    out.models = hub.models();
    return out;
}

} // namespace quovix::native_edits
