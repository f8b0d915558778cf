// Hosts with many prism openings: random non-overlapping windows cut exactly and closed, the
// host split between openings keeps a closed surface and its volume, and a cut whose host edges
// run through the openings leaves no edge unmatched.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "program/execute.hpp"
#include "router/voids/prism_cut/cut.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "router/voids/prism_cut/host_split.hpp"
#include "router/voids/prism_cut/opening_prism.hpp"
#include "router/voids/prism_cut/ptri.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using namespace tessik::geometry::router::voids::prism_cut;
using kernel::ExactRational;
using tessik::test::box;
using tessik::test::volume6;

constexpr std::uint8_t MEDIUM = 2;
constexpr float THICKNESS = 0.25f;

bool strictly_closed(const Mesh& m) {
    return mesh_check::closure::directed_closed_exact(m) &&
           mesh_check::closure::strictly_paired_at(m, 1 << 20);
}

// Every directed edge of the f64 triangles is matched by the reverse edge, bit for bit.
bool paired_in_f64(std::span<const PTri> tris) {
    std::map<std::pair<PointBits, PointBits>, int> edges;
    for (const PTri& t : tris)
        for (int k = 0; k < 3; ++k) {
            const PointBits a = bits_of(t.corners[k]), b = bits_of(t.corners[(k + 1) % 3]);
            if (a < b)
                ++edges[{a, b}];
            else
                --edges[{b, a}];
        }
    for (const auto& [edge, balance] : edges)
        if (balance != 0) return false;
    return !edges.empty();
}

struct Window {
    BoxCutter box;
    // Six times the volume it takes out of the wall.
    ExactRational removed6;
};

// Windows through a `cells_x` x `cells_z` metre wall, at most one per metre cell, with corners
// on sixteenths so that every cut point is an f32 value and the cut's volume is exact. Each
// extrudes along the wall's normal, upwards or gives no direction; none comes nearer another
// than 1/8 m.
std::vector<Window> random_windows(std::uint32_t seed, int cells_x, int cells_z) {
    std::mt19937 rng(seed);
    const auto sixteenths = [&](std::uint32_t lo, std::uint32_t hi) {
        return double(lo + rng() % (hi - lo + 1)) / 16.0;
    };
    const std::optional<Vec3> directions[3] = {Vec3{0, 1, 0}, Vec3{0, 0, 1}, std::nullopt};
    std::vector<Window> out;
    for (int i = 0; i < cells_x; ++i)
        for (int k = 0; k < cells_z; ++k) {
            if (rng() % 4 == 0) continue;
            const double x0 = i + sixteenths(1, 6), x1 = i + 1 - sixteenths(1, 6);
            const double z0 = k + sixteenths(1, 6), z1 = k + 1 - sixteenths(1, 6);
            const BoxCutter b{{x0, -0.125, z0}, {x1, 0.375, z1}, directions[rng() % 3]};
            out.push_back({b, ExactRational(6.0 * (x1 - x0) * (z1 - z0) * THICKNESS)});
        }
    return out;
}

class ManyOpenings : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ManyOpenings, RandomWindowsAreCutExactlyAndClosed) {
    constexpr int CELLS_X = 12, CELLS_Z = 4;
    const Mesh wall = box({0, 0, 0}, {float(CELLS_X), THICKNESS, float(CELLS_Z)});
    const std::vector<Window> windows = random_windows(GetParam(), CELLS_X, CELLS_Z);
    ASSERT_GE(windows.size(), 8u);
    VoidContext context;
    ExactRational expected = volume6(wall);
    for (const Window& w : windows) {
        context.merged_cutters.push_back({w.box});
        expected -= w.removed6;
    }
    context.cutters = context.merged_cutters;
    const program::execute::Execution execution(MEDIUM);
    const auto cut = try_prism_cut(execution, wall, context);
    ASSERT_TRUE(cut.has_value());
    EXPECT_FALSE(cut->rest.has_value());
    EXPECT_TRUE(strictly_closed(cut->mesh));
    EXPECT_TRUE(volume6(cut->mesh) == expected);
}

INSTANTIATE_TEST_SUITE_P(Shards, ManyOpenings, ::testing::Values(1u, 7u, 42u, 1234u));

Obb axis_box(Vec3d lo, Vec3d hi) {
    return {{Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}}, lo, hi};
}

const std::array<Vec3d, 3> WORLD = {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}};

TEST(HostSplit, PlanesRunThroughTheMiddleOfEveryWideGapOnEachAxis) {
    // Apart on x by 1 and 0.005, overlapping on y, apart on z by 2 between the first two only.
    const std::vector<Obb> boxes = {axis_box({0, 0, 0}, {1, 1, 1}),
                                    axis_box({2, 0.5, 3}, {3, 2, 4}),
                                    axis_box({3.005, 0, 0}, {4, 1, 1})};
    const std::vector<SplitPlane> planes = planes_between(WORLD, boxes, 0.01);
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_EQ(planes[0].axis, (Vec3d{1, 0, 0}));
    EXPECT_DOUBLE_EQ(planes[0].offset, 1.5);
    EXPECT_EQ(planes[1].axis, (Vec3d{0, 0, 1}));
    EXPECT_DOUBLE_EQ(planes[1].offset, 2.0);
    // No host corner nearer than a quarter of the half gap is taken for one off the plane.
    EXPECT_DOUBLE_EQ(planes[0].slack, 0.125);
}

TEST(HostSplit, SplitSurfaceStaysClosedWithItsExactVolume) {
    const Mesh host = box({0, 0, 0}, {10, 0.25f, 3});
    const auto tris = ptris_from_mesh(host);
    ASSERT_TRUE(tris.has_value());
    // Planes across x at every metre and one across z; the one at x = 10 - 1e-9 is within its
    // slack of the host's end, which therefore lies on it and is not cut into a sliver.
    std::vector<SplitPlane> planes;
    for (int i = 1; i < 10; ++i) planes.push_back({{1, 0, 0}, double(i), 0.1});
    planes.push_back({{1, 0, 0}, 10 - 1e-9, 0.1});
    planes.push_back({{0, 0, 1}, 1.5, 0.1});
    const std::vector<PTri> split = split_along(*tris, planes);
    // Every piece lies in one cell between the planes: no corner strictly on either side.
    for (const PTri& t : split)
        for (const SplitPlane& p : planes) {
            bool below = false, above = false;
            for (const Vec3d& c : t.corners) {
                below = below || dot(p.axis, c) < p.offset - p.slack;
                above = above || dot(p.axis, c) > p.offset + p.slack;
            }
            EXPECT_FALSE(below && above);
        }
    EXPECT_TRUE(paired_in_f64(split));
    const Mesh mesh = mesh_from_ptris(split, host);
    EXPECT_TRUE(strictly_closed(mesh));
    EXPECT_TRUE(volume6(mesh) == volume6(host));
    for (const PTri& t : split)
        EXPECT_GT(length(cross(t.corners[1] - t.corners[0], t.corners[2] - t.corners[0])), 1e-3);
}

// A wall of N unit bays with a square window through the middle of each: the wall, its
// triangles, each window's prism and the prisms' boxes.
struct WindowedWall {
    static constexpr int N = 24;
    Mesh wall = box({0, 0, 0}, {float(N), 1, 3});
    std::vector<PTri> tris;
    std::vector<PrismFrame> frames;
    std::vector<Obb> boxes;
};

WindowedWall windowed_wall() {
    WindowedWall w;
    for (int i = 0; i < WindowedWall::N; ++i) {
        const CutterKind window{
            BoxCutter{{i + 0.25, -0.1, 1.25}, {i + 0.75, 1.1, 1.75}, Vec3{0, 0, 1}}};
        auto frame = prepare_prism(window, w.wall);
        EXPECT_TRUE(frame.has_value());
        if (!frame) return w;
        w.boxes.push_back({{frame->u_axis, frame->v_axis, frame->w_axis},
                           {frame->uv_min.x, frame->uv_min.y, frame->levels.front()},
                           {frame->uv_max.x, frame->uv_max.y, frame->levels.back()}});
        w.frames.push_back(std::move(*frame));
    }
    if (auto tris = ptris_from_mesh(w.wall)) w.tris = std::move(*tris);
    return w;
}

TEST(PrismCut, HostEdgesThroughOpeningsLeaveNoUnmatchedEdge) {
    // The split wall's cells are cut by diagonals that run through the windows' rims; two rim
    // points on one host edge must not leave a zero-area sliver on one side of it only.
    const WindowedWall w = windowed_wall();
    ASSERT_EQ(w.frames.size(), std::size_t(WindowedWall::N));
    ASSERT_FALSE(w.tris.empty());
    constexpr int N = WindowedWall::N;
    const Mesh& wall = w.wall;
    const std::vector<PrismFrame>& frames = w.frames;
    const std::vector<Obb>& boxes = w.boxes;
    std::vector<PTri> host = split_along(w.tris, planes_between(boxes.front().axes, boxes, 0.01));
    for (const PrismFrame& f : frames) {
        auto cut = cut_prism(host, f);
        ASSERT_TRUE(cut.has_value());
        host = std::move(*cut);
    }
    EXPECT_TRUE(paired_in_f64(host));
    const Mesh raw = mesh_from_ptris(host, wall);
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(raw));
    EXPECT_TRUE(volume6(raw) == volume6(wall) - ExactRational(6.0 * N * 0.5 * 0.5 * 1.0));
}

// A cut names the runs of host triangles it kept as they were, so that what is known of them
// (their boxes) carries over: every triangle of a run is its host triangle bit for bit, and the
// runs hold every host triangle the cut host has whole, in order. Each of 24 windows is cut into
// the host left by the ones before, so the runs are those of a host already cut and lined, and
// the host is split inside every window too, so that some of its triangles are removed whole.
TEST(PrismCut, TheRunsACutKeptAreTheHostTrianglesItHasWhole) {
    const WindowedWall w = windowed_wall();
    ASSERT_EQ(w.frames.size(), std::size_t(WindowedWall::N));
    ASSERT_FALSE(w.tris.empty());
    constexpr int N = WindowedWall::N;
    const std::vector<PrismFrame>& frames = w.frames;
    const std::vector<Obb>& boxes = w.boxes;
    std::vector<SplitPlane> planes = planes_between(boxes.front().axes, boxes, 0.01);
    for (int i = 0; i < N; ++i)
        for (const double x : {i + 0.4, i + 0.6}) planes.push_back({{1, 0, 0}, x, 1e-9});
    for (const double z : {1.4, 1.6}) planes.push_back({{0, 0, 1}, z, 1e-9});
    std::vector<PTri> host = split_along(w.tris, planes);
    using TriBits = std::array<PointBits, 6>;
    const auto bits = [](const PTri& t) {
        TriBits out;
        for (int k = 0; k < 3; ++k) {
            out[std::size_t(k)] = bits_of(t.corners[k]);
            out[std::size_t(k) + 3] = bits_of(t.normals[k]);
        }
        return out;
    };
    std::vector<PTri> cut;
    std::vector<CopiedRun> runs;
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(cut_prism_into(host, aabbs(host), frames[std::size_t(i)], cut, true, &runs));
        // The same cut as one that names no runs.
        const auto plain = cut_prism(host, frames[std::size_t(i)]);
        ASSERT_TRUE(plain.has_value());
        ASSERT_EQ(plain->size(), cut.size());
        for (std::size_t k = 0; k < cut.size(); ++k) ASSERT_EQ(bits(cut[k]), bits((*plain)[k]));
        std::size_t host_end = 0, kept_end = 0, copied = 0;
        for (const CopiedRun& run : runs) {
            ASSERT_GT(run.count, 0u);
            ASSERT_GE(run.host_first, host_end);
            ASSERT_GE(run.kept_first, kept_end);
            host_end = run.host_first + run.count;
            kept_end = run.kept_first + run.count;
            ASSERT_LE(host_end, host.size());
            ASSERT_LE(kept_end, cut.size());
            for (std::size_t k = 0; k < run.count; ++k)
                ASSERT_EQ(bits(cut[run.kept_first + k]), bits(host[run.host_first + k]));
            copied += run.count;
        }
        // No new piece of this fixture repeats a host triangle, so the host triangles found
        // whole in the cut host are the ones kept.
        std::map<TriBits, int> whole;
        for (const PTri& t : host) ++whole[bits(t)];
        std::size_t found = 0;
        for (const PTri& t : cut)
            if (auto at = whole.find(bits(t)); at != whole.end() && at->second > 0) {
                --at->second;
                ++found;
            }
        EXPECT_EQ(copied, found);
        EXPECT_LT(copied, host.size());
        std::swap(host, cut);
    }
}

} // namespace
