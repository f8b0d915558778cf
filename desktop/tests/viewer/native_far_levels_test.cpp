// Far detail levels of full-detail chunk batches: when levels are made and accepted, what a
// level batch holds, the level statistics and their totals line.
#include "viewer/native_cluster/native_cluster.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "base/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quovix::native_renderer::packing {
namespace {

// The normal along +z as signed bytes, 127 standing for 1; the fourth byte is 0.
constexpr std::array<std::int8_t, 4> UP{0, 0, 127, 0};

// nx by ny squares of `spacing` metres in the plane z = 0 from `origin`, two triangles each,
// every vertex of `slot`; appended to `batch`.
void add_sheet(NativeModelBatch& batch, int nx, int ny, float spacing, Vec3f origin,
               std::uint32_t slot, float jitter = 0.0f, std::uint32_t seed = 1) {
    // A new generator for each call: the same arguments give the same sheet, whatever was added
    // before.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> wobble(-jitter, jitter);
    // Taken before any vertex is added, so the indices below point at this sheet's own vertices
    // when the batch already holds others.
    const auto base = static_cast<std::uint32_t>(batch.vertices.size());
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) {
            // Without jitter the positions lie exactly on the grid and no random number is drawn.
            // Values in braces are evaluated in order, so the draws go to x, y and z in turn.
            const Vec3f p{origin[0] + spacing * float(x) + (jitter > 0 ? wobble(rng) : 0.0f),
                          origin[1] + spacing * float(y) + (jitter > 0 ? wobble(rng) : 0.0f),
                          origin[2] + (jitter > 0 ? wobble(rng) : 0.0f)};
            batch.vertices.push_back(SceneVertex{p, {180, 180, 180, 255}, UP, slot});
            // Widens the batch bounds by each vertex, so after several sheets they enclose all of
            // them.
            for (int a = 0; a < 3; ++a) {
                batch.bounds_min[a] = std::min(batch.bounds_min[a], p[a]);
                batch.bounds_max[a] = std::max(batch.bounds_max[a], p[a]);
            }
        }
    // A row holds nx + 1 vertices, one more than its squares: with nx = 4, vertex (1, 2) is base +
    // 11.
    const auto at = [&](int x, int y) { return base + std::uint32_t(y * (nx + 1) + x); };
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            // Both triangles share the diagonal from (x, y) to (x + 1, y + 1) and run
            // counter-clockwise seen from +z, in keeping with UP.
            for (const std::uint32_t i : {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y),
                                          at(x + 1, y + 1), at(x, y + 1)})
                batch.opaque_indices.push_back(i);
        }
    // Several sheets may use one slot, so it is entered once.
    if (std::find(batch.slots.begin(), batch.slots.end(), slot) == batch.slots.end())
        batch.slots.push_back(slot);
}

// Counts opaque and transparent triangles together, as the limits on levels apply to the sum.
std::uint64_t triangles(const NativeModelBatch& b) {
    return (b.opaque_indices.size() + b.transparent_indices.size()) / 3;
}

// The counters as they stand, then zeroed.
struct Counts {
    // Index 0 is full detail; 1 to 5 are the levels with cells of 0.1, 0.3, 0.9, 2.7 and 8.1 m.
    std::array<std::uint64_t, 6> triangles{};
    std::array<std::uint64_t, 6> packets{};
};
Counts take_counts() {
    Counts c;
    for (std::size_t k = 0; k < 6; ++k) {
        // exchange() reads and zeroes a counter in one step, so a count added at the same time is
        // not lost between the two.
        c.triangles[k] = FAR_LOD_TRIANGLES[k].exchange(0);
        c.packets[k] = FAR_LOD_PACKETS[k].exchange(0);
    }
    return c;
}

// The counters are global to the process. Zeroing them before and after each test keeps counts
// from running into the next one.
class FarLevels : public ::testing::Test {
protected:
    void SetUp() override { (void)take_counts(); }
    void TearDown() override { (void)take_counts(); }
};

TEST_F(FarLevels, BatchesBelow65TrianglesAreCountedButNotAnalysed) {
    NativeModelBatch small;
    // 4 by 8 squares give 64 triangles on 0.04 by 0.08 m, less than one 0.1 m cell. The batch has
    // no levels because of its count, before clustering matters.
    add_sheet(small, 4, 8, 0.01f, {0, 0, 0}, 1); // 64 triangles that would collapse at once
    EXPECT_TRUE(far_lod_levels(small, 5).empty());
    // Full detail is counted even for a batch that gets no levels, so the totals cover everything
    // packed.
    Counts c = take_counts();
    EXPECT_EQ(c.triangles[0], 64u);
    EXPECT_EQ(c.packets[0], 1u);
    for (std::size_t k = 1; k < 6; ++k) EXPECT_EQ(c.packets[k], 0u);

    NativeModelBatch analysed;
    add_sheet(analysed, 10, 10, 0.05f, {0, 0, 0}, 1); // 200 triangles over 0.5 m
    const auto levels = far_lod_levels(analysed, 5);
    ASSERT_FALSE(levels.empty());
    c = take_counts();
    EXPECT_EQ(c.triangles[0], 200u);
    EXPECT_EQ(c.packets[0], 1u);
    EXPECT_EQ(c.packets[1], 1u);
    // Index 1 belongs to the 0.1 m cells, which already simplify squares of 0.05 m.
    EXPECT_EQ(c.triangles[1], triangles(levels[0]));
}

TEST_F(FarLevels, ALevelAtOrBelow64TrianglesIsTheLast) {
    // A 0.6 m sheet of 288 triangles: 0.1 m cells leave 6 by 6 clusters, 50 triangles, and
    // nothing coarser is tried.
    NativeModelBatch full;
    // 12 by 12 squares, two triangles each. The level's 6 by 6 clusters span 5 by 5 squares, or 50
    // triangles: under half of 288, so it is accepted, and not above 64, so the search ends.
    add_sheet(full, 12, 12, 0.05f, {0, 0, 0}, 1);
    const auto levels = far_lod_levels(full, 9);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].lod_threshold, 0.1f);
    EXPECT_EQ(triangles(levels[0]), 50u);
    const Counts c = take_counts();
    // Sizes that were not tried leave no trace in the counters.
    EXPECT_EQ(c.packets[2] + c.packets[3] + c.packets[4] + c.packets[5], 0u);
}

TEST_F(FarLevels, ALevelKeepingOverHalfIsDiscardedAndTheNextSizeTriedAgainstTheFullCount) {
    // 120 triangles on a 0.12 m grid, which 0.1 m cells cannot simplify, and 80 on a 0.02 m
    // grid, which they crush: the 0.1 m level keeps about 60 % and is thrown away; 0.3 m cells
    // simplify both, and that level counts at index 2.
    NativeModelBatch full;
    // 6 * 10 * 2 = 120 triangles in slot 1 and 5 * 8 * 2 = 80 in slot 2, set 2 m off. Elements are
    // clustered in frames of their own.
    add_sheet(full, 6, 10, 0.12f, {0, 0, 0}, 1);
    add_sheet(full, 5, 8, 0.02f, {2, 0, 0}, 2);
    ASSERT_EQ(triangles(full), 200u);

    std::vector<std::uint32_t> element_of;
    // Fills element_of for the vertices as well as returning the frames, so it has to run before
    // cluster(), which needs both.
    const auto frames = native_cluster::frames_by_slot(full.vertices, element_of);
    const auto at_first = native_cluster::cluster(full.vertices, element_of, frames, 0.1f,
                                                  full.opaque_indices, full.transparent_indices);
    const std::size_t kept = at_first.opaque_indices.size() / 3;
    // The limit for a level is half of 200, so more than 100 triangles means it is refused. The
    // test would show nothing if the 0.1 m result fell below that.
    EXPECT_GT(kept, 100u);
    EXPECT_LE(kept, 130u) << "about 60 %";

    (void)take_counts();
    const auto levels = far_lod_levels(full, 3);
    ASSERT_FALSE(levels.empty());
    // The first level in the list has the second cell size, so the position in the result does not
    // tell the size; lod_threshold does.
    EXPECT_EQ(levels[0].lod_threshold, 0.3f);
    const Counts c = take_counts();
    // A discarded level is not counted, neither its packet nor its triangles.
    EXPECT_EQ(c.packets[1], 0u);
    EXPECT_EQ(c.triangles[1], 0u);
    EXPECT_EQ(c.packets[2], 1u);
    EXPECT_EQ(c.triangles[2], triangles(levels[0]));
}

TEST_F(FarLevels, ALevelBatchKeepsTheFullBoundsAndCarriesItsGroup) {
    // Two elements, jittered so that clustering moves corners inwards.
    NativeModelBatch full;
    // 800 triangles in slot 7 and 400 in slot 3. Slot 7 comes first on purpose, to see the level's
    // slot list come out sorted.
    add_sheet(full, 20, 20, 0.03f, {0, 0, 0}, 7, 0.004f, 11);
    add_sheet(full, 20, 10, 0.04f, {0.2f, 1.0f, 0.5f}, 3, 0.004f, 12);
    // Both values describe the full batch and are set here so that the checks below can see them
    // left out of the levels.
    full.exact = true;
    full.fit_samples = {{0, 0, 0}};
    const auto levels = far_lod_levels(full, 42);
    ASSERT_FALSE(levels.empty());
    for (const NativeModelBatch& level : levels) {
        SCOPED_TRACE(level.lod_threshold);
        EXPECT_EQ(level.lod_group, 42u);
        // The bounds are copied from the full batch, not taken from the clustered vertices. These
        // lie further in, and bounds made from them would differ between levels of one group.
        EXPECT_EQ(level.bounds_min, full.bounds_min);
        EXPECT_EQ(level.bounds_max, full.bounds_max);
        EXPECT_FALSE(level.exact);
        EXPECT_TRUE(level.fit_samples.empty());
        EXPECT_FALSE(level.query_geometry);
        EXPECT_FALSE(level.prepared);
        // A level leaves the search without any encoded form; as the packet test at the end shows,
        // it is also sent that way.
        EXPECT_TRUE(std::holds_alternative<NotEncoded>(level.encoded));
        EXPECT_EQ(level.slots, (std::vector<std::uint32_t>{3, 7}));
        // Edges are found anew from the level's own triangles, because indices into the full
        // batch's vertices mean nothing here.
        EXPECT_EQ(level.edge_indices, crease_edge_indices(level.vertices, level.opaque_indices));
        // All input vertices share one normal and one colour, so merging vertices must return
        // exactly these values with no rounding drift.
        for (const SceneVertex& v : level.vertices) {
            EXPECT_EQ(v.normal, UP);
            EXPECT_EQ(v.color, (std::array<std::uint8_t, 4>{180, 180, 180, 255}));
        }
    }
}

// The levels as the plain rule makes them: every size clustered in full, in order.
struct ReferenceLevel {
    float cell = 0.0f;
    native_cluster::Clustered clustered;
};
// Takes each cell size in turn with no shortcuts, to give the answer that far_lod_levels must
// match.
std::vector<ReferenceLevel> reference_levels(const NativeModelBatch& full) {
    std::vector<ReferenceLevel> out;
    std::uint64_t current = triangles(full);
    // The same limit as in the code under test: 64 triangles get no levels, 65 do.
    if (current < 65) return out;
    std::vector<std::uint32_t> element_of;
    const auto frames = native_cluster::frames_by_slot(full.vertices, element_of);
    // `current` is the count of the last accepted level, or of the full batch before there is one.
    // A level of 64 or fewer ends the loop.
    for (std::size_t k = 0; current > 64 && k < 5; ++k) {
        auto c = native_cluster::cluster(full.vertices, element_of, frames, FAR_LOD_CELL_SIZES[k],
                                         full.opaque_indices, full.transparent_indices);
        const std::size_t n = c.opaque_indices.size() + c.transparent_indices.size();
        // Less than one triangle left ends the search, whereas a level that is merely too large
        // moves on to the next size.
        if (n < 3) break;
        // Exactly half is accepted: from 200 triangles a result of 100 passes and 101 does not. A
        // refused size leaves `current` alone, so the next one is still measured against 200.
        if (!(float(n / 3) <= 0.5f * float(current))) continue;
        current = n / 3;
        out.push_back({FAR_LOD_CELL_SIZES[k], std::move(c)});
    }
    return out;
}

// Over batches of many shapes: every accepted level at most halves the one before, the cell
// sizes grow, every index is in range, and nothing follows a level of 64 triangles or fewer.
TEST_F(FarLevels, EachAcceptedLevelHoldsAtMostHalfThePreviousOne) {
    // A fixed seed makes a failing round repeatable with the same build.
    std::mt19937 rng(2026);
    for (int round = 0; round < 24; ++round) {
        NativeModelBatch full;
        const int elements = 1 + int(rng() % 4);
        for (int e = 0; e < elements; ++e) {
            const int nx = 2 + int(rng() % 30), ny = 2 + int(rng() % 30);
            // Spacings from 0.01 to 0.6 m lie on both sides of the 0.1 m and 0.3 m cells, so some
            // sheets collapse at once and others resist the first sizes.
            const float spacing = 0.01f * float(1 + rng() % 60);
            // The order in which function arguments draw from rng is left to the compiler, so
            // batches can differ between builds. The checks below hold for any batch, so this does
            // not matter here.
            add_sheet(full, nx, ny, spacing, {float(rng() % 40), float(rng() % 40), 0.0f},
                      1 + std::uint32_t(rng() % 3), spacing * 0.3f, rng());
        }
        // Boxes, which cluster alike at every size, and now and then a triangle joining two
        // elements.
        for (std::uint32_t box = 0; box < rng() % 12; ++box) {
            // The loop condition draws a new limit before each box, so most rounds end with few
            // boxes.
            const auto base = static_cast<std::uint32_t>(full.vertices.size());
            const float size = 0.05f * float(1 + rng() % 80);
            // Bits 0, 1 and 2 of i choose x, y and z: corner 5 has x and z at `size` and y at 0.
            // Each box is then moved by its number in metres along x.
            for (int i = 0; i < 8; ++i)
                full.vertices.push_back(
                    SceneVertex{{size * float(i & 1) + float(box), size * float(i >> 1 & 1),
                                 size * float(i >> 2 & 1)},
                                {9, 9, 9, 255},
                                {0, 0, 0, 0},
                                10 + box});
            // Twelve triangles, two for each face, over the eight corners.
            for (const std::uint32_t k : {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                          2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5})
                full.opaque_indices.push_back(base + k);
            // base - 1 and base - 3 are corners 7 and 5 of the box before, so the first box has
            // none to join. The triangle spans two slots and tests clustering across element
            // borders.
            if (box > 0 && rng() % 3 == 0)
                for (const std::uint32_t k : {base, base - 1, base - 3})
                    full.opaque_indices.push_back(k);
        }
        if (rng() % 2) {
            // Half the time some triangles are transparent.
            const std::size_t cut = full.opaque_indices.size() / 3 / 2 * 3;
            // The tail has to be copied before the resize drops it.
            full.transparent_indices.assign(full.opaque_indices.begin() + long(cut),
                                            full.opaque_indices.end());
            full.opaque_indices.resize(cut);
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(triangles(full)) +
                     " triangles");
        const auto levels = far_lod_levels(full, 1);
        // The shortcuts of the level search change nothing.
        const auto reference = reference_levels(full);
        // Stops the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(levels.size(), reference.size());
        for (std::size_t l = 0; l < levels.size(); ++l) {
            EXPECT_EQ(levels[l].lod_threshold, reference[l].cell);
            EXPECT_EQ(levels[l].opaque_indices, reference[l].clustered.opaque_indices);
            EXPECT_EQ(levels[l].transparent_indices, reference[l].clustered.transparent_indices);
            // The position lists must be equally long before they are compared element by element.
            ASSERT_EQ(levels[l].vertices.size(), reference[l].clustered.positions.size());
            for (std::size_t i = 0; i < levels[l].vertices.size(); ++i)
                EXPECT_EQ(levels[l].vertices[i].position, reference[l].clustered.positions[i]);
        }
        std::uint64_t previous = triangles(full);
        float previous_cell = 0.0f;
        for (const NativeModelBatch& level : levels) {
            // Checked before `previous` moves on, so it is about the level, or the full batch,
            // that this one was made from.
            EXPECT_GT(previous, 64u) << "a level after one of 64 triangles or fewer";
            const std::uint64_t t = triangles(level);
            EXPECT_GT(t, 0u);
            // The same halving rule in whole numbers, free of float rounding: after 200, a level
            // may hold 100 but not 101.
            EXPECT_LE(2 * t, previous);
            EXPECT_GT(level.lod_threshold, previous_cell);
            // Compares floats for equality on purpose: the threshold is copied from the table of
            // cell sizes, not computed.
            EXPECT_NE(std::find(FAR_LOD_CELL_SIZES.begin(), FAR_LOD_CELL_SIZES.end(),
                                level.lod_threshold),
                      FAR_LOD_CELL_SIZES.end());
            // Every index must point into the level's own, shorter vertex list; one left from the
            // full batch would usually lie past its end.
            for (const auto* list : {&level.opaque_indices, &level.transparent_indices})
                for (const std::uint32_t i : *list) ASSERT_LT(i, level.vertices.size());
            previous = t;
            previous_cell = level.lod_threshold;
        }
    }
}

// A fixed random mix of what chunk batches hold: jittered sheets of several sizes and spacings,
// some facing down, in a few colours and slots, boxes, triangles joining two elements and a
// transparent share; drawn from the raw generator only, so the fixture is the same with every
// standard library.
NativeModelBatch digest_fixture(std::mt19937& rng) {
    // Dropping 8 of 32 bits leaves 24, which a float holds exactly, so the result is in [0, 1) and
    // the same everywhere. The standard distributions give no such promise between libraries.
    const auto unit = [&rng] { return float(rng() >> 8) / float(1u << 24); };
    NativeModelBatch full;
    const int sheets = 1 + int(rng() % 5);
    for (int e = 0; e < sheets; ++e) {
        const int nx = 2 + int(rng() % 60), ny = 2 + int(rng() % 40);
        // The product of two draws favours small values: spacings run from 0.005 to 0.305 m, and
        // two draws of 0.5 give 0.08 m.
        const float spacing = 0.005f + 0.3f * unit() * unit();
        // Braces fix the order of the three draws. As function arguments they could be drawn in
        // any order, and the pinned digest would depend on the compiler.
        const Vec3f origin{40 * unit(), 40 * unit(), 3 * unit()};
        const std::uint32_t slot = 1 + std::uint32_t(rng() % 4);
        // One sheet in three on average gets alpha 128. That does not decide which index list its
        // triangles go to; the cut at the end does.
        const std::array<std::uint8_t, 4> colour{std::uint8_t(rng() % 2 ? 200 : 90), 120, 60,
                                                 std::uint8_t(rng() % 3 ? 255 : 128)};
        const std::array<std::int8_t, 4> normal =
            rng() % 4 ? UP : std::array<std::int8_t, 4>{0, 0, -127, 0};
        // Half the sheets are flat; the others climb by tilt * spacing per column, so their
        // clusters also spread over z.
        const float tilt = rng() % 2 ? 0.0f : unit();
        const auto base = static_cast<std::uint32_t>(full.vertices.size());
        for (int y = 0; y <= ny; ++y)
            for (int x = 0; x <= nx; ++x) {
                // At most 0.15 of a spacing either way, so neighbouring vertices cannot swap
                // places. Separate statements keep the two draws in order.
                const float jx = 0.3f * spacing * (unit() - 0.5f);
                const float jy = 0.3f * spacing * (unit() - 0.5f);
                const Vec3f p{origin[0] + spacing * float(x) + jx,
                              origin[1] + spacing * float(y) + jy,
                              origin[2] + tilt * spacing * float(x) + 0.001f * unit()};
                full.vertices.push_back(SceneVertex{p, colour, normal, slot});
            }
        const auto at = [&](int x, int y) { return base + std::uint32_t(y * (nx + 1) + x); };
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                for (const std::uint32_t i : {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y),
                                              at(x + 1, y + 1), at(x, y + 1)})
                    full.opaque_indices.push_back(i);
    }
    // Drawn once before the loop, unlike in the test above, so the number of boxes is spread
    // evenly over 0 to 19.
    const std::uint32_t boxes = rng() % 20;
    for (std::uint32_t box = 0; box < boxes; ++box) {
        const auto base = static_cast<std::uint32_t>(full.vertices.size());
        // Sides run from 0.02 m, well inside the smallest cell, to about 6 m, above most of the
        // cell sizes, so boxes vanish at different levels.
        const Vec3f size{0.02f + 6 * unit(), 0.02f + 6 * unit(), 0.02f + 3 * unit()};
        const Vec3f origin{30 * unit(), 30 * unit(), 3 * unit()};
        // Corners are numbered as before, one bit for each axis. The slot repeats after seven
        // boxes, so boxes 0 and 7 count as one element in two places.
        for (int i = 0; i < 8; ++i)
            full.vertices.push_back(SceneVertex{{origin[0] + size[0] * float(i & 1),
                                                 origin[1] + size[1] * float(i >> 1 & 1),
                                                 origin[2] + size[2] * float(i >> 2 & 1)},
                                                {9, 9, 9, 255},
                                                {0, 0, 0, 0},
                                                10 + box % 7});
        for (const std::uint32_t k : {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5})
            full.opaque_indices.push_back(base + k);
        if (box > 0 && rng() % 3 == 0)
            for (const std::uint32_t k : {base, base - 1, base - 3})
                full.opaque_indices.push_back(k);
    }
    if (rng() % 2) {
        // A quarter, half or three quarters of the triangles stay opaque. Dividing before
        // multiplying by 3 keeps them whole: 41 triangles at one quarter give 10, so cut is 30.
        const std::size_t cut = full.opaque_indices.size() / 3 * (1 + rng() % 3) / 4 * 3;
        full.transparent_indices.assign(full.opaque_indices.begin() + long(cut),
                                        full.opaque_indices.end());
        full.opaque_indices.resize(cut);
    }
    // The bounds are taken once at the end, so they include the boxes as well as the sheets.
    for (const SceneVertex& v : full.vertices)
        for (int a = 0; a < 3; ++a) {
            full.bounds_min[a] = std::min(full.bounds_min[a], v.position[a]);
            full.bounds_max[a] = std::max(full.bounds_max[a], v.position[a]);
        }
    return full;
}

// FNV-1a over everything a level batch carries.
struct Digest {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Each byte is mixed into the running value, so the order of calls matters as much as the
    // data. The unsigned product wraps modulo 2^64, as the hash intends.
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    }
    template <class T>
    void list(const std::vector<T>& v) {
        // The length goes in first. Without it, moving an index from the end of one list to the
        // start of the next would leave the digest the same.
        const std::uint64_t n = v.size();
        bytes(&n, sizeof n);
        // Hashes the elements as they lie in memory, so their layout and byte order are part of
        // the digest.
        if (!v.empty()) bytes(v.data(), v.size() * sizeof(T));
    }
};

// The levels of a fixed set of batches, pinned: any change to the level search or to
// clustering that alters a cluster, a triangle or their order shows here.
TEST_F(FarLevels, TheLevelsOfAFixedFixtureStayTheSame) {
    // One generator runs through all 48 rounds, so one more or one fewer draw in digest_fixture
    // changes every later round.
    std::mt19937 rng(8124);
    Digest digest;
    std::size_t levels_made = 0;
    std::array<std::size_t, 5> at_size{};
    for (int round = 0; round < 48; ++round) {
        const NativeModelBatch full = digest_fixture(rng);
        const auto levels = far_lod_levels(full, 7);
        // The reference shares the clustering code with the levels but not the search. If these
        // comparisons hold and the digest still differs, look at clustering or the building of
        // level batches, not at the search.
        const auto reference = reference_levels(full);
        ASSERT_EQ(levels.size(), reference.size()) << "round " << round;
        for (std::size_t l = 0; l < levels.size(); ++l) {
            ASSERT_EQ(levels[l].lod_threshold, reference[l].cell);
            ASSERT_EQ(levels[l].opaque_indices, reference[l].clustered.opaque_indices);
            ASSERT_EQ(levels[l].transparent_indices, reference[l].clustered.transparent_indices);
        }
        const std::uint64_t n = levels.size();
        // Hashing the number of levels marks where one round ends, even for a round without any.
        digest.bytes(&n, sizeof n);
        for (const NativeModelBatch& level : levels) {
            digest.bytes(&level.lod_threshold, sizeof level.lod_threshold);
            digest.list(level.vertices);
            digest.list(level.opaque_indices);
            digest.list(level.transparent_indices);
            digest.list(level.edge_indices);
            digest.list(level.slots);
            ++levels_made;
            // Counts how often each cell size was accepted; the loop below needs at least one of
            // each, or the digest would say nothing about the missing size.
            for (std::size_t k = 0; k < 5; ++k)
                if (level.lod_threshold == FAR_LOD_CELL_SIZES[k]) ++at_size[k];
        }
    }
    // The fixture reaches every size.
    for (std::size_t k = 0; k < 5; ++k) EXPECT_GT(at_size[k], 0u) << "size " << k;
    EXPECT_EQ(levels_made, 144u);
    // Holds for this fixture, these hashed fields and their order; changing any of them changes
    // the value even if the levels are the same.
    EXPECT_EQ(digest.h, 8124507039129561357ull);
}

TEST_F(FarLevels, NothingLeftAtACellSizeEndsGeneration) {
    // One element spanning 10 by 6 m (its corners carry no triangle) whose 100 triangles are
    // 1 mm fans in the middle of one 0.1 m cell: the first size leaves nothing, so no level.
    NativeModelBatch full;
    // These four points belong to the same slot as the fans and widen the element to 10 by 6 m, so
    // the cells are laid out over that area and not over the tiny fans.
    for (const Vec3f p : {Vec3f{0, 0, 0}, Vec3f{10, 0, 0}, Vec3f{0, 6, 0}, Vec3f{10, 6, 0}})
        full.vertices.push_back(SceneVertex{p, {1, 2, 3, 255}, UP, 1});
    for (std::uint32_t i = 0; i < 100; ++i) {
        const auto base = static_cast<std::uint32_t>(full.vertices.size());
        // Shifts reach 0.99 mm, so with the 1 mm sides x stays between 5.05 and 5.052. All three
        // corners of each triangle fall into one cell, and the triangle collapses.
        const float d = 0.00001f * float(i);
        for (const Vec3f p :
             {Vec3f{5.05f + d, 3.05f, 0}, Vec3f{5.051f + d, 3.05f, 0}, Vec3f{5.05f + d, 3.051f, 0}})
            full.vertices.push_back(SceneVertex{p, {1, 2, 3, 255}, UP, 1});
        for (const std::uint32_t k : {0u, 1u, 2u}) full.opaque_indices.push_back(base + k);
    }
    // Set by hand, because the vertices are added without add_sheet.
    full.bounds_min = {0, 0, 0};
    full.bounds_max = {10, 6, 0};
    // 100 triangles are enough to be analysed, so the empty result comes from clustering and not
    // from the 65 triangle limit.
    EXPECT_TRUE(far_lod_levels(full, 1).empty());
    const Counts counts = take_counts();
    EXPECT_EQ(counts.triangles[0], 100u);
    EXPECT_EQ(counts.packets[0], 1u);
    for (std::size_t k = 1; k < 6; ++k) EXPECT_EQ(counts.packets[k], 0u);
}

TEST_F(FarLevels, ReplayedGroupsCountByTheirCellSizes) {
    std::vector<NativeModelBatch> levels(4);
    add_sheet(levels[0], 2, 2, 1.0f, {0, 0, 0}, 1); // 8 triangles
    // The cell size decides where a level is counted, not its place in the list: 0.3 m is index 2
    // and 8.1 m index 5.
    levels[0].lod_threshold = 0.3f;
    add_sheet(levels[1], 1, 1, 1.0f, {0, 0, 0}, 1); // 2 triangles
    levels[1].lod_threshold = 8.1f;
    add_sheet(levels[2], 1, 1, 1.0f, {0, 0, 0}, 1);
    levels[2].lod_threshold = 0.25f; // no level of ours: not counted
    add_sheet(levels[3], 1, 1, 1.0f, {0, 0, 0}, 1);
    levels[3].lod_threshold = 0.0f;
    // The full count is passed in, since a replayed group brings its levels ready made and nothing
    // is clustered.
    record_far_lod_stats(500, levels);
    const Counts c = take_counts();
    // The 500 go to index 0, the 8 triangles of the 0.3 m level to index 2 and the 2 of the 8.1 m
    // level to index 5. Thresholds 0.25 and 0 match no cell size and are left out.
    EXPECT_EQ(c.triangles, (std::array<std::uint64_t, 6>{500, 0, 8, 0, 0, 2}));
    EXPECT_EQ(c.packets, (std::array<std::uint64_t, 6>{1, 0, 1, 0, 0, 1}));
}

TEST_F(FarLevels, TheTotalsLineIsLoggedOnceAndResetsTheCounters) {
    if (!far_lod_enabled()) GTEST_SKIP() << "far levels are switched off in this environment";
    EXPECT_FALSE(log_far_lod_totals()) << "nothing packed";
    NativeModelBatch full;
    // 200 triangles over 0.5 m: 0.1 m cells leave 5 by 5 clusters, which is 4 * 4 * 2 = 32
    // triangles, and the search ends there.
    add_sheet(full, 10, 10, 0.05f, {0, 0, 0}, 1);
    (void)far_lod_levels(full, 1);
    (void)far_lod_levels(full, 2);
    NativeModelBatch small;
    add_sheet(small, 2, 2, 1.0f, {0, 0, 0}, 1);
    (void)far_lod_levels(small, 3);
    // Full detail is 200 + 200 + 8 = 408 in three packets. The two large batches give 2 * 32 = 64
    // triangles at 0.1 m; the small one has no level.
    EXPECT_EQ(log_far_lod_totals(),
              "native far levels: full detail 408 triangles in 3 packets; 0.1 m: 64 triangles in "
              "2 packets; 0.3 m: 0 triangles in 0 packets; 0.9 m: 0 triangles in 0 packets; "
              "2.7 m: 0 triangles in 0 packets; 8.1 m: 0 triangles in 0 packets");
    EXPECT_FALSE(log_far_lod_totals()) << "logging twice in a row logs once";
    const Counts c = take_counts();
    EXPECT_EQ(c.packets[0], 0u);
}

// The packet step itself: a full-detail chunk batch travels followed by its levels, all with
// the packet id it took, the levels left for the renderer to prepare.
TEST_F(FarLevels, APacketGroupIsTheChunkBatchFollowedByItsLevels) {
    if (!far_lod_enabled()) GTEST_SKIP() << "far levels are switched off in this environment";
    publish_upload_policy(std::nullopt);
    NativeModelBatch full;
    // The same sheet as in the test for the last level, so one level of 50 triangles is expected.
    add_sheet(full, 12, 12, 0.05f, {0, 0, 0}, 1);
    // Sending and receiving happen on this one thread, so the channel needs room for the command;
    // otherwise the send would have nobody to wait for.
    auto [tx, rx] = runtime::channel<ModelCommand>(8);
    std::atomic<bool> cancel{false};
    PacketShared shared;
    // Read before packing, to have a lower bound for the id the packet takes. The counter is
    // global, so the check below asks for at least this value and not for an exact one.
    const std::uint64_t next = NEXT_PACKET.load();
    pack_and_send(std::move(full), "1/1", 5, tx, cancel, shared, std::nullopt);
    // pack_and_send has returned, so the command is already in the channel and no waiting is
    // needed.
    const std::optional<ModelCommand> command = rx.try_recv();
    ASSERT_TRUE(command);
    const auto* batches = std::get_if<model_command::Batches>(&*command);
    ASSERT_NE(batches, nullptr);
    ASSERT_EQ(batches->batches.size(), 2u);
    const NativeModelBatch& sent_full = batches->batches[0];
    const NativeModelBatch& level = batches->batches[1];
    // Threshold 0 marks the full-detail batch, which must come first in its group.
    EXPECT_EQ(sent_full.lod_threshold, 0.0f);
    EXPECT_GE(sent_full.lod_group, next);
    EXPECT_EQ(level.lod_group, sent_full.lod_group);
    EXPECT_EQ(level.lod_threshold, 0.1f);
    EXPECT_EQ(triangles(level), 50u);
    EXPECT_FALSE(std::holds_alternative<NotEncoded>(sent_full.encoded));
    EXPECT_TRUE(std::holds_alternative<NotEncoded>(level.encoded));
    // The 50 triangles of the level are not added; counting both would give 338.
    EXPECT_EQ(shared.triangles.load(), 288u) << "only full detail counts as sent";
    // The group travels as one command, so nothing may follow it.
    EXPECT_FALSE(rx.try_recv());
}

} // namespace
} // namespace quovix::native_renderer::packing
