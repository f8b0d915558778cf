#include "rooted_type.hpp"

#include <string>

#include "tessik/core/generated/schema.hpp"

namespace tessik::exporter::rooted_type {

bool is_rooted_type(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // Older exporters write strata under names the schema tables do not hold; they are products.
    if (upper == "IFCSOLIDSTRATUM" || upper == "IFCVOIDSTRATUM" || upper == "IFCWATERSTRATUM")
        return true;
    const auto type = core::IfcType::from_canonical_name(upper);
    return type && type->is_subtype_of(core::IfcType(core::IfcType::IfcRoot));
}

} // namespace tessik::exporter::rooted_type
