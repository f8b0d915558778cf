// The camera input (clicks, drags by binding, the wheel, look mode, the reset), the navigation
// pivot, and both on the renderer: a pointer event there chooses the pivot, moves the camera,
// marks it placed and counts, and a frame takes the pending click.
#include "viewer/native_renderer/camera/camera_input.hpp"
#include "viewer/native_renderer/camera/navigation.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "../support/native_upload_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace quovix::native_renderer::camera {
namespace {

using Time = NativeInput::Clock::time_point;
// Motions and wheel events carry this time, and handle returns the time of an event that moved the
// camera. It differs from a default time_point, so a returned T1 must come from the event.
const Time T1 = Time{} + std::chrono::seconds(5);

// Button 0 is the left one, 1 the middle and 2 the right, as the drag cases below pair them with
// the held flags. Button events carry no time.
NativeInput press(std::uint8_t button, float x, float y, bool additive = false) {
    return NativeInput{NativeInput::Button{button, true, additive, x, y}};
}
// A release has an additive flag of its own, independent of the one at the press.
NativeInput release(std::uint8_t button, float x, float y, bool additive = false) {
    return NativeInput{NativeInput::Button{button, false, additive, x, y}};
}
// What a motion itself reports as held, whatever presses came before it. Designated initialisers
// must keep this order, so .left comes before .shift.
struct Held {
    bool left = false, middle = false, right = false, shift = false, ctrl = false;
};
// The order differs from Held: the modifiers come first. All five are bools, so swapping two would
// compile and silently test another case.
NativeInput motion(float x, float y, Held h) {
    return NativeInput{NativeInput::Motion{h.shift, h.ctrl, h.left, h.middle, h.right, x, y, T1}};
}
// The event takes ctrl before shift, the reverse of the parameters here.
NativeInput wheel(float delta, bool shift = false, bool ctrl = false) {
    return NativeInput{NativeInput::Wheel{ctrl, shift, delta, T1}};
}
// Losing the focus is the event that makes the input forget buttons, hover and a pending press.
NativeInput reset() {
    return NativeInput{NativeInput::FocusLost{}};
}

// No angle or coordinate is zero, so an operation that resets or skips one of them shows up in a
// comparison. The pitch is well inside the limits, so small drags are not clamped.
Camera start_camera() {
    Camera c;
    c.yaw = 0.5f;
    c.pitch = 0.3f;
    c.distance = 20.0f;
    c.target = {1.0f, 2.0f, 3.0f};
    return c;
}

// Malformed text throws in parse, so a typing error in a case ends the test instead of passing as
// "no bindings".
std::shared_ptr<const nlohmann::json> bindings(const char* text) {
    return std::make_shared<const nlohmann::json>(nlohmann::json::parse(text));
}

TEST(CameraInput, AReleaseWithinFourPixelsOfThePressClicks) {
    struct Case {
        const char* name;
        std::array<float, 2> press_at, release_at;
        std::optional<Click> want;
    };
    // The limit holds for each axis by itself and includes 4: the first case moves by (4, 4), more
    // than 4 px along the diagonal, and still clicks. The click takes the release position, cut to
    // whole pixels. A negative position gives none, even -0.5, which plain truncation would turn
    // into 0.
    const Case cases[] = {
        {"4 px on both axes", {100, 100}, {104, 96}, Click{104, 96, false}},
        {"5 px in x", {100, 100}, {105, 100}, std::nullopt},
        {"5 px in y", {100, 100}, {100, 95}, std::nullopt},
        {"a negative x", {2, 2}, {-1, 2}, std::nullopt},
        {"a negative y", {2, 2}, {2, -0.5f}, std::nullopt},
        {"truncated", {0.5f, 7.9f}, {0.7f, 7.99f}, Click{0, 7, false}},
        {"saturated", {5e9f, 1}, {5e9f, 1}, Click{std::numeric_limits<std::uint32_t>::max(), 1}},
        {"NaN", {NAN, 1}, {NAN, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraInput in;
        Camera cam = start_camera();
        EXPECT_FALSE(in.handle(cam, press(0, c.press_at[0], c.press_at[1]), 600));
        // The state is 0 for a pending plain press, 1 for an additive one and 2 when none is
        // pending.
        EXPECT_EQ(in.press_state, 0);
        EXPECT_FALSE(in.handle(cam, release(0, c.release_at[0], c.release_at[1]), 600));
        EXPECT_EQ(in.click, c.want);
        // The release ends the press whether or not it made a click, so a later release cannot
        // click again.
        EXPECT_EQ(in.press_state, 2);
        EXPECT_EQ(in.take_click(), c.want);
        EXPECT_FALSE(in.click) << "taken";
    }
}

TEST(CameraInput, APressThatMovedBeyondFourPixelsIsADragWhereverItIsReleased) {
    struct Case {
        const char* name;
        std::vector<std::array<float, 2>> path; // motions with the left button held
        std::optional<Click> want;
    };
    // Distance is measured from the press and not from the previous motion: in the last case the
    // step from (104, 96) to (97, 103) is 7 px, yet both points lie within 4 px of (100, 100). A
    // NaN satisfies no comparison and has to count as moved, so the check must ask for "within"
    // and not for "beyond".
    const Case cases[] = {
        {"out and back to the press", {{110, 100}, {160, 100}, {100, 100}}, std::nullopt},
        {"5 px up and back", {{100, 95}, {100, 100}}, std::nullopt},
        {"a NaN motion", {{NAN, 100}, {100, 100}}, std::nullopt},
        {"a jitter within 4 px", {{104, 96}, {97, 103}, {100, 100}}, Click{100, 100, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraInput in;
        Camera cam = start_camera();
        in.handle(cam, press(0, 100, 100), 600);
        for (const auto& [x, y] : c.path) in.handle(cam, motion(x, y, {.left = true}), 600);
        in.handle(cam, release(0, 100, 100), 600);
        EXPECT_EQ(in.take_click(), c.want);
        // The next press starts afresh.
        in.handle(cam, press(0, 50, 50), 600);
        in.handle(cam, release(0, 50, 50), 600);
        EXPECT_EQ(in.take_click(), (Click{50, 50, false}));
    }
}

TEST(CameraInput, ShiftAtThePressOrTheReleaseMakesTheClickAdditive) {
    // Each row holds the flag at the press, the flag at the release and their logical or, which is
    // what the click must carry.
    for (const auto& [at_press, at_release, want] :
         {std::tuple{true, false, true}, {false, true, true}, {false, false, false}}) {
        CameraInput in;
        Camera cam = start_camera();
        in.handle(cam, press(0, 10, 10, at_press), 600);
        // Shift at the press is remembered in the state, because the release may come without it.
        EXPECT_EQ(in.press_state, at_press ? 1 : 0);
        in.handle(cam, release(0, 11, 10, at_release), 600);
        ASSERT_TRUE(in.click);
        EXPECT_EQ(in.click->additive, want);
    }
}

// The steps share one input and build on each other: none of the first three may leave a click, or
// the next check would see it.
TEST(CameraInput, OnlyAPendingLeftPressClicks) {
    CameraInput in;
    Camera cam = start_camera();
    in.handle(cam, release(0, 10, 10), 600);
    EXPECT_FALSE(in.click) << "no press before it";
    in.handle(cam, press(2, 10, 10), 600);
    in.handle(cam, release(2, 10, 10), 600);
    EXPECT_FALSE(in.click) << "the right button";
    in.handle(cam, press(0, 10, 10), 600);
    in.handle(cam, reset(), 600);
    in.handle(cam, release(0, 10, 10), 600);
    EXPECT_FALSE(in.click) << "the reset dropped the press";
    // A newer click replaces one nobody took.
    in.handle(cam, press(0, 10, 10), 600);
    in.handle(cam, release(0, 10, 10), 600);
    in.handle(cam, press(0, 30, 40), 600);
    in.handle(cam, release(0, 30, 40), 600);
    // There is room for one click and not a queue, so the position of the last one counts.
    EXPECT_EQ(in.click, (Click{30, 40, false}));
}

TEST(CameraInput, TheFirstMotionAfterAPressAlreadyMovesFromThePressPosition) {
    CameraInput in;
    Camera cam = start_camera();
    in.handle(cam, press(0, 100, 100), 600);
    // The press sets the anchor, which is why the first motion has a distance to work with and no
    // movement is lost.
    EXPECT_EQ(in.last_position, (std::array<float, 2>{100, 100}));
    EXPECT_EQ(in.handle(cam, motion(110, 100, {.left = true}), 600), T1);
    // Orbiting turns 0.006 a pixel, against the motion: 10 px to the right take 0.06 from the yaw.
    EXPECT_FLOAT_EQ(cam.yaw, 0.5f - 0.06f);
    EXPECT_TRUE(in.orbiting);
    in.handle(cam, motion(130, 95, {.left = true}), 600);
    // The second step counts from (110, 100) and not from the press: 20 px in x take another 0.12,
    // and -5 px in y take 0.03 from the pitch.
    EXPECT_FLOAT_EQ(cam.yaw, 0.5f - 0.06f - 0.12f);
    EXPECT_FLOAT_EQ(cam.pitch, 0.3f - 0.03f);
    in.handle(cam, release(0, 130, 95), 600);
    EXPECT_FALSE(in.orbiting);
    // Were the anchor kept, the next motion would jump the camera by the whole way the pointer
    // went in between.
    EXPECT_FALSE(in.last_position);

    // Without a press the first motion only anchors; hovering then moves nothing.
    const Camera before = cam;
    EXPECT_FALSE(in.handle(cam, motion(300, 300, {}), 600));
    // The hover follows each motion, even one that moves nothing, because the wheel's zoom later
    // asks for the pixel under it.
    EXPECT_EQ(in.hover, (std::array<float, 2>{300, 300}));
    EXPECT_FALSE(in.handle(cam, motion(320, 310, {}), 600));
    EXPECT_EQ(cam, before);
    // A held button reported by the motion alone drags from the last position.
    EXPECT_EQ(in.handle(cam, motion(330, 310, {.left = true}), 600), T1);
    EXPECT_FLOAT_EQ(cam.yaw, before.yaw - 0.06f);
    EXPECT_TRUE(in.left_down);
}

// One drag of (+10, +6) px from a press of `button`, by the given bindings and modifiers: what
// it did to a copy of the start camera, against the expected camera operation.
struct DragCase {
    const char* name;
    const char* bindings; // nullptr: none received
    std::uint8_t press_button;
    Held held;
    const char* want; // "orbit", "pan", "zoom" or "none"
};

// Uses the camera's own operations, so the drag test checks which one is chosen and with what
// amounts, not the arithmetic inside. Any other word leaves the start camera as it is.
Camera expected_after(const char* action) {
    Camera c = start_camera();
    const std::string a = action;
    if (a == "orbit") c.orbit(10, 6);
    if (a == "pan") c.pan(10, 6, 600);
    // A drag zooms by its vertical way times -4, so 6 px downwards give -24.
    if (a == "zoom") c.zoom(-24);
    return c;
}

TEST(CameraInput, DragsFollowTheBindingsAndFallBackToTheDefaults) {
    // A value that is not a string, or a "drag" that is not an object, falls back to the default
    // for that button. An unknown word such as "spin" is a string, so it is taken as given and
    // does nothing. The last case shows that the button is chosen before its binding is looked up:
    // right has none here, yet its default pan beats the zoom bound to left.
    const DragCase cases[] = {
        {"left orbits", nullptr, 0, {.left = true}, "orbit"},
        {"shift-left pans", nullptr, 0, {.left = true, .shift = true}, "pan"},
        {"ctrl-left orbits", nullptr, 0, {.left = true, .ctrl = true}, "orbit"},
        {"ctrl-shift-left pans", nullptr, 0, {.left = true, .shift = true, .ctrl = true}, "pan"},
        {"middle pans", nullptr, 1, {.middle = true}, "pan"},
        {"right pans", nullptr, 2, {.right = true}, "pan"},
        {"a bound zoom", R"({"drag": {"left": {"none": "zoom"}}})", 0, {.left = true}, "zoom"},
        {"ctrlShift names both",
         R"({"drag": {"right": {"ctrlShift": "orbit"}}})",
         2,
         {.right = true, .shift = true, .ctrl = true},
         "orbit"},
        {"a number is ignored", R"({"drag": {"left": {"none": 3}}})", 0, {.left = true}, "orbit"},
        {"an object is ignored", R"({"drag": {"left": {"none": {}}}})", 0, {.left = true}, "orbit"},
        {"drag not an object", R"({"drag": []})", 0, {.left = true, .shift = true}, "pan"},
        {"spin does nothing", R"({"drag": {"left": {"none": "spin"}}})", 0, {.left = true}, "none"},
        {"middle wins over left",
         R"({"drag": {"left": {"none": "orbit"}, "middle": {"none": "zoom"}}})",
         1,
         {.left = true, .middle = true},
         "zoom"},
        {"right wins over left",
         R"({"drag": {"left": {"none": "zoom"}}})",
         2,
         {.left = true, .right = true},
         "pan"},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        CameraInput in;
        if (c.bindings) in.bindings = bindings(c.bindings);
        Camera cam = start_camera();
        in.handle(cam, press(c.press_button, 50, 50), 600);
        // The way from (50, 50) to (60, 56) is the (+10, +6) that expected_after applies.
        const auto time = in.handle(cam, motion(60, 56, c.held), 600);
        // A time comes back exactly when the camera moved, so an ignored action does not pass for
        // input.
        EXPECT_EQ(time.has_value(), std::string(c.want) != "none");
        // Exact equality works because both sides run the same float operations from the same
        // start.
        EXPECT_EQ(cam, expected_after(c.want));
        EXPECT_EQ(in.orbiting, std::string(c.want) == "orbit");
    }
}

TEST(CameraInput, TheWheelFollowsItsBindings) {
    struct Case {
        const char* bindings;
        bool shift, ctrl;
        // A plain function pointer is enough, since none of the lambdas captures anything.
        void (*want)(Camera&);
    };
    // One notch is 120. Zoom takes it whole, panning a quarter of it (30) and orbiting a tenth
    // (12). Without a binding the wheel zooms under any modifiers, and a number in place of a word
    // falls back to that too.
    const Case cases[] = {
        {nullptr, false, false, [](Camera& c) { c.zoom(120); }},
        {nullptr, true, true, [](Camera& c) { c.zoom(120); }},
        {R"({"wheel": {"shift": "panV"}})", true, false, [](Camera& c) { c.pan(0, 30, 600); }},
        {R"({"wheel": {"ctrl": "panH"}})", false, true, [](Camera& c) { c.pan(30, 0, 600); }},
        {R"({"wheel": {"none": "orbitH"}})", false, false, [](Camera& c) { c.orbit(12, 0); }},
        {R"({"wheel": {"none": "orbitV"}})", false, false, [](Camera& c) { c.orbit(0, 12); }},
        {R"({"wheel": {"none": 1}})", false, false, [](Camera& c) { c.zoom(120); }},
        {R"({"wheel": {"none": "spin"}})", false, false, [](Camera&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bindings ? c.bindings : "none");
        CameraInput in;
        if (c.bindings) in.bindings = bindings(c.bindings);
        Camera cam = start_camera();
        Camera want = start_camera();
        c.want(want);
        const auto time = in.handle(cam, wheel(120, c.shift, c.ctrl), 600);
        EXPECT_EQ(cam, want);
        // Derived from the expected camera, so the row that does nothing also expects no time.
        EXPECT_EQ(time.has_value(), camera_moved(want, start_camera()));
    }
}

TEST(CameraInput, LookModeTurnsTheHeadAboutAFixedEyeAndTheWheelSteps) {
    CameraInput in;
    in.look_mode = true;
    Camera cam = start_camera();
    // Taken before any motion, since turning the head must leave this point where it is and move
    // the target instead.
    const Vec3 eye = cam.eye();
    in.handle(cam, press(2, 100, 100), 600);
    // The right button would pan by default. In look mode the same drag turns the view, 0.0025 a
    // pixel: 20 px are 0.05.
    in.handle(cam, motion(120, 100, {.right = true}), 600);
    EXPECT_FLOAT_EQ(cam.yaw, 0.5f - 0.05f);
    // Far more than the range allows, in both directions, so the pitch has to stop at its limits
    // of 1.45 and -1.45 and not run past the vertical.
    in.handle(cam, motion(120, 5000, {.right = true}), 600);
    EXPECT_EQ(cam.pitch, 1.45f);
    in.handle(cam, motion(120, -9000, {.right = true}), 600);
    EXPECT_EQ(cam.pitch, -1.45f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(cam.eye()[i], eye[i], 1e-4f);
    EXPECT_EQ(cam.distance, 20.0f);
    EXPECT_FALSE(in.orbiting);

    // 5 % of the distance a notch, at least 0.25.
    cam.distance = 1.0f;
    const Vec3 before = cam.target;
    // Read after the turns above, because the wheel steps along the present view direction. Steps
    // do not turn the head, so it serves for the second check as well.
    const Vec3 forward = cam.walk_axes().first;
    EXPECT_EQ(in.handle(cam, wheel(120), 600), T1);
    // 5 % of a distance of 1 is 0.05, which is raised to the minimum of 0.25.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(cam.target[i], before[i] + 0.25f * forward[i], 1e-6f);
    cam.distance = 40.0f;
    const Vec3 far = cam.target;
    in.handle(cam, wheel(-240), 600);
    // Two notches backwards at a distance of 40: 2 x 0.05 x 40 = 4.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(cam.target[i], far[i] - 4.0f * forward[i], 1e-5f);
}

TEST(CameraInput, TheResetForgetsTheDragAndTheHoverAndKeysAreIgnored) {
    CameraInput in;
    Camera cam = start_camera();
    in.handle(cam, press(0, 10, 10), 600);
    in.handle(cam, motion(20, 10, {.left = true, .middle = true}), 600);
    // Middle wins over left, so this drag pans. That is why orbiting is false here although the
    // left button is held.
    ASSERT_TRUE(in.hover && in.orbiting == false && in.middle_down);
    in.handle(cam, press(1, 20, 10), 600);
    EXPECT_FALSE(
        in.handle(cam, NativeInput{NativeInput::Key{true, false, false, false, false, 87}}, 600));
    in.handle(cam, reset(), 600);
    // Each of these could carry the old drag on if it survived: the anchor, the held buttons or
    // the orbiting mark.
    EXPECT_FALSE(in.hover || in.last_position || in.orbiting || in.left_down || in.middle_down ||
                 in.right_down);
    EXPECT_EQ(in.press_state, 2);
    // The drag does not continue: the next motion only anchors.
    const Camera before = cam;
    // The motion still reports the left button as held, but the anchor is gone, so it has no
    // distance to move by.
    EXPECT_FALSE(in.handle(cam, motion(60, 10, {.left = true}), 600));
    EXPECT_EQ(cam, before);
}

// ---- the navigation pivot ----

struct Scene {
    std::vector<std::array<float, 2>> casts; // the pixels asked
    // Empty stands for a ray that meets nothing.
    std::optional<Vec3> hit;
    // The lambda keeps a pointer to this Scene, so the Scene must stay in place while the result
    // is in use. The hit is read at each cast and can be set before or after this call.
    NavigationScene scene() {
        NavigationScene s;
        s.cast_ray = [this](float x, float y) {
            casts.push_back({x, y});
            return hit;
        };
        return s;
    }
};

TEST(NavigationPivot, APressPivotsAboutFocusSelectionSurfaceOrModelInThatOrder) {
    // Each source has its own x, so the resulting pivot tells which one was used.
    const Vec3 focus{1, 0, 0}, selected{2, 0, 0}, surface{3, 0, 0}, model{4, 0, 0};
    struct Case {
        const char* name;
        bool has_focus, has_selection, hits, has_model;
        std::optional<Vec3> want;
    };
    // Each row takes away the source that won the row before, so every step of the order is seen
    // once.
    const Case cases[] = {
        {"focus wins", true, true, true, true, focus},
        {"then the selection", false, true, true, true, selected},
        {"then the surface", false, false, true, true, surface},
        {"then the model's centre", false, false, false, true, model},
        {"else none", false, false, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene world;
        if (c.hits) world.hit = surface;
        NavigationScene s = world.scene();
        if (c.has_focus) s.focus_pivot = focus;
        if (c.has_selection) s.selection_centre = selected;
        if (c.has_model) s.model_centre = model;
        Camera cam = start_camera();
        // A leftover from an earlier press. The last case expects it to be cleared, not kept, when
        // there is nothing to pivot about.
        cam.orbit_pivot = Vec3{9, 9, 9};
        prepare_navigation(cam, press(0, 10.7f, 20.2f), s);
        EXPECT_EQ(cam.orbit_pivot, c.want);
        if (!c.has_focus && !c.has_selection) {
            // The ray goes through the middle of the pixel: (10.7, 20.2) lies in pixel (10, 20),
            // so (10.5, 20.5) is asked.
            EXPECT_EQ(world.casts, (std::vector<std::array<float, 2>>{{10.5f, 20.5f}}));
        } else {
            EXPECT_TRUE(world.casts.empty()) << "no ray is cast once a pivot is known";
        }
    }
    // Without a ray cast (none installed) the surface is never hit.
    NavigationScene bare;
    bare.model_centre = model;
    Camera cam = start_camera();
    prepare_navigation(cam, press(0, 10, 10), bare);
    EXPECT_EQ(cam.orbit_pivot, model);
}

TEST(NavigationPivot, TheWheelZoomsTowardsTheSurfaceUnderTheHoverOnlyWithSurfaceZoom) {
    const Vec3 surface{3, 4, 5};
    struct Case {
        const char* name;
        bool surface_zoom, hovering, hits;
        std::optional<Vec3> want;
    };
    const Case cases[] = {
        {"a hit", true, true, true, surface},
        {"the background", true, true, false, std::nullopt},
        {"no hover", true, false, true, std::nullopt},
        {"surface zoom off", false, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene world;
        if (c.hits) world.hit = surface;
        NavigationScene s = world.scene();
        s.surface_zoom = c.surface_zoom;
        if (c.hovering) s.hover = std::array<float, 2>{-3.2f, 8.0f};
        Camera cam = start_camera();
        // Set beforehand so that the three cases without a surface point prove that an old zoom
        // pivot is removed.
        cam.zoom_pivot = Vec3{9, 9, 9};
        prepare_navigation(cam, wheel(120), s);
        EXPECT_EQ(cam.zoom_pivot, c.want);
        if (c.surface_zoom && c.hovering) {
            // The pixel is found by rounding down and not towards zero: -3.2 belongs to pixel -4,
            // whose middle is -3.5, where truncation would give -2.5.
            EXPECT_EQ(world.casts, (std::vector<std::array<float, 2>>{{-3.5f, 8.5f}}));
        }
    }
}

TEST(NavigationPivot, WalkingAndOtherEventsChooseNothing) {
    Scene world;
    world.hit = Vec3{1, 1, 1};
    NavigationScene s = world.scene();
    s.surface_zoom = true;
    s.hover = std::array<float, 2>{1, 1};
    s.model_centre = Vec3{2, 2, 2};
    // Every source is at hand here, so an empty pivot can only come from the kind of event. The
    // press is the right button's: only a left press is shown to choose an orbit pivot.
    const NativeInput events[] = {press(2, 1, 1), release(0, 1, 1), motion(1, 1, {.left = true}),
                                  reset()};
    for (const NativeInput& e : events) {
        Camera cam = start_camera();
        prepare_navigation(cam, e, s);
        EXPECT_FALSE(cam.orbit_pivot || cam.zoom_pivot);
    }
    // The two events that do choose a pivot elsewhere must not do so while walking, where a drag
    // turns the head about the eye.
    s.walking = true;
    for (const NativeInput& e : {press(0, 1, 1), wheel(120)}) {
        Camera cam = start_camera();
        prepare_navigation(cam, e, s);
        EXPECT_FALSE(cam.orbit_pivot || cam.zoom_pivot);
    }
    // Not even a ray was cast, so these events do not pay for a pick whose result would be
    // dropped.
    EXPECT_TRUE(world.casts.empty());
}

} // namespace
} // namespace quovix::native_renderer::camera

namespace quovix::native_renderer::upload_test {
namespace {

// Adds nothing to the upload fixture; the name of its own groups these tests.
class NativePointerNavigation : public UploadFixture {};

TEST_F(NativePointerNavigation, ADragOrbitsAboutThePivotAndPlacesTheCamera) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    // In the start view a drag moves the camera but does not count as placing it.
    r->pointer_input(camera::press(0, 300, 300));
    r->pointer_input(camera::motion(320, 300, {.left = true}));
    // The press before it does not count: the number rises with events that moved the camera.
    EXPECT_EQ(r->camera_input_events(), 1u);
    EXPECT_EQ(r->last_camera_input(), camera::T1);
    EXPECT_FALSE(r->camera_placed());
    r->pointer_input(camera::release(0, 320, 300));

    r->handle_model_command(
        model_command::Begin{.path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
    const Slot a = slot(1), b = slot(2);
    // The boxes together span (0, 0, 0) to (10, 2, 2), whose centre is (5, 1, 1). The second alone
    // has its centre at (9, 1, 1). The checks below tell model and selection apart by this.
    upload(batch_of({{{0, 0, 0}, {2, 2, 2}, a}, {{8, 0, 0}, {10, 2, 2}, b}}));
    ASSERT_FALSE(r->empty_scene_view());
    // Puts the mark back, so that finding it set later proves that the drag did it and not the
    // upload.
    r->set_camera_placed(false);
    // No ray cast yet: a press pivots about the model's centre.
    r->pointer_input(camera::press(0, 400, 300));
    EXPECT_EQ(r->camera_state().orbit_pivot, (Vec3{5, 1, 1}));
    const float yaw = r->camera_state().yaw;
    r->pointer_input(camera::motion(410, 300, {.left = true}));
    EXPECT_FLOAT_EQ(r->camera_state().yaw, yaw - 0.06f);
    EXPECT_TRUE(r->camera_placed());
    EXPECT_TRUE(r->camera_input().orbiting);
    r->pointer_input(camera::release(0, 410, 300));

    // A hit under the cursor, then the selection, then a focus pivot.
    std::vector<std::array<float, 2>> asked;
    // The callback writes to asked by reference, so asked has to be declared before it and live
    // through each press sent afterwards.
    r->set_pixel_ray_cast([&](float x, float y) -> std::optional<Vec3> {
        asked.push_back({x, y});
        return Vec3{7, 7, 7};
    });
    r->pointer_input(camera::press(0, 400.2f, 300.9f));
    EXPECT_EQ(r->camera_state().orbit_pivot, (Vec3{7, 7, 7}));
    EXPECT_EQ(asked, (std::vector<std::array<float, 2>>{{400.5f, 300.5f}}));
    // The ray would still hit (7, 7, 7), so a pivot at the centre of the second box shows that the
    // selection goes first. The focus pivot then overrides both.
    r->fields().selection = {b};
    r->pointer_input(camera::press(0, 400, 300));
    EXPECT_EQ(r->camera_state().orbit_pivot, (Vec3{9, 1, 1}));
    r->fields().focus_pivot = std::array<float, 3>{-1, -2, -3};
    r->pointer_input(camera::press(0, 400, 300));
    EXPECT_EQ(r->camera_state().orbit_pivot, (Vec3{-1, -2, -3}));
}

TEST_F(NativePointerNavigation, TheWheelZoomsAboutTheSurfaceAndTheZoomPivotIsClearedAfter) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    r->fields().surface_zoom = true;
    r->set_pixel_ray_cast([](float, float) -> std::optional<Vec3> { return Vec3{0, 0, 0}; });
    // A reference into the renderer, so the checks after each event read its live camera.
    camera::Camera& cam = r->camera_state();
    cam.orthographic = false;
    cam.target = {10, 0, 0};
    cam.distance = 20.0f;
    // The wheel event has no position of its own; without this motion there would be no hover and
    // no surface to zoom towards.
    r->pointer_input(camera::motion(300, 300, {})); // the hover
    r->pointer_input(camera::wheel(120));
    // A notch of 120 scales by exp(-0.12), about 0.887. The surface point is the origin, so the
    // target's x shrinks by the same factor as the distance: 20 becomes about 17.7 and 10 about
    // 8.87.
    EXPECT_FLOAT_EQ(cam.distance, 20.0f * std::exp(-0.12f));
    EXPECT_FLOAT_EQ(cam.target[0], 10.0f * std::exp(-0.12f)) << "towards the surface point";
    // The pivot holds for the one event. Kept longer, it would draw a later zoom towards a point
    // the pointer has left.
    EXPECT_FALSE(cam.zoom_pivot);
    // The bindings the dispatcher keeps are the ones the input reads.
    r->fields().mouse_bindings = camera::bindings(R"({"wheel": {"none": "spin"}})");
    const camera::Camera before = cam;
    r->pointer_input(camera::wheel(120));
    EXPECT_EQ(cam, before);
    // Of the three events only the first wheel moved the camera; the hover and the "spin" do not
    // count.
    EXPECT_EQ(r->camera_input_events(), 1u);
}

TEST_F(NativePointerNavigation, TheFrameTakesThePendingClick) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    r->pointer_input(camera::press(0, 300, 300));
    // Two and one pixels from the press, so still a click, and additive by the flag of the release
    // alone.
    r->pointer_input(camera::release(0, 302, 301, true));
    EXPECT_EQ(r->camera_input().click, (camera::Click{302, 301, true}));
    // The frame is the consumer: a click waits in the input until render takes it, so one click is
    // handled by one frame.
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(r->camera_input().click);
}

TEST_F(NativePointerNavigation, WhileWalkingADragTurnsTheHeadWithoutAPivot) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    r->fields().walk.active = true;
    r->fields().walk.mode = "fly";
    r->set_walk(true, 0.3f);
    // Set on purpose: outside walking a focus pivot beats every other source, so the empty pivot
    // below is due to walking alone.
    r->fields().focus_pivot = std::array<float, 3>{1, 2, 3};
    r->pointer_input(camera::press(0, 300, 300));
    EXPECT_FALSE(r->camera_state().orbit_pivot);
    const Vec3 eye = r->camera_state().eye();
    // By default a left drag orbits. Here it has to turn the head instead, which the unmoved eye
    // confirms.
    r->pointer_input(camera::motion(310, 300, {.left = true}));
    EXPECT_TRUE(r->camera_input().look_mode);
    EXPECT_FALSE(r->camera_input().orbiting);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r->camera_state().eye()[i], eye[i], 1e-3f) << i;
    // Walking off, the pivot is chosen again.
    r->set_walk(false, 0.3f);
    r->pointer_input(camera::release(0, 310, 300));
    r->pointer_input(camera::press(0, 300, 300));
    EXPECT_EQ(r->camera_state().orbit_pivot, (Vec3{1, 2, 3}));
}

} // namespace
} // namespace quovix::native_renderer::upload_test
