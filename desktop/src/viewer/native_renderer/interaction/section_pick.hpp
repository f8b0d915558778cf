// A section plane placed with the mouse: one click on a face in section pick mode, or two clicks
// through which a vertical plane passes in two-point mode. Only the decision is here; the
// renderer publishes what it decides to the hub value "native.tools".
#pragma once

#include "viewer/native_renderer/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <variant>

namespace quovix::native_renderer::interaction {

// Navigation mode 3 of the tool dispatcher.
inline constexpr int TWO_POINT_MODE = 3;

// What the ray through the clicked pixel met.
struct SectionHit {
    Vec3 point{};
    Vec3 normal{}; // the face's, as the mesh has it
};

// The click did nothing (nothing hit, no usable normal, or two points on one vertical line).
struct PickIgnored {};
// The first of two points: shown to the web views as "pendingPoint".
struct PickPending {
    Vec3 point{};
};
// A plane through `point`; the tool goes back to select mode.
struct PickPlane {
    Vec3 point{};
    Vec3 normal{};
};
using PickOutcome = std::variant<PickIgnored, PickPending, PickPlane>;

// One click. `pending` is the two-point mode's first point: a hit takes it out whatever follows,
// a miss leaves it. A pending point is stored again only through a PickPending outcome.
PickOutcome section_pick(int nav_mode, std::optional<Vec3>& pending,
                         const std::optional<SectionHit>& hit);

// The navigation mode after a click: select (0) once a plane is placed, else unchanged.
int mode_after(const PickOutcome& outcome, int nav_mode);

// The unit normal of the vertical plane through p0 and p1: (d.y, -d.x, 0) normalised; none when
// the points lie on one vertical line.
std::optional<Vec3> vertical_plane_normal(const Vec3& p0, const Vec3& p1);

// A scene point (Z up) in the web views' Y-up frame: {"x": x, "y": z, "z": -y}.
nlohmann::json web_point(const Vec3& p);

} // namespace quovix::native_renderer::interaction
