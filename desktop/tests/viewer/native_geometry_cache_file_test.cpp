// Native geometry cache files written by the writer and read by the reader: the file's frame,
// every reader refusal on byte-level damage, the writer's refusals and size limit, clean-up of
// pending files, racing commits of one key by threads and processes, and file modes.
#include "../support/native_geometry_cache_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ostream>
#include <regex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quovix::ngc_test {
namespace {

namespace fs = std::filesystem;

// Writes cache files, damages their bytes and checks where and with which error the reader stops.
// A file is an 8-byte magic, records framed as kind (1), length (8), payload and digest (8), and a
// 40-byte trailer with tag, record count, body length and digest. Writing goes from create through
// header and groups to finish, which adds the tail, and commit, which gives the pending file its
// final name. Opening already checks the header and parts of the trailer; reading then hands out
// the groups and last the tail. Further tests cover size limits, racing commits and file modes.
const ngc::Error INVALID = ngc::invalid_data();
constexpr const char* KEY_FILE = "00112233445566778899aabbccddeeff.ngc";

// Sorted because directory_iterator promises no order, so the result can be compared with a fixed
// list. The writer tests use an empty result to show that no pending file stayed behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The mask drops the file type bits but keeps set-id and sticky bits along with the permissions,
// so an unexpected extra bit also fails a comparison.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Two packet-group records: every vertex encoding, u16 and u32 indices.
std::vector<ngc::CachedPacketGroup> two_records() {
    // The first record holds two groups, of two packets and of one; the second holds one group of
    // three. Mixing up the nested counts would give back an unequal value.
    return {{{packet(0, true), packet(1, true)}, {packet(2, false)}},
            {{packet(1, false), packet(2, true), packet(0, false)}}};
}

TEST(NativeGeometryCacheFile, AModelWithoutGeometryIsHeaderAndTail) {
    TempDir dir;
    const auto path = dir.path() / KEY_FILE;
    write_cache(path, {}, ngc::CachedTail{});
    const Bytes file = read_bytes(path);
    // 8 for the magic, 170 for the header record, 69 for the empty tail's record and 40 for the
    // trailer make 287 bytes. The trailer therefore starts at 247, which is also the body length
    // stored in it.
    EXPECT_EQ(file.size(), 8u + (17 + 153) + (17 + 52) + 40);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "QVXNGC04");
    const std::size_t trailer = file.size() - 40;
    EXPECT_EQ(std::string(file.begin() + trailer, file.begin() + trailer + 8), "ENDNGC04");
    // The count takes in header and tail, so a complete file has at least 2 records.
    EXPECT_EQ(get<std::uint64_t>(file, trailer + 8), 2u);
    EXPECT_EQ(get<std::uint64_t>(file, trailer + 16), trailer);

    auto reader = ngc::CacheReader::open(path);
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    auto record = reader->next_record();
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(std::get<ngc::CachedTail>(*record), ngc::CachedTail{});
    EXPECT_TRUE(reader->finished());
    // Reading on after the tail is an error and not an empty result, so a loop over the records
    // has to stop on finished().
    EXPECT_EQ(reader->next_record().error(), INVALID); // nothing after the tail
}

TEST(NativeGeometryCacheFile, EverythingWrittenReadsBackEqual) {
    TempDir dir;
    const auto path = dir.path() / KEY_FILE;
    const auto records = two_records();
    write_cache(path, records);
    const Bytes file = read_bytes(path);
    // The count sits 8 bytes into the 40-byte trailer, hence size - 32.
    EXPECT_EQ(get<std::uint64_t>(file, file.size() - 32), 4u); // header, two groups, tail

    auto reader = ngc::CacheReader::open(path);
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    EXPECT_EQ(reader->header(), turned_header());
    // The frame's axes and origin as given: mesh x is world y.
    EXPECT_EQ(reader->world_frame().basis(0), (std::array<double, 3>{0, 1, 0}));
    // Element 12 is the x translation in column-major order. The header payload keeps the same
    // number row-major, as element 3, so a mix-up of the two orders would show here.
    EXPECT_EQ(reader->world_frame().forward[12], 10.0);
    for (const auto& expected : records) {
        auto record = reader->next_record();
        ASSERT_TRUE(record.has_value()) << record.error().message;
        EXPECT_EQ(std::get<ngc::CachedPacketGroup>(*record), expected);
    }
    auto last = reader->next_record();
    ASSERT_TRUE(last.has_value()) << last.error().message;
    EXPECT_EQ(std::get<ngc::CachedTail>(*last), tail());
    // The header is counted although open() consumed it: three records were handed out, four were
    // read.
    EXPECT_EQ(reader->records_read(), 4u);
}

TEST(NativeGeometryCacheFile, LargePayloadsCrossTheBuffers) {
    // A record larger than the write and read buffers, between small ones.
    TempDir dir;
    const auto path = dir.path() / KEY_FILE;
    ngc::CachedPacket big = packet(2);
    big.vertex_count = 40'000;
    // 40,000 vertices of 16 bytes make 640,000 bytes. The vertex number goes into the last 4 bytes
    // of each vertex, so a block lost, repeated or moved at a buffer's edge changes the
    // comparison. The first 4 bytes stay 0 and point at the start of the position table.
    big.vertex_bytes.assign(std::size_t{40'000} * 16, 0);
    for (std::uint32_t i = 0; i < 40'000; ++i) set<std::uint32_t>(big.vertex_bytes, 16 * i + 12, i);
    // One width flag serves the packet's three index lists, so all three are rebuilt as 32-bit,
    // although 39,999 would fit into 16 bits.
    big.opaque = indices({0, 1, 39'999}, false);
    big.u16_indices = false;
    big.transparent = indices({}, false);
    big.edges = indices({}, false);
    const std::vector<ngc::CachedPacketGroup> records{{{packet(0)}}, {{big}}, {{packet(1)}}};
    write_cache(path, records);
    const ReadOutcome out = read_cache(path);
    ASSERT_FALSE(out.error.has_value()) << out.error->message;
    // Three groups and the tail; the header is not part of this list.
    ASSERT_EQ(out.records.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::get<ngc::CachedPacketGroup>(out.records[i]), records[i]);
}

// ---- the reader's refusals --------------------------------------------------------------------

enum class Stage { Open, Record };
// One way to damage the file of two_records(). The edit works on the finished bytes, and the stage
// and record count pin down how far reading gets. A check that moved to a later point would fail
// its case even though the file is still refused.
struct Damage {
    const char* name;
    std::function<void(Bytes&)> edit;
    Stage stage;
    std::size_t records_before = 0; // records handed out before the failing call
    // Only a mirrored frame and a record running past the end expect another error than this one.
    ngc::Error error = ngc::invalid_data();
};
// GoogleTest finds this function through the argument's type and uses it to show the parameter.
// Without it the struct would be printed as raw bytes.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

// The file of `two_records()`: header, group 1, group 2, tail.
const std::vector<RecordSpan>& spans_of(const Bytes& file) {
    // The list outlives the call but is overwritten by the next call on the same thread. Cases
    // that need a span more than once copy it first.
    static thread_local std::vector<RecordSpan> spans;
    spans = record_spans(file);
    return spans;
}

// Negates the first column of the row-major frame, elements 0 and 4 at payload bytes 0 and 32;
// element 8 is already 0 in this frame. Flipping a single axis changes the handedness, which no
// rotation does. The digests are renewed so that the frame check, with its own error, is what
// refuses the file.
Bytes mirrored(Bytes file) {
    const auto header = spans_of(file)[0];
    set<double>(file, header.offset + 9, -get<double>(file, header.offset + 9)); // x axis flipped
    set<double>(file, header.offset + 9 + 32, -get<double>(file, header.offset + 9 + 32));
    reseal(file);
    return file;
}

class NativeGeometryCacheDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(NativeGeometryCacheDamage, RefusedWhereItShows) {
    const Damage& d = GetParam();
    TempDir dir;
    const auto path = dir.path() / KEY_FILE;
    write_cache(path, two_records());
    Bytes file = read_bytes(path);
    // The edits address the spans 0 to 3 by position, so the file must have exactly these four
    // records before it is damaged.
    ASSERT_EQ(record_spans(file).size(), 4u);
    d.edit(file);
    write_bytes(path, file);

    const ReadOutcome out = read_cache(path);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(*out.error, d.error) << out.error->message;
    EXPECT_EQ(out.failed_at_open, d.stage == Stage::Open);
    EXPECT_EQ(out.records.size(), d.records_before);
}

// Flips one byte inside the first packet-group payload.
void flip_group_byte(Bytes& f) {
    // Byte 20 of the payload, after the 9 bytes of kind and length. No digest is renewed here, so
    // the record's own digest no longer matches.
    f[spans_of(f)[1].offset + 9 + 20] ^= 0x01;
}

// Cases that reseal aim at one content check; otherwise a stale digest could refuse the file first
// and hide a missing check. The smallest cut, 47 bytes, is one less than magic and trailer
// together. The trailer's count also rules the order while reading: with 3 the second group stands
// where the tail is due, and with 5 the tail comes one record too early.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeGeometryCacheDamage,
    ::testing::Values(
        Damage{"only_47_bytes", [](Bytes& f) { f.resize(47); }, Stage::Open},
        Damage{"cut_by_one_byte", [](Bytes& f) { f.pop_back(); }, Stage::Open},
        Damage{"one_byte_appended", [](Bytes& f) { f.push_back(0); }, Stage::Open},
        Damage{"png_under_the_key",
               [](Bytes& f) {
                   f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                        0,    0,   0,   13,  'I',  'H',  'D',  'R'};
                   // 300 bytes are more than the 287 of the smallest complete file, so the content
                   // is at fault here and not the length.
                   f.resize(300, 0);
               },
               Stage::Open},
        Damage{"older_magic", [](Bytes& f) { f[7] = '3'; }, Stage::Open},
        Damage{"trailer_tag", [](Bytes& f) { f[f.size() - 40] = 'X'; }, Stage::Open},
        Damage{"record_count_1", [](Bytes& f) { set<std::uint64_t>(f, f.size() - 32, 1); },
               Stage::Open},
        Damage{"body_length_off_by_one",
               [](Bytes& f) { set<std::uint64_t>(f, f.size() - 24, f.size() - 41); }, Stage::Open},
        Damage{"header_payload_flipped", [](Bytes& f) { f[8 + 9 + 3] ^= 0x40; }, Stage::Open},
        Damage{"header_not_first",
               [](Bytes& f) {
                   // Byte 8 is the first record's kind; 2 makes it a packet group where the header
                   // must stand.
                   f[8] = 2;
                   reseal(f);
               },
               Stage::Open},
        Damage{"header_152_bytes",
               [](Bytes& f) {
                   // Removes the flag, the last payload byte, and writes the shorter length to
                   // match. The framing then agrees with itself, and what is broken is the
                   // header's fixed size of 153.
                   f.erase(f.begin() + 8 + 9 + 152);
                   set<std::uint64_t>(f, 8 + 1, 152);
                   reseal(f);
               },
               Stage::Open},
        Damage{"header_flag_2",
               [](Bytes& f) {
                   // Payload byte 152 is the flag, which may be 0 or 1.
                   f[8 + 9 + 152] = 2;
                   reseal(f);
               },
               Stage::Open},
        Damage{"mirrored_frame", [](Bytes& f) { f = mirrored(f); }, Stage::Open, 0,
               ngc::invalid_world_frame()},
        Damage{"flipped_payload_byte", flip_group_byte, Stage::Record, 0},
        Damage{"flip_with_record_digest_recomputed",
               [](Bytes& f) {
                   // Renews the record's own digest but leaves the one over the whole body stale.
                   // Both groups are still handed out and the mismatch shows only at the tail, so
                   // a caller must not treat groups as final before the tail has arrived.
                   flip_group_byte(f);
                   const auto g = spans_of(f)[1];
                   set(f, g.offset + 9 + g.length,
                       ngc::record_digest(2, {f.data() + g.offset + 9, g.length}));
               },
               Stage::Record, 2},
        Damage{"groups_swapped",
               [](Bytes& f) {
                   // Puts the file together again as magic and header, group 2, group 1, then tail
                   // and trailer. The records stay whole with matching digests, and count and body
                   // length still hold. The digest over the body is what notices the changed
                   // order, once both groups have been read.
                   const auto s = spans_of(f);
                   Bytes swapped(f.begin(), f.begin() + s[1].offset);
                   swapped.insert(swapped.end(), f.begin() + s[2].offset, f.begin() + s[3].offset);
                   swapped.insert(swapped.end(), f.begin() + s[1].offset, f.begin() + s[2].offset);
                   swapped.insert(swapped.end(), f.begin() + s[3].offset, f.end());
                   f = swapped;
               },
               Stage::Record, 2},
        Damage{"trailer_count_3_over_two_groups",
               [](Bytes& f) { set<std::uint64_t>(f, f.size() - 32, 3); }, Stage::Record, 1},
        Damage{"trailer_count_5", [](Bytes& f) { set<std::uint64_t>(f, f.size() - 32, 5); },
               Stage::Record, 2},
        Damage{"record_kind_4",
               [](Bytes& f) {
                   // After the header a record is a group (2) or the tail (3). An unknown kind is
                   // refused rather than skipped, even with matching digests.
                   f[spans_of(f)[2].offset] = 4;
                   reseal(f);
               },
               Stage::Record, 1},
        Damage{"tail_before_a_group",
               [](Bytes& f) {
                   // Relabels the first group as the tail. The tail may only be the last of the
                   // counted records, here the fourth.
                   f[spans_of(f)[1].offset] = 3;
                   reseal(f);
               },
               Stage::Record, 0},
        Damage{"length_above_512_mib",
               [](Bytes& f) { set<std::uint64_t>(f, spans_of(f)[1].offset + 1, (1ull << 29) + 1); },
               Stage::Record, 0},
        Damage{"length_past_the_end",
               [](Bytes& f) {
                   // The length makes the payload end exactly where the trailer starts, which
                   // leaves no room for the record's 8-byte digest. This gives the end-of-file
                   // error: bytes of the trailer do not count as part of a record.
                   const auto s = spans_of(f)[2];
                   set<std::uint64_t>(f, s.offset + 1, f.size() - 40 - s.offset - 9);
               },
               Stage::Record, 1, ngc::unexpected_eof()},
        Damage{"tail_payload_extra_byte",
               [](Bytes& f) {
                   // The length counts the extra byte, so the framing holds. The tail's decoder
                   // has to use up its payload exactly and may not ignore what is left over.
                   const auto t = spans_of(f)[3];
                   f.insert(f.begin() + t.offset + 9 + t.length, 0);
                   set<std::uint64_t>(f, t.offset + 1, t.length + 1);
                   reseal(f);
               },
               Stage::Record, 2},
        Damage{"group_payload_extra_byte",
               [](Bytes& f) {
                   // The second group is the one changed, so the first is still handed out.
                   const auto g = spans_of(f)[2];
                   f.insert(f.begin() + g.offset + 9 + g.length, 0);
                   set<std::uint64_t>(f, g.offset + 1, g.length + 1);
                   reseal(f);
               },
               Stage::Record, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeGeometryCacheFile, AReaderFailsForGoodAfterAFailure) {
    TempDir dir;
    const auto path = dir.path() / KEY_FILE;
    write_cache(path, two_records());
    Bytes file = read_bytes(path);
    // Only the first group is damaged. The second call must not move on to the intact second
    // group, or a caller that ignored the first error would get a model with a gap.
    flip_group_byte(file);
    write_bytes(path, file);
    auto reader = ngc::CacheReader::open(path);
    ASSERT_TRUE(reader.has_value());
    EXPECT_FALSE(reader->next_record().has_value());
    EXPECT_EQ(reader->next_record().error(), INVALID);
}

TEST(NativeGeometryCacheFile, OpeningAMissingFileGivesTheSystemError) {
    TempDir dir;
    auto reader = ngc::CacheReader::open(dir.path() / KEY_FILE);
    ASSERT_FALSE(reader.has_value());
    // The system's error number is passed on, so a caller can tell an absent file (ENOENT) from a
    // damaged one.
    EXPECT_EQ(reader.error().kind, ngc::ErrorKind::Os);
    EXPECT_EQ(reader.error().os_error, ENOENT);
}

TEST(NativeGeometryCacheFile, APipeUnderTheKeyIsRefusedWithoutWaiting) {
    TempDir dir;
    const auto path = dir.path() / KEY_FILE;
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. A reader that opened it in the plain way would hang this test instead of failing
    // it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto reader = ngc::CacheReader::open(path);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error(), INVALID);
}

// ---- the writer ---------------------------------------------------------------------------------

TEST(NativeGeometryCacheWriter, OneHeaderFirstThenGroups) {
    // The writers live in blocks of their own, so they are destroyed before the folder is listed
    // at the end.
    TempDir dir;
    {
        auto w = ngc::CacheWriter::create(dir.path(), ngc::GIB);
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(w->write_packet_group({{packet(0)}}).error(), INVALID);
    }
    {
        auto w = ngc::CacheWriter::create(dir.path(), ngc::GIB);
        ASSERT_TRUE(w.has_value());
        // finish() consumes the writer, hence the move, and refuses a file that has no header yet.
        EXPECT_EQ(std::move(*w).finish(tail()).error(), INVALID);
    }
    {
        auto w = ngc::CacheWriter::create(dir.path(), ngc::GIB);
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(w->write_header({}).has_value());
        EXPECT_EQ(w->write_header({}).error(), INVALID);
        // A failed writer stays failed.
        EXPECT_EQ(w->write_packet_group({{packet(0)}}).error(), INVALID);
    }
    {
        auto w = ngc::CacheWriter::create(dir.path(), ngc::GIB);
        ASSERT_TRUE(w.has_value());
        ngc::CachedHeader h;
        // Element 3 is the x translation. A value that is not finite is refused on writing
        // already, so it does not reach a file.
        h.world_frame[3] = std::numeric_limits<double>::infinity();
        EXPECT_EQ(w->write_header(h).error(), INVALID);
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(NativeGeometryCacheWriter, TheSizeLimitDefaultsToTheStoredBudget) {
    TempDir dir;
    auto w = ngc::CacheWriter::create(dir.path());
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->size_limit(), ngc::default_size_limit());
    EXPECT_GE(w->size_limit(), ngc::GIB);
    EXPECT_LE(w->size_limit(), ngc::MAX_FILE_SIZE);
}

// With slack 0 the record and the trailer just fit; with -1 the trailer would end one byte past
// the limit.
struct LimitCase {
    const char* name;
    std::int64_t slack; // the limit minus what header, record and trailer need
    bool ok;
};
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeGeometryCacheWriterLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(NativeGeometryCacheWriterLimit, ARecordCrossingItWritesNoByte) {
    TempDir dir;
    // These bytes are no packet group: write_record() frames a payload without decoding it.
    const Bytes payload(1000, 0xab);
    // 8 + 170 + 1017 + 40 = 1235. The trailer's 40 bytes count before the trailer exists, so no
    // record can take the room needed to close the file. No such room is kept for a tail: a limit
    // of 1235 still accepts this record.
    const std::uint64_t needed = 8 + (17 + 153) + (17 + payload.size()) + 40;
    auto w = ngc::CacheWriter::create(dir.path(), needed + GetParam().slack);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->write_header({}).has_value());
    // The writer buffers, so the size on disk is only meaningful after a flush.
    ASSERT_TRUE(w->flush().has_value());
    const auto before = fs::file_size(w->pending_path());
    EXPECT_EQ(before, 8u + 17 + 153);
    const auto written = w->write_record(2, payload);
    EXPECT_EQ(written.has_value(), GetParam().ok);
    (void)w->flush();
    if (GetParam().ok) {
        EXPECT_EQ(fs::file_size(w->pending_path()), before + 17 + payload.size());
        EXPECT_EQ(w->record_count(), 2u);
    } else {
        EXPECT_EQ(written.error(), INVALID);
        // Unchanged size and count show that the refusal came before the record's kind and length
        // were written, not just before its payload.
        EXPECT_EQ(fs::file_size(w->pending_path()), before);
        EXPECT_EQ(w->record_count(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeGeometryCacheWriterLimit,
                         ::testing::Values(LimitCase{"exactly_at_the_limit", 0, true},
                                           LimitCase{"one_byte_over", -1, false},
                                           LimitCase{"well_within", 1 << 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NativeGeometryCacheWriter, OversizeRecordsAreRefusedBeforeAnyByte) {
    // A payload beyond 512 MiB is refused unread at a 1 GiB limit, as is one that would take
    // the file past a smaller limit. The memory is reserved, never touched.
    const std::size_t size = (std::size_t{1} << 29) + 1;
    // The region is 512 MiB and one byte of read-only pages without reserved swap. Pages get
    // memory only when they are read, so a writer that checks the length first costs almost
    // nothing here.
    void* region =
        ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(region), size);
    TempDir dir;
    {
        auto w = ngc::CacheWriter::create(dir.path(), ngc::GIB);
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(w->write_header({}).has_value());
        EXPECT_EQ(w->write_record(2, huge).error(), INVALID);
        // Flushing still works after a refused record, and the file holds just the 178 bytes of
        // magic and header record.
        ASSERT_TRUE(w->flush().has_value());
        EXPECT_EQ(fs::file_size(w->pending_path()), 8u + 17 + 153);
    }
    {
        // The limit has room for header, trailer and a bare payload of 2^28 bytes, but not for the
        // 17 bytes that frame it. The payload is half of the 512 MiB cap, so it is the file limit
        // that refuses it.
        auto w = ngc::CacheWriter::create(dir.path(), 8 + 17 + 153 + 40 + (std::uint64_t{1} << 28));
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(w->write_header({}).has_value());
        EXPECT_EQ(w->write_record(2, huge.first(std::size_t{1} << 28)).error(), INVALID);
        ASSERT_TRUE(w->flush().has_value());
        EXPECT_EQ(fs::file_size(w->pending_path()), 8u + 17 + 153);
    }
    ::munmap(region, size);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(NativeGeometryCacheWriter, ADroppedWriterLeavesNothing) {
    TempDir dir;
    {
        auto w = ngc::CacheWriter::create(dir.path(), ngc::GIB);
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(w->write_header({}).has_value());
        for (const auto& r : two_records()) ASSERT_TRUE(w->write_packet_group(r).has_value());
        ASSERT_TRUE(w->flush().has_value());
        // Proves that a pending file existed, so the empty folder after the block is the
        // destructor's work.
        EXPECT_EQ(names_in(dir.path()).size(), 1u);
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(NativeGeometryCacheWriter, AFinishedFileDroppedUncommittedLeavesNothing) {
    TempDir dir;
    {
        auto w = ngc::CacheWriter::create(dir.path(), ngc::GIB);
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(w->write_header({}).has_value());
        // The finished object takes over the pending file from the writer, and dropping it without
        // a commit removes the file.
        auto finished = std::move(*w).finish(tail());
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(names_in(dir.path()).size(), 1u);
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(NativeGeometryCacheWriter, ATailPastTheLimitLeavesNothing) {
    TempDir dir;
    {
        // An empty tail has a payload of 52 bytes and the limit allows for 51: 286 bytes in all,
        // one less than the smallest file. finish() has taken the writer by then, so the caller
        // has nothing left to clean up.
        auto w = ngc::CacheWriter::create(dir.path(), 8 + 17 + 153 + 17 + 51 + 40);
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(w->write_header({}).has_value());
        EXPECT_EQ(std::move(*w).finish({}).error(), INVALID);
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(NativeGeometryCacheWriter, PendingNamesArePidAndSerial) {
    TempDir dir;
    auto a = ngc::CacheWriter::create(dir.path(), ngc::GIB);
    auto b = ngc::CacheWriter::create(dir.path(), ngc::GIB);
    ASSERT_TRUE(a.has_value() && b.has_value());
    // For process 4321 and serial 7 the name is 4321.7.pending. The serial is captured so that it
    // can be compared as a number; as text, 10 would sort before 9.
    const std::regex form(std::to_string(::getpid()) + "\\.([0-9]+)\\.pending");
    std::smatch ma, mb;
    const std::string na = a->pending_path().filename().string();
    const std::string nb = b->pending_path().filename().string();
    ASSERT_TRUE(std::regex_match(na, ma, form)) << na;
    ASSERT_TRUE(std::regex_match(nb, mb, form)) << nb;
    EXPECT_GT(std::stoull(mb[1]), std::stoull(ma[1]));
    EXPECT_EQ(a->pending_path().parent_path(), dir.path());
}

TEST(NativeGeometryCacheWriter, ALeftOverPendingNameOfThisProcessIdIsSkipped) {
    TempDir dir;
    // SERIAL holds the number the next writer would use, so this file occupies its first choice,
    // as a file left by an earlier process with the same id would. No other writer may be created
    // between this line and create().
    const auto stale =
        dir.path() / ngc::pending_name(static_cast<std::uint32_t>(::getpid()), ngc::SERIAL.load());
    write_bytes(stale, {1, 2, 3});
    auto w = ngc::CacheWriter::create(dir.path(), ngc::GIB);
    ASSERT_TRUE(w.has_value()) << w.error().message;
    EXPECT_NE(w->pending_path(), stale);
    // The occupied name was neither truncated nor removed; the writer moved on to another one.
    EXPECT_EQ(read_bytes(stale), (Bytes{1, 2, 3}));
}

// The parameter chooses how commit() puts a file under its name. The switch outlasts the test
// object, so TearDown sets it back to false for the tests that follow.
class NativeGeometryCacheCommit : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ngc::testing::force_link_commit(GetParam()); }
    void TearDown() override { ngc::testing::force_link_commit(false); }
};

TEST_P(NativeGeometryCacheCommit, AnExistingFileStaysByteForByte) {
    TempDir dir;
    const auto path = dir.path() / KEY_FILE;
    ngc::CachedTail first = tail();
    first.mesh_count = 1;
    write_cache(path, two_records(), first);
    const Bytes kept = read_bytes(path);
    ngc::CachedTail second = tail();
    second.mesh_count = 2;
    write_cache(path, {}, second); // commits successfully, keeps the first
    // The first file under a key wins, and a later commit still reports success. The listing below
    // shows that the second writer's pending file is gone too.
    EXPECT_EQ(read_bytes(path), kept);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{KEY_FILE});
}

TEST_P(NativeGeometryCacheCommit, ThreadsAndProcessesWritingOneKeyLeaveOneCompleteFile) {
    TempDir dir;
    // This folder does not exist yet, so the writers also race to create it.
    const auto cache = dir.path() / "native-geometry";
    const auto path = cache / KEY_FILE;
    constexpr int THREADS = 8;
    // Every writer stores a tail of its own, so the file left shows that one writer's bytes
    // stayed whole.
    auto race = [&](std::uint64_t base) {
        std::atomic<int> failures{0};
        // The threads spin on this flag until all of them have been started, which makes their
        // commits overlap instead of following one another.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                auto w = ngc::CacheWriter::create(cache, ngc::GIB);
                if (!w || !w->write_header(turned_header())) return void(++failures);
                for (const auto& r : two_records())
                    if (!w->write_packet_group(r)) return void(++failures);
                ngc::CachedTail t = tail();
                // The parent's threads store 0 to 7 and the child's 100 to 107, so the final count
                // names the writer that won.
                t.mesh_count = base + static_cast<std::uint64_t>(i);
                auto finished = std::move(*w).finish(t);
                if (!finished || !std::move(*finished).commit(path)) ++failures;
            });
        go = true;
        for (auto& t : threads) t.join();
        return failures.load();
    };
    // Forked before this test starts threads: the child gets only the calling thread, and a lock
    // held by any other would stay locked there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test, where it would go on with the parent's assertions
    // and destroy its copy of the TempDir. Its exit status carries the result back.
    if (child == 0) ::_exit(race(100) == 0 ? 0 : 1);
    EXPECT_EQ(race(0), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(names_in(cache), std::vector<std::string>{KEY_FILE});
    const ReadOutcome out = read_cache(path);
    ASSERT_FALSE(out.error.has_value()) << out.error->message;
    ASSERT_EQ(out.records.size(), 3u);
    const auto meshes = std::get<ngc::CachedTail>(out.records[2]).mesh_count;
    EXPECT_TRUE(meshes < THREADS || (meshes >= 100 && meshes < 100 + THREADS)) << meshes;
}

INSTANTIATE_TEST_SUITE_P(Modes, NativeGeometryCacheCommit, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "link_and_unlink" : "rename");
                         });

class NativeGeometryCacheModes : public ::testing::TestWithParam<mode_t> {};

TEST_P(NativeGeometryCacheModes, PrivateWhateverTheUmask) {
    TempDir dir;
    const auto cache = dir.path() / "a" / "b" / "native-geometry";
    const auto path = cache / KEY_FILE;
    // The umask belongs to the whole process, so it is changed only around create() and restored
    // before an assertion can leave the test.
    const mode_t old = ::umask(GetParam());
    auto w = ngc::CacheWriter::create(cache, ngc::GIB);
    ::umask(old);
    ASSERT_TRUE(w.has_value()) << w.error().message;
    // mkdir and open remove the umask's bits from the mode they are asked for: under 0777 a
    // request for 0700 would end as 0000. These modes therefore have to be set explicitly, also on
    // the parent folders made on the way.
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(cache), 0700u);
    EXPECT_EQ(mode_of(w->pending_path()), 0600u);
    ASSERT_TRUE(w->write_header({}).has_value());
    auto finished = std::move(*w).finish({});
    ASSERT_TRUE(finished.has_value());
    ASSERT_TRUE(std::move(*finished).commit(path).has_value());
    // The commit keeps the mode the pending file had.
    EXPECT_EQ(mode_of(path), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NativeGeometryCacheModes,
                         ::testing::Values(mode_t{0000}, mode_t{0022}, mode_t{0077}, mode_t{0777}),
                         [](const auto& info) {
                             char name[16];
                             // Test names may hold only letters, digits and underscores; 0022
                             // becomes umask_0022, whose 10 characters and terminator fit the
                             // buffer.
                             std::snprintf(name, sizeof name, "umask_%04o", unsigned(info.param));
                             return std::string(name);
                         });

TEST(NativeGeometryCacheModes, AnExistingFolderKeepsItsMode) {
    TempDir dir;
    // Private modes are forced only on folders the writer makes itself, so a folder that was
    // already there stays at 0755.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    auto w = ngc::CacheWriter::create(dir.path(), ngc::GIB);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(mode_of(dir.path()), 0755u);
}

TEST(NativeGeometryCacheModes, AFileWhereAFolderShouldBeFails) {
    TempDir dir;
    write_bytes(dir.path() / "plain", {1});
    // A regular file in the middle of the path stops the folder from being made, and ENOTDIR is
    // handed on as a system error.
    auto w = ngc::CacheWriter::create(dir.path() / "plain" / "native-geometry", ngc::GIB);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind, ngc::ErrorKind::Os);
    EXPECT_EQ(w.error().os_error, ENOTDIR);
}

} // namespace
} // namespace quovix::ngc_test
