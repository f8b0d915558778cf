// Transparency, ambient occlusion and the live graphics refresh of the renderer on the recording
// fake: the effect targets it makes, the passes a frame records for translucent, X-rayed and
// opaque scenes, and what a refresh rebuilds, keeps, reports and refuses (injected GPU errors
// leave everything as it was). The sample-count rule and the memory estimate are tables.
#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"
#include "system/gpu/testing.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/frame/effects.hpp"
#include "viewer/native_renderer/device/pipelines.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/device/targets.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/renderer_settings/store.hpp"
#include "../support/saves_support.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
namespace cmd = ::quovix::gpu::cmd;
using test_support::window_layout;

// Slots for the test boxes are assigned under this model in the process-wide entity index, and
// TearDown releases them again.
constexpr std::uint32_t MODEL = 7484;
constexpr double MIB = 1048576.0;

// ---- the rules ---------------------------------------------------------------------------------

struct SampleCase {
    const char* setting;
    // Whether the device can take four and eight samples, in the order the rule receives them.
    bool four;
    bool eight;
    std::uint32_t samples;
};

class EffectiveSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(EffectiveSamples, FallBackSilentlyToWhatTheDeviceTakes) {
    const SampleCase& k = GetParam();
    // The setting is an upper limit. "msaa8" gives 8, then 4 where eight is not possible, then 1
    // where four is not possible either. "off", "fxaa" and an empty setting give 1 even on a
    // device that has both counts.
    EXPECT_EQ(effects::effective_sample_count(k.setting, {k.four, k.eight}), k.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectiveSamples,
    ::testing::Values(SampleCase{"msaa8", true, true, 8}, SampleCase{"msaa8", true, false, 4},
                      SampleCase{"msaa8", false, false, 1}, SampleCase{"msaa4", true, true, 4},
                      SampleCase{"msaa4", false, false, 1}, SampleCase{"off", true, true, 1},
                      SampleCase{"fxaa", true, true, 1}, SampleCase{"", true, true, 1}));

TEST(EffectMemoryEstimate, CountsEachTargetAndTheLightConfiguration) {
    struct Case {
        const char* what;
        effects::MemoryInputs in;
        // Both expectations are written in bytes, so the products can be read against the pixel
        // counts, and are divided by MIB when compared.
        double effects_bytes;
        double light_bytes;
    };
    // A 100 x 50 surface with an 80 x 40 viewport: 5,000 surface and 3,200 viewport pixels.
    const effects::MemoryInputs base{
        .surface_width = 100, .surface_height = 50, .viewport_width = 80, .viewport_height = 40};
    // Each case starts from a fresh copy of `base`, so its expected bytes show the effect of just
    // the fields it changes.
    auto with = [&](auto change) {
        effects::MemoryInputs in = base;
        change(in);
        return in;
    };
    // The base costs 4 bytes for each surface pixel, 4 x 5,000 = 20,000, in both columns.
    // Occlusion adds 26 bytes for each viewport pixel, 26 x 3,200 = 83,200, to the effects column
    // alone.
    const Case cases[] = {
        {"one sample, nothing on", base, 4.0 * 5000, 4.0 * 5000},
        {"four samples: colour and depth", with([](auto& in) {
             // Two targets of 4 bytes at four samples come to 2 x 4 x 5,000 x 4 = 160,000 bytes.
             // The light configuration costs the same 32 x 5,000 as soon as four samples are
             // possible.
             in.samples = 4;
             in.four_possible = true;
         }),
         2 * 4.0 * 5000 * 4, 32.0 * 5000},
        {"shadows of 1024", with([](auto& in) {
             // The map is square with 4 bytes a texel: 1024 x 1024 x 4 = 4,194,304 bytes on top of
             // the 20,000. The light configuration does not count it.
             in.shadows = true;
             in.shadow_side = 1024;
         }),
         4.0 * 5000 + 1024.0 * 1024 * 4, 4.0 * 5000},
        {"a shadow side with shadows off counts nothing",
         with([](auto& in) { in.shadow_side = 4096; }), 4.0 * 5000, 4.0 * 5000},
        {"ambient occlusion over the viewport", with([](auto& in) { in.ambient_occlusion = true; }),
         4.0 * 5000 + 26.0 * 3200, 4.0 * 5000},
        {"transparency in use and available", with([](auto& in) {
             // Transparency adds 10 bytes for each surface pixel to both columns, so 4 becomes 14
             // and the total 70,000 bytes.
             in.oit_in_use = true;
             in.oit_available = true;
         }),
         14.0 * 5000, 14.0 * 5000},
    };
    for (const Case& k : cases) {
        const EffectMemory m = effects::effect_memory_of(k.in);
        EXPECT_DOUBLE_EQ(m.effects_mib, k.effects_bytes / MIB) << k.what;
        EXPECT_DOUBLE_EQ(m.light_mib, k.light_bytes / MIB) << k.what;
    }
    // One sample where four are possible: the light configuration costs more than what runs,
    // which the advice shows as no saving.
    const EffectMemory light_dearer =
        effects::effect_memory_of(with([](auto& in) { in.four_possible = true; }));
    // Here 32 x 5,000 = 160,000 bytes stand against the 20,000 in use.
    EXPECT_GT(light_dearer.light_mib, light_dearer.effects_mib);
}

TEST(GraphicsLiveLine, NamesThePresetTheEffectiveCountAndTheSwitches) {
    // The wording is compared in full because RefreshSamples searches the log for the start of
    // this same line.
    EXPECT_EQ(effects::graphics_live_line({.preset = "quality",
                                           .samples = 4,
                                           .ao = true,
                                           .shadows = false,
                                           .oit = true,
                                           .motion_fps = 30}),
              "native graphics live: requested=quality effective_samples=4 ao=true "
              "shadows=false oit=true motion_fps=30");
}

TEST(ActiveAfterRefresh, ShowsTheEffectiveValuesAndKeepsTheDevice) {
    const renderer_settings::ActiveRenderer before{.backend = "Vulkan",
                                                   .adapter = "GPU",
                                                   .memory_mib = 512.0,
                                                   .setting = "auto",
                                                   .antialiasing = "msaa8",
                                                   .edge_enhancement = "off",
                                                   .shadows = "off",
                                                   .ambient_occlusion = "off"};
    // The stored "msaa8" gives way to the four samples really in use. The fields that describe the
    // device come through unchanged.
    const auto after = effects::active_after_refresh(before, 4, true, true, true);
    EXPECT_EQ(after.antialiasing, "msaa4");
    EXPECT_EQ(after.ambient_occlusion, "ssao");
    EXPECT_EQ(after.shadows, "directional");
    EXPECT_EQ(after.edge_enhancement, "crease");
    EXPECT_EQ(after.backend, "Vulkan");
    EXPECT_EQ(after.adapter, "GPU");
    EXPECT_EQ(after.memory_mib, 512.0);
    EXPECT_EQ(after.setting, "auto");
    // One sample is reported as "off", whatever antialiasing was named before.
    EXPECT_EQ(effects::active_after_refresh(before, 1, false, false, false).antialiasing, "off");
}

// ---- the error scopes under an all-or-nothing change ------------------------------------------

// Every kind of object a refresh makes reports a failed creation to the innermost scope of its
// error's type, and never to the device's handler, so a refresh sees every error it caused.
TEST(RefreshScopes, EveryCreationErrorLandsInItsScope) {
    using Make = std::function<void(gpu::Device&)>;
    struct Kind {
        const char* what;
        Make make;
    };
    gpu::Instance instance = gpu::fake::create_instance();
    // The timestamp feature is requested for the query set among the kinds below.
    gpu::Device d = *instance.request_adapter({})->request_device(
        {.label = "scopes", .required_features = gpu::Feature::timestamp_query});
    std::vector<gpu::Error> uncaptured;
    // An error that no scope catches ends up in this list, so it must stay empty through the whole
    // test.
    d.set_uncaptured_error_handler([&](const gpu::Error& e) { uncaptured.push_back(e); });
    // The shared inputs are made before any fault is armed. The view, the bind group, the pipeline
    // layout and the render pipeline then have valid inputs, and the fault meets their own
    // creation.
    const gpu::Texture texture = d.create_texture({.label = "t",
                                                   .size = {4, 4, 1},
                                                   .format = gpu::TextureFormat::rgba8_unorm,
                                                   .usage = gpu::TextureUsage::texture_binding});
    const gpu::BindGroupLayout empty = d.create_bind_group_layout({.label = "l", .entries = {}});
    gpu::SceneProgram program;
    program.module = gpu::create_scene_shader_module(d);
    const gpu::BindGroupLayout camera = gpu::create_camera_layout(d);
    program.pipeline_layout = gpu::create_scene_pipeline_layout(d, camera);
    program.surface_format = gpu::TextureFormat::bgra8_unorm_srgb;
    ASSERT_TRUE(uncaptured.empty());
    // Each entry makes one object and drops it at once. The test looks at where the error goes,
    // not at the object.
    const Kind kinds[] = {
        {"buffer",
         [](gpu::Device& dv) {
             (void)dv.create_buffer({.label = "b", .size = 16, .usage = gpu::BufferUsage::vertex});
         }},
        {"texture",
         [](gpu::Device& dv) {
             (void)dv.create_texture({.label = "t",
                                      .size = {4, 4, 1},
                                      .format = gpu::TextureFormat::rgba8_unorm,
                                      .usage = gpu::TextureUsage::texture_binding});
         }},
        {"view", [&](gpu::Device& dv) { (void)dv.create_view(texture); }},
        {"sampler", [](gpu::Device& dv) { (void)dv.create_sampler({}); }},
        {"bind group layout",
         [](gpu::Device& dv) { (void)dv.create_bind_group_layout({.label = "l", .entries = {}}); }},
        {"bind group",
         [&](gpu::Device& dv) {
             (void)dv.create_bind_group({.label = "g", .layout = empty, .entries = {}});
         }},
        {"pipeline layout",
         [&](gpu::Device& dv) {
             (void)dv.create_pipeline_layout({.label = "p", .bind_group_layouts = {empty}});
         }},
        {"shader module", [](gpu::Device& dv) { (void)gpu::create_scene_shader_module(dv); }},
        {"render pipeline",
         [&](gpu::Device& dv) { (void)gpu::create_oit_overlay_lines(dv, program); }},
        {"query set",
         [](gpu::Device& dv) {
             (void)dv.create_query_set(
                 {.label = "q", .type = gpu::QueryType::timestamp, .count = 2});
         }},
    };
    // Ten kinds with two faults each make twenty rounds. Every round closes the scopes it opened,
    // so the next starts with an empty stack.
    for (const Kind& k : kinds)
        for (const auto fault :
             {gpu::testing::Fault::validation, gpu::testing::Fault::out_of_memory}) {
            const bool memory = fault == gpu::testing::Fault::out_of_memory;
            SCOPED_TRACE(std::string(k.what) + (memory ? ", out of memory" : ", validation"));
            // Scopes form a stack, so the validation scope pushed last is the inner one and is
            // popped first. An out-of-memory error has to pass through it to the outer scope.
            d.push_error_scope(gpu::ErrorFilter::out_of_memory);
            d.push_error_scope(gpu::ErrorFilter::validation);
            // The fault is armed only after both scopes are open, and the next creation takes it.
            gpu::testing::inject_fault(d, fault);
            k.make(d);
            const auto validation = d.pop_error_scope();
            const auto oom = d.pop_error_scope();
            // The outer value says that there was a scope to pop, the inner one whether that scope
            // caught an error. Both pops must work before the errors are looked at.
            ASSERT_TRUE(validation && oom);
            EXPECT_EQ(validation->has_value(), !memory);
            EXPECT_EQ(oom->has_value(), memory);
            EXPECT_TRUE(uncaptured.empty());
            // The fault was the creation's: the same call now succeeds inside a scope.
            d.push_error_scope(gpu::ErrorFilter::validation);
            // This also shows that the fault was used up and is not left over for the next round.
            k.make(d);
            const auto clean = d.pop_error_scope();
            ASSERT_TRUE(clean);
            EXPECT_FALSE(clean->has_value()) << (*clean)->message;
        }
}

// ---- the renderer on the fake ------------------------------------------------------------------

struct Pass {
    std::string label;
    // The list starts with the pass's own begin command and ends with its end command.
    std::vector<cmd::Command> commands;
};

// The frame's render passes with what each recorded.
std::vector<Pass> render_passes(const gpu::fake::Journal& journal) {
    std::vector<Pass> out;
    // Only the last submission is read, so earlier frames and uploads do not mix into the result.
    // A journal without submissions gives an empty list.
    if (journal.submissions.empty()) return out;
    // True while commands belong to the render pass at the back of `out`. Commands between passes
    // are dropped.
    bool open = false;
    for (const auto& buffer : journal.submissions.back())
        for (const cmd::Command& c : buffer.commands) {
            if (const auto* begin = std::get_if<cmd::BeginRenderPass>(&c)) {
                out.push_back({begin->desc.label, {c}});
                open = true;
            } else if (std::holds_alternative<cmd::BeginComputePass>(c)) {
                // The commands of a compute pass are not collected, its end command included,
                // because `open` stays false until the next render pass begins.
                open = false;
            } else if (open) {
                out.back().commands.push_back(c);
                if (std::holds_alternative<cmd::EndPass>(c)) open = false;
            }
        }
    return out;
}

std::vector<std::string> labels_of(const std::vector<Pass>& passes) {
    std::vector<std::string> out;
    for (const Pass& p : passes) out.push_back(p.label);
    return out;
}

// Returns the first pass of that label, as a pointer into the caller's list. With a temporary list
// the result may only be compared with null in the same expression.
const Pass* find_pass(const std::vector<Pass>& passes, std::string_view label) {
    for (const Pass& p : passes)
        if (p.label == label) return &p;
    return nullptr;
}

bool binds_index_buffer(const Pass& pass, gpu::Buffer buffer) {
    // The index buffer tells which of a batch's two lists a pass draws, the opaque one or the
    // transparent one.
    return std::ranges::any_of(pass.commands, [&](const cmd::Command& c) {
        const auto* set = std::get_if<cmd::SetIndexBuffer>(&c);
        return set && set->buffer == buffer;
    });
}

// Destroyed pipelines are counted too, so a rise between two calls means that something was built,
// even when it replaced an older one.
std::size_t count_made(const gpu::fake::Journal& j, std::string_view label) {
    return std::size_t(std::ranges::count_if(
        j.render_pipelines, [&](const auto& made) { return made.label() == label; }));
}

// The texture of that label made last (targets live on through their views).
const gpu::fake::Made<gpu::TextureDesc>* last_texture(const gpu::fake::Journal& j,
                                                      std::string_view label) {
    // Searched from the newest back, and without a look at the destroyed mark, so a released
    // texture can still be found by its label.
    for (auto it = j.textures.rbegin(); it != j.textures.rend(); ++it)
        if (it->label() == label) return &*it;
    return nullptr;
}

// The objects of each kind still alive.
std::array<std::size_t, 4> live_objects(const gpu::fake::Journal& j) {
    // The journal keeps destroyed objects and marks them. Equal counts before and after a refused
    // refresh therefore show that what it made was released and that the old objects were kept.
    auto live = [](const auto& list) {
        return std::size_t(std::ranges::count_if(list, [](const auto& m) { return !m.destroyed; }));
    };
    return {live(j.views), live(j.render_pipelines), live(j.bind_groups), live(j.pipeline_layouts)};
}

const gpu::fake::Made<gpu::BindGroupDesc>* last_camera_group(const gpu::fake::Journal& j) {
    // Unlike the texture lookup, this skips destroyed groups, so the answer is the newest camera
    // group still alive.
    for (auto it = j.bind_groups.rbegin(); it != j.bind_groups.rend(); ++it)
        if (it->label() == "native renderer camera" && !it->destroyed) return &*it;
    return nullptr;
}

// The stored settings with every effect off.
renderer_settings::StoredSettings plain() {
    renderer_settings::StoredSettings s;
    s.antialiasing = "off";
    s.ambient_occlusion = "off";
    s.shadows = "off";
    s.edge_enhancement = "off";
    return s;
}

class NativeEffectsRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        // These variables would override the stored settings the tests work with, so a set one
        // stops the test before it can give a misleading result.
        for (const char* name : {"QUOVIX_NATIVE_SHADOWS", "QUOVIX_NATIVE_MSAA",
                                 "QUOVIX_NATIVE_EDGES", "QUOVIX_NATIVE_AO"})
            ASSERT_EQ(std::getenv(name), nullptr) << name << " pins a setting";
        fs::create_directories(scratch_.path() / "config");
        eula::testing::reset_flag_store();
        eula::init_flag_store(scratch_.path() / "config");
        device::testing::reset_blocked_backends();
        // These flags and the memory estimate are global to the process. They are cleared before
        // and after each test so that no result carries over to the next one.
        DEVICE_LOST = false;
        GPU_OUT_OF_MEMORY = false;
        set_effect_memory({});
    }
    void TearDown() override {
        // The renderer goes first, so it can no longer touch the shared state that is cleared
        // after it.
        renderer_.reset();
        renderer_settings::set_active(std::nullopt);
        auto index = entities::shared_entity_index();
        index->write()->release_model(MODEL);
        device::testing::reset_blocked_backends();
        eula::testing::reset_flag_store();
        DEVICE_LOST = false;
        GPU_OUT_OF_MEMORY = false;
        set_effect_memory({});
    }

    static void store(const renderer_settings::StoredSettings& s) {
        // The settings are saved under their write lock. A failed save is recorded and ends only
        // this helper, not the test that called it.
        std::lock_guard lock(renderer_settings::SETTINGS_WRITE_LOCK);
        ASSERT_TRUE(renderer_settings::save_settings(s));
    }

    // The renderer on the fake as the stored settings make it.
    NativeRenderer* open(const renderer_settings::StoredSettings& stored,
                         gpu::fake::Options fake = {}) {
        // The settings have to be saved first, because from_stored reads them back for the
        // renderer's configuration.
        store(stored);
        CreateOptions options;
        options.config = RendererConfig::from_stored(nullptr);
        options.config.unlit = true;
        // The surface is 300 x 200. The layout leaves a centre viewport of 260 x 170, that is 40
        // less in width and 30 less in height.
        auto made = test_support::open_fake_renderer(window_layout(300, 200), std::move(options),
                                                     std::move(fake));
        EXPECT_TRUE(made) << (made ? "" : made.error());
        // A null return lets the caller stop with its own ASSERT, which a function returning a
        // pointer cannot do for it.
        if (!made) return nullptr;
        renderer_ = std::move(*made);
        return renderer_.get();
    }
    // The journal belongs to the current renderer's device, so it is asked for again after each
    // open().
    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(renderer_->device()); }

    // One unit box of slot 1; its indices are the transparent list when `translucent`.
    NativeGpuBatch& add_box(bool translucent) {
        batch_intake::SceneBatch batch;
        batch.model = MODEL;
        // The box belongs to entity 1 of the model, the one the X-ray command in the frame test
        // names.
        const Slot slot = entities::shared_entity_index()->write()->assign_in(MODEL, 1);
        batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1},
                                 {200, 200, 200, std::uint8_t(translucent ? 128 : 255)}, slot);
        // append_box leaves the indices in list 0, the opaque one, for a translucent colour too.
        // The swap moves them to list 1, so an alpha of 128 and the transparent list go together.
        if (translucent) std::swap(batch.indices[0], batch.indices[1]);
        renderer_->add_batch(batch_intake::upload(renderer_->device(), batch), batch.slots);
        // The batch just added is the last record. The reference points into the renderer's own
        // list, not to a copy.
        return renderer_->batch_records().back();
    }

    std::vector<Pass> frame() {
        // The journal is read right after rendering, while its last submission is still that of
        // this frame.
        EXPECT_TRUE(renderer_->render());
        return render_passes(journal());
    }

    saves_test::ScratchDir scratch_;
    std::unique_ptr<NativeRenderer> renderer_;
};

TEST_F(NativeEffectsRefresh, ConstructionMakesTheEffectTargetsAtTheirSizes) {
    for (const bool ao : {true, false}) {
        SCOPED_TRACE(ao ? "occlusion on" : "occlusion off");
        renderer_settings::StoredSettings s = plain();
        s.ambient_occlusion = ao ? "ssao" : "off";
        NativeRenderer* r = open(s);
        ASSERT_NE(r, nullptr);
        // Switching the settings in plain() off leaves transparency in use, so its targets are
        // expected in both rounds.
        EXPECT_TRUE(r->oit_in_use());
        EXPECT_EQ(r->ambient_occlusion_on(), ao);
        const auto& j = journal();
        // The occlusion images cover the centre viewport (260 x 170), or are 1 x 1 when off.
        const gpu::Extent3d ao_size = ao ? gpu::Extent3d{260, 170, 1} : gpu::Extent3d{1, 1, 1};
        for (std::string_view label : {"native SSAO geometry", "native raw AO",
                                       "native horizontal AO", "native filtered AO"}) {
            const auto* t = last_texture(j, label);
            ASSERT_NE(t, nullptr) << label;
            EXPECT_EQ(t->desc.size, ao_size) << label;
        }
        // The transparency targets cover the surface.
        for (std::string_view label : {"native OIT accum", "native OIT reveal"}) {
            const auto* t = last_texture(j, label);
            ASSERT_NE(t, nullptr) << label;
            EXPECT_EQ(t->desc.size, (gpu::Extent3d{300, 200, 1})) << label;
        }
        // The scene samples the filter's result.
        const auto* group = last_camera_group(j);
        ASSERT_NE(group, nullptr);
        // Binding 4 of the camera group is where the scene reads occlusion. It must hold the
        // filter's result in both rounds, also when that is the 1 x 1 image.
        const auto entry =
            std::ranges::find(group->desc.entries, 4u, &gpu::BindGroupEntry::binding);
        ASSERT_NE(entry, group->desc.entries.end());
        EXPECT_EQ(entry->texture_view, r->ao_filter().filtered);
        // The first renderer is released before the next round stores other settings and opens its
        // own.
        renderer_.reset();
    }
}

TEST_F(NativeEffectsRefresh, AResizeRemakesTheScreenSizedEffectTargets) {
    renderer_settings::StoredSettings s = plain();
    s.ambient_occlusion = "ssao";
    NativeRenderer* r = open(s);
    ASSERT_NE(r, nullptr);
    // The old view is kept for comparison, since equal sizes alone would not show that the filter
    // was remade.
    const gpu::TextureView old_filtered = r->ao_filter().filtered;
    // A 400 x 300 surface gives a viewport of 360 x 270. The transparency targets follow the first
    // size and the occlusion images the second.
    r->resize(window_layout(400, 300));
    const auto& j = journal();
    EXPECT_EQ(last_texture(j, "native OIT accum")->desc.size, (gpu::Extent3d{400, 300, 1}));
    EXPECT_EQ(last_texture(j, "native filtered AO")->desc.size, (gpu::Extent3d{360, 270, 1}));
    EXPECT_NE(r->ao_filter().filtered, old_filtered);
    const auto* group = last_camera_group(j);
    ASSERT_NE(group, nullptr);
    const auto entry = std::ranges::find(group->desc.entries, 4u, &gpu::BindGroupEntry::binding);
    // The group has to be remade along with the filter, or the scene would go on reading the image
    // of the old size.
    EXPECT_EQ(entry->texture_view, r->ao_filter().filtered);
    // The memory estimate follows the new sizes.
    EXPECT_DOUBLE_EQ(effect_memory().effects_mib,
                     (4.0 * 400 * 300 + 26.0 * 360 * 270 + 10.0 * 400 * 300) / MIB);
}

struct FrameCase {
    const char* what;
    const char* antialiasing;
    bool translucent;
    bool xray;
    std::vector<std::string> passes; // the scene's render passes in order
};

class NativeEffectsFrames : public NativeEffectsRefresh,
                            public ::testing::WithParamInterface<FrameCase> {};

TEST_P(NativeEffectsFrames, TranslucentSurfacesGoToTheTransparencyPassOnly) {
    const FrameCase& k = GetParam();
    renderer_settings::StoredSettings s = plain();
    s.antialiasing = k.antialiasing;
    NativeRenderer* r = open(s);
    ASSERT_NE(r, nullptr);
    // The box has to be there before the X-ray command, which addresses it by its entity number.
    const NativeGpuBatch& box = add_box(k.translucent);
    if (k.xray)
        dispatch::handle_command(
            *r, command::Entities{EntityCommand{EntityAction::xray_on, {1}, std::nullopt, MODEL}});
    const std::vector<Pass> passes = frame();
    // Other render passes of the frame are left out: those without the "native" prefix and the
    // occluder depth pass. What remains is compared in order, so a pass out of place fails as
    // well.
    std::vector<std::string> scene;
    for (const std::string& label : labels_of(passes))
        if (label.starts_with("native") && label != "native same-frame occluder depth")
            scene.push_back(label);
    EXPECT_EQ(scene, k.passes);

    const Pass* main = find_pass(passes, "native renderer pass");
    ASSERT_NE(main, nullptr);
    const gpu::Buffer transparent = box.indices[1];
    if (k.translucent) {
        // Drawing the translucent list here too would put the box into the picture twice.
        EXPECT_FALSE(binds_index_buffer(*main, transparent));
    }
    // A null pass is right for the cases with nothing translucent. The list compared above has
    // already settled whether it should exist.
    const Pass* accum = find_pass(passes, "native OIT accum pass");
    if (accum) {
        // The translucent list, or the X-rayed box's opaque one, is accumulated.
        EXPECT_TRUE(binds_index_buffer(*accum, k.translucent ? transparent : box.indices[0]));
        // The pipeline is found by its label and then matched by id, since the recorded command
        // refers to it by id.
        const auto* flat = journal().render_pipeline("native OIT flat pipeline");
        ASSERT_NE(flat, nullptr);
        EXPECT_TRUE(std::ranges::any_of(accum->commands, [&](const cmd::Command& c) {
            const auto* set = std::get_if<cmd::SetRenderPipeline>(&c);
            return set && set->pipeline.id == flat->id;
        }));
    }
    // An X-rayed box keeps its opaque list bound in the main pass as well as in the accumulation
    // pass. A translucent box has no opaque indices to ask for.
    EXPECT_TRUE(binds_index_buffer(*main, box.indices[0]) || k.translucent);
}

const std::vector<std::string> MAIN = {"native renderer pass"};
const std::vector<std::string> WITH_OIT = {"native renderer pass", "native OIT accum pass",
                                           "native OIT composite pass"};
// At four samples a depth resolve pass comes between the main pass and the accumulation.
const std::vector<std::string> RESOLVED = {"native renderer pass", "native OIT depth resolve pass",
                                           "native OIT accum pass", "native OIT composite pass"};

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeEffectsFrames,
    ::testing::Values(FrameCase{"nothing translucent", "off", false, false, MAIN},
                      FrameCase{"a translucent box", "off", true, false, WITH_OIT},
                      FrameCase{"an X-rayed box", "off", false, true, WITH_OIT},
                      FrameCase{"nothing translucent at four samples", "msaa4", false, false, MAIN},
                      FrameCase{"a translucent box at four samples", "msaa4", true, false,
                                RESOLVED}));

TEST_F(NativeEffectsRefresh, OcclusionDrawsItsGeometryAndFilterBeforeTheMainPass) {
    renderer_settings::StoredSettings s = plain();
    s.ambient_occlusion = "ssao";
    NativeRenderer* r = open(s);
    ASSERT_NE(r, nullptr);
    add_box(false);
    std::vector<std::string> labels = labels_of(frame());
    const auto main = std::ranges::find(labels, "native renderer pass");
    ASSERT_NE(main, labels.end());
    // Everything after the main pass is cut off, so the comparison covers just what has to come
    // before the scene is drawn.
    labels.erase(main + 1, labels.end());
    std::erase_if(labels, [](const std::string& l) {
        return !l.starts_with("native") || l == "native same-frame occluder depth";
    });
    // The three passes with the same label match the filter's three pipelines: evaluate,
    // horizontal and vertical.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"native SSAO geometry pass", "native AO evaluate/blur",
                                        "native AO evaluate/blur", "native AO evaluate/blur",
                                        "native renderer pass"}));
}

TEST_F(NativeEffectsRefresh, WithOcclusionOffNoOcclusionPassRuns) {
    NativeRenderer* r = open(plain());
    ASSERT_NE(r, nullptr);
    add_box(false);
    // With occlusion off its images still exist at 1 x 1, but no pass may be spent on them.
    for (const std::string& label : labels_of(frame())) {
        EXPECT_NE(label, "native SSAO geometry pass");
        EXPECT_NE(label, "native AO evaluate/blur");
    }
}

// ---- refresh -----------------------------------------------------------------------------------

struct RefreshSamplesCase {
    const char* what;
    const char* start;
    // For example 1 + 2 + 4 = 7 allows one, two and four samples, and adding 8 allows eight as
    // well.
    std::uint32_t device_counts; // fake sample counts, bit n = 2^n
    std::uint32_t samples;       // after "msaa8"
    // True when the effective count changes, not when the setting does: from "msaa4" to "msaa8" on
    // a 4x device the count stays 4 and nothing is rebuilt.
    bool rebuilt;
    // The antialiasing reported as active names the count in use, so it can differ from the stored
    // "msaa8".
    const char* active;
};

class RefreshSamples : public NativeEffectsRefresh,
                       public ::testing::WithParamInterface<RefreshSamplesCase> {};

TEST_P(RefreshSamples, MsaaEightTakesWhatTheDeviceHasAndRebuildsOnlyOnAChange) {
    const RefreshSamplesCase& k = GetParam();
    renderer_settings::StoredSettings s = plain();
    s.antialiasing = k.start;
    gpu::fake::Options fake;
    fake.sample_counts = k.device_counts;
    NativeRenderer* r = open(s, fake);
    ASSERT_NE(r, nullptr);
    const auto& j = journal();
    // Counted before the refresh, because construction has already made this pipeline and only the
    // difference matters.
    const std::size_t environments = count_made(j, "native environment");

    s.antialiasing = "msaa8";
    // The refresh takes no arguments and works from the stored settings, so they must be saved
    // before it is called.
    store(s);
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    const OpResult refreshed = r->refresh_graphics();
    // The log is flushed before it is read, and logging is uninstalled before the result is
    // asserted. A failed refresh then does not leave the logger writing into this test's
    // directory.
    logging::flush();
    const std::string log = saves_test::read_file(logging::file());
    logging::uninstall();
    ASSERT_TRUE(refreshed) << refreshed.error();

    EXPECT_EQ(r->sample_count(), k.samples);
    EXPECT_NE(log.find("native graphics live: requested=quality effective_samples=" +
                       std::to_string(k.samples) + " ao=false shadows=false oit=true"),
              std::string::npos)
        << log;
    ASSERT_TRUE(renderer_settings::active());
    EXPECT_EQ(renderer_settings::active()->antialiasing, k.active);
    for (std::string_view label :
         {"live opaque", "live transparent", "live edges", "live measurement overlay",
          "live instances", "live transparent instances", "live instance edges"}) {
        // The refresh labels its scene pipelines with "live", so finding none of them means that
        // the ones from construction stayed in use.
        const auto* made = j.render_pipeline(label);
        EXPECT_EQ(made != nullptr, k.rebuilt) << label;
        if (made) {
            EXPECT_EQ(made->desc.multisample.count, k.samples) << label;
        }
    }
    EXPECT_EQ(count_made(j, "native environment"), environments + (k.rebuilt ? 1 : 0));
    // The BCF planes' pipeline follows the sample count as well.
    EXPECT_EQ(count_made(j, "BCF bitmap planes"), k.rebuilt ? 2u : 1u);
    // The pipeline in use is looked up by id, because after a rebuild two carry the same label and
    // the older one has the old count.
    for (const auto& made : j.render_pipelines)
        if (made.id == r->bitmap_planes().pipeline().id)
            EXPECT_EQ(made.desc.multisample.count, k.samples);
    // A bitmap of one pixel is put into the scene, so the frame below is recorded with a plane
    // present.
    ASSERT_TRUE(r->replace_bitmaps({native_bitmap::Bitmap{.center = {0, 0, 0},
                                                          .normal = {0, -1, 0},
                                                          .up = {0, 0, 1},
                                                          .height = 1,
                                                          .width_px = 1,
                                                          .height_px = 1,
                                                          .rgba = "AAAA/w=="}}));
    const auto* msaa = last_texture(j, "native scene MSAA color");
    ASSERT_NE(msaa, nullptr);
    EXPECT_EQ(msaa->desc.sample_count, k.samples);
    // The frame draws with what the refresh made, and the device reports nothing.
    add_box(true);
    const std::vector<Pass> passes = frame();
    EXPECT_NE(find_pass(passes, "native OIT depth resolve pass"), nullptr);
    EXPECT_FALSE(DEVICE_LOST.load());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefreshSamples,
                         ::testing::Values(RefreshSamplesCase{"from off on a 4x device", "off",
                                                              1u | 2u | 4u, 4, true, "msaa4"},
                                           RefreshSamplesCase{"from msaa4 on a 4x device", "msaa4",
                                                              1u | 2u | 4u, 4, false, "msaa4"},
                                           RefreshSamplesCase{"from msaa4 on an 8x device", "msaa4",
                                                              1u | 2u | 4u | 8u, 8, true,
                                                              "msaa8"}));

TEST_F(NativeEffectsRefresh, OcclusionAloneRemakesItsTargetsFilterAndCameraGroupButNoPipeline) {
    NativeRenderer* r = open(plain());
    ASSERT_NE(r, nullptr);
    const auto& j = journal();
    const std::size_t pipelines = j.render_pipelines.size();
    const std::size_t groups = j.bind_groups.size();
    renderer_settings::StoredSettings s = plain();
    s.ambient_occlusion = "ssao";
    store(s);
    ASSERT_TRUE(r->refresh_graphics());
    EXPECT_TRUE(r->ambient_occlusion_on());
    // The filter's own three pipelines and nothing else.
    std::vector<std::string> made;
    // Pipelines are added to the end of the journal, so those from the old size onwards are the
    // ones this refresh made.
    for (std::size_t i = pipelines; i < j.render_pipelines.size(); ++i)
        made.push_back(j.render_pipelines[i].label());
    // The exact list also rules out a rebuilt scene pipeline, as the sample count did not change.
    EXPECT_EQ(made, (std::vector<std::string>{"evaluate", "horizontal", "vertical"}));
    EXPECT_EQ(last_texture(j, "native SSAO geometry")->desc.size, (gpu::Extent3d{260, 170, 1}));
    EXPECT_GT(j.bind_groups.size(), groups);
    const auto* group = last_camera_group(j);
    const auto entry = std::ranges::find(group->desc.entries, 4u, &gpu::BindGroupEntry::binding);
    // The remade filter has a new result image, and the new camera group must point to it.
    EXPECT_EQ(entry->texture_view, r->ao_filter().filtered);
    EXPECT_EQ(renderer_settings::active()->ambient_occlusion, "ssao");
    // 240,000 bytes for the surface, 26 x 44,200 = 1,149,200 for occlusion and 600,000 for
    // transparency make 1,989,200 bytes, about 1.90 MiB.
    EXPECT_DOUBLE_EQ(effect_memory().effects_mib,
                     (4.0 * 300 * 200 + 26.0 * 260 * 170 + 10.0 * 300 * 200) / MIB);
    // The frame now runs the occlusion passes.
    add_box(false);
    EXPECT_NE(find_pass(frame(), "native SSAO geometry pass"), nullptr);
}

TEST_F(NativeEffectsRefresh, ARefreshWithNothingChangedStillRemakesTheCameraGroup) {
    NativeRenderer* r = open(plain());
    ASSERT_NE(r, nullptr);
    const auto& j = journal();
    const std::size_t pipelines = j.render_pipelines.size();
    const auto* before = last_camera_group(j);
    ASSERT_NE(before, nullptr);
    // The id is copied, since the refresh adds to the journal and the entry behind the pointer may
    // move.
    const std::uint32_t old_group = before->id;
    ASSERT_TRUE(r->refresh_graphics());
    EXPECT_EQ(j.render_pipelines.size(), pipelines);
    const auto* after = last_camera_group(j);
    ASSERT_NE(after, nullptr);
    // The camera group is remade on each refresh, even when no setting differs, so its id must
    // change.
    EXPECT_NE(after->id, old_group);
    // The module and the layout of the refresh are gone with it.
    const auto* layout = j.pipeline_layout(effects::LIVE_LAYOUT_LABEL);
    // Finding the layout shows that the refresh did make one. Its destroyed mark shows that
    // nothing kept it afterwards.
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(layout->destroyed);
}

TEST_F(NativeEffectsRefresh, TheShadowMapFollowsItsSwitchAndSizeOnly) {
    NativeRenderer* r = open(plain());
    ASSERT_NE(r, nullptr);
    const auto& j = journal();
    // Counts every shadow map made so far, released ones included, so the number can only grow.
    auto maps = [&] {
        return std::ranges::count_if(
            j.textures, [](const auto& t) { return t.label() == "native directional shadow map"; });
    };
    const auto start = maps();
    renderer_settings::StoredSettings s = plain();
    s.shadows = "off";
    // With shadows off the resolution has no effect on the map, so this first refresh must not
    // make a new one.
    s.shadow_resolution = 1024;
    store(s);
    ASSERT_TRUE(r->refresh_graphics());
    EXPECT_EQ(maps(), start) << "a new resolution while off changes nothing";
    s.shadows = "directional";
    store(s);
    ASSERT_TRUE(r->refresh_graphics());
    EXPECT_EQ(last_texture(j, "native directional shadow map")->desc.size,
              (gpu::Extent3d{1024, 1024, 1}));
    EXPECT_TRUE(r->shadows_on());
    // 240,000 bytes for the surface, 1024 x 1024 x 4 = 4,194,304 for the map and 600,000 for
    // transparency make 5,034,304 bytes, about 4.80 MiB.
    EXPECT_DOUBLE_EQ(effect_memory().effects_mib,
                     (4.0 * 300 * 200 + 1024.0 * 1024 * 4 + 10.0 * 300 * 200) / MIB);
    s.shadows = "off";
    store(s);
    ASSERT_TRUE(r->refresh_graphics());
    // Switching shadows off replaces the large map with one of a single texel.
    EXPECT_EQ(last_texture(j, "native directional shadow map")->desc.size,
              (gpu::Extent3d{1, 1, 1}));
    // Two new maps in all: one for switching on and one for switching off. The change of
    // resolution while off added none.
    EXPECT_EQ(maps(), start + 2);
}

struct FaultCase {
    const char* what;
    gpu::testing::Fault fault;
};

class RefreshFaults : public NativeEffectsRefresh,
                      public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RefreshFaults, AnErrorInAnyNewObjectChangesNothing) {
    renderer_settings::StoredSettings s = plain();
    NativeRenderer* r = open(s);
    ASSERT_NE(r, nullptr);
    // SetUp cleared the estimate, so it is computed for this renderer first. Comparing it after
    // the refused refresh then has a meaning.
    r->update_effect_memory();
    const EffectMemory memory = effect_memory();
    const auto active = renderer_settings::active();
    std::vector<gpu::Error> uncaptured;
    // The handler is set after the renderer is open, so only errors from the refresh and the later
    // frame can reach the list.
    r->device().set_uncaptured_error_handler([&](const gpu::Error& e) { uncaptured.push_back(e); });
    const auto& j = journal();
    const auto* group = last_camera_group(j);
    ASSERT_NE(group, nullptr);
    const std::uint32_t camera_group = group->id;
    // Taken just before the refresh, as the count that has to be reached again once its new
    // objects are released.
    const auto live = live_objects(j);

    // Every setting changes; the fault meets the refresh's first object.
    s.antialiasing = "msaa4";
    s.ambient_occlusion = "ssao";
    s.shadows = "directional";
    s.edge_enhancement = "off";
    s.motion_fps = 30;
    store(s);
    // The fault is armed last, so opening the renderer and saving the settings cannot use it up.
    gpu::testing::inject_fault(r->device(), GetParam().fault);
    const OpResult refreshed = r->refresh_graphics();
    ASSERT_FALSE(refreshed);
    EXPECT_TRUE(refreshed.error().starts_with("graphics resources unchanged: "))
        << refreshed.error();
    // The fixed text must be followed by a reason, so a message that ends after the prefix fails
    // here.
    EXPECT_GT(refreshed.error().size(), std::string_view("graphics resources unchanged: ").size());

    // The scopes caught it: no handler call, no lost device, and both scopes are closed.
    EXPECT_TRUE(uncaptured.empty());
    EXPECT_FALSE(GPU_OUT_OF_MEMORY.load());
    EXPECT_FALSE(DEVICE_LOST.load());
    // Popping with no scope open gives no value. A scope left behind by the refused refresh would
    // be returned here instead.
    EXPECT_FALSE(r->device().pop_error_scope().has_value());
    // Nothing of the renderer changed.
    EXPECT_EQ(r->sample_count(), 1u);
    EXPECT_FALSE(r->ambient_occlusion_on());
    EXPECT_FALSE(r->shadows_on());
    EXPECT_EQ(r->frame_rate_cap(), 60u);
    EXPECT_EQ(last_camera_group(j)->id, camera_group);
    EXPECT_EQ(effect_memory().effects_mib, memory.effects_mib);
    // The active settings describe what runs, so they stay as they were although the stored ones
    // have changed.
    EXPECT_EQ(renderer_settings::active(), active);
    // Every object the refresh made is gone again.
    EXPECT_EQ(live_objects(j), live);
    // And the renderer still draws with its old objects.
    add_box(true);
    // The translucent box makes the frame use the transparency objects, so the old ones must still
    // work after the refused refresh.
    EXPECT_NE(find_pass(frame(), "native OIT accum pass"), nullptr);
    EXPECT_TRUE(uncaptured.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefreshFaults,
                         ::testing::Values(FaultCase{"validation", gpu::testing::Fault::validation},
                                           FaultCase{"out of memory",
                                                     gpu::testing::Fault::out_of_memory}));

} // namespace
} // namespace quovix::native_renderer
