// The shell's test double behaves as the real shell does where the program can tell: unknown
// commands rejected with the shell's text, replies from other threads landing on the drained
// main loop, events recorded as the page would receive them, stale handles failing.
#include "base/runtime/runtime.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quovix::shell {
namespace {

// GoogleTest builds a new fixture object for each test, so labels, recorded events and handlers do
// not carry over from one test to the next.
class TestShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The poster is installed before anything else, because a test below replies through
        // runtime::post_main and waits for that work on this shell's loop.
        shell.install_main_poster();
        auto main = shell.app().create_window(
            {"main", "Quovix Desktop", {1400, 900}, "quovix://localhost/index.html", true});
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // window and web view labelled main.
        ASSERT_TRUE(main) << main.error();
    }
    TestShell shell;
};

TEST_F(TestShellFixture, UnhandledCommandsAreRejectedWithTheShellsText) {
    auto none = shell.invoke("main", "ping");
    ASSERT_TRUE(none->answered) << "no handler installed";
    EXPECT_EQ(none->reply.kind, ipc::Reply::Kind::error);
    // The reply text is JSON, so an error message is a JSON string and its quotes are part of the
    // expected text.
    EXPECT_EQ(none->reply.text, "\"Command ping not found\"");

    // The handler's return value says whether it took the call. On false the shell itself sends
    // the rejection, so a handler must leave an unknown command unanswered.
    shell.app().set_ipc_handler([](ipc::Invocation&& call) {
        if (call.command != "ping") return false;
        call.reply(ipc::Reply::json("\"pong\""));
        return true;
    });
    EXPECT_EQ(shell.invoke("main", "ping")->reply.text, "\"pong\"");
    // Command names are case-sensitive, and the rejection repeats the name as it was sent.
    auto other_case = shell.invoke("main", "Ping");
    EXPECT_EQ(other_case->reply.text, "\"Command Ping not found\"");
}

TEST_F(TestShellFixture, TheCallerIsTheCallingWebView) {
    ipc::Caller seen;
    ipc::Payload payload;
    std::vector<ipc::Header> headers;
    // The handler copies what it needs into locals of the test. They are captured by reference and
    // must outlive every invoke below.
    shell.app().set_ipc_handler([&](ipc::Invocation&& call) {
        seen = call.caller;
        payload = call.payload;
        headers = call.headers;
        call.reply(ipc::Reply::json("null"));
        return true;
    });
    ASSERT_TRUE(
        shell.app().create_child_webview("main", "surface", {0, 0, 200, 100}, "eula://localhost/"));
    shell.invoke("surface", "x", R"({"a":1})");
    EXPECT_EQ(seen.webview_label, "surface");
    EXPECT_EQ(seen.window_label, "main");
    EXPECT_EQ(seen.scheme, "eula");
    EXPECT_TRUE(seen.top_frame);
    EXPECT_EQ(std::get<ipc::JsonText>(payload).text, R"({"a":1})");

    shell.invoke_raw("main", "save_to_downloads", {1, 2, 3}, {{"x-filename", "a.txt"}});
    EXPECT_EQ(seen.scheme, "quovix");
    // A raw call carries the Bytes alternative of the payload, not JsonText. std::get throws if
    // the payload holds the other one, so this checks the kind as well as the content.
    EXPECT_EQ(std::get<ipc::Bytes>(payload), (ipc::Bytes{1, 2, 3}));
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].value, "a.txt");

    // invoke_as takes the caller as given, which lets the test present a call from an inner frame.
    shell.invoke_as({"main", "main", "quovix", false}, "x", ipc::JsonText{"{}"});
    EXPECT_FALSE(seen.top_frame);
}

TEST_F(TestShellFixture, RepliesFromOtherThreadsWaitForTheMainLoop) {
    std::thread worker;
    shell.app().set_ipc_handler([&](ipc::Invocation&& call) {
        // The reply is moved from the call into the thread and from there into the posted
        // function. Both lambdas are mutable, since captures of a const lambda could not be moved
        // from.
        worker = std::thread([reply = std::move(call.reply)]() mutable {
            runtime::post_main(
                [reply = std::move(reply)]() mutable { reply(ipc::Reply::json("\"done\"")); });
        });
        // Returning true without having replied is allowed: it claims the call, and the answer may
        // come later.
        return true;
    });
    auto call = shell.invoke("main", "slow");
    EXPECT_FALSE(call->answered);
    // After the join the worker has certainly posted its reply, so the next check shows that it is
    // queued and not merely late. The thread must also be joined before its object is destroyed,
    // or the program would terminate.
    worker.join();
    EXPECT_FALSE(call->answered) << "answered before the main loop ran";
    EXPECT_TRUE(shell.run_until([&] { return call->answered; }));
    EXPECT_EQ(call->reply.text, "\"done\"");
    EXPECT_EQ(call->replies, 1);
}

TEST_F(TestShellFixture, EventsAreRecordedAsThePageReceivesThem) {
    auto view = shell.app().webview("main");
    ASSERT_TRUE(view);
    view->emit("native-renderer-load", R"({"state":"loading","message":"a)"
                                       "\xE2\x80\xA8"
                                       R"(b\"c"})");
    view->emit("x", "null");
    // The expected payload is the text passed to emit, byte for byte: the raw U+2028 is back and
    // the backslash before the quote is kept. Whatever escaping the script needs must be undone
    // before the event is recorded.
    std::vector<RecordedEvent> expected{{"native-renderer-load",
                                         "{\"state\":\"loading\",\"message\":\"a\xE2\x80\xA8"
                                         "b\\\"c\"}"},
                                        {"x", "null"}};
    EXPECT_EQ(shell.events("main"), expected);
    EXPECT_EQ(shell.webview("main")->scripts.size(), 2u);
}

TEST_F(TestShellFixture, EvaluateAnswersOnTheMainLoop) {
    // The responder stands in for the page's script engine. An unexpected value plays the part of
    // a thrown exception and reaches the callback as an error.
    shell.set_eval_responder([](const std::string&, const std::string& source) -> EvalResult {
        if (source == "throw 1") return std::unexpected("1");
        return "42";
    });
    std::vector<EvalResult> results;
    auto view = shell.app().webview("main");
    view->evaluate_javascript("6*7", [&](EvalResult r) { results.push_back(std::move(r)); });
    view->evaluate_javascript("throw 1", [&](EvalResult r) { results.push_back(std::move(r)); });
    // Neither callback may run inside evaluate_javascript. Both hold a reference to results, which
    // therefore has to live until the drain.
    EXPECT_TRUE(results.empty());
    shell.drain();
    ASSERT_EQ(results.size(), 2u);
    // The answers arrive in the order of the calls, success first and error second.
    EXPECT_EQ(results[0], EvalResult("42"));
    EXPECT_EQ(results[1], EvalResult(std::unexpected("1")));
}

TEST_F(TestShellFixture, WindowsByLabel) {
    auto main = shell.app().window("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->visible()) << "windows are created hidden";
    EXPECT_EQ(main->size().value(), (Size{1400, 900}));
    EXPECT_EQ(main->title(), "Quovix Desktop");
    ASSERT_TRUE(main->show());
    EXPECT_TRUE(shell.window("main")->visible);
    ASSERT_TRUE(main->focus());
    EXPECT_TRUE(shell.window("main")->focused);

    // Creation fails for a label in use, for an empty label, and for a child whose parent window
    // does not exist.
    auto again = shell.app().create_window({"main", "Again", {10, 10}, {}, true});
    EXPECT_FALSE(again) << "a second window with the same label";
    EXPECT_FALSE(shell.app().create_window({"", "No label", {10, 10}, {}, true}));
    EXPECT_FALSE(shell.app().create_child_webview("nowhere", "v", {0, 0, 1, 1}, ""));

    // Closing the window takes its web view along. The handle object stays valid to call, but
    // exists() turns false and operations on it report failure.
    ASSERT_TRUE(main->close());
    EXPECT_FALSE(main->exists());
    EXPECT_FALSE(main->show()) << "a stale handle must fail, not act";
    EXPECT_FALSE(shell.app().webview("main"));
    EXPECT_EQ(shell.closed_windows(), std::vector<std::string>{"main"});
}

TEST_F(TestShellFixture, SchemesAreFetchedWithPathAndQuery) {
    SchemeRequest seen;
    shell.app().register_scheme("eula", [&](const SchemeRequest& request) {
        // The request is only lent to the handler by reference, so it is copied for the checks
        // after the fetch.
        seen = request;
        return SchemeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, {'o', 'k'}};
    });
    auto response = shell.fetch("eula://localhost/x?y#z");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, (ipc::Bytes{'o', 'k'}));
    // The address x?y#z splits into path /x and query y. The question mark belongs to neither, and
    // the fragment does not show up in the query.
    EXPECT_EQ(seen.path, "/x");
    EXPECT_EQ(seen.query, "y");
    EXPECT_EQ(seen.method, "GET");
    // An address without a path is served as the root, so a handler sees / and not an empty path.
    ASSERT_TRUE(shell.fetch("eula://localhost"));
    EXPECT_EQ(seen.path, "/");
    EXPECT_FALSE(shell.fetch("other://localhost/"));
}

TEST_F(TestShellFixture, ReadyAndSecondLaunchReachTheirHooks) {
    std::vector<std::string> args;
    std::string cwd;
    bool ready = false;
    shell.app().on_ready([&](App&) { ready = true; });
    shell.app().on_second_launch([&](App&, std::vector<std::string> a, std::string dir) {
        args = std::move(a);
        cwd = std::move(dir);
    });
    // Here run returns instead of blocking, and the ready hook has been called by then.
    EXPECT_EQ(shell.app().run(0, nullptr), 0);
    EXPECT_TRUE(ready);
    // The path with a space stays one argument, and the working directory is handed over
    // separately.
    shell.second_launch({"quovix-desktop", "/m/a b.ifc"}, "/work");
    EXPECT_EQ(args, (std::vector<std::string>{"quovix-desktop", "/m/a b.ifc"}));
    EXPECT_EQ(cwd, "/work");
}

TEST_F(TestShellFixture, RestartRunsItsCallbacksAndKeepsTheStartsArguments) {
    std::vector<std::string> order;
    shell.app().on_before_restart([&] { order.push_back("saves"); });
    shell.app().on_before_restart([&] { order.push_back("log"); });
    std::string program = "quovix-desktop", model = "/m/a b.ifc";
    // argv points into the two strings above, so they have to stay alive and unchanged while it is
    // in use.
    char* argv[] = {program.data(), model.data()};
    EXPECT_EQ(shell.app().run(2, argv), 0);

    shell.set_restart_failure("no bus");
    EXPECT_EQ(shell.app().restart(), std::unexpected(std::string("no bus")));
    // A restart that fails must leave no trace: no callback has run and none is recorded.
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(shell.restarts().empty());

    shell.set_restart_failure(std::nullopt);
    EXPECT_TRUE(shell.app().restart());
    // The callbacks ran in the order they were registered, and once each, although restart was
    // called twice.
    EXPECT_EQ(order, (std::vector<std::string>{"saves", "log"}));
    ASSERT_EQ(shell.restarts().size(), 1u);
    // The restart repeats the arguments given to run, program name included.
    EXPECT_EQ(shell.restarts()[0], (std::vector<std::string>{"quovix-desktop", "/m/a b.ifc"}));
}

// What the surfaces over the viewer window rely on, as the real shell does it (its own test is
// in tests/gui): a child made hidden with its scripts, read back in physical pixels at the
// window's scale, shown, focused, destroyed with its label free again.
TEST_F(TestShellFixture, ChildWebViewsAreMadeHiddenAndReadBackInPhysicalPixels) {
    WindowConfig viewer{"native-renderer", "Quovix", {1400, 900}, "", true};
    // This window has no web view filling it, so the surface created below is a child of a bare
    // window.
    viewer.webview = false;
    viewer.always_on_top = true;
    ASSERT_TRUE(shell.app().create_window(viewer));
    // With scale 2 each logical number doubles when read back: the child's 10, 20, 300, 200
    // becomes 20, 40, 600, 400, and the window's 1400 by 900 becomes 2800 by 1800.
    shell.set_scale("native-renderer", 2);
    ChildWebViewConfig config{"native-renderer",
                              "surface",
                              {10, 20, 300, 200},
                              "quovix://localhost/index.html",
                              true,
                              true,
                              {"a();", "b();"}};
    auto view = shell.app().create_child_webview(config);
    ASSERT_TRUE(view) << view.error();
    const RecordedWebView* recorded = shell.webview("surface");
    EXPECT_FALSE(view->visible());
    EXPECT_TRUE(recorded->created_hidden);
    EXPECT_TRUE(recorded->transparent);
    EXPECT_EQ(recorded->init_scripts, (std::vector<std::string>{"a();", "b();"}));
    EXPECT_EQ(view->physical_bounds(), (Rect{20, 40, 600, 400}));
    EXPECT_EQ(shell.app().window("native-renderer")->physical_inner_size(), (Size{2800, 1800}));
    EXPECT_TRUE(shell.window("native-renderer")->always_on_top);
    ASSERT_TRUE(shell.app().window("native-renderer")->set_always_on_top(false));
    EXPECT_FALSE(shell.window("native-renderer")->always_on_top);

    ASSERT_TRUE(view->show());
    ASSERT_TRUE(view->focus());
    EXPECT_TRUE(view->visible());
    EXPECT_TRUE(shell.webview("surface")->focused);
    ASSERT_TRUE(view->hide());
    EXPECT_FALSE(shell.webview("surface")->focused) << "a hidden view loses the keyboard";
    // A window's own web view cannot be destroyed through its handle, whereas the child made above
    // can.
    EXPECT_FALSE(shell.app().window("main")->webview().destroy()) << "the filling view stays";
    ASSERT_TRUE(view->destroy());
    EXPECT_FALSE(view->exists());
    EXPECT_FALSE(view->show());
    EXPECT_EQ(shell.destroyed_webviews(), (std::vector<std::string>{"surface"}));
    EXPECT_TRUE(shell.app().create_child_webview(config)) << "the label is free again";
}

TEST_F(TestShellFixture, TheOpenDialogIsAnsweredFromTheLoopAndTheMainThreadIsKnown) {
    // The responder builds its answer from the request, so the path /m/a.ifc below also shows that
    // the title arrived.
    shell.set_open_dialog_responder([](const OpenDialogRequest& request) {
        return OpenDialogResult(std::vector<std::string>{"/m/" + request.title});
    });
    std::optional<OpenDialogResult> answer;
    shell.app().choose_open_paths({"a.ifc", true, {{"IFC", {"ifc"}}}, "main"},
                                  [&](OpenDialogResult r) { answer = std::move(r); });
    EXPECT_FALSE(answer) << "answered from the loop, not inside the call";
    shell.drain();
    // The three tests peel off one layer each: the callback has run, the result is not an error,
    // and it holds a list of paths.
    ASSERT_TRUE(answer && *answer && **answer);
    EXPECT_EQ(***answer, (std::vector<std::string>{"/m/a.ifc"}));
    ASSERT_EQ(shell.open_dialogs().size(), 1u);
    EXPECT_TRUE(shell.open_dialogs()[0].multiple);

    EXPECT_TRUE(shell.app().on_main_thread());
    // The flag starts as true, so the check fails if the thread never writes it. The join makes it
    // safe to read.
    bool elsewhere = true;
    std::thread([&] { elsewhere = shell.app().on_main_thread(); }).join();
    EXPECT_FALSE(elsewhere);
}

// No fixture is needed here, since the exclusions can be set on a shell without windows.
TEST(WindowStateExclusions, AlwaysHoldEula) {
    TestShell shell;
    shell.app().set_window_state_exclusions({"native-sun"});
    // A list without eula gets it added at the front. The list below already has it, so it keeps
    // its order and gains no duplicate.
    EXPECT_EQ(shell.app().backend().hooks().state_exclusions,
              (std::vector<std::string>{"eula", "native-sun"}));
    shell.app().set_window_state_exclusions({"native-sun", "eula"});
    EXPECT_EQ(shell.app().backend().hooks().state_exclusions,
              (std::vector<std::string>{"native-sun", "eula"}));
}

} // namespace
} // namespace quovix::shell
