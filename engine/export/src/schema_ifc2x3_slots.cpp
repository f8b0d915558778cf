/*
 * Takes the text of one STEP record and returns it with unset arguments replaced, or unchanged
 * when nothing applies. `Ifc2x3SlotFill::apply` first lets its `owner` fill argument 1 of rooted
 * records, then parses the result again and fills the other required slots from a table looked up
 * by type. Both passes locate the parentheses, split the arguments between them, edit single
 * values and join them again. What cannot be filled is added to two counters that grow over all
 * calls, and `warnings` turns them into messages, so it belongs after the last record.
 */
#include "schema_ifc2x3_slots.hpp"

#include <algorithm>

#include "rooted_type.hpp"
#include "step_slot.hpp"

namespace tessik::exporter {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!is_blank(c)) out.push_back(c);
    return out;
}

// The record's type and argument values, with where its arguments start and end.
struct Parsed {
    std::string type; // blanks removed, as written
    std::size_t open = 0;
    std::size_t close = 0;
    std::vector<std::string> values;
};

// The type alone, blanks removed; `parse` splits the values only for a type that has a use.
// Without a "$" between the parentheses no slot can be filled or counted: such records come
// back as none, which leaves them unchanged.
std::optional<Parsed> parse_head(std::string_view record) {
    const std::size_t open = record.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    // The last ")" is taken because arguments may hold nested lists with their own parentheses.
    const std::size_t close = record.rfind(')');
    if (close == std::string_view::npos || close < open) return std::nullopt;
    // A quick filter only: a "$" inside a string or a nested list passes it, and the per-value
    // tests decide later.
    if (record.substr(open, close - open).find('$') == std::string_view::npos) return std::nullopt;
    // Searched only before "(", so an "=" inside a string argument cannot be taken for the one
    // after the id.
    const std::size_t eq = record.substr(0, open).find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Parsed{without_blanks(record.substr(eq + 1, open - eq - 1)), open, close, {}};
}

bool split_values(std::string_view record, Parsed& parsed) {
    auto values =
        step_slot::split_top_level_args(record.substr(parsed.open + 1, parsed.close - parsed.open - 1));
    if (!values) return false;
    parsed.values = std::move(*values);
    return true;
}

// Keeps everything up to "(" and from ")" on as it was; only the values between are joined again
// with commas.
std::string rebuild(std::string_view record, const Parsed& parsed) {
    std::string out(record.substr(0, parsed.open + 1));
    for (std::size_t i = 0; i < parsed.values.size(); ++i) {
        if (i) out.push_back(',');
        out += parsed.values[i];
    }
    out += record.substr(parsed.close);
    return out;
}

void upper_ascii(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

} // namespace

namespace schema_ifc2x3_slots {

std::span<const RequiredSlotRow> rows() {
    return {detail::ROWS, detail::ROW_COUNT};
}

std::span<const RequiredSlot> all_slots() {
    return {detail::SLOTS, detail::SLOT_COUNT};
}

std::optional<RequiredSlots> required_slots(std::string_view upper_type) {
    const auto table = rows();
    // The binary search needs the table in byte order of its upper-case types. It yields the first
    // type not less than the wanted one, hence the equality test after it.
    const auto it = std::ranges::lower_bound(table, upper_type, {}, &RequiredSlotRow::type);
    if (it == table.end() || it->type != upper_type) return std::nullopt;
    return RequiredSlots{it->attribute_count, all_slots().subspan(it->first, it->count)};
}

} // namespace schema_ifc2x3_slots

namespace schema_owner_history {

std::string OwnerHistoryFill::apply(std::string record) {
    auto parsed = parse_head(record);
    // The cheap tests stand first, so values are split only for rooted types. Argument 1 is read
    // below, which needs at least two values.
    if (!parsed || !rooted_type::is_rooted_type(parsed->type) || !split_values(record, *parsed) ||
        parsed->values.size() < 2)
        return record;
    if (without_blanks(parsed->values[1]) != "$") return record;
    if (!owner_history) {
        ++unset_owner_histories;
        return record;
    }
    // With `owner_history` 7, "#5=IFCWALL('g',$,$)" becomes "#5=IFCWALL('g',#7,$)"; the last "$"
    // is not this pass's concern.
    parsed->values[1] = "#" + std::to_string(*owner_history);
    return rebuild(record, *parsed);
}

} // namespace schema_owner_history

namespace schema_ifc2x3 {

std::string Ifc2x3SlotFill::apply(std::string record) {
    record = owner.apply(std::move(record));
    // Parsed afresh because the owner pass may have changed the text. If it replaced the last "$",
    // this gives none and the record is done.
    auto parsed = parse_head(record);
    if (!parsed) return record;
    upper_ascii(parsed->type);
    const auto row = schema_ifc2x3_slots::required_slots(parsed->type);
    // Table positions hold only for the full argument list, so a record with another number of
    // values is left alone; this also guards the indexing below.
    if (!row || !split_values(record, *parsed) || parsed->values.size() != row->attribute_count)
        return record;
    bool replaced = false;
    for (const auto& slot : row->slots) {
        std::string& value = parsed->values[slot.position];
        if (without_blanks(value) != "$") continue;
        if (slot.fill.empty()) {
            ++unfilled_slots;
            continue;
        }
        value = std::string(slot.fill);
        replaced = true;
    }
    // Without a replacement the text goes back byte for byte, not joined anew.
    return replaced ? rebuild(record, *parsed) : record;
}

std::vector<std::string> Ifc2x3SlotFill::warnings() const {
    std::vector<std::string> out;
    if (owner.unset_owner_histories != 0)
        out.push_back(std::to_string(owner.unset_owner_histories) +
                      " record(s) keep $ in OwnerHistory, which IFC2X3 requires, because the "
                      "export writes no IfcOwnerHistory to point them at; the file is not valid "
                      "IFC2X3 (#4686).");
    if (unfilled_slots != 0)
        out.push_back(std::to_string(unfilled_slots) +
                      " slot(s) keep $ where IFC2X3 requires a value and the schema offers no "
                      "default that claims nothing (measures, labels, references, and enums with "
                      "no NOTDEFINED member); the file is not valid IFC2X3 (#4714).");
    return out;
}

} // namespace schema_ifc2x3

} // namespace tessik::exporter
