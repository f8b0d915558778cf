#include "bridge/ipc/stand_ins.hpp"

#include "bridge/ipc/dispatcher.hpp"

#include "bridge/ipc/join.hpp"

#include <array>
#include <vector>

namespace quovix::ipc {
namespace {

// Delete an entry when its owner lands; `body` rows go when the body is registered.
// None is left: every command of the table has its body.
constexpr std::array<StandIn, 0> REGISTRY{};

// The seams start-up, the open queue and the viewer's ports call (named namespace::function):
// none is left, every one of them has its real body.
constexpr std::array<StandIn, 0> SEAMS{};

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
