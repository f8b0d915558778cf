// The view's requests that wait for an answer (screenshots, camera poses, BCF viewpoints) as a
// page calls them: the path checks, the replies of a renderer that answers, fails, stalls or
// drops the request, and how the pose and scene records decode and check.
#include "../support/saves_support.hpp"
#include "../support/view_commands_support.hpp"

#include <functional>

namespace quovix::view_test {
namespace {

// --- Screenshots and camera poses ------------------------------------------------------------

TEST_F(ViewCommands, ScreenshotPathsPassTheRenderersChecksAndThePathRegistry) {
    saves_test::ScratchDir dir;
    const std::string allowed = (dir.path() / "view.png").string();
    const std::string upper = (dir.path() / "VIEW.PNG").string();
    // Only these two paths are recorded. The unrecorded view.jpg and view are refused for their
    // extension, so that check runs before the registry is asked, while other.png passes it and is
    // refused by the registry.
    PathRegistry::global().record(allowed, PathSource::picked);
    PathRegistry::global().record(upper, PathSource::picked);
    const std::string other = (dir.path() / "other.png").string();

    ViewRenderer renderer;
    // The reply carries the path the renderer reports, not the one it was sent: the last case
    // sends VIEW.PNG and still gets view.png back.
    renderer.shot = {allowed, 1280, 720};
    struct Case {
        std::string path;
        std::string reply;
        std::string sent; // the path the renderer gets; empty: nothing sent
    };
    // White space around a path is cut off before the checks, which is why blanks alone count as
    // empty, and the extension is compared without regard to case. A file named just .png has no
    // extension, as std::filesystem sees it too.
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
        // settled() hands over what came in since its last call, so one renderer can serve all the
        // cases and each case sees only its own request.
        auto got = renderer.settled();
        ASSERT_EQ(got.size(), c.sent.empty() ? 0u : 1u);
        if (!c.sent.empty()) {
            EXPECT_EQ(got[0].path, c.sent);
        }
    }
}

TEST_F(ViewCommands, RequestsReplyTheRenderersFailureTimeOutOrDrop) {
    saves_test::ScratchDir dir;
    const std::string path = (dir.path() / "a.png").string();
    // Recorded so that the screenshot request passes its own checks, and the replies below come
    // from the step after them.
    PathRegistry::global().record(path, PathSource::picked);
    const Json shot{{"path", path}};
    const Json bcf{{"scene", {{"camera", valid_pose()}}}};
    const Json pose{{"pose", valid_pose()}};

    // No renderer has been made yet. These four requests are valid, so the reply is about the
    // renderer and not about their content; they must stay above the first ViewRenderer.
    EXPECT_EQ(result("native_spike_screenshot", shot), kNotRunning);
    EXPECT_EQ(result("native_spike_camera_pose_get", Json::object()), kNotRunning);
    EXPECT_EQ(result("native_spike_camera_pose_set", pose), kNotRunning);
    EXPECT_EQ(result("native_bcf_apply", bcf), kNotRunning);
    {
        ViewRenderer renderer(Reply::fail);
        renderer.failure = "native viewport is 10x10";
        EXPECT_EQ(result("native_spike_screenshot", shot), "native viewport is 10x10");
        EXPECT_EQ(result("native_spike_camera_pose_get", Json::object()),
                  "native viewport is 10x10");
        EXPECT_EQ(result("native_spike_camera_pose_set", pose), "native viewport is 10x10");
        EXPECT_EQ(result("native_bcf_apply", bcf), "native viewport is 10x10");
    }
    // A request left unanswered, or dropped unanswered (that one at once), reads as its time-out.
    for (Reply unanswered : {Reply::stall, Reply::drop}) {
        ViewRenderer renderer(unanswered);
        EXPECT_EQ(result("native_spike_screenshot", shot), "native screenshot timed out");
        EXPECT_EQ(result("native_spike_camera_pose_get", Json::object()),
                  "native camera pose read timed out");
        EXPECT_EQ(result("native_spike_camera_pose_set", pose),
                  "native camera pose apply timed out");
        EXPECT_EQ(result("native_bcf_apply", bcf), "BCF restore timed out");
    }
}

TEST_F(ViewCommands, ARecordWithoutAJsonFormRepliesTheWritersMessage) {
    saves_test::ScratchDir dir;
    const std::string path = (dir.path() / "a.png").string();
    PathRegistry::global().record(path, PathSource::picked);
    ViewRenderer renderer;
    // The byte 0xff occurs in no valid UTF-8 text, and the JSON library throws type_error 316 when
    // it has to write such a string. The escape ends at the dot, which is no hex digit. The fault
    // lies in the renderer's answer, not in the requested path.
    renderer.shot = {"/shots/\xff.png", 1, 1};
    const std::string text = result("native_spike_screenshot", {{"path", path}});
    EXPECT_TRUE(text.starts_with("[json.exception.type_error.316]")) << text;
}

TEST_F(ViewCommands, TheCameraPoseIsRepliedWithItsKeysInOrderAndShortFloats) {
    ViewRenderer renderer;
    // The whole text is compared, so a change in key order shows up as well. Floats are written in
    // the shortest form that reads back as the same float: 0.1 rather than 0.10000000149011612,
    // while whole values keep their .0.
    EXPECT_EQ(result("native_spike_camera_pose_get", Json::object()),
              "ok {\"version\":1,\"coordinateSpace\":\"ifc-local-z-up\",\"eye\":[10.0,-4.5,2.0],"
              "\"target\":[0.0,0.1,0.0],\"projection\":\"orthographic\","
              "\"verticalFovRadians\":0.8,\"viewport\":{\"width\":800,\"height\":600}}");
}

TEST_F(ViewCommands, APoseOrSceneThatDoesNotDecodeRepliesTheDecodersMessageAndSendsNothing) {
    // Each case edits its own copy of the valid pose, so the faults of one case do not carry over
    // into the next.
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
    // Decoding stops at the first fault, and a fault inside a field gets that field's name in
    // front, so a height missing in viewport is reported under viewport. List elements count from
    // 0. Types are strict: version 1.0 is a float and no integer, and Perspective with a capital
    // is no known projection. A null origin is refused, unlike a null plane or clip box.
    const std::vector<Case> cases = {
        {"native_spike_camera_pose_set",
         {{"pose", pose([](Json& p) { p.erase("viewport"); })}},
         "missing field `viewport`"},
        {"native_spike_camera_pose_set",
         {{"pose", pose([](Json& p) {
               // Two fields are gone, but the reply names only version, which is looked for before
               // eye.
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
               // Both values are valid u32 numbers, so the record decodes; of the two faults the
               // version is checked first and is the one replied.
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
         "field `bitmaps`: element 0: expected an object or an array"},
    };
    ViewRenderer renderer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(result(c.command, c.args), c.reply);
        // Checked in each case, so that a request that slipped through to the renderer is shown
        // with the case that sent it.
        EXPECT_TRUE(renderer.settled().empty());
    }
}

TEST_F(ViewCommands, DecodedRecordsReachTheRendererWhole) {
    ViewRenderer renderer;
    Json pose = valid_pose();
    // A key the decoder does not know is skipped; the comparison with the expected record below
    // shows that it changes nothing.
    pose["unknown"] = "ignored";
    EXPECT_EQ(result("native_spike_camera_pose_set", {{"pose", pose}}), "ok null");
    // A scene with only its camera: the origin, no plane, no clip box, no lines, no bitmaps.
    EXPECT_EQ(result("native_bcf_apply", {{"scene", {{"camera", valid_pose()}}}}), "ok null");
    // 1000.5 and -2.5 have exact binary forms, so the records can be compared for equality. In
    // bitmaps the outer braces are the list and the next pair its single object.
    const Json full{{"camera", valid_pose()},          {"origin", {1000.5, -2, 3}},
                    {"plane", {0, 0, 1, -2.5}},        {"clipBox", {{0, 0, 0}, {1, 2, 3}}},
                    {"lines", {{0, 0, 0}, {1, 0, 0}}}, {"bitmaps", {{{"height", 2}}}}};
    EXPECT_EQ(result("native_bcf_apply", {{"scene", full}}), "ok null");

    auto got = renderer.settled();
    ASSERT_EQ(got.size(), 3u);
    const native_renderer::CameraPoseV1 expected = valid_pose_record();
    EXPECT_EQ(got[0].pose, expected);
    // A default scene with the camera put in stands for the left-out fields, so a missing field
    // must decode to the member's default.
    native_renderer::BcfScene camera_only;
    camera_only.camera = expected;
    EXPECT_EQ(got[1].scene, camera_only);
    native_renderer::BcfScene scene{expected,
                                    {1000.5, -2, 3},
                                    std::array<float, 4>{0, 0, 1, -2.5f},
                                    std::array<native_renderer::Vec3, 2>{{{0, 0, 0}, {1, 2, 3}}},
                                    {{0, 0, 0}, {1, 0, 0}},
                                    {native_bitmap::SceneBitmap::from_text(R"({"height":2})")}};
    EXPECT_EQ(got[2].scene, scene);
    // A null plane and clip box are none.
    EXPECT_EQ(
        result("native_bcf_apply",
               {{"scene", {{"camera", valid_pose()}, {"plane", nullptr}, {"clipBox", nullptr}}}}),
        "ok null");
    // The first three requests were handed over above, so just the one with the nulls is left.
    got = renderer.settled();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].scene, camera_only);
}

struct PoseCheck {
    std::string name;
    std::function<void(native_renderer::CameraPoseV1&)> edit;
    std::string error; // empty: valid
};

TEST(CameraPoseChecks, RunInOrderAndNameTheFirstFault) {
    using native_renderer::CameraPoseV1;
    const std::string version(native_renderer::POSE_VERSION);
    const std::string space(native_renderer::POSE_COORDINATE_SPACE);
    const std::string viewport(native_renderer::POSE_VIEWPORT);
    const std::string fov(native_renderer::POSE_FIELD_OF_VIEW);
    const std::string eye(native_renderer::POSE_EYE_TARGET);
    // Ordered comparisons with NaN are false, so a range check written as below the minimum or
    // above the maximum would let it through; two cases guard against that.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The limits belong to the allowed range: 16384 passes and 16385 fails, one degree
    // (0.017453292) passes and 0.0174 fails, 170 degrees (2.9670596) passes. The least distance
    // between eye and target lies between 0.00005, refused, and 0.0002, accepted.
    const std::vector<PoseCheck> cases = {
        {"valid", [](CameraPoseV1&) {}, ""},
        {"version 2 before all else",
         [&](CameraPoseV1& p) {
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
             // Both the angle and the eye are wrong; the reply shows that the angle is checked
             // first.
             p.vertical_fov_radians = nan;
             p.eye = p.target;
         },
         fov},
        {"0.00005 apart",
         [](CameraPoseV1& p) {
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
        CameraPoseV1 pose = valid_pose_record();
        c.edit(pose);
        auto checked = native_renderer::validate(pose);
        EXPECT_EQ(checked ? "" : checked.error(), c.error);
    }
}

} // namespace
} // namespace quovix::view_test
