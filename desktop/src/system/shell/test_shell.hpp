// A test double of the window shell: the same App, Window and WebView API over a backend that
// records what the program does (windows, web views, navigations, init scripts, evaluated
// scripts, emitted events) and lets a test call commands as a page would.
//
// The main loop is a queue the test drains: runtime::post_main (installed by run() or
// install_main_poster()) and the double's own deferred work land in it, and nothing runs until
// the test calls drain() or run_until(). The thread that makes the double is the main loop's
// while it lives: a call of the shell from any other thread breaks the thread rule
// (system/shell/main_thread.hpp), as it does in the program.
#pragma once

#include "system/shell/backend.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace quovix::shell {

struct RecordedEvent {
    std::string event;
    std::string json_text;
    bool operator==(const RecordedEvent&) const = default;
};

struct RecordedWindow {
    std::string label;
    std::string title;
    Size size;
    bool visible = false;
    bool focused = false;
    bool minimised = false;
    bool resizable = true;
    bool created_visible = false; // always false: windows are created hidden
    Size min_size;
    bool centred = false;
    bool always_on_top = false; // WindowConfig::always_on_top, then set_always_on_top
    int titles_set = 0;         // calls of set_title
    bool has_webview = true;    // WindowConfig::webview
    bool maximised = false;
    int scale = 1;
    int hosts_made = 0;    // viewport hosts made (ensure_viewport_host makes one at most)
    int handles_made = 0;  // viewport_handles calls that succeeded
    int focus_cleared = 0; // clear_focus_widget calls
    std::vector<WindowEventFn> event_handlers;
    PointerHandler pointer;
    KeyHandler key;
    DropHandler drop;
};

struct RecordedWebView {
    std::string label;
    std::string window_label;
    std::string url;
    Rect bounds;    // logical pixels, as set_bounds takes them
    int raised = 0; // raise() calls
    PageLoadFn page_load;
    // Those of the creation first (they run before the first page's scripts), then those added.
    std::vector<std::string> init_scripts;
    std::vector<std::string> scripts; // evaluate_javascript sources, emit's included
    std::vector<RecordedEvent> events;
    bool visible = true;
    bool created_hidden = false; // ChildWebViewConfig::hidden
    bool transparent = false;
    bool focused = false; // holds its window's keyboard focus
    int focus_calls = 0;
    int shows = 0; // show() calls
};

// One call made through invoke(); shared so that a reply given later still lands in it.
struct RecordedCall {
    std::string command;
    bool answered = false;
    int replies = 0; // more than one is a fault of the handler
    ipc::Reply reply;
};

class TestBackend final : public Backend {
public:
    int run(int argc, char** argv) override;
    void quit() override;
    // Runs the before-restart callbacks and records the arguments the program would be
    // re-executed with (those given to run()); the process goes on, as after a restart.
    Status restart() override;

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
    Status webview_raise(const std::string& label) override;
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
    void save_dialog(SaveDialogRequest request, SaveDialogCallback done) override;
    void open_dialog(OpenDialogRequest request, OpenDialogCallback done) override;
    void question_dialog(QuestionDialog dialog, QuestionCallback done) override;

    Status window_unmaximise(const std::string& label) override;
    bool window_minimised(const std::string& label) const override;
    std::expected<int, std::string> window_scale_factor(const std::string& label) const override;
    Status window_add_event_handler(const std::string& label, WindowEventFn fn) override;
    Status window_ensure_viewport_host(const std::string& label) override;
    std::expected<ViewportHandles, std::string>
    window_viewport_handles(const std::string& label) override;
    Status window_set_input_handlers(const std::string& label, PointerHandler pointer,
                                     KeyHandler key) override;
    Status window_clear_focus_widget(const std::string& label) override;
    Status window_set_drop_handler(const std::string& label, DropHandler handler) override;
    Status show_message(MessageDialog dialog) override;
    Status open_uri(const std::string& uri) override;

private:
    friend class TestShell;
    class TestShell* owner_ = nullptr;
    std::vector<RecordedWindow> windows_;
    std::vector<RecordedWebView> webviews_;
    std::vector<std::string> closed_;
    std::vector<std::string> destroyed_webviews_;
    std::vector<SaveDialogRequest> save_dialogs_;
    std::vector<OpenDialogRequest> open_dialogs_;
    std::vector<QuestionDialog> questions_;
    std::vector<MessageDialog> messages_;
    std::vector<std::string> opened_uris_;
    std::optional<std::string> open_uri_failure_;
    std::vector<std::string> args_; // given to run()
    std::vector<std::vector<std::string>> restarts_;
    std::optional<std::string> restart_failure_;
    bool quit_ = false;
};

class TestShell {
public:
    TestShell();
    ~TestShell();
    TestShell(const TestShell&) = delete;
    TestShell& operator=(const TestShell&) = delete;

    App& app() { return app_; }

    // Makes runtime::post_main land in this double's queue (run() does it too).
    void install_main_poster();
    // Calls the on_ready hook as the real shell does when its loop starts.
    void ready();
    // Simulates a second launch reaching the running instance.
    void second_launch(std::vector<std::string> args, std::string working_directory);

    // A page's call: JSON arguments, or a raw body with headers. The caller is the web view
    // `webview_label` (its window, the scheme of its address, top frame). Replies given at once
    // are in the result; later ones arrive when the test drains the queue.
    std::shared_ptr<const RecordedCall> invoke(const std::string& webview_label,
                                               const std::string& command,
                                               std::string json_text = "{}",
                                               std::vector<ipc::Header> headers = {});
    std::shared_ptr<const RecordedCall> invoke_raw(const std::string& webview_label,
                                                   const std::string& command, ipc::Bytes body,
                                                   std::vector<ipc::Header> headers = {});
    // Any caller, e.g. one claiming an iframe or a foreign scheme.
    std::shared_ptr<const RecordedCall> invoke_as(ipc::Caller caller, const std::string& command,
                                                  ipc::Payload payload,
                                                  std::vector<ipc::Header> headers = {});

    // Fetches a registered scheme's address as a web view would.
    std::expected<SchemeResponse, std::string> fetch(const std::string& uri,
                                                     std::string method = "GET",
                                                     ipc::Bytes body = {},
                                                     std::vector<ipc::Header> headers = {});

    // The main-loop queue. post() is safe from any thread.
    void post(std::move_only_function<void()> task);
    // Runs queued tasks, those they queue included, until the queue is empty; how many ran.
    std::size_t drain();
    // Drains, and waits for tasks from other threads, until `done()` or the time-out; whether
    // `done()` became true.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::size_t pending() const;

    // What evaluate_javascript answers (default: success "null").
    void set_eval_responder(
        std::function<EvalResult(const std::string& label, const std::string& source)> responder);

    // What the save dialog answers, from the main loop (default: the user cancels).
    void set_save_dialog_responder(std::function<SaveDialogResult(const SaveDialogRequest&)> r);
    // What the open dialog answers, from the main loop (default: the user cancels).
    void set_open_dialog_responder(std::function<OpenDialogResult(const OpenDialogRequest&)> r);
    // Whether the user accepts a question, from the main loop (default: the user cancels).
    void set_question_responder(std::function<bool(const QuestionDialog&)> r);

    // The viewer window's side, as GTK would drive it. A window event goes to the window's
    // handlers in order; for close_requested the window then closes unless one kept it open
    // (returned true), and the result says whether it closed. Pointer and key events go to the
    // input handlers; whether one consumed the event.
    bool window_event(const std::string& label, WindowEvent event);
    bool request_close(const std::string& label);
    bool pointer(const std::string& label, const PointerEvent& event);
    // A page load of the web view begins or ends, as WebKit would report it.
    void page_load(const std::string& webview_label, bool finished);
    bool key(const std::string& label, const KeyEvent& event);
    // Files dragged over the window from another program, as the real shell reports them once
    // it has read the drag's local paths; false when the window has no drop handler.
    bool drop(const std::string& label, const DropEvent& event);
    // Sets what the window reports (no event is sent).
    void set_scale(const std::string& label, int scale);
    void set_minimised(const std::string& label, bool minimised);
    void set_maximised(const std::string& label, bool maximised);
    // What viewport_handles answers (default: X11 handles with window id 1).
    void set_viewport_handles_result(std::expected<ViewportHandles, std::string> result);

    // Recordings.
    const std::vector<SaveDialogRequest>& save_dialogs() const { return backend_->save_dialogs_; }
    const std::vector<OpenDialogRequest>& open_dialogs() const { return backend_->open_dialogs_; }
    const std::vector<QuestionDialog>& questions() const { return backend_->questions_; }
    // Labels of the child web views destroyed, in order.
    const std::vector<std::string>& destroyed_webviews() const {
        return backend_->destroyed_webviews_;
    }
    const std::vector<MessageDialog>& messages() const { return backend_->messages_; }
    // Every address handed to the desktop's default application, in order (failed ones too).
    const std::vector<std::string>& opened_uris() const { return backend_->opened_uris_; }
    // Makes open_uri fail with `error`; nothing: launches succeed again.
    void set_open_uri_failure(std::optional<std::string> error) {
        backend_->open_uri_failure_ = std::move(error);
    }
    const RecordedWindow* window(const std::string& label) const;
    const RecordedWebView* webview(const std::string& label) const;
    const std::vector<std::string>& closed_windows() const { return backend_->closed_; }
    std::vector<RecordedEvent> events(const std::string& webview_label) const;
    bool quit_requested() const { return backend_->quit_; }
    // The arguments of every restart, in order (empty lists when run() was never called).
    const std::vector<std::vector<std::string>>& restarts() const { return backend_->restarts_; }
    // Makes restart() fail with `error` and do nothing else; nothing: restarts succeed again.
    void set_restart_failure(std::optional<std::string> error) {
        backend_->restart_failure_ = std::move(error);
    }

private:
    friend class TestBackend;
    TestBackend* backend_; // owned by app_
    App app_;
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::move_only_function<void()>> queue_;
    std::function<EvalResult(const std::string&, const std::string&)> eval_responder_;
    std::function<SaveDialogResult(const SaveDialogRequest&)> save_dialog_responder_;
    std::function<OpenDialogResult(const OpenDialogRequest&)> open_dialog_responder_;
    std::function<bool(const QuestionDialog&)> question_responder_;
    std::expected<ViewportHandles, std::string> handles_result_{
        ViewportHandles{ViewportHandles::Kind::xlib, nullptr, 0, 1, nullptr}};
};

} // namespace quovix::shell
