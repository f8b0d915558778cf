// The scan replay store: its folder, the content key of a source, lookups (the stride's file,
// then the full-resolution one; broken files discarded and logged), the switch, the working set
// and the usage figures.
#include "../support/env_support.hpp"
#include "../support/scan_cache_support.hpp"
#include "base/logging/logging.hpp"
#include "models/native_scan_cache/store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace quovix::scan_cache_test {
namespace {

namespace fs = std::filesystem;
using env_test::ScopedEnv;

// A store under a folder of the test's own, with the log in it.
class ScanStore : public ::testing::Test {
protected:
    // The store keeps state for the whole process, such as the working set, so it is reset before
    // each test as well as after. Members are built before SetUp runs, so the environment already
    // points at dir_ here.
    void SetUp() override {
        sc::testing::reset();
        ASSERT_TRUE(logging::install(dir_.path() / "logs"));
    }
    // Runs before the members are destroyed, so the log is let go while its folder still exists.
    void TearDown() override {
        logging::uninstall();
        sc::testing::reset();
    }
    fs::path scans() const { return dir_.path() / "scans"; }
    // Flushes first, since lines still waiting to be written would be missing from the file.
    std::string log_text() {
        logging::flush();
        std::ifstream in(logging::file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A source file of `size` bytes, patterned, with a fixed modification time.
    fs::path source(const std::string& name, std::size_t size, std::int64_t mtime = 1'700'000'000) {
        Bytes b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t(i * 31 + 7);
        const fs::path p = dir_.path() / name;
        write_bytes(p, b);
        set_mtime(p, mtime);
        return p;
    }
    // Sets access and modification time alike. A failed ASSERT returns only from this helper; the
    // test that called it goes on.
    static void set_mtime(const fs::path& p, std::int64_t seconds, long nanos = 0) {
        const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    // XOR with a non-zero value always changes the byte. The time is put back after the write, or
    // the key would change because of the time and prove nothing about the byte. `at` must lie
    // inside the file.
    static void poke(const fs::path& p, std::size_t at, std::int64_t mtime = 1'700'000'000) {
        Bytes b = read_bytes(p);
        b[at] ^= 0x5A;
        write_bytes(p, b);
        set_mtime(p, mtime);
    }

    // Declared first because test_dir_ is initialised from its path; it is also destroyed last,
    // after the environment has been restored.
    TempDir dir_;
    ScopedEnv renderer_{"QUOVIX_NATIVE_RENDERER", "1"};
    ScopedEnv test_dir_{"QUOVIX_NATIVE_TEST_CACHE_DIR", dir_.path().string()};
    // Cleared, so that a value set in the caller's shell cannot switch the cache off under these
    // tests.
    ScopedEnv cache_{"QUOVIX_NATIVE_CACHE", std::nullopt};
};

TEST_F(ScanStore, TheTestFolderHoldsTheScans) {
    EXPECT_EQ(sc::root(), scans());
    ScopedEnv other("QUOVIX_NATIVE_RENDERER", "0");
    // Compared as an optional: without the renderer set to "1", another folder or none at all will
    // do, as long as it is not the test's.
    EXPECT_NE(sc::root(), std::optional<fs::path>(scans()));
}

TEST_F(ScanStore, ContentKeyFollowsNameSizeTimeStrideAndSamples) {
    const fs::path big = source("big.las", 400'000);
    const auto key = sc::content_key(big, 1);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);

    // Stride 0 gives the key of stride 1.
    EXPECT_EQ(sc::content_key(big, 0), key);
    EXPECT_NE(sc::content_key(big, 2), key);

    // The upper-case twin, same bytes and time: the same key.
    fs::copy_file(big, dir_.path() / "BIG.LAS");
    set_mtime(dir_.path() / "BIG.LAS", 1'700'000'000);
    EXPECT_EQ(sc::content_key(dir_.path() / "BIG.LAS", 1), key);
    // Another extension: another key.
    fs::copy_file(big, dir_.path() / "big.laz");
    set_mtime(dir_.path() / "big.laz", 1'700'000'000);
    EXPECT_NE(sc::content_key(dir_.path() / "big.laz", 1), key);

    // Bytes inside the head, middle and tail samples count; one between them does not.
    struct Case {
        std::size_t at;
        bool changes;
    };
    for (const Case c : {Case{10, true}, Case{200'000, true}, Case{399'999, true},
                         Case{100'000, false}, Case{300'000, false}}) {
        // Written anew for each case, so that earlier changes do not add up.
        const fs::path p = source("probe.las", 400'000);
        const auto before = sc::content_key(p, 1);
        poke(p, c.at);
        EXPECT_EQ(sc::content_key(p, 1) != before, c.changes) << c.at;
    }
    // Time to the nanosecond, and size.
    set_mtime(big, 1'700'000'000, 1);
    EXPECT_NE(sc::content_key(big, 1), key);
    const fs::path shorter = source("big2.las", 399'999);
    EXPECT_NE(sc::content_key(shorter, 1), key);
    EXPECT_FALSE(sc::content_key(dir_.path() / "missing.las", 1));
}

TEST_F(ScanStore, SmallSourcesAreSampledWhereTheyHaveBytes) {
    // 65,536 bytes: the head alone; 65,537 to 131,072: head and tail; beyond: all three.
    struct Case {
        std::size_t size, at;
        bool changes;
    };
    // Samples are 65,536 bytes long. At 100,000 bytes the tail starts at 34,464 and overlaps the
    // head, so byte 50,000 counts. At 131,072 the tail starts exactly where the head ends, at
    // 65,536, and leaves no gap. At 200,000 byte 66,000 lies just past the head and in no other
    // sample.
    for (const Case c : {Case{65'536, 65'535, true}, Case{100'000, 99'999, true},
                         Case{100'000, 50'000, true}, Case{131'072, 65'536, true},
                         Case{200'000, 66'000, false}, Case{200'000, 100'000, true}}) {
        const fs::path p = source("s.las", c.size);
        const auto before = sc::content_key(p, 1);
        ASSERT_TRUE(before);
        poke(p, c.at);
        EXPECT_EQ(sc::content_key(p, 1) != before, c.changes) << c.size << " @ " << c.at;
    }
}

TEST_F(ScanStore, LookupFallsBackToTheFullResolutionFile) {
    const fs::path src = source("site.las", 5000);
    const fs::path full = *sc::replay_path(src, 1);
    write_file(full, header(), {chunk(3)});

    auto same = sc::open_for_replay(src, 1);
    ASSERT_TRUE(same);
    // The stride-1 file is the full-resolution one, yet the flag stays false: it marks a fallback,
    // where the file is finer than the stride asked for.
    EXPECT_FALSE(same->from_full_resolution);
    EXPECT_EQ(same->path, full);

    auto thinned = sc::open_for_replay(src, 4);
    ASSERT_TRUE(thinned);
    EXPECT_TRUE(thinned->from_full_resolution);
    EXPECT_EQ(thinned->path, full);

    // A broken stride-4 file goes, with its log line, and the full-resolution one answers.
    const fs::path four = *sc::replay_path(src, 4);
    // A hundred equal bytes cannot carry the magic, so the reader refuses the file. The lookup
    // must then delete it and go on to the stride-1 file, not report a miss.
    write_bytes(four, Bytes(100, 7));
    auto again = sc::open_for_replay(src, 4);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->from_full_resolution);
    EXPECT_FALSE(fs::exists(four));
    EXPECT_NE(log_text().find("native scan cache discarded: " + four.string() +
                              ": invalid native scan cache"),
              std::string::npos);
}

TEST_F(ScanStore, TheSwitchIsOffOnlyForExactlyZero) {
    const fs::path src = source("site.las", 5000);
    // A good file is in place, so the empty answers with the switch off come from the switch and
    // not from a missing file.
    write_file(*sc::replay_path(src, 1), header(), {chunk(3)});
    for (const char* value : {"00", "false", "1", ""}) {
        ScopedEnv on("QUOVIX_NATIVE_CACHE", value);
        EXPECT_TRUE(sc::switched_on()) << value;
        EXPECT_TRUE(sc::open_for_replay(src, 1)) << value;
        EXPECT_TRUE(sc::peek_header(src)) << value;
    }
    ScopedEnv off("QUOVIX_NATIVE_CACHE", "0");
    EXPECT_FALSE(sc::switched_on());
    EXPECT_FALSE(sc::open_for_replay(src, 1));
    EXPECT_FALSE(sc::peek_header(src));
}

// Unlike open_for_replay(), which deletes a file it cannot read, peek_header() only answers with
// nothing. The declared count of 42 comes from the header alone; the file holds 3 points.
TEST_F(ScanStore, PeekLeavesABrokenFileInPlace) {
    const fs::path src = source("site.las", 5000);
    const fs::path full = *sc::replay_path(src, 1);
    write_file(full, header(42), {chunk(3)});
    const auto peeked = sc::peek_header(src);
    ASSERT_TRUE(peeked);
    EXPECT_EQ(peeked->declared_count, 42u);
    write_bytes(full, Bytes(60, 1));
    EXPECT_FALSE(sc::peek_header(src));
    EXPECT_TRUE(fs::exists(full));
}

// Each model holds one entry, with the size the file had when it was protected or refreshed. The
// listing merges entries by path and takes the largest: model 1 saw 10 bytes and model 2 saw 20,
// so a is listed with 20.
TEST_F(ScanStore, WorkingSetKeepsOnePathWithItsLargestSize) {
    fs::create_directories(scans());
    const fs::path a = scans() / "a.spc";
    const fs::path b = scans() / "b.spc";
    write_bytes(a, Bytes(10, 0));
    write_bytes(b, Bytes(30, 0));
    EXPECT_TRUE(sc::protected_entries().empty());
    sc::protect(1, a);
    write_bytes(a, Bytes(20, 0));
    sc::protect(2, a);
    EXPECT_EQ(sc::protected_entries(), (std::map<fs::path, std::uint64_t>{{a, 20}}));
    // A refresh naming another path than the model's entry changes nothing.
    write_bytes(a, Bytes(50, 0));
    sc::refresh_protected_size(1, b);
    EXPECT_EQ(sc::protected_entries().at(a), 20u);
    sc::refresh_protected_size(1, a);
    EXPECT_EQ(sc::protected_entries().at(a), 50u);
    sc::protect(2, b); // replaces model 2's entry
    // Model 2 has moved to b, so model 1 was the last to hold a and its release drops that path.
    sc::release(1);
    EXPECT_EQ(sc::protected_entries(), (std::map<fs::path, std::uint64_t>{{b, 30}}));
    // A path that does not exist is protected with size 0.
    sc::protect(3, scans() / "future.spc");
    EXPECT_EQ(sc::protected_entries().at(scans() / "future.spc"), 0u);
}

// Only other.spc and the 32-digit name count: 11 + 100 = 111 bytes in 2 entries. The directory,
// the symlink, the upper-case extension, the .bak and the pending file are left out; the 1000-byte
// files would show at once in the sum.
TEST_F(ScanStore, UsageCountsRegularSpcFilesOnly) {
    fs::create_directories(scans() / "d.spc");
    write_bytes(scans() / "0123456789abcdef0123456789abcdef.spc", Bytes(100, 0));
    write_bytes(scans() / "other.spc", Bytes(11, 0));
    write_bytes(scans() / "x.SPC", Bytes(1000, 0));
    write_bytes(scans() / "y.spc.bak", Bytes(1000, 0));
    write_bytes(scans() / "1.2.pending", Bytes(1000, 0));
    fs::create_symlink(scans() / "other.spc", scans() / "link.spc");
    sc::protect(4, scans() / "other.spc");
    // Three different values, so that a mix-up between the counters would show.
    sc::SCAN_HITS = 2;
    sc::SCAN_MISSES = 3;
    sc::SCAN_SEALED = 1;
    const sc::ScanCacheUsage u = sc::dir_usage();
    EXPECT_EQ(u.bytes, 111u);
    EXPECT_EQ(u.entries, 2u);
    EXPECT_EQ(u.protected_bytes, 11u);
    EXPECT_EQ(u.hits, 2u);
    EXPECT_EQ(u.misses, 3u);
    EXPECT_EQ(u.sealed, 1u);
}

TEST_F(ScanStore, TouchMakesAFileRecentWithoutCreatingOne) {
    fs::create_directories(scans());
    const fs::path a = scans() / "a.spc";
    write_bytes(a, Bytes(10, 0));
    // Set back to 2001, so that only touch() can bring the time within the last hour.
    set_mtime(a, 1'000'000'000);
    sc::touch(a);
    EXPECT_GT(fs::last_write_time(a), fs::file_time_type::clock::now() - std::chrono::hours(1));
    sc::touch(scans() / "none.spc");
    EXPECT_FALSE(fs::exists(scans() / "none.spc"));
}

} // namespace
} // namespace quovix::scan_cache_test
