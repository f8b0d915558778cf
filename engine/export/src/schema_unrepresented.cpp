#include "schema_unrepresented.hpp"

#include "schema_rename.hpp"

namespace tessik::exporter::schema_unrepresented {

bool has_representation(bool source_knows_type, std::string_view type, std::string_view target) {
    if (target == "IFC2X3") return schema_convert::schema_attribute_names("IFC2X3", type).has_value();
    if (target == "IFC4")
        return !source_knows_type || schema_convert::schema_attribute_names("IFC4", type).has_value();
    return true;
}

} // namespace tessik::exporter::schema_unrepresented
