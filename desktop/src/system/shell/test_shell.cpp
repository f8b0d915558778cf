/*
 * Plays the part of a windowing toolkit in memory, so that an app can be driven without a display.
 * Windows and web views are records in two vectors, most backend operations edit or read one
 * record found by its label, and the shell side plays the user and the page, feeding events,
 * commands and scheme requests into the app's hooks and handlers. The two halves point at each
 * other: the backend asks the shell for canned answers and posts callbacks to its queue. That
 * queue is the event loop, and it moves only when drain or run_until is called. Handlers may close
 * windows or add records, so code that calls them works on copies and looks records up again
 * afterwards.
 */
#include "system/shell/test_shell.hpp"
#include "system/shell/main_thread.hpp"

#include "base/runtime/runtime.hpp"
#include "system/shell/bridge.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace quovix::shell {

namespace {

// Returns an iterator to the first record with this label, or end. Being a template over the
// container, it serves windows and web views, const or not. The iterator dies with the next
// insertion or erase in that vector, so it must not be kept across a call that can run handlers.
template <class T>
auto find_label(T& items, const std::string& label) {
    return std::ranges::find_if(items, [&](const auto& item) { return item.label == label; });
}

// Ownership goes to the caller while the raw pointer stays behind through the reference. The
// constructor passes backend_ itself, so backend_ must be initialised before app_; the other way
// round, the nullptr would overwrite the pointer stored here.
std::unique_ptr<TestBackend> make_backend(TestBackend*& raw) {
    auto backend = std::make_unique<TestBackend>();
    raw = backend.get();
    return backend;
}

} // namespace

// TestBackend

int TestBackend::run(int argc, char** argv) {
    // Kept because restart() records these arguments as the ones it would start again with.
    args_.assign(argv, argv + argc);
    // The poster goes in before the ready hook runs, so that work the hook sends to the main
    // thread lands in this queue and the drain below runs it. There is no lasting loop: run
    // returns after one drain, and later tasks wait for the next drain or run_until.
    owner_->install_main_poster();
    owner_->ready();
    owner_->drain();
    return 0;
}

void TestBackend::quit() {
    // Only a flag: it does not stop a drain in progress, and tasks already queued still run.
    quit_ = true;
}

Status TestBackend::restart() {
    // A prepared failure returns before the hooks, so a refused restart runs no before_restart
    // hook and adds nothing to restarts_.
    if (restart_failure_) return std::unexpected(*restart_failure_);
    for (auto& fn : hooks().before_restart) fn();
    restarts_.push_back(args_);
    return {};
}

// A window with a web view of its own yields two records under one label. The web view's label
// then equals its window_label, and that equality is how the rest of the code tells it from a
// child web view.
Status TestBackend::create_window(const WindowConfig& config) {
    RecordedWindow window;
    window.label = config.label;
    window.title = config.title;
    window.size = config.size;
    window.resizable = config.resizable;
    window.min_size = config.min_size;
    window.centred = config.centred;
    window.has_webview = config.webview;
    window.always_on_top = config.always_on_top;
    windows_.push_back(std::move(window));
    if (!config.webview) return {};
    RecordedWebView view;
    view.label = config.label;
    view.window_label = config.label;
    view.url = config.url;
    // This is the size at creation and does not follow later resizes; webview_physical_bounds
    // reads the window's current size instead for such a web view.
    view.bounds = {0, 0, config.size.width, config.size.height};
    webviews_.push_back(std::move(view));
    return {};
}

Status TestBackend::create_child_webview(const ChildWebViewConfig& config) {
    RecordedWebView view;
    view.label = config.label;
    view.window_label = config.window_label;
    view.url = config.url;
    view.bounds = config.bounds;
    view.init_scripts = config.init_scripts;
    view.visible = !config.hidden;
    // Keeps the state at creation, since visible changes with each later show or hide.
    view.created_hidden = config.hidden;
    view.transparent = config.transparent;
    webviews_.push_back(std::move(view));
    return {};
}

std::vector<std::string> TestBackend::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& window : windows_) labels.push_back(window.label);
    return labels;
}

std::vector<std::string> TestBackend::webview_labels() const {
    std::vector<std::string> labels;
    for (const auto& webview : webviews_) labels.push_back(webview.label);
    return labels;
}

bool TestBackend::has_window(const std::string& label) const {
    return std::ranges::any_of(windows_, [&](const auto& w) { return w.label == label; });
}

bool TestBackend::has_webview(const std::string& label) const {
    return std::ranges::any_of(webviews_, [&](const auto& w) { return w.label == label; });
}

// Declares `it` in the calling function and returns from that function when the label is unknown.
// It expands to two statements, so it can stand only once in a scope and cannot be the body of an
// unbraced if.
#define QUOVIX_WINDOW_OR_FAIL(label)                                                               \
    auto it = find_label(windows_, label);                                                         \
    if (it == windows_.end()) return no_window(label)

Status TestBackend::window_show(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->visible = true;
    return {};
}

Status TestBackend::window_hide(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->visible = false;
    // A hidden window gives up its focus, and window_show does not give it back.
    it->focused = false;
    return {};
}

Status TestBackend::window_focus(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    // Clearing every window first keeps at most one focused. No event is sent to the handlers.
    for (auto& window : windows_) window.focused = false;
    it->focused = true;
    return {};
}

Status TestBackend::window_minimise(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->minimised = true;
    return {};
}

Status TestBackend::window_unminimise(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->minimised = false;
    return {};
}

Status TestBackend::window_close(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    // As GTK's destroy signal: the window's handlers hear of it before it is gone. They may
    // close other windows, so the window is looked up again afterwards.
    auto handlers = it->event_handlers;
    // Built before any handler runs, because a handler that closes or creates a window can
    // invalidate `it`. What the handlers return is ignored here: this close can no longer be
    // refused.
    WindowEvent destroyed{WindowEvent::Kind::destroyed, it->size, it->scale, it->minimised};
    for (auto& handler : handlers) handler(destroyed);
    it = find_label(windows_, label);
    // A handler has already closed this same window. That inner call did the recording and ran the
    // hooks, so stopping here keeps both from happening twice.
    if (it == windows_.end()) return {};
    closed_.push_back(label);
    windows_.erase(it);
    // Own and child web views go with the window. They are not added to destroyed_webviews_, which
    // lists those ended through webview_destroy.
    std::erase_if(webviews_, [&](const auto& w) { return w.window_label == label; });
    // These hooks run after the erasures, so a hook that asks for this window or its web views
    // finds them gone.
    for (auto& closed : hooks().window_closed) closed(app(), label);
    return {};
}

// Success means that the request was delivered, not that the window closed: a handler may have
// kept it open. Check has_window to learn the outcome.
Status TestBackend::window_request_close(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    (void)owner_->request_close(label);
    return {};
}

std::expected<Size, std::string> TestBackend::window_size(const std::string& label) const {
    auto it = find_label(windows_, label);
    if (it == windows_.end()) return no_window(label);
    return it->size;
}

// Changes the record at once but reports the change later, through the queue. Setting the size it
// already has posts nothing, and neither does a window without handlers at the time of the call.
// Either way the window stops being maximised.
Status TestBackend::window_set_size(const std::string& label, Size size) {
    QUOVIX_WINDOW_OR_FAIL(label);
    if (size.width <= 0 || size.height <= 0) return std::unexpected("a size must be positive");
    const bool changed = it->size != size;
    it->size = size;
    it->maximised = false;
    // A real window reports its new size later, from the loop.
    if (changed && !it->event_handlers.empty())
        owner_->post([owner = owner_, label, size] {
            const RecordedWindow* window = owner->window(label);
            // From 640x480, setting 800x600 and then 900x700 before a drain queues two tasks. The
            // first finds 900x700 in the record and stops, so handlers hear only of 900x700.
            if (!window || window->size != size) return; // gone, or resized again since
            owner->window_event(label, {WindowEvent::Kind::resized, size, window->scale, false});
        });
    return {};
}

// Queries that return a plain bool or string answer false or empty for an unknown label; those
// returning std::expected give an error.
bool TestBackend::window_visible(const std::string& label) const {
    auto it = find_label(windows_, label);
    return it != windows_.end() && it->visible;
}

std::string TestBackend::window_title(const std::string& label) const {
    auto it = find_label(windows_, label);
    return it == windows_.end() ? std::string() : it->title;
}

Status TestBackend::window_set_title(const std::string& label, const std::string& title) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->title = title;
    // Counts calls, not changes, so setting the same title twice adds two.
    ++it->titles_set;
    return {};
}

Status TestBackend::window_snapshot_png(const std::string& label, const std::string& path) {
    QUOVIX_WINDOW_OR_FAIL(label);
    // A valid 1x1 PNG, so that code handing the path on finds a real image there.
    static constexpr unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0xF8, 0xFF, 0xFF, 0x3F, 0x00, 0x05, 0xFE, 0x02, 0xFE, 0xA7, 0x35, 0x81,
        0x84, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png), sizeof png);
    // A failed open leaves the stream in a failed state and turns the write into nothing, so this
    // check covers a path that cannot be opened as well as a failed write.
    if (!out) return std::unexpected("cannot write " + path);
    return {};
}

std::expected<Size, std::string> TestBackend::window_physical_size(const std::string& label) const {
    auto it = find_label(windows_, label);
    if (it == windows_.end()) return no_window(label);
    // set_scale stores whatever number it is given, so anything below 1 counts as 1 here. A window
    // of 800x600 at scale 2 gives 1600x1200; at scale 0 it gives 800x600. window_scale_factor
    // returns the stored number unchanged.
    const int scale = std::max(1, it->scale);
    return Size{it->size.width * scale, it->size.height * scale};
}

Status TestBackend::window_set_always_on_top(const std::string& label, bool on_top) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->always_on_top = on_top;
    return {};
}

Status TestBackend::window_unmaximise(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->maximised = false;
    return {};
}

bool TestBackend::window_minimised(const std::string& label) const {
    auto it = find_label(windows_, label);
    return it != windows_.end() && it->minimised;
}

std::expected<int, std::string> TestBackend::window_scale_factor(const std::string& label) const {
    auto it = find_label(windows_, label);
    if (it == windows_.end()) return no_window(label);
    return it->scale;
}

// Handlers add up and run in the order they were added, both for events from
// TestShell::window_event and for the destroyed event in window_close.
Status TestBackend::window_add_event_handler(const std::string& label, WindowEventFn fn) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->event_handlers.push_back(std::move(fn));
    return {};
}

Status TestBackend::window_ensure_viewport_host(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    if (it->has_webview)
        return std::unexpected("window \"" + label + "\" has a web view of its own");
    // Set rather than counted up: asking again is allowed and still leaves one host.
    it->hosts_made = 1;
    return {};
}

// Needs window_ensure_viewport_host first. The answer is the one given to
// set_viewport_handles_result and is shared by all windows; handles_made goes up only when that
// answer is a success.
std::expected<ViewportHandles, std::string>
TestBackend::window_viewport_handles(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    if (it->hosts_made == 0) return std::unexpected("window \"" + label + "\" has no viewport");
    if (owner_->handles_result_) ++it->handles_made;
    return owner_->handles_result_;
}

// Both handlers are replaced together. Passing an empty one switches that kind of input off, and
// TestShell::pointer or key then returns false.
Status TestBackend::window_set_input_handlers(const std::string& label, PointerHandler pointer,
                                              KeyHandler key) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->pointer = std::move(pointer);
    it->key = std::move(key);
    return {};
}

Status TestBackend::window_clear_focus_widget(const std::string& label) {
    QUOVIX_WINDOW_OR_FAIL(label);
    ++it->focus_cleared;
    return {};
}

Status TestBackend::window_set_drop_handler(const std::string& label, DropHandler handler) {
    QUOVIX_WINDOW_OR_FAIL(label);
    it->drop = std::move(handler);
    return {};
}

#undef QUOVIX_WINDOW_OR_FAIL

Status TestBackend::show_message(MessageDialog dialog) {
    messages_.push_back(std::move(dialog));
    return {};
}

Status TestBackend::open_uri(const std::string& uri) {
    // Recorded before the failure check, so opened_uris_ also holds the attempts that were
    // refused.
    opened_uris_.push_back(uri);
    if (open_uri_failure_) return std::unexpected(*open_uri_failure_);
    return {};
}

// The counterpart for web views, with the same limits on use. webview_evaluate below does without
// it because it returns void and has to report an unknown label through its callback.
#define QUOVIX_WEBVIEW_OR_FAIL(label)                                                              \
    auto it = find_label(webviews_, label);                                                        \
    if (it == webviews_.end()) return no_webview(label)

// A window's own web view goes with its window: only a child web view is shown, hidden or
// destroyed on its own.
#define QUOVIX_CHILD_WEBVIEW_OR_FAIL(label)                                                        \
    QUOVIX_WEBVIEW_OR_FAIL(label);                                                                 \
    if (it->label == it->window_label) return fills_window(label)

std::string TestBackend::webview_window(const std::string& label) const {
    auto it = find_label(webviews_, label);
    return it == webviews_.end() ? std::string() : it->window_label;
}

// Changes only the address. No page-load handler runs until TestShell::page_load is called, and
// recorded scripts and events stay. The next invoke from this web view takes its scheme from the
// new address.
Status TestBackend::webview_navigate(const std::string& label, const std::string& url) {
    QUOVIX_WEBVIEW_OR_FAIL(label);
    it->url = url;
    return {};
}

std::string TestBackend::webview_url(const std::string& label) const {
    auto it = find_label(webviews_, label);
    return it == webviews_.end() ? std::string() : it->url;
}

Status TestBackend::webview_add_init_script(const std::string& label, std::string source) {
    QUOVIX_WEBVIEW_OR_FAIL(label);
    it->init_scripts.push_back(std::move(source));
    return {};
}

// For a window's own web view these bounds are stored, but webview_physical_bounds does not use
// them while the window exists.
Status TestBackend::webview_set_bounds(const std::string& label, Rect bounds) {
    QUOVIX_WEBVIEW_OR_FAIL(label);
    it->bounds = bounds;
    return {};
}

Status TestBackend::webview_raise(const std::string& label) {
    QUOVIX_WEBVIEW_OR_FAIL(label);
    ++it->raised;
    return {};
}

std::expected<Rect, std::string>
TestBackend::webview_physical_bounds(const std::string& label) const {
    auto it = find_label(webviews_, label);
    if (it == webviews_.end()) return no_webview(label);
    auto window = find_label(windows_, it->window_label);
    // A web view whose window has no record is measured at scale 1.
    const int scale = window == windows_.end() ? 1 : std::max(1, window->scale);
    // A window's own web view fills it, whatever bounds are stored. A child uses its own bounds:
    // 300x200 at (10, 20) in a window of scale 2 gives 600x400 at (20, 40).
    if (it->label == it->window_label && window != windows_.end())
        return Rect{0, 0, window->size.width * scale, window->size.height * scale};
    return Rect{it->bounds.x * scale, it->bounds.y * scale, it->bounds.width * scale,
                it->bounds.height * scale};
}

Status TestBackend::webview_show(const std::string& label) {
    QUOVIX_CHILD_WEBVIEW_OR_FAIL(label);
    it->visible = true;
    // Counts every show, including one on a web view that is already visible.
    ++it->shows;
    return {};
}

Status TestBackend::webview_hide(const std::string& label) {
    QUOVIX_CHILD_WEBVIEW_OR_FAIL(label);
    it->visible = false;
    it->focused = false;
    return {};
}

bool TestBackend::webview_visible(const std::string& label) const {
    auto it = find_label(webviews_, label);
    return it != webviews_.end() && it->visible;
}

Status TestBackend::webview_focus(const std::string& label) {
    QUOVIX_WEBVIEW_OR_FAIL(label);
    // Focus is exclusive within one window: web views of other windows keep theirs, and the
    // focused flag of the window itself is not touched.
    for (auto& view : webviews_)
        if (view.window_label == it->window_label) view.focused = false;
    it->focused = true;
    ++it->focus_calls;
    return {};
}

Status TestBackend::webview_destroy(const std::string& label) {
    QUOVIX_CHILD_WEBVIEW_OR_FAIL(label);
    webviews_.erase(it);
    destroyed_webviews_.push_back(label);
    return {};
}

// One handler for each web view: a second call replaces the first, unlike window event handlers,
// which add up.
Status TestBackend::webview_on_page_load(const std::string& label, PageLoadFn fn) {
    QUOVIX_WEBVIEW_OR_FAIL(label);
    it->page_load = std::move(fn);
    return {};
}

#undef QUOVIX_CHILD_WEBVIEW_OR_FAIL
#undef QUOVIX_WEBVIEW_OR_FAIL

// Records the script without running it, and picks out event emits so that tests can read them as
// events. The callback comes through the queue in every case, so a caller never sees it run before
// this function returns. It still runs if the web view is destroyed in the meantime.
void TestBackend::webview_evaluate(const std::string& label, std::string source,
                                   EvalCallback done) {
    auto it = find_label(webviews_, label);
    if (it == webviews_.end()) {
        if (done)
            owner_->post([done = std::move(done), label]() mutable { done(no_webview(label)); });
        return;
    }
    // Copied, not moved, because source is still read below and passed to the responder.
    it->scripts.push_back(source);
    // Events are recorded decoded, as the page's listeners would receive them.
    static constexpr std::string_view emit_prefix =
        "window.__QUOVIX_IPC__&&window.__QUOVIX_IPC__.__emit(";
    if (source.starts_with(emit_prefix) && source.ends_with(");")) {
        std::string_view args(source);
        // Cuts off the prefix and the closing two characters. A call ending in
        // __emit("saved","{}"); leaves "saved","{}".
        args = args.substr(emit_prefix.size(), args.size() - emit_prefix.size() - 2);
        // The brackets turn the two arguments into one JSON array. With exceptions off, text that
        // does not parse gives a discarded value, which is not an array, so the script stays
        // recorded but yields no event.
        auto pair = nlohmann::json::parse("[" + std::string(args) + "]", nullptr, false);
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
            it->events.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
    }
    if (!done) return;
    // The responder is asked now and its answer delivered later, so it sees the state at the time
    // of the call. Without one, the result is the JSON text null.
    EvalResult result =
        owner_->eval_responder_ ? owner_->eval_responder_(label, source) : EvalResult("null");
    owner_->post([done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
    });
}

void TestBackend::save_dialog(SaveDialogRequest request, SaveDialogCallback done) {
    // The responder reads the request before it is moved into save_dialogs_; swapping the two
    // steps would hand it a moved-from request. Without a responder the result is std::nullopt.
    SaveDialogResult result = owner_->save_dialog_responder_
                                  ? owner_->save_dialog_responder_(request)
                                  : SaveDialogResult(std::nullopt);
    save_dialogs_.push_back(std::move(request));
    // Answered from the loop, as the real dialog's response signal is.
    owner_->post([done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
    });
}

// Works as save_dialog does: answer worked out now, request recorded, callback run at the next
// drain.
void TestBackend::open_dialog(OpenDialogRequest request, OpenDialogCallback done) {
    OpenDialogResult result = owner_->open_dialog_responder_
                                  ? owner_->open_dialog_responder_(request)
                                  : OpenDialogResult(std::nullopt);
    open_dialogs_.push_back(std::move(request));
    owner_->post([done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
    });
}

void TestBackend::question_dialog(QuestionDialog dialog, QuestionCallback done) {
    // Without a responder every question is answered with false.
    const bool accepted = owner_->question_responder_ && owner_->question_responder_(dialog);
    questions_.push_back(std::move(dialog));
    owner_->post([done = std::move(done), accepted]() mutable { done(accepted); });
}

// TestShell

TestShell::TestShell() : backend_(nullptr), app_(make_backend(backend_)) {
    // The backend was built inside app_ before it could know its shell. Until this link is set,
    // any backend call that posts or asks for a canned answer would go through an unset owner_.
    backend_->owner_ = this;
    mark_main_thread();
}

TestShell::~TestShell() {
    // Tasks still queued may hold replies; run them so that no reply is dropped silently, then
    // stop routing posts here.
    drain();
    // The installed poster captures this, so leaving it in place would let a later post reach a
    // destroyed shell.
    runtime::set_main_poster({});
    forget_main_thread();
}

void TestShell::install_main_poster() {
    runtime::set_main_poster([this](runtime::Task task) { post(std::move(task)); });
}

void TestShell::ready() {
    if (auto& ready = backend_->hooks().ready) ready(app_);
}

// Runs the hook directly in the call, not through the queue, and does nothing if no hook is set.
void TestShell::second_launch(std::vector<std::string> args, std::string working_directory) {
    if (auto& hook = backend_->hooks().second_launch)
        hook(app_, std::move(args), std::move(working_directory));
}

// Hands a command to the backend as if the given caller had sent it, and returns the record that
// the reply will fill. A reply sent through the queue shows up only after a drain, so test
// answered before reading reply.
std::shared_ptr<const RecordedCall> TestShell::invoke_as(ipc::Caller caller,
                                                         const std::string& command,
                                                         ipc::Payload payload,
                                                         std::vector<ipc::Header> headers) {
    auto call = std::make_shared<RecordedCall>();
    call->command = command;
    ipc::Invocation invocation;
    invocation.command = command;
    invocation.caller = std::move(caller);
    invocation.payload = std::move(payload);
    invocation.headers = std::move(headers);
    // The closure shares ownership of the record, so a late reply is still written to live memory
    // when the test has let go of its pointer. The first reply is kept and later ones only
    // counted: after two, replies is 2 and reply holds the first.
    invocation.reply = [call](ipc::Reply reply) {
        ++call->replies;
        if (call->answered) return;
        call->answered = true;
        call->reply = std::move(reply);
    };
    backend_->deliver(std::move(invocation));
    return call;
}

std::shared_ptr<const RecordedCall> TestShell::invoke(const std::string& webview_label,
                                                      const std::string& command,
                                                      std::string json_text,
                                                      std::vector<ipc::Header> headers) {
    // The caller's window and scheme come from the records. An unknown label is not refused here:
    // it goes on with an empty window label, which lets a test see how the app treats it.
    ipc::Caller caller{webview_label, backend_->webview_window(webview_label),
                       bridge::scheme_of(backend_->webview_url(webview_label)), true};
    return invoke_as(std::move(caller), command, ipc::JsonText{std::move(json_text)},
                     std::move(headers));
}

std::shared_ptr<const RecordedCall> TestShell::invoke_raw(const std::string& webview_label,
                                                          const std::string& command,
                                                          ipc::Bytes body,
                                                          std::vector<ipc::Header> headers) {
    ipc::Caller caller{webview_label, backend_->webview_window(webview_label),
                       bridge::scheme_of(backend_->webview_url(webview_label)), true};
    return invoke_as(std::move(caller), command, std::move(body), std::move(headers));
}

std::expected<SchemeResponse, std::string> TestShell::fetch(const std::string& uri,
                                                            std::string method, ipc::Bytes body,
                                                            std::vector<ipc::Header> headers) {
    std::string scheme = bridge::scheme_of(uri);
    auto& schemes = backend_->hooks().schemes;
    auto it = schemes.find(scheme);
    if (it == schemes.end()) return std::unexpected("no handler for scheme \"" + scheme + "\"");
    SchemeRequest request;
    request.uri = uri;
    // scheme://host/path?query#fragment
    std::string_view rest = std::string_view(uri).substr(scheme.size() + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find_first_of("/?#");
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // The fragment goes before the query is looked for, so that a question mark after the # is not
    // taken for the start of a query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    auto question = rest.find('?');
    request.path = std::string(rest.substr(0, question));
    if (request.path.empty()) request.path = "/";
    if (question != std::string_view::npos) request.query = std::string(rest.substr(question + 1));
    request.method = std::move(method);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return it->second(request);
}

// May be called from any thread; the task runs later, on whichever thread drains. The lock is
// released before the notification, so a woken waiter does not run straight into it.
void TestShell::post(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(task));
    }
    queue_cv_.notify_all();
}

// Runs tasks in the order posted until the queue is empty, including those that tasks add on the
// way: one task that posts another gives 2. A task that always posts itself again would keep this
// from returning.
std::size_t TestShell::drain() {
    std::size_t ran = 0;
    for (;;) {
        std::move_only_function<void()> task;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty()) return ran;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run outside the lock, because a task may call post or drain, and both take the same
        // mutex.
        task();
        ++ran;
    }
}

// Drains and tests the condition, then sleeps until a task arrives or time runs out. Only a post
// wakes it: a condition changed by another thread without one is noticed at the deadline. The
// timeout limits the waiting, not the tasks, so a slow task can overrun it.
bool TestShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain();
        if (done()) return true;
        std::unique_lock lock(queue_mutex_);
        if (!queue_cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
            // drain takes this mutex itself, so it has to be free first. The last drain and test
            // catch a task that arrived just as the time ran out.
            lock.unlock();
            drain();
            return done();
        }
    }
}

std::size_t TestShell::pending() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
}

// Updates the record first, so handlers that query the window see the new state. The result
// depends on the kind: for a close request, true means that the window was closed; for the others,
// that some handler returned true.
bool TestShell::window_event(const std::string& label, WindowEvent event) {
    auto it = find_label(backend_->windows_, label);
    if (it == backend_->windows_.end()) return false;
    if (event.kind == WindowEvent::Kind::resized || event.kind == WindowEvent::Kind::scale_changed)
        it->size = event.inner;
    if (event.kind == WindowEvent::Kind::scale_changed) it->scale = event.scale;
    if (event.kind == WindowEvent::Kind::minimised) it->minimised = event.minimised;
    // A copy: a handler may add handlers or close the window.
    auto handlers = it->event_handlers;
    bool kept = false;
    // The call stands on the left so that every handler runs; with kept first, the first true
    // would skip the rest.
    for (auto& handler : handlers) kept = handler(event) || kept;
    if (event.kind != WindowEvent::Kind::close_requested) return kept;
    // One handler returning true is enough to keep the window open. Otherwise it is closed here,
    // and the result is false if a handler had already closed it itself.
    if (kept) return false;
    return backend_->window_close(label).has_value();
}

bool TestShell::request_close(const std::string& label) {
    const RecordedWindow* w = window(label);
    if (!w) return false;
    return window_event(label, {WindowEvent::Kind::close_requested, w->size, w->scale, false});
}

bool TestShell::pointer(const std::string& label, const PointerEvent& event) {
    auto it = find_label(backend_->windows_, label);
    if (it == backend_->windows_.end() || !it->pointer) return false;
    // Called through a copy, because the handler may close the window or set another handler,
    // which would destroy the stored function while it runs. key does the same.
    auto handler = it->pointer;
    return handler(event);
}

// True means that a handler was there and ran; nothing is passed back from it.
bool TestShell::drop(const std::string& label, const DropEvent& event) {
    auto it = find_label(backend_->windows_, label);
    if (it == backend_->windows_.end() || !it->drop) return false;
    auto handler = it->drop; // it may replace itself
    handler(event);
    return true;
}

bool TestShell::key(const std::string& label, const KeyEvent& event) {
    auto it = find_label(backend_->windows_, label);
    if (it == backend_->windows_.end() || !it->key) return false;
    auto handler = it->key;
    return handler(event);
}

void TestShell::page_load(const std::string& webview_label, bool finished) {
    auto it = find_label(backend_->webviews_, webview_label);
    if (it == backend_->webviews_.end()) return;
    // Copied, since the app's page-load notice may navigate or destroy this web view. Both
    // listeners are thus given the same address, and the record is looked up again before its own
    // handler is called.
    const std::string url = it->url;
    backend_->notify_page_load(webview_label, finished, url);
    it = find_label(backend_->webviews_, webview_label);
    if (it == backend_->webviews_.end() || !it->page_load) return;
    auto fn = it->page_load;
    fn(finished, url);
}

// Changes the record silently, and an unknown label is ignored. To have handlers hear of a new
// scale, send a scale_changed event through window_event, which also sets the size. set_minimised
// and set_maximised are silent too.
void TestShell::set_scale(const std::string& label, int scale) {
    if (auto it = find_label(backend_->windows_, label); it != backend_->windows_.end())
        it->scale = scale;
}

void TestShell::set_minimised(const std::string& label, bool minimised) {
    if (auto it = find_label(backend_->windows_, label); it != backend_->windows_.end())
        it->minimised = minimised;
}

void TestShell::set_maximised(const std::string& label, bool maximised) {
    if (auto it = find_label(backend_->windows_, label); it != backend_->windows_.end())
        it->maximised = maximised;
}

void TestShell::set_viewport_handles_result(std::expected<ViewportHandles, std::string> result) {
    handles_result_ = std::move(result);
}

// Applies to all web views, which the responder can tell apart by its first argument, the label;
// the second is the script. An empty function brings back the default answer.
void TestShell::set_eval_responder(
    std::function<EvalResult(const std::string&, const std::string&)> responder) {
    eval_responder_ = std::move(responder);
}

void TestShell::set_open_dialog_responder(
    std::function<OpenDialogResult(const OpenDialogRequest&)> responder) {
    open_dialog_responder_ = std::move(responder);
}

void TestShell::set_question_responder(std::function<bool(const QuestionDialog&)> responder) {
    question_responder_ = std::move(responder);
}

void TestShell::set_save_dialog_responder(
    std::function<SaveDialogResult(const SaveDialogRequest&)> responder) {
    save_dialog_responder_ = std::move(responder);
}

// Points into the backend's vector, so creating or closing any window can invalidate it. Ask again
// after such a call instead of keeping it; the same holds for webview.
const RecordedWindow* TestShell::window(const std::string& label) const {
    auto it = find_label(backend_->windows_, label);
    return it == backend_->windows_.end() ? nullptr : &*it;
}

const RecordedWebView* TestShell::webview(const std::string& label) const {
    auto it = find_label(backend_->webviews_, label);
    return it == backend_->webviews_.end() ? nullptr : &*it;
}

// Returns a copy, which stays valid when the web view goes. An unknown label gives an empty list,
// just like a web view without events.
std::vector<RecordedEvent> TestShell::events(const std::string& webview_label) const {
    const auto* view = webview(webview_label);
    return view ? view->events : std::vector<RecordedEvent>{};
}

} // namespace quovix::shell
