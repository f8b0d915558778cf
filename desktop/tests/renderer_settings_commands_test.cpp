// The renderer settings commands as the settings page calls them, through the shell's test
// double and the dispatcher, against a fake renderer thread that answers, fails, stalls or has
// stopped: what lands in the file, what reaches the renderer, what is published, and how a
// failed refresh or acknowledgement is rolled back.
#include "lib/async_bodies/async_bodies.hpp"
#include "lib/async_bodies/seams.hpp"
#include "lib/ipc/dispatcher.hpp"
#include "native_renderer/api.hpp"
#include "panel_state/shared_state.hpp"
#include "renderer_settings/commands.hpp"
#include "renderer_settings_support.hpp"
#include "shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace quovix::renderer_settings_test {
namespace {

using namespace quovix::renderer_settings;
using Json = nlohmann::json;
namespace api = native_renderer::api;
namespace command = native_renderer::command;
using native_renderer::RenderCommand;

// Gives the shortest text that reads back as the same float: 0.66f becomes "0.66" and 1.0f becomes
// "1". The expected messages can so be written as plain literals. Going through a double would
// print the digits of the float's rounding error as well.
std::string number(float v) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, end);
}

// How the fake renderer treats a command that waits for an answer.
enum class Answer { ok, fail, stall };

// A renderer thread: takes the commands off its inbox, notes each as text and answers the
// waiting ones as told. `on_refresh` runs before a refresh is answered (the real renderer
// rebuilds, records itself and publishes there).
class FakeRenderer {
public:
    // The first argument governs refreshes, the second the colour acknowledgement, so a case can
    // let one fail while the other would succeed. Registering the sender replaces the process-wide
    // one, so one fake at a time receives the commands.
    FakeRenderer(Answer refresh = Answer::ok, Answer acknowledgement = Answer::ok)
        : refresh_(refresh), acknowledgement_(acknowledgement) {
        auto [tx, rx] = runtime::channel<RenderCommand>();
        api::set_render_tx(std::move(tx));
        // The thread owns the receiving end, and its loop ends when recv() comes back empty. It
        // captures `this`, so the object must stay at its address until the join.
        thread_ = std::thread([this, rx = std::move(rx)]() mutable {
            while (auto next = rx.recv()) handle(std::move(*next));
        });
    }
    // The order matters: the thread sits in recv() until the registered sender is dropped, so
    // joining first would hang. Stalled answers are destroyed after the join, together with the
    // other members.
    ~FakeRenderer() {
        api::set_render_tx(std::nullopt); // the last sender goes: the thread ends
        thread_.join();
    }
    FakeRenderer(const FakeRenderer&) = delete;
    FakeRenderer& operator=(const FakeRenderer&) = delete;

    // Set it after construction and before the first command is sent, as the thread reads it
    // without a lock. It runs on the renderer thread while the calling command is still waiting,
    // so what it does to files or to the hub happens in the middle of that command.
    std::function<void()> on_refresh;
    // The error text of a failed refresh and of a failed acknowledgement alike. The commands pass
    // it on, so the table expects "device lost" as their error.
    std::string failure = "device lost";

    // A snapshot without waiting. It suits checks made once the answers are in, or checks that
    // nothing was sent.
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Waits until `n` commands arrived (those without an answer arrive after the call returns).
    std::vector<std::string> received(std::size_t n) {
        // After five seconds it returns what there is, so a missing command shows as a failed
        // comparison and not as a hang. Commands beyond `n` that have already arrived are returned
        // too. With `n` = 0 it returns at once.
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= n; });
        return received_;
    }

private:
    // The lock is released before the notification, so a woken waiter does not run straight into a
    // held mutex.
    void note(std::string text) {
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(text));
        }
        arrived_.notify_all();
    }
    // Takes the sender by value: after ok or fail it is gone when the function returns. A stalled
    // one is moved into a member and so outlives the call, which leaves the command to run into
    // its wait limit.
    void answer(native_renderer::AnswerSender sender, Answer how) {
        if (how == Answer::ok) sender.send({});
        if (how == Answer::fail) sender.send(std::unexpected(failure));
        if (how == Answer::stall) stalled_.push_back(std::move(sender)); // kept unanswered
    }
    // Commands of a kind not listed here leave no trace in received().
    void handle(RenderCommand c) {
        if (auto* refresh = std::get_if<command::GraphicsRefresh>(&c)) {
            if (on_refresh) on_refresh();
            // Noted after the hook and before the answer. When the waiting command returns,
            // "refresh" is therefore already in the list, and the hook's effects are complete.
            note("refresh");
            answer(std::move(refresh->answer), refresh_);
        } else if (auto* light = std::get_if<command::Lighting>(&c)) {
            const auto& s = light->settings;
            // Reads as name, exposure, sun intensity/ambient/softness, shadow softness: "lighting
            // neutral 1 sun 0.66/0.34/0 shadow 0.53". The sun's switch and hour are not in the
            // text, so a case that changes just the hour still expects the same light numbers.
            note("lighting " + s.lighting + " " + number(s.exposure) + " sun " +
                 number(s.sun.intensity) + "/" + number(s.sun.ambient) + "/" +
                 number(s.sun.softness) + " shadow " + number(s.shadow_softness));
        } else if (auto* shadows = std::get_if<command::Shadows>(&c)) {
            note(std::string("shadows ") + (shadows->on ? "on " : "off ") +
                 std::to_string(shadows->resolution));
        } else if (auto* color = std::get_if<command::ColorPresentation>(&c)) {
            // Noted before the answer, as with a refresh, so an acknowledged command can be looked
            // up at once.
            note(std::string("color ") + (color->calm ? "calm" : "original"));
            answer(std::move(color->answer), acknowledgement_);
        } else if (auto* zoom = std::get_if<command::SurfaceZoom>(&c)) {
            note(std::string("zoom ") + (zoom->on ? "on" : "off"));
        }
    }

    // Both are set before the thread starts and not changed afterwards, so the thread reads them
    // without the lock.
    Answer refresh_;
    Answer acknowledgement_;
    // Guards received_, which the renderer thread fills and the test thread reads.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> received_;
    std::vector<native_renderer::AnswerSender> stalled_; // renderer thread only
    // Started in the constructor's body, when the other members exist, and joined in the
    // destructor's body, before any of them is destroyed.
    std::thread thread_;
};

// An error's text is a JSON string, and this gives its content without quotes and escapes. Text
// that does not parse is returned raw, since parsing runs with exceptions off. A reply that is no
// error yields a "<no error: ...>" marker, so a comparison with an expected message fails and
// shows what came instead.
std::string error_of(const shell::RecordedCall& call) {
    if (call.reply.kind != ipc::Reply::Kind::error) return "<no error: " + call.reply.text + ">";
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : call.reply.text;
}

// Wires a test shell, a dispatcher holding the settings commands and a state hub together, so that
// a call takes the page's path: window, IPC handler, dispatcher, command. No renderer is running
// unless the test creates one. A FakeRenderer local to the test body is joined before TearDown.
class Commands : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        register_settings_commands(dispatcher_, shell_.app());
        shell_.install_main_poster();
        // The handler keeps a pointer to this fixture, so the dispatcher has to live as long as
        // the shell may deliver calls.
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        // The label "main" is the one call() invokes from and the tests read events of. If the
        // window cannot be created, the assertion ends the set-up and the test body does not run.
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "Quovix", {800, 600}, "quovix://localhost/index.html", true}));
        hub_ = panel_state::manage(shell_.app());
        // Short waits: a stalled renderer costs a test a fraction of a second.
        api::testing::set_wait_limits(std::chrono::milliseconds(300),
                                      std::chrono::milliseconds(300));
    }
    // The hub is taken away before the base fixture clears up. A test may have removed it already,
    // so this can be the second removal.
    void TearDown() override {
        panel_state::unmanage(shell_.app());
        SettingsTest::TearDown();
    }

    // A synchronous command: answered before invoke returns.
    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, const Json& args) {
        // Checks for exactly one reply, which also catches a command that answers twice, for
        // instance once for the failure and once at its end. The checks do not stop the test, so
        // the recorded call is returned in any case. A command that answers later needs
        // shell_.invoke with run_until, as the cache clear test does.
        auto c = shell_.invoke("main", command, args.dump());
        EXPECT_TRUE(c->answered) << command;
        EXPECT_EQ(c->replies, 1) << command;
        return c;
    }
    // Empty as long as nothing was published under the settings key in the hub now held by hub_. A
    // test that needs to tell one publication from the next has to replace that hub first.
    std::optional<Json> published() {
        return hub_->with_hub([](panel_state::StateHub& hub) { return hub.value(SETTINGS_KEY); });
    }
    // Computed anew at each call, so it shows the state after the command and can be compared with
    // what the hub was given.
    Json current_reply() { return Json::parse(reply_text(renderer_settings_get())); }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> hub_;
};

// `none` means no sender is registered, `gone` that one is registered whose receiver no longer
// exists. The first lets a command succeed without telling anybody, the second makes its send
// fail. The refresh_* and ack_* values spoil just the answer they name.
enum class Renderer { none, answers, refresh_fails, refresh_stalls, ack_fails, ack_stalls, gone };

// One row of the table, filled by position: the order of the fields is part of every row, and a
// new field belongs at the end with a default. Rows leave out the trailing fields whose defaults
// fit.
struct CommandCase {
    std::string command;
    Json args;
    Renderer renderer = Renderer::answers;
    // May hold a few keys; the others read as their defaults, so a row names just what matters to
    // it.
    std::string before;                               // the file's text first; empty: no file
    std::string error;                                // empty: the call succeeds (replies null)
    // Stricter than an empty `change`: this compares the file's text, and the file must still be
    // absent if it was absent. Without it the records are compared, so a rollback may leave a file
    // that is written differently but reads the same.
    bool untouched = false;                           // the file's bytes stay as they were
    std::function<void(StoredSettings&)> change = {}; // on the record read first; none: stays
    std::vector<std::string> received = {};           // what the renderer got, in order
    // Says whether the hub holds a value after the call. The hub is new for each row, so false
    // means that nothing was published at all.
    bool publishes = false;
};

// Both light values differ from the defaults 0.66 and 0.34, and so do the switch and the hour. A
// row that starts from here shows which of the four a command replaces and which it keeps.
const std::string kSunDay = R"({"sun":{"enabled":true,"hour":9,"intensity":0.7,"ambient":0.3}})";

std::vector<CommandCase> command_cases() {
    // The light when there is no file, with sun softness 0.25. A file that exists but says nothing
    // of the softness reads it as 0, which is why other rows expect "0.66/0.34/0" for the same
    // lighting.
    const std::string neutral_light = "lighting neutral 1 sun 0.66/0.34/0.25 shadow 0.53";
    return {
        // Presets: exact names only; the table sets its keys and no others.
        {"renderer_graphics_preset_set",
         {{"preset", "Quality"}},
         Renderer::answers,
         "",
         "unknown graphics preset",
         true},
        {"renderer_graphics_preset_set",
         {{"preset", "saving"}},
         Renderer::answers,
         kSunDay,
         "",
         false,
         [](StoredSettings& s) {
             // A preset stores its own name, unlike the single settings further down, which store
             // "custom".
             s.graphics_preset = "saving";
             s.unlit = true;
             s.motion_fps = 30;
             s.antialiasing = s.edge_enhancement = s.shadows = s.ambient_occlusion = "off";
             // Replaces the 0.7 and 0.3 of the file: the preset decides the light, though not when
             // the sun shines.
             s.sun.intensity = 0.66f;
             s.sun.ambient = 0.34f;
             s.sun.softness = 0.0f; // enabled and hour 9 stay
         },
         {"refresh"},
         true},
        {"renderer_graphics_preset_set",
         {{"preset", "maximum"}},
         Renderer::answers,
         R"({"antialiasing":"msaa4","shadow_softness":2})",
         "",
         false,
         [](StoredSettings& s) {
             // Fields not named here must stay as they were read. The file's msaa4 and softness 2
             // give way to the preset's msaa8 and 0.53, and the sun softness goes from 0, as read
             // from a file without a sun, to 0.25.
             s.graphics_preset = "maximum";
             s.motion_fps = 0;
             s.antialiasing = "msaa8";
             s.shadows = "directional";
             s.ambient_occlusion = "ssao";
             s.shadow_resolution = 4096;
             s.shadow_softness = 0.53f;
             s.sun.softness = 0.25f;
         },
         {"refresh"},
         true},
        // Single graphics values: normalised, the preset becomes "custom", a refresh follows.
        {"renderer_quality_settings_set",
         {{"antialiasing", " MSAA8 "}},
         Renderer::answers,
         "",
         "",
         false,
         [](StoredSettings& s) {
             // The spaces are cut off and the letters lowered before the value is compared and
             // stored.
             s.antialiasing = "msaa8";
             s.graphics_preset = "custom";
         },
         {"refresh"}},
        {"renderer_quality_settings_set",
         {{"antialiasing", "msaa2"}},
         Renderer::answers,
         R"({"graphics_preset":"light","antialiasing":"off"})",
         "",
         false,
         [](StoredSettings& s) {
             // An unsupported value is not refused: "msaa2" is stored as "msaa4", not as the "off"
             // the file held before.
             s.antialiasing = "msaa4";
             s.graphics_preset = "custom";
         },
         {"refresh"}},
        {"renderer_edge_settings_set",
         {{"edgeEnhancement", "OFF"}},
         Renderer::answers,
         "",
         "",
         false,
         [](StoredSettings& s) {
             s.edge_enhancement = "off";
             s.graphics_preset = "custom";
         },
         {"refresh"}},
        {"renderer_ao_settings_set",
         {{"ambientOcclusion", "hbao"}},
         Renderer::answers,
         "",
         "",
         false,
         [](StoredSettings& s) {
             // "hbao" is not a known value and falls back to "off"; the call still succeeds.
             s.ambient_occlusion = "off";
             s.graphics_preset = "custom";
         },
         {"refresh"}},
        // Frame limits: 0, 30 or 60.
        {"renderer_frame_limit_set",
         {{"fps", 45}},
         Renderer::answers,
         R"({"motion_fps":30})",
         "unsupported frame limit",
         true},
        {"renderer_frame_limit_set",
         {{"fps", 0}},
         Renderer::answers,
         "",
         "",
         false,
         [](StoredSettings& s) {
             // 0 is a valid choice and passes, while 45 above is refused outright and not rounded
             // to 30 or 60. Unlike the other single graphics values, this command also publishes.
             s.motion_fps = 0;
             s.graphics_preset = "custom";
         },
         {"refresh"},
         true},
        // Shadows: the resolution falls back to 2048, the softness is clamped; the renderer
        // gets the shadow map and the lighting with the new softness.
        {"renderer_shadow_settings_set",
         {{"shadows", "off"}, {"softness", 9}},
         Renderer::answers,
         R"({"shadow_resolution":4096})",
         "",
         false,
         [](StoredSettings& s) {
             // The softness 9 is cut to 5. The message names the resolution even with the shadows
             // off, here the stored 4096.
             s.graphics_preset = "custom";
             s.shadows = "off";
             s.shadow_softness = 5.0f; // the resolution stays 4096
         },
         {"shadows off 4096", "lighting neutral 1 sun 0.66/0.34/0 shadow 5"},
         true},
        {"renderer_shadow_settings_set",
         {{"shadows", "Directional"}, {"resolution", 3000}},
         Renderer::answers,
         R"({"shadow_resolution":1024,"shadows":"off"})",
         "",
         false,
         [](StoredSettings& s) {
             // 3000 is no supported resolution and becomes 2048, not the stored 1024. The softness
             // is not among the arguments, so the lighting message carries the 0.53 that was read.
             s.graphics_preset = "custom";
             s.shadows = "directional";
             s.shadow_resolution = 2048;
         },
         {"shadows on 2048", "lighting neutral 1 sun 0.66/0.34/0 shadow 0.53"},
         true},
        // Lighting: a new lighting brings its sun light, the same one keeps the user's sun.
        {"renderer_visual_settings_set",
         {{"lighting", "soft"}, {"exposure", 1.2}},
         Renderer::answers,
         R"({"unlit":true,"sun":{"softness":0.5}})",
         "",
         false,
         [](StoredSettings& s) {
             // The step from neutral to soft replaces the whole light, so the softness 0.5 in the
             // file is lost as well. `unlit` is not passed and counts as false, which ends the
             // unlit mode stored before.
             s.graphics_preset = "custom";
             s.unlit = false;
             s.lighting = "soft";
             s.exposure = 1.2f;
             s.sun.intensity = 0.52f;
             s.sun.ambient = 0.48f;
             s.sun.softness = 0.0f;
         },
         {"lighting soft 1.2 sun 0.52/0.48/0 shadow 0.53"}},
        {"renderer_visual_settings_set",
         {{"lighting", "soft"}, {"exposure", 9}, {"unlit", true}},
         Renderer::answers,
         R"({"lighting":"soft","sun":{"intensity":0.9,"softness":0.5}})",
         "",
         false,
         [](StoredSettings& s) {
             // The lighting is already "soft", so the sun's 0.9 and 0.5 survive, and the ambient
             // 0.34 is the default of a file that lacks it. The exposure 9 is cut to 1.5.
             s.graphics_preset = "custom";
             s.unlit = true;
             s.exposure = 1.5f;
         },
         {"lighting soft 1.5 sun 0.9/0.34/0.5 shadow 0.53"}},
        // The sun's controls: switch and hour alone leave the preset and unlit.
        {"renderer_sun_controls_set",
         {{"hour", 20}},
         Renderer::answers,
         R"({"graphics_preset":"light","unlit":true})",
         "",
         false,
         [](StoredSettings& s) { s.sun.hour = 18.0f; },
         {"lighting neutral 1 sun 0.66/0.34/0 shadow 0.53"},
         true},
        {"renderer_sun_controls_set",
         {{"intensity", 2}, {"enabled", true}},
         Renderer::answers,
         R"({"graphics_preset":"light","unlit":true})",
         "",
         false,
         [](StoredSettings& s) {
             // 2 is cut to 1.5. The intensity is part of the light, so the preset becomes "custom"
             // and unlit ends, even though the switch is set in the same call.
             s.sun.intensity = 1.5f;
             s.sun.enabled = true;
             s.graphics_preset = "custom";
             s.unlit = false;
         },
         {"lighting neutral 1 sun 1.5/0.34/0 shadow 0.53"},
         true},
        // The whole sun: members it lacks take their defaults; a changed light is "custom".
        {"renderer_sun_settings_set",
         {{"sun", Json::object()}},
         Renderer::answers,
         kSunDay,
         "",
         false,
         [](StoredSettings& s) {
             // An empty object resets the switch and the hour too; nothing of the stored sun is
             // merged in. The light goes from 0.7/0.3 to 0.66/0.34, and that change makes the
             // preset "custom".
             s.sun = {false, 13.0f, 0.66f, 0.34f, 0.0f};
             s.graphics_preset = "custom";
         },
         {"lighting neutral 1 sun 0.66/0.34/0 shadow 0.53"},
         true},
        {"renderer_sun_settings_set",
         {{"sun", {{"enabled", true}, {"hour", 5}, {"softness", 0.25}}}},
         Renderer::answers,
         "",
         "",
         false,
         [](StoredSettings& s) {
             // The hour 5 is raised to 6. Intensity and ambient are left out and take 0.66 and
             // 0.34, which together with the softness 0.25 equal the light read without a file. A
             // new switch and hour alone do not touch the preset.
             s.sun.enabled = true;
             s.sun.hour = 6.0f; // the light is the stored one: the preset stays
         },
         {neutral_light},
         true},
        // Colour presentation: exact words, acknowledged by the renderer; the preset stays.
        {"renderer_color_presentation_set",
         {{"presentation", "Calm"}},
         Renderer::answers,
         "",
         "unknown color presentation",
         true},
        {"renderer_color_presentation_set",
         {{"presentation", "calm"}},
         Renderer::answers,
         "",
         "",
         false,
         [](StoredSettings& s) { s.color_presentation = "calm"; },
         {"color calm"},
         true},
        {"renderer_navigation_settings_set",
         {{"surfaceZoom", false}},
         Renderer::answers,
         "",
         "",
         false,
         [](StoredSettings& s) { s.surface_zoom = false; },
         {"zoom off"}},
        // The architectural profile: shadows, lighting, then a refresh.
        {"renderer_architectural_profile_set",
         Json::object(),
         Renderer::answers,
         R"({"unlit":true,"sun":{"enabled":true,"hour":10}})",
         "",
         false,
         [](StoredSettings& s) {
             // The expected record comes from the profile's own function, so the profile's numbers
             // are spelled out in the two messages below. The order there counts: shadows and
             // lighting are sent before the refresh.
             apply_architectural_profile(s);
             s.graphics_preset = "custom";
             s.unlit = false;
         },
         {"shadows on 4096", "lighting crisp 1.1 sun 0.88/0.12/0.05 shadow 1.2", "refresh"},
         true},
        // The cache limit: 1 to 512 GiB; the preset stays.
        {"renderer_geometry_cache_set",
         {{"gib", 0}},
         Renderer::answers,
         "",
         "cache budget must be between 1 and 512 GiB",
         true},
        {"renderer_geometry_cache_set",
         {{"gib", 513}},
         Renderer::answers,
         "",
         "cache budget must be between 1 and 512 GiB",
         true},
        {"renderer_geometry_cache_set",
         {{"gib", 512}},
         Renderer::answers,
         "",
         "",
         false,
         [](StoredSettings& s) { s.geometry_cache_gib = 512; },
         {},
         true},
        // The backend acts at the next start only.
        {"renderer_settings_set",
         {{"backend", " DX12 "}},
         Renderer::answers,
         "",
         "",
         false,
         [](StoredSettings& s) { s.backend = "dx12"; }},
        // Rollbacks: the file goes back to what the renderer still runs with.
        {"renderer_quality_settings_set",
         {{"antialiasing", "msaa8"}},
         Renderer::refresh_fails,
         R"({"antialiasing":"off","graphics_preset":"light"})",
         "device lost",
         false,
         nullptr,
         {"refresh"}},
        {"renderer_frame_limit_set",
         {{"fps", 30}},
         Renderer::refresh_stalls,
         "",
         "graphics update: timed out waiting for the renderer's answer",
         false,
         nullptr,
         {"refresh"}},
        {"renderer_graphics_preset_set",
         {{"preset", "light"}},
         Renderer::refresh_fails,
         "",
         "device lost",
         false,
         nullptr,
         {"refresh"}},
        {"renderer_ao_settings_set",
         {{"ambientOcclusion", "off"}},
         Renderer::gone,
         "",
         "sending on a closed channel"},
        {"renderer_color_presentation_set",
         {{"presentation", "calm"}},
         Renderer::ack_stalls,
         "",
         "timed out waiting for the renderer's answer",
         false,
         nullptr,
         {"color calm"}},
        {"renderer_color_presentation_set",
         {{"presentation", "original"}},
         Renderer::ack_fails,
         R"({"color_presentation":"calm"})",
         "device lost",
         false,
         nullptr,
         {"color original"}},
        // The profile is not rolled back when the refresh fails, and not published.
        {"renderer_architectural_profile_set",
         Json::object(),
         Renderer::refresh_fails,
         "",
         "device lost",
         false,
         [](StoredSettings& s) {
             // The profile is expected in the file in spite of the error, and the shadow and
             // lighting messages have gone out by then.
             apply_architectural_profile(s);
             s.graphics_preset = "custom";
         },
         {"shadows on 4096", "lighting crisp 1.1 sun 0.88/0.12/0.05 shadow 1.2", "refresh"}},
    };
}

// Returns the owner of the running fake, or null where no thread runs. `none` registers nothing
// and relies on the caller having reset the renderer API first.
std::unique_ptr<FakeRenderer> start_renderer(Renderer r) {
    switch (r) {
    case Renderer::none:
        return nullptr;
    case Renderer::answers:
        return std::make_unique<FakeRenderer>();
    case Renderer::refresh_fails:
        return std::make_unique<FakeRenderer>(Answer::fail);
    case Renderer::refresh_stalls:
        return std::make_unique<FakeRenderer>(Answer::stall);
    case Renderer::ack_fails:
        return std::make_unique<FakeRenderer>(Answer::ok, Answer::fail);
    case Renderer::ack_stalls:
        return std::make_unique<FakeRenderer>(Answer::ok, Answer::stall);
    case Renderer::gone: {
        // An inbox whose renderer thread has ended.
        auto [tx, rx] = runtime::channel<RenderCommand>();
        // The receiver is destroyed at the end of this block while the sender stays registered, so
        // the command's send fails at once and no wait begins. The sender remains until the next
        // reset.
        api::set_render_tx(std::move(tx));
        return nullptr;
    }
    }
    return nullptr;
}

// Runs the rows of the table one after another within a single test, so each run has to build its
// starting state itself and not rely on SetUp.
class CommandTable : public Commands {
protected:
    void run_case(const CommandCase& c, Renderer renderer) {
        std::filesystem::remove_all(config_dir());
        if (!c.before.empty()) write_settings(c.before);
        // Read through the same reader as the result afterwards, so defaults apply to both sides
        // and a row needs to state just the differences.
        const StoredSettings before = stored_settings();
        const std::optional<std::string> before_text = file_text();
        hub_ = panel_state::manage(shell_.app()); // a hub without "renderer.settings"
        // Drops a sender left by an earlier row, such as the one of `gone`. The short wait limits
        // are set after it so that they hold for this row.
        api::testing::reset();
        api::testing::set_wait_limits(std::chrono::milliseconds(300),
                                      std::chrono::milliseconds(300));

        // Lives until the end of this function: its thread is joined and its sender removed before
        // the next row starts.
        auto fake = start_renderer(renderer);
        // All checks come after this returns. By then the file is in its final state, rolled back
        // if the row says so.
        auto reply = call(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_EQ(reply->reply.text, "null") << error_of(*reply);
        } else {
            EXPECT_EQ(error_of(*reply), c.error);
        }

        if (c.untouched) {
            EXPECT_EQ(file_text(), before_text);
        } else {
            StoredSettings expected = before;
            if (c.change) c.change(expected);
            // For a row with an error and no `change`, this is the check of the rollback: the
            // record must equal the one read before the call.
            EXPECT_EQ(stored_settings(), expected) << file_text().value_or("<no file>");
        }
        if (fake) {
            // Waits for as many commands as expected and then compares the full list, order
            // included. Messages without an answer may still be on their way when the call
            // returns.
            EXPECT_EQ(fake->received(c.received.size()), c.received);
        }
        if (renderer == Renderer::none) {
            // Nothing to send to, and nothing waited for.
            EXPECT_FALSE(api::running());
        }

        const auto hub_value = published();
        EXPECT_EQ(hub_value.has_value(), c.publishes) << (hub_value ? hub_value->dump() : "");
        if (hub_value) {
            // The hub must hold what a fresh read gives now, so a value published before the save
            // or built from older settings would show.
            EXPECT_EQ(*hub_value, current_reply()) << "the hub matches the file";
        }
    }
};

TEST_F(CommandTable, EachCommandStoresNotifiesAndPublishesAsItSays) {
    for (const CommandCase& c : command_cases()) {
        SCOPED_TRACE(c.command + " " + c.args.dump() + " over " +
                     (c.before.empty() ? "no file" : c.before));
        run_case(c, c.renderer);
    }
}

TEST_F(CommandTable, WithoutARendererEveryCommandStoresAndSucceeds) {
    std::set<std::string> succeeded;
    for (CommandCase c : command_cases()) {
        // Refused and rolled back rows are left out: the point here is that a missing renderer
        // turns no valid change into an error.
        if (c.renderer != Renderer::answers || !c.error.empty()) continue;
        SCOPED_TRACE(c.command + " " + c.args.dump() + " with no renderer");
        c.received.clear();
        run_case(c, Renderer::none);
        succeeded.insert(c.command);
    }
    // Every setter was among them.
    const std::set<std::string> setters = {"renderer_settings_set",
                                           "renderer_graphics_preset_set",
                                           "renderer_architectural_profile_set",
                                           "renderer_quality_settings_set",
                                           "renderer_edge_settings_set",
                                           "renderer_ao_settings_set",
                                           "renderer_shadow_settings_set",
                                           "renderer_visual_settings_set",
                                           "renderer_color_presentation_set",
                                           "renderer_sun_controls_set",
                                           "renderer_sun_settings_set",
                                           "renderer_frame_limit_set",
                                           "renderer_navigation_settings_set",
                                           "renderer_geometry_cache_set"};
    // Compares both ways. A new setter has to be added to the list above and needs at least one
    // successful row in the table.
    EXPECT_EQ(succeeded, setters);
}

// The first save must succeed and the second fail, so the damage is done from the refresh hook:
// that runs after the new value is stored and before the failure reaches the command.
TEST_F(Commands, ARefreshWhoseRollbackCannotBeSavedReportsBoth) {
    write_settings(R"({"antialiasing":"off"})");
    FakeRenderer renderer(Answer::fail);
    // While the renderer fails, the settings file's place is taken by a folder.
    renderer.on_refresh = [this] {
        std::filesystem::remove(settings_file());
        std::filesystem::create_directories(settings_file());
        write_file(settings_file() / "inside", "x");
    };
    auto reply = call("renderer_quality_settings_set", {{"antialiasing", "msaa8"}});
    // Ends before the system's own error text, which differs between platforms; hence the
    // comparison by prefix.
    const std::string prefix = "device lost; preferences rollback failed: could not save " +
                               settings_file().string() + ": ";
    EXPECT_TRUE(error_of(*reply).starts_with(prefix)) << error_of(*reply);
}

// A plain file stands where the settings folder should be, so no save can succeed. The commands
// cover those that wait for the renderer and those that do not.
TEST_F(Commands, AFailedSaveSendsAndPublishesNothing) {
    write_file(config_dir(), "a file where the folder belongs");
    FakeRenderer renderer;
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
             {"renderer_shadow_settings_set", {{"shadows", "off"}}},
             {"renderer_quality_settings_set", {{"antialiasing", "off"}}},
             {"renderer_color_presentation_set", {{"presentation", "calm"}}},
             {"renderer_architectural_profile_set", Json::object()},
             {"renderer_geometry_cache_set", {{"gib", 4}}}}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(error_of(*call(command, args)).starts_with("could not create "));
    }
    EXPECT_TRUE(renderer.received().empty());
    EXPECT_FALSE(published());
}

TEST_F(Commands, TheShadowMessageCarriesThePinnedShadowsNotTheStoredOnes) {
    ::setenv("QUOVIX_NATIVE_SHADOWS", "OFF", 1);
    FakeRenderer renderer;
    EXPECT_EQ(call("renderer_shadow_settings_set", {{"shadows", "directional"}})->reply.text,
              "null");
    // Looks at the first message and does not wait for the lighting message. "OFF" from the
    // environment is lowered and wins over the argument, while 2048 is the resolution read without
    // a file.
    EXPECT_EQ(renderer.received(1).front(), "shadows off 2048");
    EXPECT_EQ(stored_settings().shadows, "directional");
}

// The renderer answers a refresh from its own thread after recording itself and publishing;
// the command waits on the main thread meanwhile. The publication's emission is posted to the
// main loop, so the wait ends with the renderer's answer, not with its time limit.
TEST_F(Commands, ARendererPublishingBeforeItAnswersTheRefreshDoesNotHoldUpTheCommand) {
    // Puts the real limits in place of the fixture's 300 ms. If publishing needed the main thread,
    // which is blocked in the call, the command would use up the refresh limit and the time check
    // below would fail.
    api::testing::set_wait_limits(api::GRAPHICS_REFRESH_WAIT, api::COLOR_PRESENTATION_WAIT);
    FakeRenderer renderer;
    renderer.on_refresh = [this] {
        // Recorded before publishing, since the published reply is to show the running renderer.
        set_active(ActiveRenderer{"vulkan", "llvmpipe", std::nullopt, "auto", "msaa8", "crease",
                                  "directional", "ssao"});
        publish_settings(shell_.app());
    };
    const auto started = std::chrono::steady_clock::now();
    auto reply = call("renderer_quality_settings_set", {{"antialiasing", "msaa8"}});
    EXPECT_EQ(reply->reply.text, "null") << error_of(*reply);
    EXPECT_LT(std::chrono::steady_clock::now() - started, api::GRAPHICS_REFRESH_WAIT);

    // The hub has the value already, before the main loop has run; what is still pending is the
    // event to the page.
    auto value = published();
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["runningMode"], "native");
    EXPECT_EQ((*value)["antialiasing"], "msaa8");
    // The page learns of it once the main loop runs.
    EXPECT_TRUE(shell_.events("main").empty());
    // One event is expected: the renderer's publication. The quality command does not publish by
    // itself.
    shell_.drain();
    ASSERT_EQ(shell_.events("main").size(), 1u);
    EXPECT_NE(shell_.events("main")[0].json_text.find("\"key\":\"renderer.settings\""),
              std::string::npos);
}

TEST_F(Commands, ABackendChoiceLiftsTheCrashGuardsBlock) {
    std::filesystem::create_directories(config_dir());
    write_file(config_dir() / "native-backend-blocked.json", "{}");
    EXPECT_EQ(call("renderer_settings_set", {{"backend", "vulkan"}})->reply.text, "null");
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "native-backend-blocked.json"));
    EXPECT_EQ(backend_setting(), "vulkan");
    // Without a marker the command succeeds all the same.
    EXPECT_EQ(call("renderer_settings_set", {{"backend", "metal"}})->reply.text, "null");
}

// The first call leaves "custom" behind, and the second must not be taken for one more change by
// hand.
TEST_F(Commands, APresetAfterAHandChangeBringsItsNameBack) {
    FakeRenderer renderer;
    call("renderer_quality_settings_set", {{"antialiasing", "msaa8"}});
    EXPECT_EQ(stored_settings().graphics_preset, "custom");
    call("renderer_graphics_preset_set", {{"preset", "maximum"}});
    EXPECT_EQ(stored_settings().graphics_preset, "maximum");
}

TEST_F(Commands, TheCacheLimitIsSavedBeforeTheCachesArePrunedToIt) {
    std::vector<std::uint32_t> pruned_at;
    Caches c = caches();
    // Reads the limit back from the file at the moment of pruning. Had the save come later, the
    // old limit would be recorded and not 512. The refused 0 adds no second entry.
    c.prune_shared_budget = [&] { pruned_at.push_back(stored_settings().geometry_cache_gib); };
    set_caches(c);
    call("renderer_geometry_cache_set", {{"gib", 512}});
    call("renderer_geometry_cache_set", {{"gib", 0}});
    EXPECT_EQ(pruned_at, std::vector<std::uint32_t>{512});
}

TEST_F(Commands, ArgumentsThatDoNotDecodeAreRefusedBeforeTheCommandRuns) {
    // The texts are prefixes, as the end of some messages is the decoder's wording. -30 fails here
    // because it does not decode, while 45 in the table decodes and is refused by the command
    // itself.
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"renderer_graphics_preset_set", Json::object(),
         "command renderer_graphics_preset_set missing required key preset"},
        {"renderer_frame_limit_set", {{"fps", -30}}, "invalid args `fps`"},
        {"renderer_sun_settings_set",
         {{"sun", 5}},
         "invalid args `sun` for command `renderer_sun_settings_set`: expected a SunSettings "
         "object"},
        {"renderer_sun_settings_set",
         {{"sun", {{"hour", "noon"}}}},
         "invalid args `sun` for command `renderer_sun_settings_set`: field `hour`: expected f32"},
        {"renderer_sun_settings_set",
         {{"sun", {{"enabled", 1}}}},
         "invalid args `sun` for command `renderer_sun_settings_set`: field `enabled`"},
        {"renderer_visual_settings_set",
         {{"lighting", "soft"}},
         "command renderer_visual_settings_set missing required key exposure"},
        {"renderer_navigation_settings_set",
         {{"surfaceZoom", "yes"}},
         "invalid args `surfaceZoom`"},
    };
    for (const auto& [command, args, prefix] : cases) {
        SCOPED_TRACE(command + " " + args.dump());
        EXPECT_TRUE(error_of(*call(command, args)).starts_with(prefix))
            << error_of(*call(command, args));
    }
    // No settings file came into being, so none of these calls got as far as a save.
    EXPECT_FALSE(file_text());
    // Optional arguments may be null.
    EXPECT_EQ(
        call("renderer_sun_controls_set", {{"hour", nullptr}, {"softness", nullptr}})->reply.text,
        "null");
    // Null counts as not given: the light is unchanged, and the preset stays "quality", its value
    // when there is no file.
    EXPECT_EQ(stored_settings().graphics_preset, "quality");
}

TEST_F(Commands, SettingsGetAnswersTheReply) {
    write_settings(R"({"lighting":"crisp"})");
    auto reply = call("renderer_settings_get", Json::object());
    ASSERT_EQ(reply->reply.kind, ipc::Reply::Kind::json);
    EXPECT_EQ(reply->reply.text, reply_text(renderer_settings_get()));
    // The file names the lighting alone, and the sun's intensity follows from it: 0.78 for crisp,
    // where neutral gives 0.66. The comparison is with the double 0.78, so a float widened without
    // care, 0.7799999..., would fail.
    EXPECT_EQ(Json::parse(reply->reply.text)["sun"]["intensity"], 0.78);
}

// The command must store and answer as usual even though its publication has nowhere to go.
TEST_F(Commands, PublishingWithoutAHubDoesNothing) {
    panel_state::unmanage(shell_.app());
    publish_settings(shell_.app());
    EXPECT_EQ(call("renderer_frame_limit_set", {{"fps", 30}})->reply.text, "null");
    EXPECT_EQ(stored_settings().motion_fps, 30u);
}

// The cache clear arrives through its asynchronous body.
TEST_F(Commands, TheCacheClearClearsTheScopesCachesThenPublishes) {
    async_bodies::register_bodies(dispatcher_, shell_.app());
    std::vector<std::string> cleared;
    std::mutex mutex;
    // The lock lets the cache callbacks run on a thread other than the test's.
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        cleared.push_back(std::move(what));
    };
    Caches c = caches();
    c.clear_webview = [&](shell::App&) { note("webview"); };
    c.clear_native = [&] { note("native"); };
    c.clear_scan = [&] { note("scan"); };
    set_caches(c);

    // The scopes match exactly, without trimming or lowering. Anything else, null and a missing
    // argument included, clears all three, so " ifc" reaches the scans too.
    const std::vector<std::pair<Json, std::vector<std::string>>> cases = {
        {{{"scope", "ifc"}}, {"webview", "native"}},
        {{{"scope", "scans"}}, {"scan"}},
        {{{"scope", "IFC"}}, {"webview", "native", "scan"}},
        {{{"scope", " ifc"}}, {"webview", "native", "scan"}},
        {{{"scope", nullptr}}, {"webview", "native", "scan"}},
        {Json::object(), {"webview", "native", "scan"}},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.dump());
        cleared.clear();
        // A new hub for each case, so that the value found below comes from this call and not from
        // the one before.
        hub_ = panel_state::manage(shell_.app());
        auto reply = shell_.invoke("main", "renderer_geometry_cache_clear", args.dump());
        // The reply arrives later, so the shell's loop has to run until it is there; call() would
        // fail its check at once.
        ASSERT_TRUE(shell_.run_until([&] { return reply->answered; }));
        EXPECT_EQ(reply->reply.text, "null");
        std::lock_guard lock(mutex);
        EXPECT_EQ(cleared, expected);
        EXPECT_TRUE(published());
    }
    EXPECT_FALSE(file_text()) << "no setting changes";
    async_bodies::seams::reset();
}

TEST(AutomaticResidency, TheBudgetFollowsTheDevicesMemory) {
    struct Case {
        // Sizes in MiB, as is the expected budget. Half the memory is the usual result: 6144 from
        // the driver gives 3072. 1000 gives 500, and 448 is the next multiple of 64 below it.
        // 300000 ends at 131072, and the nearly full 100 at 64. With no usable size it is 512.
        std::optional<double> total, driver, usage;
        std::uint64_t mib;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {8192, 6144, 1024, 3072},
        {1000, std::nullopt, std::nullopt, 448},
        {std::nullopt, std::nullopt, std::nullopt, 512},
        {300000, std::nullopt, std::nullopt, 131072},
        {100, std::nullopt, 90, 64},
        {std::nullopt, 2048, std::nullopt, 1024},
        {0, -5, std::nullopt, 512},      // not valid sizes
        {nan, inf, std::nullopt, 512},   // neither
        {4096, nan, -1, 2048},           // an unusable usage counts as unknown
        {4096, std::nullopt, 0, 2048},   // usage 0 is known: reserve 409.6, 0.8 of the rest
        {4096, std::nullopt, 3000, 512}, // (4096 - 3000 - 409.6) × 0.8 = 549.1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total.value_or(-1)) + " " +
                     std::to_string(c.driver.value_or(-1)) + " " +
                     std::to_string(c.usage.value_or(-1)));
        configure_auto_residency(c.total, c.driver, c.usage);
        // Turns bytes into MiB. The shift drops anything below one MiB, so the next line checks
        // that there was no remainder.
        EXPECT_EQ(AUTO_RESIDENCY_BYTES.load() >> 20, c.mib);
        EXPECT_EQ(AUTO_RESIDENCY_BYTES.load() % (std::uint64_t{1} << 20), 0u);
    }
    // This test has no fixture to clear up after it, and the budget is shared by the whole
    // process.
    renderer_settings::testing::reset();
}

} // namespace
} // namespace quovix::renderer_settings_test
