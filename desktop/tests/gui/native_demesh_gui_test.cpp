// The demesh check against the program's renderer on lavapipe: the release fixture loaded through
// the engine, the test bridge and the packet workers; smoke_demesh demeshes its wall #100 and
// waits for the renderer's counters through a level change and a reset. Then the wall is demeshed
// again, with a mesh of another shape in the cache, and the screen captured: the wall's own
// geometry is hidden behind bit 24 and the other shape shows in its place. Both screens are saved
// under $TMPDIR/quovix-native-frames/. Skipped without a Vulkan driver.
#include "gui_harness.hpp"
#include "native_viewer_run.hpp"

#include "../support/env_support.hpp"
#include "../support/packing_bridge.hpp"
#include "app/eula/eula.hpp"
#include "app/native_feedback/footer_demesh.hpp"
#include "app/native_startup/startup.hpp"
#include "base/logging/logging.hpp"
#include "models/native_demesh/native_demesh.hpp"
#include "models/native_files/test_documents.hpp"
#include "models/native_model/native_model.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/store.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/scene/entities.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace quovix::gui_test {
namespace {

namespace fs = std::filesystem;
namespace nr = native_renderer;
namespace startup = native_renderer::startup;
using namespace std::chrono_literals;

// This path serves twice: demesh_run skips when the file is absent, and it is offered to the
// Vulkan loader as VK_ICD_FILENAMES.
constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// The x, width and height in this text repeat VIEW_X, VIEW_W and VIEW_H below. A layout change
// that moves the viewport has to alter both, or the run waits for one rectangle and the pixels are
// counted in another.
constexpr const char* FIRST_FRAME_LINE =
    "native renderer first frame presented in centre viewport: x=44 width=1312 height=776";
constexpr const char* PANEL_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>panel</title></head>"
    "<body style=\"margin:0;background:#e8e8e8\"></body></html>";

// The viewport's rectangle relative to the corner of the 1400 x 900 viewer window, not of the
// screen: it spans columns 44 to 1355 and rows 92 to 867. The offset passed to drawn_pixels moves
// it to where the window stands.
constexpr int VIEW_X = 44;
constexpr int VIEW_Y = 92;
constexpr int VIEW_W = 1312;
constexpr int VIEW_H = 776;

// Viewport pixels that differ from the background of its top-left corner.
std::uint64_t drawn_pixels(const Screen& s, int ox, int oy) {
    // One pixel stands for the whole background, so the count means something only while the
    // viewport's top-left corner stays free of geometry. Two pixels inwards keeps the sample off
    // the viewport's border.
    const Rgb8 background = s.at(ox + VIEW_X + 2, oy + VIEW_Y + 2);
    std::uint64_t n = 0;
    // The lower 200 rows hold the view cube and the axis triad.
    for (int y = VIEW_Y; y < VIEW_Y + VIEW_H - 200; ++y)
        for (int x = VIEW_X; x < VIEW_X + VIEW_W; ++x) {
            const Rgb8 got = s.at(ox + x, oy + y);
            bool differs = false;
            // A channel may be off by two levels and still count as background: against (30, 30,
            // 30) a pixel of (32, 30, 30) is not counted, while (33, 30, 30) is.
            for (int c = 0; c < 3; ++c) differs = differs || std::abs(got[c] - background[c]) > 2;
            n += differs ? 1 : 0;
        }
    return n;
}

// A box 4 x 2 x 6 m with its corner at (10, -1, 0) in the model's frame.
native_demesh::MeshPtr fat_box(std::uint32_t express) {
    // The corner number's bits choose the coordinates: bit 4 is x, bit 2 is y and bit 1 is z.
    // Corner 5 (binary 101) therefore lies at (4, 0, 6) from the origin. The index list below
    // depends on this numbering.
    auto m = std::make_shared<tessik::processing::MeshData>();
    m->express_id = express;
    m->ifc_type_name = "IfcWall";
    m->color = {0.9f, 0.5f, 0.2f, 1.0f};
    m->origin = {10.0, -1.0, 0.0};
    for (std::uint32_t c = 0; c < 8; ++c) {
        m->positions.push_back((c & 4) ? 4.0f : 0.0f);
        m->positions.push_back((c & 2) ? 2.0f : 0.0f);
        m->positions.push_back((c & 1) ? 6.0f : 0.0f);
    }
    // One zero for each position component keeps the two arrays the same length. The normals carry
    // no direction, which suits a run that stores the unlit setting and compares only the number
    // of covered pixels.
    m->normals.assign(m->positions.size(), 0.0f);
    // Twelve triangles, two to a face, in the order x = 0, x = 4, y = 0, y = 2, z = 0, z = 6. All
    // are wound counterclockwise as seen from outside; corners 4, 6, 7, for example, give a normal
    // along +x.
    m->indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                  2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    return m;
}

// An absent report, at either of its two levels, counts as a mismatch and not as an error, so a
// caller polling through wait_for simply asks again until its deadline.
bool counters(std::initializer_list<std::pair<std::string_view, std::int64_t>> wanted) {
    auto report = nr::api::inspect_tools();
    return report && *report && native_feedback::counters_are(**report, wanted);
}

// One run of the viewer on lavapipe with `model` registered in the hub (ids up to `max_id`),
// opened in the data service and loaded through the bridge; `body` runs once the load is done.
// Skips or fails the calling test as the run ends.
void demesh_run(
    const fs::path& model, std::int64_t max_id,
    const std::function<void(ViewerRun&, const panel_state::ModelRecord&, shell::App&)>& body) {
    // GTEST_SKIP and the ASSERT macros return from this function only, not from the test that
    // called it. Both tests therefore make demesh_run their last statement and keep everything
    // that needs the viewer inside `body`.
    if (!fs::exists(LAVAPIPE_ICD)) GTEST_SKIP() << "no Vulkan driver (lavapipe is not installed)";
    for (const char* tool : {"xdotool", "import", "identify", "convert"})
        if (!have(tool)) GTEST_SKIP() << tool << " missing";
    ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 0);
    ::setenv("LP_NUM_THREADS", "2", 0);
    // The two setenv calls above pass 0 as their last argument, so a driver or thread count
    // already chosen in the environment wins. The variables below are forced, since the run
    // depends on the app layout, the native renderer and the dark theme.
    env_test::ScopedEnv layout_env("QUOVIX_NATIVE_LAYOUT", "app");
    env_test::ScopedEnv renderer_env("QUOVIX_NATIVE_RENDERER", "1");
    env_test::ScopedEnv theme_env(std::string(startup::START_THEME_ENV), "dark");
    const std::string bytes = read_file(model);

    // Settings, logs and the window state all go under this folder, which keeps the run away from
    // the user's own configuration.
    const fs::path work = temp_dir("nativedemesh");
    const fs::path config = work / "config";
    fs::create_directories(config);
    // These stores belong to the process, not to the run, so they are reset here as well as at the
    // end: an earlier test in the same binary must not decide how this one starts.
    eula::testing::reset_flag_store();
    eula::init_flag_store(config);
    nr::device::testing::reset_blocked_backends();
    renderer_settings::StoredSettings stored;
    stored.unlit = true;
    {
        // The settings lock is held for the save alone; the block ends before the viewer starts.
        std::lock_guard lock(renderer_settings::SETTINGS_WRITE_LOCK);
        ASSERT_TRUE(renderer_settings::save_settings(stored));
    }
    ASSERT_TRUE(logging::install(work / "logs"));

    startup::testing::reset();
    native_demesh::testing::reset();
    GuiRun run("nativedemesh");
    run.serve("/index.html", PANEL_PAGE);
    run.app().set_window_state_path((work / "window-state.json").string());
    auto hub = panel_state::manage(run.app());
    // `max_id` has to cover the express ids the body will use: 200 is enough for wall #100, and
    // 100000 leaves ample room for assembly parts numbered up to 524.
    auto record = panel_state::register_federation_model(
        *hub, model.string(), model.filename().string(), 1.0, max_id, false);
    ASSERT_TRUE(record) << record.error();
    ASSERT_TRUE(native_model::acquire(model.string()));
    // The renderer's id is one above the hub's index, so the first model, index 0, becomes 1. The
    // same number goes to the bridge and, at the end, to release_model; a different one there
    // would leave the model's entities in the shared index.
    const std::uint32_t model_id = record->model_index + 1;
    const ViewerRun ran = run_native_viewer(run, FIRST_FRAME_LINE, {}, [&](ViewerRun& out) {
        test_support::BridgeOptions options;
        options.path = model.string();
        options.model_id = model_id;
        const auto loaded = test_support::load_through_bridge(bytes, options);
        // Loading can fail in three ways: no result at all, a result that never reached its end,
        // or an end that carries an error. In each case the body is left out, as its checks would
        // only repeat the failure.
        if (!out.expect(loaded && loaded->done && !loaded->done->error, "the model loads")) return;
        body(out, *record, run.app());
    });
    startup::testing::reset();
    native_demesh::testing::reset();
    native_model::native_model_close(model.string());
    panel_state::unmanage(run.app());
    {
        // The entity index is shared by the whole process and outlives the viewer, so the model's
        // entries are released by hand before another test loads a model under the same id.
        auto index = nr::entities::shared_entity_index();
        index->write()->release_model(model_id);
    }
    logging::uninstall();
    renderer_settings::set_active(std::nullopt);
    nr::device::testing::reset_blocked_backends();
    eula::testing::reset_flag_store();
    EXPECT_FALSE(run.timed_out());
    // The skip comes after the teardown because it returns at once; placed earlier it would leave
    // the model open and the log installed. Failures gathered during the run become test failures
    // only here.
    if (ran.skipped) GTEST_SKIP() << "no usable Vulkan driver: " << ran.made_error.value_or("");
    for (const auto& failure : ran.failures) ADD_FAILURE() << failure;
}

// Captures until two screens in a row are the same and show something: the camera's fits and
// the uploads are over.
bool settled(const fs::path& png) {
    // It starts empty, so the first capture cannot match and at least two are needed. With the
    // pause before each one, a positive answer takes 600 ms or more.
    std::string last;
    return wait_for(
        [&] {
            std::this_thread::sleep_for(300ms);
            auto s = capture(png);
            if (!s) return false;
            const bool same = s->rgb == last && drawn_pixels(*s, 0, 0) > 0;
            // The pixels are moved out only after drawn_pixels has read them; swapping the two
            // lines would make it count on an emptied screen.
            last = std::move(s->rgb);
            return same;
        },
        60s);
}

// The names are constant, so each run overwrites the pictures of the one before.
fs::path shot(const char* name) {
    const fs::path shots = fs::temp_directory_path() / "quovix-native-frames";
    fs::create_directories(shots);
    return shots / name;
}

TEST(NativeDemeshGui, TheDemeshCheckPassesAndTheOverlayDrawsTheWall) {
    const fs::path model = native_files::release_fixture_path();
    if (!fs::exists(model)) GTEST_SKIP() << "the release fixture is not there";
    const fs::path own = shot("gui-demesh-own.png");
    const fs::path overlay = shot("gui-demesh-overlay.png");
    demesh_run(
        model, 200, [&](ViewerRun& out, const panel_state::ModelRecord& record, shell::App& app) {
            const auto started = std::chrono::steady_clock::now();
            // The built-in check runs first and works on the wall's real simplification. The part
            // after it puts a different mesh in the cache to show on the screen what counters
            // alone cannot.
            const auto checked = native_feedback::smoke_demesh(app, record.offset);
            out.expect(checked.has_value(),
                       "the demesh check passes: " + (checked ? std::string() : checked.error()));
            std::printf("[demesh-gui] smoke_demesh: %.0f ms\n",
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                  started)
                            .count());
            std::optional<std::array<int, 2>> origin;
            out.expect(
                wait_for([&] { return (origin = window_origin(1400, 900)).has_value(); }, 30s),
                "the viewer window is on the screen");
            // Without the window's position no pixel can be attributed to the viewport, so the
            // comparison ends here; the failed expectation has already been noted.
            if (!origin) return;
            std::uint64_t own_pixels = 0, overlay_pixels = 0;
            out.expect(wait_for(
                           [&] {
                               auto s = capture(own);
                               // The count is stored as part of the condition, so own_pixels keeps
                               // the value from the capture that ended the wait, and the saved
                               // picture is that same capture.
                               return s && (own_pixels =
                                                drawn_pixels(*s, (*origin)[0], (*origin)[1])) > 0;
                           },
                           30s),
                       "the walls are drawn");
            // Two numberings meet here. The renderer's list names the wall by its global id,
            // offset plus express id, while the cache is keyed by the model's path and the bare
            // express id.
            const std::int64_t wall = record.offset + native_feedback::DEMESH_WALL;
            // A stand-in of a shape the wall does not have (2 m thick, 6 m high, where wall A
            // stands), so that the screen tells the overlay from the wall.
            native_demesh::cache_insert(record.path, native_feedback::DEMESH_WALL, 5,
                                        fat_box(native_feedback::DEMESH_WALL));
            // The level, 5, must equal the one given to cache_insert, or the mesh placed there
            // would not be the one asked for.
            native_demesh::reconcile({record},
                                     nlohmann::json::array({nlohmann::json::array({wall, 5})}));
            out.expect(wait_for(
                           [] {
                               return counters({{"replaced", 1}, {"demeshGroups", 1}});
                           },
                           30s),
                       "the overlay is in force");
            // The counters tell what the renderer holds, not what the window already shows; the
            // pause gives the new frame time to reach the screen.
            std::this_thread::sleep_for(500ms);
            auto s = capture(overlay);
            if (out.expect(s.has_value(), "the screen with the overlay")) {
                overlay_pixels = drawn_pixels(*s, (*origin)[0], (*origin)[1]);
                // Integer form of "more than 1.2 times": with 1000 pixels for the wall, 1200 for
                // the overlay still fails and 1201 passes.
                out.expect(overlay_pixels * 10 > own_pixels * 12,
                           "the taller, thicker overlay shows instead of the wall: " +
                               std::to_string(overlay_pixels) + " pixels against " +
                               std::to_string(own_pixels));
            }
            // Reconcile takes the complete list of what should be demeshed, so an empty one
            // withdraws the overlay and both counters fall back to zero.
            native_demesh::reconcile({record}, nlohmann::json::array());
            out.expect(wait_for(
                           [] {
                               return counters({{"replaced", 0}, {"demeshGroups", 0}});
                           },
                           30s),
                       "the reset draws the wall again");
        });
}

// The 29 parts of one steel assembly of a real model (#173 of ISSUE_021, its aggregation's
// parts) at level 5: each becomes its box, drawn in the part's place. Skipped without the
// shared models.
TEST(NativeDemeshGui, AnAssemblysPartsAtLevelFiveBecomeBoxes) {
    // An unset and an empty variable are treated alike: the path stays empty and the test is
    // skipped.
    const char* dir = std::getenv("QUOVIX_TEST_IFC_DIR");
    const fs::path model =
        dir && *dir ? fs::path(dir) / "real-models/ISSUE_021_Mini Project.ifc" : fs::path();
    if (model.empty() || !fs::exists(model)) GTEST_SKIP() << "ISSUE_021 is not there";
    constexpr std::uint32_t PARTS[] = {524, 496, 484, 478, 472, 466, 460, 454, 448, 442,
                                       436, 430, 424, 418, 412, 406, 400, 394, 388, 382,
                                       376, 370, 364, 358, 352, 346, 340, 334, 309};
    const fs::path before = shot("gui-demesh-assembly-own.png");
    const fs::path after = shot("gui-demesh-assembly-level5.png");
    demesh_run(
        model, 100000, [&](ViewerRun& out, const panel_state::ModelRecord& record, shell::App&) {
            std::vector<std::int64_t> ids;
            for (std::uint32_t p : PARTS) ids.push_back(record.offset + p);
            auto rows = native_demesh::demesh_records(std::vector{record}, ids, 5);
            if (!out.expect(rows.has_value(), "the parts are simplified")) return;
            // Two counts are needed. `boxes` reveals a part missing from the reply, and `small`
            // one that came back with more than the twelve triangles of a box; the check demands
            // 29 for both.
            std::size_t boxes = 0, small = 0;
            for (const auto& row : *rows)
                for (const auto& e : row["elements"]) {
                    ++boxes;
                    small += e["trisAfter"].get<int>() <= 12 ? 1 : 0;
                }
            std::printf("[demesh-gui] assembly: %zu boxes, %zu of at most 12 triangles, reply %s\n",
                        boxes, small, (*rows)[0]["skipped"].dump().c_str());
            out.expect(boxes == std::size(PARTS) && small == boxes, "every part becomes a box");
            std::optional<std::array<int, 2>> origin;
            out.expect(
                wait_for([&] { return (origin = window_origin(1400, 900)).has_value(); }, 30s),
                "the viewer window is on the screen");
            // A window that could not be found costs only the pictures; the counter checks below
            // still run.
            if (origin) out.expect(settled(before), "the model is drawn and the view settled");
            nlohmann::json list = nlohmann::json::array();
            // Each entry is a pair of global id and level, with the same level that demesh_records
            // was asked for above.
            for (std::int64_t id : ids) list.push_back(nlohmann::json::array({id, 5}));
            native_demesh::reconcile({record}, list);
            out.expect(wait_for(
                           [&] {
                               // Only the number of replaced parts is required. How many draw
                               // groups the 29 boxes end up in is left open, unlike for the single
                               // wall.
                               return counters({{"replaced", std::int64_t(std::size(PARTS))}});
                           },
                           60s),
                       "every part is drawn by its box");
            if (origin) out.expect(settled(after), "the screen with the boxes");
            native_demesh::reconcile({record}, nlohmann::json::array());
            out.expect(wait_for(
                           [] {
                               return counters({{"replaced", 0}, {"demeshGroups", 0}});
                           },
                           30s),
                       "the reset draws the parts again");
        });
}

} // namespace
} // namespace quovix::gui_test
