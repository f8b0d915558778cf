#!/usr/bin/env bash
# Does WebKitGTK make a page cross-origin isolated (and give it SharedArrayBuffer) when it comes
# from a custom URI scheme with COOP same-origin and COEP require-corp, the way the desktop's app
# scheme serves the front end? Builds a tiny WebKitGTK program that registers a scheme as the
# shell does (secure, CORS-enabled, headers through libsoup), loads one page and prints what the
# page saw, once with the headers and once without; with a URL argument it loads that instead
# (e.g. a loopback http server, for comparison). Needs libwebkit2gtk-4.1-dev and xvfb-run.
# Set JSC_useSharedArrayBuffer=1 to see what JavaScriptCore's switch changes.
set -euo pipefail
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cat >"$dir/probe.c" <<'C'
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <string.h>
static int with_headers = 1;
static const char* PAGE = "<!doctype html><title>probe</title><script>"
    "document.title = JSON.stringify({crossOriginIsolated: self.crossOriginIsolated,"
    " sharedArrayBuffer: typeof SharedArrayBuffer, secure: isSecureContext,"
    " processors: navigator.hardwareConcurrency, origin: location.origin});</script>";
static void answer(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    GInputStream* body = g_memory_input_stream_new_from_data(PAGE, (gssize)strlen(PAGE), NULL);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(body, (gint64)strlen(PAGE));
    webkit_uri_scheme_response_set_status(r, 200, NULL);
    webkit_uri_scheme_response_set_content_type(r, "text/html; charset=utf-8");
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (with_headers) {
        soup_message_headers_append(h, "Cross-Origin-Opener-Policy", "same-origin");
        soup_message_headers_append(h, "Cross-Origin-Embedder-Policy", "require-corp");
    }
    soup_message_headers_replace(h, "Content-Type", "text/html; charset=utf-8");
    webkit_uri_scheme_response_set_http_headers(r, h);
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(body);
}
static void titled(WebKitWebView* view, GParamSpec* p, gpointer d) {
    (void)p; (void)d;
    const char* t = webkit_web_view_get_title(view);
    if (t && t[0] == '{') { printf("%s\n", t); fflush(stdout); gtk_main_quit(); }
}
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    with_headers = !(argc > 1 && strcmp(argv[1], "plain") == 0);
    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quovix");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quovix");
    webkit_web_context_register_uri_scheme(context, "quovix", answer, NULL, NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(titled), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                             argc > 2 ? argv[2] : "quovix://localhost/index.html");
    gtk_widget_show_all(window);
    g_timeout_add_seconds(20, (GSourceFunc)gtk_main_quit, NULL);
    gtk_main();
    return 0;
}
C
cc -O1 "$dir/probe.c" -o "$dir/probe" $(pkg-config --cflags --libs webkit2gtk-4.1)
run() { NO_AT_BRIDGE=1 xvfb-run -a "$dir/probe" "$@" 2>/dev/null | grep '^{' || echo '(no answer)'; }
if [ $# -gt 0 ]; then
    echo "url $1: $(run headers "$1")"
else
    echo "app scheme with COOP/COEP: $(run headers)"
    echo "app scheme without them:   $(run plain)"
fi
