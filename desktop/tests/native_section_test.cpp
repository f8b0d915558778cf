// The section state: what each command keeps, and how the state resolves against the model
// bounds into the plane and box the camera uniform and the CPU queries use.
#include "native_renderer/section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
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
    // A point exactly on the plane counts as kept. Flipping a plane negates both the normal and d,
    // so the same inequality then keeps the other side, still with the boundary included.
    return r.plane[0] * p[0] + r.plane[1] * p[1] + r.plane[2] * p[2] <= r.plane[3];
}

TEST(NativeSection, AxisPlanesAreClampedWhenStored) {
    struct Case {
        AxisPlane command;
        AxisSection stored;
    };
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
        // The two kinds of plane exclude each other, so an axis command must leave no oriented
        // plane behind.
        EXPECT_FALSE(s.oriented_plane);
    }
}

// The inset is a fraction taken off each side and is held to 0 to 0.49. Staying below one half
// keeps the opposite faces from meeting: at 0.49 both sides together remove 0.98 of the extent,
// leaving 0.02 of it.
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

// An unflipped axis plane has d = min + fraction * extent on its axis, so 0.5 of the x extent 10
// gives d = 5.
TEST(NativeSection, AxisPlanesResolveAtTheirFractionOfTheExtent) {
    SectionState s;
    s.apply(AxisPlane{0, 0.5f, false});
    ResolvedSection r = s.resolve(BOUNDS);
    EXPECT_EQ(r.plane, (Vec4{1, 0, 0, 5}));
    EXPECT_EQ(r.flags, section::PLANE_ACTIVE);

    // Flipped at 0.25 along z: the points with z >= m.z + 0.25 e.z = 10 stay.
    s.apply(AxisPlane{2, 0.25f, true});
    r = s.resolve(BOUNDS);
    // Both signs change together: z = 10 gives -10 <= -10 and stays, while z = 9.9 gives -9.9 <=
    // -10, which is false.
    EXPECT_EQ(r.plane, (Vec4{0, 0, -1, -10}));
    EXPECT_TRUE(keeps(r, {0, 0, 10}));
    EXPECT_TRUE(keeps(r, {0, 0, 30}));
    EXPECT_FALSE(keeps(r, {0, 0, 9.9f}));

    // Beyond the bounds within the clamp: 1.5 of the x extent from m.x = -10.
    s.apply(AxisPlane{0, 2.0f, false});
    // The stored fraction is 1.5 rather than 2, so d = -10 + 1.5 * 20 = 20, past the maximum x of
    // 10.
    EXPECT_EQ(s.resolve(Bounds{{-10, 0, 0}, {10, 1, 1}}).plane, (Vec4{1, 0, 0, 20}));
}

// The offset is a base plus (2 * fraction - 1) * h, where the base is the normal's dot product
// with the bounds centre, or with the anchor for an anchored plane, and h is half the extent
// measured along the normal. Anchored at z 3 with h = 20, fraction 1 gives 23 and fraction 0 gives
// -17. The normal (1, 1, 0) comes back as given, not scaled to unit length, so d is in the same
// unscaled measure.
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
        EXPECT_EQ(r.plane, c.plane);
        // The anchored cases ask for caps and still resolve to this one flag, so caps have to be
        // read from the state and not from the resolved flags.
        EXPECT_EQ(r.flags, section::PLANE_ACTIVE);
    }
}

// Axis planes, oriented planes and insets are all relative to the model bounds. With no bounds
// they resolve to the default, inactive section, while an explicit box holds absolute coordinates
// and needs none.
TEST(NativeSection, WithoutBoundsOnlyAnExplicitBoxResolves) {
    SectionState s;
    s.apply(AxisPlane{2, 0.5f, false});
    s.apply(SectionBox{0.1f});
    EXPECT_EQ(s.resolve(std::nullopt), ResolvedSection{});
    // The inset from the box command is still stored here, so the empty result covers an oriented
    // plane and an inset together.
    s.apply(OrientedPlane{{0, 0, 1}, 0.5f, false, false});
    EXPECT_EQ(s.resolve(std::nullopt), ResolvedSection{});

    // The oriented plane also remains in the state, yet only the box flag may appear and the plane
    // must stay zero.
    s.set_selection_box({1, 2, 3, 4, 5, 6}, 0.0f);
    const ResolvedSection r = s.resolve(std::nullopt);
    EXPECT_EQ(r.flags, section::BOX_ACTIVE);
    EXPECT_EQ(r.plane, (Vec4{}));
    EXPECT_EQ(r.box_min, (Vec4{1, 2, 3, 0}));
    EXPECT_EQ(r.box_max, (Vec4{4, 5, 6, 0}));
}

TEST(NativeSection, RelativeSettingsFollowTheBoundsWhileExplicitBoxesStay) {
    SectionState s;
    s.apply(AxisPlane{0, 0.5f, false});
    s.apply(SectionBox{0.25f});
    ResolvedSection r = s.resolve(BOUNDS);
    EXPECT_EQ(r.flags, section::PLANE_ACTIVE | section::BOX_ACTIVE);
    // The inset takes 0.25 of each axis's own extent: 2.5 of 10, 5 of 20 and 10 of 40 from either
    // side.
    EXPECT_EQ(r.box_min, (Vec4{2.5f, 5, 10, 0}));
    EXPECT_EQ(r.box_max, (Vec4{7.5f, 15, 30, 0}));
    // A model added: the scene grows to x 30, and the plane and the inset box follow it.
    r = s.resolve(Bounds{{0, 0, 0}, {30, 20, 40}});
    // The state is not touched between the two calls. Resolving again with an x extent of 30 moves
    // the plane to 0.5 * 30 = 15 and the inset to 0.25 * 30 = 7.5, so a resolved section has to be
    // computed anew when the bounds change.
    EXPECT_EQ(r.plane, (Vec4{1, 0, 0, 15}));
    EXPECT_EQ(r.box_min, (Vec4{7.5f, 5, 10, 0}));
    EXPECT_EQ(r.box_max, (Vec4{22.5f, 15, 30, 0}));

    s.set_selection_box({1, 1, 1, 2, 2, 2}, 0.0f);
    EXPECT_EQ(s.resolve(BOUNDS).box_min, s.resolve(Bounds{{-50, -50, -50}, {50, 50, 50}}).box_min);
}

// Corners are sorted on each axis separately, so even a mixed pair such as (1, 5, 8) and (4, 3, 2)
// gives minimum (1, 3, 2) and maximum (4, 5, 8).
TEST(NativeSection, ASelectionBoxTakesItsCornersInAnyOrder) {
    const std::vector<std::array<float, 6>> orders = {
        {1, 3, 2, 4, 5, 8}, {4, 5, 8, 1, 3, 2}, {1, 5, 8, 4, 3, 2}, {4, 3, 2, 1, 5, 8}};
    for (const auto& corners : orders) {
        SectionState s;
        s.set_selection_box(corners, 0.5f);
        // The margin is stored beside the sorted corners and added only when resolving; 0.5 then
        // widens x from 1..4 to 0.5..4.5.
        EXPECT_EQ(s.selection_box, (ExplicitBox{{1, 3, 2}, {4, 5, 8}, 0.5f}));
        const ResolvedSection r = s.resolve(BOUNDS);
        EXPECT_EQ(r.box_min, (Vec4{0.5f, 2.5f, 1.5f, 0}));
        EXPECT_EQ(r.box_max, (Vec4{4.5f, 5.5f, 8.5f, 0}));
        EXPECT_EQ(r.flags, section::BOX_ACTIVE);
    }
}

TEST(NativeSection, NegativeAndNaNMarginsAreNone) {
    for (float margin : {-1.0f, std::numeric_limits<float>::quiet_NaN(), -0.0f}) {
        SectionState s;
        s.set_selection_box({0, 0, 0, 1, 1, 1}, margin);
        ASSERT_TRUE(s.selection_box);
        EXPECT_EQ(s.selection_box->margin, 0.0f);
        // The equality above also holds for -0.0f, so the sign bit has to be checked on its own.
        EXPECT_FALSE(std::signbit(s.selection_box->margin));
    }
}

// A resolved explicit box is at least 0.01 thick on each axis. A thinner axis is replaced by its
// centre plus and minus 0.005, so a box around flat geometry still encloses some space.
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
    // With the margin on both sides the thickness is 0.004 + 0.002 = 0.006, still under 0.01, so z
    // becomes about 6.997 to 7.007 around 7.002.
    const ResolvedSection thin = s.resolve(BOUNDS);
    EXPECT_NEAR(thin.box_max[2] - thin.box_min[2], 0.01f, 1e-5f);
    EXPECT_NEAR((thin.box_max[2] + thin.box_min[2]) / 2.0f, 7.002f, 1e-5f);
    // The clash clip box is held to the same thickness.
    SectionState clash;
    clash.clash_clip = ExplicitBox{{5, 5, 5}, {5, 6, 7}, 0.0f};
    const ResolvedSection c = clash.resolve(std::nullopt);
    EXPECT_EQ(c.box_min[0], 5.0f - 0.005f);
    EXPECT_EQ(c.box_max[0], 5.0f + 0.005f);
}

TEST(NativeSection, TheClashBoxWinsOverTheSelectionBoxAndBothOverTheInset) {
    SectionState s;
    // The fields are set directly because the box commands clear one another's boxes, and this
    // test needs all three present at once.
    s.box_inset = 0.25f;
    s.selection_box = ExplicitBox{{1, 1, 1}, {2, 2, 2}, 0.0f};
    s.clash_clip = ExplicitBox{{3, 3, 3}, {4, 4, 4}, 0.5f};
    struct Step {
        std::string name;
        Vec4 min;
        Vec4 max;
    };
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
        // Each step removes the box that has just won, so the next pass shows the one ranked below
        // it. After the inset step this resets an optional that is already empty, which does
        // nothing.
        if (s.clash_clip)
            s.clash_clip.reset();
        else
            s.selection_box.reset();
    }
}

TEST(NativeSection, BoxCommandsClearTheirOwnBoxesButNeverTheClashBox) {
    SectionState s;
    s.clash_clip = ExplicitBox{{3, 3, 3}, {4, 4, 4}, 0.0f};
    s.set_selection_box({1, 1, 1, 2, 2, 2}, 0.0f);
    s.apply(SectionBox{0.1f});
    EXPECT_FALSE(s.selection_box); // Box clears the explicit selection box
    EXPECT_EQ(s.box_inset, 0.1f);
    s.set_selection_box({1, 1, 1, 2, 2, 2}, 0.0f);
    EXPECT_FALSE(s.box_inset); // and an explicit box the inset
    // Writing the field directly leaves an inset and a selection box side by side, so the single
    // ClearBox has to remove both.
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

// The anchor belongs to the current plane: any other plane command or ClearPlane drops it, while
// box commands do not touch it.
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
        // Every case begins with an anchor in place, so an empty one afterwards means the command
        // under test removed it.
        s.apply(AnchoredPlane{{0, 0, 1}, point, 0.5f, false, false});
        s.apply(c.command);
        EXPECT_EQ(s.anchor, c.anchored ? std::optional<Vec3>(point) : std::nullopt);
    }
}

TEST(NativeSection, PlanesReplaceEachOtherAndClearPlaneDropsBoth) {
    SectionState s;
    s.apply(OrientedPlane{{0, 1, 0}, 0.3f, true, true});
    EXPECT_EQ(s.oriented_plane, (section::OrientedSection{{0, 1, 0}, 0.3f, true, true}));
    EXPECT_TRUE(s.caps());
    s.apply(AxisPlane{1, 0.5f, false});
    EXPECT_FALSE(s.oriented_plane);
    // An axis plane carries no caps setting, so replacing the oriented plane also turns caps off.
    EXPECT_FALSE(s.caps());
    // The oriented plane is stored as it came: its fraction is not clamped.
    s.apply(OrientedPlane{{0, 1, 0}, 3.0f, false, false});
    EXPECT_FALSE(s.axis_plane);
    EXPECT_EQ(s.oriented_plane->fraction, 3.0f);
    s.apply(ClearPlane{});
    // Comparing the whole state also catches a leftover anchor or box, not just a leftover plane.
    EXPECT_EQ(s, SectionState{});
    EXPECT_EQ(s.resolve(BOUNDS), ResolvedSection{});
}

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
        // The tags are numbered from 0 in the order of this table, so a case inserted out of tag
        // order fails here even if its own tag and text are right.
        EXPECT_EQ(static_cast<std::size_t>(section::tag(cases[i].command)), i);
        EXPECT_EQ(section::debug_text(cases[i].command), cases[i].text);
    }
}

TEST(NativeSection, TheUniformGetsTheFlagsPlaneAndBoxOnly) {
    SectionState s;
    s.apply(AxisPlane{2, 0.5f, true});
    s.apply(SectionBox{0.25f});
    const ResolvedSection r = s.resolve(BOUNDS);
    ASSERT_EQ(r.flags, section::PLANE_ACTIVE | section::BOX_ACTIVE);

    native_renderer::CameraUniform u;
    // The flags go into the second selection slot alone: 99 becomes 3, both flags combined, and
    // the values around it and in cull must survive.
    u.selection = {7, 99, 3, 1};
    u.cull = {2, 3, 4, 5};
    section::write_uniform(r, u);
    EXPECT_EQ(u.selection, (std::array<std::uint32_t, 4>{7, 3, 3, 1}));
    EXPECT_EQ(u.plane, (Vec4{0, 0, -1, -20}));
    EXPECT_EQ(u.box_min, (Vec4{2.5f, 5, 10, 0}));
    EXPECT_EQ(u.box_max, (Vec4{7.5f, 15, 30, 0}));
    EXPECT_EQ(u.cull, (Vec4{2, 3, 4, 5}));

    // Nothing active: the flags and every section field are zero.
    section::write_uniform(SectionState{}.resolve(BOUNDS), u);
    EXPECT_EQ(u.selection[1], 0u);
    EXPECT_EQ(u.plane, (Vec4{}));
    EXPECT_EQ(u.box_min, (Vec4{}));
    EXPECT_EQ(u.box_max, (Vec4{}));
}

} // namespace
} // namespace quovix::section_test
