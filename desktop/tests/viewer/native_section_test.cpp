// The section state: what each command keeps, and how the state resolves against the model
// bounds into the plane and box the camera uniform and the CPU queries use.
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/section/section.hpp"
#include "viewer/native_section/native_section.hpp"
#include "../support/fake_renderer.hpp"
#include "../support/packing_bridge.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace quovix::section_test {
namespace {

namespace section = native_renderer::section;
using native_renderer::AnchoredPlane;
using native_renderer::AxisPlane;
using native_renderer::ClearBox;
using native_renderer::ClearPlane;
using native_renderer::OrientedPlane;
using native_renderer::SectionBox;
using native_renderer::SectionCommand;
using native_renderer::Vec3;
using native_renderer::Vec4;
using section::AxisSection;
using section::Bounds;
using section::ExplicitBox;
using section::ResolvedSection;
using section::SectionState;

// m = (0, 0, 0), M = (10, 20, 40): extents 10, 20, 40 and centre (5, 10, 20).
const Bounds BOUNDS{{0, 0, 0}, {10, 20, 40}};

// Whether the resolved plane keeps a point (dot(normal, p) <= d).
bool keeps(const ResolvedSection& r, const Vec3& p) {
    // A point exactly on the plane counts as kept. A flipped plane has both its normal and d
    // negated, so this one comparison serves both directions.
    return r.plane[0] * p[0] + r.plane[1] * p[1] + r.plane[2] * p[2] <= r.plane[3];
}

// The fraction is held to -0.5 to 1.5, which lets a plane leave the model by half its extent on
// either side, and an axis above 2 becomes 2. The flip flag passes through unchanged.
TEST(NativeSection, AxisPlanesAreClampedWhenStored) {
    struct Case {
        AxisPlane command;
        AxisSection stored;
    };
    // The two structs order their fields differently: the command is axis, fraction, flip, the
    // stored section is fraction, axis, flip.
    const std::vector<Case> cases = {
        {{2, 2.0f, false}, {1.5f, 2, false}},   {{7, 1.5f, true}, {1.5f, 2, true}},
        {{0, -1.0f, false}, {-0.5f, 0, false}}, {{1, 0.25f, false}, {0.25f, 1, false}},
        {{255, 0.5f, false}, {0.5f, 2, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(section::debug_text(c.command));
        SectionState s;
        s.apply(c.command);
        EXPECT_EQ(s.axis_plane, c.stored);
        EXPECT_FALSE(s.oriented_plane);
    }
}

// The inset is held to 0 to 0.49 of the extent. As it is taken from both sides, the upper limit
// still leaves 2 percent of the box, so opposite faces cannot meet or cross.
TEST(NativeSection, BoxInsetsAreClampedWhenStored) {
    const std::vector<std::pair<float, float>> cases = {
        {0.1f, 0.1f}, {0.7f, 0.49f}, {-0.2f, 0.0f}, {0.49f, 0.49f}};
    for (auto [given, stored] : cases) {
        SCOPED_TRACE(given);
        SectionState s;
        s.apply(SectionBox{given});
        EXPECT_EQ(s.box_inset, stored);
    }
}

// An unflipped axis plane has d = minimum + fraction * extent along its axis, so 0.5 of the x
// extent 10 gives d = 5.
TEST(NativeSection, AxisPlanesResolveAtTheirFractionOfTheExtent) {
    SectionState s;
    s.apply(AxisPlane{0, 0.5f, false});
    ResolvedSection r = s.resolve(BOUNDS);
    EXPECT_EQ(r.plane, (Vec4{1, 0, 0, 5}));
    EXPECT_EQ(r.flags, section::PLANE_ACTIVE);

    // Flipped at 0.25 along z: the points with z >= m.z + 0.25 e.z = 10 stay.
    s.apply(AxisPlane{2, 0.25f, true});
    r = s.resolve(BOUNDS);
    EXPECT_EQ(r.plane, (Vec4{0, 0, -1, -10}));
    // The limit itself stays, since -10 <= -10 holds; at z = 9.9 the sum is -9.9, which is greater
    // than -10, and the point is cut.
    EXPECT_TRUE(keeps(r, {0, 0, 10}));
    EXPECT_TRUE(keeps(r, {0, 0, 30}));
    EXPECT_FALSE(keeps(r, {0, 0, 9.9f}));

    // Beyond the bounds within the clamp: 1.5 of the x extent from m.x = -10.
    s.apply(AxisPlane{0, 2.0f, false});
    EXPECT_EQ(s.resolve(Bounds{{-10, 0, 0}, {10, 1, 1}}).plane, (Vec4{1, 0, 0, 20}));
}

// Here d = dot(normal, base) + (2 * fraction - 1) * h, where base is the centre of the bounds or
// the anchor, and h is half the extents weighted by the normal. Fraction 1 along z gives 20 + 20 =
// 40. The normal is used at the length it came with: (1, 1, 0) is not scaled to a unit vector.
TEST(NativeSection, OrientedPlanesMoveByHalfTheProjectedExtent) {
    struct Case {
        std::string name;
        SectionCommand command;
        Vec4 plane;
    };
    const std::vector<Case> cases = {
        // Through the centre (z 20) at 0.5; h = 20 along z.
        {"centre", OrientedPlane{{0, 0, 1}, 0.5f, false, false}, {0, 0, 1, 20}},
        {"fraction 0", OrientedPlane{{0, 0, 1}, 0.0f, false, false}, {0, 0, 1, 0}},
        {"fraction 1", OrientedPlane{{0, 0, 1}, 1.0f, false, false}, {0, 0, 1, 40}},
        {"flipped", OrientedPlane{{0, 0, 1}, 1.0f, true, false}, {0, 0, -1, -40}},
        // Along (1, 1, 0): dot with the centre 15, h = (10 + 20) / 2 = 15.
        {"oblique centre", OrientedPlane{{1, 1, 0}, 0.5f, false, false}, {1, 1, 0, 15}},
        {"oblique 1", OrientedPlane{{1, 1, 0}, 1.0f, false, false}, {1, 1, 0, 30}},
        {"oblique 0", OrientedPlane{{1, 1, 0}, 0.0f, false, false}, {1, 1, 0, 0}},
        // Anchored: through the anchor at 0.5, moved by h from it otherwise.
        {"anchored", AnchoredPlane{{0, 0, 1}, {1, 2, 3}, 0.5f, false, true}, {0, 0, 1, 3}},
        {"anchored 1", AnchoredPlane{{0, 0, 1}, {1, 2, 3}, 1.0f, false, true}, {0, 0, 1, 23}},
        {"anchored 0", AnchoredPlane{{0, 0, 1}, {1, 2, 3}, 0.0f, false, true}, {0, 0, 1, -17}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SectionState s;
        s.apply(c.command);
        const ResolvedSection r = s.resolve(BOUNDS);
        // Exact comparison works because all inputs and results here are small whole numbers or
        // halves, which float holds without rounding.
        EXPECT_EQ(r.plane, c.plane);
        EXPECT_EQ(r.flags, section::PLANE_ACTIVE);
    }
}

// Axis planes, oriented planes and insets are fractions of the model's extent, so without bounds
// there is nothing to measure them against and they resolve to the empty section instead of
// failing.
TEST(NativeSection, WithoutBoundsOnlyAnExplicitBoxResolves) {
    SectionState s;
    s.apply(AxisPlane{2, 0.5f, false});
    s.apply(SectionBox{0.1f});
    EXPECT_EQ(s.resolve(std::nullopt), ResolvedSection{});
    // This replaces the axis plane but leaves the inset stored, so both kinds of relative setting
    // are still present when the next line resolves to nothing.
    s.apply(OrientedPlane{{0, 0, 1}, 0.5f, false, false});
    EXPECT_EQ(s.resolve(std::nullopt), ResolvedSection{});

    // These corners are scene coordinates and need no bounds. The oriented plane is still stored,
    // yet it sets neither its flag nor the plane.
    s.set_selection_box({1, 2, 3, 4, 5, 6}, 0.0f);
    const ResolvedSection r = s.resolve(std::nullopt);
    EXPECT_EQ(r.flags, section::BOX_ACTIVE);
    EXPECT_EQ(r.plane, (Vec4{}));
    EXPECT_EQ(r.box_min, (Vec4{1, 2, 3, 0}));
    EXPECT_EQ(r.box_max, (Vec4{4, 5, 6, 0}));
}

// The state stores fractions and works out coordinates anew at each resolve. An inset of 0.25 on
// the extents 10, 20, 40 takes 2.5, 5 and 10 off each side; once x grows to 30 its share becomes
// 7.5.
TEST(NativeSection, RelativeSettingsFollowTheBoundsWhileExplicitBoxesStay) {
    SectionState s;
    s.apply(AxisPlane{0, 0.5f, false});
    s.apply(SectionBox{0.25f});
    ResolvedSection r = s.resolve(BOUNDS);
    EXPECT_EQ(r.flags, section::PLANE_ACTIVE | section::BOX_ACTIVE);
    EXPECT_EQ(r.box_min, (Vec4{2.5f, 5, 10, 0}));
    EXPECT_EQ(r.box_max, (Vec4{7.5f, 15, 30, 0}));
    // A model added: the scene grows to x 30, and the plane and the inset box follow it.
    r = s.resolve(Bounds{{0, 0, 0}, {30, 20, 40}});
    EXPECT_EQ(r.plane, (Vec4{1, 0, 0, 15}));
    EXPECT_EQ(r.box_min, (Vec4{7.5f, 5, 10, 0}));
    EXPECT_EQ(r.box_max, (Vec4{22.5f, 15, 30, 0}));

    // Setting the explicit box drops the inset, so what resolves now is the same corner under two
    // very different bounds.
    s.set_selection_box({1, 1, 1, 2, 2, 2}, 0.0f);
    EXPECT_EQ(s.resolve(BOUNDS).box_min, s.resolve(Bounds{{-50, -50, -50}, {50, 50, 50}}).box_min);
}

// The corners are sorted axis by axis, not as whole points. In the third order the first point has
// the lower x but the higher y and z, and the stored box is still (1, 3, 2) to (4, 5, 8).
TEST(NativeSection, ASelectionBoxTakesItsCornersInAnyOrder) {
    const std::vector<std::array<float, 6>> orders = {
        {1, 3, 2, 4, 5, 8}, {4, 5, 8, 1, 3, 2}, {1, 5, 8, 4, 3, 2}, {4, 3, 2, 1, 5, 8}};
    for (const auto& corners : orders) {
        SectionState s;
        s.set_selection_box(corners, 0.5f);
        // The margin is stored beside the corners and applied when the box resolves: the lower x
        // becomes 1 - 0.5 = 0.5 and the upper z 8 + 0.5 = 8.5.
        EXPECT_EQ(s.selection_box, (ExplicitBox{{1, 3, 2}, {4, 5, 8}, 0.5f}));
        const ResolvedSection r = s.resolve(BOUNDS);
        EXPECT_EQ(r.box_min, (Vec4{0.5f, 2.5f, 1.5f, 0}));
        EXPECT_EQ(r.box_max, (Vec4{4.5f, 5.5f, 8.5f, 0}));
        EXPECT_EQ(r.flags, section::BOX_ACTIVE);
    }
}

// A NaN margin would spread into every corner it is added to, and a negative one would shrink the
// box; both are stored as 0.
TEST(NativeSection, NegativeAndNaNMarginsAreNone) {
    for (float margin : {-1.0f, std::numeric_limits<float>::quiet_NaN(), -0.0f}) {
        SectionState s;
        s.set_selection_box({0, 0, 0, 1, 1, 1}, margin);
        // The optional is checked with ASSERT because the lines below dereference it.
        ASSERT_TRUE(s.selection_box);
        EXPECT_EQ(s.selection_box->margin, 0.0f);
        // -0.0f == 0.0f is true, so the equality above cannot tell them apart and the sign bit is
        // checked separately.
        EXPECT_FALSE(std::signbit(s.selection_box->margin));
    }
}

// A box axis thinner than 0.01 is widened to 0.005 on either side of its centre, so a flat
// selection still has a volume to show.
TEST(NativeSection, AFlatBoxBecomesASlabAroundItsCentre) {
    SectionState s;
    s.set_selection_box({0, 0, 3, 2, 2, 3}, 0.0f); // no thickness in z
    const ResolvedSection r = s.resolve(std::nullopt);
    EXPECT_EQ(r.box_min[2], 3.0f - 0.005f);
    EXPECT_EQ(r.box_max[2], 3.0f + 0.005f);
    EXPECT_NEAR(r.box_max[2] - r.box_min[2], 0.01f, 1e-6f);
    // The other axes keep their size.
    EXPECT_EQ(r.box_min[0], 0.0f);
    EXPECT_EQ(r.box_max[0], 2.0f);

    // Thinner than 0.01 even with its margin: the same slab, around the same centre.
    s.set_selection_box({0, 0, 7, 2, 2, 7.004f}, 0.001f);
    // The z size with its margin is 0.004 + 2 * 0.001 = 0.006, below the minimum, so it grows to
    // 0.01 around 7.002. The tolerance allows for float rounding near 7.
    const ResolvedSection thin = s.resolve(BOUNDS);
    EXPECT_NEAR(thin.box_max[2] - thin.box_min[2], 0.01f, 1e-5f);
    EXPECT_NEAR((thin.box_max[2] + thin.box_min[2]) / 2.0f, 7.002f, 1e-5f);
    // The clash clip box is held to the same thickness.
    SectionState clash;
    // Written straight to the field; the thickness rule is still met, so it belongs to resolving
    // and not to the selection box setter. Here x is the flat axis.
    clash.clash_clip = ExplicitBox{{5, 5, 5}, {5, 6, 7}, 0.0f};
    const ResolvedSection c = clash.resolve(std::nullopt);
    EXPECT_EQ(c.box_min[0], 5.0f - 0.005f);
    EXPECT_EQ(c.box_max[0], 5.0f + 0.005f);
}

// All three boxes are present at the start, and each step removes the one that won, so the next in
// rank shows. The boxes are alternatives: the result is one of them, not their intersection.
TEST(NativeSection, TheClashBoxWinsOverTheSelectionBoxAndBothOverTheInset) {
    SectionState s;
    // The fields are assigned directly because set_selection_box would clear the inset, and the
    // three could then not exist together.
    s.box_inset = 0.25f;
    s.selection_box = ExplicitBox{{1, 1, 1}, {2, 2, 2}, 0.0f};
    s.clash_clip = ExplicitBox{{3, 3, 3}, {4, 4, 4}, 0.5f};
    struct Step {
        std::string name;
        Vec4 min;
        Vec4 max;
    };
    // The clash box has a margin of 0.5, hence 3 - 0.5 and 4 + 0.5; the inset row is 0.25 of the
    // extents 10, 20, 40.
    const std::vector<Step> steps = {
        {"clash", {2.5f, 2.5f, 2.5f, 0}, {4.5f, 4.5f, 4.5f, 0}},
        {"selection", {1, 1, 1, 0}, {2, 2, 2, 0}},
        {"inset", {2.5f, 5, 10, 0}, {7.5f, 15, 30, 0}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const ResolvedSection r = s.resolve(BOUNDS);
        EXPECT_EQ(r.box_min, step.min);
        EXPECT_EQ(r.box_max, step.max);
        EXPECT_EQ(r.flags, section::BOX_ACTIVE);
        // The clash box goes after the first step and the selection box after the second. After
        // the last step the reset meets an optional that is already empty, which does nothing.
        if (s.clash_clip)
            s.clash_clip.reset();
        else
            s.selection_box.reset();
    }
}

// The inset and the selection box replace each other, so at most one is left by these calls, while
// the clash box has no command here that touches it.
TEST(NativeSection, BoxCommandsClearTheirOwnBoxesButNeverTheClashBox) {
    SectionState s;
    s.clash_clip = ExplicitBox{{3, 3, 3}, {4, 4, 4}, 0.0f};
    s.set_selection_box({1, 1, 1, 2, 2, 2}, 0.0f);
    s.apply(SectionBox{0.1f});
    EXPECT_FALSE(s.selection_box); // Box clears the explicit selection box
    EXPECT_EQ(s.box_inset, 0.1f);
    s.set_selection_box({1, 1, 1, 2, 2, 2}, 0.0f);
    EXPECT_FALSE(s.box_inset); // and an explicit box the inset
    // Set directly to have the inset and the selection box at once, so that one ClearBox is seen
    // to drop both.
    s.box_inset = 0.1f;
    s.apply(ClearBox{});
    EXPECT_FALSE(s.box_inset);
    EXPECT_FALSE(s.selection_box);
    ASSERT_TRUE(s.clash_clip);
    EXPECT_EQ(s.resolve(BOUNDS).flags, section::BOX_ACTIVE); // still clipped by the clash box
    // Plane commands leave the boxes alone.
    s.apply(SectionBox{0.2f});
    s.apply(ClearPlane{});
    EXPECT_EQ(s.box_inset, 0.2f);
}

// The anchor belongs to the plane: another kind of plane command or ClearPlane drops it, so a
// later oriented plane cannot turn about an old point.
TEST(NativeSection, OnlyAnchoredPlanesSetTheAnchor) {
    const Vec3 point{1, 2, 3};
    struct Case {
        std::string name;
        SectionCommand command;
        bool anchored;
    };
    const std::vector<Case> cases = {
        {"oriented", OrientedPlane{{0, 0, 1}, 0.5f, false, true}, false},
        {"plane", AxisPlane{0, 0.5f, false}, false},
        {"clear plane", ClearPlane{}, false},
        {"anchored", AnchoredPlane{{0, 0, 1}, point, 0.5f, false, false}, true},
        // The box commands leave the plane and its anchor as they were.
        {"box", SectionBox{0.1f}, true},
        {"clear box", ClearBox{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SectionState s;
        // Each case starts with an anchor in place; otherwise a command that fails to clear it
        // would look the same as one that does.
        s.apply(AnchoredPlane{{0, 0, 1}, point, 0.5f, false, false});
        s.apply(c.command);
        EXPECT_EQ(s.anchor, c.anchored ? std::optional<Vec3>(point) : std::nullopt);
    }
}

// At most one of the two plane kinds is stored at a time. The caps flag travels with the oriented
// plane, so replacing that by an axis plane also makes caps() false.
TEST(NativeSection, PlanesReplaceEachOtherAndClearPlaneDropsBoth) {
    SectionState s;
    s.apply(OrientedPlane{{0, 1, 0}, 0.3f, true, true});
    EXPECT_EQ(s.oriented_plane, (section::OrientedSection{{0, 1, 0}, 0.3f, true, true}));
    EXPECT_TRUE(s.caps());
    s.apply(AxisPlane{1, 0.5f, false});
    EXPECT_FALSE(s.oriented_plane);
    EXPECT_FALSE(s.caps());
    // The oriented plane is stored as it came: its fraction is not clamped.
    s.apply(OrientedPlane{{0, 1, 0}, 3.0f, false, false});
    EXPECT_FALSE(s.axis_plane);
    EXPECT_EQ(s.oriented_plane->fraction, 3.0f);
    s.apply(ClearPlane{});
    // Equality with a new state covers the anchor and the box fields too, so nothing of the
    // earlier planes may linger.
    EXPECT_EQ(s, SectionState{});
    EXPECT_EQ(s.resolve(BOUNDS), ResolvedSection{});
}

// The cases stand in tag order, and the loop index doubles as the expected number. The texts are
// compared in full: whole floats print without a decimal part, as in 1 or -1.
TEST(NativeSection, CommandsHaveTheirTagsAndRecordTexts) {
    struct Case {
        SectionCommand command;
        section::Tag tag;
        std::string text;
    };
    const std::vector<Case> cases = {
        {AxisPlane{2, 0.5f, false}, section::Tag::plane,
         "Plane { axis: 2, fraction: 0.5, flip: false }"},
        {OrientedPlane{{0, 0.5f, -1}, 0.25f, true, false}, section::Tag::oriented,
         "Oriented { normal: [0, 0.5, -1], fraction: 0.25, flip: true, caps: false }"},
        {AnchoredPlane{{1, 0, 0}, {1.5f, 2, 3}, 0.5f, false, true}, section::Tag::anchored,
         "Anchored { normal: [1, 0, 0], point: [1.5, 2, 3], fraction: 0.5, flip: false, caps: "
         "true }"},
        {ClearPlane{}, section::Tag::clear_plane, "ClearPlane"},
        {SectionBox{0.1f}, section::Tag::box, "Box { inset: 0.1 }"},
        {ClearBox{}, section::Tag::clear_box, "ClearBox"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(section::tag(cases[i].command), cases[i].tag);
        // Pins the numeric value of each tag from 0 to 5, so inserting or reordering a tag fails
        // here even if the names still match.
        EXPECT_EQ(static_cast<std::size_t>(section::tag(cases[i].command)), i);
        EXPECT_EQ(section::debug_text(cases[i].command), cases[i].text);
    }
}

// The uniform is shared with other settings, so the section code may write just the second
// selection word, the plane and the two box corners.
TEST(NativeSection, TheUniformGetsTheFlagsPlaneAndBoxOnly) {
    SectionState s;
    s.apply(AxisPlane{2, 0.5f, true});
    s.apply(SectionBox{0.25f});
    const ResolvedSection r = s.resolve(BOUNDS);
    ASSERT_EQ(r.flags, section::PLANE_ACTIVE | section::BOX_ACTIVE);

    native_renderer::CameraUniform u;
    // Starts from recognisable values: 99 must be replaced by 3, both section flags together,
    // while 7, 3, 1 and the cull values must come through untouched.
    u.selection = {7, 99, 3, 1};
    u.cull = {2, 3, 4, 5};
    section::write_uniform(r, u);
    EXPECT_EQ(u.selection, (std::array<std::uint32_t, 4>{7, 3, 3, 1}));
    // The middle of the z extent is 20; the flip negates it together with the normal.
    EXPECT_EQ(u.plane, (Vec4{0, 0, -1, -20}));
    EXPECT_EQ(u.box_min, (Vec4{2.5f, 5, 10, 0}));
    EXPECT_EQ(u.box_max, (Vec4{7.5f, 15, 30, 0}));
    EXPECT_EQ(u.cull, (Vec4{2, 3, 4, 5}));

    // Nothing active: the flags and every section field are zero.
    section::write_uniform(SectionState{}.resolve(BOUNDS), u);
    // The same uniform still held the plane and box from above, so zeros here mean that an
    // inactive section overwrites old values and does not merely skip them.
    EXPECT_EQ(u.selection[1], 0u);
    EXPECT_EQ(u.plane, (Vec4{}));
    EXPECT_EQ(u.box_min, (Vec4{}));
    EXPECT_EQ(u.box_max, (Vec4{}));
}

} // namespace
} // namespace quovix::section_test

// ---- section segments and caps ----

namespace quovix::section_caps_test {
namespace {

namespace caps = native_section;
using caps::Plane;
using caps::Segment;
using Vec3f = std::array<float, 3>;

// A closed box mesh (12 triangles, outward winding) from min to max, every triangle of `slot`.
native_renderer::BatchGeometry box(const Vec3f& lo, const Vec3f& hi, std::uint32_t slot,
                                   bool open_side = false) {
    // The bits of the corner number pick the high side: bit 0 for x, bit 1 for y, bit 2 for z.
    // Corner 5 is therefore (hi x, lo y, hi z), which is how the index table below is to be read.
    std::vector<Vec3f> p;
    for (int i = 0; i < 8; ++i)
        p.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    std::vector<std::uint32_t> ix = {0, 2, 3, 0, 3, 1,  // bottom
                                     4, 5, 7, 4, 7, 6,  // top
                                     0, 1, 5, 0, 5, 4,  // y = lo
                                     2, 6, 7, 2, 7, 3,  // y = hi
                                     0, 4, 6, 0, 6, 2,  // x = lo
                                     1, 3, 7, 1, 7, 5}; // x = hi
    // The last six indices are the x = hi face. Dropping them leaves a mesh with a hole, so the x
    // = hi face must stay last in the table.
    if (open_side) ix.resize(ix.size() - 6);
    // One slot per triangle, not per vertex, and counted after the face may have been dropped so
    // that both arrays agree.
    std::vector<std::uint32_t> slots(ix.size() / 3, slot);
    return native_renderer::BatchGeometry::build(std::move(p), std::move(ix), std::move(slots));
}

template <class... Batches>
native_renderer::SceneGeometry scene_of(Batches&&... batches) {
    native_renderer::SceneGeometry scene;
    // The fold below moves each argument, so a named batch passed in is consumed as well. A result
    // of add_batch that tests true is reported as a failure.
    const auto add = [&](native_renderer::BatchGeometry&& b) {
        EXPECT_FALSE(scene.add_batch(std::move(b)));
    };
    (add(std::move(batches)), ...);
    return scene;
}

// The closed polygon through `corners` as segments.
std::vector<Segment> ring(const std::vector<Vec3f>& corners) {
    std::vector<Segment> out;
    // The modulo joins the last corner back to the first. With two corners this gives the same
    // edge there and back, which the flat outline case relies on.
    for (std::size_t i = 0; i < corners.size(); ++i)
        out.push_back({corners[i], corners[(i + 1) % corners.size()]});
    return out;
}

Vec3f cross(const Vec3f& a, const Vec3f& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The normal is not scaled: its direction shows the winding, counter-clockwise when seen from the
// side it points to, and its length is twice the triangle's area.
Vec3f normal_of(const caps::CapTriangle& t) {
    const Vec3f e1{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const Vec3f e2{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    return cross(e1, e2);
}
// Each triangle adds a positive amount whatever its winding, so overlapping triangles make the sum
// too large instead of cancelling out. The tests use this to find double cover as well as gaps.
double area(std::span<const caps::CapTriangle> triangles) {
    double sum = 0.0;
    for (const auto& t : triangles) {
        const Vec3f c = normal_of(t);
        sum += 0.5 * std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
    }
    return sum;
}

// Cuts the unit cube halfway up; the side with z <= 0.5 is the kept one.
const Plane MID_Z{{0, 0, 1}, 0.5f};
// A cancel flag that stays false, for work that is to run to its end.
const std::atomic<bool> GO{false};

// A segment needs the triangle to cross the plane or to have one edge in it. A lone touching
// corner has no length, and a coplanar triangle gives nothing, because its outline comes from the
// faces next to it.
TEST(NativeSectionCaps, TriangleSegmentCases) {
    struct Case {
        const char* name;
        Vec3f a, b, c;
        std::optional<Segment> expected;
    };
    const std::vector<Case> cases = {
        {"crossing two edges",
         {0, 0, 0},
         {1, 0, 1},
         {0, 1, 1},
         Segment{{0.5f, 0, 0.5f}, {0, 0.5f, 0.5f}}},
        {"vertex on plane, opposite edge crossed",
         {0, 0, 0.5f},
         {1, 0, 0},
         {1, 1, 1},
         Segment{{0, 0, 0.5f}, {1, 0.5f, 0.5f}}},
        {"edge in the plane",
         {0, 0, 0.5f},
         {1, 0, 0.5f},
         {0, 0, 1},
         Segment{{0, 0, 0.5f}, {1, 0, 0.5f}}},
        {"edge in the plane, last and first",
         {1, 0, 0.5f},
         {0, 0, 1},
         {0, 0, 0.5f},
         Segment{{1, 0, 0.5f}, {0, 0, 0.5f}}},
        {"one corner touching", {0, 0, 0.5f}, {1, 0, 1}, {0, 1, 1}, std::nullopt},
        {"coplanar", {0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}, std::nullopt},
        {"above", {0, 0, 1}, {1, 0, 1}, {0, 1, 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = caps::triangle_segment(c.a, c.b, c.c, MID_Z);
        // With both sides known to agree, the skip below covers exactly the cases that expect no
        // segment, and the later dereferences are valid.
        ASSERT_EQ(s.has_value(), c.expected.has_value());
        if (!s) continue;
        for (int i = 0; i < 3; ++i) {
            // The ends are compared in order. In the first case p0 lies on the edge from a to b at
            // (0.5, 0, 0.5) and p1 on the edge from c to a at (0, 0.5, 0.5).
            EXPECT_NEAR(s->p0[i], c.expected->p0[i], 1e-6);
            EXPECT_NEAR(s->p1[i], c.expected->p1[i], 1e-6);
        }
    }
}

// The map's key is the slot that owns the outline, and it must reach both the vertices and the
// triangles of the batch so that a cap still belongs to its entity.
TEST(NativeSectionCaps, FourEdgeSquareGivesTwoCapTrianglesOfTheSlot) {
    const caps::SegmentMap map{{7, ring({{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0.5f}})}};
    const auto result = caps::build_caps(map, GO, MID_Z);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->vertices.size(), 6u);
    for (const auto& v : result->vertices) {
        EXPECT_EQ(v.color, (std::array<std::uint8_t, 4>{230, 166, 76, 255}));
        EXPECT_EQ(v.normal, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
        EXPECT_EQ(v.slot, 7u);
        // The cap sits 0.0001 behind the plane, on the kept side. Exactly on the plane, rounding
        // could put it on the wrong side of the same section test.
        EXPECT_NEAR(v.position[2], 0.5f - 0.0001f, 1e-7);
    }
    ASSERT_EQ(result->geometry.batches.size(), 1u);
    const auto& batch = result->geometry.batches[0];
    // The triangles share no vertices, so the indices simply count up.
    EXPECT_EQ(batch.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(batch.slots, (std::vector<std::uint32_t>{7, 7}));
    EXPECT_TRUE(result->geometry.instanced.empty());
    const auto floats = caps::vertex_floats(result->vertices);
    // Six vertices of six floats each: three for the position, then one four-byte word each for
    // colour, normal and slot.
    ASSERT_EQ(floats.size(), 36u);
    // The slot is carried as raw bits and not as a converted number, so it must be read back with
    // a bit cast; as a float value it would not be 7.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(floats[5]), 7u);
}

// Runs the whole path for one slot: mesh triangles to segments, then segments to cap triangles.
TEST(NativeSectionCaps, UnitCubeCutAtMidHeight) {
    const auto scene = scene_of(box({0, 0, 0}, {1, 1, 1}, 3));
    const auto map = caps::collect_segments(scene, MID_Z);
    ASSERT_EQ(map.size(), 1u);
    // Each side face gives its two triangles' pieces; together they lie on the square's four
    // sides and cover them once.
    std::array<float, 4> side_length{};
    for (const auto& s : map.at(3)) {
        EXPECT_FLOAT_EQ(s.p0[2], 0.5f);
        EXPECT_FLOAT_EQ(s.p1[2], 0.5f);
        // z is the same at both ends, as checked just above, so the length in x and y is the full
        // length.
        const float length = std::hypot(s.p1[0] - s.p0[0], s.p1[1] - s.p0[1]);
        if (s.p0[1] == 0 && s.p1[1] == 0)
            side_length[0] += length;
        else if (s.p0[1] == 1 && s.p1[1] == 1)
            side_length[1] += length;
        else if (s.p0[0] == 0 && s.p1[0] == 0)
            side_length[2] += length;
        else if (s.p0[0] == 1 && s.p1[0] == 1)
            side_length[3] += length;
        else
            ADD_FAILURE() << "segment off the square";
    }
    // Each side should add up to 1 from its two halves. A missing piece would leave 0.5 and a
    // repeated one would give 1.5.
    for (const float l : side_length) EXPECT_NEAR(l, 1.0f, 1e-6);
    const auto triangles = caps::triangulate_cancelled(map.at(3), GO, MID_Z);
    EXPECT_NEAR(area(triangles), 1.0, 1e-5);
    for (const auto& t : triangles) EXPECT_GT(normal_of(t)[2], 0.0f) << "counter-clockwise from +z";
}

// The two top triangles are coplanar with the cut and give no segments. The outline comes from the
// side triangles that have an edge at z = 1, while those touching it with one corner add nothing.
TEST(NativeSectionCaps, PlaneOnABoxFaceTakesNothingFromTheFace) {
    const Plane top{{0, 0, 1}, 1.0f};
    const auto scene = scene_of(box({0, 0, 0}, {1, 1, 1}, 5));
    const auto map = caps::collect_segments(scene, top);
    ASSERT_EQ(map.size(), 1u);
    // Only the four side edges lying in the plane: no diagonal of the top face.
    for (const auto& s : map.at(5)) {
        // Along a side one coordinate stays fixed at 0 or 1. The face's diagonal changes both x
        // and y and would fail this.
        const bool on_side = (s.p0[0] == s.p1[0] && (s.p0[0] == 0 || s.p0[0] == 1)) ||
                             (s.p0[1] == s.p1[1] && (s.p0[1] == 0 || s.p0[1] == 1));
        EXPECT_TRUE(on_side);
    }
    const auto triangles = caps::triangulate_cancelled(map.at(5), GO, top);
    EXPECT_NEAR(area(triangles), 1.0, 1e-5);
    for (const auto& t : triangles)
        for (const auto& p : t) EXPECT_NEAR(p[2], 1.0f - 0.0001f, 1e-6);
}

TEST(NativeSectionCaps, WallWithWindowLeavesTheOpeningUnfilled) {
    // A 4 x 3 wall face in the plane y = 0.1 (mid-thickness), a 1 x 1 window at x 1-2, z 1-2.
    const Plane mid{{0, 1, 0}, 0.1f};
    // Both outlines go into one segment list, with nothing marking which is the hole; the
    // triangulation has to find that out from the geometry.
    auto segments = ring({{0, 0.1f, 0}, {4, 0.1f, 0}, {4, 0.1f, 3}, {0, 0.1f, 3}});
    const auto window = ring({{1, 0.1f, 1}, {1, 0.1f, 2}, {2, 0.1f, 2}, {2, 0.1f, 1}});
    segments.insert(segments.end(), window.begin(), window.end());
    const auto triangles = caps::triangulate_cancelled(segments, GO, mid);
    // The wall is 4 * 3 = 12 and the opening 1 * 1, so 11 remains.
    EXPECT_NEAR(area(triangles), 11.0, 1e-4);
    for (const auto& t : triangles) {
        // The area alone could come out right with the wrong part filled, so the middle of each
        // triangle is also checked against the window.
        const float cx = (t[0][0] + t[1][0] + t[2][0]) / 3;
        const float cz = (t[0][2] + t[1][2] + t[2][2]) / 3;
        EXPECT_FALSE(cx > 1 && cx < 2 && cz > 1 && cz < 2) << "a triangle inside the window";
        EXPECT_GT(normal_of(t)[1], 0.0f);
    }
}

// Without its x = 1 face the first box has an outline of three sides that does not close. Its
// segments are still collected, hence two map entries, but build_caps passes over that slot and
// goes on with the other.
TEST(NativeSectionCaps, OpenMeshGetsNoCapItsClosedNeighbourDoes) {
    const auto scene = scene_of(box({0, 0, 0}, {1, 1, 1}, 1, true), box({2, 0, 0}, {3, 1, 1}, 2));
    const auto map = caps::collect_segments(scene, MID_Z);
    ASSERT_EQ(map.size(), 2u);
    const auto result = caps::build_caps(map, GO, MID_Z);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->vertices.empty());
    for (const auto& v : result->vertices) EXPECT_EQ(v.slot, 2u);
}

// Ends that should meet come from different triangles and may differ by rounding, so they are
// matched on a grid. An offset of 0.00004 is absorbed, whereas 0.0002 leaves the outline open and
// gives no cap.
TEST(NativeSectionCaps, EndsJoinOnlyOnOneGridPoint) {
    struct Case {
        float dx, dy;
        bool joins;
    };
    // One corner of the square is met by its two sides at points apart by (dx, dy).
    const std::vector<Case> cases = {
        {0.0f, 0.0f, true},     {0.00004f, 0.0f, true}, {0.0f, 0.00004f, true},
        {0.0002f, 0.0f, false}, {0.0f, 0.0002f, false}, {0.0003f, 0.0003f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        // The second side starts at the shifted corner while the first still ends at (1, 0); the
        // other three corners match exactly.
        const std::vector<Segment> segments = {{{0, 0, 0.5f}, {1, 0, 0.5f}},
                                               {{1 + c.dx, c.dy, 0.5f}, {1, 1, 0.5f}},
                                               {{1, 1, 0.5f}, {0, 1, 0.5f}},
                                               {{0, 1, 0.5f}, {0, 0, 0.5f}}};
        const auto triangles = caps::triangulate_cancelled(segments, GO, MID_Z);
        EXPECT_EQ(!triangles.empty(), c.joins);
    }
}

// An outline that cannot bound an area gives an empty list and no error, so one bad mesh does not
// stop the rest.
TEST(NativeSectionCaps, BrokenOutlinesGiveNoCap) {
    struct Case {
        const char* name;
        std::vector<Segment> segments;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one open edge", {{{0, 0, 0.5f}, {1, 0, 0.5f}}}},
        {"branched",
         [] {
             auto s = ring({{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0.5f}});
             // The diagonal makes three segment ends meet at (1, 1), and the spur after it ends
             // alone at (-1, 0), so there is no single closed path.
             s.push_back({{0, 0, 0.5f}, {1, 1, 0.5f}});
             s.push_back({{0, 0, 0.5f}, {-1, 0, 0.5f}});
             return s;
         }()},
        {"flat, one scan line", ring({{0, 0, 0.5f}, {1, 0, 0.5f}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(caps::triangulate_cancelled(c.segments, GO, MID_Z).empty());
    }
}

// The flag is set before the start, so the same square that gives two triangles elsewhere gives
// none here.
TEST(NativeSectionCaps, ACancelledJobGivesNothing) {
    const std::atomic<bool> cancelled{true};
    const caps::SegmentMap map{{7, ring({{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0.5f}})}};
    EXPECT_TRUE(caps::triangulate_cancelled(map.at(7), cancelled, MID_Z).empty());
    EXPECT_FALSE(caps::build_caps(map, cancelled, MID_Z));
    // An empty map is a completed job with no caps, which differs from the missing result of a
    // cancelled one. Callers can thus tell nothing to draw from not finished.
    const auto empty = caps::build_caps({}, GO, MID_Z);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->geometry.batches.empty());
}

TEST(NativeSectionCaps, InstancedOccurrencesAreCutInTemplateSpace) {
    native_renderer::SceneGeometry scene;
    // The unit cube template scaled by 2 and lifted by 1: scene z from 1 to 3.
    const native_renderer::Mat4f m{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 1, 1};
    // The matrix is stored by columns, with the translation in its last four values, so z becomes
    // 2 * z + 1. The slot comes from the occurrence, 9, and not from the template, whose triangles
    // carry 0.
    const std::vector<std::pair<native_renderer::Mat4f, std::uint32_t>> occ{{m, 9}};
    auto template_geometry = box({0, 0, 0}, {1, 1, 1}, 0);
    ASSERT_FALSE(scene.add_instanced(
        native_renderer::InstancedGeometry::build(std::move(template_geometry), occ)));
    // Scene z = 2 is template z = (2 - 1) / 2 = 0.5, the middle of the cube.
    const Plane at_two{{0, 0, 1}, 2.0f};
    const auto map = caps::collect_segments(scene, at_two);
    ASSERT_EQ(map.count(9), 1u);
    // The segments come back in scene space, ready to be joined and drawn like those of ordinary
    // batches.
    for (const auto& s : map.at(9)) EXPECT_NEAR(s.p0[2], 2.0f, 1e-6);
    // The unit square of the template is scaled by 2 in x and y, which gives 2 * 2 = 4.
    EXPECT_NEAR(area(caps::triangulate_cancelled(map.at(9), GO, at_two)), 4.0, 1e-4);
}

// The key is the plane, the geometry revision and whether caps are wanted. The first key counts as
// a change even when it equals a default one, so the first frame is not skipped.
TEST(NativeSectionCaps, TheKeyChangesOnTheFirstFrameAndOnEveryDifference) {
    caps::CapRefresh refresh;
    const std::array<float, 4> plane = {1, 0, 0, 2.5f};
    const std::array<float, 4> odd = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0};
    struct Step {
        caps::RefreshKey key;
        bool changes;
        const char* why;
    };
    // The steps share one refresh and each is compared with the step before it, so their order
    // matters. A NaN plane differs from itself and therefore refreshes on every call.
    for (const Step& s :
         {Step{{{}, 0, false}, true, "the first frame"}, Step{{{}, 0, false}, false, "nothing new"},
          Step{{plane, 0, false}, true, "a new plane"},
          Step{{plane, 0, false}, false, "the same plane"},
          Step{{plane, 1, false}, true, "new geometry"},
          Step{{plane, 1, true}, true, "caps wanted"}, Step{{odd, 1, true}, true, "a NaN plane"},
          Step{{odd, 1, true}, true, "a NaN never equals itself"}})
        EXPECT_EQ(refresh.changed(s.key).has_value(), s.changes) << s.why;
}

// The renderer's side: each frame's key, the jobs it starts, the results it adopts.
struct Loop {
    caps::CapRefresh refresh;
    std::optional<std::uint64_t> shown; // the generation of the caps on screen
    // A job owns its copy of the segments and plane, so later frames cannot alter its input. The
    // refresh it was started with holds its cancel flag and generation.
    struct Job {
        caps::SegmentMap map;
        Plane plane;
        caps::Refresh started;
    };
    std::vector<Job> jobs;

    // An unchanged key leaves the caps and any running job alone. A changed one first takes the
    // old caps away, then starts a job if caps are wanted.
    void frame(const Plane& plane, std::uint64_t revision, bool wanted) {
        const caps::RefreshKey key{
            {plane.normal[0], plane.normal[1], plane.normal[2], plane.d}, revision, wanted};
        auto started = refresh.changed(key);
        if (!started) return;
        // This comes before the check for wanted caps, because switching them off must also remove
        // the ones on screen.
        shown.reset();
        if (!started->wanted) return;
        // A unit square at the plane's height, so every job has something to cap.
        caps::SegmentMap map{
            {4, ring({{0, 0, plane.d}, {1, 0, plane.d}, {1, 1, plane.d}, {0, 1, plane.d}})}};
        jobs.push_back({std::move(map), plane, *started});
    }
    // Runs job `i` to its end; what it sends is adopted only while current.
    void finish(std::size_t i) { finish(i, *jobs[i].started.cancel); }
    // As above, with the job having passed its last cancel check before a newer refresh.
    void finish(std::size_t i, const std::atomic<bool>& cancel) {
        const Job& j = jobs[i];
        caps::run_cap_job(j.map, j.plane, cancel, j.started.generation,
                          [&](caps::Caps, std::uint64_t generation) {
                              // The cancel flag alone is not enough: a job may pass its last check
                              // just before a newer refresh. Comparing generations at the moment
                              // of adoption rejects that late result.
                              if (refresh.current(generation)) shown = generation;
                          });
    }
};

// Three frames start three jobs, which then end in different orders, one of them not at all in the
// last case. Whatever the order, the caps shown must be those of the third.
TEST(NativeSectionCaps, OnlyTheLastPlanesCapsAppear) {
    struct Case {
        const char* name;
        std::vector<std::size_t> finish_order;
    };
    for (const Case& c : {Case{"in order", {0, 1, 2}}, Case{"late first", {2, 1, 0}},
                          Case{"older after", {2, 0}}}) {
        SCOPED_TRACE(c.name);
        Loop loop;
        loop.frame({{0, 0, 1}, 0.3f}, 1, true);
        loop.frame({{0, 0, 1}, 0.4f}, 1, true);
        loop.frame({{0, 0, 1}, 0.5f}, 1, true);
        ASSERT_EQ(loop.jobs.size(), 3u);
        // Starting a newer refresh raises the flag of the one before it, so just the last job is
        // still free to run.
        EXPECT_TRUE(loop.jobs[0].started.cancel->load());
        EXPECT_TRUE(loop.jobs[1].started.cancel->load());
        EXPECT_FALSE(loop.jobs[2].started.cancel->load());
        // The jobs run one after another on this thread, which makes each order repeatable without
        // any timing.
        for (const std::size_t i : c.finish_order) loop.finish(i);
        EXPECT_EQ(loop.shown, loop.jobs[2].started.generation);
    }
}

TEST(NativeSectionCaps, ReloadedModelOrCapsOffDropsTheCaps) {
    Loop loop;
    loop.frame(MID_Z, 1, true);
    loop.frame(MID_Z, 1, true); // unchanged: nothing
    ASSERT_EQ(loop.jobs.size(), 1u);
    // The plane is the same; the revision alone makes the key differ and sets the first job's
    // flag.
    loop.frame(MID_Z, 2, true); // the model was reloaded before the job ended
    loop.finish(0);
    EXPECT_FALSE(loop.shown);
    // Passing GO in place of the job's own flag lets it run to the end, so the generation check is
    // the one thing that can turn its result away.
    loop.finish(0, GO); // past its last check: sent, but of an old generation
    EXPECT_FALSE(loop.shown);
    loop.finish(1);
    EXPECT_EQ(loop.shown, loop.jobs[1].started.generation);
    // Caps off: gone at this frame, no job started, and the running one's result is late.
    loop.frame(MID_Z, 2, false);
    EXPECT_FALSE(loop.shown);
    EXPECT_EQ(loop.jobs.size(), 2u);
    // Job 1 was current before; switching caps off made its generation old, so running it again
    // must not bring the caps back.
    loop.finish(1);
    EXPECT_FALSE(loop.shown);
}

// ---- a real model ----

// IfcOpenHouse loaded through the engine into a fake renderer; its walls cut at 1.5 m.
TEST(NativeSectionCapsModel, IfcOpenHouseWallsAtOneAndAHalfMetres) {
    namespace nr = native_renderer;
    const auto file = test_support::shared_ifc_dir() / "real-models" / "IfcOpenHouse_IFC4.ifc";
    // The sample models may be absent from a checkout, in which case the test is skipped and does
    // not fail.
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no sample models";
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    // The model state and origin are process-wide, so whatever earlier tests left is cleared
    // before this model fixes its own origin.
    nr::testing::reset_model_state();
    nr::clear_federation_origin();
    nr::layout::Layout l;
    l.width = 300;
    l.height = 200;
    l.viewport_width = 300;
    auto made = test_support::open_fake_renderer(l, {});
    ASSERT_TRUE(made) << made.error();
    nr::NativeRenderer& r = **made;

    constexpr std::uint32_t MODEL = 8306;
    // The receiving end is taken before the loading thread starts, so that no command is sent
    // ahead of it.
    auto rx = nr::protocol::replace_model_channel();
    std::atomic<bool> loaded{false};
    // Starts as an error, so a load that was not carried out cannot pass for a success.
    std::expected<test_support::BridgeRun, std::string> run = std::unexpected("not run");
    // The load runs on its own thread while this one keeps handling the model commands, so the
    // renderer is touched by this thread alone. run is read after the join, which makes the
    // thread's write visible.
    std::thread bridge([&] {
        test_support::BridgeOptions options;
        options.path = file.filename().string();
        options.model_id = MODEL;
        run = test_support::load_through_bridge(bytes, options);
        loaded = true;
    });
    while (!loaded) {
        while (auto c = rx.try_recv()) r.handle_model_command(std::move(*c));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joined before any further ASSERT: a failing one returns from the test, and destroying a
    // thread that is still joinable ends the process. Commands sent after the loop's last look are
    // picked up by the drain that follows.
    bridge.join();
    while (auto c = rx.try_recv()) r.handle_model_command(std::move(*c));
    nr::protocol::clear_channels();
    ASSERT_TRUE(run) << run.error();
    ASSERT_FALSE(run->report.failure) << *run->report.failure;

    // Scene space is world space less the federation origin.
    const auto origin = nr::federation_origin();
    ASSERT_TRUE(origin);
    // The subtraction is done in double and narrowed afterwards, which keeps precision when the
    // origin is large.
    const Plane plane{{0, 0, 1}, static_cast<float>(1.5 - (*origin)[2])};
    const auto map = caps::collect_segments(r.scene_geometry(), plane);
    const auto slot_of = [&](std::uint32_t express) {
        // Segments are keyed by slot, so the file's express ids are first translated through the
        // entity index, within this model's id.
        return nr::entities::shared_entity_index()->read()->slot_in(MODEL, express);
    };
    struct Case {
        std::uint32_t express;
        double area;
    };
    // Each row is an element's express id and the area its cap must have at this height, in square
    // metres.
    for (const Case c : {Case{221, 3.6}, Case{40, 0.9504}}) {
        SCOPED_TRACE(c.express);
        const auto slot = slot_of(c.express);
        ASSERT_TRUE(slot);
        ASSERT_TRUE(map.contains(*slot));
        const auto triangles = caps::triangulate_cancelled(map.at(*slot), GO, plane);
        EXPECT_NEAR(area(triangles), c.area, 1e-4);
    }
}

} // namespace
} // namespace quovix::section_caps_test
