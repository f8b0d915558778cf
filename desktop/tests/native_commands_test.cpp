// The commands that drive the native view directly, as a page calls them through the shell's
// test double and the dispatcher: what reaches a fake renderer thread (or, without one, which
// checks still answer), how requests that fail, stall or are dropped reply, how the pose and
// scene records decode, and how cancelling a load moves the load state.
#include "lib/async_bodies/async_bodies.hpp"
#include "lib/async_bodies/seams.hpp"
#include "lib/ipc/dispatcher.hpp"
#include "lib/path_registry.hpp"
#include "lib/seams/model_sources.hpp"
#include "lib/seams/record.hpp"
#include "native_commands/native_commands.hpp"
#include "native_renderer/load_state.hpp"
#include "panel_state/shared_state.hpp"
#include "saves_support.hpp"
#include "shell/test_shell.hpp"
#include "view_renderer_fake.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quovix::view_test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using native_renderer::AnchoredPlane;
using native_renderer::AxisPlane;
using native_renderer::ClearBox;
using native_renderer::ClearPlane;
using native_renderer::EntityAction;
using native_renderer::EntityCommand;
using native_renderer::OrientedPlane;
using native_renderer::SectionBox;
using native_renderer::SectionCommand;

const ipc::Caller kMain{"main", "main", "quovix", true};
// Compared as exact text wherever a command finds no renderer to send to.
constexpr std::string_view kNotRunning = "native renderer renderer is not running";

// Errors travel as JSON strings, so the quotes and escapes are undone here. Parsing without
// exceptions turns malformed text into a discarded value, and both odd cases return a marked text
// that shows up in the failed comparison instead of aborting the test.
std::string error_of(const shell::RecordedCall& call) {
    if (call.reply.kind != ipc::Reply::Kind::error) return "<no error: " + call.reply.text + ">";
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : "<not a JSON string: " + call.reply.text + ">";
}

// The outcome as one text: the error, or "ok " and the JSON reply.
std::string outcome(const shell::RecordedCall& call) {
    if (call.reply.kind == ipc::Reply::Kind::error) return error_of(call);
    // The prefix keeps a successful reply from being mistaken for an error with the same text. A
    // command that returns nothing reads as "ok null".
    return "ok " + call.reply.text;
}

// The base that the decoding tests edit. In nlohmann::json a braced list becomes an object only if
// each element is a pair that starts with a string, so {10, 0, 2} becomes an array and the
// viewport an object.
Json valid_pose() {
    return {{"version", 1},
            {"coordinateSpace", "ifc-local-z-up"},
            {"eye", {10, 0, 2}},
            {"target", {0, 0, 0}},
            {"projection", "perspective"},
            {"verticalFovRadians", 0.8},
            {"viewport", {{"width", 800}, {"height", 600}}}};
}

// Runs a command along the whole path: the test shell hands the invocation to the dispatcher,
// whose handler sends to the renderer if a test has created one. No renderer exists by default, so
// a test without a ViewRenderer sees the replies for that state.
class ViewCommands : public ::testing::Test {
protected:
    // The renderer channel, load state, path registry and seams are process-wide, so they are
    // cleared before the commands are registered. Otherwise a path or answer left by an earlier
    // test could change a reply.
    void SetUp() override {
        api::testing::reset();
        // Shortens the time a request waits for the renderer, so the test with four stalled
        // requests needs well under a second to see its timeouts.
        api::testing::set_waits(150ms);
        native_renderer::testing::reset_load_state();
        PathRegistry::global().clear();
        seams::reset();
        async_bodies::seams::reset();
        state_ = panel_state::manage(shell_.app());
        // State changes need no receiver here, as the tests read the state back from the hub.
        state_->set_emitter([](const panel_state::Change&) {});
        native_commands::register_commands(dispatcher_);
        async_bodies::register_bodies(dispatcher_, shell_.app());
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    // Undoes the same globals as SetUp, and also the shortened waits and the managed state, which
    // would otherwise outlive this fixture's shell.
    void TearDown() override {
        api::testing::reset();
        api::testing::reset_waits();
        native_renderer::testing::reset_load_state();
        PathRegistry::global().clear();
        seams::reset();
        async_bodies::seams::reset();
        panel_state::unmanage(shell_.app());
    }

    // Sends one command and waits for its reply. The loop has to be run from here, since a reply
    // may be posted to the main thread from elsewhere and would not arrive while this thread
    // merely blocked.
    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, const Json& args) {
        auto c = shell_.invoke_as(kMain, command, ipc::JsonText{args.dump()});
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << command;
        // Runs what is still queued after the first answer, so that a second reply to the same
        // call would be counted by the check below.
        shell_.drain();
        EXPECT_EQ(c->replies, 1) << command;
        return c;
    }
    std::string result(const std::string& command, const Json& args) {
        // The shared pointer returned by call lives until the end of this full expression, long
        // enough for outcome to copy the text out of the record.
        return outcome(*call(command, args));
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> state_;
};

// --- Sections and entities -------------------------------------------------------------------

struct SectionCase {
    Json args;
    std::string error;                  // empty: accepted
    std::optional<SectionCommand> sent; // what the renderer gets when accepted
};

// Shared by the tests with and without a renderer, so both see the same requests. Arguments that
// an action does not use are not checked: clear_plane accepts axis 9, although plane takes its
// axis from the same field. Action names are case-sensitive, and the error repeats the name as it
// was given, even if empty.
std::vector<SectionCase> section_cases() {
    return {
        {{{"action", "plane"}, {"fraction", 0.5}}, "plane needs an axis", {}},
        {{{"action", "plane"}, {"axis", 1}}, "plane needs a fraction", {}},
        {{{"action", "plane"}, {"axis", 2}, {"fraction", 0.25}}, "", AxisPlane{2, 0.25f, false}},
        {{{"action", "plane"}, {"axis", 0}, {"fraction", 0.5}, {"flip", true}},
         "",
         AxisPlane{0, 0.5f, true}},
        // Null is "not given", as for every optional argument.
        {{{"action", "plane"}, {"axis", nullptr}, {"fraction", 0.5}}, "plane needs an axis", {}},
        {{{"action", "box"}, {"axis", 1}}, "box needs an inset fraction", {}},
        {{{"action", "box"}, {"fraction", 0.1}}, "", SectionBox{0.1f}},
        {{{"action", "clear_plane"}, {"axis", 9}}, "", ClearPlane{}},
        {{{"action", "clear_box"}}, "", ClearBox{}},
        {{{"action", "Plane"}, {"axis", 1}, {"fraction", 0.5}},
         "unknown native section action: Plane",
         {}},
        {{{"action", ""}}, "unknown native section action: ", {}},
    };
}

TEST_F(ViewCommands, SectionActionsAreCheckedThenSent) {
    ViewRenderer renderer;
    for (const auto& c : section_cases()) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(result("native_spike_section", c.args), c.error.empty() ? "ok null" : c.error);
        // Returns what has arrived since the previous call, so each case sees its own command and
        // none from the case before.
        auto got = renderer.settled();
        // A refused request must not only reply its error but also leave the renderer untouched.
        if (!c.sent) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].section, c.sent);
    }
}

TEST_F(ViewCommands, SectionChecksAnswerAheadOfTheSenderWithoutARenderer) {
    for (const auto& c : section_cases()) {
        SCOPED_TRACE(c.args.dump());
        // The refused cases keep their own error although nothing is running, which shows that the
        // arguments are checked before the sender is looked up. Only the accepted ones get as far
        // as the missing renderer.
        EXPECT_EQ(result("native_spike_section", c.args),
                  c.error.empty() ? std::string(kNotRunning) : c.error);
    }
    // A renderer that has stopped is a different state from one that was never started, and it has
    // its own message.
    stop_renderer();
    EXPECT_EQ(result("native_spike_section", {{"action", "clear_box"}}),
              "native renderer renderer stopped");
}

TEST_F(ViewCommands, OrientedSectionsGoToTheAnchoredPlaneOnlyWithAPoint) {
    struct Case {
        Json args;
        std::string reply;
        std::optional<SectionCommand> sent;
    };
    // The normal has length 2 on purpose: the expected commands carry {0, 0, 2} unchanged, so the
    // command layer must not normalise it.
    const Json base{{"normal", {0, 0, 2}}, {"fraction", 0.5}, {"flip", true}, {"caps", false}};
    // Copies the base and replaces or adds the given keys, so a case lists just what differs from
    // it.
    auto with = [&](Json extra) {
        Json j = base;
        j.update(extra);
        return j;
    };
    // The two messages tell which kind of plane was being checked. A zero normal gives the first
    // without a point and the second with one.
    const std::string oriented_bad = "Section plane requires a finite nonzero normal and position";
    const std::string anchored_bad = "Section plane requires a finite point and nonzero normal";
    const std::vector<Case> cases = {
        {base, "ok null", OrientedPlane{{0, 0, 2}, 0.5f, true, false}},
        {with({{"point", nullptr}}), "ok null", OrientedPlane{{0, 0, 2}, 0.5f, true, false}},
        {with({{"point", {1, 2, 3}}, {"caps", true}}), "ok null",
         AnchoredPlane{{0, 0, 2}, {1, 2, 3}, 0.5f, true, true}},
        {with({{"normal", {0, 0, 0}}}), oriented_bad, {}},
        {with({{"normal", {0, 0, 0}}, {"point", {1, 2, 3}}}), anchored_bad, {}},
        // 1e39 does not fit a 32-bit float: it arrives infinite.
        {with({{"normal", {1e39, 0, 0}}}), oriented_bad, {}},
        {with({{"fraction", 1e39}}), oriented_bad, {}},
        {with({{"point", {0, -1e39, 0}}}), anchored_bad, {}},
        // Through a point, the fraction does not place the plane.
        {with({{"point", {1, 2, 3}}, {"fraction", 1e39}}), "ok null",
         AnchoredPlane{{0, 0, 2}, {1, 2, 3}, std::numeric_limits<float>::infinity(), true, false}},
    };
    ViewRenderer renderer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(result("native_spike_oriented_section", c.args), c.reply);
        auto got = renderer.settled();
        // An assertion and not an expectation, because the access to got[0] below would be out of
        // range on an empty list.
        ASSERT_EQ(got.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(got[0].section, c.sent);
        }
    }
}

TEST_F(ViewCommands, EntityActionsCarryWhatTheyActOn) {
    using native_renderer::Rgb;
    struct Case {
        Json args;
        std::string reply;
        std::optional<EntityCommand> sent;
    };
    // Each action keeps only the fields it uses. show drops the rgb value, show_all drops both ids
    // and rgb, and clear_colors drops the ids but keeps the model. An empty id list is valid for
    // isolate and is sent as it is, while a null rgb counts as missing for color.
    const std::vector<Case> cases = {
        {{{"action", "hide"}, {"ids", {1, 2}}, {"model", 3}},
         "ok null",
         EntityCommand{EntityAction::hide, {1, 2}, {}, 3}},
        {{{"action", "show"}, {"ids", {4}}, {"rgb", {1, 2, 3}}},
         "ok null",
         EntityCommand{EntityAction::show, {4}, {}, {}}},
        {{{"action", "isolate"}, {"ids", Json::array()}},
         "ok null",
         EntityCommand{EntityAction::isolate, {}, {}, {}}},
        {{{"action", "color"}, {"ids", {5}}}, "color action needs an rgb value", {}},
        {{{"action", "color"}, {"ids", {5}}, {"rgb", nullptr}},
         "color action needs an rgb value",
         {}},
        {{{"action", "color"}, {"ids", {5, 6}}, {"rgb", {255, 0, 16}}, {"model", 1}},
         "ok null",
         EntityCommand{EntityAction::color, {5, 6}, Rgb{255, 0, 16}, 1}},
        {{{"action", "show_all"}, {"ids", {1}}, {"rgb", {1, 2, 3}}},
         "ok null",
         EntityCommand{EntityAction::show_all, {}, {}, {}}},
        {{{"action", "clear_colors"}, {"ids", {7}}, {"model", 2}},
         "ok null",
         EntityCommand{EntityAction::clear_colors, {}, {}, 2}},
        {{{"action", "Hide"}, {"ids", {1}}}, "unknown native entity action: Hide", {}},
    };
    ViewRenderer renderer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(result("native_spike_entities", c.args), c.reply);
        auto got = renderer.settled();
        ASSERT_EQ(got.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(got[0].entities, c.sent);
        }
    }
    // Without a renderer the checks still answer first.
    api::set_render_tx(std::nullopt);
    // The missing colour is reported although there is no renderer, while the valid hide request
    // below gets as far as the missing sender.
    EXPECT_EQ(result("native_spike_entities", {{"action", "color"}, {"ids", {1}}}),
              "color action needs an rgb value");
    EXPECT_EQ(result("native_spike_entities", {{"action", "hide"}, {"ids", {1}}}), kNotRunning);
}

// --- Screenshots and camera poses ------------------------------------------------------------

TEST_F(ViewCommands, ScreenshotPathsPassTheRenderersChecksAndThePathRegistry) {
    // The registry holds two paths in this directory, one in lower and one in upper case. The
    // third is never recorded and has to be refused even though its extension is right.
    saves_test::ScratchDir dir;
    const std::string allowed = (dir.path() / "view.png").string();
    const std::string upper = (dir.path() / "VIEW.PNG").string();
    PathRegistry::global().record(allowed, PathSource::picked);
    PathRegistry::global().record(upper, PathSource::picked);
    const std::string other = (dir.path() / "other.png").string();

    ViewRenderer renderer;
    // The fake replies this record whatever path it is sent. The upper-case request therefore gets
    // the lower-case path back, which shows that the reply is the renderer's answer and not an
    // echo of the request.
    renderer.shot = {allowed, 1280, 720};
    struct Case {
        std::string path;
        std::string reply;
        std::string sent; // the path the renderer gets; empty: nothing sent
    };
    // The checks run in a fixed order: empty after trimming, then extension, then registry.
    // view.jpg is not recorded either, yet it gets the extension message. A file named just .png
    // has no extension by the rules of std::filesystem. Surrounding white space is removed before
    // the path is looked up and sent, and the extension may be in upper case.
    const std::vector<Case> cases = {
        {"", "native screenshot path is empty", ""},
        {" \t\n", "native screenshot path is empty", ""},
        {(dir.path() / "view.jpg").string(), "native screenshots must use a .png extension", ""},
        {(dir.path() / "view").string(), "native screenshots must use a .png extension", ""},
        {(dir.path() / ".png").string(), "native screenshots must use a .png extension", ""},
        {other, path_not_allowed(other), ""},
        {allowed, "ok {\"path\":\"" + allowed + "\",\"width\":1280,\"height\":720}", allowed},
        {"  " + upper + "\n", "ok {\"path\":\"" + allowed + "\",\"width\":1280,\"height\":720}",
         upper},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(result("native_spike_screenshot", {{"path", c.path}}), c.reply);
        auto got = renderer.settled();
        // Sent commands are counted for refused paths too, so a path that fails a check cannot
        // reach the renderer unnoticed.
        ASSERT_EQ(got.size(), c.sent.empty() ? 0u : 1u);
        if (!c.sent.empty()) {
            EXPECT_EQ(got[0].path, c.sent);
        }
    }
}

TEST_F(ViewCommands, RequestsReplyTheRenderersFailureTimeOutOrDrop) {
    saves_test::ScratchDir dir;
    const std::string path = (dir.path() / "a.png").string();
    PathRegistry::global().record(path, PathSource::picked);
    // The path is recorded and the pose and scene are valid, so these requests pass their checks
    // and what they reply depends on the renderer alone.
    const Json shot{{"path", path}};
    const Json bcf{{"scene", {{"camera", valid_pose()}}}};
    const Json pose{{"pose", valid_pose()}};

    // No renderer has been created yet, so the four requests fail at the sender without waiting.
    EXPECT_EQ(result("native_spike_screenshot", shot), kNotRunning);
    EXPECT_EQ(result("native_spike_camera_pose_get", Json::object()), kNotRunning);
    EXPECT_EQ(result("native_spike_camera_pose_set", pose), kNotRunning);
    EXPECT_EQ(result("native_bcf_apply", bcf), kNotRunning);
    {
        // Each block has its own renderer, which is gone before the next one starts, so the modes
        // do not mix.
        ViewRenderer renderer(Reply::fail);
        // The renderer's own message has to come back unchanged, with no prefix from the command.
        renderer.failure = "native viewport is 10x10";
        EXPECT_EQ(result("native_spike_screenshot", shot), "native viewport is 10x10");
        EXPECT_EQ(result("native_spike_camera_pose_get", Json::object()),
                  "native viewport is 10x10");
        EXPECT_EQ(result("native_spike_camera_pose_set", pose), "native viewport is 10x10");
        EXPECT_EQ(result("native_bcf_apply", bcf), "native viewport is 10x10");
    }
    {
        ViewRenderer renderer(Reply::stall);
        // The renderer takes the request but does not answer. Each command names itself in its
        // timeout, so a page can tell which request got stuck.
        EXPECT_EQ(result("native_spike_screenshot", shot), "native screenshot timed out");
        EXPECT_EQ(result("native_spike_camera_pose_get", Json::object()),
                  "native camera pose read timed out");
        EXPECT_EQ(result("native_spike_camera_pose_set", pose),
                  "native camera pose apply timed out");
        EXPECT_EQ(result("native_bcf_apply", bcf), "BCF restore timed out");
    }
    {
        ViewRenderer renderer(Reply::drop);
        const std::string dropped(api::ANSWER_DROPPED);
        // Dropping the answer must be noticed as such and end the request with one shared text,
        // not with the timeout message of the command.
        EXPECT_EQ(result("native_spike_screenshot", shot), dropped);
        EXPECT_EQ(result("native_spike_camera_pose_get", Json::object()), dropped);
        EXPECT_EQ(result("native_spike_camera_pose_set", pose), dropped);
        EXPECT_EQ(result("native_bcf_apply", bcf), dropped);
    }
}

TEST_F(ViewCommands, ARecordWithoutAJsonFormRepliesTheWritersMessage) {
    saves_test::ScratchDir dir;
    const std::string path = (dir.path() / "a.png").string();
    PathRegistry::global().record(path, PathSource::picked);
    ViewRenderer renderer;
    // The byte 0xff is never valid in UTF-8, so nlohmann::json throws type_error 316 when it
    // writes the reply. The path that was requested is valid, so the failure arises only after the
    // renderer has answered.
    renderer.shot = {"/shots/\xff.png", 1, 1};
    const std::string text = result("native_spike_screenshot", {{"path", path}});
    // Just the error's identifier is compared, as the rest of the message is the library's
    // wording.
    EXPECT_TRUE(text.starts_with("[json.exception.type_error.316]")) << text;
}

TEST_F(ViewCommands, TheCameraPoseIsRepliedWithItsKeysInOrderAndShortFloats) {
    ViewRenderer renderer;
    // The keys come in the record's order, not sorted as nlohmann::json does by default. The
    // floats are written in their shortest form: 0.1f widened to a double would otherwise print as
    // 0.10000000149011612.
    EXPECT_EQ(result("native_spike_camera_pose_get", Json::object()),
              "ok {\"version\":1,\"coordinateSpace\":\"ifc-local-z-up\",\"eye\":[10.0,-4.5,2.0],"
              "\"target\":[0.0,0.1,0.0],\"projection\":\"orthographic\","
              "\"verticalFovRadians\":0.8,\"viewport\":{\"width\":800,\"height\":600}}");
}

TEST_F(ViewCommands, APoseOrSceneThatDoesNotDecodeRepliesTheDecodersMessageAndSendsNothing) {
    // Gives each case a fresh valid pose with one edit applied, so a fault cannot carry over into
    // the next case.
    auto pose = [](auto edit) {
        Json p = valid_pose();
        edit(p);
        return p;
    };
    struct Case {
        std::string command;
        Json args;
        std::string reply;
    };
    // A message names the path to the fault from the outside in, such as a missing height inside
    // the viewport, and list elements are counted from 0, so the second line is element 1. A
    // version of 1.0 is refused because it is a JSON float, although its value is whole. A null
    // origin is an error too, unlike a null plane or clip box.
    const std::vector<Case> cases = {
        {"native_spike_camera_pose_set",
         {{"pose", pose([](Json& p) { p.erase("viewport"); })}},
         "missing field `viewport`"},
        {"native_spike_camera_pose_set",
         {{"pose", pose([](Json& p) {
               // Two fields are missing, but only the first in the record's order is reported.
               p.erase("version");
               p.erase("eye");
           })}},
         "missing field `version`"},
        {"native_spike_camera_pose_set",
         {{"pose", pose([](Json& p) { p["viewport"].erase("height"); })}},
         "field `viewport`: missing field `height`"},
        {"native_spike_camera_pose_set",
         {{"pose", pose([](Json& p) {
               p["eye"] = {1, 2};
           })}},
         "field `eye`: expected an array of 3 numbers"},
        {"native_spike_camera_pose_set",
         {{"pose", pose([](Json& p) { p["version"] = 1.0; })}},
         "field `version`: expected a u32 (a non-negative integer)"},
        {"native_spike_camera_pose_set",
         {{"pose", pose([](Json& p) { p["projection"] = "Perspective"; })}},
         "field `projection`: expected \"perspective\" or \"orthographic\""},
        {"native_spike_camera_pose_set", {{"pose", "front"}}, "expected a camera pose object"},
        // Decoded, then refused by the pose's own checks.
        {"native_spike_camera_pose_set",
         {{"pose", pose([](Json& p) {
               // Both values have the right type, so decoding succeeds and the pose's own checks
               // run. These stop at the first fault, so the width of 0 is not mentioned, and the
               // message has no field prefix.
               p["version"] = 2;
               p["viewport"]["width"] = 0;
           })}},
         "camera pose version must be 1"},
        {"native_bcf_apply", {{"scene", Json::object()}}, "missing field `camera`"},
        {"native_bcf_apply",
         {{"scene", {{"camera", pose([](Json& p) { p.erase("target"); })}}}},
         "field `camera`: missing field `target`"},
        {"native_bcf_apply",
         {{"scene", {{"camera", valid_pose()}, {"lines", {{0, 0, 0}, {1, 1}}}}}},
         "field `lines`: element 1: expected an array of 3 numbers"},
        {"native_bcf_apply",
         {{"scene", {{"camera", valid_pose()}, {"clipBox", {{0, 0, 0}}}}}},
         "field `clipBox`: expected an array of two arrays of 3 numbers"},
        {"native_bcf_apply",
         {{"scene", {{"camera", valid_pose()}, {"origin", nullptr}}}},
         "field `origin`: expected an array of 3 numbers"},
        {"native_bcf_apply",
         {{"scene", {{"camera", valid_pose()}, {"bitmaps", {1}}}}},
         "field `bitmaps`: element 0: expected an object"},
    };
    ViewRenderer renderer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(result(c.command, c.args), c.reply);
        // Nothing may be sent for a record that fails, whether it does so in decoding or in the
        // later checks.
        EXPECT_TRUE(renderer.settled().empty());
    }
}

TEST_F(ViewCommands, DecodedRecordsReachTheRendererWhole) {
    ViewRenderer renderer;
    Json pose = valid_pose();
    // A key the decoder does not know is skipped and does not make the pose invalid.
    pose["unknown"] = "ignored";
    EXPECT_EQ(result("native_spike_camera_pose_set", {{"pose", pose}}), "ok null");
    // A scene with only its camera: the origin, no plane, no clip box, no lines, no bitmaps.
    EXPECT_EQ(result("native_bcf_apply", {{"scene", {{"camera", valid_pose()}}}}), "ok null");
    // Sets each optional part of the scene, with values that differ from what a scene with only a
    // camera gets, so a part lost in decoding would show in the comparison.
    const Json full{{"camera", valid_pose()},          {"origin", {1000.5, -2, 3}},
                    {"plane", {0, 0, 1, -2.5}},        {"clipBox", {{0, 0, 0}, {1, 2, 3}}},
                    {"lines", {{0, 0, 0}, {1, 0, 0}}}, {"bitmaps", {{{"height", 2}}}}};
    EXPECT_EQ(result("native_bcf_apply", {{"scene", full}}), "ok null");

    // The three commands are collected together and must arrive in the order they were sent: the
    // pose, the scene with only a camera, then the full scene.
    auto got = renderer.settled();
    ASSERT_EQ(got.size(), 3u);
    // The JSON value 0.8 is a double and is narrowed on decoding, so it is compared with 0.8f.
    const native_renderer::CameraPoseV1 expected{1,
                                                 "ifc-local-z-up",
                                                 {10, 0, 2},
                                                 {0, 0, 0},
                                                 native_renderer::CameraProjection::perspective,
                                                 0.8f,
                                                 {800, 600}};
    EXPECT_EQ(got[0].pose, expected);
    // The other members keep their defaults, which fixes what leaving them out of the JSON must
    // mean.
    native_renderer::BcfScene camera_only;
    camera_only.camera = expected;
    EXPECT_EQ(got[1].scene, camera_only);
    // A bitmap is not decoded into fields but carried as its JSON text, so the object with height
    // 2 arrives as a string.
    native_renderer::BcfScene scene{expected,
                                    {1000.5, -2, 3},
                                    std::array<float, 4>{0, 0, 1, -2.5f},
                                    std::array<native_renderer::Vec3, 2>{{{0, 0, 0}, {1, 2, 3}}},
                                    {{0, 0, 0}, {1, 0, 0}},
                                    {"{\"height\":2}"}};
    EXPECT_EQ(got[2].scene, scene);
    // A null plane and clip box are none.
    EXPECT_EQ(
        result("native_bcf_apply",
               {{"scene", {{"camera", valid_pose()}, {"plane", nullptr}, {"clipBox", nullptr}}}}),
        "ok null");
    // The earlier commands were already taken, so this holds just the scene with the null plane
    // and clip box, and it must equal the one where they were left out.
    got = renderer.settled();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].scene, camera_only);
}

// One fault, or none, applied to a valid pose. The edit changes the pose in place.
struct PoseCheck {
    std::string name;
    std::function<void(native_renderer::CameraPoseV1&)> edit;
    std::string error; // empty: valid
};

TEST(CameraPoseChecks, RunInOrderAndNameTheFirstFault) {
    using native_renderer::CameraPoseV1;
    // The expected messages come from the renderer's own constants, so rewording one there does
    // not break this test.
    const std::string version(native_renderer::POSE_VERSION);
    const std::string space(native_renderer::POSE_COORDINATE_SPACE);
    const std::string viewport(native_renderer::POSE_VIEWPORT);
    const std::string fov(native_renderer::POSE_FIELD_OF_VIEW);
    const std::string eye(native_renderer::POSE_EYE_TARGET);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<PoseCheck> cases = {
        {"valid", [](CameraPoseV1&) {}, ""},
        {"version 2 before all else",
         [&](CameraPoseV1& p) {
             // Breaks version, coordinate space, viewport and eye at once. Only the version
             // message may come back, which fixes it as the first check.
             p.version = 2;
             p.coordinate_space = "x";
             p.viewport.width = 0;
             p.eye = p.target;
         },
         version},
        {"space in upper case", [](CameraPoseV1& p) { p.coordinate_space = "IFC-LOCAL-Z-UP"; },
         space},
        {"16384 x 1",
         [](CameraPoseV1& p) {
             // Both ends of the size range are valid: 16384 is the largest side and 1 the
             // smallest. The cases below go one step past each end.
             p.viewport = {16384, 1};
         },
         ""},
        {"0 x 100",
         [](CameraPoseV1& p) {
             p.viewport = {0, 100};
         },
         viewport},
        {"16385 x 100",
         [](CameraPoseV1& p) {
             p.viewport = {16385, 100};
         },
         viewport},
        {"one degree", [](CameraPoseV1& p) { p.vertical_fov_radians = 0.017453292f; }, ""},
        {"under one degree", [](CameraPoseV1& p) { p.vertical_fov_radians = 0.0174f; }, fov},
        {"170 degrees", [](CameraPoseV1& p) { p.vertical_fov_radians = 2.9670596f; }, ""},
        {"NaN field of view before the eye",
         [&](CameraPoseV1& p) {
             // A NaN compares false with any number, so a range check written as two rejections
             // would let it through. The eye is also put on the target, to show that the field of
             // view is checked first.
             p.vertical_fov_radians = nan;
             p.eye = p.target;
         },
         fov},
        {"0.00005 apart",
         [](CameraPoseV1& p) {
             // The target is at 0, so adding so small an offset loses nothing to rounding. An eye
             // 0.00005 from the target is too close and one 0.0002 away is accepted, so the limit
             // lies between the two.
             p.eye = {p.target[0] + 0.00005f, p.target[1], p.target[2]};
         },
         eye},
        {"0.0002 apart",
         [](CameraPoseV1& p) {
             p.eye = {p.target[0] + 0.0002f, p.target[1], p.target[2]};
         },
         ""},
        {"NaN eye", [&](CameraPoseV1& p) { p.eye[1] = nan; }, eye},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case because the edit changes it.
        CameraPoseV1 pose{1,
                          "ifc-local-z-up",
                          {10, 0, 2},
                          {0, 0, 0},
                          native_renderer::CameraProjection::perspective,
                          0.8f,
                          {800, 600}};
        c.edit(pose);
        auto checked = native_renderer::validate(pose);
        // An empty text stands for a valid pose, so one comparison covers both outcomes.
        EXPECT_EQ(checked ? "" : checked.error(), c.error);
    }
}

// --- IFCX metadata ---------------------------------------------------------------------------

TEST_F(ViewCommands, IfcxMetadataIsTheComposedDocumentsOrTheComposersError) {
    // SetUp has cleared the seams, so no composer answer is set yet and the command replies the
    // default error. This call is recorded as well and is the first of the three entries checked
    // at the end.
    EXPECT_EQ(result("native_ifcx_metadata", {{"path", "/m/a.ifcx"}}),
              "IFCX layer composition is not available yet");
    seams::native_ifcx::set_open_layers_answer(
        [](const std::string& path, const std::vector<panel_state::IfcxLayer>& layers)
            -> std::expected<std::shared_ptr<const seams::native_ifcx::Document>, std::string> {
            auto doc = std::make_shared<seams::native_ifcx::Document>();
            // The metadata repeats what the composer was given, so the reply shows which path and
            // how many layers reached it.
            doc->metadata = {{"root", path}, {"layers", layers.size()}};
            return doc;
        });
    // Without "layers" the path is opened alone.
    EXPECT_EQ(result("native_ifcx_metadata", {{"path", "/m/a.ifcx"}}),
              R"(ok {"layers":0,"root":"/m/a.ifcx"})");
    // The layer is disabled but still passed on and counted: the command leaves it to the composer
    // to deal with the enabled flag.
    const Json layer{{"id", "l1"}, {"path", "/m/b.ifcx"}, {"name", "B"}, {"enabled", false}};
    EXPECT_EQ(result("native_ifcx_metadata", {{"path", "/m/a.ifcx"}, {"layers", {layer}}}),
              R"(ok {"layers":1,"root":"/m/a.ifcx"})");
    // The recorded detail is the root path followed by the layer ids. This shows that the layer
    // itself arrived, not just a list of the right length.
    std::vector<std::string> opened;
    for (const auto& c : seams::calls())
        if (c.name == "native_ifcx::open_layers") opened.push_back(c.detail);
    EXPECT_EQ(opened, (std::vector<std::string>{"/m/a.ifcx", "/m/a.ifcx", "/m/a.ifcx l1"}));
}

// --- Cancelling a load -----------------------------------------------------------------------

class LoadCancel : public ViewCommands {
protected:
    void SetUp() override {
        // Has to come first, because the base resets the load state that is filled in below.
        ViewCommands::SetUp();
        using namespace native_renderer;
        {
            std::lock_guard lock(LOAD_PROGRESS.mutex);
            // A batch at epoch 4 and revision 7 that is busy and not cancelled. busy_ repeats
            // these values as the reference for the comparisons, so the two must be changed
            // together.
            LOAD_PROGRESS.progress =
                LoadProgress{4, 7, 1 << 20, true, false, 3, 1, 0, "house.ifc", "Loading house"};
        }
        // Equal to the epoch of the batch, as a cancel for epoch 4 is meant to match it. The
        // cleared epoch starts lower, at 2, so that its move to 5 can be seen.
        QUEUE_EPOCH = 4;
        CLEARED_EPOCH = 2;
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        // The keys 1 and 3 are the models being loaded, and they must turn up in the command to
        // the renderer. The flags are shared with the fixture, so a test can read them whatever
        // the cancel does with this map.
        CANCEL_FLAGS.loads = {{1, flag_a_}, {3, flag_b_}};
    }
    // Progress is published to the panel state only through this handle. It is not part of SetUp,
    // so that a test can check a cancel without it.
    void set_app_handle() {
        std::lock_guard lock(native_renderer::APP_HANDLE.mutex);
        native_renderer::APP_HANDLE.app = &shell_.app();
    }
    // Returns a copy made under the lock. It throws if there is no progress, so it must not be
    // called after a test has reset the optional.
    native_renderer::LoadProgress progress() {
        std::lock_guard lock(native_renderer::LOAD_PROGRESS.mutex);
        return native_renderer::LOAD_PROGRESS.progress.value();
    }
    // Null means that no load progress has been published, since SetUp writes the progress
    // directly and not through the hub.
    Json published() {
        return state_->with_hub(
            [](panel_state::StateHub& hub) { return hub.value("loadProgress").value_or(nullptr); });
    }
    bool any_flag() const { return *flag_a_ || *flag_b_; }

    const native_renderer::LoadProgress busy_{4, 7, 1 << 20, true,        false,
                                              3, 1, 0,       "house.ifc", "Loading house"};
    std::shared_ptr<std::atomic<bool>> flag_a_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> flag_b_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(LoadCancel, TheRunningEpochStopsItsLoadsOnceAndARepeatDoesNothing) {
    set_app_handle();
    ViewRenderer renderer;
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");

    // The expected progress differs from the busy one in just these five fields; the counts and
    // the file name stay as they were. The epoch goes from 4 to 5, which leaves work queued under
    // epoch 4 out of date, and the revision goes from 7 to 8.
    auto stopped = busy_;
    stopped.busy = false;
    stopped.cancelled = true;
    stopped.epoch = 5;
    stopped.revision = 8;
    stopped.message = "Loading stopped";
    EXPECT_EQ(progress(), stopped);
    EXPECT_EQ(native_renderer::QUEUE_EPOCH.load(), 5u);
    EXPECT_EQ(native_renderer::CLEARED_EPOCH.load(), 5u);
    // Both running loads are told to stop, not just the first one in the map.
    EXPECT_TRUE(*flag_a_ && *flag_b_);
    EXPECT_EQ(published(), native_renderer::load_progress_json(stopped));
    auto got = renderer.settled();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, "cancel_loads");
    // The models come from the keys of the cancel flags, in ascending order.
    EXPECT_EQ(got[0].models, (std::vector<std::uint32_t>{1, 3}));

    // The same call again: the batch is no longer busy, nothing moves.
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    EXPECT_EQ(progress(), stopped);
    EXPECT_EQ(native_renderer::QUEUE_EPOCH.load(), 5u);
    EXPECT_TRUE(renderer.settled().empty());
}

TEST_F(LoadCancel, AnotherEpochOrAnIdleBatchChangesNothing) {
    set_app_handle();
    ViewRenderer renderer;
    // One epoch below and one above the running batch: a cancel must match it exactly, so a late
    // request cannot stop a newer batch. Either way the reply is still a success.
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 3}}), "ok null");
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 5}}), "ok null");
    EXPECT_EQ(progress(), busy_);
    {
        std::lock_guard lock(native_renderer::LOAD_PROGRESS.mutex);
        // Now the epoch matches but the batch has finished, so there is nothing left to stop.
        native_renderer::LOAD_PROGRESS.progress->busy = false;
    }
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    {
        std::lock_guard lock(native_renderer::LOAD_PROGRESS.mutex);
        // The last case has no progress record at all, which must be handled like an idle batch
        // and not as an error.
        native_renderer::LOAD_PROGRESS.progress.reset();
    }
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    EXPECT_EQ(native_renderer::QUEUE_EPOCH.load(), 4u);
    EXPECT_EQ(native_renderer::CLEARED_EPOCH.load(), 2u);
    EXPECT_FALSE(any_flag());
    EXPECT_TRUE(renderer.settled().empty());
    // The application handle is set, so null here means that a cancel without effect publishes
    // nothing.
    EXPECT_EQ(published(), nullptr);
}

TEST_F(LoadCancel, TheClearedEpochNeverGoesBack) {
    // Already ahead of the epoch the cancel moves to. The queue goes from 4 to 5, but the cleared
    // epoch has to stay at the larger value, 9.
    native_renderer::CLEARED_EPOCH = 9;
    ViewRenderer renderer;
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    EXPECT_EQ(native_renderer::QUEUE_EPOCH.load(), 5u);
    EXPECT_EQ(native_renderer::CLEARED_EPOCH.load(), 9u);
    // Without the application handle the progress changes but is not published.
    EXPECT_FALSE(progress().busy);
    EXPECT_EQ(published(), nullptr);
}

TEST_F(LoadCancel, ARendererThatTakesNoCommandFailsTheCancelAndKeepsTheProgress) {
    set_app_handle();
    // No renderer exists, so the command to stop the loads cannot be delivered. The progress must
    // go on showing a busy batch, because claiming that loading has stopped would be wrong.
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), kNotRunning);
    EXPECT_EQ(progress(), busy_);
    // The same must hold for a renderer that has stopped, with its own message.
    stop_renderer();
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "native renderer renderer stopped");
    EXPECT_EQ(progress(), busy_);
    EXPECT_EQ(published(), nullptr);
}

TEST_F(LoadCancel, ALoadWorkerWaitingForASlotIsWokenByTheCancel) {
    ViewRenderer renderer;
    std::atomic<bool> waiting = false;
    // Starts as timeout, so the check at the end passes only if the wait itself reported something
    // else.
    std::cv_status status = std::cv_status::timeout;
    std::thread worker([&] {
        // The flag is set while the lock is held, and wait_for releases the lock only as it begins
        // to wait. Whoever sees the flag and then gets the lock therefore knows that the worker
        // can be notified, and the cancel cannot come too early and be missed.
        std::unique_lock lock(native_renderer::load::LOAD_SLOTS);
        waiting = true;
        // The limit of 5 seconds keeps the test from hanging if the cancel does not notify; the
        // wait then ends with timeout.
        status = native_renderer::load::LOAD_SLOTS_CV.wait_for(lock, 5s);
    });
    while (!waiting) std::this_thread::yield();
    // Once the lock is free again the worker is inside its wait.
    { std::lock_guard lock(native_renderer::load::LOAD_SLOTS); }
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    // status is a plain variable written by the worker, so it may be read only after the join.
    worker.join();
    EXPECT_EQ(status, std::cv_status::no_timeout);
}

} // namespace
} // namespace quovix::view_test
