/*
 * Checks a hashed map from 32-bit ids to spans against a std::map that gets the same writes, so
 * the expected answers come from a plain ordered container. Single inserts, bulk fills and an
 * initializer list are each followed by expect_same, which compares the two in both directions.
 * Writes must reach the reference in the same order as the map, because the last span given for an
 * id wins. Table size is checked apart from content, by the rule that at most three quarters of
 * the slots are filled.
 */
#include "tessik/core/entity_index_map.hpp"

#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/core/worker_pool.hpp"

using namespace tessik::core;

namespace {

using Reference = std::map<std::uint32_t, EntitySpan>;

// Every id of the reference is found with its span, and the map holds nothing else.
void expect_same(const EntityIndexMap& map, const Reference& reference, const std::string& name) {
    // A failed ASSERT here leaves only this helper, so the calling test goes on to its next check.
    ASSERT_EQ(map.size(), reference.size()) << name;
    for (const auto& [id, span] : reference) {
        const auto it = map.find(id);
        ASSERT_NE(it, map.end()) << name << ": id " << id;
        EXPECT_EQ(it->second, span) << name << ": id " << id;
    }
    // Counts the slots besides checking their ids, since a slot handed out twice would pass the
    // stray check alone.
    std::size_t visited = 0;
    for (const auto& slot : map) {
        ++visited;
        EXPECT_TRUE(reference.count(slot.first)) << name << ": stray id " << slot.first;
    }
    EXPECT_EQ(visited, reference.size()) << name;
}

TEST(EntityIndexMap, InsertReplaceAndFindAcrossGrowth) {
    // Ids dense, strided by the block size, scattered, and at both ends of the id range.
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= 3000; ++i) ids.push_back(i);
    for (std::uint32_t i = 0; i < 3000; ++i) ids.push_back(1'000'000 + i * 8);
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) ids.push_back(static_cast<std::uint32_t>(random()));
    ids.push_back(0);
    ids.push_back(4294967295u);

    EntityIndexMap map;
    Reference reference;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const EntitySpan span{i * 10, i * 10 + 5};
        // Must be read before the reference is written below: a scattered id may repeat an earlier
        // one, and then the insert has to return false.
        const bool fresh = !reference.count(ids[i]);
        EXPECT_EQ(map.insert_or_assign(ids[i], span), fresh) << "id " << ids[i];
        reference[ids[i]] = span;
    }
    // Replacing keeps the count and the latest span.
    EXPECT_FALSE(map.insert_or_assign(2, {77, 78}));
    reference[2] = {77, 78};
    map[3] = {33, 34};
    reference[3] = {33, 34};
    map[5'000'000] = {1, 2};
    reference[5'000'000] = {1, 2};
    expect_same(map, reference, "grown map");
    // The load limit in whole numbers: 9000 entries need at least 12,000 slots.
    EXPECT_LE(map.size() * 4, map.capacity() * 3);

    // Absent ids, including ones beside present ids and in their blocks.
    for (std::uint32_t id : {3001u, 999'999u, 1'000'001u, 1'000'007u, 4294967294u})
        EXPECT_FALSE(map.contains(id)) << id;

    const EntityIndexMap copy = map;
    // Id 1 was first stored as {0, 5}, so this alters one span and no id; the inequality below
    // therefore depends on spans being compared, not just ids.
    map.insert_or_assign(1, {0, 1});
    EXPECT_NE(copy.find(1)->second, (EntitySpan{0, 1})) << "a copy has a table of its own";
    EXPECT_FALSE(copy == map);
    map.insert_or_assign(1, copy.find(1)->second);
    EXPECT_TRUE(copy == map);
}

TEST(EntityIndexMap, EmptyAndReservedMapsFindNothing) {
    const EntityIndexMap empty;
    EXPECT_EQ(empty.find(0), empty.end());
    EXPECT_EQ(empty.begin(), empty.end());
    EntityIndexMap reserved;
    reserved.reserve(1000);
    const std::size_t capacity = reserved.capacity();
    // Room for 1000 entries at three quarters full means at least 1334 slots, as 1333 * 3 = 3999
    // falls short of 4000.
    EXPECT_GE(capacity * 3, 1000u * 4);
    EXPECT_FALSE(reserved.contains(0));
    for (std::uint32_t i = 0; i < 1000; ++i) reserved.insert_or_assign(i * 3, {i, i + 1});
    EXPECT_EQ(reserved.capacity(), capacity) << "reserved room takes 1000 entries without growing";
    const EntityIndexMap listed{{4, {40, 44}}, {9, {90, 99}}, {4, {41, 45}}};
    expect_same(listed, {{4, {41, 45}}, {9, {90, 99}}}, "initializer list, later entry wins");
}

// The salt is the run's number, so an id that comes back in a later run gets another span and a
// wrong winner shows. In the runs {5, 6, 7, 5} and {7, 8, 5}, id 5 ends with row 2 of run 1: start
// 2 * 16 + 1 = 33, length 8, span {33, 41}.
std::vector<IndexRow> rows_for(const std::vector<std::uint32_t>& ids, std::uint32_t salt) {
    std::vector<IndexRow> rows;
    for (std::size_t i = 0; i < ids.size(); ++i)
        rows.push_back({ids[i], static_cast<std::uint32_t>(i * 16 + salt), 7 + salt});
    return rows;
}

std::vector<std::uint32_t> id_range(std::uint32_t from, std::uint32_t count) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < count; ++i) ids.push_back(from + i);
    return ids;
}

// Bulk filling gives what inserting every row in turn gives, whichever part a row falls in and
// whether its probe runs past the end of its part.
TEST(EntityIndexMap, BulkFillMatchesInsertingInTurn) {
    std::mt19937 random(11);
    std::vector<std::uint32_t> scattered;
    for (int i = 0; i < 5000; ++i)
        scattered.push_back(static_cast<std::uint32_t>(random()) % 20000);
    struct Case {
        std::string name;
        std::vector<std::vector<std::uint32_t>> runs;
        std::size_t parts;
        std::vector<std::uint32_t> before; // entries present before the fill
        // Entries to make room for; 0 skips the capacity check.
        std::size_t room = 0;
    };
    const std::vector<Case> cases = {
        {"dense ids in three runs",
         {id_range(1, 4000), id_range(4001, 3000), id_range(7001, 10)},
         8,
         {}},
        {"an id again in a later run and within a run", {{5, 6, 7, 5}, {7, 8, 5}}, 4, {}},
        {"repeats everywhere", {scattered, scattered}, 8, {}},
        // Dense ids spread evenly over the blocks; scattered ids collide and run past the end
        // of their part.
        {"one block per part, dense ids", {id_range(1, 20000)}, 100000, {}},
        {"one block per part, scattered ids", {scattered, scattered}, 100000, {}},
        {"one part", {id_range(10, 500), {10, 11}}, 1, {}},
        {"into a map holding entries, growing it", {id_range(100, 3000)}, 8, id_range(1, 200)},
        {"into a map with room, presized", {id_range(100, 300)}, 8, id_range(1, 200), 5000},
        {"empty runs with room", {{}, {}}, 8, {}, 64},
        {"ids at the ends of the range", {{0, 4294967295u, 4294967288u}, {0}}, 8, {}},
    };
    tessik::core::worker_pool::with_thread_limit(4, [&] {
        for (const Case& c : cases) {
            std::vector<std::vector<IndexRow>> rows;
            for (std::size_t k = 0; k < c.runs.size(); ++k)
                rows.push_back(rows_for(c.runs[k], static_cast<std::uint32_t>(k)));
            // These views point into the vectors in rows, which must stay alive and unchanged
            // until insert_rows returns.
            std::vector<std::span<const IndexRow>> runs(rows.begin(), rows.end());

            EntityIndexMap map;
            Reference reference;
            // Old entries go in first on both sides, because filled rows replace them: with ids 1
            // to 200 present and 100 to 399 filled, 101 spans are overwritten and 399 ids remain.
            for (std::uint32_t id : c.before) {
                map.insert_or_assign(id, {id, id + 1u});
                reference[id] = {id, id + 1u};
            }
            for (const auto& run : rows)
                for (const IndexRow& row : run)
                    reference[row.id] = {row.start, std::uint64_t{row.start} + row.length};
            map.insert_rows(runs, c.parts, c.room);
            expect_same(map, reference, c.name);
            EXPECT_LE(map.size() * 4, map.capacity() * 3) << c.name;
            // A room of 5000 asks for at least 6667 slots, although that case stores only 399 ids.
            if (c.room > 0) {
                EXPECT_GE(map.capacity() * 3, c.room * 4) << c.name;
            }
            // The filled table takes single inserts on as before.
            map.insert_or_assign(123'456'789, {1, 2});
            EXPECT_EQ(map.find(123'456'789)->second, (EntitySpan{1, 2})) << c.name;
        }
    });
}

} // namespace
