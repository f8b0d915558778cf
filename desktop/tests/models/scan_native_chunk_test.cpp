// The decoded chunk's body byte for byte, appending points, and the decoder channel's contract:
// emit refuses when cancelled or abandoned, and a failing decode reaches the receiver as one
// error, then the end.
#include "models/scan_native/chunk.hpp"
#include "models/scan_native/decoder.hpp"

#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace quovix::scan_native {
namespace {

// Copies the bytes out because values in the body need not be aligned: the first double sits at
// offset 12. There is no range check, so the caller keeps at plus the size of T inside the body.
template <class T>
T read_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Each point carries colour, intensity and class whatever the arguments say; the sections the
// chunk was made with decide what is stored. Coordinates run steadily with i, so the bounds can be
// worked out from the first and last point.
Chunk points(std::size_t n, bool colours, bool intensities, bool classes) {
    Chunk chunk = Chunk::with_capacity(n, colours, intensities, classes);
    for (std::size_t i = 0; i < n; ++i) {
        DecodedPoint p;
        p.x = double(i) + 0.5;
        p.y = -double(i);
        p.z = 10.0 * double(i);
        p.colour = std::array<float, 3>{0.25f, 0.5f, 0.75f};
        p.intensity = static_cast<std::uint16_t>(1000 + i);
        p.classification = static_cast<std::uint8_t>(2 + i);
        chunk.append(p, Origin{0, 0, 0});
    }
    return chunk;
}

// Sets the position alone, which leaves the optional fields for append to fill.
DecodedPoint at(double x, double y, double z) {
    DecodedPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

// The byte count includes padding. Three points with intensities and classes take 60 for the
// header, 36 for positions, 6 + 2 for intensities and 3 + 1 for classes, 108 in all; the flags are
// 2 + 4 = 6.
struct Layout {
    const char* name;
    std::size_t n;
    bool colours, intensities, classes;
    std::size_t bytes;
    std::uint32_t flags;
};

class ScanChunkLayout : public testing::TestWithParam<Layout> {};

// Walks the body in its fixed order: the header with mark, count, flags and six doubles of bounds,
// then positions, colours, intensities and classes. A section that is absent takes no bytes, so
// the offset moves on only for those present, and later checks depend on it being exact.
TEST_P(ScanChunkLayout, SectionsSitWhereTheHeaderSaysAndPaddingIsZero) {
    const Layout& c = GetParam();
    const Chunk chunk = points(c.n, c.colours, c.intensities, c.classes);
    const auto body = chunk.encode();
    ASSERT_EQ(body.size(), c.bytes);
    EXPECT_EQ(std::memcmp(body.data(), "SCN1", 4), 0);
    EXPECT_EQ(read_at<std::uint32_t>(body, 4), c.n);
    EXPECT_EQ(read_at<std::uint32_t>(body, 8), c.flags);
    std::size_t at = 60;
    for (std::size_t i = 0; i < c.n; ++i) {
        EXPECT_EQ(read_at<float>(body, at + 12 * i), float(i) + 0.5f);
        EXPECT_EQ(read_at<float>(body, at + 12 * i + 8), 10.0f * float(i));
    }
    at += 12 * c.n;
    if (c.colours) {
        // Four bytes in is the second component of the first colour, 0.5 in each point.
        EXPECT_EQ(read_at<float>(body, at + 4), 0.5f);
        at += 12 * c.n;
    }
    if (c.intensities) {
        for (std::size_t i = 0; i < c.n; ++i)
            EXPECT_EQ(read_at<std::uint16_t>(body, at + 2 * i), 1000 + i);
        at += 2 * c.n;
        // Padding brings the next section back to a multiple of 4, and its bytes must be zero so
        // that equal chunks give equal bodies. Two intensities fill 4 bytes and need none; three
        // fill 6 and need two.
        for (; at % 4 != 0; ++at) EXPECT_EQ(body[at], 0) << "intensity padding at " << at;
    }
    if (c.classes) {
        for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(body[at + i], 2 + i);
        at += c.n;
        for (; at % 4 != 0; ++at) EXPECT_EQ(body[at], 0) << "class padding at " << at;
    }
    // No bytes may follow the last section.
    EXPECT_EQ(at, body.size());
    // The bounds of the points above.
    EXPECT_EQ(read_at<double>(body, 12), 0.5);
    // The minimum starts at 12 and the maximum at 36, each as x, y, z doubles, so 28 and 52 are
    // the two z values. For three points the largest x is 2.5 and the largest z is 20.
    EXPECT_EQ(read_at<double>(body, 36), double(c.n) - 0.5);
    EXPECT_EQ(read_at<double>(body, 28), 0.0);
    EXPECT_EQ(read_at<double>(body, 52), 10.0 * double(c.n - 1));
}

// The last argument names each case after its layout; gtest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanChunkLayout,
    testing::Values(Layout{"three_with_intensities_and_classes", 3, false, true, true, 108, 6},
                    Layout{"two_with_intensities_only", 2, false, true, false, 88, 2},
                    Layout{"flags_zero", 5, false, false, false, 60 + 12 * 5, 0},
                    Layout{"one_with_everything", 1, true, true, true, 60 + 12 + 12 + 4 + 4, 7},
                    Layout{"four_classes_need_no_padding", 4, true, false, true, 60 + 48 + 48 + 4,
                           5}),
    [](const auto& info) { return std::string(info.param.name); });

// One bad coordinate keeps the whole point out of the bounds, even on its finite axes. With no
// finite point the minimum stays at plus infinity and the maximum at minus infinity, which tells
// an empty box from a real one at zero.
TEST(ScanChunk, NonFinitePositionsAreKeptButLeaveTheBoundsEmpty) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Chunk chunk = Chunk::with_capacity(2, false, false, false);
    chunk.append(at(nan, 1, 2), Origin{0, 0, 0});
    chunk.append(at(1, inf, 2), Origin{0, 0, 0});
    ASSERT_EQ(chunk.size(), 2u);
    const auto body = chunk.encode();
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(read_at<double>(body, 12 + 8 * axis), inf);
        EXPECT_EQ(read_at<double>(body, 36 + 8 * axis), -inf);
    }
    EXPECT_TRUE(std::isnan(read_at<float>(body, 60)));
}

// A section the chunk has must gain an entry for each point, or later points would no longer line
// up with it. A point without the value therefore gets white, intensity 0 and class 0. The bounds
// are relative to the origin too.
TEST(ScanChunk, AppendSubtractsTheOriginInDoubleAndFillsWhatThePointLacks) {
    Chunk chunk = Chunk::with_capacity(1, true, true, true);
    // Far from the origin, a float of the absolute value would lose the 0.25.
    chunk.append(at(635619.25, 848899.5, 406.0), Origin{635600, 848900, 400});
    ASSERT_EQ(chunk.positions.size(), 3u);
    EXPECT_EQ(chunk.positions[0], 19.25f);
    EXPECT_EQ(chunk.positions[1], -0.5f);
    EXPECT_EQ(chunk.positions[2], 6.0f);
    EXPECT_EQ(*chunk.colors, (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(*chunk.intensities, (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(*chunk.classes, (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(chunk.min, (std::array<double, 3>{19.25, -0.5, 6.0}));
    EXPECT_EQ(chunk.max, chunk.min);
}

// The point offers a colour and a class, but this chunk was made without those sections, so both
// are dropped and the sections stay absent rather than empty.
TEST(ScanChunk, ChunksWithoutSectionsAppendOnlyPositions) {
    Chunk chunk = Chunk::with_capacity(4, false, true, false);
    chunk.append(DecodedPoint{.x = 1, .y = 2, .z = 3, .colour = std::array<float, 3>{0, 0, 0},
                              .intensity = 7, .classification = 9},
                 Origin{0, 0, 0});
    EXPECT_FALSE(chunk.colors);
    EXPECT_FALSE(chunk.classes);
    EXPECT_EQ(*chunk.intensities, (std::vector<std::uint16_t>{7}));
}

Chunk one_point() {
    Chunk chunk = Chunk::with_capacity(1, false, false, false);
    chunk.push_position(1, 2, 3);
    return chunk;
}

// The received item has two layers: the optional says whether something was queued, the expected
// inside it whether that is a chunk or an error.
TEST(ScanEmit, SendsWhileTheChannelIsOpenAndNotCancelled) {
    auto [sender, receiver] = runtime::channel<DecoderItem>(2);
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(emit(sender, cancel, one_point()));
    auto item = receiver.try_recv();
    ASSERT_TRUE(item && item->has_value());
    EXPECT_EQ((*item)->positions, (std::vector<float>{1, 2, 3}));
}

// The channel has two free places, so only the flag can cause the refusal, and the chunk must not
// be left in the queue.
TEST(ScanEmit, CancelledSendsNothingEvenWithRoom) {
    auto [sender, receiver] = runtime::channel<DecoderItem>(2);
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(emit(sender, cancel, one_point()));
    EXPECT_EQ(sender.queued(), 0u);
    EXPECT_FALSE(receiver.try_recv());
}

// Moving the receiver into an inner scope destroys it at the closing brace, before the emit. A
// false result tells the decoder to stop.
TEST(ScanEmit, AfterTheReceiverWentReturnsFalse) {
    auto [sender, receiver] = runtime::channel<DecoderItem>(2);
    { auto gone = std::move(receiver); }
    std::atomic<bool> cancel{false};
    EXPECT_FALSE(emit(sender, cancel, one_point()));
}

// With one place, already taken, the second emit cannot finish until the receiver goes. The yield
// gives it a chance to be waiting by then but does not guarantee it; in either order the answer
// must be false. The lambda is mutable so that it can move the receiver out and destroy it.
TEST(ScanEmit, AReceiverLeavingWakesAnEmitWaitingForRoom) {
    auto [sender, receiver] = runtime::channel<DecoderItem>(1);
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(emit(sender, cancel, one_point())); // fills the channel
    std::thread leave([r = std::move(receiver)]() mutable {
        std::this_thread::yield();
        auto gone = std::move(r);
    });
    EXPECT_FALSE(emit(sender, cancel, one_point()));
    leave.join();
}

// The decoder runs on its own thread and owns the sender, so its return closes the channel and the
// second recv ends instead of waiting. The thread is joined before the flag's owners are counted,
// since the thread's copy of the pointer lives until it ends.
TEST(ScanRunDecoder, AFailingDecodeArrivesAsOneErrorThenTheEnd) {
    auto [sender, receiver] = runtime::channel<DecoderItem>(2);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    LasPlan plan;
    plan.path = "/nonexistent/quovix/scan.las";
    plan.count = 10;
    std::thread decoder(run_decoder, Plan(plan), 100, 1, Origin{0, 0, 0}, cancel,
                        std::move(sender));
    auto first = receiver.recv();
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->has_value());
    EXPECT_TRUE(first->error().starts_with("LAS: ")) << first->error();
    EXPECT_FALSE(receiver.recv()); // the sender is gone: end of stream
    decoder.join();
    EXPECT_EQ(cancel.use_count(), 1); // the decoder let go of the flag
}

} // namespace
} // namespace quovix::scan_native

// The bodies the page's reader is tested against (web/tests/pointclouds/scn1/) are this
// encoder's: a change on either side shows here first. QUOVIX_WRITE_SCN1_GOLDEN=1 rewrites them.
namespace quovix::scan_native {
namespace {

// Coordinates and colours are multiples of powers of two, such as 0.25 and 1/8, so they are exact
// in binary and the bytes do not hang on rounding. Optional values are set just when their section
// is asked for.
Chunk golden_chunk(std::uint32_t flags, std::size_t n) {
    Chunk chunk = Chunk::with_capacity(n, flags & CHUNK_COLOURS, flags & CHUNK_INTENSITIES,
                                       flags & CHUNK_CLASSES);
    for (std::size_t i = 0; i < n; ++i) {
        DecodedPoint p;
        p.x = 0.25 * double(i) - 1.0;
        p.y = 100.0 + double(i);
        p.z = -0.125 * double(i);
        if (flags & CHUNK_COLOURS)
            p.colour = std::array<float, 3>{float(i) / 8.0f, 0.5f, 1.0f - float(i) / 8.0f};
        if (flags & CHUNK_INTENSITIES) p.intensity = std::uint16_t(1000 * i + 7);
        if (flags & CHUNK_CLASSES) p.classification = std::uint8_t(i % 19);
        chunk.append(p, Origin{0, 0, 0});
    }
    return chunk;
}


// The flags cover no section, each one alone, and all three. The counts cover an empty chunk, 4
// points, which need no padding, and 1 and 5, where both the 2-byte and the 1-byte sections do.
TEST(ChunkGolden, ThePagesBodiesAreThisEncoders) {
    const std::filesystem::path dir =
        std::filesystem::path(tessik::test::paths::source_dir) / "web" / "tests" / "pointclouds" /
        "scn1";
    // Only the presence of the variable is tested, so any value, even 0, turns rewriting on.
    const bool write = std::getenv("QUOVIX_WRITE_SCN1_GOLDEN") != nullptr;
    for (std::uint32_t flags : {0u, 1u, 2u, 4u, 7u}) {
        for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(4), std::size_t(5)}) {
            const auto body = golden_chunk(flags, n).encode();
            const auto path =
                dir / ("flags" + std::to_string(flags) + "_n" + std::to_string(n) + ".bin");
            if (write) {
                std::filesystem::create_directories(dir);
                // The stream is a temporary, closed at the end of the statement, so the bytes are
                // on file before the read below. A rewriting run therefore compares as well.
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(body.data()),
                           std::streamsize(body.size()));
            }
            std::ifstream in(path, std::ios::binary);
            ASSERT_TRUE(in) << path;
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)),
                                                   std::istreambuf_iterator<char>());
            EXPECT_EQ(stored, body) << path;
        }
    }
}

} // namespace
} // namespace quovix::scan_native
