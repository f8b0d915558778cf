// The residency budget and selection, the spill file and its records, and the statistics.
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/spill.hpp"
#include "viewer/native_residency/stats.hpp"
#include "state/renderer_settings/store.hpp"

#include "../support/env_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using native_residency::Item;
using native_residency::SpillRef;

// Checks which entries are selected for a byte budget, where that budget comes from, how a record
// is hashed, written to the spill file, read back and cut into sections, and what the statistics
// report. Selection, checksum and cutting are tested as plain functions over tables of cases. The
// budget, the spill file and the counters are process-wide state, so those tests put back the
// globals they change or run in a child process whose exit code is 0 when its expectations held.
// The SpillFile tests share the process's one file and its running end, SPILL_NEXT.
std::vector<std::uint8_t> text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Turns the flag per entry into a list of ascending indices, so {true, false, true} becomes {0,
// 2}; a case can then name what it expects and a failure prints indices instead of bits.
std::vector<std::size_t> chosen(const std::vector<bool>& selected) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < selected.size(); ++i)
        if (selected[i]) out.push_back(i);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Selection

TEST(ResidencySelect, EntriesAreTakenInKeyOrderWhileTheyFitWhatTheReserveLeaves) {
    // The templates leave bytes alone; the loop below fills it from sizes, so each case needs one
    // size per item.
    const Item visible{.visible = true};
    const Item near_only{.near = true};
    const Item resident_visible{.visible = true, .resident = true};
    struct Case {
        const char* name;
        std::vector<Item> items; // bytes filled from `sizes`
        std::vector<std::uint64_t> sizes;
        std::uint64_t budget;
        std::uint64_t reserved;
        std::vector<bool> priority;
        std::vector<std::size_t> selected;
    };
    // In the first case 100 - 40 leaves 60 bytes: 50 is taken, 30 does not fit the remaining 10,
    // and 10 fits exactly, so a miss does not end the search. In the cases with sizes {60, 60} the
    // room of 100 holds just one entry, and the chosen index shows which key was ranked first. In
    // the last case 40 - 40 leaves 0 bytes, which a 0-byte entry fits and a 1-byte entry does not.
    const std::vector<Case> cases{
        {"a later smaller entry is taken",
         {visible, visible, visible},
         {50, 30, 10},
         100,
         40,
         {},
         {0, 2}},
        {"what does not fit is skipped",
         {visible, visible, visible},
         {50, 20, 30},
         100,
         40,
         {},
         {0}},
        {"below the reserve nothing, not even 0 bytes", {visible, visible}, {0, 0}, 39, 40, {}, {}},
        {"neither visible nor near never", {Item{}, near_only}, {1, 1}, 1000, 0, {}, {1}},
        // Visible entries first: the near one at index 0 loses the room to the visible one.
        {"visible before near", {near_only, visible}, {60, 60}, 100, 0, {}, {1}},
        {"equal keys: the lower index", {visible, visible}, {60, 60}, 100, 0, {}, {0}},
        {"resident before not resident", {visible, resident_visible}, {60, 60}, 100, 0, {}, {1}},
        {"prioritised before resident",
         {resident_visible, visible},
         {60, 60},
         100,
         0,
         {false, true},
         {1}},
        {"a missing priority flag is not preferred",
         {visible, resident_visible},
         {60, 60},
         100,
         0,
         {true},
         {0}},
        {"budget equal to the reserve takes 0-byte entries",
         {visible, visible},
         {0, 1},
         40,
         40,
         {},
         {0}},
    };
    for (const Case& c : cases) {
        std::vector<Item> items = c.items;
        for (std::size_t i = 0; i < items.size(); ++i) items[i].bytes = c.sizes[i];
        const std::vector<bool> priority(c.priority.begin(), c.priority.end());
        // std::vector<bool> packs its flags into bits and has no bool array a span could point at,
        // so they are copied into a real one. With no flags this is a zero-length array and an
        // empty span.
        std::unique_ptr<bool[]> flags(new bool[priority.size()]);
        std::copy(priority.begin(), priority.end(), flags.get());
        const auto selected = native_residency::select_with_priority(
            items, c.budget, c.reserved, std::span<const bool>(flags.get(), priority.size()));
        EXPECT_EQ(chosen(selected), c.selected) << c.name;
        // select takes no flags, so it can be compared only where the case has none; there both
        // functions must give the same result.
        if (c.priority.empty()) {
            EXPECT_EQ(native_residency::select(items, c.budget, c.reserved), selected) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Budget

TEST(ResidencyBudget, TheAutomaticBudgetHoldsUntilSomethingOverridesIt) {
    // This process sets neither QUOVIX_NATIVE_RENDERER_RESIDENCY nor QUOVIX_NATIVE_D29_TEST.
    ASSERT_EQ(std::getenv("QUOVIX_NATIVE_RENDERER_RESIDENCY"), nullptr);
    // Both checks are ASSERTs, so the test ends before it changes a global when the environment
    // could decide the budget instead.
    ASSERT_EQ(std::getenv("QUOVIX_NATIVE_D29_TEST"), nullptr);
    // The value is shared by the whole process and goes back at the end. The checks in between are
    // EXPECTs, which let the test run on to that restore even when one fails.
    const std::uint64_t saved = renderer_settings::AUTO_RESIDENCY_BYTES.load();
    renderer_settings::AUTO_RESIDENCY_BYTES = 3u << 20;
    EXPECT_EQ(native_residency::residency_budget_bytes(), 3u << 20) << "read at every call";
    // Without its switch the self-check's test budget has no effect.
    native_residency::RESIDENCY_TEST_BUDGET = 77;
    EXPECT_EQ(native_residency::residency_budget_bytes(), 3u << 20);
    // The marker for "no test budget" goes back, so that later code in this process does not meet
    // the 77.
    native_residency::RESIDENCY_TEST_BUDGET = native_residency::TEST_BUDGET_UNSET;
    renderer_settings::AUTO_RESIDENCY_BYTES = saved;
}

// The switches are read once per process, so each case runs in a fresh one. Exit code 0: the
// budget was what the case expects.
TEST(ResidencyBudgetDeathTest, TheOverrideAndTheTestSwitchTakeTheirTurn) {
    // The threadsafe style starts the test binary again for each child, so a switch this process
    // has already read is read anew there. The fast style only forks and would inherit the value
    // read earlier.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::optional<std::string> residency;
        std::optional<std::string> d29;
        std::uint64_t test_budget;
        std::uint64_t expected;
    };
    const std::uint64_t unset = native_residency::TEST_BUDGET_UNSET;
    // Each child sets the automatic budget to 9 MiB, so an expected 9u << 20 means that the
    // variable was passed over. 0.0001 MB is about 104 bytes and comes back as 1024, while "0"
    // stays 0 and is not lifted to that minimum.
    const Case cases[] = {
        {"0", std::nullopt, unset, 0},           // off, though the automatic one is not 0
        {"4", std::nullopt, unset, 4u << 20},    // megabytes
        {"0.0001", std::nullopt, unset, 1024},   // at least 1024 bytes
        {"-3", std::nullopt, unset, 9u << 20},   // absent: the automatic budget
        {"many", std::nullopt, unset, 9u << 20}, // absent
        {"4", "1", 77, 77},                      // the self-check's budget comes first
        {"4", "1", unset, 4u << 20},             // ... only once it is set
        {std::nullopt, "true", 77, 9u << 20},    // the switch holds only for "1"
    };
    for (const Case& c : cases) {
        // The variables are set before EXPECT_EXIT, so the child starts with them. The child runs
        // this loop again from the first case and executes only the statement it was started for.
        env_test::ScopedEnv residency("QUOVIX_NATIVE_RENDERER_RESIDENCY", c.residency);
        env_test::ScopedEnv d29("QUOVIX_NATIVE_D29_TEST", c.d29);
        // Runs in the child only. Both globals have to be set there, because the child is a new
        // process and sees nothing assigned in the parent.
        auto run = [&] {
            renderer_settings::AUTO_RESIDENCY_BYTES = 9u << 20;
            native_residency::RESIDENCY_TEST_BUDGET = c.test_budget;
            // _Exit ends the child at once with the comparison as its exit code. If the statement
            // returned instead, GoogleTest would count the death test as failed.
            std::_Exit(native_residency::residency_budget_bytes() == c.expected ? 0 : 1);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "")
            << c.residency.value_or("unset") << " " << c.d29.value_or("unset");
    }
}

// ---------------------------------------------------------------------------------------------
// Checksum

TEST(ResidencyChecksum, SipHash13WithAZeroKeyOverTheConcatenatedParts) {
    // Python hashes bytes with the same function; PYTHONHASHSEED=0 makes its key zero, and it
    // prints the digest as a signed 64-bit number.
    std::vector<std::uint8_t> long_text;
    // Two rounds of 256 bytes and three more make 515, whose low byte is 515 mod 256 = 3. The
    // rounds hold every byte value, so reading bytes above 127 as negative numbers would change
    // the digest.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 256; ++i) long_text.push_back(static_cast<std::uint8_t>(i));
    for (char ch : std::string_view("xyz")) long_text.push_back(static_cast<std::uint8_t>(ch));
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::int64_t python;
    };
    // The lengths cover the ends a hash over 8-byte words can meet: 1 and 7 bytes leave a partial
    // word, 8 fill one exactly, 31 are three words and 7 bytes over, and 515 are 64 words and 3
    // bytes over.
    const std::vector<Case> cases{
        {text_bytes("a"), 4644417185603328019},
        {text_bytes("abcdefg"), 7904145750247929094},
        {text_bytes("abcdefgh"), 4574395652268504554},
        {text_bytes("quovix spill record, seventeen+"), -6137362194802623435},
        {long_text, -7987470917616804293}, // 515 bytes: only the length's low byte is hashed
    };
    for (const Case& c : cases) {
        const std::span<const std::uint8_t> whole(c.bytes);
        // A span of length 1 over whole is a list with a single part. The digest is unsigned and
        // is reread as signed, because two of the expected numbers are negative.
        EXPECT_EQ(static_cast<std::int64_t>(native_residency::checksum(std::span(&whole, 1))),
                  c.python)
            << c.bytes.size();
        // Every cut into two parts (an empty one included) gives the same digest.
        for (std::size_t cut = 0; cut <= c.bytes.size(); cut += 1 + c.bytes.size() / 9) {
            // The step of 1 + size / 9 tries every cut of the texts up to 8 bytes long and nine
            // cuts of the 515-byte one: 0, 58, and so on to 464. A cut at 58 falls inside an
            // 8-byte word, so the hash has to carry 2 bytes over from one part to the next, past
            // the empty part in the middle.
            const std::array<std::span<const std::uint8_t>, 3> parts{
                whole.first(cut), std::span<const std::uint8_t>{}, whole.subspan(cut)};
            EXPECT_EQ(static_cast<std::int64_t>(native_residency::checksum(parts)), c.python)
                << c.bytes.size() << " cut at " << cut;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Spill file

class SpillFolder : public ::testing::Test {
protected:
    // The process id and the test name keep runs side by side and the tests of one run apart.
    // remove_all comes first because an earlier process with the same id may have left a folder
    // behind; a missing one is no error.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quovix-spill-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // directory_iterator gives entries in no particular order, so the names are sorted to make two
    // listings comparable with ==.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

// The spill file's old fixed name could be taken by anyone first; neither a file nor a symlink of
// that name stops spilling or gets written.
TEST_F(SpillFolder, APreMadeFileOrSymlinkOfTheOldNameIsNeitherUsedNorWritten) {
    const std::string pid = std::to_string(::getpid());
    const fs::path planted = dir_ / ("quovix-native-renderer-" + pid + ".chunks");
    // The planted file starts empty, so a write into it would show as a size above 0. The
    // temporary stream closes at the end of the statement, which puts the file on disk before the
    // next step.
    std::ofstream(planted) << "";
    const fs::path target = dir_ / "victim";
    // The target has known content, so a write that went through the link would be noticed when it
    // is read back below.
    std::ofstream(target) << "keep";
    fs::create_symlink(
        target, dir_ / ("quovix-native-renderer-" + std::to_string(::getpid() + 1) + ".chunks"));
    // Listed after the planting, so the later comparison fails both when a new name appears and
    // when a planted one has gone.
    const auto before = names();

    // Either value of the flag has to give a file with the same properties, so the whole list of
    // checks runs for both.
    for (const bool tmpfile : {true, false}) {
        const auto fd = native_residency::open_spill_file(dir_, tmpfile);
        ASSERT_TRUE(fd) << fd.error().text;
        const std::string record = "spilled bytes";
        // pwrite and pread carry their own offset and leave the file position alone, so the bytes
        // can be read back without a seek.
        ASSERT_EQ(::pwrite(*fd, record.data(), record.size(), 0), ssize_t(record.size()));
        std::string back(record.size(), '\0');
        ASSERT_EQ(::pread(*fd, back.data(), back.size(), 0), ssize_t(back.size()));
        EXPECT_EQ(back, record);
        struct stat info {};
        ASSERT_EQ(::fstat(*fd, &info), 0);
        // The mask drops the file type bits that st_mode also holds; what remains must be read and
        // write for the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << tmpfile;
        // A link count of 0 means that no directory entry leads to the open file. The system frees
        // its space at the last close, also when the process dies, so there is nothing to clean
        // up.
        EXPECT_EQ(info.st_nlink, 0u) << "nameless from the start: " << tmpfile;
        // With close-on-exec set, a program started by this process does not inherit the
        // descriptor.
        EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0) << tmpfile;
        ::close(*fd);
        EXPECT_EQ(names(), before) << "nothing left in the folder: " << tmpfile;
        EXPECT_EQ(fs::file_size(planted), 0u) << tmpfile;
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep") << tmpfile;
    }
}

TEST_F(SpillFolder, AFolderThatCannotHoldTheFileIsAnError) {
    for (const bool tmpfile : {true, false}) {
        // The same call is made twice because a failed attempt must not create the folder, which
        // could let the second one succeed.
        EXPECT_FALSE(native_residency::open_spill_file(dir_ / "missing", tmpfile)) << tmpfile;
        EXPECT_FALSE(native_residency::open_spill_file(dir_ / "missing", tmpfile)) << tmpfile;
    }
}

// Without a spill file (its folder cannot hold one) every write and read gives nothing, and the
// process goes on. The file is opened once per process, so this runs in a fresh one.
TEST(SpillFileDeathTest, WithoutASpillFileWritesAndReadsGiveNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    env_test::ScopedEnv tmpdir("TMPDIR", "/nonexistent/quovix-spill-folder");
    auto run = [] {
        const std::vector<std::uint8_t> bytes{1, 2, 3};
        const std::array<std::span<const std::uint8_t>, 1> parts{bytes};
        // The empty write and the zero-length read are included because both succeed when there is
        // a file, as the SpillFile tests show. Without one they too must report failure and not an
        // offset or an empty result.
        const bool none = !native_residency::spill_write(parts) &&
                          !native_residency::spill_write({}) &&
                          !native_residency::spill_read(0, 0) && !native_residency::spill_file();
        std::_Exit(none ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(SpillFile, ConcurrentWritersGetDisjointRangesThatReadBack) {
    constexpr int WRITERS = 8;
    constexpr int RECORDS = 40;
    struct Written {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    // Sized before the first thread starts and not resized afterwards. Each thread appends only to
    // its own inner list, so the lists need no lock.
    std::vector<std::vector<Written>> written(WRITERS);
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([w, &written] {
            for (int r = 0; r < RECORDS; ++r) {
                // Two parts of lengths that differ per writer and record, filled with the writer.
                std::vector<std::uint8_t> a(1 + (w * 7 + r * 13) % 97, std::uint8_t(w));
                // Writer 3 at record 12 makes 1 + 177 % 97 = 81 bytes of value 3 and 2 bytes of
                // value 112. The first part is never empty, while the second is empty at every
                // fifth record, so an empty part takes part in real writes too. First-part values
                // stay below 8 and second-part values start at 100, so bytes from the wrong part
                // stand out.
                std::vector<std::uint8_t> b(r % 5, std::uint8_t(100 + r));
                const std::array<std::span<const std::uint8_t>, 2> parts{a, b};
                const auto offset = native_residency::spill_write(parts);
                // A failed write just ends this writer. The main thread notices it after the join,
                // because the list is then shorter than RECORDS.
                if (!offset) return;
                // The parts must lie back to back in the file, so the joined bytes are what one
                // read at the returned offset has to give.
                a.insert(a.end(), b.begin(), b.end());
                written[w].push_back({*offset, std::move(a)});
            }
        });
    }
    // Joining makes all the appends visible here; the lists may not be read before it.
    for (auto& t : threads) t.join();

    // Each pair is the start of a record and the position just after its last byte.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& list : written) {
        ASSERT_EQ(list.size(), std::size_t(RECORDS)) << "every write succeeds";
        for (const Written& record : list) {
            ranges.emplace_back(record.offset, record.offset + record.bytes.size());
            EXPECT_EQ(native_residency::spill_read(record.offset, record.bytes.size()),
                      record.bytes);
        }
    }
    // Pairs sort by their start, so comparing each range with the one before it is enough to find
    // an overlap. Ranges that touch are allowed.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        EXPECT_LE(ranges[i - 1].second, ranges[i].first) << "records overlap";
    // At most, not equal: the counter belongs to the process, and other writes may have moved it
    // further.
    EXPECT_LE(ranges.back().second, native_residency::SPILL_NEXT.load());
}

TEST(SpillFile, EmptyWritesReserveNothingAndReadsPastTheEndFail) {
    const std::vector<std::uint8_t> some{9, 8, 7};
    const std::array<std::span<const std::uint8_t>, 1> one{some};
    // Puts three known bytes at the end of the file. The reads at end - 3 depend on this being the
    // latest write, with no other writer running at the same time.
    ASSERT_TRUE(native_residency::spill_write(one));

    const std::uint64_t end = native_residency::SPILL_NEXT.load();
    // An empty write succeeds and returns the current end without moving it, so a caller has to
    // tell this offset apart from a failure by the optional and not by the length.
    EXPECT_EQ(native_residency::spill_write({}), end) << "no parts";
    const std::array<std::span<const std::uint8_t>, 3> empties{};
    EXPECT_EQ(native_residency::spill_write(empties), end) << "only empty parts";
    EXPECT_EQ(native_residency::SPILL_NEXT.load(), end);

    // A read may end exactly at the end of the file, and a read of 0 bytes gives an empty vector,
    // not a failure.
    EXPECT_EQ(native_residency::spill_read(end - 3, 3), some);
    EXPECT_EQ(native_residency::spill_read(end - 3, 0), std::vector<std::uint8_t>{});
    // Four bytes from end - 3 would need one byte beyond the end. The three bytes that exist are
    // not returned as a short result.
    EXPECT_FALSE(native_residency::spill_read(end - 3, 4)) << "ends past the file";
    EXPECT_FALSE(native_residency::spill_read(end + 100, 1));

    // The process's file has no name in the temporary folder.
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    EXPECT_FALSE(
        fs::exists(dir / ("quovix-native-renderer-" + std::to_string(::getpid()) + ".chunks")));
    // This descriptor belongs to the whole process, so it is not closed here, unlike the ones the
    // folder tests open for themselves.
    const auto fd = native_residency::spill_file();
    ASSERT_TRUE(fd);
    struct stat info {};
    ASSERT_EQ(::fstat(*fd, &info), 0);
    EXPECT_EQ(info.st_nlink, 0u);
}

// ---------------------------------------------------------------------------------------------
// Cutting a record

TEST(SpillRecord, ARecordIsCutByItsCountsAndNeverPastItsEnd) {
    using native_residency::IndexFormat;
    // Three 16-bit indices take 6 bytes and are padded to 8, so the next section starts at a
    // multiple of 4; four take 8 and need no padding, nor do 32-bit indices. UINT32_MAX indices of
    // 4 bytes are 17179869180 bytes, which do not fit in 32 bits, so the product has to be formed
    // in 64.
    EXPECT_EQ(native_residency::index_section_bytes(3, IndexFormat::uint16), 8u);
    EXPECT_EQ(native_residency::index_section_bytes(4, IndexFormat::uint16), 8u);
    EXPECT_EQ(native_residency::index_section_bytes(3, IndexFormat::uint32), 12u);
    EXPECT_EQ(native_residency::index_section_bytes(UINT32_MAX, IndexFormat::uint32),
              std::uint64_t{UINT32_MAX} * 4);

    struct Sizes {
        std::size_t vertices, opaque, blended, edges, positions, opaque_instances,
            blended_instances;
    };
    struct Case {
        const char* name;
        SpillRef ref;
        std::size_t record_bytes;
        // Empty where the record must be refused as a whole instead of being cut into the sections
        // that would still fit.
        std::optional<Sizes> sizes;
    };
    // The first record is 40 bytes of vertices, index sections of 8, 4 and 4, and 12 bytes of
    // positions, 68 in all. In the group each instance takes 100 bytes. The record one byte short
    // needs 20 + 8 and has 27. In the wrapping case 8 + (UINT64_MAX - 3) comes out as 4 in 64
    // bits, which would pass as smaller than 16, so a length has to be held against the bytes that
    // remain. The last refused record needs 200 bytes for two blended instances and has 150.
    const std::vector<Case> cases{
        {"batch, 16-bit, odd counts padded",
         {.vertex_bytes = 40,
          .position_bytes = 12,
          .opaque_index_count = 3,
          .blended_index_count = 1,
          .edge_index_count = 2},
         40 + 8 + 4 + 4 + 12,
         Sizes{40, 8, 4, 4, 12, 0, 0}},
        {"batch, 32-bit",
         {.vertex_bytes = 20, .opaque_index_count = 3, .index_format = IndexFormat::uint32},
         20 + 12,
         Sizes{20, 12, 0, 0, 0, 0, 0}},
        {"group with both instance sections",
         {.vertex_bytes = 16,
          .opaque_index_count = 6,
          .edge_index_count = 2,
          .opaque_instance_count = 2,
          .blended_instance_count = 1},
         16 + 12 + 4 + 200 + 100,
         Sizes{16, 12, 0, 4, 0, 200, 100}},
        {"one byte short", {.vertex_bytes = 20, .opaque_index_count = 3}, 20 + 7, std::nullopt},
        {"index counts beyond the record",
         {.vertex_bytes = 4, .opaque_index_count = UINT32_MAX, .index_format = IndexFormat::uint32},
         64,
         std::nullopt},
        {"a table length that would wrap a sum",
         {.vertex_bytes = 8, .position_bytes = UINT64_MAX - 3},
         16,
         std::nullopt},
        {"blended instances with too few bytes after",
         {.vertex_bytes = 4, .opaque_instance_count = 1, .blended_instance_count = 2},
         4 + 100 + 150,
         std::nullopt},
        {"the empty record", {}, 0, Sizes{0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> record(c.record_bytes);
        for (std::size_t i = 0; i < record.size(); ++i) record[i] = std::uint8_t(i);
        // The sections are views into record, as the address check below relies on, so record has
        // to outlive cut.
        const auto cut = native_residency::cut_record(record, c.ref);
        ASSERT_EQ(cut.has_value(), c.sizes.has_value()) << c.name;
        if (!cut) continue;
        // std::tie binds references and needs named values, so the seven sizes are gathered first
        // and then compared at once.
        const Sizes got{cut->vertices.size(),         cut->opaque_indices.size(),
                        cut->blended_indices.size(),  cut->edge_indices.size(),
                        cut->positions.size(),        cut->opaque_instances.size(),
                        cut->blended_instances.size()};
        EXPECT_EQ(std::tie(got.vertices, got.opaque, got.blended, got.edges, got.positions,
                           got.opaque_instances, got.blended_instances),
                  std::tie(c.sizes->vertices, c.sizes->opaque, c.sizes->blended, c.sizes->edges,
                           c.sizes->positions, c.sizes->opaque_instances,
                           c.sizes->blended_instances))
            << c.name;
        // The sections follow one another in order.
        if (!cut->positions.empty()) {
            // Counted back from the end of the record: in the first case 68 - 12 = 56, which is
            // also 40 + 8 + 4 + 4 from the front. Equal sizes alone would not show that a section
            // starts at the wrong place.
            EXPECT_EQ(cut->positions.data(), record.data() + record.size() - c.sizes->positions -
                                                 c.sizes->opaque_instances -
                                                 c.sizes->blended_instances)
                << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Statistics

void nineteen_members_from_the_counters();

// The last pass's figures stay and the maxima only grow, while other suites of this binary run
// residency passes: so this runs in a fresh process, where no pass ran. Exit code 0: every
// expectation held (a failing one is printed by the child).
TEST(ResidencyStatsDeathTest, NineteenMembersInByteOrderFromTheCounters) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failures recorded in the child do not reach the parent's test result, so HasFailure turns
    // them into the exit code, the one thing the parent checks.
    EXPECT_EXIT(
        {
            nineteen_members_from_the_counters();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Takes a snapshot, makes a fixed series of counter calls and takes a second one. Totals are
// compared with the first snapshot, while maxima and the figures of the last pass are compared
// with plain numbers.
void nineteen_members_from_the_counters() {
    const std::uint64_t saved = renderer_settings::AUTO_RESIDENCY_BYTES.load();
    renderer_settings::AUTO_RESIDENCY_BYTES = renderer_settings::INITIAL_AUTO_RESIDENCY_BYTES;
    const nlohmann::json before = native_residency::residency_stats();
    // nlohmann::json keeps object members in a map sorted by key, so this list has to be in byte
    // order as well. The is_sorted check below covers the list itself.
    const std::vector<std::string> keys{"budgetBytes",
                                        "evictedBytes",
                                        "lodPolicy",
                                        "motionSimplified",
                                        "nonresidentEntries",
                                        "proxyInstances",
                                        "proxyRebuilds",
                                        "proxyStyle",
                                        "proxyUploadBytes",
                                        "proxyVertices",
                                        "readBufferedBytes",
                                        "readFailures",
                                        "reloadMaxCpuMs",
                                        "reloadMaxPagesPerUpdate",
                                        "reloadedBytes",
                                        "residentPayloadBytes",
                                        "scope",
                                        "unavailableEntries",
                                        "warmDetailBytes"};
    std::vector<std::string> got;
    for (const auto& [key, value] : before.items()) got.push_back(key);
    EXPECT_EQ(got, keys);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    const std::string text = before.dump();
    // Position 1 is right behind the opening brace, so this is the first member. 536870912 is 512
    // × 1048576, and the comma in the search text makes sure that the number ends there.
    EXPECT_EQ(text.find("\"budgetBytes\":536870912,"), 1u) << text;
    // Checked in the text because a comparison of JSON values treats 0 and 0.0 as equal; only the
    // dump shows that the member is a floating-point number.
    EXPECT_NE(text.find("\"reloadMaxCpuMs\":0.0,"), std::string::npos) << "a float";
    EXPECT_EQ(before["lodPolicy"], "simplified-levels");
    EXPECT_EQ(before["motionSimplified"], false);
    EXPECT_EQ(before["proxyStyle"], "none");
    EXPECT_EQ(before["scope"], "IFC detail, position tables, instance buffers, pinned point "
                               "payload; effects/caps/helpers/driver heaps separate");
    for (const char* key : {"nonresidentEntries", "readBufferedBytes", "residentPayloadBytes",
                            "unavailableEntries", "warmDetailBytes", "proxyInstances",
                            "proxyRebuilds", "proxyUploadBytes", "proxyVertices"})
        EXPECT_EQ(before[key], 0u) << key;

    // A pass's figures and counters; a shorter reload step later does not lower the maximum, and
    // a step that reloaded nothing does not count its time.
    using std::chrono::microseconds;
    native_residency::publish_pass(
        {.resident_payload = 11, .nonresident = 2, .unavailable = 1, .read_buffered = 5});
    native_residency::WARM_DETAIL_BYTES = 7;
    native_residency::note_eviction(100);
    native_residency::note_reload(60);
    // 60 is already counted, so a plain sum would wrap around to 59. The total has to stop at
    // UINT64_MAX.
    native_residency::note_reload(UINT64_MAX);
    native_residency::note_read_failure();
    // 2345 microseconds are the 2.345 ms expected below. The next step, with 1 page and 0.1 ms, is
    // below both maxima and changes neither.
    native_residency::note_reload_step(3, microseconds(2345));
    native_residency::note_reload_step(1, microseconds(100));
    // At 999.999 ms this would be by far the longest step, so the maximum of 2.345 shows that a
    // step with 0 pages is left out.
    native_residency::note_reload_step(0, microseconds(999'999));
    const nlohmann::json after = native_residency::residency_stats();
    EXPECT_DOUBLE_EQ(after["reloadMaxCpuMs"].get<double>(), 2.345);
    EXPECT_EQ(after["reloadMaxPagesPerUpdate"], 3u);
    EXPECT_EQ(after["reloadedBytes"], UINT64_MAX) << "saturates";
    EXPECT_EQ(after["evictedBytes"], before["evictedBytes"].get<std::uint64_t>() + 100);
    EXPECT_EQ(after["readFailures"], before["readFailures"].get<std::uint64_t>() + 1);
    EXPECT_EQ(after["residentPayloadBytes"], 11u);
    EXPECT_EQ(after["nonresidentEntries"], 2u);
    EXPECT_EQ(after["unavailableEntries"], 1u);
    EXPECT_EQ(after["readBufferedBytes"], 5u);
    EXPECT_EQ(after["warmDetailBytes"], 7u);

    // The pass figures, the warm bytes and the automatic budget are put back. The totals and
    // maxima keep what was added here, which the child process takes with it when it ends.
    native_residency::publish_pass({});
    native_residency::WARM_DETAIL_BYTES = 0;
    renderer_settings::AUTO_RESIDENCY_BYTES = saved;
}

} // namespace
} // namespace quovix
