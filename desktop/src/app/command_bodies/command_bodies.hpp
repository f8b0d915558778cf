// The one list of modules whose command bodies the program registers. Start-up assembles its
// dispatcher with it, and the tests that check every built row has its body call the same list,
// so a module registered in one place only cannot slip through.
#pragma once

#include <string>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::startup {

struct CommandEnvironment {
    bool automated = false;        // the run was started with IFC_AUTO_OPEN set
    std::vector<std::string> args; // the program's arguments, its own path first
};

// Registers the bodies of every module built so far on `dispatcher`; rows without one keep their
// stand-ins. `app` is the handle the bodies pass to their operations; it must outlive the
// dispatcher.
void register_command_bodies(ipc::Dispatcher& dispatcher, shell::App& app,
                             const CommandEnvironment& environment);

} // namespace quovix::startup
