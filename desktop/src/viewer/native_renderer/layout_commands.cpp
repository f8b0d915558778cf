// The panel commands of the viewer window's pages.
#include "bridge/ipc/dispatcher.hpp"
#include "viewer/native_renderer/layout.hpp"

namespace quovix::native_renderer::layout {
namespace {

// Passes an operation's error text on unchanged. Success replies null, since a Status carries no
// value.
ipc::BodyResult replied(Status status) {
    if (!status) return std::unexpected(std::move(status.error()));
    return ipc::reply_null();
}

} // namespace

// Both handlers capture `app` by reference, so it must outlive their registration.
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    using ipc::Args;
    using ipc::BodyResult;
    using ipc::CallContext;
    dispatcher.register_body(
        "native_spike_set_panel", [&app](const Args& a, const CallContext&) -> BodyResult {
            // The side is not checked here: set_panel refuses an unknown one before it touches the
            // record.
            return replied(set_panel(app, a.get<std::string>("side"), a.get<bool>("open")));
        });
    dispatcher.register_body("native_panel_width",
                             [&app](const Args& a, const CallContext&) -> BodyResult {
                                 // Any double may be passed, since set_panel_width clamps it and
                                 // turns non-finite values into the minimum.
                                 return replied(set_panel_width(app, a.get<std::string>("side"),
                                                                a.get<double>("width")));
                             });
}

} // namespace quovix::native_renderer::layout
