// The renderer's side of the measurement tool: a click in measure mode, the event, the element
// triangles and fastener centres it needs, and the segments and labels drawn each frame.
#include "viewer/native_renderer/frame/frame_overlays.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/overlays/grid_overlay.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/tools/measure_event.hpp"
#include "viewer/native_renderer/tools/measurement.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

namespace quovix::native_renderer {
namespace {

// The process-wide count of the measured points, and their distance when there are two.
void count_measured_points(std::span<const overlay_lines::Point> points) {
    MEASURE_POINTS.store(points.size());
    // The stored distance changes only with exactly two points. At any other count the previous
    // value stays, so it describes the current points only while the count is 2.
    if (points.size() != 2) return;
    const Vec3& a = points[0];
    const Vec3& b = points[1];
    const float dx = b[0] - a[0];
    const float dy = b[1] - a[1];
    const float dz = b[2] - a[2];
    MEASURE_DISTANCE_BITS.store(
        std::bit_cast<std::uint32_t>(std::sqrt(dx * dx + dy * dy + dz * dz)));
}

// Lets the measurement tool ask the renderer for what it needs without knowing the renderer
// itself. It holds only a reference, so it must not outlive the renderer; the code here creates it
// on the stack for a single call.
class RendererMeasureServices final : public tools::MeasureServices {
public:
    explicit RendererMeasureServices(NativeRenderer& r) : r_(r) {}
    std::vector<native_measure::Triangle> element_triangles(std::uint32_t slot) override {
        return r_.measure_triangles(slot);
    }
    std::uint32_t model_of(std::uint32_t slot) override { return r_.model_of_slot(slot); }
    tools::ModelIds selection_models() override {
        tools::ModelIds out;
        for (const Slot slot : r_.fields().selection) out.push_back(r_.model_of_slot(slot));
        out.push_back(r_.model_of_slot(r_.primary_selection()));
        // Sorting comes first because std::unique removes only neighbouring repeats. Models 3, 0,
        // 1, 3 become 0, 1, 3, 3, then 0, 1, 3, and lose the 0 that stands for no model.
        std::ranges::sort(out);
        out.erase(std::unique(out.begin(), out.end()), out.end());
        std::erase(out, 0u);
        return out;
    }
    void capture_bolt_selection() override { r_.capture_bolt_selection(); }
    void emit() override { r_.emit_measure(); }

private:
    NativeRenderer& r_;
};

} // namespace

// The tool and its services are built anew for each call over the renderer's own members, so
// changes made through the tool stay in the renderer. Both end when this returns: `use` must not
// keep the reference.
void NativeRenderer::with_measurement(FunctionRef<void(tools::Measurement&)> use) {
    RendererMeasureServices services(*this);
    tools::MeasurementTool tool(measure_, measured_points_, measure_sources_, services);
    use(tool);
}

// Slot 0 and a renderer without an index both give 0, the id that the measurement sources ignore.
std::uint32_t NativeRenderer::model_of_slot(Slot slot) const {
    if (slot == 0 || !index_) return 0;
    return index_->read()->entity(slot).model;
}

// State, sources and the copied points are emptied together, since each describes the same
// measurement. The event goes last because it reads these members.
void NativeRenderer::clear_measurements() {
    measure_.clear();
    measure_sources_.clear();
    measured_points_.clear();
    forget_measure_hover();
    fields_.redraw_requested = true;
    emit_measure();
}

void NativeRenderer::forget_measurements_on(std::uint32_t model) {
    // False means that nothing rested on the model, so neither a redraw nor an event is needed.
    // Otherwise the measurement in progress may have been reset, and the copied points are taken
    // again from the state before the event reads them.
    if (!measure_sources_.forget_model(measure_, model)) return;
    measured_points_.assign(measure_.points.begin(), measure_.points.end());
    fields_.redraw_requested = true;
    emit_measure();
}

// Compares in screen pixels, so an axis is equally easy to hit at any depth, but returns the ends
// in scene space for measuring. Among all axes within reach the nearest wins; at equal distance
// the first one found stays.
std::optional<native_measure::MeasureEdge> NativeRenderer::grid_axis_at(float x, float y) {
    // Grids are placed in the federation frame: without its origin there are none to take.
    const auto origin = federation_origin();
    if (!origin) return std::nullopt;
    const native_grids::Point from{(*origin)[0], (*origin)[1], (*origin)[2]};
    const float aspect = float(layout_.viewport_width) / float(layout_.viewport_height());
    const Mat4 vp = camera_.view_projection(aspect);
    // The reach follows the window's scale: 12 pixels at scale 1 are 18 at scale 1.5.
    const float reach = tools::EDGE_PIXELS * layout_.scale;
    std::optional<native_measure::MeasureEdge> best;
    float best_distance = 0.0f;
    // The axes as the overlay places them (its vertices live on the GPU only): every shown
    // bucket of a model held at the grids' own path and revision.
    for (const auto& [model, grids] : fields_.grids) {
        const auto held = models_.find(model);
        if (!grids || held == models_.end() || held->second.path != grids->path ||
            held->second.revision != grids->revision)
            continue;
        const native_grids::Matrix placement = native_grids::placement_matrix_for(model);
        for (const native_grids::Bucket& bucket : grids->buckets) {
            if (!fields_.grid_options.contains(bucket.key)) continue;
            // Two successive points make one line; the bound `i + 1` leaves out a last point
            // without a partner.
            for (std::size_t i = 0; i + 1 < bucket.lines.size(); i += 2) {
                const Vec3 a = native_grids::local_position(bucket.lines[i], placement, from);
                const Vec3 b = native_grids::local_position(bucket.lines[i + 1], placement, from);
                const auto pa = frame::project(vp, a, layout_);
                const auto pb = frame::project(vp, b, layout_);
                if (!pa || !pb) continue;
                const float dx = (*pb)[0] - (*pa)[0], dy = (*pb)[1] - (*pa)[1];
                const float l2 = dx * dx + dy * dy;
                // An axis seen end-on shrinks to a point on the screen; skipping it also avoids
                // dividing by a length of zero.
                if (l2 < 1e-6f) continue;
                // Nearest point of the drawn segment to the click. For ends (100,100) and
                // (300,100) and a click at (150,110), s is 50 * 200 / 40000 = 0.25, the nearest
                // point is (150,100) and d is 10, within a reach of 12.
                const float s =
                    std::clamp(((x - (*pa)[0]) * dx + (y - (*pa)[1]) * dy) / l2, 0.0f, 1.0f);
                const float d = std::hypot(x - ((*pa)[0] + s * dx), y - ((*pa)[1] + s * dy));
                // `!best` is needed because best_distance starts at 0, which would otherwise turn
                // down nearly every first candidate.
                if (d <= reach && (!best || d < best_distance)) {
                    best = native_measure::MeasureEdge{a, b};
                    best_distance = d;
                }
            }
        }
    }
    return best;
}

// Handles one click by the kind of measurement: an axis kind that already has a point looks for a
// grid axis, a bolt kind without fastener centres may first select, and everything else goes to
// the tool with the snapped point. Each path ends with an event, even when the click hit nothing.
void NativeRenderer::measure_click(const camera::Click& click) {
    const native_measure::Kind kind = measure_.kind;
    RendererMeasureServices services(*this);
    tools::MeasurementTool tool(measure_, measured_points_, measure_sources_, services);
    // The first click of an axis measurement falls through to the surface path below. The grid
    // axis is passed with model 0, as it is not a pick on a model's surface.
    if (kind.value == native_measure::Kind::axis && !measure_.points.empty()) {
        // The second point of an axis measurement is a grid axis, not a surface.
        if (const auto axis = grid_axis_at(float(click.x), float(click.y)))
            if (tool.click_on(0, axis->a, {}, axis, {})) fields_.redraw_requested = true;
        count_measured_points(measured_points_);
        emit_measure();
        return;
    }
    // The snapped point under the click; the measuring state decides what it makes of it.
    const std::optional<picking::SnapHit> snap = snap_at(float(click.x), float(click.y));
    if (snap) {
        const Slot slot = snap->hit.slot;
        if (kind.value == native_measure::Kind::bolt && measure_.bolt_centers.empty() &&
            !is_bolt(slot)) {
            // A plate before any fastener: the click selects it and takes the fasteners of the
            // selection; the next click on the plate measures.
            apply_selection(slot, true, false);
            // Must follow apply_selection, because it reads the selection. When it finds no
            // fasteners the centres stay empty, and the next click on a plate comes through this
            // branch again.
            capture_bolt_selection();
            emit_measure();
            return;
        }
        // Collecting an element's triangles searches the scene, so it is done just for the two
        // kinds named here; the others pass an empty list.
        std::vector<native_measure::Triangle> triangles;
        if (kind.value == native_measure::Kind::bolt || kind.value == native_measure::Kind::face)
            triangles = measure_triangles(slot);
        // Under an orthographic camera the size of a pixel does not depend on how deep the hit
        // lies, so the camera's distance stands in for the depth of the hit.
        const float depth = camera_.orthographic ? camera_.distance : snap->hit.t;
        const float tolerance =
            tools::edge_tolerance(camera_.fov_y, depth, layout_.viewport_height());
        if (tool.click_on(model_of_slot(slot), snap->point, snap->hit.normal,
                          tools::edge_under(*snap, tolerance), triangles))
            fields_.redraw_requested = true;
    }
    count_measured_points(measured_points_);
    emit_measure();
}

// Builds the whole payload here and posts it as text, so the task on the main loop reads none of
// the renderer's state, which may have changed by then. Without an app there is nobody to tell.
void NativeRenderer::emit_measure() {
    if (!app_) return;
    tools::MeasureEventState state;
    state.nav_mode = tools_.mode();
    state.points = measured_points_;
    state.kind = measure_.kind;
    state.complete = measure_.drawings.size();
    state.hover = hover_snap_.kind;
    const nlohmann::ordered_json payload = tools::measure_event(state);
    // The viewer window's web views hear it on the main loop; an emit error is ignored.
    shell::App* app = app_;
    runtime::post_main([app, text = payload.dump()] {
        for (const std::string& label : app->webview_labels()) {
            // The view is looked up by label when the task runs, and the null check covers a label
            // that no longer leads to a view.
            auto view = app->webview(label);
            if (view && view->window_label() == layout::VIEWER_WINDOW)
                view->emit(tools::MEASURE_EVENT, text);
        }
    });
}

// An element without recorded bounds is still searched: its box then comes from its instances
// alone.
std::vector<native_measure::Triangle> NativeRenderer::measure_triangles(Slot slot) const {
    std::optional<Bounds> box;
    if (const auto found = element_bounds_.find(slot); found != element_bounds_.end())
        box = Bounds{found->second.min, found->second.max};
    return tools::element_triangles(scene_geometry_, box, slot);
}

bool NativeRenderer::is_bolt(Slot slot) const {
    if (!index_) return false;
    return tools::is_fastener_type(index_->read()->type_name(slot));
}

// Replaces the fastener centres with those of the current selection; a selection without fasteners
// empties them. One slot can give several centres: a slot whose triangles form four separate
// solids adds four.
void NativeRenderer::capture_bolt_selection() {
    // The set keeps a primary element that is also in the selection from adding its centres twice.
    std::set<Slot> slots(fields_.selection.begin(), fields_.selection.end());
    if (primary_selection_ != 0) slots.insert(primary_selection_);
    std::vector<native_measure::Vec3> centres;
    for (const Slot slot : slots) {
        if (slot == 0 || !is_bolt(slot)) continue;
        const std::vector<native_measure::Vec3> found =
            native_measure::component_centers(measure_triangles(slot));
        if (!found.empty()) measure_sources_.pick(model_of_slot(slot));
        centres.insert(centres.end(), found.begin(), found.end());
    }
    measure_.bolt_centers = std::move(centres);
    // Must come after the centres are stored. With no points and no centres in the state, `follow`
    // would take the measurement as empty and forget the models just picked above.
    measure_sources_.follow(measure_);
}

namespace {

// The hover point the preview follows: only while measuring and something is hovered.
std::optional<native_measure::Vec3> preview_cursor(std::uint8_t mode,
                                                   const overlay_lines::HoverSnap& hover) {
    if (mode != tools::MODE_MEASURE || hover.kind == overlay_lines::NO_SNAP) return std::nullopt;
    return hover.position;
}

} // namespace

// Kept drawings show in every mode, the preview only while measuring. The preview is computed on
// each call from the hover point and is not stored.
std::vector<native_measure::Segment> NativeRenderer::measurement_segments() const {
    std::vector<native_measure::Segment> out;
    for (const native_measure::Drawing& d : measure_.drawings)
        out.insert(out.end(), d.lines.begin(), d.lines.end());
    if (tools_.mode() == tools::MODE_MEASURE) {
        const native_measure::Drawing preview =
            measure_.preview(preview_cursor(tools_.mode(), hover_snap_));
        out.insert(out.end(), preview.lines.begin(), preview.lines.end());
    }
    return out;
}

// Follows the same rule as the segments, so that lines and their labels appear and vanish
// together.
std::vector<frame::MeasurementText> NativeRenderer::measurement_texts() const {
    std::vector<frame::MeasurementText> out;
    const auto add = [&](const native_measure::Drawing& d) {
        for (const native_measure::DrawingLabel& label : d.labels)
            out.push_back({label.text, label.position});
    };
    for (const native_measure::Drawing& d : measure_.drawings) add(d);
    if (tools_.mode() == tools::MODE_MEASURE)
        add(measure_.preview(preview_cursor(tools_.mode(), hover_snap_)));
    return out;
}

} // namespace quovix::native_renderer
