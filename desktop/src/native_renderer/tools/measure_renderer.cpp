// The renderer's side of the measurement tool: a click in measure mode and the labels drawn.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::measure_click(const camera::Click& click) {
    // The snapped point under the click; the measuring state decides what it makes of it.
    if (const std::optional<picking::SnapHit> snap = snap_at(float(click.x), float(click.y))) {
        if (measurement_.click(snap->point, snap->hit.normal)) fields_.redraw_requested = true;
    }
    measurement_.emit();
}

std::vector<frame::MeasurementText> NativeRenderer::measurement_texts() const {
    return {};
}

} // namespace quovix::native_renderer
