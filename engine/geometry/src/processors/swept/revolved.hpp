// IfcRevolvedAreaSolid: a planar profile rotated about an axis in its own plane. Each region's
// rings are copied around the axis and joined by quads; a partial turn is closed by the profile
// triangulated at both ends. The result is placed by the item's Position and flat-shaded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::processors::swept::revolved {

struct Revolution {
    // In the profile's coordinates.
    std::array<double, 3> axis_location{};
    // Unit length, in the profile's plane.
    std::array<double, 3> axis_direction{0.0, 1.0, 0.0};
    // Radians, signed.
    double angle = 0.0;
    std::uint32_t segments = 0;
    // |angle| within pi/100 of a full turn or more: a closed ring of copies, no caps.
    bool full = false;

    // Appends one region's ring copies (f32 triples) and triangles; fails only when a partial
    // turn's cap cannot be triangulated.
    Result<void> emit_region(const Profile2D& region, std::vector<float>& positions,
                             std::vector<std::uint32_t>& indices) const;
};

} // namespace tessik::geometry::processors::swept::revolved

namespace tessik::geometry::program::construct {

struct RevolvedPlan {
    // Empty when the profile has no usable region: no mesh.
    bool empty = true;
    std::vector<Profile2D> regions;
    processors::swept::revolved::Revolution revolution;
    placement::Matrix position = placement::Matrix::identity();

    Result<Mesh> evaluate() const;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors::swept::revolved {

using program::construct::RevolvedPlan;

// |angle| from which a revolution counts as a full turn (2 pi - pi / 100).
inline constexpr double FULL_TURN = 6.2517693806436885;

namespace plan {
// Resets `profiles` for the item before reading its SweptArea. An Angle of zero, not a number,
// or beyond a full turn is refused: it describes no solid.
Result<RevolvedPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                           tessellation::TessellationQuality quality,
                           profile::ProfileProcessor& profiles);
} // namespace plan

} // namespace tessik::geometry::processors::swept::revolved

namespace tessik::geometry::processors {

class RevolvedAreaSolidProcessor final : public router::processor::GeometryProcessor {
public:
    explicit RevolvedAreaSolidProcessor(const core::IfcSchema& schema);

    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    // Declines whenever an offset is given: the router shifts the mesh later in f64.
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                tessellation::TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;

private:
    profile::ProfileProcessor profiles_;
};

} // namespace tessik::geometry::processors
