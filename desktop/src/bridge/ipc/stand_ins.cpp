#include "bridge/ipc/stand_ins.hpp"

#include "bridge/ipc/dispatcher.hpp"

#include "bridge/ipc/join.hpp"

#include <vector>

namespace quovix::ipc {
namespace {

constexpr std::string_view EXPORT = "export and schema conversion";
constexpr std::string_view DEMESH = "element mesh simplification";
constexpr std::string_view SELF_CHECKS = "built-in self-checks";

// Delete an entry when its owner lands; `body` rows go when the body is registered.
constexpr StandIn REGISTRY[] = {
    {"native_demesh", DEMESH, false},
};

// The seams start-up, the open queue and the viewer's ports call (app/seams/, named
// namespace::function): each records its call or answers plainly.
constexpr StandIn SEAMS[] = {
    {"native_demesh::reconcile", DEMESH, false},
    {"harness::label_test", SELF_CHECKS, false},
    {"harness::close_test", SELF_CHECKS, false},
    {"harness::residency_pressure_test", SELF_CHECKS, false},
    {"harness::spill_reload_test", SELF_CHECKS, false},
    {"harness::bcf_panel_test", SELF_CHECKS, false},
    {"harness::sun_panel_test", SELF_CHECKS, false},
    {"harness::stream_test", SELF_CHECKS, false},
    {"harness::soak_test", SELF_CHECKS, false},
    {"native_feedback::surfaces_smoke", SELF_CHECKS, false},
    {"native_feedback::federation_smoke", SELF_CHECKS, false},
    {"native_feedback::open_formats_smoke", SELF_CHECKS, false},
    {"native_feedback::smoke_memory_advice", SELF_CHECKS, false},
    {"native_feedback::grids_smoke", SELF_CHECKS, false},
    {"native_feedback::tool_ui_smoke", SELF_CHECKS, false},
};

} // namespace

std::span<const StandIn> stand_in_registry() {
    return REGISTRY;
}

std::span<const StandIn> stand_in_seams() {
    return SEAMS;
}

std::span<const std::string_view> stand_in_commands() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const StandIn& s : REGISTRY)
            if (s.body) out.push_back(s.name);
        return out;
    }();
    return names;
}

std::string not_built_error(std::string_view command) {
    return join({"command ", command, " is not built yet"});
}

void register_stand_ins(Dispatcher& dispatcher) {
    for (std::string_view name : stand_in_commands()) {
        dispatcher.register_body(name, [name](const Args&, const CallContext&) -> BodyResult {
            return std::unexpected(not_built_error(name));
        });
    }
}

} // namespace quovix::ipc
