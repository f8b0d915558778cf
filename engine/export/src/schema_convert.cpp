#include "schema_convert.hpp"

#include "tessik/core/parser/header.hpp"
#include "tessik/core/schema_family.hpp"

namespace tessik::exporter::schema_convert {

std::string_view canonical_label(std::string_view label) {
    auto family = core::SchemaFamily::from_label(label);
    if (!family) return "IFC4";
    switch (family->value) {
    case core::SchemaFamily::Ifc2x3:
        return "IFC2X3";
    case core::SchemaFamily::Ifc4:
        return "IFC4";
    case core::SchemaFamily::Ifc4x3:
        return "IFC4X3";
    case core::SchemaFamily::Ifc5:
        return "IFC5";
    }
    return "IFC4";
}

bool needs_conversion(std::string_view source_label, std::string_view target_label) {
    return canonical_label(source_label) != canonical_label(target_label);
}

} // namespace tessik::exporter::schema_convert

namespace tessik::exporter::schema_detect {

std::string detect_schema(std::string_view source) {
    const auto declared = core::parser::header::declared_schema(source);
    if (declared && !declared->empty()) return *declared;
    return "IFC4";
}

} // namespace tessik::exporter::schema_detect
