/*
 * Binds the edit and deletion commands to the names that pages call over IPC. Each body reads its
 * arguments, calls the matching function with the app, and turns the result into a reply: a JSON
 * document, null, or the error text.
 */
#include "bridge/ipc/dispatcher.hpp"
#include "state/native_edits/deletion.hpp"
#include "state/native_edits/edits.hpp"

namespace quovix::native_edits {

namespace {

ipc::BodyResult document_reply(std::expected<Json, std::string> doc) {
    if (!doc) return std::unexpected(std::move(doc.error()));
    // The indent of -1 gives compact text. The replace handler matters: with the default one,
    // dump() throws on a string that is not valid UTF-8.
    return ipc::Reply::json(doc->dump(-1, ' ', false, Json::error_handler_t::replace));
}

ipc::BodyResult null_reply(std::expected<void, std::string> done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return ipc::reply_null();
}

} // namespace

// The bodies keep a raw pointer to the app, so it must outlive every call the dispatcher can make.
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    dispatcher.register_body("native_edit_snapshot",
                             [app = &app](const ipc::Args&, const ipc::CallContext&) {
                                 return document_reply(native_edit_snapshot(*app));
                             });
    dispatcher.register_body(
        "native_edit_session", [app = &app](const ipc::Args& a, const ipc::CallContext& ctx) {
            // The calling page's label goes along with the revision and action, so the session
            // call knows which view it came from.
            return document_reply(native_edit_session(*app, ctx.caller.webview_label,
                                                      a.get<std::uint64_t>("revision"),
                                                      a.get<std::string>("action")));
        });
    dispatcher.register_body("native_edit_undo",
                             [app = &app](const ipc::Args&, const ipc::CallContext&) {
                                 native_edit_undo(*app);
                                 // Undo and redo give no error to pass on, so the reply is null
                                 // whatever they did.
                                 return ipc::BodyResult(ipc::reply_null());
                             });
    dispatcher.register_body("native_edit_redo",
                             [app = &app](const ipc::Args&, const ipc::CallContext&) {
                                 native_edit_redo(*app);
                                 return ipc::BodyResult(ipc::reply_null());
                             });
    dispatcher.register_body(
        "native_delete_confirm", [app = &app](const ipc::Args& a, const ipc::CallContext&) {
            return null_reply(native_delete_confirm(*app, a.get<std::uint64_t>("token")));
        });
    dispatcher.register_body(
        "native_delete_cancel", [app = &app](const ipc::Args& a, const ipc::CallContext&) {
            // The token is optional here, unlike in the confirm command: without one, whatever
            // request is pending is dropped.
            return null_reply(native_delete_cancel(*app, a.optional<std::uint64_t>("token")));
        });
}

} // namespace quovix::native_edits
