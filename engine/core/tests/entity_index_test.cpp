/*
 * Checks three ways of storing an id-to-span table, and the store and decoder that use them. The
 * dense form takes only closely packed ascending ids and declines the rest, the columnar form
 * sorts its rows and lets the last of repeated ids win, and the hashed map takes ids in any order.
 * An EntityIndexStore wraps one of the three and must give the same answers whichever it holds. A
 * decoder then gets such indexes in turn, and the counters of its execution owner record the
 * replacements.
 */
#include "tessik/core/entity_index.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "test_support.hpp"

using namespace tessik::core;

namespace {

using Column = std::vector<std::uint32_t>;

// Includes both ends; a `from` above `to` gives an empty column. `to` must stay below the largest
// 32-bit value, since the loop ends only once i has passed it.
Column iota_column(std::uint32_t from, std::uint32_t to) {
    Column c;
    for (std::uint32_t i = from; i <= to; ++i) c.push_back(i);
    return c;
}

TEST(DenseEntityIndex, DensityLimitAndDeclines) {
    struct Case {
        const char* name;
        Column ids;
        bool builds;
    };
    // {0, 1} and {1, 2} both hold two neighbouring ids, yet only the first builds: the room up to
    // the largest id counts, not the distance between the ids.
    const Case cases[] = {
        {"ids 0 and 1 sit exactly at the limit", {0, 1}, true},
        {"ids 1 and 2 are one word too many", {1, 2}, false},
        {"ids 1 to 100", iota_column(1, 100), true},
        {"ids 1 and 1000", {1, 1000}, false},
        {"repeated id", {3, 3}, false},
        {"descending ids", {5, 4}, false},
        {"empty columns", {}, false},
        {"largest id alone", {4294967295u}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Column starts(c.ids.size(), 7), lengths(c.ids.size(), 3);
        EXPECT_EQ(DenseEntityIndex::try_from_columns(c.ids, starts, lengths).has_value(), c.builds);
    }
    const Column ids{0, 1}, three{1, 2, 3}, two{1, 2};
    EXPECT_FALSE(DenseEntityIndex::try_from_columns(ids, three, two));
}

TEST(DenseEntityIndex, LookupOfPresentAbsentAndOutOfRangeIds) {
    // Each span runs from 10 * id to 11 * id. With 0 and 3 left out, id 4 is in row 2, so a lookup
    // that miscounts the present ids below it would return a neighbour's span.
    const Column ids{1, 2, 4, 5, 6, 7, 8}, starts{10, 20, 40, 50, 60, 70, 80},
        lengths{1, 2, 4, 5, 6, 7, 8};
    auto dense = DenseEntityIndex::try_from_columns(ids, starts, lengths);
    ASSERT_TRUE(dense);
    EXPECT_EQ(dense->lookup(4), (EntitySpan{40, 44}));
    EXPECT_EQ(dense->lookup(8), (EntitySpan{80, 88}));
    EXPECT_FALSE(dense->lookup(3)); // between two present ids
    EXPECT_FALSE(dense->lookup(9)); // max_id + 1
    EXPECT_FALSE(dense->lookup(0)); // 0 was not given
    EXPECT_FALSE(dense->lookup(4294967295u));

    // Id 0 with a start of 0 is a real entry and must not be taken for an absent one.
    const Column with_zero{0, 1}, s{0, 5}, l{5, 5};
    auto z = DenseEntityIndex::try_from_columns(with_zero, s, l);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->lookup(0), (EntitySpan{0, 5}));
}

// The dense table made from a hashed map answers every id as the map does, and declines maps
// it cannot hold: too sparse, empty, or a span beyond 32 bits.
TEST(DenseEntityIndex, FromMapAnswersAsTheMap) {
    EntityIndexMap map;
    // Leaving out the multiples of 7 makes gaps, and id % 5 makes some spans empty: id 5 gets {50,
    // 50}, which must still be found.
    for (std::uint32_t id = 1; id <= 300; ++id)
        if (id % 7 != 0) map.insert_or_assign(id, EntitySpan{10ull * id, 10ull * id + id % 5});
    // A later record of an id has replaced the earlier one in the map.
    map.insert_or_assign(3, EntitySpan{9000, 9040});
    const auto dense = DenseEntityIndex::try_from_map(map);
    ASSERT_TRUE(dense);
    for (std::uint32_t id = 0; id <= 310; ++id) {
        const auto it = map.find(id);
        const std::optional<EntitySpan> expected =
            it == map.end() ? std::nullopt : std::optional<EntitySpan>(it->second);
        EXPECT_EQ(dense->lookup(id), expected) << id;
    }

    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, EntitySpan>> entries;
    };
    // The last two cases use ids 0 and 1, dense enough to build, so the span alone causes the
    // refusal: 4294967296 is one more than 32 bits can hold.
    const Case declined[] = {
        {"empty map", {}},
        {"ids 1 and 1000", {{1, {0, 5}}, {1000, {5, 9}}}},
        {"start past 32 bits", {{0, {4294967296ull, 4294967300ull}}, {1, {0, 5}}}},
        {"length past 32 bits", {{0, {0, 4294967296ull}}, {1, {0, 5}}}},
    };
    for (const auto& c : declined) {
        EntityIndexMap m;
        for (const auto& [id, span] : c.entries) m.insert_or_assign(id, span);
        EXPECT_FALSE(DenseEntityIndex::try_from_map(m)) << c.name;
    }
}

TEST(ColumnarEntityIndex, BuildersAndLookup) {
    auto empty = ColumnarEntityIndex::from_columns({}, {}, {});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->lookup(0));
    EXPECT_FALSE(empty->lookup(1));

    const Column three{1, 2, 3}, two{1, 2};
    auto mismatch = ColumnarEntityIndex::from_columns(three, three, two);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), (ColumnLengthMismatch{3, 3, 2}));
    EXPECT_EQ(mismatch.error().debug(), "ColumnLengthMismatch { ids: 3, starts: 3, lengths: 2 }");
    auto owned_mismatch = ColumnarEntityIndex::from_owned_columns({1}, {1, 2}, {});
    ASSERT_FALSE(owned_mismatch);
    EXPECT_EQ(owned_mismatch.error(), (ColumnLengthMismatch{1, 2, 0}));

    // Columns the dense form declines still build a valid columnar index.
    struct Declined {
        Column ids;
        Column sorted;
        std::uint32_t probe;
        EntitySpan span;
    };
    // The two rows get the spans {10, 11} and {20, 22}. For {5, 4} the sort has to carry start and
    // length along with the id, so 5 keeps the first row's span.
    const Declined declined[] = {
        {{3, 3}, {3}, 3, {20, 22}}, // the later entry wins
        {{5, 4}, {4, 5}, 5, {10, 11}},
    };
    for (const auto& d : declined) {
        auto c = ColumnarEntityIndex::from_columns(d.ids, Column{10, 20}, Column{1, 2});
        ASSERT_TRUE(c);
        EXPECT_EQ(c->ids(), d.sorted);
        EXPECT_EQ(c->lookup(d.probe), d.span);
    }

    // Row 2 replaces row 0 for id 5, hence start 30 and length 3, while id 3 keeps row 1.
    auto unsorted = ColumnarEntityIndex::from_unsorted({5, 3, 5}, {10, 20, 30}, {1, 2, 3});
    EXPECT_EQ(unsorted.ids(), (Column{3, 5}));
    EXPECT_EQ(unsorted.starts(), (Column{20, 30}));
    EXPECT_EQ(unsorted.lengths(), (Column{2, 3}));

    // The end is formed in 64 bits: no wrap above 4 GiB.
    auto high = ColumnarEntityIndex::from_columns(Column{9}, Column{4294967290u}, Column{100});
    ASSERT_TRUE(high);
    // Added in 32 bits, 4294967290 + 100 would come out as 94.
    EXPECT_EQ(high->lookup(9), (EntitySpan{4294967290ull, 4294967390ull}));
    EXPECT_EQ(high->column_bytes(), 12u);
}

TEST(ColumnarEntityIndex, HalvingSearchFindsEveryIdAndNoOther) {
    // Every size up to 70 with odd ids, so both hits and misses between entries are probed.
    for (std::uint32_t n = 1; n <= 70; ++n) {
        Column ids, starts, lengths;
        for (std::uint32_t i = 0; i < n; ++i) {
            ids.push_back(2 * i + 1);
            starts.push_back(100 * i);
            lengths.push_back(i + 1);
        }
        auto c = ColumnarEntityIndex::from_columns(ids, starts, lengths);
        ASSERT_TRUE(c);
        // With n = 3 the ids are 1, 3 and 5, and the misses tried are 0, 2, 4 and 7: before,
        // between and after the entries.
        for (std::uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(c->lookup(2 * i + 1), (EntitySpan{100ull * i, 100ull * i + i + 1}));
            ASSERT_FALSE(c->lookup(2 * i));
        }
        ASSERT_FALSE(c->lookup(2 * n + 1));
    }
}

TEST(EntityIndexStore, LookupThroughEveryForm) {
    EntityIndexMap map{{4, {40, 44}}, {9, {90, 99}}};
    const Column ids{4, 9}, starts{40, 90}, lengths{4, 9};
    auto columnar = ColumnarEntityIndex::from_columns(ids, starts, lengths);
    ASSERT_TRUE(columnar);
    const Column dense_ids{0, 1, 2, 3}, dense_starts{0, 10, 20, 30}, dense_lengths{1, 1, 1, 1};
    auto dense = DenseEntityIndex::try_from_columns(dense_ids, dense_starts, dense_lengths);
    ASSERT_TRUE(dense);

    // The first two stores hold the same rows, so one loop expects the same answers from both.
    // `columnar` is moved from here and must not be read afterwards.
    const EntityIndexStore stores[] = {
        EntityIndexStore(std::make_shared<const EntityIndexMap>(map)),
        EntityIndexStore(std::make_shared<const ColumnarEntityIndex>(std::move(*columnar))),
        EntityIndexStore(std::make_shared<const EntityIndexMap>()),
    };
    EXPECT_EQ(stores[0].form(), EntityIndexStore::Form::Map);
    EXPECT_EQ(stores[1].form(), EntityIndexStore::Form::Columnar);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(stores[i].lookup(9), (EntitySpan{90, 99}));
        EXPECT_FALSE(stores[i].lookup(5));
    }
    EXPECT_FALSE(stores[2].lookup(4));
    const EntityIndexStore d(std::make_shared<const DenseEntityIndex>(std::move(*dense)));
    EXPECT_EQ(d.form(), EntityIndexStore::Form::Dense);
    EXPECT_EQ(d.lookup(2), (EntitySpan{20, 21}));
    EXPECT_FALSE(d.lookup(4));
}

struct IndexModel {
    const char* path;
    bool dense;
};

TEST(EntityIndexRealModels, EveryScannedIdLooksUpToItsSpan) {
    TESSIK_REQUIRE_SHARED_IFC();
    const IndexModel models[] = {
        {"real-models/IfcOpenHouse_IFC4.ifc", true},
        {"real-models/ISSUE_021_Mini Project.ifc", true},
        {"real-models/KIT-Simple-Road-Test-Web-IFC4x3_RC2.ifc", false},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.path);
        const std::string bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() / m.path);
        // Without this, an empty read would pass for the last model: nothing scanned, both sizes
        // 0, and the dense form declining as expected.
        ASSERT_FALSE(bytes.empty());
        std::vector<parser::ScannedEntity> scanned;
        Column ids, starts, lengths;
        EntityIndexMap map;
        parser::EntityScanner scanner(bytes);
        while (auto e = scanner.next_entity()) {
            scanned.push_back(*e);
            ids.push_back(e->id);
            // The columns hold 32-bit values, so the casts keep the offsets intact only while the
            // file is under 4 GiB; the map gets the scanner's offsets uncast.
            starts.push_back(static_cast<std::uint32_t>(e->start));
            lengths.push_back(static_cast<std::uint32_t>(e->end - e->start));
            map[e->id] = {e->start, e->end};
        }
        auto columnar = ColumnarEntityIndex::from_columns(ids, starts, lengths);
        ASSERT_TRUE(columnar);
        EXPECT_EQ(columnar->size(), scanned.size()); // the models have unique ids
        // Takes the sorted columns rather than the scanned ones, since ids out of order would be
        // declined whatever their density. It has to run before `columnar` is moved into its
        // store.
        auto dense = DenseEntityIndex::try_from_columns(columnar->ids(), columnar->starts(),
                                                        columnar->lengths());
        EXPECT_EQ(dense.has_value(), m.dense);

        std::vector<EntityIndexStore> stores;
        stores.emplace_back(std::make_shared<const EntityIndexMap>(std::move(map)));
        stores.emplace_back(std::make_shared<const ColumnarEntityIndex>(std::move(*columnar)));
        if (dense) stores.emplace_back(std::make_shared<const DenseEntityIndex>(std::move(*dense)));
        for (const auto& store : stores)
            for (const auto& e : scanned)
                ASSERT_EQ(store.lookup(e.id), (EntitySpan{e.start, e.end})) << "#" << e.id;
    }
}

TEST(EntityDecoderIndex, InstallersReplaceTheStoreAndShareTheGridAxes) {
    // "DATA;" fills bytes 0 to 4 and each record takes 8, so the records start at 5, 13 and 21.
    const std::string bytes = "DATA;#1=X(1);#2=Y(2);#2=Z(3);";
    auto map_decoder = EntityDecoder(bytes);
    map_decoder.build_index();
    ASSERT_TRUE(map_decoder.index());
    EXPECT_EQ(map_decoder.index()->form(), EntityIndexStore::Form::Map);
    EXPECT_EQ(map_decoder.lookup(2), (EntitySpan{21, 29})); // the last record of an id wins
    EXPECT_FALSE(map_decoder.lookup(3));

    // Id 7 is neither in the text nor in the dense index, so its answer can only come from these
    // columns. Id 0 is the reverse: only the dense index has it, so finding it later would mean
    // the old index is still in use.
    auto columnar = std::make_shared<const ColumnarEntityIndex>(
        *ColumnarEntityIndex::from_columns(Column{1, 7}, Column{5, 13}, Column{8, 8}));
    auto dense = std::make_shared<const DenseEntityIndex>(
        *DenseEntityIndex::try_from_columns(Column{0, 1}, Column{5, 13}, Column{8, 8}));

    EntityDecoder a(bytes), b(bytes);
    a.set_dense_index(dense);
    // Read after the dense index is installed, so the differences below count only later changes.
    const auto before = a.execution_owner().identity();
    const auto revision = a.execution_owner().cache_revision();
    const auto own_cell = &a.styled_item_cell();
    a.set_columnar_index(columnar);
    b.set_columnar_index(columnar);
    EXPECT_EQ(a.index()->form(), EntityIndexStore::Form::Columnar);
    EXPECT_EQ(a.execution_owner().identity().id, before.id);
    // One columnar install moves the generation by 2 but the cache revision by 1, and the owner
    // keeps its id.
    EXPECT_EQ(a.execution_owner().identity().generation, before.generation + 2);
    EXPECT_EQ(a.execution_owner().cache_revision(), revision + 1);
    // Answers come from the new columns only.
    EXPECT_EQ(a.lookup(7), (EntitySpan{13, 21}));
    EXPECT_FALSE(a.lookup(0));
    // Decoders on one index share its caches.
    EXPECT_EQ(a.grid_axis_index(), columnar->grid_axes());
    EXPECT_EQ(a.grid_axis_index(), b.grid_axis_index());
    EXPECT_EQ(&a.styled_item_cell(), &columnar->styled_items());
    EXPECT_EQ(&a.styled_item_cell(), &b.styled_item_cell());
    EXPECT_NE(&a.styled_item_cell(), own_cell);

    a.set_entity_index(std::make_shared<const EntityIndexMap>());
    EXPECT_EQ(a.index()->form(), EntityIndexStore::Form::Map);
    EXPECT_FALSE(a.lookup(7));
    // Under a map index the decoder goes back to its own cell, at the same address as before the
    // columnar index was set.
    EXPECT_EQ(&a.styled_item_cell(), own_cell);
    EXPECT_EQ(a.execution_owner().identity().generation, before.generation + 3);
    // An installed index is never replaced by a lazy build.
    a.build_index();
    // The text does hold #1, so finding nothing shows that the empty map is still in use and the
    // text was not indexed.
    EXPECT_FALSE(a.lookup(1));
}

TEST(ExecutionOwner, GenerationsRevisionsAndPublishedState) {
    ExecutionOwner first, second;
    EXPECT_NE(first.identity().id, 0u);
    EXPECT_GT(second.identity().id, first.identity().id);
    EXPECT_EQ(first.identity().generation, 0u);
    EXPECT_EQ(first.state_if_created(), nullptr);

    // A change made before any state exists must not be lost: the state, created on first request,
    // starts at generation 1 rather than 0.
    first.changed();
    const auto state = first.state();
    EXPECT_EQ(state->generation.load(), 1u);
    first.changed();
    first.cache_changed();
    EXPECT_EQ(state->generation.load(), 2u);
    EXPECT_EQ(first.identity().generation, 2u);
    EXPECT_EQ(first.cache_revision(), 1u);

    ExecutionOwner moved = std::move(first);
    EXPECT_TRUE(state->alive.load());
    { ExecutionOwner gone = std::move(moved); }
    // The state follows the owner through both moves, and `alive` turns false only when `gone`,
    // the last to hold it, is destroyed at the end of its block.
    EXPECT_FALSE(state->alive.load());
}

} // namespace
