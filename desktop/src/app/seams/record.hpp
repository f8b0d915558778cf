// The record of calls into modules that are not built yet. Each stand-in under seams/ notes its
// call here (name and a short text of its arguments) and returns a plain result, so a test can
// read what start-up asked of them and in which order. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quovix::seams {

struct Call {
    std::string name;   // "telemetry::track_event", ...
    std::string detail; // the arguments as short text, empty when there are none
    bool operator==(const Call&) const = default;
};

void record(std::string_view name, std::string detail = {});
std::vector<Call> calls();
// The names only, in call order.
std::vector<std::string> call_names();
// How many calls of `name` there were.
std::size_t count(std::string_view name);
// Forgets the calls and every answer a test set on a stand-in.
void reset();

} // namespace quovix::seams
