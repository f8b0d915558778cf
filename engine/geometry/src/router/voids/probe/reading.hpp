// Readers shared by the probes.
#pragma once

#include <optional>
#include <vector>

#include "router/voids/probe/rect.hpp"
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
// Element placement expressed in the router's frame: identity if the element has no placement, none
// if reading it fails.
std::optional<placement::Matrix> probe_placement(GeometryRouter& router,
                                                 const core::DecodedEntity& element,
                                                 core::EntityDecoder& decoder);

// `read` (item, placement) -> optional value over the element's single body item; none for any
// other number of items.
template <class Read>
auto probe_single(GeometryRouter& router, const core::DecodedEntity& element,
                  core::EntityDecoder& decoder, Read&& read)
    -> decltype(read(element, placement::Matrix::identity())) {
    const auto placement = probe_placement(router, element, decoder);
    if (!placement) return std::nullopt;
    const auto items = body_representation_items(element, decoder);
    if (!items || items->size() != 1) return std::nullopt;
    return read(items->front(), *placement);
}

// `read` over every body item, in order; none when one item gives none.
template <class Read>
auto probe_every(GeometryRouter& router, const core::DecodedEntity& element,
                 core::EntityDecoder& decoder, Read&& read)
    -> std::optional<
        std::vector<typename decltype(read(element, placement::Matrix::identity()))::value_type>> {
    const auto placement = probe_placement(router, element, decoder);
    if (!placement) return std::nullopt;
    const auto items = body_representation_items(element, decoder);
    if (!items) return std::nullopt;
    std::vector<typename decltype(read(element, *placement))::value_type> out;
    out.reserve(items->size());
    for (const core::DecodedEntity& item : *items) {
        auto value = read(item, *placement);
        if (!value) return std::nullopt;
        out.push_back(std::move(*value));
    }
    return out;
}

} // namespace tessik::geometry::router::voids::probe::reading
