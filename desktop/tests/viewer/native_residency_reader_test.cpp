// The reader thread that brings evicted geometry back from the spill file.
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/spill.hpp"
#include "viewer/native_residency_reader/reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quovix {
namespace {

using native_residency::Bytes;
using native_residency::Reader;
using native_residency::Request;

constexpr std::uint64_t MIB = 1u << 20;

// A read function that answers each request with `len` copies of its offset's low byte and
// counts what it was asked for. Its record is shared with the detached reader thread, which may
// still be reading when a test ends.
class FakeReads {
public:
    native_residency::ReadFn fn() {
        return [log = log_](const Request& r) -> std::optional<Bytes> {
            {
                std::lock_guard lock(log->mutex);
                log->asked.push_back(r);
            }
            if (r.checksum == 0xbad) return std::nullopt;
            return Bytes(r.len, std::uint8_t(r.offset));
        };
    }
    std::size_t count() {
        std::lock_guard lock(log_->mutex);
        return log_->asked.size();
    }

private:
    struct Log {
        std::mutex mutex;
        std::vector<Request> asked;
    };
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

std::vector<Request> requests(std::size_t n, std::uint64_t len, std::uint64_t first = 0) {
    std::vector<Request> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({.offset = first + i, .len = len});
    return out;
}

// Passes until the outstanding batch has come back (the thread answers within moments).
void settle(Reader& reader, std::span<const Request> wanted) {
    for (int i = 0; i < 2000 && reader.busy(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reader.prepare(wanted);
    }
    ASSERT_FALSE(reader.busy()) << "the reader thread never answered";
}

TEST(ResidencyReader, BatchesStayWithin64ResultsAnd64MiB) {
    struct Case {
        const char* name;
        std::size_t wanted;
        std::uint64_t len;
        std::size_t first_batch;
    };
    const Case cases[] = {
        {"70 of 1 MiB", 70, MIB, 64},
        {"70 of 2 MiB", 70, 2 * MIB, 32},
        {"a lone request larger than the cap", 3, 100 * MIB, 1},
        {"100 of 0 bytes", 100, 0, 64},
    };
    for (const Case& c : cases) {
        FakeReads reads;
        auto reader = Reader::create(reads.fn());
        ASSERT_TRUE(reader) << reader.error();
        const auto wanted = requests(c.wanted, c.len);
        reader->prepare(wanted);
        EXPECT_TRUE(reader->busy()) << c.name;
        EXPECT_EQ(reader->in_flight_bytes(), c.first_batch * c.len) << c.name;
        settle(*reader, wanted);
        EXPECT_EQ(reader->ready().size(), c.first_batch) << c.name;
        EXPECT_EQ(reads.count(), c.first_batch) << c.name;
        for (std::size_t i = 0; i < c.first_batch; ++i)
            EXPECT_TRUE(reader->ready().contains(wanted[i])) << c.name << " in order: " << i;
        EXPECT_EQ(reader->buffered_bytes(), c.first_batch * c.len) << c.name;
    }
}

TEST(ResidencyReader, NothingNewIsRequestedUntilReadyResultsAreConsumed) {
    FakeReads reads;
    auto reader = Reader::create(reads.fn());
    ASSERT_TRUE(reader);
    const auto wanted = requests(70, MIB);
    reader->prepare(wanted);
    settle(*reader, wanted);
    ASSERT_EQ(reader->ready().size(), 64u);

    reader->prepare(wanted);
    EXPECT_FALSE(reader->busy()) << "64 results wait: nothing more is sent";
    EXPECT_EQ(reads.count(), 64u);

    // Consuming three makes room for three more, and a taken result comes out once.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto taken = reader->take(wanted[i]);
        ASSERT_TRUE(taken && *taken);
        EXPECT_EQ(**taken, Bytes(MIB, std::uint8_t(i)));
        EXPECT_FALSE(reader->take(wanted[i]));
    }
    // The pass wants no more what it has uploaded.
    const std::vector<Request> rest(wanted.begin() + 3, wanted.end());
    reader->prepare(rest);
    EXPECT_EQ(reader->in_flight_bytes(), 3 * MIB);
    settle(*reader, rest);
    EXPECT_EQ(reads.count(), 67u);
    EXPECT_EQ(reader->ready().size(), 64u);
    EXPECT_TRUE(reader->ready().contains(wanted[66]));
    EXPECT_FALSE(reader->ready().contains(wanted[67]));
}

TEST(ResidencyReader, AnUnchangedWantedListIsReadOnce) {
    FakeReads reads;
    auto reader = Reader::create(reads.fn());
    ASSERT_TRUE(reader);
    const auto wanted = requests(5, 10);
    reader->prepare(wanted);
    settle(*reader, wanted);
    for (int pass = 0; pass < 3; ++pass) reader->prepare(wanted);
    EXPECT_FALSE(reader->busy());
    EXPECT_EQ(reads.count(), 5u);
    EXPECT_EQ(reader->ready().size(), 5u);
}

TEST(ResidencyReader, ResultsNoLongerWantedAreDropped) {
    FakeReads reads;
    auto reader = Reader::create(reads.fn());
    ASSERT_TRUE(reader);
    const auto first = requests(4, 10);
    reader->prepare(first);
    ASSERT_TRUE(reader->busy());
    // While the batch is out, the pass stops wanting two of them and wants a new one.
    const std::vector<Request> now{first[1], first[3], {.offset = 50, .len = 10}};
    reader->prepare(now);
    for (int i = 0; i < 2000 && reader->ready().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reader->prepare(now);
    }
    EXPECT_EQ(reader->ready().size(), 2u) << "the dropped two are discarded on arrival";
    EXPECT_TRUE(reader->ready().contains(first[1]));
    EXPECT_TRUE(reader->ready().contains(first[3]));
    // The same pass sent the one still missing.
    EXPECT_TRUE(reader->busy());
    EXPECT_EQ(reader->in_flight_bytes(), 10u);
    settle(*reader, now);
    EXPECT_EQ(reader->ready().size(), 3u);

    // Dropping what is ready frees it; an empty list sends nothing.
    reader->prepare({});
    EXPECT_TRUE(reader->ready().empty());
    EXPECT_FALSE(reader->busy());
    EXPECT_EQ(reader->buffered_bytes(), 0u);
}

TEST(ResidencyReader, ALargeRequestWaitsWhileAnotherResultIsReady) {
    FakeReads reads;
    auto reader = Reader::create(reads.fn());
    ASSERT_TRUE(reader);
    const std::vector<Request> small{{.offset = 1, .len = MIB}};
    reader->prepare(small);
    settle(*reader, small);
    const std::vector<Request> both{small[0], {.offset = 2, .len = 100 * MIB}};
    reader->prepare(both);
    EXPECT_FALSE(reader->busy()) << "one ready: the 100 MiB read would pass 64 MiB";
    ASSERT_TRUE(reader->take(small[0]));
    const std::vector<Request> large{both[1]};
    reader->prepare(large);
    EXPECT_TRUE(reader->busy()) << "alone it goes";
    EXPECT_EQ(reader->in_flight_bytes(), 100 * MIB);
}

TEST(ResidencyReader, AFailedReadArrivesAsAnAbsentResult) {
    FakeReads reads;
    auto reader = Reader::create(reads.fn());
    ASSERT_TRUE(reader);
    const std::vector<Request> wanted{{.offset = 1, .len = 4, .checksum = 0xbad}};
    reader->prepare(wanted);
    settle(*reader, wanted);
    const auto taken = reader->take(wanted[0]);
    ASSERT_TRUE(taken) << "it arrived";
    EXPECT_FALSE(*taken) << "without bytes";
}

// Through the real spill file: a record read back whole matches; one whose bytes were altered in
// the file, or asked for with another length, arrives absent.
TEST(ResidencyReader, AnAlteredSpillRecordArrivesAbsent) {
    const std::vector<std::uint8_t> vertices(48, 7), indices{0, 0, 1, 0, 2, 0, 0, 0};
    const std::array<std::span<const std::uint8_t>, 2> parts{vertices, indices};
    const auto good_at = native_residency::spill_write(parts);
    const auto bad_at = native_residency::spill_write(parts);
    ASSERT_TRUE(good_at && bad_at);
    const std::uint64_t sum = native_residency::checksum(parts);
    const std::uint8_t flipped = 8;
    const auto fd = native_residency::spill_file();
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(*fd, &flipped, 1, static_cast<off_t>(*bad_at + 5)), 1);

    auto reader = Reader::create();
    ASSERT_TRUE(reader);
    const std::uint64_t len = vertices.size() + indices.size();
    const std::vector<Request> wanted{
        {.offset = *good_at, .len = len, .checksum = sum},
        {.offset = *bad_at, .len = len, .checksum = sum},
        {.offset = *good_at, .len = len - 1, .checksum = sum},
        {.offset = native_residency::SPILL_NEXT.load() + 64, .len = 8, .checksum = sum}};
    reader->prepare(wanted);
    settle(*reader, wanted);
    ASSERT_EQ(reader->ready().size(), 4u);
    const auto good = reader->take(wanted[0]);
    ASSERT_TRUE(good && *good);
    Bytes whole(vertices);
    whole.insert(whole.end(), indices.begin(), indices.end());
    EXPECT_EQ(**good, whole);
    for (std::size_t i = 1; i < wanted.size(); ++i) {
        const auto bad = reader->take(wanted[i]);
        ASSERT_TRUE(bad) << i;
        EXPECT_FALSE(*bad) << i;
    }
}

TEST(ResidencyReader, DroppingTheReaderEndsItsThreadEvenMidBatch) {
    // Shared with the detached thread, which may outlive this test by a moment.
    struct State {
        std::atomic<int> reads = 0;
        std::atomic<bool> release = false;
        std::atomic<bool> done = false;
    };
    const auto state = std::make_shared<State>();
    {
        auto reader = Reader::create([state](const Request& r) -> std::optional<Bytes> {
            ++state->reads;
            while (!state->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (r.offset == 1) state->done = true;
            return Bytes(r.len);
        });
        ASSERT_TRUE(reader);
        const auto wanted = requests(2, 1);
        reader->prepare(wanted);
        while (state->reads == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread finishes its batch into a closed channel and ends; nothing blocks or crashes.
    state->release = true;
    for (int i = 0; i < 2000 && !state->done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(state->done);
    EXPECT_EQ(state->reads, 2);
}

} // namespace
} // namespace quovix
