// Attribute readers shared by the alignment sources.
#pragma once

#include "tessik/core/decoder.hpp"

#include <cstddef>

namespace tessik::geometry::alignment::records {

// The reference at `index`; null past the end and for any other value.
inline const core::AttributeValue::EntityRef* ref_at(const core::DecodedEntity& entity,
                                                     std::size_t index) {
    const core::AttributeValue* v = entity.get(index);
    return v ? v->get_if<core::AttributeValue::EntityRef>() : nullptr;
}

// Past the end, "$" or "*".
inline bool absent(const core::AttributeValue* v) {
    return v == nullptr || v->is<core::AttributeValue::Null>() ||
           v->is<core::AttributeValue::Derived>();
}

// The list at `index`; null past the end and for any other value.
inline const core::AttributeValue::List* list_at(const core::DecodedEntity& entity,
                                                 std::size_t index) {
    const core::AttributeValue* v = entity.get(index);
    return v ? v->get_if<core::AttributeValue::List>() : nullptr;
}

} // namespace tessik::geometry::alignment::records
