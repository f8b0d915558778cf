// The markup tool in the renderer: pointer events into gestures on the plane facing the camera,
// the document published to the hub after each press, release and reset, the clip handles
// standing aside, Escape's cancel, and the overlay lines. Renderers on the recording fake GPU
// with an empty scene, so every press lands on the camera target.
#include "viewer/native_markup/drawing.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quovix::native_renderer {
namespace {

using Json = nlohmann::json;
using native_markup::scene;
using native_markup::stored;

// Drives one renderer with a known camera. The press, move and release helpers hand a single event
// straight to the markup tool and return whether it took it; hub_markup reads what was published,
// which can lag behind the renderer's own document during a drag.
class MarkupInput : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = panel_state::manage(shell_.app());
        state_->set_emitter([](const panel_state::Change&) {});
        auto made = test_support::open_fake_renderer(test_support::window_layout(320, 240), {});
        // Checked before the value is moved out, so a renderer that failed to open ends the test
        // with its error.
        ASSERT_TRUE(made) << made.error();
        r_ = std::move(*made);
        camera::Camera& c = r_->camera_state();
        // An oblique view, so the plane facing the camera is parallel to no coordinate plane, and
        // a target with three different coordinates, so a swapped axis shows up in the
        // comparisons.
        c.yaw = 0.3f;
        c.pitch = 0.6f;
        c.distance = 10.0f;
        c.target = {1, 2, 3};
        r_->fields().orthographic = false;
    }
    void TearDown() override { panel_state::unmanage(shell_.app()); }

    // Gives JSON null when nothing has been published under the key.
    Json hub_markup() const {
        return state_->with_hub(
            [](panel_state::StateHub& h) { return h.value("markup").value_or(Json()); });
    }
    // Button 0 is the left one; the first flag says that it goes down, and release passes false
    // there.
    bool press(float x, float y) {
        return r_->markup_input({NativeInput::Button{0, true, false, x, y}});
    }
    // The flag says whether the left button is held during the motion. It defaults to true, as the
    // tests mostly move in the middle of a drag.
    bool move(float x, float y, bool left = true) {
        NativeInput::Motion m;
        m.left = left;
        m.x = x;
        m.y = y;
        return r_->markup_input({m});
    }
    bool release(float x, float y) {
        return r_->markup_input({NativeInput::Button{0, false, false, x, y}});
    }
    // The unit vector from the eye to the target. The camera distance of 10 keeps the length away
    // from zero, so the division is sound.
    Vec3 view_direction() const {
        const Vec3 eye = r_->camera_state().eye();
        const Vec3 t = r_->camera_state().target;
        Vec3 d{t[0] - eye[0], t[1] - eye[1], t[2] - eye[2]};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        return {d[0] / len, d[1] / len, d[2] / len};
    }

    // Destroyed in reverse order: the renderer goes first, then the state, then the shell.
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> state_;
    std::unique_ptr<NativeRenderer> r_;
};

// The usable viewport is x 20..300, y 20..230.
constexpr float CX = 160, CY = 125;

TEST_F(MarkupInput, ARectOnEmptyBackgroundLiesOnThePlaneThroughTheTargetFacingTheCamera) {
    r_->apply_markup(Json::parse(R"({"enabled": true, "tool": "rect"})"));
    // The point is the middle of the usable viewport, (20 + 300) / 2 = 160 and (20 + 230) / 2 =
    // 125, so the pointer's ray runs through the camera target.
    ASSERT_TRUE(press(CX, CY));
    // A reference to the live document, so the checks after the release see the finished item
    // through the same name.
    const native_markup::Document& d = r_->markup().document;
    ASSERT_TRUE(d.draft);
    // A new draft already has two points, its start and its moving end, and both lie on the target
    // until the pointer moves. They are kept in stored coordinates, hence the conversion.
    EXPECT_EQ(d.draft->pts,
              (std::vector<native_markup::Point>{stored({1, 2, 3}), stored({1, 2, 3})}));
    const Vec3 n = view_direction();
    // The normal points away from the camera, along the view. It is stored like the points, so it
    // is converted back to scene axes before the comparison.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(scene(d.draft->normal)[i], n[i], 1e-5f);
    // The press is published with its draft; the drag is not.
    EXPECT_FALSE(hub_markup()["draft"].is_null());
    EXPECT_TRUE(move(CX + 60, CY + 40));
    // Equal points are what the press published; had the move been published, the second would
    // differ.
    EXPECT_EQ(hub_markup()["draft"]["pts"][1], hub_markup()["draft"]["pts"][0]);
    EXPECT_TRUE(release(CX + 60, CY + 40));
    ASSERT_EQ(d.items.size(), 1u);
    const native_markup::Item& rect = d.items[0];
    // The draft's two points become four corners once the rectangle is finished.
    ASSERT_EQ(rect.pts.size(), 4u);
    for (const native_markup::Point& p : rect.pts) {
        const Vec3 q = scene(p);
        // The signed distance from the plane: the corner minus the target (1, 2, 3), projected on
        // the unit normal. It is zero for a point on the plane.
        const float off = (q[0] - 1) * n[0] + (q[1] - 2) * n[1] + (q[2] - 3) * n[2];
        EXPECT_NEAR(off, 0.0f, 1e-4f);
    }
    // The far corner is where the pointer's ray meets the plane: it projects under the pointer.
    const auto far = r_->tool_screen().project(scene(rect.pts[2]));
    ASSERT_TRUE(far);
    EXPECT_NEAR((*far)[0], CX + 60, 0.05f);
    EXPECT_NEAR((*far)[1], CY + 40, 0.05f);
    const Json hub = hub_markup();
    ASSERT_EQ(hub["items"].size(), 1u);
    EXPECT_EQ(hub["items"][0]["kind"], "rect");
    // The document that was applied names no colour, so this is the default one.
    EXPECT_EQ(hub["items"][0]["color"], "#e03131");
    EXPECT_EQ(hub["items"][0]["pts"].size(), 4u);
    EXPECT_TRUE(hub["draft"].is_null());
}

TEST_F(MarkupInput, AwayFromTheCentreTheFarCornerStaysUnderThePointer) {
    // Dragged from the left of and above the centre to the right and down, in both projections;
    // orthographic, the rectangle keeps to the screen's axes.
    for (const bool orthographic : {false, true}) {
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        r_->fields().orthographic = orthographic;
        // The empty item list removes the rectangle of the first projection; otherwise the second
        // pass would find two items.
        r_->apply_markup(Json::parse(R"({"enabled": true, "tool": "rect", "items": []})"));
        // The press is 100 pixels left of the centre and 85 above it, and the drag ends 40 right
        // and 25 below, so the far corner is tested away from the middle.
        ASSERT_TRUE(press(60, 40));
        ASSERT_TRUE(move(200, 150));
        ASSERT_TRUE(release(200, 150));
        ASSERT_EQ(r_->markup().document.items.size(), 1u);
        const auto& pts = r_->markup().document.items[0].pts;
        const auto far = r_->tool_screen().project(scene(pts[2]));
        ASSERT_TRUE(far);
        EXPECT_NEAR((*far)[0], 200, 0.05f);
        EXPECT_NEAR((*far)[1], 150, 0.05f);
        if (orthographic) {
            // The empty background puts the first corner on the target, at the centre.
            const auto corner = r_->tool_screen().project(scene(pts[0]));
            const auto first = r_->tool_screen().project(scene(pts[1]));
            const auto last = r_->tool_screen().project(scene(pts[3]));
            ASSERT_TRUE(corner && first && last);
            // Corners 0 and 1 share a screen row, and corners 0 and 3 a screen column. The
            // comparison is with the projected first corner and not with the press at 60, 40,
            // because that corner lies on the target.
            EXPECT_NEAR((*first)[1], (*corner)[1], 0.05f);
            EXPECT_NEAR((*last)[0], (*corner)[0], 0.05f);
        }
    }
}

TEST_F(MarkupInput, AResetDuringADragPublishesTheDocumentWithoutTheDraft) {
    r_->apply_markup(Json::parse(R"({"enabled": true, "tool": "pen"})"));
    ASSERT_TRUE(press(CX, CY));
    ASSERT_TRUE(move(CX + 30, CY));
    // Shows that the press did publish a draft, so the null found after the reset comes from the
    // reset.
    ASSERT_FALSE(hub_markup()["draft"].is_null());
    EXPECT_FALSE(r_->markup_input({NativeInput::FocusLost{}})) << "the others see the reset too";
    EXPECT_TRUE(hub_markup()["draft"].is_null());
    EXPECT_TRUE(hub_markup()["items"].empty());
    EXPECT_FALSE(r_->markup().drag);
    // The motion that follows is no longer the tool's.
    EXPECT_FALSE(move(CX + 40, CY));
}

TEST_F(MarkupInput, WhatTheToolIsOfferedAndWhatItTakes) {
    struct Case {
        const char* name;
        const char* document;
        NativeInput input;
        // The expected return value: true keeps the event from the other input handlers, false
        // leaves it to them.
        bool consumed;
    };
    // A left press is taken whenever a tool is active, even outside the viewport where it starts
    // nothing. Other buttons, the wheel and motions without a drag are left to the other handlers.
    const std::vector<Case> cases{
        {"no tool", R"({"enabled": true})", {NativeInput::Button{0, true, false, CX, CY}}, false},
        {"disabled",
         R"({"enabled": false, "tool": "rect"})",
         {NativeInput::Button{0, true, false, CX, CY}},
         false},
        {"a left press",
         R"({"enabled": true, "tool": "rect"})",
         {NativeInput::Button{0, true, false, CX, CY}},
         true},
        {"a press outside the viewport",
         R"({"enabled": true, "tool": "rect"})",
         {NativeInput::Button{0, true, false, 5, 5}},
         true},
        {"a right press",
         R"({"enabled": true, "tool": "rect"})",
         {NativeInput::Button{2, true, false, CX, CY}},
         false},
        {"a motion without a drag",
         R"({"enabled": true, "tool": "rect"})",
         {NativeInput::Motion{.left = true, .x = CX, .y = CY}},
         false},
        {"the wheel",
         R"({"enabled": true, "tool": "rect"})",
         {NativeInput::Wheel{false, false, 120, {}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r_->apply_markup(Json::object()); // no gesture left from the case before
        r_->apply_markup(Json::parse(c.document));
        EXPECT_EQ(r_->markup_input(c.input), c.consumed);
    }
    // The press outside the viewport started nothing.
    r_->apply_markup(Json::object());
    r_->apply_markup(Json::parse(R"({"enabled": true, "tool": "rect"})"));
    // The point (5, 5) is outside the viewport, which begins at 20 on both axes. The press is
    // still consumed, but leaves neither a drag nor a draft.
    ASSERT_TRUE(press(5, 5));
    EXPECT_FALSE(r_->markup().drag);
    EXPECT_FALSE(r_->markup().document.draft);
}

TEST_F(MarkupInput, TheSelectToolPicksTheTopmostItemAndClearsOnEmptySpace) {
    // Two lines through the target, the later one drawn over the earlier.
    const Json line = {
        {"kind", "line"},
        {"color", "#000000"},
        {"size", "m"},
        {"pts", Json::array({{{"x", 0}, {"y", 3}, {"z", -2}}, {{"x", 2}, {"y", 3}, {"z", -2}}})},
        {"normal", {{"x", 0}, {"y", -1}, {"z", 0}}}};
    // The points are in stored axes, where scene (x, y, z) is (x, z, -y). The target (1, 2, 3) is
    // therefore (1, 3, -2), the midpoint of a line from x 0 to x 2.
    Json doc = {{"enabled", true}, {"tool", "select"}, {"items", Json::array()}};
    // The array order is the drawing order, so the item added last lies on top and must win the
    // pick.
    for (const char* id : {"under", "over"}) {
        Json item = line;
        item["id"] = id;
        doc["items"].push_back(item);
    }
    r_->apply_markup(doc);
    const auto at = r_->tool_screen().project({1, 2, 3});
    ASSERT_TRUE(at);
    ASSERT_TRUE(press((*at)[0], (*at)[1]));
    EXPECT_EQ(r_->markup().document.selected_id, "over");
    EXPECT_EQ(hub_markup()["selectedId"], "over");
    // Ends the first gesture, so the next press starts from a clean state.
    ASSERT_TRUE(release((*at)[0], (*at)[1]));
    // Beside every item.
    ASSERT_TRUE(press((*at)[0], (*at)[1] + 40));
    EXPECT_FALSE(r_->markup().document.selected_id);
    EXPECT_TRUE(hub_markup()["selectedId"].is_null());
}

TEST_F(MarkupInput, TheClipHandlesStandAsideForTheActiveTool) {
    // The box is centred on the camera target, (0 + 2) / 2 = 1 and likewise 2 and 3, which keeps
    // its handles in view.
    r_->set_clip_box({{0, 1, 2}, {2, 3, 4}}, 0.0f);
    const std::vector<interaction::ClipHandle> handles = r_->clip_handles();
    ASSERT_FALSE(handles.empty());
    // The same event is used throughout, and the camera does not move, so the press stays exactly
    // on the handle.
    const NativeInput on_handle{
        NativeInput::Button{0, true, false, handles[0].screen_x, handles[0].screen_y}};
    r_->apply_markup(Json::parse(R"({"enabled": true, "tool": "line"})"));
    EXPECT_FALSE(r_->clip_input(on_handle));
    // The press now goes through the common entry point, which has to pass it on to the markup
    // tool.
    r_->pointer_input(on_handle);
    EXPECT_TRUE(r_->markup().document.draft) << "the markup tool got the press";
    // Drops the draft first, so no gesture is left when the tool is switched off and the handle is
    // tried again.
    r_->markup_input({NativeInput::FocusLost{}});
    r_->apply_markup(Json::parse(R"({"enabled": false})"));
    EXPECT_TRUE(r_->clip_input(on_handle));
}

TEST_F(MarkupInput, EscapeCancelsTheGestureAndLeavesTheTool) {
    // No item has the id x; it is there so that the cancel has a selection to clear.
    r_->apply_markup(Json::parse(R"({"enabled": true, "tool": "rect", "selectedId": "x"})"));
    ASSERT_TRUE(press(CX, CY));
    r_->cancel_markup();
    EXPECT_FALSE(r_->markup_active());
    EXPECT_FALSE(r_->markup_drawing());
    const Json hub = hub_markup();
    EXPECT_TRUE(hub["tool"].is_null());
    EXPECT_TRUE(hub["selectedId"].is_null());
    EXPECT_TRUE(hub["draft"].is_null());
    // Cancelling leaves the tool but does not switch markup off.
    EXPECT_EQ(hub["enabled"], true);
}

TEST_F(MarkupInput, ItemsBecomeOverlayLinesAndTextNotes) {
    r_->apply_markup(Json::parse(R"({"enabled": true, "tool": "line"})"));
    ASSERT_TRUE(press(CX, CY));
    ASSERT_TRUE(move(CX + 50, CY));
    ASSERT_TRUE(release(CX + 50, CY));
    const std::vector<native_text::Shape> shapes = r_->markup_shapes();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].kind, native_text::Shape::Kind::line);
    // For a line, x is the start and a is the end, both in window pixels, so they match the
    // pointer's 160 and 210.
    EXPECT_NEAR(shapes[0].x, CX, 0.05f);
    EXPECT_NEAR(shapes[0].a, CX + 50, 0.05f);
    EXPECT_EQ(shapes[0].width, 3.5f);
    EXPECT_EQ(shapes[0].color, r_->markup().document.items[0].color());

    // Starts from the published document, so the line just drawn is kept beside the note, and the
    // hub's JSON is shown to be accepted back by the renderer.
    Json doc = hub_markup();
    doc["items"].push_back({{"id", "n"},
                            {"kind", "text"},
                            {"color", "#112233"},
                            {"size", "l"},
                            {"pts", Json::array({{{"x", 1}, {"y", 3}, {"z", -2}}})},
                            {"normal", {{"x", 0}, {"y", -1}, {"z", 0}}},
                            {"text", "Check"}});
    r_->apply_markup(doc);
    const std::vector<frame::MarkupText> texts = r_->markup_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Check");
    // The note keeps its point in stored axes, unlike the line shapes, which are already projected
    // to the screen.
    EXPECT_EQ(texts[0].first_point, (frame::Point3{1, 3, -2}));
    EXPECT_EQ(texts[0].size, "l");
    EXPECT_EQ(r_->markup_shapes().size(), 1u) << "a note draws no lines";
}

} // namespace
} // namespace quovix::native_renderer
