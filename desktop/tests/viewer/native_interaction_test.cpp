// The viewport tools that place and shape a section with the mouse and select by rectangle:
// section planes from a face pick or two points, the clip box handles and their drag, and the
// marquee's drag, rectangle and window test. A camera looks along +Y at the unit cube around the
// origin, so scene X runs right on the screen and Z up.
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/interaction/clip_handles.hpp"
#include "viewer/native_renderer/interaction/marquee.hpp"
#include "viewer/native_renderer/interaction/section_pick.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

namespace quovix::native_renderer::interaction {
namespace {

using Json = nlohmann::json;
using Event = NativeInput::Event;

// Screen and camera share this size. The aspect ratio given to the projection has to be W / H, or
// distances across and up the screen would have different scales.
constexpr float W = 800.0f;
constexpr float H = 600.0f;

// A yaw of minus 90 degrees and no pitch put the eye straight in front of the target on the -Y
// side: at distance 5 around the origin it is at (0, -5, 0). The tests about things behind the
// camera depend on that position.
Screen front_screen(float distance = 5.0f, Vec3 target = {0, 0, 0}) {
    camera::Camera c;
    c.yaw = -std::numbers::pi_v<float> / 2.0f;
    c.pitch = 0.0f;
    c.distance = distance;
    c.target = target;
    return Screen{c.view_projection(W / H), 0.0f, 0.0f, W, H};
}

// Buttons are numbered as the renderer gets them, with 0 for the left one.
Event press(float x, float y, std::uint8_t button = 0, bool additive = false) {
    return NativeInput::Button{button, true, additive, x, y};
}
// The additive flag is false here whatever the press had, so a tool that reports it must have kept
// it from the press.
Event release(float x, float y, std::uint8_t button = 0) {
    return NativeInput::Button{button, false, false, x, y};
}
Event move(float x, float y, bool left = true) {
    NativeInput::Motion m;
    m.left = left;
    m.x = x;
    m.y = y;
    return m;
}

// --- Section by picks ---------------------------------------------------------------------

TEST(SectionPick, APendingPointIsPublishedInTheWebViewsYUpFrame) {
    // Scene axes have Z up and the web view's have Y up: (x, y, z) becomes (x, z, -y), so (1, 2,
    // 3) is published as (1, 3, -2).
    EXPECT_EQ(web_point({1, 2, 3}), (Json{{"x", 1}, {"y", 3}, {"z", -2}}));
}

TEST(SectionPick, TwoPointsGiveAVerticalPlaneThroughTheFirstAndSelectModeAfter) {
    // The caller owns the pending point and passes the same variable to each click. section_pick
    // fills it on the first click and empties it on the second.
    std::optional<Vec3> pending;
    const PickOutcome first = section_pick(TWO_POINT_MODE, pending, SectionHit{{1, 1, 0}, {}});
    ASSERT_TRUE(std::holds_alternative<PickPending>(first));
    EXPECT_EQ(pending, (Vec3{1, 1, 0}));
    EXPECT_EQ(mode_after(first, TWO_POINT_MODE), TWO_POINT_MODE);

    // The direction between the points, flattened to the ground, is (2, 0). Turning it to (dy,
    // -dx) and dividing by its length 2 gives the normal (0, -1, 0). The height difference of 2
    // has no influence, which keeps the plane vertical.
    const PickOutcome second = section_pick(TWO_POINT_MODE, pending, SectionHit{{3, 1, 2}, {}});
    const auto* plane = std::get_if<PickPlane>(&second);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->point, (Vec3{1, 1, 0}));
    EXPECT_EQ(plane->normal, (Vec3{0, -1, 0}));
    EXPECT_FALSE(pending);
    // Mode 0 is the select mode: a placed plane ends the tool, so the next click does not start
    // another section.
    EXPECT_EQ(mode_after(second, TWO_POINT_MODE), 0);
}

TEST(SectionPick, ASecondClickStraightAboveTheFirstPlacesNoPlaneAndForgetsIt) {
    std::optional<Vec3> pending;
    section_pick(TWO_POINT_MODE, pending, SectionHit{{2, 5, 0}, {}});
    // Both points have the same x and y, so the flattened direction has no length and no normal
    // can be made from it. The pending point is dropped all the same, or each further click would
    // be paired with it.
    const PickOutcome above = section_pick(TWO_POINT_MODE, pending, SectionHit{{2, 5, 3}, {}});
    EXPECT_TRUE(std::holds_alternative<PickIgnored>(above));
    EXPECT_FALSE(pending);
    EXPECT_EQ(mode_after(above, TWO_POINT_MODE), TWO_POINT_MODE);
    // The next click starts over.
    const PickOutcome next = section_pick(TWO_POINT_MODE, pending, SectionHit{{4, 5, 0}, {}});
    EXPECT_TRUE(std::holds_alternative<PickPending>(next));
    EXPECT_EQ(pending, (Vec3{4, 5, 0}));
}

TEST(SectionPick, AClickOnTheBackgroundKeepsThePendingPointInEitherMode) {
    for (const int mode : {TWO_POINT_MODE, 2}) {
        std::optional<Vec3> pending = Vec3{1, 2, 3};
        // No hit at all, unlike the click straight above, leaves the pending point alone, so a
        // click that misses the model does not cost the user the first point.
        const PickOutcome miss = section_pick(mode, pending, std::nullopt);
        EXPECT_TRUE(std::holds_alternative<PickIgnored>(miss));
        EXPECT_EQ(pending, (Vec3{1, 2, 3}));
        EXPECT_EQ(mode_after(miss, mode), mode);
    }
}

TEST(SectionPick, AFacePickKeepsTheFacesNormalAndNeedsAUsableOne) {
    struct Case {
        Vec3 normal;
        bool placed;
    };
    // NaN makes every ordered comparison false, so a check that merely rejects lengths which are
    // too small would let it through.
    const float nan = std::nanf("");
    // A usable normal has about unit length. (0.5, 0.4, 0) has a length of about 0.64 and is
    // refused, not stretched to 1.
    const std::vector<Case> cases = {
        {{0, 1, 0}, true},  // faces away from a camera at -Y: not turned round
        {{0, 0, -1}, true}, // a ceiling's underside
        {{0, 0, 0}, false}, // no normal
        {{0.5f, 0.4f, 0}, false}, {{nan, 0, 0}, false},
    };
    for (const Case& c : cases) {
        std::optional<Vec3> pending;
        const PickOutcome out = section_pick(2, pending, SectionHit{{1, 2, 3}, c.normal});
        const auto* plane = std::get_if<PickPlane>(&out);
        // Asserted before the pointer is used, and the normal is printed because the rows have no
        // names.
        ASSERT_EQ(plane != nullptr, c.placed) << c.normal[0] << " " << c.normal[1];
        if (plane) {
            EXPECT_EQ(plane->normal, c.normal);
            EXPECT_EQ(plane->point, (Vec3{1, 2, 3}));
            EXPECT_EQ(mode_after(out, 2), 0);
        }
    }
}

TEST(SectionPick, VerticalNormalOfTwoPoints) {
    struct Case {
        Vec3 p0, p1;
        std::optional<Vec3> normal;
    };
    const float r = std::sqrt(0.5f);
    // For (1, 1) to (2, 2) the flattened direction is (1, 1), which turns into (1, -1) and, at
    // unit length, (r, -r); the drop to -4 is ignored. For 1e-30 the square is 1e-60, far below
    // the smallest float, so the length comes out as zero and the points count as one above the
    // other.
    const std::vector<Case> cases = {
        {{0, 0, 0}, {2, 0, 5}, Vec3{0, -1, 0}},           {{0, 0, 0}, {0, 3, 0}, Vec3{1, 0, 0}},
        {{1, 1, 0}, {2, 2, -4}, Vec3{r, -r, 0}},          {{1, 1, 0}, {1, 1, 9}, std::nullopt},
        {{0, 0, 0}, {1e-30f, 0, 0}, std::nullopt}, // the length underflows
        {{0, 0, 0}, {std::nanf(""), 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Vec3> n = vertical_plane_normal(c.p0, c.p1);
        ASSERT_EQ(n.has_value(), c.normal.has_value());
        if (n) {
            for (int a = 0; a < 3; ++a) EXPECT_NEAR((*n)[a], (*c.normal)[a], 1e-6f);
        }
    }
}

// --- Clip box handles ---------------------------------------------------------------------

const Box UNIT{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};

TEST(ClipHandles, SixHandlesAtTheFaceCentresInAxisAndSideOrder) {
    const std::vector<ClipHandle> handles = clip_handles(UNIT, front_screen());
    ASSERT_EQ(handles.size(), 6u);
    // Handles come in pairs for each axis, minimum before maximum: i = 5 gives axis 2 and side 1,
    // the Z max face at (0, 0, 0.5). press_x_max relies on this order when it takes index 1.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(handles[i].axis, i / 2);
        EXPECT_EQ(handles[i].side, i % 2);
        Vec3 expected{0, 0, 0};
        expected[i / 2] = i % 2 == 0 ? -0.5f : 0.5f;
        EXPECT_EQ(handles[i].point, expected);
    }
    // X runs right and Z up on the screen.
    EXPECT_LT(handles[0].screen_x, W / 2);
    // Screen y grows downwards, so the top face's handle must have a y below H / 2.
    EXPECT_GT(handles[1].screen_x, W / 2);
    EXPECT_LT(handles[5].screen_y, H / 2);
}

TEST(ClipHandles, AHandleBehindTheCameraIsNotOffered) {
    // The eye sits at y = -5; a box reaching behind it loses its Y min handle.
    const Box deep{{-0.5f, -8.0f, -0.5f}, {0.5f, 0.5f, 0.5f}};
    const std::vector<ClipHandle> handles = clip_handles(deep, front_screen());
    // The box's centre is at y = -3.75, still in front of the eye, so the other five face centres
    // project and just the one at y = -8 is left out.
    ASSERT_EQ(handles.size(), 5u);
    for (const ClipHandle& h : handles) EXPECT_FALSE(h.axis == 1 && h.side == 0);
}

TEST(ClipHandles, TheEarlierHandleInListOrderWinsWithinTheRadius) {
    // The two handles are 6 px apart, so their areas overlap and the order of the list has to
    // settle which one is taken.
    const std::vector<ClipHandle> handles = {
        {0, {}, 1, 100.0f, 100.0f}, // X max
        {1, {}, 0, 106.0f, 100.0f}, // Y min, nearer the pointer
    };
    struct Case {
        float x, y, scale;
        std::optional<std::pair<unsigned, std::uint8_t>> taken;
    };
    // The radius is 12 px times the scale. At x = 105 the pointer is 5 px from X max and 1 px from
    // Y min, and X max still wins by coming first. At x = 115 X max is 15 px away and out of
    // reach, so Y min, 9 px away, is taken.
    const std::vector<Case> cases = {
        {105.0f, 100.0f, 1.0f, std::pair{0u, std::uint8_t{1}}},
        {115.0f, 100.0f, 1.0f, std::pair{1u, std::uint8_t{0}}}, // 15 px from X max
        {100.0f, 112.0f, 1.0f, std::nullopt},                   // exactly 12 px: not below
        {100.0f, 120.0f, 2.0f, std::pair{0u, std::uint8_t{1}}}, // 24 px radius at scale 2
        {300.0f, 300.0f, 1.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ClipHandle> h = handle_at(handles, c.x, c.y, c.scale);
        ASSERT_EQ(h.has_value(), c.taken.has_value()) << c.x << ", " << c.y;
        if (h) {
            EXPECT_EQ(std::pair(h->axis, h->side), *c.taken);
        }
    }
}

// A drag begun on the X max handle of the unit box.
std::pair<ClipDrag, ClipHandle> press_x_max(const Screen& screen) {
    ClipDrag drag;
    // Index 1 is axis 0, side 1: the X max face.
    const ClipHandle x_max = clip_handles(UNIT, screen)[1];
    const ClipEffect pressed =
        clip_event(drag, press(x_max.screen_x, x_max.screen_y), UNIT, screen, 1.0f);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and
    // cannot be used in a function that returns one.
    EXPECT_TRUE(pressed.consumed);
    EXPECT_TRUE(drag.active());
    return {drag, x_max};
}

TEST(ClipHandles, ADragMovesTheFaceByThePointersTravelAlongTheAxis) {
    const Screen screen = front_screen();
    auto [drag, x_max] = press_x_max(screen);
    // The length on the screen of one metre along X at the box's centre. The camera looks along Y,
    // so the X max face is at the same depth as the centre and the same scale holds for it.
    const float per_metre =
        screen.project({1, 0, 0}).value()[0] - screen.project({0, 0, 0}).value()[0];
    // Half a metre to the right, and some travel across the axis that does not count.
    const ClipEffect moved = clip_event(
        drag, move(x_max.screen_x + per_metre * 0.5f, x_max.screen_y + 40.0f), UNIT, screen, 1.0f);
    ASSERT_TRUE(moved.consumed);
    ASSERT_TRUE(moved.set_box);
    // The face started at 0.5 and moved by half a metre, so it is at 1.0. The 40 px of vertical
    // travel is at right angles to the projected axis and contributes nothing.
    EXPECT_NEAR(moved.set_box->max[0], 1.0f, 1e-4f);
    EXPECT_EQ(moved.set_box->min, UNIT.min);
    EXPECT_EQ(moved.set_box->max[1], UNIT.max[1]);
    EXPECT_EQ(moved.set_box->max[2], UNIT.max[2]);
    // The box changes with each motion, but publishing waits until the drag ends.
    EXPECT_FALSE(moved.publish);
}

TEST(ClipHandles, AFaceDraggedPastTheOppositeOneStopsAHundredthAway) {
    const Screen screen = front_screen();
    auto [drag, x_max] = press_x_max(screen);
    // A pointer this far left would put the maximum well below the minimum. The dragged face is
    // held back at -0.5 + 0.01 = -0.49, and the opposite face stays where it is, so the box cannot
    // turn inside out.
    const ClipEffect moved = clip_event(drag, move(-5000.0f, x_max.screen_y), UNIT, screen, 1.0f);
    ASSERT_TRUE(moved.set_box);
    EXPECT_FLOAT_EQ(moved.set_box->max[0], UNIT.min[0] + MIN_BOX_THICKNESS);
    EXPECT_EQ(moved.set_box->min[0], UNIT.min[0]);

    // And the minimum face the other way.
    ClipDrag min_drag{0, 0.0f, 0.0f, 0, UNIT};
    // dragged_box works from the box and pointer position stored in the drag, so it can be tested
    // without any event. The minimum is held at 0.5 - 0.01 = 0.49.
    const std::optional<Box> b = dragged_box(min_drag, screen, 9000.0f, 0.0f);
    ASSERT_TRUE(b);
    EXPECT_FLOAT_EQ(b->min[0], UNIT.max[0] - MIN_BOX_THICKNESS);
}

TEST(ClipHandles, AReleaseOrAResetEndsTheDragAndPublishesWithTheBox) {
    const Screen screen = front_screen();
    // The drag may end by the button or by a reset from outside, and both must publish, or the
    // last box would not be reported.
    for (const bool by_reset : {false, true}) {
        auto [drag, x_max] = press_x_max(screen);
        const ClipEffect end =
            by_reset ? clip_reset(drag) : clip_event(drag, release(0, 0), UNIT, screen, 1.0f);
        EXPECT_TRUE(end.consumed);
        EXPECT_TRUE(end.publish);
        EXPECT_FALSE(drag.active());
        // Without a drag neither is taken.
        EXPECT_FALSE(clip_reset(drag).consumed);
        // A release that did not end a drag is left to other tools.
        EXPECT_FALSE(clip_event(drag, release(0, 0), UNIT, screen, 1.0f).consumed);
    }
    Json tools = {{"sectionEnabled", false}};
    // The last argument decides whether a box is written; keys already in the object are kept.
    put_clip_box(tools, {{0, 1, 2}, {3, 4, 5}}, true);
    const Json expected = Json::parse("[[0,1,2],[3,4,5]]");
    EXPECT_EQ(tools["resolvedBox"], expected);
    EXPECT_EQ(tools["box"], expected);
    EXPECT_EQ(tools["sectionEnabled"], false);
    Json without = Json::object();
    put_clip_box(without, {{0, 1, 2}, {3, 4, 5}}, false);
    EXPECT_FALSE(without.contains("box"));
}

TEST(ClipHandles, OtherEventsPassAndADragInProgressStays) {
    const Screen screen = front_screen();
    ClipDrag idle;
    EXPECT_FALSE(clip_event(idle, move(400, 300), UNIT, screen, 1.0f).consumed);
    EXPECT_FALSE(clip_event(idle, press(10, 10), UNIT, screen, 1.0f).consumed); // no handle
    // The Y handles project to the middle of the screen, so this press would take one if there
    // were a box. With nullopt there are no handles to hit.
    EXPECT_FALSE(clip_event(idle, press(400, 300), std::nullopt, screen, 1.0f).consumed);

    auto [drag, x_max] = press_x_max(screen);
    // The first of these is the other button right on the handle, and the second a release of a
    // button that did not start the drag. Neither may end the drag or start a new one.
    const std::vector<Event> others = {press(x_max.screen_x, x_max.screen_y, 2), release(0, 0, 1),
                                       NativeInput::Wheel{false, false, 120}, NativeInput::Key{}};
    for (const Event& e : others) {
        EXPECT_FALSE(clip_event(drag, e, UNIT, screen, 1.0f).consumed);
        EXPECT_TRUE(drag.active());
    }
    // Motion is taken with the button state not consulted.
    EXPECT_TRUE(clip_event(drag, move(0, 0, false), UNIT, screen, 1.0f).consumed);
}

TEST(ClipHandles, AnAxisThatDoesNotProjectFreezesTheBox) {
    const Screen screen = front_screen();
    // The centre lies behind the eye.
    ClipDrag drag{0, 10.0f, 10.0f, 1, {{-1, -9, -1}, {1, -7, 1}}};
    // The box's centre is at y = -8 and the eye at y = -5, so the axis has no place on the screen
    // and pointer travel cannot be turned into metres.
    EXPECT_FALSE(dragged_box(drag, screen, 50.0f, 10.0f));
    const ClipEffect e = clip_event(drag, move(50, 10), UNIT, screen, 1.0f);
    // The motion is still taken although the box does not change, so the drag stays in charge of
    // the pointer.
    EXPECT_TRUE(e.consumed);
    EXPECT_FALSE(e.set_box);
}

// --- Marquee ------------------------------------------------------------------------------

const Viewport VIEW{0.0f, 0.0f, W, H};

// Runs a whole drag and returns what its release selects, or nullopt if the drag was too small.
// Alt and the additive flag are given with the press alone, so whatever the release reports must
// have been remembered from there.
std::optional<MarqueeRelease> drag_marquee(Pixel from, Pixel to, bool alt = false,
                                           bool additive = false) {
    MarqueeDrag drag;
    EXPECT_TRUE(marquee_event(drag, press(from[0], from[1], 0, additive), alt, VIEW).consumed);
    EXPECT_TRUE(marquee_event(drag, move(to[0], to[1]), false, VIEW).consumed);
    const MarqueeEffect end = marquee_event(drag, release(to[0], to[1]), false, VIEW);
    EXPECT_TRUE(end.consumed);
    // The drag is over whether or not it selected anything.
    EXPECT_EQ(drag.mode, MarqueeMode::none);
    return end.release;
}

TEST(Marquee, ADragOfFourPixelsOrLessOnEitherAxisSelectsNothing) {
    struct Case {
        Pixel to;
        bool selects;
    };
    // Both axes must exceed 4 px. From (100, 100) to (104, 150) the width is 4, so the 50 px of
    // height do not help; (105, 105) has 5 on each axis and selects.
    const std::vector<Case> cases = {
        {{104, 150}, false}, {{150, 104}, false}, {{96, 96}, false}, {{100, 100}, false},
        {{105, 105}, true},  {{95, 95}, true},    {{300, 90}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drag_marquee({100, 100}, c.to).has_value(), c.selects)
            << c.to[0] << ", " << c.to[1];
}

TEST(Marquee, TheReleaseCarriesDirectionModifiersAndTheClampedRectangle) {
    struct Case {
        Pixel from, to;
        bool alt, additive;
        PixelRect rect;
        bool window;
    };
    // Dragging rightwards makes a window and leftwards a crossing, whichever way the drag runs
    // vertically. The rectangle is left, top, width and height: the drag from (700, 500) to (900,
    // 700) is cut at (800, 600), which leaves 100 x 100.
    const std::vector<Case> cases = {
        {{10, 20}, {110, 70}, false, false, {10, 20, 100, 50}, true},
        {{110, 70}, {10, 20}, true, false, {10, 20, 100, 50}, false},
        // Ends outside the viewport: clamped to its edges.
        {{700, 500}, {900, 700}, false, true, {700, 500, 100, 100}, true},
        {{50, 50}, {-30, -40}, false, false, {0, 0, 50, 50}, false},
    };
    for (const Case& c : cases) {
        const std::optional<MarqueeRelease> r = drag_marquee(c.from, c.to, c.alt, c.additive);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rect, c.rect);
        EXPECT_EQ(r->window, c.window);
        EXPECT_EQ(r->alt, c.alt);
        EXPECT_EQ(r->additive, c.additive);
    }
    // The viewport's own inset counts as its edge.
    EXPECT_EQ(clamp_rect({5, 5}, {50, 50}, {20, 30, 40, 45}), (PixelRect{20, 30, 20, 15}));
}

TEST(Marquee, AMotionWithoutTheLeftButtonAbandonsTheDragAndOtherButtonsPass) {
    MarqueeDrag drag;
    EXPECT_FALSE(marquee_event(drag, move(5, 5), false, VIEW).consumed); // no drag
    EXPECT_FALSE(marquee_event(drag, press(5, 5, 2), false, VIEW).consumed);
    marquee_event(drag, press(5, 5), false, VIEW);
    // The missing left button means that its release happened elsewhere. The drag is dropped
    // without a selection, but the motion itself is still taken.
    EXPECT_TRUE(marquee_event(drag, move(200, 200, false), false, VIEW).consumed);
    EXPECT_EQ(drag.mode, MarqueeMode::none);
    const MarqueeEffect end = marquee_event(drag, release(200, 200), false, VIEW);
    // The release is taken though no drag is left, and it carries no selection.
    EXPECT_TRUE(end.consumed);
    EXPECT_FALSE(end.release);

    marquee_event(drag, press(5, 5), false, VIEW);
    // After a reset the release must not select with the start point of the abandoned drag.
    marquee_reset(drag);
    EXPECT_FALSE(marquee_event(drag, release(200, 200), false, VIEW).release);
}

// A wall 4 m wide, 0.2 m thick and 3 m high, centred on the view.
const Box WALL{{-2.0f, -0.1f, -1.5f}, {2.0f, 0.1f, 1.5f}};

TEST(Marquee, OverHalfAWallACrossingSelectsItAndAWindowDoesNot) {
    const Screen screen = front_screen(10.0f);
    const Pixel centre = screen.project({0, 0, 0}).value();
    // These points lie half a metre beyond the wall's right, top and bottom edges, so a miss
    // cannot be blamed on a rectangle that is too tight there.
    const Pixel right_top = screen.project({2.5f, 0, 2.0f}).value();
    const Pixel right_bottom = screen.project({2.5f, 0, -2.0f}).value();
    // Only slot 7 has a box here; slot 9, used further down, stands for an element whose box is
    // not known.
    auto box_of = [](std::uint32_t slot) -> std::optional<Box> {
        return slot == 7 ? std::optional(WALL) : std::nullopt;
    };
    const std::vector<std::uint32_t> picked = {7};
    // The right half, dragged each way.
    const std::optional<MarqueeRelease> crossing =
        drag_marquee({right_top[0], right_top[1]}, {centre[0], right_bottom[1]});
    const std::optional<MarqueeRelease> window =
        drag_marquee({centre[0], right_top[1]}, {right_top[0], right_bottom[1]});
    ASSERT_TRUE(crossing && window);
    // A crossing takes the picked slots as they are. A window also needs the whole box inside, and
    // the wall's left half, down to x = -2, lies outside a rectangle that starts at the centre.
    EXPECT_EQ(marquee_selection(*crossing, picked, box_of, screen), picked);
    EXPECT_TRUE(marquee_selection(*window, picked, box_of, screen).empty());

    // The whole wall in a window: taken, whichever way up it was dragged; a slot whose box is
    // unknown stays out.
    const Pixel a = screen.project({-2.5f, 0, 2.0f}).value();
    const Pixel b = screen.project({2.5f, 0, -2.0f}).value();
    // The second pair swaps the vertical coordinates and keeps the horizontal ones, so both drags
    // run rightwards and both are windows.
    for (const auto& [from, to] :
         {std::pair{a, b}, std::pair{Pixel{a[0], b[1]}, Pixel{b[0], a[1]}}}) {
        const std::optional<MarqueeRelease> whole = drag_marquee(from, to);
        ASSERT_TRUE(whole && whole->window);
        EXPECT_EQ(marquee_selection(*whole, {7, 9}, box_of, screen), picked);
    }
}

TEST(Marquee, AnElementPartlyBehindTheCameraIsNeverEnclosed) {
    const Screen screen = front_screen(10.0f);
    // From in front of the eye (at y = -10) to behind it; the whole viewport as the window.
    const Box through{{-0.5f, -12.0f, -0.5f}, {0.5f, 0.0f, 0.5f}};
    // The rectangle reaches a million pixels each way, so its edges cannot be the cause of the
    // refusal: it comes from the corners at y = -12, behind the eye, which have no valid place on
    // the screen.
    EXPECT_FALSE(box_enclosed(through, screen, {-1e6f, -1e6f}, {1e6f, 1e6f}));
    const Box in_front{{-0.5f, -5.0f, -0.5f}, {0.5f, 0.0f, 0.5f}};
    EXPECT_TRUE(box_enclosed(in_front, screen, {0, 0}, {W, H}));
}

TEST(Marquee, AWindowThatEnclosesNothingGivesAnEmptyList) {
    const Screen screen = front_screen(10.0f);
    const std::optional<MarqueeRelease> r = drag_marquee({10, 10}, {60, 60});
    ASSERT_TRUE(r && r->window);
    // Every slot has a known box here, so slots 3 and 4 are left out because the small rectangle
    // in the corner does not enclose the wall, not because a box is missing.
    auto box_of = [](std::uint32_t) -> std::optional<Box> { return WALL; };
    EXPECT_TRUE(marquee_selection(*r, {}, box_of, screen).empty());
    EXPECT_TRUE(marquee_selection(*r, {3, 4}, box_of, screen).empty());
}

} // namespace
} // namespace quovix::native_renderer::interaction
