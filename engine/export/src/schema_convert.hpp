// Which schema a source declares, whether an export converts at all, and the conversion of one
// record line between IFC2X3, IFC4 and IFC4X3.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "schema_unrepresented.hpp"

namespace tessik::exporter::schema_ifc2x3 {
class Ifc2x3SlotFill;
}
namespace tessik::exporter::schema_enum {
class ConversionChecks;
}

namespace tessik::exporter::schema_convert {

// "IFC2X3", "IFC4", "IFC4X3" or "IFC5"; an unknown label counts as "IFC4".
std::string_view canonical_label(std::string_view label);
// True when the canonical labels differ.
bool needs_conversion(std::string_view source_label, std::string_view target_label);

// One record line in the target schema. `id` is the id the record carries in the output; the
// slot fill and the checks belong to the export and collect what the conversion fills, loses
// and holds back. The only failure is a record the target cannot hold at all.
std::expected<std::string, schema_unrepresented::UnrepresentedEntityError>
convert_step_line(std::string_view line, std::string_view source_label,
                  std::string_view target_label, std::uint32_t id,
                  schema_ifc2x3::Ifc2x3SlotFill& slot_fill, schema_enum::ConversionChecks* checks);

} // namespace tessik::exporter::schema_convert

namespace tessik::exporter::schema_detect {

// The first FILE_SCHEMA identifier as written, or "IFC4" when there is none or it is empty.
std::string detect_schema(std::string_view source);

} // namespace tessik::exporter::schema_detect
