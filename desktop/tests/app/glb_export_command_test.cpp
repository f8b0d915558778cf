// The native GLB export as a page's call meets it: the size refused before any dialog, the
// selection that leaves nothing, a cancelled dialog, a source gone, the reply of a written file,
// exports one at a time, and the edit log's stand-in.
#include "app/ports/ports.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/export_native/export_native.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/saves_support.hpp"
#include "../support/small_ifc.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace quovix {
namespace {

using saves_test::file_uri;

namespace gltf = tessik::exporter::gltf;
using saves_test::ScratchDir;

// Walls 107 and 115 of the small model.
constexpr std::uint32_t WALLS[] = {107, 115};

// Each test gets a fresh shell, two scratch folders and a source model with two walls. The edit
// hooks and the size projector are set through free functions rather than members, so a change to
// them outlives the fixture object unless TearDown puts it back. Exports must run off the test's
// own thread: the test thread drives the main loop that answers the save dialog, and an export
// called on it directly would leave nobody to answer.
class GlbExportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        source_ = models_ / "house.ifc";
        saves_test::write_file(source_, test_support::small_ifc::walls_ifc(2));
        // Records the source as an opened file, so that the requests below name a path the
        // registry already knows.
        PathRegistry::global().record(source_, PathSource::opened);
        export_native::set_edit_hooks(ports::edit_hooks());
    }
    void TearDown() override {
        // Also covers a test that leaves early: a failed ASSERT in the refusal loop returns before
        // the loop clears the projector itself.
        export_native::testing::set_projector({});
        // Back to the program's wiring, which the test environment installed.
        export_native::set_edit_hooks(ports::edit_hooks());
    }

    // Replaces whatever responder was set before. The URI is built once and captured by value, so
    // the path argument need not outlive the call.
    void answer_with(const std::filesystem::path& path) {
        shell_.set_save_dialog_responder(
            [uri = file_uri(path)](const shell::SaveDialogRequest&) -> shell::SaveDialogResult {
                // A filled optional is a chosen file; the cancelled case below answers with an
                // empty one.
                return std::optional<std::string>(uri);
            });
    }

    // The baseline that the cases vary: nothing hidden and stored edits switched off. The
    // isolation list and the model id keep their defaults, so a test that depends on either sets
    // it itself.
    export_native::GlbRequest request() const {
        export_native::GlbRequest r;
        r.path = source_.string();
        r.filename = "house.glb";
        r.hidden = {};
        r.lit = true;
        r.emissive = false;
        r.apply_native_edits = false;
        return r;
    }

    // Runs the export on a worker, as the asynchronous runtime does, while the main loop
    // answers dialogs.
    std::expected<std::string, std::string> run(export_native::GlbRequest r) {
        // Starts as an error, because a default-constructed expected holds a value and an export
        // that never ran would pass for a success.
        std::expected<std::string, std::string> out = std::unexpected(std::string("not run"));
        std::atomic<bool> done{false};
        std::thread worker([&] {
            out = export_native::export_glb_native(shell_.app(), std::move(r));
            // Set only after the result is written. The result is read after the join, so the
            // plain string needs no lock.
            done = true;
            shell_.post([] {}); // wakes the loop to see it
        });
        // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable,
        // which ends the whole process.
        EXPECT_TRUE(shell_.run_until([&] { return done.load(); }, std::chrono::seconds(60)));
        worker.join();
        return out;
    }

    shell::TestShell shell_;
    ScratchDir models_;
    // Kept apart from the models folder, so that its listing holds only what an export wrote.
    ScratchDir saves_;
    std::filesystem::path source_;
};

// Each case puts one obstacle in the way and checks the error text, the number of dialogs opened
// and an empty save folder. The case that deletes the source has to stay last, since the others
// read that file.
TEST_F(GlbExportCommand, RefusalsWriteNothing) {
    answer_with(saves_ / "out.glb");
    struct Case {
        const char* what;
        export_native::GlbRequest request;
        std::string text;
        // Dialogs this case alone may open; 0 means that the refusal came before the user was
        // asked for a file.
        std::size_t dialogs;
        bool oversize = false;
        bool cancel = false;
        bool delete_source = false;
    };
    export_native::GlbRequest hide_all = request();
    hide_all.hidden = {WALLS[0], WALLS[1]};
    export_native::GlbRequest isolate_none = request();
    // A list that is present but empty isolates nothing, so no wall is left. An absent list means
    // no isolation at all.
    isolate_none.isolated = std::vector<std::uint32_t>{};
    std::vector<Case> cases = {
        {"projected over the limit", request(),
         "TOO_LARGE: the GLB would be about 4.7 GB, over the 4 GB limit of the glTF format. "
         "Isolate or hide part of the model and export again.",
         0, true},
        {"everything hidden", hide_all,
         "The selection has no render geometry \xE2\x80\x94 nothing would be written.", 0},
        {"nothing isolated", isolate_none,
         "The selection has no render geometry \xE2\x80\x94 nothing would be written.", 0},
        {"cancelled dialog", request(), "SAVE_CANCELLED", 1, false, true},
        {"source deleted", request(), "read error: No such file or directory", 0, false, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The shell's record of dialogs grows over the whole test, so each case counts the
        // difference. After the cancelled case has added one, the deleted source still has to give
        // 1 - 1 = 0.
        const std::size_t dialogs_before = shell_.save_dialogs().size();
        if (c.oversize)
            export_native::testing::set_projector(
                [](std::span<const std::uint8_t>, const gltf::GltfOptions&) {
                    gltf::GlbSizeProjection p;
                    // The message counts in units of 2^30 bytes: 5,000,000,000 / 1,073,741,824 is
                    // 4.66, shown as 4.7 GB.
                    p.glb_bytes = 5'000'000'000ull;
                    p.meshes = 2;
                    p.fits = false;
                    return p;
                });
        if (c.cancel)
            shell_.set_save_dialog_responder([](const shell::SaveDialogRequest&) {
                return shell::SaveDialogResult(std::optional<std::string>());
            });
        if (c.delete_source) std::filesystem::remove(source_);
        const auto out = run(c.request);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.text);
        EXPECT_EQ(shell_.save_dialogs().size() - dialogs_before, c.dialogs);
        EXPECT_EQ(saves_.names(), std::vector<std::string>{});
        // Both overrides are undone after each case. Without the second reset, the case after the
        // cancelled one would still get a cancelling dialog.
        export_native::testing::set_projector({});
        answer_with(saves_ / "out.glb");
    }
    // 2^32 bytes is exactly 4.0 units of 2^30. With false as the second argument the sentence
    // advising to isolate or hide is left out.
    EXPECT_EQ(export_native::too_large_text(std::uint64_t{1} << 32, false),
              "TOO_LARGE: the GLB would be about 4.0 GB, over the 4 GB limit of the glTF format.");
}

// Checks the reply against the file on disk, then the size projection against the same file.
TEST_F(GlbExportCommand, WritesTheWholeModelAndReplies) {
    const auto target = saves_ / "out.glb";
    answer_with(target);
    export_native::GlbRequest r = request();
    r.isolated = std::nullopt;
    const auto out = run(r);
    ASSERT_TRUE(out.has_value()) << out.error();
    // ASSERT, because the next line indexes the first dialog.
    ASSERT_EQ(shell_.save_dialogs().size(), 1u);
    // The request's name is only the dialog's suggestion; the file lands under the name the dialog
    // answered, out.glb.
    EXPECT_EQ(shell_.save_dialogs()[0].file_name, "house.glb");
    // Keys in this order; "bytes" is the file's size.
    const auto reply = nlohmann::ordered_json::parse(*out);
    // The reply was parsed as ordered_json, which keeps the order of the text. Plain json sorts
    // its keys and would hide a change of order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "bytes", "meshes", "triangles", "ms"}));
    EXPECT_EQ(reply["path"], target.string());
    const std::string written = saves_test::read_file(target);
    EXPECT_EQ(reply["bytes"].get<std::uint64_t>(), written.size());
    EXPECT_EQ(reply["meshes"].get<std::uint64_t>(), 2u); // a box of 12 triangles per wall
    EXPECT_EQ(reply["triangles"].get<std::uint64_t>(), 24u);
    // A binary glTF file begins with these four bytes.
    EXPECT_EQ(written.substr(0, 4), "glTF");
    EXPECT_EQ(saves_.names(), std::vector<std::string>{"out.glb"});

    // The same model projected as exported: the file's exact length.
    const gltf::GlbSizeProjection projection = gltf::project_glb_size(
        std::span(reinterpret_cast<const std::uint8_t*>(saves_test::read_file(source_).data()),
                  saves_test::read_file(source_).size()),
        export_native::glb_options(r));
    EXPECT_EQ(projection.glb_bytes, written.size());
}

TEST_F(GlbExportCommand, TwoExportsRunInTurn) {
    // Each dialog sees the other export either not started or finished: never its dialog open
    // and never a file half written.
    std::atomic<int> dialogs{0};
    std::vector<std::vector<std::string>> seen;
    shell_.set_save_dialog_responder([&](const shell::SaveDialogRequest& req) {
        seen.push_back(saves_.names());
        // This runs on the loop's thread while a worker exports, so a failed try_lock shows that
        // another thread holds the lock. If it succeeds it must be released at once, or the
        // waiting export would hang.
        const bool locked = !export_native::EXPORT_QUEUE.try_lock();
        if (!locked) export_native::EXPORT_QUEUE.unlock();
        EXPECT_TRUE(locked) << "the dialog opened outside the export lock";
        ++dialogs;
        return shell::SaveDialogResult(
            std::optional<std::string>(file_uri(saves_ / (req.file_name))));
    });
    // Both start as errors, so an export that never finished cannot look like a success.
    std::expected<std::string, std::string> a = std::unexpected(std::string("")), b = a;
    std::atomic<int> finished{0};
    export_native::GlbRequest first = request(), second = request();
    first.filename = "a.glb";
    second.filename = "b.glb";
    std::thread one([&] {
        a = export_native::export_glb_native(shell_.app(), first);
        ++finished;
        shell_.post([] {});
    });
    std::thread two([&] {
        b = export_native::export_glb_native(shell_.app(), second);
        ++finished;
        shell_.post([] {});
    });
    EXPECT_TRUE(shell_.run_until([&] { return finished.load() == 2; }, std::chrono::seconds(60)));
    one.join();
    two.join();
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    ASSERT_EQ(seen.size(), 2u);
    // Either export may go first, so only the number of files is checked for the second dialog,
    // not the name.
    EXPECT_EQ(seen[0], std::vector<std::string>{});
    EXPECT_EQ(seen[1].size(), 1u); // the first file, complete: no ".part" beside it
    EXPECT_EQ(saves_.names(), (std::vector<std::string>{"a.glb", "b.glb"}));
}

// A row of edit log states that must leave the export at its unedited size, then one deletion that
// must make it smaller.
TEST_F(GlbExportCommand, TheModelsEditsAreAppliedBeforeItIsMeshed) {
    const auto state = panel_state::manage(shell_.app());
    const auto registered = state->with_hub([&](panel_state::StateHub& hub) {
        return hub.register_model(source_.string(), "house", 0.01, 200, false);
    });
    ASSERT_TRUE(registered.has_value()) << registered.error();
    // The overlays and created entities in the snapshots are keyed by this id; an overlay under
    // another key belongs to another model.
    const std::string id = registered->record.id;
    answer_with(saves_ / "out.glb");
    struct Case {
        const char* what;
        nlohmann::json snapshot;
        // Three states: true, false, or not stated by the caller.
        std::optional<bool> apply;
        std::optional<std::string> model_id;
        std::string error; // empty: exported
    };
    const Case cases[] = {
        {"no snapshot", nullptr, std::nullopt, std::nullopt, ""},
        {"no created entities", {{"newEntities", {{id, nlohmann::json::array()}}}}, std::nullopt,
         id, ""},
        {"another model's overlay", {{"overlays", {{"other", "{}"}}}}, true, std::nullopt, ""},
        {"an overlay without mutations", {{"overlays", {{id, "{\"mutations\":[]}"}}}},
         std::nullopt, std::nullopt, ""},
        {"an overlay, edits not applied", {{"overlays", {{id, "{}"}}}}, false, std::nullopt, ""},
        {"a closed member", nullptr, true, std::string("gone"), "Export model is no longer loaded"},
    };
    // Taken from the first case, whose edit log is empty, and used as the reference for the later
    // ones. That case has to stay first.
    std::optional<std::uint64_t> unedited;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state->with_hub([&](panel_state::StateHub& hub) {
            if (c.snapshot.is_null())
                hub.edit_log().clear();
            else
                hub.edit_log().commit(c.snapshot);
        });
        // Removes the last case's file, so that the size and the existence checks below speak of
        // this run. Removing a file that is not there is no error.
        std::filesystem::remove(saves_ / "out.glb");
        export_native::GlbRequest r = request();
        r.apply_native_edits = c.apply;
        r.model_id = c.model_id;
        const auto out = run(r);
        if (c.error.empty()) {
            ASSERT_TRUE(out.has_value()) << out.error();
            const auto bytes = std::filesystem::file_size(saves_ / "out.glb");
            if (!unedited) unedited = bytes;
            EXPECT_EQ(bytes, *unedited) << "nothing here edits the model";
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), c.error);
            EXPECT_FALSE(std::filesystem::exists(saves_ / "out.glb"));
        }
    }
    // A confirmed deletion of one wall leaves it out of the file.
    state->with_hub([&](panel_state::StateHub& hub) {
        hub.edit_log().clear();
        // The log takes ids shifted by the model's offset: with an offset of 1,000,000, wall 107
        // would be 1,000,107.
        const panel_state::ElementId deleted[] = {registered->record.offset + WALLS[0]};
        hub.edit_log().mark_deleted(deleted);
    });
    std::filesystem::remove(saves_ / "out.glb");
    export_native::GlbRequest r = request();
    // Needed because the baseline request switches edits off, and the deletion would then not be
    // asked for.
    r.apply_native_edits = true;
    const auto out = run(r);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_TRUE(unedited.has_value());
    EXPECT_LT(std::filesystem::file_size(saves_ / "out.glb"), *unedited);
    panel_state::unmanage(shell_.app());
}

} // namespace
} // namespace quovix
