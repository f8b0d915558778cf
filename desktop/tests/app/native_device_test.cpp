// Opening the GPU device and the crash guard around it: the environment switches, the start
// marker and the blocked list on disk, a start that dies after its device request, the
// watchdog, and the real open on lavapipe (with a window under Xvfb when a display exists).
#include "system/gpu/fake.hpp"
#include "system/gpu/gpu.hpp"
#include "../support/gpu_support.hpp"
#include "app/eula/eula.hpp"
#include "base/fatal_signal/fatal_signal.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/device/init.hpp"
#include "system/platform/surface.hpp"
#include "../support/saves_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix::native_device_test {
namespace {

namespace fs = std::filesystem;
using namespace quovix::native_renderer;
using device::BackendStart;
using saves_test::read_file;
using saves_test::write_file;

// This file's presence on disk decides whether the LavapipeDeviceTest cases run at all: its SetUp
// skips them when the path does not exist.
constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// The scratch folder a death test's child is told to use.
constexpr const char* CHILD_ROOT_ENV = "QUOVIX_TEST_DEVICE_ROOT";

// SetUp saves and unsets each of these and TearDown puts them back, so a value set in the
// developer's shell cannot change a result. A test that sets another variable has to add it here,
// or the value leaks into the tests after it. CHILD_ROOT_ENV stays out because SetUp has to read
// it first.
constexpr const char* GUARDED_ENVIRONMENT[] = {
    "QUOVIX_NATIVE_TEST_NO_GPU",
    "QUOVIX_NATIVE_BACKEND",
    "QUOVIX_TEST_ENV_IS",
};

// LVP_NAME and LVP_KEY have to agree with lavapipe_like(): the key is its driver, a space and its
// driver_info, so "llvmpipe" and "Mesa 22.3.6 (LLVM 15.0.6)" give LVP_KEY. Many tests compare both
// byte for byte with the files the guard writes.
const std::string LVP_NAME = "llvmpipe (LLVM 15.0.6, 256 bits)";
const std::string LVP_KEY = "llvmpipe Mesa 22.3.6 (LLVM 15.0.6)";

// A fake adapter that calls itself what lavapipe does.
gpu::fake::Options lavapipe_like() {
    gpu::fake::Options options;
    options.info.name = LVP_NAME;
    options.info.driver = "llvmpipe";
    options.info.driver_info = "Mesa 22.3.6 (LLVM 15.0.6)";
    options.info.device_type = gpu::DeviceType::cpu;
    return options;
}

// Options for an open that meets the fake instead of a real Vulkan loader. The lambda holds its
// own copy of `fake` but just the pointer `instances`, so the counter has to outlive the returned
// options. Each call also checks that Vulkan is the one backend asked for, and counts before
// creating, so a test can tell that no instance was requested.
device::OpenOptions fake_open(gpu::fake::Options fake = lavapipe_like(), int* instances = nullptr) {
    device::OpenOptions options;
    options.create_instance =
        [fake,
         instances](const gpu::InstanceDesc& desc) -> std::expected<gpu::Instance, std::string> {
        EXPECT_EQ(desc.backends, gpu::Backends(gpu::BackendBit::vulkan));
        if (instances) ++*instances;
        return gpu::fake::create_instance(fake);
    };
    return options;
}

// The exact text expected of a start marker: two-space indent, this key order, no final newline.
// Nothing is escaped, so names with quotes or backslashes cannot be used here.
std::string pretty(const BackendStart& s) {
    return "{\n  \"backend\": \"" + s.backend + "\",\n  \"adapter\": \"" + s.adapter +
           "\",\n  \"driver\": \"" + s.driver + "\"\n}";
}

// The blocked list without failure counts. The tests use it as an input the guard has to read as
// an older form, and as a marker of the wrong shape (an array instead of an object).
std::string pretty_list(const std::vector<BackendStart>& list) {
    if (list.empty()) return "[]";
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const BackendStart& s = list[i];
        out += (i ? ",\n" : "\n");
        out += "  {\n    \"backend\": \"" + s.backend + "\",\n    \"adapter\": \"" + s.adapter +
               "\",\n    \"driver\": \"" + s.driver + "\"\n  }";
    }
    return out + "\n]";
}

// The test clock: seconds since 1970.
constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t DAY = 24 * 60 * 60;

// The exact text expected of the blocked file after the guard has written it. A signal of 0 means
// none and leaves the key out: {lvp, 2, 0, NOW} has failedStarts 2 followed directly by
// lastFailure, while {lvp, 1, SIGSEGV, NOW} has "fatalSignal": 11 between them.
std::string pretty_entries(const std::vector<device::GuardEntry>& list) {
    if (list.empty()) return "[]";
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const device::GuardEntry& e = list[i];
        out += (i ? ",\n" : "\n");
        out += "  {\n    \"backend\": \"" + e.start.backend + "\",\n    \"adapter\": \"" +
               e.start.adapter + "\",\n    \"driver\": \"" + e.start.driver +
               "\",\n    \"failedStarts\": " + std::to_string(e.failed_starts);
        if (e.fatal_signal != 0) out += ",\n    \"fatalSignal\": " + std::to_string(e.fatal_signal);
        out += ",\n    \"lastFailure\": " + std::to_string(e.last_failure) + "\n  }";
    }
    return out + "\n]";
}

// A blocked file that refuses each start of `list` now: three failed starts, the last one now.
std::string blocking_list(const std::vector<BackendStart>& list) {
    std::vector<device::GuardEntry> entries;
    for (const BackendStart& start : list)
        entries.push_back({start, device::FAILED_STARTS_TO_BLOCK, 0, NOW});
    return pretty_entries(entries);
}

// Counts matches that may overlap, since the search goes on one character after the last hit: "aa"
// occurs twice in "aaa". The log messages searched for here do not overlap themselves.
std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Gives each test an empty configuration folder, a log of its own and a fixed clock. The guard,
// the flag store, the log and the environment are state of the whole process, so SetUp brings each
// to a known value and TearDown undoes it again; a new hook or switch needs a line in both.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : GUARDED_ENVIRONMENT) {
            // The value is copied into a string before the variable is unset, because the pointer
            // from getenv may not be used after that. An unset variable gets no entry, which lets
            // TearDown tell "unset" from "set to the empty text".
            if (const char* v = std::getenv(name)) saved_env_[name] = v;
            ::unsetenv(name);
        }
        // The child of a death test runs the test again from the top: it takes its parent's
        // folder, so both meet the same files and the same log.
        if (const char* inherited = std::getenv(CHILD_ROOT_ENV)) {
            // scratch_ stays empty on this path, so the folder still belongs to the parent, which
            // reads the files after the child has died.
            root_ = inherited;
        } else {
            scratch_.emplace();
            root_ = scratch_->path();
        }
        // A fatal failure here or below keeps the test body from running, so no test works on
        // paths relative to an empty root.
        ASSERT_FALSE(root_.empty());
        // The log lies beside the configuration folder, not in it. A test can therefore move to
        // another configuration folder and go on with the same log.
        use_config(root_ / "config");
        ASSERT_TRUE(logging::install(root_ / "logs"));
        // The guard reads its files once and then keeps the list for the process. Without this
        // reset a test would be answered from the files of the test before it.
        device::testing::reset_blocked_backends();
        // With time standing still, the lastFailure values in the files can be compared exactly,
        // also those written by a death test's child, which sets the same clock in its own SetUp.
        device::testing::set_clock([] { return NOW; });
        device::testing::set_watchdog_delay(std::nullopt);
        device::testing::set_before_device_request({});
    }
    // Runs after a failed or skipped SetUp too, so each step has to cope with state that was not
    // set up.
    void TearDown() override {
        device::testing::set_before_device_request({});
        device::testing::set_watchdog_delay(std::nullopt);
        device::testing::reset_blocked_backends();
        device::testing::set_clock({});
        logging::uninstall();
        eula::testing::reset_flag_store();
        ::unsetenv(CHILD_ROOT_ENV);
        for (const char* name : GUARDED_ENVIRONMENT) {
            // No entry means the variable was unset before the test, so it is removed again,
            // whatever the test set it to.
            auto it = saved_env_.find(name);
            if (it == saved_env_.end())
                ::unsetenv(name);
            else
                ::setenv(name, it->second.c_str(), 1);
        }
    }

    // Points the guard at another folder. The flag store is what tells the guard where its files
    // are, so it is reset and started again on `dir`, which has to exist by then. The blocked list
    // already read stays in memory: a caller that wants the new folder's files read calls
    // reset_blocked_backends() as well.
    void use_config(const fs::path& dir) {
        config_ = dir;
        fs::create_directories(dir);
        eula::testing::reset_flag_store();
        eula::init_flag_store(dir);
    }

    // Built from config_ rather than asked of device::backend_file(), so a test can still look at
    // the file when the guard itself has no folder.
    fs::path marker() const { return config_ / device::START_FILE; }
    fs::path blocked_file() const { return config_ / device::BLOCKED_FILE; }
    // Nothing for an absent file and "" for an empty one, a difference the tables below depend on.
    std::optional<std::string> text_of(const fs::path& path) const {
        if (!fs::exists(path)) return std::nullopt;
        return read_file(path);
    }
    // Flushes first, so that lines still held back by the logger are in the file when it is read.
    // The text goes back to the start of the log, which is why tests in a loop compare counts
    // taken before and after.
    std::string log_text() const {
        logging::flush();
        return read_file(logging::file());
    }

    std::optional<saves_test::ScratchDir> scratch_;
    fs::path root_;
    fs::path config_;

private:
    // Holds just the variables that were set when the test began.
    std::map<std::string, std::string> saved_env_;
};

// ---------------------------------------------------------------------------------------------
// env_is

TEST_F(DeviceTest, EnvIsMatchesTheExactTextAndKeepsItsFirstAnswer) {
    struct Case {
        std::optional<std::string> value; // nothing: unset
        std::string expected;
        bool answer;
    };
    // The comparison neither trims nor folds case: "1 ", " 1" and "OFF" all fail. An unset
    // variable equals nothing, while one set to "" does equal "".
    const std::vector<Case> cases = {
        {std::nullopt, "1", false}, {"1", "1", true}, {"1 ", "1", false}, {" 1", "1", false},
        {"true", "1", false},       {"", "1", false}, {"", "", true},     {"off", "off", true},
        {"OFF", "off", false},
    };
    for (const Case& c : cases) {
        // The quotes make a leading or trailing blank visible in a failure message.
        SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
        if (c.value)
            ::setenv("QUOVIX_TEST_ENV_IS", c.value->c_str(), 1);
        else
            ::unsetenv("QUOVIX_TEST_ENV_IS");
        // A new cell for each case, since the cell keeps the first answer. One shared cell would
        // carry the false of the unset case into the next one, where "1" has to match.
        EnvCell cell;
        EXPECT_EQ(env_is(cell, "QUOVIX_TEST_ENV_IS", c.expected), c.answer);
        EXPECT_EQ(env_equals("QUOVIX_TEST_ENV_IS", c.expected), c.answer);
        // A later change is not seen at this call site, but is by a fresh reading.
        ::setenv("QUOVIX_TEST_ENV_IS", c.answer ? "changed" : c.expected.c_str(), 1);
        // The variable now holds a value that turns the answer round. For "1 " against "1" it was
        // set to "1": the cell still says false, and env_equals, which reads the environment
        // again, says true.
        EXPECT_EQ(env_is(cell, "QUOVIX_TEST_ENV_IS", c.expected), c.answer);
        EXPECT_EQ(env_equals("QUOVIX_TEST_ENV_IS", c.expected), !c.answer);
    }
}

// ---------------------------------------------------------------------------------------------
// The blocked list and the start marker on disk

TEST_F(DeviceTest, TheBlockedListIsReadOnceFromTheFilesAndTheLeftOverMarker) {
    // Two starts that differ in adapter and driver, so a case can show that a marker for one
    // leaves the other's entry as it was.
    const BackendStart lvp{"Vulkan", LVP_NAME, LVP_KEY};
    const BackendStart other{"Vulkan", "AMD Radeon RX 6600 (RADV NAVI23)", "radv Mesa 22.3.6"};
    const std::string counted = "native renderer init: the previous start on Vulkan (" + LVP_NAME +
                                ", driver " + LVP_KEY +
                                ") never showed a frame (1 of 3 failed starts in a row before it "
                                "is skipped)";
    const std::string skipping = "native renderer init: the previous start on Vulkan (" + LVP_NAME +
                                 ", driver " + LVP_KEY +
                                 ") never showed a frame; skipping it on this driver";
    struct Case {
        std::string name;
        std::optional<std::string> blocked; // the blocked file's text before; nothing: absent
        std::optional<std::string> marker;  // the marker's text; nothing: absent
        std::vector<BackendStart> list;     // the blocked list computed
        std::optional<std::string> after;   // the blocked file's text after
        std::optional<std::string> warning; // the one warning logged
    };
    // Valid JSON without any indentation and with a failure one minute old. The expected text
    // after it is indented and dated NOW, which shows that the entry was parsed, counted up and
    // written again, not patched as text.
    const std::string compact_lvp =
        R"([{"backend":"Vulkan","adapter":")" + LVP_NAME + R"(","driver":")" + LVP_KEY +
        R"(","failedStarts":1,"lastFailure":)" + std::to_string(NOW - 60) + "}]";
    // A marker that can be read adds one to its entry and moves lastFailure to NOW: count 1
    // becomes 2 and blocks nothing, count 2 becomes 3 and blocks. A marker that cannot be read
    // adds nothing. One bad entry makes the whole blocked file count as empty, and such a file
    // keeps its bytes as long as no entry has to be written.
    const std::vector<Case> cases = {
        {"no files", std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt},
        {"a blocked file only",
         blocking_list({other}),
         std::nullopt,
         {other},
         blocking_list({other}),
         std::nullopt},
        // One interrupted start is counted, not blocked.
        {"a left-over marker",
         std::nullopt,
         pretty(lvp),
         {},
         pretty_entries({{lvp, 1, 0, NOW}}),
         counted},
        {"a marker beside other entries",
         blocking_list({other}),
         pretty(lvp),
         {other},
         pretty_entries({{other, 3, 0, NOW}, {lvp, 1, 0, NOW}}),
         counted},
        // The third in a row blocks; the file is written again (now pretty).
        {"a third marker in a row",
         R"([{"backend":"Vulkan","adapter":")" + LVP_NAME + R"(","driver":")" + LVP_KEY +
             R"(","failedStarts":2,"lastFailure":)" + std::to_string(NOW - 60) + "}]",
         pretty(lvp),
         {lvp},
         pretty_entries({{lvp, 3, 0, NOW}}),
         skipping},
        {"a second marker in a row",
         compact_lvp,
         pretty(lvp),
         {},
         pretty_entries({{lvp, 2, 0, NOW}}),
         "native renderer init: the previous start on Vulkan (" + LVP_NAME + ", driver " + LVP_KEY +
             ") never showed a frame (2 of 3 failed starts in a row before it is "
             "skipped)"},
        {"a marker with extra keys",
         std::nullopt,
         R"({"driver":")" + LVP_KEY + R"(","extra":1,"adapter":")" + LVP_NAME +
             R"(","backend":"Vulkan"})",
         {},
         pretty_entries({{lvp, 1, 0, NOW}}),
         counted},
        // A fatal signal the program saw itself blocks at once.
        {"a marker naming a fatal signal",
         std::nullopt,
         R"({"backend":"Vulkan","adapter":")" + LVP_NAME + R"(","driver":")" + LVP_KEY +
             R"(","fatalSignal":11})",
         {lvp},
         pretty_entries({{lvp, 1, SIGSEGV, NOW}}),
         "native renderer init: the previous start on Vulkan (" + LVP_NAME + ", driver " + LVP_KEY +
             ") died of SIGSEGV; skipping it on this driver"},
        {"a marker with a damaged signal",
         std::nullopt,
         R"({"backend":"Vulkan","adapter":")" + LVP_NAME + R"(","driver":")" + LVP_KEY +
             R"(","fatalSignal":"x"})",
         {},
         pretty_entries({{lvp, 1, 0, NOW}}),
         counted},
        // A block from before failed starts were counted is one failed start, from now.
        {"an entry without a count",
         pretty_list({other}),
         std::nullopt,
         {},
         pretty_entries({{other, 1, 0, NOW}}),
         std::nullopt},
        {"an expired block",
         pretty_entries({{other, 3, 0, NOW - 7 * DAY}, {lvp, 3, 0, NOW - 6 * DAY}}),
         std::nullopt,
         {lvp},
         pretty_entries({{lvp, 3, 0, NOW - 6 * DAY}}),
         std::nullopt},
        {"a truncated marker",
         blocking_list({other}),
         R"({"backend":"Vulkan","adapter":)",
         {other},
         blocking_list({other}),
         std::nullopt},
        {"a marker without its driver",
         std::nullopt,
         R"({"backend":"Vulkan","adapter":"x"})",
         {},
         std::nullopt,
         std::nullopt},
        {"a marker with a number for a text",
         std::nullopt,
         R"({"backend":"Vulkan","adapter":"x","driver":7})",
         {},
         std::nullopt,
         std::nullopt},
        {"a marker that is an array",
         std::nullopt,
         pretty_list({lvp}),
         {},
         std::nullopt,
         std::nullopt},
        {"an empty marker", std::nullopt, "", {}, std::nullopt, std::nullopt},
        // A malformed blocked file counts as empty: left alone without a marker...
        {"a malformed blocked file",
         "[{\"backend\":",
         std::nullopt,
         {},
         "[{\"backend\":",
         std::nullopt},
        {"a blocked file with one bad entry",
         R"([{"backend":"Vulkan","adapter":"a","driver":"b"},{"backend":"Vulkan"}])",
         std::nullopt,
         {},
         R"([{"backend":"Vulkan","adapter":"a","driver":"b"},{"backend":"Vulkan"}])",
         std::nullopt},
        {"a negative count",
         R"([{"backend":"Vulkan","adapter":"a","driver":"b","failedStarts":-3}])",
         std::nullopt,
         {},
         R"([{"backend":"Vulkan","adapter":"a","driver":"b","failedStarts":-3}])",
         std::nullopt},
        {"a blocked object, not an array",
         pretty(other),
         std::nullopt,
         {},
         pretty(other),
         std::nullopt},
        // ...and replaced by the new entry alone with one.
        {"a malformed blocked file and a marker",
         "not json",
         pretty(lvp),
         {},
         pretty_entries({{lvp, 1, 0, NOW}}),
         counted},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so no file of the case before is met. They all lie under root_,
        // where the search for left-over temporary files at the end covers them together.
        use_config(root_ / ("case-" + std::to_string(n++)));
        // Needed in each round: the list would otherwise be the one computed for the first case.
        device::testing::reset_blocked_backends();
        if (c.blocked) write_file(blocked_file(), *c.blocked);
        if (c.marker) write_file(marker(), *c.marker);
        // The log runs on through all cases, so each one looks at the increase. The prefix is
        // common to every warning expected here, and a second or differently worded one with the
        // same start would show in the count too.
        const std::size_t warned_before = occurrences(log_text(), "native renderer init: the ");

        // This first call after the reset does the work: it reads both files, deletes the marker,
        // and writes the blocked file if the entries changed. The checks below look at what it
        // left behind and cannot be moved above it.
        EXPECT_EQ(device::blocked_backends(), c.list);
        // An absent file compares as nothing, so this also proves that no blocked file is created
        // where none is expected.
        EXPECT_EQ(text_of(blocked_file()), c.after);
        EXPECT_FALSE(fs::exists(marker())) << "the marker is deleted in every case";
        const std::string log = log_text();
        EXPECT_EQ(occurrences(log, "native renderer init: the ") - warned_before,
                  c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_NE(log.find(*c.warning), std::string::npos) << log;
        }

        // Fixed for the process: a marker that turns up later is not read.
        write_file(marker(), pretty(other));
        EXPECT_EQ(device::blocked_backends(), c.list);
        // Still being there shows that the second call did not go to the disk, since reading a
        // marker deletes it.
        EXPECT_TRUE(fs::exists(marker()));
        EXPECT_EQ(occurrences(log_text(), "native renderer init: the ") - warned_before,
                  c.warning ? 1u : 0u);
    }
    // No temporary file of the atomic writes is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
            << entry.path();
}

// The guard's decision alone: what the next entries are, and which of them block, from the
// entries on file and the marker the previous process left.
TEST(CrashGuardDecision, CountsFailedStartsExpiresAndForgetsAnotherDriver) {
    using device::GuardEntry;
    using device::LeftOverStart;
    const BackendStart lvp{"Vulkan", LVP_NAME, LVP_KEY};
    // The same adapter name with another driver text, which the guard takes as a driver update of
    // that adapter.
    const BackendStart lvp_new{"Vulkan", LVP_NAME, "llvmpipe Mesa 24.0.0 (LLVM 17)"};
    const BackendStart other{"Vulkan", "AMD Radeon RX 6600 (RADV NAVI23)", "radv Mesa 22.3.6"};
    struct Case {
        std::string name;
        std::vector<GuardEntry> entries;
        std::optional<LeftOverStart> marker;
        std::vector<GuardEntry> next;
        std::vector<BackendStart> blocked; // the starts the next entries refuse now
    };
    // Expiry comes before counting: a count of 2 from eight days ago meets a new marker and gives
    // 1, not 3. The limit is reached at exactly seven days, so NOW - 7 * DAY is dropped and NOW -
    // 6 * DAY stays. A known signal survives a later plain kill, and so does its block, although
    // the count is then just 2. New entries go to the end of the list.
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt, {}, {}},
        {"one leftover marker", {}, LeftOverStart{lvp}, {{lvp, 1, 0, NOW}}, {}},
        {"a second", {{lvp, 1, 0, NOW - 100}}, LeftOverStart{lvp}, {{lvp, 2, 0, NOW}}, {}},
        {"a third blocks", {{lvp, 2, 0, NOW - 100}}, LeftOverStart{lvp}, {{lvp, 3, 0, NOW}}, {lvp}},
        {"a fourth stays blocked",
         {{lvp, 3, 0, NOW - 100}},
         LeftOverStart{lvp},
         {{lvp, 4, 0, NOW}},
         {lvp}},
        {"a fatal signal blocks at once",
         {},
         LeftOverStart{lvp, SIGSEGV},
         {{lvp, 1, SIGSEGV, NOW}},
         {lvp}},
        {"a later kill keeps the signal",
         {{lvp, 1, SIGBUS, NOW - 100}},
         LeftOverStart{lvp},
         {{lvp, 2, SIGBUS, NOW}},
         {lvp}},
        {"another adapter's marker leaves the count alone",
         {{lvp, 2, 0, NOW - 100}},
         LeftOverStart{other},
         {{lvp, 2, 0, NOW - 100}, {other, 1, 0, NOW}},
         {}},
        {"a block lasts six days",
         {{lvp, 3, 0, NOW - 6 * DAY}},
         std::nullopt,
         {{lvp, 3, 0, NOW - 6 * DAY}},
         {lvp}},
        {"and ends after seven", {{lvp, 3, 0, NOW - 7 * DAY}}, std::nullopt, {}, {}},
        {"a signal's block ends after seven too",
         {{lvp, 1, SIGSEGV, NOW - 7 * DAY - 1}},
         std::nullopt,
         {},
         {}},
        {"an expired count starts again",
         {{lvp, 2, 0, NOW - 8 * DAY}},
         LeftOverStart{lvp},
         {{lvp, 1, 0, NOW}},
         {}},
        // The driver was updated: the old driver's record goes, the new one starts from one.
        {"a driver change",
         {{lvp, 3, 0, NOW - 100}, {other, 3, 0, NOW - 100}},
         LeftOverStart{lvp_new},
         {{other, 3, 0, NOW - 100}, {lvp_new, 1, 0, NOW}},
         {other}},
        // A clock set back does not make a block last for ever; an unknown time is now.
        {"a failure in the future",
         {{lvp, 3, 0, NOW + 365 * DAY}},
         std::nullopt,
         {{lvp, 3, 0, NOW}},
         {lvp}},
        {"an unknown time", {{lvp, 1, 0, 0}}, std::nullopt, {{lvp, 1, 0, NOW}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on values alone, with the time passed in, so this test needs no fixture, folder or
        // clock.
        const std::vector<GuardEntry> next = device::next_entries(c.entries, c.marker, NOW);
        EXPECT_EQ(next, c.next);
        std::vector<BackendStart> blocked;
        // The refusals follow from the updated entries. Asking the old ones would miss a block
        // that the marker itself brings about, as in "a third blocks".
        for (const GuardEntry& e : next)
            if (device::blocks(e, NOW)) blocked.push_back(e.start);
        EXPECT_EQ(blocked, c.blocked);
        // A start on the new driver is never refused by the old driver's record.
        for (const GuardEntry& e : next)
            if (e.start == lvp_new) {
                EXPECT_FALSE(device::blocks(e, NOW));
            }
    }
}

// A start that shows a frame wipes its own failed starts, and only its own.
TEST_F(DeviceTest, AStartThatShowsAFrameResetsItsCount) {
    const BackendStart lvp{"Vulkan", LVP_NAME, LVP_KEY};
    const BackendStart other{"Vulkan", "AMD Radeon RX 6600 (RADV NAVI23)", "radv Mesa 22.3.6"};
    // Two failed starts are one short of a block, so lvp may still open. The other adapter is
    // blocked, and its entry has to come through unchanged, with its old time.
    write_file(blocked_file(), pretty_entries({{lvp, 2, 0, NOW - 60}, {other, 3, 0, NOW - 60}}));
    device::testing::reset_blocked_backends();
    // The opened device is a temporary and is gone before the next line. The marker is still
    // there, so destroying the device does not count as a good start.
    ASSERT_TRUE(device::open_gpu(nullptr, fake_open()));
    EXPECT_EQ(text_of(marker()), pretty(lvp));
    // Deletes the marker and takes the entry of the start that was open out of the blocked file.
    // Had it emptied the whole file, the other adapter's block would be lost too.
    device::note_frame_shown();
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(text_of(blocked_file()), pretty_entries({{other, 3, 0, NOW - 60}}));

    // An orderly close before any frame is no proof: the count stays.
    write_file(blocked_file(), pretty_entries({{lvp, 2, 0, NOW - 60}}));
    ASSERT_TRUE(device::open_gpu(nullptr, fake_open()));
    // Deletes the marker and nothing else. The count of 2 remains, and one more interrupted start
    // would block this driver.
    device::clear_backend_start();
    EXPECT_EQ(text_of(blocked_file()), pretty_entries({{lvp, 2, 0, NOW - 60}}));

    // Asking for the native viewer again lifts every block, in this process too.
    write_file(blocked_file(), blocking_list({lvp}));
    // The list read at the top of the test had no block for lvp, so the three failures just
    // written take effect only after this reset.
    device::testing::reset_blocked_backends();
    // Shows that the block is in force, without which the successful open further down would prove
    // nothing.
    ASSERT_FALSE(device::open_gpu(nullptr, fake_open()));
    // Has to drop the list in memory as well as the file: the open below succeeds with no reset in
    // between.
    device::forget_blocked();
    EXPECT_FALSE(fs::exists(blocked_file()));
    ASSERT_TRUE(device::open_gpu(nullptr, fake_open()));
    EXPECT_EQ(text_of(marker()), pretty(lvp));
}

// The marker is written while the folder is known, and then the flag store is reset. From there on
// the guard finds no place for its files, and reading, clearing and writing all do nothing, so the
// marker on disk keeps its text.
TEST_F(DeviceTest, WithoutAConfigurationFolderTheGuardIsOff) {
    write_file(marker(), pretty({"Vulkan", LVP_NAME, LVP_KEY}));
    eula::testing::reset_flag_store();
    EXPECT_FALSE(device::backend_file(device::START_FILE));
    EXPECT_TRUE(device::blocked_backends().empty());
    device::clear_backend_start();
    device::write_backend_start({"Vulkan", "a", "b"});
    // The text would be gone if the clear had reached the file, and would name adapter "a" if the
    // write had.
    EXPECT_EQ(read_file(marker()), pretty({"Vulkan", LVP_NAME, LVP_KEY})) << "nothing touched";
    EXPECT_FALSE(fs::exists(blocked_file()));

    // The open goes ahead and writes no marker.
    fs::remove(marker());
    // The old marker was removed first, so one found afterwards could come from this open alone.
    ASSERT_TRUE(device::open_gpu(nullptr, fake_open()));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(DeviceTest, ClearingTheMarkerIgnoresAMissingOne) {
    device::write_backend_start({"Vulkan", LVP_NAME, LVP_KEY});
    EXPECT_EQ(text_of(marker()), pretty({"Vulkan", LVP_NAME, LVP_KEY}));
    device::clear_backend_start();
    EXPECT_FALSE(fs::exists(marker()));
    // The second call finds no file and has to return quietly, since a close can follow a first
    // frame that already removed the marker.
    device::clear_backend_start();
    EXPECT_FALSE(fs::exists(marker()));
}

// ---------------------------------------------------------------------------------------------
// open_gpu on the recording fake

TEST_F(DeviceTest, DriverKeyJoinsDriverAndInformationTrimmed) {
    struct Case {
        std::string driver, info, key;
    };
    // The two texts are joined with one space and trimmed as a whole, not one by one: " radv " and
    // "Mesa 22.3.6\n" keep two blanks in the middle. The trim also removes the joining space when
    // one side is empty, and takes tabs and newlines with it.
    const std::vector<Case> cases = {
        {"llvmpipe", "Mesa 22.3.6 (LLVM 15.0.6)", LVP_KEY},
        {"", "", ""},
        {" radv ", "Mesa 22.3.6\n", "radv  Mesa 22.3.6"},
        {"NVIDIA", "", "NVIDIA"},
        {"", "535.54", "535.54"},
        {"\t", " ", ""},
    };
    for (const Case& c : cases) {
        gpu::AdapterInfo info;
        info.driver = c.driver;
        info.driver_info = c.info;
        EXPECT_EQ(device::driver_key(info), c.key) << "[" << c.driver << "] [" << c.info << "]";
    }
}

TEST_F(DeviceTest, TheTestSwitchFailsOnlyForExactlyOne) {
    struct Case {
        std::optional<std::string> value;
        bool simulated;
    };
    // The loop runs in one process and expects different answers, so each open has to read the
    // switch again instead of keeping the first answer as env_is does.
    const std::vector<Case> cases = {{"1", true},  {"1 ", false}, {"true", false},
                                     {"0", false}, {"", false},   {std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
        if (c.value)
            ::setenv("QUOVIX_NATIVE_TEST_NO_GPU", c.value->c_str(), 1);
        else
            ::unsetenv("QUOVIX_NATIVE_TEST_NO_GPU");
        int instances = 0;
        auto opened = device::open_gpu(nullptr, fake_open(lavapipe_like(), &instances));
        if (c.simulated) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(),
                      "no usable graphics backend (simulated by QUOVIX_NATIVE_TEST_NO_GPU)");
            // The simulated failure comes before any instance is created, which makes the switch
            // usable on a machine with no graphics driver at all.
            EXPECT_EQ(instances, 0);
            EXPECT_FALSE(fs::exists(marker()));
        } else {
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(instances, 1);
            EXPECT_TRUE(fs::exists(marker()));
        }
        // Removes this case's marker, so that the next case judges the marker by its own open.
        device::clear_backend_start();
    }
}

TEST_F(DeviceTest, AnOpenAsksForWhatTheAdapterHasAndLeavesItsMarker) {
    struct Case {
        gpu::Features adapter;
    };
    const gpu::Features timestamps = gpu::Feature::timestamp_query;
    const gpu::Features formats = gpu::Feature::texture_adapter_specific_format_features;
    // Both optional features, each one alone, and none. The open requests those of the two that
    // the adapter offers; asking for one it lacks would make the device request fail.
    for (gpu::Features offered : {timestamps | formats, timestamps, formats, gpu::Features{}}) {
        SCOPED_TRACE(offered.bits);
        gpu::fake::Options fake = lavapipe_like();
        fake.features = offered;
        auto opened = device::open_gpu(nullptr, fake_open(fake));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->device.features(), offered);
        EXPECT_EQ(opened->device.limits(), gpu::Limits{}) << "WebGPU's defaults";
        EXPECT_EQ(opened->adapter.info().name, LVP_NAME);
        // No window was passed, so there is nothing to create a surface for, and the open still
        // succeeds.
        EXPECT_FALSE(opened->surface);
        EXPECT_EQ(text_of(marker()), pretty({"Vulkan", LVP_NAME, LVP_KEY}));
        // The first presented frame clears it.
        device::clear_backend_start();
    }
    const std::string log = log_text();
    // Pieces of the log lines, cut around the measured milliseconds, which differ from run to run.
    // Each is expected four times, once for each feature set opened above.
    for (const char* line : {
             "[native_renderer::device] native renderer init: trying Vulkan (recovery 0)",
             "native renderer init: Vulkan driver key: llvmpipe Mesa 22.3.6 (LLVM 15.0.6)",
             " ms (llvmpipe (LLVM 15.0.6, 256 bits), driver llvmpipe Mesa 22.3.6 (LLVM "
             "15.0.6)); requesting device",
             "native renderer init: Vulkan adapter ready in ",
             "native renderer init: Vulkan device ready in ",
         })
        EXPECT_EQ(occurrences(log, line), 4u) << line << "\n" << log;

    // A variable of the whole process that the open copies into its log line. The fixture does not
    // reset it, so it goes back to 0 right after the open.
    RECOVERY_ATTEMPTS = 2;
    ASSERT_TRUE(device::open_gpu(nullptr, fake_open()));
    RECOVERY_ATTEMPTS = 0;
    EXPECT_EQ(occurrences(log_text(), "trying Vulkan (recovery 2)"), 1u);
}

TEST_F(DeviceTest, ABlockedDriverIsRefusedUnlessTheBackendIsPinned) {
    // No reset is needed after this write: SetUp dropped the list and nothing has asked for it
    // since, so the first open reads this file.
    write_file(blocked_file(), blocking_list({{"Vulkan", LVP_NAME, LVP_KEY}}));
    auto opened = device::open_gpu(nullptr, fake_open());
    ASSERT_FALSE(opened);
    // The message names the reason in words a user can see, while the adapter, the driver and the
    // path of the file go to the log.
    EXPECT_EQ(opened.error(),
              "no usable graphics backend (Vulkan: crashed at start with this driver)");
    EXPECT_FALSE(fs::exists(marker())) << "no start is attempted";
    const std::string log = log_text();
    EXPECT_NE(log.find("native renderer init: Vulkan is skipped: it crashed at start on " +
                       LVP_NAME + " with driver " + LVP_KEY),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(blocked_file().string()), std::string::npos)
        << "the warning says which file to edit to try the driver again";

    // Another adapter, or the same one on another driver, is not blocked.
    for (auto [name, info] :
         {std::pair{LVP_NAME, std::string("Mesa 23.0.0 (LLVM 15.0.6)")},
          std::pair{std::string("llvmpipe (LLVM 16)"), std::string("Mesa 22.3.6 (LLVM 15.0.6)")}}) {
        // A block holds for the pair of adapter name and driver key. The first round changes the
        // key to "llvmpipe Mesa 23.0.0 (LLVM 15.0.6)" and keeps the name, the second changes the
        // name and keeps the key, and either one is enough to open.
        gpu::fake::Options fake = lavapipe_like();
        fake.info.name = name;
        fake.info.driver_info = info;
        EXPECT_TRUE(device::open_gpu(nullptr, fake_open(fake))) << name << " / " << info;
        device::clear_backend_start();
    }

    // Pinned, even to the empty text: the list is not consulted.
    ::setenv("QUOVIX_NATIVE_BACKEND", "", 1);
    // Being set is what pins the backend, whatever the text. The open passes over the block still
    // in memory but writes its marker as usual, so a pinned start that dies is noted too.
    auto pinned = device::open_gpu(nullptr, fake_open());
    ASSERT_TRUE(pinned) << pinned.error();
    EXPECT_EQ(text_of(marker()), pretty({"Vulkan", LVP_NAME, LVP_KEY}));
}

TEST_F(DeviceTest, AnEmptyDriverKeyMatchesABlockedEntryWithAnEmptyDriver) {
    write_file(blocked_file(), blocking_list({{"Vulkan", "Mystery GPU", ""}}));
    // An empty driver, the joining space and a blank driver_info trim down to the empty key. It is
    // compared like any other text, so a driver that reports nothing about itself can still be
    // blocked.
    gpu::fake::Options fake;
    fake.info.name = "Mystery GPU";
    fake.info.driver = "";
    fake.info.driver_info = " ";
    auto opened = device::open_gpu(nullptr, fake_open(fake));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "no usable graphics backend (Vulkan: crashed at start with this driver)");
}

TEST_F(DeviceTest, FailuresBeforeTheDeviceNameTheirStepAndWriteNoMarker) {
    // The marker names the adapter and its driver, so it cannot be written before an adapter is
    // found. A failure up to that point is reported to the caller and is not held against any
    // driver.
    gpu::fake::Options no_adapter = lavapipe_like();
    no_adapter.no_adapter = "no compatible adapter";
    auto opened = device::open_gpu(nullptr, fake_open(no_adapter));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "no usable graphics backend (Vulkan: request adapter: no compatible adapter)");
    EXPECT_FALSE(fs::exists(marker()));

    // A loader that is not installed fails while the instance is created, yet the message gives
    // the same step, "request adapter", as a machine without a fitting adapter.
    device::OpenOptions no_instance;
    no_instance.create_instance =
        [](const gpu::InstanceDesc&) -> std::expected<gpu::Instance, std::string> {
        return std::unexpected(std::string("libvulkan.so.1 is missing"));
    };
    opened = device::open_gpu(nullptr, no_instance);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "no usable graphics backend (Vulkan: request adapter: libvulkan.so.1 is missing)");
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(DeviceTest, TheWatchdogReportsARequestStillPendingAndOnlyThat) {
    const std::string warning =
        "native renderer init: Vulkan request_device is still pending after 10 s";
    // The report comes after 20 ms, while the hook below holds the request back for 400 ms, so
    // even a slow machine has time for it. The message says "10 s" all the same, as its text does
    // not follow the delay set here.
    device::testing::set_watchdog_delay(std::chrono::milliseconds(20));
    device::testing::set_before_device_request(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    ASSERT_TRUE(device::open_gpu(nullptr, fake_open()));
    EXPECT_EQ(occurrences(log_text(), warning), 1u);

    // Just the hook goes; the short delay stays in force, so a watchdog that outlived its request
    // would speak up during the wait below.
    device::testing::set_before_device_request({});
    ASSERT_TRUE(device::open_gpu(nullptr, fake_open()));
    // Ten times the watchdog's delay. Checking at once would pass even if a late report were still
    // on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(occurrences(log_text(), warning), 1u) << "a request that finished is not reported";
}

// A start that the driver takes down after its device request: the child opens, then dies
// before any frame, by a kill from outside (SIGKILL: nothing in the program sees it) or by a
// fatal signal of its own (an abort in the driver, which the guard sees).
void open_then_die(int signal) {
    // Exit codes 3 and 4 tell a failed open from a signal that did not end the process, and both
    // fail the death test, which expects death by the signal. _exit runs no destructors or exit
    // handlers, so nothing tidies up the marker on the way out.
    if (!device::open_gpu(nullptr, fake_open())) ::_exit(3);
    if (signal == SIGABRT) std::abort();
    ::raise(signal);
    ::_exit(4);
}

TEST_F(DeviceTest, StartsKilledFromOutsideBlockThatDriverOnlyThreeInARow) {
    // This style starts the test program anew for each death test instead of just forking. The
    // child therefore has an unread blocked list and signal handlers as at program start, as a
    // real next start would.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv(CHILD_ROOT_ENV, root_.c_str(), 1);
    const BackendStart lvp{"Vulkan", LVP_NAME, LVP_KEY};

    // Each killed start still opens: the one before it is counted, not blocked.
    for (int killed = 1; killed <= device::FAILED_STARTS_TO_BLOCK; ++killed) {
        SCOPED_TRACE(killed);
        // The child runs this test from its beginning, passing over the earlier death statements
        // but repeating the checks between them. Those checks have to hold for the files as they
        // are by then, in the shared folder.
        EXPECT_EXIT(open_then_die(SIGKILL), ::testing::KilledBySignal(SIGKILL), "");
        ASSERT_EQ(text_of(marker()), pretty(lvp)) << "a kill leaves the marker as it was";
        // A kill is counted by the start after it. After the first kill there is just a marker and
        // no blocked file; the second child turns that marker into count 1, the third into count
        // 2, and the third kill is still waiting in the marker when the loop ends.
        if (killed > 1) {
            EXPECT_EQ(text_of(blocked_file()), pretty_entries({{lvp, killed - 1, 0, NOW}}));
        }
    }

    const std::string skipping = "native renderer init: the previous start on Vulkan (" + LVP_NAME +
                                 ", driver " + LVP_KEY +
                                 ") never showed a frame; skipping it on this driver";
    const std::string refused =
        "no usable graphics backend (Vulkan: crashed at start with this driver)";
    // The first round is the first time this process reads the files: it turns the third marker
    // into count 3, warns and refuses. The second round is answered from memory, so the warning is
    // expected once.
    for (int start = 0; start < 2; ++start) {
        auto opened = device::open_gpu(nullptr, fake_open());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), refused);
        EXPECT_FALSE(fs::exists(marker()));
    }
    EXPECT_EQ(occurrences(log_text(), skipping), 1u) << log_text();
    EXPECT_EQ(text_of(blocked_file()), blocking_list({lvp}));

    // Every later process refuses it too, without a second warning.
    device::testing::reset_blocked_backends();
    // The reset stands in for a new process. It finds the block in the file and no marker, since a
    // refused start writes none, so there is nothing to count or to warn about.
    auto later = device::open_gpu(nullptr, fake_open());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), refused);
    EXPECT_EQ(occurrences(log_text(), skipping), 1u);

    // Seven days on it is tried again, from a count of nothing.
    device::testing::set_clock([] { return NOW + 7 * DAY; });
    // The new time comes before the reset, and the next open reads the file by that time. The
    // failure is then exactly seven days old, which is enough to expire.
    device::testing::reset_blocked_backends();
    ASSERT_TRUE(device::open_gpu(nullptr, fake_open()));
    // The file is written again as an empty list rather than deleted.
    EXPECT_EQ(text_of(blocked_file()), "[]");
}

TEST_F(DeviceTest, AStartThatDiesOfAFatalSignalBlocksAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv(CHILD_ROOT_ENV, root_.c_str(), 1);
    const BackendStart lvp{"Vulkan", LVP_NAME, LVP_KEY};

    // abort() raises the signal from within the process itself, which the handler takes as a crash
    // of the program's own. SIGABRT is 6 on Linux, the number expected in the marker.
    EXPECT_EXIT(open_then_die(SIGABRT), ::testing::KilledBySignal(SIGABRT), "");
    // The handler named the signal in the marker and then let it end the process as before.
    ASSERT_EQ(text_of(marker()), "{\n  \"backend\": \"Vulkan\",\n  \"adapter\": \"" + LVP_NAME +
                                     "\",\n  \"driver\": \"" + LVP_KEY +
                                     "\",\n  \"fatalSignal\": 6\n}");
    auto opened = device::open_gpu(nullptr, fake_open());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "no usable graphics backend (Vulkan: crashed at start with this driver)");
    // Blocked with a count of just 1: the signal is what refuses the driver, not the number of
    // failed starts.
    EXPECT_EQ(text_of(blocked_file()), pretty_entries({{lvp, 1, SIGABRT, NOW}}));
    EXPECT_NE(log_text().find("died of SIGABRT; skipping it on this driver"), std::string::npos);
    // The same handler wrote the crash line into the child's log before the signal ended it.
    EXPECT_NE(log_text().find("[app_lib::crash] fatal signal SIGABRT (aborted) sent by process"),
              std::string::npos)
        << log_text();
}

// The guard notes the signal through the program's crash handler: arming it installs no handler
// in front of the one that writes the crash line (both reports come from one handler), and with
// no handler installed yet, arming installs that one.
TEST_F(DeviceTest, TheGuardAddsNoSignalHandlerOfItsOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv(CHILD_ROOT_ENV, root_.c_str(), 1);
    // Runs in a child because handlers belong to the whole process. It compares the SIGSEGV
    // handler found after the open with the one a fresh install of the crash handler puts there.
    // Code 3 means the open failed, 4 that a handler was there beforehand, so arming was not
    // tested, 5 that arming installed none, and 6 that the two differ.
    EXPECT_EXIT(
        {
            const bool first = fatal_signal::installed();
            if (!device::open_gpu(nullptr, fake_open())) ::_exit(3);
            struct sigaction armed{};
            ::sigaction(SIGSEGV, nullptr, &armed);
            fatal_signal::testing::reinstall();
            struct sigaction crash_line{};
            ::sigaction(SIGSEGV, nullptr, &crash_line);
            if (first) ::_exit(4);
            if (!fatal_signal::installed()) ::_exit(5);
            ::_exit(armed.sa_sigaction == crash_line.sa_sigaction ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
}

// The same signal sent by another process (kill -ABRT, a session manager ending the program) is
// a kill from outside: it counts as one interrupted start and blocks nothing yet.
TEST_F(DeviceTest, AFatalSignalSentByAnotherProcessCountsAsAKillOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv(CHILD_ROOT_ENV, root_.c_str(), 1);
    const BackendStart lvp{"Vulkan", LVP_NAME, LVP_KEY};
    // The opener's id is taken before the fork, as the forked process would get its own. The
    // killer leaves by _exit so that it does not run the test program's exit code a second time,
    // and the opener waits in pause() until the signal ends it.
    EXPECT_EXIT(
        {
            if (!device::open_gpu(nullptr, fake_open())) ::_exit(3);
            const pid_t opener = ::getpid();
            const pid_t killer = ::fork();
            if (killer == 0) {
                ::kill(opener, SIGABRT);
                ::_exit(0);
            }
            for (;;) ::pause();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    ASSERT_EQ(text_of(marker()), pretty(lvp)) << "no signal written for a kill from outside";
    // This open reads the marker, counts one failed start and goes ahead, as one is below the
    // limit of three.
    ASSERT_TRUE(device::open_gpu(nullptr, fake_open()));
    EXPECT_EQ(text_of(blocked_file()), pretty_entries({{lvp, 1, 0, NOW}}));
}

// After the first frame the handler no longer touches the marker: a later crash is no crash at
// start, and the next start opens.
TEST_F(DeviceTest, AFatalSignalAfterTheFirstFrameBlocksNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv(CHILD_ROOT_ENV, root_.c_str(), 1);
    // The frame is noted between the open and the abort, which deletes the marker and makes the
    // handler leave it alone.
    EXPECT_EXIT(
        {
            if (!device::open_gpu(nullptr, fake_open())) ::_exit(3);
            device::note_frame_shown();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    // Had the handler still been armed, it would have written the signal into a marker here, and
    // the next start would be refused.
    EXPECT_FALSE(fs::exists(marker()));
    device::testing::reset_blocked_backends();
    EXPECT_TRUE(device::open_gpu(nullptr, fake_open()));
    EXPECT_FALSE(fs::exists(blocked_file()));
}

// ---------------------------------------------------------------------------------------------
// The real open on lavapipe

class LavapipeDeviceTest : public DeviceTest {
protected:
    // GTEST_SKIP leaves SetUp and skips the test body, but TearDown still runs, so that has to
    // work without a window or messages. The driver file alone is not enough: an instance is
    // created as a trial, and its error becomes the reason for the skip.
    void SetUp() override {
        DeviceTest::SetUp();
        if (!fs::exists(LAVAPIPE_ICD)) GTEST_SKIP() << "no lavapipe Vulkan driver";
        gpu::test::Lavapipe::use_lavapipe();
        if (auto probe = gpu::Instance::create(); !probe)
            GTEST_SKIP() << "no Vulkan instance: " << probe.error();
        // Without a display the tests still run, but with no window and so no surface. With one, a
        // window that cannot be opened is a failure and not a reason to skip.
        if (std::getenv("DISPLAY")) {
            auto window = platform::linux::StandInWindow::open(64, 48);
            ASSERT_TRUE(window) << window.error();
            window_.emplace(std::move(*window));
        }
        options_.validation = gpu::validation_layer_available();
        // Keeps warnings and errors for TearDown and drops what is below. The callback holds a
        // pointer to the fixture, so no device opened with these options may outlive it.
        options_.on_debug_message = [this](const gpu::DebugMessage& m) {
            if (m.severity < gpu::DebugMessage::Severity::warning) return;
            std::lock_guard lock(messages_mutex_);
            messages_.push_back(m.text);
        };
    }
    void TearDown() override {
        {
            // Any warning from the whole test fails it here, including those raised while the
            // body's devices were destroyed. front() is evaluated only when the check fails, so
            // there is a first message to print. The inner braces release the lock before the
            // window goes.
            std::lock_guard lock(messages_mutex_);
            EXPECT_TRUE(messages_.empty()) << messages_.front();
        }
        // The devices and surfaces are locals of the test body and already gone, so no surface is
        // left on the window when it closes.
        window_.reset();
        DeviceTest::TearDown();
    }

    // The pointer leads to native_, which is filled again at each call, so it stays valid as long
    // as the fixture does. Null when there is no window, which open_gpu takes as an open without a
    // surface.
    const platform::linux::NativeWindow* window() {
        if (!window_) return nullptr;
        native_ = window_->native();
        return &native_;
    }

    std::optional<platform::linux::StandInWindow> window_;
    platform::linux::NativeWindow native_;
    device::OpenOptions options_;
    // Guards messages_, which the debug callback fills and TearDown reads.
    std::mutex messages_mutex_;
    std::vector<std::string> messages_;
};

TEST_F(LavapipeDeviceTest, OpensLavapipeAndRefusesItOnceItsDriverIsBlocked) {
    // Filled inside the block below and used after it. The block's end destroys the first device
    // and its surface before the same window is opened again.
    BackendStart start;
    {
        auto opened = device::open_gpu(window(), options_);
        ASSERT_TRUE(opened) << opened.error();
        const gpu::AdapterInfo& info = opened->adapter.info();
        EXPECT_NE(info.name.find("llvmpipe"), std::string::npos) << info.name;
        EXPECT_EQ(opened->device.limits(), gpu::Limits{});
        EXPECT_TRUE(opened->device.features().has(gpu::Feature::timestamp_query));
        EXPECT_EQ(opened->surface.has_value(), window_.has_value());
        if (opened->surface) {
            EXPECT_FALSE(opened->surface->capabilities(opened->adapter).formats.empty());
        }
        // The name and the driver depend on the machine's Mesa, so the block further down is made
        // from what the adapter reports and not from LVP_NAME and LVP_KEY.
        start = {"Vulkan", info.name, device::driver_key(info)};
        EXPECT_EQ(text_of(marker()), pretty(start));
        device::clear_backend_start();
    }
    // With an empty key the block below would not show that a real driver's text is matched.
    ASSERT_FALSE(start.driver.empty());

    write_file(blocked_file(), blocking_list({start}));
    // The open above already made the guard read its list, when there was no file.
    device::testing::reset_blocked_backends();
    auto refused = device::open_gpu(window(), options_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "no usable graphics backend (Vulkan: crashed at start with this driver)");
    EXPECT_FALSE(fs::exists(marker()));

    ::setenv("QUOVIX_NATIVE_BACKEND", "", 1);
    auto pinned = device::open_gpu(window(), options_);
    ASSERT_TRUE(pinned) << pinned.error();
    EXPECT_EQ(text_of(marker()), pretty(start));
}

// What the construction reads of lavapipe: one 2 GiB heap without a budget, a CPU device, and
// no eight-sample drawing, so "msaa8" falls back to four samples.
TEST_F(LavapipeDeviceTest, TheConstructionsChoicesOnLavapipe) {
    auto opened = device::open_gpu(window(), options_);
    ASSERT_TRUE(opened) << opened.error();
    // This test presents no frame, so it removes its marker itself.
    device::clear_backend_start();
    const auto heaps = opened->adapter.memory_heaps();
    ASSERT_TRUE(heaps);
    // The budget shown is four fifths of the total: 2048 * 0.8 is 1638.4, and the fraction is
    // dropped.
    EXPECT_EQ(init::video_memory_line(init::video_memory(*heaps)),
              "native renderer VRAM: total 2048 MB, budget 1638 MB, in use 0 MB");
    const std::string gpu = init::gpu_line(opened->adapter.info());
    // Just the two ends are fixed; the version and vector width inside the name depend on the
    // machine.
    EXPECT_TRUE(gpu.starts_with("native renderer GPU: llvmpipe (")) << gpu;
    EXPECT_TRUE(gpu.ends_with(") (Vulkan, CPU)")) << gpu;

    // Stands in when there is no surface to choose from. It is an sRGB format, like the one the
    // choice below has to give, so the later checks hold with and without a display.
    gpu::TextureFormat format = gpu::TextureFormat::bgra8_unorm_srgb;
    if (opened->surface) {
        auto chosen =
            init::choose_surface_format(opened->surface->capabilities(opened->adapter).formats);
        ASSERT_TRUE(chosen) << chosen.error();
        format = *chosen;
        EXPECT_TRUE(gpu::is_srgb(format));
    }
    // Depends on the adapter, the features the device was opened with and the target format, so it
    // has to follow the choice of format.
    const auto available =
        init::effect_availability(opened->adapter, opened->device.features(), format);
    const auto eight = init::scene_sample_count("msaa8", available, format);
    EXPECT_EQ(eight.count, 4u);
    // The warning names the format in use, which may differ with the display, so the expected text
    // is put together from it.
    EXPECT_EQ(eight.warning, "native msaa8 is unavailable for " +
                                 std::string(gpu::format_name(format)) + "; using 4x");
    // No samples were asked for, so there is nothing to fall back from and nothing to warn about.
    EXPECT_EQ(init::scene_sample_count("off", available, format).warning, std::nullopt);
    EXPECT_TRUE(available.ssao);
    EXPECT_TRUE(available.oit);
}

} // namespace
} // namespace quovix::native_device_test
