/*
 * Turns attribute edits given by name into argument text for one record line. apply_named cuts the
 * line into slots, finds the position of a name through the type's table row and has
 * named_attribute render the value: first by the kind bits of the row, else by the look of the
 * slot's current text. Slots keeps the arguments that no edit reaches as they were written. A
 * value refused for a REAL slot leaves that slot alone and goes back to the caller, who can word
 * it with not_a_number_warning.
 */
#include "step_log/attrs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "step_log/extract.hpp"
#include "step_log/jsval.hpp"
#include "step_log/tables.hpp"
#include "step_text.hpp"
#include "tessik/core/generated/unicode_upper.hpp"
#include "tessik/core/parser/numeric_literal.hpp"
#include "tessik/core/parser/slots.hpp"
#include "tessik/core/schema_family.hpp"

namespace tessik::exporter::step_log::attrs {

namespace {

using step_record_frame::TrailingCommentMode;

bool is_upper_letter(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
    return is_upper_letter(c) || (c >= 'a' && c <= 'z') || is_digit(c);
}

std::string upper(std::string_view text) {
    return core::generated::detail::upper_case(text);
}

// One leading "." off, then one trailing "." when something remains.
std::string_view strip_dots(std::string_view s) {
    if (s.starts_with('.')) s.remove_prefix(1);
    if (!s.empty() && s.ends_with('.')) s.remove_suffix(1);
    return s;
}

// Only "A".."Z", "0".."9" and "_": the text can stand between the dots of an enumeration.
bool is_enum_body(std::string_view u) {
    return !u.empty() && std::ranges::all_of(u, [](char c) {
        return is_upper_letter(c) || is_digit(c) || c == '_';
    });
}

bool is_reference(std::string_view s) {
    return s.size() > 1 && s.front() == '#' && std::ranges::all_of(s.substr(1), is_digit);
}

bool is_logical_literal(std::string_view c) {
    if (c.size() != 3 || c[0] != '.' || c[2] != '.') return false;
    // Clearing bit 0x20 upper-cases an ASCII letter, so ".t." counts as ".T.".
    const char m = static_cast<char>(c[1] & ~0x20);
    return m == 'T' || m == 'F' || m == 'U';
}

// Reads a value for a slot known to hold an enumeration: " .notdefined. " gives ".NOTDEFINED.",
// while "", "." and "$" give "$". It yields a text for every input, so an enumeration edit is not
// refused.
std::optional<std::string> enumeration_value(std::string_view value) {
    const std::string_view s = extract::trim_blanks(value);
    if (s == "*") return std::string("*");
    const std::string u = upper(extract::trim_blanks(strip_dots(s)));
    if (u.empty() || u == "$") return std::string("$");
    // The first character has to be a letter, so "3D" does not become ".3D." but ends up as a
    // quoted string.
    if (is_upper_letter(u.front()) && is_enum_body(u)) return "." + u + ".";
    if (s == "$") return std::string(s);
    return step_text::quoted(s);
}

// Guesses the kind of a slot from its current text, and the order of the tests matters. A quoted
// slot is tried first, so there "$" or "#5" is written as a string; in other slots they stand as
// the null mark and a reference.
std::optional<std::string> untyped_value(std::string_view value, std::string_view current) {
    const std::string_view c = extract::trim_blanks(current);
    if (c.size() > 1 && c.front() == '\'' && c.back() == '\'')
        return value.empty() ? std::string("$") : step_text::quoted(value);
    if (value.empty()) return std::string("$");
    const std::string_view s = extract::trim_blanks(value);
    if (s == "$" || s == "*") return std::string(s);
    if (is_reference(s)) return std::string(s);
    // Must come before the enumeration test: ".T." also looks like an enumeration, and "true"
    // would turn into ".TRUE." there.
    if (is_logical_literal(c)) {
        const std::string lower = [&] {
            // Full lower-casing is only needed to recognise four ASCII words; anything
            // outside ASCII cannot match them and reads as unknown.
            std::string out(s);
            for (char& ch : out)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            return out;
        }();
        if (lower == ".t." || lower == "true") return std::string(".T.");
        if (lower == ".f." || lower == "false") return std::string(".F.");
        return std::string(".U.");
    }
    // Either side is enough: "b" over ".A." gives ".B.", and ".B." over "$" gives ".B." too.
    if (is_enum_like(c) || is_enum_like(s)) {
        const std::string u = upper(strip_dots(s));
        if (u.empty()) return std::string("$");
        // Only an identifier goes between dots; any other text would break the record.
        if (is_enum_body(u)) return "." + u + ".";
        return step_text::quoted(value);
    }
    // Both sides must be numbers, so digits written over "$" become a quoted string. "12" over "5"
    // stays integral, whereas "12" over "5." and "1.5" over "5" are written as reals.
    if (is_step_number(s) && is_step_number(c)) {
        const auto x = core::parser::numeric_literal::parse_step_real(s);
        if (!x) return std::string("$");
        const bool real_text = c.find_first_of(".eE") != std::string_view::npos;
        if (real_text || std::trunc(*x) != *x) return format_step_real(*x);
        return integral_token(*x);
    }
    return step_text::quoted(value);
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and fall
        // under the control-character test; this way UTF-8 sequences pass through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

} // namespace

std::span<const AttributeRow> attribute_table() {
    return {tables::detail::ATTRIBUTE_ROWS, tables::detail::ATTRIBUTE_ROW_COUNT};
}

// An index past the pool gives an empty list instead of a read beyond the array.
NameList pool_list(ListIndex index) {
    if (index >= tables::detail::POOL_LIST_COUNT) return {};
    const auto& list = tables::detail::POOL_LISTS[index];
    return {tables::detail::POOL_TEXTS + list.offset, list.count};
}

std::size_t pool_size() {
    return tables::detail::POOL_LIST_COUNT;
}

std::string_view schema_family(std::string_view file_bytes) {
    using core::SchemaFamily;
    const auto family = SchemaFamily::detect(file_bytes);
    if (!family) return kIfc4;
    switch (family->value) {
    case SchemaFamily::Ifc2x3:
        return kIfc2x3;
    case SchemaFamily::Ifc4:
        return kIfc4;
    case SchemaFamily::Ifc4x3:
        return kIfc4x3;
    case SchemaFamily::Ifc5:
        return kIfc5;
    }
    return kIfc4;
}

const AttributeRow* row(std::string_view upper_type) {
    const auto table = attribute_table();
    // The binary search relies on the table being sorted by type name. For an unknown name it
    // stops at the next greater row, hence the second comparison.
    const auto it = std::ranges::lower_bound(table, upper_type, {}, &AttributeRow::type_name);
    if (it == table.end() || it->type_name != upper_type) return nullptr;
    return &*it;
}

std::optional<NameList> names_for(const AttributeRow& r, std::string_view family) {
    // IFC5 and unknown labels match none of the tests and keep the fallback list.
    ListFamily which = ListFamily::Fallback;
    if (family == kIfc2x3)
        which = ListFamily::Ifc2x3;
    else if (family == kIfc4)
        which = ListFamily::Ifc4;
    else if (family == kIfc4x3)
        which = ListFamily::Ifc4x3;
    ListIndex index = r.names[static_cast<std::size_t>(which)];
    if (index == kNoList) index = r.names[static_cast<std::size_t>(ListFamily::Fallback)];
    if (index == kNoList) return std::nullopt;
    return pool_list(index);
}

std::uint64_t real_slots_for(const AttributeRow& r, std::string_view family) {
    if (family == kIfc2x3) return r.real_slots[0];
    if (family == kIfc4x3) return r.real_slots[2];
    return r.real_slots[1];
}

NameList schema_names(std::string_view upper_type, std::string_view family) {
    const AttributeRow* r = row(upper_type);
    if (!r) return {};
    return names_for(*r, family).value_or(NameList{});
}

void Slots::replace(std::size_t i, std::string text) {
    texts[i] = std::move(text);
    changed = true;
}

std::string Slots::write() const {
    if (!changed) return std::string(line);
    std::string args;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) args += ',';
        args += texts[i];
    }
    // The frame belongs to this very line, so the two have to be passed together.
    return frame.with_args(line, args);
}

namespace {

std::optional<step_record_frame::RecordFrame> frame_of(std::string_view line) {
    const auto head = step_record_frame::record_head(line);
    if (!head) return std::nullopt;
    if (auto f = step_record_frame::frame_with(line, *head, TrailingCommentMode::Fast)) return f;
    return step_record_frame::frame_with(line, *head, TrailingCommentMode::Careful);
}

} // namespace

std::optional<Slots> read_slots(std::string_view line) {
    const auto frame = frame_of(line);
    if (!frame) return std::nullopt;
    const auto split = core::parser::slots::split_step_slots(frame->args(line));
    if (!split) return std::nullopt;
    // The slot texts are copies, but `line` stays a view: the caller's text must outlive the
    // Slots.
    Slots slots{line, *frame, {}, false};
    slots.texts.reserve(split->size());
    for (const std::string_view s : *split) slots.texts.emplace_back(s);
    return slots;
}

bool argument_list_scans(std::string_view line) {
    const auto frame = frame_of(line);
    // Without a frame the line is either no record, which has nothing to fail, or a record that
    // cannot be read, which gives false.
    if (!frame) return !step_record_frame::opens_record(line);
    return core::parser::slots::split_step_slots(frame->args(line)).has_value();
}

NamedResult apply_named(std::string_view line, std::string_view upper_type,
                        std::span<const NamedEdit> edits, std::string_view family,
                        const std::function<bool(std::string_view)>& always_string) {
    NamedResult result;
    auto slots = read_slots(line);
    // An unreadable record comes back as it was with no edit listed as refused, so the caller
    // cannot tell this case from the result alone; argument_list_scans answers that question.
    if (!slots) {
        result.line = std::string(line);
        return result;
    }
    for (const auto& edit : edits) {
        const AttributeRow* r = row(upper_type);
        if (!r) continue;
        const auto names = names_for(*r, family);
        if (!names) continue;
        const auto at = std::ranges::find(*names, std::string_view(edit.first));
        if (at == names->end()) continue;
        const auto position = static_cast<std::size_t>(at - names->begin());
        // A record may have fewer arguments than the schema names; slots are replaced here, not
        // added.
        if (position >= slots->texts.size()) continue;
        std::optional<std::string> text;
        // The callback may be empty, and calling an empty std::function throws, so it is tested
        // first.
        if (always_string && always_string(edit.first))
            text = step_text::quoted(edit.second);
        else
            text =
                named_attribute(upper_type, position, edit.second, slots->texts[position], family);
        if (!text) {
            result.refused.push_back(edit);
            continue;
        }
        // Later edits see this text as the slot's current one. When a name occurs twice, the last
        // accepted value stands, and in an untyped slot the first value can decide how the second
        // is written.
        slots->replace(position, std::move(*text));
    }
    result.line = slots->write();
    return result;
}

std::optional<std::string> named_attribute(std::string_view upper_type, std::size_t position,
                                           std::string_view value, std::string_view current,
                                           std::string_view family) {
    const AttributeRow* r = row(upper_type);
    // The masks have 64 bits, and shifting by 64 or more is undefined. Positions from 64 on are
    // therefore judged by their current text.
    if (r && position < 64) {
        const std::uint64_t bit = std::uint64_t{1} << position;
        if (r->enum_slots & bit) return enumeration_value(value);
        if (r->string_slots & bit) {
            // Compared without trimming: "$" is the null mark, but " $ " is written as a string.
            if (value == "*" || value == "$") return std::string(value);
            return step_text::quoted(value);
        }
        if (real_slots_for(*r, family) & bit) {
            const std::string_view s = extract::trim_blanks(value);
            // Blank text clears the slot, whereas text that is no number returns nothing, which
            // apply_named records as a refusal.
            if (s.empty()) return std::string("$");
            const auto real = to_step_real(string_to_number(s));
            if (!real) return std::nullopt;
            return *real;
        }
    }
    return untyped_value(value, current);
}

bool is_enum_like(std::string_view text) {
    if (text.size() < 3 || text.front() != '.' || text.back() != '.') return false;
    return std::ranges::all_of(text.substr(1, text.size() - 2),
                               [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

bool is_step_number(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "+" fail. An exponent needs digits of its own, so "1e" fails as well.
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == text.size();
}

std::string json_quoted(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string not_a_number_warning(std::uint32_t id, const NamedEdit& edit) {
    std::string out =
        "entity #" + std::to_string(id) + ": attribute " + edit.first + " not written - ";
    // Quoted as JSON so that quotes or line breaks in the value cannot disturb the warning's text.
    append_json_string(out, edit.second);
    out += ' ';
    out += kNotANumberMarker;
    return out;
}

} // namespace tessik::exporter::step_log::attrs
