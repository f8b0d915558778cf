// The bodies of the asynchronous commands that read or write model data, files or the renderer:
// entity data and property queries, file reads and geometry streaming, exports, edits and
// deletion, element simplification, BCF views, the camera pose, screenshots and cache clearing.
//
// A body only takes its arguments out of the call, calls its operation (seams.hpp) and turns the
// result into the reply; every decision lies in the operation. Argument errors of these
// commands all read "invalid args `key` for command `name`: ...", a missing key included, so the
// page can tell them from the operation's own texts, which pass unchanged.
#pragma once

#include <span>
#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::async_bodies {

// The commands whose bodies live here.
std::span<const std::string_view> commands();

// Registers every body. `app` is the handle the bodies pass to their operations; it must outlive
// the dispatcher.
void register_bodies(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::async_bodies
