// The view's one section plane and one clip box. The section commands are kept relative to the
// model bounds, so a plane or an inset box follows the scene as models come and go, while an
// explicit box (a selection's, or the clash clip box the hub imposes) stays in world units.
// `resolve` turns the state into the plane and box the camera uniform carries; the frame and
// every CPU query (picking, ray casts, labels, clip handles, screenshots) resolve the same state
// the same way, so what is drawn and what can be picked agree. Renderer thread only.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/render_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quovix::native_renderer::section {

// The commands' tags, in their fixed order.
enum class Tag : std::uint8_t {
    plane = 0,
    oriented = 1,
    anchored = 2,
    clear_plane = 3,
    box = 4,
    clear_box = 5
};
Tag tag(const SectionCommand& command);
// "Plane { axis: 2, fraction: 0.5, flip: false }", "ClearBox", ...; logged on every command.
std::string debug_text(const SectionCommand& command);

// The ranges a command's values are clamped to.
inline constexpr float MIN_AXIS_FRACTION = -0.5f;
inline constexpr float MAX_AXIS_FRACTION = 1.5f;
inline constexpr float MAX_BOX_INSET = 0.49f;
// An explicit box is never thinner than this on any axis (world units).
inline constexpr float MIN_BOX_THICKNESS = 0.01f;

// The resolved flags (the camera uniform's selection.y).
inline constexpr std::uint32_t PLANE_ACTIVE = 1u;
inline constexpr std::uint32_t BOX_ACTIVE = 2u;

using Bounds = native_renderer::Bounds;

// An explicit box: its corners and the margin it grows by on every side.
struct ExplicitBox {
    Vec3 min{};
    Vec3 max{};
    float margin = 0.0f;
    bool operator==(const ExplicitBox&) const = default;
};

struct AxisSection {
    float fraction = 0.0f;
    std::uint8_t axis = 0; // 0 x, 1 y, 2 z
    bool flip = false;
    bool operator==(const AxisSection&) const = default;
};

struct OrientedSection {
    Vec3 normal{};
    float fraction = 0.0f;
    bool flip = false;
    bool caps = false;
    bool operator==(const OrientedSection&) const = default;
};

struct ResolvedSection {
    Vec4 plane{};            // (normal, d): a point p is kept when dot(normal, p) <= d
    Vec4 box_min{};          // w = 0
    Vec4 box_max{};          // w = 0
    std::uint32_t flags = 0; // PLANE_ACTIVE | BOX_ACTIVE; all zero when nothing is active
    bool operator==(const ResolvedSection&) const = default;
};

// Everything absent at start. At most one of the two planes is present.
struct SectionState {
    std::optional<Vec3> anchor; // of an anchored plane
    std::optional<float> box_inset;
    std::optional<ExplicitBox> selection_box;
    // Copied from the hub's scene effects ("clash.clip") by the renderer; no command writes it.
    std::optional<ExplicitBox> clash_clip;
    std::optional<AxisSection> axis_plane;
    std::optional<OrientedSection> oriented_plane;

    // Never fails: fractions, axes and insets out of range are clamped.
    void apply(const SectionCommand& command);
    // The explicit box from two opposite corners in any order (x, y, z of each); a negative or
    // NaN margin is 0. Drops an inset box.
    void set_selection_box(const std::array<float, 6>& corners, float margin);
    // The plane and box in world units against `bounds` (the robust bounds of the loaded
    // models): without bounds only an explicit box resolves. The clash clip box wins over the
    // selection box, and either over an inset box.
    ResolvedSection resolve(const std::optional<Bounds>& bounds) const;
    // Whether the caps of the section are wanted (the last oriented or anchored plane asked).
    bool caps() const { return oriented_plane && oriented_plane->caps; }

    bool operator==(const SectionState&) const = default;
};

// What the camera uniform carries of a resolution: selection.y, plane, box_min and box_max.
// Nothing else of `uniform` changes.
void write_uniform(const ResolvedSection& resolved, CameraUniform& uniform);

} // namespace quovix::native_renderer::section
