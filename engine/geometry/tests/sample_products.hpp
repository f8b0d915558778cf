// The products of an IFC text, found by a plain record scan: the records whose Representation
// attribute names a product definition shape. Shared by the router tests and the route bench.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "tessik/core/decoder.hpp"

namespace tessik::test {

inline std::vector<core::DecodedEntity> products_of(core::EntityDecoder& decoder,
                                                    std::string_view text) {
    std::vector<core::DecodedEntity> out;
    std::size_t at = 0;
    while ((at = text.find('#', at)) != std::string_view::npos) {
        const bool line_start = at == 0 || text[at - 1] == '\n';
        std::size_t end = at + 1;
        std::uint32_t id = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            id = id * 10 + static_cast<std::uint32_t>(text[end++] - '0');
        at = end;
        if (!line_start || id == 0) continue;
        auto entity = decoder.decode_by_id(id);
        if (!entity || entity->attribute_count() < 7) continue;
        const auto* ref = entity->get(6)->get_if<core::AttributeValue::EntityRef>();
        if (ref == nullptr) continue;
        auto shape = decoder.decode_by_id(ref->id);
        if (shape && shape->ifc_type == core::IfcType(core::IfcType::IfcProductDefinitionShape))
            out.push_back(std::move(*entity));
    }
    return out;
}

} // namespace tessik::test
