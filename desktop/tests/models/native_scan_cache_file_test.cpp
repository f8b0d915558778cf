// The scan replay file: what the writer puts down, what the reader gives back, and every way a
// file is refused (one text for all of them), the writer's order and size rules, committing.
#include "../support/scan_cache_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quovix::scan_cache_test {
namespace {

// Refusals below are compared with this one text, so a passing check shows that something was
// refused but not which rule refused it. The case names and byte positions in the messages are
// there to tell failures apart.
const std::string INVALID(sc::INVALID);

// The chunks hold 3, 0 and 5 points, so the end record's total of 8 is their sum. The empty chunk
// in the middle must come back as a record of its own and not be skipped.
TEST(ScanCacheFile, RecordsComeBackAsWritten) {
    TempDir dir;
    const auto target = dir.path() / "a.spc";
    const std::vector<TestChunk> chunks{chunk(3), chunk(0), chunk(5, 10)};
    write_file(target, header(8, 2), chunks);

    auto reader = sc::ScanCacheReader::open(target);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->header(), header(8, 2));
    for (const TestChunk& c : chunks) {
        auto rec = reader->next_record();
        ASSERT_TRUE(rec) << rec.error();
        const auto* got = std::get_if<sc::ChunkRecord>(&*rec);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->points, c.points);
        EXPECT_EQ(got->nodes, c.nodes);
    }
    // Reaching the end is a success that carries an EndRecord. Only the call after it fails, so a
    // caller has to stop at the EndRecord and not wait for an error.
    auto end = reader->next_record();
    ASSERT_TRUE(end);
    EXPECT_EQ(std::get<sc::EndRecord>(*end).total, 8u);
    // Nothing after the end.
    EXPECT_EQ(reader->next_record().error(), INVALID);

    // The layout: magic, then the 67-byte header record, a trailer naming its own offset.
    const Bytes bytes = read_bytes(target);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QVXSCN01");
    // A record starts with one kind byte and an eight-byte little-endian payload length. Byte 8 is
    // thus the kind of the first record, and byte 9 the lowest byte of its length, which is enough
    // to hold 67.
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(bytes[9], 67);
    // The trailer is the last 40 bytes: its magic at 0, the record count at 8 and its own offset
    // at 16.
    const std::size_t trailer = bytes.size() - 40;
    EXPECT_EQ(std::string(bytes.begin() + trailer, bytes.begin() + trailer + 8), "ENDSCN01");
    EXPECT_EQ(bytes[trailer + 8], 5); // header, three chunks, end
    std::uint64_t offset = 0;
    // Copied with memcpy because the field need not be aligned inside the byte vector. The value
    // is taken in the host's byte order, so the check expects a little-endian machine.
    std::memcpy(&offset, bytes.data() + trailer + 16, 8);
    EXPECT_EQ(offset, trailer);
}

TEST(ScanCacheFile, AFileWithoutChunksEndsWithZero) {
    TempDir dir;
    write_file(dir.path() / "a.spc", header(), {});
    auto all = read_all(dir.path() / "a.spc");
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(std::get<sc::EndRecord>(all->front()).total, 0u);
}

// Flips the lowest and then the highest bit of each byte in turn, so magic, lengths, payloads,
// digests and trailer are all covered. The untouched file is read first; without that, a reader
// that refused everything would pass.
TEST(ScanCacheFile, EverySingleByteChangeIsRefused) {
    TempDir dir;
    const auto target = dir.path() / "a.spc";
    write_file(target, header(), {chunk(2), chunk(1, 5)});
    const Bytes good = read_bytes(target);
    ASSERT_TRUE(read_all(target));
    const auto spoilt = dir.path() / "b.spc";
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (std::uint8_t flip : {std::uint8_t(0x01), std::uint8_t(0x80)}) {
            // A fresh copy each round, so that the file differs from the good one in exactly one
            // byte.
            Bytes b = good;
            b[at] ^= flip;
            write_bytes(spoilt, b);
            const auto got = read_all(spoilt);
            ASSERT_FALSE(got) << "byte " << at << " ^ " << int(flip);
            EXPECT_EQ(got.error(), INVALID) << "byte " << at;
        }
    }
    // Cut short or grown by one byte: refused too.
    for (const Bytes& b : {Bytes(good.begin(), good.end() - 1), [&] {
             Bytes g = good;
             g.push_back(0);
             return g;
         }()}) {
        write_bytes(spoilt, b);
        EXPECT_EQ(read_all(spoilt).error(), INVALID);
    }
}

// Each case breaks the framing in its own way. The well-formed file at the end shows that frame()
// can build something readable, so the refusals come from the broken rule and not from the helper.
TEST(ScanCacheFile, FramingRulesRefuseTheirFiles) {
    const Bytes head = sc::encode_header(header());
    Bytes bad_flag = head;
    // The header payload is edited at fixed offsets: a flag byte at 65, the eight-byte stride at 8
    // and a double bound at 40. Moving a header field means moving these too, or the cases would
    // spoil something else and might still pass.
    bad_flag[65] = 2;
    Bytes zero_stride = head;
    std::fill(zero_stride.begin() + 8, zero_stride.begin() + 16, 0);
    Bytes nan_bound = head;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(nan_bound.data() + 40, &nan, 8);
    Bytes lying_chunk = empty_chunk_payload();
    lying_chunk[0] = 1; // one point announced, none there

    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases{
        {"48 bytes: no header record", frame({}, {}, 2)},
        {"record count 1", frame({{1, head}, {3, u64_payload(0)}}, {}, 1)},
        {"no end record", frame({{1, head}})},
        {"chunk as the last record", frame({{1, head}, {2, empty_chunk_payload()}})},
        {"end before the last record",
         frame({{1, head}, {3, u64_payload(0)}, {2, empty_chunk_payload()}})},
        {"byte between end and trailer", frame({{1, head}, {3, u64_payload(0)}}, {0})},
        {"second header", frame({{1, head}, {1, head}, {3, u64_payload(0)}})},
        {"unknown kind", frame({{1, head}, {9, {}}, {3, u64_payload(0)}})},
        {"end payload of 7 bytes", frame({{1, head}, {3, Bytes(7, 0)}})},
        {"chunk shorter than its counts", frame({{1, head}, {2, lying_chunk}, {3, u64_payload(0)}})},
        {"chunk payload under 8 bytes", frame({{1, head}, {2, Bytes(4, 0)}, {3, u64_payload(0)}})},
        {"header of 66 bytes", frame({{1, Bytes(head.begin(), head.end() - 1)}, {3, u64_payload(0)}})},
        {"header flag 2", frame({{1, bad_flag}, {3, u64_payload(0)}})},
        {"header stride 0", frame({{1, zero_stride}, {3, u64_payload(0)}})},
        {"header NaN bound", frame({{1, nan_bound}, {3, u64_payload(0)}})},
        {"chunk first", frame({{2, empty_chunk_payload()}, {3, u64_payload(0)}})},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_bytes(dir.path() / "x.spc", c.file);
        const auto got = read_all(dir.path() / "x.spc");
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), INVALID) << c.name;
    }
    // 8 bytes of magic and 40 of trailer: the first case has no records at all, though its trailer
    // claims two.
    EXPECT_EQ(frame({}, {}, 2).size(), 48u);
    // The same framing done right is read: a chunk of no points and no nodes is two empty lists.
    write_bytes(dir.path() / "ok.spc",
                frame({{1, head}, {2, empty_chunk_payload()}, {3, u64_payload(0)}}));
    const auto ok = read_all(dir.path() / "ok.spc");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(std::get<sc::ChunkRecord>(ok->front()).points.empty());
}

TEST(ScanCacheFile, WritesOutOfOrderAreRefused) {
    TempDir dir;
    {
        // 1 MiB is far more than these records need. Size refusals carry the same text as order
        // refusals, so a tight limit here could hide which one was hit.
        auto w = sc::ScanCacheWriter::create(dir.path(), 1 << 20);
        ASSERT_TRUE(w);
        const TestChunk c = chunk(1);
        EXPECT_EQ(w->write_chunk(c.points, c.nodes).error(), INVALID);
        // The refused chunk leaves the writer usable: the header is still accepted after it.
        ASSERT_TRUE(w->write_header(header()));
        EXPECT_EQ(w->write_header(header()).error(), INVALID);
    }
    auto w = sc::ScanCacheWriter::create(dir.path(), 1 << 20);
    ASSERT_TRUE(w);
    // finish() needs a header first, and it takes the writer as an rvalue, so the writer is not to
    // be used afterwards.
    EXPECT_EQ(std::move(*w).finish(0).error(), INVALID);
}

TEST(ScanCacheFile, NoFileOutgrowsTheByteLimit) {
    // One unit of the budget is 1 GiB, and the result is capped at 64 GiB, which is what 500
    // gives.
    EXPECT_EQ(sc::byte_limit_for(1), 1'073'741'824u);
    EXPECT_EQ(sc::byte_limit_for(16), 16ull << 30);
    EXPECT_EQ(sc::byte_limit_for(500), 64ull << 30);

    // A small limit stands in for a budget: records fit while the file with its trailer does.
    TempDir dir;
    // Each record costs 17 bytes beyond its payload: kind 1, length 8, digest 8. That makes 8 for
    // the magic, 84 for the header, 3 * 261 for the chunks, 25 for the end record and 40 for the
    // trailer, 940 in all. A change to the point or node layout changes this sum.
    const std::uint64_t limit = 8 + (67 + 17) + 3 * (8 + 20 * 10 + 36 + 17) + (8 + 17) + 40;
    auto w = sc::ScanCacheWriter::create(dir.path(), limit);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_header(header()));
    const TestChunk c = chunk(10);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->write_chunk(c.points, c.nodes)) << i;
    // One more chunk would leave no room for the end record and the trailer.
    EXPECT_EQ(w->write_chunk(c.points, c.nodes).error(), INVALID);
    // Taken now because finish() consumes the writer.
    const auto pending = w->pending_path();
    auto finished = std::move(*w).finish(30);
    // The refused chunk was never counted: the end record lands exactly at the limit.
    ASSERT_TRUE(finished) << finished.error();
    ASSERT_TRUE(std::move(*finished).commit(dir.path() / "a.spc"));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "a.spc"), limit);
    EXPECT_FALSE(std::filesystem::exists(pending));

    // With 939 bytes the third chunk still passes: 875 written plus 40 for the trailer is 915. The
    // end record then brings the file to 940, so it is finish() that refuses.
    auto tight = sc::ScanCacheWriter::create(dir.path(), limit - 1);
    ASSERT_TRUE(tight);
    ASSERT_TRUE(tight->write_header(header()));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tight->write_chunk(c.points, c.nodes));
    EXPECT_EQ(std::move(*tight).finish(30).error(), INVALID);
}

// commit() reports success even when the target already exists and keeps its old bytes, so its
// result does not tell a caller whose file is in place. The pending file is gone either way.
TEST(ScanCacheFile, CommitKeepsAnExistingTargetAndDropsRemovePendingFiles) {
    TempDir dir;
    const auto target = dir.path() / "a.spc";
    write_bytes(target, Bytes{'o', 'l', 'd'});
    auto w = sc::ScanCacheWriter::create(dir.path(), 1 << 20);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_header(header()));
    const auto pending = w->pending_path();
    auto finished = std::move(*w).finish(0);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(std::move(*finished).commit(target));
    EXPECT_EQ(read_bytes(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(std::filesystem::exists(pending));

    // Declared outside the block so that the paths outlive the writer and the finished file, whose
    // destructors remove the files.
    std::filesystem::path dropped_writer, dropped_finished;
    {
        // The two folders do not exist yet; create() has to make them.
        auto a = sc::ScanCacheWriter::create(dir.path() / "sub" / "deeper", 1 << 20);
        ASSERT_TRUE(a) << a.error();
        dropped_writer = a->pending_path();
        EXPECT_TRUE(std::filesystem::exists(dropped_writer));
        auto b = sc::ScanCacheWriter::create(dir.path(), 1 << 20);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->write_header(header()));
        auto f = std::move(*b).finish(0);
        ASSERT_TRUE(f);
        dropped_finished = f->pending_path();
        EXPECT_TRUE(std::filesystem::exists(dropped_finished));
        // Names: "{pid}.{serial}.pending", a serial of its own for each writer.
        EXPECT_NE(dropped_writer.filename(), dropped_finished.filename());
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(dropped_writer.filename().string().rfind(std::to_string(::getpid()) + ".", 0), 0u);
        EXPECT_EQ(dropped_writer.extension(), ".pending");
    }
    EXPECT_FALSE(std::filesystem::exists(dropped_writer));
    EXPECT_FALSE(std::filesystem::exists(dropped_finished));
}

TEST(ScanCacheFile, RecordDigestIsTheLowHalfOverKindLengthAndPayload) {
    const Bytes payload{1, 2, 3};
    // Changing the kind or the payload changes it; the same input gives the same digest.
    EXPECT_EQ(sc::record_digest(2, payload), sc::record_digest(2, payload));
    EXPECT_NE(sc::record_digest(2, payload), sc::record_digest(3, payload));
    EXPECT_NE(sc::record_digest(2, payload), sc::record_digest(2, Bytes{1, 2, 4}));
    sc::Xxh3Stream s;
    // The digest's input spelled out: kind 2, the length 3 as eight little-endian bytes, then the
    // payload. digest()[0] is the half that is stored.
    s.update(Bytes{2, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
    EXPECT_EQ(sc::record_digest(2, payload), s.digest()[0]);
}

} // namespace
} // namespace quovix::scan_cache_test
