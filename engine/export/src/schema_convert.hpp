// Which schema a source declares, whether an export converts at all, and the conversion of one
// record line between IFC2X3, IFC4 and IFC4X3.
#pragma once

#include <string>
#include <string_view>

namespace tessik::exporter::schema_convert {

// "IFC2X3", "IFC4", "IFC4X3" or "IFC5"; an unknown label counts as "IFC4".
std::string_view canonical_label(std::string_view label);
// True when the canonical labels differ.
bool needs_conversion(std::string_view source_label, std::string_view target_label);

} // namespace tessik::exporter::schema_convert

namespace tessik::exporter::schema_detect {

// The first FILE_SCHEMA identifier as written, or "IFC4" when there is none or it is empty.
std::string detect_schema(std::string_view source);

} // namespace tessik::exporter::schema_detect
