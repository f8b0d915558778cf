// The view state that outlives one renderer: when the device is lost the renderer thread drops
// the whole renderer and builds a new one, and what the user set up in the viewport (camera,
// section, tool, theme, labels, markers...) is carried across in a Session kept in SESSION.
// The record holds plain values only, never a GPU object, so it survives any number of losses.
//
// Only the fields the host already uses are here; the frame and recovery work adds the rest
// (bitmaps, measurements, clash markers, BCF lines, labels, section, camera, grids).
#pragma once

#include "native_renderer/camera/camera.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

namespace quovix::native_renderer::device {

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

struct Session {
    CameraRecord camera;
    bool dark_theme = true;
    std::uint8_t tool = 0; // the active tool
    bool operator==(const Session&) const = default;
};

} // namespace quovix::native_renderer::device

namespace quovix::native_renderer {

// Filled when a renderer is given up after a device loss or for the recovery rehearsal; each new
// renderer imports a copy and the record stays for a later restart. Locked only to store or to
// copy, never while importing.
struct SessionCell {
    std::mutex mutex;
    std::optional<device::Session> session;
};
inline SessionCell SESSION;

} // namespace quovix::native_renderer
