/*
 * Turns calls on App, Window and WebView into calls on one Backend, which does the real work.
 * Window and WebView hold just a backend pointer and a label, so the backend looks the label up on
 * each forwarded call, usually after require_main_thread has checked the caller. App's
 * configuration setters store callbacks and paths in the backend's hooks, which the backend reads
 * later, as deliver and stop_on_signal do here. The Backend methods near the end are fallbacks
 * that report a missing ability as an error or a refusal.
 */
#include "system/shell/shell.hpp"

#include "base/script_text/script_text.hpp"
#include "system/shell/backend.hpp"
#include "system/shell/main_thread.hpp"
#include "system/shell/stop_signals.hpp"

#include <unistd.h>

#include <algorithm>

namespace quovix::shell {

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

// Returning std::unexpected rather than a full result lets the same helper serve any std::expected
// with a string error, whether it carries a Status, a WebView or another value. For "main" the
// text is: no window labelled "main".
std::unexpected<std::string> no_window(std::string_view label) {
    return std::unexpected("no window labelled \"" + std::string(label) + "\"");
}

std::unexpected<std::string> no_webview(std::string_view label) {
    return std::unexpected("no web view labelled \"" + std::string(label) + "\"");
}

std::unexpected<std::string> fills_window(std::string_view label) {
    return std::unexpected("web view \"" + std::string(label) + "\" fills its window");
}

// Offers a page's call to the program's handler and answers it here if nobody takes it. With no
// handler installed nothing is moved and handled stays false, so the page still gets an error
// instead of waiting for a reply.
void Backend::deliver(ipc::Invocation&& invocation) {
    // Copied before the move below: a handler may have moved the name out of the invocation by the
    // time the error text is built.
    std::string command = invocation.command;
    bool handled = false;
    // std::move only casts here, since the handler takes an rvalue reference. A handler that
    // returns false must therefore not have moved the reply out, or the page's call would stay
    // unanswered.
    if (hooks_.ipc) handled = hooks_.ipc(std::move(invocation));
    // A handler that declines leaves the invocation, reply included, to the shell.
    if (!handled && invocation.reply)
        invocation.reply(ipc::Reply::error_text(command_not_found_text(command)));
}

// The first signal starts an orderly shutdown; a later one ends the process on the spot. _exit
// skips destructors and exit handlers, so it works even when the orderly path is stuck in one of
// them.
void Backend::stop_on_signal(int signal) {
    if (stopping_) ::_exit(forced_exit_status(signal));
    // Set before the hook runs, so that a second signal handled while the hook or the shutdown is
    // still busy takes the forced exit above.
    stopping_ = true;
    // Armed before anything of the shutdown runs: from here on the loop may never turn again.
    arm_forced_exit();
    // The program's part comes before quit(), while the loop has not yet been told to end. Without
    // a hook the signal simply quits.
    if (hooks_.stop_signal) hooks_.stop_signal(*app_, stop_signal_name(signal));
    quit();
}

// Builds one statement that does nothing on a page without the bridge, because the && stops before
// __emit is reached. The payload goes in as a string literal, not as an object: event tick with
// payload {"n":1} ends in __emit("tick","{\"n\":1}"); and the page receives the JSON as text.
std::string emit_script(std::string_view event, std::string_view json_text) {
    return "window.__QUOVIX_IPC__&&window.__QUOVIX_IPC__.__emit(" +
           script_text::json_string(event) + "," + script_text::json_string(json_text) + ");";
}

// Window

bool Window::exists() const {
    // The literal is all that a breach report says about the call site: "thread rule broken:
    // Window::exists called off the main loop's thread". A new method needs its own name here.
    require_main_thread("Window::exists");
    // The label is looked up afresh, so a handle whose window has closed becomes valid again if a
    // new window takes the same label.
    return backend_->has_window(label_);
}
Status Window::show() {
    require_main_thread("Window::show");
    return backend_->window_show(label_);
}
Status Window::hide() {
    require_main_thread("Window::hide");
    return backend_->window_hide(label_);
}
Status Window::focus() {
    require_main_thread("Window::focus");
    return backend_->window_focus(label_);
}
Status Window::minimise() {
    require_main_thread("Window::minimise");
    return backend_->window_minimise(label_);
}

Status Window::unminimise() {
    require_main_thread("Window::unminimise");
    return backend_->window_unminimise(label_);
}
Status Window::close() {
    require_main_thread("Window::close");
    return backend_->window_close(label_);
}
Status Window::request_close() {
    require_main_thread("Window::request_close");
    return backend_->window_request_close(label_);
}
std::expected<Size, std::string> Window::size() const {
    require_main_thread("Window::size");
    return backend_->window_size(label_);
}
Status Window::set_size(Size size) {
    require_main_thread("Window::set_size");
    return backend_->window_set_size(label_, size);
}
std::expected<Size, std::string> Window::physical_inner_size() const {
    require_main_thread("Window::physical_inner_size");
    return backend_->window_physical_size(label_);
}
Status Window::set_always_on_top(bool on_top) {
    require_main_thread("Window::set_always_on_top");
    return backend_->window_set_always_on_top(label_, on_top);
}
bool Window::visible() const {
    require_main_thread("Window::visible");
    return backend_->window_visible(label_);
}
Status Window::set_title(const std::string& title) {
    require_main_thread("Window::set_title");
    return backend_->window_set_title(label_, title);
}
std::string Window::title() const {
    require_main_thread("Window::title");
    return backend_->window_title(label_);
}
Status Window::snapshot_png(const std::string& path) {
    require_main_thread("Window::snapshot_png");
    return backend_->window_snapshot_png(label_, path);
}
// Makes the handle without asking the backend, so it cannot fail. For a window made with
// WindowConfig::webview false there is no such view, and exists() on the result is the way to find
// out.
WebView Window::webview() const {
    return WebView(backend_, label_);
}
Status Window::maximise() {
    return backend_->window_maximise(label_);
}

std::expected<bool, std::string> Window::maximised() const {
    return backend_->window_maximised(label_);
}

Status Window::move_to(int x, int y) {
    return backend_->window_move(label_, x, y);
}

std::expected<std::pair<int, int>, std::string> Window::position() const {
    return backend_->window_position(label_);
}

std::expected<std::optional<Monitor>, std::string> Window::current_monitor() const {
    return backend_->window_current_monitor(label_);
}

std::expected<std::vector<Monitor>, std::string> App::monitors() const {
    return backend_->monitors();
}

Status Window::unmaximise() {
    require_main_thread("Window::unmaximise");
    return backend_->window_unmaximise(label_);
}
bool Window::minimised() const {
    require_main_thread("Window::minimised");
    return backend_->window_minimised(label_);
}
std::expected<int, std::string> Window::scale_factor() const {
    require_main_thread("Window::scale_factor");
    return backend_->window_scale_factor(label_);
}
Status Window::add_event_handler(WindowEventFn fn) {
    require_main_thread("Window::add_event_handler");
    // Handlers are moved on to the backend, here and in the setters below, so whatever they
    // capture must stay valid for as long as the backend may call them.
    return backend_->window_add_event_handler(label_, std::move(fn));
}
Status Window::ensure_viewport_host() {
    require_main_thread("Window::ensure_viewport_host");
    return backend_->window_ensure_viewport_host(label_);
}
std::expected<ViewportHandles, std::string> Window::viewport_handles() {
    require_main_thread("Window::viewport_handles");
    return backend_->window_viewport_handles(label_);
}
Status Window::set_input_handlers(PointerHandler pointer, KeyHandler key) {
    require_main_thread("Window::set_input_handlers");
    return backend_->window_set_input_handlers(label_, std::move(pointer), std::move(key));
}
Status Window::clear_focus_widget() {
    require_main_thread("Window::clear_focus_widget");
    return backend_->window_clear_focus_widget(label_);
}
Status Window::set_drop_handler(DropHandler handler) {
    require_main_thread("Window::set_drop_handler");
    return backend_->window_set_drop_handler(label_, std::move(handler));
}

// WebView

bool WebView::exists() const {
    require_main_thread("WebView::exists");
    return backend_->has_webview(label_);
}
std::string WebView::window_label() const {
    require_main_thread("WebView::window_label");
    return backend_->webview_window(label_);
}
Status WebView::navigate(const std::string& url) {
    require_main_thread("WebView::navigate");
    return backend_->webview_navigate(label_, url);
}
std::string WebView::url() const {
    require_main_thread("WebView::url");
    return backend_->webview_url(label_);
}
Status WebView::add_init_script(std::string source) {
    require_main_thread("WebView::add_init_script");
    return backend_->webview_add_init_script(label_, std::move(source));
}
void WebView::evaluate_javascript(std::string source, EvalCallback done) {
    require_main_thread("WebView::evaluate_javascript");
    backend_->webview_evaluate(label_, std::move(source), std::move(done));
}
void WebView::emit(std::string_view event, std::string_view json_text) {
    require_main_thread("WebView::emit");
    // The empty callback means that the script's result, or an exception thrown by a page's
    // listener, is not reported to the caller of emit.
    backend_->webview_evaluate(label_, emit_script(event, json_text), {});
}
Status WebView::set_bounds(Rect bounds) {
    require_main_thread("WebView::set_bounds");
    return backend_->webview_set_bounds(label_, bounds);
}
Status WebView::raise() {
    require_main_thread("WebView::raise");
    return backend_->webview_raise(label_);
}
std::expected<Rect, std::string> WebView::physical_bounds() const {
    require_main_thread("WebView::physical_bounds");
    return backend_->webview_physical_bounds(label_);
}
Status WebView::show() {
    require_main_thread("WebView::show");
    return backend_->webview_show(label_);
}
Status WebView::hide() {
    require_main_thread("WebView::hide");
    return backend_->webview_hide(label_);
}
bool WebView::visible() const {
    require_main_thread("WebView::visible");
    return backend_->webview_visible(label_);
}
Status WebView::focus() {
    require_main_thread("WebView::focus");
    return backend_->webview_focus(label_);
}
Status WebView::destroy() {
    require_main_thread("WebView::destroy");
    return backend_->webview_destroy(label_);
}
Status WebView::on_page_load(PageLoadFn fn) {
    require_main_thread("WebView::on_page_load");
    return backend_->webview_on_page_load(label_, std::move(fn));
}
std::expected<int, std::string> WebView::scale_factor() const {
    require_main_thread("WebView::scale_factor");
    // Takes two lookups, because the scale belongs to the window: a child view "panel" in window
    // "main" first resolves to "main", whose factor is then returned.
    return backend_->window_scale_factor(backend_->webview_window(label_));
}

// App

App::App(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
    backend_->attach(*this);
}

// Defined here and not in the header, where Backend is only declared: unique_ptr needs the
// complete type to destroy it.
App::~App() = default;

void App::set_ipc_handler(IpcHandler handler) {
    backend_->hooks().ipc = std::move(handler);
}

void App::register_scheme(std::string name, SchemeHandler handler) {
    // Registering a name a second time replaces its handler.
    backend_->hooks().schemes.insert_or_assign(std::move(name), std::move(handler));
}

void App::on_ready(ReadyFn fn) {
    backend_->hooks().ready = std::move(fn);
}

void App::on_second_launch(SecondLaunchFn fn) {
    backend_->hooks().second_launch = std::move(fn);
}

void App::on_window_closed(WindowClosedFn fn) {
    // Appends, unlike the single-slot setters such as on_ready, where a second call drops the
    // first callback.
    backend_->hooks().window_closed.push_back(std::move(fn));
}

void App::on_any_page_load(AnyPageLoadFn fn) {
    backend_->hooks().any_page_load.push_back(std::move(fn));
}

void App::set_window_state_exclusions(std::vector<std::string> labels) {
    // Keeps "eula" in the list whatever the caller passes: {"main"} becomes {"eula", "main"}, an
    // empty list becomes {"eula"}, and a list that already has it is left as it is. Each call
    // replaces the earlier list.
    if (std::ranges::find(labels, "eula") == labels.end()) labels.insert(labels.begin(), "eula");
    backend_->hooks().state_exclusions = std::move(labels);
}

void App::set_window_state_path(std::string path) {
    backend_->hooks().state_path = std::move(path);
}

void App::set_website_data_dir(std::string path) {
    backend_->hooks().website_data_dir = std::move(path);
}

int App::run(int argc, char** argv) {
    return backend_->run(argc, argv);
}
void App::quit() {
    require_main_thread("App::quit");
    backend_->quit();
}
Status App::restart() {
    require_main_thread("App::restart");
    return backend_->restart();
}
void App::on_before_restart(BeforeRestartFn fn) {
    backend_->hooks().before_restart.push_back(std::move(fn));
}
void App::on_stop_signal(StopSignalFn fn) {
    backend_->hooks().stop_signal = std::move(fn);
}

// Checks the label, lets the backend build the window, and makes the handle only on success. The
// handle borrows the backend pointer and so must not be used after the App is gone.
std::expected<Window, std::string> App::create_window(const WindowConfig& config) {
    require_main_thread("App::create_window");
    if (config.label.empty()) return std::unexpected("a window needs a label");
    // Windows and web views share one set of labels, because a window's own web view carries the
    // window's label. A child view called "main" therefore blocks a window of that name too.
    if (backend_->has_window(config.label) || backend_->has_webview(config.label))
        return std::unexpected("a window labelled \"" + config.label + "\" already exists");
    if (auto made = backend_->create_window(config); !made) return std::unexpected(made.error());
    return Window(backend_.get(), config.label);
}

std::expected<WebView, std::string> App::create_child_webview(const std::string& window_label,
                                                              const std::string& webview_label,
                                                              Rect bounds, const std::string& url) {
    // The fields not set here keep their defaults: the view is visible, opaque and has no init
    // scripts. Callers that need those use the other overload, which also does all the checking.
    ChildWebViewConfig config;
    config.window_label = window_label;
    config.label = webview_label;
    config.bounds = bounds;
    config.url = url;
    return create_child_webview(config);
}

std::expected<WebView, std::string> App::create_child_webview(const ChildWebViewConfig& config) {
    require_main_thread("App::create_child_webview");
    // The parent is checked first, so a request with both a missing window and an empty label
    // reports the window.
    if (!backend_->has_window(config.window_label)) return no_window(config.window_label);
    if (config.label.empty()) return std::unexpected("a web view needs a label");
    if (backend_->has_webview(config.label) || backend_->has_window(config.label))
        return std::unexpected("a web view labelled \"" + config.label + "\" already exists");
    if (auto made = backend_->create_child_webview(config); !made)
        return std::unexpected(made.error());
    return WebView(backend_.get(), config.label);
}

std::optional<Window> App::window(const std::string& label) {
    require_main_thread("App::window");
    // Gives nothing rather than a stale handle. The handle returned below can still go stale
    // later, when the window closes.
    if (!backend_->has_window(label)) return std::nullopt;
    return Window(backend_.get(), label);
}

std::optional<WebView> App::webview(const std::string& label) {
    require_main_thread("App::webview");
    if (!backend_->has_webview(label)) return std::nullopt;
    return WebView(backend_.get(), label);
}

std::vector<std::string> App::window_labels() const {
    require_main_thread("App::window_labels");
    return backend_->window_labels();
}

void App::choose_save_path(SaveDialogRequest request, SaveDialogCallback done) {
    require_main_thread("App::choose_save_path");
    backend_->save_dialog(std::move(request), std::move(done));
}

void App::choose_open_paths(OpenDialogRequest request, OpenDialogCallback done) {
    require_main_thread("App::choose_open_paths");
    backend_->open_dialog(std::move(request), std::move(done));
}

bool App::on_main_thread() const {
    // Has no thread check, since asking from another thread is the very purpose of this call and
    // must not count as a breach.
    return backend_->on_main_thread();
}

Status App::show_message(MessageDialog dialog) {
    require_main_thread("App::show_message");
    return backend_->show_message(std::move(dialog));
}

void App::ask_question(QuestionDialog dialog, QuestionCallback done) {
    require_main_thread("App::ask_question");
    backend_->question_dialog(std::move(dialog), std::move(done));
}

Status App::open_uri(const std::string& uri) {
    require_main_thread("App::open_uri");
    return backend_->open_uri(uri);
}

Status Backend::open_uri(const std::string&) {
    return std::unexpected(std::string("this shell cannot open addresses"));
}

namespace {
// Shared by the window placement fallbacks below. They return an error and not a quiet success, so
// a caller can tell that the window did not move.
constexpr const char* NO_PLACEMENT = "this shell cannot place windows";
}

Status Backend::window_maximise(const std::string&) {
    return std::unexpected(std::string(NO_PLACEMENT));
}
std::expected<bool, std::string> Backend::window_maximised(const std::string&) const {
    // An error, not false, which would claim that the window is known not to be maximised.
    return std::unexpected(std::string(NO_PLACEMENT));
}
Status Backend::window_move(const std::string&, int, int) {
    return std::unexpected(std::string(NO_PLACEMENT));
}
std::expected<std::pair<int, int>, std::string> Backend::window_position(const std::string&) const {
    return std::unexpected(std::string(NO_PLACEMENT));
}
std::expected<std::optional<Monitor>, std::string>
Backend::window_current_monitor(const std::string&) const {
    // Kept apart from an empty optional, which means that the window is not on any screen.
    return std::unexpected(std::string(NO_PLACEMENT));
}
std::expected<std::vector<Monitor>, std::string> Backend::monitors() const {
    return std::unexpected(std::string("this shell has no monitors"));
}

void Backend::save_dialog(SaveDialogRequest, SaveDialogCallback done) {
    // Runs before choose_save_path returns, so the caller's state must be ready before it asks.
    // The callback must not be empty, as calling an empty move_only_function is undefined. The
    // error also differs from a cancelled dialog, which gives an empty optional.
    done(std::unexpected(std::string("this shell has no save dialog")));
}

void Backend::open_dialog(OpenDialogRequest, OpenDialogCallback done) {
    done(std::unexpected(std::string("this shell has no open dialog")));
}

void Backend::question_dialog(QuestionDialog, QuestionCallback done) {
    // The callback carries just a bool, so a question that cannot be shown counts as cancelled and
    // nothing is done without the user's consent.
    done(false);
}

std::vector<std::string> App::webview_labels() const {
    require_main_thread("App::webview_labels");
    return backend_->webview_labels();
}

} // namespace quovix::shell
