// The commands over federation setups: "federation_read" (state/panel_state/federation_read.hpp)
// and "layout_auto_open", the paths the native layout opens when it starts. They sit in the
// composition root because the start-up paths come from the launch's arguments, its
// environment and the resume file, which the model files and the setup step know.
#pragma once

#include <string>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::panel_state {

// The paths the native layout opens when it starts: the resume file's, else IFC_AUTO_OPEN's
// value when that is valid UTF-8 (even empty), else the first argument after `args[0]` that the
// native layout opens; else none. The paths returned are recorded in the registry as named at
// start.
std::vector<std::string> layout_auto_open(const std::vector<std::string>& args);

// Registers "federation_read" and "layout_auto_open"; `args` is the process's command line.
void register_federation_commands(ipc::Dispatcher& dispatcher, std::vector<std::string> args);

} // namespace quovix::panel_state
