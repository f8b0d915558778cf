// Structural records whose attribute lists change form between IFC2X3 and IFC4 while their type
// keeps its name (boundary-condition stiffnesses, constant actions), and the IFC2X3 structural
// connection that IFC4 writes as a product assignment. Stateless; text in, text out.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessik::exporter::schema_structural {

// The rebuilt attribute list (joined by ",", no parentheses) of a record of the upper-case type
// converted between the canonical labels; nothing when no rule applies and the caller's general
// conversion goes on.
std::optional<std::string> attributes(std::string_view type, std::span<const std::string> attrs,
                                      std::string_view source, std::string_view target);

// The two constant actions rebuilt attribute by attribute by name.
bool constant_action(std::string_view type);

// The measure a boundary condition's stiffness slot holds in IFC4; nothing for other slots and
// types.
std::optional<std::string_view> stiffness_type(std::string_view type, std::size_t slot);

// True when the text is the literal (ASCII letters in any case) with only blanks and comments
// around it.
bool scalar_equals(std::string_view text, std::string_view literal);

} // namespace tessik::exporter::schema_structural
