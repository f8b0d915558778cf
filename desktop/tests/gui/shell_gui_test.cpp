// The real window shell under Xvfb: windows, the IPC bridge through a live web view, the
// bridge's refusals, the window-state file across restarts and the single-instance hand-over.
#include "gui_harness.hpp"

#include "base/logging/logging.hpp"
#include "base/runtime/runtime.hpp"
#include "bridge/schemes/schemes.hpp"
#include "system/shell/window_state.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// launch_again hands this to posix_spawn, so the second launch inherits the XDG_CONFIG_HOME that
// SetUp put in place. POSIX leaves the declaration to the program that uses it.
extern char** environ;

namespace quovix::gui_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The reporting script comes first in the same script element, so `body_script` can call report()
// from its first line. The text is pasted in raw: a literal closing script tag inside it would end
// the element early, which is why the policy test writes that tag in two halves.
std::string page(const std::string& body_script) {
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
                       "</head><body><script>\n") +
           report_script + body_script + "\n</script></body></html>";
}

// Window-state files of each test go to a folder of their own.
class ShellGui : public ::testing::Test {
protected:
    // The fixture sets the variable before the test body runs, thus before a GuiRun is made. A
    // test that makes several runs keeps one folder for all of them, and that is how the second
    // run of the window-state test finds what the first one saved.
    void SetUp() override {
        config_dir_ = temp_dir("config");
        ::setenv("XDG_CONFIG_HOME", config_dir_.c_str(), 1);
    }
    // Built here by hand, not asked of the shell, so the tests also pin the folder and file name.
    // Two tests use it: one reads the file a run left behind, the other plants a file before its
    // run starts.
    std::string state_path() const {
        return (fs::path(config_dir_) / "quovix-desktop" / "window-state.json").string();
    }
    std::string config_dir_;
};

// The window starts without a page, so its hidden state, size and title can be read before
// anything loads. It is then shown and navigated; the page's report brings control back for the
// capture, and quitting comes last. Results are kept in locals and checked once the loop has
// ended.
TEST_F(ShellGui, MainWindowIsCreatedHiddenAtItsSizeThenShown) {
    GuiRun run("window");
    // Locals like these carry results out of the callbacks. An ASSERT that fails inside a callback
    // returns from that lambda only, so the run goes on until something quits it or its time limit
    // ends it; hence the later checks of timed_out().
    bool hidden_at_first = true;
    shell::Size hidden_size, shown_size;
    std::string title;
    bool shown = false;
    std::string snapshot = (fs::path(temp_dir("snap")) / "main.png").string();
    shell::Status snapped;
    run.serve("/index.html", page("report({loaded: true});"));
    run.on_report([&](const json&) {
        auto main = run.app().window("main");
        ASSERT_TRUE(main);
        // The page has drawn once it reports; let a frame pass before the capture.
        runtime::post_main([&run, &snapped, &snapshot] {
            // The capture has to come before quit(), while the window can still be looked up by
            // its label. Its status is kept and asserted after the loop, so that the PNG is opened
            // only if it was written.
            snapped = run.app().window("main")->snapshot_png(snapshot);
            run.app().quit();
        });
    });
    int status = run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window());
        ASSERT_TRUE(main) << main.error();
        hidden_at_first = !main->visible();
        hidden_size = main->size().value_or(shell::Size{});
        title = main->title();
        ASSERT_TRUE(main->show());
        shown = main->visible();
        shown_size = main->size().value_or(shell::Size{});
        ASSERT_TRUE(main->webview().navigate("quovix://localhost/index.html"));
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(run.timed_out());
    EXPECT_TRUE(hidden_at_first);
    EXPECT_EQ(hidden_size, (shell::Size{1400, 900}));
    EXPECT_EQ(title, "Quovix Desktop");
    EXPECT_TRUE(shown);
    EXPECT_EQ(shown_size, (shell::Size{1400, 900}));
    ASSERT_TRUE(snapped) << snapped.error();
    // A PNG of the window's size: the IHDR chunk holds width and height big-endian.
    std::ifstream png(snapshot, std::ios::binary);
    // Twenty-four bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk
    // type, then width at offset 16 and height at 20. A shorter file sets the stream's fail state,
    // which the ASSERT below catches before the bytes are used.
    std::vector<unsigned char> head(24);
    png.read(reinterpret_cast<char*>(head.data()), 24);
    ASSERT_TRUE(png);
    // Joins four bytes with the highest first. A width of 1400 is stored as 00 00 05 78 in hex, so
    // the last two bytes give 5 * 256 + 120 = 1400; a height of 900 ends in 03 84, which is 3 *
    // 256 + 132.
    auto be32 = [&](int at) {
        return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
    };
    EXPECT_EQ(be32(16), 1400);
    EXPECT_EQ(be32(20), 900);
}

// One page runs every bridge check and reports them; the test reads the report.
TEST_F(ShellGui, BridgeRoundTripsThroughARealWebView) {
    GuiRun run("bridge");
    // Filled by the "later" handler and joined after the loop has ended. Destroying a std::thread
    // that is still joinable ends the program, so the join stands ahead of the ASSERTs that could
    // leave the test early.
    std::vector<std::thread> workers;
    // A reply given later, from another thread: the shell must answer on the main loop.
    run.on_command("later", [&](ipc::Invocation& call) {
        // The handler returns long before the answer is given, so the reply is moved out of `call`
        // into the thread instead of being captured by reference. Returning true with the reply
        // taken away tells the shell that the command was handled.
        workers.emplace_back([reply = std::move(call.reply)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reply(ipc::Reply::json("\"late\""));
        });
        return true;
    });
    // The page calls this twice. With a byte body and the x-filename header it gets its bytes
    // back; with a JSON object it must get the "expected raw body" error. The header is compared
    // while still percent-encoded, so decoding it on the way would also count as lost.
    run.on_command("echo_raw", [&](ipc::Invocation& call) {
        if (auto* bytes = std::get_if<ipc::Bytes>(&call.payload)) {
            std::string filename;
            for (const auto& h : call.headers)
                if (h.name == "x-filename") filename = h.value;
            if (filename != "a%20b.bin")
                call.reply(ipc::Reply::error_text("header lost"));
            else
                call.reply(ipc::Reply::raw(std::move(*bytes)));
        } else {
            call.reply(ipc::Reply::error_text("expected raw body"));
        }
        return true;
    });
    // A command that lets its reply go: the page still gets an answer, never a hang.
    run.on_command("drop", [](ipc::Invocation&) { return true; });
    // Byte i holds i modulo 256, so the last one tells whether the whole body came across. Index
    // 299,999 is 1171 * 256 + 223, and the page must therefore read 223 there.
    run.on_command("raw_reply", [&](ipc::Invocation& call) {
        ipc::Bytes bytes(300'000);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        call.reply(ipc::Reply::raw(std::move(bytes)));
        return true;
    });
    // The text is kept as it came, not parsed, because nlohmann::json sorts object keys and a
    // parse and dump would put "a" before "z". The expected text further down is what
    // JSON.stringify writes: 1e300 becomes 1e+300 and U+2028 stays a bare character.
    std::string args_seen;
    run.on_command("args_echo", [&](ipc::Invocation& call) {
        args_seen = std::get<ipc::JsonText>(call.payload).text;
        call.reply(ipc::Reply::json(args_seen));
        return true;
    });
    run.on_command("caller", [&](ipc::Invocation& call) {
        json c = {{"webview", call.caller.webview_label},
                  {"window", call.caller.window_label},
                  {"scheme", call.caller.scheme},
                  {"top", call.caller.top_frame}};
        call.reply(ipc::Reply::json(c.dump()));
        return true;
    });
    // settle() turns each outcome into {ok} or {err}, so an expected refusal does not stop the
    // checks after it. Calls awaited without it must succeed, or no report is sent and the run
    // times out. sum() samples every 997th byte, enough to compare a megabyte cheaply. The
    // listeners are registered before ready_for_events is invoked, so no event can come too early.
    run.serve("/index.html", page(R"JS(
const ipc = window.__QUOVIX_IPC__;
const sum = (buf) => { let s = 0; const a = new Uint8Array(buf); for (let i = 0; i < a.length; i += 997) s += a[i]; return s; };
(async () => {
  const out = {};
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  out.ping = await settle(ipc.invoke('ping'));
  out.wrongCase = await settle(ipc.invoke('Ping', {}));
  out.later = await settle(ipc.invoke('later', {}));
  out.dropped = await settle(ipc.invoke('drop', {}));
  out.droppedRaw = await settle(ipc.invoke('drop', new Uint8Array(4)));
  const sent = { z: 1, a: [1.5, 1e300], s: 'x\u2028y"\\' };
  const back = await ipc.invoke('args_echo', sent);
  out.argsSame = JSON.stringify(back) === JSON.stringify(sent);
  out.argsKeys = Object.keys(back);
  out.caller = await settle(ipc.invoke('caller'));
  const body = new Uint8Array(1 << 20); for (let i = 0; i < body.length; i++) body[i] = i * 7;
  const echoed = await ipc.invoke('echo_raw', body, { 'x-filename': 'a%20b.bin' });
  out.echo = { isBuffer: echoed instanceof ArrayBuffer, length: echoed.byteLength, same: sum(echoed) === sum(body.buffer) };
  out.echoJson = await settle(ipc.invoke('echo_raw', { not: 'bytes' }));
  const raw = await ipc.invoke('raw_reply', {});
  out.raw = { isBuffer: raw instanceof ArrayBuffer, length: raw.byteLength, at: new Uint8Array(raw)[299999] };
  const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  out.contextMenuShown = document.body.dispatchEvent(menu);
  out.contextMenuPrevented = menu.defaultPrevented;
  const events = [];
  ipc.listen('tick', (payload, name) => events.push([name, payload]));
  const off = ipc.listen('tick', () => events.push('second'));
  off();
  ipc.listen('done', () => report({ events, out }));
  await ipc.invoke('ready_for_events');
})();
)JS"));
    run.on_command("ready_for_events", [&](ipc::Invocation& call) {
        call.reply(ipc::Reply::json("null"));
        auto view = run.app().webview("main");
        view->emit("tick", R"({"n":1,"text":"a\u2028b"})");
        view->emit("tick", "[2]");
        view->emit("done", "null");
        return true;
    });
    run.on_report([&](const json&) { run.app().quit(); });
    run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
        ASSERT_TRUE(main) << main.error();
        main->show();
    });
    for (auto& worker : workers) worker.join();
    ASSERT_FALSE(run.timed_out());
    ASSERT_EQ(run.reports().size(), 1u);
    // These references point into the run's stored reports. The size check above must pass first,
    // since index 0 of an empty list does not exist.
    const json& report = run.reports()[0];
    const json& out = report["out"];

    ASSERT_TRUE(out["ping"].contains("ok")) << out.dump();
    std::string pong = out["ping"]["ok"];
    EXPECT_EQ(pong.size(), 21u);
    EXPECT_TRUE(pong.starts_with("pong")) << pong;
    // Command names match by exact case: "ping" was answered just before, while "Ping" is unknown,
    // and the error repeats the name as the page wrote it.
    EXPECT_EQ(out["wrongCase"], json({{"err", "Command Ping not found"}}));
    EXPECT_EQ(out["later"], json({{"ok", "late"}}));
    EXPECT_EQ(out["dropped"], json({{"err", "the command ended without a reply"}}));
    EXPECT_EQ(out["droppedRaw"], json({{"err", "the command ended without a reply"}}));
    // JSON text crosses unchanged both ways: key order and U+2028 kept.
    EXPECT_EQ(args_seen, "{\"z\":1,\"a\":[1.5,1e+300],\"s\":\"x\u2028y\\\"\\\\\"}");
    // The page compares the two values as text, so a change in key order would show here although
    // the objects hold the same values. The key list in the next check names the order itself.
    EXPECT_EQ(out["argsSame"], true);
    EXPECT_EQ(out["argsKeys"], json({"z", "a", "s"}));
    EXPECT_EQ(out["caller"]["ok"],
              json({{"webview", "main"}, {"window", "main"}, {"scheme", "quovix"}, {"top", true}}));
    EXPECT_EQ(out["echo"], json({{"isBuffer", true}, {"length", 1 << 20}, {"same", true}}));
    EXPECT_EQ(out["echoJson"], json({{"err", "expected raw body"}}));
    EXPECT_EQ(out["raw"], json({{"isBuffer", true}, {"length", 300000}, {"at", 299999 % 256}}));
    // dispatchEvent returns false when a listener prevented a cancelable event. This line and the
    // next therefore see the same suppression from both sides, and together they show that no
    // context menu would open.
    EXPECT_EQ(out["contextMenuShown"], false);
    EXPECT_EQ(out["contextMenuPrevented"], true);
    // The listener that pushed 'second' was removed before any event was sent, so that word must
    // not appear here. Each entry is the event's name and its parsed payload, and the array [2]
    // stays one payload instead of being spread into arguments.
    EXPECT_EQ(report["events"],
              json::parse(R"([["tick",{"n":1,"text":"a\u2028b"}],["tick",[2]]])"));
}

// A child web view ("surface") inside "main" calls as itself, with its window's label.
TEST_F(ShellGui, ChildWebViewsCallAsThemselves) {
    GuiRun run("surface");
    // The shell's view of who called, to be compared with `own_labels`, the page's view of itself.
    // Both views load the same page, so nothing but their labels tells the two calls apart.
    std::vector<ipc::Caller> callers;
    std::set<std::string> own_labels; // what each page's bridge says its label is
    int headers_kept = 0;
    run.on_command("who", [&](ipc::Invocation& call) {
        callers.push_back(call.caller);
        if (const auto* args = std::get_if<ipc::JsonText>(&call.payload))
            own_labels.insert(json::parse(args->text, nullptr, false).value("label", "?"));
        // Exactly one header may arrive. Had the bridge treated the Headers object as a plain one,
        // its entries would not be own properties and the list would come up empty.
        bool header =
            call.headers.size() == 1 && call.headers[0].name == "a" && call.headers[0].value == "b";
        call.reply(header ? ipc::Reply::json("null") : ipc::Reply::error_text("headers lost"));
        headers_kept += header;
        // Either view may call first, so the run ends on the count and not on a label. The reply
        // is given before quitting.
        if (callers.size() == 2) run.app().quit();
        return true;
    });
    run.serve("/index.html",
              page("window.__QUOVIX_IPC__.invoke('who', {label: window.__QUOVIX_IPC__.label}, "
                   "new Headers({a: 'b'}));"));
    shell::Status placed;
    run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
        ASSERT_TRUE(main) << main.error();
        main->show();
        auto surface = app.create_child_webview("main", "surface", {100, 50, 400, 300},
                                                "quovix://localhost/index.html");
        ASSERT_TRUE(surface) << surface.error();
        // A child view can be placed, and the result is kept for later. The window's own view
        // fills the window, so the same request on it must be refused; the next check makes sure
        // it does not report success.
        placed = surface->set_bounds({10, 20, 300, 200});
        EXPECT_FALSE(main->webview().set_bounds({0, 0, 1, 1})) << "the filling view has no bounds";
    });
    ASSERT_FALSE(run.timed_out());
    EXPECT_TRUE(placed);
    ASSERT_EQ(callers.size(), 2u);
    EXPECT_EQ(headers_kept, 2) << "a Headers object's entries did not cross";
    // A set of pairs, because the order in which the two pages call is not fixed. The window label
    // is "main" in both pairs: the surface has a label of its own but lives in that window.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& c : callers) seen.insert({c.webview_label, c.window_label});
    EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{{"main", "main"},
                                                                   {"surface", "main"}}));
    EXPECT_EQ(own_labels, (std::set<std::string>{"main", "surface"}));
}

// The WebKit web processes below this process, by id (the bridge's sandbox may sit between).
std::set<int> web_processes() {
    std::map<int, std::vector<int>> children;
    std::map<int, std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        // A process may end between the listing and this read. The text is then empty, no
        // parentheses are found, and the entry is skipped instead of failing the test.
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name stands in parentheses and may itself hold spaces or a closing parenthesis, so
        // the end is searched from the back. In "812 (WebKitWebProces) S 700 ..." the name lies
        // between them, and what follows gives state S and parent 700.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        int parent = 0;
        if (!(rest >> state >> parent)) continue;
        const int pid = std::stoi(name);
        children[parent].push_back(pid);
        names[pid] = text.substr(open + 1, close - open - 1);
    }
    std::set<int> found;
    std::vector<int> todo{static_cast<int>(::getpid())};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        // Every child goes on the list, whether it matched or not, since a web process may sit
        // below a helper process. The loop ends when no process on the list has children left to
        // add.
        for (int child : children[pid]) {
            if (names[child] == "WebKitWebProces") found.insert(child); // comm keeps 15 bytes
            todo.push_back(child);
        }
    }
    return found;
}

// The child views of one window run in one web process, also when the view the others were made
// related to is gone; each still calls as itself (its report names its own label).
TEST_F(ShellGui, ChildViewsOfOneWindowShareOneWebProcess) {
    GuiRun run("related");
    std::map<std::string, std::set<int>> started; // label -> web processes new since the start
    std::set<int> before;
    // The web processes that exist now but did not when the run began. The test program may still
    // hold some from earlier tests, and those must not count as started by this window.
    auto fresh = [&] {
        std::set<int> out;
        for (int pid : web_processes())
            if (!before.contains(pid)) out.insert(pid);
        return out;
    };
    auto child = [&](shell::App& app, const std::string& label) {
        auto made = app.create_child_webview("viewer", label, {0, 0, 200, 100},
                                             "quovix://localhost/p.html");
        EXPECT_TRUE(made) << label << ": " << made.error();
    };
    shell::Status destroyed;
    run.serve("/p.html", page("report({label: window.__QUOVIX_IPC__.label});"));
    run.on_report([&](const json& report) {
        // try_emplace keeps the first set stored for a label, so a second report from the same
        // view would not replace it. The set shows the processes alive when that view's page first
        // ran.
        started.try_emplace(report.value("label", "?"), fresh());
    });
    int stage = 0;
    // Polled on the main loop and moved on by what the pages have reported: it waits for a, b and
    // c, then swaps a for d, then waits for d. Returning true ends the polling.
    auto step = [&] {
        shell::App& app = run.app();
        if (stage == 0 && started.size() == 3) {
            // The first view, the one the others were made related to, goes; a new one joins
            // the process of those still there.
            if (auto first = app.webview("a")) destroyed = first->destroy();
            child(app, "d");
            stage = 1;
        } else if (stage == 1 && started.contains("d")) {
            app.quit();
            return true;
        }
        return false;
    };
    // The snapshot in `before` comes first, as a view made earlier would hide its process from
    // fresh(). The window is made without a view of its own, so the processes counted belong to
    // the child views alone.
    run.run([&](shell::App& app) {
        before = web_processes();
        shell::WindowConfig config = GuiRun::main_window();
        config.label = "viewer";
        config.webview = false;
        auto viewer = app.create_window(config);
        ASSERT_TRUE(viewer) << viewer.error();
        ASSERT_TRUE(viewer->show());
        for (const char* label : {"a", "b", "c"}) child(app, label);
        run.poll(step);
    });
    ASSERT_FALSE(run.timed_out());
    EXPECT_TRUE(destroyed) << destroyed.error();
    ASSERT_EQ(started.size(), 4u);
    // WebKit may hand a view a process it kept from an earlier test; it never starts more than
    // one for the window's views.
    const std::set<int> window_processes = started["d"];
    EXPECT_LE(window_processes.size(), 1u);
    for (const char* label : {"a", "b", "c"})
        EXPECT_TRUE(std::ranges::includes(window_processes, started[label]))
            << label << " started a web process of its own";
}

// A surface over the viewer window: made hidden and transparent with a script that runs before
// the page's own, then shown, focused, read back and destroyed, its label free again.
TEST_F(ShellGui, HiddenChildWebViewRunsItsInitScriptFirstAndCanBeDestroyed) {
    GuiRun run("surface");
    run.serve("/surface.html", page("report({first: window.__firstSeen === true, "
                                    "flag: window.__surfaceFlag === true});"));
    bool hidden_at_creation = false, shown = false, hidden_again = true, gone = false;
    bool remade = false;
    shell::Status focused, destroyed, on_top;
    // These begin as errors, so a value the report callback never reached fails with "not read"
    // instead of passing for an empty rectangle or size.
    std::expected<shell::Rect, std::string> bounds = std::unexpected("not read");
    std::expected<shell::Size, std::string> inner = std::unexpected("not read");
    std::expected<shell::Size, std::string> logical = std::unexpected("not read");
    int scale = 0;
    // The whole life of the surface is run in this one callback, and the order matters: bounds are
    // set before they are read, showing comes before focusing, and the view is destroyed before
    // its label is looked up and used again.
    run.on_report([&](const json&) {
        auto view = run.app().webview("surface");
        ASSERT_TRUE(view);
        hidden_at_creation = !view->visible();
        ASSERT_TRUE(view->set_bounds({30, 40, 200, 100}));
        bounds = view->physical_bounds();
        ASSERT_TRUE(view->show());
        shown = view->visible();
        focused = view->focus();
        ASSERT_TRUE(view->hide());
        hidden_again = !view->visible();
        destroyed = view->destroy();
        gone = !run.app().webview("surface");
        // The second view takes the same window and label as the one just destroyed. If the shell
        // still held the old label, this creation would be the step to fail, and `remade` would
        // stay false.
        shell::ChildWebViewConfig again;
        again.window_label = "viewer";
        again.label = "surface";
        again.hidden = true;
        remade = run.app().create_child_webview(again).has_value();
        auto viewer = run.app().window("viewer");
        inner = viewer->physical_inner_size();
        logical = viewer->size();
        // A scale that could not be read becomes 0 and is caught by the check that it is at least
        // 1. Otherwise the products below would all be zero, and the message would point at the
        // bounds instead of the scale.
        scale = viewer->scale_factor().value_or(0);
        on_top = viewer->set_always_on_top(true);
        run.app().quit();
    });
    run.run([&](shell::App& app) {
        shell::WindowConfig config = GuiRun::main_window();
        config.label = "viewer";
        config.webview = false;
        config.always_on_top = true;
        auto viewer = app.create_window(config);
        ASSERT_TRUE(viewer) << viewer.error();
        ASSERT_TRUE(viewer->show());
        // The surface begins as a single pixel far off the window, hidden, and still has to load
        // and run its page: the report that drives the rest of the test comes from there. Its real
        // place is set later, in the report callback.
        shell::ChildWebViewConfig child;
        child.window_label = "viewer";
        child.label = "surface";
        child.bounds = {-10000, -10000, 1, 1};
        child.url = "quovix://localhost/surface.html";
        child.hidden = true;
        child.transparent = true;
        // The first script looks for any script element. Run ahead of the page it finds none and
        // stores true; run after the page's script was parsed it would store false. The second
        // script shows that more than one entry is run.
        child.init_scripts = {"window.__firstSeen = !document.querySelector('script');",
                              "window.__surfaceFlag = true;"};
        auto made = app.create_child_webview(child);
        ASSERT_TRUE(made) << made.error();
    });
    ASSERT_FALSE(run.timed_out());
    ASSERT_EQ(run.reports().size(), 1u);
    EXPECT_EQ(run.reports()[0], json({{"first", true}, {"flag", true}}));
    EXPECT_TRUE(hidden_at_creation);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(focused) << focused.error();
    EXPECT_TRUE(hidden_again);
    EXPECT_TRUE(destroyed) << destroyed.error();
    EXPECT_TRUE(gone);
    EXPECT_TRUE(remade);
    EXPECT_TRUE(on_top) << on_top.error();
    ASSERT_TRUE(bounds) << bounds.error();
    ASSERT_GE(scale, 1);
    // Bounds are set in logical pixels and read back in physical ones. At scale 2, {30, 40, 200,
    // 100} must come back as {60, 80, 400, 200}; at scale 1 the two are equal. The window's inner
    // size below follows the same rule.
    EXPECT_EQ(*bounds, (shell::Rect{30 * scale, 40 * scale, 200 * scale, 100 * scale}));
    ASSERT_TRUE(inner && logical);
    EXPECT_EQ(*inner, (shell::Size{logical->width * scale, logical->height * scale}));
}

TEST_F(ShellGui, CallsFromAnIframeAreRefused) {
    GuiRun run("iframe");
    // The frame has no bridge to report through, so it posts its findings to this page, which
    // reports them in its place. The listener is added before the frame, so the message cannot
    // arrive unheard.
    run.serve("/index.html", page(R"JS(
window.addEventListener('message', (e) => report(e.data));
const frame = document.createElement('iframe');
frame.src = 'quovix://localhost/child.html';
document.body.appendChild(frame);
)JS"));
    // The frame has no bridge; it tries the message handler and the bridge scheme directly.
    run.serve("/child.html", R"(<!doctype html><html><body><script>
(async () => {
  const out = { bridge: typeof window.__QUOVIX_IPC__ };
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quovix;
  out.channel = !!channel;
  if (channel) {
    try { out.direct = { ok: await channel.postMessage('{"cmd":"ping","args":{}}') }; }
    catch (e) { out.direct = { err: String(e && e.message !== undefined ? e.message : e) }; }
  }
  try {
    const r = await fetch('quovix-ipc://localhost/ping', { method: 'POST', body: new Uint8Array(1) });
    out.fetch = { status: r.status };
  } catch (e) { out.fetch = { failed: true }; }
  parent.postMessage(out, '*');
})();
</script></body></html>)");
    run.on_report([&](const json&) { run.app().quit(); });
    run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
        ASSERT_TRUE(main) << main.error();
    });
    ASSERT_FALSE(run.timed_out());
    ASSERT_EQ(run.reports().size(), 1u);
    const json& out = run.reports()[0];
    EXPECT_EQ(out["bridge"], "undefined");
    // WebKit shows the message channel to every frame; the shell tells them apart.
    ASSERT_EQ(out["channel"], true) << out.dump();
    ASSERT_TRUE(out["direct"].contains("err")) << out.dump();
    // The refusal is a rejected promise whose text gives the reason. Looking for "top frame" makes
    // sure the call was turned away because of where it came from, and not because the message was
    // malformed.
    EXPECT_NE(out["direct"]["err"].get<std::string>().find("top frame"), std::string::npos);
    EXPECT_EQ(out["fetch"], json({{"status", 403}}));
    EXPECT_EQ(run.calls("ping"), 0) << "a refused call reached the handler";
}

// A page of another origin: an HTTP server on the loopback address that counts the requests it
// is sent and answers each with `body` as an HTML page (by default one that would report itself
// over the bridge).
constexpr const char* SELF_REPORTING_PAGE =
    "<!doctype html><html><body><script>window.__QUOVIX_IPC__ "
    "&& window.__QUOVIX_IPC__.invoke('report', {remote: true});"
    "</script>remote</body></html>";

// One thread serves one connection at a time. The test thread reads the counter and the port while
// it runs: the counter is atomic, the collected heads are behind a mutex, and the port and body
// are set before the thread starts and do not change afterwards.
class LoopbackServer {
public:
    // The address is zeroed, so port 0 is asked for and the system picks a free one, which
    // getsockname then reads back. If any step fails, no thread is started and the port stays 0;
    // the tests check for that before they use a URL.
    explicit LoopbackServer(std::string body = SELF_REPORTING_PAGE) : body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the socket is closed, since it still polls that descriptor; a
    // closed number could already belong to another file. The 20 ms poll limit in serve() is what
    // lets an idle server notice the flag soon.
    ~LoopbackServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    int requests() const { return requests_; }
    // The request heads received, for a failure's message.
    std::string seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // WebKit may open a connection ahead of a navigation it then refuses (a preconnect
            // that sends nothing); what counts is a request that was sent.
            pollfd reading{client, POLLIN, 0};
            char buffer[4096];
            // Waits up to 200 ms for the client to send something. A silent connection, one closed
            // by the peer and a failed read all give zero or less and are not counted. One read of
            // at most 4096 bytes is taken as the request.
            const ssize_t got =
                ::poll(&reading, 1, 200) > 0 ? ::recv(client, buffer, sizeof buffer, 0) : 0;
            if (got <= 0) {
                ::close(client);
                continue;
            }
            // Counted before the answer goes out, so a page that has received its answer is
            // already in the count.
            ++requests_;
            {
                std::lock_guard lock(mutex_);
                seen_ += std::string(buffer, static_cast<std::size_t>(got)) + "\n";
            }
            const std::string& body = body_;
            // The length is the body's size in bytes, and the connection is closed after one
            // answer, so the browser knows where the page ends and does not wait for more on the
            // same connection.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                       "Content-Length: " +
                                       std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body;
            (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::string seen_;
    std::thread thread_;
};

// A panel is never taken to another origin's page: not by its own link, script, frame or new
// window, nor by the program's navigate. It stays on its page, the remote server is not even
// asked, and the log names each refused address on one line.
TEST_F(ShellGui, APanelStaysOnItsPageWhenToldToGoToAnotherOrigin) {
    LoopbackServer server;
    ASSERT_GT(server.port(), 0) << "no loopback server";
    const std::string logs = temp_dir("logs");
    ASSERT_TRUE(logging::install(logs));
    GuiRun run("navigate");
    // Each way of leaving gets a path of its own, such as /link or /frame, so the log and the
    // server's request heads show which one was refused or let through. Dumped as JSON, the object
    // is also a valid JavaScript literal for the page.
    json remote;
    for (const char* name : {"link", "script", "frame", "window", "form", "refresh"})
        remote[name] = server.url(std::string("/") + name);
    run.serve("/index.html", page("const remote = " + remote.dump() + ";\n" + R"JS(
const frame = document.createElement('iframe');
frame.src = remote.frame;
document.body.appendChild(frame);
const meta = document.createElement('meta');
meta.httpEquiv = 'refresh';
meta.content = '0;url=' + remote.refresh;
document.head.appendChild(meta);
const opened = window.open(remote.window);
const form = document.createElement('form');
form.action = remote.form;
form.method = 'GET';
document.body.appendChild(form);
form.submit();
const link = document.createElement('a');
link.href = remote.link;
document.body.appendChild(link);
link.click();
location.href = remote.script;
// A navigation let through would replace this page before the report goes out.
setTimeout(() => report({ href: location.href, opened: opened === null ? 'null' : typeof opened }), 500);
)JS"));
    std::string url_after;
    int polls = 0;
    // A report holding "remote" can come only from the server's own page, which means that a
    // navigation got through. The run then ends at once, and the checks on the request count and
    // the reported address show the failure.
    run.on_report([&](const json& report) {
        if (report.contains("remote")) {
            run.app().quit();
            return;
        }
        ASSERT_TRUE(run.app().webview("main")->navigate(server.url("/native")));
        // The refusal comes before any request; give a navigation let through time to show.
        run.poll([&] {
            // The address is read on the 25th poll, roughly half a second after the navigate call.
            // Reading it at once would show the old page even if the new one was about to replace
            // it.
            if (++polls < 25) return false;
            url_after = run.app().webview("main")->url();
            run.app().quit();
            return true;
        });
    });
    run.run(
        [&](shell::App& app) {
            auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
            ASSERT_TRUE(main) << main.error();
        },
        std::chrono::seconds(15));
    // Flushed before the file is read, so entries still waiting to be written are not missed. The
    // logger is uninstalled before the checks, because an ASSERT that fails leaves the test at
    // that point.
    logging::flush();
    std::ifstream file(logging::file());
    std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    logging::uninstall();
    EXPECT_FALSE(run.timed_out());
    EXPECT_EQ(server.requests(), 0) << "the remote server was asked:\n" << server.seen();
    ASSERT_EQ(run.reports().size(), 1u);
    EXPECT_EQ(run.reports()[0]["href"], "quovix://localhost/index.html") << run.reports()[0];
    EXPECT_EQ(url_after, "quovix://localhost/index.html");
    // (window.open without a click is a popup WebKit blocks before asking; the form's submit
    // is overtaken by the link's navigation.)
    for (const char* path : {"/link", "/script", "/frame", "/native"})
        EXPECT_NE(log.find("refused: " + server.url(path)), std::string::npos)
            << path << " not named in the log:\n"
            << log;
}

// A plugin page of another origin, framed by the right side panel as the plugin host frames it:
// it loads (the panel's page sends no embedder policy and may frame http pages), but its calls
// through the bridge's message channel and scheme are refused and nothing runs; it cannot read
// the panel's page or storage. The panel itself is still kept from going to that origin.
TEST_F(ShellGui, APluginFrameInTheSidePanelLoadsButCannotCallTheProgram) {
    LoopbackServer server(R"(<!doctype html><html><body><script>
(async () => {
  const out = { bridge: typeof window.__QUOVIX_IPC__ };
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quovix;
  out.channel = !!channel;
  if (channel) {
    try { out.direct = { ok: await channel.postMessage('{"cmd":"touch","args":{}}') }; }
    catch (e) { out.direct = { err: String(e && e.message !== undefined ? e.message : e) }; }
  }
  try {
    const r = await fetch('quovix-ipc://localhost/touch', { method: 'POST', body: new Uint8Array(1) });
    out.fetch = { status: r.status };
  } catch (e) { out.fetch = { failed: true }; }
  try { out.parentDocument = typeof parent.document.body; } catch (e) { out.parentDocument = 'threw'; }
  try { out.parentStorage = typeof parent.localStorage; } catch (e) { out.parentStorage = 'threw'; }
  try { out.storage = typeof localStorage.length; } catch (e) { out.storage = 'threw'; }
  parent.postMessage({ plugin: out }, '*');
})();
</script>plugin</body></html>)");
    ASSERT_GT(server.port(), 0) << "no loopback server";
    const std::string logs = temp_dir("logs");
    ASSERT_TRUE(logging::install(logs));
    GuiRun run("plugin");
    // The command exists and would succeed, so a plugin call that got through would be answered
    // and counted. With an unknown command, a refusal could not be told from a missing handler.
    run.on_command("touch", [](ipc::Invocation& call) {
        call.reply(ipc::Reply::json("null"));
        return true;
    });
    const std::string values = "const plugin = " + json(server.url("/plugin")).dump() +
                               ";\nconst away = " + json(server.url("/top")).dump() + ";\n";
    // The sandbox list leaves out allow-same-origin, which gives the frame an opaque origin; the
    // blocked reads of the parent and of storage follow from that. The source check ignores
    // messages from other windows. The page tries to leave only after its report was answered, as
    // leaving at once could cut the report off.
    const std::string index = page(values + R"JS(
const frame = document.createElement('iframe');
frame.setAttribute('sandbox', 'allow-scripts allow-forms');
frame.setAttribute('referrerpolicy', 'no-referrer');
frame.setAttribute('allow', '');
window.addEventListener('message', (e) => {
  if (e.source !== frame.contentWindow || !e.data || !e.data.plugin) return;
  report({ ...e.data.plugin, isolated: window.crossOriginIsolated === true }).then(() => {
    location.href = away; // refused when its answer comes
  });
});
frame.src = plugin;
document.body.appendChild(frame);
)JS");
    run.serve("/index.html", index);
    const std::string panel = "quovix://localhost/index.html?panel=right";
    // The policy is worked out from the same `index` text that is served, so the two must stay one
    // string. The query handed to isolates_page matches the one in the `panel` address, so the
    // header fits the page that is opened.
    run.add_page_header("Content-Security-Policy",
                        schemes::page_security_policy(index, {}, !schemes::isolates_page("panel=right")));
    std::string url_after;
    int polls = 0;
    // The page's attempt to leave starts after this report is answered, so the address is read 25
    // polls later and not here. By then the navigation has either been refused or has replaced the
    // page.
    run.on_report([&](const json&) {
        run.poll([&] {
            if (++polls < 25) return false;
            url_after = run.app().webview("main")->url();
            run.app().quit();
            return true;
        });
    });
    run.run(
        [&](shell::App& app) {
            auto main = app.create_window(GuiRun::main_window(panel));
            ASSERT_TRUE(main) << main.error();
        },
        std::chrono::seconds(20));
    logging::flush();
    std::ifstream file(logging::file());
    std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    logging::uninstall();
    ASSERT_FALSE(run.timed_out()) << "the plugin never reported; server saw:\n" << server.seen();
    ASSERT_EQ(run.reports().size(), 1u);
    const json& out = run.reports()[0];
    EXPECT_EQ(out["bridge"], "undefined") << out;
    ASSERT_EQ(out["channel"], true) << out;
    ASSERT_TRUE(out["direct"].contains("err")) << out;
    EXPECT_NE(out["direct"]["err"].get<std::string>().find(
                  "IPC is only available to the top frame of the program's own pages"),
              std::string::npos)
        << out;
    // Looser than the plain iframe test, which demands 403: here the fetch may also fail outright,
    // and both count as refused. Only a 200 would mean that the command was answered.
    EXPECT_NE(out["fetch"], json({{"status", 200}})) << out;
    EXPECT_EQ(out["parentDocument"], "threw") << out;
    EXPECT_EQ(out["parentStorage"], "threw") << out;
    EXPECT_EQ(out["storage"], "threw") << "an opaque origin has no storage: " << out;
    EXPECT_EQ(out["isolated"], false) << out;
    EXPECT_EQ(run.calls("touch"), 0) << "a plugin's call reached the program";
    EXPECT_EQ(url_after, panel);
    EXPECT_NE(log.find("refused: " + server.url("/top")), std::string::npos) << log;
}

// Under the pages' security policy a page reaches no other origin and holds no frame: a fetch of
// the loopback server never leaves, and neither a same-origin frame nor a srcdoc one gets to run
// and borrow the top frame's bridge. The bridge's own raw fetches still go through.
TEST_F(ShellGui, ThePagePolicyKeepsOtherOriginsAndFramesOut) {
    LoopbackServer server;
    ASSERT_GT(server.port(), 0) << "no loopback server";
    GuiRun run("policy");
    // The page sends two bytes and gets three back, so a length of 3 proves that the answer came
    // from this handler and is not the request's own body returned.
    run.on_command("raw_back", [](ipc::Invocation& call) {
        call.reply(ipc::Reply::raw(ipc::Bytes{1, 2, 3}));
        return true;
    });
    // Both frames run this same text, one from a served file and one from srcdoc. Reaching the
    // parent's bridge would raise the "ping" count and post 'ran', so a success leaves a trace on
    // both sides.
    const std::string borrow =
        "parent.__QUOVIX_IPC__.invoke('ping').then(() => parent.postMessage('ran', '*'))";
    run.serve("/child.html",
              "<!doctype html><html><body><script>" + borrow + "</script></body></html>");
    const std::string values = "const remote = " + json(server.url("/fetch")).dump() +
                               ";\nconst borrow = " + json(borrow).dump() + ";\n";
    // The closing tag for the inline frame is joined from two parts, because the HTML parser would
    // otherwise end the outer script there. In no-cors mode a fetch that reaches the server
    // resolves even without permission to read the answer, so a rejection means that it did not
    // get through.
    const std::string index = page(values + R"JS(
const ran = [];
window.addEventListener('message', (e) => ran.push(String(e.data)));
const same = document.createElement('iframe');
same.src = 'quovix://localhost/child.html';
document.body.appendChild(same);
const inline = document.createElement('iframe');
inline.srcdoc = '<script>' + borrow + '</' + 'script>';
document.body.appendChild(inline);
(async () => {
  const out = {};
  try { await fetch(remote, { mode: 'no-cors' }); out.fetch = 'reached'; }
  catch (e) { out.fetch = 'refused'; }
  try { const raw = await window.__QUOVIX_IPC__.invoke('raw_back', new Uint8Array(2)); out.raw = raw.byteLength; }
  catch (e) { out.raw = String(e); }
  // A frame that ran would have called and posted by now.
  setTimeout(() => report({ ...out, ran }), 500);
})();
)JS");
    // Every page gets the policy of the index: its inline script runs, nothing else does.
    run.add_page_header("Content-Security-Policy", schemes::page_security_policy(index));
    run.serve("/index.html", index);
    run.on_report([&](const json&) { run.app().quit(); });
    run.run(
        [&](shell::App& app) {
            auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
            ASSERT_TRUE(main) << main.error();
        },
        std::chrono::seconds(15));
    ASSERT_FALSE(run.timed_out());
    ASSERT_EQ(run.reports().size(), 1u);
    const json& out = run.reports()[0];
    EXPECT_EQ(out["fetch"], "refused") << out;
    EXPECT_EQ(out["raw"], 3) << out;
    // An empty list says that no frame posted to the page. The count of "ping" calls is checked as
    // well, since a call could have been made even if its message came after the report.
    EXPECT_EQ(out["ran"], json::array()) << out;
    EXPECT_EQ(run.calls("ping"), 0) << "a frame borrowed the top frame's bridge";
    EXPECT_EQ(server.requests(), 0) << "the remote server was asked:\n" << server.seen();
}

TEST_F(ShellGui, PagesOfOtherSchemesGetNoBridge) {
    GuiRun run("scheme");
    // The scheme is registered before the run starts, so the first window can already open an
    // address under it. The page writes what it finds into its title, because without a bridge it
    // has no way to report.
    run.app().register_scheme("other", [](const shell::SchemeRequest&) {
        std::string html = R"(<!doctype html><html><body><script>
document.title = typeof window.__QUOVIX_IPC__;
</script></body></html>)";
        return shell::SchemeResponse{
            200, {{"Content-Type", "text/html"}}, {html.begin(), html.end()}};
    });
    std::string title;
    run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window("other://localhost/"));
        ASSERT_TRUE(main) << main.error();
        // Poll the page's title until its script has run.
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [&, poll] {
            app.webview("main")->evaluate_javascript(
                "document.title", [&, poll](shell::EvalResult r) {
                    // The result arrives as JSON text, so a title not yet set is a pair of quotes.
                    // That, or a failed evaluation, posts another try to the main loop, which
                    // leaves the page time to load between tries.
                    if (r && *r != "\"\"") {
                        title = *r;
                        app.quit();
                    } else {
                        runtime::post_main([poll] { (*poll)(); });
                    }
                });
        };
        (*poll)();
    });
    ASSERT_FALSE(run.timed_out());
    EXPECT_EQ(title, "\"undefined\"");
}

TEST_F(ShellGui, WindowStateRestoresMainAndNeverSavesEula) {
    // The run lives inside the lambda, so it is finished and destroyed before the saved file is
    // read. Resizing is not immediate: the poll waits until the window reports the new size, since
    // quitting earlier could save the old one.
    auto first_run = [&](shell::Size main_size) {
        GuiRun run("state");
        run.run([&](shell::App& app) {
            auto main = app.create_window(GuiRun::main_window());
            ASSERT_TRUE(main) << main.error();
            auto eula = app.create_window({"eula", "Licence", {900, 640}, {}, true});
            ASSERT_TRUE(eula) << eula.error();
            main->show();
            eula->show();
            main->set_size(main_size);
            eula->set_size({500, 400});
            // Let the resizes reach the display before quitting.
            run.poll([&app, main_size] {
                auto size = app.window("main")->size();
                if (size && *size == main_size) app.quit();
                return size && *size == main_size;
            });
        });
        EXPECT_FALSE(run.timed_out());
    };
    first_run({1000, 700});

    // A separate reader of the same file, so the values come from disk and not from the memory of
    // the finished run. The licence window was resized to 500 by 400 as well, yet it must have no
    // entry.
    shell::WindowStateFile saved(state_path(), {});
    saved.load();
    ASSERT_TRUE(saved.get("main")) << "nothing saved at " << state_path();
    EXPECT_EQ(saved.get("main")->width, 1000);
    EXPECT_EQ(saved.get("main")->height, 700);
    EXPECT_FALSE(saved.get("eula"));

    GuiRun second("state");
    shell::Size restored, eula_size;
    second.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window());
        ASSERT_TRUE(main) << main.error();
        // Read straight after creation, before the window is shown or resized, so 1000 by 700 can
        // come only from the saved state. The configured size of the main window is 1400 by 900,
        // as the first test shows.
        restored = main->size().value_or(shell::Size{});
        auto eula = app.create_window({"eula", "Licence", {900, 640}, {}, true});
        eula_size = eula->size().value_or(shell::Size{});
        app.quit();
    });
    EXPECT_EQ(restored, (shell::Size{1000, 700}));
    EXPECT_EQ(eula_size, (shell::Size{900, 640}));
}

// A state saved larger than the screen (9,000 px, from another monitor or a damaged file) opens
// at the monitor's size, on it.
TEST_F(ShellGui, AWindowStateLargerThanTheMonitorOpensAtTheMonitorsSize) {
    {
        shell::WindowStateFile huge(state_path(), {});
        // Both the size and the position lie beyond the screen, so the shell has to correct the
        // state, not just apply it. It is written before the run begins, because the window takes
        // its state when it is created.
        huge.put("main", {9000, 9000, -4000, 20000, false});
        ASSERT_TRUE(huge.save());
    }
    GuiRun run("state");
    shell::Size restored;
    GdkRectangle area{};
    run.run([&](shell::App& app) {
        // Asked inside the run, when the display is open. The work area leaves out panels and
        // docks, so the expected size is the room a window may really use on that monitor.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), 0, 0);
        ASSERT_NE(monitor, nullptr);
        gdk_monitor_get_workarea(monitor, &area);
        auto main = app.create_window(GuiRun::main_window());
        ASSERT_TRUE(main) << main.error();
        main->show();
        restored = main->size().value_or(shell::Size{});
        app.quit();
    });
    EXPECT_FALSE(run.timed_out());
    // A width of 0 would mean that the callback never got as far as the monitor. The next check
    // makes sure the planted state is wider than the screen, without which the test would prove
    // nothing.
    ASSERT_GT(area.width, 0);
    EXPECT_LT(area.width, 9000) << "the screen is larger than the saved state";
    EXPECT_EQ(restored, (shell::Size{area.width, area.height}));
}

// Starts this program again as a second launch of `app_id` in `cwd`; its exit status.
int launch_again(const std::string& app_id, const std::string& cwd,
                 const std::vector<std::string>& extra) {
    std::vector<std::string> args{self_path(), "--second-launch", app_id};
    args.insert(args.end(), extra.begin(), extra.end());
    // argv points into the strings in `args`, so `args` must be complete before the pointers are
    // taken and stay unchanged until the spawn. Adding a string later could move them. The closing
    // null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder is changed in the child only, so this process keeps its own working directory,
    // which is shared by all its threads.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // Blocks until the child ends, so callers must not be on the main loop. The result is the exit
    // status, or -1 when the child could not be started, could not be waited for or was ended by a
    // signal.
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ShellGui, SecondLaunchHandsItsArgumentsToTheFirstAndExits) {
    GuiRun run("single");
    // Links are resolved here because a process that asks for its working directory gets the
    // resolved path. Without this, a temporary folder behind a link would make the comparison at
    // the end fail.
    std::string cwd = fs::canonical(temp_dir("cwd")).string();
    std::vector<std::string> received;
    std::string received_cwd;
    // -2 means that the second launch has not ended yet. It differs from the -1 that launch_again
    // returns on failure, so a failed launch still ends the run and is reported by the status
    // check.
    int second_status = -2;
    bool got_args = false;
    std::thread launcher;
    // The arguments and the exit status may come in either order, so both callbacks call this and
    // the later one ends the run. Both run on the main loop, so the flags need no lock.
    auto maybe_quit = [&] {
        if (got_args && second_status != -2) run.app().quit();
    };
    run.app().on_second_launch([&](shell::App&, std::vector<std::string> args, std::string dir) {
        received = std::move(args);
        received_cwd = std::move(dir);
        got_args = true;
        maybe_quit();
    });
    run.run([&](shell::App& app) {
        ASSERT_TRUE(app.create_window(GuiRun::main_window()));
        // launch_again blocks until the second process exits, and that process needs this one's
        // main loop to take its arguments. Waiting on the main loop could leave each side waiting
        // for the other; the status is posted back instead.
        launcher = std::thread([&] {
            int status = launch_again(run.app_id(), cwd, {"model one.ifc", "--flag"});
            runtime::post_main([&, status] {
                second_status = status;
                maybe_quit();
            });
        });
    });
    launcher.join();
    ASSERT_FALSE(run.timed_out());
    EXPECT_EQ(second_status, 0);
    ASSERT_GE(received.size(), 3u);
    // Counted from the end, because what stands before the last two arguments is not checked here.
    // The space in the file name shows that the arguments cross as separate strings and are not
    // joined and split again.
    EXPECT_EQ(received[received.size() - 2], "model one.ifc");
    EXPECT_EQ(received.back(), "--flag");
    EXPECT_EQ(received_cwd, cwd);
}

// Without a compositor an uncovered part of the viewport shows nothing valid until someone draws
// it; the window's handlers must hear of each uncovering, and of nothing while all stays still.
TEST_F(ShellGui, UncoveringTheViewportIsReportedAndAStillViewportReportsNothing) {
    GuiRun run("expose");
    int exposed = 0; // main loop only
    // Each holds the exposure count at one point of the test, with -1 for a point not reached. The
    // skip near the end relies on this to tell a viewport of another kind from a failed run.
    int idle_from = -1, idle_after = -1, covered = -1, uncovered = -1;
    GtkWidget* cover = nullptr;
    int tick = 0, step = 0;
    run.run([&](shell::App& app) {
        shell::WindowConfig config{"main", "Quovix Desktop", {800, 600}, ""};
        config.webview = false;
        auto main = app.create_window(config);
        ASSERT_TRUE(main) << main.error();
        auto hosted = main->ensure_viewport_host();
        ASSERT_TRUE(hosted) << hosted.error();
        auto handles = main->viewport_handles();
        ASSERT_TRUE(handles) << handles.error();
        // Only an X window reports uncovering in the way tested here. On another kind the run ends
        // before the handler is added, which leaves `idle_from` at -1.
        if (handles->kind != shell::ViewportHandles::Kind::xlib) {
            app.quit();
            return;
        }
        // Added before the window is shown, so the first drawing is counted too. Step 0 below
        // waits for that first count before it starts measuring.
        ASSERT_TRUE(main->add_event_handler([&](const shell::WindowEvent& e) {
            if (e.kind == shell::WindowEvent::Kind::exposed) ++exposed;
            return false;
        }));
        ASSERT_TRUE(main->show());
        // A small state machine, moved on by polls of about 20 ms: settle, stay idle, lie covered,
        // be uncovered. `tick` is reset on entering each timed step, so every wait lasts its full
        // 25 polls.
        run.poll([&]() -> bool {
            ++tick;
            switch (step) {
            case 0: // mapped: drawn once, then left alone for half a second
                if (exposed == 0 || tick < 25) return false;
                idle_from = exposed;
                tick = 0;
                step = 1;
                return false;
            case 1:
                if (tick < 25) return false;
                idle_after = exposed;
                // A popup over the whole screen, as a menu or a dialog would lie over it.
                cover = gtk_window_new(GTK_WINDOW_POPUP);
                gtk_window_move(GTK_WINDOW(cover), 0, 0);
                gtk_window_set_default_size(GTK_WINDOW(cover), 4000, 3000);
                gtk_widget_show_all(cover);
                tick = 0;
                step = 2;
                return false;
            case 2:
                if (tick < 25) return false;
                // Counted after the cover has lain there for half a second, so exposures caused by
                // its arrival are left out. A count that rises after this point belongs to the
                // removal of the cover.
                covered = exposed;
                gtk_widget_destroy(cover);
                cover = nullptr;
                step = 3;
                return false;
            default:
                if (exposed == covered) return false; // the watchdog ends a run that never hears
                uncovered = exposed;
                run.app().quit();
                return true;
            }
        });
    });
    // Skips only when the run ended by itself without measuring. A run that timed out before the
    // first exposure also has -1 here, but it goes on to the next line and fails.
    if (idle_from < 0 && !run.timed_out()) GTEST_SKIP() << "the viewport is not an X window here";
    ASSERT_FALSE(run.timed_out()) << "exposed " << exposed << " times; covered at " << covered;
    EXPECT_EQ(idle_after, idle_from) << "a still viewport was reported as uncovered";
    EXPECT_GT(uncovered, covered);
}

} // namespace
} // namespace quovix::gui_test
