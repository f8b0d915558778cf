// The renderer's side of the carried session: export (a deep copy, the renderer unchanged),
// take (the lists and the grids moved out, for a renderer about to be dropped) and import into
// a freshly built renderer.
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/overlays/grid_overlay.hpp"
#include "viewer/native_renderer/device/init.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <utility>

namespace quovix::native_renderer {

device::Session NativeRenderer::export_session() const {
    device::Session s;
    s.bitmaps = bitmaps_.bitmaps();
    s.measure = {.state = measure_, .sources = measure_sources_};
    s.clash_markers = fields_.clash_markers;
    s.bcf_lines = bcf_lines_;
    s.labels = fields_.labels;
    s.label_style = {.text_color = fields_.label_text_color,
                     .background = fields_.label_background};
    s.section = section_;
    s.camera = camera();
    s.focus_pivot = fields_.focus_pivot;
    s.dark_theme = fields_.dark_theme;
    s.grids = {.models = fields_.grids, .visible = fields_.grid_options};
    s.tool = tools_.mode();
    s.markup = markup_;
    return s;
}

device::Session NativeRenderer::take_session() {
    // Moved out first, so the copy below duplicates none of them.
    std::vector<device::SessionPoint> clash = std::exchange(fields_.clash_markers, {});
    std::vector<device::SessionPoint> bcf = std::exchange(bcf_lines_, {});
    std::vector<LabelSpec> labels = std::exchange(fields_.labels, {});
    device::GridRecord grids{.models = std::exchange(fields_.grids, {}),
                             .visible = std::exchange(fields_.grid_options, {})};
    device::Session s = export_session();
    s.clash_markers = std::move(clash);
    s.bcf_lines = std::move(bcf);
    s.labels = std::move(labels);
    s.grids = std::move(grids);
    return s;
}

std::uint8_t NativeRenderer::import_session(device::Session session) {
    // The BCF planes first; records that no longer upload (a smaller device) leave none.
    if (Status planes = replace_bitmaps(std::move(session.bitmaps)); !planes)
        logging::warn(init::LOG_TARGET, "BCF bitmap recovery: " + planes.error());
    // The measurement half done before the loss goes on where it stood.
    measure_ = std::move(session.measure.state);
    measure_sources_ = std::move(session.measure.sources);
    measure_sources_.kept.resize(measure_.drawings.size());
    measured_points_.assign(measure_.points.begin(), measure_.points.end());

    // The empty map and set of construction go; the next frame rebuilds the overlay.
    fields_.grids = std::move(session.grids.models);
    fields_.grid_options = std::move(session.grids.visible);
    fields_.grid_overlay_dirty = true;

    set_camera(std::move(session.camera));
    fields_.focus_pivot = session.focus_pivot;
    fields_.clash_markers = std::move(session.clash_markers);
    bcf_lines_ = std::move(session.bcf_lines);
    fields_.dark_theme = session.dark_theme;
    fields_.labels = std::move(session.labels);
    fields_.label_text_color = session.label_style.text_color;
    fields_.label_background = session.label_style.background;
    section_ = std::move(session.section);

    tools_.restore_mode(session.tool);
    markup_ = std::move(session.markup);
    refresh_welcome(); // the lettering follows the imported theme
    fields_.redraw_requested = true;
    return session.tool;
}

} // namespace quovix::native_renderer
