// The renderer settings commands as the settings page calls them, through the shell's test
// double and the dispatcher, against a fake renderer thread that answers, fails, stalls or has
// stopped: one table of cases for what lands in the file, what reaches the renderer, what is
// published, and how a failed refresh or acknowledgement is rolled back.
#include "../support/renderer_settings_commands_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace quovix::renderer_settings_test {
namespace {

using namespace quovix::renderer_settings;

// Runs the settings commands row by row from one table. A row names a command with its arguments,
// the settings text that exists beforehand and how the renderer behaves, then the expected reply,
// record, messages and publication. One routine turns a row into a clean folder, a new hub and a
// renderer, makes the call and compares the results. Two tests share it: the first uses the
// renderer each row asks for, the second replays the succeeding rows with no renderer at all. Rows
// must not depend on each other, because one fixture runs them in a loop.
enum class Renderer { none, answers, refresh_fails, refresh_stalls, ack_fails, ack_stalls, gone };

// Rows are filled in by position, so the order of these fields matters and a new one belongs at
// the end with a default. The defaults let a row stop early, as the refused calls do after
// untouched.
struct CommandCase {
    std::string command;
    Json args;
    Renderer renderer = Renderer::answers;
    std::string before;                               // the file's text first; empty: no file
    std::string error;                                // empty: the call succeeds (replies null)
    // Compares the raw text, which is stricter than comparing the decoded record: rewriting the
    // same values, or creating a file where there was none, fails the row. When this is set,
    // change is not looked at.
    bool untouched = false;                           // the file's bytes stay as they were
    // Edits a copy of the record as it was decoded before the call. A row therefore lists only the
    // members that differ, and a member it leaves out is checked to have stayed. Rolled-back calls
    // pass none.
    std::function<void(StoredSettings&)> change = {}; // on the record read first; none: stays
    std::vector<std::string> received = {};           // what the renderer got, in order
    // False is checked as well: the hub must then hold no value. Some successful commands expect
    // that, such as the antialiasing rows, where only a refresh is sent.
    bool publishes = false;
};

// The hour, switch, intensity and ambient all differ from the defaults of a sun (off, 13, 0.66,
// 0.34), so a row can tell a value that was kept from one that was reset. Softness is left out and
// is read as 0.
const std::string kSunDay = R"({"sun":{"enabled":true,"hour":9,"intensity":0.7,"ambient":0.3}})";

std::vector<CommandCase> command_cases() {
    // Softness is 0.25 here and 0 in the other neutral messages because this row starts with no
    // file. A record without a file has sun softness 0.25, while a file that leaves the member out
    // is read as 0.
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
             // The expected record names no shadow resolution or shadow softness, so this preset
             // must leave both as they were read.
             s.graphics_preset = "saving";
             s.unlit = true;
             s.motion_fps = 30;
             s.antialiasing = s.edge_enhancement = s.shadows = s.ambient_occlusion = "off";
             // The stored 0.7 and 0.3 are replaced, so a preset overrides a light the user has set
             // by hand.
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
             s.graphics_preset = "maximum";
             s.motion_fps = 0;
             s.antialiasing = "msaa8";
             s.shadows = "directional";
             s.ambient_occlusion = "ssao";
             s.shadow_resolution = 4096;
             // The file's softness of 2 must give way to the preset's 0.53, just as its msaa4
             // gives way to msaa8.
             s.shadow_softness = 0.53f;
             // Needed because the file has no sun and its softness is read as 0. Starting from no
             // file, the record would already hold 0.25.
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
             // The argument " MSAA8 " has spaces and capitals; both are gone before the value is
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
             // The word msaa2 is not refused and does not keep the stored "off": it ends up as
             // msaa4.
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
             // An unrecognised word such as hbao turns the effect off and the call still succeeds.
             // Preset and presentation names behave differently, since an unknown one there is an
             // error and nothing is written.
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
             // Zero is an accepted limit, not a missing argument. The refused 45 in the row before
             // must leave the stored 30 alone.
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
             s.graphics_preset = "custom";
             s.shadows = "off";
             // The given 9 is cut to 5, and the same 5 must show up at the end of the lighting
             // message. Without a resolution argument the stored 4096 is kept and sent along with
             // "off".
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
             s.graphics_preset = "custom";
             s.shadows = "directional";
             // An unsupported 3000 becomes 2048 and does not fall back to the 1024 already stored.
             // This differs from leaving the argument out, which keeps the stored value.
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
             s.graphics_preset = "custom";
             // The call gives no unlit argument, and the stored true is switched off, so leaving
             // it out does not mean keeping it.
             s.unlit = false;
             s.lighting = "soft";
             s.exposure = 1.2f;
             // Going from neutral to soft replaces the whole light: 0.66/0.34/0.5 becomes
             // 0.52/0.48/0, so the softness in the file is lost too.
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
             s.graphics_preset = "custom";
             s.unlit = true;
             // Exposure 9 is cut to 1.5. The lighting was soft already, so the sun stays at 0.9
             // and 0.5, and the ambient missing from the file is 0.34, the neutral default, not
             // soft's 0.48.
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
             // Intensity 2 is cut to 1.5. The controls that were not given keep their values,
             // which is why ambient is still 0.34 in the message.
             s.sun.intensity = 1.5f;
             s.sun.enabled = true;
             // The intensity causes this and the next line, not the switch: the row before changes
             // only the hour and keeps both "light" and unlit.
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
             // The members are enabled, hour, intensity, ambient and softness, in that order. An
             // empty object replaces the stored sun instead of merging with it, so the switch and
             // hour 9 are lost as well.
             s.sun = {false, 13.0f, 0.66f, 0.34f, 0.0f};
             // The light moves from 0.7/0.3 to 0.66/0.34, and that change makes the preset custom.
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
             s.sun.enabled = true;
             // Hour 5 is raised to 6, and 20 was lowered to 18 above, so hours are held between 6
             // and 18. The light sent, 0.66/0.34/0.25, equals that of a record without a file.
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
             // The expected record comes from the helper, so the profile's own numbers are spelled
             // out only in the messages below: a 4096 map, crisp at 1.1, sun 0.88/0.12/0.05 and
             // shadow softness 1.2. The sun's switch and hour do not appear in them.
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
         "native renderer renderer stopped"},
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
             // The record must hold the profile although the call reports an error. The shadow and
             // lighting messages went out before the refresh failed, so the renderer has already
             // been sent those values.
             apply_architectural_profile(s);
             s.graphics_preset = "custom";
         },
         {"shadows on 4096", "lighting crisp 1.1 sun 0.88/0.12/0.05 shadow 1.2", "refresh"}},
    };
}

// The first FakeRenderer argument is its answer to a refresh, the second its answer to an
// acknowledged message. A null result means there is no fake to question afterwards, which holds
// for both none and gone.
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
        // The sender stays installed while rx is destroyed at the end of this block. A command
        // therefore finds an inbox but cannot deliver to it, which is an error, unlike none, where
        // the call succeeds.
        api::set_render_tx(std::move(tx));
        return nullptr;
    }
    }
    return nullptr;
}

class CommandTable : public Commands {
protected:
    // Takes the renderer apart from the row so that a caller can override the row's own. The steps
    // are ordered: the record and text are read before the call, and the renderer is started after
    // the reset.
    void run_case(const CommandCase& c, Renderer renderer) {
        // Removes what the previous row saved; otherwise a row that expects no file would start
        // from the wrong record.
        std::filesystem::remove_all(config_dir());
        if (!c.before.empty()) write_settings(c.before);
        const StoredSettings before = stored_settings();
        const std::optional<std::string> before_text = file_text();
        // A new hub for each row keeps a value published by an earlier row from counting as this
        // one's.
        hub_ = panel_state::manage(shell_.app()); // a hub without "renderer.settings"
        api::testing::reset();
        // The first limit is for a refresh, the second for the colour acknowledgement. The
        // stalling rows wait until their limit runs out, so short limits keep the table quick.
        api::testing::set_wait_limits(std::chrono::milliseconds(300),
                                      std::chrono::milliseconds(300));

        auto fake = start_renderer(renderer);
        auto reply = call(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_EQ(reply->reply.text, "null") << error_of(*reply);
        } else {
            EXPECT_EQ(error_of(*reply), c.error);
        }

        if (c.untouched) {
            // Both sides are optional, so a file that was absent must still be absent; an empty
            // file would not match.
            EXPECT_EQ(file_text(), before_text);
        } else {
            StoredSettings expected = before;
            // A row without a change holds an empty function, and calling that would throw. The
            // record must then equal the one read before the call, which is how a rollback is
            // checked.
            if (c.change) c.change(expected);
            EXPECT_EQ(stored_settings(), expected) << file_text().value_or("<no file>");
        }
        if (fake) {
            EXPECT_EQ(fake->received(c.received.size()), c.received);
        }
        if (renderer == Renderer::none) {
            // Nothing to send to, and nothing waited for.
            EXPECT_FALSE(api::running());
        }

        const auto hub_value = published();
        // The hub is checked for failed calls too: a command that is refused or rolled back must
        // not have published.
        EXPECT_EQ(hub_value.has_value(), c.publishes) << (hub_value ? hub_value->dump() : "");
        if (hub_value) {
            EXPECT_EQ(*hub_value, current_reply()) << "the hub matches the file";
        }
    }
};

TEST_F(CommandTable, EachCommandStoresNotifiesAndPublishesAsItSays) {
    for (const CommandCase& c : command_cases()) {
        // All rows fail at the same lines of run_case, so the trace is what tells which row it
        // was.
        SCOPED_TRACE(c.command + " " + c.args.dump() + " over " +
                     (c.before.empty() ? "no file" : c.before));
        run_case(c, c.renderer);
    }
}

// The stored record and the publication expected here are the same as with a renderer that
// answers, so neither may depend on one being present.
TEST_F(CommandTable, WithoutARendererEveryCommandStoresAndSucceeds) {
    std::set<std::string> succeeded;
    for (CommandCase c : command_cases()) {
        // Drops the rows that expect an error and those whose renderer fails, stalls or is gone,
        // since their outcome rests on a refusal or on the renderer.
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
    // Compares whole sets, so the test fails when a listed setter has no succeeding row and also
    // when the table gains a command that is not listed here.
    EXPECT_EQ(succeeded, setters);
}

} // namespace
} // namespace quovix::renderer_settings_test
