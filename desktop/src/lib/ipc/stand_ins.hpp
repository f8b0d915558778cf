// Stand-ins for the commands whose owning module is not built yet. Each answers a clear error
// naming the command. A module that builds a body deletes its names from the list in
// stand_ins.cpp and registers the body with the dispatcher; a test keeps the list equal to the
// table's unbuilt rows.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quovix::ipc {

class Dispatcher;

// The commands that answer with a stand-in, in the table's order.
std::span<const std::string_view> stand_in_commands();

std::string not_built_error(std::string_view command);

// Registers a stand-in body for every name of stand_in_commands().
void register_stand_ins(Dispatcher& dispatcher);

} // namespace quovix::ipc
