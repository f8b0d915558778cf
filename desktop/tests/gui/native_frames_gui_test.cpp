// The native viewer's frames on the real shell under Xvfb, on lavapipe: the viewer window in the
// application layout with the program's renderer on its viewport, the known scene of four unit
// boxes added on the renderer thread as the renderer is made, a top-down pose set through the
// program's pose command, and the screen captured with ImageMagick's import. The boxes must
// show their unlit colours at the pixels the pose puts them at, the background around them,
// and the handles of a clip box round them their axis colours over the background; the first
// frame's line must be in the log and the crash guard's start marker gone.
#include "gui_harness.hpp"
#include "native_viewer_run.hpp"

#include "../support/env_support.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/records.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/frame/frame_overlays.hpp"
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
#include <functional>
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

constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* FIRST_FRAME_LINE =
    "native renderer first frame presented in centre viewport: x=44 width=1312 height=776";
constexpr const char* PANEL_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>panel</title></head>"
    "<body style=\"margin:0;background:#e8e8e8\"></body></html>";

constexpr std::uint32_t MODEL = 7172;
constexpr Rgb8 DARK{0x14, 0x16, 0x1A};

// The viewport in the 1400 x 900 application layout, in window pixels.
constexpr int VIEW_X = 44;
constexpr int VIEW_Y = 92;
constexpr int VIEW_W = 1312;
constexpr int VIEW_H = 776;

// Straight down at the origin, orthographic, at 80 pixels a metre: half the viewport's height
// (388 px) is 4.85 m, which the vertical angle gives at this distance (tan 0.48 = 0.520567).
// World x goes right, world y up, the origin at the viewport's middle (656, 388).
constexpr float PIXELS_PER_METRE = 80.0f;
nr::CameraPoseV1 top_pose() {
    nr::CameraPoseV1 pose;
    pose.eye = {0.0f, 0.0f, (VIEW_H / 2.0f / PIXELS_PER_METRE) / 0.520567f};
    pose.target = {0.0f, 0.0f, 0.0f};
    pose.projection = nr::CameraProjection::orthographic;
    pose.vertical_fov_radians = 0.9599311f;
    pose.viewport = {VIEW_W, VIEW_H};
    return pose;
}

// The screen pixel of a world point at height 1 (the boxes' top faces), the window at (ox, oy).
std::array<int, 2> screen_of(float x, float y, int ox, int oy) {
    return {ox + VIEW_X + VIEW_W / 2 + int(x * PIXELS_PER_METRE),
            oy + VIEW_Y + VIEW_H / 2 - int(y * PIXELS_PER_METRE)};
}

// The known scene: four unit boxes across x = -4..4, red, green, blue straddling the middle,
// yellow beyond it; unlit they show 80 per cent of their colour.
struct Box {
    std::array<float, 3> lo;
    std::array<std::uint8_t, 3> color;
    Rgb8 shown;
    const char* name;
};
constexpr std::array<Box, 4> BOXES = {{
    {{-4.0f, -0.5f, 0.0f}, {255, 0, 0}, {231, 0, 0}, "red"},
    {{-2.0f, -0.5f, 0.0f}, {0, 255, 0}, {0, 231, 0}, "green"},
    {{-0.5f, -0.5f, 0.0f}, {0, 0, 255}, {0, 0, 231}, "blue"},
    {{3.0f, -0.5f, 0.0f}, {255, 255, 0}, {231, 231, 0}, "yellow"},
}};

// A clip box round the four boxes, its centre off the blue box's checked square: its handles
// at x = -5.5 and 6.5 on the row's middle line, at y = -2 and 2 above and below x = 0.5, and
// the two Z handles on one pixel at (0.5, 0).
constexpr std::array<float, 3> CLIP_MIN{-5.5f, -2.0f, -1.0f};
constexpr std::array<float, 3> CLIP_MAX{6.5f, 2.0f, 2.0f};
struct Handle {
    float x, y;
    int axis;
    int layers; // discs drawn on the pixel
};
constexpr std::array<Handle, 5> HANDLES = {{{-5.5f, 0.0f, 0, 1},
                                            {6.5f, 0.0f, 0, 1},
                                            {0.5f, -2.0f, 1, 1},
                                            {0.5f, 2.0f, 1, 1},
                                            {0.5f, 0.0f, 2, 2}}};

// A handle's disc, 90 % of its axis colour over the dark background (layers times), in sRGB.
Rgb8 handle_shown(const Handle& h) {
    constexpr std::array<std::array<double, 3>, 3> axis_colour{
        {{0.9, 0.2, 0.15}, {0.15, 0.7, 0.2}, {0.15, 0.4, 1.0}}};
    Rgb8 out{};
    for (int c = 0; c < 3; ++c) {
        double linear = nr::frame::srgb_to_linear(std::uint8_t(DARK[c]));
        for (int i = 0; i < h.layers; ++i) linear = 0.9 * axis_colour[h.axis][c] + 0.1 * linear;
        const double v = std::clamp(linear, 0.0, 1.0);
        const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        out[c] = int(std::lround(e * 255.0));
    }
    return out;
}

std::string text(Rgb8 c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ")";
}

// Every pixel of the square of side 2r + 1 around (x, y) within one step of `want` per channel
// (sRGB rounding may land either side); the first that is not, described.
std::optional<std::string> square_differs(const Screen& s, int x, int y, int r, Rgb8 want,
                                          const std::string& what) {
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const Rgb8 got = s.at(x + dx, y + dy);
            for (int c = 0; c < 3; ++c)
                if (std::abs(got[c] - want[c]) > 1)
                    return what + " at (" + std::to_string(x + dx) + ", " + std::to_string(y + dy) +
                           "): got " + text(got) + ", want " + text(want);
        }
    return std::nullopt;
}

// What the screen shows wrong, empty when the known scene is there as the pose puts it.
std::vector<std::string> scene_faults(const Screen& s, int ox, int oy) {
    std::vector<std::string> faults;
    auto check = [&](std::optional<std::string> fault) {
        if (fault) faults.push_back(std::move(*fault));
    };
    for (const Box& b : BOXES) {
        // The top face's centre and the square of 31 px around it (the face is 80 px across).
        const auto [x, y] = screen_of(b.lo[0] + 0.5f, b.lo[1] + 0.5f, ox, oy);
        check(square_differs(s, x, y, 15, b.shown, b.name));
    }
    // The clip handles' discs (radius 6): their middle 3 x 3 pixels, within a step of two as
    // two blends may round apart.
    for (const Handle& h : HANDLES) {
        const auto [x, y] = screen_of(h.x, h.y, ox, oy);
        const Rgb8 want = handle_shown(h);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const Rgb8 got = s.at(x + dx, y + dy);
                for (int c = 0; c < 3; ++c)
                    if (std::abs(got[c] - want[c]) > 2) {
                        faults.push_back("clip handle of axis " + std::to_string(h.axis) + " at (" +
                                         std::to_string(x + dx) + ", " + std::to_string(y + dy) +
                                         "): got " + text(got) + ", want " + text(want));
                        dy = dx = 2;
                        break;
                    }
            }
    }
    // Between red and green, above and below the row, and the viewport's corners.
    for (const auto& [wx, wy, what] :
         {std::tuple{-2.5f, 0.0f, "between red and green"},
          std::tuple{1.75f, 0.0f, "between blue and yellow"},
          std::tuple{0.0f, 2.5f, "above the boxes"}, std::tuple{-3.5f, -2.5f, "below red"}}) {
        const auto [x, y] = screen_of(wx, wy, ox, oy);
        check(square_differs(s, x, y, 5, DARK, what));
    }
    for (const auto& [x, y] : {std::array<int, 2>{VIEW_X + 6, VIEW_Y + 6},
                               {VIEW_X + VIEW_W - 7, VIEW_Y + 6},
                               {VIEW_X + 6, VIEW_Y + VIEW_H - 7},
                               {VIEW_X + VIEW_W - 7, VIEW_Y + VIEW_H - 7}})
        check(square_differs(s, ox + x, oy + y, 5, DARK, "a corner of the viewport"));
    // One pixel beyond each edge is a panel's page: the frame covers the viewport, no more.
    for (const auto& [x, y] : {std::array<int, 2>{VIEW_X - 1, VIEW_Y + VIEW_H / 2},
                               {VIEW_X + VIEW_W, VIEW_Y + VIEW_H / 2},
                               {VIEW_X + VIEW_W / 2, VIEW_Y - 1},
                               {VIEW_X + VIEW_W / 2, VIEW_Y + VIEW_H}})
        if (!square_differs(s, ox + x, oy + y, 0, DARK, ""))
            faults.push_back("the viewport's colour beyond its edge at (" + std::to_string(ox + x) +
                             ", " + std::to_string(oy + y) + ")");
    return faults;
}

// Unit boxes in batches of `per_batch` (a batch is one item of the GPU visibility pass).
std::vector<nr::batch_intake::SceneBatch> batches_of(const std::vector<Box>& boxes,
                                                     std::size_t per_batch) {
    std::vector<nr::batch_intake::SceneBatch> batches;
    auto index = nr::entities::shared_entity_index();
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        if (b % per_batch == 0) {
            batches.emplace_back();
            batches.back().model = MODEL;
        }
        const nr::Slot slot = index->write()->assign_in(MODEL, std::uint32_t(b + 1));
        const auto& lo = boxes[b].lo;
        const auto& c = boxes[b].color;
        nr::batch_intake::append_box(batches.back(), lo, {lo[0] + 1, lo[1] + 1, lo[2] + 1},
                                     {c[0], c[1], c[2], 255}, slot);
    }
    return batches;
}

// The known scene in one batch.
std::vector<nr::batch_intake::SceneBatch> known_scene() {
    return batches_of({BOXES.begin(), BOXES.end()}, BOXES.size());
}

using SceneFaults = std::function<std::vector<std::string>(const Screen&, int, int)>;
// What a test does once the scene shows: on the driver thread, with the window's origin; it
// records its own failures on the run.
using AfterShown = std::function<void(ViewerRun&, int ox, int oy)>;

// Captures `shot` until `faults` finds nothing in it (or 90 s pass); the last faults are left
// in `last`.
bool shows(const fs::path& shot, const SceneFaults& faults, int ox, int oy,
           std::vector<std::string>& last) {
    return wait_for(
        [&] {
            auto screen = capture(shot);
            if (!screen) {
                last = {screen.error()};
                return false;
            }
            last = faults(*screen, ox, oy);
            return last.empty();
        },
        90s);
}

// The program's renderer in the viewer window on lavapipe with `scene` added as it is made,
// the top-down pose applied, and the screen captured until `faults` finds none (or 90 s pass);
// with `clip_box`, that clip box is set too.
void show_scene(const std::string& shot_name,
                std::function<std::vector<nr::batch_intake::SceneBatch>()> scene,
                const SceneFaults& faults, std::optional<nr::Bounds> clip_box = std::nullopt,
                const AfterShown& after = {}) {
    if (!fs::exists(LAVAPIPE_ICD)) GTEST_SKIP() << "no Vulkan driver (lavapipe is not installed)";
    for (const char* tool : {"xdotool", "import", "identify", "convert"})
        if (!have(tool)) GTEST_SKIP() << tool << " missing";
    // The software driver only: the colours are exact there, and no other GPU is asked.
    ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 0);
    ::setenv("LP_NUM_THREADS", "2", 0);
    env_test::ScopedEnv layout_env("QUOVIX_NATIVE_LAYOUT", "app");
    env_test::ScopedEnv renderer_env("QUOVIX_NATIVE_RENDERER", "1");
    env_test::ScopedEnv theme_env(std::string(startup::START_THEME_ENV), "dark");
    for (const char* pin : {"QUOVIX_NATIVE_SHADOWS", "QUOVIX_NATIVE_MSAA", "QUOVIX_NATIVE_EDGES",
                            "QUOVIX_NATIVE_AO", "QUOVIX_NATIVE_RENDERER_SMOKE"})
        ASSERT_EQ(std::getenv(pin), nullptr) << pin << " is set";

    // The configuration folder (the stored settings, the crash guard's files) and the log.
    const fs::path work = temp_dir("nativeframes");
    const fs::path config = work / "config";
    fs::create_directories(config);
    eula::testing::reset_flag_store();
    eula::init_flag_store(config);
    nr::device::testing::reset_blocked_backends();
    renderer_settings::StoredSettings stored;
    stored.unlit = true;
    {
        std::lock_guard lock(renderer_settings::SETTINGS_WRITE_LOCK);
        ASSERT_TRUE(renderer_settings::save_settings(stored));
    }
    ASSERT_TRUE(logging::install(work / "logs"));
    const fs::path shots = fs::temp_directory_path() / "quovix-native-frames";
    fs::create_directories(shots);
    const fs::path shot = shots / shot_name;
    fs::remove(shot);

    startup::testing::reset();
    GuiRun run("nativeframes");
    run.serve("/index.html", PANEL_PAGE);
    // A window-state file of this run's own: a size another run saved must not be restored.
    run.app().set_window_state_path((work / "window-state.json").string());
    auto hub = panel_state::manage(run.app());

    // The program's renderer on the viewport; the boxes added on the renderer thread once it
    // is made, before its loop draws the first frame.
    std::vector<std::string> last_faults;
    const ViewerRun ran = run_native_viewer(
        run, FIRST_FRAME_LINE,
        [&](nr::NativeRenderer& renderer) {
            for (const nr::batch_intake::SceneBatch& batch : scene())
                renderer.add_batch(nr::batch_intake::upload(renderer.device(), batch), batch.slots);
            if (clip_box) renderer.set_clip_box(*clip_box, 0.0f);
        },
        [&](ViewerRun& out) {
            // Cleared before the line is written, so it is gone by now.
            const fs::path marker = config / nr::device::START_FILE;
            out.expect(!fs::exists(marker), "no start marker after the first frame");
            out.expect(!fs::exists(config / nr::device::BLOCKED_FILE),
                       "no driver blocked by the crash guard");

            // The pose through the program's command, waiting for the renderer's answer (asked
            // again while a slow frame keeps the answer past its wait).
            nr::Status placed;
            const auto pose_deadline = std::chrono::steady_clock::now() + 30s;
            do {
                placed = nr::api::camera_pose_set(top_pose());
            } while (!placed && placed.error() == nr::api::CAMERA_POSE_APPLY_TIMED_OUT &&
                     std::chrono::steady_clock::now() < pose_deadline);
            out.expect(placed.has_value(),
                       "the pose is applied: " + (placed ? std::string() : placed.error()));

            std::optional<std::array<int, 2>> origin;
            out.expect(
                wait_for([&] { return (origin = window_origin(1400, 900)).has_value(); }, 30s),
                "the 1400 x 900 viewer window is on the screen");
            if (origin) {
                // The capture follows the presented frames: polled, not slept for.
                const bool shown = shows(shot, faults, (*origin)[0], (*origin)[1], last_faults);
                out.expect(shown, "the screen " + shot.string() + " shows the scene");
                if (shown && after) after(out, (*origin)[0], (*origin)[1]);
            }
        });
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
    if (ran.skipped) GTEST_SKIP() << "no usable Vulkan driver: " << ran.made_error.value_or("");
    for (const auto& failure : ran.failures) ADD_FAILURE() << failure;
    for (const auto& fault : last_faults) ADD_FAILURE() << fault;
}

TEST(NativeFramesGui, TheKnownSceneShowsInTheCentreViewportAsThePosePutsIt) {
    show_scene("gui-known-scene.png", known_scene, scene_faults, nr::Bounds{CLIP_MIN, CLIP_MAX});
}

// With the occluder pass and the depth pyramid on (the default), a white slab raised over the
// red box's left half, every box a batch of its own: the slab shows there, and the red box,
// behind the slab but reaching pixels it leaves uncovered, still shows its right half; the other
// boxes and the background are as before.
TEST(NativeFramesGui, ABoxReachingPastTheSlabInFrontOfItIsStillDrawn) {
    if (std::getenv("QUOVIX_NATIVE_HIZ") != nullptr) GTEST_SKIP() << "QUOVIX_NATIVE_HIZ is set";
    static constexpr Rgb8 WHITE_SHOWN{231, 231, 231};
    auto scene = [] {
        // The slab: 1 m boxes side by side at 2..3 m over x -5.5..-3.5, y -1.5..1.5.
        std::vector<Box> boxes(BOXES.begin(), BOXES.end());
        for (float x : {-5.5f, -4.5f})
            for (float y : {-1.5f, -0.5f, 0.5f})
                boxes.push_back({{x, y, 2.0f}, {255, 255, 255}, WHITE_SHOWN, "slab"});
        return batches_of(boxes, 1);
    };
    auto faults = [&](const Screen& s, int ox, int oy) {
        std::vector<std::string> out;
        auto check = [&](float wx, float wy, int r, Rgb8 want, const std::string& what) {
            const auto [x, y] = screen_of(wx, wy, ox, oy);
            if (auto fault = square_differs(s, x, y, r, want, what)) out.push_back(*fault);
        };
        check(-5.0f, 0.0f, 15, WHITE_SHOWN, "the slab");
        check(-3.75f, 0.0f, 8, WHITE_SHOWN, "the slab over red's left half");
        check(-3.2f, 0.0f, 8, BOXES[0].shown, "red's right half beside the slab");
        for (std::size_t b = 1; b < BOXES.size(); ++b)
            check(BOXES[b].lo[0] + 0.5f, 0.0f, 15, BOXES[b].shown, BOXES[b].name);
        check(-2.5f, 0.0f, 5, DARK, "between red and green");
        check(-3.0f, 2.5f, 5, DARK, "above the slab");
        return out;
    };
    show_scene("gui-slab-scene.png", scene, faults);
}

// A viewpoint's lines drawn over the known scene leave the screen when the federation closes:
// two lines across the empty dark band above the boxes show, and after the close that band is
// the background again (screens gui-bcf-lines.png and gui-bcf-lines-closed.png).
TEST(NativeFramesGui, AViewpointsLinesLeaveTheScreenWhenTheFederationCloses) {
    // World y of the lines, above the row of boxes (which ends at y = 0.5).
    constexpr float LINE_Y[] = {2.5f, 3.5f};
    const fs::path shots = fs::temp_directory_path() / "quovix-native-frames";
    const auto lit = [&](const Screen& s, int ox, int oy) {
        // Pixels near each line's row, over x = -3 .. 3, that are not the background.
        std::array<int, 2> counts{};
        for (int l = 0; l < 2; ++l)
            for (float x = -3.0f; x <= 3.0f; x += 1.0f / PIXELS_PER_METRE) {
                const auto [px, py] = screen_of(x, LINE_Y[l], ox, oy);
                for (int dy = -2; dy <= 2; ++dy)
                    if (square_differs(s, px, py + dy, 0, DARK, "")) {
                        ++counts[l];
                        break;
                    }
            }
        return counts;
    };
    const AfterShown after = [&](ViewerRun& out, int ox, int oy) {
        nr::BcfScene viewpoint;
        viewpoint.camera = top_pose();
        for (float y : LINE_Y) {
            viewpoint.lines.push_back(nr::Vec3{-3.0f, y, 1.0f});
            viewpoint.lines.push_back(nr::Vec3{3.0f, y, 1.0f});
        }
        const nr::Status applied = nr::api::bcf_apply(viewpoint);
        out.expect(applied.has_value(),
                   "the viewpoint is applied: " + (applied ? std::string() : applied.error()));
        std::vector<std::string> last;
        // Most of each line's 480 columns are lit (the lines are thin and may fall between
        // rows, hence the band of five).
        const bool drawn = shows(
            shots / "gui-bcf-lines.png",
            [&](const Screen& s, int x0, int y0) {
                const auto counts = lit(s, x0, y0);
                std::vector<std::string> faults;
                for (int l = 0; l < 2; ++l)
                    if (counts[l] < 400)
                        faults.push_back("line " + std::to_string(l) + " lights " +
                                         std::to_string(counts[l]) + " of 481 columns");
                return faults;
            },
            ox, oy, last);
        for (const auto& f : last) out.expect(drawn, "before the close: " + f);
        const auto closed = nr::load::clear_federation();
        out.expect(closed.has_value(), "the federation closes");
        const bool gone = shows(
            shots / "gui-bcf-lines-closed.png",
            [&](const Screen& s, int x0, int y0) {
                const auto counts = lit(s, x0, y0);
                std::vector<std::string> faults;
                for (int l = 0; l < 2; ++l)
                    if (counts[l] != 0)
                        faults.push_back("line " + std::to_string(l) + " still lights " +
                                         std::to_string(counts[l]) + " columns");
                return faults;
            },
            ox, oy, last);
        for (const auto& f : last) out.expect(gone, "after the close: " + f);
    };
    const auto boxes_shown = [](const Screen& s, int ox, int oy) {
        std::vector<std::string> faults;
        for (const Box& b : BOXES) {
            const auto [x, y] = screen_of(b.lo[0] + 0.5f, b.lo[1] + 0.5f, ox, oy);
            if (auto fault = square_differs(s, x, y, 15, b.shown, b.name))
                faults.push_back(std::move(*fault));
        }
        return faults;
    };
    show_scene("gui-bcf-scene.png", known_scene, boxes_shown, std::nullopt, after);
}

} // namespace
} // namespace quovix::gui_test
