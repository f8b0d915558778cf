// The per-thread memo of pure answers: an answer comes back only for the same bytes, the least
// recently asked answers make room (by count and by bytes), the byte bound follows the work, big
// inputs are not kept, and the memoised prism recognition answers a changed opening afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input_memo.hpp"
#include "mesh_fixtures.hpp"
#include "router/voids/prism_cut/detect.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;

input_memo::Key key_of(std::vector<std::uint32_t> values) {
    input_memo::Key k;
    k.add(std::span<const std::uint32_t>(values));
    return k;
}

TEST(InputMemo, AnswersOnlyTheSameBytes) {
    input_memo::Memo<std::string> memo(8, 1024);
    const input_memo::Key a = key_of({1, 2, 3}), b = key_of({1, 2, 4});
    // One hash for both: only the bytes tell them apart.
    memo.store(a.bytes(), 7, "a");
    ASSERT_NE(memo.find(a.bytes(), 7), nullptr);
    EXPECT_EQ(*memo.find(a.bytes(), 7), "a");
    EXPECT_EQ(memo.find(b.bytes(), 7), nullptr);
    EXPECT_EQ(memo.find(a.bytes(), 8), nullptr);
    const input_memo::Key shorter = key_of({1, 2});
    EXPECT_EQ(memo.find(shorter.bytes(), 7), nullptr);
}

TEST(InputMemo, PiecesSplitDifferentlyAreDifferentKeys) {
    input_memo::Key one, two;
    const std::vector<std::uint32_t> ab = {1, 2}, c = {3}, a = {1}, bc = {2, 3};
    one.add(std::span<const std::uint32_t>(ab));
    one.add(std::span<const std::uint32_t>(c));
    two.add(std::span<const std::uint32_t>(a));
    two.add(std::span<const std::uint32_t>(bc));
    EXPECT_FALSE(std::ranges::equal(one.bytes(), two.bytes()));
    EXPECT_NE(one.hash(), two.hash());
    // Equal bytes, equal hash; a key cleared and filled again is the key it was.
    input_memo::Key again;
    again.add(std::span<const std::uint32_t>(ab));
    again.clear();
    again.add(std::span<const std::uint32_t>(ab));
    again.add(std::span<const std::uint32_t>(c));
    EXPECT_TRUE(std::ranges::equal(one.bytes(), again.bytes()));
    EXPECT_EQ(one.hash(), again.hash());
}

// A key's bytes are each piece's length (eight bytes, this machine's order) and then the piece,
// whatever the buffer went through on the way: growing a byte at a time, a reserve, a clear, a
// trim past its kept room.
TEST(InputMemo, KeyBytesAreEachPiecesLengthAndBytesThroughEveryGrowth) {
    std::vector<std::byte> expected;
    const auto expect_piece = [&](std::span<const std::byte> piece) {
        const std::uint64_t length = piece.size();
        const auto* l = reinterpret_cast<const std::byte*>(&length);
        expected.insert(expected.end(), l, l + sizeof length);
        expected.insert(expected.end(), piece.begin(), piece.end());
    };
    input_memo::Key key;
    EXPECT_TRUE(key.bytes().empty());
    for (int round = 0; round < 3; ++round) {
        expected.clear();
        if (round == 1) key.clear();
        if (round == 2) {
            key.trim(16);    // gives the buffer back, and the bytes with it
            key.reserve(40); // room for the first few pieces: the later ones grow past it
        }
        for (std::uint8_t n = 0; n < 70; ++n) {
            std::vector<std::byte> piece(n);
            for (std::uint8_t i = 0; i < n; ++i) piece[i] = std::byte(n * 31 + i + round);
            key.add(std::span<const std::byte>(piece));
            expect_piece(piece);
        }
        const std::uint16_t last = 0xBEEF;
        key.add_value(last);
        expect_piece(std::as_bytes(std::span(&last, 1)));
        EXPECT_TRUE(std::ranges::equal(key.bytes(), expected)) << "round " << round;
    }
    input_memo::Key moved = std::move(key);
    EXPECT_TRUE(std::ranges::equal(moved.bytes(), expected));
    // The key moved from is empty and takes new pieces as a new key does.
    EXPECT_TRUE(key.bytes().empty());
    const std::vector<std::uint32_t> values = {1, 2, 3};
    key.add(std::span<const std::uint32_t>(values));
    EXPECT_TRUE(std::ranges::equal(key.bytes(), key_of(values).bytes()));
    moved = std::move(key);
    EXPECT_TRUE(std::ranges::equal(moved.bytes(), key_of(values).bytes()));
    EXPECT_TRUE(key.bytes().empty());
}

TEST(InputMemo, OldestMakeRoomAndBigInputsAreNotKept) {
    input_memo::Memo<int> memo(2, 64);
    const input_memo::Key a = key_of({1}), b = key_of({2}), c = key_of({3});
    memo.store(a.bytes(), a.hash(), 1);
    memo.store(b.bytes(), b.hash(), 2);
    memo.store(c.bytes(), c.hash(), 3);
    EXPECT_EQ(memo.size(), 2u);
    EXPECT_EQ(memo.find(a.bytes(), a.hash()), nullptr);
    ASSERT_NE(memo.find(b.bytes(), b.hash()), nullptr);
    ASSERT_NE(memo.find(c.bytes(), c.hash()), nullptr);
    EXPECT_EQ(*memo.find(c.bytes(), c.hash()), 3);

    const input_memo::Key big = key_of(std::vector<std::uint32_t>(32, 5)); // 136 bytes
    memo.store(big.bytes(), big.hash(), 4);
    EXPECT_EQ(memo.find(big.bytes(), big.hash()), nullptr);
    EXPECT_NE(memo.find(b.bytes(), b.hash()), nullptr) << "a refused input replaces nothing";
}

// With a byte bound, the oldest answers make room for a new one until it fits; an answer that
// alone passes the bound is not kept and replaces nothing. Answers under one hash are told
// apart by their bytes, also once an older one under that hash is gone.
TEST(InputMemo, ByteBoundMakesRoomOldestFirst) {
    input_memo::Memo<int> memo(8, 1024, 100);
    const input_memo::Key a = key_of({1}), b = key_of({2}), c = key_of({3});
    ASSERT_EQ(a.bytes().size(), 12u);
    memo.store(a.bytes(), 7, 1, 30);
    memo.store(b.bytes(), 7, 2, 30);
    EXPECT_EQ(memo.total_bytes(), 84u);
    memo.store(c.bytes(), 9, 3, 30);
    EXPECT_EQ(memo.size(), 2u);
    EXPECT_EQ(memo.total_bytes(), 84u);
    EXPECT_EQ(memo.find(a.bytes(), 7), nullptr);
    ASSERT_NE(memo.find(b.bytes(), 7), nullptr);
    EXPECT_EQ(*memo.find(b.bytes(), 7), 2);
    ASSERT_NE(memo.find(c.bytes(), 9), nullptr);

    memo.store(a.bytes(), 7, 4, 200);
    EXPECT_EQ(memo.find(a.bytes(), 7), nullptr);
    EXPECT_EQ(memo.size(), 2u) << "a refused answer replaces nothing";

    memo.store(a.bytes(), 7, 5, 30);
    EXPECT_EQ(memo.find(b.bytes(), 7), nullptr);
    ASSERT_NE(memo.find(a.bytes(), 7), nullptr);
    EXPECT_EQ(*memo.find(a.bytes(), 7), 5);
    EXPECT_EQ(*memo.find(c.bytes(), 9), 3);
}

// An answer asked for again is kept over those stored after it: a run of cuts asks at every cut
// for the regions no cut reaches, among new ones, and each new answer used to push out the oldest
// stored however often it had been asked since. By count and by bytes alike.
TEST(InputMemo, AnAnswerAskedAgainOutlivesLaterOnes) {
    const input_memo::Key a = key_of({1}), b = key_of({2}), c = key_of({3}), d = key_of({4});
    for (const bool by_bytes : {false, true}) {
        SCOPED_TRACE(by_bytes ? "byte bound" : "count bound");
        // Three answers of 12 + 30 bytes fit 130 bytes, as three fit a count of 3.
        input_memo::Memo<int> memo(by_bytes ? 16 : 3, 1024, by_bytes ? 130 : 0);
        memo.store(a.bytes(), a.hash(), 1, 30);
        memo.store(b.bytes(), b.hash(), 2, 30);
        memo.store(c.bytes(), c.hash(), 3, 30);
        ASSERT_NE(memo.find(a.bytes(), a.hash()), nullptr);
        memo.store(d.bytes(), d.hash(), 4, 30);
        EXPECT_EQ(memo.size(), 3u);
        EXPECT_EQ(memo.find(b.bytes(), b.hash()), nullptr) << "the least recently asked went";
        ASSERT_NE(memo.find(a.bytes(), a.hash()), nullptr);
        EXPECT_EQ(*memo.find(a.bytes(), a.hash()), 1);
        // Asked again, c is now newer than d, which goes next.
        ASSERT_NE(memo.find(c.bytes(), c.hash()), nullptr);
        memo.store(b.bytes(), b.hash(), 5, 30);
        EXPECT_EQ(memo.find(d.bytes(), d.hash()), nullptr);
        EXPECT_NE(memo.find(c.bytes(), c.hash()), nullptr);
        EXPECT_NE(memo.find(a.bytes(), a.hash()), nullptr);
        EXPECT_EQ(memo.total_bytes(), 126u);
    }
}

// Rounds of the same questions, more than the bound holds: replacing the least recently asked
// loses each answer before its round comes again, so every round is asked afresh. A bound set to
// hold a round answers every later round from the memo; set lower again, the memo drops the
// least recently asked answers down to it at once.
TEST(InputMemo, BoundSetForTheRoundAnswersItAndComesBackDown) {
    input_memo::Memo<int> memo(16, 1024, 100);
    std::vector<input_memo::Key> round;
    for (std::uint32_t v = 1; v <= 5; ++v) round.push_back(key_of({v}));
    // 12 key bytes and 30 answer bytes each: a round is 210 bytes.
    const auto ask_round = [&] {
        int found = 0;
        for (std::size_t i = 0; i < round.size(); ++i) {
            const input_memo::Key& k = round[i];
            if (memo.find(k.bytes(), k.hash()))
                ++found;
            else
                memo.store(k.bytes(), k.hash(), int(i), 30);
        }
        return found;
    };
    EXPECT_EQ(ask_round(), 0);
    EXPECT_EQ(ask_round(), 0) << "each answer was replaced before it was asked again";

    memo.set_max_total_bytes(5 * 42);
    EXPECT_EQ(ask_round(), 2) << "what the old bound kept is still there";
    EXPECT_EQ(ask_round(), 5);
    EXPECT_EQ(memo.total_bytes(), 210u);

    memo.set_max_total_bytes(100);
    EXPECT_EQ(memo.size(), 2u);
    EXPECT_LE(memo.total_bytes(), 100u);
    EXPECT_EQ(memo.find(round[0].bytes(), round[0].hash()), nullptr);
    EXPECT_EQ(memo.find(round[2].bytes(), round[2].hash()), nullptr);
    ASSERT_NE(memo.find(round[3].bytes(), round[3].hash()), nullptr);
    EXPECT_EQ(*memo.find(round[4].bytes(), round[4].hash()), 4);

    // No bound: only the count bound is left.
    memo.set_max_total_bytes(0);
    ask_round();
    EXPECT_EQ(ask_round(), 5);
    EXPECT_EQ(memo.total_bytes(), 210u);
}

TEST(InputMemo, RecallAsksOncePerInput) {
    input_memo::Memo<int> memo(4, 1024);
    int asked = 0;
    const auto answer = [&](int v) {
        return [&asked, v] {
            ++asked;
            return v;
        };
    };
    EXPECT_EQ(input_memo::recall(memo, key_of({1}), answer(10)), 10);
    EXPECT_EQ(input_memo::recall(memo, key_of({1}), answer(99)), 10);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(input_memo::recall(memo, key_of({2}), answer(20)), 20);
    EXPECT_EQ(asked, 2);
}

// The recognition asked again for the same box, for the box made deeper and for the box moved:
// each changed box is recognised as itself, not as the one asked before.
TEST(InputMemo, PrismRecognitionOfAChangedOpeningIsFresh) {
    const Mesh m = tessik::test::box({0, 0, 0}, {2, 1, 0.5f});
    // Welded: equal positions are one point.
    std::vector<Vec3d> points;
    std::vector<std::uint32_t> id(m.vertex_count());
    for (std::size_t v = 0; v < m.vertex_count(); ++v) {
        const Vec3d q{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
        std::size_t k = 0;
        while (k < points.size() &&
               !(points[k].x == q.x && points[k].y == q.y && points[k].z == q.z))
            ++k;
        if (k == points.size()) points.push_back(q);
        id[v] = std::uint32_t(k);
    }
    std::vector<std::array<std::uint32_t, 3>> triangles;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        triangles.push_back({id[m.indices[t]], id[m.indices[t + 1]], id[m.indices[t + 2]]});
    const auto volume = [&](const std::vector<Vec3d>& at) {
        double v = 0.0;
        for (const auto& t : triangles) v += dot(at[t[0]], cross(at[t[1]], at[t[2]]));
        return v / 6.0;
    };
    const auto first = prism_cut::detect_prism(points, triangles, volume(points));
    const auto again = prism_cut::detect_prism(points, triangles, volume(points));
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->levels, again->levels);
    EXPECT_EQ(first->areas, again->areas);

    // The box 0.5 deeper along z: the volume changes.
    std::vector<Vec3d> moved = points;
    for (Vec3d& p : moved)
        if (p.z > 0.25) p.z = 1.0;
    const auto deeper = prism_cut::detect_prism(moved, triangles, volume(moved));
    ASSERT_TRUE(deeper.has_value());
    ASSERT_EQ(deeper->levels.size(), 2u);
    const auto prism_volume = [](const prism_cut::PrismFrame& f) {
        return f.areas[0] * (f.levels[1] - f.levels[0]);
    };
    EXPECT_NEAR(prism_volume(*first), 1.0, 1e-9);
    EXPECT_NEAR(prism_volume(*deeper), 2.0, 1e-9);

    // The box moved by (3, 3, 3): the same volume and triangles, other points.
    moved = points;
    for (Vec3d& p : moved) p = p + Vec3d{3, 3, 3};
    const auto shifted = prism_cut::detect_prism(moved, triangles, volume(moved));
    ASSERT_TRUE(shifted.has_value());
    const Vec3d corner = first->lift(first->uv_min, first->levels[0]);
    const Vec3d shifted_corner = shifted->lift(shifted->uv_min, shifted->levels[0]);
    EXPECT_NEAR(shifted_corner.x - corner.x, 3.0, 1e-9);
    EXPECT_NEAR(shifted_corner.y - corner.y, 3.0, 1e-9);
    EXPECT_NEAR(shifted_corner.z - corner.z, 3.0, 1e-9);
}

} // namespace
