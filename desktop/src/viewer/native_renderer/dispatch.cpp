/*
 * Applies one render command at a time to the renderer: handle_command visits the command with a
 * Handler, whose overloads change the shared RendererFields, call RendererOps and answer whoever
 * asked. The returned bool tells the caller to stop, and only Shutdown gives true. Drawing does
 * not happen here: redraw() just raises a flag in the fields and returns false, so "return
 * redraw()" means carry on and draw. Input events take a longer path through input() and key(),
 * where the order of the tests decides which tool or mode gets a key. A Handler lives for a single
 * command, so whatever must last is kept in the renderer or its fields.
 */
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/tools/point_check.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/section/section.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/renderer_ops.hpp"
#include "state/renderer_settings/store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <numbers>

namespace quovix::native_renderer {

// Both are written by the Entities command: this one before the change is applied, ENTITY_TOTAL
// after it. Being atomic, they can be read from other threads without a lock.
std::atomic<std::uint64_t> ENTITY_COUNT_AT_COMMAND{0};
std::atomic<std::uint64_t> ENTITY_TOTAL{0};

namespace dispatch {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::dispatch";

// Negative `decimals` gives the shortest text that reads back as the same float. In fixed form a
// float has up to 39 digits before the point, so with sign and point the 48 characters hold every
// finite value at up to 7 decimals.
std::string number(float value, int decimals = -1) {
    char buffer[48];
    auto [end, ec] = decimals < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value)
                                  : std::to_chars(buffer, buffer + sizeof buffer, value,
                                                  std::chars_format::fixed, decimals);
    return std::string(buffer, end);
}

std::string flag(bool on) {
    return on ? "true" : "false";
}

// The event name handed to emit_entities after the change. The switch has no default, which lets a
// compiler warn about an unhandled enumerator; the return after it serves only values outside the
// enumeration.
std::string_view entity_event(EntityAction action) {
    switch (action) {
    case EntityAction::hide:
        return "hide";
    case EntityAction::show:
        return "show";
    case EntityAction::isolate:
        return "isolate";
    case EntityAction::color:
        return "colour";
    case EntityAction::show_all:
        return "show-all";
    case EntityAction::clear_colors:
        return "clear-colours";
    case EntityAction::xray_on:
        return "xray-on";
    case EntityAction::xray_off:
        return "xray-off";
    }
    return "show";
}

// True for the two commands that take a section away; the Section handler uses it to decide
// whether the current tool has to close.
bool clears_section(const SectionCommand& section) {
    return std::holds_alternative<ClearPlane>(section) || std::holds_alternative<ClearBox>(section);
}

// The declared point count of a scan: its scan information's "declaredCount" when that is an
// unsigned integer, else what is resident.
std::uint64_t declared_points(const ScanModel& scan) {
    if (scan.scan_info && scan.scan_info->is_object()) {
        auto it = scan.scan_info->find("declaredCount");
        // A count built in memory may be held as a signed integer; a negative one is none.
        if (it != scan.scan_info->end() && it->is_number_integer() &&
            (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
            return it->get<std::uint64_t>();
    }
    return scan.resident_points;
}

// Moves or copies the value into an immutable JSON document with shared ownership, so its holders
// can pass it on without copying it.
template <class T>
SharedJson shared(T&& value) {
    return std::make_shared<const nlohmann::json>(std::forward<T>(value));
}

// The overloads take their command by mutable reference because many move its payload out, so a
// command can be handled only once. std::visit needs an overload for every alternative: a new
// command type does not compile until it is handled here or listed for self_check.
class Handler {
public:
    explicit Handler(RendererOps& r) : r_(r), f_(r.fields()) {}

    // ---- point clouds ----
    bool operator()(command::Precise& c) {
        f_.precise = c.on;
        // Measuring does not outlive precise mode: switching it off returns to the select tool.
        // Switching it on leaves the tool alone.
        if (!c.on && r_.tool_state() == TOOL_MEASURE) r_.handle_tool(0, TOOL_SELECT);
        return redraw();
    }
    bool operator()(command::CancelLoads& c) {
        // Only models still loading are removed; one that finished before this command arrived
        // stays in the scene.
        for (std::uint32_t model : c.models)
            if (r_.model_loading(model)) r_.remove_model_data(model);
        return redraw();
    }
    bool operator()(command::PointStyle& c) {
        r_.set_point_style(c.mode, c.size);
        return redraw();
    }
    bool operator()(command::PointEdl& c) {
        r_.set_point_edl(c.enabled, c.strength);
        return redraw();
    }
    bool operator()(command::PointClasses& c) {
        // The point check's result is dropped only when set_point_classes returns true; the redraw
        // follows either way.
        if (r_.set_point_classes(c.classes)) r_.invalidate_point_check();
        return redraw();
    }
    bool operator()(command::Appearance& c) {
        if (!c.value) return false;
        if (auto applied = r_.apply_appearance(*c.value); !applied)
            r_.post_notice(applied.error()); // the previous appearance stays
        return redraw();
    }
    bool operator()(command::PointCheck& c) {
        // A cancel always ends with a cancelled record, also when nothing ran; the renderer
        // decides whether a start has what it compares.
        if (c.cancel) {
            r_.invalidate_point_check();
            r_.publish_point_check(tools::check_record(std::nullopt, 0, true, std::nullopt));
        } else {
            r_.run_point_check(c.range_m);
        }
        return redraw();
    }
    bool operator()(command::ModelFootprints& c) {
        std::vector<ModelFootprint> out;
        for (const ScanModel& scan : r_.scan_models())
            out.push_back(
                {scan.model, scan.resident_points, declared_points(scan), scan.resident_bytes});
        c.reply.send(std::move(out));
        return false;
    }
    bool operator()(command::DecimateScans& c) {
        Decimation total;
        // Fetched before the loop thins anything: the chunk counts and declared totals used below
        // come from this list.
        const auto scans = r_.scan_models();
        for (const ScanTarget& target : c.targets) {
            const auto [before, after] = r_.decimate_model(target.model, target.points);
            total.points_before += before;
            total.points_after += after;
            // A target that lost no points still counts in the totals, but its residency record
            // stays and it is not counted as reduced.
            if (after >= before) continue;
            const auto scan = std::ranges::find(scans, target.model, &ScanModel::model);
            const std::uint64_t chunks = scan == scans.end() ? 0 : scan->chunks;
            const std::uint64_t declared = scan == scans.end() ? before : declared_points(*scan);
            // At least 1, so that thinning a scan down to nothing does not divide by zero below.
            const std::uint64_t kept = std::max<std::uint64_t>(after, 1);
            // The stride is declared points per kept point, rounded up: 10,000,000 declared and
            // 3,000,000 kept give 12,999,999 / 3,000,000 = 4. It never falls below 1, even when
            // more points are kept than were declared.
            const std::uint64_t stride = std::max<std::uint64_t>((declared + kept - 1) / kept, 1);
            r_.set_scan_residency(target.model, after, after * POINT_BYTES + chunks * CHUNK_BYTES,
                                  stride);
            ++total.models_reduced;
        }
        // The check result and the model list are touched only if some scan really shrank; the
        // reply is sent in both cases.
        if (total.models_reduced > 0) {
            r_.invalidate_point_check();
            r_.emit_models();
        }
        c.reply.send(total);
        return redraw();
    }

    // ---- window, input, scene ----
    bool operator()(command::RefreshWelcome&) {
        r_.refresh_welcome();
        return redraw();
    }
    bool operator()(command::ColorPresentation& c) {
        f_.color_presentation = c.calm ? 1 : 0;
        c.answer.send({});
        return redraw();
    }
    bool operator()(command::Resize& c) {
        r_.resize(c.layout);
        return redraw();
    }
    bool operator()(command::FocusViewport&) {
        r_.focus_surface();
        return false;
    }
    bool operator()(command::Expose&) { return redraw(); }
    bool operator()(command::Input& c) {
        input(c.input);
        return false;
    }
    bool operator()(command::Entities& c) {
        const EntityCommand& entities = c.entities;
        // The order matters: slots are resolved and the count stored before the change, the total
        // is read after it, and the event goes out last, when the new state is in place.
        const std::vector<Slot> slots = r_.entity_slots(entities);
        ENTITY_COUNT_AT_COMMAND = r_.entity_count();
        r_.apply_entity_slots(entities, slots);
        redraw();
        ENTITY_TOTAL = r_.entity_total();
        r_.emit_entities(entity_event(entities.action));
        return false;
    }
    bool operator()(command::Demesh&) {
        r_.reconcile_demesh();
        return redraw();
    }
    bool operator()(command::ContextMeshes&) {
        r_.reconcile_context();
        return redraw();
    }
    bool operator()(command::Selection& c) {
        const std::optional<Slot> focus = c.primary ? r_.resolve_slot(*c.primary) : std::nullopt;
        std::vector<Slot> slots;
        slots.reserve(c.elements.size());
        // Elements that resolve to no slot are left out, so the stored selection may be shorter
        // than the one sent. The focus is resolved separately and need not be among the elements.
        for (const ElementPair& e : c.elements)
            if (auto slot = r_.resolve_slot(e)) slots.push_back(*slot);
        f_.selection = std::move(slots);
        if (r_.refresh_highlight()) redraw();
        r_.apply_selection(focus);
        // The same sequence number never refits, whatever the focus is now.
        if (c.frame_seq != f_.selection_frame_seq) {
            // Stored even without a focus: if number 7 first arrives with a primary that does not
            // resolve, a second command numbered 7 does not move the camera either.
            f_.selection_frame_seq = c.frame_seq;
            if (focus) {
                r_.fit_selection();
                r_.mark_camera_changed();
            }
        }
        return false;
    }
    bool operator()(command::SceneEffects&) {
        r_.refresh_scene_effects();
        return redraw();
    }
    bool operator()(command::Markup& c) {
        if (c.value) r_.apply_markup(*c.value);
        return redraw();
    }
    bool operator()(command::MouseBindings& c) {
        f_.mouse_bindings = std::move(c.value);
        return false;
    }

    // ---- clip box, camera, overlays ----
    bool operator()(command::ClipExplicit& c) {
        r_.set_clip_box({c.min, c.max}, 0.0f);
        r_.publish_clip(false);
        return redraw();
    }
    bool operator()(command::ClipModel&) {
        // Without model bounds the current box stays and nothing is published.
        if (auto bounds = r_.model_bounds()) {
            r_.set_clip_box(*bounds, 0.0f);
            r_.publish_clip(true);
        }
        return redraw();
    }
    bool operator()(command::ClipSelection& c) {
        // A capture takes the selection's bounds, else the whole model's, and leaves the box as it
        // is when there are neither. Without a capture only the margin of an active box changes,
        // and a negative margin becomes 0.
        if (c.capture) {
            auto bounds = r_.selection_bounds();
            if (!bounds) bounds = r_.model_bounds();
            if (bounds) r_.set_clip_box(*bounds, c.margin);
        } else if (r_.clip_box_active()) {
            r_.set_clip_margin(std::max(c.margin, 0.0f));
        }
        r_.publish_clip(false);
        return redraw();
    }
    bool operator()(command::Walk& c) {
        native_walk::Settings next = std::move(c.settings);
        // A reference to the stored settings, not a copy: everything compared with the old state
        // has to be worked out before f_.walk is overwritten below.
        const native_walk::Settings& was = f_.walk;
        const bool body_changes = next.mode != was.mode || next.collision != was.collision;
        // Degrees to radians while walking is active, so 90 becomes about 1.571; otherwise the
        // default angle.
        f_.walk_fov_radians =
            next.active ? next.fov_deg * std::numbers::pi_v<float> / 180.0f : DEFAULT_WALK_FOV;
        const bool was_walking = was.active && was.mode == "walk";
        const bool walks = next.active && next.mode == "walk";
        // The renderer reads the new record while it takes the settings over.
        f_.walk = std::move(next);
        if (body_changes) r_.reset_walk_motion();
        r_.set_walk(f_.walk.active, f_.walk.speed);
        // The walker is placed only on the change into active "walk" mode, which includes
        // switching from "fly". A new speed while already walking leaves it where it stands.
        if (walks && !was_walking) r_.spawn_walker();
        return redraw();
    }
    bool operator()(command::Projection& c) {
        f_.orthographic = c.orthographic;
        // An orthographic view ends walking. The speed is passed on unchanged, and the stored flag
        // is cleared before the change is published, just as when Escape leaves walking.
        if (c.orthographic && f_.walk.active) {
            r_.set_walk(false, f_.walk.speed);
            f_.walk.active = false;
            r_.publish_walk(false);
        }
        logging::info(LOG_TARGET, std::string("native projection ") +
                                      (c.orthographic ? "orthographic" : "perspective"));
        r_.mark_camera_changed();
        return redraw();
    }
    bool operator()(command::Hover& c) {
        const std::optional<Slot> slot = c.element ? r_.resolve_slot(*c.element) : std::nullopt;
        // An element that does not resolve counts as no hover. An unchanged slot stops here, so
        // repeated hovers over one element neither rebuild the highlight nor request a frame.
        if (slot != f_.hover) {
            f_.hover = slot;
            if (r_.refresh_highlight()) redraw();
        }
        return false;
    }
    bool operator()(command::FrameBounds& c) {
        r_.fit_bounds_tight({c.min, c.max});
        r_.mark_camera_changed();
        return redraw();
    }
    bool operator()(command::FocusPivot& c) {
        f_.focus_pivot = c.point;
        return false;
    }
    bool operator()(command::ClashOverlay& c) {
        f_.clash_markers = std::move(c.points);
        return redraw();
    }
    bool operator()(command::Theme& c) {
        f_.dark_theme = c.dark;
        r_.refresh_welcome();
        return redraw();
    }
    bool operator()(command::Lighting& c) {
        f_.lighting = std::move(c.settings);
        r_.set_lighting(f_.lighting);
        // The frame rate limit and the unlit switch come from the stored motion settings, not from
        // this command, and are read again with each lighting change.
        const renderer_settings::MotionSettings motion = renderer_settings::motion_settings();
        f_.frame_rate_limit = motion.motion_fps;
        f_.unlit = motion.unlit;
        return redraw();
    }
    bool operator()(command::Shadows& c) {
        // Limited before the comparison below: on a device with a maximum of 8192, asking for
        // 16384 twice does nothing the second time.
        const std::uint32_t resolution = std::min(c.resolution, r_.max_texture_size());
        if (c.on == f_.shadows_enabled && resolution == f_.shadow_resolution) return false;
        // Shadows that are off keep a map of side 1, while the resolution asked for is still
        // remembered in the fields.
        r_.recreate_shadow_map(c.on ? resolution : 1);
        f_.shadows_enabled = c.on;
        f_.shadow_resolution = resolution;
        renderer_settings::update_active_shadows(c.on);
        r_.update_effect_memory();
        logging::info(LOG_TARGET, "native shadows live: enabled=" + flag(c.on) +
                                      ", resolution=" + std::to_string(resolution));
        return redraw();
    }
    bool operator()(command::GraphicsRefresh& c) {
        OpResult refreshed = r_.refresh_graphics();
        // The result is tested before it is moved into the answer, and new settings are published
        // only after a successful refresh.
        if (refreshed) r_.publish_renderer_settings();
        c.answer.send(std::move(refreshed));
        return redraw();
    }
    bool operator()(command::SurfaceZoom& c) {
        f_.surface_zoom = c.on;
        return false;
    }
    bool operator()(command::Labels& c) {
        f_.labels = std::move(c.labels);
        f_.label_text_color = c.text_color;
        f_.label_background = c.background;
        return redraw();
    }
    bool operator()(command::Grids& c) {
        // Lines computed for another copy of the model (reloaded meanwhile) are dropped.
        const auto source = r_.model_source(c.model);
        if (!source || source->path != c.path || source->revision != c.revision) return false;
        f_.grids[c.model] = std::move(c.grids);
        f_.grid_overlay_dirty = true;
        return redraw();
    }
    bool operator()(command::GridOptions& c) {
        f_.grid_options = std::move(c.visible);
        f_.grid_overlay_dirty = true;
        return redraw();
    }
    bool operator()(command::InspectGrids& c) {
        // The reply is what update_grid_overlay returns, so asking also runs that update.
        c.reply.send(shared(r_.update_grid_overlay()));
        return false;
    }

    // ---- section and tools ----
    bool operator()(command::Section& c) {
        r_.invalidate_point_check();
        const std::uint8_t tool = r_.tool_state();
        // Only clearing a section closes these tools; setting a new plane or box leaves the
        // current tool active.
        if (clears_section(c.section) && (tool == TOOL_SECTION_PICK || tool == 3))
            r_.handle_tool(0, TOOL_SELECT);
        r_.apply_section(c.section);
        // The old caps go at once and the count is zeroed, so the section has no caps until a
        // SectionCaps command of the current generation brings new ones and clears the dirty flag.
        r_.drop_section_caps();
        f_.section_caps_dirty = true;
        f_.section_cap_vertices = 0;
        logging::info(LOG_TARGET, "native section " + section::debug_text(c.section));
        return redraw();
    }
    bool operator()(command::SectionCaps& c) {
        // Caps of an older section generation arrive after the section or the scene moved on.
        if (c.generation != f_.section_cap_revision) return false;
        r_.upload_section_caps(c.vertices, std::move(c.triangles));
        // Six values make one vertex: 36 values are 6 vertices. The vertices are not moved into
        // the upload above, so their size can still be read here.
        f_.section_cap_vertices = c.vertices.size() / 6;
        f_.section_caps_dirty = false;
        return redraw();
    }
    bool operator()(command::Tool& c) {
        r_.handle_tool(c.action, c.argument);
        return redraw();
    }
    bool operator()(command::Cull& c) {
        culling::replace_settings(f_.cull, c.settings);
        return redraw();
    }

    // ---- requests ----
    bool operator()(command::Raycast& c) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<RayInfo> hit = r_.ray_info_at(c.x, c.y);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // The text is built before the hit is moved into the reply. The clock has already stopped,
        // so the logged time covers the ray query alone.
        const std::string what = hit ? "model " + std::to_string(hit->model) + " entity " +
                                           std::to_string(hit->entity) + " at " +
                                           number(hit->distance, 3)
                                     : std::string("miss");
        logging::info(LOG_TARGET, "native raycast (" + number(c.x, 0) + ", " + number(c.y, 0) +
                                      "): " + what + " in " + number(float(ms), 2) + " ms");
        c.reply.send(std::move(hit));
        return false;
    }
    bool operator()(command::Screenshot& c) {
        // One capture can wait at a time. A second request is answered with an error at once and
        // the waiting one keeps its place; BCF captures follow the same rule with a slot of their
        // own.
        if (f_.pending_screenshot) {
            c.answer.send(std::unexpected(std::string(SCREENSHOT_PENDING)));
            return false;
        }
        f_.pending_screenshot = std::move(c); // the capture after the next frame answers it
        return redraw();
    }
    bool operator()(command::BcfCapture& c) {
        if (f_.pending_bcf_capture) {
            c.answer.send(std::unexpected(std::string(BCF_CAPTURE_PENDING)));
            return false;
        }
        f_.pending_bcf_capture = std::move(c);
        return redraw();
    }
    bool operator()(command::BcfApply& c) {
        // The whole scene is validated before anything changes, so an invalid one needs no redraw.
        // Each path through this handler answers exactly once.
        if (auto valid = validate(c.scene); !valid) {
            c.answer.send(std::move(valid));
            return false;
        }
        // The scene first: a failure of its planes leaves the camera where it was too.
        if (Status applied = r_.apply_bcf_scene(c.scene); !applied) {
            c.answer.send(std::move(applied));
            return false;
        }
        // The scene is already applied at this point, so a camera failure is reported but still
        // needs a frame to show the changed scene.
        if (auto placed = r_.camera_from_pose(c.scene.camera); !placed) {
            c.answer.send(std::move(placed));
            return redraw();
        }
        r_.mark_camera_changed();
        c.answer.send({});
        return redraw();
    }
    bool operator()(command::CameraPoseGet& c) {
        c.answer.send(r_.camera_to_pose());
        return false;
    }
    bool operator()(command::InspectTools& c) {
        c.reply.send(r_.inspect_tools());
        return false;
    }
    bool operator()(command::CameraPoseSet& c) {
        const layout::Layout& now = r_.layout();
        const std::uint32_t width = now.viewport_width;
        const std::uint32_t height = now.viewport_height();
        // The pose must match the viewport exactly in both sides: a pose for 1920x1080 is refused
        // in a 1920x1040 viewport, with no redraw.
        if (width != c.pose.viewport.width || height != c.pose.viewport.height) {
            // The camera stays where it is.
            c.answer.send(std::unexpected(viewport_mismatch(width, height, c.pose.viewport)));
            return false;
        }
        OpResult placed = r_.camera_from_pose(c.pose);
        // Tested before the move, and only a placed camera is marked as changed.
        if (placed) r_.mark_camera_changed();
        c.answer.send(std::move(placed));
        return redraw();
    }
    bool operator()(command::ElementGeometry& c) {
        c.reply.send(r_.element_geometry_table(c.model));
        return false;
    }
    // The one handler that returns true, which handle_command passes on to its caller.
    bool operator()(command::Shutdown&) { return true; }

    // The self-checks' commands are theirs to handle.
    template <class SelfCheck>
    requires(std::same_as<SelfCheck, command::PointProbe> ||
             std::same_as<SelfCheck, command::MarkupSmoke> ||
             std::same_as<SelfCheck, command::GpuMemoryReport> ||
             std::same_as<SelfCheck, command::ResidencyReport> ||
             std::same_as<SelfCheck, command::ResidencyStep> ||
             std::same_as<SelfCheck, command::LabelRegression> ||
             std::same_as<SelfCheck, command::MarqueeSmoke> ||
             std::same_as<SelfCheck, command::SectionPickSmoke> ||
             std::same_as<SelfCheck, command::ProbeInstancePixel>) bool
    operator()(SelfCheck& c) {
        // The constraint names each accepted type, so a command with neither an overload nor an
        // entry in that list is a compile error rather than a silent forward.
        r_.self_check(std::move(c));
        return false;
    }

private:
    // Raises the flag without drawing, so several requests before the next frame merge into one.
    // Returning false lets handlers end with "return redraw()".
    bool redraw() {
        f_.redraw_requested = true;
        return false;
    }

    void input(const NativeInput& in) {
        // A lost focus (or the pointer leaving the viewport) stops walking and ends any drag or
        // pending click, also while a modal surface takes the rest of the input.
        if (std::holds_alternative<NativeInput::FocusLost>(in.event)) {
            r_.stop_walk_motion();
            r_.pointer_input(in);
            return;
        }
        // A modal surface swallows keys and pointer events here without a redraw; only the loss of
        // focus above gets past it.
        if (r_.has_modal()) return;
        if (const auto* key = std::get_if<NativeInput::Key>(&in.event)) {
            this->key(*key);
            return;
        }
        // A right press finishes the measurement in progress; it still reaches navigation.
        if (const auto* b = std::get_if<NativeInput::Button>(&in.event);
            b && b->button == 2 && b->pressed && r_.tool_state() == TOOL_MEASURE)
            r_.handle_tool(2, 0);
        r_.pointer_input(in);
        redraw();
    }

    // Each step either takes the key and returns or lets it fall through to the next, so moving a
    // step changes who gets the key.
    void key(const NativeInput::Key& k) {
        const bool escape = k.key == VK_ESCAPE;
        // A fresh press only: holding a key gives one press, then repeats with `down` set, then a
        // release. Tools and shortcuts react to the press; the walk body also needs the others.
        const bool press = k.down && !k.repeat;
        // 1. Escape closes the transient native surfaces before anything else sees it.
        if (k.down && escape && r_.dismiss_transient()) return;
        // Read once, so the steps below keep to the state at the key's arrival even after
        // f_.walk.active is cleared.
        const bool walking = f_.walk.active;
        // 2. Every web view hears of a fresh press while not walking.
        if (press && !walking) r_.emit_native_key(k.alt, k.ctrl, k.shift, k.key);
        // 3. The measure tool takes Escape and Enter; edits take their shortcuts.
        if (press) {
            // While measuring, every fresh press stops here, so shortcuts such as Ctrl+Z are not
            // acted on. Repeats and releases go on to the later steps.
            if (r_.tool_state() == TOOL_MEASURE) {
                // Enter ends the current measurement and keeps the tool; Escape ends it first and
                // then returns to the select tool.
                if (escape || k.key == VK_RETURN) r_.handle_tool(2, 0);
                if (escape) r_.handle_tool(0, TOOL_SELECT);
                redraw();
                return;
            }
            // Delete counts with any modifiers. Ctrl+Z without Shift is undo; Ctrl+Y and
            // Ctrl+Shift+Z are both redo. Any other press falls through.
            if (!walking && !r_.markup_active()) {
                const char* action = nullptr;
                if (k.key == VK_DELETE)
                    action = "delete";
                else if (k.ctrl && k.key == VK_Z && !k.shift)
                    action = "undo";
                else if (k.ctrl && (k.key == VK_Y || (k.key == VK_Z && k.shift)))
                    action = "redo";
                if (action) {
                    r_.viewport_action(action);
                    return;
                }
            }
        }
        // 4. Escape otherwise leaves the markup tool (its gesture, selection and tool go), or
        // another tool and walking.
        if (escape) {
            if (k.down && r_.markup_active()) {
                r_.cancel_markup();
            } else if (k.down) {
                const std::uint8_t tool = r_.tool_state();
                if (tool >= 1 && tool <= 3) r_.handle_tool(0, TOOL_SELECT);
                if (walking) {
                    r_.set_walk(false, f_.walk.speed);
                    f_.walk.active = false;
                    r_.publish_walk(false); // the walk tool's switch follows
                }
            }
            redraw();
            return;
        }
        // 5. Walking takes the remaining keys.
        if (!walking) return;
        // F and G change the body's rules: it is placed afresh, and the walk tool follows.
        if (press && k.key == VK_F) {
            f_.walk.mode = f_.walk.mode == "walk" ? "fly" : "walk";
            r_.reset_walk_motion();
            r_.publish_walk(true);
        } else if (press && k.key == VK_G && f_.walk.mode == "fly") {
            // Reached only in "fly" mode, where collision is optional; the motion is reset before
            // the new setting is published.
            f_.walk.collision = !f_.walk.collision;
            r_.reset_walk_motion();
            r_.publish_walk(true);
        } else if (press && k.key == VK_G) {
            // Walking always collides: G waits for flying.
        } else {
            r_.walk_key(k);
        }
        redraw();
    }

    // Both refer to the caller's renderer, which must outlive the Handler; f_ is what fields()
    // returned at construction.
    RendererOps& r_;
    RendererFields& f_;
};

} // namespace

// The error text of a refused pose, for example "native viewport is 1920x1040, camera pose
// requires 1920x1080".
std::string viewport_mismatch(std::uint32_t width, std::uint32_t height,
                              const CameraViewport& pose) {
    return "native viewport is " + std::to_string(width) + "x" + std::to_string(height) +
           ", camera pose requires " + std::to_string(pose.width) + "x" +
           std::to_string(pose.height);
}

// The command is taken by value, so the handlers may empty it without touching anything the caller
// still holds. A true result means shut down.
bool handle_command(RendererOps& renderer, RenderCommand command) {
    return std::visit(Handler(renderer), command);
}

} // namespace dispatch
} // namespace quovix::native_renderer
