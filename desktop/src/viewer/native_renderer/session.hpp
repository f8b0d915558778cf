// The view state that outlives one renderer: when the device is lost the renderer thread drops
// the whole renderer and builds a new one, and the viewport state the user built that exists
// only inside the renderer (measurements, clash markers, BCF lines, labels, grid overlays, the
// section, the camera, the theme, the active tool, the markup) is carried across in a Session
// kept in SESSION. Models are reloaded by the recovery; what the shared-state hub keeps
// (visibility, colours, settings) is not part of it. The markup is carried although the hub
// holds it too: the hub does not send its value back to the renderer that published it.
//
// The record holds plain values only, never a GPU object, so it survives any number of losses.
// The grid models are shared by reference count: a copy of the record shares them, and the
// last record (or renderer) holding one releases it.
#pragma once

#include "viewer/native_bitmap/bitmap.hpp"
#include "viewer/native_markup/markup.hpp"
#include "viewer/native_measure/measure.hpp"
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/render_commands.hpp"
#include "viewer/native_renderer/section/section.hpp"
#include "viewer/native_renderer/tools/measure_sources.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quovix::native_renderer {
struct ModelGrids; // the grid overlay's (grid_overlay.hpp)
}

namespace quovix::native_renderer::device {

using SessionPoint = std::array<float, 3>;

// The camera's carried state: the framing flags and, from a renderer that has one, the camera
// itself with whether it shows the empty-scene view (a clear keeps these aside and puts them
// back, so the reload is drawn in place).
struct CameraRecord {
    bool fitted = false; // fitted to the scene
    bool placed = false; // placed by a viewpoint or a tool
    std::optional<camera::Camera> view;
    bool empty_scene_view = false;
    bool operator==(const CameraRecord&) const = default;
};

// The measurement tool whole: the measurement in progress (its points, fastener centres, plane
// normal and first edge, so its preview follows the cursor as before), the kept drawings, the
// kind, and the models each rests on. The renderer's drawn copy of the measured points is the
// state's points, so it is rebuilt from them rather than carried twice.
struct MeasureRecord {
    native_measure::State state;
    tools::MeasureSources sources;
    bool operator==(const MeasureRecord&) const = default;
};

// The style that came with the labels: text colour and optional background, packed RGBA.
struct LabelStyle {
    std::uint32_t text_color = 0;
    std::optional<std::uint32_t> background;
    bool operator==(const LabelStyle&) const = default;
};

// The grid overlay: renderer model -> its grids (shared), and the visible bucket keys.
struct GridRecord {
    std::map<std::uint32_t, std::shared_ptr<const ModelGrids>> models;
    std::set<std::string> visible;
    bool operator==(const GridRecord&) const = default;
};

struct Session {
    std::vector<native_bitmap::Bitmap> bitmaps; // the BCF planes' records, imported first
    MeasureRecord measure;
    std::vector<SessionPoint> clash_markers; // as the last clash overlay set them
    std::vector<SessionPoint> bcf_lines;     // endpoints of the last BCF viewpoint, in pairs
    std::vector<LabelSpec> labels;
    LabelStyle label_style;
    section::SectionState section;
    CameraRecord camera;
    std::optional<SessionPoint> focus_pivot;
    bool dark_theme = true;
    GridRecord grids;
    std::uint8_t tool = 0; // the active tool
    native_markup::Markup markup; // the document and the gesture in progress
    bool operator==(const Session&) const = default;
};

} // namespace quovix::native_renderer::device

namespace quovix::native_renderer {

// Filled when a renderer is given up after a device loss or for the recovery rehearsal; every
// new renderer takes a copy, and the record is kept for any later restart. Locked only to store
// or to copy, never while importing.
struct SessionCell {
    std::mutex mutex;
    std::optional<device::Session> session;
};
inline SessionCell SESSION;

} // namespace quovix::native_renderer
