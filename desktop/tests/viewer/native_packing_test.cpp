// Geometry packing: engine meshes into welded model batches in the model frame, their merging
// and grouping, crease edges, preparation of the upload bytes, the chunk bounding, chunk cells,
// fit samples, robust element bounds, the model frame, transfer ranges and the query geometry.
#include "../support/env_support.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/scene/world_frame.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/spill.hpp"
#include "../support/saves_support.hpp"

#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quovix::packing_test {
namespace {

namespace packing = native_renderer::packing;
using env_test::ScopedEnv;
using native_renderer::BatchGeometry;
using native_renderer::WorldFrame;
using packing::NativeModelBatch;
using packing::SceneVertex;
using packing::Vec3f;
using tessik::processing::MeshData;

// Used both for the corners of an empty box and as a coordinate that has to be refused.
constexpr float inf = std::numeric_limits<float>::infinity();

// Normals, origin and kind keep their defaults; a test that needs them sets them on the returned
// mesh. The vectors come by value and are moved in, so callers can pass braced lists.
MeshData mesh(std::uint32_t express_id, std::vector<float> positions,
              std::vector<std::uint32_t> indices, std::array<float, 4> color = {1, 1, 1, 1}) {
    MeshData m;
    m.express_id = express_id;
    m.positions = std::move(positions);
    m.indices = std::move(indices);
    m.color = color;
    return m;
}

// One triangle per mesh, in the z = 0 plane.
MeshData triangle(std::uint32_t express_id, std::array<float, 4> color = {1, 1, 1, 1}) {
    // Each call gives the same three corners, so two triangles from here differ only in id and
    // colour. The welding and slot tests lean on that: the positions coincide, yet the meshes have
    // to stay apart.
    return mesh(express_id, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, color);
}

// A mesh of `n` vertices along x (its triangles are not the point here).
MeshData line_mesh(std::size_t n, std::uint32_t express_id = 1) {
    MeshData m;
    m.express_id = express_id;
    m.positions.resize(3 * n);
    // Only x is written; resize has already zeroed y and z. Vertex k lies at x = k, so a fit
    // sample tells by its x which vertex it came from.
    for (std::size_t k = 0; k < n; ++k) m.positions[3 * k] = static_cast<float>(k);
    // The list only has to be non-empty, because a mesh without indices is left out of a build and
    // of the fit samples.
    m.indices = {0, 0, 0};
    m.color = {1, 1, 1, 1};
    return m;
}

// The origin goes both ways: an empty one is filled in by the build, a given one is kept. The slot
// lookup returns the id it is given, so in these tests a slot number equals the mesh's express_id.
std::optional<NativeModelBatch> build(const std::vector<const MeshData*>& meshes,
                                      std::optional<std::array<double, 3>>& origin,
                                      const WorldFrame& frame = WorldFrame::identity()) {
    return packing::native_model_batch_in_frame(meshes, origin, frame,
                                                [](std::uint32_t id) { return id; });
}

// For tests that don't look at the origin: every call starts with an empty one, so no build
// inherits it from an earlier one.
std::optional<NativeModelBatch> build(const std::vector<const MeshData*>& meshes) {
    std::optional<std::array<double, 3>> origin;
    return build(meshes, origin);
}

// Slot 1 by default puts all vertices of a test in one element unless it asks otherwise; the
// crease test passes 2 to keep two vertices at the same place apart.
SceneVertex at(float x, float y, float z, std::uint32_t slot = 1) {
    SceneVertex v;
    v.position = {x, y, z};
    v.slot = slot;
    return v;
}

// A batch of `n` vertices along x (slot 1) with the given lists and its bounds.
NativeModelBatch plain_batch(std::size_t n, std::vector<std::uint32_t> opaque,
                             std::vector<std::uint32_t> edges = {}) {
    // Slots, fit samples, query geometry and transparent indices stay empty, so a test sees only
    // what it adds itself. The index lists are taken unchecked, which lets the refusal tests hand
    // in broken ones.
    NativeModelBatch b;
    b.vertices.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        b.vertices.push_back(at(static_cast<float>(k) * 1e-4f, 0, 0));
    b.opaque_indices = std::move(opaque);
    b.edge_indices = std::move(edges);
    b.bounds_min = {0, 0, 0};
    // One step past the last vertex, which lies at (n - 1) * 1e-4. For n = 100 the box ends at
    // 0.01, the value the merge test expects back.
    b.bounds_max = {static_cast<float>(n) * 1e-4f, 0, 0};
    return b;
}

// The frame whose mesh-to-world map is `rows` (row-major): the engine would send its inverse.
WorldFrame frame_of(const std::array<double, 16>& rows) {
    auto frame = WorldFrame::from_basis(rows);
    // EXPECT and not ASSERT, because ASSERT returns from the function without a value and this
    // helper must return a frame. On a refused matrix the identity steps in below and the test is
    // already marked as failed.
    EXPECT_TRUE(frame) << frame.error();
    const WorldFrame taken = frame.value_or(WorldFrame::identity());
    WorldFrame mapping;
    // The two matrices are swapped so that the packing, given this frame, moves points by `rows`
    // itself. With the quarter turn and the shift by 10 used further down, the mesh point (1000,
    // 0, 0) lands at (10, 1000, 0).
    mapping.forward = taken.inverse;
    mapping.inverse = taken.forward;
    return mapping;
}

// ---------------------------------------------------------------------------------------------
// Batch building

TEST(PackingBuild, VertexBudgetGroupsAreContiguousAndAnOversizedMeshStandsAlone) {
    struct Case {
        std::vector<std::size_t> vertices;
        // Half-open ranges of mesh positions: {1, 3} holds meshes 1 and 2.
        std::vector<std::pair<std::size_t, std::size_t>> groups;
    };
    // In the first row 1,000,000 + 600,000 is too much for one group, so a cut falls after mesh 0,
    // and the 100 vertices then join the 600,000. Two meshes of 750,000 still share a group, so a
    // total of 1,500,000 is allowed. No mesh is split or reordered, and an empty list gives no
    // group.
    const std::vector<Case> cases{
        {{1'000'000, 600'000, 100}, {{0, 1}, {1, 3}}},
        {{2'000'000, 10}, {{0, 1}, {1, 2}}},
        {{10, 2'000'000, 10}, {{0, 1}, {1, 2}, {2, 3}}},
        {{1'500'000}, {{0, 1}}},
        {{750'000, 750'000}, {{0, 2}}},
        // An empty mesh after an oversized one does not start a group of its own.
        {{2'000'000, 0}, {{0, 2}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<MeshData> meshes;
        for (std::size_t n : c.vertices) {
            MeshData m;
            // Only the positions are sized. The split has to take its vertex count from them,
            // three floats to a vertex, since these meshes have no indices at all.
            m.positions.resize(3 * n);
            meshes.push_back(std::move(m));
        }
        EXPECT_EQ(packing::split_by_vertex_budget(meshes), c.groups) << c.vertices.size();
    }
}

TEST(PackingBuild, AlphaBelowNinetyNineHundredthsIsTransparentAndAlphaIsClamped) {
    struct Case {
        float alpha;
        bool transparent;
    };
    // 0.99f itself is opaque, so the comparison is strict and made against the same float value.
    // The alphas outside 0 to 1 go where the nearest end would go: 1.5 to the opaque list, -0.5 to
    // the transparent one.
    for (const Case c : {Case{0.99f, false}, Case{0.98f, true}, Case{1.5f, false},
                         Case{-0.5f, true}, Case{0.0f, true}}) {
        const MeshData m = triangle(4, {0.2f, 0.4f, 0.6f, c.alpha});
        const auto batch = build({&m});
        ASSERT_TRUE(batch) << c.alpha;
        EXPECT_EQ(batch->transparent_indices.size(), c.transparent ? 3u : 0u) << c.alpha;
        EXPECT_EQ(batch->opaque_indices.size(), c.transparent ? 0u : 3u) << c.alpha;
        // Transparent triangles draw no edges; an opaque lone triangle has its three outline.
        EXPECT_EQ(batch->edge_indices.size(), c.transparent ? 0u : 6u) << c.alpha;
    }
}

TEST(PackingBuild, ConsecutiveRepeatsOfASlotCollapse) {
    const MeshData a = triangle(7), b = triangle(7), c = triangle(8), d = triangle(7);
    const auto batch = build({&a, &b, &c, &d});
    ASSERT_TRUE(batch);
    // Only neighbours are compared, so 7, 7, 8, 7 becomes 7, 8, 7. The list follows the order of
    // the meshes and may name a slot twice; it is not a set.
    EXPECT_EQ(batch->slots, (std::vector<std::uint32_t>{7, 8, 7}));
    // Collapsing the slot list does not touch the vertices: four meshes of three keep all twelve,
    // each with its own slot.
    EXPECT_EQ(batch->vertices.size(), 12u);
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_EQ(batch->vertices[k].slot, k < 6 ? 7u : k < 9 ? 8u : 7u);
}

TEST(PackingBuild, WeldingKeepsOneCopyOfAVertexAndNormalWithinOneMeshOnly) {
    // Vertex 3 repeats vertex 0 with the same normal; vertex 4 repeats it with another normal.
    MeshData m =
        mesh(1, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 1, 2, 4, 1, 2});
    // Five normals for five vertices: the first four point along z, the last one along x. That
    // makes vertex 3 a true repeat of vertex 0, while vertex 4 shares only its place.
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0};
    const auto batch = build({&m});
    ASSERT_TRUE(batch);
    // Vertex 3 folds into vertex 0, and vertex 4 stays and moves up to index 3. The second
    // triangle 3, 1, 2 therefore reads 0, 1, 2 and the third, 4, 1, 2, reads 3, 1, 2.
    ASSERT_EQ(batch->vertices.size(), 4u);
    EXPECT_EQ(batch->opaque_indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2, 3, 1, 2}));
    EXPECT_NE(batch->vertices[3].normal, batch->vertices[0].normal);

    // The same vertices in two meshes (even of one element) are never joined.
    const MeshData a = triangle(1), b = triangle(1);
    const auto two = build({&a, &b});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->vertices.size(), 6u);
    EXPECT_EQ(two->opaque_indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));

    // A larger mesh welds through the hash map: 40 triangles over the same three corners.
    MeshData big = mesh(1, {}, {});
    // Each round adds three new vertices at the same three places, 120 in all, with indices that
    // run on: triangle t uses 3t, 3t + 1 and 3t + 2.
    for (int t = 0; t < 40; ++t) {
        big.positions.insert(big.positions.end(), {0, 0, 0, 1, 0, 0, 0, 1, 0});
        for (std::uint32_t k = 0; k < 3; ++k) big.indices.push_back(3 * t + k);
    }
    const auto welded = build({&big});
    ASSERT_TRUE(welded);
    EXPECT_EQ(welded->vertices.size(), 3u);
    // Welding removes vertices, not triangles. All 40 stay, though after the weld they name the
    // same three corners.
    EXPECT_EQ(welded->opaque_indices.size(), 120u);
}

TEST(PackingBuild, SkippedKindsAndMeshesWithoutIndicesContributeNothing) {
    MeshData kind1 = triangle(11), kind2 = triangle(12), bare = triangle(13), kept = triangle(14);
    kind1.kind = 1;
    kind2.kind = 2;
    bare.indices.clear();
    // Records each id the build looks up a slot for. A skipped mesh must not even be asked about,
    // so only 14 may appear, and only once.
    std::vector<std::uint32_t> asked;
    std::optional<std::array<double, 3>> origin;
    const std::vector<const MeshData*> meshes{&kind1, &kind2, &bare, &kept};
    const auto batch = packing::native_model_batch_in_frame(meshes, origin, WorldFrame::identity(),
                                                            [&](std::uint32_t id) {
                                                                asked.push_back(id);
                                                                return id;
                                                            });
    ASSERT_TRUE(batch);
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{14}));
    EXPECT_EQ(batch->slots, (std::vector<std::uint32_t>{14}));
    EXPECT_EQ(batch->vertices.size(), 3u);

    // When nothing contributes there is no batch at all, not an empty one, so callers have to test
    // the result before they use it.
    EXPECT_FALSE(build({&kind1, &kind2, &bare}));
    EXPECT_FALSE(build({}));
    // Under three position floats: no batch at all.
    const MeshData short_mesh = mesh(3, {0, 0}, {0, 0, 0});
    // The short mesh has indices, so it isn't passed over like `bare`. It takes the whole build
    // down with it, although `kept` is a good mesh.
    EXPECT_FALSE(build({&kept, &short_mesh}));
}

TEST(PackingBuild, PositionsAreModelFrameCoordinatesLessTheOriginWithQueryGeometry) {
    // A frame that turns 90 degrees about z and moves by (10, 0, 0).
    const WorldFrame frame = frame_of({0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    MeshData opaque = triangle(5);
    // The mesh origin is added before the frame is applied. Vertex 1 is (1001, 0, 0), which the
    // frame takes to (10, 1001, 0); less the model origin (10, 1000, 0) that leaves (0, 1, 0).
    opaque.origin = {1000, 0, 0};
    // Half transparent, so its triangle goes to the other index list and draws no edges, but it
    // still has to appear in the query geometry.
    const MeshData glass = mesh(6, {0, 0, 0, 0, 0, 1, 1, 0, 0}, {0, 1, 2}, {1, 1, 1, 0.5f});
    std::optional<std::array<double, 3>> origin;
    const auto batch = build({&opaque, &glass}, origin, frame);
    ASSERT_TRUE(batch);
    ASSERT_TRUE(origin);
    // The first vertex (0, 0, 0) + (1000, 0, 0) lands at (10, 1000, 0).
    EXPECT_EQ(*origin, (std::array<double, 3>{10, 1000, 0}));
    EXPECT_EQ(batch->vertices[0].position, (Vec3f{0, 0, 0}));
    EXPECT_EQ(batch->vertices[1].position, (Vec3f{0, 1, 0}));
    EXPECT_EQ(batch->vertices[2].position, (Vec3f{-1, 0, 0}));
    // The second mesh has origin 0: it sits 1000 m from the model origin.
    EXPECT_EQ(batch->vertices[3].position, (Vec3f{0, -1000, 0}));
    // The box is taken after the frame and the origin, over both meshes: x = -1 and y = 1 come
    // from the opaque triangle, y = -1000 and z = 1 from the glass.
    EXPECT_EQ(batch->bounds_min, (Vec3f{-1, -1000, 0}));
    EXPECT_EQ(batch->bounds_max, (Vec3f{0, 1, 1}));

    // A given origin is kept.
    std::optional<std::array<double, 3>> given = std::array<double, 3>{0, 0, 0};
    // With the origin given as zero, the first vertex shows its full model frame coordinates
    // instead of starting at (0, 0, 0).
    const auto absolute = build({&opaque}, given, frame);
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->vertices[0].position, (Vec3f{10, 1000, 0}));

    ASSERT_TRUE(batch->query_geometry);
    const auto& q = *batch->query_geometry;
    // Opaque and transparent triangles share this one list, with one slot per triangle. Its
    // indices count the query positions and not the batch's vertices, which matters when batches
    // are merged.
    ASSERT_EQ(q.positions.size(), 6u);
    EXPECT_EQ(q.positions[3], (Vec3f{0, -1000, 0}));
    EXPECT_EQ(q.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(q.triangle_slots, (std::vector<std::uint32_t>{5, 6}));
    // Three pairs, each with the smaller index first, and only from the opaque triangle.
    EXPECT_EQ(batch->edge_indices, (std::vector<std::uint32_t>{0, 1, 0, 2, 1, 2}));
    // A new batch carries no results of later stages: nothing encoded, nothing prepared, group 0
    // and not marked as exact.
    EXPECT_TRUE(std::holds_alternative<packing::NotEncoded>(batch->encoded));
    EXPECT_FALSE(batch->prepared);
    EXPECT_EQ(batch->lod_group, 0u);
    EXPECT_FALSE(batch->exact);
}

TEST(PackingBuild, ABrokenTriangleIsDroppedWholeAndCountedInTheLog) {
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    // Three vertices, so 9 and 3 are both out of range: the second and the fourth triangle go. The
    // next mesh loses 0, 7, 2 and its incomplete tail 1, 2. That makes four dropped, the tail
    // counting as one.
    const MeshData m = mesh(1, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 9, 2, 1, 0, 3, 3, 3});
    const MeshData n = mesh(2, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 7, 2, 0, 1, 2, 1, 2});
    const MeshData o = mesh(3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {2, 1, 0});
    const auto batch = build({&m, &n, &o});
    // Flushed before the file is read, so that a line still waiting to be written cannot be
    // missed.
    logging::flush();
    const std::string log = saves_test::read_file(logging::file());
    // Uninstalled before the first ASSERT on the results, since a failing ASSERT leaves the test
    // at once and would leave the log installed for the tests after it.
    logging::uninstall();
    ASSERT_TRUE(batch);
    // The later triangles keep their corners: nothing shifts.
    EXPECT_EQ(batch->opaque_indices,
              (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0, 3, 4, 5, 8, 7, 6}));
    const std::string line = "native batch build dropped 4 triangle(s)";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // A second search from just behind the first hit must find nothing: the count is summed over
    // the whole build and not reported per mesh or per triangle.
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once";
    // Looks back for the line break before the message, so the level is searched from the start of
    // that line. If the message is in the very first line there is no break and the search starts
    // at 0.
    const auto start = log.rfind('\n', log.find(line));
    EXPECT_NE(log.find("[warning]", start == std::string::npos ? 0 : start), std::string::npos)
        << log;
}

TEST(PackingBuild, FitSamplesFollowTheStrideOverTheWholeBuild) {
    const MeshData a = line_mesh(3001), b = line_mesh(2000);
    const auto batch = build({&a, &b});
    ASSERT_TRUE(batch);
    // 5001 vertices: stride 3, the counter running on across the meshes.
    ASSERT_EQ(batch->fit_samples.size(), 1667u);
    // Sample i is vertex 3i of the whole build. Sample 1000 is vertex 3000, the last of the first
    // mesh; sample 1001 is vertex 3003, which is vertex 2 of the second. Restarting the count at
    // each mesh would give 0 there.
    EXPECT_EQ(batch->fit_samples[1], (Vec3f{3, 0, 0}));
    EXPECT_EQ(batch->fit_samples[1000], (Vec3f{3000, 0, 0}));
    EXPECT_EQ(batch->fit_samples[1001], (Vec3f{2, 0, 0}));
}

TEST(PackingBuild, MergingShiftsIndicesAndTakesOverQueryGeometry) {
    // The target has neither query geometry nor slots, so the first merge shows what is taken over
    // when one side is missing.
    NativeModelBatch target = plain_batch(100, {0, 1, 2});
    target.encoded = packing::NoEncoding{};
    target.lod_group = 9;
    NativeModelBatch source = plain_batch(10, {0, 1, 2}, {0, 1});
    source.transparent_indices = {3, 4, 5};
    source.slots = {4, 4};
    source.fit_samples = {{1, 2, 3}};
    source.exact = true;
    source.bounds_min = {-5, 0, 0};
    source.bounds_max = {0, 7, 0};
    source.query_geometry =
        packing::QueryGeometryLists{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {4}};
    // Copied before the merge, so that the comparison below does not depend on what the merge
    // leaves behind in the source.
    const auto source_query = *source.query_geometry;
    source.lod_group = 3;

    packing::merge_model_batch(target, source);
    EXPECT_EQ(target.vertices.size(), 110u);
    // Each index of the source moves up by the 100 vertices the target had before: 0, 1, 2 become
    // 100, 101, 102. The transparent and the edge list move by the same amount.
    EXPECT_EQ(target.opaque_indices, (std::vector<std::uint32_t>{0, 1, 2, 100, 101, 102}));
    EXPECT_EQ(target.transparent_indices, (std::vector<std::uint32_t>{103, 104, 105}));
    EXPECT_EQ(target.edge_indices, (std::vector<std::uint32_t>{100, 101}));
    // Slots are appended as they stand; a merge does not collapse the repeated 4.
    EXPECT_EQ(target.slots, (std::vector<std::uint32_t>{4, 4}));
    EXPECT_EQ(target.fit_samples, (std::vector<Vec3f>{{1, 2, 3}}));
    EXPECT_TRUE(target.exact);
    // The boxes are joined axis by axis: x runs from the source's -5 to the target's 0.01, and y
    // reaches the source's 7.
    EXPECT_EQ(target.bounds_min, (Vec3f{-5, 0, 0}));
    EXPECT_EQ(target.bounds_max, (Vec3f{100.0f * 1e-4f, 7, 0}));
    ASSERT_TRUE(target.query_geometry);
    // Not shifted, although the target already had 100 vertices: it had no query positions, and
    // these indices count only those.
    EXPECT_EQ(target.query_geometry->indices, source_query.indices);
    EXPECT_EQ(target.query_geometry->positions, source_query.positions);
    // The encoding state and the group stay the target's own; the source's group 3 is lost.
    EXPECT_TRUE(std::holds_alternative<packing::NoEncoding>(target.encoded));
    EXPECT_EQ(target.lod_group, 9u);

    // With both present, the source's triangles shift by the target's query positions.
    NativeModelBatch second = plain_batch(3, {0, 1, 2});
    second.query_geometry =
        packing::QueryGeometryLists{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {2, 1, 0}, {8}};
    packing::merge_model_batch(target, second);
    EXPECT_EQ(target.query_geometry->positions.size(), 6u);
    // The target has three query positions by now, so the source's 2, 1, 0 becomes 5, 4, 3. The
    // triangle slots are only appended.
    EXPECT_EQ(target.query_geometry->indices, (std::vector<std::uint32_t>{0, 1, 2, 5, 4, 3}));
    EXPECT_EQ(target.query_geometry->triangle_slots, (std::vector<std::uint32_t>{4, 8}));
}

// ---------------------------------------------------------------------------------------------
// Crease edges

// Count of the (sorted) pair a-b in an edge list.
std::size_t edge_count(const std::vector<std::uint32_t>& edges, std::uint32_t a, std::uint32_t b) {
    std::size_t n = 0;
    // Finds a pair only if the list stores its smaller index first, which is the form
    // crease_edge_indices returns. The bound i + 1 also covers an empty list without wrapping
    // below zero.
    for (std::size_t i = 0; i + 1 < edges.size(); i += 2)
        if (edges[i] == std::min(a, b) && edges[i + 1] == std::max(a, b)) ++n;
    return n;
}

TEST(PackingCrease, AClosedCubeKeepsItsTwelveEdgesAndNoDiagonal) {
    // Four vertices per face (split for shading: their normals differ), welded by position.
    std::vector<SceneVertex> vertices;
    std::vector<std::uint32_t> triangles;
    // Six faces with four vertices each, 24 in all. Bit 0 of the corner number runs along the next
    // axis and bit 1 along the one after it, so corners 0 and 3 lie across the face and the two
    // triangles share that diagonal.
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const auto base = static_cast<std::uint32_t>(vertices.size());
            for (int corner = 0; corner < 4; ++corner) {
                std::array<float, 3> p{};
                p[axis] = static_cast<float>(side);
                p[(axis + 1) % 3] = static_cast<float>(corner & 1);
                p[(axis + 2) % 3] = static_cast<float>(corner >> 1);
                SceneVertex v = at(p[0], p[1], p[2]);
                // The normals are only markers that differ from face to face. They make the copies
                // of a cube corner unequal as records, so a weld that compared normals would find
                // every face open and keep its outline twice over.
                v.normal = {static_cast<std::int8_t>(axis), static_cast<std::int8_t>(side), 1, 0};
                vertices.push_back(v);
            }
            // Both sides of an axis are wound alike, so one of them faces inward. Neighbouring
            // faces stay at 90 degrees whichever way a normal points, so the result does not
            // depend on it.
            triangles.insert(triangles.end(), {base, base + 1, base + 3, base, base + 3, base + 2});
        }
    }
    const auto edges = packing::crease_edge_indices(vertices, triangles);
    ASSERT_EQ(edges.size(), 24u);
    for (std::size_t i = 0; i < edges.size(); i += 2) {
        const auto& p = vertices[edges[i]].position;
        const auto& q = vertices[edges[i + 1]].position;
        // Two corners of the unit cube that differ in one coordinate form an edge; the ends of a
        // face diagonal differ in two.
        int differing = 0;
        for (int a = 0; a < 3; ++a) differing += p[a] != q[a] ? 1 : 0;
        EXPECT_EQ(differing, 1) << "a box edge, not a diagonal";
        if (i > 0) {
            // Strictly ascending pairs prove two things at once: the list is sorted, and no edge
            // is in it twice.
            EXPECT_LT((std::pair{edges[i - 2], edges[i - 1]}), (std::pair{edges[i], edges[i + 1]}));
        }
    }
}

TEST(PackingCrease, FoldsOpenBoundariesAndSharedEdges) {
    const auto fold = [](float degrees) {
        const float r = degrees * std::numbers::pi_v<float> / 180.0f;
        // Edge 0-1 is the hinge. Vertex 3 starts at y = -1, flat on the far side, and swings up
        // with the angle: at 90 degrees it stands at z = 1, at 170 it lies almost on top of vertex
        // 2.
        return std::vector<SceneVertex>{at(0, 0, 0), at(1, 0, 0), at(0.5f, 1, 0),
                                        at(0.5f, -std::cos(r), std::sin(r))};
    };
    // The second triangle runs the hinge backwards, 1 to 0, so both are wound the same way and the
    // angle between their normals is the fold angle.
    const std::vector<std::uint32_t> pair{0, 1, 2, 1, 0, 3};
    struct Case {
        float degrees;
        std::size_t shared;
    };
    // The hinge is drawn from somewhere between 20 and 45 degrees. At 170 the two planes are only
    // 10 degrees apart again, so a sheet folded back on itself counts as flat and loses the edge.
    for (const Case c : {Case{0, 0}, Case{20, 0}, Case{45, 1}, Case{90, 1}, Case{170, 0}}) {
        const auto edges = packing::crease_edge_indices(fold(c.degrees), pair);
        EXPECT_EQ(edge_count(edges, 0, 1), c.shared) << c.degrees;
        EXPECT_EQ(edges.size(), 8u + 2 * c.shared) << c.degrees; // the four outline edges stay
    }

    // An open square: its outline, not its diagonal.
    const std::vector<SceneVertex> square{at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(0, 1, 0)};
    EXPECT_EQ(packing::crease_edge_indices(square, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}),
              (std::vector<std::uint32_t>{0, 1, 0, 3, 1, 2, 2, 3}));

    // Three faces on one edge keep it, even two of them coplanar.
    auto three = fold(0);
    // All five points lie in z = 0, so no fold angle could keep edge 0-1. It stays because three
    // triangles meet there.
    three.push_back(at(0.5f, 2, 0));
    const auto fan =
        packing::crease_edge_indices(three, std::vector<std::uint32_t>{0, 1, 2, 1, 0, 3, 0, 1, 4});
    EXPECT_EQ(edge_count(fan, 0, 1), 1u);

    // A zero-area triangle gives nothing, not even its boundary.
    const std::vector<SceneVertex> sliver{at(0, 0, 0), at(1, 0, 0), at(2, 0, 0)};
    EXPECT_TRUE(packing::crease_edge_indices(sliver, std::vector<std::uint32_t>{0, 1, 2}).empty());
    // Vertices of different slots at one place are not welded.
    std::vector<SceneVertex> two_slots = square;
    // Vertex 4 repeats vertex 0 under slot 2. The diagonal then has one triangle on 0-2 and
    // another on 4-2, so each is an open boundary and is kept; welded, it would vanish as the flat
    // diagonal of the square did.
    two_slots.push_back(at(0, 0, 0, 2));
    EXPECT_EQ(edge_count(packing::crease_edge_indices(two_slots,
                                                      std::vector<std::uint32_t>{0, 1, 2, 4, 2, 3}),
                         0, 2),
              1u);
}

// ---------------------------------------------------------------------------------------------
// Preparation

packing::UploadPolicy policy(bool crease = true) {
    // Both size limits are far above what these small batches need, so only a test that lowers one
    // of them meets it.
    return {std::uint64_t{1} << 30, std::uint64_t{1} << 27, crease};
}

TEST(PackingPrepare, IndexWidthFollowsTheLargestIndexOfTheListsUploaded) {
    struct Case {
        std::uint32_t largest;
        bool edge_too_large;
        bool crease;
        bool wide;
    };
    // 65,535 is the last index that fits in 16 bits. In the last two rows the opaque indices are
    // small and only an edge index of 70,000 is large: it counts when crease edges are uploaded
    // and is ignored when they are not.
    for (const Case c : {Case{65'535, false, true, false}, Case{65'536, false, true, true},
                         Case{5, true, false, false}, Case{5, true, true, true}}) {
        // 70,001 vertices make 70,000 a valid index, so the width is the only thing under test.
        NativeModelBatch batch =
            plain_batch(70'001, {0, 1, c.largest}, {0, c.edge_too_large ? 70'000u : 1u});
        const auto prepared = packing::prepare_batch(batch, policy(c.crease));
        EXPECT_EQ(prepared.u32_indices, c.wide) << c.largest << " " << c.crease;
        // Three 16-bit indices take 6 bytes and are padded to 8, a multiple of four; three 32-bit
        // ones take 12. One large index in any uploaded list widens all of them, so the last case
        // expects 12 bytes here too.
        EXPECT_EQ(prepared.opaque_index_bytes.size(), c.wide ? 12u : 8u);
        EXPECT_TRUE(prepared.transparent_index_bytes.empty());
        // With crease edges off no edge bytes go up.
        EXPECT_EQ(prepared.edge_index_bytes.size(), c.crease ? (c.wide ? 8u : 4u) : 0u);
        EXPECT_EQ(prepared.policy, policy(c.crease));
        // The spill record is cut by the same width and counts as the upload.
        ASSERT_TRUE(prepared.spill);
        EXPECT_EQ(prepared.spill->index_format == native_residency::IndexFormat::uint32, c.wide);
        EXPECT_EQ(prepared.spill->opaque_index_count, 3u);
        EXPECT_EQ(prepared.spill->edge_index_count, c.crease ? 2u : 0u);
    }
}

TEST(PackingPrepare, AnEncodingWhoseTableCannotBeBoundFallsBackToPlainVertices) {
    native_renderer::vertex::EncodedVertices encoding;
    encoding.bytes.assign(3 * 16, 7);
    // 100 floats are 400 bytes. A limit of 400 still binds the table and 399 does not, so the
    // limit itself is allowed.
    encoding.packed.position_table.assign(100, 1.0f);
    encoding.packed.dictionary = true;
    for (const std::uint64_t limit : {399u, 400u}) {
        NativeModelBatch batch = plain_batch(3, {0, 1, 2});
        // Set by hand, so the test decides which table prepare_batch finds and does not depend on
        // what an encoder would make of three vertices.
        batch.encoded = encoding;
        auto p = policy();
        p.max_storage_buffer_binding_size = limit;
        const auto prepared = packing::prepare_batch(batch, p);
        EXPECT_EQ(prepared.encoded.has_value(), limit == 400u) << limit;
        if (prepared.encoded) {
            EXPECT_EQ(*prepared.encoded, encoding);
        }
        // The cache is taken either way.
        EXPECT_TRUE(std::holds_alternative<packing::NotEncoded>(batch.encoded));
    }
    // NoEncoding is a state of its own beside NotEncoded: here it means that plain vertices go up.
    NativeModelBatch none = plain_batch(3, {0, 1, 2});
    none.encoded = packing::NoEncoding{};
    EXPECT_FALSE(packing::prepare_batch(none, policy()).encoded);
}

TEST(PackingPrepare, ElementFactsAreSortedBySlotWithBoxesAndCounts) {
    NativeModelBatch batch;
    batch.vertices = {at(0, 0, 0, 5),  at(1, 2, 0, 5), at(9, 9, 9, 3),
                      at(-1, 0, 4, 5), at(2, 2, 2, 9), at(3, 3, 3, 3)};
    // A triangle belongs to the slot of its first index. 0, 1, 3 and 1, 3, 0 count for slot 5, and
    // 2, 5, 0 for slot 3, although its last corner has slot 5.
    batch.opaque_indices = {0, 1, 3, 2, 5, 0, 1, 3, 0};
    // 4, 0, 1 counts for slot 9. Index 7 lies past the six vertices, and the single 2 at the end
    // is no full triangle.
    batch.transparent_indices = {4, 0, 1, 7, 0, 1, 2};
    batch.encoded = packing::NoEncoding{}; // the lists are not for an encoder
    const auto facts = packing::prepare_batch(batch, policy()).elements;
    ASSERT_EQ(facts.size(), 3u);
    // After the box come the vertex count and then the triangle count: slot 3 has vertices 2 and 5
    // and one triangle. Vertices count for their slot whether or not a triangle uses them.
    EXPECT_EQ(facts[0], (packing::ElementFact{3, {3, 3, 3}, {9, 9, 9}, 2, 1}));
    EXPECT_EQ(facts[1], (packing::ElementFact{5, {-1, 0, 0}, {1, 2, 4}, 3, 2}));
    // The triangle whose first index is beyond the vertices is skipped; the partial one too.
    EXPECT_EQ(facts[2], (packing::ElementFact{9, {2, 2, 2}, {2, 2, 2}, 1, 1}));
}

// ---------------------------------------------------------------------------------------------
// Chunk bounding and cells

TEST(PackingBounded, ABatchWithinTheLimitsPassesUnchangedWithItsExactFlag) {
    for (const bool exact : {false, true}) {
        NativeModelBatch batch;
        batch.vertices.resize(150'000);
        // x repeats from 0 to 60, so the box stays small and the batch is tested against the
        // counts and not against its extent.
        for (std::size_t k = 0; k < batch.vertices.size(); ++k)
            batch.vertices[k].position = {static_cast<float>(k % 61), 0, 0};
        batch.opaque_indices.resize(300'000);
        for (std::size_t i = 0; i < batch.opaque_indices.size(); ++i)
            batch.opaque_indices[i] = static_cast<std::uint32_t>(i % 150'000);
        batch.bounds_min = {0, 0, 0};
        batch.bounds_max = {60, 0, 0};
        batch.exact = exact;
        batch.lod_group = 12;
        auto result = packing::bounded_model_batches(std::move(batch));
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->size(), 1u);
        EXPECT_EQ((*result)[0].vertices.size(), 150'000u);
        EXPECT_EQ((*result)[0].opaque_indices.size(), 300'000u);
        // A batch that passes keeps its flag and its group as they came. One that is cut comes out
        // with the flag set and the group back at 0, as the next test checks.
        EXPECT_EQ((*result)[0].exact, exact);
        EXPECT_EQ((*result)[0].lod_group, 12u);
    }
}

// One vertex more than the limit sends the batch through the partition: each chunk keeps the
// limits, holds the source's records unchanged, and is exact; only the first carries the fit
// samples and the query geometry; the slots are each chunk's own.
TEST(PackingBounded, OneVertexTooManyCutsTheBatchIntoChunkBatches) {
    NativeModelBatch batch;
    batch.vertices.resize(150'001);
    for (std::size_t k = 0; k < batch.vertices.size(); ++k) {
        // The vertices fall on 61 by 3 places, so thousands share each one. Slots 0 to 4 lie below
        // x = 30 and 10 to 16 from there on, so which slots a chunk should list depends on where
        // it lies.
        batch.vertices[k].position = {static_cast<float>(k % 61), static_cast<float>(k % 3), 0};
        batch.vertices[k].slot = static_cast<std::uint32_t>(k % 61 < 30 ? k % 5 : 10 + k % 7);
        // The low byte of the vertex number tells many vertices at the same place apart, so the
        // comparison at the end would notice a wrong record.
        batch.vertices[k].color = {static_cast<std::uint8_t>(k), 1, 2, 255};
    }
    batch.opaque_indices.resize(300'000);
    // The modulus is one less than the vertex count, so no triangle uses vertex 150,000.
    for (std::size_t i = 0; i < batch.opaque_indices.size(); ++i)
        batch.opaque_indices[i] = static_cast<std::uint32_t>(i % 150'000);
    batch.transparent_indices = {5, 6, 7};
    batch.edge_indices = {0, 1};
    batch.bounds_min = {0, 0, 0};
    batch.bounds_max = {60, 2, 0};
    batch.fit_samples = {{1, 2, 3}, {4, 5, 6}};
    batch.query_geometry = packing::QueryGeometryLists{{{0, 0, 0}}, {0, 0, 0}, {1}};
    batch.lod_group = 12;
    // The batch is moved away below, so the expected values have to come from a copy.
    const NativeModelBatch source = batch;

    // The counter is global and other tests may have raised it, so only its difference is checked.
    const auto split_before = native_chunks::SPLIT_INPUTS.load();
    auto result = packing::bounded_model_batches(std::move(batch));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(native_chunks::SPLIT_INPUTS.load(), split_before + 1);
    ASSERT_GE(result->size(), 2u);

    std::size_t triangles = 0, transparent = 0, edges = 0;
    for (std::size_t i = 0; i < result->size(); ++i) {
        const NativeModelBatch& b = (*result)[i];
        EXPECT_TRUE(b.exact) << i;
        EXPECT_EQ(b.lod_group, 0u) << i;
        EXPECT_FALSE(b.prepared) << i;
        EXPECT_TRUE(std::holds_alternative<packing::NotEncoded>(b.encoded)) << i;
        EXPECT_EQ(b.fit_samples, i == 0 ? source.fit_samples : std::vector<Vec3f>{}) << i;
        EXPECT_EQ(b.query_geometry.has_value(), i == 0) << i;
        EXPECT_LE(b.vertices.size(), native_chunks::MAX_CHUNK_VERTICES) << i;
        EXPECT_LE(b.opaque_indices.size() + b.transparent_indices.size(),
                  3 * native_chunks::MAX_CHUNK_TRIANGLES)
            << i;
        // The set gives each slot once in ascending order, and b.slots has to equal that. This
        // differs from a freshly built batch, whose list follows the meshes and may repeat.
        std::set<std::uint32_t> slots;
        for (const SceneVertex& v : b.vertices) {
            slots.insert(v.slot);
            for (int a = 0; a < 3; ++a) {
                EXPECT_GE(v.position[a], b.bounds_min[a]);
                EXPECT_LE(v.position[a], b.bounds_max[a]);
            }
        }
        EXPECT_EQ(b.slots, std::vector<std::uint32_t>(slots.begin(), slots.end())) << i;
        // Each list must count within its own chunk. An index left in the source's numbering would
        // run past the end of a smaller vertex list.
        for (const auto* list : {&b.opaque_indices, &b.transparent_indices, &b.edge_indices})
            for (const std::uint32_t k : *list) ASSERT_LT(k, b.vertices.size());
        triangles += b.opaque_indices.size() / 3;
        transparent += b.transparent_indices.size() / 3;
        edges += b.edge_indices.size() / 2;
    }
    // 300,000 indices are 100,000 triangles. Together with the single transparent triangle and the
    // single edge, the sums show that the cut neither loses nor doubles anything.
    EXPECT_EQ(triangles, 100'000u);
    EXPECT_EQ(transparent, 1u);
    EXPECT_EQ(edges, 1u);
    // The transparent chunk comes last and holds the source's records of vertices 5, 6 and 7.
    const NativeModelBatch& last = result->back();
    ASSERT_EQ(last.transparent_indices.size(), 3u);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(last.vertices[last.transparent_indices[c]], source.vertices[5 + c]);
    EXPECT_EQ(result->front().query_geometry->triangle_slots,
              source.query_geometry->triangle_slots);
}

TEST(PackingBounded, TheLegacySwitchPassesAnOversizedBatchWhole) {
    for (const char* value : {"1", "0", "true"}) {
        ScopedEnv scoped("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", value);
        NativeModelBatch batch = plain_batch(4, {0, 1, 2});
        // Vertex 3 belongs to no triangle but stretches the box to 500. Four vertices are far
        // below the count limits, so the extent alone causes the cut.
        batch.vertices[3].position = {500, 0, 0};
        batch.bounds_max = {500, 0, 0};
        auto result = packing::bounded_model_batches(std::move(batch));
        ASSERT_TRUE(result) << value << ": " << result.error();
        const bool legacy = std::string_view(value) == "1";
        // Cut: the triangle's cell and the lone vertex's cell 500 m away.
        ASSERT_EQ(result->size(), legacy ? 1u : 2u) << value;
        EXPECT_EQ((*result)[0].vertices.size(), legacy ? 4u : 3u) << value;
    }
}

TEST(PackingBounded, BrokenBatchesAreRefusedWithTheirTexts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        NativeModelBatch batch;
        std::string error;
    };
    std::vector<Case> cases;
    {
        NativeModelBatch b = plain_batch(3, {0, 1, 2});
        // The box set by plain_batch stays finite, so the check has to look at the vertices
        // themselves.
        b.vertices[1].position[2] = nan;
        cases.push_back({"nan", std::move(b), "Non-finite native chunk position"});
    }
    {
        NativeModelBatch b = plain_batch(3, {0, 1, 2});
        b.vertices[2].position[0] = inf;
        cases.push_back({"inf", std::move(b), "Non-finite native chunk position"});
    }
    cases.push_back(
        {"odd edges", plain_batch(3, {0, 1, 2}, {0, 1, 2}), "Invalid native chunk topology"});
    cases.push_back({"partial", plain_batch(3, {0, 1, 2, 0}), "Invalid native chunk topology"});
    // With three vertices, 3 is the first index out of range.
    cases.push_back({"out of range", plain_batch(3, {0, 1, 3}), "Invalid native chunk topology"});
    cases.push_back(
        {"edge out of range", plain_batch(3, {0, 1, 2}, {0, 3}), "Invalid native chunk topology"});
    {
        // There are no opaque indices here, so the incomplete transparent list must be noticed by
        // itself.
        NativeModelBatch b = plain_batch(3, {});
        b.transparent_indices = {0, 1};
        cases.push_back({"partial transparent", std::move(b), "Invalid native chunk topology"});
    }
    for (auto& c : cases) {
        const auto result = packing::bounded_model_batches(std::move(c.batch));
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

// A position that is not a number serves as the probe: it comes through only if the switch skips
// the checks, and otherwise gives the refusal text.
TEST(PackingBounded, TheLegacySwitchPassesAnythingButOnlyForExactlyOne) {
    const auto nan_batch = [] {
        NativeModelBatch b = plain_batch(3, {0, 1, 2});
        b.vertices[0].position[0] = std::numeric_limits<float>::quiet_NaN();
        return b;
    };
    {
        ScopedEnv legacy("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", "1");
        const auto result = packing::bounded_model_batches(nan_batch());
        ASSERT_TRUE(result);
        ASSERT_EQ(result->size(), 1u);
        EXPECT_TRUE(std::isnan((*result)[0].vertices[0].position[0]));
    }
    // A zero, a word, a leading space and an empty value all leave the checks on; the value is
    // compared as it stands, without trimming.
    for (const char* value : {"0", "true", " 1", ""}) {
        ScopedEnv legacy("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", value);
        const auto result = packing::bounded_model_batches(nan_batch());
        ASSERT_FALSE(result) << value;
        EXPECT_EQ(result.error(), "Non-finite native chunk position");
    }
}

TEST(PackingCells, TheCellSizeIsReadAtEveryCall) {
    struct Case {
        std::optional<std::string> value;
        float size;
    };
    // Text that is not wholly a number falls back to 32, including a number with something behind
    // it such as "7 m". A negative value or NaN does parse and becomes 0, not the default.
    const std::vector<Case> cases{{std::nullopt, 32.0f}, {"-5", 0.0f},     {"12.5", 12.5f},
                                  {"text", 32.0f},       {"", 32.0f},      {"NaN", 0.0f},
                                  {"+4", 4.0f},          {"1e3", 1000.0f}, {"7 m", 32.0f}};
    for (const auto& c : cases) {
        ScopedEnv cell("QUOVIX_NATIVE_RENDERER_CHUNK_CELL", c.value);
        EXPECT_EQ(packing::chunk_cell_size(), c.size) << c.value.value_or("(unset)");
    }
}

TEST(PackingCells, AMeshFallsIntoTheCellOfItsBoxCentre) {
    struct Case {
        float x;
        std::int32_t cell;
    };
    // The centre is divided by 32 and rounded down, not towards zero: -0.1 belongs to cell -1. The
    // lower border is part of a cell, so 32.0 opens cell 1.
    for (const Case c : {Case{-0.1f, -1}, Case{31.99f, 0}, Case{32.0f, 1}, Case{0, 0}}) {
        // The box from x - 1 to x + 1 has its centre at x.
        const MeshData m = mesh(1, {c.x - 1, 0, 0, c.x + 1, 5, 40, c.x, 0, 0}, {0, 1, 2});
        // The box is 40 high, more than a cell, but its centre at z = 20 keeps it in cell 0.
        const auto cell = packing::chunk_cell_in_frame(m, WorldFrame::identity(), 32.0f);
        EXPECT_EQ(cell, (std::array<std::int32_t, 3>{c.cell, 0, 0})) << c.x;
    }
    // The mesh origin and the frame count; the model origin does not.
    MeshData far = mesh(1, {0, 0, 0}, {0, 0, 0});
    // x = 100 gives 100 / 32 = 3.125 and so cell 3; the frame lowers z to -64, which is cell -2
    // exactly.
    far.origin = {100, 0, 0};
    const WorldFrame lifted = frame_of({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -64, 0, 0, 0, 1});
    EXPECT_EQ(packing::chunk_cell_in_frame(far, lifted, 32.0f),
              (std::array<std::int32_t, 3>{3, 0, -2}));
    // No complete triple: cell 0.
    EXPECT_EQ(packing::chunk_cell_in_frame(mesh(1, {5, 5}, {}), lifted, 32.0f),
              (std::array<std::int32_t, 3>{0, 0, 0}));
    // A cell size of 0 saturates.
    const MeshData spread = mesh(1, {1, -1, 0}, {0, 0, 0});
    // The centre (1, -1, 0) divided by 0 gives plus infinity, minus infinity and NaN. They end as
    // the largest integer, the smallest and 0.
    EXPECT_EQ(packing::chunk_cell_in_frame(spread, WorldFrame::identity(), 0.0f),
              (std::array<std::int32_t, 3>{std::numeric_limits<std::int32_t>::max(),
                                           std::numeric_limits<std::int32_t>::min(), 0}));
}

// ---------------------------------------------------------------------------------------------
// Fit samples and robust bounds

TEST(PackingFit, OneEngineBatchGivesAtMost2048EvenlySpreadSamples) {
    struct Case {
        std::vector<std::size_t> meshes;
        std::size_t samples;
    };
    // The stride is the vertex count over 2048, rounded up. One vertex above 2048 makes it 2 and
    // halves the samples to 1025; 100,000 vertices give stride 49 and 2041 samples.
    for (const Case& c : {Case{{2048}, 2048}, Case{{2049}, 1025}, Case{{3001, 2000}, 1667},
                          Case{{100'000}, 2041}, Case{{}, 0}}) {
        std::vector<MeshData> meshes;
        for (std::size_t n : c.meshes) meshes.push_back(line_mesh(n));
        const auto samples =
            packing::run_fit_samples_in_frame(meshes, {0, 0, 0}, WorldFrame::identity());
        EXPECT_EQ(samples.size(), c.samples);
        EXPECT_LE(samples.size(), 2048u);
    }

    // Skipped kinds and meshes without indices take no part; the counter runs across meshes.
    std::vector<MeshData> meshes;
    meshes.push_back(line_mesh(3001));
    meshes.push_back(line_mesh(500));
    meshes.back().kind = 1;
    meshes.push_back(line_mesh(500));
    meshes.back().indices.clear();
    meshes.push_back(line_mesh(2000));
    // Sample 1001 is vertex 2 of this mesh: 2 plus its origin 1000, plus 5 from the frame, less
    // the model origin 1000, is 7. Had the two skipped meshes been counted, the sample would fall
    // on another vertex.
    meshes.back().origin = {1000, 0, 0};
    const WorldFrame moved = frame_of({1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const auto samples = packing::run_fit_samples_in_frame(meshes, {1000, 0, 0}, moved);
    ASSERT_EQ(samples.size(), 1667u);
    EXPECT_EQ(samples[0], (Vec3f{-995, 0, 0}));
    EXPECT_EQ(samples[1000], (Vec3f{2005, 0, 0}));
    EXPECT_EQ(samples[1001], (Vec3f{7, 0, 0}));
}

std::vector<packing::FitElement> building(int count) {
    std::vector<packing::FitElement> elements;
    for (int i = 0; i < count; ++i) {
        const float x = static_cast<float>(i % 10) * 3.0f;
        const float y = static_cast<float>(i / 10) * 3.0f;
        // Boxes of 2 by 2 by 3 on a grid with spacing 3, ten to a row. The weight is the box
        // diagonal: the root of 4 + 4 + 9.
        elements.push_back({{x, y, 0}, {x + 2, y + 2, 3}, std::sqrt(17.0f)});
    }
    return elements;
}

TEST(PackingFit, AFarAwayElementIsLeftOutOfTheRobustBox) {
    auto elements = building(40);
    elements.push_back({{5000, 0, 0}, {5002, 2, 3}, std::sqrt(17.0f)});
    const auto bounds = packing::robust_element_bounds(elements);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->excluded, 1u);
    EXPECT_EQ(bounds->min, (Vec3f{0, 0, 0}));
    // Four rows of ten: x ends at 9 * 3 + 2 = 29 and y at 3 * 3 + 2 = 11. The far element has the
    // same weight as the others, so its place alone puts it out.
    EXPECT_EQ(bounds->max, (Vec3f{29, 11, 3}));
}

TEST(PackingFit, TwoEqualClustersFarApartAreBothKept) {
    auto elements = building(20);
    for (auto e : building(20)) {
        e.lo[0] += 1000;
        e.hi[0] += 1000;
        elements.push_back(e);
    }
    const auto bounds = packing::robust_element_bounds(elements);
    ASSERT_TRUE(bounds);
    // Each cluster holds half of the weight, so neither counts as stray, although the gap between
    // them is far wider than either.
    EXPECT_EQ(bounds->excluded, 0u);
    EXPECT_EQ(bounds->min, (Vec3f{0, 0, 0}));
    EXPECT_EQ(bounds->max, (Vec3f{1029, 5, 3}));
}

TEST(PackingFit, TooFewWeightlessOrNonFiniteElementsGiveNoRobustBox) {
    const auto two = building(2);
    EXPECT_FALSE(packing::robust_element_bounds(two));
    auto weightless = building(5);
    for (auto& e : weightless) e.weight = 0;
    EXPECT_FALSE(packing::robust_element_bounds(weightless));
    auto endless = building(5);
    // One infinite corner in one of five elements is enough to give up the robust box altogether;
    // the element is not just left out.
    endless[2].hi[1] = inf;
    EXPECT_FALSE(packing::robust_element_bounds(endless));
    EXPECT_TRUE(packing::robust_element_bounds(building(3)));
}

// ---------------------------------------------------------------------------------------------
// The model frame

TEST(WorldFrameBasis, ARigidFrameIsTakenWithItsInverse) {
    // The matrix is given by rows, so the shift 10, 20, 30 is the last number of each row. The
    // point (1, 0, 0) turns to (0, 1, 0) and is then moved to (10, 21, 30).
    const auto taken = WorldFrame::from_basis({0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1});
    ASSERT_TRUE(taken);
    const WorldFrame& turned = *taken;
    EXPECT_EQ(turned.apply({1, 0, 0}), (std::array<double, 3>{10, 21, 30}));
    EXPECT_EQ(turned.basis(1), (std::array<double, 3>{-1, 0, 0}));
    // The inverse undoes the forward matrix.
    const auto& inv = turned.inverse;
    const std::array<double, 3> p{10, 21, 30};
    // The stored inverse is read by columns: elements 0, 4, 8 and 12 form its first row, and its
    // shift is in 12 to 14. Mapping (10, 21, 30) back has to give (1, 0, 0).
    EXPECT_NEAR(inv[0] * p[0] + inv[4] * p[1] + inv[8] * p[2] + inv[12], 1, 1e-12);
    EXPECT_NEAR(inv[1] * p[0] + inv[5] * p[1] + inv[9] * p[2] + inv[13], 0, 1e-12);
    EXPECT_NEAR(inv[2] * p[0] + inv[6] * p[1] + inv[10] * p[2] + inv[14], 0, 1e-12);
    EXPECT_TRUE(WorldFrame::from_basis(WorldFrame::identity().forward));
}

TEST(WorldFrameBasis, AnythingButARigidRightHandedFrameIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The mirrored matrix has unit axes at right angles like a rotation; only its determinant of
    // -1 gives it away.
    const std::vector<std::array<double, 16>> refused{
        {1, 0.1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, // not orthogonal
        {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // mirrored
        {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1},   // scaled
        {1, 0, 0, nan, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, // not finite
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1},   // projective row
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2},
    };
    for (const auto& rows : refused) {
        const auto frame = WorldFrame::from_basis(rows);
        ASSERT_FALSE(frame);
        // Every cause gives the same text, so a caller cannot tell from it what was wrong with the
        // matrix.
        EXPECT_EQ(frame.error(), "invalid IFC mesh world frame");
    }
    // Within the tolerance is still rigid.
    EXPECT_TRUE(WorldFrame::from_basis({1, 5e-7, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

// ---------------------------------------------------------------------------------------------
// Transfer ranges, spill records and the query geometry

TEST(ResidencyRanges, RangesHoldAtMostTheCountAndTheBytesButAnItemAlone) {
    using native_residency::IndexRange;
    struct Case {
        std::vector<std::uint64_t> sizes;
        std::uint64_t max_bytes;
        std::uint64_t max_count;
        std::vector<IndexRange> ranges;
    };
    // 5 + 5 reaches the 10 bytes exactly and still fits; the third item opens a new range. An item
    // of 20 is sent alone and not refused. The 1030 empty items are cut by the count of 1024. In
    // the last row a plain 64-bit sum would wrap to 0 and seem to fit.
    std::vector<Case> cases{
        {{5, 5, 5}, 10, 8, {{0, 2}, {2, 3}}},
        {{20, 1}, 10, 8, {{0, 1}, {1, 2}}},
        {{}, 10, 8, {}},
        {std::vector<std::uint64_t>(1030, 0), 8'388'608, 1024, {{0, 1024}, {1024, 1030}}},
        {{1, 20, 1}, 10, 8, {{0, 1}, {1, 2}, {2, 3}}},
        {{UINT64_MAX, 1}, 10, 8, {{0, 1}, {1, 2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(native_residency::transport_ranges(c.sizes, c.max_bytes, c.max_count), c.ranges)
            << c.sizes.size();
}

TEST(ResidencyRanges, ThePreparedRecordReadsBackUnderItsChecksum) {
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    const std::array<std::span<const std::uint8_t>, 1> sections{bytes};
    const auto written = native_renderer::residency::spill_write(sections);
    ASSERT_TRUE(written);
    // The reader is told the length it should find, here the three bytes that were written.
    const auto back = native_residency::spill_read(*written, bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
    // The record checksum does not depend on how the bytes are cut into sections.
    const std::vector<std::uint8_t> a{1}, b{2, 3};
    const std::array<std::span<const std::uint8_t>, 2> parts{a, b};
    // One section of 1, 2, 3 and the two sections 1 and 2, 3 hold the same bytes in the same
    // order, so the sums must agree.
    EXPECT_EQ(native_residency::checksum(parts), native_residency::checksum(sections));
    EXPECT_NE(native_residency::checksum(parts), native_residency::checksum({}));
}

TEST(QueryGeometry, TheBoxAndTheBytesOfABatchGeometry) {
    const auto empty = BatchGeometry::build({}, {}, {});
    // The empty box is turned inside out, so the first point merged into it by minimum and maximum
    // replaces both corners.
    EXPECT_EQ(empty.bounds.min, (Vec3f{inf, inf, inf}));
    EXPECT_EQ(empty.bounds.max, (Vec3f{-inf, -inf, -inf}));
    EXPECT_EQ(empty.cpu_bytes(), 0u);

    auto g = BatchGeometry::build({{1, 2, 3}, {-1, 5, 0}, {0, 0, 9}}, {0, 1, 2, 2, 1, 0}, {4, 4});
    EXPECT_EQ(g.bounds.min, (Vec3f{-1, 0, 0}));
    EXPECT_EQ(g.bounds.max, (Vec3f{1, 5, 9}));
    EXPECT_EQ(g.indices.size(), 6u);
    EXPECT_EQ(g.slots, (std::vector<std::uint32_t>{4, 4}));
    // Three positions of 12 bytes, six indices and two slots of 4 bytes each: 36 + 24 + 8 = 68.
    EXPECT_EQ(g.cpu_bytes(), 12u * 3 + 4u * 6 + 4u * 2);
    // The lazy parts count once they are made: one leaf node over two references, two masks.
    EXPECT_EQ(g.bvh().nodes.size(), 1u);
    EXPECT_EQ(g.edge_masks().size(), 2u);
    // Both accessors have to be called before this: the 42 extra bytes, 110 in all, count only
    // once the tree and the masks exist.
    EXPECT_EQ(g.cpu_bytes(), 12u * 3 + 4u * 6 + 4u * 2 + 2 + 32 * 1 + 4 * 2);
}

TEST(PackingPolicy, ThePublishedPolicyIsReadBackAsACopy) {
    // The policy is shared by the whole process, so the value found here is put back at the end
    // for the tests that follow.
    const auto before = packing::upload_policy();
    packing::publish_upload_policy(policy(false));
    EXPECT_EQ(packing::upload_policy(), policy(false));
    // Publishing nothing clears the policy; the one set before it does not live on.
    packing::publish_upload_policy(std::nullopt);
    EXPECT_FALSE(packing::upload_policy());
    // The checks above use EXPECT, so this line runs even when one of them fails.
    packing::publish_upload_policy(before);
}

} // namespace
} // namespace quovix::packing_test
