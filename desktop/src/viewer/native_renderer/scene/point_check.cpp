// The renderer's scan-against-model check: started and cancelled by the dispatcher, stepped once
// a frame before anything is drawn (at most 4 ms of it), its codes uploaded as a slice writes
// them, its progress and result in "native.pointCheck", and the deviation colouring switched on
// when it completes and off again when the compared data change.
#include "base/logging/logging.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/memory.hpp"
#include "viewer/native_renderer/picking/filters.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/tools/point_check.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quovix::native_renderer {

// Looks only at whether the point set holds a chunk: a cloud that is hidden or cut away still
// counts.
bool NativeRenderer::has_point_clouds() const { return !points_.set().chunks().empty(); }

// Sets up a check, or publishes why it can't run. Nothing is compared here: the state stored in
// point_check_ is what step_point_check works through on later frames. A refusal returns before
// the style or any earlier check is touched.
void NativeRenderer::run_point_check(float range_m) {
    const std::size_t triangles =
        std::accumulate(scene_geometry_.batches.begin(), scene_geometry_.batches.end(),
                        std::size_t{0}, [](std::size_t n, const BatchGeometry& b) {
                            return n + b.triangle_count();
                        });
    // Pending load jobs refuse the check because every model command runs invalidate_point_check,
    // which would throw the new check away again.
    if (!has_point_clouds() || triangles == 0 || PENDING_JOBS.load() != 0) {
        publish_point_check(tools::check_record(std::nullopt, 0, false,
                                                std::string(dispatch::POINT_CHECK_NEEDS_DATA)));
        return;
    }
    point_check_shown_ = false;
    points_.set_style(queue_, 0, points_.set().style().point_size);
    tools::PointCheckState check;
    check.last_publication = now();
    check.range = range_m;
    // The total counts the points of every chunk, including those that a hidden slot, the class
    // mask or the section will leave out.
    for (const native_points::DrawnChunk& d : points_.set().chunks())
        check.total += d.chunk.points.size();
    point_check_ = check;
    publish_point_check(tools::check_record(point_check_, points_.set().chunks().size(), false,
                                            std::nullopt));
}

// Does nothing without a check. Otherwise it gathers the current scene state, lets check_slice
// work until the time is up, uploads the changed codes, and then either completes the check or
// reports progress.
void NativeRenderer::step_point_check() {
    if (!point_check_) return;
    // Refers into the optional, so it dangles once point_check_ is reset; the completing branch
    // below therefore returns at once.
    tools::PointCheckState& check = *point_check_;
    const auto start = now();
    const section::ResolvedSection clip = resolved_section();
    const std::span<const std::uint32_t> words = entity_state_.words();
    const native_points::ClassMask classes = points_.set().style().classes;

    // Rebuilt at each step in the order of the point set, because the chunk index in a changed
    // range goes straight to write_points.
    std::vector<tools::CheckChunk> chunks;
    chunks.reserve(points_.set().chunks().size());
    for (std::size_t i = 0; i < points_.set().chunks().size(); ++i)
        chunks.push_back({points_.set().chunks()[i].entity, points_.points_of(i)});
    const auto dropped = [&](std::uint32_t slot) {
        return picking::state_rejects(words, slot, picking::WALK_REJECT_BITS);
    };
    // The class is the low byte of the attributes: 0x0306 gives class 6.
    const auto kept = [&](const native_points::Point& p) {
        return native_points::class_visible(classes, std::uint8_t(p.attributes & 0xFFu)) &&
               !picking::section_clips(clip, {p.x, p.y, p.z});
    };
    const float range = check.range;
    // The search box reaches `range` from the point on each axis, so x = 2 with a range of 0.1
    // asks for 1.9 to 2.1. Its corners lie about 1.73 times the range away, so the box is only a
    // coarse filter and the visitor is given the range as well.
    const auto distance = [&](const Vec3f& p) {
        SurfaceDistance record;
        const SurfaceDistanceVisitor visit{p, range, words, clip, record};
        scene_geometry_.nearby_triangles({p[0] - range, p[1] - range, p[2] - range},
                                         {p[0] + range, p[1] + range, p[2] + range}, visit);
        return record;
    };
    // Measured from the top of the step, so building the chunk list also uses up part of the
    // slice.
    const auto out_of_time = [&] { return now() - start >= tools::CHECK_SLICE; };
    const std::vector<tools::CheckedRange> changed = tools::check_slice(
        check, chunks, {.dropped = dropped, .kept = kept, .distance = distance,
                        .out_of_time = out_of_time});
    // Uploaded before the completion test, so the last codes are written before the deviation
    // colouring is switched on.
    for (const tools::CheckedRange& c : changed)
        points_.write_points(queue_, c.chunk, c.first, c.end);

    // The final record is built from point_check_, so it has to be published before the reset. The
    // shown flag then lets a later invalidation withdraw the result.
    if (tools::check_done(check, chunks.size())) {
        publish_point_check(tools::check_record(point_check_, chunks.size(), false, std::nullopt));
        point_check_.reset();
        point_check_shown_ = true;
        set_point_check_mode(tools::CHECK_COLOUR_MODE);
        return;
    }
    if (now() - check.last_publication > tools::CHECK_PUBLISH_EVERY) {
        publish_point_check(tools::check_record(point_check_, chunks.size(), false, std::nullopt));
        check.last_publication = now();
    }
}

// Changes the mode and keeps the point size. The renderer's own style is set first and needs no
// app; the shared style value follows so that the panels agree with what is drawn.
void NativeRenderer::set_point_check_mode(std::uint32_t mode) {
    points_.set_style(queue_, mode, points_.set().style().point_size);
    if (!app_) return;
    const auto state = panel_state::shared_state(*app_);
    if (!state) return;
    const float size = points_.set().style().point_size;
    // The new value is derived from the current one inside the hub callback, but stored only after
    // the callback has returned, so the hub is not entered again from within.
    nlohmann::json value = state->with_hub([&](panel_state::StateHub& hub) {
        const auto current = hub.value_ptr(tools::POINT_STYLE_KEY);
        return tools::point_style_with_mode(current.get(), mode, size);
    });
    panel_state::set_shared(*app_, tools::POINT_STYLE_KEY, std::move(value),
                            panel_state::HUB_ORIGIN);
}

// Runs at the start of each model command, so it has to be cheap when there is nothing to
// withdraw.
void NativeRenderer::invalidate_point_check() {
    const bool running = point_check_.has_value();
    point_check_.reset();
    // The shown flag covers a completed check whose colouring is no longer the current mode: its
    // published result is stale all the same.
    if (!running && points_.set().style().mode != tools::CHECK_COLOUR_MODE && !point_check_shown_)
        return;
    point_check_shown_ = false;
    set_point_check_mode(0);
    publish_point_check(tools::check_record(std::nullopt, 0, true, std::nullopt));
}

void NativeRenderer::publish_point_check(const nlohmann::json& record) {
    if (!app_) return;
    panel_state::set_shared(*app_, tools::POINT_CHECK_KEY, record, panel_state::HUB_ORIGIN);
}

namespace {

// Truncates, so 12.9 gives 12. Negative values and NaN fail the first test and give 0; values too
// large are capped, since converting them would be undefined behaviour.
std::uint32_t to_pixel(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

struct Candidate {
    std::uint32_t x = 0, y = 0;
    Slot slot = 0;
};

} // namespace

// Without `probe` this only reports counts, memory and scans. With it, a self-test first finds a
// pixel where GPU pick and CPU snap agree on a cloud, then expects that cloud to stop answering
// when hidden and when clipped. The changed state word and section are put back before either
// result is judged.
std::expected<nlohmann::json, std::string> NativeRenderer::point_probe(bool probe) {
    const auto& chunks = points_.set().chunks();
    if (probe) {
        std::uint64_t points = 0;
        for (const native_points::DrawnChunk& d : chunks) points += d.chunk.points.size();
        if (points == 0) return std::unexpected(std::string("No native points uploaded"));
        // The entity state and the camera uniform are brought up to date first, because the GPU
        // picks below depend on both.
        sync_entity_state();
        const layout::Bounds v = layout_.viewport();
        const float aspect = float(layout_.viewport_width) / float(std::max(layout_.viewport_height(), 1u));
        write_camera_uniform_with(true, aspect);
        camera::Camera cam = camera_;
        cam.orthographic = fields_.orthographic;
        const Mat4 vp = cam.view_projection(aspect);
        // A few points of every chunk that project well inside the viewport.
        std::vector<Candidate> candidates;
        for (const native_points::DrawnChunk& d : chunks) {
            const std::size_t n = d.chunk.points.size();
            // Takes about 32 samples a chunk: 1000 points give a step of 31 and 33 samples, while
            // 20 points give a step of 1 and are all used.
            const std::size_t k = std::max<std::size_t>(n / 32, 1);
            for (std::size_t i = 0; i < n; i += k) {
                const native_points::Point& p = d.chunk.points[i];
                std::array<float, 4> clip{};
                for (int r = 0; r < 4; ++r)
                    clip[r] = vp[r] * p.x + vp[4 + r] * p.y + vp[8 + r] * p.z + vp[12 + r];
                // Points at or behind the eye plane have no usable projection; the negated
                // comparison also drops NaN.
                if (!(clip[3] > 0.0f)) continue;
                const float nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
                if (!(std::fabs(nx) < 0.9f) || !(std::fabs(ny) < 0.9f) || !(nz >= 0.0f) ||
                    !(nz <= 1.0f))
                    continue;
                // Screen y runs downward, hence the flipped sign: in an 800 by 600 viewport, nx =
                // 0 and ny = 0.5 land at 400, 150 from its corner.
                candidates.push_back(
                    {std::uint32_t(v.x) + to_pixel(float(v.width) * (nx * 0.5f + 0.5f)),
                     std::uint32_t(v.y) + to_pixel(float(v.height) * (0.5f - ny * 0.5f)),
                     d.entity});
            }
            // Tested only between chunks, so the list can end somewhat above 128.
            if (candidates.size() > 128) break;
        }
        std::uint64_t gpu = 0, cpu = 0;
        std::vector<std::string> kinds;
        std::optional<Candidate> accepted;
        for (const Candidate& c : candidates) {
            auto slot = pick_at(c.x, c.y);
            if (!slot) return std::unexpected(std::move(slot.error()));
            // Something else may be in front of the point here, so a different slot skips the
            // candidate, whereas a failed pick ends the probe.
            if (*slot != c.slot) continue;
            ++gpu;
            const auto snap = snap_at(float(c.x) + 0.5f, float(c.y) + 0.5f);
            if (!snap) continue;
            ++cpu;
            kinds.emplace_back(snap->kind == SnapKind::Vertex ? "Vertex"
                               : snap->kind == SnapKind::Edge ? "Edge"
                                                                        : "Face");
            if (snap->hit.slot == c.slot && snap->kind == SnapKind::Vertex) {
                accepted = c;
                break;
            }
        }
        if (!accepted) {
            std::string list;
            for (const std::string& k : kinds) list += (list.empty() ? "\"" : ", \"") + k + "\"";
            return std::unexpected("Native GPU pick / CPU point snap did not agree: gpu=" +
                                   std::to_string(gpu) + " cpu=" + std::to_string(cpu) +
                                   " kinds=[" + list + "]");
        }
        const Candidate c = *accepted;
        const auto other = [&](const std::optional<SceneHit>& hit) {
            return !hit || hit->slot != c.slot;
        };
        // Hidden: neither the GPU nor a CPU ray picks the cloud.
        {
            const std::span<const std::uint32_t> words = entity_state_.words();
            // The whole word is kept, so the slot's other state bits survive the test.
            const std::uint32_t saved = c.slot < words.size() ? words[c.slot] : 0;
            entity_state_.restore_word(c.slot, saved | HIDDEN_BIT);
            sync_entity_state();
            auto g = pick_at(c.x, c.y);
            // The ray is cast only if the GPU pick already missed the cloud.
            const bool passed = g && *g != c.slot &&
                                other(cast_ray_pixel(float(c.x) + 0.5f, float(c.y) + 0.5f));
            entity_state_.restore_word(c.slot, saved);
            sync_entity_state();
            if (!g) return std::unexpected(std::move(g.error()));
            if (!passed) return std::unexpected(std::string("Hidden native cloud remains pickable"));
        }
        // Cut away whole by an axis plane below the scene's smallest x.
        {
            const section::SectionState saved = section_;
            // Starts from an empty section so that the axis plane alone does the cutting. The
            // uniform is rewritten after each change, or the GPU would go on using the previous
            // section.
            section_ = section::SectionState{};
            section_.axis_plane = section::AxisSection{-0.5f, 0, false};
            write_camera_uniform_with(true, aspect);
            auto g = pick_at(c.x, c.y);
            const bool passed = g && *g != c.slot &&
                                other(cast_ray_pixel(float(c.x) + 0.5f, float(c.y) + 0.5f));
            section_ = saved;
            write_camera_uniform_with(true, aspect);
            if (!g) return std::unexpected(std::move(g.error()));
            if (!passed)
                return std::unexpected(std::string("Clipped native cloud remains pickable"));
        }
    }
    std::uint64_t points = 0, cpu_bytes = 0;
    for (const native_points::DrawnChunk& d : chunks) {
        points += d.chunk.points.size();
        // Counts capacity rather than size, as that is the memory held: room for 1000 points and
        // 10 nodes gives 20480 bytes.
        cpu_bytes += 20 * d.chunk.points.capacity() + 48 * d.chunk.nodes.capacity();
    }
    nlohmann::json models = nlohmann::json::array();
    std::vector<std::uint32_t> ids;
    // Only models with scan information are listed, which the dereference below relies on; the
    // points total above covers all chunks regardless.
    for (const auto& [id, info] : models_)
        if (info.scan_info) ids.push_back(id);
    std::ranges::sort(ids);
    for (const std::uint32_t id : ids) {
        const ModelInfo& info = models_.at(id);
        models.push_back({{"gpuBytes", info.gpu_bytes},
                          {"model", id},
                          {"path", info.path},
                          {"points", info.point_count},
                          {"scan", *info.scan_info}});
    }
    return nlohmann::json{{"cpuBytes", cpu_bytes},
                          {"models", std::move(models)},
                          {"points", points},
                          {"resources", load::to_json(load::resource_snapshot())}};
}

} // namespace quovix::native_renderer
