// The edit checks' pure parts (the export target's status, the edited IFC's walls, the exact id
// comparisons, the export replies), and the exports they judge: wall 100 of the first of two
// copies of the release test model deleted, the edited IFC read by web-ifc and the GLB of it by
// the Khronos validator, readers no one here wrote.

#include <gtest/gtest.h>

#include "app/native_feedback/edits_check.hpp"
#include "models/native_files/test_documents.hpp"
#include "state/native_edits/export_log.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/shared_paths.hpp"
#include "../support/temp_dir.hpp"

#include <tessik/export/gltf.hpp>

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace quovix;
using namespace quovix::native_feedback;
using panel_state::Json;
namespace fs = std::filesystem;

namespace {

// A template argument can't be a string literal, so the prefix is a named array with static
// storage.
constexpr char PREFIX[] = "quovix-edits-check-";
using Dir = test_support::TempDir<PREFIX>;

// Binary mode keeps the bytes exact for the comparisons below. A file that can't be opened reads
// as an empty string, because the iterator over a failed stream already equals the end iterator.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The outcome of one script run. Check `ran` before `status`: a run that never happened leaves
// `status` at 0, which would otherwise look like success.
struct Oracle {
    bool ran = false; // false: node or the package is missing
    int status = 0;
    Json out;
    std::string err;
};

// Runs one of the front end's oracle scripts with node from web/, where its packages are.
Oracle oracle(std::string_view script, const fs::path& file) {
    Oracle result;
    gchar* node = g_find_program_in_path("node");
    if (!node) return result;
    const fs::path web = fs::path(tessik::test::paths::source_dir) / "web";
    // The path from g_find_program_in_path is allocated by GLib, so every return after this point
    // has to free it.
    if (!fs::exists(web / "node_modules")) {
        g_free(node);
        return result;
    }
    const std::string path = (web / "oracles" / script).string();
    const std::string target = file.string();
    // GLib wants a null-terminated array of mutable pointers, hence the casts. The entries only
    // borrow from `node`, `path` and `target`, which must all stay alive until the spawn returns.
    std::vector<gchar*> argv = {node, const_cast<gchar*>(path.c_str()),
                                const_cast<gchar*>(target.c_str()), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const std::string cwd = web.string();
    // No search flag is needed because argv[0] is already the path found above. The call waits for
    // the child, collects both of its streams and gives back a raw wait status, not an exit code.
    const gboolean ran = g_spawn_sync(cwd.c_str(), argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr,
                                      nullptr, &out, &err, &status, &error);
    g_free(node);
    if (!ran) {
        // The failure is recorded here, so a caller that goes on to skip because `ran` is false
        // still ends as a failed test.
        ADD_FAILURE() << script << " did not start: " << error->message;
        g_error_free(error);
        return result;
    }
    // A script killed by a signal has no exit code; -1 keeps it from passing for a clean exit.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Exit code 77 counts as not having run, so callers skip; any other non-zero code stays a real
    // result for them to judge.
    result.ran = result.status != 77;
    // With exceptions off, output that isn't JSON becomes a discarded value, for which is_object()
    // is false, instead of throwing.
    result.out = Json::parse(out ? out : "", nullptr, false);
    result.err = err ? err : "";
    g_free(out);
    g_free(err);
    return result;
}

} // namespace

TEST(EditsCheck, OnlyNoSuchFileCountsAsAnAbsentTarget) {
    Dir dir;
    const fs::path planted = dir.path() / "Quovix-native-edits-1.ifc";
    write_all(planted, "somebody's file");
    // Absent: fine.
    EXPECT_TRUE(edits_check::export_target_absent((dir.path() / "absent.ifc").string()));
    // Present: refused, and the file is left as it was.
    auto there = edits_check::export_target_absent(planted.string());
    ASSERT_FALSE(there);
    EXPECT_EQ(there.error(), TARGET_EXISTS);
    EXPECT_EQ(read_all(planted), "somebody's file");
    // A status query that fails for another reason is no proof of absence: it fails with its text.
    auto under_file = edits_check::export_target_absent((planted / "child.ifc").string());
    // The path goes through a regular file, so the query fails with ENOTDIR although nothing
    // exists at that name.
    ASSERT_FALSE(under_file);
    EXPECT_NE(under_file.error(), TARGET_EXISTS);
    EXPECT_NE(under_file.error().find("Not a directory"), std::string::npos) << under_file.error();
    // A link to itself can't be resolved, which makes a status query that follows links fail with
    // ELOOP.
    const fs::path loop = dir.path() / "loop";
    fs::create_symlink(loop, loop);
    auto looping = edits_check::export_target_absent(loop.string());
    ASSERT_FALSE(looping);
    EXPECT_NE(looping.error().find("symbolic links"), std::string::npos) << looping.error();
}

TEST(EditsCheck, TheEditedIfcHoldsOneWallAndNotTheDeletedOne) {
    struct Case {
        std::string_view text;
        bool complete;
    };
    // A text passes only with a single wall that isn't #100. IFCWALLTYPE shares its prefix with
    // IFCWALL and must not count as one, and two walls are refused even when #100 is gone.
    const std::vector<Case> cases{
        {"#101=IFCWALL('b');", true},
        {"#100=IFCWALL('a');#101=IFCWALL('b');", false},
        {"#100=IFCWALL('a');", false},
        {"#101=IFCWALLTYPE('t');", false},
        {"", false},
        {"#101=IFCWALL('b');#102=IFCWALL('c');", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edits_check::deleted_ifc_complete(c.text), c.complete) << c.text;
}

TEST(EditsCheck, DeletedIdsCompareAsExactJson) {
    // Too large for 32 bits, so a narrowed id would not match.
    const std::int64_t g = 7000000100;
    EXPECT_TRUE(edits_check::is_only(Json::array({g}), g));
    // The JSON library stores signed and unsigned integers as different types; both must match.
    EXPECT_TRUE(edits_check::is_only(Json::array({std::uint64_t(g)}), g));
    // 7000000100.0 equals the id numerically, and a plain JSON == would accept it, so the number's
    // type has to be checked too. The bare id without its array is also refused.
    for (const Json& v : {Json::array({double(g)}), Json::array({g, g}), Json::array({g + 1}),
                          Json::array({std::to_string(g)}), Json::array(), Json(nullptr), Json(g)})
        EXPECT_FALSE(edits_check::is_only(v, g)) << v.dump();
    EXPECT_TRUE(edits_check::is_empty_array(Json::array()));
    // The library's empty() is true for null and {} as well, so the check has to look at the type.
    for (const Json& v : {Json(nullptr), Json::object(), Json::array({g})})
        EXPECT_FALSE(edits_check::is_empty_array(v)) << v.dump();
}

TEST(EditsCheck, ExportRepliesGiveTheirPathAndTriangles) {
    auto path = edits_check::reply_path(R"({"path":"/d/a.glb","triangles":12})");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, "/d/a.glb");
    auto triangles = edits_check::reply_triangles(R"({"path":"/d/a.glb","triangles":12})");
    ASSERT_TRUE(triangles) << triangles.error();
    EXPECT_EQ(*triangles, 12);
    // Malformed replies come back as errors, and 12.5 is refused rather than cut to 12.
    EXPECT_FALSE(edits_check::reply_path("not json"));
    EXPECT_FALSE(edits_check::reply_triangles(R"({"triangles":12.5})"));
}

TEST(EditsCheck, KeysFollowTheCodeAndCarryTheModifiers) {
    // The key is a non-ASCII character in two UTF-8 bytes, while the code still names the physical
    // key.
    const std::string z = edits_check::key_script("\xD1\x8F", "KeyZ", true, false);
    EXPECT_NE(z.find(R"(code:"KeyZ")"), std::string::npos) << z;
    EXPECT_NE(z.find("ctrlKey:true"), std::string::npos) << z;
    EXPECT_NE(z.find("bubbles:true,cancelable:true"), std::string::npos) << z;
    // An empty code leaves the field out altogether.
    EXPECT_EQ(edits_check::key_script("Delete", "", false, false).find("code:"), std::string::npos);
}

// The exports the edit check judges, made from the same edit state: the first copy's wall 100
// deleted, the second copy untouched.
TEST(EditsCheck, TheDeletionSurvivesIntoExportsThatOtherReadersAccept) {
    const std::string source = native_files::release_fixture_path();
    if (!fs::exists(source)) GTEST_SKIP() << "release test model absent";
    // Serves both as the input to the edit and as the reference that shows the source file was not
    // modified.
    const std::string before = read_all(source);
    auto state = std::make_shared<panel_state::SharedState>(nullptr);
    auto first = panel_state::register_federation_model(*state, source, "native-release.ifc", 0.01,
                                                        161, false);
    ASSERT_TRUE(first) << first.error();
    auto second = panel_state::register_federation_model(*state, source, "native-release.ifc",
                                                         0.01, 161, false);
    ASSERT_TRUE(second) << second.error();
    // Both copies hold the same local ids; only distinct offsets keep their global ids apart.
    ASSERT_NE(first->offset, second->offset);
    // A global id is the model's offset plus the local id: with an offset of 7000000000, wall 100
    // would be 7000000100.
    const native_edits::GlobalId wall = first->offset + 100;
    state->with_hub([&](panel_state::StateHub& hub) {
        hub.edit_log().mark_deleted(std::span<const native_edits::GlobalId>(&wall, 1));
    });

    auto log = native_edits::export_log(*state, source, first->id, true);
    ASSERT_TRUE(log) << log.error();
    auto edited = native_edits::apply_log(before, *log);
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_TRUE(edits_check::deleted_ifc_complete(*edited));
    // The second copy's log deletes nothing.
    auto other = native_edits::export_log(*state, source, second->id, true);
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(other->is_empty());
    EXPECT_EQ(read_all(source), before);

    // A view of the edited text, not a copy, so `edited` must outlive the export.
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(edited->data()), edited->size());
    auto glb = tessik::exporter::gltf::try_export_glb_streaming_bounded(
        bytes, tessik::exporter::gltf::GltfOptions{});
    ASSERT_TRUE(glb) << glb.error().display();
    EXPECT_EQ(glb->triangles, 12u);

    // Removed with its scope, so it has to live until both scripts have read their files.
    Dir dir;
    write_all(dir.path() / "edited.ifc", *edited);
    write_all(dir.path() / "edited.glb",
              std::string_view(reinterpret_cast<const char*>(glb->bytes.data()), glb->bytes.size()));
    const Oracle ifc = oracle("ifc_check.mjs", dir.path() / "edited.ifc");
    // The checks above have already run by now; a skip here gives up only the outside readers.
    if (!ifc.ran) GTEST_SKIP() << "node, web-ifc or node_modules missing";
    ASSERT_EQ(ifc.status, 0) << ifc.err;
    // Stops the test before the lookups below, since indexing a non-object by key would throw.
    ASSERT_TRUE(ifc.out.is_object()) << ifc.out.dump();
    EXPECT_EQ(ifc.out["products"]["IfcWall"], 1) << ifc.out.dump();
    EXPECT_EQ(ifc.out["elements"], 1) << ifc.out.dump();
    const Oracle gl = oracle("glb_check.mjs", dir.path() / "edited.glb");
    if (!gl.ran) GTEST_SKIP() << "gltf-validator missing";
    EXPECT_EQ(gl.status, 0) << gl.out.dump() << gl.err;
    EXPECT_EQ(gl.out["numErrors"], 0) << gl.out.dump();
}
