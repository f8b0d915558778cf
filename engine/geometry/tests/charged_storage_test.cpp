// Storage charged to the ambient execution account: list growth, mesh copies and merges (what is
// charged, how far a buffer grows, the refusals of sizes that cannot be represented), and results
// that give way to a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "resource/mesh.hpp"
#include "resource/observe.hpp"
#include "resource/storage.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/frame_parts.hpp"
#include "tessik/geometry/router/mapped.hpp"
#include "tessik/geometry/router/type_parts.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using core::Dimension;
using core::ProgramStop;
using core::RefusalReason;
using resource::ExecutionAccount;
using resource::Limits;
using resource::storage::reserve_headers;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The used amounts in dimension order: work, copy, output, occurrences, live bytes.
std::array<std::uint64_t, 5> used(const ExecutionAccount& account) {
    return account.usage().used;
}

// A list of `length` entries in exactly `capacity` slots.
template <class T>
std::vector<T> list_of(std::size_t length, std::size_t capacity) {
    std::vector<T> list;
    list.reserve(capacity);
    list.resize(length);
    EXPECT_EQ(list.capacity(), capacity);
    return list;
}

TEST(ChargedStorage, SpareCapacityChargesTheEntriesAsWorkOnlyAndKeepsTheStorage) {
    auto list = list_of<Mesh>(2, 8);
    list[1].positions = {1, 2, 3};
    const Mesh* storage = list.data();
    const auto account = ExecutionAccount::create(Limits::unlimited());
    account.source_scope([&] {
        const auto room = reserve_headers(list, 3);
        ASSERT_TRUE(room);
        EXPECT_EQ(room->live_bytes(), 0u);
    });
    EXPECT_EQ(used(account), (std::array<std::uint64_t, 5>{3, 0, 0, 0, 0}));
    EXPECT_EQ(list.data(), storage);
    EXPECT_EQ(list.capacity(), 8u);
    EXPECT_EQ(list.size(), 2u);
    // Exactly filling the spare room does not grow either.
    account.source_scope([&] { ASSERT_TRUE(reserve_headers(list, 6)); });
    EXPECT_EQ(list.data(), storage);
    EXPECT_EQ(used(account)[0], 9u);
}

TEST(ChargedStorage, OutsideAnyScopeNothingIsChargedAndTheListIsNotGrown) {
    auto list = list_of<Mesh>(1, 1);
    const auto room = reserve_headers(list, 5);
    ASSERT_TRUE(room);
    EXPECT_TRUE(room->account().empty());
    EXPECT_EQ(room->live_bytes(), 0u);
    EXPECT_EQ(list.capacity(), 1u);
}

// A list that must grow charges its new length N as work, the copy of its L entries and N
// entries of live bytes, and is grown to exactly N, for each element type the router grows.
template <class T>
void expect_exact_growth(std::size_t length, std::size_t capacity, std::size_t additional) {
    SCOPED_TRACE(testing::Message() << "L=" << length << " C=" << capacity << " A=" << additional
                                    << " E=" << sizeof(T));
    auto list = list_of<T>(length, capacity);
    const std::uint64_t n = length + additional;
    const std::uint64_t e = sizeof(T);
    const auto account = ExecutionAccount::create(Limits::unlimited());
    account.source_scope([&] {
        auto room = reserve_headers(list, additional);
        ASSERT_TRUE(room);
        EXPECT_EQ(room->live_bytes(), n * e);
        EXPECT_EQ(used(account), (std::array<std::uint64_t, 5>{n, length * e, 0, 0, n * e}));
    });
    EXPECT_EQ(list.size(), length);
    EXPECT_EQ(list.capacity(), n);
    // The reservation is gone with the scope: its live bytes are returned, the peak stays.
    EXPECT_EQ(account.used(Dimension::LiveBytes), 0u);
    EXPECT_EQ(account.usage().live_peak, n * e);
}

TEST(ChargedStorage, GrowthChargesTheNewLengthTheCopyAndTheLiveBytesAndGrowsExactly) {
    const struct {
        std::size_t length, capacity, additional;
    } cases[] = {{0, 0, 1}, {3, 3, 2}, {2, 4, 5}};
    for (const auto& c : cases) {
        expect_exact_growth<Mesh>(c.length, c.capacity, c.additional);
        expect_exact_growth<router::frame_parts::SourcePart>(c.length, c.capacity, c.additional);
        expect_exact_growth<router::TexturedPart>(c.length, c.capacity, c.additional);
    }
}

TEST(ChargedStorage, SizesThatCannotBeRepresentedAreRefusedAsOverflow) {
    const ProgramStop overflow =
        ProgramStop::refused({Dimension::Representation, U64_MAX, 0, RefusalReason::Overflow});
    const std::size_t max_size = std::numeric_limits<std::size_t>::max();
    const std::uint64_t max_bytes = std::min<std::uint64_t>(
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::ptrdiff_t>::max());
    const struct {
        const char* what;
        std::size_t additional;
    } cases[] = {
        {"the new length overflows", max_size},
        {"the byte size exceeds the largest signed size",
         static_cast<std::size_t>(max_bytes / sizeof(Mesh))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = list_of<Mesh>(1, 1);
        const auto account = ExecutionAccount::create(Limits::unlimited());
        account.source_scope([&] {
            const auto room = reserve_headers(list, c.additional);
            ASSERT_FALSE(room);
            EXPECT_EQ(room.error(), overflow);
        });
        EXPECT_EQ(account.usage().stop, overflow);
        EXPECT_EQ(used(account), (std::array<std::uint64_t, 5>{}));
        EXPECT_EQ(list.capacity(), 1u);
    }
}

TEST(ChargedStorage, ARefusedChargeLeavesTheListAndLaterGrowthAnswersTheStop) {
    auto list = list_of<Mesh>(2, 2);
    const auto account = ExecutionAccount::create(Limits().with(Dimension::Work, 2));
    account.source_scope([&] {
        const auto refused = reserve_headers(list, 1);
        ASSERT_FALSE(refused);
        const ProgramStop limit =
            ProgramStop::refused({Dimension::Work, 3, 2, RefusalReason::Limit});
        EXPECT_EQ(refused.error(), limit);
        EXPECT_EQ(list.capacity(), 2u);
        // The stop is in force: even growth that needs nothing answers it.
        const auto nothing = reserve_headers(list, 0);
        ASSERT_FALSE(nothing);
        EXPECT_EQ(nothing.error(), limit);
    });
}

// A mesh of `vertices` vertices at `origin`, with normals and `triangles` triangles over them.
Mesh mesh_of(std::size_t vertices, std::size_t triangles, std::array<double, 3> origin = {}) {
    Mesh mesh;
    mesh.origin = origin;
    for (std::size_t v = 0; v < vertices; ++v) {
        mesh.positions.insert(mesh.positions.end(), {float(v), float(2 * v), 0.5f});
        mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, 1.0f});
    }
    for (std::size_t t = 0; t < triangles; ++t)
        mesh.indices.insert(mesh.indices.end(),
                            {std::uint32_t(t % vertices), std::uint32_t((t + 1) % vertices),
                             std::uint32_t((t + 2) % vertices)});
    return mesh;
}

TEST(ChargedStorage, AMeshCopyChargesItsBytesAsCopyOutputAndLiveBytes) {
    Mesh mesh = mesh_of(3, 1);
    mesh.positions.reserve(30);
    const auto account = ExecutionAccount::create(Limits::unlimited());
    account.source_scope([&] {
        auto copy = resource::mesh::clone_mesh(mesh);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->first, mesh);
        // Exactly the lengths are allocated, whatever the original reserved.
        EXPECT_EQ(copy->first.positions.capacity(), 9u);
        EXPECT_EQ(copy->second.live_bytes(), 84u);
        // 9 positions, 9 normals and 3 indices: 84 bytes, 21 work units.
        EXPECT_EQ(used(account), (std::array<std::uint64_t, 5>{21, 84, 84, 0, 84}));
    });
    // The reservation went with the copy.
    EXPECT_EQ(account.used(Dimension::LiveBytes), 0u);
}

TEST(ChargedStorage, MergeChargesTheAddedBytesAndTheCopyOfEachBufferThatGrows) {
    const Mesh source = mesh_of(4, 2, {1.0, 0.0, 0.0});
    // D = 4 * (12 + 12 + 6) = 120 bytes added.
    const struct {
        const char* what;
        std::size_t room;
        std::array<std::uint64_t, 5> charged;
        std::size_t positions_capacity;
    } cases[] = {
        // The target has room for everything: no copy of its values, no new storage.
        {"room", 64, {30 + 6, 120, 120, 0, 0}, 64},
        // Full buffers: their 9 positions, 9 normals and 3 indices are copied (84 bytes) into
        // storage of the merged lengths 21, 21 and 9, which exceed twice the old capacities.
        {"grows", 0, {(84 + 120) / 4 + 6, 84 + 120, 120, 0, 4 * (21 + 21 + 9)}, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh target = mesh_of(3, 1);
        if (c.room != 0) {
            target.positions.reserve(c.room);
            target.normals.reserve(c.room);
            target.indices.reserve(c.room);
        } else {
            target.positions.shrink_to_fit();
            target.normals.shrink_to_fit();
            target.indices.shrink_to_fit();
        }
        Mesh expected = target;
        expected.merge(source);
        const auto account = ExecutionAccount::create(Limits::unlimited());
        account.source_scope([&] {
            auto merged = resource::mesh::merge_mesh(target, source);
            ASSERT_TRUE(merged);
            EXPECT_EQ(merged->live_bytes(), c.charged[4]);
            EXPECT_EQ(used(account), c.charged);
        });
        // The new storage is counted while the reservation is held.
        EXPECT_EQ(account.used(Dimension::LiveBytes), 0u);
        EXPECT_EQ(target, expected);
        EXPECT_EQ(target.positions.capacity(), c.positions_capacity);
    }
}

TEST(ChargedStorage, ManyMergesIntoOnePartCopyItsValuesABoundedNumberOfTimes) {
    const Mesh item = mesh_of(8, 8);
    Mesh part;
    const auto account = ExecutionAccount::create(Limits::unlimited());
    constexpr std::uint64_t ITEMS = 1000;
    account.source_scope([&] {
        for (std::uint64_t i = 0; i < ITEMS; ++i)
            ASSERT_TRUE(resource::mesh::merge_mesh(part, item));
    });
    const std::uint64_t added = ITEMS * 4 * (24 + 24 + 24);
    EXPECT_EQ(account.used(Dimension::OutputBytes), added);
    // Doubling: the copies of earlier values come to at most twice what was added (growing to
    // exactly the merged length would copy the part once per item, some 500 times as much).
    EXPECT_LE(account.used(Dimension::CopyBytes) - added, 2 * added);
    EXPECT_EQ(part.vertex_count(), ITEMS * 8);
}

TEST(ChargedStorage, TheAccountLedgerChargesEachHandleAndMovesALogarithmicNumberOfTimes) {
    // A router keeps a handle of the product's account for every item whose mesh it caches: a
    // product of thousands of items appends thousands of handles.
    constexpr std::uint64_t HANDLE = sizeof(std::optional<ExecutionAccount>);
    constexpr std::uint64_t HANDLES = 5000;
    const auto account = ExecutionAccount::create(Limits::unlimited());
    router::mapped::AccountLedger ledger;
    int moves = 0;
    account.source_scope([&] {
        for (std::uint64_t i = 0; i < HANDLES; ++i) {
            const auto* before = ledger.data();
            ASSERT_TRUE(router::mapped_cache_ownership::retain_account(ledger, account));
            moves += ledger.data() != before;
        }
    });
    EXPECT_EQ(ledger.size(), HANDLES);
    EXPECT_EQ(account.used(Dimension::LiveBytes), HANDLES * HANDLE);
    EXPECT_LE(moves, 16);

    // A refused charge appends nothing.
    const auto tight = ExecutionAccount::create(
        Limits::unlimited().with(Dimension::LiveBytes, 2 * HANDLE + HANDLE / 2));
    router::mapped::AccountLedger small;
    tight.source_scope([&] {
        EXPECT_TRUE(router::mapped_cache_ownership::retain_account(small, tight));
        EXPECT_TRUE(router::mapped_cache_ownership::retain_account(small, std::nullopt));
        EXPECT_FALSE(router::mapped_cache_ownership::retain_account(small, tight));
    });
    EXPECT_EQ(small.size(), 2u);
    EXPECT_EQ(tight.used(Dimension::LiveBytes), 2 * HANDLE);
}

TEST(ChargedStorage, MergeRefusalsLeaveTheTargetAsItWas) {
    const ProgramStop overflow =
        ProgramStop::refused({Dimension::Representation, U64_MAX, 0, RefusalReason::Overflow});
    // An index past 2^32 once shifted by the target's vertex count.
    Mesh wide = mesh_of(3, 1);
    wide.indices = {0, 1, std::numeric_limits<std::uint32_t>::max()};
    const Mesh before = mesh_of(3, 1);
    Mesh target = before;
    const auto account = ExecutionAccount::create(Limits::unlimited());
    account.source_scope([&] {
        const auto refused = resource::mesh::merge_mesh(target, wide);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), overflow);
    });
    EXPECT_EQ(target, before);
    // The charge made before the index check holds no live bytes afterwards.
    EXPECT_EQ(account.used(Dimension::LiveBytes), 0u);

    // A limit refusal adds nothing.
    const auto tight = ExecutionAccount::create(Limits().with(Dimension::CopyBytes, 10));
    tight.source_scope([&] { EXPECT_FALSE(resource::mesh::merge_mesh(target, before)); });
    EXPECT_EQ(target, before);
    EXPECT_EQ(used(tight), (std::array<std::uint64_t, 5>{}));
}

TEST(ChargedStorage, MergingAnEmptySourceOnlyChecksForAStop) {
    Mesh target = mesh_of(3, 1);
    const Mesh before = target;
    const auto account = ExecutionAccount::create(Limits::unlimited());
    account.source_scope([&] { EXPECT_TRUE(resource::mesh::merge_mesh(target, Mesh{})); });
    EXPECT_EQ(used(account), (std::array<std::uint64_t, 5>{}));
    account.cancel();
    account.source_scope([&] {
        const auto stopped = resource::mesh::merge_mesh(target, Mesh{});
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), ProgramStop::cancelled());
    });
    EXPECT_EQ(target, before);
}

TEST(ChargedStorage, AReplacementHasExactlyTheWantedCapacity) {
    std::vector<std::uint32_t> buffer{1, 2, 3};
    buffer.shrink_to_fit();
    auto grown = resource::mesh::replacement(buffer, 4);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->capacity(), 7u);
    EXPECT_EQ(*grown, buffer);
    buffer.reserve(10);
    EXPECT_FALSE(resource::mesh::replacement(buffer, 4));
}

TEST(ChargedStorage, AnObservedResultGivesWayToAStop) {
    const ProgramStop limit = ProgramStop::refused({Dimension::Work, 2, 1, RefusalReason::Limit});
    // No stop: values and errors pass as they came.
    EXPECT_EQ(resource::observe(Result<int>(7)), Result<int>(7));
    const Error plain = Error::geometry("no processor");
    EXPECT_EQ(resource::observe(Result<int>(std::unexpected(plain))).error(), plain);
    // A value computed while the work was stopped is not used.
    const auto account = ExecutionAccount::create(Limits().with(Dimension::Work, 1));
    account.source_scope([&] {
        EXPECT_FALSE(resource::charge(resource::Demand{2, 0, 0, 0, 0}));
        const auto observed = resource::observe(Result<int>(7));
        ASSERT_FALSE(observed);
        EXPECT_EQ(observed.error(), Error(limit));
        EXPECT_EQ(resource::observe(Result<void>(std::unexpected(plain))).error(), Error(limit));
    });
    // A stop handed in is recorded with the account, so later checks see it.
    const auto fresh = ExecutionAccount::create(Limits::unlimited());
    fresh.source_scope([&] {
        const auto observed = resource::observe(Result<int>(std::unexpected(Error(limit))));
        EXPECT_EQ(observed.error(), Error(limit));
        EXPECT_EQ(resource::check_current(), limit);
    });
    EXPECT_EQ(fresh.usage().stop, limit);
}

} // namespace
