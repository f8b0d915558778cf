// The two text checks the exporters rely on when they rewrite STEP records: which attribute
// texts are one well-formed STEP value, and how a record's argument text cuts into slots.
// Both answer absent or false for bad input and never read outside the text.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tessik::core::parser::slots {

// Deepest list nesting a value may have.
constexpr unsigned MAX_VALUE_NESTING = 256;

// The top-level slots of an argument text (without the outer parentheses), each exactly as
// written. Absent when the text does not split or a non-blank slot is not a value; empty when
// the text is empty or blank.
std::optional<std::vector<std::string_view>> split_step_slots(std::string_view text);

// True when `text` is exactly one well-formed value, with only blanks and comments around it.
bool is_step_value(std::string_view text);

} // namespace tessik::core::parser::slots
