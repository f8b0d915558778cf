// Faces on an IfcSurfaceOfRevolution: the profile curve sampled once, expressed in a frame
// about the axis, and rotated through the angular range the face's boundary covers. Profiles
// that give fewer than two points are meshed flat from the face's bounds.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "advanced_face/plan.hpp"

namespace tessik::geometry::advanced_face::revolution {

using plan::FaceGeometry;
using plan::Offset3;
using plan::RevolutionPlan;

// Lowers a face on a surface of revolution to its patch, or to the flat lowering's geometry when it
// has to fall back. Data that does not resolve refuses the face with an error naming its id; the
// face type is noted first so the refusal still shows in the reports.
Result<FaceGeometry> lower_revolution(const core::DecodedEntity& face,
                                      const core::DecodedEntity& surface,
                                      core::EntityDecoder& decoder,
                                      tessellation::TessellationQuality quality,
                                      const std::optional<Offset3>& offset);

// The arc (start, length) that the points cover about the axis through `origin`, angles
// measured from u towards v.
std::pair<double, double> angular_extent(std::span<const Vec3d> points, Vec3d origin, Vec3d u,
                                         Vec3d v);

// The record an optional attribute references: none for no attribute or no reference, an
// error when the reference does not resolve (the face's type noted).
Result<std::optional<core::DecodedEntity>> present(const core::DecodedEntity& face,
                                                   const core::AttributeValue* value,
                                                   core::EntityDecoder& decoder);

} // namespace tessik::geometry::advanced_face::revolution
