// The clash commands over real and hand-made geometry caches: session ids, reply sizes and
// offsets, the path rule, cached and re-meshed intake (shards split, bad, empty), bounds and
// element triangles, the diagnostic lines and a rule run that throws.
#include "models/clash/commands.hpp"
#include "models/clash/intake.hpp"
#include "models/clash/sessions.hpp"

#include "../support/env_support.hpp"
#include "../support/saves_support.hpp"
#include "../support/shared_paths.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "models/geometry_stream/shard.hpp"
#include "models/geometry_stream/sink.hpp"
#include "models/geometry_stream/streaming.hpp"
#include "models/ifc_engine/run.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

namespace quovix::clash {
namespace {

namespace fs = std::filesystem;
using env_test::ScopedEnv;
using geometry_stream::PackMesh;
using saves_test::ScratchDir;

// Joins four bytes with the lowest first, so 50 4C 43 51 reads as 0x51434C50. Nothing checks the
// range: the caller must know that at + 3 lies inside the buffer, and so most tests assert the
// reply's size or count before they read a field.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
// Reinterprets the same four bytes as a float without any numeric conversion, so a value comes
// back exactly as the reply stores it.
float f32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::bit_cast<float>(u32_at(b, at));
}

// An absent include leaves the key out and means every element, while an empty vector writes an
// empty array and means none. The two must stay distinct, since the tests rely on both. The origin
// shift is written even when it is zero.
std::string model_json(const fs::path& path, std::optional<std::vector<std::uint32_t>> include = {},
                       std::array<double, 3> shift = {}) {
    nlohmann::json j{{"path", path.native()}, {"originShift", shift}};
    if (include) j["include"] = *include;
    return j.dump();
}

PackMesh mesh(std::uint32_t id, std::vector<float> positions, std::vector<std::uint32_t> indices) {
    PackMesh m;
    m.express_id = id;
    m.positions = std::move(positions);
    m.indices = std::move(indices);
    return m;
}

// A unit-ish box as twelve triangles from lo to hi.
PackMesh box(std::uint32_t id, std::array<float, 3> lo, std::array<float, 3> hi) {
    // Bit a of the corner number k picks hi or lo on axis a, so corner 5 (binary 101) is hi x, lo
    // y, hi z. The eight corners are shared between faces, giving 24 position values and 36
    // indices, the sizes the triangle test counts on.
    PackMesh m;
    m.express_id = id;
    for (int k = 0; k < 8; ++k)
        for (int a = 0; a < 3; ++a) m.positions.push_back(k & (1 << a) ? hi[a] : lo[a]);
    // Each face lists its corners so that both of its triangles face outwards, provided lo is
    // below hi on each axis. The first one, 0 2 3 1, is the low z side and its normal points to
    // minus z. Reordering a row would turn that face inside out.
    const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces)
        m.indices.insert(m.indices.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
    return m;
}

// Gives each test its own scratch directory, cache root and environment. Sessions, disk cache
// state and the path registry are shared by the whole process, so they are cleared on both sides
// of a test; session ids then start at 1 again, and the tests name them by number.
class ClashCommands : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_sessions();
        geometry_stream::testing::reset_disk_cache_state();
        PathRegistry::global().clear();
    }
    void TearDown() override {
        testing::reset_sessions();
        geometry_stream::testing::reset_disk_cache_state();
        PathRegistry::global().clear();
    }

    // A model file the user opened (its bytes only key the cache).
    fs::path opened(const std::string& name, std::string_view bytes = "not meshed") {
        const fs::path p = scratch_ / name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the path is recorded or a cache key is made from the file.
        std::ofstream(p, std::ios::binary) << bytes;
        PathRegistry::global().record(p, PathSource::opened);
        return p;
    }
    // The model's finished cache entry at the current detail, one shard per list.
    fs::path cache(const fs::path& model, const std::vector<std::vector<std::uint8_t>>& shards) {
        // The key is dereferenced unchecked, so the model file has to be there before this is
        // called. It also depends on the current detail, so an entry is found only while that
        // detail stays the same.
        const fs::path entry =
            root() / *geometry_stream::disk_cache_key(model, geometry_stream::native_detail());
        fs::create_directories(entry);
        for (std::uint32_t i = 0; i < shards.size(); ++i)
            EXPECT_TRUE(geometry_stream::write_shard(entry, i, shards[i]));
        // The manifest goes in after the shards, with their count. An empty list still gives a
        // finished entry with zero shards, which is not the same as having no entry at all: the
        // first is served as a model without elements, the second is meshed again.
        geometry_stream::CachedManifest manifest;
        manifest.shard_count = std::uint32_t(shards.size());
        EXPECT_TRUE(geometry_stream::write_manifest(entry, manifest));
        return entry;
    }
    static std::vector<std::uint8_t> shard(const std::vector<PackMesh>& meshes) {
        return geometry_stream::pack_shard(meshes, 1, 1);
    }
    // Must name the same directory as the environment value set by cache_dir_ below; otherwise the
    // entries written by cache would lie where the commands do not look.
    fs::path root() const { return scratch_ / "cache"; }

    // Runs a rule with fixed limits: tolerance 0.001, clearance 0.5 and touches reported. Leaving
    // b empty checks group a against itself. The groups hold row numbers of the session's prepare
    // reply, not express ids.
    std::expected<std::vector<std::uint8_t>, std::string> run(std::uint32_t id,
                                                              std::vector<std::uint32_t> a,
                                                              std::vector<std::uint32_t> b = {},
                                                              std::uint8_t mode = 0) {
        RuleArgs r;
        r.session_id = id;
        r.group_a = std::move(a);
        r.group_b = std::move(b);
        r.mode = mode;
        r.tolerance = 0.001;
        r.clearance = 0.5;
        r.report_touch = true;
        return run_rule(r);
    }

    // Declaration order matters here: cache_dir_ is initialised from scratch_, so the directory
    // has to be built first. Being destroyed in reverse order, it also outlives the setting that
    // points into it.
    ScratchDir scratch_;
    ScopedEnv renderer_{"QUOVIX_NATIVE_RENDERER", "1"};
    ScopedEnv cache_dir_{"QUOVIX_NATIVE_TEST_CACHE_DIR", (scratch_ / "cache").native()};
    // Unset for each test, whatever the surrounding environment holds, so the diagnostic lines
    // stay off until a test switches them on for itself.
    ScopedEnv auto_open_{"IFC_AUTO_OPEN", std::nullopt};
    shell::TestShell shell_;
};

TEST_F(ClashCommands, SessionIdsRepliesAndRelease) {
    // Preparing no models is valid and still opens a session. The reply is then the bare 16-byte
    // header: magic, version 2, session id and row count.
    auto first = prepare(shell_.app(), {});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->size(), 16u);
    EXPECT_EQ((std::vector<std::uint8_t>(first->begin(), first->begin() + 4)),
              (std::vector<std::uint8_t>{0x50, 0x4C, 0x43, 0x51}));
    EXPECT_EQ(u32_at(*first, 4), 2u);
    EXPECT_EQ(u32_at(*first, 8), 1u);
    EXPECT_EQ(u32_at(*first, 12), 0u);

    const fs::path m = opened("boxes.ifc");
    cache(m, {shard({box(10, {0, 0, 0}, {1, 1, 1}), box(11, {0.5f, 0, 0}, {1.5f, 1, 1}),
                     box(12, {5, 5, 5}, {6, 6, 6})})});
    auto second = prepare(shell_.app(), {model_json(m)});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(u32_at(*second, 8), 2u);
    // A row takes 32 bytes: model number at 0, express id at 4, the three minima at 8 and the
    // three maxima at 20. Three rows give 16 + 96 = 112 bytes, and row 1 starts at byte 48.
    ASSERT_EQ(second->size(), 16u + 32u * 3);
    EXPECT_EQ(u32_at(*second, 16 + 32 + 4), 11u);   // row 1's express id
    EXPECT_EQ(f32_at(*second, 16 + 32 + 8), 0.5f);  // its min x
    EXPECT_EQ(f32_at(*second, 16 + 32 + 20), 1.5f); // its max x

    // Rows 0 and 1 overlap by 0.5 along x and by a full unit along y and z, so the smallest
    // overlap gives the distance -0.5. Row 2 lies at least 3.5 away from both on each axis, so of
    // the three possible pairs one is recorded.
    auto hit = run(2, {0, 1, 2});
    ASSERT_TRUE(hit) << hit.error();
    // A record takes 56 bytes: the two rows at 0 and 4, status at 8, distance at 12, three
    // coordinate triples at 16, 28 and 40, and the kind of distance at 52. The record count sits
    // in the header's third word, where a prepare reply has its session id.
    ASSERT_EQ(hit->size(), 16u + 56u);
    EXPECT_EQ(u32_at(*hit, 8), 1u);
    EXPECT_EQ(u32_at(*hit, 12), 0u);
    EXPECT_EQ(u32_at(*hit, 16), 0u);
    EXPECT_EQ(u32_at(*hit, 20), 1u);
    EXPECT_EQ(u32_at(*hit, 24), 0u); // hard, four bytes
    EXPECT_NEAR(f32_at(*hit, 28), -0.5f, 1e-6);
    EXPECT_EQ(u32_at(*hit, 16 + 52), 0u); // measured on the box shapes

    // A single element has no partner within its own group. That is a successful run with no
    // records, so the answer is the header alone and not an error.
    auto none = run(2, {2});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (std::vector<std::uint8_t>{0x52, 0x4C, 0x43, 0x51, 2, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0}));

    EXPECT_EQ(run(3, {0}).error(), "no clash session 3");
    release(2);
    EXPECT_EQ(run(2, {0, 1}).error(), "no clash session 2");
    release(2); // again: nothing happens
    // Releasing session 2 must leave session 1 alone, and empty groups are accepted.
    EXPECT_TRUE(run(1, {}).has_value());
}

TEST_F(ClashCommands, RefusalsTakeNoId) {
    // The path is recorded as opened but the file was never written, so the path rule lets it
    // through and the failure comes from reading.
    const fs::path missing = scratch_ / "gone.ifc";
    PathRegistry::global().record(missing, PathSource::opened);
    auto r = prepare(shell_.app(), {model_json(missing)});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("read error: ")) << r.error();

    // The reverse case: the file exists but was never recorded as opened, so the refusal can come
    // only from the path rule. All three commands that take a model must apply it.
    const fs::path stranger = scratch_ / "not-opened.ifc";
    std::ofstream(stranger) << "x";
    auto refused = prepare(shell_.app(), {model_json(stranger)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), path_not_allowed(stranger));
    EXPECT_FALSE(bounds(shell_.app(), {model_json(stranger)}));
    EXPECT_FALSE(
        element_triangles(shell_.app(), model_json(stranger, std::vector<std::uint32_t>{1})));

    // Two prepares have failed by now, yet this one gets id 1: an id is given out only when a
    // prepare succeeds.
    auto ok = prepare(shell_.app(), {});
    ASSERT_TRUE(ok);
    EXPECT_EQ(u32_at(*ok, 8), 1u);
}

TEST_F(ClashCommands, CachedIntakeMergesSplitsAndKeepsModelsApart) {
    const fs::path a = opened("a.ifc", "model a");
    const fs::path b = opened("b.ifc", "model b");
    const float nan = std::nanf("");
    cache(a, {shard({mesh(7, {0, 0, 0, 1, 0, 0, 0, 1, 0, 9}, {0, 1, 2}), // a stray tenth value
                     mesh(8, {0, 0, 0, nan, 5, 0, 0, 1, 0}, {0, 1, 2})}),
              shard({mesh(7, {2, 2, 2, 3, 2, 2, 2, 3, 2}, {0, 1, 2})})});
    cache(b, {shard({mesh(7, {10, 0, 0, 11, 0, 0, 10, 1, 0}, {0, 1, 2})})});

    Accumulator acc;
    ASSERT_TRUE(ingest_from_cache(shell_.app(), *parse_model_input(model_json(a)), 0, acc));
    ASSERT_TRUE(ingest_from_cache(shell_.app(), *parse_model_input(model_json(b)), 1, acc));
    // Elements are keyed by model number and express id and kept in the order first seen. Id 7
    // occurs in two shards of model 0 and becomes one element, while the 7 of model 1 stays
    // separate.
    ASSERT_EQ(acc.keys, (std::vector<ElementKey>{{0, 7}, {0, 8}, {1, 7}}));
    const ElementGeom& split = acc.elements[0];
    // Ten values are three whole vertices here; the second shard's mesh is raised by them.
    EXPECT_EQ(split.positions.size(), 18u);
    EXPECT_EQ(split.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    // The second shard's triangle reaches 3, 3, 2. Had the stray tenth value 9 been taken for a
    // coordinate, it would show up here as a maximum.
    EXPECT_EQ(split.max, (std::array<float, 3>{3, 3, 2}));
    const ElementGeom& with_nan = acc.elements[1];
    EXPECT_EQ(with_nan.positions.size(), 9u);
    EXPECT_EQ(with_nan.min[0], 0.0f);
    EXPECT_EQ(with_nan.max[0], 0.0f); // the NaN left the box
    // A NaN is left out for its own axis only: the same vertex still raises the y maximum to 5,
    // and its three values stay among the positions so that the indices keep their meaning.
    EXPECT_EQ(with_nan.max[1], 5.0f);

    // Seven values give two vertices; the trailing one is dropped.
    ElementGeom g;
    // The last argument is the origin shift, which is subtracted from each vertex: 1, 2, 3 becomes
    // 0, 1, 2 and 4, 5, 6 becomes 3, 4, 5.
    g.push_mesh(std::vector<float>{1, 2, 3, 4, 5, 6, 7}, std::vector<std::uint32_t>{0, 1, 1},
                {1, 1, 1});
    EXPECT_EQ(g.positions, (std::vector<float>{0, 1, 2, 3, 4, 5}));

    // An include filter and an empty set.
    Accumulator only8, nothing;
    ASSERT_TRUE(ingest_from_cache(
        shell_.app(), *parse_model_input(model_json(a, std::vector<std::uint32_t>{8})), 0, only8));
    EXPECT_EQ(only8.keys, (std::vector<ElementKey>{{0, 8}}));
    // An empty set succeeds without adding anything. A false result here would read as a cache
    // that cannot be used.
    ASSERT_TRUE(ingest_from_cache(
        shell_.app(), *parse_model_input(model_json(a, std::vector<std::uint32_t>{})), 0, nothing));
    EXPECT_TRUE(nothing.keys.empty());
}

TEST_F(ClashCommands, BadShardsMakeTheModelMeshedAgain) {
    const auto synthetic = fs::path(tessik::test::paths::source_dir) /
                           "engine/processing/tests/fixtures/synthetic-building-2x3.ifc";
    std::ifstream in(synthetic, std::ios::binary);
    // The model file needs real building content in this test, because the cases with a bad shard
    // really do mesh it again.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());

    struct Case {
        const char* name;
        std::uint32_t patch_at; // a header word of the second shard set to 2; 0: none
        bool truncate;
        bool empty_set;
        bool cached;
    };
    // The value 100 is a marker and not an offset: the loop answers it by flipping the first byte
    // of the shard, which spoils the magic.
    const Case cases[] = {
        {"good shards", 0, false, false, true},
        {"version 2", 4, false, false, false},
        {"wrong magic", 0 + 100, false, false, false},
        {"shorter than its header says", 0, true, false, false},
        {"no shards at all", 0, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::reset_sessions();
        const fs::path m = opened(std::string("model-") + c.name + ".ifc", bytes);
        // The two made-up express ids tell the sources apart: seeing them in the reply means the
        // rows came from the cache, while a re-mesh gives the ids of the building file.
        auto good = shard({box(900001, {0, 0, 0}, {1, 1, 1})});
        auto bad = shard({box(900002, {2, 0, 0}, {3, 1, 1})});
        if (c.patch_at == 4) bad[4] = 2;
        if (c.patch_at == 100) bad[0] ^= 0xff;
        // Cuts off the last four bytes and leaves the header as it was, so the shard is shorter
        // than the sizes it declares.
        if (c.truncate) bad.resize(bad.size() - 4);
        cache(m, c.empty_set ? std::vector<std::vector<std::uint8_t>>{}
                             : std::vector<std::vector<std::uint8_t>>{good, bad});
        // Switched on for this one pass, so that the remeshed count can be read from the
        // diagnostic line as well as inferred from the ids.
        ScopedEnv diag("IFC_AUTO_OPEN", "1");
        ::testing::internal::CaptureStderr();
        auto r = prepare(shell_.app(), {model_json(m)});
        // The capture ends before any assertion can leave the test, so a failed prepare does not
        // leave stderr redirected.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r) << r.error();
        std::set<std::uint32_t> ids;
        for (std::size_t k = 0; k < u32_at(*r, 12); ++k) ids.insert(u32_at(*r, 16 + 32 * k + 4));
        const bool from_cache = ids.contains(900001);
        // The empty set counts as cached, yet it has no ids to find, so its proof is the empty
        // reply together with remeshed=0 in the line below.
        EXPECT_EQ(from_cache, c.cached && !c.empty_set);
        // A bad second shard drops what the first gave: the model comes from the re-mesh alone.
        EXPECT_EQ(ids.contains(900002), from_cache);
        if (!c.cached) {
            EXPECT_GT(ids.size(), 10u); // the building, meshed again
        }
        if (c.empty_set) {
            EXPECT_TRUE(ids.empty());
        }
        EXPECT_TRUE(err.starts_with("[native-clash] prepare session=1 models=1 remeshed=" +
                                    std::string(c.cached ? "0" : "1") + " elements="))
            << err;
    }
}

TEST_F(ClashCommands, DiagnosticLinesOnlyWithAutoOpen) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(prepare(shell_.app(), {}));
    ASSERT_TRUE(run(1, {}));
    release(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Set after commands have already run in this process: the setting has to be looked at on
    // later calls too, not fixed by the first one.
    ScopedEnv diag("IFC_AUTO_OPEN", "1");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(prepare(shell_.app(), {}));
    // The session has no elements, so rows 4, 5 and 6 do not exist. The run still succeeds with no
    // records, and the line reports the sizes of the groups as they were asked for, a=2 and b=1.
    ASSERT_TRUE(run(2, {4, 5}, {6}));
    release(2);
    release(2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[native-clash] prepare session=2 models=0 remeshed=0 elements=0 "
                       "dropped_empty=0 tris=0 ms="),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[native-clash] rule session=2 a=2 b=1 records=0 ms="), std::string::npos);
    EXPECT_NE(err.find("[native-clash] released session=2\n"), std::string::npos);
    // The first and the last occurrence are at the same place, so the second release of session 2
    // printed nothing.
    EXPECT_EQ(err.find("released session=2\n"), err.rfind("released session=2\n")) << "once";
}

TEST_F(ClashCommands, BoundsAndTriangles) {
    const fs::path m = opened("parts.ifc");
    // Three degrees of geometry: a full box, two vertices without triangles, and a mesh with
    // nothing in it. Each command below draws its line at a different place between them.
    cache(m, {shard({box(1, {0, 0, 0}, {1, 2, 3}), mesh(2, {4, 4, 4, 5, 5, 5}, {}),
                     mesh(3, {}, {})})});
    auto b = bounds(shell_.app(), {model_json(m, {}, {1, 0, 0})});
    ASSERT_TRUE(b) << b.error();
    ASSERT_EQ(b->size(), 16u + 32u * 2); // no geometry: no row
    EXPECT_EQ(u32_at(*b, 0), 0x51434C42u);
    // Bounds opens no session, so the word that holds the id in a prepare reply stays zero here.
    EXPECT_EQ(u32_at(*b, 8), 0u);
    EXPECT_EQ(u32_at(*b, 12), 2u);
    EXPECT_EQ(f32_at(*b, 16 + 8), -1.0f); // shifted
    EXPECT_EQ(u32_at(*b, 48 + 4), 2u);    // positions without indices are a bounds row...
    auto p = prepare(shell_.app(), {model_json(m)});
    ASSERT_TRUE(p);
    EXPECT_EQ(u32_at(*p, 12), 1u); // ...not a prepare row

    auto all_empty = bounds(shell_.app(), {model_json(m, std::vector<std::uint32_t>{})});
    ASSERT_TRUE(all_empty);
    EXPECT_EQ(all_empty->size(), 16u);

    // Leaving the include out and giving an empty one are refused with the same text, unlike in
    // bounds, where the first means every element and the second gives an empty reply.
    for (auto include : {std::optional<std::vector<std::uint32_t>>{},
                         std::optional<std::vector<std::uint32_t>>{std::vector<std::uint32_t>{}}})
        EXPECT_EQ(element_triangles(shell_.app(), model_json(m, include)).error(),
                  TRIANGLES_NEED_INCLUDE);
    // An id the model does not have is no error: the reply is a header with an element count of
    // zero.
    auto unknown = element_triangles(shell_.app(), model_json(m, std::vector<std::uint32_t>{77}));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, (std::vector<std::uint8_t>{0x47, 0x4C, 0x43, 0x51, 2, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0}));
    auto t = element_triangles(shell_.app(), model_json(m, std::vector<std::uint32_t>{3, 1}));
    ASSERT_TRUE(t);
    ASSERT_EQ(u32_at(*t, 8), 2u);
    // After the header comes a table of 12 bytes per element: id, number of position values,
    // number of indices. The data follows. Two entries take 24 bytes and the box adds 24 floats
    // and 36 indices, so the reply is 16 + 24 + 240 = 280 bytes.
    EXPECT_EQ(t->size(), 16u + 24u + 4u * (24 + 36));
    // The request named 3 before 1, but the table follows the order in which the cache gives the
    // elements.
    EXPECT_EQ(u32_at(*t, 16), 1u); // first seen first
    EXPECT_EQ(u32_at(*t, 20), 24u);
    EXPECT_EQ(u32_at(*t, 24), 36u);
    EXPECT_EQ(u32_at(*t, 28), 3u); // empty ranges, still listed
    EXPECT_EQ(u32_at(*t, 32), 0u);
}

TEST_F(ClashCommands, ARunThatThrowsLeavesTheSessionUsable) {
    const fs::path m = opened("two.ifc");
    cache(m, {shard({box(1, {0, 0, 0}, {1, 1, 1}), box(2, {0.5f, 0, 0}, {1.5f, 1, 1})})});
    ASSERT_TRUE(prepare(shell_.app(), {model_json(m)}));
    RuleArgs r;
    r.session_id = 1;
    r.group_a = {0, 1};
    r.tolerance = 0.001;
    // Stands in for the function that spreads the work and throws before doing any of it. The
    // exception has to come back as an error result and must not leave run_rule.
    const auto thrower = [](std::size_t, const std::function<void(std::size_t)>&) {
        throw std::runtime_error("pool gone");
    };
    auto failed = run_rule(r, thrower);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "clash rule failed: pool gone");
    const auto entry = find_session(1);
    ASSERT_TRUE(entry);
    // Proves that the failed run gave up the session's mutex on its way out. It is unlocked again
    // at once, so that the second run can take it.
    ASSERT_TRUE(entry->mutex.try_lock()) << "the lock is free";
    entry->mutex.unlock();
    auto again = run_rule(r);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(u32_at(*again, 8), 1u);
}

// A model's federation placement as the page sends it beside the model.
std::string placed_json(const fs::path& path, const nlohmann::json& placement,
                        std::array<double, 3> shift = {}) {
    // Adds the field to the finished JSON as it stands, with no check, so the parsing test can
    // also send null, text or incomplete objects through here.
    auto j = nlohmann::json::parse(model_json(path, {}, shift));
    j["placement"] = placement;
    return j.dump();
}

// The move is along the file's Z-up axes in file units, which scale turns into metres, and the
// turns are in degrees. A file point x, y, z lies at x, z, -y in the clash frame.
nlohmann::json placement(double tx, double ty, double tz, double rx, double ry, double rz,
                         double scale = 1.0) {
    return {{"tx", tx},
            {"ty", ty},
            {"tz", tz},
            {"rx", rx},
            {"ry", ry},
            {"rz", rz},
            {"lengthUnitScale", scale}};
}

// Two unit boxes in two models, apart as the files lie; the second moved or turned until they
// meet must clash, with the clash's box where the models now are.
TEST_F(ClashCommands, PlacedModelsClashWhereTheyAreShown) {
    const fs::path a = opened("still.ifc", "still");
    const fs::path b = opened("moved.ifc", "moved");
    cache(a, {shard({box(10, {0, 0, 0}, {1, 1, 1})})});
    // In the file's Z-up axes this box spans x -1..-0.5, y 0..1, z 0..1.
    cache(b, {shard({box(20, {-1, 0, -1}, {-0.5f, 1, 0})})});

    struct Case {
        const char* name;
        std::optional<nlohmann::json> placement;
        std::uint32_t clashes;
        std::array<float, 3> b_min, b_max; // the moved box as the prepare row gives it
        std::uint32_t status = 0;          // of the clash, when there is one
    };
    // The move 1.25, -0.5, 0.25 becomes 1.25, 0.25, 0.5 in the clash frame, taking the box from
    // -1, 0, -1 to 0.25, 0.25, -0.5. The plain x move leaves its z at -1 to 0, so it meets the
    // still box only in the plane z = 0, hence status 2. The quarter turn about x leaves x at -1
    // to -0.5, so nothing meets.
    const Case cases[] = {
        {"as the file lies", std::nullopt, 0, {-1, 0, -1}, {-0.5f, 1, 0}},
        {"explicitly unmoved", placement(0, 0, 0, 0, 0, 0, 0.5), 0, {-1, 0, -1}, {-0.5f, 1, 0}},
        {"moved until the faces touch",
         placement(1.25, 0, 0, 0, 0, 0),
         1,
         {0.25f, 0, -1},
         {0.75f, 1, 0},
         2},
        {"moved along every axis",
         placement(1.25, -0.5, 0.25, 0, 0, 0),
         1,
         {0.25f, 0.25f, -0.5f},
         {0.75f, 1.25f, 0.5f}},
        // y of the file is minus z of the clash frame.
        {"moved along y in millimetres",
         placement(1250, -500, 0, 0, 0, 0, 0.001),
         1,
         {0.25f, 0, -0.5f},
         {0.75f, 1, 0.5f}},
        {"turned half about z", placement(0, 0, 0, 0, 0, 180), 1, {0.5f, 0, 0}, {1, 1, 1}},
        {"turned a quarter about x", placement(0, 0, 0, 90, 0, 0), 0, {-1, 0, 0}, {-0.5f, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the ids over, so the rule below can address session 1 in each case.
        testing::reset_sessions();
        const std::string moved = c.placement ? placed_json(b, *c.placement) : model_json(b);
        auto p = prepare(shell_.app(), {model_json(a), moved});
        ASSERT_TRUE(p) << p.error();
        ASSERT_EQ(u32_at(*p, 12), 2u);
        // Row 1 belongs to the second model, as the model number in its first word confirms, so
        // its limits are those of the box that moves.
        const std::size_t row_b = 16 + 32;
        ASSERT_EQ(u32_at(*p, row_b), 1u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(f32_at(*p, row_b + 8 + 4 * k), c.b_min[k], 1e-5) << "min " << k;
            EXPECT_NEAR(f32_at(*p, row_b + 20 + 4 * k), c.b_max[k], 1e-5) << "max " << k;
        }
        auto hit = run(1, {0}, {1});
        ASSERT_TRUE(hit) << hit.error();
        ASSERT_EQ(u32_at(*hit, 8), c.clashes);
        if (c.clashes == 1) {
            EXPECT_EQ(u32_at(*hit, 24), c.status);
            // The clash's point and box lie where the two boxes overlap as placed.
            for (std::size_t k = 0; k < 3; ++k) {
                // The still box is the unit cube, so the overlap runs from the larger minimum to
                // the smaller maximum. In the touching case it is flat along z: both limits are 0,
                // and the small slack is what leaves room for rounding.
                const float lo = std::max(0.0f, c.b_min[k]) - 1e-5f;
                const float hi = std::min(1.0f, c.b_max[k]) + 1e-5f;
                for (std::size_t at : {16u + 16u, 16u + 28u, 16u + 40u}) {
                    EXPECT_GE(f32_at(*hit, at + 4 * k), lo) << "axis " << k << " at " << at;
                    EXPECT_LE(f32_at(*hit, at + 4 * k), hi) << "axis " << k << " at " << at;
                }
            }
        }
        // The bounds and the triangles the page draws follow the same placement.
        auto bb = bounds(shell_.app(), {moved});
        ASSERT_TRUE(bb) << bb.error();
        ASSERT_EQ(u32_at(*bb, 12), 1u);
        EXPECT_NEAR(f32_at(*bb, 16 + 8), c.b_min[0], 1e-5);
        EXPECT_NEAR(f32_at(*bb, 16 + 20 + 8), c.b_max[2], 1e-5);
        auto j = nlohmann::json::parse(moved);
        // The triangles command refuses a request without an include, so the box's id is added to
        // the same JSON and the placement stays unchanged.
        j["include"] = {20};
        auto tri = element_triangles(shell_.app(), j.dump());
        ASSERT_TRUE(tri) << tri.error();
        float lo_x = F32_MAX;
        // With one element the table takes 12 bytes, so the positions start at byte 28 and each of
        // the eight vertices takes 12 more.
        for (std::size_t v = 0; v < 8; ++v) lo_x = std::min(lo_x, f32_at(*tri, 16 + 12 + 12 * v));
        EXPECT_NEAR(lo_x, c.b_min[0], 1e-5);
    }
}

// The turn is about the file's world origin, as the viewer turns the model, not about the
// shifted origin the clash frame is read in.
TEST_F(ClashCommands, PlacementTurnsAboutTheWorldOriginUnderAShift) {
    const fs::path m = opened("far.ifc", "far");
    cache(m, {shard({box(5, {3, 0, 0}, {4, 1, 1})})});
    struct Case {
        const char* name;
        std::array<double, 3> shift;
        std::array<float, 3> min, max;
    };
    // In file axes the box spans x 3 to 4 and y -1 to 0. A quarter turn about z makes that x 0 to
    // 1 and y 3 to 4, which is z -4 to -3 in the clash frame. The shift comes off afterwards: 10
    // along x gives -10 to -9. Shifting before the turn would move the box along z instead.
    const Case cases[] = {
        {"no shift", {0, 0, 0}, {0, 0, -4}, {1, 1, -3}},
        {"shifted along x", {10, 0, 0}, {-10, 0, -4}, {-9, 1, -3}},
        {"shifted along every axis", {1, 2, -3}, {-1, -2, -1}, {0, -1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = bounds(shell_.app(), {placed_json(m, placement(0, 0, 0, 0, 0, 90), c.shift)});
        ASSERT_TRUE(b) << b.error();
        ASSERT_EQ(u32_at(*b, 12), 1u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(f32_at(*b, 16 + 8 + 4 * k), c.min[k], 1e-5) << "min " << k;
            EXPECT_NEAR(f32_at(*b, 16 + 20 + 4 * k), c.max[k], 1e-5) << "max " << k;
        }
    }
}

TEST_F(ClashCommands, PlacementFieldIsCheckedAndOptional) {
    // No such file is needed, since parsing looks at the JSON alone.
    const fs::path m = "/any/model.ifc";
    struct Case {
        const char* name;
        nlohmann::json placement;
        bool ok;
        bool placed;
    };
    // Accepted and placed are separate answers: null and an identity placement are valid but leave
    // the field empty, so such a model counts as unplaced. The array form gives the three moves
    // and then the three turns, without a scale.
    const Case cases[] = {
        {"null", nullptr, true, false},
        {"identity", placement(0, 0, 0, 0, 0, 0), true, false},
        {"a move", placement(0, 0, 2, 0, 0, 0), true, true},
        {"an array of six", {0, 0, 0, 0, 0, 15}, true, true},
        {"a text", "north", false, false},
        {"a member missing", {{"tx", 1}}, false, false},
        {"beyond reach", placement(2e7, 0, 0, 0, 0, 0), false, false},
        {"a scale of zero", placement(1, 0, 0, 0, 0, 0, 0), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = parse_model_input(placed_json(m, c.placement));
        ASSERT_EQ(in.has_value(), c.ok) << (in ? "" : in.error());
        if (!c.ok) {
            EXPECT_TRUE(in.error().starts_with("bad `placement`")) << in.error();
            continue;
        }
        EXPECT_EQ(in->placement.has_value(), c.placed);
    }
    auto plain = parse_model_input(model_json(m));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->placement);
}

// Meshed again (no cache), a placed model's elements are all moved by the placement.
TEST_F(ClashCommands, RemeshedModelFollowsItsPlacement) {
    const auto synthetic = fs::path(tessik::test::paths::source_dir) /
                           "engine/processing/tests/fixtures/synthetic-building-2x3.ifc";
    std::ifstream in(synthetic, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    const fs::path m = opened("building.ifc", bytes);
    const std::array<double, 3> shift{2, 0, 1};
    // Both requests carry the same shift, so it cancels out in the difference and what remains is
    // the placement alone.
    auto plain = bounds(shell_.app(), {model_json(m, {}, shift)});
    auto moved = bounds(shell_.app(), {placed_json(m, placement(5, 3, 0, 0, 0, 0), shift)});
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_EQ(plain->size(), moved->size());
    const std::size_t rows = u32_at(*plain, 12);
    ASSERT_GT(rows, 10u);
    const float along[3] = {5, 0, -3}; // file y is minus z here
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t at = 16 + 32 * r;
        ASSERT_EQ(u32_at(*plain, at + 4), u32_at(*moved, at + 4));
        // The six values are the three minima followed by the three maxima, and k % 3 gives the
        // axis of each. One offset fits both ends because a pure move keeps the size of a box;
        // with a turn this comparison would not hold.
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(f32_at(*moved, at + 8 + 4 * k) - f32_at(*plain, at + 8 + 4 * k),
                        along[k % 3], 1e-3)
                << "row " << r << " value " << k;
    }
}

// The streaming road's own conversion writes the cache; prepared from it and by meshing again,
// the model gives the same rows, byte for byte, and the same self-rule pairs.
TEST_F(ClashCommands, SampleHouseFromTheCacheAndMeshedAgainAgree) {
    const fs::path house = test_support::sample_house();
    if (!fs::exists(house)) GTEST_SKIP() << house;
    const fs::path m = scratch_ / "house.ifc";
    fs::copy_file(house, m);
    PathRegistry::global().record(m, PathSource::opened);

    std::vector<std::vector<std::uint8_t>> shards;
    {
        std::ifstream in(m, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        tessik::processing::ProcessingRequest request;
        // Batch sizes and detail are the streaming constants, so the shards hold the meshes
        // divided and refined as that path divides and refines them.
        request.first_batch_size = geometry_stream::FIRST_BATCH_JOBS;
        request.batch_size = geometry_stream::BATCH_JOBS;
        request.tessellation_quality = geometry_stream::native_detail();
        ifc_engine::run::Sink sink(
            [&](std::span<const tessik::processing::MeshData> meshes, std::size_t, std::size_t) {
                std::vector<PackMesh> packed;
                for (const auto& mesh : meshes)
                    if (!mesh.positions.empty())
                        packed.push_back(geometry_stream::to_pack_mesh(mesh));
                // Merging works within one batch only. An element spread over several batches ends
                // up in several shards, and the intake has to join it again.
                packed = geometry_stream::merge_by_element(std::move(packed));
                if (!packed.empty()) shards.push_back(shard(packed));
            });
        (void)tessik::processing::process(bytes, request, sink);
    }
    ASSERT_FALSE(shards.empty());

    // This has to run before the cache entry is written; afterwards a prepare would read the entry
    // and the test would compare the cache with itself.
    auto meshed = prepare(shell_.app(), {model_json(m)});
    ASSERT_TRUE(meshed) << meshed.error();
    const fs::path entry = cache(m, shards);
    auto cached = prepare(shell_.app(), {model_json(m)});
    ASSERT_TRUE(cached) << cached.error();
    ASSERT_GT(u32_at(*meshed, 12), 20u);
    // The header is skipped because it holds the session id, which is 1 for the first prepare and
    // 2 for the second. The rows must agree in order as well as in content.
    EXPECT_EQ(std::vector<std::uint8_t>(meshed->begin() + 16, meshed->end()),
              std::vector<std::uint8_t>(cached->begin() + 16, cached->end()));

    const std::uint32_t n = u32_at(*meshed, 12);
    std::vector<std::uint32_t> all(n);
    for (std::uint32_t i = 0; i < n; ++i) all[i] = i;
    // Checks every row of the session against the others and keeps the row pairs alone. Row
    // numbers from the two sessions can be compared because the rows were found equal above.
    auto pairs = [&](std::uint32_t id) {
        auto r = run(id, all);
        EXPECT_TRUE(r);
        std::set<std::pair<std::uint32_t, std::uint32_t>> out;
        for (std::size_t k = 0; k < u32_at(*r, 8); ++k)
            out.insert({u32_at(*r, 16 + 56 * k), u32_at(*r, 20 + 56 * k)});
        return out;
    };
    const auto from_mesh = pairs(1);
    EXPECT_FALSE(from_mesh.empty());
    EXPECT_EQ(from_mesh, pairs(2));
}

// The generated scenes as IFC files, meshed again through the intake: each gives the records
// worked out from its geometry, with the elements found by their express ids.
TEST_F(ClashCommands, SceneFilesMeshedAgainGiveTheirExpectedRecords) {
    const fs::path dir =
        fs::path(tessik::test::paths::source_dir) / "engine/clash/tests/fixtures/scenes";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".ifc") files.push_back(e.path());
    // Directory order is unspecified, so sorting gives each scene the same session number on every
    // run.
    std::sort(files.begin(), files.end());
    // Without a minimum, an empty folder would let the test pass with nothing checked.
    ASSERT_GE(files.size(), 6u);
    for (std::uint32_t n = 0; n < files.size(); ++n) {
        const auto& ifc = files[n];
        SCOPED_TRACE(ifc.filename().string());
        auto json_file = ifc;
        json_file.replace_extension(".json");
        std::ifstream in(json_file);
        const auto doc = nlohmann::json::parse(in);
        PathRegistry::global().record(ifc, PathSource::opened);

        auto prepared = prepare(shell_.app(), {model_json(ifc)});
        ASSERT_TRUE(prepared) << prepared.error();
        // Sessions are not reset between scenes, so the ids climb with the loop: scene n gets
        // session n + 1.
        ASSERT_EQ(u32_at(*prepared, 8), n + 1);
        const std::uint32_t rows = u32_at(*prepared, 12);
        ASSERT_EQ(rows, doc["elements"].size()) << "every product meshed, none split";
        // Scene element -> session row, through the express ids.
        std::map<std::uint32_t, std::uint32_t> row_of_id;
        for (std::uint32_t r = 0; r < rows; ++r) row_of_id[u32_at(*prepared, 16 + 32 * r + 4)] = r;
        // Two opposite lookups: if scene element 0 comes out as row 2, row_of[0] is 2 and
        // scene_of[2] is 0. The first translates the rule's groups, the second the records that
        // come back.
        std::vector<std::uint32_t> row_of(rows), scene_of(rows);
        for (std::uint32_t i = 0; i < rows; ++i) {
            const std::uint32_t id = doc["elements"][i]["expressId"];
            ASSERT_TRUE(row_of_id.contains(id)) << id;
            row_of[i] = row_of_id[id];
            scene_of[row_of[i]] = i;
        }

        const auto& rule = doc["rule"];
        RuleArgs args;
        args.session_id = n + 1;
        for (std::uint32_t i : rule["groupA"]) args.group_a.push_back(row_of[i]);
        // A null group B stays empty, which makes the rule check group A against itself.
        if (!rule["groupB"].is_null())
            for (std::uint32_t i : rule["groupB"]) args.group_b.push_back(row_of[i]);
        args.mode = rule["mode"];
        args.tolerance = rule["tolerance"];
        args.clearance = rule["clearance"];
        args.report_touch = rule["reportTouch"];
        // Calls run_rule directly because the fixture's helper fixes the limits, while each scene
        // brings its own.
        auto run = run_rule(args);
        ASSERT_TRUE(run) << run.error();

        using Key = std::pair<std::uint32_t, std::uint32_t>;
        struct Got {
            std::uint32_t status, kind;
            float distance;
        };
        std::map<Key, Got> got;
        for (std::uint32_t k = 0; k < u32_at(*run, 8); ++k) {
            const std::size_t at = 16 + 56 * std::size_t(k);
            const std::uint32_t a = scene_of[u32_at(*run, at)], b = scene_of[u32_at(*run, at + 4)];
            // Row order may differ from scene order and swap the two sides of a pair, so the
            // smaller scene index goes first both here and in the lookup below.
            got[{std::min(a, b), std::max(a, b)}] = {u32_at(*run, at + 8), u32_at(*run, at + 52),
                                                     f32_at(*run, at + 12)};
        }
        ASSERT_EQ(got.size(), doc["expected"].size());
        for (const auto& want : doc["expected"]) {
            const std::uint32_t a = want["a"], b = want["b"];
            const auto it = got.find({std::min(a, b), std::max(a, b)});
            ASSERT_NE(it, got.end()) << a << "-" << b;
            EXPECT_EQ(it->second.status, want["status"].get<std::uint32_t>()) << a << "-" << b;
            EXPECT_EQ(it->second.kind, want["distanceKind"].get<std::uint32_t>()) << a << "-" << b;
            const double d = want["distance"];
            // The slack is 2 to the power -22, twice the float epsilon. It is absolute for
            // distances up to 1 and grows in proportion beyond that: at 4 it is about 9.5e-7. The
            // reply holds floats, while the expected values are read as doubles.
            EXPECT_LE(std::fabs(it->second.distance - d), 0x1p-22 * std::max(1.0, std::fabs(d)))
                << a << "-" << b << " got " << it->second.distance << " want " << d;
        }
    }
}

} // namespace
} // namespace quovix::clash
