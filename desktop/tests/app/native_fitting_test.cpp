// The camera fits on the renderer on the recording fake: the empty-scene view, the default fit
// that leaves a far-away stray element out of the framing but keeps two equal clusters, the
// whole-scene fit, the percentile box of the fit samples, and the selection's box and fit.
#include "viewer/native_renderer/scene/fitting.hpp"
#include "../support/native_upload_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace quovix::native_renderer::upload_test {
namespace {

class NativeFitting : public UploadFixture {
protected:
    // A 30 m building: five by five elements of 5 x 5 x 3 m, a metre apart.
    std::vector<BoxSpec> building(std::uint32_t first_express) {
        std::vector<BoxSpec> out;
        // Every box gets its own express number, 25 in a row from first_express, so a test adding
        // more elements must choose numbers outside that run. The boxes start at 0, 6, 12, 18 and
        // 24 and are 5 wide, so the whole spans 29 x 29 x 3, the figures the tests below expect.
        std::uint32_t e = first_express;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                out.push_back({{float(i) * 6, float(j) * 6, 0},
                               {float(i) * 6 + 5, float(j) * 6 + 5, 3},
                               slot(e++)});
        return out;
    }
};

// The log puts the number of left-out elements in front of this text, so the tests search for "1"
// or "0" joined to it.
constexpr std::string_view FAR_AWAY = " far-away element(s) left out of the framing";

TEST_F(NativeFitting, TheEmptySceneLooksStraightDownAtOneUnitPerLogicalPixel) {
    NativeRenderer* r = open(plain_layout(1000, 800, 2.0f));
    ASSERT_NE(r, nullptr);
    // A pivot and a perspective view are set first, so the checks below show that the fit clears
    // both and does not just find them at their defaults.
    r->camera_state().orbit_pivot = Vec3{1, 2, 3};
    r->fields().orthographic = false;
    r->fit_camera(false);
    const camera::Camera& c = r->camera_state();
    EXPECT_NEAR(c.distance, 384.2f, 0.05f);
    // 800 pixels at scale 2 are 400 logical ones. Half of that, 200, over the tangent of half the
    // view angle gives about 384.2.
    EXPECT_FLOAT_EQ(c.distance, 400.0f * 0.5f / 0.52056706f);
    EXPECT_TRUE(c.orthographic);
    EXPECT_TRUE(r->fields().orthographic);
    EXPECT_EQ(c.pitch, std::numbers::pi_v<float> / 2.0f);
    EXPECT_EQ(c.yaw, -std::numbers::pi_v<float> / 2.0f);
    EXPECT_EQ(c.target, (Vec3{0, 0, 0}));
    EXPECT_EQ(c.fov_y, camera::DEFAULT_FOV_Y);
    EXPECT_FALSE(c.orbit_pivot);
    EXPECT_TRUE(r->empty_scene_view());
    // The orthographic view spans 400 m vertically.
    EXPECT_NEAR(2.0f * c.distance * std::tan(c.fov_y * 0.5f), 400.0f, 0.05f);
}

TEST(Fitting, TheVisibleHeightLeavesTheStripsAndIsAtLeastOne) {
    struct Case {
        std::uint32_t height, top, tools, bottom, want;
    };
    // The strips come off the height: 800 - 40 - 30 - 50 = 680. In the last case they add up to
    // 160 of 100 pixels; the unsigned difference would wrap to a huge number, so 1 is returned,
    // which also keeps the aspect ratio from dividing by zero.
    const Case cases[] = {{800, 0, 0, 0, 800}, {800, 40, 30, 50, 680}, {100, 80, 30, 50, 1}};
    for (const Case& c : cases) {
        layout::Layout l = plain_layout(1000, c.height);
        l.top = c.top;
        // The case's tools height goes into the layout's advice field, which counts towards the
        // strips just as top and bottom do.
        l.advice = c.tools;
        l.bottom = c.bottom;
        EXPECT_EQ(fitting::visible_height(l), c.want);
        EXPECT_FLOAT_EQ(fitting::aspect_ratio(l), 1000.0f / float(c.want));
    }
    // A scale below 0.5 counts as 0.5.
    EXPECT_FLOAT_EQ(fitting::empty_scene_distance(plain_layout(10, 100, 0.1f)),
                    200.0f * 0.5f / fitting::TAN_HALF_EMPTY_FOV);
}

TEST(Fitting, TheFramingRuleKeepsTheAnglesAndTakesTheNarrowerHalfAngle) {
    camera::Camera c;
    c.yaw = 0.3f;
    c.pitch = std::numbers::pi_v<float> / 2.0f;
    fitting::frame_box(c, {0, 0, 0}, {10, 0, 0}, 0.01f); // aspect raised to 0.05
    // In a view narrower than it is high the horizontal half angle is the smaller one, so it
    // decides the distance. The box is 10 long, giving a radius of 5, and the camera stands at 5 /
    // sin(hh).
    const float hh = std::atan(std::tan(0.5f * c.fov_y) * 0.05f);
    EXPECT_FLOAT_EQ(c.distance, 5.0f / std::sin(hh));
    EXPECT_EQ(c.target, (Vec3{5, 0, 0}));
    EXPECT_EQ(c.yaw, 0.3f);
    // A box without size would give radius 0 and put the camera on its target. The radius is held
    // at 0.5 and the distance at 1 or more. With an aspect of 2 the vertical half angle is now the
    // narrower.
    fitting::frame_box(c, {1, 1, 1}, {1, 1, 1}, 2.0f); // flat: r = 0.5
    EXPECT_FLOAT_EQ(c.distance, std::max(0.5f / std::sin(0.5f * c.fov_y), 1.0f));
}

TEST_F(NativeFitting, AStrayElementFiveKilometresAwayIsLeftOutAndTheBuildingFramed) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    std::vector<BoxSpec> boxes = building(1);
    boxes.push_back({{5000, 0, 0}, {5001, 1, 1}, slot(100)});
    upload(batch_of(boxes));
    r->fit_camera(false);
    const std::string log = log_text();
    EXPECT_NE(log.find("native camera fit: 1" + std::string(FAR_AWAY)), std::string::npos) << log;
    // The raw extent is the diagonal of everything, stray included: the root of 5001² + 29² + 3²
    // is about 5001.1. The framing then uses the building alone.
    EXPECT_NE(log.find("native camera fit (robust): raw extent 5001.1 m"), std::string::npos)
        << log;
    // The framing rule is run on a copy of the camera with the expected box. It replaces the
    // target and distance and keeps the angles, so the distance can be compared without a fixed
    // number.
    camera::Camera want = r->camera_state();
    fitting::frame_box(want, {0, 0, 0}, {29, 29, 3}, r->aspect_ratio());
    EXPECT_EQ(r->camera_state().target, (Vec3{14.5f, 14.5f, 1.5f}));
    EXPECT_FLOAT_EQ(r->camera_state().distance, want.distance);

    // The whole scene on request, without the far-away line.
    logging::uninstall();
    // The log moves to a new folder, so the text read next holds nothing from the first fit, whose
    // far-away line would fail the check.
    ASSERT_TRUE(logging::install(logs_.path() / "all"));
    r->fit_camera(true);
    const std::string all = log_text();
    EXPECT_EQ(all.find(FAR_AWAY), std::string::npos) << all;
    EXPECT_NE(all.find("native camera fit (all): "), std::string::npos) << all;
    // The middle of 0 to 5001, with the stray element back in the box.
    EXPECT_FLOAT_EQ(r->camera_state().target[0], 2500.5f);
}

TEST_F(NativeFitting, TheFramesSectionResolvesAgainstTheRobustBoundsElseTheSceneBox) {
    // Reads the section's position from what was sent to the GPU: the last full-size write to the
    // camera buffer wins, and plane[3] is its offset. Without such a write u stays zero, which
    // matches neither expected value.
    const auto plane_x = [&] {
        const gpu::fake::Journal& j = journal();
        const auto* camera = j.buffer("native renderer camera");
        EXPECT_NE(camera, nullptr);
        CameraUniform u{};
        for (const auto& w : j.buffer_writes)
            if (camera && w.buffer.id == camera->id && w.data.size() == sizeof(u))
                std::memcpy(&u, w.data.data(), sizeof(u));
        return u.plane[3];
    };
    for (const bool stray_only : {false, true}) {
        NativeRenderer* r = open();
        ASSERT_NE(r, nullptr);
        // The section is set before there is any geometry, as a fraction. It can become a position
        // only once the bounds are known: half of 0 to 29 is 14.5, half of 0 to 5001 is 2500.5.
        r->apply_section(AxisPlane{.axis = 0, .fraction = 0.5f, .flip = false});
        std::vector<BoxSpec> boxes;
        if (!stray_only) boxes = building(1);
        boxes.push_back({{0, 0, 0}, {1, 1, 1}, slot(99)});
        boxes.push_back({{5000, 0, 0}, {5001, 1, 1}, slot(100)});
        upload(batch_of(boxes));
        ASSERT_TRUE(r->render());
        // Two elements give no robust bounds: the scene box stands in.
        EXPECT_FLOAT_EQ(plane_x(), stray_only ? 2500.5f : 14.5f) << stray_only;
        // The renderer goes before the next round opens its own, so the next journal starts
        // without this round's camera writes.
        renderer_.reset();
    }
}

TEST_F(NativeFitting, TwoEqualClustersFarApartAreBothKept) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    std::vector<BoxSpec> boxes;
    // Ten boxes cover 0 to 10 and ten cover 5000 to 5010. Neither group is a stray beside the
    // other, so the box keeps both and its middle is 5010 / 2 = 2505.
    for (std::uint32_t k = 0; k < 10; ++k) {
        const float x = float(k);
        boxes.push_back({{x, 0, 0}, {x + 1, 1, 1}, slot(1 + k)});
        boxes.push_back({{5000 + x, 0, 0}, {5001 + x, 1, 1}, slot(20 + k)});
    }
    upload(batch_of(boxes));
    r->fit_camera(false);
    // The line is written even when nothing was left out, with a count of 0.
    EXPECT_NE(log_text().find("native camera fit: 0" + std::string(FAR_AWAY)), std::string::npos);
    EXPECT_FLOAT_EQ(r->camera_state().target[0], 2505.0f);
}

TEST(Fitting, ThePercentileBoxLeavesHalfAPercentAtEachEnd) {
    std::mt19937 random(3);
    const auto samples = [&](std::size_t n) {
        std::vector<std::array<float, 3>> out;
        // x rises as y falls, so a mix-up of axes or ends shows in the result. z repeats 0 to 9,
        // so trimming a few values leaves its range as it was. The shuffle shows that the input
        // order does not matter, and the fixed seed makes a failure repeatable.
        for (std::size_t i = 0; i < n; ++i) out.push_back({float(i), -float(i), float(i % 10)});
        std::ranges::shuffle(out, random);
        return out;
    };
    EXPECT_EQ(fitting::percentile_k(150), 0u);
    // The count cut from each end is n / 200 rounded down, so below 200 samples nothing is cut and
    // the box is the full extent.
    EXPECT_EQ(fitting::percentile_k(199), 0u);
    EXPECT_EQ(fitting::percentile_k(200), 1u);
    EXPECT_EQ(fitting::percentile_k(1000), 5u);

    const auto extent = fitting::percentile_box(samples(150));
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->min, (Vec3{0, -149, 0}));
    EXPECT_EQ(extent->max, (Vec3{149, 0, 9}));

    // With k = 5 the values at sorted places 5 and 994 remain: x runs from 5 to 994, and y, being
    // negated, from -994 to -5.
    const auto trimmed = fitting::percentile_box(samples(1000));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->min, (Vec3{5, -994, 0})) << "the 6th smallest";
    EXPECT_EQ(trimmed->max, (Vec3{994, -5, 9})) << "the 6th largest";

    EXPECT_FALSE(fitting::percentile_box(samples(63)));
    // 64 finite values are needed on every axis. One NaN on y leaves 63 there, and the whole box
    // is refused although x and z still have 64.
    auto one_short = samples(64);
    one_short[10][1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(fitting::percentile_box(one_short)) << "63 finite values on y";
}

TEST_F(NativeFitting, WithoutRobustBoundsTheSamplesPercentileBoxFrames) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    add_registry_entry();
    NativeModelBatch two =
        batch_of({{{0, 0, 0}, {1, 1, 1}, slot(1)}, {{9000, 0, 0}, {9001, 1, 1}, slot(2)}});
    // The samples lie on 0 to 999, away from the second element at 9000. Cutting five at each end
    // leaves 5 to 994, whose middle is 499.5; the box of both elements would have given 4500.5.
    for (int i = 0; i < 1000; ++i) two.fit_samples.push_back({float(i), 0, 0});
    upload(std::move(two));
    r->fit_camera(false);
    const std::string log = log_text();
    EXPECT_EQ(log.find(FAR_AWAY), std::string::npos) << "two elements give no robust bounds";
    EXPECT_NE(log.find("native camera fit (robust): "), std::string::npos) << log;
    EXPECT_NE(log.find("of 1000 samples in view"), std::string::npos) << log;
    EXPECT_FLOAT_EQ(r->camera_state().target[0], (5.0f + 994.0f) * 0.5f);
}

TEST_F(NativeFitting, TheSelectionsBoxUnitesItsElementsOrTheHoveredOne) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    const Slot a = slot(1), b = slot(2), c = slot(3);
    upload(batch_of(
        {{{0, 0, 0}, {1, 1, 1}, a}, {{4, 0, 0}, {5, 2, 1}, b}, {{9, 9, 9}, {10, 10, 10}, c}}));
    EXPECT_FALSE(r->selection_bounds());
    const camera::Camera before = r->camera_state();
    r->fit_selection();
    EXPECT_EQ(r->camera_state(), before) << "nothing selected or hovered";

    r->fields().hover = c;
    // The hovered slot counts only while the selection is empty. Once a and b are selected, c's
    // box no longer plays a part.
    EXPECT_EQ(r->selection_bounds(), (Bounds{{9, 9, 9}, {10, 10, 10}}));
    r->fields().selection = {a, b};
    EXPECT_EQ(r->selection_bounds(), (Bounds{{0, 0, 0}, {5, 2, 1}})) << "the hovered slot aside";
    // A selected slot without geometry gives no box at all, not an empty one at the origin that a
    // fit would then frame.
    r->fields().selection = {99999};
    r->fields().hover.reset();
    EXPECT_FALSE(r->selection_bounds()) << "no box for it";

    r->fields().selection = {a};
    // The distance is moved off first, so the 1.5 read afterwards must come from the fit.
    r->camera_state().distance = 1.0f;
    r->fit_selection();
    EXPECT_EQ(r->camera_state().distance, 1.5f);
    // The tight fit centres the selection's box.
    r->fields().selection = {a, b};
    r->fit_selection();
    EXPECT_EQ(r->camera_state().target, (Vec3{2.5f, 1.0f, 0.5f}));
    EXPECT_GE(r->camera_state().distance, 1.5f);
    // The model's box still spans all three elements, so selecting and fitting leave it alone.
    EXPECT_EQ(r->model_bounds(), (Bounds{{0, 0, 0}, {10, 10, 10}}));
}

TEST_F(NativeFitting, AnElementDrawnFromSharedGeometryIsFramedByItsOccurrences) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    add_registry_entry();
    const Slot wall = slot(1), rafter = slot(32), other = slot(33);
    upload(batch_of({{{0, 0, 0}, {1, 1, 1}, wall}}));
    // The same cube is drawn three times, twice for the rafter. An element's box therefore has to
    // come from where its occurrences stand, not from the shared shape.
    r->add_instanced_group(
        model_,
        cube_occurrences({{{10, 0, 4}, rafter}, {{12, 0, 4}, rafter}, {{40, 40, 0}, other}}));
    struct Case {
        const char* name;
        std::vector<Slot> selection;
        Bounds want;
    };
    // The rafter's unit cubes cover 10 to 11 and 12 to 13 on x, which unite to 10 to 13 with the
    // gap included. The second case joins a box from the flat batch with one from an instance.
    const Case cases[] = {
        {"both occurrences of one element", {rafter}, {{10, 0, 4}, {13, 1, 5}}},
        {"an occurrence beside a flat element", {wall, other}, {{0, 0, 0}, {41, 41, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r->fields().selection = c.selection;
        EXPECT_EQ(r->selection_bounds(), c.want);
    }

    r->fields().selection = {rafter};
    r->fit_selection();
    EXPECT_EQ(r->camera_state().target, (Vec3{11.5f, 0.5f, 4.5f})) << "the fit frames it";
}

TEST_F(NativeFitting, ExtendingTheBoundsTellsWhetherTheSceneWasEmpty) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    // The result tells whether the scene had no bounds before this call, so it is true for the
    // first box and false from then on.
    EXPECT_TRUE(r->extend_bounds(4242, {0, 0, 0}, {1, 1, 1}));
    EXPECT_FALSE(r->extend_bounds(4242, {-1, 0, 0}, {0, 3, 0}));
    // The box grows and never shrinks: x reaches down to -1 but stays at 1 above, although the
    // second box ends at 0. The camera's copy must follow, as checked next.
    EXPECT_EQ(r->scene_box(), (camera::Bounds{{-1, 0, 0}, {1, 3, 1}}));
    EXPECT_EQ(r->camera_state().scene_bounds, r->scene_box());
    EXPECT_TRUE(r->models().empty()) << "a model the registry does not hold";
}

} // namespace
} // namespace quovix::native_renderer::upload_test
