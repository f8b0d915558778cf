// Principal-axis clustering: element frames from the Jacobi rotation, the grid every element
// gets, and which triangles a pass keeps.
#include "viewer/native_cluster/native_cluster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quovix::native_cluster {
namespace {

constexpr std::array<std::int8_t, 4> UP{0, 0, 127, 0};
constexpr std::array<std::int8_t, 4> DOWN{0, 0, -127, 0};
constexpr std::array<std::int8_t, 4> NO_NORMAL{0, 0, 0, 0};

SceneVertex vertex(Vec3f p, std::array<std::int8_t, 4> normal = NO_NORMAL, std::uint32_t slot = 1) {
    return SceneVertex{p, {200, 200, 200, 255}, normal, slot};
}

Clustered run(const std::vector<SceneVertex>& vertices, float cell,
              const std::vector<std::uint32_t>& opaque,
              const std::vector<std::uint32_t>& transparent = {}) {
    std::vector<std::uint32_t> element_of;
    const std::vector<Frame> frames = frames_by_slot(vertices, element_of);
    return cluster(vertices, element_of, frames, cell, opaque, transparent);
}

// The product C v equals lambda v for each returned axis, and the axes are orthonormal.
TEST(NativeCluster, PrincipalAxesAreOrthonormalEigenvectors) {
    struct Case {
        std::string name;
        std::array<double, 9> c;
    };
    const std::vector<Case> cases = {
        {"diagonal", {3, 0, 0, 0, 2, 0, 0, 0, 1}},
        {"coupled xy", {2, 1, 0, 1, 2, 0, 0, 0, 5}},
        {"full", {4, 1, 0.5, 1, 3, -0.25, 0.5, -0.25, 2}},
        {"plane z = x", {0.25, 0, 0.25, 0, 0.25, 0, 0.25, 0, 0.25}},
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto axes = principal_axes(k.c);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const double dot =
                    axes[i][0] * axes[j][0] + axes[i][1] * axes[j][1] + axes[i][2] * axes[j][2];
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6);
            }
            std::array<double, 3> cv{};
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col) cv[r] += k.c[3 * r + col] * axes[i][col];
            const double lambda = cv[0] * axes[i][0] + cv[1] * axes[i][1] + cv[2] * axes[i][2];
            for (int r = 0; r < 3; ++r) EXPECT_NEAR(cv[r], lambda * axes[i][r], 1e-6);
        }
    }
    // Already diagonal: no rotation at all, the axes in column order.
    const auto identity = principal_axes({3, 0, 0, 0, 1, 0, 0, 0, 2});
    EXPECT_EQ(identity[0], (Vec3f{1, 0, 0}));
    EXPECT_EQ(identity[1], (Vec3f{0, 1, 0}));
    EXPECT_EQ(identity[2], (Vec3f{0, 0, 1}));
}

TEST(NativeCluster, APlanarElementIsFlatAlongItsNormal) {
    // The plane z = x, tilted against every coordinate axis of the frame.
    const std::vector<SceneVertex> vertices = {vertex({0, 0, 0}), vertex({1, 0, 1}),
                                               vertex({0, 1, 0}), vertex({1, 1, 1}),
                                               vertex({0.5f, 0.25f, 0.5f})};
    std::vector<std::uint32_t> element_of;
    const std::vector<Frame> frames = frames_by_slot(vertices, element_of);
    ASSERT_EQ(frames.size(), 1u);
    int flat = 0;
    for (int a = 0; a < 3; ++a)
        if (frames[0].extent[a] <= 1e-6f) {
            ++flat;
            EXPECT_NEAR(std::abs(frames[0].axes[a][0]), std::sqrt(0.5f), 1e-5f);
            EXPECT_NEAR(std::abs(frames[0].axes[a][2]), std::sqrt(0.5f), 1e-5f);
        }
    EXPECT_EQ(flat, 1) << "one axis is the plane's normal";

    // Flat along the normal, so one cell across it: both triangles survive a fine grid.
    const Clustered c = run(vertices, 0.01f, {0, 1, 3, 0, 3, 2});
    EXPECT_EQ(c.opaque_indices.size(), 6u);
}

TEST(NativeCluster, EveryExtentGetsAtLeastTwoCells) {
    // A cube's eight corners with its twelve triangles: however large the cell, each axis keeps
    // two cells, so no corner merges with another.
    std::vector<SceneVertex> v;
    for (int i = 0; i < 8; ++i)
        v.push_back(vertex({float(i & 1), float(i >> 1 & 1), float(i >> 2 & 1)}));
    const std::vector<std::uint32_t> cube = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                             2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    for (const float cell : {0.5f, 8.1f, 1e6f}) {
        SCOPED_TRACE(cell);
        const Clustered c = run(v, cell, cube);
        EXPECT_EQ(c.opaque_indices.size(), cube.size());
        EXPECT_EQ(c.positions.size(), 8u);
    }
}

// One square sheet, 10 m on a side, drawn from both sides: its corners once facing up and once
// facing down, and one extra vertex 0.22 m from the first corner.
std::vector<SceneVertex> sheet() {
    return {vertex({0, 0, 0}, UP),    vertex({10, 0, 0}, UP),    vertex({0, 10, 0}, UP),
            vertex({10, 10, 0}, UP),  vertex({0, 0, 0}, DOWN),   vertex({10, 0, 0}, DOWN),
            vertex({0, 10, 0}, DOWN), vertex({10, 10, 0}, DOWN), vertex({0.2f, 0.1f, 0}, UP)};
}

TEST(NativeCluster, WhichTrianglesAPassKeeps) {
    struct Case {
        std::string name;
        std::vector<std::uint32_t> opaque;
        std::vector<std::uint32_t> transparent;
        std::size_t opaque_kept;
        std::size_t transparent_kept;
    };
    const std::vector<Case> cases = {
        {"one triangle", {0, 1, 2}, {}, 1, 0},
        {"reversed duplicate kept once", {0, 1, 2, 0, 2, 1}, {}, 1, 0},
        {"transparent duplicate kept once, as opaque", {0, 1, 2}, {2, 1, 0}, 1, 0},
        {"a transparent triangle stays transparent", {}, {0, 1, 2}, 0, 1},
        {"opposite normals in one cell stay apart", {0, 1, 2, 4, 6, 5}, {}, 2, 0},
        {"collapsing to two clusters vanishes", {0, 8, 1}, {}, 0, 0},
        {"a corner beyond the vertices drops its triangle", {0, 1, 99, 1, 3, 2}, {}, 1, 0},
        {"incomplete trailing indices are ignored", {0, 1, 2, 3}, {}, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Clustered c = run(sheet(), 4.0f, k.opaque, k.transparent);
        EXPECT_EQ(c.opaque_indices.size(), 3 * k.opaque_kept);
        EXPECT_EQ(c.transparent_indices.size(), 3 * k.transparent_kept);
        for (const auto* list : {&c.opaque_indices, &c.transparent_indices})
            for (const std::uint32_t i : *list) EXPECT_LT(i, c.positions.size());
        EXPECT_EQ(c.positions.size(), c.source_vertices.size());
    }
}

TEST(NativeCluster, AClusterSitsAtTheAverageOfItsVertices) {
    // The first corner and the extra vertex share a cell: the cluster is their mean, which is
    // neither of them, and it keeps the first of them as its source.
    const Clustered c = run(sheet(), 4.0f, {0, 1, 2, 8, 1, 2});
    ASSERT_EQ(c.opaque_indices.size(), 3u) << "the second triangle repeats the first's clusters";
    ASSERT_EQ(c.positions.size(), 3u);
    EXPECT_EQ(c.source_vertices[0], 0u);
    EXPECT_FLOAT_EQ(c.positions[0][0], 0.1f);
    EXPECT_FLOAT_EQ(c.positions[0][1], 0.05f);
    EXPECT_EQ(c.positions[1], (Vec3f{10, 0, 0}));
    EXPECT_EQ(c.source_vertices[2], 2u);
}

TEST(NativeCluster, ElementsNeverShareAClusterAndNormalsClassByAxisAndSign) {
    // Two slots with coincident corners are two elements: a triangle mixing them keeps its three
    // corners apart even on a coarse grid.
    std::vector<SceneVertex> v = {vertex({0, 0, 0}, UP, 1), vertex({1, 0, 0}, UP, 1),
                                  vertex({0, 1, 0}, UP, 1), vertex({0, 0, 0}, UP, 2),
                                  vertex({1, 0, 0}, UP, 2), vertex({0, 1, 0}, UP, 2)};
    Clustered c = run(v, 100.0f, {0, 1, 2, 3, 4, 5});
    EXPECT_EQ(c.opaque_indices.size(), 6u) << "one triangle per element";
    EXPECT_EQ(c.positions.size(), 6u);

    Frame identity;
    identity.axes = {Vec3f{1, 0, 0}, Vec3f{0, 1, 0}, Vec3f{0, 0, 1}};
    struct Case {
        std::array<std::int8_t, 4> normal;
        std::uint32_t klass;
    };
    const std::vector<Case> cases = {
        {{127, 0, 0, 0}, 0},  {{-127, 0, 0, 0}, 1}, {{0, 127, 0, 0}, 2}, {{0, -127, 0, 0}, 3},
        {{0, 0, 127, 0}, 4},  {{0, 0, -127, 0}, 5}, {{0, 0, 0, 0}, 6},   {{90, 90, 0, 0}, 0},
        {{10, 90, 90, 0}, 2}, {{0, 0, -1, 0}, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.normal[0]) + "," + std::to_string(k.normal[1]) + "," +
                     std::to_string(k.normal[2]));
        EXPECT_EQ(normal_class(identity, k.normal), k.klass);
    }
}

// The batch clusterer gives exactly what a plain pass gives, and its counts add up to the whole
// pass's: boxes (whose corners sit at their extremes) and jittered sheets, opaque and
// transparent, triangles joining two elements, and triangles with a corner beyond the vertices
// (whose other corners a plain pass still assigns, so they weigh in their clusters), at every
// size.
TEST(NativeCluster, TheBatchClustererMatchesThePlainPass) {
    std::mt19937 rng(81);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 12; ++round) {
        std::vector<SceneVertex> v;
        std::vector<std::uint32_t> opaque, transparent;
        std::uint32_t slot = 1;
        for (int box = 0; box < 3; ++box, ++slot) {
            const auto base = static_cast<std::uint32_t>(v.size());
            const Vec3f size{0.05f + 4 * unit(rng), 0.05f + 4 * unit(rng), 0.05f + unit(rng)};
            for (int i = 0; i < 8; ++i)
                v.push_back(vertex({size[0] * float(i & 1), size[1] * float(i >> 1 & 1),
                                    size[2] * float(i >> 2 & 1)},
                                   NO_NORMAL, slot));
            for (const std::uint32_t k : {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4})
                opaque.push_back(base + k);
            for (const std::uint32_t k : {2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5})
                (box == 1 ? transparent : opaque).push_back(base + k);
        }
        std::vector<std::uint32_t> sheet_vertices;
        for (int sheet = 0; sheet < 2; ++sheet, ++slot) {
            const auto base = static_cast<std::uint32_t>(v.size());
            const int n = 4 + int(rng() % 12);
            const float step = 0.02f + 0.2f * unit(rng);
            for (int y = 0; y <= n; ++y)
                for (int x = 0; x <= n; ++x)
                    v.push_back(vertex({step * (float(x) + 0.3f * unit(rng)),
                                        step * (float(y) + 0.3f * unit(rng)), 0.01f * unit(rng)},
                                       (x + y) % 3 ? UP : DOWN, slot));
            // A triangle naming a vertex that does not exist comes first: its two real corners
            // open their clusters.
            opaque.insert(opaque.begin(), {base + 1, base + 2, 100000});
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const std::uint32_t a = base + std::uint32_t(y * (n + 1) + x);
                    const std::uint32_t b = a + 1, c = a + std::uint32_t(n + 1), d = c + 1;
                    for (const std::uint32_t k : {a, b, d, a, d, c}) opaque.push_back(k);
                }
            sheet_vertices.push_back(base);
        }
        // Triangles joining the two sheets, one of them twice and once reversed.
        for (const std::uint32_t k :
             {sheet_vertices[0], sheet_vertices[1], sheet_vertices[1] + 1, sheet_vertices[0] + 3,
              sheet_vertices[1] + 4, sheet_vertices[0] + 4})
            transparent.push_back(k);
        for (const std::uint32_t k :
             {sheet_vertices[1] + 1, sheet_vertices[1], sheet_vertices[0], 7u, 8u, 9u})
            transparent.push_back(k);
        transparent.push_back(3); // an incomplete trailing index

        std::vector<std::uint32_t> element_of;
        const std::vector<Frame> frames = frames_by_slot(v, element_of);
        const BatchClusterer clusterer(v, element_of, frames, opaque, transparent);
        std::vector<std::uint8_t> fixed;
        for (std::uint32_t e = 0; e < frames.size(); ++e) fixed.push_back(clusterer.fixed(e));
        EXPECT_EQ(fixed, (std::vector<std::uint8_t>{1, 1, 1, 0, 0})) << "round " << round;
        EXPECT_TRUE(clusterer.has_mixed_triangles());
        std::vector<std::uint8_t> others(fixed.size());
        for (std::size_t e = 0; e < fixed.size(); ++e) others[e] = fixed[e] ? 0 : 1;
        for (const float cell : {0.1f, 0.3f, 0.9f, 2.7f, 8.1f}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", cell " + std::to_string(cell));
            const Clustered whole = cluster(v, element_of, frames, cell, opaque, transparent);
            const Clustered batch = clusterer.cluster(cell);
            EXPECT_EQ(batch.positions, whole.positions);
            EXPECT_EQ(batch.source_vertices, whole.source_vertices);
            EXPECT_EQ(batch.opaque_indices, whole.opaque_indices);
            EXPECT_EQ(batch.transparent_indices, whole.transparent_indices);

            const std::vector<std::uint32_t> in_fixed = clusterer.kept_by_element(cell, fixed);
            const std::vector<std::uint32_t> in_others = clusterer.kept_by_element(cell, others);
            ASSERT_EQ(in_fixed.size(), frames.size() + 1);
            std::size_t sum = in_fixed.back();
            EXPECT_EQ(in_fixed.back(), in_others.back()) << "joining triangles always count";
            for (std::size_t e = 0; e < frames.size(); ++e) {
                EXPECT_EQ(fixed[e] ? in_others[e] : in_fixed[e], 0u) << "element " << e;
                sum += in_fixed[e] + in_others[e];
            }
            EXPECT_EQ(in_fixed[0] + in_fixed[1] + in_fixed[2], 36u)
                << "three closed boxes keep their twelve faces";
            const std::size_t kept_whole =
                (whole.opaque_indices.size() + whole.transparent_indices.size()) / 3;
            EXPECT_EQ(sum, kept_whole);

            // Asked whether the size keeps at most `limit` on top of `base`: the counting stops
            // after the element that crosses it, and what it counted is exact.
            const std::vector<std::uint8_t> all(frames.size(), 1);
            const std::vector<std::uint32_t> every = clusterer.kept_by_element(cell, all);
            const std::uint64_t base = 5, limit = 5 + every.back() + every[0] + every[1] - 1;
            const std::vector<std::uint32_t> stopped =
                clusterer.kept_by_element(cell, all, base, limit);
            EXPECT_EQ(stopped.back(), every.back());
            EXPECT_EQ(stopped[0], every[0]);
            EXPECT_EQ(stopped[1], every[1]);
            for (std::size_t e = 2; e < frames.size(); ++e)
                EXPECT_EQ(stopped[e], BatchClusterer::NOT_COUNTED) << "element " << e;
            const std::vector<std::uint32_t> under =
                clusterer.kept_by_element(cell, all, base, base + kept_whole);
            EXPECT_EQ(under, every) << "a limit never crossed counts everything";
        }
    }
}

// A batch large enough that the clusterer works on ranges of elements side by side gives the
// plain pass's result too, and its counts stop at the same answer.
TEST(NativeCluster, ALargeBatchClustersAsThePlainPass) {
    std::mt19937 rng(1981);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<SceneVertex> v;
    std::vector<std::uint32_t> opaque, transparent;
    for (std::uint32_t slot = 1; slot <= 28; ++slot) {
        const auto base = static_cast<std::uint32_t>(v.size());
        const int n = 34 + int(rng() % 16);
        const float step = 0.01f + 0.1f * unit(rng);
        const Vec3f origin{20 * unit(rng), 20 * unit(rng), 0};
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                v.push_back(
                    vertex({origin[0] + step * (float(x) + 0.3f * unit(rng)),
                            origin[1] + step * (float(y) + 0.3f * unit(rng)), 0.02f * unit(rng)},
                           (x * y) % 5 ? UP : DOWN, slot));
        auto& list = slot % 4 == 0 ? transparent : opaque;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::uint32_t a = base + std::uint32_t(y * (n + 1) + x);
                const std::uint32_t b = a + 1, c = a + std::uint32_t(n + 1), d = c + 1;
                for (const std::uint32_t k : {a, b, d, a, d, c}) list.push_back(k);
            }
    }
    ASSERT_GE(v.size(), 32768u);
    std::vector<std::uint32_t> element_of;
    const std::vector<Frame> frames = frames_by_slot(v, element_of);
    // The frames, taken element by element side by side, are those of one pass over all
    // vertices.
    std::vector<Accumulator> accumulators(frames.size());
    for (std::size_t i = 0; i < v.size(); ++i) accumulators[v[i].slot - 1].add(v[i].position);
    std::vector<Frame> serial = element_frames(accumulators);
    measure_frames(serial, v, element_of);
    ASSERT_EQ(frames.size(), serial.size());
    for (std::size_t e = 0; e < frames.size(); ++e) {
        EXPECT_EQ(frames[e].axes, serial[e].axes);
        EXPECT_EQ(frames[e].minimum, serial[e].minimum);
        EXPECT_EQ(frames[e].extent, serial[e].extent);
    }
    const BatchClusterer clusterer(v, element_of, frames, opaque, transparent);
    const std::vector<std::uint8_t> all(frames.size(), 1);
    for (const float cell : {0.1f, 0.3f, 0.9f}) {
        SCOPED_TRACE(cell);
        const Clustered whole = cluster(v, element_of, frames, cell, opaque, transparent);
        const Clustered batch = clusterer.cluster(cell);
        EXPECT_EQ(batch.positions, whole.positions);
        EXPECT_EQ(batch.source_vertices, whole.source_vertices);
        EXPECT_EQ(batch.opaque_indices, whole.opaque_indices);
        EXPECT_EQ(batch.transparent_indices, whole.transparent_indices);
        const std::size_t kept =
            (whole.opaque_indices.size() + whole.transparent_indices.size()) / 3;
        const std::vector<std::uint32_t> counts = clusterer.kept_by_element(cell, all);
        std::size_t sum = 0;
        for (const std::uint32_t c : counts) sum += c;
        EXPECT_EQ(sum, kept);
        EXPECT_EQ(clusterer.kept_by_element(cell, all, 0, kept), counts);
        const std::vector<std::uint32_t> stopped =
            clusterer.kept_by_element(cell, all, 0, kept / 2);
        EXPECT_NE(std::find(stopped.begin(), stopped.end(), BatchClusterer::NOT_COUNTED),
                  stopped.end());
        for (std::size_t e = 0; e < frames.size(); ++e)
            if (stopped[e] != BatchClusterer::NOT_COUNTED) {
                EXPECT_EQ(stopped[e], counts[e]);
            }
    }
}

} // namespace
} // namespace quovix::native_cluster
