/*
 * Counts, for one written record, the mandatory arguments that are still a bare "$", without
 * changing the record. `count_unset` cuts out the type and the argument text, looks the type up in
 * a sorted table and tests the listed positions one by one. A record it cannot read counts as 0,
 * the same as a complete one.
 */
#include "schema_ifc4_slots.hpp"

#include <algorithm>
#include <string>

#include "step_slot.hpp"

namespace tessik::exporter::schema_ifc4_slots {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Skips blanks and closed comments from `at`; npos when a comment never closes.
std::size_t skip_trivia(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        if (is_blank(text[at])) {
            ++at;
            continue;
        }
        // Near the end `substr` just gives a shorter piece, so a lone "/" as last character fails
        // the test and ends the skipping.
        if (text.substr(at, 2) == "/*") {
            const std::size_t end = text.find("*/", at + 2);
            if (end == std::string_view::npos) return std::string_view::npos;
            at = end + 2;
            continue;
        }
        break;
    }
    return at;
}

bool is_bare_dollar(std::string_view value) {
    std::size_t at = skip_trivia(value, 0);
    if (at == std::string_view::npos || at >= value.size() || value[at] != '$') return false;
    at = skip_trivia(value, at + 1);
    // An unclosed comment after the "$" gives npos, which differs from the size, so the value does
    // not count as bare.
    return at == value.size();
}

} // namespace

std::span<const MandatoryRow> rows() {
    return {detail::ROWS, detail::ROW_COUNT};
}

std::optional<Mandatory> mandatory_slots(std::string_view upper_type) {
    const auto table = rows();
    const auto it = std::ranges::lower_bound(table, upper_type, {}, &MandatoryRow::type);
    if (it == table.end() || it->type != upper_type) return std::nullopt;
    return Mandatory{it->attribute_count,
                     std::span<const MandatorySlot>(detail::SLOTS, detail::SLOT_COUNT)
                         .subspan(it->first, it->count)};
}

std::uint64_t count_unset(std::string_view record) {
    const std::size_t open = record.find('(');
    if (open == std::string_view::npos) return 0;
    const std::size_t close = record.rfind(')');
    if (close == std::string_view::npos || close < open) return 0;
    const std::size_t eq = record.substr(0, open).find('=');
    if (eq == std::string_view::npos) return 0;
    // Saves the type lookup and the splitting for records without any "$".
    if (record.substr(open, close - open).find('$') == std::string_view::npos) return 0;
    std::string type;
    for (char c : record.substr(eq + 1, open - eq - 1)) {
        if (is_blank(c)) continue;
        // The table's types are upper case, so "IfcWall" has to become "IFCWALL" before the
        // lookup.
        type.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    const auto row = mandatory_slots(type);
    if (!row) return 0;
    const auto values = step_slot::split_top_level_args(record.substr(open + 1, close - open - 1));
    // The count check keeps the table's positions valid as indexes into the values.
    if (!values || values->size() != row->attribute_count) return 0;
    std::uint64_t unset = 0;
    for (const MandatorySlot& slot : row->slots)
        if (is_bare_dollar((*values)[slot.position])) ++unset;
    return unset;
}

} // namespace tessik::exporter::schema_ifc4_slots
