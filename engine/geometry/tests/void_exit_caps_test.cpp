// Exit caps and the cutter extension through the host: which cutter ends leave the host, which
// lie against host material, and how far each cap moves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "csg/clipping_processor.hpp"
#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "router/voids/synthesis/cutter_extension.hpp"
#include "router/voids/synthesis/exit_caps.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::add_box;
using tessik::test::box;

const Vec3 Y{0, 1, 0};

ExitSide keep() {
    return {ExitSide::Keep{}};
}
ExitSide exits(double at) {
    return {ExitSide::Exits{at}};
}
ExitSide capped() {
    return {ExitSide::Capped{}};
}

// A window 1 wide and 1.6 high, between the depths y0 and y1 of a wall along x.
Mesh window(float y0, float y1) {
    return box({1, y0, 0.5f}, {2, y1, 2.1f});
}

std::array<ExitSide, 2> detect(const Mesh& host, const Mesh& opening) {
    const std::optional<CutterFrame> cf = CutterFrame::from_mesh(opening, Y);
    EXPECT_TRUE(cf.has_value());
    const double depth = cf->hi[2] - cf->lo[2];
    return exit_cap::detect(host, *cf, synthesis::probe_distance(depth));
}

TEST(ExitCaps, EndsAgainstTheHost) {
    // A wall 0.3 thick whose back half is a second shell only beside the opening: an end at
    // y = 0.15 meets only that shell's face, which lies beside the cross-section.
    Mesh stepped;
    add_box(stepped, {0, 0, 0}, {4, 0.15f, 3});
    add_box(stepped, {2.5f, 0.15f, 0}, {4, 0.3f, 3});
    add_box(stepped, {0, 0.15f, 0}, {2.5f, 0.3f, 3});
    Mesh beside;
    add_box(beside, {0, 0, 0}, {2.5f, 0.5f, 3});
    add_box(beside, {2.5f, 0, 0}, {4, 0.2f, 3});
    // Two shells meeting at y = 0.2: the opening through the first ends on the second.
    Mesh backed;
    add_box(backed, {0, 0, 0}, {4, 0.2f, 3});
    add_box(backed, {0, 0.2f, 0}, {4, 0.5f, 3});
    // The same with a stray vertex far out: no probe point, touched ends exit.
    Mesh far = backed;
    far.positions.insert(far.positions.end(), {20000.0f, 0, 0});
    Mesh far_y = backed;
    far_y.positions.insert(far_y.positions.end(), {0, -20000.0f, 0});
    Mesh far_z = backed;
    far_z.positions.insert(far_z.positions.end(), {0, 0, 20000.0f});

    struct Case {
        const char* what;
        Mesh host;
        Mesh opening;
        ExitSide low, high;
    };
    const Case cases[] = {
        {"through a wall 0.2 thick", box({0, 0, 0}, {4, 0.2f, 3}), window(0, 0.2f), exits(0),
         exits(double(0.2f))},
        {"a blind niche 0.1 deep in a wall 0.3 thick", box({0, 0, 0}, {4, 0.3f, 3}),
         window(0, 0.1f), exits(0), keep()},
        {"ending on an inner face with material behind", backed, window(0, 0.2f), exits(0),
         capped()},
        {"a face at the end beside the cross-section", beside, window(0, 0.2f), exits(0), keep()},
        {"a host vertex at x = 20000", far, window(0, 0.2f), exits(0), exits(double(0.2f))},
        {"a host vertex at y = -20000", far_y, window(0, 0.2f), exits(0), exits(double(0.2f))},
        {"a host vertex at z = 20000", far_z, window(0, 0.2f), exits(0), exits(double(0.2f))},
        {"the end on a face shared by two shells", stepped, window(0, 0.15f), exits(0), capped()},
    };
    for (const Case& c : cases) {
        const auto sides = detect(c.host, c.opening);
        EXPECT_EQ(sides[0], c.low) << c.what;
        EXPECT_EQ(sides[1], c.high) << c.what;
    }
    // Fewer than three host indices: nothing is touched.
    const auto none = detect(Mesh{}, window(0, 0.2f));
    EXPECT_TRUE(none[0].keeps() && none[1].keeps());
}

TEST(ExitCaps, CutterFrameAndFlushBand) {
    EXPECT_FALSE(CutterFrame::from_mesh(Mesh{}, Y).has_value());
    EXPECT_FALSE(CutterFrame::from_mesh(window(0, 1), {0, 0, 0}).has_value());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Mesh nan_only = tessik::test::mesh_of({{nan, 0, 0}}, {});
    EXPECT_FALSE(CutterFrame::from_mesh(nan_only, Y).has_value());

    const std::optional<CutterFrame> near = CutterFrame::from_mesh(window(0, 0.2f), Y);
    ASSERT_TRUE(near.has_value());
    EXPECT_DOUBLE_EQ(near->lo[2], 0.0);
    EXPECT_DOUBLE_EQ(near->hi[2], double(0.2f));
    EXPECT_EQ(exit_cap::local::flush_band(*near), 6.103515625e-05);
    const std::optional<CutterFrame> far =
        CutterFrame::from_mesh(box({999, 0, 0}, {1000, 0.2f, 1}), Y);
    ASSERT_TRUE(far.has_value());
    EXPECT_NEAR(exit_cap::local::flush_band(*far), 4e-4, 1e-12);
}

TEST(ExitCaps, ContactClasses) {
    const CutterFrame cf = *CutterFrame::from_mesh(window(0, 0.2f), Y);
    const double band = exit_cap::local::flush_band(cf);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::array<Vec3, 3> tri;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"on the end plane over the cross-section", {{{0, 0.2, 0}, {4, 0.2, 0}, {0, 0.2, 3}}}, 2},
        {"beside the cross-section", {{{3, 0.2, 0}, {4, 0.2, 0}, {3, 0.2, 3}}}, 0},
        {"over the cross-section but 0.01 off the plane",
         {{{0, 0.21, 0}, {4, 0.21, 0}, {0, 0.21, 3}}},
         1},
        {"in the padding only", {{{2.0005, 0.2, 0}, {4, 0.2, 0}, {2.0005, 0.2, 3}}}, 1},
        {"a non-finite corner", {{{nan, 0.2, 0}, {4, 0.2, 0}, {0, 0.2, 3}}}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exit_cap::local::contact(cf, c.tri, double(0.2f), band), c.expected) << c.what;
}

// The extended cutter's smallest and largest y.
std::pair<double, double> y_range(const Mesh& m) {
    const auto [lo, hi] = m.bounds();
    return {lo[1], hi[1]};
}

TEST(CutterExtension, CapMovesByClass) {
    // A 0.2-deep cutter from y = 1 to 1.2 (probe 0.06, pullback 0.001, band 0.05).
    const Mesh cutter = window(1, 1.2f);
    const double dmin = 1.0, dmax = double(1.2f);
    struct Case {
        const char* what;
        ExitSide low, high;
        double y0, y1;
    };
    const Case cases[] = {
        {"a high end 0.05 short of its exit face", keep(), exits(dmax + 0.05), 1.0, dmax + 0.11},
        {"a capped low end is drawn in", capped(), keep(), 1.001, dmax},
        {"an exit face inside the span counts as 0", exits(1.1), exits(1.1), 1.0 - 0.06,
         dmax + 0.06},
        {"both kept", keep(), keep(), 1.0, dmax},
    };
    for (const Case& c : cases) {
        const Mesh out = synthesis::move_end_caps(cutter, Y, dmin, dmax, {c.low, c.high});
        const auto [y0, y1] = y_range(out);
        EXPECT_NEAR(y0, c.y0, 1e-6) << c.what;
        EXPECT_NEAR(y1, c.y1, 1e-6) << c.what;
        EXPECT_EQ(out.indices, cutter.indices) << c.what;
        EXPECT_EQ(out.normals, cutter.normals) << c.what;
    }
    // A 10-deep cutter pulls a capped end in by 0.01.
    const Mesh deep = window(0, 10);
    const auto [d0, d1] = y_range(synthesis::move_end_caps(deep, Y, 0, 10, {capped(), keep()}));
    EXPECT_NEAR(d0, 0.01, 1e-6);
    EXPECT_EQ(d1, 10.0);

    // A vertex at mid-depth, outside both bands, stays while the caps move.
    Mesh with_mid = cutter;
    with_mid.positions.insert(with_mid.positions.end(), {1.5f, 1.1f, 1.0f});
    const Mesh moved = synthesis::move_end_caps(with_mid, Y, dmin, dmax, {exits(1.0), exits(dmax)});
    EXPECT_EQ(moved.positions[moved.positions.size() - 2], 1.1f);
}

TEST(CutterExtension, ThroughTheHost) {
    // A wall from y = 0.25 to 0.5 and a window that stops 1 mm short of its far face.
    const Mesh wall = box({0, 0.25f, 0}, {4, 0.5f, 3});
    const Mesh short_window = window(0.25f, 0.499f);
    const auto sides = detect(wall, short_window);
    EXPECT_EQ(sides[0], exits(double(0.25f)));
    EXPECT_EQ(sides[1], exits(0.5));
    const Mesh out = synthesis::extend_opening_mesh_through_host(short_window, wall, Y);
    const auto [y0, y1] = y_range(out);
    EXPECT_LT(y0, 0.25 - 0.07);
    EXPECT_GT(y1, 0.5 + 0.07);
    EXPECT_EQ(out.indices, short_window.indices);

    // The direction's length does not matter.
    EXPECT_EQ(synthesis::extend_opening_mesh_through_host(short_window, wall, {0, 3, 0}).positions,
              out.positions);

    // No direction: the membranes go and nothing else happens.
    Mesh stacked;
    add_box(stacked, {1, 0.25f, 0.5f}, {2, 0.5f, 1.5f});
    add_box(stacked, {1, 0.25f, 1.5f}, {2, 0.5f, 2.5f});
    const Mesh flat_dir = synthesis::extend_opening_mesh_through_host(stacked, wall, {0, 0, 0});
    EXPECT_EQ(flat_dir.indices.size(), 20u * 3);
    EXPECT_EQ(flat_dir.positions, stacked.positions);

    // A flat cutter (no depth along the direction) comes back as it was.
    const Mesh sheet = tessik::test::mesh_of({{1, 0.3f, 1}, {2, 0.3f, 1}, {2, 0.3f, 2}}, {0, 1, 2});
    EXPECT_EQ(synthesis::extend_opening_mesh_through_host(sheet, wall, Y).positions,
              sheet.positions);
}

// Within a memo scope every extension is the one made without it: asked again through the same
// host it comes from the memo; through a host changed in place, along another direction or for
// an opening written otherwise (0 against -0, a plane tag), it is made anew.
TEST(CutterExtension, TheMemoGivesWhatTheExtensionMakes) {
    Mesh wall = box({0, 0.25f, 0}, {4, 0.5f, 3});
    const Mesh short_window = window(0.25f, 0.499f);
    // A window inside the wall, kept as it is.
    const Mesh deep = window(0.3f, 0.45f);
    Mesh negative_zero = short_window;
    negative_zero.origin[2] = -0.0;
    Mesh tagged = short_window;
    tagged.plane_tags.emplace(tagged.triangle_count(), std::array<double, 4>{0, 1, 0, 0.25});
    // A wall the short window does not pass through.
    const Mesh thick = box({0, 0.25f, 0}, {4, 2, 3});
    struct Ask {
        const Mesh* opening;
        Vec3 direction;
        bool thick_host;
    };
    const Ask asks[] = {
        {&short_window, Y, false},         {&deep, Y, false},          {&short_window, Y, false},
        {&short_window, {0, 3, 0}, false}, {&negative_zero, Y, false}, {&tagged, Y, false},
        {&short_window, Y, true},          {&deep, Y, false},          {&short_window, Y, false},
        {&short_window, {0, 0, 1}, false},
    };
    std::vector<Mesh> fresh;
    for (const Ask& a : asks)
        fresh.push_back(synthesis::extend_opening_mesh_through_host(
            *a.opening, a.thick_host ? thick : wall, a.direction));
    ASSERT_EQ(fresh[1].positions, deep.positions);
    // Through the thick wall the short window's far end stays where it is.
    ASSERT_NE(fresh[6].positions, fresh[0].positions);
    // Along z it is extended otherwise.
    ASSERT_NE(fresh[9].positions, fresh[0].positions);
    const Mesh original = wall;
    const synthesis::ExtensionMemoScope scope;
    {
        // A nested scope uses the outer memo and leaves it in place.
        const synthesis::ExtensionMemoScope inner;
    }
    for (std::size_t k = 0; k < std::size(asks); ++k) {
        // The same host object throughout, changed in place where the ask wants the thick one.
        wall = asks[k].thick_host ? thick : original;
        const Mesh memoed =
            synthesis::extend_opening_mesh_through_host(*asks[k].opening, wall, asks[k].direction);
        EXPECT_EQ(memoed, fresh[k]) << k;
        EXPECT_TRUE(same_float_bits(memoed.positions, fresh[k].positions)) << k;
        EXPECT_EQ(std::signbit(memoed.origin[2]), std::signbit(fresh[k].origin[2])) << k;
    }
}

TEST(CutterExtension, ShortCutterCutsThrough) {
    // A window 1 x 2 stopping 1 mm short of the far face of a wall 0.25 thick.
    const Mesh wall = box({0, 0.25f, 0}, {4, 0.5f, 3});
    const Mesh short_window = box({1, 0.25f, 0.5f}, {2, 0.499f, 2.5f});
    csg::ClippingProcessor clipper{};
    auto cut = clipper.subtract_single(
        wall, synthesis::extend_opening_mesh_through_host(short_window, wall, Y), true);
    ASSERT_EQ(cut.index(), 0u);
    const Mesh& through = std::get<csg::Changed>(cut).mesh;
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(through));
    // 4 x 0.25 x 3 less 1 x 2 x 0.25, exactly: no skin is left at the far face.
    using tessik::geometry::kernel::ExactRational;
    EXPECT_EQ(tessik::test::volume6(through), ExactRational(6 * 2.5));
    // Cut as it is, the window leaves the skin.
    auto skinned = clipper.subtract_single(wall, short_window, true);
    ASSERT_EQ(skinned.index(), 0u);
    EXPECT_FALSE(tessik::test::volume6(std::get<csg::Changed>(skinned).mesh) ==
                 ExactRational(6 * 2.5));
}

TEST(BatchCutters, CuttingDirection) {
    struct Case {
        const char* what;
        std::array<float, 3> extent;
        std::optional<Vec3> hint;
        Vec3 expected;
    };
    const Case cases[] = {
        {"(2, 2, 1)", {2, 2, 1}, std::nullopt, {0, 0, 1}},
        {"(1, 1, 1)", {1, 1, 1}, std::nullopt, {1, 0, 0}},
        {"(2, 1, 1)", {2, 1, 1}, std::nullopt, {0, 1, 0}},
        {"(1, 2, 1)", {1, 2, 1}, std::nullopt, {1, 0, 0}},
        {"a hint of 2e-13 is ignored", {2, 2, 1}, Vec3{0, 0, 2e-13}, {0, 0, 1}},
        {"a hint of length 2 is passed on", {2, 2, 1}, Vec3{0, 2, 0}, {0, 2, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(synthesis::cutting_direction(box({0, 0, 0}, c.extent), c.hint), c.expected)
            << c.what;
}

TEST(BatchCutters, ClosedCuttersOnlyAndTheirMatch) {
    const Mesh wall = box({0, 0, 0}, {4, 0.2f, 3});
    const Mesh opening = window(0, 0.2f);
    const std::optional<Mesh> batch = synthesis::batch_cutter(opening, Y, wall);
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->indices.size(), 36u);

    Mesh holed = opening;
    holed.indices.resize(holed.indices.size() - 3);
    EXPECT_FALSE(synthesis::batch_cutter(holed, Y, wall).has_value());
    Mesh no_triangles = opening;
    no_triangles.indices.clear();
    EXPECT_FALSE(synthesis::batch_cutter(no_triangles, Y, wall).has_value());

    const CutterKind framed{FramedCutter{*OpeningFrame::from_depth(Y), opening}};
    const CutterKind as_mesh{MeshCutter{opening, {}, {}, Y}};
    const CutterKind as_box{BoxCutter{{1, 0, 0.5}, {2, 0.2, 2.1}, Y}};
    const CutterKind* cutters[] = {&framed, &as_mesh, &as_box};
    using Group = std::vector<std::pair<std::size_t, Mesh>>;
    EXPECT_TRUE(synthesis::batch_cutters_match_sequential(wall, cutters, Group{}));
    EXPECT_TRUE(
        synthesis::batch_cutters_match_sequential(wall, cutters, Group{{0, *batch}, {1, *batch}}));
    EXPECT_FALSE(synthesis::batch_cutters_match_sequential(wall, cutters, Group{{2, *batch}}));
    // A batch cutter that the weld changed no longer matches.
    Mesh shifted = *batch;
    shifted.positions[0] += 0.01f;
    EXPECT_FALSE(synthesis::batch_cutters_match_sequential(wall, cutters, Group{{1, shifted}}));
}

} // namespace
