// The process-wide record of calls that tests read: the stand-ins of app/seams/ note theirs, and
// so do the modules' own entry points that the open queue and start-up once reached through a
// seam (the names stay, so a test reads the same record). Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::call_record {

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
// Forgets the calls.
void clear();

} // namespace quovix::call_record
