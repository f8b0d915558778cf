// The stand-in registry: every command and start-up seam that still answers for a module not
// built yet, each with the later work that replaces it. A command of the registry either has a
// stand-in body here (its table row is not built: it answers a clear error naming the command) or
// a built body whose operation only records the call and answers a plain value
// (app/async_bodies/seams.hpp). A module that lands deletes its entries and registers its bodies
// with the dispatcher; tests keep the registry equal to the table's `later` rows, and the front
// end hides or disables every visible control that would call one of them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quovix::ipc {

class Dispatcher;

struct StandIn {
    std::string_view name;  // the command, or the seam's operation
    std::string_view later; // the later work that replaces it, as the command table names it
    bool body;              // true: the stand-in body here answers; false: a recording seam does
};

// A row of the command table that names the later work replacing its body (the table's `later`;
// generated with the table): `body` is true for a row that is not built.
struct StandInRow {
    std::string_view command;
    std::string_view later;
    bool body;
};
std::span<const StandInRow> table_stand_ins();

// The standing-in commands, in the table's order.
std::span<const StandIn> stand_in_registry();

// The seams under app/seams/ that stand in for a module not built yet: every function those
// headers declare outside a `testing` namespace has a row, and every row a function.
std::span<const StandIn> stand_in_seams();

// The commands that answer with the stand-in body, in the table's order.
std::span<const std::string_view> stand_in_commands();

std::string not_built_error(std::string_view command);

// Registers a stand-in body for every name of stand_in_commands().
void register_stand_ins(Dispatcher& dispatcher);

} // namespace quovix::ipc
