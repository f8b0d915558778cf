/*
 * Compares the incremental content hash with a one-shot 128-bit XXH3 over bytes that the test lays
 * out itself. That fixes the byte format as well as the digest: text goes in as it is, and a float
 * array as its length followed by the raw bits of its values. The remaining tests show that array
 * boundaries and bit patterns matter and that a copied hash goes on independently.
 */
#include "tessik/core/hash.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

using tessik::core::hash::ContentHash;
using tessik::core::hash::u128;

u128 reference(const std::string& bytes) {
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    // The high half has to be widened before the shift, since shifting a 64-bit value by 64 is
    // undefined.
    return (static_cast<u128>(h.high64) << 64) | h.low64;
}

// The byte form of one length-prefixed array, little-endian.
std::string f32s_bytes(const std::vector<float>& values) {
    std::string out;
    const std::uint64_t n = values.size();
    // Shifting instead of copying memory gives the low byte first on any host. A count of 2
    // becomes 02 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
    for (float v : values) {
        std::uint32_t bits;
        // Copies the bit pattern, so that -0.0 and the payload of a NaN reach the bytes unchanged;
        // 1.0f becomes 00 00 80 3F.
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
    }
    return out;
}

TEST(ContentHash, EqualsOneShotXxh3OfTheSameBytes) {
    EXPECT_TRUE(ContentHash().finish() == reference(""));
    EXPECT_TRUE(ContentHash().write("abc").finish() == reference("abc"));
    // Split writes of a long input (past the internal buffer) digest like one write.
    std::string long_input;
    for (int i = 0; i < 3000; ++i) long_input.push_back(static_cast<char>(i * 31 + 7));
    ContentHash split;
    split.write(std::string_view(long_input).substr(0, 5))
        .write(std::string_view(long_input).substr(5));
    EXPECT_TRUE(split.finish() == reference(long_input));

    std::vector<float> many(1000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i) * 0.25f;
    const std::vector<float> pair = {1.0f, 2.0f};
    EXPECT_TRUE(ContentHash().write("mesh").write_f32s(pair).write_f32s(many).finish() ==
                reference("mesh" + f32s_bytes(pair) + f32s_bytes(many)));
}

TEST(ContentHash, LengthPrefixKeepsArraysApart) {
    const std::vector<float> a = {1, 2}, b = {3}, c = {1}, d = {2, 3};
    // Both sides hash the values 1, 2, 3 in the same order. The counts alone differ, 2 then 1
    // against 1 then 2.
    const u128 first = ContentHash().write_f32s(a).write_f32s(b).finish();
    const u128 second = ContentHash().write_f32s(c).write_f32s(d).finish();
    EXPECT_FALSE(first == second);
    EXPECT_TRUE(first == reference(f32s_bytes(a) + f32s_bytes(b)));
    // An empty array still contributes its eight count bytes.
    EXPECT_TRUE(ContentHash().write_f32s({}).finish() == reference(std::string(8, '\0')));
}

TEST(ContentHash, DoesNotNormaliseValues) {
    const float quiet_nan = std::nanf("1");
    const float other_nan = std::nanf("2");
    // Comparing floats would not do here, as 0.0 equals -0.0 and a NaN equals nothing. Each pair
    // is compared once, six in all.
    const std::vector<std::vector<float>> distinct = {{0.0f}, {-0.0f}, {quiet_nan}, {other_nan}};
    for (std::size_t i = 0; i < distinct.size(); ++i)
        for (std::size_t j = i + 1; j < distinct.size(); ++j)
            EXPECT_FALSE(ContentHash().write_f32s(distinct[i]).finish() ==
                         ContentHash().write_f32s(distinct[j]).finish())
                << i << " vs " << j;
}

TEST(ContentHash, CopyForksTheDigest) {
    ContentHash base;
    base.write("prefix");
    // The copy takes over the state after "prefix"; what is written to either hash from here on
    // must not show up in the other.
    ContentHash fork = base;
    fork.write("-a");
    base.write("-b");
    EXPECT_TRUE(fork.finish() == reference("prefix-a"));
    EXPECT_TRUE(base.finish() == reference("prefix-b"));
}

} // namespace
