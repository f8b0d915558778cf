// The update commands: "update_window_open" opens the update page, "check_for_updates" asks the signed feed whether a newer version exists,
// "apply_update" starts the one install thread, which downloads, checks and installs the package
// the way this copy was installed and restarts the program. Both sit in the composition root
// because they join the licence flag, the network settings, the usage reports and the shell.
//
// The install thread reports through the events "update://progress" (a percentage) and
// "update://error" (a text); before it relaunches it leaves a restart marker in the data folder
// (0600, the new version) that the next start consumes once.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "system/net/settings.hpp"

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::update_commands {

inline constexpr std::string_view UPDATE_WEBVIEW = "native-update";
inline constexpr std::string_view EULA_NOT_ACCEPTED = "EULA not accepted";
inline constexpr std::string_view ONLY_FROM_UPDATE_PAGE = "apply_update is only taken from the update page";
inline constexpr std::string_view PROGRESS_EVENT = "update://progress";
inline constexpr std::string_view ERROR_EVENT = "update://error";
inline constexpr std::string_view NO_UPDATE = "no update available";
inline constexpr std::string_view RESTART_MARKER = "restart-after-update";

// What the commands read, each call afresh (the licence may be accepted between two calls).
struct Environment {
    std::string version;
    std::function<net::NetworkSettings()> settings;
    std::function<std::optional<std::string>(const char*)> env;
    std::function<bool()> eula_accepted;
    std::function<void(std::string_view name, nlohmann::json properties)> track_event;
    std::function<std::optional<std::filesystem::path>()> data_dir;
    std::string executable; // the running program's file
    std::string temp_dir = "/tmp";
    // The native viewer is in use (the update window then waits for its main window).
    std::function<bool()> native_mode;
    std::chrono::milliseconds main_window_pause{100};
};

// The program's environment: its version, network.json over the build's defaults, the licence
// flag, the usage reports, the data folder and /proc/self/exe.
Environment program_environment(std::string version);

// {"status": "up-to-date" | "update-available", "version": the offered version or null}; the
// version only with the licence accepted. The event "update_check" {"result": status} follows a
// successful check; a failed one sends nothing and answers the check's error.
std::expected<nlohmann::json, std::string> check_for_updates(const Environment& environment);

// The marker is written new (no link followed), 0600, holding `version`.
std::expected<void, std::string> write_restart_marker(const std::filesystem::path& data_dir,
                                                      std::string_view version);
// The marker's version, the marker removed: a second call finds none.
std::optional<std::string> take_restart_marker(const std::filesystem::path& data_dir);

// The start hook's test: the marker, consumed whatever it holds, names `running_version` (the
// update that wrote it is the one now running). No data folder, no marker: false.
bool consume_restart_marker(const std::optional<std::filesystem::path>& data_dir, std::string_view running_version);
// The program's data folder ($XDG_DATA_HOME or ~/.local/share, joined with the application id).
std::optional<std::filesystem::path> program_data_dir();

// Registers "check_for_updates", "apply_update" and "update_window_open". `app` must outlive the dispatcher.
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app, Environment environment);

} // namespace quovix::update_commands
