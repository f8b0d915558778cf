// The web viewer's scan commands over the sessions (sessions.hpp): "scan_open" (only a path the
// user picked or opened; the open runs on the blocking pool), "scan_next" (the wait runs on the
// blocking pool) and "scan_close". `close_sessions_on_page_loads` lets a web view's sessions go
// when it starts another page, so a reloaded page leaves no decoder behind.
#pragma once

#include <string>
#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::scan_native {

std::string unknown_format_text(std::string_view name);

void register_commands(ipc::Dispatcher& dispatcher);
void close_sessions_on_page_loads(shell::App& app);

} // namespace quovix::scan_native
