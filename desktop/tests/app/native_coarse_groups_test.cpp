// Far detail levels pooled into coarse groups on the recording fake: the pool limit and when a
// pool goes up, the placeholders and the buffers a group gets, pools that never become groups,
// the groups' parts through model removals (a seeded property run), the drawn ranges of the
// frame and of the pick pass, and the groups a real model ends with.
#include "../support/env_support.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_residency/stats.hpp"
#include "../support/native_upload_support.hpp"
#include "../support/packing_bridge.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

namespace quovix::native_renderer::upload_test {
namespace {

namespace cmd = gpu::cmd;
namespace mc = model_command;

// Tests build a batch and look up its pool from the same constant, because pools are told apart by
// the exact value of the threshold.
constexpr float FINE = 0.1f;
constexpr float MIDDLE = 0.3f;

// Gives the level half of the pool key {model, level}. The key holds the float's bit pattern, so
// two thresholds that differ in the last bit alone would name two different pools.
std::uint32_t bits(float threshold) {
    return std::bit_cast<std::uint32_t>(threshold);
}

// A far level of `lod_group` made of boxes.
NativeModelBatch far_level(const std::vector<BoxSpec>& boxes, float threshold, bool edges = false,
                           std::uint64_t lod_group = 7) {
    NativeModelBatch b = batch_of(boxes, edges);
    // A threshold above zero is what sends a batch to a pool. Full-detail batches in these tests
    // go through the same add_model_batch call and leave it unset.
    b.lod_threshold = threshold;
    b.lod_group = lod_group;
    return b;
}

// A far level of exactly this many vertices and indices (all naming vertex 0): only the sizes
// matter to the pool limit.
NativeModelBatch sized_level(std::size_t vertices, std::size_t opaque, std::size_t edges) {
    // The vertices are value-initialised and every index is 0, so a triangle here has no area. The
    // bounds are therefore set by hand instead of being taken from the positions. A caller asking
    // for indices must also ask for at least one vertex, or index 0 would name nothing.
    NativeModelBatch b;
    b.vertices.resize(vertices);
    b.opaque_indices.assign(opaque, 0);
    b.edge_indices.assign(edges, 0);
    b.bounds_min = {0, 0, 0};
    b.bounds_max = {1, 1, 1};
    b.lod_threshold = FINE;
    b.lod_group = 3;
    return b;
}

// Flattens the newest submission into one list, keeping the order of its command buffers and of
// the commands in them. It must be read right after the render or pick under test, since a later
// submission takes its place. With nothing submitted the result is empty.
std::vector<cmd::Command> commands_of_last_submission(const gpu::fake::Journal& j) {
    std::vector<cmd::Command> out;
    if (j.submissions.empty()) return out;
    for (const auto& buffer : j.submissions.back())
        out.insert(out.end(), buffer.commands.begin(), buffer.commands.end());
    return out;
}

// The indexed draws made while `index_buffer` was bound, with the format it was bound with.
struct BoundDraws {
    std::vector<cmd::DrawIndexed> draws;
    std::set<gpu::IndexFormat> formats;
};
// Walks the commands as a small state machine: binding an index buffer decides whether the draws
// after it count, until the next binding or the next render pass. A buffer is recognised by its
// id, so draws from the scene's other index buffers in the same frame are left out.
BoundDraws draws_from(const std::vector<cmd::Command>& commands, gpu::Buffer index_buffer) {
    BoundDraws out;
    bool bound = false;
    for (const cmd::Command& c : commands) {
        if (const auto* set = std::get_if<cmd::SetIndexBuffer>(&c)) {
            bound = set->buffer.id == index_buffer.id;
            // The format is noted at the binding and not at the draw, so a binding that no draw
            // follows still shows up in the set.
            if (bound) out.formats.insert(set->format);
        } else if (const auto* draw = std::get_if<cmd::DrawIndexed>(&c); draw && bound) {
            out.draws.push_back(*draw);
        } else if (std::holds_alternative<cmd::BeginRenderPass>(c)) {
            // An index buffer binding does not carry over into a new render pass. Without this
            // reset, a draw in the next pass made before any binding would be credited to the old
            // buffer.
            bound = false;
        }
    }
    return out;
}

template <class T>
std::vector<T> contents_as(const gpu::Device& d, gpu::Buffer buffer) {
    // Copies the raw bytes into typed elements instead of casting the pointer, which avoids
    // alignment and aliasing trouble. T must be trivially copyable, and leftover bytes that do not
    // fill a whole element are dropped. An empty buffer skips the copy, as its data pointers may
    // be null.
    const std::vector<std::byte> bytes = gpu::fake::buffer_contents(d, buffer);
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

class NativeCoarseGroups : public UploadFixture {
protected:
    // Opens the renderer, then publishes the device policy again with the wanted buffer size. Call
    // it before pooling anything, because that size sets the pool limit: 2048 gives a limit of
    // 1024 bytes. A failed open returns null, which every test asserts on first.
    NativeRenderer* open_with(bool crease, std::uint64_t max_buffer) {
        NativeRenderer* r = open(plain_layout(800, 600), crease);
        if (r == nullptr) return nullptr;
        packing::UploadPolicy policy = device_policy(crease);
        policy.max_buffer_size = max_buffer;
        packing::publish_upload_policy(policy);
        return r;
    }
    // Starts a model by handing the command straight to the renderer, with the queue epoch read at
    // the time of the call. Some tests leave this out and add batches under a bare model id.
    void begin(std::uint32_t model) {
        renderer_->handle_model_command(
            mc::Begin{.path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model});
    }
    void pool(std::uint32_t model, NativeModelBatch b) {
        renderer_->add_model_batch(model, std::move(b));
    }
    // Finds the journal's record of a buffer by id. A record stays in the journal after its buffer
    // is destroyed, so tests can read the destroyed flag of a buffer whose group no longer exists.
    // An id that was never recorded gives null.
    const gpu::fake::Made<gpu::BufferDesc>* made(gpu::Buffer b) const {
        for (const auto& m : journal().buffers)
            if (m.id == b.id) return &m;
        return nullptr;
    }
};

// ---- pooling and the pool limit ------------------------------------------------------------

TEST_F(NativeCoarseGroups, AFarLevelBecomesABufferlessPlaceholderAndRecordsNothingElse) {
    // A maximum of 1 GiB puts the limit at the 64 MiB cap, so pools of a few boxes go up only when
    // a test flushes them.
    NativeRenderer* r = open_with(false, std::uint64_t{1} << 30);
    ASSERT_NE(r, nullptr);
    begin(model_);
    // These counters are shared by the whole process and may already be above zero from earlier
    // tests. The snapshots are taken after Begin, so the later comparisons measure pooling alone.
    const std::uint64_t uploads = native_chunks::UPLOADS.load();
    const std::uint64_t batches_added = BATCHES_ADDED.load();
    const std::size_t buffers = journal().buffers.size();
    const std::uint64_t next_packet = packing::NEXT_PACKET.load();
    const std::uint64_t entities = r->entity_total();

    pool(model_, far_level({{{0, 0, 0}, {2, 4, 4}, slot(1)}}, FINE, false, 41));
    // Group 0 stands for a batch without a group number. The renderer must give it a fresh packet
    // id, which is at least the NEXT_PACKET value read above.
    NativeModelBatch unnumbered = far_level({{{1, 1, 1}, {2, 2, 2}, slot(2)}}, FINE, false, 0);
    pool(model_, std::move(unnumbered));

    ASSERT_EQ(r->batches().size(), 2u);
    const NativeGpuBatch& p = r->batches()[0];
    EXPECT_FALSE(p.vertex_buffer);
    EXPECT_FALSE(p.spill);
    EXPECT_FALSE(p.position_decode);
    EXPECT_TRUE(std::ranges::none_of(p.indices, [](gpu::Buffer b) { return bool(b); }));
    EXPECT_EQ(p.payload_bytes, 0u);
    EXPECT_EQ(p.index_format, gpu::IndexFormat::uint32);
    EXPECT_EQ(p.centre, (Vec3{1, 2, 2}));
    // The box measures 2 by 4 by 4, so its diagonal is sqrt(4 + 16 + 16) = 6 and the radius is 3,
    // around the centre (1, 2, 2).
    EXPECT_FLOAT_EQ(p.radius, 3.0f) << "half the diagonal, no error term";
    EXPECT_EQ(p.lod_group, 41u);
    EXPECT_EQ(p.model_id, model_);
    EXPECT_EQ(p.lod_threshold, FINE);
    EXPECT_TRUE(p.near);
    EXPECT_TRUE(p.visible);
    // A new placeholder starts hidden and not wanted. It is near and visible, so the level choice
    // alone keeps it from being drawn.
    EXPECT_TRUE(p.lod_hidden);
    EXPECT_FALSE(p.lod_wanted);
    EXPECT_FALSE(p.coarse_covered);
    EXPECT_GE(r->batches()[1].lod_group, next_packet) << "a fresh packet id for group 0";

    EXPECT_EQ(journal().buffers.size(), buffers) << "nothing reaches the GPU while pooled";
    EXPECT_EQ(native_chunks::UPLOADS.load(), uploads);
    EXPECT_EQ(BATCHES_ADDED.load(), batches_added);
    EXPECT_EQ(r->models().at(model_).gpu_bytes, 0u);
    EXPECT_FALSE(r->scene_box()) << "no bounds from far levels";
    EXPECT_EQ(r->entity_total(), entities) << "no entities registered";
    ASSERT_EQ(r->pending_coarse().size(), 1u);
    const PendingCoarse& pending = r->pending_coarse().at({model_, bits(FINE)});
    ASSERT_EQ(pending.parts.size(), 2u);
    EXPECT_EQ(pending.parts[1].batch_index, 1u);
    EXPECT_EQ(pending.parts[1].opaque_start, 36u);
    // The first box fills vertices 0 to 7 and indices 0 to 35. Entry 36 is thus the second box's
    // first index, moved from 0 to 8 to point past the first box's vertices.
    EXPECT_EQ(pending.opaque_indices[36], 8u) << "the second batch's indices follow its vertices";
}

// One first batch and one second batch for the same pool, with the sizes that decide whether the
// second still fits. The first batch has no edges, so there is no count for them.
struct LimitCase {
    const char* name;
    std::uint64_t max_buffer;
    bool crease;
    std::size_t first_vertices, first_indices;
    std::size_t second_vertices, second_indices, second_edges;
    bool flushes;
};
// GoogleTest finds this function by argument-dependent lookup and prints the case's name with it.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeCoarseLimit : public NativeCoarseGroups,
                          public ::testing::WithParamInterface<LimitCase> {};

// Sizes are 24 a vertex and 4 an index; the limit is min(max buffer / 2, 64 MiB).
TEST_P(NativeCoarseLimit, APoolGoesUpBeforeItWouldPassTheLimit) {
    const LimitCase& c = GetParam();
    NativeRenderer* r = open_with(c.crease, c.max_buffer);
    ASSERT_NE(r, nullptr);
    // No Begin is sent here: a pool needs only a model id and a level.
    pool(model_, sized_level(c.first_vertices, c.first_indices, 0));
    EXPECT_TRUE(r->coarse_groups().empty()) << "a key's first batch never flushes";
    pool(model_, sized_level(c.second_vertices, c.second_indices, c.second_edges));

    // The lookup holds in both outcomes, since at() throws for a missing key. Either both batches
    // are still waiting, or the first has gone up and the same key already holds the second.
    const PendingCoarse& pending = r->pending_coarse().at({model_, bits(FINE)});
    if (!c.flushes) {
        EXPECT_TRUE(r->coarse_groups().empty());
        EXPECT_EQ(pending.parts.size(), 2u);
        return;
    }
    ASSERT_EQ(r->coarse_groups().size(), 1u);
    const CoarseModelGroup& g = r->coarse_groups()[0];
    ASSERT_EQ(g.parts.size(), 1u);
    EXPECT_EQ(g.parts[0].batch_index, 0u);
    // The group's bytes are those of the first batch alone. The batch that would have passed the
    // limit must not be part of the group it pushed out.
    EXPECT_EQ(g.payload_bytes, c.first_vertices * 24 + c.first_indices * 4);
    // The next pool starts afresh: its part at 0 in every list, its indices from vertex 0.
    ASSERT_EQ(pending.parts.size(), 1u);
    const CoarsePart& next = pending.parts[0];
    EXPECT_EQ(next.batch_index, 1u);
    EXPECT_EQ(next.opaque_start, 0u);
    EXPECT_EQ(next.blended_start, 0u);
    EXPECT_EQ(next.edge_start, 0u);
    EXPECT_EQ(pending.vertices.size(), c.second_vertices);
    // The second batch's indices were rebased onto an empty vertex list and so stay 0. Had the old
    // vertex count been kept, they would start at 80 in the small cases.
    EXPECT_TRUE(
        std::ranges::all_of(pending.opaque_indices, [](std::uint32_t i) { return i == 0; }));
}

// The cases with BIG land on either side of this cap. A second batch of 1 vertex, 3 indices and 4
// edge indices adds 24 + 12 + 16 = 52 bytes and reaches 67,108,864 exactly, which still fits. Two
// more edge indices go 8 bytes over.
constexpr std::uint64_t MIB64 = std::uint64_t{64} << 20;
// 2,796,200 vertices and 3 indices: 67,108,812 bytes, 52 below 64 MiB.
constexpr std::size_t BIG = 2'796'200;

// The limit itself is allowed and only passing it flushes. An odd maximum of 4097 halves to 2048,
// so a pool of 2056 bytes goes up. A maximum of 2 * MIB64 - 2 halves to one byte under 64 MiB, so
// a sum of exactly 64 MiB flushes there although it fits under the cap.
INSTANTIATE_TEST_SUITE_P(
    Sizes, NativeCoarseLimit,
    ::testing::Values(
        // A first batch far above the limit stays pooled; the second one flushes it.
        LimitCase{"first_batch_above_limit", 64, false, 80, 3, 1, 3, 0, true},
        // Limit 2048: 1932 + 108 + 8 edge bytes is exactly the limit, 8 more pass it.
        LimitCase{"exactly_half_the_buffer", 4096, true, 80, 3, 4, 3, 2, false},
        LimitCase{"past_half_the_buffer", 4096, true, 80, 3, 4, 3, 4, true},
        LimitCase{"odd_buffer_rounds_down", 4097, true, 80, 3, 4, 3, 4, true},
        // Crease edges count towards the limit even when they are not kept.
        LimitCase{"edges_count_while_off", 4096, false, 80, 3, 4, 3, 4, true},
        // Half a 1 GiB buffer would hold far more: 64 MiB is the cap.
        LimitCase{"exactly_64_mib", std::uint64_t{1} << 30, false, BIG, 3, 1, 3, 4, false},
        LimitCase{"past_64_mib", std::uint64_t{1} << 30, false, BIG, 3, 1, 3, 6, true},
        LimitCase{"half_the_buffer_below_64_mib", 2 * MIB64 - 2, false, BIG, 3, 1, 3, 4, true}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// ---- the flush ------------------------------------------------------------------------------

TEST_F(NativeCoarseGroups, AFlushedPoolIsOneVertexAndThreeIndexBuffersOfItsParts) {
    NativeRenderer* r = open_with(true, std::uint64_t{1} << 30);
    ASSERT_NE(r, nullptr);
    begin(model_);
    // One opaque box and one transparent box, both with edges, so that all three index lists are
    // filled and each part has a zero count in one of them.
    pool(model_, far_level({{{0, 0, 0}, {1, 1, 1}, slot(1)}}, FINE, true));
    pool(model_, far_level({{{2, 0, 0}, {3, 1, 1}, slot(2), true}}, FINE, true));
    r->handle_model_command(mc::Finished{.model_id = model_});

    EXPECT_TRUE(r->pending_coarse().empty());
    ASSERT_EQ(r->coarse_groups().size(), 1u);
    const CoarseModelGroup& g = r->coarse_groups()[0];
    EXPECT_EQ(g.model_id, model_);
    // Two boxes give 16 vertices, 36 opaque, 36 transparent and 48 edge indices: 384 + 480 = 864
    // bytes. The model's own byte count must rise by the same amount, as the placeholders add
    // nothing to it.
    const std::uint64_t bytes = 16 * 24 + (36 + 36 + 48) * 4;
    EXPECT_EQ(g.payload_bytes, bytes);
    EXPECT_EQ(r->models().at(model_).gpu_bytes, bytes);
    // The position in the group's index array is fixed by kind: opaque, then transparent, then
    // edges. Other tests here read indices[0] and indices[2] on that basis.
    const std::pair<std::size_t, const char*> labels[] = {
        {0, "native IFC coarse opaque indices"},
        {1, "native IFC coarse transparent indices"},
        {2, "native IFC coarse edge indices"}};
    const auto* vertices = made(g.vertex_buffer);
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(vertices->desc.label, "native IFC coarse vertices");
    EXPECT_TRUE(vertices->desc.usage.has(gpu::BufferUsage::vertex));
    EXPECT_EQ(vertices->desc.size, 16u * 24);
    for (const auto& [k, label] : labels) {
        const auto* m = made(g.indices[k]);
        ASSERT_NE(m, nullptr) << label;
        EXPECT_EQ(m->desc.label, label);
        EXPECT_TRUE(m->desc.usage.has(gpu::BufferUsage::index)) << label;
    }
    // The second box is transparent: its triangles index the second batch's vertices.
    const auto blended = contents_as<std::uint32_t>(r->device(), g.indices[1]);
    ASSERT_EQ(blended.size(), 36u);
    EXPECT_TRUE(std::ranges::all_of(blended, [](std::uint32_t i) { return i >= 8 && i < 16; }));
    const auto edges = contents_as<std::uint32_t>(r->device(), g.indices[2]);
    ASSERT_EQ(edges.size(), 48u);
    // Each box has 24 edge indices, so entry 24 opens the second box's edges. It reads 8 because
    // edge indices are rebased in the same way as triangles.
    EXPECT_EQ(edges[24], 8u);
    ASSERT_EQ(g.parts.size(), 2u);
    // Starts count separately in each list. The first batch put nothing in the transparent list,
    // so the second part begins at 0 there but at 24 in the edge list.
    EXPECT_EQ(g.parts[1].blended_start, 0u);
    EXPECT_EQ(g.parts[1].blended_count, 36u);
    EXPECT_EQ(g.parts[1].opaque_count, 0u);
    EXPECT_EQ(g.parts[1].edge_start, 24u);
    EXPECT_TRUE(r->batches()[0].coarse_covered);
    EXPECT_TRUE(r->batches()[1].coarse_covered);
}

TEST_F(NativeCoarseGroups, AWantedFarLevelDrawnByItsGroupCountsAsNeitherMissingNorUnavailable) {
    NativeRenderer* r = open_with(false, std::uint64_t{1} << 30);
    ASSERT_NE(r, nullptr);
    begin(model_);
    NativeModelBatch full = batch_of({{{0, 0, 0}, {1, 1, 1}, slot(1)}});
    // This is the default group number of far_level, which makes the two batches levels of one
    // chunk. With different numbers neither would hide the other.
    full.lod_group = 7;
    r->add_model_batch(model_, std::move(full));
    pool(model_, far_level({{{0, 0, 0}, {1, 1, 1}, slot(1)}}, FINE));
    r->handle_model_command(mc::Finished{.model_id = model_});
    ASSERT_EQ(r->coarse_groups().size(), 1u);
    ASSERT_EQ(r->batches().size(), 2u);

    // Far enough away for the 0.1 m level: the chunk draws its placeholder from the group.
    r->set_camera_placed(true);
    // The camera looks at the middle of the unit box from 100,000 units away, where the 0.1 level
    // is detailed enough. The full batch is then hidden and the placeholder wanted.
    r->camera_state().target = {0.5f, 0.5f, 0.5f};
    r->camera_state().distance = 1.0e5f;
    r->update_residency(nullptr, 800.0f / 600.0f);
    ASSERT_TRUE(r->batches()[1].lod_wanted);
    EXPECT_FALSE(r->batches()[1].lod_hidden);
    EXPECT_TRUE(r->batches()[0].lod_hidden);
    // The user is told nothing is missing: the placeholder holds no buffers of its own because
    // its group draws it.
    EXPECT_EQ(native_residency::NONRESIDENT_COUNT.load(), 0u);
    EXPECT_EQ(native_residency::UNAVAILABLE_ENTRIES.load(), 0u);
}

TEST_F(NativeCoarseGroups, WithCreaseEdgesOffPoolsHoldNoEdgesAndGroupsHaveNoEdgeBuffer) {
    NativeRenderer* r = open_with(false, std::uint64_t{1} << 30);
    ASSERT_NE(r, nullptr);
    begin(model_);
    // The batch does bring edges. The policy's crease setting is what drops them, and it does so
    // at pooling time, before any group exists.
    pool(model_, far_level({{{0, 0, 0}, {1, 1, 1}, slot(1)}}, FINE, true));
    // The flush removes this entry and leaves the reference dangling, so everything about the pool
    // is checked before Finished is handled.
    const PendingCoarse& pending = r->pending_coarse().at({model_, bits(FINE)});
    EXPECT_TRUE(pending.edge_indices.empty());
    EXPECT_EQ(pending.parts[0].edge_count, 0u);
    r->handle_model_command(mc::Finished{.model_id = model_});
    ASSERT_EQ(r->coarse_groups().size(), 1u);
    const CoarseModelGroup& g = r->coarse_groups()[0];
    EXPECT_FALSE(g.indices[2]);
    EXPECT_FALSE(g.indices[1]) << "no transparent triangles, no transparent buffer";
    // One box without its edges: 192 bytes of vertices and 144 of opaque indices, 336 in all.
    EXPECT_EQ(g.payload_bytes, 8u * 24 + 36 * 4);
    EXPECT_EQ(journal().buffer("native IFC coarse edge indices"), nullptr);
}

// Both cases have no triangles. One still has vertices and edges, which shows that edges alone do
// not earn a group.
struct EmptyPoolCase {
    const char* name;
    std::size_t vertices;
    std::size_t edges;
};
void PrintTo(const EmptyPoolCase& c, std::ostream* os) {
    *os << c.name;
}
class NativeCoarseEmptyPool : public NativeCoarseGroups,
                              public ::testing::WithParamInterface<EmptyPoolCase> {};

// A pool without triangles is dropped at the flush, and its placeholders stay uncovered.
TEST_P(NativeCoarseEmptyPool, APoolWithoutTrianglesGivesNoGroup) {
    NativeRenderer* r = open_with(true, std::uint64_t{1} << 30);
    ASSERT_NE(r, nullptr);
    begin(model_);
    pool(model_, sized_level(GetParam().vertices, 0, GetParam().edges));
    pool(model_, sized_level(GetParam().vertices, 0, GetParam().edges));
    // Even a batch without any vertices opens a pool, so the flush really has something to drop.
    ASSERT_EQ(r->pending_coarse().size(), 1u);
    r->handle_model_command(mc::Finished{.model_id = model_});
    EXPECT_TRUE(r->pending_coarse().empty());
    EXPECT_TRUE(r->coarse_groups().empty());
    EXPECT_EQ(journal().buffer("native IFC coarse vertices"), nullptr);
    EXPECT_EQ(r->models().at(model_).gpu_bytes, 0u);
    // The placeholders stay in the batch list after their pool is dropped. Flagging them as
    // covered would claim that a group draws them when there is none.
    for (const NativeGpuBatch& b : r->batches()) EXPECT_FALSE(b.coarse_covered);
}

INSTANTIATE_TEST_SUITE_P(Pools, NativeCoarseEmptyPool,
                         ::testing::Values(EmptyPoolCase{"edges_only", 4, 6},
                                           EmptyPoolCase{"no_vertices", 0, 0}),
                         [](const ::testing::TestParamInfo<EmptyPoolCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(NativeCoarseGroups, TwoModelsWithTheSameThresholdPoolApart) {
    NativeRenderer* r = open_with(false, std::uint64_t{1} << 30);
    ASSERT_NE(r, nullptr);
    constexpr std::uint32_t OTHER = 9301;
    begin(model_);
    begin(OTHER);
    pool(model_, far_level({{{0, 0, 0}, {1, 1, 1}}}, FINE));
    pool(OTHER, far_level({{{5, 0, 0}, {6, 1, 1}}}, FINE));
    pool(model_, far_level({{{0, 2, 0}, {1, 3, 1}}}, MIDDLE));
    EXPECT_EQ(r->pending_coarse().size(), 3u);
    EXPECT_EQ(r->pending_coarse().at({model_, bits(FINE)}).parts.size(), 1u);
    // The index is a position in the renderer's whole batch list, not within the pool. The other
    // model's first batch is the second one added, hence 1.
    EXPECT_EQ(r->pending_coarse().at({OTHER, bits(FINE)}).parts[0].batch_index, 1u);

    // The other model's load finishing uploads only its own pool.
    r->handle_model_command(mc::Finished{.model_id = OTHER});
    ASSERT_EQ(r->coarse_groups().size(), 1u);
    EXPECT_EQ(r->coarse_groups()[0].model_id, OTHER);
    EXPECT_EQ(r->pending_coarse().size(), 2u);
    EXPECT_TRUE(r->batches()[1].coarse_covered);
    EXPECT_FALSE(r->batches()[0].coarse_covered);
    r->handle_model_command(mc::Finished{.model_id = model_});
    // The first model pooled at two levels and gets two groups. With the other model's single
    // group that makes three, and removing the other model leaves two.
    EXPECT_EQ(r->coarse_groups().size(), 3u) << "one group per model and level";
    r->handle_model_command(mc::Remove{.model_id = OTHER});
    EXPECT_EQ(r->coarse_groups().size(), 2u);
}

// A pool that waits while batches before its placeholders go must flag the placeholders where
// they are now: never the stale positions, which lie beyond the shortened list.
TEST_F(NativeCoarseGroups, AFlushFlagsItsPlaceholdersWhereverEarlierRemovalsMovedThem) {
    NativeRenderer* r = open_with(false, std::uint64_t{1} << 30);
    ASSERT_NE(r, nullptr);
    constexpr std::uint32_t EARLIER = 9302;
    begin(EARLIER);
    begin(model_);
    for (int i = 0; i < 3; ++i) {
        // These full-detail batches are never pooled. They only occupy positions 0 to 2, so the
        // placeholder lands at 3 and moves when they go.
        NativeModelBatch full = batch_of({{{float(i), 0, 0}, {float(i) + 1, 1, 1}}});
        full.prepared = prepared_for(full, *packing::upload_policy());
        r->add_model_batch(EARLIER, std::move(full));
    }
    pool(model_, far_level({{{0, 0, 0}, {1, 1, 1}}}, FINE));
    ASSERT_EQ(r->batches().size(), 4u);
    ASSERT_EQ(r->pending_coarse().at({model_, bits(FINE)}).parts[0].batch_index, 3u);

    r->handle_model_command(mc::Remove{.model_id = EARLIER});
    ASSERT_EQ(r->batches().size(), 1u);
    // The waiting pool's part moves from 3 to 0 along with its placeholder. Removal has to
    // renumber the parts of pools as well as those of groups, because the flush uses the stored
    // index to set the covered flag.
    EXPECT_EQ(r->pending_coarse().at({model_, bits(FINE)}).parts[0].batch_index, 0u);
    r->flush_pending_coarse(model_);
    ASSERT_EQ(r->coarse_groups().size(), 1u);
    EXPECT_EQ(r->coarse_groups()[0].parts[0].batch_index, 0u);
    EXPECT_TRUE(r->batches()[0].coarse_covered);
}

TEST_F(NativeCoarseGroups, RemovingAModelDestroysItsGroupsAndDiscardsItsPools) {
    NativeRenderer* r = open_with(false, 2048); // pool limit 1024: three boxes a pool at most
    ASSERT_NE(r, nullptr);
    constexpr std::uint32_t OTHER = 9303;
    begin(model_);
    begin(OTHER);
    // A box without edges takes 8 * 24 + 36 * 4 = 336 bytes. Three make 1008 and fit in 1024, a
    // fourth would make 1344. The fourth batch therefore sends up the first three and waits in a
    // new pool, so the removal below meets both a group and a pool.
    for (int i = 0; i < 4; ++i)
        pool(model_, far_level({{{float(i), 0, 0}, {float(i) + 1, 1, 1}}}, FINE));
    pool(OTHER, far_level({{{9, 0, 0}, {10, 1, 1}}}, FINE));
    r->flush_pending_coarse(OTHER);
    ASSERT_EQ(r->coarse_groups().size(), 2u) << "the model's first pool went up by size";
    // The handles are copied now because the removal erases the group that holds them, and the
    // kept group moves to the front of the list.
    const gpu::Buffer gone = r->coarse_groups()[0].vertex_buffer;
    const gpu::Buffer kept = r->coarse_groups()[1].vertex_buffer;

    r->handle_model_command(mc::Remove{.model_id = model_});
    EXPECT_TRUE(r->pending_coarse().empty());
    ASSERT_EQ(r->coarse_groups().size(), 1u);
    EXPECT_EQ(r->coarse_groups()[0].model_id, OTHER);
    // The other model's placeholder was at 4, behind the removed model's four, and must now be
    // found at 0.
    EXPECT_EQ(r->coarse_groups()[0].parts[0].batch_index, 0u);
    EXPECT_TRUE(made(gone)->destroyed);
    EXPECT_FALSE(made(kept)->destroyed);

    // A clear takes the rest.
    r->clear_models(~std::uint32_t{0});
    EXPECT_TRUE(r->coarse_groups().empty());
    EXPECT_TRUE(made(kept)->destroyed);
}

// The video-memory guard with this little room left refuses every upload.
struct FullVideoMemory {
    // Sets the process-wide probe for the length of a scope, under its mutex. The destructor
    // leaves the probe empty instead of putting back an earlier value, and it runs even when an
    // assertion ends the test early.
    FullVideoMemory() {
        std::lock_guard lock(VRAM_PROBE.mutex);
        VRAM_PROBE.probe = VramProbe{std::uint64_t{8192} << 20, std::uint64_t{100} << 20};
    }
    ~FullVideoMemory() {
        std::lock_guard lock(VRAM_PROBE.mutex);
        VRAM_PROBE.probe.reset();
    }
};

class NativeCoarseRefusal : public NativeCoarseGroups,
                            public ::testing::WithParamInterface<bool> {};

// A refused pool cancels the model: it is removed whole, and the batch that caused a flush by
// size is not pooled afresh for the model that is gone.
TEST_P(NativeCoarseRefusal, ARefusedFlushRemovesTheModelAndPoolsNothingMore) {
    const bool by_size = GetParam();
    NativeRenderer* r = open_with(false, 2048); // pool limit 1024: three boxes a pool at most
    ASSERT_NE(r, nullptr);
    begin(model_);
    for (int i = 0; i < 3; ++i)
        pool(model_, far_level({{{float(i), 0, 0}, {float(i) + 1, 1, 1}}}, FINE));
    // A second pool at another level waits beside the full one. A refusal of either must discard
    // both, since the model goes as a whole.
    pool(model_, far_level({{{0, 0, 0}, {1, 1, 1}}}, MIDDLE));
    {
        // Room runs out only after the pools are filled, so the refusal can come from nothing but
        // the flush. By size, a fourth box at the fine level triggers it (1344 bytes against
        // 1024). Otherwise Finished does.
        const FullVideoMemory full;
        if (by_size)
            pool(model_, far_level({{{5, 0, 0}, {6, 1, 1}}}, FINE));
        else
            r->handle_model_command(mc::Finished{.model_id = model_});
    }
    EXPECT_FALSE(r->models().contains(model_));
    EXPECT_TRUE(r->batches().empty());
    EXPECT_TRUE(r->pending_coarse().empty());
    EXPECT_TRUE(r->coarse_groups().empty());
    EXPECT_EQ(journal().buffer("native IFC coarse vertices"), nullptr);
    // At finish two pools are waiting, yet the model is cancelled once: the first refusal has to
    // end the flush.
    EXPECT_EQ(count_of(log_text(), "native VRAM guard: cancelling model " + std::to_string(model_)),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Flushes, NativeCoarseRefusal, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "by_size" : "at_finish");
                         });

// ---- parts through random removals ---------------------------------------------------------

// Every part names its own placeholder (same model, a far level of the group's or pool's level)
// and its ranges index that placeholder's own vertices; no part outlives its model; exactly the
// placeholders a group names are covered.
void check_parts(NativeRenderer& r, const std::set<std::uint32_t>& alive, const std::string& at) {
    const std::span<const NativeGpuBatch> batches = r.batches();
    // Counts how many parts name each batch. A count of 0 is accepted, because full-detail batches
    // have no part.
    std::vector<int> named(batches.size(), 0);
    // Checks one part against the batch it names. The index is tested first, since the other
    // checks read the batch through it.
    const auto own = [&](const CoarsePart& part, std::uint32_t model, std::uint32_t level) {
        ASSERT_LT(part.batch_index, batches.size()) << at;
        const NativeGpuBatch& b = batches[part.batch_index];
        EXPECT_EQ(b.model_id, model) << at;
        EXPECT_GT(b.lod_threshold, 0.0f) << at;
        EXPECT_EQ(bits(b.lod_threshold), level) << at;
        EXPECT_EQ(b.payload_bytes, 0u) << at;
        ++named[part.batch_index];
    };
    for (const auto& [key, pool] : r.pending_coarse()) {
        EXPECT_TRUE(alive.contains(key.first)) << at;
        for (const CoarsePart& part : pool.parts) {
            own(part, key.first, key.second);
            for (std::uint32_t k = 0; k < part.opaque_count; ++k) {
                // Both lookups use at(), so an index outside the pool throws instead of reading
                // stray memory. The x test works because each batch has an x range of its own: an
                // index into another batch's vertices falls outside this box.
                const auto& v = pool.vertices.at(pool.opaque_indices.at(part.opaque_start + k));
                const camera::Bounds& box = batches[part.batch_index].box;
                EXPECT_TRUE(v.position[0] >= box.min[0] && v.position[0] <= box.max[0]) << at;
            }
            // A placeholder still waiting in a pool has no group yet, so it must not be marked as
            // covered.
            if (batches[part.batch_index].coarse_covered) ADD_FAILURE() << at << ": pooled";
        }
    }
    for (const CoarseModelGroup& g : r.coarse_groups()) {
        EXPECT_TRUE(alive.contains(g.model_id)) << at;
        if (g.parts.empty()) continue;
        ASSERT_LT(g.parts[0].batch_index, batches.size()) << at;
        // The level is read from the first part's placeholder, and the remaining parts are held to
        // it. A group that mixes levels fails in own().
        const std::uint32_t level = bits(batches[g.parts[0].batch_index].lod_threshold);
        // Reads back what was uploaded, so the check covers the group's real buffers and not only
        // the ranges recorded for its parts.
        const auto vertices = contents_as<vertex::SceneVertex>(r.device(), g.vertex_buffer);
        const auto opaque = contents_as<std::uint32_t>(r.device(), g.indices[0]);
        for (const CoarsePart& part : g.parts) {
            own(part, g.model_id, level);
            EXPECT_TRUE(batches[part.batch_index].coarse_covered) << at;
            const camera::Bounds& box = batches[part.batch_index].box;
            for (std::uint32_t k = 0; k < part.opaque_count; ++k) {
                const auto& v = vertices.at(opaque.at(part.opaque_start + k));
                EXPECT_TRUE(v.position[0] >= box.min[0] && v.position[0] <= box.max[0]) << at;
            }
        }
    }
    for (std::size_t i = 0; i < batches.size(); ++i) {
        EXPECT_LE(named[i], 1) << at << ": batch " << i << " named twice";
        EXPECT_TRUE(alive.contains(batches[i].model_id)) << at;
    }
}

TEST_F(NativeCoarseGroups, PartsNameTheirOwnPlaceholdersThroughRandomAddsFlushesAndRemovals) {
    NativeRenderer* r = open_with(true, 2048); // pool limit 1024 bytes: flushes by size too
    ASSERT_NE(r, nullptr);
    const std::uint32_t models[] = {9311, 9312, 9313};
    const float levels[] = {FINE, MIDDLE, 0.9f};
    // Rises by 2 for every batch while boxes are 1 wide, so the ranges never touch. It is not
    // reset between seeds, yet stays at or below 300 * 30 * 2 = 18,000, where a float still holds
    // whole numbers exactly.
    float serial = 0.0f; // every batch sits at an x of its own
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        std::set<std::uint32_t> alive;
        for (int step = 0; step < 30; ++step) {
            const std::uint32_t m = models[rng() % 3];
            // Of ten values, five add a far level, two add a full batch, and one each flushes a
            // single level, flushes a model or removes it. Flushes and removals often hit a model
            // or level that has nothing, which must change nothing.
            const std::uint32_t what = rng() % 10;
            const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            if (what < 5) {
                std::vector<BoxSpec> boxes;
                const int count = 1 + int(rng() % 2);
                for (int i = 0; i < count; ++i)
                    boxes.push_back({{serial, 0, 0}, {serial + 1, 1, 1}, 0, rng() % 3 == 0});
                serial += 2.0f;
                // Two boxes with edges take 2 * 432 = 864 bytes, so nearly any further batch at
                // that level passes 1024 and flushes by size. One box without edges takes 336, and
                // three of those share a pool.
                r->add_model_batch(m, far_level(boxes, levels[rng() % 3], rng() % 2 == 0));
                alive.insert(m);
            } else if (what < 7) {
                NativeModelBatch full = batch_of({{{serial, 0, 0}, {serial + 1, 1, 1}}});
                serial += 2.0f;
                full.prepared = prepared_for(full, *packing::upload_policy());
                r->add_model_batch(m, std::move(full));
                alive.insert(m);
            } else if (what == 7) {
                r->flush_pending_coarse_key(m, bits(levels[rng() % 3]));
            } else if (what == 8) {
                r->flush_pending_coarse(m);
            } else {
                r->remove_model_data(m);
                alive.erase(m);
            }
            check_parts(*r, alive, at);
            // Stops at the first broken step. Later steps would build on a bad state and bury the
            // seed and step that matter.
            if (HasFailure()) return;
        }
        // All seeds share one renderer, so each must hand it on empty. Removing a model that is
        // already gone is harmless.
        for (std::uint32_t m : models) r->remove_model_data(m);
        EXPECT_TRUE(r->batches().empty());
        EXPECT_TRUE(r->coarse_groups().empty());
        EXPECT_TRUE(r->pending_coarse().empty());
    }
    // The journal keeps records from all seeds, so this finds a coarse buffer leaked at any point
    // of the run.
    EXPECT_TRUE(std::ranges::all_of(journal().buffers, [](const auto& b) {
        return b.desc.label.find("coarse") == std::string::npos || b.destroyed;
    })) << "every coarse buffer was released with its model";
}

// ---- drawing -------------------------------------------------------------------------------

struct DrawCase {
    const char* name;
    std::vector<bool> shown; // per part: its placeholder is the drawn level
    std::vector<cmd::DrawIndexed> draws;
};
void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.name;
}
class NativeCoarseDraws : public NativeCoarseGroups,
                          public ::testing::WithParamInterface<DrawCase> {};

// Four one-box parts of 36 opaque indices each; shown neighbours merge into one draw.
TEST_P(NativeCoarseDraws, TheFrameDrawsTheRangesOfShownPlaceholdersMerged) {
    NativeRenderer* r = open_with(false, std::uint64_t{1} << 30);
    ASSERT_NE(r, nullptr);
    begin(model_);
    for (int i = 0; i < 4; ++i)
        pool(model_, far_level({{{float(i) * 0.5f, 0, 0}, {float(i) * 0.5f + 0.4f, 1, 1}}}, FINE,
                               false, 100 + i));
    r->flush_pending_coarse(model_);
    ASSERT_EQ(r->coarse_groups().size(), 1u);
    const std::vector<bool>& shown = GetParam().shown;
    // Sets the flags by hand instead of moving the camera, so each case can show any mix of parts.
    // Each batch has its own group number, 100 to 103, so none is another level of its neighbour.
    for (std::size_t i = 0; i < 4; ++i) r->batch_records()[i].lod_hidden = !shown[i];

    ASSERT_TRUE(r->render());
    const CoarseModelGroup& g = r->coarse_groups()[0];
    // Only draws from the group's opaque indices are compared, so whatever else the frame draws
    // does not matter. With nothing shown, no draw may use that buffer at all.
    const BoundDraws frame = draws_from(commands_of_last_submission(journal()), g.indices[0]);
    EXPECT_EQ(frame.draws, GetParam().draws);
    if (!frame.draws.empty()) {
        EXPECT_EQ(frame.formats, (std::set<gpu::IndexFormat>{gpu::IndexFormat::uint32}));
    }

    // A far level the coarse group draws must be pickable like any batch: a pick of the whole
    // viewport draws the same ranges (a smaller one only those of the placeholders under it).
    const layout::Bounds viewport = r->layout().viewport();
    ASSERT_TRUE(r->pick_rect(viewport.x, viewport.y, viewport.width, viewport.height));
    // The pick has submitted its own commands by now, so the last submission is the pick pass and
    // no longer the frame.
    EXPECT_EQ(draws_from(commands_of_last_submission(journal()), g.indices[0]).draws,
              GetParam().draws);
}

INSTANTIATE_TEST_SUITE_P(
    Shown, NativeCoarseDraws,
    ::testing::Values(
        DrawCase{"all_one_draw", {true, true, true, true}, {{144, 1, 0, 0, 0}}},
        DrawCase{"gap_splits", {true, false, true, true}, {{36, 1, 0, 0, 0}, {72, 1, 72, 0, 0}}},
        DrawCase{"alternate", {false, true, false, true}, {{36, 1, 36, 0, 0}, {36, 1, 108, 0, 0}}},
        DrawCase{"none_hidden_nothing", {false, false, false, false}, {}}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

// ---- a real model ----------------------------------------------------------------------------

std::string read_bytes(const std::filesystem::path& p) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
    // cannot be opened gives an empty string, which the caller asserts against.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NativeCoarseGroupsModel, MiniProjectFarLevelsEndInAFewGroupsPerLevel) {
    const auto file = test_support::shared_ifc_dir() / "real-models" / "ISSUE_021_Mini Project.ifc";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no sample models";
    if (!packing::far_lod_enabled()) GTEST_SKIP() << "far levels are switched off";
    const std::string bytes = read_bytes(file);
    ASSERT_FALSE(bytes.empty());
    // Model state and the federation origin are global, so they are cleared before the load and
    // again at the end.
    testing::reset_model_state();
    clear_federation_origin();
    layout::Layout l;
    l.width = 300;
    l.height = 200;
    l.viewport_width = 300;
    auto made = test_support::open_fake_renderer(l, {});
    ASSERT_TRUE(made) << made.error();
    NativeRenderer& r = **made;

    // The channel is replaced before the bridge thread starts, so that what the load sends arrives
    // at this receiver.
    auto rx = protocol::replace_model_channel();
    std::atomic<bool> loaded{false};
    // Starts as an error, so a run that was never assigned cannot pass for a success. The thread
    // writes it before setting the flag, and it is read only after the join.
    std::expected<test_support::BridgeRun, std::string> run = std::unexpected("not run");
    std::thread bridge([&] {
        test_support::BridgeOptions options;
        options.path = file.filename().string();
        options.model_id = 8133;
        run = test_support::load_through_bridge(bytes, options);
        loaded = true;
    });
    // The load runs on its own thread while this one applies the commands to the renderer as they
    // arrive, sleeping briefly whenever the channel is empty.
    while (!loaded) {
        while (auto c = rx.try_recv()) r.handle_model_command(std::move(*c));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A command may arrive after the last empty poll and before the flag is seen. Once the thread
    // has been joined it can send nothing more, so one further drain takes what is left, and only
    // then are the channels cleared.
    bridge.join();
    while (auto c = rx.try_recv()) r.handle_model_command(std::move(*c));
    protocol::clear_channels();
    ASSERT_TRUE(run) << run.error();
    ASSERT_FALSE(run->report.failure) << *run->report.failure;

    // Placeholders and groups per level.
    std::map<float, std::size_t> placeholders;
    for (const NativeGpuBatch& b : r.batches())
        if (b.lod_threshold > 0.0f) ++placeholders[b.lod_threshold];
    std::map<float, std::pair<std::size_t, std::uint64_t>> groups; // count, bytes
    std::size_t parts = 0;
    for (const CoarseModelGroup& g : r.coarse_groups()) {
        ASSERT_FALSE(g.parts.empty());
        // Groups are sorted by the level of their first part's placeholder, and the loop below
        // checks that the other parts agree. A float works as a map key here because equal levels
        // are exactly equal.
        const float level = r.batches()[g.parts[0].batch_index].lod_threshold;
        groups[level].first += 1;
        groups[level].second += g.payload_bytes;
        parts += g.parts.size();
        for (const CoarsePart& p : g.parts) {
            EXPECT_EQ(r.batches()[p.batch_index].lod_threshold, level);
            EXPECT_TRUE(r.batches()[p.batch_index].coarse_covered);
        }
    }
    EXPECT_TRUE(r.pending_coarse().empty()) << "the finished load flushed every pool";
    ASSERT_FALSE(placeholders.empty()) << "the model has far levels";
    std::size_t placeholder_total = 0;
    for (const auto& [level, count] : placeholders) {
        placeholder_total += count;
        ASSERT_TRUE(groups.contains(level)) << level;
        // Bounds the number of draws' worth of buffers per level. Pools that flushed too early,
        // for instance after each batch, would soon give more than four.
        EXPECT_LE(groups[level].first, 4u) << "a few groups per level, not one per chunk";
        std::cout << "level " << level << " m: " << count << " far batches in "
                  << groups[level].first << " coarse groups, " << groups[level].second
                  << " bytes\n";
    }
    // The sums match only if no far batch was left out of the groups, which would happen to one
    // whose pool had no triangles.
    EXPECT_EQ(parts, placeholder_total) << "every far batch has triangles and a part";
    // Destroys the renderer before the global state is reset. The reference r dangles from here
    // on, so this follows the last check that uses it.
    made->reset();
    testing::reset_model_state();
    clear_federation_origin();
}

} // namespace
} // namespace quovix::native_renderer::upload_test
