/*
 * Rewrites one STEP record for another IFC class by matching argument slots to attribute names.
 * retype_line splits the line through attrs::read_slots, hands the argument texts to retype_tokens
 * and puts the result back between the untouched start and end of the line. retype_tokens needs
 * the name lists of both types from lookup; if either is not found it returns the arguments as
 * given with laid_out false, and retype_line then swaps only the keyword.
 */
#include "step_log/retype.hpp"

#include <algorithm>
#include <map>

#include "step_log/extract.hpp"
#include "step_log/tables.hpp"
#include "step_text.hpp"
#include "tessik/core/generated/unicode_upper.hpp"

namespace tessik::exporter::step_log::retype {

namespace {

std::string upper(std::string_view text) {
    return core::generated::detail::upper_case(text);
}

bool holds(attrs::NameList list, std::string_view text) {
    return std::ranges::find(list, text) != list.end();
}

std::optional<std::size_t> first_of(attrs::NameList list, std::string_view name) {
    const auto it = std::ranges::find(list, name);
    if (it == list.end()) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

// The length test keeps a lone "." out, so callers can take substr(1, size - 2) without the count
// wrapping below zero.
bool dotted(std::string_view t) {
    return t.size() >= 2 && t.front() == '.' && t.back() == '.';
}

} // namespace

std::span<const RetypeRow> retype_table() {
    return {tables::detail::RETYPE_ROWS, tables::detail::RETYPE_ROW_COUNT};
}

std::optional<TypeLists> in_schema(std::string_view family, std::string_view upper_type) {
    const auto table = retype_table();
    const auto key = [](const RetypeRow& r) { return std::pair(r.family, r.type_name); };
    // The search works only while the rows are sorted by this same pair. It yields the first row
    // not below the key, which may belong to another type, hence the equality test after it.
    const auto it = std::ranges::lower_bound(table, std::pair(family, upper_type), {}, key);
    if (it == table.end() || it->family != family || it->type_name != upper_type)
        return std::nullopt;
    return TypeLists{attrs::pool_list(it->names), attrs::pool_list(it->predefined)};
}

std::optional<TypeLists> lookup(std::string_view family, std::string_view type_name) {
    const std::string name = upper(type_name);
    const std::string_view searched = family == attrs::kIfc5 ? attrs::kIfc4x3 : family;
    if (auto found = in_schema(searched, name)) return found;
    return in_schema(attrs::kIfc4, name);
}

Retyped retype_tokens(std::span<const std::string> args, std::string_view old_type,
                      std::string_view new_type, std::optional<std::string_view> predefined,
                      std::string_view family) {
    const auto old_lists = lookup(family, old_type);
    const auto new_lists = lookup(family, new_type);
    if (!old_lists || !new_lists) return {{args.begin(), args.end()}, false};

    // Values travel by name, not by position: with old names A, B, C and new names A, C, D, the
    // arguments 1, 2, 3 become 1, 3, $. A value whose name the new type lacks is dropped, as are
    // arguments beyond the old name list.
    std::map<std::string_view, std::string_view> by_name;
    for (std::size_t i = 0; i < std::min(args.size(), old_lists->names.size()); ++i)
        by_name[old_lists->names[i]] = args[i];
    const attrs::NameList names = new_lists->names;
    Retyped out{{}, true};
    out.args.reserve(names.size());
    for (const std::string_view name : names) {
        const auto it = by_name.find(name);
        out.args.emplace_back(it == by_name.end() ? std::string_view("$") : it->second);
    }

    const auto at = first_of(names, "PredefinedType");
    if (!at) return out;
    // Refers into out.args, which must not change size from here on.
    std::string& slot = out.args[*at];
    if (predefined && !predefined->empty()) {
        std::string_view u = extract::trim_blanks(*predefined);
        // Both "solidwall" and ".solidwall." become SOLIDWALL, written as .SOLIDWALL. when the new
        // type lists that value.
        if (dotted(u)) u = extract::trim_blanks(u.substr(1, u.size() - 2));
        const std::string value = upper(u);
        if (holds(new_lists->predefined, value)) {
            slot = "." + value + ".";
            return out;
        }
        slot = ".USERDEFINED.";
        // The user's own word is kept where the schema keeps user-defined types.
        auto holder = first_of(names, "ObjectType");
        if (!holder) holder = first_of(names, "ElementType");
        // Quotes the request as it came, not the trimmed upper-case form, and replaces any value
        // carried over into that slot.
        if (holder) out.args[*holder] = step_text::quoted(*predefined);
        return out;
    }
    // Without a request, a dotted value carried over from the old type stays only if the new type
    // lists it too; undotted text such as "$" is left alone.
    const std::string_view t = extract::trim_blanks(slot);
    if (dotted(t) && !holds(new_lists->predefined, t.substr(1, t.size() - 2))) slot = "$";
    return out;
}

std::string retype_line(std::string_view line, std::string_view old_type, std::string_view new_type,
                        std::optional<std::string_view> predefined, std::string_view family) {
    const auto slots = attrs::read_slots(line);
    if (!slots) return std::string(line);
    const auto& frame = slots->frame;
    const Retyped retyped = retype_tokens(slots->texts, old_type, new_type, predefined, family);
    std::string out(line.substr(0, frame.name_start));
    out += upper(new_type);
    if (!retyped.laid_out) {
        out += line.substr(frame.name_end);
        return out;
    }
    // This piece ends with the opening parenthesis and the last one starts with the closing one,
    // so spacing and trailing text survive.
    out += line.substr(frame.name_end, frame.open_paren + 1 - frame.name_end);
    for (std::size_t i = 0; i < retyped.args.size(); ++i) {
        if (i) out += ',';
        out += retyped.args[i];
    }
    out += line.substr(frame.close_paren);
    return out;
}

} // namespace tessik::exporter::step_log::retype
