#include "state/native_edits/edits.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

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

std::expected<panel_state::Json, std::string>
apply(panel_state::SharedState& state, std::uint64_t revision, panel_state::Json snapshot) {
    struct Applied {
        panel_state::Json document;
        Published published;
    };
    auto applied =
        state.with_hub([&](panel_state::StateHub& hub) -> std::expected<Applied, std::string> {
            auto& log = hub.edit_log();
            // A page that has not seen the latest document would overwrite what it never saw.
            if (revision != log.revision()) return std::unexpected(std::string(STALE_REVISION));
            auto checked = validate_snapshot(hub.models(), snapshot);
            if (!checked) return std::unexpected(std::move(checked.error()));
            if (*checked != log.snapshot()) log.commit(std::move(*checked));
            return Applied{log.document(), publish(hub)};
        });
    if (!applied) return std::unexpected(std::move(applied.error()));
    // Outside the lock: the renderer's adapter hears the new placements, then every web view.
    panel_state::broadcast(state, applied->published.models, applied->published.changes);
    return std::move(applied->document);
}

panel_state::Json document(panel_state::SharedState& state) {
    return state.with_hub([](panel_state::StateHub& hub) { return hub.edit_log().document(); });
}

std::expected<panel_state::Json, std::string>
native_edit_apply(shell::App& app, std::uint64_t revision, panel_state::Json snapshot) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    return apply(*state, revision, std::move(snapshot));
}

std::expected<panel_state::Json, std::string> native_edit_snapshot(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    return document(*state);
}

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    dispatcher.register_body(
        "native_edit_snapshot",
        [app = &app](const ipc::Args&, const ipc::CallContext&) -> ipc::BodyResult {
            auto doc = native_edit_snapshot(*app);
            if (!doc) return std::unexpected(std::move(doc.error()));
            return ipc::Reply::json(
                doc->dump(-1, ' ', false, panel_state::Json::error_handler_t::replace));
        });
}

} // namespace quovix::native_edits
