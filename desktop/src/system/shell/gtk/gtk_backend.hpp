// The window shell over GTK 3, WebKitGTK 4.1 and libsoup 3. Internal to shell/gtk/: the only
// header of the program that names GTK or WebKit types.
#pragma once

#include "system/shell/backend.hpp"
#include "system/shell/gtk/viewport.hpp"
#include "system/shell/window_state.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>

namespace quovix::shell::gtk {

// The drag of files from another program over one window, from its first motion to its drop or
// its departure. The drag's URI list is asked for once; until it arrives the drag is known only
// by its context. GTK tells a widget that the drag left it also when the pointer merely moves
// on to another widget of the window, and just before a drop: the leave is therefore held back
// until the main loop idles, and a motion or a drop of the same drag cancels it.
struct DropTrack {
    GdkDragContext* context = nullptr; // referenced while tracked
    bool requested = false;            // the URI list has been asked for
    bool known = false;                // ... and has arrived
    std::vector<std::string> paths;
    double x = 0; // the last position, in the content area
    double y = 0;
    bool drop_pending = false; // dropped before the list arrived
    guint drop_time = 0;
    guint leave_source = 0; // the held-back leave
    DropTrack() = default;
    DropTrack(const DropTrack&) = delete;
    DropTrack& operator=(const DropTrack&) = delete;
    ~DropTrack() { reset(); }
    void reset();
};

struct WindowEntry {
    std::string label;
    GtkWindow* window = nullptr;
    GtkOverlay* overlay = nullptr; // windows with a web view of their own
    GtkBox* content = nullptr;     // the others: the content box a viewport host goes into
    WindowState state;             // last size and position while not maximised, and maximised
    bool state_known = false;
    bool iconified = false;
    std::unique_ptr<ViewportHost> host;
    std::vector<WindowEventFn> event_handlers;
    PointerHandler pointer;
    KeyHandler key;
    bool input_connected = false;
    DropHandler drop;
    bool drop_connected = false;
    DropTrack drop_track;
    // What the handlers were told last, so that only changes are reported.
    Size reported_size{};
    int reported_x = INT32_MIN;
    int reported_y = INT32_MIN;
    int reported_scale = 0;
};

struct WebViewEntry {
    std::string label;
    std::string window_label;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string token; // the bridge's secret for this web view
    // The pages this view has committed, counted. A reply carries the count its call was made
    // under and is dropped when the page has changed since, or when the view is gone (the count
    // is then set to its maximum), so it never reaches a reloaded page or a destroyed view.
    std::shared_ptr<std::uint64_t> page = std::make_shared<std::uint64_t>(0);
    PageLoadFn page_load;
    ~WebViewEntry() { *page = std::numeric_limits<std::uint64_t>::max(); }
};

// Raw replies to script messages, waiting for the page to fetch them by number. Shared with
// the replies still in flight, which may outlive the backend.
struct ParkedReplies {
    struct Entry {
        std::string webview_label;
        ipc::Bytes bytes;
    };
    std::map<std::uint64_t, Entry> entries;
    std::uint64_t next = 0;
};

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(std::string application_id);
    ~GtkBackend() override;

    int run(int argc, char** argv) override;
    void quit() override;
    Status restart() override; // restart.cpp

    Status create_window(const WindowConfig& config) override;
    Status create_child_webview(const ChildWebViewConfig& config) override;
    std::vector<std::string> window_labels() const override;
    std::vector<std::string> webview_labels() const override;
    bool has_window(const std::string& label) const override;
    bool has_webview(const std::string& label) const override;

    Status window_show(const std::string& label) override;
    Status window_hide(const std::string& label) override;
    Status window_focus(const std::string& label) override;
    Status window_unminimise(const std::string& label) override;
    Status window_minimise(const std::string& label) override;
    Status window_close(const std::string& label) override;
    Status window_request_close(const std::string& label) override;
    std::expected<Size, std::string> window_size(const std::string& label) const override;
    Status window_set_size(const std::string& label, Size size) override;
    bool window_visible(const std::string& label) const override;
    std::string window_title(const std::string& label) const override;
    Status window_set_title(const std::string& label, const std::string& title) override;
    Status window_snapshot_png(const std::string& label, const std::string& path) override;

    std::string webview_window(const std::string& label) const override;
    Status webview_navigate(const std::string& label, const std::string& url) override;
    std::string webview_url(const std::string& label) const override;
    Status webview_add_init_script(const std::string& label, std::string source) override;
    void webview_evaluate(const std::string& label, std::string source, EvalCallback done) override;
    Status webview_set_bounds(const std::string& label, Rect bounds) override;
    Status webview_raise(const std::string& label) override; // viewport.cpp
    // viewport.cpp
    std::expected<Rect, std::string>
    webview_physical_bounds(const std::string& label) const override;
    Status webview_show(const std::string& label) override;
    Status webview_hide(const std::string& label) override;
    bool webview_visible(const std::string& label) const override;
    Status webview_focus(const std::string& label) override;
    Status webview_destroy(const std::string& label) override;
    std::expected<Size, std::string> window_physical_size(const std::string& label) const override;
    Status window_set_always_on_top(const std::string& label, bool on_top) override;
    Status webview_on_page_load(const std::string& label, PageLoadFn fn) override;
    void save_dialog(SaveDialogRequest request, SaveDialogCallback done) override; // dialogs.cpp
    void open_dialog(OpenDialogRequest request, OpenDialogCallback done) override; // dialogs.cpp
    Status show_message(MessageDialog dialog) override;                            // dialogs.cpp
    void question_dialog(QuestionDialog dialog, QuestionCallback done) override;   // dialogs.cpp
    Status open_uri(const std::string& uri) override;                              // dialogs.cpp

    // viewport.cpp
    Status window_unmaximise(const std::string& label) override;
    Status window_maximise(const std::string& label) override;
    std::expected<bool, std::string> window_maximised(const std::string& label) const override;
    Status window_move(const std::string& label, int x, int y) override;
    std::expected<std::pair<int, int>, std::string> window_position(const std::string& label) const override;
    std::expected<std::optional<Monitor>, std::string>
    window_current_monitor(const std::string& label) const override;
    std::expected<std::vector<Monitor>, std::string> monitors() const override;
    bool window_minimised(const std::string& label) const override;
    std::expected<int, std::string> window_scale_factor(const std::string& label) const override;
    Status window_add_event_handler(const std::string& label, WindowEventFn fn) override;
    Status window_ensure_viewport_host(const std::string& label) override;
    std::expected<ViewportHandles, std::string>
    window_viewport_handles(const std::string& label) override;
    Status window_set_input_handlers(const std::string& label, PointerHandler pointer,
                                     KeyHandler key) override;
    Status window_clear_focus_widget(const std::string& label) override;
    Status window_set_drop_handler(const std::string& label,
                                   DropHandler handler) override; // drop.cpp
    // Makes a web view take part in its window's file drops (drop.cpp); without a drop handler
    // on the window every drag stays with WebKit.
    void connect_webview_drops(WebViewEntry& entry);
    // Tells the window's handlers; whether one answered true (for a close: keep the window).
    bool dispatch_window_event(const std::string& label, const WindowEvent& event);
    // The window's size, position and scale now, reported to its handlers when they changed.
    void report_geometry(WindowEntry& entry);
    // Puts a child web view into the window's viewport host at `bounds`.
    void host_child(ViewportHost& host, GtkWidget* child, Rect bounds);

    // Signal entry points (app.cpp, webview.cpp).
    int on_command_line(GApplicationCommandLine* command_line);
    void on_startup();
    void on_shutdown();
    void on_window_destroyed(const std::string& label);
    gboolean on_script_message(WebViewEntry& entry, JSCValue* value,
                               WebKitScriptMessageReply* reply);
    void on_ipc_request(WebKitURISchemeRequest* request);
    void on_scheme_request(WebKitURISchemeRequest* request);

    WindowEntry* find_window(const std::string& label) const;
    WebViewEntry* find_webview(const std::string& label) const;
    WebViewEntry* find_webview(WebKitWebView* view) const;

private:
    void setup_context();
    // `scripts` run at document start after the bridge's own, before any script of a page.
    WebViewEntry& make_webview(const std::string& label, const std::string& window_label,
                               const std::vector<std::string>& scripts = {});
    // A live web view of the window whose web process a new view of it joins; none when the
    // window has no view yet.
    WebKitWebView* related_view(const std::string& window_label) const;
    void remember_states();
    void save_states();

    std::string application_id_;
    std::vector<std::string> args_; // given to run(), for a restart
    std::string program_file_;      // this program's file when run() began, for a restart
    GtkApplication* application_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    bool ready_ = false;
    std::unique_ptr<WindowStateFile> states_;
    std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;
    std::map<std::string, std::unique_ptr<WebViewEntry>, std::less<>> webviews_;
    std::shared_ptr<ParkedReplies> parked_ = std::make_shared<ParkedReplies>();
};

// Runs `task` on the main loop: at once when called there, else queued.
void on_main(std::move_only_function<void()> task);
// Always queued behind what is pending, from any thread.
void queue_main(std::move_only_function<void()> task);

} // namespace quovix::shell::gtk
