#include "tessik/geometry/representation/mapped_transform.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "tessik/geometry/math/mat4.hpp"
#include "tessik/geometry/router/transforms/operator.hpp"

namespace tessik::geometry::representation::mapped_transform {

using core::AttributeValue;

namespace {

bool null_or_derived(const AttributeValue* value) {
    return value->is<AttributeValue::Null>() || value->is<AttributeValue::Derived>();
}

} // namespace

bool is_identity(const placement::Matrix& m) {
    for (std::size_t i = 0; i < 16; ++i) {
        const double a = m.e[i], b = math::IDENTITY4[i];
        if (!std::isfinite(a)) return false;
        const double d = std::fabs(a - b);
        if (!(d <= 1e-12 || d <= 0x1p-52 * std::max(std::fabs(a), std::fabs(b)))) return false;
    }
    return true;
}

Result<std::optional<placement::Matrix>> mapping_target(const core::DecodedEntity& item,
                                                        core::EntityDecoder& decoder) {
    if (item.attribute_count() <= 1) return std::nullopt;
    const auto* ref = item.get(1)->get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return std::nullopt;
    auto target = decoder.decode_by_id(ref->id);
    if (!target) return std::unexpected(Error(std::move(target.error())));
    auto matrix = router::transforms::operator_::parse_transformation_operator(*target, decoder);
    if (!matrix) return std::unexpected(std::move(matrix.error()));
    return std::optional<placement::Matrix>(*matrix);
}

Result<std::optional<placement::Matrix>> mapping_origin_frame(const core::DecodedEntity& map,
                                                              core::EntityDecoder& decoder) {
    if (map.attribute_count() == 0 || null_or_derived(map.get(0))) return std::nullopt;
    const auto* ref = map.get(0)->get_if<AttributeValue::EntityRef>();
    const auto unresolved = [] {
        return std::unexpected(Error::geometry("RepresentationMap MappingOrigin does not resolve"));
    };
    if (ref == nullptr) return unresolved();
    auto origin = decoder.decode_by_id(ref->id);
    // A reference to no record resolves to nothing; a record that does not decode is an error.
    if (!origin && !decoder.lookup(ref->id)) return unresolved();
    if (!origin) return std::unexpected(Error(std::move(origin.error())));
    using T = core::IfcType;
    if (origin->ifc_type != T(T::IfcAxis2Placement2D) &&
        origin->ifc_type != T(T::IfcAxis2Placement3D)) {
        (void)decoder.refuse_malformed(origin->id);
        return std::unexpected(
            Error::geometry(fmt::format("RepresentationMap MappingOrigin is {}, not an "
                                        "IfcAxis2Placement",
                                        origin->ifc_type.name())));
    }
    auto placement = placement::Axis2Placement::read(*origin, decoder);
    if (!placement) return std::unexpected(Error(placement.error()));
    return std::optional<placement::Matrix>(placement->matrix());
}

Result<std::optional<placement::Matrix>>
mapped_item_local_transform(const core::DecodedEntity& item, const core::DecodedEntity& map,
                            core::EntityDecoder& decoder) {
    auto target = mapping_target(item, decoder);
    if (!target) return std::unexpected(std::move(target.error()));
    auto origin = mapping_origin_frame(map, decoder);
    if (!origin) return std::unexpected(std::move(origin.error()));
    const bool origin_counts = *origin && !is_identity(**origin);
    if (*target && origin_counts) {
        // Column-major arrays: mul(a, b) is b x a, so this is target x origin.
        placement::Matrix product;
        product.e = math::mat4::mul((*origin)->e, (*target)->e);
        return std::optional<placement::Matrix>(product);
    }
    if (*target) return *target;
    if (origin_counts) return *origin;
    return std::nullopt;
}

} // namespace tessik::geometry::representation::mapped_transform
