// A sample model loaded through the whole road on the real shell under Xvfb, on lavapipe: the
// engine, the test bridge and the packet workers feed the program's renderer in the viewer
// window; the done record must count what the engine made, and the camera's fit must put the
// model on screen: at least a tenth of the viewport shows something other than the background of
// its corner, and nothing shows outside the projection of the model's box. (The fit frames the
// box's bounding sphere, so the house on its terrain covers about 15 % of the viewport.) The screen
// is saved under $TMPDIR/quovix-native-frames/. Skipped without the sample model or a Vulkan
// driver.
#include "gui_harness.hpp"
#include "native_viewer_run.hpp"

#include "../support/env_support.hpp"
#include "../support/packing_bridge.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "app/native_startup/startup.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/platform/viewer_host.hpp"
#include "state/renderer_settings/store.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace quovix::gui_test {
namespace {

namespace fs = std::filesystem;
namespace nr = native_renderer;
namespace startup = native_renderer::startup;
namespace layout = native_renderer::layout;
using namespace std::chrono_literals;

// Both the file whose absence skips the test and the default for VK_ICD_FILENAMES. That variable
// is set with overwrite 0, so a value already in the environment wins over this one.
constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// The x, width and height in this text are the same numbers as VIEW_X, VIEW_W and VIEW_H below; a
// change of layout has to touch both places.
constexpr const char* FIRST_FRAME_LINE =
    "native renderer first frame presented in centre viewport: x=44 width=1312 height=776";
constexpr const char* PANEL_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>panel</title></head>"
    "<body style=\"margin:0;background:#e8e8e8\"></body></html>";
constexpr const char* MODEL_FILE = "real-models/IfcOpenHouse_IFC4.ifc";

// The bridge loads the model under this id and the end of the test releases the same id from the
// shared entity index, so the two uses must agree.
constexpr std::uint32_t MODEL = 7220;

// The viewport in the 1400 x 900 application layout, in window pixels.
constexpr int VIEW_X = 44;
// With the height of 776 the viewport ends at y = 868, and with the width of 1312 at x = 1356,
// both inside the 1400 x 900 window.
constexpr int VIEW_Y = 92;
constexpr int VIEW_W = 1312;
constexpr int VIEW_H = 776;
// Anti-aliased edges and rounding: how far a drawn pixel may stray from the projected box.
constexpr int BOX_MARGIN = 3;

// An unset variable, an empty one and a missing file all give nullopt, which the test turns into a
// skip, not a failure.
std::optional<fs::path> sample_model() {
    const char* dir = std::getenv("QUOVIX_TEST_IFC_DIR");
    if (!dir || !*dir) return std::nullopt;
    const fs::path path = fs::path(dir) / MODEL_FILE;
    if (!fs::exists(path)) return std::nullopt;
    return path;
}

// The window rectangle [x0, x1] x [y0, y1] that the box's eight corners project into; none
// when a corner is behind the camera or outside the depth range.
struct PixelBox {
    float x0, y0, x1, y1;
};
// The result is all or nothing: bounds taken from only some of the corners would be too small, and
// correct pixels of the model would then count as outside.
std::optional<PixelBox> projected_box(const nr::CameraPoseV1& pose, const std::array<float, 3>& lo,
                                      const std::array<float, 3>& hi) {
    auto camera = nr::camera::Camera::from_pose(pose);
    if (!camera) return std::nullopt;
    // The aspect ratio comes from the pose's own viewport, while the projection below maps into
    // the fixed VIEW rectangle; the box fits the screen only while both have the same proportions.
    const nr::Mat4 vp =
        camera->view_projection(float(pose.viewport.width) / float(pose.viewport.height));
    // The box starts inside out, so the first projected corner replaces all four bounds.
    PixelBox box{1e9f, 1e9f, -1e9f, -1e9f};
    for (int c = 0; c < 8; ++c) {
        // Each bit of c picks the low or high bound of one axis. For c = 5 (binary 101) the corner
        // is hi x, lo y, hi z.
        const nr::Vec3 p{(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
        const auto px = nr::camera::project_to_rect(vp, p, VIEW_X, VIEW_Y, VIEW_W, VIEW_H);
        if (!px) return std::nullopt;
        box.x0 = std::min(box.x0, (*px)[0]);
        box.x1 = std::max(box.x1, (*px)[0]);
        box.y0 = std::min(box.y0, (*px)[1]);
        box.y1 = std::max(box.y1, (*px)[1]);
    }
    return box;
}

// What the screen shows wrong for the model inside `box`, empty when it is right.
std::vector<std::string> view_faults(const Screen& s, int ox, int oy, const PixelBox& box) {
    // One pixel, two in from the viewport's top left corner, stands for the whole background, so
    // the model must not reach that corner. ox and oy move window pixels to screen pixels; the box
    // and the widgets stay in window pixels.
    const Rgb8 background = s.at(ox + VIEW_X + 2, oy + VIEW_Y + 2);
    // The view cube and the axis triad stand in the viewport's bottom corners, not the model.
    const native_gizmo::Placement widgets =
        native_gizmo::placement(float(VIEW_X), float(VIEW_X + VIEW_W), float(VIEW_Y + VIEW_H), 1);
    // The rectangles are half open, so a pixel at r.x + r.size is already outside the widget.
    // Pixels inside are skipped entirely and count neither as model nor as stray drawing.
    const auto in_widget = [&](int x, int y) {
        return std::ranges::any_of(std::array{widgets.cube, widgets.triad}, [&](const auto& r) {
            return float(x) >= r.x && float(x) < r.x + r.size && float(y) >= r.y &&
                   float(y) < r.y + r.size;
        });
    };
    std::uint64_t differing = 0, outside = 0;
    std::string first_outside;
    for (int y = VIEW_Y; y < VIEW_Y + VIEW_H; ++y)
        for (int x = VIEW_X; x < VIEW_X + VIEW_W; ++x) {
            if (in_widget(x, y)) continue;
            const Rgb8 got = s.at(ox + x, oy + y);
            bool differs = false;
            // A channel must be off by more than 2 to count: against a background of 40, the
            // values 38 to 42 still read as background.
            for (int c = 0; c < 3; ++c) differs = differs || std::abs(got[c] - background[c]) > 2;
            if (!differs) continue;
            differing += 1;
            // The margin widens the box on all four sides. With box.x0 = 300.4, x = 298 is
            // accepted and x = 297 lies outside, since the limit is 297.4.
            if (x < box.x0 - BOX_MARGIN || x > box.x1 + BOX_MARGIN || y < box.y0 - BOX_MARGIN ||
                y > box.y1 + BOX_MARGIN) {
                // The post-increment makes this true just once. The scan goes row by row, so the
                // pixel kept is the leftmost one in the topmost faulty row.
                if (outside++ == 0)
                    first_outside = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    std::vector<std::string> faults;
    const std::uint64_t area = std::uint64_t(VIEW_W) * VIEW_H;
    // Integer form of the one tenth rule. The area is 1312 * 776 = 1018112, so 101811 differing
    // pixels fail and 101812 pass. The area still includes the widgets' rectangles, although their
    // pixels are never counted.
    if (differing * 10 < area)
        faults.push_back("only " + std::to_string(differing) + " of " + std::to_string(area) +
                         " viewport pixels show the model");
    // There is no allowance here beyond the colour tolerance and BOX_MARGIN: one stray pixel is a
    // fault.
    if (outside != 0)
        faults.push_back(std::to_string(outside) +
                         " drawn pixels lie outside the model's projected box, the first at " +
                         first_outside + " (window pixels; box x " + std::to_string(box.x0) + ".." +
                         std::to_string(box.x1) + ", y " + std::to_string(box.y0) + ".." +
                         std::to_string(box.y1) + ")");
    return faults;
}

TEST(NativeLoadGui, ASampleModelThroughThePacketWorkersFillsTheFittedView) {
    const std::optional<fs::path> model = sample_model();
    if (!model) GTEST_SKIP() << "the sample model " << MODEL_FILE << " is not there";
    if (!fs::exists(LAVAPIPE_ICD)) GTEST_SKIP() << "no Vulkan driver (lavapipe is not installed)";
    for (const char* tool : {"xdotool", "import", "identify", "convert"})
        if (!have(tool)) GTEST_SKIP() << tool << " missing";
    ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 0);
    ::setenv("LP_NUM_THREADS", "2", 0);
    env_test::ScopedEnv layout_env("QUOVIX_NATIVE_LAYOUT", "app");
    env_test::ScopedEnv renderer_env("QUOVIX_NATIVE_RENDERER", "1");
    env_test::ScopedEnv theme_env(std::string(startup::START_THEME_ENV), "dark");
    // An inherited value for one of these ends the test here, before the stores and the renderer
    // are touched.
    for (const char* pin : {"QUOVIX_NATIVE_SHADOWS", "QUOVIX_NATIVE_MSAA", "QUOVIX_NATIVE_EDGES",
                            "QUOVIX_NATIVE_AO", "QUOVIX_NATIVE_RENDERER_SMOKE"})
        ASSERT_EQ(std::getenv(pin), nullptr) << pin << " is set";
    const std::string bytes = read_file(*model);

    const fs::path work = temp_dir("nativeload");
    const fs::path config = work / "config";
    fs::create_directories(config);
    eula::testing::reset_flag_store();
    eula::init_flag_store(config);
    nr::device::testing::reset_blocked_backends();
    renderer_settings::StoredSettings stored;
    stored.unlit = true; // a plain background, the same in every corner
    {
        std::lock_guard lock(renderer_settings::SETTINGS_WRITE_LOCK);
        ASSERT_TRUE(renderer_settings::save_settings(stored));
    }
    ASSERT_TRUE(logging::install(work / "logs"));
    const fs::path shots = fs::temp_directory_path() / "quovix-native-frames";
    fs::create_directories(shots);
    const fs::path shot = shots / "gui-ifc-open-house.png";
    // The directory is shared between runs, so an image left by an earlier run must go, or it
    // could be mistaken for this one's.
    fs::remove(shot);

    startup::testing::reset();
    GuiRun run("nativeload");
    run.serve("/index.html", PANEL_PAGE);
    run.app().set_window_state_path((work / "window-state.json").string());
    auto hub = panel_state::manage(run.app());
    // Lives outside the callback because the faults are reported only after the viewer has ended
    // and the shared state is reset.
    std::vector<std::string> last_faults;
    const ViewerRun ran = run_native_viewer(run, FIRST_FRAME_LINE, {}, [&](ViewerRun& out) {
        test_support::BridgeOptions options;
        options.path = model->string();
        options.model_id = MODEL;
        const auto loaded = test_support::load_through_bridge(bytes, options);
        // The order of the chain matters: loaded may be dereferenced only once it is known to hold
        // a value, and done only once the record is known to be there.
        if (out.expect(loaded.has_value(),
                       "the bridge runs: " + (loaded ? std::string() : loaded.error())) &&
            out.expect(!loaded->report.failure,
                       "packing succeeds: " + loaded->report.failure.value_or("")) &&
            out.expect(loaded->done.has_value(), "the done record comes")) {
            const nr::ModelDone& done = *loaded->done;
            out.expect(!done.error, "the model loads: " + done.error.value_or(""));
            out.expect(done.meshes == loaded->engine.meshes,
                       "done meshes " + std::to_string(done.meshes) + " = engine's " +
                           std::to_string(loaded->engine.meshes));
            out.expect(done.triangles == loaded->engine.triangles,
                       "done triangles " + std::to_string(done.triangles) + " = engine's " +
                           std::to_string(loaded->engine.triangles));
            // The equalities above would also hold for 0 = 0, so an empty model has to be ruled
            // out separately.
            out.expect(done.triangles > 0, "the model has triangles");

            // Filled by the polling condition itself. If the window is not found within 30 s it
            // stays empty and the screen check is left out, as there is no offset to read pixels
            // from.
            std::optional<std::array<int, 2>> origin;
            out.expect(
                wait_for([&] { return (origin = window_origin(1400, 900)).has_value(); }, 30s),
                "the 1400 x 900 viewer window is on the screen");
            if (origin) {
                // Each attempt reads the pose, projects the box and captures the screen anew, so a
                // frame caught before the view has settled only costs another try.
                const bool shown = wait_for(
                    [&] {
                        auto pose = nr::api::camera_pose_get();
                        if (!pose) {
                            // Every failed attempt overwrites the faults, so only the reason of
                            // the latest one survives to the report.
                            last_faults = {"the pose: " + pose.error()};
                            return false;
                        }
                        const auto box =
                            projected_box(*pose, loaded->bounds_min, loaded->bounds_max);
                        if (!box) {
                            last_faults = {"the model's box is not all in view"};
                            return false;
                        }
                        auto screen = capture(shot);
                        if (!screen) {
                            last_faults = {screen.error()};
                            return false;
                        }
                        // An empty list ends the wait and also clears what earlier attempts left
                        // behind, so a pass reports nothing.
                        last_faults = view_faults(*screen, (*origin)[0], (*origin)[1], *box);
                        return last_faults.empty();
                    },
                    90s);
                out.expect(shown, "the screen " + shot.string() + " shows the model");
            }
        }
    });
    // The clean-up comes before the checks below because GTEST_SKIP returns from the test, and a
    // skipped run must not leave its state to the tests after it.
    startup::testing::reset();
    panel_state::unmanage(run.app());
    {
        auto index = nr::entities::shared_entity_index();
        index->write()->release_model(MODEL);
    }
    logging::uninstall();
    renderer_settings::set_active(std::nullopt);
    nr::device::testing::reset_blocked_backends();
    eula::testing::reset_flag_store();
    EXPECT_FALSE(run.timed_out());
    // Returns before the collected failures are reported, so a machine without a usable driver
    // shows a skip and not a list of errors.
    if (ran.skipped) GTEST_SKIP() << "no usable Vulkan driver: " << ran.made_error.value_or("");
    for (const auto& failure : ran.failures) ADD_FAILURE() << failure;
    // These give the reason behind the "shows the model" failure, which itself names just the
    // saved image.
    for (const auto& fault : last_faults) ADD_FAILURE() << fault;
}

} // namespace
} // namespace quovix::gui_test
