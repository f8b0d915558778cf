#include "base/call_record/call_record.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace quovix::call_record {
namespace {

// The latest calls only: in the running program these are called for real, on every state
// write, and nothing reads the record there.
constexpr std::size_t KEPT_CALLS = 1024;

// Never destroyed: detached threads (the start-up cache cleanup among them) may still record
// while the process runs its exit handlers, after ordinary statics are gone.
std::mutex& g_mutex = *new std::mutex;
std::deque<Call>& g_calls = *new std::deque<Call>;

} // namespace

void record(std::string_view name, std::string detail) {
    std::lock_guard lock(g_mutex);
    if (g_calls.size() == KEPT_CALLS) g_calls.pop_front();
    g_calls.push_back({std::string(name), std::move(detail)});
}

std::vector<Call> calls() {
    std::lock_guard lock(g_mutex);
    return {g_calls.begin(), g_calls.end()};
}

std::vector<std::string> call_names() {
    std::lock_guard lock(g_mutex);
    std::vector<std::string> names;
    names.reserve(g_calls.size());
    for (const auto& c : g_calls) names.push_back(c.name);
    return names;
}

std::size_t count(std::string_view name) {
    std::lock_guard lock(g_mutex);
    return static_cast<std::size_t>(std::count_if(g_calls.begin(), g_calls.end(),
                                                  [&](const Call& c) { return c.name == name; }));
}

void clear() {
    std::lock_guard lock(g_mutex);
    g_calls.clear();
}

} // namespace quovix::call_record
