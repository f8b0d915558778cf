// Deleting elements in two steps: a request widens the ids (or the selection) to everything that
// hangs under them in the model, checks each is a rooted IFC object and records one pending
// request; only a confirmation with its token moves the ids into the deleted set, as one undo
// step. The model file is never touched. The viewport's undo, redo and delete keys come here too.
#pragma once

#include "state/native_edits/edits.hpp"

#include <functional>

namespace quovix::native_edits {

inline constexpr std::string_view CONFIRM_LABEL = "native-edit-confirm";
inline constexpr std::string_view CONFIRM_PAGE = "index.html?panel=edit-confirm";
inline constexpr std::string_view NO_PENDING = "No pending deletion";
inline constexpr std::string_view STALE_CONFIRMATION = "Deletion confirmation is stale";
inline constexpr std::string_view SCENE_CHANGED = "Scene changed while preparing deletion";
inline constexpr std::string_view NOT_AN_OBJECT =
    "Select IFC objects to delete, rather than a geometry or metadata record";
inline constexpr std::string_view CREATED_NOT_AN_OBJECT =
    "Select IFC objects rather than metadata records";
inline constexpr std::string_view ENTITY_MISSING = "Selected IFC entity is missing";

// The confirmation view belongs to the window layers above this group; start-up installs it.
// `open` shows it (or brings it forward); `close` closes it and hands the focus back.
struct ConfirmationPort {
    std::function<std::expected<void, std::string>(shell::App&)> open;
    std::function<std::expected<void, std::string>(shell::App&)> close;
};
void set_confirmation_port(ConfirmationPort port);

// The global ids a request for `ids` of these models asks to delete, ascending: each with what
// is nested, aggregated, voided, filled or contained under it, following the snapshot's
// "reparented" edits. Runs without any lock.
std::expected<GlobalIds, std::string> expand_request(const std::vector<ModelRecord>& models,
                                                     const Json& snapshot, const GlobalIds& ids);

// The request over a shared state: true when a new request is pending (the caller shows the
// confirmation). `between` runs after the unlocked work, before the second lock (tests).
std::expected<bool, std::string> request(panel_state::SharedState& state,
                                         std::optional<GlobalIds> ids,
                                         const std::function<void()>& between = {});
std::expected<void, std::string> confirm(panel_state::SharedState& state, std::uint64_t token);
// Drops the pending request when the token is absent or equal; false for another token.
bool cancel(panel_state::SharedState& state, std::optional<std::uint64_t> token);

// The commands, with the confirmation view opened and closed.
std::expected<void, std::string> native_delete_request(shell::App& app,
                                                       std::optional<GlobalIds> ids);
std::expected<void, std::string> native_delete_confirm(shell::App& app, std::uint64_t token);
std::expected<void, std::string> native_delete_cancel(shell::App& app,
                                                      std::optional<std::uint64_t> token);

// The viewport's keys: "undo", "delete", anything else redo. A short-lived thread does the work:
// the hub's lock may be held for a while, and the drawing thread must not stall behind it. A
// failure becomes the notice.
void viewport_action(shell::App& app, std::string_view action);
// How the action's thread starts (tests make it fail); returns false when none could start.
using ThreadStarter = std::function<bool(std::function<void()>)>;
void set_thread_starter(ThreadStarter starter);

} // namespace quovix::native_edits
