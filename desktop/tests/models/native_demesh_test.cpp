// The demesh command over small IFC files of its own, the render cache's bounds, and the
// reconcile of a snapshot's list against the cache: what the renderer is told, what the refill
// worker rebuilds, and how fast a large list is reconciled.
#include "../support/saves_support.hpp"
#include "models/native_demesh/native_demesh.hpp"
#include "models/native_model/native_model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

namespace quovix::native_demesh {
namespace {

using tessik::processing::MeshData;

// Two walls 4 x 0.2 x 3 m; wall #100 placed at x = 10, wall #101 at x = 20. A wall type with its
// own representation map (#120, only type geometry) and a proxy without any shape (#130).
std::string walls_ifc(bool with_units) {
    // The unit records and the reference to #9 in #1 depend on the same flag, so the unitless file
    // names no record it lacks; its project has $ in that place instead.
    std::string units = with_units ? "#2=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                                     "#9=IFCUNITASSIGNMENT((#2));\n"
                                   : "";
    // Both walls share the one shape #75 and differ only in their placements #82 and #85. The
    // profile is centred at x = 2 and is 4 long and 0.2 deep, so in the wall's own frame the solid
    // runs from 0 to 4 in x, -0.1 to 0.1 in y and 0 to 3 in z. The box test below relies on these
    // numbers.
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('demesh'),'2;1');\n"
           "FILE_NAME('w.ifc','2027-01-01T00:00:00',(''),(''),'','','');\n"
           "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
           "#1=IFCPROJECT('0Demesh000000000000001',$,'P',$,$,$,$,(#14)," +
           std::string(with_units ? "#9" : "$") + ");\n" + units +
           "#10=IFCCARTESIANPOINT((0.,0.,0.));\n"
           "#11=IFCDIRECTION((0.,0.,1.));\n"
           "#12=IFCDIRECTION((1.,0.,0.));\n"
           "#13=IFCAXIS2PLACEMENT3D(#10,#11,#12);\n"
           "#14=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#13,$);\n"
           "#15=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#14,$,.MODEL_VIEW.,$);"
           "\n"
           "#20=IFCLOCALPLACEMENT($,#13);\n"
           "#30=IFCSITE('0Demesh000000000000030',$,'Site',$,$,#20,$,$,.ELEMENT.,$,$,$,$,$);\n"
           "#31=IFCRELAGGREGATES('0Demesh000000000000031',$,$,$,#1,(#30));\n"
           "#70=IFCCARTESIANPOINT((2.,0.));\n"
           "#71=IFCAXIS2PLACEMENT2D(#70,$);\n"
           "#72=IFCRECTANGLEPROFILEDEF(.AREA.,$,#71,4.,0.2);\n"
           "#73=IFCEXTRUDEDAREASOLID(#72,#13,#11,3.);\n"
           "#74=IFCSHAPEREPRESENTATION(#15,'Body','SweptSolid',(#73));\n"
           "#75=IFCPRODUCTDEFINITIONSHAPE($,$,(#74));\n"
           "#80=IFCCARTESIANPOINT((10.,0.,0.));\n"
           "#81=IFCAXIS2PLACEMENT3D(#80,$,$);\n"
           "#82=IFCLOCALPLACEMENT(#20,#81);\n"
           "#83=IFCCARTESIANPOINT((20.,0.,0.));\n"
           "#84=IFCAXIS2PLACEMENT3D(#83,$,$);\n"
           "#85=IFCLOCALPLACEMENT(#20,#84);\n"
           "#100=IFCWALL('0Demesh000000000000100',$,'Wall A',$,$,#82,#75,$,.STANDARD.);\n"
           "#101=IFCWALL('0Demesh000000000000101',$,'Wall B',$,$,#85,#75,$,.STANDARD.);\n"
           "#102=IFCRELCONTAINEDINSPATIALSTRUCTURE('0Demesh000000000000102',$,$,$,(#100,#101,"
           "#130),#30);\n"
           "#121=IFCREPRESENTATIONMAP(#13,#74);\n"
           "#120=IFCWALLTYPE('0Demesh000000000000120',$,'T',$,$,$,(#121),$,$,.STANDARD.);\n"
           "#130=IFCBUILDINGELEMENTPROXY('0Demesh000000000000130',$,'Empty',$,$,#82,$,$,$);\n"
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Two open models share one range of global ids. Model a has offset 0 and model b offset 1000,
// both with 200 as their highest local id, so global 100 is wall #100 of a and global 1100 is wall
// #100 of b. Ids 201 to 1000 belong to neither.
class Demesh : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset();
        // The hooks in place are kept so that TearDown can put them back after a test has
        // installed its own.
        installed_ = testing::hooks();
        paths_.push_back(write("walls.ifc", walls_ifc(true)));
        paths_.push_back(write("unitless.ifc", walls_ifc(false)));
        // Each acquire here is paired with one close in TearDown, so a test that closes a model
        // itself has to acquire it again before it ends.
        for (const std::string& p : paths_) ASSERT_TRUE(native_model::acquire(p));
        records_.push_back(record("a", paths_[0], 0, 0));
        records_.push_back(record("b", paths_[1], 1000, 1));
    }
    void TearDown() override {
        testing::reset();
        // The hook set by count_sends captures this fixture, so it must be replaced before the
        // fixture is destroyed; otherwise a later send would reach a dead object.
        set_hooks(installed_);
        for (const std::string& p : paths_) native_model::native_model_close(p);
    }
    std::string write(const std::string& name, const std::string& text) {
        const auto path = (scratch_.path() / name).string();
        // The temporary stream is closed at the end of this statement, so the text is fully
        // written before SetUp opens the model. Binary mode keeps the line ends the same on every
        // platform.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Only the id, the path, the offset and the index vary. The index is zero-based, while the
    // renderer's model id is one higher.
    static ModelRecord record(std::string id, std::string path, std::int64_t offset,
                              std::uint32_t index) {
        ModelRecord r;
        r.id = std::move(id);
        r.name = r.id + ".ifc";
        r.path = std::move(path);
        r.offset = offset;
        r.max_express_id = 200;
        r.model_index = index;
        return r;
    }
    // Runs the command and hands back its rows. A failure is recorded with its error text and
    // gives a null Json, so the caller's own checks still run and fail in turn.
    Json demesh(std::vector<std::int64_t> ids, std::uint8_t level) {
        auto rows = demesh_records(records_, ids, level);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error());
        return rows ? *rows : Json();
    }
    // The counterpart for calls that should fail. If the command succeeds, the rows come back
    // behind "no error: ", so the comparison fails and shows what was produced.
    std::string demesh_error(std::vector<std::int64_t> ids, std::uint8_t level) {
        auto rows = demesh_records(records_, ids, level);
        return rows ? std::string("no error: ") + rows->dump() : rows.error();
    }
    // The renderer's side, counted.
    void count_sends() {
        // Both hooks are replaced at once: quality is left empty, and each send is counted and
        // reported as successful. Call it before the step whose sends are to be counted.
        set_hooks({.quality = {}, .send_demesh = [this]() -> std::expected<void, std::string> {
                       ++sends_;
                       return {};
                   }});
    }

    saves_test::ScratchDir scratch_;
    std::vector<std::string> paths_;
    std::vector<ModelRecord> records_;
    // Atomic because the refill worker pushes too, so the count can rise on another thread while
    // the test thread reads it.
    std::atomic<int> sends_{0};
    Hooks installed_;
};

TEST_F(Demesh, NoIdsGiveNoRowsWhateverTheLevel) {
    EXPECT_EQ(demesh({}, 1), Json::array());
    EXPECT_EQ(demesh({}, 6), Json::array()) << "the level is checked only once a model is opened";
}

TEST_F(Demesh, WhatEndsTheWholeCommand) {
    // Id 100 is valid here, so the lookup passes and the level is what ends the command.
    EXPECT_EQ(demesh_error({100}, 6), "demesh level 6 is outside 1-5");
    EXPECT_EQ(demesh_error({100}, 0), "demesh level 0 is outside 1-5");
    // One unknown id fails the whole command, even though 100 alone would have given a row.
    EXPECT_EQ(demesh_error({100, 201}, 5), ELEMENT_GONE) << "201 lies beyond model a";
    EXPECT_EQ(demesh_error({0}, 5), ELEMENT_GONE) << "an offset is exclusive";
    // Only the record's path changes. Id 100 still resolves to model a, but no model is open under
    // the new path, and the error names that path.
    records_[0].path = (scratch_.path() / "closed.ifc").string();
    EXPECT_EQ(demesh_error({100}, 5), native_model::not_open_error(records_[0].path));
    // None of the failed calls left a mesh behind, not even for the valid id 100 that stood beside
    // a bad one.
    EXPECT_EQ(testing::cache_entries(), 0u);
}

TEST_F(Demesh, LevelFiveGivesTheWallsBoxInItsOwnFrame) {
    const Json rows = demesh({100}, 5);
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    const Json& row = rows[0];
    EXPECT_EQ(row["modelId"], "a");
    EXPECT_EQ(row["skipped"], Json::array());
    ASSERT_EQ(row["elements"].size(), 1u);
    const Json& e = row["elements"][0];
    // Keys in byte order, as the page reads them.
    std::vector<std::string> keys;
    for (const auto& [k, v] : e.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"color", "id", "indices", "positions", "trisAfter",
                                              "trisBefore"}));
    EXPECT_EQ(e["id"], 100);
    // A closed box needs 12 triangles, two for each of its six faces, so that is the upper bound;
    // the exact number is left open.
    EXPECT_GE(e["trisAfter"].get<int>(), 1);
    EXPECT_LE(e["trisAfter"].get<int>(), 12);
    EXPECT_EQ(e["indices"].size() % 3, 0u);
    // Element-local: the placement's x = 10 is taken out again, the profile's x = 2 is not.
    const std::vector<double> p = e["positions"];
    ASSERT_FALSE(p.empty());
    // Positions are one flat list x, y, z, x, y, z and so on, so i % 3 picks the axis. The start
    // values lie far outside the wall, so the first vertex replaces them.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (std::size_t i = 0; i < p.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], p[i]);
        hi[i % 3] = std::max(hi[i % 3], p[i]);
    }
    // The profile's 4 m around x = 2 give 0 to 4, its 0.2 m around y = 0 give -0.1 to 0.1, and the
    // extrusion gives 0 to 3. Had the placement been left in, x would run from 10 to 14.
    EXPECT_NEAR(lo[0], 0.0, 1e-6);
    EXPECT_NEAR(hi[0], 4.0, 1e-6);
    EXPECT_NEAR(lo[1], -0.1, 1e-6);
    EXPECT_NEAR(hi[1], 0.1, 1e-6);
    EXPECT_NEAR(lo[2], 0.0, 1e-6);
    EXPECT_NEAR(hi[2], 3.0, 1e-6);
    // The renderer's copy is cached under the model's path, drawn where the wall stands.
    const MeshPtr mesh = cache_find(paths_[0], 100, 5);
    ASSERT_TRUE(mesh);
    // Kind 0 is the element's own geometry; the other kinds are refused as such further down.
    EXPECT_EQ(mesh->kind, 0);
    EXPECT_EQ(mesh->ifc_type_name, "IfcWall");
    EXPECT_EQ(mesh->indices.size() / 3, e["trisAfter"].get<std::size_t>());
    float min_x = 1e9f;
    for (std::size_t i = 0; i < mesh->positions.size(); i += 3)
        min_x = std::min(min_x, mesh->positions[i]);
    // The cached positions are relative to the mesh's origin, so only the sum is a place in the
    // model: the placement's 10 plus the profile's lowest x of 0. The tolerance is wider than
    // above because the positions are floats.
    EXPECT_NEAR(mesh->origin[0] + min_x, 10.0, 1e-4);
    // The level is part of the cache key, so a mesh made at level 5 does not answer for level 4.
    EXPECT_FALSE(cache_find(paths_[0], 100, 4));
}

TEST_F(Demesh, ARepeatedIdGivesTwoIdenticalElementsAndOneCacheEntry) {
    const Json rows = demesh({100, 100}, 2);
    ASSERT_EQ(rows.size(), 1u);
    // The reply keeps one element per requested id and does not fold repeats, while the cache has
    // one entry for the same path, id and level.
    ASSERT_EQ(rows[0]["elements"].size(), 2u);
    EXPECT_EQ(rows[0]["elements"][0], rows[0]["elements"][1]);
    EXPECT_EQ(testing::cache_entries(), 1u);
    // Another level adds an entry; the same level again replaces it.
    const MeshPtr before = cache_find(paths_[0], 100, 2);
    (void)demesh({100}, 2);
    // The old mesh is still held by before, so its address cannot be reused; a different pointer
    // therefore proves that a new mesh was stored.
    EXPECT_NE(cache_find(paths_[0], 100, 2), before);
    (void)demesh({100}, 3);
    // Levels 2 and 3 have one entry each; the second run at level 2 added none.
    EXPECT_EQ(testing::cache_entries(), 2u);
}

TEST_F(Demesh, IdsOfTwoModelsGiveTwoRows) {
    // 101 is Wall B of model a, and 1100 less the offset 1000 is Wall A of model b, the file
    // without units.
    const Json rows = demesh({101, 1100}, 5);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::string> ids{rows[0]["modelId"], rows[1]["modelId"]};
    // The ids are sorted first, so the test does not depend on the order in which the models' rows
    // come.
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Demesh, ElementsWithoutDrawableMeshesAreSkippedWithTheirReason) {
    // The type's geometry is type-object geometry only; the proxy has no shape at all.
    const Json rows = demesh({120, 130, 100}, 5);
    ASSERT_EQ(rows.size(), 1u);
    // Both ids are within model a's range, so they pass the lookup and fail only for want of
    // geometry. They are listed in the order asked for.
    EXPECT_EQ(rows[0]["skipped"], Json::parse(R"([{"id":120,"reason":"no-geometry"},
                                                  {"id":130,"reason":"no-geometry"}])"));
    // The skipped elements do not hold back the wall requested with them.
    ASSERT_EQ(rows[0]["elements"].size(), 1u);
    EXPECT_EQ(rows[0]["elements"][0]["id"], 100);
}

// A file whose units the engine cannot read at all delivers no meshes; with meshes but no scale
// (the run's metadata carries none) every element is refused for its scale, not its placement.
TEST_F(Demesh, MeshesWithoutAUnitScaleAreSkippedForTheScale) {
    const std::string bytes = walls_ifc(true);
    tessik::processing::ProcessingRequest request;
    // The filter limits the run to the two walls, which is why exactly two meshes are expected
    // below.
    request.id_filter = std::make_shared<const std::unordered_set<std::uint32_t>>(
        std::unordered_set<std::uint32_t>{100, 101});
    std::vector<MeshData> delivered;
    tessik::processing::OnBatch sink([&](std::span<const MeshData> meshes) {
        // The meshes are copied out of each batch, since the same set is passed to
        // simplify_delivered three times after the run has ended.
        delivered.insert(delivered.end(), meshes.begin(), meshes.end());
    });
    auto result = tessik::processing::process(bytes, request, sink);
    ASSERT_EQ(delivered.size(), 2u);
    ASSERT_TRUE(result.metadata.length_unit_scale);
    const std::uint32_t ids[] = {100, 101};
    // This run with the scale in place is the control: it shows that the meshes themselves can be
    // simplified.
    auto scaled = simplify_delivered(bytes, ids, 3, delivered, result.metadata);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->simplified.size(), 2u);
    // Only the scale is taken away. Bytes, ids and meshes stay as they were, so the refusals below
    // can have no other cause.
    result.metadata.length_unit_scale.reset();
    auto unscaled = simplify_delivered(bytes, ids, 3, delivered, result.metadata);
    ASSERT_TRUE(unscaled);
    EXPECT_TRUE(unscaled->simplified.empty());
    EXPECT_EQ(unscaled->skipped,
              (std::vector<Skipped>{{100, "invalid-unit-scale"}, {101, "invalid-unit-scale"}}));
    // Type-object and layer meshes do not count as the element's geometry.
    for (MeshData& m : delivered) m.kind = 1;
    // One mesh is now kind 1 and the other kind 2. The scale is still missing, yet the reason
    // becomes "no-geometry", so the geometry is checked before the scale.
    delivered[1].kind = 2;
    auto typed = simplify_delivered(bytes, ids, 3, delivered, result.metadata);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->skipped, (std::vector<Skipped>{{100, "no-geometry"}, {101, "no-geometry"}}));
}

// ---- the cache ----------------------------------------------------------------------------------

MeshPtr mesh_of(std::size_t vertices, std::uint32_t id = 1) {
    auto m = std::make_shared<MeshData>();
    m->express_id = id;
    m->positions.assign(3 * vertices, 0.0f);
    m->normals.assign(3 * vertices, 0.0f);
    m->indices = {0, 1, 2};
    return m;
}

TEST_F(Demesh, TheCacheLetsTheLeastRecentlyUsedGoFirst) {
    const MeshPtr a = mesh_of(1000, 1), b = mesh_of(1000, 2), c = mesh_of(1000, 3);
    // Room for two of the equal meshes and 10 bytes more, so the third insert has to push one out.
    testing::set_cache_limit(2 * mesh_bytes(*a) + 10);
    cache_insert("/m", 1, 1, a);
    cache_insert("/m", 2, 1, b);
    // This lookup is a step of the test and not just a check: it renews entry 1. Without it entry
    // 1 would be the oldest and would go instead of entry 2.
    ASSERT_EQ(cache_find("/m", 1, 1), a); // 1 is now the more recent
    cache_insert("/m", 3, 1, c);
    EXPECT_EQ(cache_find("/m", 1, 1), a);
    EXPECT_FALSE(cache_find("/m", 2, 1)) << "the least recently used went";
    EXPECT_EQ(cache_find("/m", 3, 1), c);
    // The evicted mesh's bytes are taken off the total again, which leaves exactly two meshes.
    EXPECT_EQ(testing::cache_bytes(), 2 * mesh_bytes(*a));
    // A mesh larger than the whole limit is still kept while it is the newest.
    const MeshPtr huge = mesh_of(100000, 4);
    cache_insert("/m", 4, 1, huge);
    // Making room for the huge mesh drops both others, and the eviction stops at the entry just
    // inserted.
    EXPECT_EQ(testing::cache_entries(), 1u);
    EXPECT_EQ(cache_find("/m", 4, 1), huge);
    // The one reference left is this test's own b, so the cache has released its share.
    EXPECT_EQ(b.use_count(), 1) << "an evicted mesh lives on only with its holders";
    // The constant is the default of 512 MiB; set_cache_limit above does not change it.
    EXPECT_EQ(CACHE_LIMIT, 512ull << 20);
}

// ---- the reconcile ------------------------------------------------------------------------------

TEST(DemeshRows, OnlyIntegerPairsWithAByteLevelAreRows) {
    // Refused are levels outside 0 to 255 or with a fraction, ids that are no integers, short
    // lists and entries that are no lists. 9223372036854775808 is one more than a signed 64-bit id
    // can hold. A third element is ignored, and a negative id passes.
    const Json list = Json::parse(R"([[5, 2], [6, 300], [7, 2.5], [8, -1], ["9", 1], [10],
                                      7, null, [11, 0, "extra"], [-12, 255],
                                      [9223372036854775808, 1], [13, 5]])");
    // Reading checks the form only: levels 0 and 255 are kept although the command takes 1 to 5.
    // The rows keep the order of the list.
    EXPECT_EQ(read_rows(list), (std::vector<Row>{{5, 2}, {11, 0}, {-12, 255}, {13, 5}}));
    EXPECT_TRUE(read_rows(Json()).empty());
    EXPECT_TRUE(read_rows(Json::object({{"5", 2}})).empty());
}

TEST_F(Demesh, AReconcileShowsWhatTheCacheHolds) {
    count_sends();
    (void)demesh({100, 101}, 5);
    // [id, 300] and [id, 2.5] are ignored; an id beyond every model is ignored too.
    reconcile(records_, Json::parse(R"([[100, 5], [101, 300], [101, 2.5], [5000, 5]])"));
    const DesiredMap shown = desired();
    // Wall 101 is in the cache too, but neither of its rows can be read as a level, so it gets no
    // overlay.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.begin()->first, (DesiredKey{1, 100})) << "renderer model id: index + 1";
    EXPECT_EQ(shown.begin()->second.level, 5);
    EXPECT_EQ(shown.begin()->second.mesh, cache_find(paths_[0], 100, 5)) << "shared, not copied";
    // The cache held all that was wanted, so the reconcile itself made the only send.
    EXPECT_EQ(sends_.load(), 1);
    // Wait before reading the count, or a pass still under way could be missed.
    testing::wait_refill_idle();
    EXPECT_EQ(testing::refill_passes(), 0u) << "nothing was missing";

    // Absent or not a list: every overlay goes, and the renderer is still told.
    reconcile(records_, Json());
    EXPECT_TRUE(desired().empty());
    EXPECT_EQ(sends_.load(), 2);
    EXPECT_TRUE(testing::last_rows().empty());
}

TEST_F(Demesh, TwoRowsOfOneElementLetTheLaterCachedOneWin) {
    (void)demesh({100}, 2);
    (void)demesh({100}, 5);
    // Both levels are cached, so the order of the rows alone decides which one is shown.
    reconcile(records_, Json::parse("[[100, 2], [100, 5]]"));
    ASSERT_EQ(desired().size(), 1u);
    EXPECT_EQ(desired().begin()->second.level, 5);
}

TEST_F(Demesh, AfterARestartTheRefillBringsTheOverlaysBack) {
    count_sends();
    // The cache is empty, as in a new process: the first push shows nothing...
    const RefillList wanted = push_desired(records_, std::vector<Row>{{100, 5}, {1101, 3}});
    EXPECT_TRUE(desired().empty());
    // What is missing is grouped by path and level, with local ids in each group: 1101 becomes 101
    // of model b at level 3, apart from 100 of model a at level 5.
    EXPECT_EQ(wanted.size(), 2u);
    ASSERT_TRUE(wanted.contains({paths_[0], 5}));
    EXPECT_EQ(wanted.at({paths_[0], 5}), std::vector<std::uint32_t>{100});
    // The count starts again, so that the 2 below covers only the reconcile's own send and the one
    // after the refill.
    sends_ = 0;
    // ...and the reconcile's refill simplifies them and pushes again.
    reconcile(records_, Json::parse("[[100, 5], [101, 6]]"));
    testing::wait_refill_idle();
    // The row with level 6 neither fails the pass nor causes another.
    EXPECT_EQ(testing::refill_passes(), 1u);
    const DesiredMap shown = desired();
    ASSERT_EQ(shown.size(), 1u) << "level 6 never gets an overlay";
    EXPECT_EQ(shown.begin()->first, (DesiredKey{1, 100}));
    EXPECT_TRUE(cache_find(paths_[0], 100, 5));
    EXPECT_EQ(sends_.load(), 2);
}

TEST_F(Demesh, ABurstOfPublicationsKeepsOneWorkerOnTheNewestRows) {
    count_sends();
    // Each round asks for a level that is not cached yet, so each finds something missing. How
    // many passes run depends on how far the worker has come when the next list arrives; hence a
    // range from 1 to 5 below.
    for (int level = 1; level <= 5; ++level)
        reconcile(records_, Json::array({Json::array({100, level}), Json::array({101, level})}));
    testing::wait_refill_idle();
    EXPECT_LE(testing::refill_passes(), 5u);
    EXPECT_GE(testing::refill_passes(), 1u);
    const DesiredMap shown = desired();
    ASSERT_EQ(shown.size(), 2u);
    // Whatever was built on the way, only the level of the last list may be shown for both walls.
    for (const auto& [key, want] : shown) EXPECT_EQ(want.level, 5) << key.second;
}

TEST_F(Demesh, AModelClosedBeforeTheRefillIsSkipped) {
    // The record of model b stays in the list, so 1100 still resolves to it and the refill is what
    // finds the model closed.
    native_model::native_model_close(paths_[1]);
    reconcile(records_, Json::parse("[[1100, 5]]"));
    testing::wait_refill_idle();
    EXPECT_TRUE(desired().empty());
    EXPECT_EQ(testing::cache_entries(), 0u);
    ASSERT_TRUE(native_model::acquire(paths_[1])); // for TearDown's close
}

// The reconcile of a large list costs lookups only: 10,000 cached rows, all of them kept.
TEST_F(Demesh, TenThousandCachedRowsReconcileWhole) {
    // No model is open under this path, so the overlays can come only from the cache filled below.
    ModelRecord big = record("big", "/models/big.ifc", 0, 0);
    big.max_express_id = 20000;
    const std::vector<ModelRecord> records{big};
    Json list = Json::array();
    for (std::uint32_t id = 1; id <= 10000; ++id) {
        // Three vertices make 72 bytes of floats, about 0.7 MB for all 10,000, far below the
        // default limit; an eviction would leave rows missing from the count at the end.
        cache_insert(big.path, id, 3, mesh_of(3, id));
        list.push_back(Json::array({id, 3}));
    }
    double best = 1e9;
    // The fastest of five runs is the one least disturbed by other work on the machine.
    for (int run = 0; run < 5; ++run) {
        const auto started = std::chrono::steady_clock::now();
        reconcile(records, list);
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - started)
                                  .count());
    }
    EXPECT_EQ(desired().size(), 10000u);
    // A figure, not a verdict: a loaded machine would fail a time bound for no fault of ours.
    std::printf("[demesh-bench] reconcile of 10000 rows: %.2f ms (best of 5)\n", best);
}

// The figure of a large model: the 100 elements with the most triangles of the file that
// QUOVIX_DEMESH_BENCH_MODEL names (the 20 MB synthetic building), simplified at level 3.
TEST(DemeshBench, TheHundredHeaviestElementsOfALargeModel) {
    const char* path = std::getenv("QUOVIX_DEMESH_BENCH_MODEL");
    // An empty value counts as unset, so the benchmark runs only where a model has been named.
    if (!path || !*path) GTEST_SKIP() << "QUOVIX_DEMESH_BENCH_MODEL is not set";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A path that cannot be opened also reads as no bytes and ends the test here.
    ASSERT_FALSE(bytes.empty()) << path;
    std::unordered_map<std::uint32_t, std::size_t> triangles;
    tessik::processing::ProcessingRequest all;
    all.first_batch_size = all.batch_size = 4096;
    tessik::processing::OnBatch count([&](std::span<const MeshData> meshes) {
        for (const MeshData& m : meshes)
            if (m.kind == 0) triangles[m.express_id] += m.indices.size() / 3;
    });
    (void)tessik::processing::process(bytes, all, count);
    std::vector<std::pair<std::size_t, std::uint32_t>> heaviest;
    for (const auto& [id, n] : triangles) heaviest.emplace_back(n, id);
    // Pairs compare by triangle count and then by id, so equal counts are ordered by the higher id
    // and the choice does not depend on the hash map's order.
    std::ranges::sort(heaviest, std::greater<>());
    // A file with fewer than 100 elements keeps all it has; resizing to a plain 100 would add
    // empty pairs with id 0.
    heaviest.resize(std::min<std::size_t>(heaviest.size(), 100));
    std::vector<std::uint32_t> ids;
    std::size_t before = 0;
    for (const auto& [n, id] : heaviest) {
        ids.push_back(id);
        before += n;
    }
    // The clock starts after the counting run, so the figure covers only the simplify call.
    const auto started = std::chrono::steady_clock::now();
    auto made = simplify(bytes, ids, 3, 2);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    ASSERT_TRUE(made) << made.error();
    std::size_t after = 0;
    // Only simplified elements are added up, while before includes the skipped ones too; with
    // skips the printed drop is larger than the simplification alone.
    for (const Simplified& e : made->simplified) after += e.triangles_after;
    std::printf("[demesh-bench] %zu heaviest elements (%zu triangles -> %zu): %.0f ms, %zu "
                "skipped\n",
                ids.size(), before, after, ms, made->skipped.size());
    // The ids come from map keys and are therefore distinct; each must end up either simplified or
    // skipped.
    EXPECT_EQ(made->simplified.size() + made->skipped.size(), ids.size());
}

} // namespace
} // namespace quovix::native_demesh
