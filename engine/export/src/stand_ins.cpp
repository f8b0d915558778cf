/*
 * Refuses each record it is given, with an error naming the id, the upper-case keyword and the
 * canonical target label.
 */
#include "stand_ins.hpp"

#include "step_record_frame.hpp"

namespace tessik::exporter::schema_convert {

std::expected<std::string, schema_unrepresented::UnrepresentedEntityError>
convert_step_line(std::string_view line, std::string_view, std::string_view target_label,
                  std::uint32_t id, schema_ifc2x3::Ifc2x3SlotFill&,
                  schema_enum::ConversionChecks*) {
    TESSIK_STAND_IN("schema_convert::convert_step_line");
    // Stays empty when the line has no recognisable record head.
    std::string type_name;
    if (auto head = step_record_frame::record_head(line))
        type_name = std::string(line.substr(head->name_start, head->name_end - head->name_start));
    // Folds ASCII letters only, whatever the locale: "IfcWall" becomes "IFCWALL".
    for (char& c : type_name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::unexpected(schema_unrepresented::UnrepresentedEntityError{
        id, type_name, std::string(canonical_label(target_label))});
}

} // namespace tessik::exporter::schema_convert
