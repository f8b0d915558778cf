// The profile reader's curve entry points: the curve sampling dispatch with this processor's
// visit budget and quality, so that everything one processor samples shares one budget.
#include "tessik/geometry/profile.hpp"

#include "profiles/curves.hpp"
#include "profiles/directrix.hpp"

namespace tessik::geometry::profile {

namespace curves = profiles::curves;

// The message for a spent budget quotes the dispatch's constant while the count itself lives in
// this class, so the build stops as soon as the two numbers differ.
static_assert(CURVE_BUDGET == curves::CURVE_VISIT_BUDGET);

// The budget goes down by reference and is counted down in place, so a later call on the same
// processor starts with what earlier calls left.
Result<std::vector<Vec2d>>
ProfileProcessor::process_curve_with_depth(const core::DecodedEntity& curve,
                                           core::EntityDecoder& decoder, std::uint32_t depth) {
    return curves::process_curve_with_depth(curve_budget, quality, curve, decoder, depth);
}

Result<std::vector<Vec3d>>
ProfileProcessor::get_curve_points_with_depth(const core::DecodedEntity& curve,
                                              core::EntityDecoder& decoder, std::uint32_t depth) {
    return curves::get_curve_points_with_depth(curve_budget, quality, curve, decoder, depth);
}

// Enters at the composite itself, so the depth check and the budget charge begin with its members.
Result<std::vector<Vec3d>> ProfileProcessor::process_composite_curve_3d_with_depth(
    const core::DecodedEntity& curve, core::EntityDecoder& decoder, std::uint32_t depth) {
    return curves::process_composite_curve_3d_with_depth(curve_budget, quality, curve, decoder,
                                                         depth);
}

Result<std::vector<Vec2d>> ProfileProcessor::process_trimmed_curve_with_depth(
    const core::DecodedEntity& trimmed, core::EntityDecoder& decoder, std::uint32_t depth) {
    return curves::process_trimmed_curve_with_depth(curve_budget, quality, trimmed, decoder, depth);
}

// The caller's `q` travels beside the processor's own quality instead of replacing it; both reach
// the directrix reader.
Result<std::vector<Vec3d>> ProfileProcessor::get_directrix_points(
    const core::DecodedEntity& curve, core::EntityDecoder& decoder, bool has_start, bool has_end,
    double start, double end, tessellation::TessellationQuality q) {
    return profiles::directrix::get_directrix_points(curve_budget, quality, curve, decoder,
                                                     has_start, has_end, start, end, q);
}

} // namespace tessik::geometry::profile
