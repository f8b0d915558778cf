/*
 * Computes the local transform of a mapped item from two optional parts, the item's target
 * operator and the map's origin frame. Each part is read by its own function, and
 * `mapped_item_local_transform` combines them. An empty optional means that there is nothing to
 * apply, which is kept distinct from an error in reading a part.
 */
#include "representation/mapped_transform.hpp"

#include <cmath>

#include <fmt/format.h>

#include "math/mat4.hpp"
#include "router/transforms/operator.hpp"

namespace tessik::geometry::representation::mapped_transform {

namespace {

using V = core::AttributeValue;
using T = core::IfcType;

bool null_or_derived(const V& value) {
    return value.is<V::Null>() || value.is<V::Derived>();
}

} // namespace

bool near_identity(const placement::Matrix& m) {
    for (std::size_t i = 0; i < 16; ++i) {
        const double a = m.e[i];
        const double b = math::IDENTITY4[i];
        // Needed for infinities: the difference and the relative bound would both be infinite, and
        // the comparison below would accept them.
        if (!std::isfinite(a)) return false;
        const double d = std::abs(a - b);
        if (d <= 1e-12) continue;
        if (d <= 0x1p-52 * std::max(std::abs(a), std::abs(b))) continue;
        return false;
    }
    return true;
}

Result<std::optional<placement::Matrix>> mapping_target(const core::DecodedEntity& mapped_item,
                                                        core::EntityDecoder& decoder) {
    // The count is checked before `get(1)` is dereferenced. A missing target, or a value that is
    // not a reference, counts as no target instead of an error.
    if (mapped_item.attribute_count() <= 1) return std::optional<placement::Matrix>{};
    const auto* ref = mapped_item.get(1)->get_if<V::EntityRef>();
    if (ref == nullptr) return std::optional<placement::Matrix>{};
    auto target = decoder.decode_by_id(ref->id);
    if (!target) {
        // A reference to nothing places nothing; any other decoder failure is passed on.
        if (!decoder.lookup(ref->id)) return std::optional<placement::Matrix>{};
        return std::unexpected(Error(std::move(target.error())));
    }
    auto matrix = router::transforms::operator_::parse_transformation_operator(*target, decoder);
    if (!matrix) return std::unexpected(std::move(matrix.error()));
    return std::optional<placement::Matrix>{*matrix};
}

// Stricter than `mapping_target`: only a missing, null or derived origin counts as absent. Any
// other value that is not a reference, or a reference to nothing, is an error.
Result<std::optional<placement::Matrix>>
mapping_origin_frame(const core::DecodedEntity& representation_map, core::EntityDecoder& decoder) {
    if (representation_map.attribute_count() == 0) return std::optional<placement::Matrix>{};
    const V& origin = *representation_map.get(0);
    if (null_or_derived(origin)) return std::optional<placement::Matrix>{};
    const auto fails = [] {
        return std::unexpected(Error::geometry("RepresentationMap MappingOrigin does not resolve"));
    };
    const auto* ref = origin.get_if<V::EntityRef>();
    if (ref == nullptr) return fails();
    auto entity = decoder.decode_by_id(ref->id);
    if (!entity) {
        if (!decoder.lookup(ref->id)) return fails();
        return std::unexpected(Error(std::move(entity.error())));
    }
    // The type is checked before the placement is read, so an entity of another type is reported
    // by its name.
    if (entity->ifc_type != T(T::IfcAxis2Placement2D) &&
        entity->ifc_type != T(T::IfcAxis2Placement3D)) {
        (void)decoder.refuse_malformed(entity->id);
        return std::unexpected(
            Error::geometry(fmt::format("RepresentationMap MappingOrigin is {}, not an "
                                        "IfcAxis2Placement",
                                        entity->ifc_type.name())));
    }
    auto placement = placement::Axis2Placement::read(*entity, decoder);
    if (!placement) return std::unexpected(Error(placement.error()));
    return std::optional<placement::Matrix>{placement->matrix()};
}

Result<std::optional<placement::Matrix>>
mapped_item_local_transform(const core::DecodedEntity& mapped_item,
                            const core::DecodedEntity& representation_map,
                            core::EntityDecoder& decoder) {
    // The target is read first, so its error is the one returned when both parts fail.
    auto target = mapping_target(mapped_item, decoder);
    if (!target) return std::unexpected(std::move(target.error()));
    auto origin = mapping_origin_frame(representation_map, decoder);
    if (!origin) return std::unexpected(std::move(origin.error()));
    // A near-identity origin is treated as absent, which returns the target matrix unchanged
    // instead of multiplying in rounding noise. When both count, order matters: with an origin
    // that shifts x by 1 and a target that scales by 2, the point 0 moves to 1 and then to 2.
    const bool counts = *origin && !near_identity(**origin);
    // On column-major arrays `mul(o, t)` is t x o: a point is carried by the origin frame first.
    if (*target && counts)
        return std::optional<placement::Matrix>{
            placement::Matrix{math::mat4::mul((*origin)->e, (*target)->e)}};
    // The target is not tested for near identity, so the result holds a matrix whenever a target
    // was read.
    if (*target) return *target;
    if (counts) return *origin;
    return std::optional<placement::Matrix>{};
}

} // namespace tessik::geometry::representation::mapped_transform
