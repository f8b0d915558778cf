// The sample house written by the native IFC export through the save dialog double, then meshed
// again by our engine: every element of the source comes back, each in the same box within a
// millimetre, and the reply counts what it wrote.
#include "../support/saves_support.hpp"
#include "../support/engine_boxes.hpp"
#include "../support/shared_paths.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/export_native/ifc_export.hpp"
#include "models/ifc_engine/run.hpp"
#include "system/shell/test_shell.hpp"

#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix::export_native {
namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

using test_support::Box;
using test_support::element_boxes;

// Every name in a folder, so a stray ".part" shows.
std::vector<std::string> names_in(const fs::path& folder) {
    // Directory iteration comes in no fixed order, so the names are sorted before a test compares
    // them with a list.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test works on its own scratch copy of the house, so the shared sample stays as it was, and
// exports into an empty "out" folder beside it.
class IfcExportHouse : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, while TearDown still runs.
        if (!fs::exists(test_support::sample_house())) GTEST_SKIP() << "no sample house";
        shell_.install_main_poster();
        source_ = dir_ / "house.ifc";
        fs::copy_file(test_support::sample_house(), source_);
        PathRegistry::global().record(source_, PathSource::opened);
        fs::create_directories(dir_ / "out");
    }
    // The registry is global to the process, so the path recorded in SetUp must not reach the next
    // test.
    void TearDown() override { PathRegistry::global().clear(); }

    // Runs the export on a worker, as the dispatcher does, while the main loop answers the
    // dialog; the dialog double picks `target` or cancels.
    std::expected<std::string, std::string> run(IfcExport request,
                                                std::optional<fs::path> target) {
        // The responder stays installed after run returns, so it holds its own copy of `target`,
        // not a reference to the parameter.
        shell_.set_save_dialog_responder(
            [target](const shell::SaveDialogRequest&) -> shell::SaveDialogResult {
                if (!target) return std::optional<std::string>();
                return std::optional<std::string>(saves_test::file_uri(*target));
            });
        std::optional<std::expected<std::string, std::string>> result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = export_ifc_native(shell_.app(), std::move(request));
            // Set only after `result` is stored: the main loop stops waiting on this flag.
            done = true;
            shell_.post([] {}); // wakes the loop so it sees the end at once
        });
        // EXPECT rather than ASSERT, so a timeout still goes on to the join; destroying a joinable
        // std::thread would end the process.
        EXPECT_TRUE(shell_.run_until([&] { return done.load(); }, std::chrono::seconds(120)));
        // The join also makes the worker's write to `result` visible here before it is read.
        worker.join();
        return *result;
    }

    IfcExport request() const {
        IfcExport r;
        r.path = source_.string();
        r.filename = "house.ifc";
        // With native edits left out, the output can be held against the source element by
        // element.
        r.apply_native_edits = false;
        return r;
    }

    saves_test::ScratchDir dir_;
    shell::TestShell shell_;
    fs::path source_;
};

TEST_F(IfcExportHouse, TheWrittenHouseMeshesToTheSameElementsAndBoxes) {
    const fs::path target = dir_ / "out" / "copy.ifc";
    auto reply = run(request(), target);
    ASSERT_TRUE(reply) << reply.error();
    // The ordered parse keeps the keys as they were written, so the comparison below fixes their
    // order as well as their names.
    const Ordered r = Ordered::parse(*reply);
    std::vector<std::string> keys;
    for (const auto& [key, value] : r.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "bytes", "total", "written", "ms"}));
    EXPECT_EQ(r["path"], target.string());
    EXPECT_EQ(r["written"], r["total"]);
    ASSERT_EQ(shell_.save_dialogs().size(), 1u);
    // The dialog is offered the request's file name, while the file lands at the path the dialog
    // returned, copy.ifc.
    EXPECT_EQ(shell_.save_dialogs()[0].file_name, "house.ifc");
    EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"copy.ifc"});

    const std::string written = saves_test::read_file(target);
    EXPECT_EQ(r["bytes"].get<std::uint64_t>(), written.size());
    const auto before = element_boxes(saves_test::read_file(source_));
    const auto after = element_boxes(written);
    // Guards the comparison: two empty results would otherwise agree.
    ASSERT_GT(before.size(), 20u);
    std::vector<std::uint32_t> ids_before, ids_after;
    for (const auto& [id, box] : before) ids_before.push_back(id);
    for (const auto& [id, box] : after) ids_after.push_back(id);
    // Must hold before the loop, since after.at(id) throws for an id the written file lost.
    ASSERT_EQ(ids_after, ids_before);
    for (const auto& [id, box] : before) {
        const Box& again = after.at(id);
        // Six bounds per box: a bound of 3.2 may come back as 3.2005 but not as 3.202.
        for (int a = 0; a < 6; ++a)
            EXPECT_NEAR(again[a], box[a], 0.001) << "element #" << id << ", bound " << a;
    }
}

TEST_F(IfcExportHouse, ACancelledDialogWritesNothingAndKeepsTheTarget) {
    const fs::path target = dir_ / "out" / "copy.ifc";
    // The target exists beforehand, so truncating or replacing it before the dialog is answered
    // would show.
    saves_test::write_file(target, "old");
    auto reply = run(request(), std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "SAVE_CANCELLED");
    EXPECT_EQ(saves_test::read_file(target), "old");
    EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"copy.ifc"});
}

} // namespace
} // namespace quovix::export_native
