/*
 * Finds the extruded solid behind an item by replacing the current item with what it wraps, step
 * by step, until it reaches a solid or something it cannot follow. Each mapped item on the way
 * adds its local matrix to the accumulated transform, while boolean results add none. Failures of
 * the model end in an empty result and only a stop is returned as an error, which is why checks
 * for a stop stand around the calls into the decoder.
 */
#include "representation/unwrap.hpp"

#include "math/mat4.hpp"
#include "representation/mapped_transform.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/geometry/representation/select.hpp"

namespace tessik::geometry::representation::unwrap {

using core::AttributeValue;
using core::DecodedEntity;
using T = core::IfcType;

std::optional<Error> stop_in_force() {
    if (auto stop = resource::check_current()) return Error(std::move(*stop));
    return std::nullopt;
}

namespace {

// The entity a reference attribute names; none for anything that does not decode to one.
Result<std::optional<DecodedEntity>> follow(const DecodedEntity& entity, std::size_t index,
                                            core::EntityDecoder& decoder) {
    if (auto stop = stop_in_force()) return std::unexpected(std::move(*stop));
    if (index >= entity.attribute_count()) return std::nullopt;
    const auto* ref = entity.get(index)->get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return std::nullopt;
    auto raw = decoder.decode_by_id(ref->id);
    auto decoded = observed(raw ? Result<DecodedEntity>(std::move(*raw))
                                : Result<DecodedEntity>(std::unexpected(Error(raw.error()))));
    if (!decoded) {
        // Here a stop and an ordinary decoding failure part ways: the first must reach the caller,
        // the second just means that there is nothing to follow.
        if (decoded.error().is_stop()) return std::unexpected(std::move(decoded.error()));
        return std::nullopt;
    }
    return std::optional<DecodedEntity>(std::move(*decoded));
}

placement::Matrix times(const placement::Matrix& a, const placement::Matrix& b) {
    // Column-major arrays: mul(x, y) is y x x.
    placement::Matrix out;
    // The result applies b to a point first and then a.
    out.e = math::mat4::mul(b.e, a.e);
    return out;
}

} // namespace

Result<std::optional<Unwrapped>> unwrap_solid(const DecodedEntity& item,
                                              std::optional<placement::Matrix> transform,
                                              bool unwrap_booleans, bool single_item,
                                              core::EntityDecoder& decoder) {
    if (auto stop = stop_in_force()) return std::unexpected(std::move(*stop));
    core::IdSet visited;
    DecodedEntity current = item;
    while (true) {
        // Each pass of the loop moves to another entity, so meeting an id again means a cycle, and
        // without this test the loop would not end.
        if (!visited.insert(current.id).second) return std::nullopt;
        if (current.ifc_type == T(T::IfcExtrudedAreaSolid))
            return std::optional<Unwrapped>(Unwrapped{std::move(current), std::move(transform)});
        if (current.ifc_type == T(T::IfcMappedItem)) {
            auto map = follow(current, 0, decoder);
            if (!map) return std::unexpected(std::move(map.error()));
            if (!*map || (*map)->attribute_count() < 2) return std::nullopt;
            auto representation = follow(**map, 1, decoder);
            if (!representation) return std::unexpected(std::move(representation.error()));
            if (!*representation) return std::nullopt;
            if (auto stop = stop_in_force()) return std::unexpected(std::move(*stop));
            auto local =
                observed(mapped_transform::mapped_item_local_transform(current, **map, decoder));
            if (!local) {
                if (local.error().is_stop()) return std::unexpected(std::move(local.error()));
                return std::nullopt;
            }
            // The newer matrix goes on the right because it lies closer to the solid. If the outer
            // map moves x by 10 and the inner one scales by 2, a point at x = 1 goes to 2 and then
            // to 12. An identity local gives no matrix and leaves the transform as it was.
            if (*local) transform = transform ? times(*transform, **local) : **local;
            if (auto stop = stop_in_force()) return std::unexpected(std::move(*stop));
            auto items = rep_items(**representation, decoder);
            // Must come before the test of `items`: a list that failed because of a stop would
            // otherwise be reported as no solid.
            if (auto stop = stop_in_force()) return std::unexpected(std::move(*stop));
            if (!items || items->empty() || (single_item && items->size() != 1))
                return std::nullopt;
            current = std::move(items->front());
            continue;
        }
        if (unwrap_booleans && (current.ifc_type == T(T::IfcBooleanResult) ||
                                current.ifc_type == T(T::IfcBooleanClippingResult))) {
            // Attribute 1 is the FirstOperand; attribute 0 holds the operator. The second operand
            // is not looked at, so the solid returned is the one before the boolean is applied.
            auto operand = follow(current, 1, decoder);
            if (!operand) return std::unexpected(std::move(operand.error()));
            if (!*operand) return std::nullopt;
            current = std::move(**operand);
            continue;
        }
        return std::nullopt;
    }
}

} // namespace tessik::geometry::representation::unwrap
