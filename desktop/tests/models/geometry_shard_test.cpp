// The packed geometry shard (its exact length, its words, the reader's refusals) and SipHash
// against test vectors.
#include "models/geometry_stream/shard.hpp"
#include "models/geometry_stream/siphash.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace quovix::geometry_stream {
namespace {

// Indexes the blob in 32-bit words, so word 8 starts at byte 32. The memcpy avoids an aligned or
// aliased read through a cast pointer and takes the bytes in the host's order. Nothing checks the
// range: the caller must know that the blob holds 4 * (index + 1) bytes.
std::uint32_t word_at(const std::vector<std::uint8_t>& blob, std::size_t index) {
    std::uint32_t value;
    std::memcpy(&value, blob.data() + 4 * index, 4);
    return value;
}

// The writing counterpart of word_at, used to corrupt one field of a finished shard. It overwrites
// in place and never grows the vector, so the word must already exist.
void put_word(std::vector<std::uint8_t>& blob, std::size_t index, std::uint32_t value) {
    std::memcpy(blob.data() + 4 * index, &value, 4);
}

// Builds a mesh whose contents are predictable and differ between pools: positions count up from
// base and normals count down from -base. With 3 vertices, 3 normals and base 1, positions are 1
// to 9 and normals -1 to -9, so swapped pools or a wrong offset show up as wrong values. The three
// counts are independent, which allows meshes without normals or without vertices.
PackMesh mesh(std::uint32_t id, std::size_t vertices, std::size_t normals, std::size_t indices,
              float base) {
    PackMesh m;
    m.express_id = id;
    for (std::size_t i = 0; i < 3 * vertices; ++i) m.positions.push_back(base + float(i));
    for (std::size_t i = 0; i < 3 * normals; ++i) m.normals.push_back(-base - float(i));
    // Indices cycle through the vertices, so 6 indices over 4 vertices give 0 1 2 3 0 1. The max
    // keeps the divisor at 1 for a mesh without vertices.
    for (std::size_t i = 0; i < indices; ++i)
        m.indices.push_back(static_cast<std::uint32_t>(i % std::max<std::size_t>(vertices, 1)));
    // Alpha follows base, so meshes with different bases can be told apart by colour: base 10
    // gives 0.1 and base 20 gives 0.2.
    m.color = {0.25f, 0.5f, 0.75f, base / 100.0f};
    return m;
}

TEST(PackedShard, IsHeaderPlusRecordsPlusPoolsAndReadsBack) {
    struct Case {
        const char* name;
        std::vector<PackMesh> meshes;
    };
    const Case cases[] = {
        {"no mesh", {}},
        {"one triangle", {mesh(7, 3, 3, 3, 1)}},
        {"three meshes, one without normals, one without vertices",
         {mesh(11, 4, 4, 6, 10), mesh(12, 5, 0, 9, 20), mesh(13, 0, 0, 0, 30)}},
        {"one large mesh", {mesh(99, 5000, 5000, 15000, 40)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.meshes.size();
        // Totals of floats or indices, not of vertices. The three-mesh case gives p = 27, nn = 12
        // and i = 15.
        std::size_t p = 0, nn = 0, i = 0;
        for (const auto& m : c.meshes) {
            p += m.positions.size();
            nn += m.normals.size();
            i += m.indices.size();
        }
        const auto blob = pack_shard(c.meshes, 17, 40);
        // A header of 8 words, a record of 11 words per mesh, then 4 bytes per pool element. One
        // triangle takes 32 + 44 + 4 * (9 + 9 + 3) = 160 bytes. This has to be an ASSERT, because
        // the reads below index the blob on the strength of this length.
        ASSERT_EQ(blob.size(), 32 + 44 * n + 4 * (p + nn + i));
        EXPECT_EQ(shard_size(c.meshes), blob.size());

        // The magic reads 42 43 46 49 in file order; then the version and the pool lengths.
        EXPECT_EQ((std::vector<std::uint8_t>(blob.begin(), blob.begin() + 4)),
                  (std::vector<std::uint8_t>{0x42, 0x43, 0x46, 0x49}));
        const std::uint32_t header[] = {
            0x49464342, 1, std::uint32_t(n), std::uint32_t(p), std::uint32_t(nn), std::uint32_t(i),
            17,         40};
        for (std::size_t w = 0; w < 8; ++w) EXPECT_EQ(word_at(blob, w), header[w]) << w;

        // Offsets are running sums in table order; the pools hold the meshes back to back.
        std::uint32_t at_p = 0, at_n = 0, at_i = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto& m = c.meshes[k];
            // First word of record k: the id, then an offset and count pair for each of positions,
            // normals and indices, with alpha in the last word, r + 10. Record 1 starts at word
            // 19.
            const std::size_t r = 8 + 11 * k;
            EXPECT_EQ(word_at(blob, r), m.express_id);
            // Offsets count elements from the start of their own pool, not bytes from the start of
            // the blob. In the three-mesh case the second mesh has offsets 12, 12 and 6. The third
            // is empty, yet still records the running sums 27, 12 and 15.
            const std::uint32_t expected[] = {at_p, std::uint32_t(m.positions.size()),
                                              at_n, std::uint32_t(m.normals.size()),
                                              at_i, std::uint32_t(m.indices.size())};
            for (std::size_t w = 0; w < 6; ++w) EXPECT_EQ(word_at(blob, r + 1 + w), expected[w]);
            float alpha;
            std::memcpy(&alpha, blob.data() + 4 * (r + 10), 4);
            EXPECT_EQ(alpha, m.color[3]);
            // An empty mesh has no first element to compare, and its offset may lie at the very
            // end of the pool.
            if (!m.positions.empty()) {
                float first;
                std::memcpy(&first, blob.data() + 32 + 44 * n + 4 * at_p, 4);
                EXPECT_EQ(first, m.positions[0]);
            }
            if (!m.indices.empty()) {
                // The index pool comes last, after the header, the records and both float pools,
                // hence p + nn in the word index.
                EXPECT_EQ(word_at(blob, 8 + 11 * n + p + nn + at_i), m.indices[0]);
            }
            // Advance only after the record has been checked, since a mesh's offset is the sum of
            // the meshes before it.
            at_p += std::uint32_t(m.positions.size());
            at_n += std::uint32_t(m.normals.size());
            at_i += std::uint32_t(m.indices.size());
        }

        // The round trip also covers what the word checks above skip, such as the normals' values,
        // red, green and blue, and every element after the first.
        auto read = read_shard(blob);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->jobs_done, 17u);
        EXPECT_EQ(read->jobs_total, 40u);
        EXPECT_EQ(read->meshes, c.meshes);
    }
}

TEST(PackedShard, ReaderRefusesWhatIsNotAWholeShard) {
    // The pools hold 21 position floats, 21 normal floats and 9 indices, so the shard is 32 + 88 +
    // 4 * 51 = 324 bytes. The edits and expected messages below depend on these numbers and must
    // change with them.
    const std::vector<PackMesh> meshes{mesh(1, 3, 3, 3, 1), mesh(2, 4, 4, 6, 2)};
    const auto good = pack_shard(meshes, 1, 2);
    struct Case {
        const char* name;
        // Damages a copy of the good shard in place, by changing either its length or one field.
        std::function<void(std::vector<std::uint8_t>&)> edit;
        std::string error;
    };
    const std::size_t need = good.size();
    // Each edit breaks one thing. Positions of mesh 1 moved from offset 9 to 10 end at 22, one
    // past the pool of 21. The huge mesh count needs 188978561216 bytes, which cut to 32 bits
    // would be 192 and seem to fit in 324. Index offset 0xfffffffd plus 6 indices would likewise
    // wrap to 3, inside the pool of 9, so both sums need 64 bits.
    const Case cases[] = {
        {"shorter than the header", [](auto& b) { b.resize(31); },
         "Packed geometry cache shard too small for header"},
        {"no bytes", [](auto& b) { b.clear(); },
         "Packed geometry cache shard too small for header"},
        {"another magic", [](auto& b) { b[0] = 0x43; },
         "Invalid packed geometry cache shard magic"},
        {"version 2", [](auto& b) { put_word(b, 1, 2); },
         "Unsupported packed geometry cache shard version: 2"},
        {"one byte short", [](auto& b) { b.pop_back(); },
         "Packed geometry cache shard truncated: have " + std::to_string(need - 1) + ", need " +
             std::to_string(need)},
        // Counts that would wrap 32-bit arithmetic still ask for far more than the blob has.
        {"a mesh count near 2^32", [](auto& b) { put_word(b, 2, 0xffffffffu); },
         "Packed geometry cache shard truncated: have " + std::to_string(need) + ", need " +
             std::to_string(32 + 44ull * 0xffffffffu + 4 * (21 + 21 + 9))},
        {"positions past their pool", [](auto& b) { put_word(b, 8 + 11 + 1, 10); },
         "Packed geometry cache shard mesh 1 pool offset out of bounds"},
        {"normals past their pool", [](auto& b) { put_word(b, 8 + 4, 22); },
         "Packed geometry cache shard mesh 0 pool offset out of bounds"},
        {"indices with an offset that wraps 32 bits",
         [](auto& b) { put_word(b, 8 + 11 + 5, 0xfffffffdu); },
         "Packed geometry cache shard mesh 1 pool offset out of bounds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case, so that one case's damage doesn't carry over into the next.
        auto blob = good;
        c.edit(blob);
        auto read = read_shard(blob);
        // ASSERT rather than EXPECT, because the error is only there to read when the result holds
        // no value.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
    // Trailing bytes past the computed length are not part of the shard.
    auto longer = good;
    // The length check is therefore a minimum, not an equality: one byte short is refused, one
    // byte extra is accepted.
    longer.push_back(0);
    EXPECT_TRUE(read_shard(longer));
}

// The published SipHash-2-4 vectors (key 00 01 .. 0f, message 00 01 .. n-1 for n = 0 .. 63),
// and SipHash-1-3's over the same inputs as tools/siphash_vectors/siphash_vectors.py computes
// them from the algorithm's definition (and OpenSSL's SIPHASH with c-rounds 1, d-rounds 3
// confirms with --openssl).
constexpr std::uint64_t SIPHASH24_VECTORS[64] = {
    0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
    0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
    0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
    0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
    0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
    0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
    0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
    0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
    0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
    0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
    0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
    0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
    0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
    0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
    0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
    0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};
constexpr std::uint64_t SIPHASH13_VECTORS[64] = {
    0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL, 0x8bf80ab8e7ddf7fbULL,
    0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL, 0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL,
    0x369095118d299a8eULL, 0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
    0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL, 0xd320d86d2a519956ULL,
    0xcc4fdd1a7d908b66ULL, 0x9cf2689063dbd80cULL, 0x8ffc389cb473e63eULL, 0xf21f9de58d297d1cULL,
    0xc0dc2f46a6cce040ULL, 0xb992abfe2b45f844ULL, 0x7ffe7b9ba320872eULL, 0x525a0e7fdae6c123ULL,
    0xf464aeb267349c8cULL, 0x45cd5928705b0979ULL, 0x3a3e35e3ca9913a5ULL, 0xa91dc74e4ade3b35ULL,
    0xfb0bed02ef6cd00dULL, 0x88d93cb44ab1e1f4ULL, 0x540f11d643c5e663ULL, 0x2370dd1f8c21d1bcULL,
    0x81157b6c16a7b60dULL, 0x4d54b9e57a8ff9bfULL, 0x759f12781f2a753eULL, 0xcea1a3bebf186b91ULL,
    0x2cf508d3ada26206ULL, 0xb6101c2da3c33057ULL, 0xb3f47496ae3a36a1ULL, 0x626b57547b108392ULL,
    0xc1d2363299e41531ULL, 0x667cc1923f1ad944ULL, 0x65704ffec8138825ULL, 0x24f280d1c28949a6ULL,
    0xc2ca1cedfaf8876bULL, 0xc2164bfc9f042196ULL, 0xa16e9c9368b1d623ULL, 0x49fb169c8b5114fdULL,
    0x9f3143f8df074c46ULL, 0xc6fdaf2412cc86b3ULL, 0x7eaf49d10a52098fULL, 0x1cf313559d292f9aULL,
    0xc44a30dda2f41f12ULL, 0x36fae98943a71ed0ULL, 0x318fb34c73f0bce6ULL, 0xa27abf3670a7e980ULL,
    0xb4bcc0db243c6d75ULL, 0x23f8d852fdb71513ULL, 0x8f035f4da67d8a08ULL, 0xd89cd0e5b7e8f148ULL,
    0xf6f4e6bcf7a644eeULL, 0xaec59ad80f1837f2ULL, 0xc3b2f6154b6694e0ULL, 0x9d199062b7bbb3a8ULL,
};

TEST(SipHash, MatchesTheVectorsOfBothRoundCounts) {
    std::array<std::uint8_t, 16> key_bytes{};
    std::iota(key_bytes.begin(), key_bytes.end(), 0);
    const SipKey key = SipKey::from_bytes(key_bytes);
    // Each key half is read little-endian, so byte 00 becomes the lowest byte of k0 and byte 08
    // the lowest of k1.
    EXPECT_EQ(key.k0, 0x0706050403020100ull);
    EXPECT_EQ(key.k1, 0x0f0e0d0c0b0a0908ull);
    std::vector<std::uint8_t> message;
    for (std::size_t n = 0; n < 64; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(siphash24(message, key), SIPHASH24_VECTORS[n]);
        EXPECT_EQ(siphash13(message, key), SIPHASH13_VECTORS[n]);
        // Appending after the checks keeps the message at exactly n bytes, 00 to n-1, when entry n
        // is compared. The first round therefore hashes an empty message, and the byte added in
        // the last round is never hashed.
        message.push_back(static_cast<std::uint8_t>(n));
    }
}

TEST(SipHash, FeedingInPiecesGivesTheDigestOfTheWhole) {
    // 61 bytes are seven full 8-byte blocks and a tail of 5, so the digest depends on both block
    // and tail handling.
    std::vector<std::uint8_t> message(61);
    std::iota(message.begin(), message.end(), 0);
    // A view, not a copy: message must not be resized while its subspans are in use.
    const std::span<const std::uint8_t> all(message);
    const std::uint64_t whole = siphash13(all, {});
    // Splits the message into three pieces at first and second. As first moves by single bytes,
    // the cut falls at every position within an 8-byte block, so bytes left over from one write
    // must be joined with the next. Pieces may be empty: first = 0 makes the first piece empty,
    // and second = first the middle one.
    for (std::size_t first = 0; first <= message.size(); ++first)
        for (std::size_t second = first; second <= message.size(); second += 5) {
            // Built without a key, so its default must match the {} key passed to siphash13 for
            // the digests to agree.
            SipHasher13 hasher;
            hasher.write(all.subspan(0, first));
            hasher.write(all.subspan(first, second - first));
            hasher.write(all.subspan(second));
            ASSERT_EQ(hasher.digest(), whole) << first << " " << second;
        }
    // write_u64 is the value's eight little-endian bytes.
    SipHasher13 words;
    // Lowest byte first, this value is 00 01 .. 07, the same as the first eight bytes of message.
    words.write_u64(0x0706050403020100ull);
    EXPECT_EQ(words.digest(), siphash13(all.subspan(0, 8), {}));
}

} // namespace
} // namespace quovix::geometry_stream
