// An entity's record rewritten for a new IFC class: the keyword replaced and, when both types
// are known for the source's family, the arguments laid out again by attribute name, missing
// ones "$", and PredefinedType settled against the new type's values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "step_log/attrs.hpp"

namespace tessik::exporter::step_log::retype {

struct RetypeRow {
    std::string_view family;    // "IFC2X3", "IFC4" or "IFC4X3"
    std::string_view type_name; // upper case
    attrs::ListIndex names;     // in the pool shared with the attribute table
    attrs::ListIndex predefined;
};

// Sorted by family, then type name, both in byte order.
std::span<const RetypeRow> retype_table();

struct TypeLists {
    attrs::NameList names;      // one empty name for a type without attributes
    attrs::NameList predefined; // one empty text when there is no PredefinedType
};

// Exact lookup of a family label and an upper-case type name.
std::optional<TypeLists> in_schema(std::string_view family, std::string_view upper_type);
// Any case; "IFC5" reads IFC4X3, and IFC4 answers for what the family lacks.
std::optional<TypeLists> lookup(std::string_view family, std::string_view type_name);

struct Retyped {
    std::vector<std::string> args;
    bool laid_out = false; // true when re-laid by attribute name
};

Retyped retype_tokens(std::span<const std::string> args, std::string_view old_type,
                      std::string_view new_type, std::optional<std::string_view> predefined,
                      std::string_view family);

// The line for the new type; unchanged when its argument list cannot be read.
std::string retype_line(std::string_view line, std::string_view old_type, std::string_view new_type,
                        std::optional<std::string_view> predefined, std::string_view family);

} // namespace tessik::exporter::step_log::retype
