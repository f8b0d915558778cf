// The five commands surface pages send: native_surface_fit, _show, _close, _close_top and
// _outside. Synchronous: they run on the main thread with the calling web view.
#pragma once

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::native_panels {

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::native_panels
