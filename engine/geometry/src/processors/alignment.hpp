// IfcAlignment as an item: a flat strip 0.5 wide along the alignment's 3D curve (horizontal
// layout and vertical profile), so roads and rail alignments can be seen and picked.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::program::construct {

struct AlignmentPlan {
    // Equal lengths, at least 2 each, or both empty (no mesh).
    std::vector<std::array<double, 3>> left;
    std::vector<std::array<double, 3>> right;

    // Never fails.
    Mesh evaluate() const;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors::alignment {

using program::construct::AlignmentPlan;

inline constexpr double STRIP_HALF_WIDTH = 0.25;
inline constexpr std::uint64_t MAX_INTERVALS = 5000;

namespace plan {
Result<AlignmentPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder);
} // namespace plan

} // namespace tessik::geometry::processors::alignment

namespace tessik::geometry::processors {

class IfcAlignmentProcessor final : public router::processor::GeometryProcessor {
public:
    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    // Declines whenever an offset is given: the router shifts the mesh later in f64.
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                tessellation::TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;
};

} // namespace tessik::geometry::processors
