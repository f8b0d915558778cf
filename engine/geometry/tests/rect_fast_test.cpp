// The rectangular-opening fast path: box hosts minus axis-aligned boxes on the 2^-16 grid, the
// exact rebuild of openings straight through, and the consolidation that keeps its closed
// results closed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "exact_topology.hpp"
#include "face_cross.hpp"
#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "tessik/geometry/rect_fast.hpp"

namespace {

using namespace tessik::geometry;
using rect_fast::OpeningBox;
using rect_fast::RectFastStats;
using tessik::test::box;

// Six times the volume in 2^-16 grid units cubed, exact for the grid-aligned boxes used here.
std::int64_t volume6_of_boxes(std::span<const OpeningBox> boxes) {
    std::int64_t sum = 0;
    for (const OpeningBox& b : boxes) {
        std::int64_t v = 6;
        for (int a = 0; a < 3; ++a) v *= std::llround((b[3 + a] - b[a]) * 65536.0);
        sum += v;
    }
    return sum;
}

// The closed mesh's exact six-fold grid volume, or nothing when it is not a grid solid.
std::optional<std::int64_t> grid_volume6(const Mesh& m) {
    const auto solid = exact_topology::kernel_grid::analyze(m, true);
    if (!solid) return std::nullopt;
    const auto& limbs = solid->volume6.limbs;
    for (std::size_t i = 1; i < limbs.size(); ++i)
        if (limbs[i] != 0) return std::nullopt;
    return static_cast<std::int64_t>(limbs[0]);
}

// Every triangle winds the way the stored normal of its first corner points.
void expect_windings_follow_normals(const Mesh& m, const char* what) {
    ASSERT_EQ(m.normals.size(), m.positions.size()) << what;
    for (std::size_t t = 0; t < m.triangle_count(); ++t) {
        const std::array<double, 3> n = tessik::test::face_cross(m, t);
        const std::uint32_t i = m.indices[3 * t];
        const double d =
            n[0] * m.normals[3 * i] + n[1] * m.normals[3 * i + 1] + n[2] * m.normals[3 * i + 2];
        EXPECT_GT(d, 0.0) << what << ", triangle " << t;
    }
}

RectFastStats only(std::uint64_t RectFastStats::*counter, std::uint64_t by = 1) {
    RectFastStats s;
    s.*counter = by;
    return s;
}

TEST(RectFast, DeclinesWithExactlyOneCounter) {
    const Mesh slab = box({0, 0, 0}, {4, 1, 3});
    Mesh eleven = slab;
    eleven.indices.resize(33);
    Mesh sloped = slab;
    // Lifting one top corner tilts two top triangles off the axis.
    sloped.positions[3 * 7 + 2] = 3.5f;
    Mesh out_of_range = slab;
    out_of_range.indices[5] = 99;
    const OpeningBox door{1, -1, 0.5, 2, 2, 2.5};
    const std::vector<OpeningBox> none;
    const std::vector<OpeningBox> many(129, door);
    // On a host whose largest coordinate is 10 the tolerance is 2^-16: faces one grid step apart
    // are too close to cut between.
    const Mesh ten = box({0, 0, 0}, {10, 1, 3});
    const double step = 1.0 / 65536;
    struct Case {
        const char* what;
        const Mesh* host;
        std::vector<OpeningBox> openings;
        RectFastStats expected;
    };
    const Mesh empty;
    const Mesh flat = box({0, 0, 0}, {4, 0, 3});
    const Case cases[] = {
        {"no openings", &slab, none, only(&RectFastStats::defer_no_openings)},
        {"129 openings, before the host is looked at", &empty, many,
         only(&RectFastStats::defer_too_many_openings)},
        {"eleven triangles", &eleven, {door}, only(&RectFastStats::defer_host_not_box)},
        {"a sloped face", &sloped, {door}, only(&RectFastStats::defer_host_not_box)},
        {"an index past the positions",
         &out_of_range,
         {door},
         only(&RectFastStats::defer_host_not_box)},
        {"flat host", &flat, {door}, only(&RectFastStats::defer_host_not_box)},
        {"opening wholly outside",
         &slab,
         {{5, 0, 0, 6, 1, 1}},
         only(&RectFastStats::defer_off_face)},
        {"opening thinner than the tolerance",
         &slab,
         {{1, -1, 1, 1 + 1e-6, 2, 2}},
         only(&RectFastStats::defer_off_face)},
        {"a later opening swallows the host",
         &slab,
         {door, {-1, -1, -1, 5, 2, 4}},
         only(&RectFastStats::defer_off_face)},
        {"faces on neighbouring grid values",
         &ten,
         {{1, -1, 1, 2, 2, 2}, {2 + step, -1, 1, 3, 2, 2}},
         only(&RectFastStats::defer_near_edge)},
        {"a NaN face",
         &slab,
         {{1, -1, 0.5, 2, 2, std::nan("")}, {1, -1, 0.5, 2, 2, 2.5}},
         RectFastStats{1, 2, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RectFastStats stats;
        const auto cut = rect_fast::subtract_rect_openings(*c.host, c.openings, stats);
        EXPECT_EQ(stats, c.expected) << c.what;
        EXPECT_EQ(cut.has_value(), c.expected.fired != 0) << c.what;
        RectFastStats consolidated_stats;
        const auto consolidated = rect_fast::subtract_rect_openings_consolidated(
            *c.host, c.openings, consolidated_stats, true);
        EXPECT_EQ(consolidated_stats, c.expected) << c.what;
        EXPECT_EQ(consolidated.has_value(), c.expected.fired != 0) << c.what;
    }
}

// The cut is the host minus its openings exactly, closed and facing outward, and counted.
TEST(RectFast, CutsExactlyTheOpeningsOutOfTheBox) {
    const Mesh slab = box({0, 0, 0}, {4, 1, 3});
    const OpeningBox host{0, 0, 0, 4, 1, 3};
    const double step = 1.0 / 65536;
    struct Case {
        const char* what;
        std::vector<OpeningBox> openings;
        // The parts of the openings inside the host.
        std::vector<OpeningBox> removed;
    };
    const Case cases[] = {
        {"one through-opening", {{1, -1, 1, 2, 2, 2}}, {{1, 0, 1, 2, 1, 2}}},
        {"a blind pocket", {{1, 0.5, 1, 2, 2, 2}}, {{1, 0.5, 1, 2, 1, 2}}},
        {"a notch through an edge", {{-1, -1, 2, 1, 2, 4}}, {{0, 0, 2, 1, 1, 3}}},
        {"two doors sharing a jamb",
         {{0.5, -1, 0, 1.5, 2, 2}, {1.5, -1, 0, 2.5, 2, 2}},
         {{0.5, 0, 0, 1.5, 1, 2}, {1.5, 0, 0, 2.5, 1, 2}}},
        // On a host of largest coordinate 4 the tolerance is 2^-16, so faces that snap together
        // make one grid line.
        {"faces snapping to one grid line",
         {{1, -1, 1, 2, 2, 2}, {2 + step / 4, -1, 1, 3, 2, 2}},
         {{1, 0, 1, 2, 1, 2}, {2, 0, 1, 3, 1, 2}}},
        {"an opening outside is ignored",
         {{1, -1, 1, 2, 2, 2}, {5, 0, 0, 6, 1, 1}},
         {{1, 0, 1, 2, 1, 2}}},
    };
    for (const Case& c : cases) {
        RectFastStats stats;
        const auto cut = rect_fast::subtract_rect_openings(slab, c.openings, stats);
        ASSERT_TRUE(cut) << c.what;
        EXPECT_EQ(stats.fired, 1u) << c.what;
        EXPECT_EQ(stats.openings_cut, c.removed.size()) << c.what;
        EXPECT_EQ(cut->origin, (std::array<double, 3>{0, 0, 0})) << c.what;
        EXPECT_FALSE(cut->plane_tags) << c.what;
        EXPECT_TRUE(exact_topology::strict_closed_mesh(*cut)) << c.what;
        EXPECT_EQ(grid_volume6(*cut),
                  volume6_of_boxes(std::span(&host, 1)) - volume6_of_boxes(c.removed))
            << c.what;
        EXPECT_EQ(cut->normals.size(), cut->positions.size()) << c.what;
    }
}

// Every emitted side faces away from its solid cell: its stored normal agrees with its winding.
TEST(RectFast, CellularSidesFaceOutward) {
    const rect_fast::Grid grid = {std::vector<double>{0, 1, 2, 3}, {0, 1}, {0, 2, 3}};
    const std::vector<OpeningBox> voids = {{1, -1, 2, 2, 2, 4}};
    const Mesh m = rect_fast::build_cellular(grid, voids);
    // 3 x 1 x 2 cells, one void: five solid cells.
    ASSERT_FALSE(m.is_empty());
    EXPECT_TRUE(exact_topology::strict_closed_mesh(m));
    EXPECT_EQ(m.vertex_count(), 4 * m.triangle_count() / 2);
    expect_windings_follow_normals(m, "one void");
    const Mesh solid = rect_fast::build_cellular(grid, {});
    // Without voids the outer boundary alone: 2 x (3 x 1 + 1 x 2 + 3 x 2) sides.
    EXPECT_EQ(solid.triangle_count(), 2u * 2 * (3 + 2 + 6));
}

} // namespace

namespace {

// A 5 x 0.3 x 3 m wall with two rows of five 0.5 x 0.75 m windows through it, all faces on
// quarter metres so that volumes are exact.
struct WindowedWall {
    Mesh host = box({0, 0, 0}, {5, 0.3f, 3});
    std::vector<OpeningBox> windows;
    WindowedWall() {
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 5; ++i)
                windows.push_back(
                    {0.25 + i, -0.1, 0.5 + 1.25 * row, 0.75 + i, 0.4, 1.25 + 1.25 * row});
    }
};

// The fewest triangles of the windowed wall: each face polygon of n vertices and h holes needs
// n + 2h - 2 triangles: front and back (44 vertices, 10 holes) 62 each, four sides 2 each, and
// four 2-triangle jambs per window.
constexpr std::size_t WINDOWED_WALL_MIN_TRIANGLES = 62 + 62 + 4 * 2 + 10 * 4 * 2;

TEST(RectFast, WindowedWallIsExactlyHostMinusOpenings) {
    const WindowedWall wall;
    RectFastStats stats;
    const auto cut = rect_fast::subtract_rect_openings(wall.host, wall.windows, stats);
    ASSERT_TRUE(cut);
    EXPECT_EQ(stats, (RectFastStats{1, 10, 0, 0, 0, 0, 0, 0}));
    const Mesh kept = rect_fast::consolidate_keeping_closed(Mesh(*cut));
    std::vector<OpeningBox> removed;
    for (OpeningBox w : wall.windows) {
        w[1] = 0.0;
        w[4] = 0.3f;
        removed.push_back(w);
    }
    const OpeningBox host{0, 0, 0, 5, 0.3f, 3};
    const std::int64_t expected = volume6_of_boxes(std::span(&host, 1)) - volume6_of_boxes(removed);
    for (const Mesh* m : {&*cut, &kept}) {
        EXPECT_TRUE(exact_topology::strict_closed_mesh(*m));
        EXPECT_EQ(grid_volume6(*m), expected);
        EXPECT_LE(m->triangle_count(), 2 * WINDOWED_WALL_MIN_TRIANGLES);
    }
}

// Through-openings are rebuilt straight into consolidated faces, other layouts go through the
// cells and the consolidation: either way the host minus the openings exactly, strictly closed,
// every triangle facing the way its stored normal says, and no more triangles than consolidating
// the cells gives. Through-openings along each axis check the winding of every face direction.
TEST(RectFast, ConsolidatedCutIsExactlyHostMinusOpenings) {
    const WindowedWall wall;
    struct Case {
        const char* what;
        Mesh host;
        std::array<double, 6> host_box;
        std::vector<OpeningBox> openings;
        std::vector<OpeningBox> removed;
        // The fewest triangles for the faces of the result; 0 when not fixed here.
        std::size_t triangles;
    };
    const Case cases[] = {
        {"a window through y",
         box({0, 0, 0}, {4, 1, 3}),
         {0, 0, 0, 4, 1, 3},
         {{1, -1, 1, 2, 2, 2}},
         {{1, 0, 1, 2, 1, 2}},
         8 + 8 + 4 * 2 + 4 * 2},
        {"a window through x",
         box({0, 0, 0}, {1, 4, 3}),
         {0, 0, 0, 1, 4, 3},
         {{-1, 1, 1, 2, 2, 2}},
         {{0, 1, 1, 1, 2, 2}},
         8 + 8 + 4 * 2 + 4 * 2},
        {"a shaft through z",
         box({0, 0, 0}, {4, 3, 1}),
         {0, 0, 0, 4, 3, 1},
         {{1, 1, -1, 2, 2, 2}},
         {{1, 1, 0, 2, 2, 1}},
         8 + 8 + 4 * 2 + 4 * 2},
        {"ten windows",
         wall.host,
         {0, 0, 0, 5, 0.3f, 3},
         wall.windows,
         {},
         WINDOWED_WALL_MIN_TRIANGLES},
        {"two doors sharing a jamb",
         box({0, 0, 0}, {4, 1, 3}),
         {0, 0, 0, 4, 1, 3},
         {{0.5, -1, 0, 1.5, 2, 2}, {1.5, -1, 0, 2.5, 2, 2}},
         {{0.5, 0, 0, 1.5, 1, 2}, {1.5, 0, 0, 2.5, 1, 2}},
         0},
        {"windows sharing a jamb",
         box({0, 0, 0}, {4, 1, 3}),
         {0, 0, 0, 4, 1, 3},
         {{0.5, -1, 1, 1.5, 2, 2}, {1.5, -1, 1, 2.5, 2, 2}},
         {{0.5, 0, 1, 1.5, 1, 2}, {1.5, 0, 1, 2.5, 1, 2}},
         0},
        {"a blind pocket",
         box({0, 0, 0}, {4, 1, 3}),
         {0, 0, 0, 4, 1, 3},
         {{1, 0.5, 1, 2, 2, 2}},
         {{1, 0.5, 1, 2, 1, 2}},
         0},
    };
    for (const Case& c : cases) {
        std::vector<OpeningBox> removed = c.removed;
        if (removed.empty())
            for (OpeningBox w : c.openings) {
                w[1] = c.host_box[1];
                w[4] = c.host_box[4];
                removed.push_back(w);
            }
        RectFastStats stats;
        const auto cut =
            rect_fast::subtract_rect_openings_consolidated(c.host, c.openings, stats, true);
        ASSERT_TRUE(cut) << c.what;
        RectFastStats cell_stats;
        const auto cells = rect_fast::subtract_rect_openings(c.host, c.openings, cell_stats);
        ASSERT_TRUE(cells) << c.what;
        EXPECT_EQ(stats, cell_stats) << c.what;
        EXPECT_TRUE(exact_topology::strict_closed_mesh(*cut)) << c.what;
        EXPECT_EQ(grid_volume6(*cut),
                  volume6_of_boxes(std::span(&c.host_box, 1)) - volume6_of_boxes(removed))
            << c.what;
        EXPECT_LE(cut->triangle_count(),
                  rect_fast::consolidate_keeping_closed(Mesh(*cells)).triangle_count())
            << c.what;
        if (c.triangles != 0) {
            EXPECT_EQ(cut->triangle_count(), c.triangles) << c.what;
        }
        expect_windings_follow_normals(*cut, c.what);
    }
}

// The exact rebuild keeps the corners where they are: a wall 0.2 thick (not on the 2^-16 grid)
// minus windows at off-grid places has those very f32 corners, exactly the volume of the host
// minus the openings' parts inside it, and faces that match edge to edge.
TEST(RectFastExact, ThroughOpeningsKeepTheirOwnCorners) {
    const Mesh host = box({0, 0, 0}, {5.2f, 0.2f, 3.1f});
    const std::vector<OpeningBox> openings = {{1.3f, -0.01f, 0.93f, 2.1f, 0.21f, 2.17f},
                                              {3.05f, -0.5f, 0.7f, 4.45f, 0.2f, 2.9f}};
    const auto cut = rect_fast::subtract_through_openings_exact(host, openings, 1e-3);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(exact_topology::strict_closed_mesh(*cut));
    EXPECT_EQ(cut->triangle_count(), 8u + 2 * (6 * 2 + 2) + 8 * 2);
    expect_windings_follow_normals(*cut, "two windows");
    EXPECT_EQ(cut->bounds(), host.bounds());
    // Every corner is a host corner or an opening's corner, as stored.
    const auto used = [&](int axis, float x) {
        if (x == host.bounds().first[axis] || x == host.bounds().second[axis]) return true;
        for (const OpeningBox& o : openings)
            if (x == float(o[axis]) || x == float(o[3 + axis])) return true;
        return false;
    };
    for (std::size_t i = 0; i < cut->positions.size(); ++i)
        EXPECT_TRUE(used(int(i % 3), cut->positions[i])) << cut->positions[i];
    using tessik::geometry::kernel::ExactRational;
    ExactRational expected = tessik::test::volume6(host);
    for (const OpeningBox& o : openings)
        expected = expected - tessik::test::volume6(box({float(o[0]), 0, float(o[2])},
                                                        {float(o[3]), 0.2f, float(o[5])}));
    EXPECT_TRUE(tessik::test::volume6(*cut) == expected);
}

// Anything but openings straight through along one axis, clear of the sides and of each other by
// the margin, on a host whose corners are exactly its box's, is declined.
TEST(RectFastExact, DeclinesWhatItCannotRebuildExactly) {
    const Mesh wall = box({0, 0, 0}, {5, 0.25f, 3});
    Mesh skewed = wall;
    skewed.positions[0] += 1e-5f;
    const OpeningBox window{1, -0.1, 1, 2, 0.35, 2};
    const double nan = std::nan("");
    struct Case {
        const char* what;
        Mesh host;
        std::vector<OpeningBox> openings;
    };
    const Case cases[] = {
        {"no openings", wall, {}},
        {"a host corner off its box", skewed, {window}},
        {"an open host",
         [&] {
             Mesh m = wall;
             m.indices.resize(30);
             return m;
         }(),
         {window}},
        {"a recess", wall, {{1, 0.1, 1, 2, 0.35, 2}}},
        {"0.5 mm from the wall's end", wall, {{0.0005, -0.1, 1, 1, 0.35, 2}}},
        {"reaching the wall's top", wall, {{1, -0.1, 1, 2, 0.35, 3}}},
        {"two windows 0.5 mm apart", wall, {window, {2.0005, -0.1, 1, 3, 0.35, 2}}},
        {"through along different axes", wall, {window, {3, 0.1, -1, 4, 0.2, 4}}},
        {"a NaN corner", wall, {{1, -0.1, nan, 2, 0.35, 2}}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(rect_fast::subtract_through_openings_exact(c.host, c.openings, 1e-3))
            << c.what;
}

} // namespace

namespace {

// Each case runs in a fresh process, since the switches are read once per process.
TEST(RectFastSwitches, ReadOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* fast;
        const char* param;
        int expected; // 2 * enabled + param_enabled
    };
    const Case cases[] = {
        {nullptr, nullptr, 3}, {"0", nullptr, 0},  {"0", "1", 0},
        {nullptr, "0", 2},     {"false", "00", 3}, {"1", "0", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.fast)
                    setenv("TESSIK_RECT_FAST", c.fast, 1);
                else
                    unsetenv("TESSIK_RECT_FAST");
                if (c.param)
                    setenv("TESSIK_RECT_PARAM", c.param, 1);
                else
                    unsetenv("TESSIK_RECT_PARAM");
                const int first = 2 * rect_fast::enabled() + rect_fast::param_enabled();
                // Later changes are not seen.
                setenv("TESSIK_RECT_FAST", "0", 1);
                setenv("TESSIK_RECT_PARAM", "0", 1);
                const int again = 2 * rect_fast::enabled() + rect_fast::param_enabled();
                std::exit(first == again ? first : 9);
            },
            ::testing::ExitedWithCode(c.expected), "")
            << (c.fast ? c.fast : "unset") << " " << (c.param ? c.param : "unset");
    }
}

} // namespace
