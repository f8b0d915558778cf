/*
 * A tool's name is checked against a fixed list to form its window label, and its open state is
 * kept as one member of a shared hub object. Publishing does not check the name itself, so callers
 * pass one that label has accepted.
 */
#include "windows/tool_window/tools.hpp"

#include "state/panel_state/shared_state.hpp"

#include <algorithm>

namespace quovix::tool_window {

std::expected<std::string, std::string> label(std::string_view tool) {
    // The match is exact: "grids" gives "native-grids", "Grids" gives the error.
    if (std::ranges::find(TOOLS, tool) == TOOLS.end())
        return std::unexpected(std::string(UNKNOWN_TOOL));
    return std::string(LABEL_PREFIX) + std::string(tool);
}

void publish_open(shell::App& app, std::string_view tool, bool open) {
    auto state = panel_state::shared_state(app);
    if (!state) return;
    struct Written {
        std::optional<panel_state::Change> change;
        std::vector<panel_state::ModelRecord> models;
    };
    // Read, change and write back in one hold of the lock: two tools published at once each
    // see the other's member.
    Written w = state->with_hub([&](panel_state::StateHub& hub) {
        panel_state::JsonPtr stored = hub.value_ptr(TOOL_WINDOWS_KEY);
        panel_state::Json windows =
            stored && stored->is_object() ? *stored : panel_state::Json::object();
        windows[std::string(tool)] = open;
        Written out{hub.set(TOOL_WINDOWS_KEY, std::move(windows), panel_state::HUB_ORIGIN), {}};
        // The models are read in the same hold as the change, so the broadcast below, sent after
        // with_hub has returned, pairs the two from one moment.
        if (out.change) out.models = hub.models();
        return out;
    });
    if (w.change) panel_state::broadcast(*state, w.models, {*w.change});
}

} // namespace quovix::tool_window
