// List growth charged to the ambient execution account: what is charged, how far the list grows,
// and the refusals of sizes that cannot be represented.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/resource/storage.hpp"
#include "tessik/geometry/router/frame_parts.hpp"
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

} // namespace
