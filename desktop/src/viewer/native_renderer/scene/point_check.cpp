// The renderer's scan-against-model check: started and cancelled by the dispatcher, stepped once
// a frame before anything is drawn (at most 4 ms of it), its codes uploaded as a slice writes
// them, its progress and result in "native.pointCheck", and the deviation colouring switched on
// when it completes and off again when the compared data change.
#include "base/logging/logging.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/picking/filters.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/tools/point_check.hpp"

#include <cmath>
#include <numeric>

namespace quovix::native_renderer {

bool NativeRenderer::has_point_clouds() const { return !points_.set().chunks().empty(); }

void NativeRenderer::run_point_check(float range_m) {
    const std::size_t triangles =
        std::accumulate(scene_geometry_.batches.begin(), scene_geometry_.batches.end(),
                        std::size_t{0}, [](std::size_t n, const BatchGeometry& b) {
                            return n + b.triangle_count();
                        });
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
    for (const native_points::DrawnChunk& d : points_.set().chunks())
        check.total += d.chunk.points.size();
    point_check_ = check;
    publish_point_check(tools::check_record(point_check_, points_.set().chunks().size(), false,
                                            std::nullopt));
}

void NativeRenderer::step_point_check() {
    if (!point_check_) return;
    tools::PointCheckState& check = *point_check_;
    const auto start = now();
    const section::ResolvedSection clip = resolved_section();
    const std::span<const std::uint32_t> words = entity_state_.words();
    const native_points::ClassMask classes = points_.set().style().classes;

    std::vector<tools::CheckChunk> chunks;
    chunks.reserve(points_.set().chunks().size());
    for (std::size_t i = 0; i < points_.set().chunks().size(); ++i)
        chunks.push_back({points_.set().chunks()[i].entity, points_.points_of(i)});
    const auto dropped = [&](std::uint32_t slot) {
        return picking::state_rejects(words, slot, picking::WALK_REJECT_BITS);
    };
    const auto kept = [&](const native_points::Point& p) {
        return native_points::class_visible(classes, std::uint8_t(p.attributes & 0xFFu)) &&
               !picking::section_clips(clip, {p.x, p.y, p.z});
    };
    const float range = check.range;
    const auto distance = [&](const Vec3f& p) {
        SurfaceDistance record;
        const SurfaceDistanceVisitor visit{p, range, words, clip, record};
        scene_geometry_.nearby_triangles({p[0] - range, p[1] - range, p[2] - range},
                                         {p[0] + range, p[1] + range, p[2] + range}, visit);
        return record;
    };
    const auto out_of_time = [&] { return now() - start >= tools::CHECK_SLICE; };
    const std::vector<tools::CheckedRange> changed = tools::check_slice(
        check, chunks, {.dropped = dropped, .kept = kept, .distance = distance,
                        .out_of_time = out_of_time});
    for (const tools::CheckedRange& c : changed)
        points_.write_points(queue_, c.chunk, c.first, c.end);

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

void NativeRenderer::set_point_check_mode(std::uint32_t mode) {
    points_.set_style(queue_, mode, points_.set().style().point_size);
    if (!app_) return;
    const auto state = panel_state::shared_state(*app_);
    if (!state) return;
    const float size = points_.set().style().point_size;
    nlohmann::json value = state->with_hub([&](panel_state::StateHub& hub) {
        const auto current = hub.value_ptr(tools::POINT_STYLE_KEY);
        return tools::point_style_with_mode(current.get(), mode, size);
    });
    panel_state::set_shared(*app_, tools::POINT_STYLE_KEY, std::move(value),
                            panel_state::HUB_ORIGIN);
}

void NativeRenderer::invalidate_point_check() {
    const bool running = point_check_.has_value();
    point_check_.reset();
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

} // namespace quovix::native_renderer
