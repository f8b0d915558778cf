// What a shell implementation provides: the real one over GTK (shell/gtk/) and the test double
// (test_shell.hpp). App, Window and WebView forward to it by label; the hooks the program
// registers on App are kept here, in one place both implementations read.
#pragma once

#include "system/shell/shell.hpp"

#include <map>

namespace quovix::shell {

struct Hooks {
    IpcHandler ipc;
    std::map<std::string, SchemeHandler, std::less<>> schemes;
    ReadyFn ready;
    SecondLaunchFn second_launch;
    std::vector<WindowClosedFn> window_closed;
    std::vector<AnyPageLoadFn> any_page_load;
    std::vector<BeforeRestartFn> before_restart;
    StopSignalFn stop_signal;
    std::vector<std::string> state_exclusions{"eula"};
    std::string state_path;       // empty: window_state_default_path()
    std::string website_data_dir; // empty: the default of App::set_website_data_dir
};

class Backend {
public:
    virtual ~Backend() = default;

    Hooks& hooks() { return hooks_; }
    // Set by App before any other call.
    void attach(App& app) { app_ = &app; }
    App& app() { return *app_; }

    virtual int run(int argc, char** argv) = 0;
    virtual void quit() = 0;
    // App::restart; returns only on failure in the real shell.
    virtual Status restart() = 0;

    virtual Status create_window(const WindowConfig& config) = 0;
    virtual Status create_child_webview(const ChildWebViewConfig& config) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual std::vector<std::string> webview_labels() const = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual bool has_webview(const std::string& label) const = 0;

    virtual Status window_show(const std::string& label) = 0;
    virtual Status window_hide(const std::string& label) = 0;
    virtual Status window_focus(const std::string& label) = 0;
    virtual Status window_unminimise(const std::string& label) = 0;
    virtual Status window_minimise(const std::string& label) = 0;
    virtual Status window_close(const std::string& label) = 0;
    virtual Status window_request_close(const std::string& label) = 0;
    virtual std::expected<Size, std::string> window_size(const std::string& label) const = 0;
    virtual Status window_set_size(const std::string& label, Size size) = 0;
    virtual bool window_visible(const std::string& label) const = 0;
    virtual std::string window_title(const std::string& label) const = 0;
    virtual Status window_set_title(const std::string& label, const std::string& title) = 0;
    virtual Status window_snapshot_png(const std::string& label, const std::string& path) = 0;

    virtual std::string webview_window(const std::string& label) const = 0;
    virtual Status webview_navigate(const std::string& label, const std::string& url) = 0;
    virtual std::string webview_url(const std::string& label) const = 0;
    virtual Status webview_add_init_script(const std::string& label, std::string source) = 0;
    virtual void webview_evaluate(const std::string& label, std::string source,
                                  EvalCallback done) = 0;
    virtual Status webview_set_bounds(const std::string& label, Rect bounds) = 0;
    virtual Status webview_raise(const std::string& label) = 0;
    // Physical pixels; see WebView::physical_bounds.
    virtual std::expected<Rect, std::string>
    webview_physical_bounds(const std::string& label) const = 0;
    virtual Status webview_show(const std::string& label) = 0;
    virtual Status webview_hide(const std::string& label) = 0;
    virtual bool webview_visible(const std::string& label) const = 0;
    virtual Status webview_focus(const std::string& label) = 0;
    virtual Status webview_destroy(const std::string& label) = 0;
    virtual std::expected<Size, std::string>
    window_physical_size(const std::string& label) const = 0;
    virtual Status window_set_always_on_top(const std::string& label, bool on_top) = 0;
    virtual Status webview_on_page_load(const std::string& label, PageLoadFn fn) = 0;

    virtual Status window_unmaximise(const std::string& label) = 0;
    // Window placement and the monitors; a backend without them answers with an error.
    virtual Status window_maximise(const std::string& label);
    virtual std::expected<bool, std::string> window_maximised(const std::string& label) const;
    virtual Status window_move(const std::string& label, int x, int y);
    // The window's top-left corner in physical desktop pixels, as window_move takes it.
    virtual std::expected<std::pair<int, int>, std::string> window_position(const std::string& label) const;
    virtual std::expected<std::optional<Monitor>, std::string>
    window_current_monitor(const std::string& label) const;
    virtual std::expected<std::vector<Monitor>, std::string> monitors() const;
    virtual bool window_minimised(const std::string& label) const = 0;
    virtual std::expected<int, std::string> window_scale_factor(const std::string& label) const = 0;
    virtual Status window_add_event_handler(const std::string& label, WindowEventFn fn) = 0;
    virtual Status window_ensure_viewport_host(const std::string& label) = 0;
    virtual std::expected<ViewportHandles, std::string>
    window_viewport_handles(const std::string& label) = 0;
    virtual Status window_set_input_handlers(const std::string& label, PointerHandler pointer,
                                             KeyHandler key) = 0;
    virtual Status window_clear_focus_widget(const std::string& label) = 0;
    virtual Status window_set_drop_handler(const std::string& label, DropHandler handler) = 0;
    virtual Status show_message(MessageDialog dialog) = 0;

    // Calls `done` once, on the main thread. A backend without dialogs answers with an error.
    virtual void save_dialog(SaveDialogRequest request, SaveDialogCallback done);
    virtual void open_dialog(OpenDialogRequest request, OpenDialogCallback done);
    // A backend without dialogs answers false: nothing is accepted unasked.
    virtual void question_dialog(QuestionDialog dialog, QuestionCallback done);
    // Hands an address to the desktop's default handler of its scheme. The callers decide which
    // addresses may go out; a backend without a desktop answers with an error.
    virtual Status open_uri(const std::string& uri);

    // The thread that made the backend, which runs its loop.
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // A stop signal has arrived, on the main loop (see stop_signals.hpp). The first one arms the
    // forced exit, runs the stop hook and quits; any later one ends the process at once.
    void stop_on_signal(int signal);
    // A page load of web view `label` began or ended: the App's callbacks for every web view.
    void notify_page_load(const std::string& label, bool finished, const std::string& url) {
        const auto fns = hooks_.any_page_load; // a callback may add another
        for (const auto& fn : fns) fn(label, finished, url);
    }
    // Whether a stop signal has arrived: the forced exit is armed.
    bool stopping() const { return stopping_; }

protected:
    // Hands one page call to the program's IPC handler; rejects it with the not-found text when
    // no handler takes it.
    void deliver(ipc::Invocation&& invocation);

private:
    Hooks hooks_;
    App* app_ = nullptr;
    std::thread::id main_thread_ = std::this_thread::get_id();
    bool stopping_ = false;
};

// "Command <name> not found", the rejection of a command nobody handles.
std::string command_not_found_text(std::string_view command);

// What both backends answer when a label names no window or web view, or names a window's own
// web view for what only a child web view does.
std::unexpected<std::string> no_window(std::string_view label);
std::unexpected<std::string> no_webview(std::string_view label);
std::unexpected<std::string> fills_window(std::string_view label);

} // namespace quovix::shell
