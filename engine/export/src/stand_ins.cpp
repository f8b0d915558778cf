#include "stand_ins.hpp"

#include "step_record_frame.hpp"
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

std::expected<std::string, schema_unrepresented::UnrepresentedEntityError>
convert_step_line(std::string_view line, std::string_view, std::string_view target_label,
                  std::uint32_t id, schema_ifc2x3::Ifc2x3SlotFill&,
                  schema_checks::ConversionChecks*) {
    TESSIK_STAND_IN("schema_convert::convert_step_line");
    std::string type_name;
    if (auto head = step_record_frame::record_head(line))
        type_name = std::string(line.substr(head->name_start, head->name_end - head->name_start));
    for (char& c : type_name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::unexpected(schema_unrepresented::UnrepresentedEntityError{
        id, type_name, std::string(canonical_label(target_label))});
}

} // namespace tessik::exporter::schema_convert
