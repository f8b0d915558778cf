// Readers shared by the probes.
#pragma once

#include <optional>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::router::voids::probe::reading {

bool null_or_derived(const core::AttributeValue* value);
// The entity an attribute references; none for anything else or a failed decode.
std::optional<core::DecodedEntity> resolve(const core::DecodedEntity& entity, std::size_t index,
                                           core::EntityDecoder& decoder);
placement::Matrix multiply(const placement::Matrix& a, const placement::Matrix& b);
// The element's placement in the router's frame, the identity when it has none; none on a
// placement error.
std::optional<placement::Matrix> probe_placement(GeometryRouter& router,
                                                 const core::DecodedEntity& element,
                                                 core::EntityDecoder& decoder);

} // namespace tessik::geometry::router::voids::probe::reading
