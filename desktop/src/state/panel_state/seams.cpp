#include "state/panel_state/seams.hpp"

#include "state/panel_state/renderer_port.hpp"

#include <deque>
#include <mutex>

namespace quovix::panel_state::seams {

namespace {

std::mutex g_mutex;
// The latest calls only: in the running program these stand-ins are called for real, and
// nothing reads the record there.
constexpr std::size_t KEPT_CALLS = 1024;
std::deque<Call> g_calls;

void record(std::string name, std::string detail) {
    std::lock_guard lock(g_mutex);
    if (g_calls.size() == KEPT_CALLS) g_calls.pop_front();
    g_calls.push_back({std::move(name), std::move(detail)});
}

} // namespace

void gizmo_set_locale(std::string_view locale) {
    record("gizmo_set_locale", std::string(locale));
    if (auto set_locale = renderer_port().gizmo_set_locale) set_locale(locale);
}

void refresh_welcome() {
    record("refresh_welcome", {});
    // Without a running renderer there is no lettering to redraw.
    if (auto refresh = renderer_port().refresh_welcome) refresh();
}

std::vector<Call> calls() {
    std::lock_guard lock(g_mutex);
    return {g_calls.begin(), g_calls.end()};
}

void clear_calls() {
    std::lock_guard lock(g_mutex);
    g_calls.clear();
}

} // namespace quovix::panel_state::seams
