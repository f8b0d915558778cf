/*
 * Gives each command in a fixed list a body that fails with an error naming that command. The list
 * drives both the registration and the span handed to callers, so the two cannot drift apart.
 */
#include "lib/ipc/stand_ins.hpp"

#include "lib/ipc/dispatcher.hpp"

#include "lib/ipc/join.hpp"

namespace quovix::ipc {
namespace {

// Commands whose owner has not landed yet. Delete a name here when its body is registered.
constexpr std::string_view STAND_INS[] = {
    "check_for_updates",
    "apply_update",
    "scan_open",
    "scan_next",
    "scan_close",
    "automation_host_register",
    "automation_reply",
    "automation_info",
    "native_edit_snapshot",
    "native_edit_session",
    "native_edit_undo",
    "native_edit_redo",
    "native_delete_confirm",
    "native_delete_cancel",
    "native_clash_prepare",
    "native_clash_run_rule",
    "native_clash_release",
    "native_clash_bounds",
    "native_clash_element_triangles",
    "marketplace_window_open",
    "update_window_open",
};

} // namespace

// The span views a static array and stays valid for the whole run.
std::span<const std::string_view> stand_in_commands() {
    return STAND_INS;
}

// For "scan_open" the text is "command scan_open is not built yet".
std::string not_built_error(std::string_view command) {
    return join({"command ", command, " is not built yet"});
}

void register_stand_ins(Dispatcher& dispatcher) {
    for (std::string_view name : STAND_INS) {
        // Capturing the view by value is enough, since it points at a string literal that outlives
        // the dispatcher.
        dispatcher.register_body(name, [name](const Args&, const CallContext&) -> BodyResult {
            return std::unexpected(not_built_error(name));
        });
    }
}

} // namespace quovix::ipc
