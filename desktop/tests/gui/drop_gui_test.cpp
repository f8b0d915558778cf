// Files dragged from another program onto the real shell under Xvfb: a drag source in a process
// of its own (this program with "--drag-source"), the pointer driven with xdotool, the drop on
// the main window's web view or on the native viewport. The shell's handler hears enter, over and
// drop with the local paths only, and the page hears "shell://drag-drop" in its own pixels, while
// WebKit never navigates to the dropped file. On the native viewport a file the viewer does not
// open is named in an error notice.
#include "gui_harness.hpp"

#include "models/native_files/file_drop.hpp"
#include "models/native_files/open_queue.hpp"
#include "base/runtime/runtime.hpp"
#include "state/panel_state/shared_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quovix::gui_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = shell::DropEvent::Kind;

constexpr const char* DROP_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head>"
    "<body style=\"margin:0\"><script>\n"
    "const report = (o) => window.__QUOVIX_IPC__.invoke('report', o);\n"
    "window.__QUOVIX_IPC__.listen('shell://drag-drop', (p) => report({drag: p}));\n"
    "report({loaded: location.href});\n"
    "</script></body></html>";

pid_t spawn_source(int x, int y, const std::vector<std::string>& uris) {
    std::vector<std::string> args{self_path(), "--drag-source", std::to_string(x),
                                  std::to_string(y)};
    args.insert(args.end(), uris.begin(), uris.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Where the drop lands: on the main window's own web view (the web viewer), or on the native
// viewport of a window without one, beside a child web view lower down (the native viewer).
struct DropCase {
    const char* name;
    bool viewport;
    const char* page_label; // the web view that shows the page
    double page_y;          // where the page hears the drop's y: less its web view's top
};

TEST(DropGui, FilesDraggedFromAnotherProgramReachTheHandlerAndThePage) {
    if (!have("xdotool")) GTEST_SKIP() << "xdotool missing";
    const fs::path dir = temp_dir("drop");
    const fs::path model = dir / "my house.ifc";
    { std::ofstream(model) << "ISO-10303-21;\n"; }
    const std::string model_uri = "file://" + (dir / "my%20house.ifc").string();

    for (const DropCase& c : {DropCase{"web view", false, "main", 70},
                              DropCase{"native viewport", true, "strip", 70 - 200}}) {
        SCOPED_TRACE(c.name);
        GuiRun run("drop");
        run.serve("/index.html", DROP_PAGE);
        std::mutex mutex;
        std::vector<shell::DropEvent> heard;
        std::vector<json> page_drags;
        bool loaded = false;
        std::string final_url;
        run.on_report([&](const json& r) {
            std::lock_guard lock(mutex);
            if (r.contains("loaded")) loaded = true;
            if (r.contains("drag")) page_drags.push_back(r["drag"]);
        });
        pid_t source = -1;
        std::jthread pointer;
        int status = run.run(
            [&](shell::App& app) {
                shell::WindowConfig config{
                    "main", "Quovix drop", {400, 300}, "quovix://localhost/index.html", true};
                config.webview = !c.viewport;
                auto main = app.create_window(config);
                ASSERT_TRUE(main) << main.error();
                if (c.viewport) {
                    // As the native viewer makes it: the viewport's native X window, and a
                    // strip of page along the bottom.
                    ASSERT_TRUE(main->viewport_handles());
                    shell::ChildWebViewConfig strip;
                    strip.window_label = "main";
                    strip.label = "strip";
                    strip.bounds = {0, 200, 400, 100};
                    strip.url = "quovix://localhost/index.html";
                    ASSERT_TRUE(app.create_child_webview(strip));
                }
                ASSERT_TRUE(
                    main->set_drop_handler([&app, &heard, &mutex](const shell::DropEvent& e) {
                        {
                            std::lock_guard lock(mutex);
                            heard.push_back(e);
                        }
                        native_files::handle_drop(app, "main", e, std::nullopt);
                    }));
                ASSERT_TRUE(main->show());
                run.poll([&] {
                    std::lock_guard lock(mutex);
                    if (!loaded) return false;
                    source = spawn_source(450, 0, {model_uri, "https://example.com/b.ifc"});
                    // The pointer, as a user's hand: press on the source, move out slowly past
                    // the drag threshold, over the main window, and let go.
                    pointer = std::jthread([] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                        std::string script = "xdotool mousemove 500 50 sleep 0.3 mousedown 1";
                        for (int x = 490; x >= 300; x -= 10)
                            script += " sleep 0.05 mousemove " + std::to_string(x) + " 60";
                        script += " sleep 0.3 mousemove 290 70 sleep 0.5 mouseup 1";
                        (void)std::system(script.c_str());
                    });
                    return true;
                });
                run.poll([&] {
                    std::lock_guard lock(mutex);
                    const bool dropped = std::ranges::any_of(
                        heard, [](const shell::DropEvent& e) { return e.kind == Kind::drop; });
                    const bool page_dropped = std::ranges::any_of(
                        page_drags, [](const json& p) { return p.value("type", "") == "drop"; });
                    if (!dropped || !page_dropped) return false;
                    final_url = app.webview(c.page_label)->url();
                    app.quit();
                    return true;
                });
            },
            std::chrono::seconds(40));
        if (source > 0) {
            int child = 0;
            if (waitpid(source, &child, WNOHANG) == 0) kill(source, SIGTERM);
            waitpid(source, &child, 0);
        }
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(run.timed_out());

        std::lock_guard lock(mutex);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front().kind, Kind::enter);
        const std::vector<std::string> local{model.string()};
        for (const auto& e : heard) EXPECT_EQ(e.paths, local); // the web address never counts
        const auto& last = heard.back();
        EXPECT_EQ(last.kind, Kind::drop);
        EXPECT_NEAR(last.x, 290, 3);
        EXPECT_NEAR(last.y, 70, 3);
        EXPECT_TRUE(std::ranges::none_of(heard, [](const auto& e) {
            return e.kind == Kind::leave;
        })) << "the leave before a drop must not reach the handler";

        ASSERT_FALSE(page_drags.empty());
        EXPECT_EQ(page_drags.front()["type"], "enter");
        EXPECT_EQ(page_drags.back()["type"], "drop");
        EXPECT_EQ(page_drags.back()["paths"], json::array({model.string()}));
        EXPECT_NEAR(page_drags.back()["x"].get<double>(), 290, 3);
        EXPECT_NEAR(page_drags.back()["y"].get<double>(), c.page_y, 3);
        EXPECT_EQ(final_url, "quovix://localhost/index.html"); // not navigated to the file
    }
}

// A text file dragged onto the native viewport by a user's hand: the viewer opens nothing and
// says why in the hub's notice, as an error the status strip keeps.
TEST(DropGui, ATextFileDroppedOnTheNativeViewportIsNamedWithItsReason) {
    if (!have("xdotool")) GTEST_SKIP() << "xdotool missing";
    const fs::path dir = temp_dir("drop-refused");
    const fs::path notes = dir / "notes.txt";
    { std::ofstream(notes) << "meeting notes\n"; }
    GuiRun run("drop-refused");
    run.serve("/index.html", DROP_PAGE);
    auto state = panel_state::manage(run.app());
    state->set_emitter([](const panel_state::Change&) {});
    auto notice = [&] {
        return state->with_hub(
            [](panel_state::StateHub& hub) { return hub.value("notice").value_or(nullptr); });
    };
    std::atomic<bool> loaded = false;
    run.on_report([&](const json& r) {
        if (r.contains("loaded")) loaded = true;
    });
    pid_t source = -1;
    std::jthread pointer;
    json seen = nullptr;
    int status = run.run(
        [&](shell::App& app) {
            shell::WindowConfig config{"main", "Quovix drop", {400, 300}};
            config.webview = false; // the native viewer's window: its viewport, a strip below
            auto main = app.create_window(config);
            ASSERT_TRUE(main) << main.error();
            ASSERT_TRUE(main->viewport_handles());
            shell::ChildWebViewConfig strip{
                "main", "strip", {0, 200, 400, 100}, "quovix://localhost/index.html"};
            ASSERT_TRUE(app.create_child_webview(strip));
            ASSERT_TRUE(native_files::install_file_drop(
                app, *main, native_files::NativeDrop{[] {
                    return std::optional(shell::Rect{0, 0, 400, 200});
                }}));
            ASSERT_TRUE(main->show());
            run.poll([&] {
                if (!loaded) return false;
                source = spawn_source(450, 0, {"file://" + notes.string()});
                pointer = std::jthread([] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    std::string script = "xdotool mousemove 500 50 sleep 0.3 mousedown 1";
                    for (int x = 490; x >= 300; x -= 10)
                        script += " sleep 0.05 mousemove " + std::to_string(x) + " 60";
                    script += " sleep 0.3 mousemove 200 70 sleep 0.5 mouseup 1";
                    (void)std::system(script.c_str());
                });
                return true;
            });
            run.poll([&] {
                seen = notice();
                if (seen.is_null()) return false;
                app.quit();
                return true;
            });
        },
        std::chrono::seconds(40));
    if (source > 0) {
        int child = 0;
        if (waitpid(source, &child, WNOHANG) == 0) kill(source, SIGTERM);
        waitpid(source, &child, 0);
    }
    panel_state::unmanage(run.app());
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(run.timed_out());
    EXPECT_EQ(seen["text"],
              "Not opened: notes.txt: " + std::string(native_files::NATIVE_OPEN_REQUIRES));
    EXPECT_EQ(seen["level"], "error");
}

} // namespace
} // namespace quovix::gui_test
