/*
 * Turns an alignment entity into a flat ribbon mesh in two stages: a plan of paired left and right
 * points sampled along the curve, then two triangles between neighbouring pairs. Both entry points
 * of the processor build the plan through the same lowering; one evaluates it at once, the other
 * passes the plan on unevaluated. Errors arise only while lowering, so evaluation returns a plain
 * mesh.
 */
#include "processors/alignment.hpp"

#include <algorithm>
#include <cmath>

#include "alignment/alignment.hpp"
#include "alignment/axis.hpp"
#include "math/saturating.hpp"

namespace tessik::geometry::processors::alignment {

namespace plan {

Result<AlignmentPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder) {
    const auto axis = geometry::alignment::axis::locate_axis_curve(item, decoder);
    if (!axis)
        return std::unexpected(Error::geometry("IfcAlignment missing recognisable Axis curve "
                                               "(expected IfcAlignmentCurve or IfcPolyline)"));
    auto curve = AlignmentCurve::parse_with_policy(*axis, decoder, AlignmentPolicy::Lenient);
    if (!curve) return std::unexpected(std::move(curve.error()));
    AlignmentPlan out;
    // A curve that parses to nothing, or has no finite positive length, is not an error: the empty
    // plan evaluates to an empty mesh.
    if (!*curve) return out;
    const double total = (*curve)->horizontal_end();
    if (!(std::isfinite(total) && total > 0.0)) return out;
    // Samples lie one unit apart until that would take more than MAX_INTERVALS steps; then the
    // length is divided evenly. A length of 12.4 gives n = 13 and 14 samples, at 0 to 12 and at
    // 12.4; a length of 20000 gives a step of 4 and 5001 samples.
    const std::uint64_t n = math::ceil_to_u64(total);
    const bool unit_steps = n <= MAX_INTERVALS;
    const double step = unit_steps ? 1.0 : total / static_cast<double>(MAX_INTERVALS);
    const std::uint64_t count = unit_steps ? n + 1 : MAX_INTERVALS + 1;
    out.left.reserve(count);
    out.right.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // The clamp puts the last sample on the curve's end (13 becomes 12.4) and keeps rounding
        // from stepping past it.
        const double s = std::min(static_cast<double>(i) * step, total);
        const AlignmentFrame f = (*curve)->evaluate(s);
        const Vec3d l = f.point - f.lateral * STRIP_HALF_WIDTH;
        const Vec3d r = f.point + f.lateral * STRIP_HALF_WIDTH;
        out.left.push_back({l.x, l.y, l.z});
        out.right.push_back({r.x, r.y, r.z});
    }
    return out;
}

} // namespace plan

} // namespace tessik::geometry::processors::alignment

namespace tessik::geometry::program::construct {

Mesh AlignmentPlan::evaluate() const {
    const std::size_t n = std::min(left.size(), right.size());
    if (n < 2) return Mesh{};
    Mesh mesh = Mesh::with_capacity(2 * n, 6 * (n - 1));
    const std::array<double, 3> up{0.0, 0.0, 1.0};
    for (std::size_t i = 0; i < n; ++i) {
        mesh.add_vertex(left[i], up);
        mesh.add_vertex(right[i], up);
    }
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // Pair k owns vertices 2k (left) and 2k + 1 (right), so k = 0 gives triangles 0, 1, 3 and
        // 0, 3, 2.
        const auto c = static_cast<std::uint32_t>(2 * k);
        mesh.indices.insert(mesh.indices.end(), {c, c + 1, c + 3, c, c + 3, c + 2});
    }
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

Result<Mesh> IfcAlignmentProcessor::process(const core::DecodedEntity& item,
                                            core::EntityDecoder& decoder, const core::IfcSchema&,
                                            tessellation::TessellationQuality) {
    auto plan = alignment::plan::lower(item, decoder);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return plan->evaluate();
}

std::optional<Result<program::OwnedConstructor>>
IfcAlignmentProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                   tessellation::TessellationQuality,
                                   const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    using Plan = alignment::AlignmentPlan;
    // An empty optional means declined; a failed lowering is an engaged optional that holds the
    // error.
    if (offset) return std::nullopt;
    auto plan = alignment::plan::lower(item, decoder);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(
        program::OwnedConstructor(program::construct::Boxed<Plan>(new Plan(std::move(*plan)))));
}

std::vector<core::IfcType> IfcAlignmentProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcAlignment)};
}

} // namespace tessik::geometry::processors
