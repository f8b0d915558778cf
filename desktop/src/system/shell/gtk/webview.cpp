// Web views, the IPC bridge (script messages with reply, and the "quovix-ipc" scheme for raw
// bytes) and the program's custom URI schemes.
#include "base/logging/logging.hpp"
#include "system/shell/bridge.hpp"
#include "system/shell/gtk/gtk_backend.hpp"
#include "system/shell/main_thread.hpp"

#include <libsoup/soup.h>

#include <charconv>
#include <cstdlib>

namespace quovix::shell::gtk {

namespace {

// script_message_cb, on_script_message and on_ipc_request share this text, so the page gets the
// same words whether its view is unknown, its token does not match or its scheme may not use the
// bridge.
constexpr std::string_view refused_text =
    "IPC is only available to the top frame of the program's own pages";
constexpr std::string_view dropped_text = "the command ended without a reply";
// A parked raw reply the page never fetched is dropped after this long.
constexpr guint parked_lifetime_seconds = 120;

// Carries the label rather than a WebViewEntry pointer. Each callback looks the entry up again, so
// a view that has left webviews_ is noticed as a failed lookup instead of being reached through a
// stale pointer.
struct ViewSignalData {
    GtkBackend* backend;
    std::string label;
};

// GLib runs this when the signal connection goes away, so every connection needs a ViewSignalData
// of its own; sharing one between two connections would delete it twice.
void free_view_data(gpointer data, GClosure*) {
    delete static_cast<ViewSignalData*>(data);
}

gboolean script_message_cb(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    require_main_thread("the script message handler");
    auto* d = static_cast<ViewSignalData*>(data);
    // A message can arrive for a label that no longer has an entry. The page's promise is still
    // answered, with an error, and TRUE tells WebKit that the reply has been dealt with.
    WebViewEntry* entry = d->backend->find_webview(d->label);
    if (!entry) {
        std::string error = ipc::Reply::error_text(refused_text).text;
        webkit_script_message_reply_return_error_message(reply, error.c_str());
        return TRUE;
    }
    return d->backend->on_script_message(*entry, value, reply);
}

// Where a page may go: the program's own pages only. A link, a script or a redirect that would
// put another origin's page inside the program's window (with its chrome around it) is ignored,
// and the log says which address was refused. A side panel's frames may load http(s) plugin
// pages; whichever frame asked, an answer that would become the top frame's page is refused.
gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer backend) {
    // The addresses that count as the program's own are rebuilt from the hooks on each decision.
    // The bridge scheme is left out because it answers calls and is not a place a page may
    // navigate to.
    std::vector<std::string> own;
    for (const auto& [name, handler] : static_cast<GtkBackend*>(backend)->hooks().schemes)
        if (name != bridge::ipc_scheme) own.push_back(name);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // FALSE leaves the decision to WebKit's default handling. Frames and subresources take
        // this way out; only the response that would become the top frame's document is checked
        // below. A redirect is caught here too, since the request then carries the final address.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // A missing address fails this test as well, so it is refused and logged as "(no
        // address)".
        if (uri && bridge::may_show_in_top_frame(uri, own)) return FALSE;
        logging::warn("app_lib::shell::webview", std::string("a page's navigation was refused: ") +
                                                     (uri ? uri : "(no address)"));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // The address of the page now in the top frame, which frame_may_load needs to judge what a
    // frame inside it may load. It is null before the first load and is then passed as an empty
    // string.
    const char* page = webkit_web_view_get_uri(view);
    if (uri) {
        // A new window has no surrounding page to weigh, so it is judged by its address alone,
        // while a navigation is judged together with the page that holds the frame.
        const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                 ? bridge::may_navigate(uri, own)
                                 : bridge::frame_may_load(uri, page ? page : "", own);
        if (allowed) return FALSE;
    }
    logging::warn("app_lib::shell::webview",
                  std::string(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                  ? "a page's new window was refused: "
                                  : "a page's navigation was refused: ") +
                      (uri ? uri : "(no address)"));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE; // no native menu either
}

// A page's alert and confirm, shown as the system's own dialog over the page's window. WebKit
// would draw them inside the web view, where the thin strips of the viewer window (48 pixels
// high) cut them off; a prompt keeps WebKit's own.
gboolean script_dialog_cb(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // FALSE hands the remaining dialog types back to WebKit, which draws them itself.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    // The toplevel is the widget itself when the view is not inside a window, so the cast is made
    // only after GTK_IS_WINDOW; otherwise the dialog gets no parent.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The page's text goes in as an argument to "%s". Used as the format itself, a message such as
    // "100%s done" would make GTK read an argument that is not there.
    GtkWidget* box = gtk_message_dialog_new(
        GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
        type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
        webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), "Quovix");
    // The page waits for the answer; the dialog is answered from the main loop, not a nested one.
    webkit_script_dialog_ref(dialog);
    // The reference taken above keeps the WebKit dialog alive after this callback returns. It
    // belongs to the signal connection, whose destroy function releases it once the GTK dialog is
    // gone.
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
            auto* d = static_cast<WebKitScriptDialog*>(data);
            // Only a confirm has a result to set. Anything but OK, including closing the box
            // through the window manager, counts as not confirmed. The result must be set before
            // the close below, which lets the page's script go on.
            if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
            webkit_script_dialog_close(d);
            gtk_widget_destroy(GTK_WIDGET(self));
        }),
        dialog,
        [](gpointer data, GClosure*) {
            webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data));
        },
        GConnectFlags{});
    gtk_widget_show(box);
    return TRUE;
}

// A page that dies or fails to load is worth a line on standard error: the window would
// otherwise stay blank with no word why.
void web_process_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* uri = webkit_web_view_get_uri(view);
    g_printerr("quovix-desktop: web process of %s ended (%s)\n", uri ? uri : "a web view",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended");
}

void page_load_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Of WebKit's load events only the start and the end are reported, so a listener sees finished
    // as false and then as true. The redirected and committed stages are skipped.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    auto* d = static_cast<ViewSignalData*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    d->backend->notify_page_load(d->label, event == WEBKIT_LOAD_FINISHED, uri ? uri : "");
    // Looked up after notify_page_load has run, so an entry removed during that call is not
    // touched.
    WebViewEntry* entry = d->backend->find_webview(d->label);
    if (!entry || !entry->page_load) return;
    // A copy is called, because the function may itself call webview_on_page_load or cause the
    // entry to be removed, which would destroy the stored callable while it is running.
    PageLoadFn fn = entry->page_load;
    fn(event == WEBKIT_LOAD_FINISHED, uri ? uri : "");
}

gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    // A cancelled load is ordinary, for example when a new navigation overtakes one still running,
    // so it is not printed. FALSE lets WebKit go on to show its own error page.
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        g_printerr("quovix-desktop: cannot load %s: %s\n", uri, error->message);
    return FALSE;
}

void ipc_request_cb(WebKitURISchemeRequest* request, gpointer backend) {
    static_cast<GtkBackend*>(backend)->on_ipc_request(request);
}

void scheme_request_cb(WebKitURISchemeRequest* request, gpointer backend) {
    static_cast<GtkBackend*>(backend)->on_scheme_request(request);
}

// Copies the request's headers into plain values with the names in lower case and the order kept.
// A header that occurs more than once gives more than one element, and a request without headers
// gives an empty list.
std::vector<ipc::Header> request_headers(WebKitURISchemeRequest* request) {
    std::vector<ipc::Header> headers;
    SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
    if (!soup) return headers;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        headers.push_back({std::move(lower), value ? value : ""});
    }
    return headers;
}

// Returns the first match, ignoring ASCII case. A missing header and an empty one both come back
// as an empty string, so callers cannot tell them apart. The name is copied into a string because
// a string_view need not end in a null byte.
std::string header_value(const std::vector<ipc::Header>& headers, std::string_view name) {
    for (const auto& header : headers)
        if (g_ascii_strcasecmp(header.name.c_str(), std::string(name).c_str()) == 0)
            return header.value;
    return {};
}

// Reads the whole body into memory, blocking until the stream ends. A request without a body gives
// empty bytes.
ipc::Bytes request_body(WebKitURISchemeRequest* request) {
    ipc::Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    // Reads go in steps of 1 MiB. A body of 2.5 MiB takes three: two full ones and one of 524288
    // bytes, which falls short of the chunk and ends the loop. A body of exactly 1 MiB needs a
    // second read that gets 0 bytes.
    constexpr std::size_t chunk = 1 << 20;
    for (;;) {
        std::size_t old = body.size();
        body.resize(old + chunk);
        gsize got = 0;
        GError* error = nullptr;
        gboolean ok =
            g_input_stream_read_all(stream, body.data() + old, chunk, &got, nullptr, &error);
        // The buffer was grown by a full chunk before the read; this cuts it back to what really
        // arrived, so no zero padding is left at the end.
        body.resize(old + got);
        g_clear_error(&error);
        if (!ok || got < chunk) break;
    }
    g_object_unref(stream);
    return body;
}

// Every response of the two scheme handlers is sent from here, except the unknown scheme error. It
// finishes the request, so it may be called once per request.
void finish(WebKitURISchemeRequest* request, int status, std::vector<ipc::Header> headers,
            ipc::Bytes body) {
    // WebKit reads the stream after this function has returned, so the body moves to the heap. The
    // GBytes owns it from here on and deletes it when its last reference goes. The data pointer is
    // taken after the move and stays valid because the vector is not changed again.
    auto* owned = new ipc::Bytes(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<ipc::Bytes*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Content-Type is held apart from the other headers: the last one given wins, and octet-stream
    // is used when there is none. It is then set on the response and in the header set, so both
    // agree and the header appears once.
    std::string content_type = "application/octet-stream";
    for (const auto& header : headers) {
        if (g_ascii_strcasecmp(header.name.c_str(), "content-type") == 0)
            content_type = header.value;
        else
            soup_message_headers_append(soup, header.name.c_str(), header.value.c_str());
    }
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    soup_message_headers_replace(soup, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soup); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request and the response hold references of their own by now, so these release only the
    // ones created in this function.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

ipc::Bytes text_bytes(std::string_view text) {
    return ipc::Bytes(text.begin(), text.end());
}

// The answer to a page's fetch of the bridge scheme; CORS lets the app's pages read it.
void finish_ipc(WebKitURISchemeRequest* request, const std::string& origin, int status,
                std::string_view content_type, ipc::Bytes body) {
    std::vector<ipc::Header> headers{{"Content-Type", std::string(content_type)},
                                     {"Cache-Control", "no-store"}};
    // Without this header the page's fetch fails on the CORS check. An empty origin, as
    // allowed_origin returns for a scheme without the bridge, therefore leaves the answer
    // unreadable to the page that asked.
    if (!origin.empty()) headers.push_back({"Access-Control-Allow-Origin", origin});
    finish(request, status, std::move(headers), std::move(body));
}

// Maps the kind of reply to status and type: JSON text and raw bytes go out as 200, told apart by
// their content type, and an error as 400 with its text as JSON.
void finish_ipc_reply(WebKitURISchemeRequest* request, const std::string& origin,
                      ipc::Reply reply) {
    switch (reply.kind) {
    case ipc::Reply::Kind::json:
        finish_ipc(request, origin, 200, "application/json", text_bytes(reply.text));
        break;
    case ipc::Reply::Kind::bytes:
        finish_ipc(request, origin, 200, "application/octet-stream", std::move(reply.bytes));
        break;
    case ipc::Reply::Kind::error:
        finish_ipc(request, origin, 400, "application/json", text_bytes(reply.text));
        break;
    }
}

// The origin allowed to read a bridge response: only pages of the schemes that get the bridge.
std::string allowed_origin(const std::vector<ipc::Header>& headers) {
    // A request without an Origin header is looked up as an empty scheme. The origin is echoed
    // back in full rather than as "*", so the permission holds for that one origin.
    std::string origin = header_value(headers, "origin");
    return bridge::scheme_may_invoke(bridge::scheme_of(origin)) ? origin : std::string();
}

// Owns a reference to something that must be answered once; answers with `on_drop` when the
// command lets its reply go unanswered.
template <class Ref, class Answer>
class Pending {
public:
    // Takes over a reference the caller has already added; no further one is taken here. Whoever
    // ends up with the reference, through take() or on_drop, must release it.
    Pending(Ref* ref, Answer on_drop) : ref_(ref), on_drop_(std::move(on_drop)) {}
    // Emptying the source leaves one owner, so the destructors of moved-from copies, such as those
    // left behind while the reply lambda is passed along, answer nothing.
    Pending(Pending&& other) noexcept
        : ref_(std::exchange(other.ref_, nullptr)), on_drop_(std::move(other.on_drop_)) {}
    Pending& operator=(Pending&&) = delete;
    ~Pending() {
        // The destructor may run on whichever thread lets go of the reply, while WebKit objects
        // belong to the main thread, hence on_main. The reference and the answer are captured by
        // value because this object is gone by the time the call runs.
        if (ref_) on_main([ref = ref_, drop = std::move(on_drop_)]() mutable { drop(ref); });
    }
    // Hands the reference out once. Later calls get null, and the destructor then has nothing left
    // to answer.
    Ref* take() { return std::exchange(ref_, nullptr); }

private:
    Ref* ref_;
    Answer on_drop_;
};

} // namespace

// Website data (the pages' local storage, where the front end keeps its language, and the
// caches) lives on disk in a folder of the program's own, so it survives a restart whatever the
// executable is called.
static std::pair<std::string, std::string> website_data_dirs(const std::string& configured) {
    // A configured folder of "/srv/q" gives "/srv/q/data" and "/srv/q/cache". Without one, the two
    // paths lie under the user's data and cache folders.
    if (!configured.empty()) return {configured + "/data", configured + "/cache"};
    return {std::string(g_get_user_data_dir()) + "/quovix-desktop/webview",
            std::string(g_get_user_cache_dir()) + "/quovix-desktop/webview"};
}

// Must run before the first make_webview, which creates views in context_. The schemes are
// registered once, from the hooks as they stand at this moment.
void GtkBackend::setup_context() {
    const auto [data_dir, cache_dir] = website_data_dirs(hooks().website_data_dir);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data); // the context holds it
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure keeps WebKit from treating a load from the scheme as mixed content, and CORS enabled
    // lets pages send cross-origin requests to it. Without the second, a page's fetch of the
    // bridge scheme would be refused before it reached a handler.
    auto trust = [&](const char* scheme) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    };
    const std::string ipc_scheme(bridge::ipc_scheme);
    trust(ipc_scheme.c_str());
    webkit_web_context_register_uri_scheme(context_, ipc_scheme.c_str(), ipc_request_cb, this,
                                           nullptr);
    for (const auto& [name, handler] : hooks().schemes) {
        // The bridge scheme already has ipc_request_cb. An entry of that name among the hooks must
        // not register it a second time with the general handler.
        if (name == bridge::ipc_scheme) continue;
        trust(name.c_str());
        webkit_web_context_register_uri_scheme(context_, name.c_str(), scheme_request_cb, this,
                                               nullptr);
    }
}

// Builds the view in a fixed order: content manager with its handler and scripts, then the view,
// then the signals, and last the entry in webviews_. The label must not be in use yet, since
// emplace would keep the older entry.
WebViewEntry& GtkBackend::make_webview(const std::string& label, const std::string& window_label,
                                       const std::vector<std::string>& scripts) {
    auto entry = std::make_unique<WebViewEntry>();
    entry->label = label;
    entry->window_label = window_label;
    // The token is new for each view and reaches the page only through bridge_script, which is
    // injected into the top frame alone. A call that carries it is therefore taken to come from
    // that frame.
    entry->token = bridge::new_token();
    entry->content = webkit_user_content_manager_new();
    const std::string handler(bridge::message_handler_name);
    // Connected before the handler is registered, so no message can arrive while nobody is
    // listening. The detail after "::" limits the signal to this handler's name.
    g_signal_connect_data(entry->content,
                          ("script-message-with-reply-received::" + handler).c_str(),
                          G_CALLBACK(script_message_cb), new ViewSignalData{this, label},
                          free_view_data, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(
        entry->content, handler.c_str(), nullptr);
    // Scripts run at document start, before the page's own, and in the top frame only. The manager
    // keeps its own reference, so ours is released at once.
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(entry->content, script);
        webkit_user_script_unref(script);
    };
    // The bridge goes in ahead of the caller's scripts, which can then count on it being there.
    add_script(bridge::bridge_script(entry->token, entry->label));
    add_script(std::string(bridge::context_menu_script()));
    for (const std::string& source : scripts) add_script(source);

    // The views of one window share one web process: each web process costs tens of megabytes
    // before its page, and the panels of a window are small pages of the program's own. A view
    // made related to another runs in that view's process but keeps its own content manager
    // (and with it its own message handler, scripts and token) and its own settings.
    WebKitWebView* related = related_view(window_label);
    entry->view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                               "user-content-manager", entry->content, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                               "user-content-manager", entry->content, nullptr));
    // The entry keeps the bare pointer, which webview_add_init_script uses later. It stays valid
    // only as long as the view does.
    g_object_unref(entry->content); // the view holds it now
    g_signal_connect(entry->view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(entry->view, "context-menu", G_CALLBACK(context_menu_cb), nullptr);
    g_signal_connect(entry->view, "script-dialog", G_CALLBACK(script_dialog_cb), nullptr);
    g_signal_connect(entry->view, "web-process-terminated", G_CALLBACK(web_process_cb), nullptr);
    g_signal_connect(entry->view, "load-failed", G_CALLBACK(load_failed_cb), nullptr);
    g_signal_connect_data(entry->view, "load-changed", G_CALLBACK(page_load_cb),
                          new ViewSignalData{this, label}, free_view_data, GConnectFlags{});
    // Counts committed pages. The count sits behind a shared_ptr that the reply lambdas also hold,
    // so it can be read after the entry is gone. It rises on commit and not on start, because
    // until then the old page is still there and may receive its answers.
    g_signal_connect_data(
        entry->view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_COMMITTED)
                ++**static_cast<std::shared_ptr<std::uint64_t>*>(data);
        }),
        new std::shared_ptr<std::uint64_t>(entry->page),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::uint64_t>*>(data); },
        GConnectFlags{});
    WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
    // The environment is read when a view is made, so a change later in the run affects only views
    // made after it.
    if (std::getenv("QUOVIX_WEB_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (std::getenv("QUOVIX_WEB_INSPECTOR"))
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    connect_webview_drops(*entry);
    // The reference is taken before the move leaves entry empty. It stays good after the emplace
    // because the map holds a pointer to the object and not the object itself.
    auto& stored = *entry;
    webviews_.emplace(label, std::move(entry));
    return stored;
}

// Returns null for the first view of a window, which make_webview then creates in context_. For a
// window "main" that already has a view "main", a new panel with window label "main" gets that
// view and joins its process. The new entry is not in webviews_ yet, so it cannot find itself.
WebKitWebView* GtkBackend::related_view(const std::string& window_label) const {
    // The window's own view first (it lives as long as the window), else any child of it.
    if (WebViewEntry* own = find_webview(window_label); own && own->window_label == window_label)
        return own->view;
    for (const auto& [label, entry] : webviews_)
        if (entry->window_label == window_label && entry->view) return entry->view;
    return nullptr;
}

WebViewEntry* GtkBackend::find_webview(const std::string& label) const {
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : it->second.get();
}

// A linear search by pointer, for scheme requests, which name their view and not its label. Null
// means that the view has no entry here.
WebViewEntry* GtkBackend::find_webview(WebKitWebView* view) const {
    for (const auto& [label, entry] : webviews_)
        if (entry->view == view) return entry.get();
    return nullptr;
}

// Checks a message, turns it into an Invocation and passes it to deliver. The answer may come long
// after this returns and from another thread. TRUE is returned on every path, as the reply is
// either sent or held by the invocation.
gboolean GtkBackend::on_script_message(WebViewEntry& entry, JSCValue* value,
                                       WebKitScriptMessageReply* reply) {
    auto reject = [&](std::string_view message) {
        std::string error = ipc::Reply::error_text(message).text;
        webkit_script_message_reply_return_error_message(reply, error.c_str());
        return TRUE;
    };
    if (!jsc_value_is_string(value)) return reject("IPC message is not text");
    char* text = jsc_value_to_string(value);
    auto message = bridge::parse_message(text);
    g_free(text);
    if (!message) return reject(message.error());

    const char* uri = webkit_web_view_get_uri(entry.view);
    // The scheme comes from the view's current address and not from anything in the message. The
    // token stands in for the frame: top_frame is true only if the message carries this view's
    // token.
    ipc::Caller caller{entry.label, entry.window_label, bridge::scheme_of(uri ? uri : ""),
                       message->token == entry.token};
    if (!caller.top_frame || !bridge::scheme_may_invoke(caller.scheme)) return reject(refused_text);

    auto drop = [](WebKitScriptMessageReply* r) {
        require_main_thread("a dropped script message's reply");
        webkit_script_message_reply_return_error_message(
            r, ipc::Reply::error_text(dropped_text).text.c_str());
        webkit_script_message_reply_unref(r);
    };
    // The added reference keeps the reply object usable after the signal handler returns. If the
    // command destroys its reply function without calling it, Pending sends dropped_text, so the
    // page's promise does not hang.
    Pending pending(webkit_script_message_reply_ref(reply), drop);
    // Reply values are made in the context the message arrived in: a context of our own would
    // start a second script engine in this process, which stalls WebKit's page loads.
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

    ipc::Invocation invocation;
    invocation.command = std::move(message->command);
    invocation.caller = std::move(caller);
    invocation.payload = ipc::JsonText{std::move(message->args_text)};
    invocation.headers = std::move(message->headers);
    // Holds both the shared page counter and its value now. If the message came from page 3 and
    // the view has since committed page 4, the two differ and the answer is thrown away. The label
    // is copied because the entry may be gone by then.
    invocation.reply = [parked = parked_, label = entry.label, context, page = entry.page,
                        at = *entry.page, pending = std::move(pending)](ipc::Reply answer) mutable {
        WebKitScriptMessageReply* r = pending.take();
        if (!r) return; // answered before
        // Replies go back on the main loop only, whichever thread the command ends on.
        on_main([parked, label, context, r, page, at, answer = std::move(answer)]() mutable {
            require_main_thread("a script message's reply");
            // The comparison is made on the main thread, where the counter is also raised, right
            // before the answer is used; a check made earlier could be out of date by the time
            // this runs.
            if (*page != at) { // the page that asked has been replaced, or its view is gone
                webkit_script_message_reply_unref(r);
                g_object_unref(context);
                return;
            }
            JSCValue* result = nullptr;
            switch (answer.kind) {
            case ipc::Reply::Kind::json:
                // The JSON goes back as a string value and is not parsed into an object here.
                result = jsc_value_new_string(context, answer.text.c_str());
                break;
            case ipc::Reply::Kind::bytes: {
                // Raw bytes never travel inside the message: the page fetches them by number.
                std::uint64_t id = ++parked->next;
                // The label is stored with the bytes because on_ipc_request gives them only to the
                // view that asked for them.
                parked->entries.emplace(id, ParkedReplies::Entry{label, std::move(answer.bytes)});
                using Expiry = std::pair<std::weak_ptr<ParkedReplies>, std::uint64_t>;
                // The timer holds a weak pointer, so a waiting timer does not keep the store
                // alive. If the page has already fetched the reply, the erase finds nothing; the
                // number is not given out again, since the counter only goes up.
                g_timeout_add_seconds_full(
                    G_PRIORITY_DEFAULT, parked_lifetime_seconds,
                    [](gpointer data) -> gboolean {
                        auto* expiry = static_cast<Expiry*>(data);
                        if (auto replies = expiry->first.lock())
                            replies->entries.erase(expiry->second);
                        return G_SOURCE_REMOVE;
                    },
                    new Expiry(parked, id),
                    [](gpointer data) { delete static_cast<Expiry*>(data); });
                // JavaScript numbers are doubles, which hold whole numbers exactly up to 2^53, far
                // beyond what a counter of replies reaches.
                result = jsc_value_new_number(context, static_cast<double>(id));
                break;
            }
            case ipc::Reply::Kind::error:
                webkit_script_message_reply_return_error_message(r, answer.text.c_str());
                break;
            }
            // An error has been sent through its own call above and leaves result null, so exactly
            // one of the two return functions is used for a reply.
            if (result) {
                webkit_script_message_reply_return_value(r, result);
                g_object_unref(result);
            }
            webkit_script_message_reply_unref(r);
            g_object_unref(context);
        });
    };
    deliver(std::move(invocation));
    return TRUE;
}

// Serves three kinds of request: the preflight, the pickup of a parked raw reply, and a command
// whose payload is raw bytes. The last two pass the same check of token, scheme and method first.
void GtkBackend::on_ipc_request(WebKitURISchemeRequest* request) {
    require_main_thread("the bridge scheme's request");
    std::vector<ipc::Header> headers = request_headers(request);
    std::string origin = allowed_origin(headers);
    const char* method_text = webkit_uri_scheme_request_get_http_method(request);
    std::string method = method_text ? method_text : "GET";
    // Answered before the view and token are checked, because a preflight only names the headers
    // to come and does not carry their values. An origin that is not allowed still gets 204, but
    // without the headers that would let the real call follow. The browser may reuse the answer
    // for 600 seconds.
    if (method == "OPTIONS") {
        // The preflight of a bridge call: it carries the token header, so it is not simple.
        std::vector<ipc::Header> allow{{"Content-Type", "text/plain"},
                                       {"Access-Control-Allow-Methods", "POST"},
                                       {"Access-Control-Max-Age", "600"}};
        if (!origin.empty()) {
            allow.push_back({"Access-Control-Allow-Origin", origin});
            allow.push_back({"Access-Control-Allow-Headers",
                             header_value(headers, "access-control-request-headers")});
        }
        finish(request, 204, std::move(allow), {});
        return;
    }
    auto refuse = [&](int status, std::string_view message) {
        finish_ipc(request, origin, status, "application/json",
                   text_bytes(ipc::Reply::error_text(message).text));
    };
    WebViewEntry* entry = find_webview(webkit_uri_scheme_request_get_web_view(request));
    if (!entry) return refuse(403, refused_text);
    const char* uri = webkit_web_view_get_uri(entry->view);
    ipc::Caller caller{entry->label, entry->window_label, bridge::scheme_of(uri ? uri : ""),
                       header_value(headers, bridge::token_header) == entry->token};
    // The method is part of the check, so picking up a parked reply has to be a POST as well, not
    // a GET.
    if (!caller.top_frame || !bridge::scheme_may_invoke(caller.scheme) || method != "POST")
        return refuse(403, refused_text);
    // The command sees the remaining headers but not the token, which has done its work by now.
    // The comparison is exact against names that request_headers put in lower case, so
    // token_header has to be spelled in lower case.
    std::erase_if(headers, [](const auto& h) { return h.name == bridge::token_header; });

    const char* path_text = webkit_uri_scheme_request_get_path(request);
    std::string_view path = path_text ? path_text : "/";
    if (path.starts_with(bridge::raw_reply_prefix)) {
        std::string_view digits = path.substr(bridge::raw_reply_prefix.size());
        // The command's name may follow the number; the number alone names the reply.
        digits = digits.substr(0, digits.find('/'));
        // After the prefix, "17/read_file" is cut to "17" and gives 17. "17x" stops before the
        // end, an empty number is invalid and one beyond 64 bits is out of range; all three end in
        // 404.
        std::uint64_t id = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        auto& parked = parked_->entries;
        auto it = parked.find(id);
        // A number that belongs to another view gets the same 404 as one that does not exist, and
        // the bytes stay parked for the view they belong to.
        if (ec != std::errc() || end != digits.data() + digits.size() || it == parked.end() ||
            it->second.webview_label != entry->label)
            return refuse(404, "no such reply");
        // A parked reply can be fetched once: it leaves the store before it is sent, and a second
        // request for the same number gets 404.
        ipc::Bytes bytes = std::move(it->second.bytes);
        parked.erase(it);
        finish_ipc(request, origin, 200, "application/octet-stream", std::move(bytes));
        return;
    }
    // Drops the leading slash and decodes the rest, so "/read%5Ffile" names the command
    // "read_file".
    auto command = bridge::percent_decode(path.substr(1));
    if (!command || command->empty()) return refuse(400, "malformed command name");

    auto drop = [origin](WebKitURISchemeRequest* r) {
        finish_ipc(r, origin, 500, "application/json",
                   text_bytes(ipc::Reply::error_text(dropped_text).text));
        g_object_unref(r);
    };
    // WebKit's own reference may be gone once this handler returns, so one is added for the time
    // the command runs. It is released after the answer, either in the reply below or in drop,
    // which sends status 500.
    Pending pending(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), drop);

    ipc::Invocation invocation;
    invocation.command = std::move(*command);
    invocation.caller = std::move(caller);
    invocation.payload = request_body(request);
    invocation.headers = std::move(headers);
    // The origin is kept by value, since it is needed for the CORS header long after the request's
    // headers have been handed over.
    invocation.reply = [origin, pending = std::move(pending)](ipc::Reply answer) mutable {
        WebKitURISchemeRequest* r = pending.take();
        if (!r) return;
        on_main([r, origin, answer = std::move(answer)]() mutable {
            require_main_thread("the bridge scheme's reply");
            finish_ipc_reply(r, origin, std::move(answer));
            g_object_unref(r);
        });
    };
    deliver(std::move(invocation));
}

// Turns WebKit's request into a plain SchemeRequest and calls the handler registered for the
// scheme. The handler returns its response directly, so the request is finished before this
// function returns.
void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request) {
    const char* scheme = webkit_uri_scheme_request_get_scheme(request);
    auto it = hooks().schemes.find(std::string_view(scheme ? scheme : ""));
    if (it == hooks().schemes.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown scheme");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    SchemeRequest plain;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    plain.uri = uri ? uri : "";
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Handlers get at least "/", for an address without a path too.
    plain.path = path && *path ? path : "/";
    std::string_view rest(plain.uri);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (auto question = rest.find('?'); question != std::string_view::npos)
        plain.query = std::string(rest.substr(question + 1));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    plain.method = method ? method : "GET";
    plain.headers = request_headers(request);
    // The body is read only for the two methods expected to carry one; for the others it stays
    // empty.
    if (plain.method == "POST" || plain.method == "PUT") plain.body = request_body(request);
    // A request from a view without an entry is still served; the label then keeps its default.
    if (WebViewEntry* entry = find_webview(webkit_uri_scheme_request_get_web_view(request)))
        plain.webview_label = entry->label;
    SchemeResponse response = it->second(plain);
    finish(request, response.status, std::move(response.headers), std::move(response.body));
}

std::string GtkBackend::webview_window(const std::string& label) const {
    WebViewEntry* entry = find_webview(label);
    return entry ? entry->window_label : std::string();
}

// Success means that the load was started, not that the page arrived. Failures show up later
// through load_failed_cb, and the address still passes decide_policy_cb.
Status GtkBackend::webview_navigate(const std::string& label, const std::string& url) {
    WebViewEntry* entry = find_webview(label);
    if (!entry) return no_webview(label);
    webkit_web_view_load_uri(entry->view, url.c_str());
    return {};
}

// An unknown label and a view that has not loaded anything both give an empty string.
std::string GtkBackend::webview_url(const std::string& label) const {
    WebViewEntry* entry = find_webview(label);
    const char* uri = entry ? webkit_web_view_get_uri(entry->view) : nullptr;
    return uri ? uri : "";
}

// Holds one function per view: a second call replaces the first, and an empty function switches
// the report off.
Status GtkBackend::webview_on_page_load(const std::string& label, PageLoadFn fn) {
    WebViewEntry* entry = find_webview(label);
    if (!entry) return no_webview(label);
    entry->page_load = std::move(fn);
    return {};
}

// Takes effect from the next document on; the page already loaded does not run the script. It runs
// after the scripts added earlier, the bridge's among them.
Status GtkBackend::webview_add_init_script(const std::string& label, std::string source) {
    WebViewEntry* entry = find_webview(label);
    if (!entry) return no_webview(label);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(entry->content, script);
    webkit_user_script_unref(script);
    return {};
}

// Runs a script in the view's page and reports its result as JSON text or an error message. With
// an empty callback the script still runs and its outcome is discarded.
void GtkBackend::webview_evaluate(const std::string& label, std::string source, EvalCallback done) {
    require_main_thread("webkit_web_view_evaluate_javascript");
    WebViewEntry* entry = find_webview(label);
    if (!entry) {
        if (done)
            queue_main([done = std::move(done), label]() mutable { done(no_webview(label)); });
        return;
    }
    // Ownership travels through the C callback as a bare pointer. The completion function puts it
    // back into a unique_ptr before anything else can leave the scope.
    auto* callback = done ? new EvalCallback(std::move(done)) : nullptr;
    webkit_web_view_evaluate_javascript(
        entry->view, source.data(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            require_main_thread("a script's result");
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            std::unique_ptr<EvalCallback> callback(static_cast<EvalCallback*>(data));
            EvalResult outcome;
            if (!value) {
                outcome = std::unexpected(std::string(error ? error->message : "script failed"));
            } else {
                char* json = jsc_value_to_json(value, 0);
                // A result with no JSON form, such as undefined, gives a null pointer here and is
                // reported as "null", so it looks the same as a real null.
                outcome = std::string(json ? json : "null");
                g_free(json);
                g_object_unref(value);
            }
            g_clear_error(&error);
            if (callback) (*callback)(std::move(outcome));
        },
        callback);
}

Status GtkBackend::webview_set_bounds(const std::string& label, Rect bounds) {
    WebViewEntry* entry = find_webview(label);
    if (!entry) return no_webview(label);
    // A window's own view carries the window's label and is not placed by bounds, so this returns
    // before the widget is touched.
    if (entry->label == entry->window_label) return fills_window(label);
    GtkWidget* widget = GTK_WIDGET(entry->view);
    // Over the viewport a side panel may shrink to nothing when the window is too narrow.
    if (WindowEntry* window = find_window(entry->window_label); window && window->host) {
        // A width or height of 0 is allowed here, unlike in the layout without a host below.
        if (bounds.width < 0 || bounds.height < 0)
            return std::unexpected("bounds must not be negative");
        host_child(*window->host, widget, bounds);
        return {};
    }
    if (bounds.width <= 0 || bounds.height <= 0) return std::unexpected("bounds must be positive");
    // Without a host, position and size are expressed through margins and a size request. Bounds
    // of x 10, y 48, 300 by 600 become a start margin of 10, a top margin of 48 and a request of
    // 300 by 600. Alignment to the start is needed, as a widget set to fill would stretch over the
    // space left.
    gtk_widget_set_halign(widget, GTK_ALIGN_START);
    gtk_widget_set_valign(widget, GTK_ALIGN_START);
    gtk_widget_set_margin_start(widget, bounds.x);
    gtk_widget_set_margin_top(widget, bounds.y);
    gtk_widget_set_size_request(widget, bounds.width, bounds.height);
    return {};
}

} // namespace quovix::shell::gtk
