// The union enumeration's own operations: EXPRESS names, id lookup, union-tree subtype test and
// the debugging text.
#include <algorithm>

#include <fmt/format.h>

#include <tessik/core/error.hpp>

#include "generated/type_tables.hpp"

namespace tessik::core::generated::schema {

std::string_view IfcType::name() const noexcept {
    if (is_unknown()) return unknown()->name;
    return {TABLES.express_names + TABLES.name_offsets[number_], TABLES.name_lengths[number_]};
}

std::optional<IfcType> IfcType::from_id(std::uint32_t id) noexcept {
    const std::uint32_t* end = TABLES.sorted_ids + TABLES.count;
    const std::uint32_t* it = std::lower_bound(TABLES.sorted_ids, end, id);
    if (it == end || *it != id) return std::nullopt;
    return IfcType(static_cast<Variant>(TABLES.sorted_id_types[it - TABLES.sorted_ids]));
}

bool IfcType::is_subtype_of(const IfcType& ancestor) const noexcept {
    // An `Unknown` lies in no tree: it is a subtype only of an equal `Unknown`.
    if (is_unknown() || ancestor.is_unknown()) return *this == ancestor;
    for (std::uint16_t n = number_; n != detail::NO_TYPE; n = TABLES.parents[n])
        if (n == ancestor.number_) return true;
    return false;
}

std::string IfcType::debug(bool pretty) const {
    if (!is_unknown()) return std::string(name());
    const UnknownIfcType& u = *unknown();
    if (pretty)
        return fmt::format("Unknown(\n    UnknownIfcType {{\n        name: {},\n        id: {},\n"
                           "    }},\n)",
                           debug_quote(u.name), u.id);
    return fmt::format("Unknown(UnknownIfcType {{ name: {}, id: {} }})", debug_quote(u.name), u.id);
}

} // namespace tessik::core::generated::schema
