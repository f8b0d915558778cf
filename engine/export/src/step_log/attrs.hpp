// Named attribute edits written into a record's argument list: the attribute table says which
// position an attribute name has in each schema family and whether it holds an enumeration, a
// string or a REAL; where it says nothing, the slot's current text decides. Also the schema
// family label of a source file and the slot reading that the positional edits share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "step_record_frame.hpp"

namespace tessik::exporter::step_log {

// A log value that has no STEP form, or a record for which no express id is left. It ends the
// whole export; its message is shown after "export_step_with_log: ".
struct Unwritable {
    std::string message;
    bool operator==(const Unwritable&) const = default;
};

} // namespace tessik::exporter::step_log

namespace tessik::exporter::step_log::attrs {

// The schema family of the source file: one of these four texts, compared exactly.
inline constexpr std::string_view kIfc2x3 = "IFC2X3";
inline constexpr std::string_view kIfc4 = "IFC4";
inline constexpr std::string_view kIfc4x3 = "IFC4X3";
inline constexpr std::string_view kIfc5 = "IFC5";

// An ordered list of attribute names (or of PredefinedType values) from the shared pool.
using NameList = std::span<const std::string_view>;

// Index of a list in the shared pool; kNoList when a family has none.
using ListIndex = std::uint16_t;
inline constexpr ListIndex kNoList = 0xFFFF;

// Which family's list a row slot holds.
enum class ListFamily : std::uint8_t { Ifc2x3 = 0, Ifc4 = 1, Ifc4x3 = 2, Fallback = 3 };

struct AttributeRow {
    std::string_view type_name; // upper case
    std::uint64_t enum_slots = 0;
    std::uint64_t string_slots = 0;
    std::array<ListIndex, 4> names{kNoList, kNoList, kNoList, kNoList}; // by ListFamily
    std::array<std::uint64_t, 3> real_slots{};                          // IFC2X3, IFC4, IFC4X3
};

// The whole table, sorted by the byte order of the type name.
std::span<const AttributeRow> attribute_table();
// One list of the pool shared with the retype table.
NameList pool_list(ListIndex index);
std::size_t pool_size();

// "IFC2X3", "IFC4", "IFC4X3" or "IFC5"; "IFC4" when the file's family is not recognised.
std::string_view schema_family(std::string_view file_bytes);

// Exact, case-sensitive lookup of an upper-case type name.
const AttributeRow* row(std::string_view upper_type);

// The row's name list for a family label (any other label takes the fallback list; a missing
// list falls back too); nothing when there is none.
std::optional<NameList> names_for(const AttributeRow& row, std::string_view family);
// The REAL positions for a family label: IFC2X3 and IFC4X3 their own, any other the IFC4 set.
std::uint64_t real_slots_for(const AttributeRow& row, std::string_view family);

// The attribute names of an upper-case type for a family; empty when unknown.
NameList schema_names(std::string_view upper_type, std::string_view family);

// A record line cut into its top-level argument slots, each kept exactly as written.
struct Slots {
    std::string_view line;
    step_record_frame::RecordFrame frame;
    std::vector<std::string> texts;
    bool changed = false;

    // Puts `text` into slot `i` (below `texts.size()`).
    void replace(std::size_t i, std::string text);
    // The line with the slots joined by "," between its parentheses; the line itself, byte for
    // byte, when nothing was replaced.
    std::string write() const;
};

// Nothing when the record head, its frame (strict, then lenient) or the split fails.
std::optional<Slots> read_slots(std::string_view line);

// Whether the record's argument list can be read as slots; true for a line that opens no record.
bool argument_list_scans(std::string_view line);

// (attribute name, value text) as the replay keeps it.
using NamedEdit = std::pair<std::string, std::string>;

struct NamedResult {
    std::string line;
    std::vector<NamedEdit> refused; // edits whose value could not become a REAL
};

// Applies the edits in order; `always_string` marks attribute names written as strings whatever
// the table says. Unknown types, names and positions past the slots are skipped silently.
NamedResult apply_named(std::string_view line, std::string_view upper_type,
                        std::span<const NamedEdit> edits, std::string_view family,
                        const std::function<bool(std::string_view)>& always_string);

// The slot text of one value; nothing when a REAL position gets a value that is not a number.
std::optional<std::string> named_attribute(std::string_view upper_type, std::size_t position,
                                           std::string_view value, std::string_view current,
                                           std::string_view family);

// ".LETTERS_OR_DIGITS." of at least three bytes.
bool is_enum_like(std::string_view text);
// The whole text is one STEP number: sign, digits, optional fraction and exponent.
bool is_step_number(std::string_view text);

// The text as a JSON string: double quotes, backslash escapes for quotes, backslashes and
// control characters.
std::string json_quoted(std::string_view text);

// The warning of a refused edit on entity `id`.
std::string not_a_number_warning(std::uint32_t id, const NamedEdit& edit);
// What every such warning contains, for the driver's count.
inline constexpr std::string_view kNotANumberMarker = "is not a number and the slot is REAL-typed";

} // namespace tessik::exporter::step_log::attrs
