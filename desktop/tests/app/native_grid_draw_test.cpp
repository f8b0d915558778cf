// The grid overlay in the renderer on the recording GPU fake: the grids and visible keys the
// dispatcher stores become one vertex buffer of unlit lines drawn in the main pass, rebuilt only
// when the theme, a model's placement, visibility or presence, the keys or the grids change;
// the labels reach the text overlays, the camera's scene bounds take the grid axes, a removed
// model's grids are kept, and the IPC command reaches its body.
#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"
#include "app/command_bodies/command_bodies.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/overlays/grid_overlay.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/frame/frame_overlays.hpp"
#include "viewer/native_renderer/tools/tools.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace cmd = ::quovix::gpu::cmd;
namespace mc = model_command;
using native_grids::Bucket;
using native_grids::LINE_BUFFER_LABEL;

constexpr std::string_view PATH = "/models/house.ifc";
constexpr native_grids::Point ORIGIN{100, 200, 10};
constexpr std::uint32_t MODEL = 3; // the registry's model index 2

// Two segments along x at y = 0 and y = 5 (model coordinates) and one label, under `key`.
Bucket axes(std::string key) {
    return {.key = std::move(key),
            .label = "Grid",
            .lines = {{100, 200, 10}, {110, 200, 10}, {100, 205, 10}, {110, 205, 10}},
            .labels = {{"A", {100, 200, 10}}}};
}

// The commands of the last frame, overlays included.
std::vector<cmd::Command> last_frame(const gpu::fake::Journal& journal) {
    std::vector<cmd::Command> out;
    if (journal.submissions.empty()) return out;
    for (const auto& buffer : journal.submissions.back())
        out.insert(out.end(), buffer.commands.begin(), buffer.commands.end());
    return out;
}

class GridDraw : public ::testing::Test {
protected:
    void SetUp() override {
        clear_federation_origin();
        load::restore_federation_origin(ORIGIN);
        panel_state::model_placement::testing::reset();
        RendererConfig config;
        config.dark_theme = true;
        config.unlit = true;
        CreateOptions options;
        options.config = config;
        auto made =
            test_support::open_fake_renderer(test_support::window_layout(300, 200), options);
        ASSERT_TRUE(made) << made.error();
        r_ = std::move(*made);
    }
    void TearDown() override {
        r_.reset();
        clear_federation_origin();
        panel_state::model_placement::testing::reset();
    }

    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(r_->device()); }

    // Begins a model under MODEL and gives it grids made for the revision it got.
    void hold_with_grids(std::vector<Bucket> buckets, std::uint32_t model = MODEL) {
        r_->handle_model_command(
            mc::Begin{.path = std::string(PATH), .epoch = QUEUE_EPOCH.load(), .model_id = model});
        const auto source = r_->model_source(model);
        ASSERT_TRUE(source);
        give_grids(model, source->revision, std::move(buckets));
    }
    void give_grids(std::uint32_t model, std::uint64_t revision, std::vector<Bucket> buckets) {
        auto grids = std::make_shared<const ModelGrids>(ModelGrids{
            .path = std::string(PATH), .buckets = std::move(buckets), .revision = revision});
        dispatch::handle_command(*r_, command::Grids{.model = model,
                                                     .path = std::string(PATH),
                                                     .revision = revision,
                                                     .grids = std::move(grids)});
    }
    void show(std::set<std::string> keys) {
        dispatch::handle_command(*r_, command::GridOptions{.visible = std::move(keys)});
    }

    // Every line buffer made so far, in order.
    std::vector<gpu::fake::Made<gpu::BufferDesc>> line_buffers() const {
        std::vector<gpu::fake::Made<gpu::BufferDesc>> out;
        for (const auto& b : journal().buffers)
            if (b.label() == LINE_BUFFER_LABEL) out.push_back(b);
        return out;
    }
    std::vector<vertex::SceneVertex> line_vertices(const gpu::fake::Made<gpu::BufferDesc>& b) {
        const auto bytes = gpu::fake::buffer_contents(r_->device(), gpu::Buffer{b.id});
        std::vector<vertex::SceneVertex> v(bytes.size() / sizeof(vertex::SceneVertex));
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(vertex::SceneVertex));
        return v;
    }
    // The draws of the last frame that read `buffer` as vertex buffer 0, each with the label of
    // the pipeline set before it.
    std::vector<std::pair<std::string, cmd::Draw>> draws_of(std::uint32_t buffer) const {
        std::vector<std::pair<std::string, cmd::Draw>> out;
        std::string pipeline;
        bool bound = false;
        for (const auto& c : last_frame(journal())) {
            if (const auto* p = std::get_if<cmd::SetRenderPipeline>(&c)) {
                for (const auto& made : journal().render_pipelines)
                    if (made.id == p->pipeline.id) pipeline = made.desc.label;
            } else if (const auto* v = std::get_if<cmd::SetVertexBuffer>(&c)) {
                if (v->slot == 0) bound = v->buffer.id == buffer;
            } else if (const auto* d = std::get_if<cmd::Draw>(&c)) {
                if (bound) out.emplace_back(pipeline, *d);
            }
        }
        return out;
    }

    std::unique_ptr<NativeRenderer> r_;
};

TEST_F(GridDraw, ShownLinesAreUploadedOnceAndDrawnUnlitWithTheOverlayLinePipeline) {
    hold_with_grids({axes("A"), axes("B")});
    show({"A"});
    ASSERT_TRUE(r_->render());
    ASSERT_TRUE(r_->render()); // nothing changed: no second build
    const auto buffers = line_buffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_FALSE(buffers[0].destroyed);
    EXPECT_TRUE(buffers[0].desc.usage.has(gpu::BufferUsage::vertex));

    // Bucket A alone, placed relative to the federation origin, in the dark line colour and
    // the unlit bit with no element.
    const std::array<std::uint8_t, 4> dark{235, 240, 247, 255};
    const std::vector<vertex::SceneVertex> want = {
        {{0, 0, 0}, dark, {}, 0x80000000u},
        {{10, 0, 0}, dark, {}, 0x80000000u},
        {{0, 5, 0}, dark, {}, 0x80000000u},
        {{10, 5, 0}, dark, {}, 0x80000000u},
    };
    EXPECT_EQ(line_vertices(buffers[0]), want);

    const auto draws = draws_of(buffers[0].id);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].first, "native renderer overlay pipeline");
    EXPECT_EQ(draws[0].second, (cmd::Draw{4, 1, 0, 0}));
    const auto* pipeline = journal().render_pipeline("native renderer overlay pipeline");
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->desc.primitive.topology, gpu::PrimitiveTopology::line_list);

    EXPECT_EQ(r_->update_grid_overlay(), nlohmann::json::parse(R"({"models": 1, "vertices": 4,
        "labels": 1, "selected": 1, "positions": [[0.0, 0.0, 0.0]]})"));
    EXPECT_EQ(line_buffers().size(), 1u) << "the inspection rebuilt nothing";
}

struct ChangeCase {
    const char* name;
    std::function<void(NativeRenderer&)> change;
    std::size_t vertices; // 0: no buffer after the change
    std::array<std::uint8_t, 4> color;
    std::array<float, 3> first;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class GridDrawChanges : public GridDraw, public ::testing::WithParamInterface<ChangeCase> {};

// Each change rebuilds the overlay without a new grid call: the old buffer is released and a new
// one made only when there are lines.
TEST_P(GridDrawChanges, RebuildTheOverlayAndReleaseTheOldBuffer) {
    hold_with_grids({axes("A"), axes("B")});
    show({"A"});
    ASSERT_TRUE(r_->render());
    ASSERT_EQ(line_buffers().size(), 1u);
    GetParam().change(*r_);
    ASSERT_TRUE(r_->render());
    const auto buffers = line_buffers();
    EXPECT_TRUE(buffers[0].destroyed);
    const nlohmann::json report = r_->update_grid_overlay();
    if (GetParam().vertices == 0) {
        EXPECT_EQ(buffers.size(), 1u);
        EXPECT_EQ(report["vertices"], 0);
        EXPECT_EQ(report["labels"], 0) << "the labels of the earlier build go too";
        EXPECT_TRUE(draws_of(buffers[0].id).empty());
        return;
    }
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_FALSE(buffers[1].destroyed);
    const auto v = line_vertices(buffers[1]);
    ASSERT_EQ(v.size(), GetParam().vertices);
    EXPECT_EQ(v[0].color, GetParam().color);
    EXPECT_EQ(v[0].position, GetParam().first);
    EXPECT_EQ(draws_of(buffers[1].id).size(), 1u);
}

const std::array<std::uint8_t, 4> DARK{235, 240, 247, 255};
INSTANTIATE_TEST_SUITE_P(
    Inputs, GridDrawChanges,
    ::testing::Values(
        ChangeCase{"LightTheme",
                   [](NativeRenderer& r) { r.fields().dark_theme = false; },
                   4,
                   {31, 41, 56, 255},
                   {0, 0, 0}},
        ChangeCase{"Placement",
                   [](NativeRenderer&) {
                       panel_state::ModelRecord record;
                       record.id = "m";
                       record.model_index = MODEL - 1;
                       ASSERT_TRUE(panel_state::model_placement::reconcile(
                           {record}, nlohmann::json::parse(R"({"m": [1, 2, 3, 0, 0, 0, 2]})")));
                   },
                   4,
                   DARK,
                   {2, 4, 6}},
        ChangeCase{"MoreKeys",
                   [](NativeRenderer& r) {
                       dispatch::handle_command(r, command::GridOptions{.visible = {"A", "B"}});
                   },
                   8,
                   DARK,
                   {0, 0, 0}},
        ChangeCase{"Hidden",
                   [](NativeRenderer& r) {
                       r.handle_model_command(mc::Visible{.model_id = MODEL, .visible = false});
                   },
                   0,
                   DARK,
                   {}},
        ChangeCase{"NoKeys",
                   [](NativeRenderer& r) {
                       dispatch::handle_command(r, command::GridOptions{.visible = {}});
                   },
                   0,
                   DARK,
                   {}},
        ChangeCase{"Removed",
                   [](NativeRenderer& r) { r.handle_model_command(mc::Remove{.model_id = MODEL}); },
                   0,
                   DARK,
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GridDraw, WithoutAFederationOriginNothingIsDrawnThoughTheGridsAreKept) {
    clear_federation_origin();
    hold_with_grids({axes("A")});
    show({"A"});
    ASSERT_TRUE(r_->render());
    EXPECT_TRUE(line_buffers().empty());
    EXPECT_EQ(r_->update_grid_overlay(), nlohmann::json::parse(R"({"models": 1, "vertices": 0,
        "labels": 0, "selected": 1, "positions": []})"));
    // The origin a load sets later counts at the next frame.
    load::restore_federation_origin(ORIGIN);
    ASSERT_TRUE(r_->render());
    EXPECT_EQ(line_buffers().size(), 1u);
}

// A removed model's grids stay, drawn by no frame while no model matches them; the same file
// loaded again is a new revision, whose own grids then draw.
TEST_F(GridDraw, ARemovedModelKeepsItsGridsUndrawnUntilGridsOfItsNewCopyCome) {
    hold_with_grids({axes("A")});
    show({"A"});
    ASSERT_TRUE(r_->render());
    r_->handle_model_command(mc::Remove{.model_id = MODEL});
    EXPECT_EQ(r_->fields().grids.count(MODEL), 1u);
    ASSERT_TRUE(r_->render());
    EXPECT_EQ(r_->update_grid_overlay()["vertices"], 0);

    r_->handle_model_command(
        mc::Begin{.path = std::string(PATH), .epoch = QUEUE_EPOCH.load(), .model_id = MODEL});
    ASSERT_TRUE(r_->render());
    EXPECT_EQ(r_->update_grid_overlay()["vertices"], 0) << "grids of the removed copy";
    give_grids(MODEL, r_->model_source(MODEL)->revision, {axes("A")});
    ASSERT_TRUE(r_->render());
    const nlohmann::json report = r_->update_grid_overlay();
    EXPECT_EQ(report["models"], 1);
    EXPECT_EQ(report["vertices"], 4);
}

TEST_F(GridDraw, LabelsReachTheTextOverlaysAndTheAxesWidenTheCameraBounds) {
    hold_with_grids({axes("A")});
    show({"A"});
    // The model's own geometry: a unit box at the origin.
    (void)r_->extend_bounds(MODEL, {0, 0, 0}, {1, 1, 1});
    ASSERT_TRUE(r_->render());
    const frame::OverlayInputs in =
        r_->overlay_inputs([](const native_text::TextItem&) { return native_labels::Rect{}; });
    ASSERT_EQ(in.grid_labels.size(), 1u);
    EXPECT_EQ(in.grid_labels[0].text, "A");
    EXPECT_EQ(in.grid_labels[0].at, (frame::Point3{0, 0, 0}));

    const auto& bounds = r_->camera_state().scene_bounds;
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->min, (Vec3{0, 0, 0}));
    EXPECT_EQ(bounds->max, (Vec3{10, 5, 1}));
    // A camera pose carries no bounds; the next frame puts the grids' back.
    r_->camera_state().scene_bounds.reset();
    ASSERT_TRUE(r_->render());
    ASSERT_TRUE(r_->camera_state().scene_bounds);
    EXPECT_EQ(r_->camera_state().scene_bounds->max, (Vec3{10, 5, 1}));

    // Hidden, the model's grids leave the bounds to the model.
    r_->handle_model_command(mc::Visible{.model_id = MODEL, .visible = false});
    ASSERT_TRUE(r_->render());
    EXPECT_EQ(r_->camera_state().scene_bounds->max, (Vec3{1, 1, 1}));
}

// The program's command table gives the grid call its body: a model the hub does not hold is
// the body's answer, not the stand-in's.
TEST(GridCommandWiring, TheProgramRegistersTheGridCallsBody) {
    shell::TestShell shell;
    shell.install_main_poster();
    ipc::Dispatcher dispatcher;
    startup::register_command_bodies(dispatcher, shell.app(), {false, {"quovix-desktop"}});
    shell.app().set_ipc_handler(
        [&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    const nlohmann::json args = {{"model", MODEL},
                                 {"path", PATH},
                                 {"scene", 1},
                                 {"revision", 1},
                                 {"buckets", nlohmann::json::array()}};
    auto c = shell.invoke_as({"native-left", "native-renderer", "quovix", true}, "native_grids_set",
                             ipc::JsonText{args.dump()});
    ASSERT_TRUE(shell.run_until([&] { return c->answered; }));
    ASSERT_EQ(c->reply.kind, ipc::Reply::Kind::error);
    EXPECT_EQ(nlohmann::json::parse(c->reply.text).get<std::string>(),
              native_grids::GRID_MODEL_GONE);
}

// The measure tool's axis kind: after a first point, a click near a shown grid axis measures to
// it, and only near enough.
class GridAxisMeasure : public GridDraw {
protected:
    void SetUp() override {
        GridDraw::SetUp();
        if (HasFatalFailure()) return;
        hold_with_grids({axes("A")});
        show({"A"});
        // Straight down on the axes: (0, 0, 0)-(10, 0, 0) and (0, 5, 0)-(10, 5, 0) here.
        camera::Camera& cam = r_->camera_state();
        cam.orthographic = false;
        cam.target = {5.0f, 2.5f, 0.0f};
        cam.yaw = -std::numbers::pi_v<float> / 2;
        cam.pitch = 1.2f;
        cam.distance = 20.0f;
        r_->with_measurement([](tools::Measurement& m) {
            m.set_kind(native_measure::Kind::axis);
            (void)m.click({5.0f, 2.0f, 0.0f}, {0, 0, 1}, std::nullopt, {});
        });
        ASSERT_EQ(r_->measured_points().size(), 1u);
    }
    // The window pixel `pixels` away from the middle of the axis at y = 0, across it towards
    // the other axis.
    camera::Click beside_axis(float pixels) const {
        const layout::Layout& l = r_->layout();
        const Mat4 vp = r_->camera_state().view_projection(float(l.viewport_width) /
                                                          float(l.viewport_height()));
        const auto a = frame::project(vp, {0.0f, 0.0f, 0.0f}, l);
        const auto b = frame::project(vp, {10.0f, 0.0f, 0.0f}, l);
        const auto m = frame::project(vp, {5.0f, 0.0f, 0.0f}, l);
        EXPECT_TRUE(a && b && m);
        if (!a || !b || !m) return {};
        const float dx = (*b)[0] - (*a)[0], dy = (*b)[1] - (*a)[1];
        const float len = std::hypot(dx, dy);
        float nx = -dy / len, ny = dx / len;
        if (ny > 0) nx = -nx, ny = -ny; // upwards on screen: towards y = 5 in this view
        return {std::uint32_t(std::lround((*m)[0] + nx * pixels)),
                std::uint32_t(std::lround((*m)[1] + ny * pixels))};
    }
    std::size_t measurements() {
        return (*r_->inspect_tools())["measurements"].get<std::size_t>();
    }
};

TEST_F(GridAxisMeasure, AClickWithinTwelvePixelsOfAnAxisMeasuresToIt) {
    struct Case {
        float pixels;
        bool taken;
    };
    for (const Case c : {Case{11.0f, true}, Case{13.0f, false}, Case{0.0f, true}}) {
        SCOPED_TRACE(c.pixels);
        const std::size_t before = measurements();
        r_->measure_click(beside_axis(c.pixels));
        EXPECT_EQ(measurements(), before + (c.taken ? 1 : 0));
        if (c.taken) {
            // The next measurement starts again from one point.
            r_->with_measurement([](tools::Measurement& m) {
                (void)m.click({5.0f, 2.0f, 0.0f}, {0, 0, 1}, std::nullopt, {});
            });
        }
    }
}

TEST_F(GridAxisMeasure, WithoutAFederationOriginNothingIsMeasured) {
    clear_federation_origin();
    r_->measure_click(beside_axis(0.0f));
    EXPECT_EQ(measurements(), 0u);
    EXPECT_EQ(r_->measured_points().size(), 1u) << "the first point stays";
}

} // namespace
} // namespace quovix::native_renderer
