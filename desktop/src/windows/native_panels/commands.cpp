/*
 * Connects the surface pages' commands to the functions that place, show and close surfaces,
 * turning each outcome into a reply.
 */
#include "windows/native_panels/commands.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "windows/native_panels/layout.hpp"

namespace quovix::native_panels {

namespace {

// Success becomes a null reply; a failure passes its text on to the page.
ipc::BodyResult done(const Status& status) {
    if (!status) return std::unexpected(status.error());
    return ipc::reply_null();
}

} // namespace

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    using ipc::Args;
    using ipc::CallContext;
    // The registered handlers keep this pointer, so the App has to outlive them.
    shell::App* handle = &app;
    dispatcher.register_body("native_surface_fit", [handle](const Args& a, const CallContext& c) {
        // The label comes from the calling web view, not from the arguments, so a page can only
        // name itself.
        return done(fit_content(*handle, c.caller.webview_label, a.get<double>("height")));
    });
    dispatcher.register_body("native_surface_show", [handle](const Args&, const CallContext& c) {
        return done(native_surface_show(*handle, c.caller.webview_label));
    });
    dispatcher.register_body("native_surface_close", [handle](const Args&, const CallContext& c) {
        return done(request_close(*handle, c.caller.webview_label));
    });
    // Takes no label: the topmost open surface is closed, whichever page asks.
    dispatcher.register_body("native_surface_close_top", [handle](const Args&, const CallContext&) {
        return done(native_surface_close_top(*handle));
    });
    dispatcher.register_body("native_surface_outside",
                             [handle](const Args& a, const CallContext& c) {
                                 // Returns nothing to report, so the page gets null in every case.
                                 native_surface_outside(*handle, c.caller.webview_label,
                                                        a.get<double>("x"), a.get<double>("y"));
                                 return ipc::BodyResult(ipc::reply_null());
                             });
}

} // namespace quovix::native_panels
