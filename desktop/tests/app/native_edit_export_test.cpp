// An edited property leaves the desktop as a file both readers agree on: a page's overlay sets a
// wall's LoadBearing, the edit history's log is replayed over the source with the writer the
// program installs, and the result, reopened by our engine (the same elements meshed in the same
// boxes) and by web-ifc (a reader no one here wrote), carries the new value.
#include "models/ifc_engine/run.hpp"
#include "models/native_model/native_model.hpp"
#include "models/native_query/properties.hpp"
#include "state/native_edits/edit_log.hpp"
#include "state/native_edits/edits.hpp"
#include "state/native_edits/export_log.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/engine_boxes.hpp"
#include "../support/shared_paths.hpp"

#include <tessik/processing/processor.hpp>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quovix::native_edits {
namespace {

namespace fs = std::filesystem;
using panel_state::Json;

constexpr const char* SAMPLE = "ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc";
// The overlay's JSON in the test spells 280 again as a literal, so another wall or sample needs
// the number changed in both places.
constexpr std::uint32_t WALL = 280;

// Binary mode keeps the bytes as they are on disk, which matters because the edited text is
// compared with this one. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The texts of the LoadBearing rows of Pset_WallCommon per entity, as the properties panel
// receives them from our engine.
std::vector<std::pair<std::uint32_t, std::string>> load_bearing(const std::string& path) {
    auto bytes = native_query::native_property_rows(path, "LoadBearing", "Pset_WallCommon");
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // here and the empty list goes back. The message is built only on failure, so error() is not
    // asked of a good result.
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    std::vector<std::pair<std::uint32_t, std::string>> out;
    if (!bytes) return out;
    const auto& b = *bytes;
    std::size_t at = 0;
    // Little-endian: the bytes 18 01 00 00 give 0x18 + (0x01 << 8) = 24 + 256 = 280. Each call
    // moves `at` on by four.
    auto u32 = [&] {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{b.at(at++)} << (8 * i);
        return v;
    };
    auto str = [&] {
        const std::uint32_t n = u32();
        std::string s(reinterpret_cast<const char*>(b.data() + at), n);
        at += n;
        return s;
    };
    // After the row count, each row has 4 + 4 + 2 + 8 = 18 fixed bytes and then three
    // length-prefixed strings. The unwanted strings must still be read, since their lengths tell
    // where the value's text starts.
    const std::uint32_t rows = u32();
    for (std::uint32_t i = 0; i < rows; ++i) {
        const std::uint32_t entity = u32();
        u32();     // set
        at += 2;   // flags, kind
        at += 8;   // number
        str();     // set name
        str();     // name
        out.emplace_back(entity, str());
    }
    return out;
}

using test_support::Box;
using test_support::element_boxes;

// web-ifc's reading of `file` with the wall's LoadBearing asked, or nullopt when node or
// web-ifc is not installed.
std::optional<Json> oracle(const fs::path& file) {
    gchar* node = g_find_program_in_path("node");
    if (!node) return std::nullopt;
    const std::string script =
        (fs::path(tessik::test::paths::source_dir) / "web" / "oracles" / "ifc_check.mjs").string();
    const std::string prop = std::to_string(WALL) + ":Pset_WallCommon:LoadBearing";
    const std::string target = file.string();
    // GLib takes a null-terminated array of non-const pointers. They point into the named strings
    // above, which have to outlive the spawn.
    std::vector<gchar*> argv = {node, const_cast<gchar*>(script.c_str()),
                                const_cast<gchar*>(target.c_str()),
                                const_cast<gchar*>("--prop"), const_cast<gchar*>(prop.c_str()),
                                nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const std::string cwd = (fs::path(tessik::test::paths::source_dir) / "web").string();
    // With the default flags GLib does not search the PATH for argv[0], so the full path found
    // above is needed. The call waits for the child and hands over its output as strings to be
    // freed here.
    const gboolean ran = g_spawn_sync(cwd.c_str(), argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr,
                                      nullptr, &out, &err, &status, &error);
    g_free(node);
    std::optional<Json> result;
    // Exit 0 gives the parsed output. Exit 77 leaves nullopt, the same answer as a missing node,
    // so the caller can skip. A failed start or another exit status is recorded as a test failure.
    if (!ran) {
        ADD_FAILURE() << "web-ifc check did not start: " << error->message;
        g_error_free(error);
    } else if (g_spawn_check_wait_status(status, nullptr)) {
        // Parsing with exceptions off turns malformed output into a discarded value, which the
        // caller's is_object() check then reports.
        result = Json::parse(out ? out : "", nullptr, false);
    } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 77)) {
        ADD_FAILURE() << "web-ifc check failed: " << (err ? err : "");
        // A null value instead of nullopt keeps a failed check from looking like a missing tool.
        result = Json();
    }
    g_free(out);
    g_free(err);
    return result;
}

class NativeEditExport : public ::testing::Test {
protected:
    void TearDown() override {
        // Cleanup sits here because a failed ASSERT leaves the test body early. A model can be
        // held more than once, so it is closed until acquires() reports nothing left.
        for (const std::string& path : opened_)
            while (native_model::acquires(path)) native_model::native_model_close(path);
        if (!written_.empty()) fs::remove(written_);
    }
    bool open(const std::string& path) {
        auto model = native_model::acquire(path);
        EXPECT_TRUE(model.has_value()) << model.error();
        opened_.push_back(path);
        return model.has_value();
    }
    std::vector<std::string> opened_;
    fs::path written_;
};

TEST_F(NativeEditExport, AnOverlaysLoadBearingIsReadBackByBothReaders) {
    const fs::path sample = test_support::shared_ifc_dir() / "real-models" / SAMPLE;
    if (!fs::exists(sample)) GTEST_SKIP() << SAMPLE << " is absent";
    const std::string source_path = sample.string();
    ASSERT_TRUE(open(source_path));
    // The starting value must be "false", or reading "true" at the end would prove nothing.
    // Comparing the whole list also shows that the wall is the one entity with such a row.
    ASSERT_EQ(load_bearing(source_path),
              (std::vector<std::pair<std::uint32_t, std::string>>{{WALL, "false"}}));

    auto state = std::make_shared<panel_state::SharedState>(nullptr);
    auto model = panel_state::register_federation_model(*state, source_path, SAMPLE, 0.1, 847,
                                                        false);
    ASSERT_TRUE(model) << model.error();
    Json snapshot = default_snapshot();
    snapshot["overlays"][model->id] =
        R"({"mutations":[{"type":"UPDATE_PROPERTY","entityId":280,"psetName":"Pset_WallCommon",)"
        R"("propName":"LoadBearing","oldValue":false,"newValue":true,"valueType":3}]})";
    const auto revision = document(*state)["revision"].get<std::uint64_t>();
    auto applied = apply(*state, "right", revision, snapshot);
    ASSERT_TRUE(applied) << applied.error();

    auto log = export_log(*state, source_path, model->id, true);
    ASSERT_TRUE(log) << log.error();
    ASSERT_FALSE(log->is_empty());
    const std::string source = read_all(sample);
    auto edited = apply_log(source, *log);
    ASSERT_TRUE(edited) << edited.error();
    ASSERT_NE(*edited, source);

    // The process id keeps test processes running side by side from sharing a file. The path is
    // set before the write, so TearDown also removes a partly written file.
    written_ = fs::temp_directory_path() /
               ("quovix_edit_export_" + std::to_string(::getpid()) + ".ifc");
    {
        // The inner scope closes the stream, so all bytes are in the file before either reader
        // opens it.
        std::ofstream out(written_, std::ios::binary);
        out << *edited;
    }
    // Only a property changed: the same elements are meshed, each within a millimetre of where
    // it was (the sample is in metres). Seven of the sample's elements are meshed today, the
    // edited wall not among them.
    const auto boxes_before = element_boxes(source);
    const auto boxes_after = element_boxes(*edited);
    ASSERT_FALSE(boxes_before.empty());
    // Equal counts, together with each old id being found below, mean that both texts mesh the
    // same set of ids.
    ASSERT_EQ(boxes_after.size(), boxes_before.size());
    for (const auto& [id, box] : boxes_before) {
        ASSERT_TRUE(boxes_after.contains(id)) << "#" << id << " is no longer meshed";
        for (int a = 0; a < 6; ++a)
            EXPECT_NEAR(boxes_after.at(id)[a], box[a], 0.001) << "#" << id << " bound " << a;
    }

    const std::string edited_path = written_.string();
    ASSERT_TRUE(open(edited_path));
    EXPECT_EQ(load_bearing(edited_path),
              (std::vector<std::pair<std::uint32_t, std::string>>{{WALL, "true"}}));

    const auto before = oracle(sample);
    // Only the source's run may skip. Once it has answered, a missing answer for the edited file
    // is a failure. The checks with our own engine have already run by then.
    if (!before) GTEST_SKIP() << "node or web-ifc is not installed";
    const auto after = oracle(written_);
    ASSERT_TRUE(after && after->is_object()) << (after ? after->dump() : "");
    ASSERT_TRUE(before->is_object()) << before->dump();
    const std::string key = std::to_string(WALL) + ":Pset_WallCommon:LoadBearing";
    EXPECT_EQ((*before)["properties"][key], false);
    EXPECT_EQ((*after)["properties"][key], true);
    EXPECT_EQ((*after)["elements"], (*before)["elements"]);
    EXPECT_EQ((*after)["products"], (*before)["products"]);
    EXPECT_EQ((*after)["schema"], (*before)["schema"]);
}

} // namespace
} // namespace quovix::native_edits
