// The engine sink adapter and the streaming batch: the adapter's slots, meshes into the viewer
// frame, merging by element and colour, instancing of repeated meshes (kept only when every
// occurrence rebuilds from its template) and what one batch makes of a shard.
#include "models/geometry_stream/disk_cache.hpp"
#include "models/geometry_stream/shard.hpp"
#include "models/geometry_stream/sink.hpp"
#include "models/ifc_engine/run.hpp"

#include <tessik/geometry/instancing/wire.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

namespace quovix {
namespace {

namespace gs = geometry_stream;
using tessik::processing::MeshData;

// One triangle about `origin`, at `x` along the x axis in its positions.
MeshData triangle(std::uint32_t id, std::array<float, 4> colour, std::array<double, 3> origin = {},
                  float x = 0.0f) {
    MeshData m;
    m.express_id = id;
    m.color = colour;
    m.origin = origin;
    m.positions = {x, 0, 0, x + 1, 0, 0, x, 1, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2};
    return m;
}

constexpr std::array<float, 4> kGrey{0.5f, 0.5f, 0.5f, 1.0f};
constexpr std::array<float, 4> kRed{1.0f, 0.0f, 0.0f, 1.0f};

// Three placements of one mapped source: the same triangle moved by 10 along x each time, the
// positions written at `base` along x (large values make the grouping's own check looser).
std::vector<MeshData> placed_copies(std::uint32_t first_id, float base = 0.0f,
                                    std::uint32_t source = 77) {
    std::vector<MeshData> out;
    for (std::uint32_t i = 0; i < 3; ++i) {
        MeshData m = triangle(first_id + i, kGrey, {0, 0, 0}, base + 10.0f * static_cast<float>(i));
        tessik::geometry::InstanceBinding record;
        record.source_id = source;
        record.template_ = 1;
        record.placement.e[3] = 10.0 * i;
        m.instance_block = record;
        out.push_back(std::move(m));
    }
    return out;
}

TEST(EngineSink, TheFirstFrameFillsTheSlotAndBatchesReachTheRoutine) {
    ifc_engine::run::FrameSlot slot;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> seen;
    ifc_engine::run::Sink sink(
        [&](std::span<const MeshData> meshes, std::size_t done, std::size_t total) {
            seen.emplace_back(meshes.size(), done, total);
        },
        &slot);
    tessik::processing::FrameInfo first, second;
    first.native_to_baked[3] = 5.0;
    second.native_to_baked[3] = 9.0;
    sink.on_frame(first);
    sink.on_frame(second);
    ASSERT_TRUE(slot);
    EXPECT_EQ((*slot)[3], 5.0);

    EXPECT_EQ(sink.product_geometry_audit(), nullptr);
    const MeshData one = triangle(1, kGrey);
    sink.on_finishes({});
    sink.on_batch(std::span(&one, 1), 3, 10);
    EXPECT_EQ(seen, (decltype(seen){{1, 3, 10}}));

    // Without a slot the frame goes nowhere.
    ifc_engine::run::Sink frameless([](auto, auto, auto) {});
    frameless.on_frame(first);
}

TEST(StreamSink, MeshesEnterTheViewerFrameAboutTheirOrigin) {
    MeshData m;
    m.express_id = 42;
    m.color = kRed;
    m.origin = {1000000.0, 2000000.0, 3.0};
    m.positions = {0.25f, 0.5f, 1.0f};
    m.normals = {0.0f, 1.0f, 0.0f};
    m.indices = {0, 0, 0};
    const gs::PackMesh p = gs::to_pack_mesh(m);
    // (x + ox, z + oz, -(y + oy)), summed in f64 before the f32 store.
    EXPECT_EQ(p.positions, (std::vector<float>{static_cast<float>(1000000.25), 4.0f,
                                               static_cast<float>(-2000000.5)}));
    EXPECT_EQ(p.normals, (std::vector<float>{0.0f, 0.0f, -1.0f}));
    EXPECT_EQ(p.indices, m.indices);
    EXPECT_EQ(p.color, kRed);
    EXPECT_EQ(p.express_id, 42u);
}

TEST(StreamSink, MeshesOfOneElementAndColourMergeWithRaisedIndices) {
    struct Case {
        const char* what;
        std::array<float, 4> second_colour;
        std::uint32_t second_id;
        std::size_t records;
    };
    const Case cases[] = {
        {"same id and colour", kGrey, 7, 1},
        {"same id, other colour", kRed, 7, 2},
        {"other id, same colour", kGrey, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<gs::PackMesh> in{gs::to_pack_mesh(triangle(7, kGrey)),
                                     gs::to_pack_mesh(triangle(c.second_id, c.second_colour))};
        const auto out = gs::merge_by_element(in);
        ASSERT_EQ(out.size(), c.records);
        if (c.records == 1) {
            EXPECT_EQ(out[0].positions.size(), 18u);
            EXPECT_EQ(out[0].normals.size(), 18u);
            EXPECT_EQ(out[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
        } else {
            EXPECT_EQ(out[0], in[0]);
            EXPECT_EQ(out[1], in[1]);
        }
    }
    // Colours are compared bit for bit: -0 is not 0.
    std::array<float, 4> signed_zero{-0.0f, 0.0f, 0.0f, 1.0f};
    const auto apart = gs::merge_by_element(
        {gs::to_pack_mesh(triangle(7, {0, 0, 0, 1})), gs::to_pack_mesh(triangle(7, signed_zero))});
    EXPECT_EQ(apart.size(), 2u);

    // First-occurrence order, a third part raised by both before it.
    const auto three = gs::merge_by_element(
        {gs::to_pack_mesh(triangle(9, kGrey)), gs::to_pack_mesh(triangle(7, kGrey)),
         gs::to_pack_mesh(triangle(9, kGrey)), gs::to_pack_mesh(triangle(9, kGrey))});
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[0].express_id, 9u);
    EXPECT_EQ(three[1].express_id, 7u);
    EXPECT_EQ(three[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(StreamSink, APartWithoutNormalsStaysAlignedWhenMerged) {
    MeshData bare = triangle(7, kGrey);
    bare.normals.clear();
    const auto out =
        gs::merge_by_element({gs::to_pack_mesh(bare), gs::to_pack_mesh(triangle(7, kGrey))});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].normals.size(), out[0].positions.size());
    EXPECT_EQ(out[0].normals[0], 0.0f);
    EXPECT_EQ(out[0].normals[10], 1.0f); // the second part's normals follow the first's vertices
}

TEST(StreamSink, AnOccurrenceRebuildsOnlyWithinTheTolerance) {
    const MeshData t = triangle(1, kGrey, {5.0, 0.0, 0.0});
    // Moved by +10 along x, by its origin.
    const std::array<float, 12> move{1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0};
    struct Case {
        const char* what;
        float dy; // added to the occurrence's first vertex
        bool drop_vertex;
        bool expected;
    };
    const Case cases[] = {
        {"exact", 0.0f, false, true},
        {"off by 0.0005", 0.0005f, false, true},
        {"off by 0.002", 0.002f, false, false},
        {"a vertex fewer", 0.0f, true, false},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshData o = triangle(2, kGrey, {15.0, 0.0, 0.0});
        o.positions[1] += c.dy;
        if (c.drop_vertex) o.positions.resize(6);
        EXPECT_EQ(gs::group_reconstructs(t, o, move), c.expected);
    }
    // The translation must be the one that rebuilds it.
    const std::array<float, 12> wrong{1, 0, 0, 9, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_FALSE(gs::group_reconstructs(t, triangle(2, kGrey, {15.0, 0.0, 0.0}), wrong));
}

// Runs one batch and keeps what it published.
struct Batch {
    gs::StreamBatchState state;
    std::vector<gs::ShardOut> shards;
    explicit Batch(bool instancing) {
        state.instancing = instancing;
        state.publish = [this](gs::ShardOut s) { shards.push_back(std::move(s)); };
    }
    void run(const std::vector<MeshData>& meshes, std::size_t done = 1, std::size_t total = 1) {
        gs::streaming_batch(state, meshes, done, total);
    }
};

std::set<std::uint32_t> shard_ids(const std::vector<std::uint8_t>& packed) {
    auto shard = gs::read_shard(packed);
    EXPECT_TRUE(shard.has_value()) << shard.error();
    std::set<std::uint32_t> ids;
    if (shard)
        for (const auto& m : shard->meshes) ids.insert(m.express_id);
    return ids;
}

TEST(StreamSink, ABatchWhollyInstancedGivesAnEmptyShardAndABlob) {
    Batch b(true);
    b.run(placed_copies(100), 5, 9);
    ASSERT_EQ(b.shards.size(), 1u);
    const gs::ShardOut& s = b.shards[0];
    EXPECT_EQ(s.packed.size(), 32u);
    auto shard = gs::read_shard(s.packed);
    ASSERT_TRUE(shard);
    EXPECT_TRUE(shard->meshes.empty());
    EXPECT_EQ(shard->jobs_done, 5u);
    EXPECT_EQ(shard->jobs_total, 9u);
    ASSERT_TRUE(s.instanced);
    EXPECT_EQ(gs::instanced_ids(*s.instanced), (std::set<std::uint32_t>{100, 101, 102}));
    const auto decoded = tessik::geometry::instancing::wire_decode::decode_instanced(*s.instanced);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->templates.size(), 1u);
    EXPECT_EQ(decoded->instances.size(), 3u);
    // The totals count what went flat only.
    EXPECT_EQ(b.state.meshes, 0u);
    EXPECT_EQ(b.state.shard_index, 1u);
}

TEST(StreamSink, AnOccurrenceOffByMoreThanAMillimetreRejectsItsGroup) {
    // Positions near 5000 units: the grouping's own relative check lets 0.002 pass, ours does not.
    std::vector<MeshData> meshes = placed_copies(100, 5000.0f);
    meshes[2].positions[1] += 0.002f;
    std::vector<MeshData> other = placed_copies(200, 0.0f, 78); // a second, sound group
    meshes.insert(meshes.end(), other.begin(), other.end());

    ASSERT_TRUE(gs::collate_batch(meshes).has_value());
    Batch b(true);
    b.run(meshes);
    ASSERT_EQ(b.shards.size(), 1u);
    EXPECT_EQ(shard_ids(b.shards[0].packed), (std::set<std::uint32_t>{100, 101, 102}));
    ASSERT_TRUE(b.shards[0].instanced);
    EXPECT_EQ(gs::instanced_ids(*b.shards[0].instanced), (std::set<std::uint32_t>{200, 201, 202}));

    // With only the bad group there is no blob at all.
    std::vector<MeshData> bad = placed_copies(100, 5000.0f);
    bad[2].positions[1] += 0.002f;
    EXPECT_FALSE(gs::collate_batch(bad));
}

TEST(StreamSink, OnlyCandidatesAreInstanced) {
    struct Case {
        const char* what;
        void (*spoil)(MeshData&);
    };
    const Case cases[] = {
        {"translucent", [](MeshData& m) { m.color[3] = 0.98f; }},
        {"type geometry", [](MeshData& m) { m.kind = 1; }},
        {"no instancing record", [](MeshData& m) { m.instance_block = std::nullopt; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MeshData> meshes = placed_copies(100);
        // Spoiling two of three leaves a group of one, which is no group.
        c.spoil(meshes[1]);
        c.spoil(meshes[2]);
        EXPECT_FALSE(gs::collate_batch(meshes));
        Batch b(true);
        b.run(meshes);
        ASSERT_EQ(b.shards.size(), 1u);
        EXPECT_EQ(shard_ids(b.shards[0].packed), (std::set<std::uint32_t>{100, 101, 102}));
        EXPECT_FALSE(b.shards[0].instanced);
    }
}

TEST(StreamSink, AnElementsOtherMeshesStayInTheShardBesideItsInstances) {
    std::vector<MeshData> meshes = placed_copies(100);
    meshes.push_back(triangle(101, kRed, {0, 0, 0}, 50.0f)); // a second body of element 101
    Batch b(true);
    b.run(meshes);
    ASSERT_EQ(b.shards.size(), 1u);
    EXPECT_EQ(shard_ids(b.shards[0].packed), (std::set<std::uint32_t>{101}));
    ASSERT_TRUE(b.shards[0].instanced);
    EXPECT_EQ(gs::instanced_ids(*b.shards[0].instanced), (std::set<std::uint32_t>{100, 101, 102}));
}

TEST(StreamSink, InstancingOffPacksEverythingFlat) {
    Batch b(false);
    b.run(placed_copies(100));
    ASSERT_EQ(b.shards.size(), 1u);
    EXPECT_FALSE(b.shards[0].instanced);
    EXPECT_EQ(shard_ids(b.shards[0].packed), (std::set<std::uint32_t>{100, 101, 102}));
    EXPECT_EQ(b.state.meshes, 3u);
    EXPECT_EQ(b.state.vertices, 9u);
    EXPECT_EQ(b.state.triangles, 3u);
}

TEST(StreamSink, ABatchWithoutGeometryMakesNoShard) {
    Batch b(true);
    MeshData empty = triangle(5, kGrey);
    empty.positions.clear();
    b.run({empty});
    EXPECT_TRUE(b.shards.empty());
    EXPECT_EQ(b.state.shard_index, 0u);

    // Two id-7 meshes of one colour: one record, the second's indices raised.
    b.run({triangle(7, kGrey), triangle(7, kGrey, {0, 0, 0}, 3.0f)});
    ASSERT_EQ(b.shards.size(), 1u);
    EXPECT_EQ(b.shards[0].index, 0u);
    auto shard = gs::read_shard(b.shards[0].packed);
    ASSERT_TRUE(shard);
    ASSERT_EQ(shard->meshes.size(), 1u);
    EXPECT_EQ(shard->meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("quovix-sink-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(StreamSink, ShardsAndBlobsGoToTheEntryUntilAWriteFails) {
    TempDir dir;
    Batch b(true);
    b.state.directory = dir.path();
    b.state.disk_writing = true;
    b.run({triangle(1, kGrey)});
    b.run(placed_copies(100));
    EXPECT_TRUE(b.state.disk_writing);
    EXPECT_TRUE(std::filesystem::is_regular_file(gs::shard_path(dir.path(), 0)));
    EXPECT_TRUE(std::filesystem::is_regular_file(gs::shard_path(dir.path(), 1)));
    // Every shard has its instanced file, empty when its batch had no blob.
    EXPECT_EQ(std::filesystem::file_size(gs::instanced_path(dir.path(), 0)), 0u);
    EXPECT_EQ(std::filesystem::file_size(gs::instanced_path(dir.path(), 1)),
              b.shards[1].instanced->size());

    // Once a write fails, nothing more is written, and the stream goes on from memory.
    std::filesystem::remove_all(dir.path());
    b.run({triangle(2, kGrey)});
    EXPECT_FALSE(b.state.disk_writing);
    std::filesystem::create_directories(dir.path());
    b.run({triangle(3, kGrey)});
    EXPECT_FALSE(std::filesystem::exists(gs::shard_path(dir.path(), 3)));
    EXPECT_EQ(b.shards.size(), 4u);
}

} // namespace
} // namespace quovix
