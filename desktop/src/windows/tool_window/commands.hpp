// The IPC bodies of the tool windows, tool popups, popups, and the tables and export windows.
#pragma once

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::tool_window {

// Registers the bodies of native_tool_window_open / _fit / _close, native_tool_popup_toggle /
// _anchor, native_grids_popup_toggle / _anchor, native_popup_open / _close / _dispose,
// tables_window_open and export_window_open. `app` must outlive the dispatcher.
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::tool_window
