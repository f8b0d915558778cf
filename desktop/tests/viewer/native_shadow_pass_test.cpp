// Sun shadows on the recording fake: the shadow map the renderer starts with, the shadow pass
// of a frame (when it runs, what it clears, which casters it draws and with what), the shadow
// figures of the camera block, and the map re-made by the shadow command, also when the device
// refuses the new one.
#include "../support/fake_renderer.hpp"
#include "../support/saves_support.hpp"
#include "base/logging/logging.hpp"
#include "state/renderer_settings/store.hpp"
#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"
#include "system/gpu/testing.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/frame/shadow_reuse.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace cmd = ::quovix::gpu::cmd;
using namespace std::chrono_literals;

constexpr std::string_view SHADOW_PASS = "native directional shadow pass";
constexpr std::string_view MAIN_PASS = "native renderer pass";

// The commands of one render pass of the last submission, from its begin to its end; none when
// the frame had no such pass.
struct Pass {
    // Empty means that no pass with the label was found; tests check this before they read the
    // attachments.
    std::optional<cmd::BeginRenderPass> begin;
    std::vector<cmd::Command> commands;
    std::size_t position = 0; // its place among the submission's passes
};

// Walks the last submission across all its command buffers, counting render passes from 1. A
// missing pass keeps position 0, so a test that expects the shadow pass before the main pass also
// fails when the main pass is absent.
Pass pass_of(const gpu::fake::Journal& journal, std::string_view label) {
    Pass out;
    if (journal.submissions.empty()) return out;
    std::size_t passes = 0;
    bool inside = false;
    for (const auto& buffer : journal.submissions.back()) {
        for (const cmd::Command& c : buffer.commands) {
            if (const auto* begin = std::get_if<cmd::BeginRenderPass>(&c)) {
                ++passes;
                // The first pass with the label wins. A later one with the same label still counts
                // towards the positions, but its commands are not collected.
                if (begin->desc.label == label && !out.begin) {
                    out.begin = *begin;
                    out.position = passes;
                    inside = true;
                }
                continue;
            }
            // The end command closes the collection and is itself left out, as is the begin
            // command, so the list holds just what was recorded in between.
            if (std::holds_alternative<cmd::EndPass>(c)) {
                inside = false;
                continue;
            }
            if (inside) out.commands.push_back(c);
        }
    }
    return out;
}

// Picks the commands of one type and keeps their recorded order, so front() and back() are the
// first and last such command of the pass.
template <class T>
std::vector<T> all_of(const std::vector<cmd::Command>& commands) {
    std::vector<T> out;
    for (const auto& c : commands)
        if (const auto* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
}

// The index buffers a pass drew from, each with its draws' index and instance counts.
struct IndexedDraw {
    gpu::Buffer indices;
    std::uint32_t index_count = 0;
    std::uint32_t instance_count = 0;
    // Lets a test compare a whole list of draws at once, with order, buffer and both counts all
    // having to match.
    friend bool operator==(const IndexedDraw&, const IndexedDraw&) = default;
};
// Replays the binding state: a draw takes the index buffer set most recently before it, so two
// draws after one binding report the same buffer. A draw before any binding would carry a default
// handle.
std::vector<IndexedDraw> indexed_draws(const std::vector<cmd::Command>& commands) {
    std::vector<IndexedDraw> out;
    gpu::Buffer bound;
    for (const auto& c : commands) {
        if (const auto* index = std::get_if<cmd::SetIndexBuffer>(&c)) bound = index->buffer;
        if (const auto* draw = std::get_if<cmd::DrawIndexed>(&c))
            out.push_back({bound, draw->index_count, draw->instance_count});
    }
    return out;
}

class NativeShadowPass : public ::testing::Test {
protected:
    // The renderer goes first, while the settings and entity slots it was opened with are still in
    // place. The active settings and the entity index are shared beyond the fixture, so what a
    // test left in them is taken out before the next one.
    void TearDown() override {
        renderer_.reset();
        renderer_settings::set_active(std::nullopt);
        auto index = entities::shared_entity_index();
        for (std::uint32_t m : models_) index->write()->release_model(m);
    }

    static RendererConfig config(bool shadows, std::uint32_t resolution = 2048) {
        RendererConfig c;
        c.shadows_requested = shadows;
        c.shadow_resolution = resolution;
        // Straight down at the origin, so that a box far to the side is out of the view.
        CameraPoseV1 pose;
        pose.eye = {0.0f, 0.0f, 10.0f};
        pose.target = {0.0f, 0.0f, 0.0f};
        pose.projection = CameraProjection::orthographic;
        pose.vertical_fov_radians = 0.9599311f;
        pose.viewport = {260, 170};
        c.start_pose = pose;
        return c;
    }

    // The fixture keeps the renderer and hands out a plain pointer, valid until renderer_ is reset
    // or replaced by another open. A failure is recorded here and returns null, so callers assert
    // on the pointer before using it.
    NativeRenderer* open(RendererConfig c) {
        CreateOptions options;
        options.config = std::move(c);
        // The renderer reads its time from now_, so a pause passes when a test adds to that field,
        // not while the test runs.
        options.clock = [this] { return now_; };
        auto made = test_support::open_fake_renderer(test_support::window_layout(300, 200),
                                                     std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        renderer_ = std::move(*made);
        return renderer_.get();
    }
    // Reads through the open renderer's device, so it must not be called before open or after
    // renderer_ is reset.
    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(renderer_->device()); }

    // One batch of unit boxes at these lower corners, for a model of its own.
    NativeGpuBatch& add_boxes(std::initializer_list<std::array<float, 3>> corners) {
        // Numbers follow the count of models made so far: the first batch is model 8300, the next
        // 8301. Recording the number in models_ is what gets its entity slots released later.
        const std::uint32_t model = 8300 + std::uint32_t(models_.size());
        models_.push_back(model);
        batch_intake::SceneBatch batch;
        batch.model = model;
        auto index = entities::shared_entity_index();
        // Elements are numbered from 1 in the order of the corners, so a command aimed at element
        // 1 reaches the first box of the batch.
        std::uint32_t express = 1;
        for (const auto& lo : corners)
            batch_intake::append_box(batch, lo, {lo[0] + 1, lo[1] + 1, lo[2] + 1},
                                     {200, 200, 200, 255},
                                     index->write()->assign_in(model, express++));
        // The batch just added is taken to be the last record, and the reference lets a test read
        // its buffers or set its flags in place.
        renderer_->add_batch(batch_intake::upload(renderer_->device(), batch), batch.slots);
        return renderer_->batch_records().back();
    }

    // One unit box placed `count` times along x, far from the camera's view.
    void add_instanced_boxes(std::uint32_t count) {
        // A fixed number, so a test can call this once per renderer. It stays clear of the numbers
        // counted up from 8300.
        const std::uint32_t model = 8400;
        models_.push_back(model);
        batch_intake::SceneBatch box;
        // The box serves as the shared template and gets slot 0; the slots that count belong to
        // the occurrences, each assigned in the loop below.
        batch_intake::append_box(box, {0, 0, 0}, {1, 1, 1}, {255, 255, 255, 255}, 0);
        model::InstancedGroup g;
        g.template_vertices = box.vertices;
        g.template_indices = box.indices[0];
        std::vector<std::pair<Mat4f, std::uint32_t>> placed;
        auto index = entities::shared_entity_index();
        for (std::uint32_t i = 0; i < count; ++i) {
            // Occurrences are 2 apart and 1 wide, so they do not touch: three of them start at x =
            // 500, 502 and 504.
            const float x = 500.0f + 2.0f * float(i);
            model::InstanceRaw raw;
            // The matrix is stored column by column, so the translation sits in the last four
            // entries, with x at index 12.
            raw.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
            raw.color = {1, 1, 1, 1};
            raw.slot = index->write()->assign_in(model, i + 1);
            // The sphere is centred on the unit box and must enclose it: half the diagonal is
            // about 0.866, rounded up to 0.87.
            raw.sphere = {x + 0.5f, 0.5f, 0.5f, 0.87f};
            g.opaque.push_back(raw);
            g.slots.push_back(raw.slot);
            placed.emplace_back(raw.model, raw.slot);
        }
        // One triangle is enough for this geometry. The 36 indices that a test expects to see
        // drawn come from template_indices instead.
        g.geometry = InstancedGeometry::build(
            BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}), placed);
        // The model is begun under the current queue epoch before its instanced group is handed
        // over, both with the same model number.
        renderer_->handle_model_command(model_command::Begin{
            .path = "/models/instanced.ifc", .epoch = QUEUE_EPOCH.load(), .model_id = model});
        renderer_->set_camera_placed(true);
        renderer_->handle_model_command(
            model_command::Instanced{.group = std::move(g), .model_id = model});
    }

    // The camera block as the last frame wrote it.
    CameraUniform last_uniform() const {
        const auto* camera = journal().buffer("native renderer camera");
        // Starts zeroed, so the result is all zeros if no matching write is found.
        CameraUniform u{};
        for (auto it = journal().buffer_writes.rbegin(); it != journal().buffer_writes.rend();
             ++it) {
            // Searching from the newest write backwards, this passes over other buffers and
            // partial writes. Only a write of the full block can be copied into the struct as it
            // stands.
            if (it->buffer.id != camera->id || it->data.size() != sizeof(CameraUniform)) continue;
            std::memcpy(&u, it->data.data(), sizeof u);
            break;
        }
        return u;
    }

    // The live shadow map's texture and the view the live camera bind group samples.
    const gpu::fake::Made<gpu::TextureDesc>* live_shadow_map() const {
        // The journal keeps textures in the order they were made, so the last one with this label
        // is the current map. Null means that none was made.
        const gpu::fake::Made<gpu::TextureDesc>* found = nullptr;
        for (const auto& t : journal().textures)
            if (t.label() == "native directional shadow map") found = &t;
        return found;
    }
    // Groups are made again when something they bind is replaced, so the search runs from the
    // newest and skips destroyed ones. Binding 2 is where the shadow map's view sits; an empty
    // handle means no group was found.
    gpu::TextureView bound_shadow_view() const {
        for (auto it = journal().bind_groups.rbegin(); it != journal().bind_groups.rend(); ++it) {
            if (it->label() != "native renderer camera" || it->destroyed) continue;
            for (const auto& e : it->desc.entries)
                if (e.binding == 2) return e.texture_view;
        }
        return {};
    }
    // Returns the first view made of the texture, which lets a test compare a texture with the
    // view that a pass or a bind group holds.
    gpu::TextureView view_of(const gpu::fake::Made<gpu::TextureDesc>& texture) const {
        for (const auto& v : journal().views)
            if (v.desc.texture.id == texture.id) return gpu::TextureView{v.id};
        return {};
    }

    // What the renderer logged while `run` ran.
    std::string logged(const std::function<void()>& run) {
        // The directory must outlive the whole exchange: the log is flushed and read back before
        // it is uninstalled, and the directory goes last, when the function returns.
        saves_test::ScratchDir logs;
        EXPECT_TRUE(logging::install(logs.path()));
        run();
        logging::flush();
        std::string log = saves_test::read_file(logging::file());
        logging::uninstall();
        return log;
    }

    // Starts well away from the clock's zero and stands still until a test advances it.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    std::unique_ptr<NativeRenderer> renderer_;
    // The models whose entity slots are still to be released, by TearDown or by a test that cleans
    // up between its cases.
    std::vector<std::uint32_t> models_;
};

TEST_F(NativeShadowPass, TheRendererStartsWithTheMapItsSettingAsksFor) {
    struct Case {
        bool shadows;
        std::uint32_t resolution;
        std::uint32_t side;
        const char* published;
        // The megabytes are side x side x 4 bytes of depth: 2048 gives 16, 4096 gives 64 and 8192
        // gives 256, while a single texel rounds to 0. The request for 16384 is held to 8192, and
        // the name in the line stays the same at each size.
        const char* ready; // in the resources-ready line
    };
    // The fake's largest 2D texture is WebGPU's 8192.
    const Case cases[] = {
        {true, 2048, 2048, "directional", "shadows=directional-2k; shadow_mb=16;"},
        {true, 4096, 4096, "directional", "shadows=directional-2k; shadow_mb=64;"},
        {true, 16384, 8192, "directional", "shadows=directional-2k; shadow_mb=256;"},
        {false, 4096, 1, "off", "shadows=off; shadow_mb=0;"}};
    for (const Case& k : cases) {
        NativeRenderer* r = nullptr;
        // The renderer is opened inside the capture because the line looked for is logged while it
        // is being made.
        const std::string log = logged([&] { r = open(config(k.shadows, k.resolution)); });
        ASSERT_NE(r, nullptr);
        EXPECT_NE(log.find(k.ready), std::string::npos) << log;
        const auto* map = live_shadow_map();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->desc.size, (gpu::Extent3d{k.side, k.side, 1})) << k.resolution;
        EXPECT_EQ(map->desc.format, gpu::TextureFormat::depth32_float);
        EXPECT_EQ(r->shadow_map_size(), k.side);
        EXPECT_EQ(r->shadows_on(), k.shadows);
        // The texture being right is not enough: the camera bind group has to sample this very
        // map.
        EXPECT_EQ(bound_shadow_view(), view_of(*map));
        const auto active = renderer_settings::active();
        ASSERT_TRUE(active);
        // The published setting follows the renderer's state, so "off" must appear when the map is
        // the one-texel placeholder.
        EXPECT_EQ(active->shadows, k.published);
        renderer_.reset();
    }
}

TEST_F(NativeShadowPass, EveryCasterIsDrawnIntoTheClearedMapBeforeTheMainPass) {
    NativeRenderer* r = open(config(true));
    ASSERT_NE(r, nullptr);
    // One box under the camera, one far outside its view, and a level its chunk does not draw.
    const gpu::Buffer seen = add_boxes({{0, 0, 0}}).indices[0];
    const gpu::Buffer unseen = add_boxes({{400, 0, 0}, {402, 0, 0}}).indices[0];
    // This batch is resident but flagged as not drawn, so its index buffer must be missing from
    // the list of draws at the end of the test.
    add_boxes({{2, 2, 0}}).lod_hidden = true;
    ASSERT_TRUE(r->render());

    const Pass shadow = pass_of(journal(), SHADOW_PASS);
    ASSERT_TRUE(shadow.begin) << "no shadow pass";
    EXPECT_LT(shadow.position, pass_of(journal(), MAIN_PASS).position);
    const auto& depth = shadow.begin->desc.depth_stencil_attachment;
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->view, view_of(*live_shadow_map()));
    // Clearing to 1, the far end of the depth range, means that a texel no caster covers shadows
    // nothing. The result has to be stored, because the main pass samples it later in the frame.
    EXPECT_EQ(depth->depth_load_op, gpu::LoadOp::clear);
    EXPECT_EQ(depth->depth_clear_value, 1.0f);
    EXPECT_EQ(depth->depth_store_op, gpu::StoreOp::store);
    EXPECT_TRUE(shadow.begin->desc.color_attachments.empty());

    const auto groups = all_of<cmd::SetBindGroup>(shadow.commands);
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front().index, 0u);
    // The live one: the groups are made again whenever the entity state outgrows its buffer.
    const auto& made = journal().bind_groups;
    // Searched from the end, since destroyed groups with the same label stay in the journal.
    const auto scene_state = std::ranges::find_if(made.rbegin(), made.rend(), [](const auto& g) {
        return g.label() == "native shadow scene state" && !g.destroyed;
    });
    ASSERT_NE(scene_state, made.rend());
    EXPECT_EQ(groups.front().group.id, scene_state->id);
    const auto* pipeline = journal().render_pipeline("native directional shadow pipeline");
    ASSERT_NE(pipeline, nullptr);
    for (const auto& set : all_of<cmd::SetRenderPipeline>(shadow.commands))
        EXPECT_EQ(set.pipeline.id, pipeline->id);
    // Direct draws: the GPU visibility's records cover only what the camera sees.
    EXPECT_TRUE(all_of<cmd::DrawIndirect>(shadow.commands).empty());
    // A box has 6 faces of 2 triangles, so 36 indices. The two boxes outside the view share a
    // batch and so a single draw of 72, and draws follow the order in which the batches were
    // added.
    EXPECT_EQ(indexed_draws(shadow.commands),
              (std::vector<IndexedDraw>{{seen, 36, 1}, {unseen, 72, 1}}));
}

TEST_F(NativeShadowPass, InstancedOccurrencesCastWhereverTheyStand) {
    NativeRenderer* r = open(config(true));
    ASSERT_NE(r, nullptr);
    add_instanced_boxes(3);
    ASSERT_EQ(r->instanced_groups().size(), 1u);
    ASSERT_TRUE(r->render());
    const Pass shadow = pass_of(journal(), SHADOW_PASS);
    ASSERT_TRUE(shadow.begin);
    const InstancedGpuGroup& g = r->instanced_groups()[0];
    // The three occurrences become one draw of the 36 template indices with three instances,
    // although all stand around x = 500, outside the camera's view.
    EXPECT_EQ(indexed_draws(shadow.commands),
              (std::vector<IndexedDraw>{{g.template_indices, 36, 3}}));
    // Slot 1 carries the per-instance data. Without that buffer the single draw could not tell its
    // occurrences apart.
    const auto vertex_buffers = all_of<cmd::SetVertexBuffer>(shadow.commands);
    EXPECT_NE(std::ranges::find_if(vertex_buffers,
                                   [&](const cmd::SetVertexBuffer& v) {
                                       return v.slot == 1 && v.buffer == g.opaque_instances;
                                   }),
              vertex_buffers.end());
    // The instanced set's member for the template's vertex layout.
    const auto pipelines = all_of<cmd::SetRenderPipeline>(shadow.commands);
    ASSERT_FALSE(pipelines.empty());
    const auto& made = journal().render_pipelines;
    // The commands name a pipeline just by its id, so the label is looked up among the pipelines
    // the journal saw being made.
    const auto last = std::ranges::find_if(
        made, [&](const auto& p) { return p.id == pipelines.back().pipeline.id; });
    ASSERT_NE(last, made.end());
    EXPECT_EQ(last->label(), "native instanced directional shadow pipeline");
}

TEST_F(NativeShadowPass, NoPassWithoutShadowsOrCastersOrWhileTheCameraMoves) {
    // Shadows off: the frame never draws into the one-texel map and the block says off.
    NativeRenderer* r = open(config(false));
    ASSERT_NE(r, nullptr);
    add_boxes({{0, 0, 0}});
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(pass_of(journal(), SHADOW_PASS).begin);
    EXPECT_EQ(last_uniform().shadow, (Vec4{0, 0, 0, 0}));
    // Closing the renderer also drops its scene, so the next one starts without casters.
    renderer_.reset();

    // Nothing loaded: nothing casts.
    r = open(config(true));
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(pass_of(journal(), SHADOW_PASS).begin);

    // A camera moved since the last frame pauses the pass and the block's shadow figures; the
    // figures come back once the view has been still for the pause, over the map drawn before
    // it: the light's view of the scene did not change with the camera.
    add_boxes({{0, 0, 0}});
    ASSERT_TRUE(r->render());
    EXPECT_TRUE(pass_of(journal(), SHADOW_PASS).begin);
    r->camera_state().yaw += 0.25f;
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(pass_of(journal(), SHADOW_PASS).begin);
    EXPECT_EQ(last_uniform().shadow, (Vec4{0, 0, 0, 0}));
    // The clock has not moved since the turn, so the renderer still counts the view as moving.
    // These 200 ms are enough for it to count as still.
    now_ += 200ms;
    ASSERT_TRUE(r->render());
    // No pass and yet shadows in the block: the earlier map is sampled again instead of being
    // redrawn.
    EXPECT_FALSE(pass_of(journal(), SHADOW_PASS).begin);
    EXPECT_EQ(last_uniform().shadow[0], 1.0f);
}

TEST_F(NativeShadowPass, TheMapIsDrawnAgainOnlyWhenWhatItHoldsChanges) {
    using Step = std::function<void(NativeRenderer&)>;
    // Renders the moved view at once, so the frame falls inside the pause. A case that wants
    // shadows back must advance the clock itself.
    const auto turn_camera = [this](NativeRenderer& r) {
        r.camera_state().yaw += 0.25f;
        ASSERT_TRUE(r.render());
        EXPECT_FALSE(pass_of(journal(), SHADOW_PASS).begin) << "drawn while paused";
    };
    // Acts on element 1 of the case's first model. Each case loads two boxes in one batch, so
    // hiding the first leaves the second casting and the shadow pass still has something to draw.
    const auto entities = [this](EntityAction action, std::optional<Rgb> rgb) {
        dispatch::handle_command(
            *renderer_, command::Entities{EntityCommand{action, {1}, rgb, models_.front()}});
    };
    // A step makes its change after a first frame has drawn the map; drawn says whether the next
    // frame must have a shadow pass.
    struct Case {
        const char* change;
        Step step;
        bool drawn;
    };
    const Case cases[] = {
        {"nothing", [](NativeRenderer&) {}, false},
        {"a second frame of the same view", [](NativeRenderer& r) { ASSERT_TRUE(r.render()); },
         false},
        {"the camera turned and stood still",
         [&, this](NativeRenderer& r) {
             turn_camera(r);
             now_ += 200ms;
         },
         false},
        {"an element coloured",
         [&](NativeRenderer&) {
             // Colour changes how a surface looks but not which depth it leaves in the map, so the
             // kept map is still right.
             entities(EntityAction::color, Rgb{200, 20, 20});
         },
         false},
        {"the sun moved",
         [](NativeRenderer& r) {
             // Another hour turns the light, and with it the matrix through which the map was
             // drawn.
             LightingSettings lighting;
             lighting.lighting = "studio";
             lighting.sun.enabled = true;
             lighting.sun.hour = 8.0f;
             r.set_lighting(lighting);
         },
         true},
        {"a box added",
         [this](NativeRenderer&) {
             add_boxes({{3, 0, 0}});
         },
         true},
        {"a box added while the camera moved",
         [&, this](NativeRenderer& r) {
             // The change arrives while the pass is paused. It must still be owed when the pause
             // ends, so a frame that skipped the pass may not count as having drawn the new state.
             turn_camera(r);
             add_boxes({{3, 0, 0}});
             ASSERT_TRUE(r.render());
             EXPECT_FALSE(pass_of(journal(), SHADOW_PASS).begin) << "drawn while paused";
             now_ += 200ms;
         },
         true},
        {"an element hidden", [&](NativeRenderer&) { entities(EntityAction::hide, {}); }, true},
        {"an element x-rayed", [&](NativeRenderer&) { entities(EntityAction::xray_on, {}); }, true},
        {"a section plane",
         [](NativeRenderer& r) {
             dispatch::handle_command(r, command::Section{AxisPlane{2, 0.5f, false}});
         },
         true},
        {"the window resized",
         [](NativeRenderer& r) { r.resize(test_support::window_layout(420, 260)); }, true},
        {"the map made again at another resolution",
         [](NativeRenderer& r) {
             // The cases open with a map of 2048, so this replaces the texture, and a new one
             // holds nothing until it is drawn.
             dispatch::handle_command(r, command::Shadows{true, 4096});
         },
         true},
        {"a lower level of the box's chunk drawn instead",
         [this](NativeRenderer&) { renderer_->batch_records().front().lod_hidden = true; }, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.change);
        NativeRenderer* r = open(config(true));
        ASSERT_NE(r, nullptr);
        add_boxes({{0, 0, 0}, {1.5f, 0, 0}});
        ASSERT_TRUE(r->render());
        // Without this first pass there would be no map to keep, and a later redraw would say
        // nothing about the step.
        ASSERT_TRUE(pass_of(journal(), SHADOW_PASS).begin) << "the first frame draws the map";
        k.step(*r);
        ASSERT_TRUE(r->render());
        EXPECT_EQ(bool(pass_of(journal(), SHADOW_PASS).begin), k.drawn);
        // Shadows are sampled whether the map was drawn or kept.
        EXPECT_EQ(last_uniform().shadow[0], 1.0f);
        renderer_.reset();
        // The cleanup of TearDown, done here for each case. Emptying the list also makes
        // models_.front() name the model of the case that is running.
        auto index = entities::shared_entity_index();
        for (std::uint32_t m : models_) index->write()->release_model(m);
        models_.clear();
    }
}

TEST(NativeShadowReuse, TheCastingStateDigestFollowsOnlyWhatDropsOrThinsACaster) {
    const std::vector<std::uint32_t> plain = {0, 0, 0, 0};
    const std::unordered_map<std::uint32_t, std::uint8_t> none;
    // The digest of four slots without bits or alpha overrides, against which each single change
    // is compared.
    const std::uint64_t base = frame::casting_state_digest(plain, none);
    struct Case {
        const char* what;
        std::uint32_t slot;
        std::uint32_t bits;
        bool changes;
    };
    // Colour and selection leave a caster's depth as it was, so they must not move the digest. The
    // other bits take an element out of the map or thin it, so they must.
    const Case cases[] = {
        {"colour", 1, COLOR_BIT | 0x00ff0000u, false},
        {"selection", 2, SELECTED_BIT, false},
        {"hidden", 1, HIDDEN_BIT, true},
        {"isolated out", 3, ISOLATED_OUT_BIT, true},
        {"x-ray", 2, XRAY_BIT, true},
        {"context x-ray", 2, CONTEXT_XRAY_BIT, true},
        {"deleted", 1, DELETED_BIT, true},
        {"replaced", 1, REPLACED_BIT, true},
    };
    for (const Case& k : cases) {
        std::vector<std::uint32_t> words = plain;
        words[k.slot] |= k.bits;
        EXPECT_EQ(frame::casting_state_digest(words, none) != base, k.changes) << k.what;
    }
    // The same bit on another slot is another state.
    std::vector<std::uint32_t> first = plain, second = plain;
    // Both lists hold the same words in a different order, so a digest that merely summed or
    // combined them without their position would fail here.
    first[1] = HIDDEN_BIT;
    second[2] = HIDDEN_BIT;
    EXPECT_NE(frame::casting_state_digest(first, none), frame::casting_state_digest(second, none));
    // One more slot, even without bits, is another scene.
    EXPECT_NE(frame::casting_state_digest(std::vector<std::uint32_t>(5, 0), none), base);
    // Alpha overrides count by their entries, not by the map's order.
    std::unordered_map<std::uint32_t, std::uint8_t> a, b;
    for (std::uint32_t s = 1; s < 40; ++s) a[s] = std::uint8_t(s * 3);
    // Inserted in the opposite order, so the two maps may iterate differently while holding equal
    // entries. The values reach 39 x 3 = 117 and fit the byte.
    for (std::uint32_t s = 39; s >= 1; --s) b[s] = std::uint8_t(s * 3);
    EXPECT_EQ(frame::casting_state_digest(plain, a), frame::casting_state_digest(plain, b));
    EXPECT_NE(frame::casting_state_digest(plain, a), base);
    // Slot 7 held 21 before, so the maps now have the same keys and differ in one value.
    b[7] = 200;
    EXPECT_NE(frame::casting_state_digest(plain, a), frame::casting_state_digest(plain, b));
}

TEST(NativeShadowReuse, InputsCompareByTheirBitsAndForgettingRedraws) {
    CameraUniform u{};
    u.shadow_view_proj = IDENTITY_MAT4;
    // NaN compares unequal to itself, so comparing these inputs as floats would report a change on
    // each frame.
    u.shadow_view_proj[3] = std::nanf("");
    frame::ShadowReuse reuse;
    const frame::ShadowInputs in = frame::shadow_inputs_of(u);
    EXPECT_TRUE(reuse.redraw_due(in)) << "nothing drawn yet";
    // Asking whether a redraw is due and recording that it happened are separate calls: the inputs
    // count as drawn once they are passed here.
    reuse.drawn(in);
    // A NaN in the light's matrix is the same light again, not a change every frame.
    EXPECT_FALSE(reuse.redraw_due(frame::shadow_inputs_of(u)));
    // The camera's own fields are not the light's.
    CameraUniform moved = u;
    moved.view_proj[0] = 3.0f;
    moved.eye = {1, 2, 3, 4};
    moved.selection[0] = 9; // the selected slot
    EXPECT_FALSE(reuse.redraw_due(frame::shadow_inputs_of(moved)));
    CameraUniform glass = u;
    // Each variant starts again from u and changes one field, so a redraw can be put down to that
    // field alone.
    glass.color_presentation[1] = 2.0f;
    EXPECT_TRUE(reuse.redraw_due(frame::shadow_inputs_of(glass)));
    CameraUniform sectioned = u;
    sectioned.selection[1] = 1;
    EXPECT_TRUE(reuse.redraw_due(frame::shadow_inputs_of(sectioned)));
    CameraUniform negative_zero = u;
    // Minus zero equals zero as a float but has another bit pattern, so it counts as a change. The
    // cost is one extra drawing of the map, not a stale one.
    negative_zero.plane[0] = -0.0f;
    EXPECT_TRUE(reuse.redraw_due(frame::shadow_inputs_of(negative_zero)));
    // After forgetting, even inputs identical to the last ones drawn are due, as is needed when
    // the map's contents are gone.
    reuse.forget();
    EXPECT_TRUE(reuse.redraw_due(in));
}

TEST_F(NativeShadowPass, TheCameraBlockCarriesTheMapsTexelAndALightMatrixOverTheScene) {
    NativeRenderer* r = open(config(true, 4096));
    ASSERT_NE(r, nullptr);
    add_boxes({{2, 1, 0}});
    ASSERT_TRUE(r->render());
    const CameraUniform u = last_uniform();
    // The first figure switches shadows on and the second is the width of one texel, 1 / 4096 of
    // the map.
    EXPECT_EQ(u.shadow, (Vec4{1.0f, 1.0f / 4096.0f, 0.0008f, 0.9f}));
    // Every corner of the scene box lands inside the light's clip volume.
    const auto& m = u.shadow_view_proj;
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of the number pick the upper or lower side on x, y and z of the box that runs
        // from (2, 1, 0) to (3, 2, 1).
        const float p[3] = {corner & 1 ? 3.0f : 2.0f, corner & 2 ? 2.0f : 1.0f,
                            corner & 4 ? 1.0f : 0.0f};
        float clip[4];
        for (int row = 0; row < 4; ++row)
            clip[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
        // A positive w has to be certain before the divisions below; a negative one would flip the
        // signs and a zero would give no usable quotient.
        ASSERT_GT(clip[3], 0.0f);
        EXPECT_LE(std::abs(clip[0] / clip[3]), 1.0f) << corner;
        EXPECT_LE(std::abs(clip[1] / clip[3]), 1.0f) << corner;
        EXPECT_GE(clip[2] / clip[3], 0.0f) << corner;
        EXPECT_LE(clip[2] / clip[3], 1.0f) << corner;
    }
}

TEST_F(NativeShadowPass, TheShadowCommandRemakesTheMapAndTheGroupsThatBindIt) {
    NativeRenderer* r = open(config(true, 2048));
    ASSERT_NE(r, nullptr);
    add_boxes({{0, 0, 0}});
    // The id is copied because the lookup by label finds the newest map, which is another one
    // after the next command.
    const std::uint32_t first_id = live_shadow_map()->id;

    dispatch::handle_command(*r, command::Shadows{false, 2048});
    EXPECT_FALSE(r->shadows_on());
    // Off still leaves a map of one texel, so the camera bind group has a view to bind at its
    // shadow entry.
    EXPECT_EQ(r->shadow_map_size(), 1u);
    const auto* off = live_shadow_map();
    EXPECT_EQ(off->desc.size, (gpu::Extent3d{1, 1, 1}));
    EXPECT_EQ(bound_shadow_view(), view_of(*off));
    for (const auto& v : journal().views) {
        // The views of the replaced map have to be released too, or the large texture would stay
        // referenced after the switch.
        if (v.desc.texture.id == first_id) {
            EXPECT_TRUE(v.destroyed) << "the 2048 map's view";
        }
    }
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(pass_of(journal(), SHADOW_PASS).begin);
    EXPECT_EQ(last_uniform().shadow[0], 0.0f);

    dispatch::handle_command(*r, command::Shadows{true, 4096});
    EXPECT_TRUE(r->shadows_on());
    EXPECT_EQ(r->shadow_map_size(), 4096u);
    EXPECT_EQ(live_shadow_map()->desc.size, (gpu::Extent3d{4096, 4096, 1}));
    const gpu::TextureView on = view_of(*live_shadow_map());
    ASSERT_TRUE(r->render());
    const Pass shadow = pass_of(journal(), SHADOW_PASS);
    ASSERT_TRUE(shadow.begin);
    // The pass draws into the new map, and the next check finds the same view in the camera group.
    // Were one of the two still on the old map, the frame would sample something that was not
    // drawn.
    EXPECT_EQ(shadow.begin->desc.depth_stencil_attachment->view, on);
    EXPECT_EQ(bound_shadow_view(), on);
    EXPECT_EQ(last_uniform().shadow[1], 1.0f / 4096.0f);

    // The same values again change nothing.
    const std::size_t maps = journal().textures.size();
    // Counting the textures shows that a repeated setting makes no new map, which would otherwise
    // cost an allocation and a redraw.
    dispatch::handle_command(*r, command::Shadows{true, 4096});
    EXPECT_EQ(journal().textures.size(), maps);
}

TEST_F(NativeShadowPass, AMapTheDeviceRefusesLeavesTheCurrentOne) {
    for (const gpu::testing::Fault fault :
         {gpu::testing::Fault::validation, gpu::testing::Fault::out_of_memory}) {
        NativeRenderer* r = open(config(true, 2048));
        ASSERT_NE(r, nullptr);
        add_boxes({{0, 0, 0}});
        // Kept from before the attempt, so the checks below compare with the view that was in use
        // and not with whatever the attempt left in the journal.
        const gpu::TextureView kept = view_of(*live_shadow_map());
        const std::string log = logged([&] {
            // Injected right before the call, so the making of the new map is what meets the fault
            // and not the opening of the renderer.
            gpu::testing::inject_fault(r->device(), fault);
            r->recreate_shadow_map(4096);
        });
        EXPECT_NE(log.find("native shadow map of 4096 x 4096 could not be made: "),
                  std::string::npos)
            << log;
        EXPECT_TRUE(r->shadows_on());
        // Size, bound view and texel width must all stay with the old map. Taking over 4096 while
        // the 2048 map is still bound would give the shader a texel half as wide as the real one.
        EXPECT_EQ(r->shadow_map_size(), 2048u);
        EXPECT_EQ(bound_shadow_view(), kept);
        ASSERT_TRUE(r->render());
        const Pass shadow = pass_of(journal(), SHADOW_PASS);
        ASSERT_TRUE(shadow.begin);
        EXPECT_EQ(shadow.begin->desc.depth_stencil_attachment->view, kept);
        EXPECT_EQ(last_uniform().shadow[1], 1.0f / 2048.0f);
        // Each fault gets a renderer and device of its own, so nothing from the first failure
        // carries over into the second round.
        renderer_.reset();
    }
}

} // namespace
} // namespace quovix::native_renderer
