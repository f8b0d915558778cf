// The load pipeline's memory guard and the readings under it: the policy from /proc fixture
// files, the admission decisions and their texts, the estimator, the percentile, the video
// memory reading and the memory sampler with its brake.
#include "base/logging/logging.hpp"
#include "app/seams/record.hpp"
#include "viewer/native_renderer/device/init.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/memory.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/notice_hub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <vector>

using namespace quovix;
using namespace quovix::native_renderer;
using namespace quovix::native_renderer::load;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB_KB = 1048576; // a GiB in the kB of /proc/meminfo

// A /proc/meminfo with the figures in MiB (swap 0 unless given); a missing one is left out.
std::string meminfo(std::optional<std::uint64_t> total_mb, std::optional<std::uint64_t> avail_mb,
                    std::uint64_t swap_total_mb = 0, std::uint64_t swap_free_mb = 0) {
    std::string text;
    if (total_mb) text += "MemTotal:       " + std::to_string(*total_mb * 1024) + " kB\n";
    text += "MemFree:          123456 kB\n";
    if (avail_mb) text += "MemAvailable:   " + std::to_string(*avail_mb * 1024) + " kB\n";
    text += "SwapTotal:      " + std::to_string(swap_total_mb * 1024) + " kB\n";
    text += "SwapFree:       " + std::to_string(swap_free_mb * 1024) + " kB\n";
    return text;
}

std::string fixed0(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.0f", v);
    return b;
}

class NativeLoadGuard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        fs::create_directories(root_.path() / "self");
        set_machine(meminfo(16 * 1024, 12 * 1024));
        set_resident_pages(25);
        load::testing::set_proc_root(root_.path());
        load::testing::reset_guard();
        load::testing::reset_estimator();
        load::testing::set_wait_scale(0.02);
        native_renderer::testing::reset_load_state();
        seams::reset();
        clear_probe();
        unsetenv(std::string(GUARD_ENV).c_str());
        unsetenv(std::string(RESERVE_ENV).c_str());
    }
    void TearDown() override {
        load::testing::fail_sampler_spawn(false);
        load::testing::set_proc_root({});
        load::testing::reset_guard();
        load::testing::reset_estimator();
        native_renderer::testing::reset_load_state();
        seams::reset();
        clear_probe();
        unsetenv(std::string(GUARD_ENV).c_str());
        unsetenv(std::string(RESERVE_ENV).c_str());
    }

    // Written whole and renamed into place, so a sampler running meanwhile never reads half.
    void put(const fs::path& path, const std::string& text) {
        const fs::path temp = path.string() + ".new";
        saves_test::write_file(temp, text);
        fs::rename(temp, path);
    }
    void set_machine(const std::string& text) { put(root_ / "meminfo", text); }
    void set_resident_pages(std::uint64_t pages) {
        put(root_.path() / "self" / "statm", "1000 " + std::to_string(pages) + " 10 1 0 50 0\n");
    }
    static void clear_probe() {
        std::lock_guard lock(VRAM_PROBE.mutex);
        VRAM_PROBE.probe.reset();
    }
    static void set_probe(std::function<std::optional<VramHeapSums>()> query) {
        std::lock_guard lock(VRAM_PROBE.mutex);
        VRAM_PROBE.probe = VramProbe{0, 0, std::move(query)};
    }
    // A driver reporting one device-local heap (and one host heap that never counts).
    static void set_heap(std::uint64_t size, std::uint64_t budget, std::uint64_t usage) {
        set_probe([=]() -> std::optional<VramHeapSums> {
            std::vector<gpu::MemoryHeap> heaps(2);
            heaps[0] = {.size = size, .budget = budget, .usage = usage, .device_local = true};
            heaps[1] = {.size = 64 * 1024 * MiB, .budget = 0, .usage = 0, .device_local = false};
            const init::VideoMemory m = init::video_memory(heaps);
            return VramHeapSums{m.total, m.budget, m.in_use};
        });
    }
    static AdmissionRequest request(double file_mb, std::string name = "house.ifc") {
        AdmissionRequest r;
        r.order = 1;
        r.name = name;
        r.path = "/models/" + name;
        r.file_mb = file_mb;
        r.prediction = predict_model(file_mb, estimator().rates(), false);
        return r;
    }

    saves_test::ScratchDir root_;
};

// ---- policy and brake -----------------------------------------------------------------------

TEST_F(NativeLoadGuard, ThePolicyAndTheBrakeFollowTheMachinesTotal) {
    struct Case {
        const char* what;
        std::string meminfo;
        double reserve, brake;
    };
    const Case cases[] = {
        {"16 GiB without swap", meminfo(16 * 1024, 8 * 1024), 1638.4, 491.52},
        {"64 GiB", meminfo(64 * 1024, 8 * 1024), 4096.0, 1536.0},
        {"4 GiB without swap", meminfo(4 * 1024, 2 * 1024), 512.0, 256.0},
        {"8 GiB with 8 GiB swap", meminfo(8 * 1024, 2 * 1024, 8 * 1024, 8 * 1024), 1638.4, 491.52},
        {"no totals", meminfo(std::nullopt, 2 * 1024), 4096.0, 1536.0},
        {"unreadable", "", 4096.0, 1536.0},
    };
    for (const Case& c : cases) {
        if (c.meminfo.empty())
            fs::remove(root_ / "meminfo");
        else
            set_machine(c.meminfo);
        const memory::MemoryStatus status = read_memory_status();
        const GuardPolicy p = policy_from(status, std::nullopt, std::nullopt);
        EXPECT_DOUBLE_EQ(p.commit_reserve_mb, c.reserve) << c.what;
        EXPECT_DOUBLE_EQ(p.vram_reserve_mb, 512.0) << c.what;
        EXPECT_DOUBLE_EQ(brake_threshold_mb(status), c.brake) << c.what;
    }
    // The log prints the 16 GiB machine's figures rounded.
    set_machine(meminfo(16 * 1024, 8 * 1024));
    const memory::MemoryStatus status = read_memory_status();
    EXPECT_EQ(policy_line(policy_from(status, std::nullopt, std::nullopt), status),
              "native guard policy: commit reserve 1638 MB, VRAM reserve 512 MB, commit brake "
              "492 MB; commit limit 16384 MB, RAM 16384 MB, pagefile growth 0 MB");
    EXPECT_EQ(brake_threshold_bytes(status, true), std::uint64_t(491.52 * MiB));
    EXPECT_EQ(brake_threshold_bytes(status, false), 0u);
    EXPECT_EQ(native_federation::system_total_commit_mb(), 16384.0);
    set_machine(meminfo(std::nullopt, 1024));
    EXPECT_EQ(native_federation::system_total_commit_mb(), std::nullopt);
}

TEST_F(NativeLoadGuard, TheReserveVariableAndTheVideoMemoryReserve) {
    const memory::MemoryStatus status = read_memory_status(); // 16 GiB
    struct Case {
        std::optional<std::string_view> env;
        double reserve;
    };
    const Case cases[] = {{std::nullopt, 1638.4}, {"1000", 1000.0}, {"-5", 0.0},  {"abc", 1638.4},
                          {"nan", 0.0},           {"12.5", 12.5},   {"", 1638.4}, {"7 MB", 1638.4}};
    for (const Case& c : cases) {
        const GuardPolicy p =
            policy_from(status, VramInfo{.total_mb = 8192, .budget_mb = 8192}, c.env);
        EXPECT_DOUBLE_EQ(p.commit_reserve_mb, c.reserve) << c.env.value_or("unset");
        EXPECT_DOUBLE_EQ(p.vram_reserve_mb, 512.0) << c.env.value_or("unset");
    }
    EXPECT_DOUBLE_EQ(policy_from(status, VramInfo{.total_mb = 2048}, std::nullopt).vram_reserve_mb,
                     204.8);
    EXPECT_DOUBLE_EQ(policy_from(status, VramInfo{.total_mb = 320}, std::nullopt).vram_reserve_mb,
                     64.0);
    // The process's policy is computed once: later changes do not move it.
    setenv(std::string(RESERVE_ENV).c_str(), "700", 1);
    EXPECT_DOUBLE_EQ(guard_policy().commit_reserve_mb, 700.0);
    setenv(std::string(RESERVE_ENV).c_str(), "900", 1);
    set_machine(meminfo(64 * 1024, 8 * 1024));
    EXPECT_DOUBLE_EQ(guard_policy().commit_reserve_mb, 700.0);
}

TEST_F(NativeLoadGuard, OnlyOffSwitchesTheGuardOff) {
    EXPECT_TRUE(guard_enabled_for(std::nullopt));
    EXPECT_FALSE(guard_enabled_for("off"));
    for (std::string_view v : {"OFF", "0", "Off", "off ", "", "1", "false"})
        EXPECT_TRUE(guard_enabled_for(v)) << v;

    // 1 GiB free of 16: a 2 GB file's 607 MB peak does not fit after the reserve.
    set_machine(meminfo(16 * 1024, 1024));
    set_guard_hooks({.scene_has_loaded_model = [] { return true; }});
    struct Case {
        const char* env;
        bool admitted;
    };
    for (const Case c : {Case{"off", true}, Case{"OFF", false}, Case{"0", false}}) {
        setenv(std::string(GUARD_ENV).c_str(), c.env, 1);
        Admission a = admit(request(2.0));
        EXPECT_EQ(std::holds_alternative<Admitted>(a), c.admitted) << c.env;
        if (std::holds_alternative<Admitted>(a)) {
            // A slot is reserved all the same.
            std::lock_guard lock(LOAD_SLOTS);
            EXPECT_EQ(LOAD_SLOT_STATE.active, 1u);
            EXPECT_DOUBLE_EQ(LOAD_SLOT_STATE.reserved_commit_mb, 607.0);
        }
    }
    {
        std::lock_guard lock(LOAD_SLOTS);
        EXPECT_EQ(LOAD_SLOT_STATE.active, 0u);
        EXPECT_DOUBLE_EQ(LOAD_SLOT_STATE.reserved_commit_mb, 0.0);
    }
    // Nor does the guard refuse for video memory or below the emergency reserve when off.
    set_machine(meminfo(16 * 1024, 300));
    set_heap(1024 * MiB, 1024 * MiB, 1020 * MiB);
    setenv(std::string(GUARD_ENV).c_str(), "off", 1);
    EXPECT_TRUE(std::holds_alternative<Admitted>(admit(request(2.0))));
    setenv(std::string(GUARD_ENV).c_str(), "0", 1);
    EXPECT_TRUE(std::holds_alternative<Refused>(admit(request(2.0))));
}

// ---- prediction -----------------------------------------------------------------------------

TEST_F(NativeLoadGuard, PredictionsFromTheFileSizeAndFromPoints) {
    // An unreadable size counts 0 MB: the fixed 600 MB peak alone.
    const double none = file_mb_of((root_ / "missing.ifc").string());
    EXPECT_EQ(none, 0.0);
    EXPECT_EQ(predict_model(none, estimator().rates(), false), (Prediction{600.0, 0.0, 0.0}));
    saves_test::write_file(root_ / "two.ifc", std::string(2 * MiB, 'x'));
    const double two = file_mb_of((root_ / "two.ifc").string());
    EXPECT_EQ(two, 2.0);
    EXPECT_EQ(predict_model(two, estimator().rates(), false), (Prediction{607.0, 6.0, 4.0}));
    // GPU residency keeps at most 8 MB of the model on the device.
    EXPECT_EQ(predict_model(100.0, estimator().rates(), true), (Prediction{950.0, 300.0, 8.0}));
    EXPECT_EQ(predict_points(MiB), (Prediction{96.0, 48.0, 20.0}));
}

// ---- admission ------------------------------------------------------------------------------

TEST_F(NativeLoadGuard, AnEmptySceneLoadsWhatTheCommitCheckRefusesUnderTheBrake) {
    // 2000 MB free of 16 GiB: 607 MB does not fit beside the 1638 MB reserve, but 2000 MB is
    // more than the 492 MB brake plus the peak.
    set_machine(meminfo(16 * 1024, 2000));
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    Admission a = admit(request(2.0));
    logging::flush();
    const std::string log = saves_test::read_file(logging::file());
    logging::uninstall();
    ASSERT_TRUE(std::holds_alternative<Admitted>(a));
    EXPECT_TRUE(std::get<Admitted>(a).slot.alone());
    EXPECT_NE(log.find("native guard: house.ifc would be refused (needs about 607 MB of commit "
                       "while loading but only 362 MB is free after keeping 1638 MB in "
                       "reserve) but the scene is empty; loading under the commit brake"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("native guard: house.ifc (2 MB) predicted peak commit +607 MB, GPU 4 MB; "
                       "free commit 2000 MB, free VRAM 0 MB"),
              std::string::npos)
        << log;
}

TEST_F(NativeLoadGuard, WithOneModelLoadedTheCommitRefusalStandsAndTheUserIsTold) {
    test_support::NoticeHub hub;
    set_machine(meminfo(16 * 1024, 2000));
    std::vector<ModelStats> recorded;
    set_guard_hooks({.scene_has_loaded_model = [] { return true; },
                     .record_stats = [&](const ModelStats& s) { recorded.push_back(s); }});
    const AdmissionRequest req = request(2.0);
    Admission a = admit(req);
    ASSERT_TRUE(std::holds_alternative<Refused>(a));
    const Refused& refused = std::get<Refused>(a);
    EXPECT_EQ(refused.refusal.kind, "commit");
    const ModelStats stats = refuse(req, refused);
    EXPECT_EQ(hub.notice(), "house.ifc was not opened: not enough free memory (needs about 607 "
                            "MB, 362 MB available)");
    EXPECT_EQ(stats.status, "refused");
    EXPECT_EQ(stats.model, 0u);
    EXPECT_EQ(stats.reason, "commit: needs about 607 MB of commit while loading but only 362 MB "
                            "is free after keeping 1638 MB in reserve");
    EXPECT_EQ(stats.sys_avail_commit_before_mb, 2000.0);
    EXPECT_EQ(stats.vram_free_before_mb, std::nullopt);
    EXPECT_EQ(stats.predicted, req.prediction);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0], stats);
    std::lock_guard lock(LOAD_SLOTS);
    EXPECT_EQ(LOAD_SLOT_STATE.active, 0u);
}

TEST_F(NativeLoadGuard, TheUsersRefusalTexts) {
    const Prediction p{607.4, 6.0, 4.0};
    const Refusal commit{"commit", "…"}, vram{"vram", "…"};
    EXPECT_EQ(refusal_notice("a.ifc", commit, p, 2000.0, 1638.4, false),
              "a.ifc was not opened: not enough free memory (needs about 607 MB, 362 MB "
              "available)");
    // Unknown or short free memory shows 0 available.
    EXPECT_EQ(refusal_notice("a.ifc", commit, p, std::nullopt, 1638.4, false),
              "a.ifc was not opened: not enough free memory (needs about 607 MB, 0 MB "
              "available)");
    EXPECT_EQ(refusal_notice("a.ifc", vram, p, 2000.0, 1638.4, false),
              "a.ifc was not opened: not enough free graphics memory");
    EXPECT_EQ(refusal_notice("a.ifc", commit, p, 2000.0, 1638.4, true),
              "a.ifc no se abrió: no hay suficiente memoria libre (necesita unos 607 MB, 362 MB "
              "disponibles)");
    EXPECT_EQ(refusal_notice("a.ifc", vram, p, 2000.0, 1638.4, true),
              "a.ifc no se abrió: no hay suficiente memoria gráfica libre");
}

TEST_F(NativeLoadGuard, VideoMemoryAndEmergencyRefusalsAreNeverWaived) {
    test_support::NoticeHub hub;
    // 1024 MB of VRAM with 1000 used: 24 free against a 102 MB reserve.
    set_heap(1024 * MiB, 1024 * MiB, 1000 * MiB);
    Admission a = admit(request(2.0));
    ASSERT_TRUE(std::holds_alternative<Refused>(a));
    EXPECT_EQ(std::get<Refused>(a).refusal,
              (Refusal{"vram", "needs about 4 MB of VRAM but only 0 MB is free after keeping "
                               "102 MB in reserve"}));
    EXPECT_EQ(refuse(request(2.0), std::get<Refused>(a)).vram_free_before_mb, 24.0);
    EXPECT_EQ(hub.notice(), "house.ifc was not opened: not enough free graphics memory");

    // 400 MB free of 16 GiB is below the 492 MB brake, even for an empty scene.
    clear_probe();
    set_machine(meminfo(16 * 1024, 400));
    Admission b = admit(request(2.0));
    ASSERT_TRUE(std::holds_alternative<Refused>(b));
    EXPECT_EQ(std::get<Refused>(b).refusal.message,
              "available memory is below the emergency reserve (492 MB)");
    EXPECT_TRUE(std::get<Refused>(b).refusal.emergency);
}

TEST_F(NativeLoadGuard, AStaleJobIsSkipped) {
    QUEUE_EPOCH = 4;
    AdmissionRequest r = request(2.0);
    r.epoch = 3;
    EXPECT_TRUE(std::holds_alternative<Skipped>(admit(r)));
    r.epoch = 4;
    EXPECT_TRUE(std::holds_alternative<Admitted>(admit(r)));
}

TEST_F(NativeLoadGuard, ALoadThatDoesNotFitBesideRunningOnesWaitsForThem) {
    // 8000 MB free, 1638 MB reserve: two loads of 2000 MB leave 2362 MB, too little for 3000.
    set_machine(meminfo(16 * 1024, 8000));
    AdmissionRequest big = request(0.0);
    big.prediction.peak_commit_mb = 2000.0;
    Admission first = admit(big);
    Admission second = admit(big);
    ASSERT_TRUE(std::holds_alternative<Admitted>(first));
    ASSERT_TRUE(std::holds_alternative<Admitted>(second));
    EXPECT_TRUE(std::get<Admitted>(first).slot.alone());
    EXPECT_FALSE(std::get<Admitted>(second).slot.alone());
    EXPECT_TRUE(std::get<Admitted>(first).slot.overlapped());
    {
        std::lock_guard lock(LOAD_SLOTS);
        EXPECT_DOUBLE_EQ(LOAD_SLOT_STATE.reserved_commit_mb, 4000.0);
    }
    AdmissionRequest third = big;
    third.prediction.peak_commit_mb = 3000.0;
    auto waiting = std::async(std::launch::async, [&] { return admit(third); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    std::get<Admitted>(first).slot.release();
    const Admission got = waiting.get();
    EXPECT_TRUE(std::holds_alternative<Admitted>(got));
    std::lock_guard lock(LOAD_SLOTS);
    EXPECT_EQ(LOAD_SLOT_STATE.active, 2u);
    EXPECT_DOUBLE_EQ(LOAD_SLOT_STATE.reserved_commit_mb, 5000.0);
}

// ---- estimator and percentile ---------------------------------------------------------------

TEST_F(NativeLoadGuard, TheEstimatorLearnsFromLargeEnoughFilesOnly) {
    Estimator e;
    e.observe(19.9, 5000.0, 100.0, 50.0);
    EXPECT_TRUE(e.peak.empty() && e.steady.empty() && e.gpu.empty());
    EXPECT_EQ(e.rates(), (Rates{3.5, 3.0, 2.0}));
    e.observe(100.0, 500.0, -20.0, 150.0); // peak below the base: the floor, not -1.0
    e.observe(20.0, std::nan(""), 40.0, 20.0);
    EXPECT_EQ(e.peak, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(e.steady, (std::vector<double>{0.0, 2.0}));
    EXPECT_EQ(e.gpu, (std::vector<double>{1.5, 1.0}));
    e.observe(50.0, 850.0, 100.0, 100.0);
    EXPECT_EQ(e.rates(), (Rates{5.0, 2.0, 1.5}));

    // The shared estimator: copies do not change it, learning does.
    learn(10.0, 5000.0, 100.0, 50.0);
    EXPECT_TRUE(estimator().gpu.empty());
    learn(100.0, 1000.0, 300.0, 200.0);
    EXPECT_EQ(estimator().rates(), (Rates{4.0, 3.0, 2.0}));
}

TEST_F(NativeLoadGuard, PercentilesRoundTheRankAndSortByTotalOrder) {
    using native_federation::percentile_of;
    EXPECT_EQ(percentile_of({3, 1, 2}, 0.9), 3.0);
    EXPECT_EQ(percentile_of({1, 2}, 0.5), 2.0);
    EXPECT_EQ(percentile_of({4, 1, 3, 2}, 0.5), 3.0);
    EXPECT_EQ(percentile_of({7}, 0.9), 7.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(percentile_of({nan, 1.0, 2.0}, 1.0)));
    EXPECT_EQ(percentile_of({nan, 1.0, 2.0}, 0.0), 1.0);
    EXPECT_TRUE(std::signbit(percentile_of({0.0, -0.0}, 0.0)));
    EXPECT_EQ(percentile_of({5, 6}, -1.0), 5.0);
}

// ---- readings -------------------------------------------------------------------------------

TEST_F(NativeLoadGuard, VideoMemoryFromTheProbe) {
    EXPECT_EQ(vram_info(), std::nullopt);
    const nlohmann::json none = nlohmann::json::parse(to_json(resource_snapshot()).dump());
    EXPECT_TRUE(none["vram_total_mb"].is_null() && none["vram_budget_mb"].is_null() &&
                none["vram_usage_mb"].is_null());

    // A driver without the budget query: four fifths of a 2 GiB heap, nothing in use.
    set_heap(2048 * MiB, 0, 0);
    auto info = vram_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->total_mb, 2048.0);
    EXPECT_EQ(fixed0(info->budget_mb), "1638");
    EXPECT_EQ(info->budget_mb, double(2048 * MiB / 5 * 4) / double(MiB));
    EXPECT_EQ(info->used_mb, 0.0);
    // With the budget query its figures stand.
    set_heap(2048 * MiB, 1800 * MiB, 300 * MiB);
    info = vram_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->budget_mb, 1800.0);
    EXPECT_EQ(info->used_mb, 300.0);
    // No device-local memory.
    set_probe([] { return std::optional(VramHeapSums{}); });
    EXPECT_EQ(vram_info(), std::nullopt);
    // A probe that carries one reading only.
    {
        std::lock_guard lock(VRAM_PROBE.mutex);
        VRAM_PROBE.probe = VramProbe{8192 * MiB, 1192 * MiB};
    }
    info = vram_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->budget_mb - info->used_mb, 1192.0);
}

TEST_F(NativeLoadGuard, TheSnapshotAndTheRecordsKeepTheirKeysInOrder) {
    set_machine(meminfo(16 * 1024, 2000, 1024, 512));
    set_resident_pages(256); // 1 MB
    set_heap(2048 * MiB, 1024 * MiB, 256 * MiB);
    EXPECT_EQ(to_json(resource_snapshot()).dump(),
              R"({"available_physical_ram_mb":2000.0,"process_working_set_mb":1.0,)"
              R"("process_commit_mb":1.0,"avail_commit_mb":2512.0,"total_commit_mb":17408.0,)"
              R"("vram_total_mb":2048.0,"vram_budget_mb":1024.0,"vram_usage_mb":256.0})");
    fs::remove(root_ / "meminfo");
    fs::remove(root_.path() / "self" / "statm");
    clear_probe();
    EXPECT_EQ(to_json(resource_snapshot()).dump(),
              R"({"available_physical_ram_mb":null,"process_working_set_mb":null,)"
              R"("process_commit_mb":0.0,"avail_commit_mb":null,"total_commit_mb":null,)"
              R"("vram_total_mb":null,"vram_budget_mb":null,"vram_usage_mb":null})");

    ModelStats s;
    s.order = 3;
    s.name = "a.ifc";
    s.load_s = std::numeric_limits<double>::infinity();
    s.predicted = Prediction{600, 0, 0};
    const auto j = to_json(s);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys.size(), 26u);
    EXPECT_EQ(keys.front(), "order");
    EXPECT_EQ(keys[5], "reason");
    EXPECT_EQ(keys.back(), "predicted");
    EXPECT_TRUE(j["load_s"].is_null());
    EXPECT_EQ(j["predicted"].dump(),
              R"({"peak_commit_mb":600.0,"steady_commit_mb":0.0,"gpu_mb":0.0})");
    EXPECT_TRUE(debug_string(s).starts_with(R"(ModelStats { order: 3, model: 0, name: "a.ifc")"))
        << debug_string(s);
    EXPECT_EQ(to_json(Rates{3.5, 3.0, 2.0}).dump(),
              R"({"peak_commit_per_mb":3.5,"steady_commit_per_mb":3.0,"gpu_per_mb":2.0})");
}

// ---- sampler and brake ----------------------------------------------------------------------

TEST_F(NativeLoadGuard, AFirstReadingBelowTheThresholdBrakesAtOnce) {
    set_machine(meminfo(16 * 1024, 100));
    set_resident_pages(512);
    std::atomic<int> calls{0};
    // A long period: only the first turn's reading can have braked before finish.
    auto sampler = MemorySampler::start_with_brake(std::chrono::seconds(30), 200 * MiB,
                                                   [&] { calls.fetch_add(1); });
    ASSERT_TRUE(sampler) << sampler.error();
    const SamplerResult r = std::move(*sampler).finish();
    EXPECT_TRUE(r.braked);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(r.min_free_commit, 100 * MiB);
    EXPECT_EQ(r.peak_resident, 2 * MiB);
}

TEST_F(NativeLoadGuard, ASamplerWithoutThresholdOrReadingsNeverBrakes) {
    set_machine(meminfo(16 * 1024, 100));
    std::atomic<int> calls{0};
    auto quiet = MemorySampler::start_with_brake(std::chrono::milliseconds(1), 0,
                                                 [&] { calls.fetch_add(1); });
    ASSERT_TRUE(quiet);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const SamplerResult q = std::move(*quiet).finish();
    EXPECT_FALSE(q.braked);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(q.min_free_commit, 100 * MiB);

    // Unreadable memory figures: no lowest value, no brake, the peak still follows the process.
    fs::remove(root_ / "meminfo");
    set_resident_pages(300);
    auto blind = MemorySampler::start_with_brake(std::chrono::milliseconds(1), 1024 * MiB,
                                                 [&] { calls.fetch_add(1); });
    ASSERT_TRUE(blind);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    set_resident_pages(600);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const SamplerResult b = std::move(*blind).finish();
    EXPECT_EQ(b.min_free_commit, std::nullopt);
    EXPECT_FALSE(b.braked);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(b.peak_resident, 600u * 4096u);
}

TEST_F(NativeLoadGuard, TheWatchBrakesTheLoadAndNamesTheBrake) {
    set_machine(meminfo(16 * 1024, 300)); // below the 492 MB brake
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto watch = start_watch(cancel, std::chrono::seconds(30));
    ASSERT_TRUE(watch) << watch.error();
    EXPECT_EQ(watch->resident_before, 25u * 4096u);
    const SamplerResult r = std::move(watch->sampler).finish();
    EXPECT_TRUE(r.braked);
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(brake_text(), "commit brake: free system commit fell below 492 MB");
    EXPECT_EQ(brake_reason_text(1536.0), "commit brake: free system commit fell below 1536 MB");

    ModelStats s;
    EXPECT_EQ(brake_reason(s, false), std::nullopt);
    EXPECT_EQ(brake_reason(s, true), "commit brake");
    s.reason = brake_text();
    EXPECT_EQ(brake_reason(s, true), "commit brake: free system commit fell below 492 MB");

    // With the guard off there is no brake.
    setenv(std::string(GUARD_ENV).c_str(), "off", 1);
    auto off_cancel = std::make_shared<std::atomic<bool>>(false);
    auto off = start_watch(off_cancel, std::chrono::seconds(30));
    ASSERT_TRUE(off);
    EXPECT_FALSE(std::move(off->sampler).finish().braked);
    EXPECT_FALSE(off_cancel->load());
}

TEST_F(NativeLoadGuard, ASamplerThatCannotStartRefusesTheLoad) {
    load::testing::fail_sampler_spawn(true);
    auto watch = start_watch(std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(watch);
    EXPECT_TRUE(watch.error().starts_with("spawn memory sampler: ")) << watch.error();
    EXPECT_GT(watch.error().size(), std::string("spawn memory sampler: ").size());
}

// ---- the admitted load's end ----------------------------------------------------------------

TEST_F(NativeLoadGuard, ALoadTheBrakeCancelledEndsCancelledWithTheBrakeText) {
    set_machine(meminfo(16 * 1024, 300));
    std::vector<ModelStats> recorded;
    set_guard_hooks({.record_stats = [&](const ModelStats& s) { recorded.push_back(s); }});
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        CANCEL_FLAGS.loads = {{7, cancel}, {8, std::make_shared<std::atomic<bool>>(false)}};
    }
    // A load admitted before memory ran short.
    const AdmissionRequest req = request(2.0);
    LoadSlot slot(607.0, 4.0, 1, true);
    auto watch = start_watch(cancel, std::chrono::seconds(30));
    ASSERT_TRUE(watch);
    ModelStats stats = admitted_stats(req, take_readings(), 7);
    finish_load(stats, std::move(*watch), std::nullopt, slot, false);
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(stats.status, "cancelled");
    EXPECT_EQ(stats.reason, "commit brake: free system commit fell below 492 MB");
    EXPECT_EQ(stats.sys_min_avail_commit_mb, 300.0);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0], stats);
    EXPECT_TRUE(estimator().gpu.empty());
    std::lock_guard lock(CANCEL_FLAGS.mutex);
    ASSERT_EQ(CANCEL_FLAGS.loads.size(), 1u);
    EXPECT_EQ(CANCEL_FLAGS.loads[0].model, 8u);
}

TEST_F(NativeLoadGuard, ACleanLoadTeachesTheEstimatorAndAnOverlappedOneDoesNot) {
    set_heap(4096 * MiB, 4096 * MiB, 1096 * MiB);
    ModelDone done;
    done.meshes = 12;
    done.triangles = 3400;
    done.entities = 9;
    done.gpu_bytes = 200 * MiB;
    done.cpu_bytes = 3 * MiB;
    struct Case {
        const char* what;
        bool overlapped;
        std::optional<std::string> error;
        const char* status;
        bool learned;
    };
    const Case cases[] = {
        {"alone", false, std::nullopt, "loaded", true},
        {"beside another", true, std::nullopt, "loaded", false},
        {"failed", false, "engine error", "failed", false},
    };
    for (const Case& c : cases) {
        load::testing::reset_estimator();
        set_resident_pages(25);
        AdmissionRequest req = request(100.0);
        Admission a = admit(req);
        ASSERT_TRUE(std::holds_alternative<Admitted>(a)) << c.what;
        Admitted& in = std::get<Admitted>(a);
        std::optional<Admitted> other;
        if (c.overlapped) {
            Admission b = admit(req);
            ASSERT_TRUE(std::holds_alternative<Admitted>(b)) << c.what;
            other.emplace(std::move(std::get<Admitted>(b)));
        }
        auto watch =
            start_watch(std::make_shared<std::atomic<bool>>(false), std::chrono::milliseconds(1));
        ASSERT_TRUE(watch) << c.what;
        // The process grew by 1100 MB while the sampler watched.
        set_resident_pages(25 + 1100 * 256);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ModelStats stats = admitted_stats(req, in.readings, 5);
        ModelDone d = done;
        d.error = c.error;
        finish_load(stats, std::move(*watch), d, in.slot, false);
        EXPECT_EQ(stats.status, c.status) << c.what;
        EXPECT_EQ(stats.model, 5u);
        EXPECT_DOUBLE_EQ(stats.peak_commit_mb, 1100.0) << c.what;
        EXPECT_DOUBLE_EQ(stats.steady_commit_mb, 1100.0) << c.what;
        EXPECT_EQ(stats.vram_free_after_mb, 3000.0);
        EXPECT_EQ(stats.vram_free_before_mb, 3000.0);
        EXPECT_EQ(stats.sys_avail_commit_before_mb, 12 * 1024.0);
        if (!c.error) {
            EXPECT_EQ(stats.meshes, 12u);
            EXPECT_EQ(stats.entities, 9u);
            EXPECT_DOUBLE_EQ(stats.gpu_mb, 200.0);
            EXPECT_DOUBLE_EQ(stats.query_mb, 3.0);
        } else {
            EXPECT_EQ(stats.reason, c.error);
        }
        const Estimator e = estimator();
        if (c.learned)
            EXPECT_EQ(e.rates(), (Rates{5.0, 11.0, 2.0})) << c.what;
        else
            EXPECT_TRUE(e.gpu.empty()) << c.what;
    }
}

TEST_F(NativeLoadGuard, TheParsingStatusText) {
    EXPECT_EQ(parsing_status("a.ifc", 12.4, false),
              "Parsing a.ifc (12 MB)... the first batch can take a while on large files.");
    EXPECT_EQ(parsing_status("a.ifc", 12.6, true),
              "Analizando a.ifc (13 MB)… el primer lote puede tardar en archivos grandes.");
}

TEST_F(NativeLoadGuard, ARefusalShowsTheNoticeAndPublishesTheMemoryAdvice) {
    shell::TestShell shell;
    shell.install_main_poster();
    ASSERT_TRUE(shell.app().create_window({"main", "Quovix", {800, 600}, "", true}));
    auto hub = panel_state::manage(shell.app());
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        APP_HANDLE.app = &shell.app();
    }
    set_machine(meminfo(16 * 1024, 2000));
    set_guard_hooks({.scene_has_loaded_model = [] { return true; }});
    const AdmissionRequest req = request(2.0);
    Admission a = admit(req);
    ASSERT_TRUE(std::holds_alternative<Refused>(a));
    refuse(req, std::get<Refused>(a));
    shell.drain();
    auto value = [&](std::string_view key) {
        const auto v = hub->with_hub([&](panel_state::StateHub& h) { return h.value_ptr(key); });
        return v ? nlohmann::json(*v) : nlohmann::json();
    };
    EXPECT_EQ(value("notice")["text"], "house.ifc was not opened: not enough free memory (needs "
                                       "about 607 MB, 362 MB available)");
    const nlohmann::json advice = value("renderer.memoryAdvice");
    EXPECT_EQ(advice["path"], "/models/house.ifc");
    EXPECT_EQ(advice["reason"], "commit: needs about 607 MB of commit while loading but only "
                                "362 MB is free after keeping 1638 MB in reserve");
    EXPECT_DOUBLE_EQ(advice["peakCommitMb"].get<double>(), 607.0);
    EXPECT_DOUBLE_EQ(advice["geometryMb"].get<double>(), 4.0);
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        APP_HANDLE.app = nullptr;
    }
    panel_state::unmanage(shell.app());
}

TEST_F(NativeLoadGuard, BeforeTheOriginIsFixedLoadsStartOneAtATimeAndInOrder) {
    std::atomic<bool> origin{false};
    std::atomic<std::uint64_t> turn{1};
    set_guard_hooks(
        {.origin_fixed = [&] { return origin.load(); }, .frame_turn = [&] { return turn.load(); }});
    AdmissionRequest first = request(2.0);
    Admission running = admit(first);
    ASSERT_TRUE(std::holds_alternative<Admitted>(running));
    // The second waits while the first runs, and then for its turn.
    AdmissionRequest second = request(2.0, "b.ifc");
    second.order = 2;
    auto waiting = std::async(std::launch::async, [&] { return admit(second); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    std::get<Admitted>(running).slot.release();
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    turn = 2;
    EXPECT_TRUE(std::holds_alternative<Admitted>(waiting.get()));
    // Once the origin is fixed nothing waits.
    origin = true;
    AdmissionRequest late = request(2.0, "c.ifc");
    late.order = 9;
    EXPECT_TRUE(std::holds_alternative<Admitted>(admit(late)));
}

} // namespace
