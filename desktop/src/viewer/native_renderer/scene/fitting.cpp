// The scene's extent and the camera fits: bounds grown by every upload, the empty-scene view,
// the default fit that leaves far-away stray elements out of the framing (robust bounds over the
// elements' boxes, else a percentile box of the load's fit samples, else the plain scene box),
// and the selection's box and fit.
#include "viewer/native_renderer/scene/fitting.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <unordered_set>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::models";

// A flat element's diagonal doubles as its weight in the robust fit: a 3 x 4 x 0 box gives 5.
float diagonal(const Vec3& min, const Vec3& max) {
    const float dx = max[0] - min[0];
    const float dy = max[1] - min[1];
    const float dz = max[2] - min[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Grows the box in place and has no notion of an empty one, so callers seed it with a first real
// box before uniting more into it.
void unite(camera::Bounds& into, const Vec3& min, const Vec3& max) {
    for (int a = 0; a < 3; ++a) {
        into.min[a] = std::min(into.min[a], min[a]);
        into.max[a] = std::max(into.max[a], max[a]);
    }
}

std::string corner_text(const Vec3& p) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g, %g)", double(p[0]), double(p[1]), double(p[2]));
    return text;
}

} // namespace

namespace fitting {

// The floor of 1 also keeps the divisor in aspect_ratio from being zero when the strips take the
// whole viewport.
std::uint32_t visible_height(const layout::Layout& layout) {
    return std::max<std::uint32_t>(layout.viewport_height(), 1);
}

float aspect_ratio(const layout::Layout& layout) {
    return float(layout.viewport_width) / float(visible_height(layout));
}

void frame_box(camera::Camera& camera, const Vec3& min, const Vec3& max, float aspect) {
    camera.fit_bounds(min, max, aspect);
}

// Half the logical height over the tangent of the half angle. With 1100 visible pixels at scale 2
// that is 550 logical pixels, so 275 / 0.52056706, about 528. A scale below 0.5 counts as 0.5,
// which also rules out a division by zero.
float empty_scene_distance(const layout::Layout& layout) {
    return (float(visible_height(layout)) / std::max(layout.scale, 0.5f)) * 0.5f /
           TAN_HALF_EMPTY_FOV;
}

// The cast drops the fraction: 1000 values leave out 5 at each end, while 64 values give 0.32 and
// leave out none, so a small set yields its plain minimum and maximum.
std::size_t percentile_k(std::size_t count) {
    return static_cast<std::size_t>(float(count) * 0.005f);
}

// The axes are handled independently, so a corner of the box need not be any one sample, and a
// sample with one bad coordinate still counts on its other axes.
std::optional<camera::Bounds> percentile_box(std::span<const std::array<float, 3>> samples) {
    camera::Bounds box;
    std::vector<float> values;
    values.reserve(samples.size());
    for (int a = 0; a < 3; ++a) {
        values.clear();
        // NaN has no place in the ordering nth_element relies on, so non-finite values go before
        // the selection and before k is derived from the count.
        for (const auto& s : samples)
            if (std::isfinite(s[a])) values.push_back(s[a]);
        if (values.size() < MIN_PERCENTILE_SAMPLES) return std::nullopt;
        const std::size_t k = percentile_k(values.size());
        // With 1000 finite values k is 5, so the box runs from sorted index 5 to index 994. Only
        // those two positions matter, hence two partial selections instead of a full sort. The low
        // value is copied out before the second call, which may reorder the vector again.
        const auto low = values.begin() + std::ptrdiff_t(k);
        std::nth_element(values.begin(), low, values.end());
        box.min[a] = *low;
        const auto high = values.begin() + std::ptrdiff_t(values.size() - 1 - k);
        std::nth_element(values.begin(), high, values.end());
        box.max[a] = *high;
    }
    return box;
}

bool finite_box(const Vec3& min, const Vec3& max) {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(min[a]) || !std::isfinite(max[a])) return false;
    return true;
}

} // namespace fitting

float NativeRenderer::aspect_ratio() const {
    // A resize that waits for the frame in flight already holds the shape the next frame has:
    // a fit taken in between frames the scene for that one, not for the old size.
    return fitting::aspect_ratio(layout());
}

// Returns true only when this call created the scene box. A model id that is not in models_ still
// grows the scene box; just the per-model box is skipped. Boxes only ever widen here.
bool NativeRenderer::extend_bounds(std::uint32_t model_id, const Vec3& min, const Vec3& max) {
    if (auto model = models_.find(model_id); model != models_.end()) {
        ModelInfo& info = model->second;
        if (!info.bounds) {
            info.bounds = ModelInfo::Box{min, max};
        } else {
            for (int a = 0; a < 3; ++a) {
                info.bounds->min[a] = std::min(info.bounds->min[a], min[a]);
                info.bounds->max[a] = std::max(info.bounds->max[a], max[a]);
            }
        }
    }
    // Read before the assignment below, after which the scene box exists and the answer would be
    // lost.
    const bool first = !scene_bounds_;
    if (first)
        scene_bounds_ = camera::Bounds{min, max};
    else
        unite(*scene_bounds_, min, max);
    // The orthographic depth range covers the scene and its grid axes.
    camera_.scene_bounds = camera_scene_bounds();
    return first;
}

// Feeds flat elements and instance points into one weighted list; an empty result makes fit_camera
// fall back to the percentile box.
std::optional<packing::RobustBounds> NativeRenderer::robust_model_bounds() const {
    std::vector<packing::FitElement> elements;
    elements.reserve(element_bounds_.size() + instance_points_.size());
    for (const auto& [slot, box] : element_bounds_)
        elements.push_back({box.min, box.max, diagonal(box.min, box.max)});
    // A point has no extent, so its diagonal would be 0; it gets a fixed weight of 1 instead.
    for (const auto& [slot, point] : instance_points_) elements.push_back({point, point, 1.0f});
    // Only the variable's presence counts, so even an empty value turns on one log line per
    // element.
    if (std::getenv("QUOVIX_NATIVE_FIT_DEBUG") != nullptr)
        for (const packing::FitElement& e : elements)
            logging::info(LOG_TARGET, "fit element: lo=" + corner_text(e.lo) +
                                          " hi=" + corner_text(e.hi) +
                                          " weight=" + std::to_string(e.weight));
    return packing::robust_element_bounds(elements);
}

// With no scene box this sets the empty view and returns early. Otherwise it picks a box, frames
// it and logs the result; passing all as true skips both outlier-resistant boxes and frames the
// whole scene box.
void NativeRenderer::fit_camera(bool all) {
    // 1. The empty-scene view: straight down on the origin, one world unit per logical pixel.
    if (!scene_bounds_) {
        camera_.orbit_pivot.reset();
        camera_.zoom_pivot.reset();
        camera_.scene_bounds.reset();
        camera_.yaw = -std::numbers::pi_v<float> / 2.0f;
        camera_.pitch = std::numbers::pi_v<float> / 2.0f;
        camera_.target = {0.0f, 0.0f, 0.0f};
        camera_.fov_y = camera::DEFAULT_FOV_Y;
        // The projection is held both in the camera and in fields_, and the two are set together
        // so they agree.
        camera_.orthographic = true;
        fields_.orthographic = true;
        camera_.distance = fitting::empty_scene_distance(layout_);
        empty_scene_view_ = true;
        refresh_welcome();
        fields_.redraw_requested = true;
        return;
    }

    // 2.
    std::vector<std::array<float, 3>> samples;
    // Gathered even when all is true, because the log at the end measures the share of these
    // samples in view.
    for (const auto& [id, model] : models_)
        samples.insert(samples.end(), model.fit_samples.begin(), model.fit_samples.end());

    // 3-4.
    camera::Bounds box = *scene_bounds_;
    const char* label = "all";
    if (!all) {
        if (const auto robust = robust_model_bounds()) {
            logging::info(LOG_TARGET, "native camera fit: " + std::to_string(robust->excluded) +
                                          " far-away element(s) left out of the framing");
            box = {robust->min, robust->max};
            // The percentile box uses the same label, so in the log only the preceding line about
            // far-away elements tells the two apart.
            label = "robust";
        } else if (samples.size() >= fitting::MIN_PERCENTILE_SAMPLES) {
            // Enough samples do not guarantee a box: an axis may have fewer than 64 finite values.
            // The scene box and the label "all" then stay.
            if (const auto percentile = fitting::percentile_box(samples)) {
                box = *percentile;
                label = "robust";
            }
        }
    }

    // 5-6. A box with a non-finite corner leaves the camera where it is.
    const float aspect = aspect_ratio();
    if (fitting::finite_box(box.min, box.max))
        fitting::frame_box(camera_, box.min, box.max, aspect);
    fields_.redraw_requested = true;

    // 7. How much of the load is in view now.
    if (!logging::installed()) return;
    // A copy, so that taking the projection flag from fields_ for this measurement leaves the real
    // camera untouched.
    camera::Camera seen = camera_;
    seen.orthographic = fields_.orthographic;
    const Mat4 v = seen.view_projection(aspect);
    std::size_t in_view = 0;
    for (const auto& s : samples) {
        // The matrix is stored by columns, so row 0 sits at indices 0, 4, 8 and 12. The depth row
        // is not computed: a sample beyond the near or far plane can still count as in view.
        const float x = v[0] * s[0] + v[4] * s[1] + v[8] * s[2] + v[12];
        const float y = v[1] * s[0] + v[5] * s[1] + v[9] * s[2] + v[13];
        const float w = v[3] * s[0] + v[7] * s[1] + v[11] * s[2] + v[15];
        // A positive w keeps points behind a perspective camera from being mirrored into view by
        // the division. With w = 4, x = 3 lands at 0.75 and passes, x = 5 at 1.25 does not. NaN
        // fails the comparisons and is not counted.
        if (w > 0.0f && std::abs(x / w) <= 1.0f && std::abs(y / w) <= 1.0f) ++in_view;
    }
    char line[256];
    // The divisor is at least 1, so a load without samples reports 0 % instead of dividing zero by
    // zero.
    std::snprintf(line, sizeof line,
                  "native camera fit (%s): raw extent %.1f m, fitted extent %.1f m, distance "
                  "%.1f m, %.2f %% of %zu samples in view",
                  label, double(diagonal(scene_bounds_->min, scene_bounds_->max)),
                  double(diagonal(box.min, box.max)), double(camera_.distance),
                  double(in_view) * 100.0 / double(std::max<std::size_t>(samples.size(), 1)),
                  samples.size());
    logging::info(LOG_TARGET, line);
}

// The hovered slot counts only when nothing is selected, and slot 0 means no hover. The result is
// also empty when none of the wanted slots has a box in either collection.
std::optional<Bounds> NativeRenderer::selection_bounds() const {
    std::vector<Slot> ids = fields_.selection;
    if (ids.empty()) {
        if (!fields_.hover || *fields_.hover == 0) return std::nullopt;
        ids.push_back(*fields_.hover);
    }
    // Both passes below walk the whole scene, so membership is tested against a hash set rather
    // than by scanning the selection for each element.
    const std::unordered_set<Slot> wanted(ids.begin(), ids.end());
    std::optional<Bounds> out;
    const auto take = [&out](const Vec3& min, const Vec3& max) {
        if (!out)
            out = Bounds{min, max};
        else
            unite(*out, min, max);
    };
    for (const auto& [slot, box] : element_bounds_)
        if (wanted.contains(slot)) take(box.min, box.max);
    // An element drawn from a shared representation has no flat box: its occurrences' boxes
    // stand for it.
    for (const InstancedGeometry& group : scene_geometry_.instanced)
        for (const InstanceEntry& e : group.instances)
            if (wanted.contains(e.slot)) take(e.min, e.max);
    return out;
}

// Without a box the camera stays put and no redraw is requested.
void NativeRenderer::fit_selection() {
    const std::optional<Bounds> box = selection_bounds();
    if (!box) return;
    fit_bounds_tight(*box);
    // Applied after the fit so that it has the last word: a distance of 0.4 around a tiny element
    // becomes 1.5.
    camera_.distance = std::max(camera_.distance, 1.5f);
    fields_.redraw_requested = true;
}

// The united box of the whole scene, not of a single model; empty while nothing has set it.
std::optional<Bounds> NativeRenderer::model_bounds() const {
    return scene_bounds_;
}

} // namespace quovix::native_renderer
