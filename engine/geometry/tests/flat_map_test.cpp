#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/geometry/flat_map.hpp"

namespace {

using tessik::geometry::FlatMap;
using tessik::geometry::MultiplyHash;

// The smallest table (a power of two, 16 at least) that holds n entries at seven tenths.
std::size_t table_for(std::size_t n) {
    std::size_t slots = 16;
    while (slots * 7 / 10 < n) slots *= 2;
    return slots;
}

// The table grows where it always grew: the order `for_each` reads, which some users keep,
// depends on the table's size at every insertion. The multiply hash's maps place keys by the
// high bits of its product; keys whose low bits are all zero (doubles made from floats) are
// placed and found as well as any.
template <class Hash>
void grows_and_finds(std::uint64_t step) {
    FlatMap<std::uint64_t, std::uint32_t, Hash> map;
    EXPECT_EQ(map.find(7), nullptr);
    for (std::uint32_t k = 0; k < 1000; ++k) {
        bool inserted = false;
        map.find_or_insert(std::uint64_t{k} * step, inserted) = k;
        ASSERT_TRUE(inserted) << k;
        ASSERT_EQ(map.capacity(), table_for(k + 1)) << k;
    }
    EXPECT_EQ(map.size(), 1000u);
    for (std::uint32_t k = 0; k < 1000; ++k) {
        const std::uint32_t* v = map.find(std::uint64_t{k} * step);
        ASSERT_NE(v, nullptr) << k;
        EXPECT_EQ(*v, k);
        bool inserted = true;
        EXPECT_EQ(map.find_or_insert(std::uint64_t{k} * step, inserted), k);
        EXPECT_FALSE(inserted);
    }
    EXPECT_EQ(map.find(1), nullptr);
    std::size_t seen = 0;
    map.for_each([&](std::uint64_t, std::uint32_t) { ++seen; });
    EXPECT_EQ(seen, 1000u);
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.capacity(), table_for(1000));
    EXPECT_EQ(map.find(0), nullptr);
    map.reserve(3000);
    EXPECT_EQ(map.capacity(), table_for(3000));
}

TEST(FlatMap, GrowsAtSevenTenthsAndFindsEveryEntry) {
    grows_and_finds<tessik::geometry::WordsHash>(0x10001u);
    grows_and_finds<MultiplyHash>(0x10001u);
    grows_and_finds<MultiplyHash>(std::uint64_t{1} << 29);
}

// Keys of several words that differ in one word only, each word in turn, are distinct keys.
TEST(FlatMap, WideKeysDifferingInAnyOneWordAreDistinct) {
    using Key = std::array<std::uint64_t, 7>;
    FlatMap<Key, std::uint32_t, MultiplyHash> map;
    const Key base{1, 2, 3, 4, 5, 6, 7};
    map[base] = 100;
    for (std::uint32_t w = 0; w < 7; ++w) {
        Key k = base;
        k[w] ^= std::uint64_t{1} << 63;
        bool inserted = false;
        map.find_or_insert(k, inserted) = w;
        EXPECT_TRUE(inserted) << w;
    }
    EXPECT_EQ(map.size(), 8u);
    EXPECT_EQ(*map.find(base), 100u);
    for (std::uint32_t w = 0; w < 7; ++w) {
        Key k = base;
        k[w] ^= std::uint64_t{1} << 63;
        EXPECT_EQ(*map.find(k), w) << w;
    }
}

// A map moved from, by construction or assignment, is a new empty map and takes entries again;
// the one moved to has them all.
TEST(FlatMap, AMapMovedFromIsEmptyAndUsable) {
    const auto filled = [] {
        FlatMap<std::uint64_t, std::uint32_t, MultiplyHash> m;
        for (std::uint32_t k = 0; k < 100; ++k) m[k] = k + 1;
        return m;
    };
    for (const bool assign : {false, true}) {
        FlatMap<std::uint64_t, std::uint32_t, MultiplyHash> from = filled();
        FlatMap<std::uint64_t, std::uint32_t, MultiplyHash> to;
        if (assign) {
            to[5] = 0;
            to = std::move(from);
        } else {
            to = FlatMap<std::uint64_t, std::uint32_t, MultiplyHash>(std::move(from));
        }
        EXPECT_EQ(to.size(), 100u) << assign;
        for (std::uint32_t k = 0; k < 100; ++k) ASSERT_EQ(*to.find(k), k + 1) << assign;
        EXPECT_EQ(from.size(), 0u) << assign;
        EXPECT_EQ(from.capacity(), 0u) << assign;
        EXPECT_EQ(from.find(3), nullptr) << assign;
        for (std::uint32_t k = 0; k < 50; ++k) from[k] = 2 * k;
        EXPECT_EQ(from.size(), 50u) << assign;
        for (std::uint32_t k = 0; k < 50; ++k) ASSERT_EQ(*from.find(k), 2 * k) << assign;
        std::size_t seen = 0;
        from.for_each([&](std::uint64_t, std::uint32_t) { ++seen; });
        EXPECT_EQ(seen, 50u) << assign;
    }
}

} // namespace
