// The tool dispatcher against a recording host: the mode and kind commands and their hub writes,
// the "precise" gate, the preset views and their quarter turn, the fits and the view cube's
// press and release.
#include "app/seams/record.hpp"
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/session.hpp"
#include "viewer/native_renderer/tools/measure_event.hpp"
#include "viewer/native_renderer/tools/tools.hpp"
#include "../support/native_upload_support.hpp"
#include "system/platform/native_input.hpp"
#include "base/runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <variant>

namespace quovix::native_renderer::tools {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
// Also read as tools::HALF_PI by the renderer tests further down: the unnamed namespace around it
// does not hide it from a qualified lookup in the same file. Kept as a float so that the expected
// angles are rounded in the same type as the camera's.
constexpr float HALF_PI = PI / 2.0f;
using Json = nlohmann::json;

// Notes each call of the measurement commands, in order.
class RecordingMeasurement final : public Measurement {
public:
    // Tests compare this log as a whole, so an extra, a missing or a reordered call fails them,
    // not just a wrong one.
    std::vector<std::string> calls;
    std::uint8_t kind_ = 0;
    // When true, dimension_element still logs its attempt but answers false. That is how a test
    // sees both the try and the fallback after it, as in {"element 7", "box", "emit"}.
    bool element_declines = false;

    std::uint8_t kind() const override { return kind_; }
    // Logs the number too, so kind 8 reads "kind 8". std::to_string gets the 8-bit value promoted
    // to int and prints digits, where appending the value itself would add a character.
    void set_kind(std::uint8_t kind) override {
        kind_ = kind;
        calls.push_back("kind " + std::to_string(kind));
    }
    void commit_distance() override { calls.emplace_back("commit"); }
    void reset_in_progress() override { calls.emplace_back("reset"); }
    void clear() override { calls.emplace_back("clear"); }
    void capture_bolt_centres() override { calls.emplace_back("bolts"); }
    bool dimension_element(std::uint32_t slot) override {
        calls.push_back("element " + std::to_string(slot));
        return !element_declines;
    }
    // The bounds are dropped: the log tells that the box route was taken, not which box was
    // measured.
    void dimension_box(const Bounds&) override { calls.emplace_back("box"); }
    void emit() override { calls.emplace_back("emit"); }
};

// An in-memory host whose state is plain public fields. A test sets them up, sends a command
// through Tools::handle and reads back what changed. Nothing here reacts by itself, so a change in
// hub, camera or flags comes from the tools or from the test.
class FakeHost final : public ToolHost {
public:
    // The transparent std::less<> lets hub_value look up a string_view without building a
    // std::string first.
    std::map<std::string, Json, std::less<>> hub;
    // Filled by set_hub_value alone. A test that seeds hub directly leaves this empty, so an empty
    // list afterwards proves that the command published nothing.
    std::vector<std::string> writes; // hub keys written, in order
    std::vector<std::uint8_t> fits;
    int drags_ended = 0;
    int hovers_cleared = 0;
    std::optional<Bounds> box;
    std::vector<std::uint32_t> selected;
    std::uint32_t primary = 0;
    camera::Camera cam;
    bool start = false;
    bool positioned = false;
    RecordingMeasurement measure;

    // A missing key gives nullopt, while a stored JSON null comes back as a value. The "precise"
    // tests depend on the two staying apart.
    std::optional<Json> hub_value(std::string_view key) const override {
        const auto it = hub.find(key);
        return it == hub.end() ? std::nullopt : std::optional<Json>(it->second);
    }
    void set_hub_value(std::string_view key, Json value) override {
        writes.emplace_back(key);
        hub[std::string(key)] = std::move(value);
    }
    // The object the tools start from when the hub holds no "native.tools". Its box is false,
    // which tells it from the seeded box of 1 in the first test.
    Json tool_defaults() const override { return Json{{"pendingPoint", nullptr}, {"box", false}}; }
    void end_drags() override { ++drags_ended; }
    void clear_measure_hover() override { ++hovers_cleared; }
    // Moves the target to a fixed spot so that a fit also shows in a camera comparison. It leaves
    // positioned alone on purpose of the checks: after a fit, that flag tells what the tools
    // decided, not what the host did.
    void fit_camera(std::uint8_t argument) override {
        fits.push_back(argument);
        cam.target = {5.0f, 5.0f, 5.0f};
    }
    std::optional<Bounds> selection_bounds() const override { return box; }
    std::vector<std::uint32_t> selected_slots() const override { return selected; }
    std::uint32_t primary_slot() const override { return primary; }
    float aspect_ratio() const override { return 1.5f; }
    camera::Camera& camera() override { return cam; }
    bool start_pose() const override { return start; }
    bool camera_positioned() const override { return positioned; }
    void set_camera_positioned() override { positioned = true; }
    Measurement& measurement() override { return measure; }
};

using Calls = std::vector<std::string>;

// The pending point is held twice, in Tools and in the hub's "native.tools", and both copies must
// go. The seeded box of 1 has to survive, which shows that the stored object is edited: had the
// defaults been written over it, box would read false.
TEST(ToolModes, SettingAModePublishesItAndForgetsThePendingPoint) {
    FakeHost host;
    host.hub["native.tools"] = Json{{"pendingPoint", {{"x", 1}, {"y", 3}, {"z", -2}}}, {"box", 1}};
    Tools tools;
    tools.set_pending_point(Vec3{1, 2, 3});
    tools.handle(host, 0, MODE_MARQUEE);
    EXPECT_EQ(tools.mode(), MODE_MARQUEE);
    EXPECT_FALSE(tools.pending_point());
    EXPECT_EQ(host.hub["native.navMode"], "marquee");
    EXPECT_EQ(host.hub["native.tools"], (Json{{"pendingPoint", nullptr}, {"box", 1}}));
    EXPECT_EQ(host.drags_ended, 1);
    EXPECT_EQ(host.hovers_cleared, 1);
    // Leaving measure for another mode keeps a finished distance and drops the rest.
    EXPECT_EQ(host.measure.calls, (Calls{"commit", "reset", "emit"}));
}

// With no stored object to edit, the host's defaults are published, so box comes out false here
// instead of 1 as in the test before.
TEST(ToolModes, WritesTheDefaultToolsWhenTheHubHasNone) {
    FakeHost host;
    Tools tools;
    tools.handle(host, 0, MODE_SECTION_TWO_POINTS);
    EXPECT_EQ(host.hub["native.tools"], (Json{{"pendingPoint", nullptr}, {"box", false}}));
    EXPECT_EQ(host.hub["native.navMode"], "section_two_points");
}

// No "commit" and no "reset" in the log: points already taken stay open when measure mode is
// entered, and the listeners are merely told of the new mode.
TEST(ToolModes, EnteringMeasureKeepsTheMeasurementInProgress) {
    FakeHost host;
    Tools tools;
    tools.handle(host, 0, MODE_MEASURE);
    EXPECT_EQ(tools.mode(), MODE_MEASURE);
    EXPECT_EQ(host.measure.calls, (Calls{"emit"}));
}

// One command does two things, setting the kind and switching the mode, yet emits once. The commit
// stands before the kind change, so a distance in progress is closed while its own kind is still
// set; the reset then clears what is left for the new kind.
TEST(ToolModes, AMeasurementKindIsPublishedAndEntersMeasureMode) {
    FakeHost host;
    Tools tools;
    tools.handle(host, 1, 8);
    EXPECT_EQ(tools.mode(), MODE_MEASURE);
    EXPECT_EQ(host.hub["native.measureType"], "radius");
    EXPECT_EQ(host.hub["native.navMode"], "measure");
    EXPECT_EQ(host.measure.calls, (Calls{"commit", "kind 8", "reset", "emit"}));
}

// The centres are captured after the reset and before the emit. Captured earlier, they would be
// exposed to the reset; captured later, the emitted state would not include them.
TEST(ToolModes, BoltKindCapturesTheFastenerCentresAndStillEntersMeasureMode) {
    FakeHost host;
    Tools tools;
    tools.handle(host, 1, KIND_BOLT);
    EXPECT_EQ(tools.mode(), MODE_MEASURE);
    EXPECT_EQ(host.hub["native.measureType"], "bolt");
    EXPECT_EQ(host.measure.calls, (Calls{"commit", "kind 4", "reset", "bolts", "emit"}));
}

struct GateCase {
    const char* name;
    std::uint8_t tool;
    std::uint8_t argument;
    // True for the commands that must still reach the measurement while "precise" is false.
    bool acts_when_not_precise;
};

class PreciseGate : public ::testing::TestWithParam<GateCase> {};

// The hub's mode is seeded with "select" so that an unwanted write would show, and a selection box
// is given so that the dimension command would have something to measure if it got through. A
// refused command must leave no trace at all: no measurement call, no hub write, no mode change.
TEST_P(PreciseGate, FalseDropsOnlyTheMeasuringCommands) {
    const GateCase& c = GetParam();
    FakeHost host;
    host.hub["precise"] = false;
    host.hub["native.navMode"] = "select";
    host.box = Bounds{{0, 0, 0}, {1, 1, 1}};
    Tools tools;
    tools.handle(host, c.tool, c.argument);
    if (c.acts_when_not_precise) {
        // The passing commands all leave a log, marquee included: changing to it runs "commit",
        // "reset" and "emit", as the first mode test shows.
        EXPECT_FALSE(host.measure.calls.empty());
    } else {
        EXPECT_TRUE(host.measure.calls.empty());
        EXPECT_TRUE(host.writes.empty());
        EXPECT_EQ(tools.mode(), MODE_SELECT);
        EXPECT_EQ(host.hub["native.navMode"], "select");
    }
}

// Each row is a tool code and its argument: 0 sets a mode, 1 a measurement kind, 3 dimensions the
// selection, 2 finishes and 4 clears. Finish and clear stay open so that a measurement begun
// earlier can still be ended or removed after "precise" turns false.
INSTANTIATE_TEST_SUITE_P(Table, PreciseGate,
                         ::testing::Values(GateCase{"measure", 0, MODE_MEASURE, false},
                                           GateCase{"measure_distance", 1, KIND_DISTANCE, false},
                                           GateCase{"selection_dimensions", 3, 0, false},
                                           GateCase{"finish_measure", 2, 0, true},
                                           GateCase{"clear_measure", 4, 0, true},
                                           GateCase{"marquee", 0, MODE_MARQUEE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The gate closes on the JSON boolean false and on nothing that merely resembles it: null, the
// string "false" and the number 0 all let the command through. The wholly absent key is the state
// the other mode tests run in, since their hub starts without it.
TEST(PreciseGate, MissingOrNonBooleanAllows) {
    for (const Json& value : {Json(nullptr), Json("false"), Json(0), Json(true)}) {
        FakeHost host;
        host.hub["precise"] = value;
        Tools tools;
        tools.handle(host, 0, MODE_MEASURE);
        EXPECT_EQ(tools.mode(), MODE_MEASURE) << value.dump();
    }
}

// Finish keeps what can be kept and then empties the points in progress; clear goes straight to
// "clear" without committing first. The log is emptied between the two commands so that each is
// compared on its own.
TEST(ToolCommands, FinishCommitsResetsAndEmits) {
    FakeHost host;
    Tools tools;
    tools.handle(host, 2, 0);
    EXPECT_EQ(host.measure.calls, (Calls{"commit", "reset", "emit"}));
    host.measure.calls.clear();
    tools.handle(host, 4, 0);
    EXPECT_EQ(host.measure.calls, (Calls{"clear", "emit"}));
}

struct DimensionCase {
    const char* name;
    std::vector<std::uint32_t> selected;
    std::uint32_t primary;
    // Copied to element_declines: the element is tried but cannot be dimensioned.
    bool declines;
    bool has_box;
    Calls calls;
};

class SelectionDimensions : public ::testing::TestWithParam<DimensionCase> {};

// The route depends on how many elements are selected. One is tried by its slot, none falls back
// to the primary slot, and several go to the box at once. A primary of 0 counts as no element, so
// with nothing selected and no box only the emit remains.
TEST_P(SelectionDimensions, TriesTheElementThenTheSelectionBox) {
    const DimensionCase& c = GetParam();
    FakeHost host;
    host.selected = c.selected;
    host.primary = c.primary;
    host.measure.element_declines = c.declines;
    if (c.has_box) host.box = Bounds{{0, 0, 0}, {2, 1, 1}};
    Tools tools;
    tools.handle(host, 3, 0);
    EXPECT_EQ(host.measure.calls, c.calls);
}

// Traced for "declined_takes_box": slot 7 is tried and answers false, then the box is measured,
// then the result is emitted. With {7, 8} no "element" call appears, because neither slot alone
// stands for the selection.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectionDimensions,
    ::testing::Values(DimensionCase{"one_element", {7}, 0, false, true, {"element 7", "emit"}},
                      DimensionCase{"primary_when_none", {}, 9, false, true, {"element 9", "emit"}},
                      DimensionCase{
                          "declined_takes_box", {7}, 0, true, true, {"element 7", "box", "emit"}},
                      DimensionCase{"several_take_box", {7, 8}, 0, false, true, {"box", "emit"}},
                      DimensionCase{"nothing_at_all", {}, 0, false, false, {"emit"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first command finds a pitch of 0.3, far from straight down, and takes the fixed top view
// with yaw -π/2. The second finds the camera already looking down and adds a quarter turn instead:
// -π/2 + π/2 = 0, with the pitch unchanged.
TEST(PresetViews, TopTwiceTurnsAQuarterAndKeepsLookingDown) {
    FakeHost host;
    host.cam.yaw = 0.4f;
    host.cam.pitch = 0.3f;
    Tools tools;
    tools.handle(host, 8, 4);
    EXPECT_FLOAT_EQ(host.cam.yaw, -HALF_PI);
    EXPECT_FLOAT_EQ(host.cam.pitch, HALF_PI);
    tools.handle(host, 8, 4);
    EXPECT_FLOAT_EQ(host.cam.yaw, 0.0f);
    EXPECT_FLOAT_EQ(host.cam.pitch, HALF_PI);
    EXPECT_TRUE(host.positioned);
}

// The two angles with "_before" are the camera's when the view is asked for; the other two are the
// expected result.
struct PresetCase {
    std::uint8_t view;
    float yaw_before;
    float pitch_before;
    float yaw;
    float pitch;
};

class PresetTable : public ::testing::TestWithParam<PresetCase> {};

// Calls preset_view directly, without a host or a camera. The ASSERT has to come before the two
// comparisons, which dereference the optional.
TEST_P(PresetTable, GivesTheAngles) {
    const PresetCase& c = GetParam();
    const auto v = preset_view(c.view, c.yaw_before, c.pitch_before);
    ASSERT_TRUE(v);
    EXPECT_FLOAT_EQ(v->yaw, c.yaw);
    EXPECT_FLOAT_EQ(v->pitch, c.pitch);
}

// Views 0 to 3 give fixed angles whatever the camera had. Views 4 and 5 look at the pitch first:
// from HALF_PI - 0.009 the yaw of 1.0 becomes 1.0 + π/2 and the pitch lands on exactly π/2. View 5
// asked for from the opposite pole does not turn, since the turn needs the same pole.
INSTANTIATE_TEST_SUITE_P(
    Table, PresetTable,
    ::testing::Values(PresetCase{0, 1.0f, 0.5f, -HALF_PI, 0.0f},
                      PresetCase{1, 1.0f, 0.5f, HALF_PI, 0.0f},
                      PresetCase{2, 1.0f, 0.5f, 0.0f, 0.0f}, PresetCase{3, 1.0f, 0.5f, PI, 0.0f},
                      // Within 0.01 of straight down turns; further not.
                      PresetCase{4, 1.0f, HALF_PI - 0.009f, 1.0f + HALF_PI, HALF_PI},
                      PresetCase{4, 1.0f, HALF_PI - 0.02f, -HALF_PI, HALF_PI},
                      PresetCase{5, 1.0f, -HALF_PI, 1.0f + HALF_PI, -HALF_PI},
                      PresetCase{5, 1.0f, HALF_PI, -HALF_PI, -HALF_PI}));

// 6 is the first number past the table. preset_view answers with an empty optional, and the
// command then has to leave both the angles and the positioned flag as they were.
TEST(PresetViews, PastFiveDoesNothing) {
    FakeHost host;
    host.cam.yaw = 0.4f;
    Tools tools;
    tools.handle(host, 8, 6);
    EXPECT_FLOAT_EQ(host.cam.yaw, 0.4f);
    EXPECT_FALSE(host.positioned);
    EXPECT_FALSE(preset_view(6, 0.0f, 0.0f));
}

TEST(CameraCommands, FitAfterLoadingLeavesAnOrbitedCameraAlone) {
    FakeHost host;
    Tools tools;
    // The user orbits: the camera counts as positioned.
    host.cam.orbit(40.0f, 10.0f);
    // Set by hand, because orbiting the camera object directly does not go through the host and so
    // leaves the flag false.
    host.positioned = true;
    const camera::Camera before = host.cam;
    tools.handle(host, 6, 0);
    EXPECT_TRUE(host.fits.empty());
    EXPECT_EQ(host.cam, before);
    EXPECT_EQ(host.measure.calls, (Calls{"emit"}));
}

// Because the camera still counts as unplaced afterwards, the same command may fit again when more
// of the scene has arrived. Setting the flag here would freeze the view at the first fit.
TEST(CameraCommands, FitAfterLoadingFitsAnUnplacedCameraAndKeepsItUnplaced) {
    FakeHost host;
    Tools tools;
    tools.handle(host, 6, 0);
    EXPECT_EQ(host.fits, (std::vector<std::uint8_t>{0}));
    EXPECT_FALSE(host.positioned);
}

// Unlike code 6, code 5 fits without asking whether the camera was placed, and hands its argument
// on unchanged. Afterwards the camera counts as placed, except at the start pose, where the flag
// stays false and a later code 6 can still fit.
TEST(CameraCommands, FitPassesItsArgumentAndPlacesTheCameraUnlessAtStartPose) {
    for (const bool start : {false, true}) {
        FakeHost host;
        host.start = start;
        Tools tools;
        tools.handle(host, 5, 1);
        EXPECT_EQ(host.fits, (std::vector<std::uint8_t>{1}));
        EXPECT_EQ(host.positioned, !start);
    }
}

// A cube 0.01 wide would bring the camera almost onto its surface, so the distance stops at 1.5.
// The target is still the true centre: (0 + 0.01) / 2 = 0.005 on the axis checked.
TEST(CameraCommands, FrameSelectionKeepsAtLeastOneAndAHalf) {
    FakeHost host;
    host.box = Bounds{{0, 0, 0}, {0.01f, 0.01f, 0.01f}};
    Tools tools;
    tools.handle(host, 7, 0);
    EXPECT_FLOAT_EQ(host.cam.distance, 1.5f);
    EXPECT_NEAR(host.cam.target[0], 0.005f, 1e-6f);
    EXPECT_TRUE(host.positioned);
}

// Without a box there is nothing to frame, so neither the camera nor its flag may change, but the
// command still ends in one emit like the others.
TEST(CameraCommands, FrameSelectionWithoutABoxStillEmits) {
    FakeHost host;
    Tools tools;
    const camera::Camera before = host.cam;
    tools.handle(host, 7, 0);
    EXPECT_EQ(host.cam, before);
    EXPECT_FALSE(host.positioned);
    EXPECT_EQ(host.measure.calls, (Calls{"emit"}));
}

// The cube at (900, 500), 76 px; the camera looks from the front, so its centre is face 0.
constexpr native_gizmo::Rect CUBE{900.0f, 500.0f, 76.0f};

// The third field, the additive flag, is fixed to false, as the cube tests do not need it. The
// renderer tests below borrow this helper as tools::press.
NativeInput press(float x, float y, bool pressed, std::uint8_t button = 0) {
    return NativeInput{NativeInput::Button{button, pressed, false, x, y}};
}
// Sets the position and nothing else. The drag tests below build their own Motion because they
// also have to mark the left button as held.
NativeInput motion(float x, float y) {
    NativeInput::Motion m;
    m.x = x;
    m.y = y;
    return NativeInput{m};
}

// (938, 538) is the middle of the cube: 900 + 38 and 500 + 38. Once a press starts there, the cube
// owns the pointer until the release, wherever that happens. If the release at (500, 300) were
// passed on, the scene would see the end of a click whose beginning it never got.
TEST(ViewCube, APressReleasedElsewhereIsConsumedAndTheCameraStays) {
    FakeHost host;
    host.cam.yaw = -HALF_PI + 0.3f;
    host.cam.pitch = 0.2f;
    const camera::Camera before = host.cam;
    Tools tools;
    EXPECT_TRUE(tools.cube_input(host, press(938, 538, true), CUBE));
    EXPECT_TRUE(tools.cube_input(host, motion(500, 300), CUBE));
    EXPECT_TRUE(tools.cube_input(host, press(500, 300, false), CUBE));
    EXPECT_EQ(host.cam, before);
    EXPECT_FALSE(host.positioned);
    // The press is gone: the next release is not the cube's.
    EXPECT_FALSE(tools.cube_input(host, press(500, 300, false), CUBE));
}

// The camera stands a little off the front view, 0.3 in yaw and 0.2 in pitch, so that the turn is
// visible while the middle still shows face 0. The click gives the angles of preset view 0, yaw
// -π/2 and pitch 0. No measurement call is made on this path, not even an emit.
TEST(ViewCube, AClickOnAFaceTurnsToItsView) {
    FakeHost host;
    host.cam.yaw = -HALF_PI + 0.3f;
    host.cam.pitch = 0.2f;
    Tools tools;
    EXPECT_TRUE(tools.cube_input(host, press(938, 538, true), CUBE));
    EXPECT_TRUE(tools.cube_input(host, press(938, 538, false), CUBE));
    EXPECT_FLOAT_EQ(host.cam.yaw, -HALF_PI);
    EXPECT_FLOAT_EQ(host.cam.pitch, 0.0f);
    EXPECT_TRUE(host.positioned);
    EXPECT_TRUE(host.measure.calls.empty());
}

// The return value tells whether the cube took the event. Moving off it and losing the focus both
// answer false, so others can handle the event too, but each must still drop the highlighted face.
TEST(ViewCube, HoverFollowsThePointerAndTheResetForgetsIt) {
    FakeHost host;
    host.cam.yaw = -HALF_PI;
    Tools tools;
    EXPECT_TRUE(tools.cube_input(host, motion(938, 538), CUBE));
    // Face 0 is a valid answer and differs from an empty optional, so a caller has to test for
    // presence and not for a nonzero number.
    EXPECT_EQ(tools.hover_face(), 0);
    EXPECT_FALSE(tools.cube_input(host, motion(400, 300), CUBE));
    EXPECT_FALSE(tools.hover_face());
    EXPECT_TRUE(tools.cube_input(host, motion(938, 538), CUBE));
    EXPECT_FALSE(tools.cube_input(host, NativeInput{NativeInput::FocusLost{}}, CUBE));
    EXPECT_FALSE(tools.hover_face());
}

// Refused events must leave no press behind: the release at (400, 300) is refused as well, because
// the press before it was never taken. The last press lies one pixel inside the square but off the
// drawn cube, so a plain rectangle test would wrongly accept it.
TEST(ViewCube, LeavesOtherButtonsAndPressesOutsideIt) {
    FakeHost host;
    host.cam.yaw = -HALF_PI;
    Tools tools;
    EXPECT_FALSE(tools.cube_input(host, press(938, 538, true, 2), CUBE));
    EXPECT_FALSE(tools.cube_input(host, press(400, 300, true), CUBE));
    EXPECT_FALSE(tools.cube_input(host, press(400, 300, false), CUBE));
    // A corner of the square outside the cube's silhouette is not the cube's.
    EXPECT_FALSE(tools.cube_input(host, press(901, 501, true), CUBE));
}

} // namespace
} // namespace quovix::native_renderer::tools

namespace quovix::native_renderer::upload_test {
namespace {

// The same commands against a real renderer and its shared hub in place of FakeHost. What is
// checked here is that state reaches both ends.
class NativeTools : public UploadFixture {
protected:
    // Reads through with_hub and returns the value itself, so no test keeps a reference into the
    // shared hub after the call. An absent key gives an empty optional.
    std::optional<nlohmann::json> hub_value(std::string_view key) {
        return hub_->with_hub([&](const panel_state::StateHub& hub) { return hub.value(key); });
    }
};

// Code 1 with argument 2 picks the angle kind and enters measure mode in one step. Then "precise"
// is turned off and select mode set, so that the refused measure command has a different mode to
// leave standing; without that step the final check could not tell a refusal from a success.
TEST_F(NativeTools, ModesReachTheHubAndTheToolState) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    r->handle_tool(1, 2);
    EXPECT_EQ(r->tool_state(), tools::MODE_MEASURE);
    EXPECT_EQ(hub_value("native.navMode"), nlohmann::json("measure"));
    EXPECT_EQ(hub_value("native.measureType"), nlohmann::json("angle"));
    EXPECT_TRUE(hub_value("native.tools").value_or(nlohmann::json()).at("pendingPoint").is_null());
    panel_state::set_shared(*hub_, "precise", false, "hub");
    r->handle_tool(0, tools::MODE_SELECT);
    r->handle_tool(0, tools::MODE_MEASURE);
    EXPECT_EQ(r->tool_state(), tools::MODE_SELECT);
    EXPECT_EQ(hub_value("native.navMode"), nlohmann::json("select"));
}

// (750, 550) is the cube's centre, 712 + 38 and 512 + 38. The renderer has to offer the event to
// the cube before the camera input, which is why the event count stays 0 and no click is left
// waiting for the next frame.
TEST_F(NativeTools, AClickOnTheCubeTurnsTheCameraAndNeverReachesNavigation) {
    NativeRenderer* r = open(); // 800 x 600: the cube is (712, 512), 76 px
    ASSERT_NE(r, nullptr);
    camera::Camera& cam = r->camera_state();
    cam.yaw = -tools::HALF_PI + 0.3f;
    cam.pitch = 0.2f;
    r->pointer_input(tools::press(750, 550, true));
    r->pointer_input(tools::press(750, 550, false));
    EXPECT_FLOAT_EQ(cam.yaw, -tools::HALF_PI);
    EXPECT_FLOAT_EQ(cam.pitch, 0.0f);
    EXPECT_EQ(r->camera_input_events(), 0u);
    EXPECT_FALSE(r->camera_input().click);
    // Pressed on the cube, released over the scene: consumed, the camera stays.
    const camera::Camera before = cam;
    r->pointer_input(tools::press(740, 540, true));
    r->pointer_input(tools::press(300, 300, false));
    EXPECT_EQ(cam, before);
    EXPECT_FALSE(r->camera_input().click);
}

// The renderer's pointer offering and frame click with the tools: boxes 0..1 high seen from
// straight above, one world unit a pixel, in the CPU scene and uploaded (so their element boxes
// are known); one batch record evicted, so that rectangle picks cast one ray a pixel on the
// CPU, as the recording device reads back nothing.
class NativeToolInput : public NativeTools {
protected:
    // Builds a loaded model from footprints given as x0, y0, x1, y1. Box i gets slot i + 1, since
    // slot 0 stands for no element, so the first footprint is element 1 in the tests. A null
    // result means the renderer did not open, which each caller asserts on first. Calling it again
    // replaces the renderer.
    NativeRenderer* open_scene(const std::vector<std::array<float, 4>>& footprints) {
        NativeRenderer* r = open();
        if (!r) return nullptr;
        r->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        std::vector<BoxSpec> specs;
        for (std::size_t i = 0; i < footprints.size(); ++i) {
            const auto& f = footprints[i];
            specs.push_back({{f[0], f[1], 0.0f}, {f[2], f[3], 1.0f}, slot(std::uint32_t(i + 1))});
        }
        // Positions, triangle slots and indices are all copied out of the batch before upload
        // takes it by move. Read after that, they could be empty, and the CPU scene would have
        // nothing to pick.
        NativeModelBatch batch = batch_of(specs);
        std::vector<Vec3f> positions;
        for (const auto& v : batch.vertices) positions.push_back(v.position);
        // One slot per triangle, read from its first corner. That is enough because a box gives
        // the same slot to all its vertices.
        std::vector<std::uint32_t> per_triangle;
        for (std::size_t t = 0; t < batch.opaque_indices.size(); t += 3)
            per_triangle.push_back(batch.vertices[batch.opaque_indices[t]].slot);
        std::vector<std::uint32_t> indices = batch.opaque_indices;
        upload(std::move(batch));
        r->handle_model_command(model_command::QueryGeometry{
            BatchGeometry::build(std::move(positions), std::move(indices), std::move(per_triangle)),
            model_});
        r->handle_model_command(model_command::Finished{.model_id = model_});
        NativeGpuBatch evicted;
        evicted.model_id = model_;
        r->add_batch(std::move(evicted), {});
        // The whole camera is replaced here, so the scene bounds have to be set after it; set
        // before, they would be overwritten. The bounds come from scene_box(), which in turn needs
        // the geometry handed over above.
        r->camera_state() = welcome_camera(600, 1.0f);
        r->camera_state().scene_bounds = r->scene_box();
        r->fields().orthographic = true;
        r->set_camera_placed(true);
        return r;
    }

    // Where a scene point shows, in window pixels.
    interaction::Pixel at(const Vec3& p) const {
        // Uses the fixture's current renderer, so a pixel is valid for the camera as it stands at
        // the call. EXPECT is used since ASSERT cannot return from a function with a result; a
        // point that does not project is reported and the test goes on with a default pixel.
        const auto px = renderer_->tool_screen().project(p);
        EXPECT_TRUE(px);
        return px.value_or(interaction::Pixel{});
    }

    // Sends a press, a motion to the halfway point, one to the end and a release. The additive
    // flag goes with the press alone and the release carries false, so a drag that adds proves
    // that the flag was remembered from the press.
    void drag(const interaction::Pixel& from, const interaction::Pixel& to, bool additive = false) {
        NativeRenderer& r = *renderer_;
        r.pointer_input(NativeInput{NativeInput::Button{0, true, additive, from[0], from[1]}});
        NativeInput::Motion m;
        m.left = true;
        m.x = (from[0] + to[0]) / 2.0f;
        m.y = (from[1] + to[1]) / 2.0f;
        r.pointer_input(NativeInput{m});
        m.x = to[0];
        m.y = to[1];
        r.pointer_input(NativeInput{m});
        r.pointer_input(NativeInput{NativeInput::Button{0, false, false, to[0], to[1]}});
    }

    // The hub's selection as global ids; none when the hub has no selection yet.
    std::optional<std::set<std::int64_t>> selected() {
        // Merges the "multi" list and the single "selectedId" into one set, so an element named in
        // both counts once. An empty set and no value are different answers: comparing with an
        // empty set passes only when a selection was really published.
        const auto value = hub_value("selection");
        if (!value) return std::nullopt;
        std::set<std::int64_t> ids;
        for (const auto& id : value->value("multi", nlohmann::json::array()))
            ids.insert(id.get<std::int64_t>());
        if (const auto id = value->find("selectedId"); id != value->end() && !id->is_null())
            ids.insert(id->get<std::int64_t>());
        return ids;
    }
};

// A wall 40 wide left of the centre, a small box right of it.
const std::vector<std::array<float, 4>> WALL_AND_BOX = {{-60.0f, -5.0f, -20.0f, 5.0f},
                                                        {20.0f, -5.0f, 30.0f, 5.0f}};

// p lies on top of the wall. Setting the mode that is already active still counts as a change and
// drops the first point. Were the point kept, the second click would complete a plane, and
// sectionEnabled would be true.
TEST_F(NativeToolInput, AModeChangeForgetsTheTwoPointSectionsFirstPoint) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    const interaction::Pixel p = at({-40.0f, 0.0f, 1.0f});
    const auto click = [&] {
        return r->section_pick_click(std::uint32_t(p[0]), std::uint32_t(p[1]), 3);
    };
    r->handle_tool(0, tools::MODE_SECTION_TWO_POINTS);
    EXPECT_TRUE(click());
    EXPECT_TRUE(r->tool_modes().pending_point());
    r->handle_tool(0, tools::MODE_SECTION_TWO_POINTS);
    EXPECT_FALSE(r->tool_modes().pending_point());
    // The next click is a first point again, not the second of a plane.
    EXPECT_TRUE(click());
    EXPECT_TRUE(r->tool_modes().pending_point());
    EXPECT_FALSE(hub_value("native.tools")->value("sectionEnabled", false));
    EXPECT_EQ(r->tool_state(), tools::MODE_SECTION_TWO_POINTS);
}

// The frame takes the click in every mode; only select mode picks.
struct ClickCase {
    std::uint8_t mode;
    bool picks;
    bool plane;           // a section plane is published and the mode is select after
    std::size_t measured; // clicks fed to the measurement
};

class FrameClick : public NativeToolInput, public ::testing::WithParamInterface<ClickCase> {};

// A click runs in two stages: the pointer events leave it waiting in camera_input(), and the next
// render hands it to the tool of the current mode. Hence the check that it waits before the frame
// and is gone after it.
TEST_P(FrameClick, GoesToTheActiveTool) {
    const ClickCase c = GetParam();
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    r->handle_tool(0, c.mode);
    // The counters belong to the process and may hold what earlier tests counted. They are zeroed
    // after the mode command, so that what is read later comes from the one click and its frame.
    seams::reset();
    PICKS_COMPLETED = 0;
    MEASURE_POINTS = 0;
    const interaction::Pixel p = at({-40.0f, 0.0f, 1.0f});
    r->pointer_input(NativeInput{NativeInput::Button{0, true, false, p[0], p[1]}});
    r->pointer_input(NativeInput{NativeInput::Button{0, false, false, p[0], p[1]}});
    ASSERT_TRUE(r->camera_input().click);
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(r->camera_input().click);
    EXPECT_EQ(PICKS_COMPLETED.load(), c.picks ? 1u : 0u);
    const nlohmann::json tools = hub_value("native.tools").value_or(nlohmann::json::object());
    EXPECT_EQ(tools.value("sectionEnabled", false), c.plane) << tools;
    // The click hits the wall's top, which faces up at height 1, so the plane has normal (0, 0, 1)
    // and a point with z = 1. Placing it also ends the tool: the mode goes back to select by
    // itself, in the renderer and in the hub.
    if (c.plane) {
        EXPECT_EQ(tools["normal"], nlohmann::json::parse("[0.0,0.0,1.0]")) << tools;
        EXPECT_NEAR(tools["point"][2].get<double>(), 1.0, 1e-4) << tools;
        EXPECT_EQ(r->tool_state(), tools::MODE_SELECT);
        EXPECT_EQ(hub_value("native.navMode"), nlohmann::json("select"));
    } else {
        EXPECT_EQ(r->tool_state(), c.mode);
    }
    // The default kind is distance: a click fed to it is one more point, and counted.
    EXPECT_EQ(r->measure_state().points.size(), c.measured);
    EXPECT_EQ(MEASURE_POINTS.load(), c.measured);
}

// Section picking and measuring both hit the scene too, yet neither may count as a completed pick,
// or a click would select an element besides doing its own job.
INSTANTIATE_TEST_SUITE_P(Modes, FrameClick,
                         ::testing::Values(ClickCase{tools::MODE_SELECT, true, false, 0},
                                           ClickCase{tools::MODE_SECTION_PICK, false, true, 0},
                                           ClickCase{tools::MODE_MEASURE, false, false, 1}));

// The drag's direction picks the rule. Right to left is a crossing, which takes what it touches;
// left to right is a window, which takes what lies wholly inside. The first rectangle spans x -40
// to -10 and so covers half the wall, which runs from -60 to -20: the same area selects it one way
// and not the other.
TEST_F(NativeToolInput, OverHalfAWallACrossingSelectsItAndAWindowDoesNot) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    r->handle_tool(0, tools::MODE_MARQUEE);
    // The wall's right half, from above its top edge to below its bottom edge.
    const interaction::Pixel mid_top = at({-40.0f, 10.0f, 1.0f});
    const interaction::Pixel right_bottom = at({-10.0f, -10.0f, 1.0f});
    drag(right_bottom, mid_top); // right to left
    EXPECT_EQ(selected(), (std::set<std::int64_t>{global(1)}));
    // A window that holds nothing still publishes its empty result, which replaces the wall
    // selected just before.
    drag(mid_top, right_bottom); // left to right: the wall is not inside
    EXPECT_EQ(selected(), (std::set<std::int64_t>{}));
    // A window around the whole wall takes it, and the box beyond it not.
    drag(at({-70.0f, 10.0f, 1.0f}), at({-10.0f, -10.0f, 1.0f}));
    EXPECT_EQ(selected(), (std::set<std::int64_t>{global(1)}));
    // A crossing over both.
    drag(at({40.0f, -10.0f, 1.0f}), at({-30.0f, 10.0f, 1.0f}));
    EXPECT_EQ(selected(), (std::set<std::int64_t>{global(1), global(2)}));
    EXPECT_EQ(r->camera_input_events(), 0u) << "the camera never saw the drags";
}

// Both sides of the rectangle must be longer than 4 px: 4 by 30 and 30 by 4 are each ignored, even
// though one side is long. The smallest rectangle that acts in this test is 10 by 10.
TEST_F(NativeToolInput, ADragOfFourPixelsSelectsNothingAndAnEmptyWindowClears) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    r->handle_tool(0, tools::MODE_MARQUEE);
    const interaction::Pixel wall = at({-40.0f, 0.0f, 1.0f});
    drag({wall[0] + 20.0f, wall[1] - 20.0f}, {wall[0] - 20.0f, wall[1] + 20.0f});
    ASSERT_EQ(selected(), (std::set<std::int64_t>{global(1)}));
    // 4 px on one axis, or on both: nothing is published, the selection stays.
    drag({wall[0] + 4.0f, wall[1] - 30.0f}, wall);
    drag({wall[0] + 30.0f, wall[1] - 4.0f}, wall);
    EXPECT_EQ(selected(), (std::set<std::int64_t>{global(1)}));
    // A window over empty ground publishes the empty list, which clears the selection.
    const interaction::Pixel ground = at({0.0f, 30.0f, 1.0f});
    // One unit is one pixel here, so 10 px down from y = 30 reaches about y = 20, still well clear
    // of the boxes, which end at y = 5.
    drag(ground, {ground[0] + 10.0f, ground[1] + 10.0f});
    EXPECT_EQ(selected(), (std::set<std::int64_t>{}));
}

// Shift or Control at the press adds the elements to the selection; Alt at the press takes
// them out, and the rectangle shows it.
TEST_F(NativeToolInput, AnAdditiveDragAddsAndAnAltDragTakesAway) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    r->handle_tool(0, tools::MODE_MARQUEE);
    const interaction::Pixel wall = at({-40.0f, 0.0f, 1.0f});
    const interaction::Pixel box = at({25.0f, 0.0f, 1.0f});
    // Gives the two ends of a 20 px square around a point, from upper right to lower left. That
    // direction makes it a crossing, so touching an element is enough although the square is far
    // smaller than the wall.
    const auto over = [](const interaction::Pixel& p) {
        return std::pair{interaction::Pixel{p[0] + 10.0f, p[1] - 10.0f},
                         interaction::Pixel{p[0] - 10.0f, p[1] + 10.0f}};
    };
    drag(over(wall).first, over(wall).second);
    drag(over(box).first, over(box).second, true);
    EXPECT_EQ(selected(), (std::set<std::int64_t>{global(1), global(2)}));

    // The key table is shared by the whole process. The key is released right after the press,
    // which keeps it from leaking into later tests and also proves that the drag remembers its own
    // mode: the motion and the release below happen with Alt up.
    platform::linux::KEYS[input::VK_MENU] = true;
    r->pointer_input(
        NativeInput{NativeInput::Button{0, true, false, over(wall).first[0], over(wall).first[1]}});
    platform::linux::KEYS[input::VK_MENU] = false; // read at the press only
    NativeInput::Motion m;
    m.left = true;
    m.x = over(wall).second[0];
    m.y = over(wall).second[1];
    r->pointer_input(NativeInput{m});
    // Checked before the release, while the drag is still running and its rectangle exists.
    ASSERT_TRUE(r->marquee_overlay());
    EXPECT_TRUE(r->marquee_overlay()->alternate);
    r->pointer_input(NativeInput{NativeInput::Button{0, false, false, m.x, m.y}});
    // Both elements were selected, and the Alt drag over the wall removes element 1 alone.
    EXPECT_EQ(selected(), (std::set<std::int64_t>{global(2)}));
}

// Once a drag has begun outside the cube, the cube gets neither the motion nor the release at its
// centre (750, 550). Otherwise the end of a selection could turn the camera. The cube test earlier
// shows the opposite case, in which a press on the cube keeps later events from the scene.
TEST_F(NativeToolInput, TheRectangleShowsWhileDraggingAcrossTheCubeUntilAModeChange) {
    NativeRenderer* r = open_scene(WALL_AND_BOX); // 800 x 600: the cube is (712, 512), 76 px
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->marquee_overlay());
    r->handle_tool(0, tools::MODE_MARQUEE);
    r->pointer_input(NativeInput{NativeInput::Button{0, true, false, 300.0f, 200.0f}});
    NativeInput::Motion m;
    m.left = true;
    m.x = 750.0f;
    m.y = 550.0f;
    r->pointer_input(NativeInput{m});
    const camera::Camera before = r->camera_state();
    const std::optional<frame::Marquee> shown = r->marquee_overlay();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->start, (frame::Vec2f{300.0f, 200.0f}));
    EXPECT_EQ(shown->end, (frame::Vec2f{750.0f, 550.0f}));
    EXPECT_FALSE(shown->alternate);
    EXPECT_FALSE(r->tool_modes().hover_face()) << "the cube is passed over during a drag";
    // A release over the cube ends the drag and leaves the camera.
    r->pointer_input(NativeInput{NativeInput::Button{0, false, false, 750.0f, 550.0f}});
    EXPECT_FALSE(r->marquee_overlay());
    EXPECT_EQ(r->camera_state(), before);

    r->pointer_input(NativeInput{NativeInput::Button{0, true, false, 300.0f, 200.0f}});
    // m keeps its y of 550, so the second drag runs from (300, 200) to (400, 550).
    m.x = 400.0f;
    r->pointer_input(NativeInput{m});
    ASSERT_TRUE(r->marquee_overlay());
    // No release has been sent yet: the mode command itself has to end the drag, even though the
    // mode stays marquee. A rectangle left over would go on being drawn with no drag behind it.
    r->handle_tool(0, tools::MODE_MARQUEE);
    EXPECT_FALSE(r->marquee_overlay());
    // Out of marquee mode a drag is the camera's again.
    r->handle_tool(0, tools::MODE_SELECT);
    r->pointer_input(NativeInput{NativeInput::Button{0, true, false, 300.0f, 200.0f}});
    r->pointer_input(NativeInput{m});
    EXPECT_FALSE(r->marquee_overlay());
    EXPECT_GT(r->camera_input_events(), 0u);
}

// What the user dragged is what the renderer cuts with from then on, and what the web views are
// told: the X max face dragged from 40 to 0 cuts the box at 20..30 away from picks.
TEST_F(NativeToolInput, TheDraggedClipBoxIsTheOneTheRendererCutsWith) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    r->set_clip_box(Bounds{{-70.0f, -10.0f, 0.0f}, {40.0f, 10.0f, 1.0f}}, 0.0f);
    const interaction::Pixel box = at({25.0f, 0.0f, 1.0f});
    const interaction::Pixel wall = at({-40.0f, 0.0f, 1.0f});
    // Proves that the box can be picked while the clip box still reaches to x = 40, so the miss
    // after the drag is owed to the cut.
    ASSERT_EQ(r->pick_at(std::uint32_t(box[0]), std::uint32_t(box[1])), slot(2));
    const std::vector<interaction::ClipHandle> handles = r->clip_handles();
    // The handle is looked up by axis and side, so the test does not depend on the order in which
    // the handles are listed.
    const auto x_max = std::ranges::find_if(
        handles, [](const interaction::ClipHandle& h) { return h.axis == 0 && h.side == 1; });
    ASSERT_NE(x_max, handles.end());
    const interaction::Pixel from{x_max->screen_x, x_max->screen_y};
    const interaction::Pixel to = at({0.0f, 0.0f, 0.5f});
    // The end keeps the start's y, so the pointer moves along the screen's horizontal, and the new
    // face position comes from x alone.
    drag(from, {to[0], from[1]});

    const std::optional<interaction::Box> clipped = r->resolved_clip_box();
    ASSERT_TRUE(clipped);
    // Half a unit of slack is allowed against the aimed value, since the drag works in pixels of
    // one unit. The comparisons after it are exact, because the section, the published box and the
    // resolved box must all hold the same number and not merely close ones.
    EXPECT_NEAR(clipped->max[0], 0.0f, 0.5f);
    EXPECT_EQ(r->resolved_section().box_max[0], clipped->max[0]);
    // The box spans x 20 to 30 and now lies beyond the face at about 0, while the wall on the kept
    // side still answers its pick.
    EXPECT_EQ(r->pick_at(std::uint32_t(box[0]), std::uint32_t(box[1])), Slot{0}) << "cut away";
    EXPECT_EQ(r->pick_at(std::uint32_t(wall[0]), std::uint32_t(wall[1])), slot(1));
    const nlohmann::json tools = hub_value("native.tools").value_or(nlohmann::json::object());
    ASSERT_TRUE(tools.contains("box")) << tools;
    EXPECT_EQ(tools["box"], tools["resolvedBox"]);
    EXPECT_EQ(tools["box"][1][0].get<float>(), clipped->max[0]);
    EXPECT_EQ(tools["box"][0][0].get<float>(), -70.0f);
    // The next frame keeps it.
    ASSERT_TRUE(r->render());
    EXPECT_EQ(r->resolved_clip_box(), clipped);
}

// The measurement tool in the renderer, on the same scene: clicks snapped and fed to it, the
// element's own triangles for the face kind and the selection box, and the event the viewer
// window's side panel hears.
class NativeMeasureInput : public NativeToolInput {
protected:
    // The base set-up has to run first, as the shell used here is part of the fixture. The window
    // and its child view must exist before a measurement starts: measure_events reads the events
    // recorded under that view's label.
    void SetUp() override {
        NativeToolInput::SetUp();
        shell::WindowConfig viewer;
        viewer.label = std::string(layout::VIEWER_WINDOW);
        viewer.size = {200, 150};
        viewer.webview = false;
        ASSERT_TRUE(shell_.app().create_window(viewer));
        ASSERT_TRUE(shell_.app().create_child_webview(std::string(layout::VIEWER_WINDOW),
                                                      "native-renderer-left", {}, ""));
    }

    // The payloads of "native-renderer-measure" heard since the last call.
    std::vector<nlohmann::ordered_json> measure_events() {
        shell_.drain();
        std::vector<nlohmann::ordered_json> out;
        const auto events = shell_.events("native-renderer-left");
        for (std::size_t i = seen_; i < events.size(); ++i)
            if (events[i].event == tools::MEASURE_EVENT)
                out.push_back(nlohmann::ordered_json::parse(events[i].json_text));
        // Steps past events of other names as well, so nothing is looked at twice.
        seen_ = events.size();
        return out;
    }

    // Press and release share one pixel, which makes it a click and not a drag. The render belongs
    // to it, because the click reaches the measurement in the next frame. The pixel comes from
    // at(), so r has to be the fixture's current renderer.
    void click(NativeRenderer& r, const interaction::Pixel& p) {
        r.pointer_input(NativeInput{NativeInput::Button{0, true, false, p[0], p[1]}});
        r.pointer_input(NativeInput{NativeInput::Button{0, false, false, p[0], p[1]}});
        ASSERT_TRUE(r.render());
    }

    // Sorted so that a test can compare the texts without relying on the order in which a drawing
    // lists its labels.
    static std::vector<std::string> label_texts(const native_measure::Drawing& d) {
        std::vector<std::string> out;
        for (const auto& l : d.labels) out.push_back(l.text);
        std::ranges::sort(out);
        return out;
    }

    std::size_t seen_ = 0;
};

// The clicks land one unit inside the corners (-60, 5) and (-20, 5). Taken as they are, they would
// lie 38 apart; snapped to the corners they give 40, so the value itself proves the snap. The
// label shows the same length in millimetres, 40 * 1000.
TEST_F(NativeMeasureInput, DistanceClicksSnapToTheCornersAndTheEventCarriesTheDelta) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    r->handle_tool(1, 0);
    const auto entered = measure_events();
    ASSERT_FALSE(entered.empty());
    EXPECT_EQ(entered.back().dump(),
              R"({"mode":"measure","points":0,"type":"distance","complete":0,"hover":null})");
    // Near the wall top's north corners: the snap takes the corners themselves.
    click(*r, at({-59.0f, 4.0f, 1.0f}));
    click(*r, at({-21.0f, 4.0f, 1.0f}));
    const auto events = measure_events();
    ASSERT_FALSE(events.empty());
    const nlohmann::ordered_json& last = events.back();
    EXPECT_EQ(last["points"], 2) << last;
    EXPECT_NEAR(last["distance"].get<double>(), 40.0, 1e-4) << last;
    EXPECT_NEAR(last["delta"][0].get<double>(), 40.0, 1e-4) << last;
    EXPECT_NEAR(last["delta"][1].get<double>(), 0.0, 1e-4) << last;
    EXPECT_EQ(r->measured_points().size(), 2u);
    // The polyline in progress is drawn with its label before it is kept.
    ASSERT_EQ(r->measurement_texts().size(), 1u);
    EXPECT_EQ(r->measurement_texts()[0].text, "40,000.0 mm");
    EXPECT_EQ(r->measurement_segments().size(), 1u);

    // Finishing turns the points in progress into a kept drawing, which raises "complete" from 0
    // to 1. The exported session must carry that drawing as well, as it is what a rebuilt renderer
    // starts from.
    r->handle_tool(2, 0); // finish
    ASSERT_EQ(r->measure_state().drawings.size(), 1u);
    EXPECT_EQ(measure_events().back()["complete"], 1);
    EXPECT_EQ(r->export_session().measure.state, r->measure_state());
    // Leaving measure mode keeps the drawing on screen.
    r->handle_tool(0, tools::MODE_SELECT);
    EXPECT_EQ(r->measurement_texts().size(), 1u);
    EXPECT_EQ(measure_events().back()["mode"], "select");
}

// The hover field names the kind of snap, not its place. Moving from (0, 0) to (5, 5) stays on the
// face and sends nothing; (-49, 39) is one unit from the corner (-50, 40) and changes the kind to
// "vertex", which sends a single event.
TEST_F(NativeMeasureInput, AHoverOverTheSceneTellsTheSnapOnceUntilItChanges) {
    // One slab, wide enough that its middle lies beyond the snap of its edges.
    NativeRenderer* r = open_scene({{-50.0f, -40.0f, 50.0f, 40.0f}});
    ASSERT_NE(r, nullptr);
    r->handle_tool(1, 0);
    (void)measure_events();
    // Each move is followed by a frame before the events are read. No button is marked as held, so
    // the motion is a hover and not a drag.
    const auto move = [&](const interaction::Pixel& p) {
        NativeInput::Motion m;
        m.x = p[0];
        m.y = p[1];
        r->pointer_input(NativeInput{m});
        ASSERT_TRUE(r->render());
    };
    move(at({0.0f, 0.0f, 1.0f})); // the middle of the top: a face
    auto events = measure_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["hover"], "face");
    move(at({5.0f, 5.0f, 1.0f})); // still the face
    EXPECT_TRUE(measure_events().empty());
    move(at({-49.0f, 39.0f, 1.0f})); // by a corner
    events = measure_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["hover"], "vertex");
}

// Kind 5 is complete after a single click, with no finish command. The four labels are the edges
// of the wall's 40 by 10 top; the four segments show that neither the sides nor the other box were
// taken along.
TEST_F(NativeMeasureInput, AFaceClickDimensionsTheClickedElementsTopOnly) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    r->handle_tool(1, 5);
    click(*r, at({-40.0f, 0.0f, 1.0f}));
    ASSERT_EQ(r->measure_state().drawings.size(), 1u);
    EXPECT_EQ(
        label_texts(r->measure_state().drawings[0]),
        (std::vector<std::string>{"10,000.0 mm", "10,000.0 mm", "40,000.0 mm", "40,000.0 mm"}));
    EXPECT_EQ(r->measurement_segments().size(), 4u);
    EXPECT_EQ(measure_events().back()["complete"], 1);
}

// The labels follow from the wall's size of 40 by 10 by 1: the volume is 40 * 10 * 1 = 400, and
// the lengths are given in millimetres. They are sorted by label_texts, which puts V before X, Y
// and Z.
TEST_F(NativeMeasureInput, SelectionDimensionsTakeTheElementsOwnFrame) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    r->apply_selection(slot(1), false, false);
    r->handle_tool(3, 0);
    ASSERT_EQ(r->measure_state().drawings.size(), 1u);
    EXPECT_EQ(label_texts(r->measure_state().drawings[0]),
              (std::vector<std::string>{"V 400.000000 m\u00B3", "X 40,000.0 mm", "Y 10,000.0 mm",
                                        "Z 1,000.0 mm"}));
    // An element without triangles has no own frame: nothing is selected, nothing drawn.
    r->apply_selection(0, false, false);
    r->handle_tool(3, 0);
    EXPECT_EQ(r->measure_state().drawings.size(), 1u);
    r->handle_tool(4, 0);
    EXPECT_TRUE(r->measure_state().drawings.empty());
}

// Two points make a whole distance but an unfinished angle, which needs a third. Leaving the mode
// therefore keeps one drawing for kind 0 and none for kind 2, and in both cases no point is left
// over.
TEST_F(NativeMeasureInput, LeavingMeasureModeKeepsATwoPointDistanceAndDropsAnAngle) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    struct Case {
        std::uint8_t kind;
        std::size_t kept;
    };
    for (const Case c : {Case{0, 1}, Case{2, 0}}) {
        // Clears first, so that the drawing kept in the first round is not counted in the second.
        r->handle_tool(4, 0);
        r->handle_tool(1, c.kind);
        click(*r, at({-50.0f, 0.0f, 1.0f}));
        click(*r, at({-30.0f, 0.0f, 1.0f}));
        EXPECT_EQ(r->measure_state().points.size(), 2u);
        r->handle_tool(0, tools::MODE_SELECT);
        EXPECT_EQ(r->measure_state().drawings.size(), c.kept) << int(c.kind);
        EXPECT_TRUE(r->measure_state().points.empty());
        EXPECT_TRUE(r->measured_points().empty());
    }
    // The bolt kind with nothing bolt-like selected: no centres, and measuring all the same.
    r->apply_selection(slot(1), false, false);
    r->handle_tool(1, 4);
    EXPECT_TRUE(r->measure_state().bolt_centers.empty());
    EXPECT_EQ(r->tool_state(), tools::MODE_MEASURE);
    // A click on the plate then finds no fasteners to dimension.
    click(*r, at({-40.0f, 0.0f, 1.0f}));
    EXPECT_EQ(r->measure_state().drawings.size(), 0u);
}

// Bolt measuring takes two clicks when the fastener rather than the plate is selected. The first
// makes the plate the primary selection and takes the centres from the fastener selected until
// then; the second draws.
TEST_F(NativeMeasureInput, ABoltClickOnAPlateFirstSelectsItAndTakesTheFasteners) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    {
        // The inner block ends the write access to the shared index before the renderer is used
        // again. The types decide the roles: element 1, the wide box, is the plate, and element 2
        // the fastener.
        auto index = entities::shared_entity_index()->write();
        index->set_type(model_, 1, "IfcPlate");
        index->set_type(model_, 2, "IfcMechanicalFastener");
    }
    r->handle_tool(1, 4); // nothing selected yet: no fastener centres
    ASSERT_TRUE(r->measure_state().bolt_centers.empty());
    // Written straight into the fields after the bolt kind was chosen, so no command gets a chance
    // to capture the centres. They can then come from the click alone.
    r->fields().selection = {slot(2)};
    click(*r, at({-40.0f, 0.0f, 1.0f}));
    EXPECT_EQ(r->measure_state().drawings.size(), 0u) << "the first click measures nothing";
    EXPECT_EQ(r->primary_selection(), slot(1)) << "the plate is selected";
    EXPECT_FALSE(r->measure_state().bolt_centers.empty()) << "the fastener's centre is taken";
    EXPECT_TRUE(r->measured_points().empty());
    // The next click on the plate dimensions the fastener on it.
    click(*r, at({-40.0f, 0.0f, 1.0f}));
    EXPECT_EQ(r->measure_state().drawings.size(), 1u);
}

// The process-wide count the self-checks poll: every measure click writes it, a second point
// the distance's bits beside it, and "clear_measure" alone sets it back to 0.
TEST_F(NativeMeasureInput, TheMeasuredPointCountFollowsTheClicksAndClearResetsIt) {
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    // 99 is a value no step produces. Choosing the kind must leave it standing, which shows that
    // the command does not write the count; the first click then replaces it with 1.
    MEASURE_POINTS = 99;
    MEASURE_DISTANCE_BITS = 0;
    // The distance is stored as the raw bits of a 32-bit float in an integer, so it has to be
    // reinterpreted, not converted: the integer's numeric value is not the distance.
    const auto distance = [] { return std::bit_cast<float>(std::uint32_t(MEASURE_DISTANCE_BITS)); };
    // A step is a tool command (code, argument) or a click at a scene point.
    using Tool = std::array<std::uint8_t, 2>;
    struct Step {
        const char* what;
        std::variant<Tool, Vec3> act;
        std::uint64_t points;
        float distance; // the bits read as f32
    };
    // The steps build on one another and must stay in this order. The background click at (0, 0,
    // 0) falls between the wall, which ends at x = -20, and the box, which begins at 20, so the
    // count stays at 3. Clear resets the count but not the distance, which therefore reads 40 to
    // the end, through the angle as well.
    const std::vector<Step> steps{
        {"distance kind", Tool{1, tools::KIND_DISTANCE}, 99, 0.0f},
        {"first corner", Vec3{-59.0f, 4.0f, 1.0f}, 1, 0.0f},
        {"second corner", Vec3{-21.0f, 4.0f, 1.0f}, 2, 40.0f},
        // Three points leave the distance of the first two.
        {"third corner", Vec3{-21.0f, -4.0f, 1.0f}, 3, 40.0f},
        {"a click on the background", Vec3{0.0f, 0.0f, 0.0f}, 3, 40.0f},
        {"clear", Tool{4, 0}, 0, 40.0f},
        // An angle is kept at its third point, which leaves no point in progress.
        {"angle kind", Tool{1, 2}, 0, 40.0f},
        {"angle arm", Vec3{-59.0f, 4.0f, 1.0f}, 1, 40.0f},
        {"angle vertex", Vec3{-21.0f, 4.0f, 1.0f}, 2, 40.0f},
        {"angle end", Vec3{-21.0f, -4.0f, 1.0f}, 0, 40.0f},
    };
    for (const Step& step : steps) {
        if (const Tool* tool = std::get_if<Tool>(&step.act))
            r->handle_tool((*tool)[0], (*tool)[1]);
        else
            click(*r, at(std::get<Vec3>(step.act)));
        EXPECT_EQ(MEASURE_POINTS.load(), step.points) << step.what;
        EXPECT_NEAR(distance(), step.distance, 1e-4f) << step.what;
    }
}

// A device loss in the middle of a measurement: the renderer built in place of the lost one
// imports the session, shows the points taken so far and goes on from them, ending with the
// drawing the uninterrupted measurement makes.
TEST_F(NativeMeasureInput, AMeasurementHalfDoneBeforeARestoreFinishesTheSame) {
    const std::vector<Vec3> corners{
        {-59.0f, 4.0f, 1.0f}, {-21.0f, 4.0f, 1.0f}, {-21.0f, -4.0f, 1.0f}};
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::size_t clicks; // of the corners above, in order
        std::size_t before; // taken before the loss
    };
    const std::vector<Case> cases{
        {"distance after its first point", tools::KIND_DISTANCE, 3, 1},
        {"distance after two points", tools::KIND_DISTANCE, 3, 2},
        {"xyz after its first point", 1, 2, 1},
        {"angle before its last point", 2, 3, 2},
    };
    // Takes the corners from one index up to another, so the second half goes on exactly where the
    // first stopped. For "distance after its first point" that is corner 0 before the exchange and
    // corners 1 and 2 after it.
    const auto measure = [&](NativeRenderer& r, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) click(r, at(corners[i]));
    };
    for (const Case& c : cases) {
        NativeRenderer* whole = open_scene(WALL_AND_BOX);
        ASSERT_NE(whole, nullptr);
        whole->handle_tool(1, c.kind);
        measure(*whole, 0, c.clicks);
        whole->handle_tool(2, 0);
        const std::vector<native_measure::Drawing> expected = whole->measure_state().drawings;
        ASSERT_EQ(expected.size(), 1u) << c.name;

        NativeRenderer* lost = open_scene(WALL_AND_BOX);
        ASSERT_NE(lost, nullptr);
        lost->handle_tool(1, c.kind);
        measure(*lost, 0, c.before);
        // Copies of the state and the segments are made before take_session, which may take them
        // out of the renderer, and before the next open_scene, which drops it. A reference would
        // not outlive either.
        const native_measure::State in_progress = lost->measure_state();
        const std::vector<native_measure::Segment> drawn = lost->measurement_segments();
        ASSERT_EQ(in_progress.points.size(), c.before) << c.name;
        // Held in a local so that it outlasts the lost renderer, then moved into the new one. It
        // can be imported just once.
        device::Session session = lost->take_session();

        NativeRenderer* fresh = open_scene(WALL_AND_BOX); // the lost renderer is dropped
        ASSERT_NE(fresh, nullptr);
        fresh->import_session(std::move(session));
        EXPECT_EQ(fresh->tool_state(), tools::MODE_MEASURE) << c.name;
        EXPECT_EQ(fresh->measure_state(), in_progress) << c.name;
        EXPECT_EQ(
            std::vector<Vec3>(fresh->measured_points().begin(), fresh->measured_points().end()),
            in_progress.points)
            << c.name;
        EXPECT_EQ(fresh->measurement_segments(), drawn) << c.name;
        measure(*fresh, c.before, c.clicks);
        fresh->handle_tool(2, 0);
        EXPECT_EQ(fresh->measure_state().drawings, expected) << c.name;
    }
}

// A scene change with a kept distance on the test's model and a second one begun on it: what
// outlives the change, and what the web views hear.
struct SceneChange {
    const char* name;
    // A plain function pointer, so the table's lambdas cannot capture anything. The fixture's
    // model id is therefore passed in, being unknown when the table is built.
    void (*change)(NativeRenderer& r, std::uint32_t model);
    bool keeps; // both measurements stay; otherwise both go
};

class MeasureSceneChange : public NativeMeasureInput,
                           public ::testing::WithParamInterface<SceneChange> {};

constexpr std::uint32_t OTHER_MODEL = 77;

// Begins a second model without sending geometry for it, which is enough for the scene to contain
// another model that can then be removed.
void begin_other(NativeRenderer& r) {
    r.handle_model_command(model_command::Begin{
        .path = "/models/other.ifc", .epoch = QUEUE_EPOCH.load(), .model_id = OTHER_MODEL});
}

// Sets up one kept drawing and one open point, so that each of the later counts is either 1 or 0
// and a single number can stand for all of them.
TEST_P(MeasureSceneChange, MeasurementsGoWithTheModelsTheyWereTakenOn) {
    const SceneChange c = GetParam();
    NativeRenderer* r = open_scene(WALL_AND_BOX);
    ASSERT_NE(r, nullptr);
    r->handle_tool(1, 0);
    click(*r, at({-59.0f, 4.0f, 1.0f}));
    click(*r, at({-21.0f, 4.0f, 1.0f}));
    r->handle_tool(2, 0); // finish: kept
    // Finishing does not leave measure mode, so this click on the second box begins a new
    // distance.
    click(*r, at({25.0f, 0.0f, 1.0f}));
    ASSERT_EQ(r->measure_state().drawings.size(), 1u);
    ASSERT_EQ(r->measure_state().points.size(), 1u);
    // Each kept drawing has its own list of the models it was measured on. This list decides which
    // drawings go when a model is removed, and it must shrink together with the drawings.
    EXPECT_EQ(r->measure_sources().kept, (std::vector<tools::ModelIds>{{model_}}));
    (void)measure_events();

    c.change(*r, model_);
    const std::size_t kept = c.keeps ? 1 : 0;
    EXPECT_EQ(r->measure_state().drawings.size(), kept);
    EXPECT_EQ(r->measure_state().points.size(), kept);
    EXPECT_EQ(r->measured_points().size(), kept);
    EXPECT_EQ(r->measure_sources().kept.size(), kept);
    ASSERT_TRUE(r->render());
    // Nothing of a measurement that went is drawn, not even the preview by the cursor.
    if (c.keeps)
        EXPECT_FALSE(r->measurement_texts().empty());
    else
        EXPECT_TRUE(r->measurement_texts().empty());
    // If the measurements stay, nothing at all may be sent. If they go, the last event has to
    // report both counts as 0, or the web views would go on showing a measurement that no longer
    // exists.
    const auto events = measure_events();
    if (c.keeps) {
        EXPECT_TRUE(events.empty()) << events.size();
    } else {
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["points"], 0) << events.back();
        EXPECT_EQ(events.back()["complete"], 0) << events.back();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MeasureSceneChange,
    ::testing::Values(
        SceneChange{"RemovingTheMeasuredModel",
                    [](NativeRenderer& r, std::uint32_t model) {
                        r.handle_model_command(model_command::Remove{model});
                    },
                    false},
        SceneChange{"ReplacingTheScene",
                    [](NativeRenderer& r, std::uint32_t) {
                        r.handle_model_command(model_command::ClearFederation{
                            QUEUE_EPOCH.load(), std::numeric_limits<std::uint32_t>::max()});
                    },
                    false},
        SceneChange{"AddingAModel", [](NativeRenderer& r, std::uint32_t) { begin_other(r); }, true},
        SceneChange{"RemovingAnotherModel",
                    [](NativeRenderer& r, std::uint32_t) {
                        // The other model has to be there first, so that the removal has something
                        // to act on and still leaves the measured model alone.
                        begin_other(r);
                        r.handle_model_command(model_command::Remove{OTHER_MODEL});
                    },
                    true},
        SceneChange{
            "ReloadingInPlace",
            [](NativeRenderer& r, std::uint32_t) {
                // The command carries the sending end of a reply channel. The receiving end stays
                // in scope until the command has been handled, and its answer is not looked at.
                // The measurements survive here, unlike with ClearFederation, because the model is
                // emptied to be loaded again in place.
                auto [reply, acknowledged] = runtime::oneshot<std::monostate>();
                r.handle_model_command(model_command::Clear{std::move(reply), QUEUE_EPOCH.load()});
            },
            true}),
    [](const ::testing::TestParamInfo<SceneChange>& info) { return info.param.name; });

} // namespace
} // namespace quovix::native_renderer::upload_test
