// The native viewer's input on the real shell under Xvfb, driven with xdotool as a user would:
// what reaches the renderer's inbox for presses, drags, held keys, other keyboard layouts and
// typing in a panel's field. The viewport's X window is made as the renderer makes it (its
// handles asked for from the renderer thread); the renderer is the recording one, and the
// records the handlers send are taken where they enter the inbox.
//
// Then the viewport's tools on a sample model in the program's renderer on lavapipe: a click
// in section pick mode on a wall, and marquee drags over half of it.
#include "gui_harness.hpp"
#include "native_viewer_run.hpp"

#include "../support/env_support.hpp"
#include "../support/recording_renderer.hpp"
#include "../support/packing_bridge.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "app/native_startup/startup.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/platform/native_input.hpp"
#include "state/renderer_settings/store.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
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

// Blocks until the shell command ends, its output thrown away. Callers ignore the returned status,
// so a tool that failed shows only as an expectation that is not met. Chained xdotool actions go
// in one command, so one process carries them out in order.
int run_tool(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Shared between the input sink, which adds, and the driving thread, which reads. Both readers
// hand out a vector of their own, so no caller holds a reference into the guarded one once the
// lock is released.
class Inbox {
public:
    void add(NativeInput event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Empties the inbox as it reads it, so each step of the test judges only what arrived since
    // the step before.
    std::vector<NativeInput> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    // Copies and leaves the events in place: a polled condition can look many times and the later
    // take() still gets everything.
    std::vector<NativeInput> peek() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<NativeInput> events_;
};

// Picks the events of one kind out of the variant, in arrival order, so index 0 is the first of
// that kind and size() counts that kind alone.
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
    // One last look after the deadline, so that an event which came during the final 20 ms sleep
    // still counts. It also means the condition is tried at least once, even with a limit of zero.
    return done(inbox.peek());
}

// The main thread runs the shell's loop while a second thread plays the user. Each step sends
// input with xdotool, waits for its effect, then takes the inbox, so the steps must stay in this
// order: an event left behind by one would be counted in the next.
TEST(NativeViewerGui, ViewportInputReachesTheRendererAsAUserGivesIt) {
    if (!have("xdotool") || !have("setxkbmap")) GTEST_SKIP() << "xdotool or setxkbmap missing";
    env_test::ScopedEnv layout_env("QUOVIX_NATIVE_LAYOUT", "app");
    env_test::ScopedEnv renderer_env("QUOVIX_NATIVE_RENDERER", "1");
    startup::testing::reset();
    GuiRun run("nativeinput");
    run.serve("/index.html", PANEL_PAGE);

    Inbox inbox;
    // The sink keeps a reference to the local inbox, which is why an empty sink is put in its
    // place before the test returns.
    platform::linux::testing::set_input_sink([&inbox](NativeInput e) { inbox.add(std::move(e)); });
    // The viewport's native window as the renderer's surface request makes it, on the main loop.
    startup::testing::set_renderer_factory([](const shell::Window& window, const layout::Layout&) {
        // The handles are asked for on the main loop while this thread blocks for the answer. Run
        // on the main loop itself, the wait would hold up the very task it waits for. The task
        // carries its own Window object because this function may give up after 15 s and return
        // before the task has run.
        auto [reply, answer] = runtime::oneshot<bool>();
        runtime::post_main([w = shell::Window(window), reply = std::move(reply)]() mutable {
            reply.send(w.viewport_handles().has_value());
        });
        std::expected<std::unique_ptr<native_renderer::RendererOps>, std::string> made =
            std::make_unique<native_renderer::test::RecordingRenderer>();
        // A timeout and a window without handles both come out as false here, and both turn the
        // recording renderer into an error.
        if (!answer.wait_for(15s).value_or(false))
            made = std::unexpected(std::string("no viewport window"));
        return made;
    });

    // Guards typed and left_loaded, which the report handler writes and the driving thread polls.
    std::mutex reports_mutex;
    std::vector<std::string> typed;
    bool left_loaded = false;
    run.on_report([&](const nlohmann::json& r) {
        std::lock_guard lock(reports_mutex);
        const std::string panel = r.value("panel", "");
        // All panels are served the same page and differ only in their query string, so the
        // reports of the others are dropped here. Without this, another panel's load could be
        // taken for the left one's.
        if (panel.find("panel=left") == std::string::npos) return;
        if (r.contains("loaded")) left_loaded = true;
        if (r.contains("value")) typed.push_back(r["value"].get<std::string>());
    });

    // Needs no lock: only the driving thread appends, through expect, and the list is read after
    // that thread is joined.
    std::vector<std::string> failures;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    };
    std::thread driver;
    run.run(
        [&](shell::App& app) {
            // A failed ASSERT leaves only this lambda, before the driver is made. The join further
            // down therefore checks joinable() first.
            auto started = startup::start(app);
            ASSERT_TRUE(started) << started.error();
            // A thread of its own, because the steps sleep and wait. On the main loop they would
            // stop the shell from handling the very input and posted tasks they wait for.
            driver = std::thread([&] {
                // Runs a task on the main loop and waits up to 5 s for it to finish. To be called
                // from the driving thread only; from the main loop it would wait for itself.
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
                    // Up to 500 looks 20 ms apart, about 10 s. The inner block releases the lock
                    // before the sleep, so the report handler can get in between looks.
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
                // Gives the layout time to move before positions are used: the points below count
                // on the panel covering x from 0 to 404.
                std::this_thread::sleep_for(500ms);
                // Where the viewer window is (no window manager: normally the screen's corner).
                std::istringstream where(output_of("xdotool search --onlyvisible --name '^Quovix' "
                                                   "getwindowgeometry --shell 2>/dev/null"));
                // Both stay 0 when xdotool finds no window, which is the screen's corner. If
                // several windows match, the last one printed wins.
                int ox = 0, oy = 0;
                for (std::string line; std::getline(where, line);) {
                    if (line.starts_with("X=")) ox = std::stoi(line.substr(2));
                    if (line.starts_with("Y=")) oy = std::stoi(line.substr(2));
                }
                // Turns window pixels into the screen position xdotool wants. With the window at
                // 10, 20, at(700, 400) gives "710 420". The events are checked in window pixels,
                // so the origin does not enter the expected values.
                auto at = [&](int x, int y) {
                    return std::to_string(ox + x) + " " + std::to_string(oy + y);
                };
                const std::string panel = at(200, 400); // the open left panel: 0..404
                const std::string inside = at(700, 400);
                const std::string over_panel = at(200, 300);
                // Drops whatever came in during startup and the opening of the panel, so the first
                // step starts from an empty inbox.
                inbox.take();

                // A press on the panel, released over the viewport: nothing of it is sent.
                run_tool("xdotool mousemove " + panel + " mousedown 1 mousemove " + inside +
                         " mouseup 1");
                // Nothing is expected to arrive, so there is no event to wait for; a fixed pause
                // gives a wrongly sent button time to show up.
                std::this_thread::sleep_for(400ms);
                expect(of<NativeInput::Button>(inbox.take()).empty(),
                       "a press outside released inside sends no button");

                // A drag from the viewport over the panel keeps its motion and its release.
                run_tool("xdotool mousemove " + inside + " mousedown 1 mousemove " + at(650, 380) +
                         " mousemove " + over_panel + " mouseup 1");
                // The release is the drag's last action, so once two buttons are in, the motions
                // sent ahead of it are in the inbox too and one take() gets the whole drag.
                expect(wait_until(inbox,
                                  [](const auto& events) {
                                      return of<NativeInput::Button>(events).size() >= 2;
                                  }),
                       "the drag's press and release arrive");
                {
                    const auto events = inbox.take();
                    const auto buttons = of<NativeInput::Button>(events);
                    // The size is tested first, which keeps the two indexes in range. The release
                    // at x = 200 lies over the open panel, so it arrives only if the viewport
                    // keeps the pointer for the whole drag.
                    expect(buttons.size() == 2 && buttons[0].pressed && !buttons[1].pressed &&
                               buttons[0].x == 700.0f && buttons[1].x == 200.0f,
                           "the drag's press at 700 and release at 200");
                    bool dragged_over_panel = false;
                    // One motion with the left button held and x below 404 is enough; how many
                    // motions a drag yields is not fixed.
                    for (const auto& m : of<NativeInput::Motion>(events))
                        dragged_over_panel = dragged_over_panel || (m.left && m.x < 404.0f);
                    expect(dragged_over_panel, "the drag's motion over the panel arrives");
                }

                // A held letter repeats, the repeats flagged.
                run_tool("xdotool keydown a sleep 1.2 keyup a");
                // Waits for the first key-up, since the number of repeats in 1.2 s depends on the
                // display's repeat settings and cannot be given in advance.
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
                    // Looks at everything between the first and the last key. Writing i + 1 <
                    // size() rather than i < size() - 1 keeps an empty list from wrapping round to
                    // a huge unsigned bound.
                    for (std::size_t i = 1; i + 1 < keys.size(); ++i)
                        repeats += keys[i].down && keys[i].repeat && keys[i].key == 0x41;
                    // With 5 keys, indexes 1 to 3 must all be flagged repeats, so repeats has to
                    // be 3 = 5 - 2. The size check comes first because front(), back() and the
                    // subtraction need a list that is not empty.
                    expect(keys.size() >= 3 && keys.front().down && !keys.front().repeat &&
                               keys.front().key == 0x41 && repeats == keys.size() - 2 &&
                               !keys.back().down,
                           "a held A sends 0x41, repeats flagged, then its release (" +
                               std::to_string(keys.size()) + " keys)");
                }

                // BackSpace and Delete send the same code.
                run_tool("xdotool key BackSpace key Delete");
                // Four events: a press and a release for each of the two keys.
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
                // setxkbmap changes the layout of the whole display, not of one window, so it is
                // put back for the typing step that follows.
                run_tool("setxkbmap us");
                expect(wait_until(inbox,
                                  [](const auto& events) {
                                      return of<NativeInput::Key>(events).size() >= 2;
                                  }),
                       "the AZERTY key arrives");
                {
                    const auto keys = of<NativeInput::Key>(inbox.take());
                    // 0x51 is the letter Q: the code follows the key's place on the keyboard, not
                    // the letter the layout gives it. Sending by letter would give 0x41 as in the
                    // held key step.
                    expect(!keys.empty() && keys.front().key == 0x51,
                           "under setxkbmap fr the key A sends 0x51");
                }

                // Typing in a panel's field: the viewport loses the keyboard once, then nothing.
                run_tool("xdotool mousemove " + at(40, 70) + " click 1");
                // The click has to move the keyboard focus into the field before typing starts, or
                // the first letters would go elsewhere.
                std::this_thread::sleep_for(400ms);
                run_tool("xdotool type xy");
                const bool typed_in_field = [&] {
                    for (int i = 0; i < 250; ++i) {
                        {
                            std::lock_guard lock(reports_mutex);
                            // The page reports the field's full value after each input, "x" and
                            // then "xy", so only the latest report is compared.
                            if (!typed.empty() && typed.back() == "xy") return true;
                        }
                        std::this_thread::sleep_for(20ms);
                    }
                    return false;
                }();
                expect(typed_in_field, "the field receives \"xy\"");
                {
                    // Everything since the French layout step, the click into the field included.
                    // Exactly one FocusLost means the loss is neither missed nor sent again for
                    // each typed letter.
                    const auto events = inbox.take();
                    expect(of<NativeInput::FocusLost>(events).size() == 1,
                           "one FocusLost for the one loss");
                    expect(of<NativeInput::Key>(events).empty(),
                           "typing in the field sends no key");
                }

                // The last step, on the main loop: the renderer is told to shut down before the
                // loop is asked to quit.
                post_and_wait([&app] {
                    (void)native_renderer::api::send_render(
                        native_renderer::RenderCommand{native_renderer::command::Shutdown{}});
                    app.quit();
                });
            });
        },
        120s);
    // The driver uses this function's locals by reference, and destroying a std::thread that is
    // still joinable ends the process. The join also makes failures ready to read.
    if (driver.joinable()) driver.join();
    platform::linux::testing::set_input_sink({});
    startup::testing::reset();
    EXPECT_FALSE(run.timed_out());
    for (const auto& failure : failures) ADD_FAILURE() << failure;
}

// ---- the tools on a sample model ---------------------------------------------------------

namespace fs = std::filesystem;
namespace nr = native_renderer;

constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// Has to match the logged line word for word, and its figures are those of VIEW_X, VIEW_W and
// VIEW_H below. A change to the application layout means changing both.
constexpr const char* FIRST_FRAME_LINE =
    "native renderer first frame presented in centre viewport: x=44 width=1312 height=776";
// Relative to the directory named by QUOVIX_TEST_IFC_DIR; the test is skipped when it is not
// there.
constexpr const char* HOUSE_FILE = "real-models/IfcOpenHouse_IFC4.ifc";
constexpr const char* BLANK_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>panel</title></head>"
    "<body style=\"margin:0;background:#e8e8e8\"></body></html>";
// The viewport in the 1400 x 900 application layout, in window pixels.
constexpr int VIEW_X = 44;
// The viewport ends at y = 92 + 776 = 868, above the bottom of the 900 px window, and at x = 44 +
// 1312 = 1356, short of its 1400 px width.
constexpr int VIEW_Y = 92;
constexpr int VIEW_W = 1312;
constexpr int VIEW_H = 776;

// Where one element shows facing the camera: the window pixels whose ray hits it on a face
// turned towards -Y, and their bounds.
struct Facing {
    // The id as the raycast gives it, local to the model. The model's offset has to be added
    // before it is compared with ids in the hub's selection.
    std::uint32_t entity = 0;
    std::vector<std::array<int, 2>> pixels;
    // The bounds start inside out, so the first pixel sets all four: a first hit at (54, 102)
    // gives x0 = x1 = 54 and y0 = y1 = 102.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// The element with the most front-facing hits on a 20 px grid over the viewport.
std::optional<Facing> widest_front_face() {
    std::map<std::uint32_t, Facing> seen;
    // Samples sit 10 px in from the edge: x from 54 to 1354 and y from 102 to 862, which is 66 x
    // 39 = 2574 rays for each call.
    for (int y = VIEW_Y + 10; y < VIEW_Y + VIEW_H; y += 20)
        for (int x = VIEW_X + 10; x < VIEW_X + VIEW_W; x += 20) {
            const auto info = nr::api::raycast(float(x), float(y));
            // Skips a failed call, a ray that hits nothing, and a face turned away. For a unit
            // normal, -0.99 allows about 8 degrees off the -Y direction.
            if (!info || !*info || (*info)->normal[1] > -0.99f) continue;
            Facing& f = seen[(*info)->entity];
            f.entity = (*info)->entity;
            f.pixels.push_back({x, y});
            f.x0 = std::min(f.x0, x);
            f.x1 = std::max(f.x1, x);
            f.y0 = std::min(f.y0, y);
            f.y1 = std::max(f.y1, y);
        }
    std::optional<Facing> best;
    for (auto& [entity, f] : seen)
        if (!best || f.pixels.size() > best->pixels.size()) best = f;
    return best;
}

// Merges the list in "multi" with the single "selectedId" into one set, so an id held in both
// counts once. A selection that is missing or not an object gives an empty set, and entries that
// are not integers, such as null, are passed over.
std::set<std::int64_t> selected_ids(panel_state::SharedState& hub) {
    const auto value = hub.with_hub([](panel_state::StateHub& h) { return h.value("selection"); });
    std::set<std::int64_t> ids;
    if (!value || !value->is_object()) return ids;
    for (const auto& id : value->value("multi", nlohmann::json::array()))
        if (id.is_number_integer()) ids.insert(id.get<std::int64_t>());
    if (const auto id = value->find("selectedId"); id != value->end() && id->is_number_integer())
        ids.insert(id->get<std::int64_t>());
    return ids;
}

// Drives the tools from end to end: real mouse input goes in, and the result is read from the
// hub's state and from the colours on the screen. The marquee part reuses the wall and the clicked
// pixel found for the section pick, so the view must not move in between.
TEST(NativeViewerGui, AFacePickPlacesASectionAndAMarqueeOverHalfAWallSelectsItCrossingOnly) {
    const char* dir = std::getenv("QUOVIX_TEST_IFC_DIR");
    const fs::path model = fs::path(dir ? dir : "") / HOUSE_FILE;
    // With the variable unset or empty, the path above is only the relative file name; testing dir
    // first keeps such a file in the current directory from being picked up.
    if (!dir || !*dir || !fs::exists(model)) GTEST_SKIP() << "the sample model is not there";
    if (!fs::exists(LAVAPIPE_ICD)) GTEST_SKIP() << "no Vulkan driver (lavapipe is not installed)";
    for (const char* tool : {"xdotool", "import", "identify", "convert"})
        if (!have(tool)) GTEST_SKIP() << tool << " missing";
    ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 0);
    ::setenv("LP_NUM_THREADS", "2", 0);
    env_test::ScopedEnv layout_env("QUOVIX_NATIVE_LAYOUT", "app");
    env_test::ScopedEnv renderer_env("QUOVIX_NATIVE_RENDERER", "1");
    env_test::ScopedEnv theme_env(std::string(startup::START_THEME_ENV), "dark");
    const std::string bytes = read_file(model);

    const fs::path work = temp_dir("nativetools");
    const fs::path config = work / "config";
    fs::create_directories(config);
    eula::testing::reset_flag_store();
    eula::init_flag_store(config);
    nr::device::testing::reset_blocked_backends();
    renderer_settings::StoredSettings stored;
    stored.unlit = true;
    {
        // The braces end the lock as soon as the settings are saved, so it is not held while the
        // viewer runs.
        std::lock_guard lock(renderer_settings::SETTINGS_WRITE_LOCK);
        ASSERT_TRUE(renderer_settings::save_settings(stored));
    }
    ASSERT_TRUE(logging::install(work / "logs"));
    const fs::path shots = fs::temp_directory_path() / "quovix-native-frames";
    fs::create_directories(shots);

    startup::testing::reset();
    GuiRun run("nativetools");
    run.serve("/index.html", BLANK_PAGE);
    run.app().set_window_state_path((work / "window-state.json").string());
    auto hub = panel_state::manage(run.app());
    // Registered before the viewer runs, because the record supplies both the id the model is
    // loaded under and the offset that turns its entities into hub ids.
    auto record = panel_state::register_federation_model(*hub, model.string(), "house.ifc", 1.0,
                                                         100000, false);
    ASSERT_TRUE(record) << record.error();
    // Index 0 becomes id 1. The load and the release at the end of the test must use this same id.
    const std::uint32_t model_id = record->model_index + 1;
    // An absent value becomes an empty object, so the lookups with defaults below can be made
    // without a check.
    const auto tools_value = [&] {
        return hub->with_hub([](panel_state::StateHub& h) { return h.value("native.tools"); })
            .value_or(nlohmann::json::object());
    };
    // An absent mode becomes null, which equals no mode name, so the waits simply go on polling.
    const auto nav_mode = [&] {
        return hub->with_hub([](panel_state::StateHub& h) { return h.value("native.navMode"); })
            .value_or(nlohmann::json());
    };

    // An early return inside the lambda leaves only the steps; the clean-up after the call still
    // runs. Failures gather in the ViewerRun and are reported at the end.
    const ViewerRun ran = run_native_viewer(run, FIRST_FRAME_LINE, {}, [&](ViewerRun& out) {
        test_support::BridgeOptions options;
        options.path = model.string();
        options.model_id = model_id;
        const auto loaded = test_support::load_through_bridge(bytes, options);
        // Loaded means all of it: a result came back, its report has no failure, the final message
        // is there and that message carries no error.
        if (!out.expect(loaded && !loaded->report.failure && loaded->done && !loaded->done->error,
                        "the house loads"))
            return;
        std::optional<std::array<int, 2>> origin;
        // The condition also stores the origin it finds, and every screen position below is built
        // from it.
        if (!out.expect(
                wait_for([&] { return (origin = window_origin(1400, 900)).has_value(); }, 30s),
                "the 1400 x 900 viewer window is on the screen"))
            return;
        const auto screen_at = [&](int x, int y) {
            return std::to_string((*origin)[0] + x) + " " + std::to_string((*origin)[1] + y);
        };
        // The front elevation, the walls facing the camera.
        out.expect(nr::api::tool("view_front").has_value(), "view_front is taken");
        std::optional<Facing> wall;
        out.expect(wait_for(
                       [&] {
                           // Scans again on each try, because the view may still be changing after
                           // view_front. At least 8 hits on the 20 px grid are asked for, so that
                           // a sliver of an element is not taken for the wall.
                           wall = widest_front_face();
                           return wall && wall->pixels.size() >= 8;
                       },
                       60s),
                   "a wall faces the camera in the front view");
        if (!wall) return;
        // From the model's own numbering to the hub's: with an offset of 1000, entity 37 would be
        // 1037.
        const std::int64_t wall_id = record->offset + wall->entity;

        // A click on the wall in section pick mode: a plane through it with its own normal.
        out.expect(nr::api::tool("section_pick").has_value(), "section_pick is taken");
        // The mode must have arrived before the click, or the click would be handled under the
        // mode before it.
        out.expect(wait_for([&] { return nav_mode() == "section_pick"; }, 10s),
                   "the mode is section_pick");
        // Taken from the list of real hits, not from the centre of the bounds, which could fall in
        // an opening of the wall.
        const std::array<int, 2> on_wall = wall->pixels[wall->pixels.size() / 2];
        // Cast before the click, through the same pixel, to give the normal and the point the
        // plane should end up with.
        const auto hit = nr::api::raycast(float(on_wall[0]), float(on_wall[1]));
        run_tool("xdotool mousemove " + screen_at(on_wall[0], on_wall[1]) + " click 1");
        // The return to select is the sign that the click was dealt with; the tools' state is read
        // only after it.
        out.expect(wait_for([&] { return nav_mode() == "select"; }, 20s),
                   "the mode is select after the face pick");
        const nlohmann::json tools = tools_value();
        out.expect(tools.value("sectionEnabled", false) && tools.value("arbitrary", false),
                   "the pick places an arbitrary plane: " + tools.dump());
        // The loop indexes both arrays of a const object, where a missing key must not be looked
        // up, so their presence is checked first.
        if (hit && *hit && tools.value("normal", nlohmann::json()).is_array() &&
            tools.value("point", nlohmann::json()).is_array()) {
            const nr::RayInfo& h = **hit;
            for (int a = 0; a < 3; ++a) {
                out.expect(std::abs(tools["normal"][a].get<double>() - h.normal[a]) < 1e-4,
                           "the plane's normal is the face's: " + tools.dump());
                out.expect(std::abs(tools["point"][a].get<double>() - h.point[a]) < 1e-3,
                           "the plane passes through the clicked point: " + tools.dump());
            }
        }

        // Marquee drags over the wall's left half, from above it to below it.
        out.expect(nr::api::tool("marquee").has_value(), "marquee is taken");
        out.expect(wait_for([&] { return nav_mode() == "marquee"; }, 10s), "the mode is marquee");
        // Starts 14 px outside the wall but at least 2 px inside the viewport, since a press
        // beyond its edge would not reach the tool. A wall starting at x = 54 would give 40, which
        // is raised to 46.
        const int left = std::max(wall->x0 - 14, VIEW_X + 2);
        // The middle of the wall's bounds: a wall from 300 to 900 gives 600, so the rectangle
        // covers its left part and leaves the right part out.
        const int half = (wall->x0 + wall->x1) / 2;
        const int top = std::max(wall->y0 - 14, VIEW_Y + 2);
        // Held at or above y = 92 + 776 - 2 = 866: a wall reaching 862 would give 876 and is cut
        // back to 866.
        const int bottom = std::min(wall->y1 + 14, VIEW_Y + VIEW_H - 2);
        // Passes through the midpoint with the button down, so there is motion before the end
        // point is reached. The order of the corners matters: the direction across decides between
        // crossing and window.
        const auto drag = [&](int x0, int y0, int x1, int y1) {
            run_tool("xdotool mousemove " + screen_at(x0, y0) + " mousedown 1 mousemove " +
                     screen_at((x0 + x1) / 2, (y0 + y1) / 2) + " mousemove " + screen_at(x1, y1) +
                     " mouseup 1");
        };
        // The wall's colour where it was clicked, unselected; the highlight comes back through
        // the hub's selection.
        const auto colour = [&](const char* name) -> std::optional<Rgb8> {
            // A capture that fails gives no colour, which the waits below treat as not ready yet,
            // so they try again.
            const auto screen = capture(shots / name);
            if (!screen) return std::nullopt;
            return screen->at((*origin)[0] + on_wall[0], (*origin)[1] + on_wall[1]);
        };
        // The largest difference in any one channel: (100, 100, 100) against (103, 90, 100) gives
        // 10.
        const auto distance = [](const Rgb8& a, const Rgb8& b) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a[c] - b[c]));
            return d;
        };
        // The reference once two captures agree: right after the face pick the frame may still
        // be one drawn while the effects were paused, a shade off the settled wall.
        std::optional<Rgb8> plain;
        out.expect(wait_for(
                       [&] {
                           // Keeps the previous capture before taking a new one. On the first pass
                           // there is none, so at least two are needed, and a failed capture
                           // starts the comparison over.
                           const std::optional<Rgb8> before = plain;
                           plain = colour("gui-tools-front.png");
                           return before && plain && distance(*before, *plain) <= 1;
                       },
                       20s),
                   "the wall's unselected colour settles");
        out.expect(plain.has_value(), "the screen is captured");
        drag(half, top, left, bottom); // right to left: crossing
        out.expect(wait_for([&] { return selected_ids(*hub).contains(wall_id); }, 20s),
                   "a crossing over half the wall selects it");
        if (plain)
            out.expect(wait_for(
                           [&] {
                               // More than 20 counts as highlighted and, after the next drag, at
                               // most 3 as plain again. The gap between the two limits keeps small
                               // shade differences from passing for either state.
                               const auto now = colour("gui-marquee-crossing.png");
                               return now && distance(*now, *plain) > 20;
                           },
                           20s),
                       "the crossing's wall shows highlighted");
        // The same rectangle as before with its horizontal direction reversed, so only the
        // direction can account for a different result.
        drag(left, top, half, bottom); // left to right: window
        // The crossing left the wall selected, so its absence shows that this drag has replaced
        // the selection.
        out.expect(wait_for([&] { return !selected_ids(*hub).contains(wall_id); }, 20s),
                   "a window over half the wall leaves it out");
        if (plain)
            out.expect(wait_for(
                           [&] {
                               const auto now = colour("gui-marquee-window.png");
                               return now && distance(*now, *plain) <= 3;
                           },
                           20s),
                       "the wall shows unselected again");
    });
    startup::testing::reset();
    panel_state::unmanage(run.app());
    // The entity index is shared beyond this test, so the model's entries are taken out under the
    // id it was loaded with.
    nr::entities::shared_entity_index()->write()->release_model(model_id);
    logging::uninstall();
    renderer_settings::set_active(std::nullopt);
    nr::device::testing::reset_blocked_backends();
    eula::testing::reset_flag_store();
    EXPECT_FALSE(run.timed_out());
    // GTEST_SKIP returns from the test, so it comes after all the clean-up above; placed earlier,
    // it would leave the logging, settings and entity state behind for whatever runs next.
    if (ran.skipped) GTEST_SKIP() << "no usable Vulkan driver: " << ran.made_error.value_or("");
    for (const auto& failure : ran.failures) ADD_FAILURE() << failure;
}

} // namespace
} // namespace quovix::gui_test
