// Clearing the scan replay folder and its start-up cleanup, under the geometry cache's prune
// lock and with its removal rules: files of loaded scans and of live writers stay.
#include "../support/env_support.hpp"
#include "../support/scan_cache_support.hpp"
#include "models/native_scan_cache/store.hpp"
#include "viewer/native_geometry_cache/directory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quovix::scan_cache_test {
namespace {

namespace fs = std::filesystem;
using env_test::ScopedEnv;

// Each test gets a fresh folder, with the store's hooks wired to the geometry cache's own lock and
// removal functions. dir_ has to stay declared before test_dir_, whose initializer reads its path.
class ScanUpkeep : public ::testing::Test {
protected:
    void SetUp() override {
        sc::testing::reset();
        sc::set_prune_hooks({.lock = &native_geometry_cache::PRUNE_LOCK,
                             .prune_abandoned = native_geometry_cache::prune_abandoned,
                             .clear_except = native_geometry_cache::clear_except});
        fs::create_directories(scans());
    }
    void TearDown() override {
        // The hooks are set through a free function and would outlive the fixture, so an empty set
        // is put back.
        sc::set_prune_hooks({});
        sc::testing::reset();
    }
    fs::path scans() const { return dir_.path() / "scans"; }
    // Every file holds the same 16 bytes; the tests look at nothing but whether the name survives.
    fs::path file(const std::string& name) {
        write_bytes(scans() / name, Bytes(16, 1));
        return scans() / name;
    }

    TempDir dir_;
    ScopedEnv renderer_{"QUOVIX_NATIVE_RENDERER", "1"};
    ScopedEnv test_dir_{"QUOVIX_NATIVE_TEST_CACHE_DIR", dir_.path().string()};
};

const std::string KEY_A = "0123456789abcdef0123456789abcdef";
const std::string KEY_B = "fedcba9876543210fedcba9876543210";

TEST_F(ScanUpkeep, ClearKeepsFilesInUseAndLiveWriters) {
    const fs::path in_use = file(KEY_A + ".spc");
    const fs::path unused = file(KEY_B + ".spc");
    // A pending name begins with its writer's process id. This process is certainly running,
    // whereas 4000000000 lies above any id Linux hands out and so counts as dead.
    const fs::path live = file(std::to_string(::getpid()) + ".7.pending");
    const fs::path dead = file("4000000000.1.pending");
    const fs::path foreign = file("notes.txt");
    sc::protect(3, in_use);
    sc::clear_current();
    EXPECT_TRUE(fs::exists(in_use));
    EXPECT_FALSE(fs::exists(unused));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(foreign)); // only the cache's own names go
    sc::release(3);
    // With number 3 released nothing holds the first entry any more, so the same call now removes
    // it.
    sc::clear_current();
    EXPECT_FALSE(fs::exists(in_use));
}

TEST_F(ScanUpkeep, CleanupRemovesOnlyAbandonedPendingFiles) {
    const fs::path entry = file(KEY_A + ".spc");
    const fs::path live = file(std::to_string(::getpid()) + ".2.pending");
    const fs::path dead = file("4000000000.9.pending");
    sc::cleanup_abandoned_current();
    // Unlike a clear, the cleanup leaves a finished entry alone even though nothing protects it.
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_FALSE(fs::exists(dead));
}

TEST_F(ScanUpkeep, WithoutTheHooksNothingIsRemoved) {
    sc::set_prune_hooks({});
    const fs::path unused = file(KEY_B + ".spc");
    // The same unprotected entry goes in the first test, so its survival here shows that removal
    // runs through the hooks.
    sc::clear_current();
    EXPECT_TRUE(fs::exists(unused));
}

} // namespace
} // namespace quovix::scan_cache_test
