// The native viewer's input on the real shell under Xvfb, driven with xdotool as a user would:
// what reaches the renderer's inbox for presses, drags, held keys, other keyboard layouts and
// typing in a panel's field. The viewport's X window is made as the renderer makes it (its
// handles asked for from the renderer thread); the renderer is the recording one, and the
// records the handlers send are taken where they enter the inbox.
#include "gui_harness.hpp"

#include "../env_support.hpp"
#include "../recording_renderer.hpp"
#include "native_renderer/layout.hpp"
#include "native_renderer/startup.hpp"
#include "platform/native_input.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

namespace quovix::gui_test {
namespace {

using native_renderer::NativeInput;
namespace startup = native_renderer::startup;
namespace layout = native_renderer::layout;
using namespace std::chrono_literals;

// Every panel's page: a text field at the top left, reporting what is typed into it.
constexpr const char* PANEL_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>panel</title></head>"
    "<body style=\"margin:0\"><input id=\"f\" style=\"position:absolute;left:10px;top:10px;"
    "width:200px;height:24px\"><script>\n"
    "const report = (o) => window.__QUOVIX_IPC__.invoke('report', o);\n"
    "document.getElementById('f').addEventListener('input',"
    " (e) => report({panel: location.search, value: e.target.value}));\n"
    "report({panel: location.search, loaded: true});\n"
    "</script></body></html>";

int run_tool(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class Inbox {
public:
    void add(NativeInput event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<NativeInput> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    std::vector<NativeInput> peek() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<NativeInput> events_;
};

template <class T>
std::vector<T> of(const std::vector<NativeInput>& events) {
    std::vector<T> out;
    for (const auto& e : events)
        if (auto* v = std::get_if<T>(&e.event)) out.push_back(*v);
    return out;
}

// Waits (on the driving thread) until `done` holds for what arrived, or 5 s.
bool wait_until(const Inbox& inbox,
                const std::function<bool(const std::vector<NativeInput>&)>& done,
                std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(inbox.peek())) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done(inbox.peek());
}

TEST(NativeViewerGui, ViewportInputReachesTheRendererAsAUserGivesIt) {
    if (!have("xdotool") || !have("setxkbmap")) GTEST_SKIP() << "xdotool or setxkbmap missing";
    env_test::ScopedEnv layout_env("QUOVIX_NATIVE_LAYOUT", "app");
    env_test::ScopedEnv renderer_env("QUOVIX_NATIVE_RENDERER", "1");
    startup::testing::reset();
    GuiRun run("nativeinput");
    run.serve("/index.html", PANEL_PAGE);

    Inbox inbox;
    platform::linux::testing::set_input_sink([&inbox](NativeInput e) { inbox.add(std::move(e)); });
    // The viewport's native window as the renderer's surface request makes it, on the main loop.
    startup::testing::set_renderer_factory([](const shell::Window& window, const layout::Layout&) {
        auto [reply, answer] = runtime::oneshot<bool>();
        runtime::post_main([w = shell::Window(window), reply = std::move(reply)]() mutable {
            reply.send(w.viewport_handles().has_value());
        });
        std::expected<std::unique_ptr<native_renderer::RendererOps>, std::string> made =
            std::make_unique<native_renderer::test::RecordingRenderer>();
        if (!answer.wait_for(15s).value_or(false))
            made = std::unexpected(std::string("no viewport window"));
        return made;
    });

    std::mutex reports_mutex;
    std::vector<std::string> typed;
    bool left_loaded = false;
    run.on_report([&](const nlohmann::json& r) {
        std::lock_guard lock(reports_mutex);
        const std::string panel = r.value("panel", "");
        if (panel.find("panel=left") == std::string::npos) return;
        if (r.contains("loaded")) left_loaded = true;
        if (r.contains("value")) typed.push_back(r["value"].get<std::string>());
    });

    std::vector<std::string> failures;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    };
    std::thread driver;
    run.run(
        [&](shell::App& app) {
            auto started = startup::start(app);
            ASSERT_TRUE(started) << started.error();
            driver = std::thread([&] {
                auto post_and_wait = [](std::function<void()> task) {
                    auto [reply, answer] = runtime::oneshot<bool>();
                    runtime::post_main(
                        [task = std::move(task), reply = std::move(reply)]() mutable {
                            task();
                            reply.send(true);
                        });
                    (void)answer.wait_for(5s);
                };
                const bool loaded = [&] {
                    for (int i = 0; i < 500; ++i) {
                        {
                            std::lock_guard lock(reports_mutex);
                            if (left_loaded) return true;
                        }
                        std::this_thread::sleep_for(20ms);
                    }
                    return false;
                }();
                expect(loaded, "the left panel's page loads");
                post_and_wait([&app] { (void)layout::set_panel(app, "left", true); });
                std::this_thread::sleep_for(500ms);
                // Where the viewer window is (no window manager: normally the screen's corner).
                std::istringstream where(output_of("xdotool search --onlyvisible --name '^Quovix' "
                                                   "getwindowgeometry --shell 2>/dev/null"));
                int ox = 0, oy = 0;
                for (std::string line; std::getline(where, line);) {
                    if (line.starts_with("X=")) ox = std::stoi(line.substr(2));
                    if (line.starts_with("Y=")) oy = std::stoi(line.substr(2));
                }
                auto at = [&](int x, int y) {
                    return std::to_string(ox + x) + " " + std::to_string(oy + y);
                };
                const std::string panel = at(200, 400); // the open left panel: 0..404
                const std::string inside = at(700, 400);
                const std::string over_panel = at(200, 300);
                inbox.take();

                // A press on the panel, released over the viewport: nothing of it is sent.
                run_tool("xdotool mousemove " + panel + " mousedown 1 mousemove " + inside +
                         " mouseup 1");
                std::this_thread::sleep_for(400ms);
                expect(of<NativeInput::Button>(inbox.take()).empty(),
                       "a press outside released inside sends no button");

                // A drag from the viewport over the panel keeps its motion and its release.
                run_tool("xdotool mousemove " + inside + " mousedown 1 mousemove " + at(650, 380) +
                         " mousemove " + over_panel + " mouseup 1");
                expect(wait_until(inbox,
                                  [](const auto& events) {
                                      return of<NativeInput::Button>(events).size() >= 2;
                                  }),
                       "the drag's press and release arrive");
                {
                    const auto events = inbox.take();
                    const auto buttons = of<NativeInput::Button>(events);
                    expect(buttons.size() == 2 && buttons[0].pressed && !buttons[1].pressed &&
                               buttons[0].x == 700.0f && buttons[1].x == 200.0f,
                           "the drag's press at 700 and release at 200");
                    bool dragged_over_panel = false;
                    for (const auto& m : of<NativeInput::Motion>(events))
                        dragged_over_panel = dragged_over_panel || (m.left && m.x < 404.0f);
                    expect(dragged_over_panel, "the drag's motion over the panel arrives");
                }

                // A held letter repeats, the repeats flagged.
                run_tool("xdotool keydown a sleep 1.2 keyup a");
                expect(wait_until(inbox,
                                  [](const auto& events) {
                                      for (const auto& k : of<NativeInput::Key>(events))
                                          if (!k.down) return true;
                                      return false;
                                  }),
                       "the held key's release arrives");
                {
                    const auto keys = of<NativeInput::Key>(inbox.take());
                    std::size_t repeats = 0;
                    for (std::size_t i = 1; i + 1 < keys.size(); ++i)
                        repeats += keys[i].down && keys[i].repeat && keys[i].key == 0x41;
                    expect(keys.size() >= 3 && keys.front().down && !keys.front().repeat &&
                               keys.front().key == 0x41 && repeats == keys.size() - 2 &&
                               !keys.back().down,
                           "a held A sends 0x41, repeats flagged, then its release (" +
                               std::to_string(keys.size()) + " keys)");
                }

                // BackSpace and Delete send the same code.
                run_tool("xdotool key BackSpace key Delete");
                expect(wait_until(inbox,
                                  [](const auto& events) {
                                      return of<NativeInput::Key>(events).size() >= 4;
                                  }),
                       "BackSpace and Delete arrive");
                {
                    const auto keys = of<NativeInput::Key>(inbox.take());
                    bool same = keys.size() == 4;
                    for (const auto& k : keys) same = same && k.key == 0x2E;
                    expect(same, "BackSpace and Delete both send 0x2E");
                }

                // Under a French layout the key labelled A is the key at Q's place.
                run_tool("setxkbmap fr");
                run_tool("xdotool key a");
                run_tool("setxkbmap us");
                expect(wait_until(inbox,
                                  [](const auto& events) {
                                      return of<NativeInput::Key>(events).size() >= 2;
                                  }),
                       "the AZERTY key arrives");
                {
                    const auto keys = of<NativeInput::Key>(inbox.take());
                    expect(!keys.empty() && keys.front().key == 0x51,
                           "under setxkbmap fr the key A sends 0x51");
                }

                // Typing in a panel's field: the viewport loses the keyboard once, then nothing.
                run_tool("xdotool mousemove " + at(40, 70) + " click 1");
                std::this_thread::sleep_for(400ms);
                run_tool("xdotool type xy");
                const bool typed_in_field = [&] {
                    for (int i = 0; i < 250; ++i) {
                        {
                            std::lock_guard lock(reports_mutex);
                            if (!typed.empty() && typed.back() == "xy") return true;
                        }
                        std::this_thread::sleep_for(20ms);
                    }
                    return false;
                }();
                expect(typed_in_field, "the field receives \"xy\"");
                {
                    const auto events = inbox.take();
                    expect(of<NativeInput::FocusLost>(events).size() == 1,
                           "one FocusLost for the one loss");
                    expect(of<NativeInput::Key>(events).empty(),
                           "typing in the field sends no key");
                }

                post_and_wait([&app] {
                    (void)native_renderer::api::send_render(
                        native_renderer::RenderCommand{native_renderer::command::Shutdown{}});
                    app.quit();
                });
            });
        },
        120s);
    if (driver.joinable()) driver.join();
    platform::linux::testing::set_input_sink({});
    startup::testing::reset();
    EXPECT_FALSE(run.timed_out());
    for (const auto& failure : failures) ADD_FAILURE() << failure;
}

} // namespace
} // namespace quovix::gui_test
