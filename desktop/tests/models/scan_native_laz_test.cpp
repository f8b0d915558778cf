// The LAZ decompressor against the samples beside the project: compressed files equal their
// uncompressed twins record for record, counts match, and damaged files (cut or with flipped
// bytes) give texts, never a crash or a read outside the file.
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/las.hpp"
#include "models/scan_native/laz_items.hpp"

#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace quovix::scan_native {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Sample files are decoded into one flat byte buffer each and held against an uncompressed twin, a
// separate decoder's output or a stated count. Nearly every check goes through the same path:
// header, then reader, then batches until one comes back short. The scan interface has its own
// test, with a decoder thread feeding chunks through a channel. Damaged copies go to temporary
// files, because the readers take paths. A test that needs samples skips itself when they are
// absent.
fs::path las_dir() { return test_support::shared_pointcloud_dir() / "las"; }

// All records of a file through the reader the header picks, read in uneven batches so that
// chunk boundaries fall inside a read.
std::expected<Bytes, std::string> all_records(const fs::path& path, LasHeader* out = nullptr) {
    auto header = read_las_header(path.string());
    if (!header) return std::unexpected(header.error());
    // Filled before the reader opens, so the caller has the header even when decoding fails later.
    if (out) *out = *header;
    auto records = open_records(path.string(), *header);
    if (!records) return std::unexpected(records.error());
    Bytes bytes;
    const std::size_t length = header->record_length;
    std::size_t batch = 1;
    for (;;) {
        const std::size_t at = bytes.size();
        // The buffer grows by the whole batch first, and the write position is taken after that,
        // because resize may move the bytes.
        bytes.resize(at + batch * length);
        auto got = (*records)->read(bytes.data() + at, batch);
        if (!got) return std::unexpected(got.error());
        // The reader returns a count of records, not bytes, so the unused tail of the batch is
        // trimmed here.
        bytes.resize(at + *got * length);
        // A short batch is the only end signal. A file of exactly 11 records fills the batches of
        // 1 and 10 and needs one more read, which returns 0.
        if (*got < batch) break;
        // The batches run 1, 10, 37, 118, 361, 1090. For 1065 records the first five take 527, and
        // the sixth returns 538 and ends the loop.
        batch = batch * 3 + 7;
    }
    return bytes;
}

Bytes file_bytes(const fs::path& path) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Owns one file on disk for the length of a scope. The process id and a counter make up the name,
// so test processes running side by side, or two files alive in one test, do not overwrite each
// other.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes) {
        path_ = fs::temp_directory_path() /
                ("quovix-laz-" + std::to_string(::getpid()) + "-" + std::to_string(next_++) + ".laz");
        // The stream is local to the constructor, so it is flushed and closed before a reader
        // opens the path.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { fs::remove(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    static inline int next_ = 0;
};

TEST(LazRecords, SamplesEqualTheirUncompressedTwins) {
    struct Case {
        const char* laz;
        const char* las;
        std::uint64_t count;
    };
    const Case cases[] = {{"simple.laz", "simple.las", 1065}, {"extra.laz", "extrabytes.las", 1065}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.laz);
        // The skip leaves the whole test, not just this case, so one missing file also drops the
        // cases after it.
        if (!fs::exists(las_dir() / c.laz)) GTEST_SKIP() << "samples absent";
        LasHeader zh, sh;
        auto z = all_records(las_dir() / c.laz, &zh);
        ASSERT_TRUE(z.has_value()) << z.error();
        auto s = all_records(las_dir() / c.las, &sh);
        ASSERT_TRUE(s.has_value()) << s.error();
        EXPECT_TRUE(zh.compressed());
        EXPECT_FALSE(sh.compressed());
        // Both buffers are walked with the compressed file's record length, which is only valid
        // once the two lengths are known to match.
        ASSERT_EQ(zh.record_length, sh.record_length);
        EXPECT_EQ(zh.count, c.count);
        // The sizes are fixed before the loop, so that no comparison below runs past either
        // buffer.
        ASSERT_EQ(z->size(), c.count * zh.record_length);
        ASSERT_EQ(z->size(), s->size());
        for (std::size_t i = 0; i < c.count; ++i) {
            const auto* a = z->data() + i * zh.record_length;
            const auto* b = s->data() + i * zh.record_length;
            ASSERT_EQ(std::memcmp(a, b, zh.record_length), 0) << "record " << i;
        }
    }
}

// The copc sample holds simple.las's points in another order (by octree node).
TEST(LazRecords, CopcHoldsThePlainFilesPositionsAsASet) {
    if (!fs::exists(las_dir() / "simple.copc.laz")) GTEST_SKIP() << "samples absent";
    LasHeader ch, sh;
    auto copc = all_records(las_dir() / "simple.copc.laz", &ch);
    ASSERT_TRUE(copc.has_value()) << copc.error();
    auto plain = all_records(las_dir() / "simple.las", &sh);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(ch.format, 7);
    // Turns records into sorted coordinates. Each file goes through its own scale and offset, so
    // the stored integers may differ for the same place, and rounding to 0.01 removes the
    // floating-point residue: 123.44999999999999 becomes 12345 hundredths, then 123.45.
    auto positions = [](const Bytes& records, const LasHeader& h) {
        std::vector<std::array<double, 3>> out;
        for (std::size_t at = 0; at + h.record_length <= records.size(); at += h.record_length) {
            std::array<double, 3> p;
            for (int a = 0; a < 3; ++a) {
                std::int32_t v;
                // Each record starts with its three 32-bit coordinates. They are copied out
                // because a record may begin at an address not aligned for an integer.
                std::memcpy(&v, records.data() + at + 4 * a, 4);
                p[a] = std::round((v * h.scale[a] + h.offset[a]) * 100.0) / 100.0;
            }
            out.push_back(p);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto a = positions(*copc, ch), b = positions(*plain, sh);
    EXPECT_EQ(a.size(), 1065u);
    // Sorted vectors keep duplicates, so a position held twice in one file must appear twice in
    // the other.
    EXPECT_EQ(a, b);
}

TEST(LazRecords, LayeredSampleOfFormat8HasItsCount) {
    const fs::path path = las_dir() / "append-bug.laz";
    if (!fs::exists(path)) GTEST_SKIP() << "samples absent";
    auto opened = open_scan(path.string(), ScanFormat::laz, 1, {0, 0, 0});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // std::get throws if the plan holds another alternative, which also fails the test.
    EXPECT_EQ(std::get<LasPlan>(opened->plan).format, 8);
    LasHeader h;
    auto records = all_records(path, &h);
    ASSERT_TRUE(records.has_value()) << records.error();
    EXPECT_EQ(records->size(), 37805u * h.record_length);
}

TEST(LazRecords, PlaneDecodesItsCountThroughTheScanInterface) {
    const fs::path path = las_dir() / "plane.laz";
    if (!fs::exists(path)) GTEST_SKIP() << "samples absent";
    auto records = all_records(path);
    ASSERT_TRUE(records.has_value()) << records.error();
    auto opened = open_scan(path.string(), ScanFormat::laz, 1, {0, 0, 0});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->summary.total, 28185u);
    auto [sender, receiver] = runtime::channel<DecoderItem>(2);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The sender is moved into the thread, so this side keeps no sending end, and the loop below
    // runs until recv yields nothing. The cancel flag stays false throughout.
    std::thread thread(run_decoder, opened->plan, 100000, 1, Origin{0, 0, 0}, cancel,
                       std::move(sender));
    std::size_t points = 0;
    while (auto item = receiver.recv()) {
        ASSERT_TRUE(item->has_value()) << item->error();
        const Chunk& chunk = **item;
        points += chunk.size();
        for (int a = 0; a < 3; ++a) {
            // Each chunk's own bounds must lie within those announced at open, with a small slack
            // for rounding.
            EXPECT_GE(chunk.min[a], opened->summary.min[a] - 1e-6);
            EXPECT_LE(chunk.max[a], opened->summary.max[a] + 1e-6);
        }
    }
    thread.join();
    // The sum over all chunks shows a chunk that was dropped or sent twice, which the bounds would
    // not.
    EXPECT_EQ(points, 28185u);
}

// Runs the laz-perf dump script (tools/laz_oracle) on `laz`, writing its records to `out`;
// false when node or the package is missing.
bool oracle_records(const fs::path& laz, const fs::path& out) {
    const fs::path source = tessik::test::paths::source_dir;
    const fs::path script = source / "tools" / "laz_oracle" / "dump_records.js";
    const fs::path modules = source / "web" / "node_modules";
    if (!fs::exists(script) || !fs::exists(modules / "laz-perf" / "package.json")) return false;
    // The strings are built before the fork, so the child allocates no memory between fork and
    // exec, where a lock held by another thread could block it.
    const std::string args[] = {"node", script.string(), modules.string(), laz.string(), out.string()};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        // Drops what the script prints to standard output. Its errors still reach the terminal,
        // and the records travel through the output file.
        if (null >= 0) ::dup2(null, 1);
        char* argv[] = {const_cast<char*>(args[0].c_str()), const_cast<char*>(args[1].c_str()),
                        const_cast<char*>(args[2].c_str()), const_cast<char*>(args[3].c_str()),
                        const_cast<char*>(args[4].c_str()), nullptr};
        ::execvp("node", argv);
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The independent check: every LAZ sample's records equal laz-perf's, byte for byte.
TEST(LazRecords, EverySampleEqualsLazPerfByteForByte) {
    if (!fs::exists(las_dir() / "simple.laz")) GTEST_SKIP() << "samples absent";
    struct Case {
        const char* name;
        std::uint64_t count;
    };
    const Case cases[] = {{"simple.laz", 1065},     {"extra.laz", 1065},
                          {"plane.laz", 28185},     {"simple.copc.laz", 1065},
                          {"append-bug.laz", 37805}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share this one path in turn, which works because each output is read into
        // memory and removed before the next run.
        const fs::path out = fs::temp_directory_path() /
                             ("quovix-laz-oracle-" + std::to_string(::getpid()) + ".bin");
        if (!oracle_records(las_dir() / c.name, out)) GTEST_SKIP() << "node or laz-perf absent";
        const Bytes expected = file_bytes(out);
        fs::remove(out);
        LasHeader header;
        auto ours = all_records(las_dir() / c.name, &header);
        ASSERT_TRUE(ours.has_value()) << ours.error();
        EXPECT_EQ(header.count, c.count);
        ASSERT_EQ(ours->size(), expected.size());
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::uint8_t* a = ours->data() + i * header.record_length;
            const std::uint8_t* b = expected.data() + i * header.record_length;
            if (std::memcmp(a, b, header.record_length) == 0) continue;
            // Built only for a record that differs, listing each byte as position, our value, then
            // laz-perf's: " [14] 3 vs 5".
            std::string diff;
            for (std::size_t j = 0; j < header.record_length; ++j)
                if (a[j] != b[j])
                    diff += " [" + std::to_string(j) + "] " + std::to_string(a[j]) + " vs " +
                            std::to_string(b[j]);
            // Stops at the first differing record, since later ones are predicted from earlier
            // ones and would mostly repeat the same error.
            FAIL() << "record " << i << ":" << diff;
        }
    }
}

TEST(LazRecords, ItemsOutsideTheDecodedSetAreRefusedAtOpen) {
    using laz::ItemKind;
    // The item's fields are kind, size and version, and the texts name the kind by its number.
    // Messages are compared whole, so a change of wording in check_item must be made here too.
    struct Case {
        laz::Item item;
        const char* text; // empty: accepted
    };
    const Case cases[] = {
        {{ItemKind::point10, 20, 2}, ""},
        {{ItemKind::gpstime11, 8, 2}, ""},
        {{ItemKind::rgb12, 6, 2}, ""},
        {{ItemKind::byte, 3, 2}, ""},
        {{ItemKind::point14, 30, 3}, ""},
        {{ItemKind::point14, 30, 4}, ""},
        {{ItemKind::rgb14, 6, 3}, ""},
        {{ItemKind::rgbnir14, 8, 3}, ""},
        {{ItemKind::byte14, 5, 3}, ""},
        {{ItemKind::wavepacket13, 29, 2}, ""},
        {{ItemKind::wavepacket13, 29, 1}, "unsupported LAZ item 9 version 1"},
        {{ItemKind::wavepacket13, 28, 2}, "LAZ item 9 has size 28"},
        {{ItemKind::wavepacket14, 29, 3}, ""},
        {{ItemKind::wavepacket14, 29, 4}, ""},
        {{ItemKind::wavepacket14, 29, 2}, "unsupported LAZ item 13 version 2"},
        {{ItemKind::wavepacket14, 30, 3}, "LAZ item 13 has size 30"},
        {{ItemKind::point10, 20, 1}, "unsupported LAZ item 6 version 1"},
        {{ItemKind::point14, 30, 2}, "unsupported LAZ item 10 version 2"},
        {{ItemKind::rgbnir14, 6, 3}, "LAZ item 12 has size 6"},
        {{static_cast<ItemKind>(1), 2, 2}, "unsupported LAZ item 1 version 2"},
        {{ItemKind::point10, 18, 2}, "LAZ item 6 has size 18"},
        {{ItemKind::byte, 0, 2}, "LAZ item 0 has size 0"},
    };
    for (const Case& c : cases) {
        auto got = laz::check_item(c.item);
        if (*c.text == 0) {
            EXPECT_TRUE(got.has_value()) << got.error();
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error(), c.text);
        }
    }
}

void damage(const Bytes& whole);

// Cut at every field of the header and the LAZ description, at random points in the records,
// and with bytes flipped: each either reads or fails with a text (ASan watches the reads).
TEST(LazRecords, DamagedFilesGiveTextsNotCrashes) {
    // The copc sample has point format 7, which LAZ stores in layered chunks, so the damage
    // reaches that decoding as well.
    for (const char* name : {"simple.laz", "simple.copc.laz"}) {
        SCOPED_TRACE(name);
        const fs::path path = las_dir() / name;
        if (!fs::exists(path)) GTEST_SKIP() << "samples absent";
        damage(file_bytes(path));
    }
}

// Returns void because the fatal assertion needs it. Such a failure leaves only this function, and
// the caller goes on to the next sample.
void damage(const Bytes& whole) {
    TempFile intact(whole);
    auto all = all_records(intact.path());
    ASSERT_TRUE(all.has_value()) << all.error();
    // The fixed seed gives the same cuts and flips on every run, so a failure can be repeated.
    std::mt19937 random(173);
    std::vector<std::size_t> cuts;
    // Cuts at 0, 3, 6 and so on up to 399, which is 134 files for a sample of at least 400 bytes,
    // the first of them empty.
    for (std::size_t at = 0; at < 400 && at < whole.size(); at += 3) cuts.push_back(at);
    // The remainder is always below the full size, so each of these files loses at least one byte.
    // The assertion above has already ruled out an empty sample.
    for (int i = 0; i < 40; ++i) cuts.push_back(random() % whole.size());
    std::size_t failed = 0;
    for (std::size_t cut : cuts) {
        TempFile file(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        auto got = all_records(file.path());
        if (!got) {
            EXPECT_FALSE(got.error().empty());
            ++failed;
        } else {
            // Only a cut past the points (through trailing EVLRs) may still read, and then whole.
            EXPECT_EQ(*got, *all) << "cut at " << cut;
        }
    }
    // Guards the loop itself: if no cut failed, the error branch was never exercised.
    EXPECT_GT(failed, 0u);
    for (int i = 0; i < 60; ++i) {
        Bytes damaged = whole;
        // Flips one bit at a time: a shift of 3 turns 0x41 into 0x49. Two flips can hit the same
        // bit and cancel, so a round changes at most four bits.
        for (int f = 0; f < 4; ++f) damaged[random() % damaged.size()] ^= 1u << (random() % 8);
        TempFile file(damaged);
        auto got = all_records(file.path());
        // A successful read is not compared with the intact records, because a flipped bit may
        // change a value without breaking the decoding.
        if (!got) EXPECT_FALSE(got.error().empty());
    }
}

} // namespace
} // namespace quovix::scan_native
