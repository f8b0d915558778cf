/*
 * Turns a face into a plan chosen by its surface type, then turns that plan into triangles wound
 * to suit the face's sense. Lowering does the reading through the decoder and picks the plan's
 * geometry; evaluation works from the plan alone. The sense travels in one of two forms, as a flag
 * for curved surfaces or folded into a normal for planes, and evaluation combines whichever was
 * set with the winding its geometry produces. Evaluation uses the plan up, so a plan is evaluated
 * once.
 */
#include "advanced_face/plan.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "advanced_face/bspline_parse.hpp"
#include "advanced_face/revolution.hpp"
#include "advanced_face/surfaces.hpp"
#include "processors/capture.hpp"
#include "tessik/core/reserve.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::advanced_face::plan {

namespace {

using T = core::IfcType;

// Several surface types share the flat lowering, which works from the face's bounds. None leads to
// an empty plan, not to an error.
enum class Lowering { None, Flat, Cylinder, Revolution, BSpline };

// By type name, so that surface types absent from a schema's table are still told apart.
Lowering lowering_of(const core::IfcType& type) {
    struct Entry {
        core::IfcType type;
        Lowering lowering;
    };
    // Built on the first call and kept for later ones. A type missing here draws nothing, so a new
    // surface type needs an entry as well as a case in the switch that lowers the face.
    static const Entry TABLE[] = {
        {T::from_str("IFCPLANE"), Lowering::Flat},
        {T::from_str("IFCCONICALSURFACE"), Lowering::Flat},
        {T::from_str("IFCSPHERICALSURFACE"), Lowering::Flat},
        {T::from_str("IFCTOROIDALSURFACE"), Lowering::Flat},
        {T::from_str("IFCSURFACEOFLINEAREXTRUSION"), Lowering::Flat},
        {T::from_str("IFCCYLINDRICALSURFACE"), Lowering::Cylinder},
        {T::from_str("IFCSURFACEOFREVOLUTION"), Lowering::Revolution},
        {T::from_str("IFCBSPLINESURFACEWITHKNOTS"), Lowering::BSpline},
        {T::from_str("IFCRATIONALBSPLINESURFACEWITHKNOTS"), Lowering::BSpline},
    };
    for (const Entry& entry : TABLE)
        if (entry.type == type) return entry.lowering;
    return Lowering::None;
}

// SameSense false: only an explicit false turns the face; unknown and absent do not.
bool same_sense_false(const core::DecodedEntity& face) {
    const core::AttributeValue* same_sense = face.get(2);
    return same_sense != nullptr && same_sense->as_logical() == core::schema_gen::LOGICAL_FALSE;
}

// The plane's Z axis, negated for SameSense false; none when its Position does not read (the
// flat triangulation then keeps its loops' winding).
std::optional<std::array<double, 3>> plane_normal(const core::DecodedEntity& face,
                                                  const core::DecodedEntity& plane,
                                                  core::EntityDecoder& decoder) {
    // Positive Z stands in when the plane has no attributes, when its position is not a reference,
    // or when the placement gives no axis. Only a position that is referenced but unreadable gives
    // none.
    std::array<double, 3> n{0.0, 0.0, 1.0};
    if (plane.attribute_count() > 0) {
        if (const auto* position = plane.get(0)->get_if<core::AttributeValue::EntityRef>()) {
            auto axes = placement::Axis2Placement::read_id(position->id, decoder);
            if (!axes) return std::nullopt;
            n = axes->axis.value_or(n);
        }
    }
    if (same_sense_false(face)) n = {-n[0], -n[1], -n[2]};
    return n;
}

// Whether the triangles' summed area vector points against `n`.
bool winds_against(const FaceTriangles& t, const std::array<double, 3>& n) {
    const auto at = [&](std::uint32_t v, int c) {
        return double(t.positions[3 * std::size_t(v) + std::size_t(c)]);
    };
    // Adds up the cross products of two sides of each triangle. The sum is twice the area vector,
    // which is enough because only its sign against the normal counts. The triangle (0,0,0),
    // (1,0,0), (0,1,0) gives (0,0,1); against a normal of (0,0,-1) the product is -1, so the
    // winding is opposed. Large triangles outweigh slivers.
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3) {
        const std::uint32_t a = t.indices[i], b = t.indices[i + 1], c = t.indices[i + 2];
        // A triangle naming a vertex beyond the position list is left out of the sum, which keeps
        // the reads within bounds.
        if (std::max({a, b, c}) >= t.positions.size() / 3) continue;
        const double u[3] = {at(b, 0) - at(a, 0), at(b, 1) - at(a, 1), at(b, 2) - at(a, 2)};
        const double w[3] = {at(c, 0) - at(a, 0), at(c, 1) - at(a, 1), at(c, 2) - at(a, 2)};
        sum[0] += u[1] * w[2] - u[2] * w[1];
        sum[1] += u[2] * w[0] - u[0] * w[2];
        sum[2] += u[0] * w[1] - u[1] * w[0];
    }
    // The comparison is strict, so an empty mesh or a sum of zero counts as not opposed and keeps
    // its winding.
    return sum[0] * n[0] + sum[1] * n[1] + sum[2] * n[2] < 0.0;
}

void append(FaceTriangles& out, FaceTriangles&& part) {
    // Must be taken before the positions are added. With 12 values already present the base is 4,
    // so the part's vertex 0 becomes vertex 4 of the joined list.
    const auto base = static_cast<std::uint32_t>(out.positions.size() / 3);
    out.positions.insert(out.positions.end(), part.positions.begin(), part.positions.end());
    core::reserve_more(out.indices, part.indices.size());
    for (const std::uint32_t i : part.indices) out.indices.push_back(base + i);
}

} // namespace

Result<BSplinePlan> lower_bspline_surface(const core::DecodedEntity& surface,
                                          core::EntityDecoder& decoder,
                                          tessellation::TessellationQuality quality,
                                          const std::optional<Offset3>& offset) {
    // Stays empty for the non-rational type, which then passes a null pointer below. The pointer
    // refers to this local, so it holds only until the function returns.
    std::optional<std::vector<std::vector<double>>> weights;
    if (surface.ifc_type == T(T::IfcRationalBSplineSurfaceWithKnots)) {
        auto parsed = bspline_parse::parse_rational_weights(surface);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        weights = std::move(*parsed);
    }
    const Offset3 shift = offset.value_or(Offset3{});
    return bspline_plan::lower_bspline(surface, decoder, weights ? &*weights : nullptr, quality,
                                       Vec3d{shift[0], shift[1], shift[2]});
}

Result<FacePlan> lower_face(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                            tessellation::TessellationQuality quality,
                            const std::optional<Offset3>& offset) {
    // The check also covers the access to attribute 1 that follows.
    if (face.attribute_count() < 2)
        return std::unexpected(Error::geometry("FaceSurface missing FaceSurface"));
    const auto* ref = face.get(1)->get_if<core::AttributeValue::EntityRef>();
    if (ref == nullptr) return std::unexpected(Error::geometry("Failed to resolve FaceSurface"));
    auto surface = decoder.decode_by_id(ref->id);
    if (!surface) return std::unexpected(Error{Error::Core{std::move(surface.error())}});

    FacePlan plan;
    switch (lowering_of(surface->ifc_type)) {
    case Lowering::Flat: {
        auto flat = surfaces::lower_planar(face, decoder, quality, offset);
        if (!flat) return std::unexpected(std::move(flat.error()));
        plan.geometry = std::move(*flat);
        // The other flat surfaces have no single normal to turn to, so their triangles keep the
        // winding of the loops.
        if (surface->ifc_type == T(T::IfcPlane))
            plan.plane_normal = plane_normal(face, *surface, decoder);
        // Returns before the reversed flag is set. For a plane the sense is already in the normal,
        // and setting the flag too would turn the triangles a second time.
        return plan;
    }
    case Lowering::Cylinder: {
        auto cylinder = surfaces::lower_cylindrical(face, *surface, decoder, quality, offset);
        if (!cylinder) return std::unexpected(std::move(cylinder.error()));
        // The lowering may succeed without a patch; the geometry then stays the empty alternative
        // and the face yields no triangles.
        if (*cylinder) plan.geometry = std::move(**cylinder);
        break;
    }
    case Lowering::Revolution: {
        auto revolved = revolution::lower_revolution(face, *surface, decoder, quality, offset);
        if (!revolved) return std::unexpected(std::move(revolved.error()));
        plan.geometry = std::move(*revolved);
        break;
    }
    case Lowering::BSpline: {
        // The surface is lowered without the face at hand, so the face's type is attached to a
        // refusal here.
        auto grid = processors::bounds::noting_refusal(
            face.ifc_type, lower_bspline_surface(*surface, decoder, quality, offset));
        if (!grid) return std::unexpected(std::move(grid.error()));
        plan.geometry = std::move(*grid);
        break;
    }
    case Lowering::None:
        return plan;
    }
    // Reached by the curved surfaces alone, since the flat and empty cases have returned.
    plan.reversed = same_sense_false(face);
    return plan;
}

Result<FaceTriangles> FacePlan::evaluate() && {
    // Stays empty when the geometry is the empty alternative, which none of the branches below
    // handles.
    FaceTriangles out;
    // The B-spline grid winds against its surface's normal (Su x Sv), the cylinder and
    // revolution grids along it; a face turned against its surface (SameSense false) takes the
    // other winding.
    const bool against_surface = std::holds_alternative<BSplinePlan>(geometry);
    if (auto* p = std::get_if<PlanarPlan>(&geometry)) {
        auto t = p->evaluate();
        if (!t) return std::unexpected(std::move(t.error()));
        out = std::move(*t);
    } else if (auto* regions = std::get_if<PlanarRegions>(&geometry)) {
        // One failing region fails the whole face, so no partly filled result is returned.
        for (const PlanarPlan& region : regions->regions) {
            auto t = region.evaluate();
            if (!t) return std::unexpected(std::move(t.error()));
            append(out, std::move(*t));
        }
    } else if (auto* grid = std::get_if<BSplinePlan>(&geometry)) {
        auto g = std::move(*grid).evaluate();
        out.positions = std::move(g.positions);
        out.indices = std::move(g.indices);
    } else if (auto* cylinder = std::get_if<CylinderPlan>(&geometry)) {
        out = cylinder->evaluate();
    } else if (auto* revolved = std::get_if<RevolutionPlan>(&geometry)) {
        out = revolved->evaluate();
    }
    // Judged once over the joined triangles, so all regions of a plane are turned together or not
    // at all. Without a normal the test is skipped and counts as false.
    const bool against_plane = plane_normal && winds_against(out, *plane_normal);
    // Each inequality acts as an exclusive or, so two reasons to turn cancel. A B-spline face with
    // reversed false gives true and is turned; with reversed true it gives false and stays. A
    // cylinder is turned only when reversed, and a plane only when it winds against its normal.
    // Swapping the outer indices makes 0, 1, 2 into 2, 1, 0, which flips the winding and leaves
    // the positions alone.
    if ((reversed != against_surface) != against_plane)
        for (std::size_t t = 0; t + 2 < out.indices.size(); t += 3)
            std::swap(out.indices[t], out.indices[t + 2]);
    return out;
}

} // namespace tessik::geometry::advanced_face::plan
