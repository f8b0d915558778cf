// The session a renderer hands to the next one across a device loss: export copies and leaves
// the renderer as it was, take moves the lists and the grids out, import restores everything
// into a freshly built renderer; the grid models are shared, never copied, and released with
// the last record that holds them. Renderers on the recording fake GPU.
#include "viewer/native_renderer/overlays/grid_overlay.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/session.hpp"
#include "viewer/native_renderer/tools/tools.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

using device::Session;

// On failure this records a non-fatal error and returns null, because a fatal gtest assertion
// cannot be used in a function that returns a value. Callers therefore check the pointer with
// ASSERT_TRUE before using it.
std::unique_ptr<NativeRenderer> open_renderer() {
    CreateOptions options;
    auto made =
        test_support::open_fake_renderer(test_support::window_layout(320, 240), std::move(options));
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
}

// The returned pointer is the only owner, so the use_count checks below start from one. The
// element type becomes const on return, which keeps the shared model unchanged by its later
// holders.
std::shared_ptr<const ModelGrids> some_grids(std::string path) {
    auto grids = std::make_shared<ModelGrids>();
    grids->path = std::move(path);
    grids->revision = 3;
    return grids;
}

// A renderer with every carried field away from its construction default.
void set_up_view(NativeRenderer& r, const std::shared_ptr<const ModelGrids>& grids) {
    // Writes go straight into the live fields. The shared grids gain exactly one lasting owner
    // here, the entry in `f.grids`; the temporaries of the braced list are gone when that
    // statement ends.
    RendererFields& f = r.fields();
    f.clash_markers = {{1, 2, 3}, {4, 5, 6}};
    f.labels = {LabelSpec{.model = 1, .express_id = 221, .text = "North wall"}};
    f.label_text_color = 0x112233ff;
    f.label_background = 0xffffff80;
    f.focus_pivot = device::SessionPoint{0.5f, 1.5f, 2.5f};
    f.dark_theme = false;
    f.grids = {{1, grids}};
    f.grid_options = {"1:A", "1:B"};
    r.apply_section(AnchoredPlane{.normal = {0, 0, 1}, .point = {0, 0, 1.5f}, .caps = true});
    r.handle_tool(0, tools::MODE_SECTION_PICK);
    camera::Camera& c = r.camera_state();
    c.yaw = 1.25f;
    c.pitch = -0.5f;
    c.distance = 42.0f;
    c.target = {3, 4, 5};
    r.set_camera_placed(true);
    // The adjacent raw literals join into a single JSON text: one enabled pen markup holding one
    // line item, which the import test later looks up by its colour.
    r.apply_markup(nlohmann::json::parse(
        R"({"enabled": true, "tool": "pen", "items": [{"id": "a", "kind": "line",)"
        R"( "color": "#112233", "size": "s", "pts": [{"x": 0, "y": 0, "z": 0},)"
        R"( {"x": 1, "y": 0, "z": 0}], "normal": {"x": 0, "y": 1, "z": 0}}]})"));
}

TEST(NativeSession, ExportCopiesEverythingAndLeavesTheRendererAsItWas) {
    auto r = open_renderer();
    ASSERT_TRUE(r);
    const auto grids = some_grids("house.ifc");
    set_up_view(*r, grids);
    // Holds values, not references, so that the comparisons after the export are against the state
    // before it. Copying the grid map adds one owner to the grids.
    struct Before {
        std::vector<device::SessionPoint> clash_markers;
        std::vector<LabelSpec> labels;
        std::optional<device::SessionPoint> focus_pivot;
        std::map<std::uint32_t, std::shared_ptr<const ModelGrids>> grids;
        std::set<std::string> grid_options;
    };
    // `f` refers to the live fields and would follow any change the export made, so `before`
    // copies out of it first.
    const RendererFields& f = r->fields();
    const Before before{f.clash_markers, f.labels, f.focus_pivot, f.grids, f.grid_options};

    const Session s = r->export_session();
    EXPECT_EQ(s.clash_markers, before.clash_markers);
    EXPECT_EQ(s.labels, before.labels);
    EXPECT_EQ(s.label_style.text_color, 0x112233ffu);
    EXPECT_EQ(s.label_style.background, 0xffffff80u);
    EXPECT_EQ(s.focus_pivot, before.focus_pivot);
    EXPECT_FALSE(s.dark_theme);
    EXPECT_EQ(s.section, r->section_state());
    ASSERT_TRUE(s.section.anchor);
    EXPECT_EQ(s.tool, tools::MODE_SECTION_PICK);
    ASSERT_TRUE(s.camera.view);
    // Exact float comparison is sound here: 1.25 has an exact binary form and the value is
    // expected to be carried over without arithmetic.
    EXPECT_EQ(s.camera.view->yaw, 1.25f);
    EXPECT_EQ(s.camera.view->target, (Vec3{3, 4, 5}));
    EXPECT_TRUE(s.camera.placed);
    // The grids are shared, not copied: the renderer, `before`, the record and this test.
    EXPECT_EQ(s.grids.models.at(1), grids);
    // A deep copy in the export would leave the count at 3 and also fail the pointer comparison
    // above.
    EXPECT_EQ(grids.use_count(), 4);
    EXPECT_EQ(s.grids.visible, before.grid_options);

    // The renderer still holds its labels, markers and grids.
    EXPECT_EQ(r->fields().labels, before.labels);
    EXPECT_EQ(r->fields().clash_markers, before.clash_markers);
    EXPECT_EQ(r->fields().grids, before.grids);
    EXPECT_EQ(r->fields().grid_options, before.grid_options);
}

TEST(NativeSession, TakeMovesTheListsAndTheGridsOut) {
    auto r = open_renderer();
    ASSERT_TRUE(r);
    const auto grids = some_grids("house.ifc");
    set_up_view(*r, grids);
    // This has to come before the take, which empties the lists. The copy then serves as the
    // expected value for the taken record, and is one more owner in the count below.
    const Session copied = r->export_session();

    const Session taken = r->take_session();
    EXPECT_EQ(taken, copied);
    EXPECT_TRUE(r->fields().labels.empty());
    EXPECT_TRUE(r->fields().clash_markers.empty());
    EXPECT_TRUE(r->fields().grids.empty());
    EXPECT_TRUE(r->fields().grid_options.empty());
    // Moved, so only `copied`, `taken` and this test hold the grids now.
    EXPECT_EQ(grids.use_count(), 3);
    // What is not moved stays with the renderer.
    EXPECT_EQ(r->section_state(), copied.section);
    EXPECT_EQ(r->tool_state(), tools::MODE_SECTION_PICK);
}

TEST(NativeSession, ImportGivesANewRendererTheLostOnesView) {
    const auto grids = some_grids("house.ifc");
    Session s;
    {
        // The first renderer is destroyed at the end of this block, before the next one is opened,
        // so whatever the import restores must be held by the record itself.
        auto lost = open_renderer();
        ASSERT_TRUE(lost);
        set_up_view(*lost, grids);
        s = lost->take_session();
    }
    // A measurement in progress and BCF lines have no setter of their own: they come in by
    // import.
    s.measure.state.kind = native_measure::Kind{native_measure::Kind::plane};
    s.measure.state.points = {{0, 0, 0}, {1, 0, 0}};
    s.measure.state.plane_normal = native_measure::Vec3{0, 0, 1};
    s.measure.state.drawings = {native_measure::Drawing{.lines = {{{{0, 0, 0}, {0, 0, 2}}}}}};
    s.measure.sources = {.kept = {{1}}, .in_progress = {1}};
    s.bcf_lines = {{0, 0, 0}, {0, 0, 3}};

    auto fresh = open_renderer();
    ASSERT_TRUE(fresh);
    // The fresh renderer's own state must differ from the record in these parts; otherwise an
    // import that did nothing could still pass the checks below.
    const Session defaults = fresh->export_session();
    ASSERT_NE(defaults.camera, s.camera);
    ASSERT_NE(defaults.section, s.section);
    ASSERT_NE(defaults.tool, s.tool);
    ASSERT_NE(defaults.markup, s.markup);

    // The import returns the restored tool mode as well as setting it, so both the result and the
    // state are checked.
    EXPECT_EQ(fresh->import_session(s), tools::MODE_SECTION_PICK);
    EXPECT_EQ(fresh->tool_state(), tools::MODE_SECTION_PICK);
    EXPECT_EQ(fresh->section_state(), s.section);
    EXPECT_EQ(fresh->camera_state().yaw, 1.25f);
    EXPECT_EQ(fresh->camera_state().distance, 42.0f);
    EXPECT_TRUE(fresh->camera_placed());
    EXPECT_FALSE(fresh->fields().dark_theme);
    EXPECT_EQ(fresh->fields().focus_pivot, s.focus_pivot);
    EXPECT_EQ(fresh->fields().label_background, 0xffffff80u);
    EXPECT_TRUE(fresh->fields().grid_overlay_dirty);
    EXPECT_EQ(fresh->fields().grids.at(1), grids);
    EXPECT_TRUE(fresh->markup_active());
    ASSERT_EQ(fresh->markup().document.items.size(), 1u);
    EXPECT_EQ(fresh->markup().document.items[0].color_text, "#112233");
    // The drawn copy of the measured points is the carried state's.
    EXPECT_EQ(fresh->measure_state(), s.measure.state);
    EXPECT_EQ(std::vector<device::SessionPoint>(fresh->measured_points().begin(),
                                                fresh->measured_points().end()),
              s.measure.state.points);
    // Everything round-trips, the two lists without setters included.
    EXPECT_EQ(fresh->export_session(), s);
}

TEST(NativeSession, AnEmptyRecordLeavesTheNewRendererEmptyAndStillMarksTheGrids) {
    auto lost = open_renderer();
    ASSERT_TRUE(lost);
    const Session s = lost->take_session();
    EXPECT_TRUE(s.labels.empty());
    EXPECT_TRUE(s.clash_markers.empty());
    EXPECT_TRUE(s.bcf_lines.empty());
    EXPECT_TRUE(s.measure.state.points.empty());
    EXPECT_TRUE(s.measure.state.drawings.empty());
    EXPECT_TRUE(s.grids.models.empty());

    auto fresh = open_renderer();
    ASSERT_TRUE(fresh);
    // The flag must start out false, so that finding it true afterwards shows the import set it,
    // even with no grids to bring in.
    ASSERT_FALSE(fresh->fields().grid_overlay_dirty);
    fresh->import_session(s);
    EXPECT_TRUE(fresh->fields().grid_overlay_dirty);
    EXPECT_TRUE(fresh->fields().labels.empty());
    EXPECT_TRUE(fresh->fields().grids.empty());
    EXPECT_TRUE(fresh->measured_points().empty());
}

TEST(NativeSession, ALaterRecordReplacesTheFirstAndReleasesItsGrids) {
    // A weak pointer watches the first grids without owning them, so it does not keep them alive
    // itself.
    std::weak_ptr<const ModelGrids> first_grids;
    {
        // SESSION outlives a single test, so it is emptied first. The inner block releases the
        // mutex before the loop locks it again.
        std::lock_guard lock(SESSION.mutex);
        SESSION.session.reset();
    }
    for (int loss = 0; loss < 2; ++loss) {
        auto r = open_renderer();
        ASSERT_TRUE(r);
        auto grids = some_grids("loss" + std::to_string(loss) + ".ifc");
        // This must run before the next statement moves `grids` away and leaves it null.
        if (loss == 0) first_grids = grids;
        r->fields().grids = {{1, std::move(grids)}};
        Session taken = r->take_session();
        // Declared last, the lock is released first when the pass ends, so the renderer is
        // destroyed without the mutex held.
        std::lock_guard lock(SESSION.mutex);
        // On the second pass the slot already holds the record with loss0.ifc; assigning over it
        // drops that record's grids.
        SESSION.session = std::move(taken);
    }
    // Expired means no owner is left: the take emptied the first renderer, and the second record
    // replaced the first.
    EXPECT_TRUE(first_grids.expired());
    {
        std::lock_guard lock(SESSION.mutex);
        ASSERT_TRUE(SESSION.session);
        EXPECT_EQ(SESSION.session->grids.models.at(1)->path, "loss1.ifc");
        // Leaves the shared slot empty for whatever test runs next in this process.
        SESSION.session.reset();
    }
}

} // namespace
} // namespace quovix::native_renderer
