// IfcSectionedSolidHorizontal: a solid lofted through cross-sections standing at stations along
// a directrix, normally an alignment (road, rail and bridge bodies). Stations are ordered along
// the directrix, sections are interpolated where the alignment turns, every section gets its
// frame from the alignment, and consecutive sections are joined by walls and capped at the ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "alignment/alignment.hpp"
#include "alignment/arc_length.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::processors::sectioned {

using V3 = std::array<double, 3>;

struct PositionAlongDirectrix {
    std::optional<V3> axis;
    std::optional<V3> ref_direction;
    double distance_along = 0.0;
    double lateral_offset = 0.0;
    double vertical_offset = 0.0;
    double longitudinal_offset = 0.0;
    bool along_horizontal = true;
    bool from_linear_placement = false;

    static Result<PositionAlongDirectrix> parse(const core::DecodedEntity& position,
                                                core::EntityDecoder& decoder,
                                                std::uint32_t directrix_id);
};

struct SectionFrame {
    V3 origin{};
    V3 x{1, 0, 0};
    V3 y{0, 1, 0};
    V3 z{0, 0, 1};
};

struct Station {
    std::vector<Profile2D> regions;
    PositionAlongDirectrix position;
};

// Per region, per ring (outer first, then holes), the placed points.
using PlacedRings = std::vector<std::vector<std::vector<V3>>>;

namespace sectioned_positions {
Result<std::optional<V3>> read_direction(const core::DecodedEntity& entity, std::size_t index,
                                         core::EntityDecoder& decoder);
} // namespace sectioned_positions

// Sub-intervals between two stations: about one per 2 degrees of turning of the alignment.
std::uint32_t subdivisions(const PositionAlongDirectrix& a, const PositionAlongDirectrix& b,
                           const AlignmentCurve* curve, const ArcLengthMap* map,
                           tessellation::TessellationQuality quality);
Result<SectionFrame> compute_frame(const AlignmentCurve* curve, const ArcLengthMap* map,
                                   const PositionAlongDirectrix& position,
                                   bool fixed_axis_vertical);
PositionAlongDirectrix lerp_position(const PositionAlongDirectrix& a,
                                     const PositionAlongDirectrix& b, double t);

namespace sectioned_mesh {
// Drops a region of at most 2 outer points and holes of fewer than 3.
std::optional<Profile2D> clean_region(Profile2D region);
Result<void> emit_caps(Mesh& mesh, const std::vector<Profile2D>& regions, const PlacedRings& rings,
                       const V3& normal, bool flip);
void emit_side_walls(Mesh& mesh, const std::vector<Profile2D>& regions, const PlacedRings& prev,
                     const PlacedRings& next, bool flip);
} // namespace sectioned_mesh

} // namespace tessik::geometry::processors::sectioned

namespace tessik::geometry::program::construct {

struct SectionedPlan {
    std::vector<std::vector<Profile2D>> sections;
    std::vector<processors::sectioned::PlacedRings> placed;
    std::vector<processors::sectioned::SectionFrame> frames;

    Result<Mesh> evaluate() const;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors::sectioned::plan {

using program::construct::SectionedPlan;

Result<SectionedPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                            tessellation::TessellationQuality quality,
                            profile::ProfileProcessor& profiles);
Result<SectionedPlan> sample(std::vector<Station> stations, const AlignmentCurve* curve,
                             bool fixed_axis_vertical, tessellation::TessellationQuality quality,
                             std::uint32_t item_id);

} // namespace tessik::geometry::processors::sectioned::plan

namespace tessik::geometry::processors {

class SectionedSolidHorizontalProcessor final : public router::processor::GeometryProcessor {
public:
    explicit SectionedSolidHorizontalProcessor(const core::IfcSchema& schema);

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
