// Index buffer bytes in one width per batch, and the process-wide statistics of the widths.
#include "viewer/native_index/native_index.hpp"

#include "../support/env_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace quovix::native_index {
namespace {

using Lists = std::vector<std::vector<std::uint32_t>>;

// The spans only view the lists, so the argument must outlive the result; callers pass named
// lists, not temporaries.
std::vector<std::span<const std::uint32_t>> spans(const Lists& lists) {
    return {lists.begin(), lists.end()};
}

// Keeps the width rule on the indices alone, whatever the process's environment says.
class NativeIndex : public ::testing::Test {
protected:
    // Pins the switch to off, so a variable set in the environment cannot make the narrow cases
    // wide. TearDown removes the override again instead of leaving it at false.
    void SetUp() override { testing::force_u32(false); }
    void TearDown() override { testing::force_u32(std::nullopt); }
};

// A snapshot of the process-wide counters. They carry over from test to test, so tests compare the
// difference between two snapshots, never absolute values.
struct Counters {
    std::uint64_t u16, u32, encoded, equivalent;
    static Counters now() {
        return {U16_BUFFERS.load(), U32_BUFFERS.load(), ENCODED.load(), EQUIVALENT.load()};
    }
    Counters since(const Counters& before) const {
        return {u16 - before.u16, u32 - before.u32, encoded - before.encoded,
                equivalent - before.equivalent};
    }
};

TEST_F(NativeIndex, OneIndexAbove65535InAnyListWidensTheBatch) {
    struct Case {
        const char* name;
        Lists lists;
        bool wide;
    };
    // 65535 is the largest value 16 bits can hold and is treated as an ordinary index; 65536 is
    // the first that needs 32. The width belongs to the batch, so one large index in one list
    // widens the others too, while empty lists ask for nothing.
    const Case cases[] = {
        {"largest 65535 stays narrow", {{0, 1, 65535}, {65535, 2, 3}}, false},
        {"65536 in the edges list", {{0, 1, 2}, {}, {3, 65536}}, true},
        {"65536 in the first list", {{65536, 0, 1}, {0, 1, 2}}, true},
        {"largest u32", {{0xFFFFFFFFu}}, true},
        {"no lists", {}, false},
        {"only empty lists", {{}, {}, {}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(needs_wide(spans(c.lists)), c.wide) << c.name;
    }
}

TEST_F(NativeIndex, EncodesLittleEndianWithNarrowBuffersPaddedToFourBytes) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        bool wide;
        Bytes bytes;
    };
    // Low byte first: 0x0304 becomes 4, 3. Three narrow indices take 6 bytes and are padded to 8,
    // while wide ones are multiples of four already and get no padding.
    const Case cases[] = {
        {"three narrow: 6 bytes and 2 of padding", {1, 2, 0x0304}, false, {1, 0, 2, 0, 4, 3, 0, 0}},
        {"four narrow: 8 bytes", {1, 2, 3, 65535}, false, {1, 0, 2, 0, 3, 0, 0xFF, 0xFF}},
        {"one narrow", {7}, false, {7, 0, 0, 0}},
        {"empty narrow", {}, false, {}},
        {"three wide",
         {1, 0x00010000, 0x12345678},
         true,
         {1, 0, 0, 0, 0, 0, 1, 0, 0x78, 0x56, 0x34, 0x12}},
        {"empty wide", {}, true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.indices, c.wide), c.bytes) << c.name;
    }
}

TEST_F(NativeIndex, ANarrowBufferNeverCarriesAnIndexItCannotHold) {
    // The caller's mistake: the index becomes vertex 0 instead of wrapping to some other vertex.
    const std::vector<std::uint32_t> indices{1, 65536, 2};
    // Bytes 2 and 3 are the replaced index; the last two are padding after three narrow indices.
    EXPECT_EQ(encode(indices, false), (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
}

TEST_F(NativeIndex, RecordCountsEachNonEmptyListAtItsWidth) {
    struct Case {
        const char* name;
        Lists lists;
        bool wide;
        Counters delta;
    };
    // The delta reads u16 buffers, u32 buffers, encoded bytes, bytes if all were u32. The narrow
    // batch has two non-empty lists, 8 + 8 = 16 bytes with padding, against (3 + 4) x 4 = 28.
    const Case cases[] = {
        // opaque 3 indices (8 bytes), no transparent, edges 4 indices (8 bytes)
        {"narrow batch", {{0, 1, 2}, {}, {0, 1, 1, 2}}, false, {2, 0, 16, 28}},
        {"wide batch", {{0, 1, 2}, {}, {0, 1, 1, 2}}, true, {0, 2, 28, 28}},
        {"one narrow index rounds up to 4 bytes", {{5}}, false, {1, 0, 4, 4}},
        {"empty lists are not counted", {{}, {}, {}}, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Counters before = Counters::now();
        record(spans(c.lists), c.wide);
        const Counters delta = Counters::now().since(before);
        EXPECT_EQ(delta.u16, c.delta.u16) << c.name;
        EXPECT_EQ(delta.u32, c.delta.u32) << c.name;
        EXPECT_EQ(delta.encoded, c.delta.encoded) << c.name;
        EXPECT_EQ(delta.equivalent, c.delta.equivalent) << c.name;
    }
}

TEST_F(NativeIndex, WithTheSwitchOnEveryBufferIsWideAndNoneCountsAsU16) {
    // Overrides the false set in SetUp; TearDown clears it, so later tests are not affected.
    testing::force_u32(true);
    const Lists lists{{0, 1, 2}, {3, 4, 5}, {0, 1}};
    const std::uint64_t u16_before = stats()["u16Buffers"].get<std::uint64_t>();
    const bool wide = needs_wide(spans(lists));
    EXPECT_TRUE(wide) << "small indices, but the switch decides";
    // Four bytes per index, with the same width for encode and record. Passing different widths to
    // the two would make the statistics disagree with the buffers.
    for (const auto& list : lists) EXPECT_EQ(encode(list, wide).size(), 4 * list.size());
    record(spans(lists), wide);
    EXPECT_EQ(stats()["u16Buffers"].get<std::uint64_t>(), u16_before);
}

TEST_F(NativeIndex, StatsNameTheCountersWithSortedKeysAndNeverANegativeSaving) {
    const Lists lists{{0, 1, 2, 3, 4}};
    record(spans(lists), false);
    const nlohmann::json s = stats();
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"encodedBytes", "savedBytes", "scope", "u16Buffers",
                                              "u32Buffers", "u32EquivalentBytes"}));
    EXPECT_EQ(s["scope"], "initial uploads over process lifetime; excludes residency reloads");
    EXPECT_EQ(s["encodedBytes"].get<std::uint64_t>(), ENCODED.load());
    EXPECT_EQ(s["u32EquivalentBytes"].get<std::uint64_t>(), EQUIVALENT.load());
    EXPECT_EQ(s["savedBytes"].get<std::uint64_t>(), EQUIVALENT.load() - ENCODED.load());
    // Five narrow indices take 10 bytes, padded to 12, against 20 as u32. The total covers the
    // whole process and may include savings from other tests, so only a lower bound is checked.
    EXPECT_GE(s["savedBytes"].get<std::uint64_t>(), 4u) << "five narrow indices saved 8 bytes";
}

// The switch is read once per process, so each reading runs in a fresh process.
TEST(NativeIndexDeathTest, TheSwitchHoldsOnlyForExactlyOne) {
    // The threadsafe style starts the test binary again for each child instead of just forking, so
    // a switch value already read by the parent is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        bool on;
    };
    // The value is matched as exact text: "1 " with a trailing space does not count, nor does
    // "true".
    const Case cases[] = {{"1", true}, {"1 ", false}, {"true", false}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        env_test::ScopedEnv env("QUOVIX_NATIVE_D22_U32_INDICES", c.value);
        const std::vector<std::uint32_t> small{0, 1, 2};
        // Small indices would stay narrow by themselves, so needs_wide can be true here only
        // through the switch. This test does not use the NativeIndex fixture, whose override would
        // hide the environment.
        const std::span<const std::uint32_t> lists[] = {small};
        // The child reports through its exit code: 1 if both the switch and the width rule say
        // wide, 2 otherwise. Neither is 0, so an ordinary successful exit cannot pass for an
        // answer.
        EXPECT_EXIT(std::_Exit(native_renderer::force_u32_indices() && needs_wide(lists) ? 1 : 2),
                    ::testing::ExitedWithCode(c.on ? 1 : 2), "")
            << "value '" << c.value << "'";
    }
}

} // namespace
} // namespace quovix::native_index
