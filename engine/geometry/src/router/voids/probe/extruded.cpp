/*
 * Reads extruded solids out of a building element's body items without meshing them, and
 * separately gathers an opening's raw items for its cutter. The two extrusion probes get the
 * element placement and the body items from the shared `probe_single` and `probe_every`, then pass
 * each item to one reader that answers with a complete description or with none. The probe source
 * takes its own path: it filters the representations itself, returns items undecoded into solids,
 * and keeps errors apart from an empty answer. Extrusions stay in file length units, while the
 * probe source's placement has its translation scaled.
 */
#include "router/voids/probe/extruded.hpp"

#include <cmath>

#include "reading.hpp"

#include "representation/unwrap.hpp"
#include "router/voids/probe/rect.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/representation/select.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router::voids::probe {

namespace {

using namespace reading;
using core::DecodedEntity;
using core::IfcType;
using placement::Matrix;

} // namespace

std::optional<ExtrudedSolidInfo> extruded_solid_from_item(const GeometryRouter& router,
                                                          const DecodedEntity& item,
                                                          const Matrix& placement,
                                                          core::EntityDecoder& decoder) {
    auto unwrapped =
        representation::unwrap::unwrap_solid(item, Matrix::identity(), false, true, decoder);
    if (!unwrapped || !*unwrapped) return std::nullopt;
    const DecodedEntity& solid = (*unwrapped)->first;
    if (solid.ifc_type != IfcType(IfcType::IfcExtrudedAreaSolid)) return std::nullopt;
    // An item reached without a mapping contributes the identity, so the product below needs no
    // special case.
    const Matrix mapping = (*unwrapped)->second.value_or(Matrix::identity());
    const auto area = resolve(solid, 0, decoder);
    if (!area) return std::nullopt;
    ProfileProcessor profiles;
    profiles.reset(router.tessellation_quality());
    auto regions = profiles.regions_with_depth(*area, decoder, 0, false);
    // The result holds a single profile, so an area that yields several regions is refused instead
    // of losing all but the first.
    if (!regions || regions->size() != 1) return std::nullopt;
    if (regions->front().outer.size() < 3) return std::nullopt;
    const auto depth = solid.get(3) ? solid.get(3)->as_float() : std::nullopt;
    // The negated comparison also turns away NaN, which keeps the promise that `depth` is finite
    // and greater than 0.
    if (!depth || !std::isfinite(*depth) || !(*depth > 0.0)) return std::nullopt;
    const auto direction_record = resolve(solid, 2, decoder);
    if (!direction_record) return std::nullopt;
    const auto d = decoder.direction3_of(*direction_record);
    if (!d) return std::nullopt;
    // The file's direction need not have unit length, so its components are divided by `n` before
    // they are compared: (0, 0, -2) has n = 2, no sideways part and sign -1.
    const double n = std::sqrt((*d)[0] * (*d)[0] + (*d)[1] * (*d)[1] + (*d)[2] * (*d)[2]);
    // Only extrusions along the solid's own Z axis fit the result, which stores a sign and no
    // direction. A direction of (0.001, 0, 1) has a sideways part of about 1e-3, above 1e-6, and
    // gives none. A zero-length or NaN direction fails the first test.
    if (!(n > 1e-12) || !(std::abs((*d)[0]) / n <= 1e-6) || !(std::abs((*d)[1]) / n <= 1e-6))
        return std::nullopt;
    Matrix position = Matrix::identity();
    // An omitted Position means the identity, but one that is present and cannot be read gives
    // none, since the identity would put the solid in the wrong place.
    if (solid.attribute_count() >= 2 && !null_or_derived(solid.get(1))) {
        const auto record = resolve(solid, 1, decoder);
        if (!record) return std::nullopt;
        const auto axis = placement::Axis2Placement::read_3d(*record, decoder);
        if (!axis) return std::nullopt;
        position = axis->matrix();
    }
    ExtrudedSolidInfo info;
    info.profile = std::move(regions->front());
    info.depth = *depth;
    info.direction_sign = (*d)[2] / n < 0.0 ? -1.0 : 1.0;
    // The rightmost factor acts first: the solid's position, then the mapping, then the element
    // placement. The sweep direction is not part of the matrix; it stays in `direction_sign`.
    info.transform = multiply(multiply(placement, mapping), position);
    return info;
}

std::optional<ExtrudedSolidInfo> host_extruded_solid(GeometryRouter& router,
                                                     const DecodedEntity& host,
                                                     core::EntityDecoder& decoder) {
    return probe_single(router, host, decoder, [&](const DecodedEntity& item, const Matrix& m) {
        return extruded_solid_from_item(router, item, m, decoder);
    });
}

std::optional<std::vector<ExtrudedSolidInfo>>
opening_extruded_solids(GeometryRouter& router, const DecodedEntity& opening,
                        core::EntityDecoder& decoder) {
    // An element without body items gives none before this reader runs, so a returned vector holds
    // at least one extrusion.
    return probe_every(router, opening, decoder, [&](const DecodedEntity& item, const Matrix& m) {
        return extruded_solid_from_item(router, item, m, decoder);
    });
}

Result<OpeningProbeSource> opening_probe_source(GeometryRouter& router,
                                                const DecodedEntity& element,
                                                core::EntityDecoder& decoder) {
    namespace select = representation::select;
    auto shape = representation::product_shape_with_type_check(element, decoder, false);
    if (!shape) {
        using SE = representation::ShapeError;
        if (shape.error().is<SE::MissingRepresentationAttribute>())
            return std::unexpected(Error::geometry("Element has no representation attribute"));
        if (shape.error().is<SE::MissingRepresentations>())
            return std::unexpected(
                Error::geometry("ProductDefinitionShape missing Representations"));
        return std::unexpected(Error(shape.error()));
    }
    OpeningProbeSource source;
    // This returns before the placement is read, so an element without a shape keeps the default
    // placement whatever its own placement says.
    if (!*shape) return source;
    auto placed = router.placement_in_frame(element, decoder);
    Result<Matrix> observed = placed ? Result<Matrix>(placed->value_or(Matrix::identity()))
                                     : Result<Matrix>(std::unexpected(Error(placed.error())));
    observed = representation::unwrap::observed(std::move(observed));
    // Only a stop ends the probe here. After any other placement error the next line falls back to
    // the identity and the items are still collected.
    if (!observed && observed.error().is_stop()) return std::unexpected(observed.error());
    source.placement = observed.value_or(Matrix::identity());
    const double scale = router.unit_scale();
    // Only the translation column carries a length; scaling the rotation part would resize the
    // opening. With a scale of 0.001 a translation of 2500 becomes 2.5. The collected items keep
    // their file units.
    if (scale != 1.0)
        for (std::size_t r = 0; r < 3; ++r) source.placement.at(r, 3) *= scale;
    const auto& reps = (*shape)->representations;
    const bool direct = select::has_direct_body(element, reps);
    const auto meshed = select::Select::meshed();
    for (const DecodedEntity& rep : reps) {
        // The count test comes first because attribute 3, the item list, is dereferenced below
        // without a null check.
        if (!meshed.admits(element, rep, direct) || rep.attribute_count() < 4) continue;
        Result<std::vector<DecodedEntity>> items = representation::unwrap::observed(
            Result<std::vector<DecodedEntity>>([&]() -> Result<std::vector<DecodedEntity>> {
                auto list = decoder.resolve_ref_list(*rep.get(3));
                if (!list) return std::unexpected(Error(list.error()));
                return std::move(*list);
            }()));
        // A list that fails without a stop drops only its own representation; items already
        // collected and later representations still count.
        if (!items) {
            if (items.error().is_stop()) return std::unexpected(items.error());
            continue;
        }
        source.items.insert(source.items.end(), items->begin(), items->end());
    }
    return source;
}

} // namespace tessik::geometry::router::voids::probe
