// The native renderer: its construction on the recording fake (what it makes, the surface, the
// sample count the antialiasing setting gets) and on lavapipe without a window, the empty
// scene's frame as the fake receives it, resizing, the surface's refusals, the occluder pass
// switch, the telemetry on a clock the test moves, and frames of a known scene of four boxes
// drawn on lavapipe, read back and saved as PNG: unlit colours, entity commands through the
// dispatcher, the selection, the section plane, the clip box and the environments.
#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"
#include "system/gpu/readback.hpp"
#include "system/gpu/testing.hpp"
#include "../support/gpu_support.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/interaction/key_input.hpp"
#include "system/platform/native_input.hpp"
#include "viewer/native_renderer/frame/frame_overlays.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_points/renderer.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "base/runtime/oneshot.hpp"
#include "viewer/native_residency/stats.hpp"
#include "viewer/native_welcome/welcome.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/store.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
namespace cmd = ::quovix::gpu::cmd;
using Rgb8 = std::array<std::uint8_t, 3>;

// The theme colours are in linear light, because the surface format is an sRGB one that encodes on
// write. Red 0.00694 becomes byte 20 (0x14), green 0.00799 byte 22 (0x16) and blue 0.01034 byte 26
// (0x1A), which are the DARK_BYTES that read-back frames are compared with. The two constants have
// to change together.
constexpr gpu::Color DARK{0.006941255775099664, 0.007985828676399813, 0.010336017834127133, 1.0};
// The light theme's clear value is compared exactly with what the fake records, so it must stay
// digit for digit the value the renderer uses. No lavapipe frame here is read back against it, so
// there is no byte form beside it.
constexpr gpu::Color LIGHT{0.9135640936005935, 0.9222198850456026, 0.939674760435778, 1.0};
constexpr Rgb8 DARK_BYTES{0x14, 0x16, 0x1A};

using test_support::window_layout;

// Flattens the command buffers of the newest submission into one list in recording order, and
// gives an empty list when nothing was submitted. Both this and last_submission look at the newest
// submission alone, so a test that renders twice must read the first frame's commands before the
// second render.
std::vector<cmd::Command> whole_submission(const gpu::fake::Journal& journal) {
    std::vector<cmd::Command> out;
    if (journal.submissions.empty()) return out;
    for (const auto& buffer : journal.submissions.back())
        out.insert(out.end(), buffer.commands.begin(), buffer.commands.end());
    return out;
}

// The last frame's scene passes: what comes before the screen overlays, which start with the
// view cube's pass.
std::vector<cmd::Command> last_submission(const gpu::fake::Journal& journal) {
    std::vector<cmd::Command> out = whole_submission(journal);
    // Without a gizmo pass the search returns end and the erase below removes nothing, so the
    // whole submission stays. The result is in either case a prefix of whole_submission, and the
    // view cube test depends on that when it takes the overlays as everything past this list's
    // length.
    const auto overlays = std::ranges::find_if(out, [](const cmd::Command& c) {
        const auto* pass = std::get_if<cmd::BeginRenderPass>(&c);
        return pass && pass->desc.label == "gizmo pass";
    });
    out.erase(overlays, out.end());
    return out;
}

// Picks one kind of command out of the variant list and keeps their order. It returns copies, so a
// caller may pass a temporary such as last_submission(j) and keep the result after that list is
// gone.
template <class T>
std::vector<T> all_of(const std::vector<cmd::Command>& commands) {
    std::vector<T> out;
    for (const auto& c : commands)
        if (const auto* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
}

// One red unit box drawn instanced, placed with its lower corner at `at`, for `slot`: the
// template's 36 vertices, one opaque occurrence, and the pick geometry of its placement.
model::InstancedGroup red_unit_box_at(std::array<float, 3> at, Slot slot) {
    // The template is a white box at the origin. What sets this occurrence apart is held in the
    // raw instance: the red colour, the slot and the placement. Changing the template would
    // therefore change the shape and leave the colour that the tests look for alone.
    batch_intake::SceneBatch box;
    batch_intake::append_box(box, {0, 0, 0}, {1, 1, 1}, {255, 255, 255, 255}, 0);
    model::InstancedGroup g;
    g.template_vertices = box.vertices;
    g.template_indices = box.indices[0];
    model::InstanceRaw raw;
    // The matrix is column-major: the translation sits in elements 12 to 14, so the template
    // corner (0, 0, 0) lands on `at` and (1, 1, 1) on `at` plus one.
    raw.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at[0], at[1], at[2], 1};
    raw.color = {1.0f, 0.0f, 0.0f, 1.0f};
    raw.slot = slot;
    // The bounding sphere is given in world space, after the placement. Its centre is the middle
    // of the box and its radius the half diagonal, sqrt(3) / 2 = 0.866, rounded up to 0.87 so that
    // the corners stay inside and culling by the sphere cannot cut a visible box.
    raw.sphere = {at[0] + 0.5f, at[1] + 0.5f, at[2] + 0.5f, 0.87f};
    g.opaque.push_back(raw);
    g.slots.push_back(raw.slot);
    // The pick geometry gets the same matrix and slot as the drawn instance. If they differed,
    // what is drawn and what is picked would be in different places or belong to different
    // entities. One triangle stands in for the box's shape, as these tests look at drawing alone.
    const std::vector<std::pair<Mat4f, std::uint32_t>> placed{{raw.model, raw.slot}};
    g.geometry = InstancedGeometry::build(
        BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}), placed);
    return g;
}

// The buffer of that label still alive (the item buffers are remade as they grow).
const gpu::fake::Made<gpu::BufferDesc>* live_buffer(const gpu::fake::Journal& journal,
                                                    std::string_view label) {
    // Walks from the newest buffer to the oldest and skips destroyed ones, so after a buffer has
    // been remade under the same label the one in use is found. The result is null when no buffer
    // of that label is alive, and the tests assert against that before they read it.
    for (auto it = journal.buffers.rbegin(); it != journal.buffers.rend(); ++it)
        if (it->label() == label && !it->destroyed) return &*it;
    return nullptr;
}

// The first `n` draw items the frame uploaded for the GPU visibility pass.
std::vector<frame::DrawItem> uploaded_items(gpu::Device& device, const gpu::fake::Journal& journal,
                                            std::size_t n) {
    const auto* spheres = live_buffer(journal, native_visibility::ITEMS_LABEL);
    if (spheres == nullptr) return {};
    const auto bytes = gpu::fake::buffer_contents(device, gpu::Buffer{spheres->id});
    // The count is cut to what the buffer holds, so asking for too many items gives a shorter list
    // and no read past the end. That is why the callers assert the size first: two batches of
    // three items each must give 6. The bytes are copied out because a byte vector may not be read
    // through a DrawItem pointer.
    std::vector<frame::DrawItem> items(std::min(n, bytes.size() / sizeof(frame::DrawItem)));
    std::memcpy(items.data(), bytes.data(), items.size() * sizeof(frame::DrawItem));
    return items;
}

// The base of the fixtures here. It owns the renderer under test and brings the process-wide state
// that the renderer touches back to a known value around each test: the flag store, the blocked
// backends, the loss flag, the frame count, the active settings and the models in the shared
// entity index. A test that changes other globals has to restore them itself.
class NativeRendererTest : public ::testing::Test {
protected:
    // The config directory lies in this test's own scratch directory and has to exist before the
    // flag store is opened on it. The store is reset first so that it does not go on with the
    // directory of the test before.
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        fs::create_directories(config_dir());
        eula::testing::reset_flag_store();
        eula::init_flag_store(config_dir());
        device::testing::reset_blocked_backends();
        DEVICE_LOST = false;
        // The counter is shared by the whole process, and tests compare it with absolute numbers
        // such as 0 or 2, so it has to start from zero here.
        PRESENTED_FRAMES = 0;
    }
    // The renderer goes first, while the models it drew still have their slots in the index. The
    // shared state is cleaned up after it, so that nothing a renderer does while closing can leave
    // a trace in the next test.
    void TearDown() override {
        renderer_.reset();
        renderer_settings::set_active(std::nullopt);
        if (!models_.empty()) {
            // The entity index is shared by all tests in the process. Only models listed in
            // models_ are released, so a test that assigns slots or adds batches for a model must
            // push its id there. Slots left behind would change the hidden counts and the buffer
            // sizes that other tests see.
            auto index = entities::shared_entity_index();
            for (std::uint32_t m : models_) index->write()->release_model(m);
        }
        device::testing::reset_blocked_backends();
        eula::testing::reset_flag_store();
        DEVICE_LOST = false;
    }

    fs::path config_dir() const { return scratch_.path() / "config"; }
    fs::path marker() const { return config_dir() / device::START_FILE; }

    // Unlit drawing makes a box's colour independent of lights and view direction, so tests can
    // name exact bytes. The dark theme gives the background that DARK and DARK_BYTES describe.
    static RendererConfig dark_unlit() {
        RendererConfig c;
        c.dark_theme = true;
        c.unlit = true;
        return c;
    }

    // The renderer on the fake with a window surface of the layout's size.
    NativeRenderer* open_fake(const layout::Layout& l, RendererConfig config = dark_unlit(),
                              gpu::fake::Options fake = {}) {
        // The returned pointer belongs to renderer_ and is valid until the next open or reset. On
        // a failure it is null and an expectation has already reported the text, so callers just
        // assert that it is not null. app_ and clock_ are read here, which means a fixture has to
        // set them before it opens the renderer.
        CreateOptions options;
        options.config = std::move(config);
        options.app = app_;
        options.clock = clock_;
        auto made = test_support::open_fake_renderer(l, std::move(options), fake);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        // The new renderer is already built when the old one is dropped by this assignment. A test
        // that opens several in a row calls renderer_.reset() in between, so that two do not live
        // at the same time.
        renderer_ = std::move(*made);
        return renderer_.get();
    }
    // Looks the journal up through the current renderer's device, so a reference taken from it
    // must not be used after renderer_ is reset or replaced.
    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(renderer_->device()); }

    // The renderer on lavapipe without a window; null (with the reason) when there is none.
    NativeRenderer* open_lavapipe(const layout::Layout& l, RendererConfig config = dark_unlit()) {
        // Unlike open_fake this raises no test failure. The reason goes to skip_ and the caller
        // skips with it, since a machine may have no lavapipe. The clock is not passed on, so
        // these renderers run on the program's own.
        CreateOptions options;
        options.config = std::move(config);
        options.app = app_;
        auto made = test_support::open_lavapipe_renderer(l, std::move(options), messages_);
        if (!made) {
            skip_ = made.error();
            return nullptr;
        }
        renderer_ = std::move(*made);
        return renderer_.get();
    }

    // Sends the command through the dispatcher, the way a page's command arrives, and does not
    // call the renderer's own methods. The ids are the entity ids within `model`, not slots; the
    // translation to slots happens behind the dispatcher.
    void entities(EntityAction action, std::vector<std::uint32_t> ids, std::uint32_t model,
                  std::optional<Rgb> rgb = std::nullopt) {
        dispatch::handle_command(
            *renderer_, command::Entities{EntityCommand{action, std::move(ids), rgb, model}});
    }

    // Reads the offscreen frame back from the GPU. On a failure the expectation reports it and an
    // empty image is returned, so the caller goes on with a width and height that its own checks
    // will not match.
    gpu::Image frame_image() {
        auto image = gpu::read_texture(renderer_->device(), renderer_->offscreen_frame());
        EXPECT_TRUE(image) << (image ? "" : image.error());
        return image ? *image : gpu::Image{};
    }

    // Declared before the renderer, and members are destroyed in reverse order, so the directory
    // outlives a renderer that still has files in it.
    saves_test::ScratchDir scratch_;
    std::unique_ptr<NativeRenderer> renderer_;
    // Collects the messages handed over while a lavapipe device is open. It is shared because
    // open_lavapipe passes the same list on with each opening, and draw() in the frames fixture
    // expects it to be empty after each frame.
    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
    // The ids of the models a test has put into the shared entity index; TearDown releases exactly
    // these.
    std::vector<std::uint32_t> models_;
    std::string skip_;
    // What open_fake passes on: where to publish and the clock (none: the program's).
    shell::App* app_ = nullptr;
    Clock clock_;
};

// ---- construction ------------------------------------------------------------------------------

TEST_F(NativeRendererTest, BuildsEveryObjectOfTheFrameOnTheFake) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    const auto& j = journal();
    ASSERT_EQ(j.surface_configurations.size(), 1u);
    const gpu::SurfaceConfiguration& c = j.surface_configurations.front();
    // The surface takes the size of the whole window, 300 x 200, and not that of the viewport. For
    // this layout the viewport is 260 x 170 at (20, 20), which later tests see in the recorded
    // viewport and scissor commands.
    EXPECT_EQ(c.width, 300u);
    EXPECT_EQ(c.height, 200u);
    EXPECT_EQ(c.format, gpu::TextureFormat::bgra8_unorm_srgb);
    EXPECT_EQ(c.desired_maximum_frame_latency, 2u);
    EXPECT_EQ(c.present_mode, gpu::PresentMode::auto_vsync);

    const auto* camera = j.buffer("native renderer camera");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->desc.size, 416u);
    const auto* state = j.buffer("native entity state");
    ASSERT_NE(state, nullptr);
    // Room for 64 slots of 8 bytes, one EntityAppearance record each (a word and an alpha). A
    // model with more slots makes the renderer replace this buffer with a larger one, which the
    // test with 100 slots covers.
    EXPECT_EQ(state->desc.size, 64u * 8u);
    ASSERT_NE(j.buffer("native renderer overlay vertices"), nullptr);
    // Walks the pipeline table itself, so a pipeline added there is checked here without a change
    // to the test.
    for (const auto& spec : gpu::scene_pipeline_table())
        EXPECT_NE(j.render_pipeline(spec.label), nullptr) << spec.label;
    const auto* environment = j.render_pipeline("native environment");
    ASSERT_NE(environment, nullptr);
    // The background is three vertices without a vertex buffer, so the shader has to make their
    // positions. It passes the depth test everywhere and writes no depth, so geometry drawn after
    // it is never hidden by it.
    EXPECT_TRUE(environment->desc.vertex.buffers.empty());
    ASSERT_TRUE(environment->desc.depth_stencil);
    EXPECT_FALSE(environment->desc.depth_stencil->depth_write_enabled);
    EXPECT_EQ(environment->desc.depth_stencil->depth_compare, gpu::CompareFunction::always);
    // Shadows are off unless asked for: a 1 x 1 map.
    const auto* shadow = j.texture("native directional shadow map");
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->desc.size, (gpu::Extent3d{1, 1, 1}));
    // The occluder depth is the power of two at or above the viewport's larger side (260).
    const auto* hiz = j.texture(native_visibility::HIZ_DEPTH_LABEL);
    ASSERT_NE(hiz, nullptr);
    EXPECT_EQ(hiz->desc.size, (gpu::Extent3d{512, 512, 1}));
    EXPECT_TRUE(fs::exists(marker())) << "the start marker stays until the first frame";
}

TEST_F(NativeRendererTest, TheSceneSampleCountFollowsTheSettingAndTheAdapter) {
    // One row of the table: the setting, whether the adapter offers its own format features, and
    // the sample count that must come out. Eight samples need those features: "msaa8" gives 8 with
    // them and 4 without. "fxaa" gives one sample like "off", as it adds no samples to the scene.
    struct Case {
        std::string antialiasing;
        bool adapter_specific;
        std::uint32_t samples;
    };
    const Case cases[] = {
        {"msaa8", true, 8}, {"msaa8", false, 4}, {"msaa4", true, 4},
        {"off", true, 1},   {"fxaa", true, 1},
    };
    for (const Case& k : cases) {
        gpu::fake::Options fake;
        // This replaces the whole feature set, so timestamp queries are all that the fake adapter
        // offers and the feature that eight samples depend on is missing.
        if (!k.adapter_specific) fake.features = gpu::Feature::timestamp_query;
        RendererConfig config = dark_unlit();
        config.antialiasing = k.antialiasing;
        NativeRenderer* r = open_fake(window_layout(300, 200), config, fake);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->sample_count(), k.samples) << k.antialiasing;
        const auto* msaa = journal().texture("native scene MSAA color");
        // With one sample the scene is drawn straight into its target, so no multisampled texture
        // may exist. Checking that it is absent catches a texture made for nothing, which the
        // sample count alone would not show.
        if (k.samples > 1) {
            ASSERT_NE(msaa, nullptr) << k.antialiasing;
            EXPECT_EQ(msaa->desc.sample_count, k.samples);
        } else {
            EXPECT_EQ(msaa, nullptr) << k.antialiasing;
        }
        // Dropped before the next case opens. open_fake would otherwise build the next renderer
        // while this one still lives.
        renderer_.reset();
    }
}

TEST_F(NativeRendererTest, TheStoredSettingsAreWhatItStartsFromAndPublishes) {
    // These variables take precedence over the stored settings. One set in the shell that runs the
    // tests would make the comparisons below fail for a reason that has nothing to do with the
    // code, so the test names it and stops.
    for (const char* name :
         {"QUOVIX_NATIVE_SHADOWS", "QUOVIX_NATIVE_MSAA", "QUOVIX_NATIVE_EDGES", "QUOVIX_NATIVE_AO"})
        ASSERT_EQ(std::getenv(name), nullptr) << name << " pins a setting";
    renderer_settings::StoredSettings stored;
    stored.unlit = true;
    stored.antialiasing = "msaa4";
    stored.edge_enhancement = "crease";
    stored.shadows = "directional";
    stored.ambient_occlusion = "ssao";
    stored.color_presentation = "calm";
    {
        // The writer expects the settings lock to be held around the save. The block ends before
        // the settings are read back, so the lock is free again by then.
        std::lock_guard lock(renderer_settings::SETTINGS_WRITE_LOCK);
        ASSERT_TRUE(renderer_settings::save_settings(stored));
    }
    // Each stored word turns into a switch of the config: "crease" into edges, "directional" into
    // shadows_requested, "ssao" into ssao_requested and "calm" into calm_presentation. For shadows
    // and ambient occlusion it is a request; what was really switched on is read from the active
    // settings further down.
    const RendererConfig config = RendererConfig::from_stored(nullptr);
    EXPECT_TRUE(config.unlit);
    EXPECT_EQ(config.antialiasing, "msaa4");
    EXPECT_TRUE(config.edges);
    EXPECT_TRUE(config.shadows_requested);
    EXPECT_TRUE(config.ssao_requested);
    EXPECT_TRUE(config.calm_presentation);

    NativeRenderer* r = open_fake(window_layout(300, 200), config);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sample_count(), 4u);
    EXPECT_TRUE(r->fields().unlit);
    // Shadows are on as asked; the fake renders and samples the occlusion geometry's format, so
    // SSAO is on too.
    const auto active = renderer_settings::active();
    // The active settings are published while the renderer is being made and describe what is in
    // effect, in the words of the stored settings. They live in a global, which TearDown clears.
    ASSERT_TRUE(active);
    EXPECT_EQ(active->backend, "Vulkan");
    EXPECT_EQ(active->adapter, "Quovix fake adapter");
    EXPECT_EQ(active->antialiasing, "msaa4");
    EXPECT_EQ(active->edge_enhancement, "crease");
    EXPECT_EQ(active->shadows, "directional");
    EXPECT_EQ(active->ambient_occlusion, "ssao");
}

// The tool report carries the point style in effect: what the point set kept after clamping,
// also before any cloud is loaded (the points window is usable on an empty scene).
TEST_F(NativeRendererTest, TheToolReportShowsThePointStyleInEffect) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    // The input style and what the report must show for it. Mode 2 at 7 pixels passes unchanged;
    // mode 9 at 40 pixels is held to mode 5 and 16 pixels; a size of 0.2 is raised to 1. Modes
    // therefore end at 5, and sizes lie between 1 and 16.
    struct Case {
        std::uint8_t mode;
        float size;
        std::uint32_t mode_shown;
        double size_shown;
    };
    for (const Case c : {Case{2, 7.0f, 2, 7.0}, Case{9, 40.0f, 5, 16.0}, Case{0, 0.2f, 0, 1.0}}) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.size));
        r->set_point_style(c.mode, c.size);
        const auto report = r->inspect_tools();
        ASSERT_TRUE(report->at("pointMode").is_number_integer());
        EXPECT_EQ(report->at("pointMode").get<std::uint32_t>(), c.mode_shown);
        EXPECT_DOUBLE_EQ(report->at("pointSize").get<double>(), c.size_shown);
    }
}

TEST_F(NativeRendererTest, AZeroSizedWindowIsConfiguredOneByOne) {
    // A surface cannot be configured with a side of zero, so the sizes are raised to one. The
    // renderer still opens, and render() reports success without presenting, so that a window
    // which has no size yet is not taken for an error.
    NativeRenderer* r = open_fake(window_layout(0, 0));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(journal().surface_configurations.size(), 1u);
    EXPECT_EQ(journal().surface_configurations[0].width, 1u);
    EXPECT_EQ(journal().surface_configurations[0].height, 1u);
    ASSERT_TRUE(r->render());
    EXPECT_EQ(journal().presents, 0u) << "no drawable area, no frame";
}

TEST_F(NativeRendererTest, APoseForAnotherViewportFailsTheConstruction) {
    RendererConfig config = dark_unlit();
    config.start_pose = CameraPoseV1{};
    config.start_pose->eye = {0, 0, 5};
    config.start_pose->vertical_fov_radians = 0.9f;
    // A pose is tied to the viewport it was taken in. For a 300 x 200 window that is 260 x 170 (40
    // and 30 pixels less), so 640 x 480 must be refused, and the message has to name both sizes.
    config.start_pose->viewport = {640, 480};
    CreateOptions options;
    // The hook gives the device opening the fake's instance. The test calls create directly and
    // not through open_fake, because open_fake treats a refused construction as a test failure and
    // that refusal is the expected result here.
    options.open.create_instance =
        [](const gpu::InstanceDesc&) -> std::expected<gpu::Instance, std::string> {
        return gpu::fake::create_instance();
    };
    options.config = config;
    platform::linux::NativeWindow window{
        .source = {}, .width = 300, .height = 200, .make_surface = {}};
    auto made = NativeRenderer::create(&window, window_layout(300, 200), options);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "native camera pose requires a 640x480 viewport, got 260x170");
}

// A pose file that does not parse fails the construction with the reader's text, instead of
// leaving the welcome view for a capture that would then show the wrong picture.
TEST_F(NativeRendererTest, ABadPoseFileFailsTheConstructionWithItsText) {
    const fs::path file = scratch_.path() / "pose.json";
    {
        std::ofstream out(file);
        out << "{\"eye\": [0, 0,";
    }
    // The variable is set for just these two reads and removed before the first assertion, so that
    // an early return cannot leave it for other tests. The pose is read once directly to get the
    // reader's own text, and once through the config that should carry that same text.
    ASSERT_EQ(::setenv(std::string(capture::CAMERA_POSE_ENV).c_str(), file.c_str(), 1), 0);
    const auto read = capture::camera_pose_from_env();
    RendererConfig config = RendererConfig::from_stored(nullptr);
    ::unsetenv(std::string(capture::CAMERA_POSE_ENV).c_str());
    ASSERT_FALSE(read);
    // A failed read leaves the error set and the pose empty. The config itself is still returned,
    // and it is the construction further down that turns the stored error into a failure.
    ASSERT_TRUE(config.start_pose_error);
    EXPECT_EQ(*config.start_pose_error, read.error());
    EXPECT_FALSE(config.start_pose);

    CreateOptions options;
    options.config = std::move(config);
    auto made = test_support::open_fake_renderer(window_layout(300, 200), std::move(options), {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), read.error());
}

TEST_F(NativeRendererTest, AFailedOpenIsTheDeviceOpeningsError) {
    CreateOptions options;
    options.open.create_instance =
        [](const gpu::InstanceDesc&) -> std::expected<gpu::Instance, std::string> {
        // The fake refuses with this text. The error that reaches the caller must start with the
        // fixed prefix, by which other code can recognise it, and still contain the text of the
        // backend, which tells a person the cause.
        return gpu::fake::create_instance({.no_adapter = "no adapter here"});
    };
    platform::linux::NativeWindow window{
        .source = {}, .width = 300, .height = 200, .make_surface = {}};
    auto made = NativeRenderer::create(&window, window_layout(300, 200), options);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("no adapter here"), std::string::npos) << made.error();
    EXPECT_TRUE(made.error().starts_with(device::NO_USABLE_BACKEND_PREFIX)) << made.error();
}

TEST_F(NativeRendererTest, ALostDeviceRaisesTheLossFlag) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    // The fault is armed now and met by the next submission. The result of render() is ignored on
    // purpose: the test is about the global loss flag, which tells the rest of the program to
    // replace the renderer.
    gpu::testing::inject_fault(r->device(), gpu::testing::Fault::device_lost);
    (void)r->render(); // the submission meets the lost device
    r->poll_device();
    EXPECT_TRUE(DEVICE_LOST.load());
}

TEST_F(NativeRendererTest, AMinimisedWindowDrawsNothingAndKeepsItsSurface) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    const auto& j = journal();
    // A height of zero is what a minimised window reports. The surface stays as it was configured,
    // since a zero size could not be configured, and render() returns success without a present or
    // a counted frame.
    r->resize(window_layout(300, 0));
    EXPECT_EQ(j.surface_configurations.size(), 1u);
    ASSERT_TRUE(r->render());
    EXPECT_EQ(j.presents, 0u);
    EXPECT_EQ(PRESENTED_FRAMES.load(), 0u);
    r->resize(window_layout(500, 400));
    ASSERT_EQ(j.surface_configurations.size(), 2u);
    EXPECT_EQ(j.surface_configurations.back().width, 500u);
    EXPECT_EQ(j.surface_configurations.back().height, 400u);
    ASSERT_TRUE(r->render());
    EXPECT_EQ(j.presents, 1u);
    const auto passes = all_of<cmd::BeginRenderPass>(last_submission(j));
    ASSERT_EQ(passes.size(), 1u);
    // A 500 x 400 window gives a viewport of 460 x 370 at (20, 20). The margins keep their pixel
    // size while the window grows, so the viewport must be derived from the new layout and not
    // scaled from the old one.
    EXPECT_EQ(all_of<cmd::SetViewport>(last_submission(j)),
              (std::vector<cmd::SetViewport>{{20, 20, 460, 370, 0, 1}}));
}

// ---- the empty frame on the fake ---------------------------------------------------------------

TEST_F(NativeRendererTest, AnEmptySceneClearsToTheThemeAndDrawsTheBackgroundAndTheLettering) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    for (bool dark : {true, false}) {
        // The theme is switched on the same renderer between frames, which shows that it is read
        // for each frame and that no object made for the dark theme is kept for the light one.
        r->fields().dark_theme = dark;
        ASSERT_TRUE(r->render());
        const auto commands = last_submission(journal());
        const auto passes = all_of<cmd::BeginRenderPass>(commands);
        ASSERT_EQ(passes.size(), 1u) << "no occluder pass without items";
        const gpu::RenderPassDesc& pass = passes[0].desc;
        EXPECT_EQ(pass.label, "native renderer pass");
        ASSERT_EQ(pass.color_attachments.size(), 1u);
        EXPECT_EQ(pass.color_attachments[0].load_op, gpu::LoadOp::clear);
        EXPECT_EQ(pass.color_attachments[0].store_op, gpu::StoreOp::store);
        // With one sample the pass draws directly into the frame's texture and stores it. A
        // resolve target belongs to a multisampled attachment, so none may be set here.
        EXPECT_FALSE(pass.color_attachments[0].resolve_target);
        EXPECT_EQ(pass.color_attachments[0].clear_value, dark ? DARK : LIGHT);
        ASSERT_TRUE(pass.depth_stencil_attachment);
        EXPECT_EQ(pass.depth_stencil_attachment->depth_clear_value, 1.0f);
        // Viewport and scissor have the same rectangle. The clear covers the whole attachment, and
        // the scissor then keeps drawing out of the margins where the panels lie, which is why
        // pixels outside the viewport keep the clear colour in the lavapipe tests.
        EXPECT_EQ(all_of<cmd::SetViewport>(commands),
                  (std::vector<cmd::SetViewport>{{20, 20, 260, 170, 0, 1}}));
        EXPECT_EQ(all_of<cmd::SetScissorRect>(commands),
                  (std::vector<cmd::SetScissorRect>{{20, 20, 260, 170}}));
        const auto* environment = journal().render_pipeline("native environment");
        ASSERT_NE(environment, nullptr);
        // The background, then the welcome lettering with the opaque pipeline, and no batch.
        const auto* opaque = journal().render_pipeline("native renderer cube pipeline");
        ASSERT_NE(opaque, nullptr);
        const auto pipelines = all_of<cmd::SetRenderPipeline>(commands);
        ASSERT_EQ(pipelines.size(), 2u);
        EXPECT_EQ(pipelines[0].pipeline.id, environment->id);
        EXPECT_EQ(pipelines[1].pipeline.id, opaque->id);
        // The count is taken from the function that makes the lettering, with the renderer's
        // layout and the current locale, so a different text or language changes both sides alike.
        const auto lettering = std::uint32_t(
            native_welcome::welcome_vertices(r->layout(), true, native_gizmo::locale()).size());
        EXPECT_GT(lettering, 0u);
        // The first draw is the background's three vertices and the second the lettering. An exact
        // list also proves that nothing else was drawn directly, and the two checks below say the
        // same for indexed and indirect draws.
        EXPECT_EQ(all_of<cmd::Draw>(commands),
                  (std::vector<cmd::Draw>{{3, 1, 0, 0}, {lettering, 1, 0, 0}}));
        EXPECT_TRUE(all_of<cmd::DrawIndexed>(commands).empty());
        EXPECT_TRUE(all_of<cmd::DrawIndirect>(commands).empty());
    }
    EXPECT_EQ(journal().presents, 2u);
    EXPECT_EQ(PRESENTED_FRAMES.load(), 2u);
    // The start marker that was written during construction has done its work once a frame is on
    // the screen. The file must be gone by then, or the next start would read it as a crash.
    EXPECT_TRUE(r->first_frame_presented());
    EXPECT_FALSE(fs::exists(marker())) << "cleared at the first presented frame";
}

TEST_F(NativeRendererTest, TheViewCubeIsDrawnOverEveryFrameAndTheTriadOnceThereIsAScene) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    // Takes what the whole submission has beyond the scene passes. This works because
    // last_submission is a prefix of the same list; it reads the journal anew at each call, so it
    // always describes the newest frame.
    const auto overlays = [&] {
        const auto all = whole_submission(journal());
        const auto scene = last_submission(journal());
        return std::vector<cmd::Command>(all.begin() + std::ptrdiff_t(scene.size()), all.end());
    };
    ASSERT_TRUE(r->render());
    auto commands = overlays();
    const auto passes = all_of<cmd::BeginRenderPass>(commands);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].desc.label, "gizmo pass");
    // The viewport (20, 20) 260 x 170: the cube 76 px square, 12 px in from its bottom right.
    EXPECT_EQ(all_of<cmd::SetViewport>(commands),
              (std::vector<cmd::SetViewport>{{192, 102, 76, 76, 0, 1}}));
    EXPECT_EQ(all_of<cmd::Draw>(commands), (std::vector<cmd::Draw>{{36, 1, 0, 0}}));
    // The same square the cube takes pointer input in.
    EXPECT_EQ(r->gizmo_placement().cube, (native_gizmo::Rect{192, 102, 76}));

    // A model has to be in the scene for the second part of the test, because the triad is left
    // out while the scene is empty.
    models_.push_back(7189);
    batch_intake::SceneBatch batch;
    batch.model = 7189;
    batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}, 0);
    r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);
    ASSERT_TRUE(r->render());
    commands = overlays();
    // The cube keeps its place and the triad joins it in the opposite lower corner. Cube: x = 20 +
    // 260 - 12 - 76 = 192 and y = 20 + 170 - 12 - 76 = 102. Triad: the same y and x = 20 + 12 =
    // 32. Its 126 vertices come as a second draw after the cube's 36.
    EXPECT_EQ(all_of<cmd::SetViewport>(commands),
              (std::vector<cmd::SetViewport>{{192, 102, 76, 76, 0, 1}, {32, 102, 76, 76, 0, 1}}));
    EXPECT_EQ(all_of<cmd::Draw>(commands), (std::vector<cmd::Draw>{{36, 1, 0, 0}, {126, 1, 0, 0}}));
}

TEST_F(NativeRendererTest, BatchesDrawIndirectFromTheirRecordsAfterTheOccluderPass) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    models_.push_back(7190);
    // Two batches of one box each, three units apart. A batch has three draw items in the order
    // opaque, transparent, edges, so the first owns items 0 to 2 and the second items 3 to 5.
    for (int b = 0; b < 2; ++b) {
        batch_intake::SceneBatch batch;
        batch.model = 7190;
        batch_intake::append_box(batch, {float(b) * 3, 0, 0}, {float(b) * 3 + 1, 1, 1},
                                 {255, 0, 0, 255}, 0);
        r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);
    }
    ASSERT_TRUE(r->render());
    const auto commands = last_submission(journal());
    const auto passes = all_of<cmd::BeginRenderPass>(commands);
    // The occluders, the depth pyramid's ten levels (512 texels a side), the main pass.
    ASSERT_EQ(passes.size(), 12u);
    EXPECT_EQ(passes[0].desc.label, "native same-frame occluder depth");
    // The occluder pass fills depth alone, so it has no colour attachment.
    EXPECT_TRUE(passes[0].desc.color_attachments.empty());
    // The pyramid halves from 512 texels a side down to 1, which is ten sizes: 512, 256, 128, 64,
    // 32, 16, 8, 4, 2, 1. With the occluder pass before them and the main pass after, that makes 1
    // + 10 + 1 = 12 passes, and the main pass has index 11.
    for (std::size_t i = 1; i <= 10; ++i)
        EXPECT_EQ(passes[i].desc.label, native_visibility::HIZ_PASS_LABEL);
    EXPECT_EQ(passes[11].desc.label, "native renderer pass");
    EXPECT_EQ(all_of<cmd::Dispatch>(commands), (std::vector<cmd::Dispatch>{{1, 1, 1}}));
    // Both boxes go into the occluder depth directly, then the main pass draws their opaque
    // records at 60 b.
    EXPECT_EQ(all_of<cmd::DrawIndexed>(commands),
              (std::vector<cmd::DrawIndexed>{{36, 1, 0, 0, 0}, {36, 1, 0, 0, 0}}));
    const auto indirect = all_of<cmd::DrawIndirect>(commands);
    // An indexed indirect record is five 32-bit values, 20 bytes, and a batch has three of them,
    // so the opaque record of batch b begins at 60 b. Only the opaque ranges hold indices here,
    // and therefore two draws remain of the six records.
    ASSERT_EQ(indirect.size(), 2u);
    EXPECT_EQ(indirect[0].offset, 0u);
    EXPECT_EQ(indirect[1].offset, 60u);
    EXPECT_TRUE(indirect[0].indexed);
    // The GPU writes the records from the items: opaque visible, the empty transparent and
    // edge ranges with no indices.
    const auto* records = live_buffer(journal(), native_visibility::DRAW_RECORDS_LABEL);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(indirect[0].buffer.id, records->id);
    const auto items = uploaded_items(r->device(), journal(), 6);
    ASSERT_EQ(items.size(), 6u);
    // Items 0 and 3 are the opaque ranges of the two batches. 36 indices are one box: six faces of
    // two triangles with three corners each.
    for (std::size_t i : {0u, 3u}) {
        EXPECT_EQ(items[i].index_count, 36u) << i;
        EXPECT_EQ(items[i].instance_count, 1u) << i;
        EXPECT_EQ(items[i].visible, 1u) << i;
    }
    // An empty range still takes up its item, with an index count of zero. Leaving it out would
    // shift the items after it and break the fixed step of three per batch on which the record
    // offsets rest.
    EXPECT_EQ(items[1].index_count, 0u);
    EXPECT_EQ(items[1].instance_count, 1u);
}

TEST_F(NativeRendererTest, MoreSlotsThanTheStateBufferHoldsGrowItAndRebindTheCamera) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    models_.push_back(7191);
    auto index = entities::shared_entity_index();
    batch_intake::SceneBatch batch;
    batch.model = 7191;
    std::vector<Slot> slots;
    // The guard that write() returns is a temporary and is released at the end of each statement.
    // Keeping it over a call into the renderer would block, since entity commands need the same
    // index.
    for (std::uint32_t e = 1; e <= 100; ++e) slots.push_back(index->write()->assign_in(7191, e));
    for (Slot s : slots)
        batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {10, 20, 30, 255}, s);
    r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);
    // Entity 100 is the last one assigned, so its record lies beyond the 64 that the first buffer
    // could hold. It can reach the GPU only if the buffer has grown.
    entities(EntityAction::hide, {100}, 7191);
    ASSERT_TRUE(r->render());

    const auto& j = journal();
    std::vector<const gpu::fake::Made<gpu::BufferDesc>*> states;
    for (const auto& b : j.buffers)
        if (b.desc.label == "native entity state") states.push_back(&b);
    // Exactly two buffers of this label: the first of 64 records, destroyed when it was replaced,
    // and the grown one. The expected size is computed from the number of state words, because
    // slots of other models in the shared index count too.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[0]->destroyed);
    const std::uint64_t entries = gpu::grown_state_entries(r->entity_state().words().size());
    EXPECT_EQ(states[1]->desc.size, entries * 8);
    // The frame's camera group binds the grown buffer.
    const gpu::fake::Made<gpu::BindGroupDesc>* group = nullptr;
    // The loop keeps the last match, and the journal lists objects in the order they were made, so
    // `group` ends up as the newest camera group.
    for (const auto& g : j.bind_groups)
        if (g.desc.label == "native renderer camera") group = &g;
    ASSERT_NE(group, nullptr);
    ASSERT_GE(group->desc.entries.size(), 2u);
    // Entry 1 of the camera group is the entity state. A group that was not remade would go on
    // pointing at the destroyed buffer, and the frame would fail or read old states.
    EXPECT_EQ(group->desc.entries[1].buffer.id, states[1]->id);
    // The hidden slot's word reached the buffer.
    const auto bytes = gpu::fake::buffer_contents(r->device(), gpu::Buffer{states[1]->id});
    EntityAppearance record;
    // Records lie in slot order, 8 bytes each, so slot s begins at byte 8 s. The copy goes into a
    // local record because the bytes have no alignment guarantee for the struct.
    std::memcpy(&record, bytes.data() + slots.back() * sizeof(EntityAppearance), sizeof(record));
    EXPECT_NE(record.word & HIDDEN_BIT, 0u);
    EXPECT_EQ(record.alpha, -1.0f);
}

TEST_F(NativeRendererTest, AChangeToOneSlotWritesOnlyThatSlotsRecord) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    models_.push_back(7193);
    auto index = entities::shared_entity_index();
    batch_intake::SceneBatch batch;
    batch.model = 7193;
    std::vector<Slot> slots;
    for (std::uint32_t e = 1; e <= 20; ++e) slots.push_back(index->write()->assign_in(7193, e));
    for (Slot s : slots)
        batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {10, 20, 30, 255}, s);
    r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);
    ASSERT_TRUE(r->render());
    // Collects the writes again at each call. Rendering appends to the journal, so pointers from
    // before a frame must not be kept across it; the first count is therefore saved as a plain
    // number.
    const auto state_writes = [&] {
        // The live buffer: slots of earlier tests in the shared index may have grown it.
        std::uint32_t live = 0;
        for (const auto& b : journal().buffers)
            if (b.desc.label == "native entity state" && !b.destroyed) live = b.id;
        std::vector<const gpu::fake::BufferWrite*> out;
        for (const auto& w : journal().buffer_writes)
            if (w.buffer.id == live) out.push_back(&w);
        return out;
    };
    const std::size_t before = state_writes().size();
    ASSERT_GE(before, 1u);
    EXPECT_EQ(state_writes().back()->offset, 0u) << "the first upload is whole";

    entities(EntityAction::hide, {7}, 7193);
    ASSERT_TRUE(r->render());
    const auto writes = state_writes();
    // Hiding one entity costs one write of 8 bytes. Entity ids begin at 1 here, so entity 7 is
    // slots[6] and the write begins at slots[6] * 8. An upload of the whole buffer would begin at
    // 0 and be larger, and the offset and size checks would both notice it.
    ASSERT_EQ(writes.size(), before + 1);
    EXPECT_EQ(writes.back()->offset, slots[6] * sizeof(EntityAppearance));
    ASSERT_EQ(writes.back()->data.size(), sizeof(EntityAppearance));
    EntityAppearance record;
    std::memcpy(&record, writes.back()->data.data(), sizeof(record));
    EXPECT_NE(record.word & HIDDEN_BIT, 0u);

    ASSERT_TRUE(r->render());
    EXPECT_EQ(state_writes().size(), before + 1) << "nothing changed, nothing written";
}

// Every entity command leaves the hidden count at the slots it keeps from being drawn.
TEST_F(NativeRendererTest, EntityCommandsKeepTheHiddenCountInStep) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    models_.push_back(7194);
    auto index = entities::shared_entity_index();
    batch_intake::SceneBatch batch;
    batch.model = 7194;
    std::vector<Slot> slots;
    for (std::uint32_t e = 1; e <= 5; ++e) slots.push_back(index->write()->assign_in(7194, e));
    for (Slot s : slots) batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {10, 20, 30, 255}, s);
    r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);
    const auto hidden_after = [&](EntityAction action, std::vector<std::uint32_t> ids) {
        // A value that no command here can produce is put in first, so a command that forgets to
        // store its count is seen as 999 and not mistaken for the right number left over from the
        // command before.
        ENTITY_HIDDEN = 999;
        entities(action, std::move(ids), 7194);
        return ENTITY_HIDDEN.load();
    };
    // Five entities, followed step by step: hiding 2 gives 1, hiding 4 as well gives 2, showing 2
    // leaves 1, and showing all gives 0. The count is what remains hidden after the command, not
    // how many ids the command named.
    EXPECT_EQ(hidden_after(EntityAction::hide, {2}), 1u);
    EXPECT_EQ(hidden_after(EntityAction::hide, {4}), 2u);
    EXPECT_EQ(hidden_after(EntityAction::show, {2}), 1u);
    EXPECT_EQ(hidden_after(EntityAction::show_all, {}), 0u);
    // The isolation also keeps the slots of other tests' models in the shared index out.
    EXPECT_GE(hidden_after(EntityAction::isolate, {3}), 4u);
    EXPECT_EQ(hidden_after(EntityAction::show_all, {}), 0u);
}

TEST_F(NativeRendererTest, ARefusedAppearanceKeepsTheCurrentOne) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    // The refusal comes back as a value with a text that can be shown to the user. The valid
    // appearance after it is accepted, so a refused one leaves the renderer able to take the next.
    auto refused = r->apply_appearance(nlohmann::json{{"material", "chrome"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid material presentation");
    EXPECT_TRUE(r->apply_appearance(nlohmann::json{{"environment", "studio"}}));
}

// The device offers weighted blended transparency, so the translucent list leaves the main pass
// for the accumulation pass after it.
TEST_F(NativeRendererTest, CreaseEdgesFollowTheOpaqueDrawsAndTransparencyFollowsTheMainPass) {
    RendererConfig config = dark_unlit();
    config.edges = true;
    NativeRenderer* r = open_fake(window_layout(300, 200), config);
    ASSERT_NE(r, nullptr);
    models_.push_back(7192);
    batch_intake::SceneBatch batch;
    batch.model = 7192;
    batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}, 0);
    // The three index lists of a batch are opaque, transparent and edges. One triangle is put into
    // the transparent list and one line into the edge list, reusing the box's vertices, so all
    // three ranges have something to draw.
    batch.indices[1] = {0, 1, 2};
    batch.indices[2] = {0, 1};
    r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);
    ASSERT_TRUE(r->render());
    const auto& j = journal();
    const auto commands = last_submission(j);
    std::vector<std::uint64_t> offsets;
    for (const auto& d : all_of<cmd::DrawIndirect>(commands)) offsets.push_back(d.offset);
    // The records lie in the order opaque 0, transparent 20, edges 40, but they are drawn as
    // opaque, edges, transparent. The order of the offsets shows that the drawing order does not
    // come from the order in memory.
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 40, 20}));
    std::vector<std::string> pipelines;
    for (const auto& p : all_of<cmd::SetRenderPipeline>(commands))
        for (const auto& made : j.render_pipelines)
            if (made.id == p.pipeline.id) pipelines.push_back(made.desc.label);
    // Each pass's set first, then the batch's member; the occluders and the depth pyramid's
    // ten levels before the main pass.
    std::vector<std::string> pyramid(10, std::string(native_visibility::HIZ_PIPELINE_LABEL));
    // Guards the iterator arithmetic below: with fewer than eleven entries the range from 1 to 11
    // would reach past the end. Index 0 is the occluder pipeline and 1 to 10 are the pyramid
    // levels, which are checked and then removed so that the remaining list stays readable.
    ASSERT_GT(pipelines.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(pipelines.begin() + 1, pipelines.begin() + 11), pyramid);
    pipelines.erase(pipelines.begin() + 1, pipelines.begin() + 11);
    EXPECT_EQ(pipelines,
              (std::vector<std::string>{
                  "native same-frame occluders", "native environment",
                  "native renderer cube pipeline", "native renderer cube pipeline",
                  "native renderer crease-edge pipeline", "native renderer crease-edge pipeline",
                  "native OIT flat pipeline", "native OIT flat pipeline",
                  "native OIT composite"}));
}

// Crease edges and translucent surfaces come after every opaque surface of both kinds: an
// instanced box behind a flat batch's glass or edges is drawn before them.
TEST_F(NativeRendererTest, InstancedOpaqueGeometryIsDrawnBeforeTheFlatEdges) {
    RendererConfig config = dark_unlit();
    config.edges = true;
    NativeRenderer* r = open_fake(window_layout(300, 200), config);
    ASSERT_NE(r, nullptr);
    constexpr std::uint32_t MODEL_ID = 7194;
    models_.push_back(MODEL_ID);
    // Instanced groups arrive as model commands, so the model has to be begun first, under the id
    // that the later commands carry. The epoch is the queue's current one at this moment.
    r->handle_model_command(model_command::Begin{
        .path = "/models/glass.ifc", .epoch = QUEUE_EPOCH.load(), .model_id = MODEL_ID});
    batch_intake::SceneBatch batch;
    batch.model = MODEL_ID;
    // Alpha 102 is 102 / 255 = 0.4. The slab lies at z = 2 to 2.1, above the instanced box that
    // ends at z = 1. Its flat batch is added before the instanced one, so drawing in order of
    // arrival would put the edges before the instanced box.
    batch_intake::append_box(batch, {0, 0, 2}, {1, 1, 2.1f}, {0, 0, 255, 102}, 0);
    batch.indices[1] = {0, 1, 2};
    batch.indices[2] = {0, 1};
    r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);
    // The slot is taken first: the index's write lock must be gone before the renderer runs.
    const Slot slot = entities::shared_entity_index()->write()->assign_in(MODEL_ID, 1);
    r->handle_model_command(
        model_command::Instanced{.group = red_unit_box_at({0, 0, 0}, slot), .model_id = MODEL_ID});
    ASSERT_EQ(r->instanced_groups().size(), 1u);
    r->set_camera_placed(true);
    ASSERT_TRUE(r->render());
    const auto& j = journal();
    std::vector<std::string> pipelines;
    for (const auto& p : all_of<cmd::SetRenderPipeline>(last_submission(j)))
        for (const auto& made : j.render_pipelines)
            if (made.id == p.pipeline.id) pipelines.push_back(made.desc.label);
    // Gives the position of a label's first use, or the length of the list when it is absent. An
    // absent label would pass a "comes later" check, so each one is first asserted to lie below
    // `end`.
    const auto first = [&](std::string_view label) {
        return std::ranges::find(pipelines, label) - pipelines.begin();
    };
    const auto end = std::ptrdiff_t(pipelines.size());
    ASSERT_LT(first("native renderer instanced pipeline"), end);
    ASSERT_LT(first("native renderer crease-edge pipeline"), end);
    EXPECT_LT(first("native renderer cube pipeline"), first("native renderer instanced pipeline"));
    EXPECT_LT(first("native renderer instanced pipeline"),
              first("native renderer crease-edge pipeline"));
    // Without the accumulation pass the glass would follow both; with it, it leaves the main
    // pass for the accumulation after the edges.
    const auto glass = std::min(first("native renderer transparent pipeline"),
                                first("native OIT flat pipeline"));
    ASSERT_LT(glass, end);
    EXPECT_LT(first("native renderer crease-edge pipeline"), glass);
}

TEST_F(NativeRendererTest, RunningOutOfGpuMemoryMarksTheDeviceLostAndCancelsLoads) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        // The list of running loads is process-wide and guarded by its mutex. The lock is held
        // just for the insertion, because the renderer has to reach the same list when memory runs
        // out and it sets the cancel flags.
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        CANCEL_FLAGS.loads.push_back({.model = 7193, .cancel = cancel});
    }
    // The fixture does not touch this flag, so the test clears it on both sides. Left set, it
    // would tell later code that the GPU has run out of memory.
    GPU_OUT_OF_MEMORY = false;
    gpu::testing::inject_fault(r->device(), gpu::testing::Fault::out_of_memory);
    (void)r->render();
    r->poll_device();
    EXPECT_TRUE(GPU_OUT_OF_MEMORY.load());
    EXPECT_TRUE(DEVICE_LOST.load());
    // Running out of memory does three things: it sets its own flag, marks the device as lost so
    // that the renderer is replaced, and cancels the loads under way, which would otherwise go on
    // filling the memory.
    EXPECT_TRUE(cancel->load());
    {
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        CANCEL_FLAGS.loads.clear();
    }
    GPU_OUT_OF_MEMORY = false;
}

// ---- resizing ----------------------------------------------------------------------------------

// How many objects of each kind the fake has made, and how many of them are gone.
struct MadeCounts {
    std::size_t buffers, textures, views, bind_groups, destroyed;
    bool operator==(const MadeCounts&) const = default;
};

MadeCounts made_counts(const gpu::fake::Journal& j) {
    std::size_t destroyed = 0;
    // A generic lambda, because the four lists hold different element types that have just the
    // `destroyed` mark in common.
    const auto gone = [&](const auto& list) {
        for (const auto& m : list) destroyed += m.destroyed ? 1 : 0;
    };
    gone(j.buffers);
    gone(j.textures);
    gone(j.views);
    gone(j.bind_groups);
    return {j.buffers.size(), j.textures.size(), j.views.size(), j.bind_groups.size(), destroyed};
}

template <class Desc>
std::vector<const gpu::fake::Made<Desc>*> labelled(const std::vector<gpu::fake::Made<Desc>>& list,
                                                   std::string_view label) {
    std::vector<const gpu::fake::Made<Desc>*> out;
    for (const auto& m : list)
        if (m.desc.label == label) out.push_back(&m);
    return out;
}

TEST_F(NativeRendererTest, AZeroSizedLayoutIsStoredAndTouchesNoGpuObject) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    const auto& j = journal();
    const MadeCounts before = made_counts(j);
    // Each side is tried at zero on its own, since one zero side already leaves nothing to draw
    // on. The layout must still be stored: the renderer compares the next one with it, and a
    // layout that was dropped would make the return to a visible size look unchanged.
    for (const layout::Layout& l : {window_layout(300, 0), window_layout(0, 200)}) {
        r->resize(l);
        EXPECT_EQ(r->layout(), l);
        EXPECT_EQ(made_counts(j), before) << l.width << " x " << l.height;
        EXPECT_EQ(j.surface_configurations.size(), 1u);
    }

    // The next drawable layout re-creates the surface's size, its targets and the camera group.
    r->resize(window_layout(500, 400));
    ASSERT_EQ(j.surface_configurations.size(), 2u);
    EXPECT_EQ(j.surface_configurations.back().width, 500u);
    EXPECT_EQ(j.surface_configurations.back().height, 400u);
    std::size_t window_depths = 0;
    // Counts depth textures of the new size alone; those of the old size are still in the journal
    // as destroyed entries.
    for (const auto* depth : labelled(j.textures, "native renderer depth"))
        window_depths += depth->desc.size == gpu::Extent3d{500, 400, 1} ? 1 : 0;
    EXPECT_EQ(window_depths, 2u) << "the single-sample and the scene depth";
    const auto ids = labelled(j.textures, "native entity-id target");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(ids[0]->destroyed);
    EXPECT_FALSE(ids[1]->destroyed);
    EXPECT_EQ(ids[1]->desc.size, (gpu::Extent3d{500, 400, 1}));
    EXPECT_EQ(ids[1]->desc.format, gpu::TextureFormat::r32_uint);
    EXPECT_EQ(ids[1]->desc.sample_count, 1u);
    // The id target is drawn into and then copied from to read the entity under a pixel. Its
    // format holds whole slot numbers, which cannot be averaged, and so it keeps one sample
    // whatever the antialiasing setting is.
    EXPECT_EQ(ids[1]->desc.usage,
              gpu::TextureUsage::copy_src | gpu::TextureUsage::render_attachment);
    const auto groups = labelled(j.bind_groups, "native renderer camera");
    ASSERT_GE(groups.size(), 2u);
    // The camera group is remade on a resize because it refers to objects of the old size. The
    // newest must be alive and the one before it released; otherwise each resize would leave one
    // behind.
    EXPECT_TRUE(groups[groups.size() - 2]->destroyed);
    EXPECT_FALSE(groups.back()->destroyed);
    // Follows each live depth view to its texture. A view left from before the resize would still
    // point at a 300 x 200 texture, which cannot be attached beside a 500 x 400 colour target.
    for (const auto* view : labelled(j.views, "native renderer depth"))
        if (!view->destroyed) {
            EXPECT_EQ(j.texture(view->desc.texture)->desc.size, (gpu::Extent3d{500, 400, 1}));
        }
}

TEST_F(NativeRendererTest, AResizeToTheLayoutItHasTouchesNoGpuObject) {
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    const auto& j = journal();
    const MadeCounts before = made_counts(j);
    // Relayouts can repeat a size, and rebuilding the targets each time would be wasted work. The
    // comparison covers made and destroyed objects, so five quiet rebuilds could not pass unseen.
    for (int i = 0; i < 5; ++i) r->resize(window_layout(300, 200));
    EXPECT_EQ(made_counts(j), before);
    EXPECT_EQ(j.surface_configurations.size(), 1u);
    // Another size still rebuilds.
    r->resize(window_layout(310, 200));
    EXPECT_EQ(j.surface_configurations.size(), 2u);
}

TEST_F(NativeRendererTest, WithNothingLoadedAResizeRecentresTheWelcomeCamera) {
    // The welcome camera looks straight down at the origin. Its distance is half the viewport's
    // height in logical pixels divided by tan(fov / 2) = 0.52057, which makes one world unit one
    // logical pixel. For 170 pixels at scale 1: 85 / 0.52057 = 163.28; for 370 at scale 2: 92.5 /
    // 0.52057 = 177.69.
    const auto expect_welcome = [](NativeRenderer& r, float viewport_height, float scale) {
        const camera::Camera& c = r.camera_state();
        EXPECT_TRUE(c.orthographic);
        EXPECT_FLOAT_EQ(c.yaw, -std::numbers::pi_v<float> / 2);
        EXPECT_FLOAT_EQ(c.pitch, std::numbers::pi_v<float> / 2);
        EXPECT_EQ(c.target, (Vec3{0, 0, 0}));
        EXPECT_FLOAT_EQ(c.fov_y, 0.9599311f);
        EXPECT_FALSE(c.orbit_pivot);
        EXPECT_FALSE(c.zoom_pivot);
        EXPECT_NEAR(c.distance, 0.5f * viewport_height / scale / 0.5205670595169067f, 1e-3f);
    };
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    expect_welcome(*r, 170, 1);
    // Moved away, then the window doubles its scale and grows.
    r->camera_state().target = {5, 5, 5};
    r->camera_state().orbit_pivot = Vec3{1, 1, 1};
    r->fields().orthographic = false;
    layout::Layout big = window_layout(300, 400);
    big.scale = 2.0f;
    r->resize(big);
    expect_welcome(*r, 370, 2);
    EXPECT_TRUE(r->fields().orthographic);

    // With a model loaded the camera stays where it is.
    models_.push_back(7194);
    batch_intake::SceneBatch batch;
    batch.model = 7194;
    batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}, 0);
    r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);
    // The same target as before, but now a model is there and the user's view must survive the
    // resize. Without this case a resize that recentres in every situation would pass the test.
    r->camera_state().target = {5, 5, 5};
    r->resize(window_layout(300, 200));
    EXPECT_EQ(r->camera_state().target, (Vec3{5, 5, 5}));
    renderer_.reset();

    // A start pose fixes the camera even with nothing loaded.
    RendererConfig posed = dark_unlit();
    posed.start_pose = CameraPoseV1{};
    posed.start_pose->eye = {0, -10, 3};
    posed.start_pose->target = {0, 0, 1};
    posed.start_pose->vertical_fov_radians = 0.9f;
    // The pose has to name the viewport of the layout it is opened with, 260 x 170, or the
    // construction fails. The later resize to another height is no error: the check belongs to the
    // opening.
    posed.start_pose->viewport = {260, 170};
    r = open_fake(window_layout(300, 200), posed);
    ASSERT_NE(r, nullptr);
    // A copy, not a reference, so that the comparison after the resize is between two states of
    // the camera.
    const camera::Camera start = r->camera_state();
    r->resize(window_layout(300, 400));
    EXPECT_EQ(r->camera_state(), start);
}

// ---- what the surface refuses ------------------------------------------------------------------

TEST_F(NativeRendererTest, ASurfaceThatCannotGiveATextureEndsTheFrameWithoutDrawing) {
    // What each surface status must lead to. Timeout and occluded pass by themselves and need
    // nothing; outdated and lost need the surface configured again, and a loss is logged; a
    // validation failure is the one that render() returns as an error, with the surface's text at
    // the end.
    struct Case {
        gpu::SurfaceStatus status;
        std::size_t reconfigurations;
        std::optional<std::string> error;
        std::optional<std::string> log;
    };
    const Case cases[] = {
        {gpu::SurfaceStatus::timeout, 0, std::nullopt, std::nullopt},
        {gpu::SurfaceStatus::occluded, 0, std::nullopt, std::nullopt},
        {gpu::SurfaceStatus::outdated, 1, std::nullopt, std::nullopt},
        {gpu::SurfaceStatus::lost, 1, std::nullopt, "native renderer surface lost; reconfiguring"},
        {gpu::SurfaceStatus::validation, 0,
         "native renderer surface validation failed: the swapchain is gone", std::nullopt},
    };
    saves_test::ScratchDir logs;
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.status));
        ASSERT_TRUE(logging::install(logs.path()));
        NativeRenderer* r = open_fake(window_layout(300, 200));
        ASSERT_NE(r, nullptr);
        const auto& j = journal();
        // The status is queued for one request. The next render() meets it and the one after gets
        // a texture again, which the end of the loop uses to show that the renderer recovers
        // without help.
        gpu::fake::queue_surface_status(r->device(), k.status, "the swapchain is gone");
        const OpResult frame = r->render();
        if (k.error) {
            ASSERT_FALSE(frame);
            EXPECT_EQ(frame.error(), *k.error);
        } else {
            EXPECT_TRUE(frame) << frame.error();
        }
        EXPECT_TRUE(j.submissions.empty());
        EXPECT_EQ(j.presents, 0u);
        EXPECT_FALSE(r->first_frame_presented());
        // One configuration comes from the opening and the rest from the refusal. The repeated one
        // must equal the first, since the window has not changed its size.
        ASSERT_EQ(j.surface_configurations.size(), 1 + k.reconfigurations);
        EXPECT_EQ(j.surface_configurations.back(), j.surface_configurations.front());
        // The log has to be flushed before the file is read, and logging is uninstalled before the
        // checks, so that the next case can install it again. The file is deleted at the end of
        // the case; otherwise the text of the "lost" case would be found in the one after it.
        logging::flush();
        const std::string log = saves_test::read_file(logging::file());
        logging::uninstall();
        EXPECT_EQ(log.find("surface lost") != std::string::npos, k.log.has_value()) << log;
        if (k.log) {
            EXPECT_NE(log.find(*k.log), std::string::npos) << log;
        }
        // The surface gives a texture again: the next frame draws.
        ASSERT_TRUE(r->render());
        EXPECT_EQ(j.presents, 1u);
        renderer_.reset();
        fs::remove_all(logs.path() / logging::FILE_NAME);
    }
}

// A relayout can reach the renderer before the window system has given the window its new size,
// and the swapchain keeps to the window's size: drawing then would put targets of the layout's
// size beside a surface texture of the old one, and every command of the frame would fail.
TEST_F(NativeRendererTest, FramesWaitUntilTheWindowHasTheLayoutsSize) {
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    const auto& j = journal();
    ASSERT_TRUE(r->render());
    ASSERT_EQ(j.presents, 1u);

    // From here on the window's size is fixed at 300 x 200 whatever the surface is asked for, as
    // when the window system has not yet followed a relayout.
    gpu::fake::set_window_size(r->device(), gpu::Extent3d{300, 200, 1});
    r->resize(window_layout(400, 200));
    const std::size_t configured = j.surface_configurations.size();
    const std::size_t submitted = j.submissions.size();
    // The resize alone does not start the wait. It begins when a frame finds the window at another
    // size, which is why this is still false before the first render and true after.
    EXPECT_FALSE(r->wants_continuous_frames());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r->render());
    EXPECT_EQ(j.presents, 1u);
    EXPECT_EQ(j.submissions.size(), submitted);
    // Frames keep coming while it waits, so the viewport is drawn once the window has the size.
    EXPECT_TRUE(r->wants_continuous_frames());
    // Each waiting frame asks for the layout's size again.
    ASSERT_EQ(j.surface_configurations.size(), configured + 3);
    EXPECT_EQ(j.surface_configurations.back().width, 400u);

    // The window has the size: the next frame configures the surface to it and draws.
    gpu::fake::set_window_size(r->device(), gpu::Extent3d{400, 200, 1});
    ASSERT_TRUE(r->render());
    EXPECT_EQ(j.presents, 2u);
    // One submission more than before the wait: the three waiting frames sent nothing, and the
    // first one after the window reached 400 x 200 is drawn at once. It needs one more
    // configuration, the fourth since the relayout, and the frame after it needs none.
    EXPECT_EQ(j.submissions.size(), submitted + 1);
    EXPECT_FALSE(r->wants_continuous_frames());
    ASSERT_TRUE(r->render());
    EXPECT_EQ(j.presents, 3u);
    EXPECT_EQ(j.surface_configurations.size(), configured + 4);

    // A layout with nowhere to draw ends a wait: no frame is wanted until the layout changes.
    r->resize(window_layout(500, 200));
    ASSERT_TRUE(r->render());
    EXPECT_TRUE(r->wants_continuous_frames());
    // A wait that outlived its layout would keep asking for frames that can never be drawn. With
    // the size at zero the wish for continuous frames has to stop, while render() still reports
    // success.
    r->resize(window_layout(0, 0));
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(r->wants_continuous_frames());
    EXPECT_EQ(j.presents, 3u);

    logging::flush();
    const std::string log = saves_test::read_file(logging::file());
    logging::uninstall();
    EXPECT_EQ(log.find("uncaptured error"), std::string::npos) << log;
    // Said once per wait, and there were two.
    const std::string waits = "the window is not yet at the layout's size";
    std::size_t said = 0;
    // Counts how often the line occurs. The first wait lasted three frames and the second one, so
    // a message per waiting frame would give 4 where one per wait gives 2.
    for (std::size_t at = log.find(waits); at != std::string::npos; at = log.find(waits, at + 1))
        ++said;
    EXPECT_EQ(said, 2u) << log;
}

// ---- the occluder pass switch ------------------------------------------------------------------

TEST_F(NativeRendererTest, WhileTheCameraMovesThePointsDrawWithoutTheirEyeDomePass) {
    // The clock is a local value that the test moves, so "how long has the camera been still" is
    // exact and the test does not sleep.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    clock_ = [&now] { return now; };
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    constexpr std::uint32_t MODEL = 7197;
    models_.push_back(MODEL);
    std::vector<native_points::Point> points;
    // A flat grid of 20 columns and 10 rows, 0.1 apart: point 0 is at (0, 0), point 21 at (0.1,
    // 0.1) and point 199 at (1.9, 0.9).
    for (int i = 0; i < 200; ++i) points.push_back({float(i % 20) * 0.1f, float(i / 20) * 0.1f, 0, 0, 0});
    const Slot slot = entities::shared_entity_index()->write()->assign_in(MODEL, 1);
    r->handle_model_command(model_command::Begin{
        .path = "/scans/grid.las", .epoch = QUEUE_EPOCH.load(), .model_id = MODEL});
    r->handle_model_command(
        model_command::Points{*native_points::Chunk::build(std::move(points)), MODEL, slot});
    // Draws a frame and returns two things that must agree: whether the eye-dome pass was
    // recorded, and the strength the main pass shades with. With the pass left out and a strength
    // still above zero, the main pass would shade from a result that this frame did not make.
    const auto frame = [&] {
        EXPECT_TRUE(r->render());
        const std::vector<cmd::Command> commands = whole_submission(journal());
        const bool edl = std::ranges::any_of(commands, [](const cmd::Command& c) {
            const auto* pass = std::get_if<cmd::BeginRenderPass>(&c);
            return pass && pass->desc.label == native_points::EDL_PASS_LABEL;
        });
        // The strength the main pass shades with sits at byte 64 of the style uniform.
        float strength = -1.0f;
        std::memcpy(&strength, r->point_set().uniform_of(0).data() + 64, 4);
        return std::pair{edl, strength};
    };
    EXPECT_EQ(frame(), std::pair(true, 1.0f)) << "still";
    struct Step {
        const char* what;
        std::chrono::milliseconds later;
        bool turn;
        std::pair<bool, float> expected;
    };
    // The time since the last movement decides. The turn at 16 ms switches the pass off; 100 ms
    // later it is still off; after 60 ms more the camera has been still for 160 ms, past the 150
    // ms limit, and the pass returns at full strength.
    for (const Step& step : {Step{"turning", std::chrono::milliseconds(16), true, {false, 0.0f}},
                             Step{"just stopped", std::chrono::milliseconds(100), false, {false, 0.0f}},
                             Step{"still 150 ms", std::chrono::milliseconds(60), false, {true, 1.0f}}}) {
        now += step.later;
        if (step.turn) r->camera_state().yaw += 0.2f;
        EXPECT_EQ(frame(), step.expected) << step.what;
        EXPECT_EQ(r->point_set().style().edl_active, step.expected.first) << step.what;
    }
}

TEST_F(NativeRendererTest, WithTheOccluderPassOffTheVisibilityRecordsStillDecideTheDraws) {
    // Restores the switch in a destructor, since a failing ASSERT leaves the test body early and
    // would otherwise leave the override in force for the tests after it.
    struct Restore {
        ~Restore() { testing::override_hiz_off(std::nullopt); }
    } restore;
    testing::override_hiz_off(true);
    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    models_.push_back(7195);
    for (int b = 0; b < 2; ++b) {
        batch_intake::SceneBatch batch;
        batch.model = 7195;
        batch_intake::append_box(batch, {float(b) * 3, 0, 0}, {float(b) * 3 + 1, 1, 1},
                                 {255, 0, 0, 255}, 0);
        NativeGpuBatch gpu_batch = batch_intake::upload(r->device(), batch);
        // The second batch is marked as hidden by its level of detail after the upload, so it is
        // in the scene with all its buffers and differs from the first in this mark alone.
        gpu_batch.lod_hidden = b == 1;
        r->add_batch(std::move(gpu_batch), batch.slots);
    }
    ASSERT_TRUE(r->render());
    const auto commands = last_submission(journal());
    const auto passes = all_of<cmd::BeginRenderPass>(commands);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].desc.label, "native renderer pass");
    EXPECT_TRUE(all_of<cmd::DrawIndexed>(commands).empty()) << "no occluder draws";
    // The records were written: the visible box's opaque range, the hidden one without
    // instances; the main pass draws the visible one from its record.
    const auto* records = live_buffer(journal(), native_visibility::DRAW_RECORDS_LABEL);
    ASSERT_NE(records, nullptr);
    const auto items = uploaded_items(r->device(), journal(), 6);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].index_count, 36u);
    EXPECT_EQ(items[0].visible, 1u);
    // The hidden batch keeps its item with the full 36 indices and is switched off by `visible`.
    // Its place in the list is thus kept, and the main pass skips its draw, which leaves one
    // indirect draw at offset 0.
    EXPECT_EQ(items[3].index_count, 36u);
    EXPECT_EQ(items[3].visible, 0u) << "the hidden box is never drawn";
    // Without the occluder pass no pyramid is built (the one pass above), but the culling
    // pass still runs.
    EXPECT_EQ(all_of<cmd::Dispatch>(commands), (std::vector<cmd::Dispatch>{{1, 1, 1}}));
    const auto indirect = all_of<cmd::DrawIndirect>(commands);
    ASSERT_EQ(indirect.size(), 1u);
    EXPECT_EQ(indirect[0].buffer.id, records->id);
    EXPECT_EQ(indirect[0].offset, 0u);

    // Switched back on, the same frame has its occluder pass first.
    testing::override_hiz_off(false);
    ASSERT_TRUE(r->render());
    const auto on = all_of<cmd::BeginRenderPass>(last_submission(journal()));
    ASSERT_EQ(on.size(), 12u) << "the occluders, ten pyramid levels, the main pass";
    EXPECT_EQ(on[0].desc.label, "native same-frame occluder depth");
    EXPECT_EQ(on[1].desc.label, native_visibility::HIZ_PASS_LABEL);
}

// ---- telemetry ---------------------------------------------------------------------------------

// A renderer on the fake that publishes into a hub, on a clock that moves only when told.
class NativeRendererTelemetry : public NativeRendererTest {
protected:
    // The base runs first because it resets the globals. The hub has to be managed and app_ and
    // clock_ set before a test opens its renderer, since open_fake hands them over at that moment.
    // The emitter does nothing; the tests read the hub's values directly.
    void SetUp() override {
        NativeRendererTest::SetUp();
        hub_ = panel_state::manage(shell_.app());
        hub_->set_emitter([](const panel_state::Change&) {});
        app_ = &shell_.app();
        // The clock reads the fixture's member, so advance() moves it for a renderer that is
        // already open.
        clock_ = [this] { return now_; };
    }
    void TearDown() override {
        // The base drops the renderer first, while the hub it publishes into is still managed. The
        // panel's visibility is a global that one of the tests switches off, so it is put back for
        // all of them.
        NativeRendererTest::TearDown();
        panel_state::unmanage(shell_.app());
        set_telemetry_visible(true);
    }

    static void set_telemetry_visible(bool visible) {
        std::lock_guard lock(layout::PANEL_VISIBILITY.mutex);
        layout::PANEL_VISIBILITY.record.telemetry_visible = visible;
    }
    void advance(std::chrono::milliseconds ms) { now_ += ms; }
    // Copies the value out of the hub, so the result stays as it was when the hub is written
    // again. No value at all means that the key was never published, which the tests tell apart
    // from a published null such as an fps without a rate.
    std::optional<nlohmann::json> hub_value(std::string_view key) {
        const auto value =
            hub_->with_hub([&](panel_state::StateHub& h) { return h.value_ptr(key); });
        if (!value) return std::nullopt;
        return *value;
    }

    // One model of one box, its load finished with the box's 12 triangles counted.
    NativeRenderer* open_with_box(bool evicted = false) {
        NativeRenderer* r = open_fake(window_layout(300, 200));
        if (!r) return nullptr;
        models_.push_back(7196);
        r->handle_model_command(model_command::Begin{
            .path = "/models/box.ifc", .epoch = QUEUE_EPOCH.load(), .model_id = 7196});
        batch_intake::SceneBatch batch;
        batch.model = 7196;
        batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}, 0);
        // An evicted batch has its model id and no GPU buffers. The triangle number does not
        // depend on them: it comes from the Finished command, 12 for a box of six faces with two
        // triangles each.
        NativeGpuBatch gpu = evicted ? NativeGpuBatch{} : batch_intake::upload(r->device(), batch);
        gpu.model_id = 7196;
        r->add_batch(std::move(gpu), batch.slots);
        r->handle_model_command(model_command::Finished{.triangles = 12, .model_id = 7196});
        return r;
    }

    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> hub_;
    // Starts an hour after the clock's zero, so a time before the first advance is not zero and
    // cannot be confused with an empty time point.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// A static scene: the thread resets the meter after a quiet while, and the viewer reads as idle
// rather than as the slow rate of its last two frames, until a frame shows again.
TEST_F(NativeRendererTelemetry, AMeterResetForQuietReadsIdleUntilTheNextFrame) {
    NativeRenderer* r = open_with_box();
    ASSERT_NE(r, nullptr);
    // Frames are shown at 0 s and 0.5 s and the first publication is at 1.5 s, which gives the
    // meter one interval and thus a rate. The renderer then publishes "not idle" with a number.
    ASSERT_TRUE(r->render());
    advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(r->render());
    advance(std::chrono::milliseconds(1000));
    r->publish_telemetry_if_due();
    EXPECT_EQ(hub_value("telemetry")->at("idle"), false);
    EXPECT_FALSE(hub_value("telemetry")->at("fps").is_null());

    // The reset drops the samples, so the next publication has no rate and reads as idle. The
    // frame at 3.5 s comes a full second after that publication and so publishes by itself,
    // without a call from the test.
    r->reset_frame_rate_meter();
    advance(std::chrono::milliseconds(1000));
    r->publish_telemetry_if_due();
    EXPECT_EQ(hub_value("telemetry")->at("idle"), true);
    EXPECT_TRUE(hub_value("telemetry")->at("fps").is_null());

    advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(r->render());
    EXPECT_EQ(hub_value("telemetry")->at("idle"), false) << "a frame shown ends the idle";
}

TEST_F(NativeRendererTelemetry, OnceASecondTheRateIsNoneAfterOneFrameAndANumberAfterTwo) {
    NativeRenderer* r = open_with_box();
    ASSERT_NE(r, nullptr);
    // The second is counted from the making of the renderer, at 0 s. At 0.5 s nothing is due and
    // the key does not exist; at 1.0 s the first publication comes, with no frame shown and
    // therefore no rate.
    advance(std::chrono::milliseconds(500));
    r->publish_telemetry_if_due();
    EXPECT_FALSE(hub_value("telemetry")) << "not a second since the renderer was made";

    advance(std::chrono::milliseconds(500));
    r->publish_telemetry_if_due();
    auto telemetry = hub_value("telemetry");
    ASSERT_TRUE(telemetry);
    EXPECT_TRUE((*telemetry)["fps"].is_null());
    EXPECT_EQ((*telemetry)["idle"], true) << "no frame presented yet";
    EXPECT_EQ((*telemetry)["triangles"], 12) << "one box";
    EXPECT_EQ((*telemetry)["gpuMb"], 0);
    EXPECT_GT((*telemetry)["processMb"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(hub_value("renderer.residency"), native_residency::residency_stats());

    // One frame 0.98 s into the second: its own publication is not due yet.
    advance(std::chrono::milliseconds(980));
    ASSERT_TRUE(r->render());
    advance(std::chrono::milliseconds(20));
    r->publish_telemetry_if_due();
    telemetry = hub_value("telemetry");
    EXPECT_TRUE((*telemetry)["fps"].is_null()) << "one frame has no interval";
    EXPECT_EQ((*telemetry)["idle"], false);

    // A second frame 40 ms after the first.
    advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(r->render());
    advance(std::chrono::milliseconds(980));
    r->publish_telemetry_if_due();
    // The frames at 1.98 s and 2.02 s are 40 ms apart, and 1 / 0.04 = 25. The rate comes from the
    // distance between frames and not from how many fell into the second, which would give 1 here.
    EXPECT_EQ(hub_value("telemetry")->at("fps"), 25);

    // A frame presented a second after the last publication publishes by itself: the older
    // sample is dropped, the 1.98 s interval kept.
    advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(r->render());
    // The last frame is at 4.0 s and the one before it at 2.02 s, an interval of 1.98 s. That is
    // 0.505 frames a second, published as the whole number 1.
    EXPECT_EQ(hub_value("telemetry")->at("fps"), 1);
}

TEST_F(NativeRendererTelemetry, TheTrianglesAreTheModelsEvenWithItsGeometryEvicted) {
    NativeRenderer* r = open_with_box(/*evicted=*/true);
    ASSERT_NE(r, nullptr);
    ASSERT_FALSE(r->batches().empty());
    // Makes sure the case is what its name says: the batch is in the scene without a vertex
    // buffer, so a triangle count taken from GPU buffers would be 0 and not 12.
    ASSERT_FALSE(r->batches()[0].vertex_buffer) << "nothing of the box is on the GPU";
    advance(std::chrono::milliseconds(1000));
    r->publish_telemetry_if_due();
    const auto telemetry = hub_value("telemetry");
    ASSERT_TRUE(telemetry);
    EXPECT_EQ((*telemetry)["triangles"], 12);
}

// The renderer made again after a lost device starts from the hub: the user's mouse bindings
// and the open markup document are in force without a new message from the pages.
TEST_F(NativeRendererTelemetry, AfterALostDeviceTheNewRendererTakesTheHubsBindingsAndMarkup) {
    const nlohmann::json mouse = nlohmann::json::parse(R"({"drag": {"right": {"none": "orbit"}}})");
    const nlohmann::json markup = nlohmann::json::parse(
        R"({"items": [{"id": "a", "kind": "line", "color": "#112233", "size": "m",
            "pts": [{"x": 1, "y": 3, "z": -2}, {"x": 4, "y": 6, "z": -5}],
            "normal": {"x": 0, "y": 0, "z": 1}}]})");
    // Both values are in the hub before any renderer exists, and no message is sent later. What
    // the second renderer knows of them it must have read from the hub while it was being made.
    hub_->with_hub([&](panel_state::StateHub& h) {
        h.set("input.mouse", mouse, "test");
        h.set("markup", markup, "test");
    });
    NativeRenderer* first = open_fake(window_layout(300, 200));
    ASSERT_NE(first, nullptr);
    gpu::testing::inject_fault(first->device(), gpu::testing::Fault::device_lost);
    (void)first->render();
    ASSERT_TRUE(DEVICE_LOST.load());
    // The old renderer is dropped and the loss flag cleared before the next one opens, in the
    // order a replacement after a loss needs: a flag still set would count against the new device.
    renderer_.reset();
    DEVICE_LOST = false;

    NativeRenderer* r = open_fake(window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->fields().mouse_bindings);
    EXPECT_EQ(*r->fields().mouse_bindings, mouse);
    ASSERT_EQ(r->markup().document.items.size(), 1u);
    EXPECT_EQ(r->markup().document.items[0].id, "a");
}

TEST_F(NativeRendererTelemetry, AHiddenTelemetryPanelWritesNothingButItsSecondStillPasses) {
    NativeRenderer* r = open_with_box();
    ASSERT_NE(r, nullptr);
    // At 1.0 s the publication is due but the panel is hidden, so nothing is written, neither the
    // telemetry nor the residency. The time of the last publication still moves to 1.0 s, so at
    // 1.5 s nothing is due and at 2.0 s both keys appear.
    set_telemetry_visible(false);
    advance(std::chrono::milliseconds(1000));
    r->publish_telemetry_if_due();
    EXPECT_FALSE(hub_value("telemetry"));
    EXPECT_FALSE(hub_value("renderer.residency"));

    // Shown again half a second later: the hidden publication used up that second.
    set_telemetry_visible(true);
    advance(std::chrono::milliseconds(500));
    r->publish_telemetry_if_due();
    EXPECT_FALSE(hub_value("telemetry"));
    advance(std::chrono::milliseconds(500));
    r->publish_telemetry_if_due();
    EXPECT_TRUE(hub_value("telemetry"));
    EXPECT_TRUE(hub_value("renderer.residency"));
}

// ---- frames on lavapipe ------------------------------------------------------------------------

constexpr std::uint32_t MODEL = 7171;

// Four unit boxes across x = -4..4 (the model's middle is x = 0): red, green, blue straddling
// the middle, yellow beyond it. Express ids 1..4.
struct KnownScene {
    // The lower corners; each box is one unit in each direction. In x they cover -4 to -3, -2 to
    // -1, -0.5 to 0.5 and 3 to 4, so the whole spans -4 to 4, and a section at half its width
    // falls at x = 0, through the third box.
    static constexpr std::array<std::array<float, 3>, 4> LO = {
        {{-4.0f, -0.5f, 0.0f}, {-2.0f, -0.5f, 0.0f}, {-0.5f, -0.5f, 0.0f}, {3.0f, -0.5f, 0.0f}}};
    static constexpr std::array<Rgb8, 4> COLORS = {
        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}};
    // Filled by open_boxes, slot b for the entity id b + 1. Until then the entries are zero and do
    // not belong to this model.
    std::array<Slot, 4> slots{};
};

// Adds the known scene of four boxes, the mapping from world points to pixels, and the step that
// draws, reads back and saves a frame. Its tests skip when no lavapipe renderer can be opened.
class NativeRendererFrames : public NativeRendererTest {
protected:
    // A top-down orthographic pose over the boxes, for the centre viewport of 260 x 170.
    static CameraPoseV1 top_pose() {
        CameraPoseV1 pose;
        // The eye stands over the origin, and 2 x 7.6834 x tan(0.9599 / 2) = 8, so the field of
        // view covers 8 units of height at the target. At the 260 x 170 viewport's proportions
        // that is about 12 units of width, enough for boxes from -4 to 4 with background around
        // them.
        pose.eye = {0.0f, 0.0f, 7.6834f};
        pose.target = {0.0f, 0.0f, 0.0f};
        pose.projection = CameraProjection::orthographic;
        pose.vertical_fov_radians = 0.9599311f;
        // Must equal the viewport of the 300 x 200 layout that these tests open with, or the
        // renderer refuses the pose.
        pose.viewport = {260, 170};
        return pose;
    }

    // Null means that no renderer could be opened and skip_ holds the reason. With a start pose
    // the camera is fixed before the boxes arrive, so the pixels do not depend on how a view would
    // be fitted to the model.
    NativeRenderer* open_scene(std::string antialiasing = "off") {
        RendererConfig config = dark_unlit();
        config.antialiasing = std::move(antialiasing);
        config.start_pose = top_pose();
        NativeRenderer* r = open_lavapipe(window_layout(300, 200), config);
        if (!r) return nullptr;
        open_boxes(*r);
        return r;
    }

    void open_boxes(NativeRenderer& renderer) {
        NativeRenderer* r = &renderer;
        models_.push_back(MODEL);
        batch_intake::SceneBatch batch;
        batch.model = MODEL;
        auto index = entities::shared_entity_index();
        // All four boxes go into one batch and are told apart by the slot in their vertices.
        // Hiding, colouring or isolating one of them must therefore work through its slot's state
        // and not by leaving out a draw.
        for (std::size_t b = 0; b < 4; ++b) {
            scene_.slots[b] = index->write()->assign_in(MODEL, std::uint32_t(b + 1));
            const auto& lo = KnownScene::LO[b];
            const auto& c = KnownScene::COLORS[b];
            batch_intake::append_box(batch, lo, {lo[0] + 1, lo[1] + 1, lo[2] + 1},
                                     {c[0], c[1], c[2], 255}, scene_.slots[b]);
        }
        r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);
    }

    // The window pixel of a world point in this frame's view.
    std::array<std::uint32_t, 2> pixel_of(std::array<float, 3> p) const {
        // Projects with the camera and layout of this moment, so a test may not move the camera
        // between drawing and asking for a pixel. The coordinates are cut to whole pixels of the
        // window, not of the viewport. A point that does not project is reported and gives (0, 0),
        // which is in the margin.
        const layout::Layout& l = renderer_->layout();
        const Mat4 vp = renderer_->camera_state().view_projection(float(l.viewport_width) /
                                                                  float(l.viewport_height()));
        const auto at = frame::project(vp, p, l);
        EXPECT_TRUE(at);
        if (!at) return {0, 0};
        return {std::uint32_t((*at)[0]), std::uint32_t((*at)[1])};
    }
    // The colour at the top face's centre of box b.
    Rgb8 box_colour(const gpu::Image& image, std::size_t b) const {
        // For box 0 this is the world point (-3.5, 0, 1): half a unit in from the lower corner and
        // on the top face, which is what the top-down pose sees. Sampling the middle keeps clear
        // of the edges, where antialiasing would mix in the background.
        const auto& lo = KnownScene::LO[b];
        return rgb_at(image, pixel_of({lo[0] + 0.5f, lo[1] + 0.5f, lo[2] + 1.0f}));
    }
    static Rgb8 rgb_at(const gpu::Image& image, std::array<std::uint32_t, 2> p) {
        const auto c = image.rgba8(p[0], p[1]);
        return {c[0], c[1], c[2]};
    }

    // The one way these tests make a picture: render, read back, save the PNG for a person to look
    // at, and require that the validation layer said nothing. Clearing the list afterwards makes
    // each message count for one picture alone. The image is returned so that tests can sample it.
    gpu::Image draw(const std::string& png) {
        EXPECT_TRUE(renderer_->render());
        gpu::Image image = frame_image();
        auto dir = fs::temp_directory_path() / "quovix-native-frames";
        fs::create_directories(dir);
        EXPECT_TRUE(gpu::write_png(dir / (png + ".png"), image));
        EXPECT_EQ(*messages_, std::vector<std::string>{}) << "validation messages";
        messages_->clear();
        return image;
    }

    // Hides the base's version with the same name and fixes the model to MODEL, so the tests of
    // this fixture name entity ids 1 to 4 alone.
    void entities(EntityAction action, std::vector<std::uint32_t> ids,
                  std::optional<Rgb> rgb = std::nullopt) {
        dispatch::handle_command(
            *renderer_, command::Entities{EntityCommand{action, std::move(ids), rgb, MODEL}});
    }

    KnownScene scene_;
};

// Within one step of the 8-bit value, as sRGB rounding may land either side.
void expect_near(Rgb8 got, Rgb8 want, const std::string& what) {
    // Checks the three channels one by one and prints the whole colour with each failure, because
    // a single wrong channel says little about what was drawn in its place.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int(got[c]), int(want[c]), 1)
            << what << " channel " << c << ": got (" << int(got[0]) << ", " << int(got[1]) << ", "
            << int(got[2]) << ")";
}

TEST_F(NativeRendererFrames, BuildsOffscreenOnLavapipeAndDrawsTheEmptyScene) {
    NativeRenderer* r = open_lavapipe(window_layout(300, 200));
    if (!r) GTEST_SKIP() << skip_;
    EXPECT_TRUE(gpu::is_srgb(r->surface_format()));
    const gpu::Image image = draw("native-renderer-empty");
    ASSERT_EQ(image.width, 300u);
    // The two corners of the window and a point near its middle: the background must have the same
    // colour in the margins and in the viewport.
    for (auto p : {std::array<std::uint32_t, 2>{0, 0}, {150, 100}, {299, 199}})
        expect_near(NativeRendererFrames::rgb_at(image, p), DARK_BYTES, "background");
}

TEST_F(NativeRendererFrames, TheKnownSceneShowsEachBoxAtEightyPercentOfItsColour) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    const gpu::Image image = draw("native-renderer-known-scene");
    // The eighty percent apply to linear light, before the sRGB encoding: 0.8 becomes 1.055 x
    // 0.8^(1/2.4) - 0.055 = 0.906, which is byte 231. Scaling the byte itself would give 204.
    const Rgb8 expected[4] = {{231, 0, 0}, {0, 231, 0}, {0, 0, 231}, {231, 231, 0}};
    for (std::size_t b = 0; b < 4; ++b)
        expect_near(box_colour(image, b), expected[b], "box " + std::to_string(b));
    // The point (0, 3, 0) lies inside the viewport but above the boxes, which end at y = 0.5, so
    // it shows the background. The pixel (5, 5) lies in the margin, since the viewport begins at
    // (20, 20).
    expect_near(rgb_at(image, pixel_of({0.0f, 3.0f, 0.0f})), DARK_BYTES, "between the boxes");
    expect_near(rgb_at(image, {5, 5}), DARK_BYTES, "outside the viewport");
}

TEST_F(NativeRendererFrames, OneInstancedBoxPlacedFourTimesShowsTheKnownScene) {
    RendererConfig config = dark_unlit();
    config.start_pose = top_pose();
    NativeRenderer* r = open_lavapipe(window_layout(300, 200), config);
    if (!r) GTEST_SKIP() << skip_;
    // The unit box as the template; each occurrence moves it to a box of the known scene and
    // gives it that box's colour.
    batch_intake::SceneBatch box;
    batch_intake::append_box(box, {0, 0, 0}, {1, 1, 1}, {255, 255, 255, 255}, 0);
    model::InstancedGroup g;
    g.template_vertices = box.vertices;
    g.template_indices = box.indices[0];
    std::vector<std::pair<Mat4f, std::uint32_t>> placed;
    models_.push_back(MODEL);
    auto index = entities::shared_entity_index();
    for (std::size_t b = 0; b < 4; ++b) {
        const auto& lo = KnownScene::LO[b];
        const auto& c = KnownScene::COLORS[b];
        model::InstanceRaw raw;
        raw.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, lo[0], lo[1], lo[2], 1};
        // The instance colour takes fractions where the flat boxes take bytes, so 255 becomes 1.0.
        // The template is white, and the frame must come out in the same bytes as the flat scene.
        raw.color = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f};
        raw.slot = index->write()->assign_in(MODEL, std::uint32_t(b + 1));
        raw.sphere = {lo[0] + 0.5f, lo[1] + 0.5f, lo[2] + 0.5f, 0.87f};
        g.opaque.push_back(raw);
        g.slots.push_back(raw.slot);
        placed.emplace_back(raw.model, raw.slot);
    }
    g.geometry = InstancedGeometry::build(
        BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}), placed);
    // The model is begun, the camera is marked as placed, and then the group arrives. This keeps
    // the top-down start pose, so box_colour finds the occurrences at the same pixels as in the
    // flat scene.
    r->handle_model_command(model_command::Begin{
        .path = "/models/boxes.ifc", .epoch = QUEUE_EPOCH.load(), .model_id = MODEL});
    r->set_camera_placed(true);
    r->handle_model_command(model_command::Instanced{.group = std::move(g), .model_id = MODEL});
    ASSERT_EQ(r->instanced_groups().size(), 1u);

    const gpu::Image image = draw("native-renderer-instanced-scene");
    const Rgb8 expected[4] = {{231, 0, 0}, {0, 231, 0}, {0, 0, 231}, {231, 231, 0}};
    for (std::size_t b = 0; b < 4; ++b)
        expect_near(box_colour(image, b), expected[b], "occurrence " + std::to_string(b));
    expect_near(rgb_at(image, pixel_of({0.0f, 3.0f, 0.0f})), DARK_BYTES, "between the boxes");
}

// Without the weighted blended pass the main pass blends flat glass itself, after every opaque
// surface: a pane of alpha 0.4 over an instanced box shows both colours mixed at its pixels,
// not the glass over the background that an early draw would leave.
TEST_F(NativeRendererFrames, WithoutTheBlendedPassFlatGlassMixesWithTheInstancedBoxBehindIt) {
    // Whether the blended pass is available is settled while the renderer opens, so the override
    // surrounds just that call. It is taken back before the skip below, or a skipped run would
    // leave it set for other tests.
    testing::override_oit_unavailable(true);
    RendererConfig config = dark_unlit();
    config.start_pose = top_pose();
    NativeRenderer* r = open_lavapipe(window_layout(300, 200), config);
    testing::override_oit_unavailable(false);
    if (!r) GTEST_SKIP() << skip_;
    ASSERT_FALSE(r->oit_in_use());
    models_.push_back(MODEL);
    r->handle_model_command(model_command::Begin{
        .path = "/models/glass.ifc", .epoch = QUEUE_EPOCH.load(), .model_id = MODEL});
    auto index = entities::shared_entity_index();
    // The glass is added first, so that a draw in arrival order would put it under the box.
    batch_intake::SceneBatch glass;
    glass.model = MODEL;
    const Slot pane = index->write()->assign_in(MODEL, 1);
    batch_intake::append_box(glass, {-1.0f, -0.5f, 2.0f}, {1.0f, 0.5f, 2.1f}, {0, 0, 255, 102},
                             pane);
    // append_box fills the opaque list, so the indices are moved to the transparent one. The clear
    // after it is needed: a vector that has been moved from is valid but its content is
    // unspecified, and any index left would draw the pane as opaque as well.
    glass.indices[1] = std::move(glass.indices[0]);
    glass.indices[0].clear();
    r->add_batch(batch_intake::upload(r->device(), glass), glass.slots);

    const Slot box = index->write()->assign_in(MODEL, 2);
    r->set_camera_placed(true);
    r->handle_model_command(model_command::Instanced{
        .group = red_unit_box_at({-1.0f, -0.5f, 0.0f}, box), .model_id = MODEL});

    const gpu::Image image = draw("native-renderer-glass-over-instanced-box");
    // Without the blended pass glass is drawn screen-door, every other pixel or so, so the mix
    // shows over a small block. Over the box: red through the pane, blue from the pane. Beside
    // the box: the pane over the background, blue without red.
    const auto block = [&](std::array<float, 3> p) {
        const auto at = pixel_of(p);
        std::array<int, 3> sum{};
        for (std::uint32_t dy = 0; dy < 4; ++dy)
            for (std::uint32_t dx = 0; dx < 4; ++dx) {
                const Rgb8 c = rgb_at(image, {at[0] - 2 + dx, at[1] - 2 + dy});
                for (int k = 0; k < 3; ++k) sum[k] += c[k];
            }
        return Rgb8{std::uint8_t(sum[0] / 16), std::uint8_t(sum[1] / 16),
                    std::uint8_t(sum[2] / 16)};
    };
    // Both points are on the pane. At x = -0.5 the instanced box (-1 to 0) lies under it; at x =
    // 0.5 there is just the background. The red limits of 100 and 200 exclude a pane that hides
    // the box and one that is not drawn over it.
    const Rgb8 over_box = block({-0.5f, 0.0f, 2.1f});
    const Rgb8 over_background = block({0.5f, 0.0f, 2.1f});
    EXPECT_GT(int(over_box[0]), 100) << "the box shows through the glass";
    EXPECT_GT(int(over_box[2]), 60) << "the glass tints what is behind it";
    EXPECT_LT(int(over_box[0]), 200) << "the glass covers the box partly";
    EXPECT_LT(int(over_background[0]), 60);
    EXPECT_GT(int(over_background[2]), 60);
}

TEST_F(NativeRendererFrames, ScanPointsDrawAsRoundDiscsInTheirStoredColours) {
    RendererConfig config = dark_unlit();
    config.start_pose = top_pose();
    NativeRenderer* r = open_lavapipe(window_layout(300, 200), config);
    if (!r) GTEST_SKIP() << skip_;
    using native_points::pack_colour;
    struct Case {
        std::array<float, 3> at;
        Rgb8 colour;
    };
    // Three points along x, far enough apart that 12-pixel discs do not touch. The third has a
    // mixed colour, which would show channels that were swapped while the colour was packed. The
    // colours come back as stored, without the eighty percent that box faces get.
    const Case points[3] = {{{-2.0f, 0.0f, 0.5f}, {255, 0, 0}},
                            {{0.0f, 0.0f, 0.5f}, {0, 255, 0}},
                            {{2.0f, 0.0f, 0.5f}, {40, 90, 200}}};
    std::vector<native_points::Point> stored;
    for (const Case& c : points)
        stored.push_back({c.at[0], c.at[1], c.at[2],
                          pack_colour(c.colour[0], c.colour[1], c.colour[2]), 0});
    models_.push_back(MODEL);
    const Slot slot = entities::shared_entity_index()->write()->assign_in(MODEL, 1);
    r->handle_model_command(model_command::Begin{
        .path = "/scans/three.las", .epoch = QUEUE_EPOCH.load(), .model_id = MODEL});
    r->set_camera_placed(true);
    r->handle_model_command(
        model_command::Points{*native_points::Chunk::build(stored), MODEL, slot});
    // 12-pixel discs: a corner of the quad lies outside the disc, the side's middle inside.
    r->set_point_style(0, 12.0f);
    // With 12 pixels across, the radius is 6. The side sample lies 4 pixels from the centre and so
    // inside. The corner sample at (5, 5) is inside the square around the disc, but sqrt(50) =
    // 7.07 pixels from the centre, so it must show the background.
    const gpu::Image image = draw("native-renderer-scan-points");
    for (const Case& c : points) {
        const auto centre = pixel_of(c.at);
        const std::string what = "point at x " + std::to_string(c.at[0]);
        expect_near(rgb_at(image, centre), c.colour, what + " centre");
        expect_near(rgb_at(image, {centre[0] + 4, centre[1]}), c.colour, what + " side");
        expect_near(rgb_at(image, {centre[0] + 5, centre[1] + 5}), DARK_BYTES, what + " corner");
    }
    expect_near(rgb_at(image, pixel_of({-1.0f, 0.0f, 0.5f})), DARK_BYTES, "between the points");
}

TEST_F(NativeRendererFrames, EyeDomeShadingDarkensAFarPointWhereANearerOneBordersIt) {
    RendererConfig config = dark_unlit();
    config.start_pose = top_pose();
    NativeRenderer* r = open_lavapipe(window_layout(300, 200), config);
    if (!r) GTEST_SKIP() << skip_;
    using native_points::pack_colour;
    models_.push_back(MODEL);
    const Slot slot = entities::shared_entity_index()->write()->assign_in(MODEL, 1);
    r->handle_model_command(model_command::Begin{
        .path = "/scans/two.las", .epoch = QUEUE_EPOCH.load(), .model_id = MODEL});
    r->set_camera_placed(true);
    // A far green disc and a near red one whose centre lies 13 pixels to its right (16-pixel
    // discs): the red one covers the green one's right part.
    const float unit = float(pixel_of({1, 0, 0})[0]) - float(pixel_of({0, 0, 0})[0]);
    ASSERT_GT(unit, 1.0f);
    const std::vector<native_points::Point> stored = {
        {0.0f, 0.0f, 0.0f, pack_colour(0, 200, 0), 0},
        {13.0f / unit, 0.0f, 2.0f, pack_colour(200, 0, 0), 0}};
    r->handle_model_command(
        model_command::Points{*native_points::Chunk::build(stored), MODEL, slot});
    r->set_point_style(0, 16.0f);
    const auto far = pixel_of({0, 0, 0});
    // The green disc's last pixel before the red one, along its centre row.
    const auto border = [&](const gpu::Image& image) {
        // Steps right from the far disc's centre while the next pixel has more green than red. The
        // background also has more green (0x16) than red (0x14), so without the red disc the walk
        // would run on past the green one; the bound of 8 pixels below catches that.
        std::uint32_t x = far[0];
        while (x + 1 < image.width && rgb_at(image, {x + 1, far[1]})[1] > rgb_at(image, {x + 1, far[1]})[0])
            ++x;
        return std::array<std::uint32_t, 2>{x, far[1]};
    };
    const auto brightness = [](const Rgb8& c) { return int(c[0]) + int(c[1]) + int(c[2]); };

    r->set_point_edl(false, 1.0f);
    const gpu::Image flat = draw("native-renderer-scan-edl-off");
    const auto flat_border = border(flat);
    // Discs of 16 pixels have a radius of 8: the green one reaches to 8 pixels right of its
    // centre, and the red one begins at 13 - 8 = 5. The border is therefore expected a few pixels
    // out, more than 1 and fewer than 8.
    ASSERT_GT(flat_border[0], far[0] + 1) << "the green disc shows right of its centre";
    ASSERT_LT(flat_border[0], far[0] + 8) << "the red disc covers the rest";
    EXPECT_NEAR(brightness(rgb_at(flat, flat_border)), brightness(rgb_at(flat, far)), 6)
        << "unshaded, the border is the disc's colour";

    r->set_point_edl(true, 1.0f);
    const gpu::Image shaded = draw("native-renderer-scan-edl-on");
    // Taken four pixels to the left of the centre, away from the red disc, as the measure of the
    // far disc without darkening. The border pixel is the one found in the unshaded picture, since
    // shading changes the colours that the search goes by.
    const int lit = brightness(rgb_at(shaded, {far[0] - 4, far[1]}));
    EXPECT_NEAR(lit, brightness(rgb_at(flat, far)), 6) << "inside the far disc nothing is nearer";
    EXPECT_LT(brightness(rgb_at(shaded, flat_border)), lit / 2)
        << "the nearer points beside the border darken it";
    const auto near = pixel_of({13.0f / unit, 0.0f, 2.0f});
    EXPECT_NEAR(brightness(rgb_at(shaded, near)), brightness(rgb_at(flat, near)), 6)
        << "the near disc has nothing nearer";
}

TEST_F(NativeRendererFrames, LitFromAnObliquePerspectiveEachBoxKeepsItsHue) {
    CameraPoseV1 pose;
    pose.eye = {2.0f, -9.0f, 7.0f};
    pose.target = {0.0f, 0.0f, 0.5f};
    pose.projection = CameraProjection::perspective;
    pose.vertical_fov_radians = 0.9599311f;
    pose.viewport = {260, 170};
    RendererConfig config;
    // This config keeps its lighting and does not start from dark_unlit(), so a face's brightness
    // depends on its direction. The test therefore checks wide limits for each channel and not
    // bytes.
    config.start_pose = pose;
    config.lighting = gpu::LightingSettings::environment("neutral", {}, 1.0f, 0.53f);
    NativeRenderer* r = open_lavapipe(window_layout(300, 200), config);
    if (!r) GTEST_SKIP() << skip_;
    open_boxes(*r);
    const gpu::Image image = draw("native-renderer-lit-perspective");
    for (std::size_t b = 0; b < 4; ++b) {
        const Rgb8 c = box_colour(image, b);
        const auto& want = KnownScene::COLORS[b];
        // A channel that is 0 in the box's own colour must stay below 40 and one that is 255 must
        // come out above 100. Lighting may change the brightness, but a box that turned grey or
        // took its neighbour's colour would fail.
        for (int k = 0; k < 3; ++k) {
            if (want[k] == 0)
                EXPECT_LT(int(c[k]), 40) << "box " << b << " channel " << k;
            else
                EXPECT_GT(int(c[k]), 100) << "box " << b << " channel " << k;
        }
    }
    expect_near(rgb_at(image, pixel_of({0.0f, 6.0f, 0.0f})), DARK_BYTES, "background");
}

TEST_F(NativeRendererFrames, AtFourSamplesTheResolvedFrameShowsTheSameColours) {
    NativeRenderer* r = open_scene("msaa4");
    if (!r) GTEST_SKIP() << skip_;
    // Makes sure that four samples were really granted, since the renderer may choose fewer than
    // asked for. The colours sampled inside the faces must survive the resolve unchanged.
    ASSERT_EQ(r->sample_count(), 4u);
    const gpu::Image image = draw("native-renderer-msaa4");
    expect_near(box_colour(image, 0), {231, 0, 0}, "red");
    expect_near(box_colour(image, 3), {231, 231, 0}, "yellow");
    expect_near(rgb_at(image, pixel_of({0.0f, 3.0f, 0.0f})), DARK_BYTES, "background");
}

TEST_F(NativeRendererFrames, AnEnvironmentFillsTheViewportBehindTheModel) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    ASSERT_TRUE(r->apply_appearance(nlohmann::json{{"environment", "studio"}}));
    const gpu::Image image = draw("native-renderer-studio");
    const Rgb8 behind = rgb_at(image, pixel_of({0.0f, 3.0f, 0.0f}));
    // The dark background's bytes sum to 20 + 22 + 26 = 68, while 3 x 0x30 is 144, so a frame in
    // which the environment was not drawn cannot pass.
    EXPECT_GT(int(behind[0]) + behind[1] + behind[2], 3 * 0x30) << "the studio background";
    expect_near(rgb_at(image, {5, 5}), DARK_BYTES, "outside the viewport");
    // The boxes are drawn over it (unlit, so their colour is unchanged by the environment).
    expect_near(box_colour(image, 0), {231, 0, 0}, "red");
}

TEST_F(NativeRendererFrames, EntityCommandsAndTheSelectionChangeWhatIsDrawn) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    // One frame shows three kinds of change at once: entity 4 hidden, entity 2 given another
    // colour and entity 1 selected. Entity 3 is left alone, to show that a change reaches no other
    // slot.
    entities(EntityAction::hide, {4});
    entities(EntityAction::color, {2}, Rgb{0, 0, 255});
    dispatch::handle_command(*r, command::Selection{.primary = ElementPair{MODEL, 1},
                                                    .elements = {ElementPair{MODEL, 1}},
                                                    .frame_seq = 1});
    gpu::Image image = draw("native-renderer-entities");
    // The selected box shows the highlight mixed into its red. The recoloured one gets the same
    // eighty percent as a stored colour, so blue 255 shows as 231.
    expect_near(box_colour(image, 0), {247, 170, 79}, "selected red");
    expect_near(box_colour(image, 1), {0, 0, 231}, "green coloured blue");
    expect_near(box_colour(image, 2), {0, 0, 231}, "untouched blue");
    expect_near(box_colour(image, 3), DARK_BYTES, "hidden yellow");

    // Showing everything first brings entity 4 back, so the isolation starts with nothing hidden.
    // Isolating it then has to remove the other three, the selected one included.
    entities(EntityAction::show_all, {});
    entities(EntityAction::isolate, {4});
    image = draw("native-renderer-isolated");
    for (std::size_t b = 0; b < 3; ++b)
        expect_near(box_colour(image, b), DARK_BYTES, "isolated out " + std::to_string(b));
    expect_near(box_colour(image, 3), {231, 231, 0}, "isolated");
}

TEST_F(NativeRendererFrames, TheSectionPlaneCutsAtTheModelsMiddleAndTheClipBoxKeepsItsInside) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    // Half of the model's extent in x, from -4 to 4, is x = 0. The side with the smaller x is
    // kept: boxes 0 and 1 stay, box 3 disappears and box 2 is cut in half.
    dispatch::handle_command(*r, command::Section{AxisPlane{.axis = 0, .fraction = 0.5f}});
    gpu::Image image = draw("native-renderer-section");
    expect_near(box_colour(image, 0), {231, 0, 0}, "before the plane");
    expect_near(box_colour(image, 1), {0, 231, 0}, "before the plane");
    expect_near(box_colour(image, 3), DARK_BYTES, "beyond the plane");
    // The straddling blue box ends at the plane's column.
    const auto plane = pixel_of({0.0f, 0.0f, 1.0f});
    // Two pixels to each side of the plane's column leave room for rounding, and both samples are
    // still within the blue box's width, so the right one would be blue without the cut.
    expect_near(rgb_at(image, {plane[0] - 2, plane[1]}), {0, 0, 231}, "left of the plane");
    expect_near(rgb_at(image, {plane[0] + 2, plane[1]}), DARK_BYTES, "right of the plane");

    // The plane is removed first, so what is missing in the next picture is the clip box's work
    // alone. The box covers x from -4.5 to -2.5: box 0 (-4 to -3) lies wholly inside, and box 1,
    // which begins at -2, outside.
    dispatch::handle_command(*r, command::Section{ClearPlane{}});
    r->set_clip_box({{-4.5f, -1.0f, -1.0f}, {-2.5f, 1.0f, 2.0f}}, 0.0f);
    image = draw("native-renderer-clip-box");
    // Off the top face's centre, where the Z max handle's disc sits.
    const auto& lo = KnownScene::LO[0];
    expect_near(rgb_at(image, pixel_of({lo[0] + 0.2f, lo[1] + 0.2f, lo[2] + 1.0f})), {231, 0, 0},
                "inside the box");
    for (std::size_t b = 1; b < 4; ++b)
        expect_near(box_colour(image, b), DARK_BYTES, "outside the box " + std::to_string(b));
}

// The 8-bit sRGB encoding of a linear value.
std::uint8_t srgb_byte(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    // The standard sRGB curve: a straight part near black and a power above it. 0.8, for example,
    // gives 0.906 and byte 231.
    const float s = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}

// The sky environment away from the sun: ground below the horizon, blended across it, and
// above it the horizon's pale blue deepening towards the zenith.
Rgb8 sky_colour(Vec3 d) {
    // Computes on the CPU what the background should show for the unit direction d. Looking up at
    // 45 degrees, d[2] is 0.707, so t is cut to 1 and only sky is left, 0.856 of the way from
    // horizon to zenith. Straight down, d[2] is -1, t is cut to 0 and the ground's colour remains.
    const auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
    const float up = std::pow(std::max(d[2], 0.0f), 0.45f);
    // The ground and the sky meet in a band from d[2] = -0.08 to 0.08. At the horizon itself t is
    // 0.5 and the smooth step gives 0.5 again, an equal mix of both.
    const float t = std::clamp((d[2] + 0.08f) / 0.16f, 0.0f, 1.0f);
    const float blend = t * t * (3.0f - 2.0f * t);
    const float ground[3] = {0.18f, 0.19f, 0.17f};
    const float horizon[3] = {0.62f, 0.74f, 0.86f};
    const float zenith[3] = {0.12f, 0.32f, 0.64f};
    Rgb8 out{};
    for (int c = 0; c < 3; ++c)
        out[c] = srgb_byte(mix(ground[c], mix(horizon[c], zenith[c], up), blend));
    return out;
}

TEST_F(NativeRendererFrames, TheSkyEnvironmentPaintsTheSkyAboveAndTheGroundBelow) {
    struct Case {
        std::string name;
        Vec3 eye;
        Vec3 target;
        CameraProjection projection;
        std::array<std::uint32_t, 2> pixel; // one that looks along the view direction
    };
    const Case cases[] = {
        // Looking up at 45 degrees: the centre of the viewport (20, 20, 260 x 170) sees the sky.
        {"up", {0, -10, 0}, {0, 0, 10}, CameraProjection::perspective, {150, 105}},
        // Straight down: every background pixel sees the ground; one near the corner, away from
        // the empty scene's welcome lettering in the middle.
        {"down", {0, 0, 7.6834f}, {0, 0, 0}, CameraProjection::orthographic, {26, 26}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CameraPoseV1 pose;
        pose.eye = k.eye;
        pose.target = k.target;
        pose.projection = k.projection;
        pose.vertical_fov_radians = 0.9599311f;
        pose.viewport = {260, 170};
        RendererConfig config = dark_unlit();
        config.start_pose = pose;
        NativeRenderer* r = open_lavapipe(window_layout(300, 200), config);
        if (!r) GTEST_SKIP() << skip_;
        ASSERT_TRUE(r->apply_appearance(nlohmann::json{{"environment", "sky"}}));
        const gpu::Image image = draw("native-renderer-sky-" + k.name);
        // The view direction is the same for each pixel of an orthographic picture, and in
        // perspective it holds for the centre of the viewport: (20 + 130, 20 + 85) = (150, 105).
        // It is normalised because sky_colour reads its z as the height above the horizon.
        Vec3 d{k.target[0] - k.eye[0], k.target[1] - k.eye[1], k.target[2] - k.eye[2]};
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& c : d) c /= length;
        const Rgb8 got = rgb_at(image, {k.pixel[0], k.pixel[1]});
        const Rgb8 want = sky_colour(d);
        // One step more than expect_near allows, since the shader's power functions may differ a
        // little from the ones used here.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(got[c]), int(want[c]), 2)
                << "channel " << c << ": got (" << int(got[0]) << ", " << int(got[1]) << ", "
                << int(got[2]) << ")";
        expect_near(rgb_at(image, {5, 5}), DARK_BYTES, "outside the viewport");
        // The two cases open their own renderers, and the first must be gone before the second is
        // made.
        renderer_.reset();
    }
}

// ---- keys ----------------------------------------------------------------------------------------

// The viewport's keys the renderer does not use itself reach the pages, where the user's key
// bindings run them; and the renderer can take the keyboard back for the viewport.
class NativeRendererKeys : public NativeRendererTest {
protected:
    // Builds the windows that should hear the keys: the viewer window, which has no page of its
    // own but two child pages, and a separate tool window. app_ is set before a test opens its
    // renderer, and the platform's input state is cleared because it is shared by the process.
    void SetUp() override {
        NativeRendererTest::SetUp();
        shell_.install_main_poster();
        app_ = &shell_.app();
        platform::linux::testing::reset_input_state();
        shell::WindowConfig viewer;
        viewer.label = std::string(layout::VIEWER_WINDOW);
        viewer.size = {300, 200};
        viewer.webview = false;
        ASSERT_TRUE(shell_.app().create_window(viewer));
        for (const char* child : {"native-app-tools", "native-renderer-left"})
            ASSERT_TRUE(shell_.app().create_child_webview(std::string(layout::VIEWER_WINDOW),
                                                          child, {}, ""));
        shell::WindowConfig tool;
        tool.label = "native-section";
        ASSERT_TRUE(shell_.app().create_window(tool));
    }
    void TearDown() override {
        NativeRendererTest::TearDown();
        platform::linux::testing::reset_input_state();
    }

    // The "native-key" payloads each page heard.
    std::vector<std::string> heard(const std::string& label) {
        // Events are posted to the main loop, so they have to be drained before they can be read.
        // The list is not emptied by reading; it holds everything this page has heard since the
        // test began.
        shell_.drain();
        std::vector<std::string> out;
        for (const auto& e : shell_.events(label))
            if (e.event == interaction::NATIVE_KEY_EVENT) out.push_back(e.json_text);
        return out;
    }

    // Goes in as an input command through the dispatcher, the way the window's key events do, so
    // the test covers the renderer's decision which keys to pass on.
    void key(NativeInput::Key k) {
        dispatch::handle_command(*renderer_, command::Input{NativeInput{k}});
    }

    shell::TestShell shell_;
};

TEST_F(NativeRendererKeys, AFreshPressReachesEveryPageWithItsModifiers) {
    ASSERT_NE(open_fake(window_layout(300, 200)), nullptr);
    key({.down = true, .shift = true, .key = 0x48});             // Shift+H
    key({.down = true, .shift = true, .repeat = true, .key = 0x48}); // held: no second
    key({.down = false, .shift = true, .key = 0x48});            // released
    key({.down = true, .key = 0x33});                            // 3
    // Four inputs give two messages: the repeat of the held key and its release are not passed on.
    // The virtual key codes appear in decimal, 0x48 as 72 and 0x33 as 51, and the texts are
    // compared whole, so the order of the fields counts.
    const std::vector<std::string> expected{R"({"alt":false,"ctrl":false,"shift":true,"vk":72})",
                                            R"({"alt":false,"ctrl":false,"shift":false,"vk":51})"};
    for (const char* page : {"native-app-tools", "native-renderer-left", "native-section"}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(heard(page), expected);
    }
}

TEST_F(NativeRendererKeys, TheRendererTakesTheKeyboardForTheViewport) {
    ASSERT_NE(open_fake(window_layout(300, 200)), nullptr);
    // Confirms that the viewport does not have the keyboard yet, so the check after
    // focus_surface() proves a change.
    ASSERT_FALSE(platform::linux::FOCUSED);
    // A tool window holds the keyboard when its page turns walking on.
    shell::WindowConfig tool;
    tool.label = "native-tool-walk";
    ASSERT_TRUE(shell_.app().create_window(tool));
    ASSERT_TRUE(shell_.app().window("native-tool-walk")->focus());
    // As walking does when it starts, and as the command asks.
    renderer_->focus_surface();
    shell_.drain();
    EXPECT_TRUE(platform::linux::FOCUSED);
    EXPECT_EQ(shell_.window(std::string(layout::VIEWER_WINDOW))->focus_cleared, 1);
    EXPECT_TRUE(shell_.window(std::string(layout::VIEWER_WINDOW))->focused);
    EXPECT_FALSE(shell_.window("native-tool-walk")->focused);
    // Clears the viewport's focus mark so that the command has to set it again. The counter on the
    // viewer window goes from 1 to 2, which shows that both ways give up the focus of the window's
    // pages.
    platform::linux::testing::reset_input_state();
    dispatch::handle_command(*renderer_, command::FocusViewport{});
    shell_.drain();
    EXPECT_TRUE(platform::linux::FOCUSED);
    EXPECT_EQ(shell_.window(std::string(layout::VIEWER_WINDOW))->focus_cleared, 2);
}

// ---- what the renderer tells the pages -----------------------------------------------------------

// On lavapipe, with the viewer window's pages and a tool window listening and the hub taking
// notices.
class NativeRendererPageHooks : public NativeRendererFrames {
protected:
    // Joins the boxes on lavapipe with the windows and the hub. The hub and app_ must be in place
    // before a test calls open_scene, because the renderer is given the app when it is made.
    void SetUp() override {
        NativeRendererFrames::SetUp();
        shell_.install_main_poster();
        app_ = &shell_.app();
        hub_ = panel_state::manage(shell_.app());
        hub_->set_emitter([](const panel_state::Change&) {});
        platform::linux::testing::reset_input_state();
        shell::WindowConfig viewer;
        viewer.label = std::string(layout::VIEWER_WINDOW);
        viewer.size = {300, 200};
        viewer.webview = false;
        ASSERT_TRUE(shell_.app().create_window(viewer));
        ASSERT_TRUE(shell_.app().create_child_webview(std::string(layout::VIEWER_WINDOW),
                                                      "native-renderer-right", {}, ""));
        shell::WindowConfig tool;
        tool.label = "native-tool-walk";
        ASSERT_TRUE(shell_.app().create_window(tool));
    }
    void TearDown() override {
        // The renderer is dropped before the base cleans up, and the input state and the walking
        // flag after that, so that nothing the renderer does while closing can set them again.
        renderer_.reset();
        NativeRendererFrames::TearDown();
        platform::linux::testing::reset_input_state();
        // A renderer made later walks on as the last one left it.
        native_walk::WALK_ACTIVE = false;
    }

    std::vector<nlohmann::json> heard(const std::string& label, std::string_view event) {
        shell_.drain();
        // The payloads are parsed, so the comparison is by value and the order of the fields in
        // the text does not matter.
        std::vector<nlohmann::json> out;
        for (const auto& e : shell_.events(label))
            if (e.event == event) out.push_back(nlohmann::json::parse(e.json_text));
        return out;
    }
    nlohmann::json report() {
        // The reply must be there as soon as handle_command returns: the wait is zero seconds, so
        // an answer that came later would count as missing. In that case an empty JSON value is
        // returned and the expectation has already failed.
        auto [reply, answer] = runtime::oneshot<SharedJson>();
        dispatch::handle_command(*renderer_, command::InspectTools{std::move(reply)});
        auto got = answer.wait_for(std::chrono::seconds(0));
        EXPECT_TRUE(got && *got);
        return got && *got ? **got : nlohmann::json();
    }
    void appearance(const char* text) {
        dispatch::handle_command(
            *renderer_,
            command::Appearance{std::make_shared<const nlohmann::json>(nlohmann::json::parse(text))});
    }

    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> hub_;
};

TEST_F(NativeRendererPageHooks, EntityCommandsAreAnnouncedToThePagesWithTheirAction) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    entities(EntityAction::hide, {4});
    entities(EntityAction::color, {2}, Rgb{0, 0, 255});
    entities(EntityAction::show_all, {});
    // The counts describe the state after the command. Colouring leaves the hidden entity hidden,
    // and showing all brings the hidden count to 0 but keeps the one coloured entity, as it undoes
    // hiding and not colours. The actions have their own words here: "colour" and "show-all".
    const std::vector<nlohmann::json> expected{
        {{"action", "hide"}, {"coloured", 0}, {"hidden", 1}},
        {{"action", "colour"}, {"coloured", 1}, {"hidden", 1}},
        {{"action", "show-all"}, {"coloured", 1}, {"hidden", 0}},
    };
    EXPECT_EQ(heard("native-renderer-right", "native-renderer-entities"), expected);
    const gpu::Image image = draw("native-renderer-hooks-entities");
    expect_near(box_colour(image, 3), {231, 231, 0}, "shown again");
}

TEST_F(NativeRendererPageHooks, AMalformedAppearanceIsANoticeAndTheOldOneStays) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    appearance(R"({"environment": "studio"})");
    // The studio's colour is sampled from a real frame, so the test needs no number for it and
    // simply asks for the same pixel after the refused command.
    const Rgb8 studio = rgb_at(draw("native-renderer-hooks-studio"), pixel_of({0.0f, 3.0f, 0.0f}));
    // A number where a name belongs. The command has no reply, so the user learns of the refusal
    // through the hub's "notice" value, which must have a text.
    appearance(R"({"environment": 7})");
    const nlohmann::json notice =
        hub_->with_hub([](panel_state::StateHub& hub) { return *hub.value("notice"); });
    EXPECT_FALSE(notice.value("text", std::string()).empty()) << notice.dump();
    const gpu::Image after = draw("native-renderer-hooks-kept");
    expect_near(rgb_at(after, pixel_of({0.0f, 3.0f, 0.0f})), studio, "the studio stays");
}

TEST_F(NativeRendererPageHooks, TheToolReportFollowsTheThemeTheSectionAndWalking) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    // The first report shows the resting state: no plane and no clip margin are null, not zero, so
    // a page can tell "off" from a plane at fraction 0.
    nlohmann::json got = report();
    EXPECT_EQ(got["dark"], true);
    EXPECT_TRUE(got["plane"].is_null());
    EXPECT_EQ(got["walk"], false);
    EXPECT_TRUE(got["clipMargin"].is_null());
    EXPECT_EQ(got["pendingLoads"], 0);
    dispatch::handle_command(*r, command::Section{AxisPlane{2, 0.27f, false}});
    native_walk::Settings walk;
    walk.active = true;
    walk.mode = "fly";
    walk.speed = 4.4f;
    dispatch::handle_command(*r, command::Walk{walk});
    got = report();
    ASSERT_TRUE(got["plane"].is_array());
    // The plane is reported as an array with the fraction at index 1. 0.27 and 4.4 are stored as
    // floats and read back as doubles, so they are compared within 1e-6 and not exactly.
    EXPECT_NEAR(got["plane"][1].get<double>(), 0.27, 1e-6);
    EXPECT_EQ(got["walk"], true);
    EXPECT_NEAR(got["walkSpeed"].get<double>(), 4.4, 1e-6);
    EXPECT_EQ(got["deleted"], 0);
}

TEST_F(NativeRendererPageHooks, WalkingTurnedOnFromAToolWindowTakesTheKeyboardForTheViewport) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    // Gives the keyboard to the tool window first, as it is when the user switches walking on in
    // its page; the viewport then has to take it away.
    ASSERT_TRUE(shell_.app().window("native-tool-walk")->focus());
    native_walk::Settings walk;
    walk.active = true;
    walk.mode = "fly";
    dispatch::handle_command(*r, command::Walk{walk});
    shell_.drain();
    // The viewport has the keyboard: its keys reach the renderer without a click.
    EXPECT_TRUE(platform::linux::FOCUSED);
    EXPECT_TRUE(shell_.window(std::string(layout::VIEWER_WINDOW))->focused);
    EXPECT_FALSE(shell_.window("native-tool-walk")->focused);
    // Asked again through the command, after a click elsewhere took it away.
    platform::linux::testing::reset_input_state();
    ASSERT_TRUE(shell_.app().window("native-tool-walk")->focus());
    dispatch::handle_command(*r, command::FocusViewport{});
    shell_.drain();
    EXPECT_TRUE(platform::linux::FOCUSED);
    EXPECT_TRUE(shell_.window(std::string(layout::VIEWER_WINDOW))->focused);
}

} // namespace
} // namespace quovix::native_renderer
