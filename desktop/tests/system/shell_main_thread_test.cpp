// The thread rule: the shell's windows and web views, and the script values behind them, are
// touched from the main loop's thread only. A call from any other thread is reported at the call
// (by default it aborts in this build), and a call from the main thread is not.
#include "system/shell/main_thread.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quovix::shell {
namespace {

// What the breach handler heard; the handler is a plain function, so it reaches this global.
std::mutex g_mutex;
std::vector<std::string> g_breaches;

void record_breach(std::string_view what) {
    std::lock_guard lock(g_mutex);
    g_breaches.emplace_back(what);
}

std::vector<std::string> take_breaches() {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_breaches, {});
}

// Marks the test's thread as the main loop's and records breaches instead of aborting.
class ThreadRule : public ::testing::Test {
protected:
    void SetUp() override {
        take_breaches();
        mark_main_thread();
        previous_ = set_thread_rule_breach(record_breach);
    }
    void TearDown() override {
        set_thread_rule_breach(previous_);
        forget_main_thread();
    }
    static void off_main(const std::function<void()>& fn) { std::thread(fn).join(); }

private:
    ThreadRuleBreach previous_ = nullptr;
};

TEST_F(ThreadRule, OnlyTheMarkedThreadPasses) {
    EXPECT_TRUE(is_main_thread());
    require_main_thread("probe on main");
    EXPECT_TRUE(take_breaches().empty());

    bool main_there = true;
    off_main([&] {
        main_there = is_main_thread();
        require_main_thread("probe off main");
    });
    EXPECT_FALSE(main_there);
    EXPECT_EQ(take_breaches(), std::vector<std::string>{"probe off main"});

    // A thread marked later takes the role over: the old one breaks the rule from then on.
    off_main([] {
        mark_main_thread();
        require_main_thread("probe on the new main");
    });
    require_main_thread("probe on the old main");
    EXPECT_EQ(take_breaches(), std::vector<std::string>{"probe on the old main"});

    // With no thread marked (the unit tests' own shell never marks one) every thread passes.
    forget_main_thread();
    off_main([] { require_main_thread("probe, nothing marked"); });
    EXPECT_TRUE(take_breaches().empty());
}

// Every way the program reaches a window or a web view through the shell is checked: the table
// names the call and the name its breach carries.
TEST_F(ThreadRule, TheShellsCallsAreCheckedWhereverTheyComeFrom) {
    TestShell shell;
    App& app = shell.app();
    ASSERT_TRUE(app.create_window({"main", "Quovix", {800, 600}, "quovix://localhost/index.html"}));
    take_breaches(); // made on the main thread: nothing to report

    struct Case {
        const char* name;
        std::function<void(App&)> call;
    };
    const std::vector<Case> cases = {
        {"WebView::evaluate_javascript",
         [](App& a) { a.webview("main")->evaluate_javascript("1", {}); }},
        {"WebView::emit", [](App& a) { a.webview("main")->emit("e", "{}"); }},
        {"WebView::navigate", [](App& a) { (void)a.webview("main")->navigate("about:blank"); }},
        {"WebView::set_bounds",
         [](App& a) {
             (void)a.webview("main")->set_bounds({0, 0, 1, 1});
         }},
        {"Window::set_size",
         [](App& a) {
             (void)a.window("main")->set_size({640, 480});
         }},
        {"Window::set_title", [](App& a) { (void)a.window("main")->set_title("t"); }},
        {"App::webview_labels", [](App& a) { (void)a.webview_labels(); }},
        {"App::create_window",
         [](App& a) {
             (void)a.create_window({"other", "Other", {300, 200}, "about:blank"});
         }},
    };
    for (const Case& c : cases) {
        // Looked up on the main thread, so that only the call itself is off it.
        auto view = app.webview("main");
        auto window = app.window("main");
        ASSERT_TRUE(view && window);
        c.call(app);
        EXPECT_TRUE(take_breaches().empty()) << c.name << " on the main thread";

        off_main([&] {
            // The helper's own look-ups (App::webview, App::window) are breaches too; the call
            // named must be among what was heard.
            c.call(app);
        });
        const std::vector<std::string> heard = take_breaches();
        EXPECT_NE(std::ranges::find(heard, c.name), heard.end())
            << c.name << " off the main thread was not reported";
    }
}

// The default handler stops a sanitizer or debug build at the offending call, with its name.
TEST(ThreadRuleDeath, ABreachAbortsAtTheCallInCheckedBuilds) {
    if (!thread_rule_breach_aborts()) GTEST_SKIP() << "a release build only logs a breach";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            mark_main_thread();
            std::thread([] { require_main_thread("jsc_value_to_json"); }).join();
        },
        "thread rule broken: jsc_value_to_json called off the main loop's thread");
}

} // namespace
} // namespace quovix::shell
