/*
 * Pins the byte layout of the binary replies and the flattening of element meshes that precedes a
 * session's ingest. Replies are read back by byte offset, so a changed field order, width or
 * stride shows up as a wrong value. The preparation test checks which elements survive and how
 * their ranges are written.
 */
#include <tessik/clash/reply.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace tessik::clash::reply {
namespace {

// Little-endian whatever the host's byte order. Each byte is widened before its shift, because a
// plain uint8_t promotes to int and a shift by 24 could reach the sign bit. Needs at + 4 <=
// b.size(), so the tests assert the size first.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
float f32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::bit_cast<float>(u32_at(b, at));
}

TEST(ClashReply, EmptyRepliesAreTheHeaderAlone) {
    const auto run = run_reply({});
    ASSERT_EQ(run.size(), 16u);
    EXPECT_EQ((std::vector<std::uint8_t>(run.begin(), run.begin() + 4)),
              (std::vector<std::uint8_t>{0x52, 0x4C, 0x43, 0x51}));
    EXPECT_EQ(u32_at(run, 4), 2u);
    EXPECT_EQ(u32_at(run, 8), 0u);
    EXPECT_EQ(u32_at(run, 12), 0u);
    const auto prep = prepare_reply(1, {});
    ASSERT_EQ(prep.size(), 16u);
    EXPECT_EQ(prep[0], 0x50);
    EXPECT_EQ(u32_at(prep, 8), 1u);
    EXPECT_EQ(u32_at(prep, 12), 0u);
    EXPECT_EQ(bounds_reply({})[0], 0x42);
}

TEST(ClashReply, RecordsAndRowsAtTheirOffsets) {
    ClashRecord r;
    r.a = 3;
    // Does not fit in 16 bits, so a narrowed field would show.
    r.b = 70000;
    r.status = 2;
    r.distance = 0.1; // rounds to the nearest f32
    r.point = {1, 2, 3};
    r.min = {-1, -2, -3};
    r.max = {4, 5, 6};
    r.distance_kind = 1;
    const std::vector<ClashRecord> recs{r, r};
    const auto b = run_reply(recs);
    ASSERT_EQ(b.size(), 16u + 56u * 2);
    EXPECT_EQ(u32_at(b, 8), 2u);
    // The second record is read so that the 56-byte stride is tested too. Point starts at 16
    // within the record, min at 28, max at 40, which puts max z at 48.
    const std::size_t o = 16 + 56;
    EXPECT_EQ(u32_at(b, o), 3u);
    EXPECT_EQ(u32_at(b, o + 4), 70000u);
    EXPECT_EQ(u32_at(b, o + 8), 2u);
    EXPECT_EQ(f32_at(b, o + 12), 0.1f);
    EXPECT_EQ(f32_at(b, o + 16), 1.0f);
    EXPECT_EQ(f32_at(b, o + 28), -1.0f);
    EXPECT_EQ(f32_at(b, o + 48), 6.0f);
    EXPECT_EQ(u32_at(b, o + 52), 1u);

    const std::vector<Row> rows{{0, 11, {1, 2, 3, 4, 5, 6}}, {1, 12, {-1, -2, -3, 7, 8, 9}}};
    const auto p = prepare_reply(5, rows);
    ASSERT_EQ(p.size(), 16u + 32u * 2);
    EXPECT_EQ(u32_at(p, 8), 5u);
    EXPECT_EQ(u32_at(p, 12), 2u);
    EXPECT_EQ(u32_at(p, 48), 1u);
    EXPECT_EQ(u32_at(p, 52), 12u);
    EXPECT_EQ(f32_at(p, 56), -1.0f);
    EXPECT_EQ(f32_at(p, 76), 9.0f);
}

TEST(ClashReply, PrepareKeepsElementsWithPositionsAndIndices) {
    std::vector<ElementMesh> in(4);
    in[0] = {0, 5, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 0, 0, 1, 1, 0}};
    in[1] = {0, 6, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}}; // positions only
    in[2] = {1, 5, {}, {}, {}};
    in[3] = {1, 9, {2, 2, 2, 3, 2, 2, 2, 3, 2, 3, 3, 2}, {0, 1, 2, 1, 3, 2}, {2, 2, 2, 3, 3, 2}};
    // The elements without indices are dropped, so input 3 becomes row 1. Ranges are pairs of
    // offset and count in array values, not vertices: its 12 floats start at 9, after the first
    // element's 9.
    const Prepared p = prepare_elements(in);
    EXPECT_EQ(p.dropped, 2u);
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_EQ(p.rows[1].model_index, 1u);
    EXPECT_EQ(p.rows[1].express_id, 9u);
    EXPECT_EQ(p.vertex_ranges, (std::vector<std::uint32_t>{0, 9, 9, 12}));
    EXPECT_EQ(p.index_ranges, (std::vector<std::uint32_t>{0, 3, 3, 6}));
    // Indices stay element-local.
    EXPECT_EQ(p.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(p.bounds.size(), 12u);
}

} // namespace
} // namespace tessik::clash::reply
