// The self-checks' requests, answered on the renderer thread between two frames: each runs to
// completion here and leaves what it did in place for the next frames to show.
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/self_check/checks.hpp"

#include "state/panel_state/shared_state.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/stats.hpp"
#include "viewer/native_text/frame_records.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

namespace quovix::native_renderer {

namespace {

using Checked = std::expected<void, std::string>;

Checked fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

} // namespace

// Width over height of the viewport for the checks' camera matrices and residency pass. A height
// of 0 counts as 1, so a collapsed viewport never divides by zero.
float NativeRenderer::check_aspect() const {
    const layout::Bounds v = layout_.viewport();
    return float(v.width) / float(std::max<std::uint32_t>(v.height, 1));
}

// Draws one line through the same input path a user's mouse takes: press, drag, release. The
// markup document stays enabled with the line tool, and the drawn item stays in it.
Checked NativeRenderer::markup_check() {
    const std::size_t before = markup_.document.items.size();
    markup_.document.enabled = true;
    markup_.document.tool = "line";
    const layout::Bounds v = layout_.viewport();
    // The line starts 45% into the viewport and runs 80 pixels right and 40 down: in a 1000 by 600
    // viewport at the origin, from (450, 270) to (530, 310).
    const float x = float(v.x) + 0.45f * float(v.width);
    const float y = float(v.y) + 0.45f * float(v.height);
    markup_input(NativeInput{NativeInput::Button{0, true, false, x, y}});
    NativeInput::Motion drag;
    drag.left = true;
    drag.x = x + 80.0f;
    drag.y = y + 40.0f;
    drag.time = NativeInput::Clock::now();
    markup_input(NativeInput{drag});
    markup_input(NativeInput{NativeInput::Button{0, false, false, x + 80.0f, y + 40.0f}});
    fields_.redraw_requested = true;
    // Exactly one new item must have been committed, and it must also yield shapes to draw; an
    // item without visible geometry fails.
    if (markup_.document.items.size() != before + 1 || markup_shapes().empty())
        return fail(self_check::MARKUP_NOT_COMMITTED);
    return {};
}

// Picks a section plane on the first visible face and compares what the hub then publishes with
// that face. The new plane is left in place.
Checked NativeRenderer::section_pick_check() {
    // Any earlier plane or box is dropped first, so the scan starts from an uncut scene and the
    // plane judged below can only come from this click.
    section_ = section::SectionState{};
    sync_entity_state();
    const layout::Bounds v = layout_.viewport();
    // The scan casts through pixel centres but returns the cell's whole top-left pixel, which is
    // what the click takes. The ray's hit is kept as the expected point and normal.
    const auto found = self_check::scan_cells(
        v.x, v.y, v.width, v.height, [this](float x, float y) { return cast_ray_pixel(x, y); });
    if (!found) return fail(self_check::NO_VISIBLE_FACE);
    const auto& [cell, hit] = *found;
    handle_tool(0, tools::MODE_SECTION_PICK);
    if (!section_pick_click(cell[0], cell[1], tools::MODE_SECTION_PICK))
        return fail(self_check::SECTION_CLICK_MISSED);
    fields_.redraw_requested = true;
    nlohmann::json tools;
    {
        // Without an app, a shared state or a published value, `value` stays null and all three
        // cases report the plane as not published. The JSON is copied out, so the comparison no
        // longer depends on the hub's value.
        const auto state = app_ ? panel_state::shared_state(*app_) : nullptr;
        panel_state::JsonPtr value;
        if (state)
            value = state->with_hub(
                [](panel_state::StateHub& hub) { return hub.value_ptr("native.tools"); });
        if (!value) return fail(self_check::PLANE_NOT_PUBLISHED);
        tools = *value;
    }
    // The tool state is read after the click, because a successful pick is expected to have put
    // the tool back to 0.
    return self_check::plane_matches(tools, {hit.point[0], hit.point[1], hit.point[2]},
                                     {hit.normal[0], hit.normal[1], hit.normal[2]}, tool_state());
}

// Probes the whole viewport for its elements, then drags a marquee across it and requires that the
// camera stayed put and that each probed slot is enclosed and belongs to a real element.
Checked NativeRenderer::marquee_check() {
    sync_entity_state();
    const layout::Bounds v = layout_.viewport();
    auto probed = pick_rect(v.x, v.y, v.width, v.height);
    if (!probed) return std::unexpected(std::move(probed.error()));
    // At least two elements are needed; with none or one the check stops before it changes the
    // tool.
    if (probed->size() <= 1) return std::unexpected(self_check::marquee_too_few(probed->size()));
    // The projection kind is held in `fields_`, so it is copied into a local camera before the
    // matrix is formed. The same is done after the drag, and the matrices must then be equal to
    // the last bit, with no tolerance.
    camera::Camera cam = camera_;
    cam.orthographic = fields_.orthographic;
    const Mat4 before = cam.view_projection(check_aspect());
    handle_tool(0, tools::MODE_MARQUEE);
    // The drag runs from the bottom right to the top left. It starts on the last pixel inside the
    // viewport: 799 for a width of 800 at x 0.
    const float right = float(v.x + v.width) - 1.0f;
    const float bottom = float(v.y + v.height) - 1.0f;
    marquee_input(NativeInput{NativeInput::Button{0, true, false, right, bottom}});
    marquee_input(NativeInput{NativeInput::Button{0, false, false, float(v.x), float(v.y)}});
    fields_.redraw_requested = true;
    camera::Camera after_cam = camera_;
    after_cam.orthographic = fields_.orthographic;
    if (after_cam.view_projection(check_aspect()) != before)
        return fail(self_check::MARQUEE_MOVED_CAMERA);
    {
        const auto index = index_->read();
        const interaction::Pixel s{float(v.x), float(v.y)};
        const interaction::Pixel e{float(v.x + v.width), float(v.y + v.height)};
        for (const Slot slot : *probed)
            if (!marquee_encloses(slot, s, e)) return fail(self_check::MARQUEE_NOT_ENCLOSED);
        const std::span<const ElementPair> table = index->entities();
        // The size test must precede the lookup, since a slot beyond the table cannot be indexed.
        // A local id of 0 marks geometry that is no element of a model.
        for (const Slot slot : *probed)
            if (slot >= table.size() || table[slot].local == 0)
                return fail(self_check::MARQUEE_HELPER);
    }
    handle_tool(0, tools::MODE_SELECT);
    return {};
}

// Replaces the labels with up to 1000 two-line ones, lays them out, and confirms the result with a
// second, independent layout. The labels and their colours stay set even when the check fails.
std::expected<nlohmann::json, std::string> NativeRenderer::dense_label_check() {
    std::vector<Slot> with_geometry;
    with_geometry.reserve(element_bounds_.size());
    for (const auto& entry : element_bounds_) with_geometry.push_back(entry.first);
    {
        const auto index = index_->read();
        std::vector<LabelSpec> specs;
        for (const Slot slot : self_check::dense_label_slots(with_geometry)) {
            const ElementPair e = index->entity(slot);
            specs.push_back(
                {e.model, e.local, "Element " + std::to_string(e.local) + "\nDense label"});
        }
        fields_.labels = std::move(specs);
    }
    fields_.label_text_color = self_check::DENSE_TEXT;
    fields_.label_background = self_check::DENSE_BACKGROUND;
    fields_.redraw_requested = true;
    // Duplicates are gone and the list is capped by now, so a run that continues has between 900
    // and 1000 labels requested.
    const std::size_t requested = fields_.labels.size();
    if (requested < self_check::DENSE_FEWEST)
        return std::unexpected(std::string(self_check::DENSE_TOO_FEW));

    labels::ItemBounds bounds;
    if (text_overlay_) {
        const ::quovix::native_text::Atlas& atlas = text_overlay_->atlas();
        // The atlas is captured by reference, so `bounds` must not outlive the overlay; it is used
        // only within this call.
        bounds = [&atlas](const native_text::TextItem& item) {
            const auto b =
                ::quovix::native_text::item_bounds(::quovix::native_text::from_frame(item), atlas);
            return native_labels::Rect{b[0], b[1], b[2], b[3]};
        };
    } else {
        // Without the text overlay nothing is drawn; the measure is the overlay's fallback.
        bounds = [](const native_text::TextItem& item) {
            const auto b = ::quovix::native_text::item_bounds(
                ::quovix::native_text::from_frame(item),
                [](std::string_view line, std::uint16_t size) {
                    // Each byte counts as 0.6 of the text size: the 11 bytes of "Dense label" at
                    // size 10 measure 66 wide.
                    return float(line.size()) * float(size) * 0.6f;
                });
            return native_labels::Rect{b[0], b[1], b[2], b[3]};
        };
    }
    // The same measure serves the layout and the test below, so both judge identical rectangles.
    const std::vector<native_text::TextItem> items = label_items(bounds);
    if (items.empty()) return std::unexpected(std::string(self_check::DENSE_NONE_LAID_OUT));
    const layout::Bounds v = layout_.viewport();
    native_labels::Layout layout;
    layout.area = {float(v.x), float(v.y), float(v.width), float(v.height)};
    // The margin grows with the display scale: 6 at scale 1, 12 at scale 2.
    layout.margin = 6.0f * layout_.scale;
    float covered = 0.0f;
    for (const native_text::TextItem& item : items) {
        const native_labels::Rect r = bounds(item);
        if (!layout.accept(r)) return std::unexpected(std::string(self_check::DENSE_OVERLAP));
        covered += r.width * r.height;
    }
    // The labels' summed area as a share of the viewport: 50 labels of 60 by 20 on 1920 by 1080
    // give about 0.029.
    const float coverage = covered / (float(v.width) * float(v.height));
    return nlohmann::json{{"success", true},
                          {"requested", requested},
                          {"displayed", items.size()},
                          {"coverage", coverage},
                          {"maxCoverage", self_check::DENSE_MAX_COVERAGE},
                          {"noOverlaps", true},
                          {"viewport", {v.width, v.height}},
                          {"scale", layout_.scale}};
}

// Gives nothing without a device or when the device offers no memory report. A lost device is not
// waited on, but is still asked for its report.
std::optional<GpuMemory> NativeRenderer::gpu_memory() {
    if (!gpu_.device) return std::nullopt;
    // A buffer destroyed while a submitted frame still uses it lives until that frame ends: the
    // report waits for the submitted work, so a release shows in the figures at once.
    if (!gpu_.device.is_lost()) gpu_.device.poll(true);
    const std::optional<gpu::MemoryReport> report = gpu_.device.memory_report();
    if (!report) return std::nullopt;
    return GpuMemory{report->allocated, report->reserved};
}

// Evicts everything, runs one residency pass under the given budget, then tests picking, the byte
// count and the budget. `corrupt` spoils one spilled copy beforehand and skips the picking part.
// The test budget stays in force afterwards.
std::expected<nlohmann::json, std::string> NativeRenderer::residency_report(std::uint64_t budget,
                                                                            bool corrupt) {
    namespace nres = native_residency;
    const char* mode = std::getenv("QUOVIX_NATIVE_D29_TEST");
    // Null is tested first because a string_view cannot be built from a null pointer. Only the
    // exact value "1" lets the check evict anything.
    if (mode == nullptr || std::string_view(mode) != "1")
        return std::unexpected(std::string(self_check::RESIDENCY_NEEDS_TEST_MODE));
    for (NativeGpuBatch& b : batches_)
        if (b.vertex_buffer) {
            nres::note_eviction(b.payload_bytes);
            evict_flat(b);
        }
    for (InstancedGpuGroup& g : instanced_groups_)
        if (g.resident()) {
            nres::note_eviction(g.payload_bytes);
            evict_instances(g);
        }
    if (corrupt) {
        std::optional<residency::SpillRef>* spill = nullptr;
        for (NativeGpuBatch& b : batches_)
            if (!spill && b.spill) spill = &b.spill;
        for (InstancedGpuGroup& g : instanced_groups_)
            if (!spill && g.spill) spill = &g.spill;
        // Only the first spill found is touched, flat batches before instanced groups. Flipping
        // one bit guarantees that the checksum differs from the one stored.
        if (spill) (*spill)->checksum ^= 1u;
    }
    // The evictions above happened outside a residency pass, so the old running total is dropped
    // before the next one.
    resident_total_.reset();
    // A budget of 0 stands for no test budget, here and in the final comparison.
    nres::RESIDENCY_TEST_BUDGET = budget == 0 ? nres::TEST_BUDGET_UNSET : budget;
    // The flag is raised for this one pass only, so later frames do not run synchronously because
    // of it.
    residency_synchronous_ = true;
    update_residency(nullptr, check_aspect());
    residency_synchronous_ = false;

    std::size_t flat_resident = 0, instanced_resident = 0;
    for (const NativeGpuBatch& b : batches_) flat_resident += bool(b.vertex_buffer);
    for (const InstancedGpuGroup& g : instanced_groups_) instanced_resident += g.resident();
    const bool some_out =
        flat_resident < batches_.size() || instanced_resident < instanced_groups_.size();
    const layout::Bounds v = layout_.viewport();
    if (!corrupt && some_out) {
        // Picking must still work from the CPU copy of what the budget kept out.
        std::uint32_t px = v.x + v.width / 2, py = v.y + v.height / 2;
        if (const std::optional<InstancePixel> probe = probe_instance_pixel()) {
            const auto whole = [](float f) {
                // Written as a negation so that NaN also gives 0. The upper bound is tested before
                // the cast, because converting a float outside the integer's range is undefined;
                // 12.7 becomes 12.
                if (!(f > 0.0f)) return std::uint32_t{0};
                if (f >= float(std::numeric_limits<std::uint32_t>::max()))
                    return std::numeric_limits<std::uint32_t>::max();
                return std::uint32_t(f);
            };
            px = whole(probe->x);
            py = whole(probe->y);
        }
        // The ray goes through the centre of the pixel that the 1 by 1 rectangle then covers, so
        // the slot it hits must be among those picked.
        const std::optional<SceneHit> hit = cast_ray_pixel(float(px) + 0.5f, float(py) + 0.5f);
        if (!hit) return std::unexpected(std::string(self_check::RESIDENCY_PROBE_MISSED));
        auto at = pick_rect(px, py, 1, 1);
        if (!at) return std::unexpected(std::move(at.error()));
        // The binary search relies on `pick_rect` returning its slots in ascending order.
        if (!std::ranges::binary_search(*at, hit->slot))
            return std::unexpected(std::string(self_check::RESIDENCY_LOST_HIT));
        auto outside = pick_rect(0, 0, 1, 1);
        if (!outside) return std::unexpected(std::move(outside.error()));
        if (!outside->empty()) return std::unexpected(std::string(self_check::RESIDENCY_OUTSIDE));
    }
    // The pass's running count against the buffers held now.
    const std::optional<std::uint64_t> counted = resident_total_;
    // The stored total is cleared before `resident_bytes` is asked, so the figure compared does
    // not rest on the count under test. When the pass left no total, the comparison is skipped.
    resident_total_.reset();
    const std::uint64_t inventory = resident_bytes();
    if (counted && *counted != inventory)
        return std::unexpected(std::string(self_check::RESIDENCY_COUNTER));
    const nlohmann::json stats = nres::residency_stats();
    // Filling the budget exactly is allowed: with 1000 bytes, a payload of 1000 passes and 1001
    // fails.
    if (budget != 0 && budget < nres::RESIDENT_PAYLOAD.load())
        return std::unexpected(std::string(self_check::RESIDENCY_OVER_BUDGET));
    return nlohmann::json{{"success", true},
                          {"residency", stats},
                          {"flatResident", flat_resident},
                          {"instancedResident", instanced_resident},
                          {"pending", residency_pending_}};
}

} // namespace quovix::native_renderer
