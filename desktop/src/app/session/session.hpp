// The run's session marker and what the next start makes of one that was left behind.
//
// At start (the setup step, once the configuration folder and the log are known) `begin` reads
// the marker a previous run left: there is one only when that run did not end in order. It logs
// that, keeps what the run had open and posts an error notice that says so; when something was
// open the notice offers to reopen it (the command "session_reopen"). Then this run's own marker
// is written, and rewritten whenever the hub's model list or its federation setup file change.
// `end` deletes it at every orderly end of the run (the loop's end, a restart, a stop signal).
#pragma once

#include "state/session_marker/session_marker.hpp"
#include "system/shell/shell.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::session {

inline constexpr std::string_view LOG_TARGET = "app_lib::session";
inline constexpr std::string_view REOPEN_COMMAND = "session_reopen";
inline constexpr std::string_view REOPEN_LABEL = "Reopen";
inline constexpr std::string_view NOTHING_TO_REOPEN =
    "Nothing to reopen: the files of the last session are no longer there.";

// The notice for a run that did not end in order and had `previous` open.
std::string unclean_end_notice(const session_marker::Session& previous);

// The start of the run's session, in `config_dir` (nothing: no marker is used this run). Posts
// the notice through the hub registered for `app`, when there is one, and hooks the marker's
// updates to it. Once per run; a second call starts over (tests).
void begin(shell::App& app, const std::optional<std::filesystem::path>& config_dir);

// The orderly end: the marker deleted, and no later change writes it again.
void end();

// What this run has open, as the marker holds it.
session_marker::Session current();
// What the run before had open, when it did not end in order; nothing once reopened or when
// that run ended in order.
std::optional<session_marker::Session> previous();

// The files to open for `previous`: its setup file when it names one that exists, else its
// models that exist, with those that started hidden; the paths hidden among them.
struct Reopen {
    std::vector<std::string> paths;
    std::vector<std::string> hidden;
};
Reopen files_to_reopen(const session_marker::Session& previous);

// Opens what the previous run had open, replacing the scene; it runs on the pool and reports
// through the load status and the notices as any open does. NOTHING_TO_REOPEN when none of its
// files is left, or when there is no such session.
std::expected<void, std::string> reopen(shell::App& app);

// "session_reopen".
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::session
