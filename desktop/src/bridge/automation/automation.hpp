// The automation server of this process (set-up starts it, it lives until exit, when its control
// file goes) and the IPC commands a web view uses to offer its tools to it and to answer calls.
#pragma once

#include "bridge/automation/server.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quovix::shell {
class App;
}
namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::automation {

// 64 lower-case hexadecimal digits from 32 bytes of the kernel's random source.
std::expected<std::string, std::string> random_token();

// Binds the listener, writes the control file and starts accepting; the server counts as
// running only once all three succeeded. A second call fails with "already started" and leaves
// the first server alone. The error is for the log, after "automation server not started: ".
std::expected<void, std::string> start(shell::App& app, const std::string& version);
// Removes the control file if it still holds this process's token.
void shutdown();

// The running server, or nothing.
std::shared_ptr<Server> instance();
std::optional<std::filesystem::path> control_file_path();

// Delivers a request to the web view with that label on the main loop, and waits for the
// shell's word on it.
Server::Emit shell_emitter(shell::App& app);

// {"cliCommand", "controlFile", "running"} for the assistant panel. `executable` is the running
// program's path (nothing when unknown).
Json info(const std::optional<std::filesystem::path>& executable);

// The files an open_file request names ("path", "paths": absolute texts) count as opened by the
// user: the client holds the token, so it acts for the user, and the page's open is then allowed.
void record_open_paths(const std::string& tool, const Json& args);

// automation_host_register, automation_reply, automation_info.
void register_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::automation
