// The native geometry cache's directory: its root, the working set, pruning against the budget
// set through the settings command, the removal of abandoned and legacy files, clearing and the
// usage figures, all in a folder of the test's own.
#include "../support/env_support.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "state/renderer_settings/caches.hpp"
#include "../support/renderer_settings_commands_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quovix::renderer_settings_test {
namespace {

namespace fs = std::filesystem;
namespace ngc = native_geometry_cache;
using env_test::ScopedEnv;

constexpr std::uint64_t MIB = 1ull << 20;
constexpr std::int64_t DAY = 86'400;

// 32 lowercase hex digits made from `n`, and the entry name of that key.
std::string key(int n) {
    // Thirty-two digits and the terminating null fill the 33 bytes exactly, so key(10) is thirty
    // zeros followed by "0a".
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}
std::string entry(int n) {
    return key(n) + ".ngc";
}

timespec now_time() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// Sets the file's (or the link's own) modification time to now + `offset` seconds.
void set_age(const fs::path& path, std::int64_t offset) {
    timespec t = now_time();
    // Only whole seconds move and the nanoseconds stay as read, so an age such as 2,592,001
    // seconds is set exactly, without rounding.
    t.tv_sec += offset;
    const timespec times[2] = {t, t};
    // The assertion returns from this helper only, so a test carries on after a failure here, with
    // the failure recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A file of `size` bytes that takes no room (sparse), starting with `head`.
void make_file(const fs::path& path, std::uint64_t size, std::string_view head = "QVXNGC04",
               std::int64_t offset = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Extending with ftruncate leaves a hole, so a file of 900 MiB reports its full size while the
    // disk holds little more than the head. The maximum keeps a small `size` from cutting the
    // head: size 0 with an eight-byte head still gives eight bytes.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(std::max<std::uint64_t>(size, head.size()))), 0);
    ::close(fd);
    // This has to come last, because the write and the resize both set the modification time to
    // the present and would undo the offset.
    set_age(path, offset);
}

// The id of a process that existed and is gone: a child already waited for.
std::uint32_t dead_pid() {
    const pid_t child = ::fork();
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent, which could otherwise print test output twice.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Until it is waited for, an ended child still holds its process id as a zombie and could pass
    // for alive, so the id is returned only after waitpid.
    return static_cast<std::uint32_t>(child);
}

// Gives each test an empty cache folder inside the temporary folder of the settings fixture, and
// points the cache to it through the environment. Tests place files there with chosen ages, sizes
// and heads, mark some as protected under a model number, run one of the cache's operations and
// then look at which names are left.
class CacheDirectory : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
        // This must be the same path that `cache_dir_` puts in the environment, or the tests would
        // place files where the cache doesn't look.
        root_ = dir_.path() / "cache";
        fs::create_directories(root_);
        ::setenv("QUOVIX_NATIVE_RENDERER", "1", 1);  // restored by the settings fixture
        renderer_settings::set_caches(std::nullopt); // the program's own caches
        // Several tests compare the whole protected set or absolute counter values, so they need
        // this process-wide state to start afresh. It is reset again in TearDown to leave nothing
        // for the next test.
        ngc::testing::reset();
    }
    void TearDown() override {
        ngc::testing::reset();
        // The log lies in the fixture's folder, so logging is detached before the base class tears
        // down.
        logging::uninstall();
        Commands::TearDown();
    }

    // The budget goes through the real command, whose reply is the JSON text "null" on success.
    // Since the command also prunes, the moment of the call matters: files already in the folder
    // can be deleted by it.
    void set_budget(std::uint32_t gib) {
        auto c = call("renderer_geometry_cache_set", {{"gib", gib}});
        ASSERT_EQ(c->reply.text, "null");
    }
    bool exists(const std::string& name) const {
        std::error_code ec;
        // symlink_status looks at the name itself, so a link counts as existing even when its
        // target is gone. The error_code overload reports a missing file through its type instead
        // of throwing.
        return fs::symlink_status(root_ / name, ec).type() != fs::file_type::not_found;
    }
    void start_log() { ASSERT_TRUE(logging::install(dir_.path() / "logs")); }
    std::string log_text() {
        // Lines still buffered would be missing from the file, so they are flushed before it is
        // read.
        logging::flush();
        return read_file(logging::file());
    }

    fs::path root_;
    // Initialized after the base class, so `dir_` already exists, and before SetUp runs. The
    // folder itself is created only in SetUp.
    ScopedEnv cache_dir_{"QUOVIX_NATIVE_TEST_CACHE_DIR", (dir_.path() / "cache").string()};
};

TEST_F(CacheDirectory, ABudgetBelowTheTotalDeletesTheOldestFileOnly) {
    make_file(root_ / entry(1), 400 * MIB, "QVXNGC04", -3 * 3600);
    make_file(root_ / entry(2), 400 * MIB, "QVXNGC04", -2 * 3600);
    make_file(root_ / entry(3), 400 * MIB, "QVXNGC04", -1 * 3600);
    // The settings command prunes at once: 1,200 MiB over 1 GiB.
    set_budget(1);
    EXPECT_FALSE(exists(entry(1)));
    EXPECT_TRUE(exists(entry(2)));
    EXPECT_TRUE(exists(entry(3)));
    // Deleting one file is enough: 1,200 - 400 = 800 MiB, which is under 1,024 MiB, so pruning
    // must stop there. The figure also shows that usage adds up file sizes, not the disk blocks of
    // these sparse files.
    EXPECT_EQ(ngc::dir_usage().bytes, 800 * MIB);
}

TEST_F(CacheDirectory, WithinTheBudgetOnlyUnprotectedFilesOlderThanThirtyDaysGo) {
    struct Case {
        int n;
        std::int64_t offset; // seconds from now
        bool is_protected;
        bool stays;
    };
    const std::vector<Case> cases = {
        {1, -2'592'000, false, true},  // exactly thirty days
        {2, -2'592'001, false, false}, // one second more
        {3, 400 * DAY, false, true},   // modified in the future
        {4, -40 * DAY, true, true},    // in use by a loaded model
        {5, -40 * DAY, false, false},  {6, -60, false, true},
    };
    for (const Case& c : cases) {
        make_file(root_ / entry(c.n), 1000, "QVXNGC04", c.offset);
        // The case number serves as both the file's key and the model's id, so each protected file
        // belongs to a model of its own.
        if (c.is_protected) ngc::protect(static_cast<std::uint32_t>(c.n), root_ / entry(c.n));
    }
    ngc::prune_shared_budget(); // the default budget of 16 GiB holds them all
    for (const Case& c : cases) EXPECT_EQ(exists(entry(c.n)), c.stays) << "case " << c.n;
}

TEST_F(CacheDirectory, OverTheBudgetProtectedFilesGoTooAfterAWarning) {
    start_log();
    // Set while the folder is still empty, so that the command's own pruning deletes nothing and
    // the later call meets all three files with their protection in place.
    set_budget(1);
    make_file(root_ / entry(1), 768 * MIB, "QVXNGC04", -7200);
    make_file(root_ / entry(2), 768 * MIB, "QVXNGC04", -3600);
    // The unprotected file is the newest and holds only 10 bytes. Its removal shows that
    // protection outranks age, and as 1,536 MiB still exceed the budget, pruning has to go on to
    // the protected files.
    make_file(root_ / entry(3), 10, "QVXNGC04", -60);
    ngc::protect(1, root_ / entry(1));
    ngc::protect(2, root_ / entry(2));
    ngc::prune_shared_budget();
    // The unprotected file goes first, then the older protected one, until 768 MiB remain.
    EXPECT_FALSE(exists(entry(3)));
    EXPECT_FALSE(exists(entry(1)));
    EXPECT_TRUE(exists(entry(2)));
    // The two protected files make 2 x 768 = 1,536 MiB, which is the 1.50 GiB in the message.
    EXPECT_NE(log_text().find("native cache: working set needs 1.50 GiB, budget 1.00 GiB; "
                              "increase cache budget to retain open models"),
              std::string::npos)
        << log_text();
}

TEST_F(CacheDirectory, OnlyPendingFilesOfProcessesThatAreGoneAreAbandoned) {
    const std::string dead = std::to_string(dead_pid());
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool stays;
    };
    // A name is taken as a pending file only in the form process id, dot, number, ".pending", with
    // plain digits in both places. Signs, missing or extra parts and other endings leave the file
    // alone even where the process is gone, because it may belong to something else.
    std::vector<Case> cases = {
        {dead + ".3.pending", false},
        {self + ".3.pending", true}, // this process is alive
        {"0.3.pending", true},
        {"x.3.pending", true},
        {"12.pending", true},
        {"12.3.4.pending", true},
        {"+" + dead + ".3.pending", true},
        {dead + ".+3.pending", true},
        {dead + "..pending", true},
        {"4294967296.3.pending", true}, // beyond a process id
        {dead + ".3.pendingx", true},
        {dead + ".3", true},
    };
    // Process 12 exists in some containers: its file is only checked where it does not.
    if (!fs::exists("/proc/12")) cases.push_back({"12.3.pending", false});
    for (const Case& c : cases) make_file(root_ / c.name, 10);
    // The name matches and the process is gone, yet it must stay: only files are removed, not
    // folders.
    fs::create_directory(root_ / (dead + ".4.pending")); // a folder of that name
    ngc::prune_abandoned(root_);
    for (const Case& c : cases) EXPECT_EQ(exists(c.name), c.stays) << c.name;
    EXPECT_TRUE(exists(dead + ".4.pending"));
}

TEST_F(CacheDirectory, StartUpCleanupRemovesEntriesOfOlderFormats) {
    start_log();
    const std::string dead = std::to_string(dead_pid());
    struct Case {
        std::string name;
        std::string head;
        bool stays;
    };
    // Removal as a legacy entry needs a valid entry name, one of the older eight-byte heads and no
    // protection. Each row that stays breaks at least one of these. The last row has the current
    // head and still goes, because the same call also removes abandoned pending files.
    const std::vector<Case> cases = {
        {entry(1), "QVXNGC02", false},
        {entry(2), "QVXNGC01", false},
        {entry(3), "QVXNGC03", false},
        {entry(4), "QVXNGC04", true},
        {entry(5), "QVXNGC0", true}, // shorter than a magic
        {entry(6), "PNG-data", true},
        {entry(7), "QVXNGC02", true}, // protected
        {"notes.ngc", "QVXNGC02", true},
        {key(8) + ".spc", "QVXNGC02", true},
        {dead + ".1.pending", "QVXNGC04", false},
    };
    for (const Case& c : cases) {
        const int fd = ::open((root_ / c.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The file holds nothing but its head, so the "QVXNGC0" case is seven bytes long and a
        // read of eight comes up short.
        ASSERT_EQ(::write(fd, c.head.data(), c.head.size()), static_cast<ssize_t>(c.head.size()));
        ::close(fd);
    }
    ngc::protect(7, root_ / entry(7));
    ngc::cleanup_abandoned_current();
    for (const Case& c : cases) EXPECT_EQ(exists(c.name), c.stays) << c.name;
    EXPECT_NE(log_text().find("native geometry cache: removed legacy entry " +
                              (root_ / entry(1)).string()),
              std::string::npos);
}

TEST_F(CacheDirectory, ClearingKeepsOpenModelsLiveWritersAndForeignFiles) {
    const std::string self = std::to_string(::getpid());
    const std::string dead = std::to_string(dead_pid());
    // The near misses differ from an entry in one point each: key(4) has its ending in capitals
    // and key(5) lacks its first digit, leaving 31.
    for (const std::string& name :
         {entry(1), entry(2), entry(3), std::string("notes.ngc"), std::string("keep.txt"),
          key(4) + ".NGC", key(5).substr(1) + ".ngc", self + ".9.pending", dead + ".9.pending"})
        make_file(root_ / name, 100);
    ngc::protect(3, root_ / entry(3));
    renderer_settings::renderer_geometry_cache_clear(shell_.app(), std::nullopt);
    EXPECT_FALSE(exists(entry(1)));
    EXPECT_FALSE(exists(entry(2)));
    EXPECT_FALSE(exists(dead + ".9.pending"));
    for (const std::string& name :
         {entry(3), std::string("notes.ngc"), std::string("keep.txt"), key(4) + ".NGC",
          key(5).substr(1) + ".ngc", self + ".9.pending"})
        EXPECT_TRUE(exists(name)) << name;
    // Of the six files left, only entry(3) has a valid entry name, so the published figure is 1.
    EXPECT_EQ((*published())["geometryCacheUsage"]["ifcEntries"], 1);
}

TEST_F(CacheDirectory, LinksNamedLikeEntriesAreNeitherFollowedNorDeleted) {
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    // By age, size and head this target would qualify for removal if the link were followed: it is
    // past thirty days, has an older format, and its 900 MiB with the 200 MiB below exceed 1 GiB.
    make_file(outside / entry(1), 900 * MIB, "QVXNGC02", -60 * DAY);
    fs::create_symlink(outside / entry(1), root_ / entry(1));
    fs::create_symlink(outside / entry(1), root_ / (std::to_string(dead_pid()) + ".1.pending"));
    // Ages the link itself, which was created just now, so that a recent time can't be what spares
    // it.
    set_age(root_ / entry(1), -60 * DAY);
    make_file(root_ / entry(2), 200 * MIB, "QVXNGC04", -60);

    EXPECT_EQ(ngc::dir_usage().entries, 1u) << "the link is not counted";
    EXPECT_EQ(ngc::dir_usage().bytes, 200 * MIB);
    // The three calls try every way of deleting in turn: pruning by age and budget, start-up
    // cleanup and clearing.
    set_budget(1);
    ngc::cleanup_abandoned_current();
    ngc::clear_current();
    EXPECT_TRUE(exists(entry(1)));
    EXPECT_TRUE(fs::is_symlink(root_ / entry(1)));
    EXPECT_TRUE(fs::exists(outside / entry(1)));
    // Size and head are both checked, since a write through the link could leave the file in place
    // but changed.
    EXPECT_EQ(fs::file_size(outside / entry(1)), 900 * MIB);
    std::string head(8, '\0');
    std::ifstream(outside / entry(1), std::ios::binary).read(head.data(), 8);
    EXPECT_EQ(head, "QVXNGC02");
    EXPECT_FALSE(exists(entry(2))) << "the regular entry beside them is cleared";
}

TEST_F(CacheDirectory, TheWorkingSetKeepsTheLargestSizeOfEachPath) {
    make_file(root_ / entry(1), 300);
    make_file(root_ / entry(2), 50);
    ngc::protect(1, root_ / entry(1));
    // Models 1 and 2 share a file, which appears once in the set and is not added up to 600.
    ngc::protect(2, root_ / entry(1));
    ngc::protect(3, root_ / entry(9)); // not written yet: size 0
    EXPECT_EQ(ngc::protected_entries(),
              (std::map<fs::path, std::uint64_t>{{root_ / entry(1), 300}, {root_ / entry(9), 0}}));

    make_file(root_ / entry(9), 700);
    // The doubled slash must compare equal to the path given to protect, so the size of model 3's
    // file goes from 0 to 700.
    ngc::refresh_protected_size(3, fs::path(root_.string() + "//" + entry(9))); // the same path
    // The file grows on disk, but no refresh names it for a model that holds it, so the set goes
    // on reporting the recorded 300. Sizes are taken at protect or refresh, not when the set is
    // read.
    make_file(root_ / entry(1), 900);
    ngc::refresh_protected_size(2, root_ / entry(2)); // model 2 names another path: unchanged
    ngc::protect(1, root_ / entry(2));                // model 1 moves to another file
    EXPECT_EQ(ngc::protected_entries(),
              (std::map<fs::path, std::uint64_t>{
                  {root_ / entry(1), 300}, {root_ / entry(2), 50}, {root_ / entry(9), 700}}));
    // Model 1 has moved away, so model 2 was the last to hold entry(1) and the path leaves the
    // set. Releasing the unknown model 42 changes nothing.
    ngc::release(2);
    ngc::release(42);
    EXPECT_EQ(ngc::protected_entries(),
              (std::map<fs::path, std::uint64_t>{{root_ / entry(2), 50}, {root_ / entry(9), 700}}));
}

TEST_F(CacheDirectory, UsageCountsEntriesOnlyAndReachesTheSettingsReply) {
    make_file(root_ / entry(1), 1000);
    make_file(root_ / entry(2), 24);
    make_file(root_ / "notes.ngc", 5000);
    make_file(root_ / "1.2.pending", 5000);
    // A folder with a valid entry name must not be counted either, so the totals come from the
    // first two files: 1000 + 24 = 1024 bytes in 2 entries.
    fs::create_directory(root_ / entry(3));
    ngc::protect(1, root_ / entry(1));
    ngc::CACHE_HITS += 2;
    ngc::CACHE_MISSES += 3;
    ngc::CACHE_SEALED += 1;
    const ngc::DirUsage u = ngc::dir_usage();
    EXPECT_EQ(u.bytes, 1024u);
    EXPECT_EQ(u.entries, 2u);
    EXPECT_EQ(u.protected_bytes, 1000u);
    EXPECT_EQ(std::tuple(u.hits, u.misses, u.sealed), std::tuple(2u, 3u, 1u));
    const Json usage = current_reply()["geometryCacheUsage"];
    EXPECT_EQ(usage["ifcBytes"], 1024);
    EXPECT_EQ(usage["ifcEntries"], 2);
}

TEST_F(CacheDirectory, TouchMakesAFileRecentWithoutCreatingOrTruncatingIt) {
    make_file(root_ / entry(1), 4096, "QVXNGC04", -40 * DAY);
    ngc::touch(root_ / entry(1));
    // This file doesn't exist, and touching it must not bring it into being as an empty entry.
    ngc::touch(root_ / entry(2));
    EXPECT_FALSE(exists(entry(2)));
    EXPECT_EQ(fs::file_size(root_ / entry(1)), 4096u);
    // At forty days the file would have gone here, as the limit is thirty even within the budget,
    // so its survival proves the new time.
    ngc::prune_shared_budget();
    EXPECT_TRUE(exists(entry(1))) << "recent again";
}

TEST_F(CacheDirectory, NoDirectoryMeansNothingToDoAndZeroUsage) {
    // Overrides the fixture's value for this test with a path that is never created.
    ScopedEnv gone("QUOVIX_NATIVE_TEST_CACHE_DIR", (dir_.path() / "absent").string());
    ngc::CACHE_MISSES += 1;
    ngc::prune_shared_budget();
    ngc::cleanup_abandoned_current();
    ngc::clear_current();
    EXPECT_FALSE(fs::exists(dir_.path() / "absent")) << "nothing creates it";
    const ngc::DirUsage u = ngc::dir_usage();
    // The miss is still reported, as the counters live in memory and don't depend on the folder.
    EXPECT_EQ(std::tuple(u.bytes, u.entries, u.misses), std::tuple(0u, 0u, 1u));
}

TEST(NativeGeometryCacheRoot, FollowsTheCacheHomeAndTheTestFolderWins) {
    // An unset variable is nullopt and an empty one is "", which are different inputs that must
    // lead to the same fallback.
    struct Case {
        std::optional<std::string> renderer, test_dir, cache_home, home;
        std::optional<fs::path> root;
    };
    const fs::path tail = fs::path("org.quovix.Desktop") / "native-geometry";
    // The test folder counts only when the renderer variable is "1" and the folder isn't empty,
    // and it may be relative. The cache home must be absolute, otherwise ".cache" under the home
    // folder is used. With neither usable there is no root at all.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "/xdg/cache", "/home/u", "/xdg/cache" / tail},
        {std::nullopt, std::nullopt, "relative/cache", "/home/u", "/home/u/.cache" / tail},
        {std::nullopt, std::nullopt, std::nullopt, "/home/u", "/home/u/.cache" / tail},
        {std::nullopt, std::nullopt, "", "/home/u", "/home/u/.cache" / tail},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, "relative", "", std::nullopt},
        {"1", "/t/cache", "/xdg/cache", "/home/u", fs::path("/t/cache")},
        {"1", "rel/cache", std::nullopt, std::nullopt, fs::path("rel/cache")},
        {"1", "", "/xdg/cache", "/home/u", "/xdg/cache" / tail},
        {"0", "/t/cache", "/xdg/cache", "/home/u", "/xdg/cache" / tail},
        {std::nullopt, "/t/cache", std::nullopt, "/home/u", "/home/u/.cache" / tail},
    };
    for (const Case& c : cases) {
        // All four variables are set or cleared in each round, so the environment of whoever runs
        // the tests can't affect the result.
        ScopedEnv renderer("QUOVIX_NATIVE_RENDERER", c.renderer);
        ScopedEnv test_dir("QUOVIX_NATIVE_TEST_CACHE_DIR", c.test_dir);
        ScopedEnv cache_home("XDG_CACHE_HOME", c.cache_home);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(ngc::root(), c.root)
            << c.cache_home.value_or("(unset)") << " " << c.test_dir.value_or("(unset)");
    }
}

TEST(NativeGeometryCacheNames, OnlyTheCachesOwnFormsCount) {
    struct Case {
        std::string name;
        bool ngc_entry;
        std::optional<std::uint32_t> pid;
    };
    // The entry rows vary letter case, length (31 and 33 digits), a digit outside hex and the
    // ending. The pending rows probe the limits: 4294967295 is the largest 32-bit id and
    // 18446744073709551615 the largest 64-bit number, while one more in the second place is
    // refused. Leading zeros are allowed, so "007" gives 7.
    const std::vector<Case> cases = {
        {"0123456789abcdef0123456789abcdef.ngc", true, std::nullopt},
        {"0123456789ABCDEF0123456789abcdef.ngc", false, std::nullopt},
        {"0123456789abcdef0123456789abcde.ngc", false, std::nullopt},
        {"0123456789abcdef0123456789abcdef0.ngc", false, std::nullopt},
        {"0123456789abcdeg0123456789abcdef.ngc", false, std::nullopt},
        {"0123456789abcdef0123456789abcdef.ngc.pending", false, std::nullopt},
        {"0123456789abcdef0123456789abcdef.spc", false, std::nullopt},
        {"12.3.pending", false, 12},
        {"4294967295.18446744073709551615.pending", false, 4294967295u},
        {"1.18446744073709551616.pending", false, std::nullopt},
        {"007.0.pending", false, 7},
        {".3.pending", false, std::nullopt},
        {"12.3.PENDING", false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ngc::is_entry_name(c.name, "ngc"), c.ngc_entry) << c.name;
        EXPECT_EQ(ngc::pending_pid(c.name), c.pid) << c.name;
    }
    // The ending is the caller's choice: the same kind of name that fails above when "ngc" is
    // asked for passes with "spc".
    EXPECT_TRUE(ngc::is_entry_name("0123456789abcdef0123456789abcdef.spc", "spc"));
}

TEST(NativeGeometryCacheLiveness, OnlyAProcessThatIsGoneCountsAsDead) {
    EXPECT_TRUE(ngc::process_may_be_alive(static_cast<std::uint32_t>(::getpid())));
    // An ordinary user may not signal process 1, and such a refusal must not be taken to mean that
    // the process is gone.
    EXPECT_TRUE(ngc::process_may_be_alive(1));
    EXPECT_FALSE(ngc::process_may_be_alive(dead_pid()));
}

} // namespace
} // namespace quovix::renderer_settings_test
