// Log values written as STEP argument text by position: positional edits of a record and the
// attributes of created entities. Numbers become REAL or integer tokens, strings quoted text,
// references or enumerations, arrays lists, and a value in a SELECT slot or asked for as typed
// is wrapped in its IFC defined type. A value without a STEP form is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "step_log/attrs.hpp"
#include "tessik/export/step_log.hpp"

namespace tessik::exporter::step_log::values {

// The simple type under an IFC defined type.
enum class SimpleKind : std::uint8_t { Binary, Boolean, Logical, Number, Integer, String, Real };

struct DefinedType {
    std::string_view name; // as the schema spells it
    SimpleKind kind;
};
// Sorted by name; looked up ignoring ASCII case.
std::span<const DefinedType> defined_types();
std::optional<SimpleKind> defined_type_kind(std::string_view name);

// A single-valued attribute whose type is a SELECT.
struct SelectSlot {
    std::string_view type_name; // upper case
    std::uint16_t position;
    std::string_view select;
};
// A member of such a select that is a defined type over a simple type.
struct SelectMember {
    std::string_view select;
    std::string_view member;
    SimpleKind kind;
};
std::span<const SelectSlot> select_slots();
std::span<const SelectMember> select_members();

enum class Logical : std::uint8_t { False, True, Unknown };

// (position, value) as the replay keeps them.
using PositionalEdit = std::pair<std::uint64_t, JsonValue>;

// All positional edits of one record; the first refusal ends the call. Positions past the slots
// and unreadable records leave the line as it is.
std::expected<std::string, Unwritable> apply_positional(std::string_view line,
                                                        std::string_view upper_type,
                                                        std::span<const PositionalEdit> edits,
                                                        std::string_view family);

// One positional value, given the slot's current text.
std::expected<std::string, Unwritable>
positional_override(std::string_view type_name, std::size_t position, const JsonValue& value,
                    std::string_view current, std::string_view family);

// One attribute of a created entity (no current text).
std::expected<std::string, Unwritable> attribute_slot(std::string_view type_name,
                                                      std::size_t position, const JsonValue& value,
                                                      std::string_view family);

// One value: `real` for a REAL slot, `list_member` inside a list, `read_marker` to read the
// object that stands for NaN or an infinity.
std::expected<std::string, Unwritable> step_value_at(const JsonValue& value, bool real,
                                                     bool list_member, bool read_marker);

// The value wrapped in the named defined type: "IFCLABEL('x')".
std::expected<std::string, Unwritable> typed_marker(std::string_view type_name,
                                                    const JsonValue& value);

// The typed value a SELECT slot needs for this value; nothing when the slot is no SELECT or
// the value's kind does not name exactly one member.
std::expected<std::optional<std::string>, Unwritable>
qualified_select(std::string_view type_name, std::size_t position, const JsonValue& value);

Logical coerce_logical(const JsonValue& value);

// Whether a slot's text looks like a REAL token ("1.", "2.5", "1e5"; not "12" or ".5").
bool looks_like_real_token(std::string_view text);

} // namespace tessik::exporter::step_log::values
