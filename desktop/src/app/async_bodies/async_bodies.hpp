// Asynchronous command bodies that touch model data, files or the renderer: entity and
// property queries, file reads, geometry streaming, exports, edits, deletion, simplification,
// BCF views, camera pose, screenshots and cache clearing.
//
// A body only unpacks its arguments, calls its operation (the owning module's, or for a feature
// not built yet its stand-in in seams.hpp) and wraps the result as the reply, so all decisions
// stay in the operation. Argument errors, a missing key included, read
// "invalid args `key` for command `name`: ..." so the page can tell them apart from the
// operation's own error texts, which pass through unchanged.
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
