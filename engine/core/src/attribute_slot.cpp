// The slot of a named attribute in a type's records, for one release.
#include <tessik/core/schema_version.hpp>

#include "generated/schema_lookup.hpp"

namespace tessik::core::generated::schema_registry {

// The layout's names and flags run in parallel, so the loop index is both the reported slot and
// the key to the flag byte. Names match without regard to ASCII case and the first match wins; an
// unknown type and an unknown attribute both give nullopt.
std::optional<AttributeSlotInfo> SchemaVersion::attribute(std::string_view type_name,
                                                          std::string_view attribute_name) const {
    const auto layout = attribute_layout(type_name);
    if (!layout) return std::nullopt;
    for (std::size_t i = 0; i < layout->names.size(); ++i) {
        if (!equal_ignoring_ascii_case(layout->names[i], attribute_name)) continue;
        const std::uint8_t flags = layout->flags[i];
        return AttributeSlotInfo{i, attribute_kind(flags), (flags & ATTRIBUTE_AGGREGATE) != 0,
                                 (flags & ATTRIBUTE_OPTIONAL) != 0};
    }
    return std::nullopt;
}

} // namespace tessik::core::generated::schema_registry
