/*
 * Turns JSON values into STEP argument text and applies them to records. apply_positional sends
 * each edit through positional_override, while attribute_slot serves a slot that has no current
 * text. Both first honour an object with a "real" or "typed" key, then try qualified_select for a
 * slot that needs a type name around its value, and finally fall back to step_value_at. Values
 * that cannot be written come back as Unwritable, and callers pass that error up instead of
 * writing partial text.
 */
#include "step_log/values.hpp"

#include <algorithm>
#include <cmath>

#include "step_log/extract.hpp"
#include "step_log/jsval.hpp"
#include "step_text.hpp"
#include "tessik/core/generated/unicode_upper.hpp"

namespace tessik::exporter::step_log::values {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

bool is_json_number(const JsonValue& v) {
    return std::holds_alternative<std::uint64_t>(v.v) ||
           std::holds_alternative<std::int64_t>(v.v) || std::holds_alternative<double>(v.v);
}

std::unexpected<Unwritable> refuse(std::string message) {
    return std::unexpected(Unwritable{std::move(message)});
}

std::expected<std::string, Unwritable> real_text(double x) {
    auto r = to_step_real(x);
    if (!r) return refuse(std::move(r.error()));
    return std::move(*r);
}

// A number outside a REAL slot: integers plain below 1e21, everything else a REAL.
std::expected<std::string, Unwritable> plain_number(double x) {
    // Infinity equals its own truncation, so the finite test has to come first to keep it away
    // from integral_token.
    if (std::isfinite(x) && std::trunc(x) == x) return integral_token(x);
    return real_text(x);
}

bool is_reference(std::string_view t) {
    // A bare "#" is not a reference, and neither is "#1a"; both end up as quoted strings.
    return t.size() > 1 && t.front() == '#' && std::ranges::all_of(t.substr(1), is_digit);
}

// What a member of a list cannot be.
std::unexpected<Unwritable> not_a_list_member(const JsonValue& value) {
    std::string shown = "null";
    if (const auto* s = value.as_string()) shown = attrs::json_quoted(*s);
    return refuse("Cannot write " + shown +
                  " as a STEP list member: '$' omits a whole attribute and is not a legal list "
                  "element");
}

// Decides whether a string is already a STEP token. "$", "*", "#12" and enumeration-like text are
// written bare and trimmed, the last in upper case, so ".element." becomes .ELEMENT. Anything
// else, blank text included, is quoted with its outer blanks kept.
std::expected<std::string, Unwritable> string_value(const std::string& s) {
    const std::string_view t = extract::trim_blanks(s);
    if (t.empty()) return step_text::quoted(s);
    if (t == "$" || t == "*") return std::string(t);
    if (is_reference(t)) return std::string(t);
    if (attrs::is_enum_like(t)) {
        std::string u(t);
        for (char& c : u) c = ascii_upper(c);
        return u;
    }
    return step_text::quoted(s);
}

const SelectSlot* select_slot(std::string_view type_name, std::size_t position) {
    for (const auto& row : select_slots())
        if (row.position == position && row.type_name == type_name) return &row;
    return nullptr;
}

bool is_real_position(std::string_view type_name, std::size_t position, std::string_view family) {
    const attrs::AttributeRow* row = attrs::row(type_name);
    // Each bit of the mask stands for one argument position: a mask of 5 marks positions 0 and 2.
    // The range test must precede the shift, since shifting by the full width or more is
    // undefined.
    return row && position < 64 && (attrs::real_slots_for(*row, family) >> position & 1);
}

bool has_intent(const JsonValue& value) {
    return value.as_object() && (value.find("real") || value.find("typed"));
}

} // namespace

std::optional<SimpleKind> defined_type_kind(std::string_view name) {
    for (const auto& row : defined_types())
        if (row.name.size() == name.size() && iequal(row.name, name)) return row.kind;
    return std::nullopt;
}

// Numbers count as true unless they are zero. Other values are compared as trimmed upper-case
// text, so "t", ".T." and " true " are all True, and text outside the two lists is Unknown.
Logical coerce_logical(const JsonValue& value) {
    if (const auto* b = std::get_if<bool>(&value.v)) return *b ? Logical::True : Logical::False;
    if (is_json_number(value) || (value.as_object() && json_number(value))) {
        const double x = *json_number(value);
        return x == 0.0 ? Logical::False : Logical::True;
    }
    const std::string text = json_to_js_string(value);
    const std::string u = core::generated::detail::upper_case(extract::trim_blanks(text));
    if (u == "1" || u == "T" || u == ".T." || u == "TRUE") return Logical::True;
    if (u == "0" || u == "F" || u == ".F." || u == "FALSE") return Logical::False;
    return Logical::Unknown;
}

// Writes a value wrapped in its type name, such as IFCLABEL('x'). The name is upper-cased and
// given the IFC prefix when it lacks one, so "label" and "IfcLabel" mean the same. A known defined
// type dictates how the value is converted; for other names the value's own JSON kind decides.
std::expected<std::string, Unwritable> typed_marker(std::string_view type_name,
                                                    const JsonValue& value) {
    std::string u = core::generated::detail::upper_case(type_name);
    if (!u.starts_with("IFC")) u = "IFC" + u;
    const bool identifier =
        u.size() >= 4 && is_ascii_letter(u[3]) && std::all_of(u.begin() + 4, u.end(), [](char c) {
            return is_ascii_letter(c) || is_digit(c) || c == '_';
        });
    if (!identifier)
        return refuse("Cannot write " + attrs::json_quoted(type_name) +
                      " as a STEP type name: it is not an IFC identifier");
    std::string text;
    if (const auto kind = defined_type_kind(u)) {
        switch (*kind) {
        case SimpleKind::Real:
        case SimpleKind::Number: {
            auto r = real_text(js_to_number(value));
            if (!r) return std::unexpected(r.error());
            text = std::move(*r);
            break;
        }
        case SimpleKind::String:
        case SimpleKind::Binary:
            text = step_text::quoted(json_to_js_string(value));
            break;
        case SimpleKind::Integer: {
            const double t = std::trunc(js_to_number(value));
            // The negated comparison also refuses NaN, which a plain >= test would let through.
            if (!(std::fabs(t) < 1e21))
                return refuse("Cannot write " + js_number_to_string(t) +
                              " as a STEP INTEGER: it is not a finite value below 1e21");
            text = js_number_to_string(t);
            break;
        }
        case SimpleKind::Boolean:
            // A BOOLEAN has no third state, so Unknown is written as .F. here, while the LOGICAL
            // case below writes .U. for it.
            text = coerce_logical(value) == Logical::True ? ".T." : ".F.";
            break;
        case SimpleKind::Logical: {
            const Logical l = coerce_logical(value);
            text = l == Logical::True ? ".T." : l == Logical::False ? ".F." : ".U.";
            break;
        }
        }
    } else if (const auto* b = std::get_if<bool>(&value.v)) {
        text = *b ? ".T." : ".F.";
    } else if (const auto x = json_number(value)) {
        auto r = plain_number(*x);
        if (!r) return std::unexpected(r.error());
        text = std::move(*r);
    } else {
        text = step_text::quoted(json_to_js_string(value));
    }
    return u + "(" + text + ")";
}

// With real set, numbers are written as REAL, and list members inherit the flag. list_member
// refuses null and "$", since neither can stand inside a list. read_marker allows an object that
// json_number can read to be written as a number.
std::expected<std::string, Unwritable> step_value_at(const JsonValue& value, bool real,
                                                     bool list_member, bool read_marker) {
    if (value.is_null()) {
        if (list_member) return not_a_list_member(value);
        return std::string("$");
    }
    if (const auto* b = std::get_if<bool>(&value.v)) return std::string(*b ? ".T." : ".F.");
    if (is_json_number(value)) {
        const double x = *json_number(value);
        if (!std::isfinite(x)) return std::string("$");
        if (real) return real_text(x);
        return plain_number(x);
    }
    if (const auto* s = value.as_string()) {
        // The string "$" passes through string_value as a bare token, so the list rule has to be
        // checked on the result as well as on null.
        auto text = string_value(*s);
        if (list_member && text && *text == "$") return not_a_list_member(value);
        return text;
    }
    if (const auto* items = value.as_array()) {
        std::string out = "(";
        for (std::size_t i = 0; i < items->size(); ++i) {
            // Members of nested lists follow the same rules, and one refused member refuses the
            // whole list. An empty array gives "()".
            auto member = step_value_at((*items)[i], real, true, false);
            if (!member) return member;
            if (i) out += ',';
            out += *member;
        }
        out += ')';
        return out;
    }
    if (read_marker) {
        if (const auto x = json_number(value)) {
            if (!std::isfinite(*x)) return std::string("$");
            return real ? real_text(*x) : plain_number(*x);
        }
    }
    // Only objects get this far. A "real" key forces REAL text whatever the slot's own flag says.
    if (const JsonValue* r = value.find("real")) return real_text(js_to_number(*r));
    if (const JsonValue* typed = value.find("typed")) {
        std::string type_name;
        if (typed->as_object())
            if (const JsonValue* t = typed->find("type")) type_name = json_to_js_string(*t);
        static const JsonValue kNull{};
        // A missing "value" is treated as null, and a "typed" entry that is not an object leaves
        // the type name empty, which typed_marker refuses.
        const JsonValue* inner = typed->as_object() ? typed->find("value") : nullptr;
        return typed_marker(type_name, inner ? *inner : kNull);
    }
    // The text JavaScript gives for a plain object converted to a string, already in STEP quotes.
    return std::string("'[object Object]'");
}

// Returns the wrapped value, or an empty optional when the slot is not listed or no single member
// fits; the caller then writes the value unwrapped. An error means that a member was chosen but
// its value could not be written.
std::expected<std::optional<std::string>, Unwritable>
qualified_select(std::string_view type_name, std::size_t position, const JsonValue& value) {
    const SelectSlot* slot = select_slot(type_name, position);
    if (!slot) return std::optional<std::string>{};
    // Candidate kinds in order of preference. The list stays empty for null, arrays, objects,
    // non-finite numbers and strings that are STEP tokens, so those are not wrapped.
    std::vector<SimpleKind> kinds;
    if (std::holds_alternative<bool>(value.v)) {
        kinds = {SimpleKind::Boolean, SimpleKind::Logical};
    } else if (is_json_number(value) && std::isfinite(*json_number(value))) {
        kinds = {SimpleKind::Real, SimpleKind::Number, SimpleKind::Integer};
    } else if (const auto* s = value.as_string()) {
        const std::string_view t = extract::trim_blanks(*s);
        if (!(t == "$" || t == "*" || is_reference(t) || attrs::is_enum_like(t)))
            kinds = {SimpleKind::String, SimpleKind::Binary};
    }
    for (const SimpleKind kind : kinds) {
        const SelectMember* only = nullptr;
        std::size_t count = 0;
        for (const auto& m : select_members()) {
            if (m.select != slot->select || m.kind != kind) continue;
            only = &m;
            ++count;
        }
        // Two members of the same kind leave the choice open, so the search stops without trying
        // the next kind. With two Real members and one Integer member, a number therefore stays
        // unwrapped.
        if (count > 1) break;
        if (count == 1) {
            auto typed = typed_marker(only->member, value);
            if (!typed) return std::unexpected(typed.error());
            return std::optional<std::string>(std::move(*typed));
        }
    }
    return std::optional<std::string>{};
}

// Accepts digits with a point, an exponent or both. "-2.5E3" loses its sign, then splits into
// integer part 2, fraction 5 and exponent 3, and passes. "1." passes with an empty fraction; "12"
// fails for having neither mark, and ".5" for having no integer digits.
bool looks_like_real_token(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    const std::size_t e = text.find_first_of("eE");
    // Without an exponent, e is npos and substr takes the whole text; the search for the point
    // below works the same way.
    const std::string_view mantissa = text.substr(0, e);
    const std::size_t dot = mantissa.find('.');
    const std::string_view integer = mantissa.substr(0, dot);
    if (integer.empty() || !std::ranges::all_of(integer, is_digit)) return false;
    if (dot != std::string_view::npos && !std::ranges::all_of(mantissa.substr(dot + 1), is_digit))
        return false;
    if (e != std::string_view::npos) {
        std::string_view exponent = text.substr(e + 1);
        if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-'))
            exponent.remove_prefix(1);
        if (exponent.empty() || !std::ranges::all_of(exponent, is_digit)) return false;
    }
    return dot != std::string_view::npos || e != std::string_view::npos;
}

std::expected<std::string, Unwritable>
positional_override(std::string_view type_name, std::size_t position, const JsonValue& value,
                    std::string_view current, std::string_view family) {
    if (has_intent(value)) return step_value_at(value, false, false, true);
    auto typed = qualified_select(type_name, position, value);
    if (!typed) return std::unexpected(typed.error());
    if (*typed) return std::move(**typed);
    // The text being replaced is a second hint: if the slot now holds "3.", a new 4 is written as
    // a REAL even when the attribute table does not mark that position.
    const bool real = is_real_position(type_name, position, family) ||
                      looks_like_real_token(extract::trim_blanks(current));
    return step_value_at(value, real, false, true);
}

std::expected<std::string, Unwritable> attribute_slot(std::string_view type_name,
                                                      std::size_t position, const JsonValue& value,
                                                      std::string_view family) {
    if (has_intent(value)) return step_value_at(value, false, false, true);
    auto typed = qualified_select(type_name, position, value);
    if (!typed) return std::unexpected(typed.error());
    if (*typed) return std::move(**typed);
    // With no earlier text to look at, the attribute table alone decides whether a number is
    // written as REAL.
    auto text = step_value_at(value, is_real_position(type_name, position, family), false, true);
    // Only this last step adds the type and the zero-based position to the message; errors from
    // the two branches above pass through unchanged.
    if (!text)
        return refuse(std::string(type_name) + " attribute " + std::to_string(position) + ": " +
                      text.error().message);
    return text;
}

std::expected<std::string, Unwritable> apply_positional(std::string_view line,
                                                        std::string_view upper_type,
                                                        std::span<const PositionalEdit> edits,
                                                        std::string_view family) {
    // A line whose arguments cannot be read is returned as it came, with no edit applied and no
    // error.
    auto slots = attrs::read_slots(line);
    if (!slots) return std::string(line);
    for (const auto& [position, value] : edits) {
        // Edits past the last argument are skipped, so the record never gains slots.
        if (position >= slots->texts.size()) continue;
        const auto at = static_cast<std::size_t>(position);
        auto text = positional_override(upper_type, at, value, slots->texts[at], family);
        // The edits so far live only in the local slots, so a refusal discards them all and the
        // caller gets no half-edited line.
        if (!text) return std::unexpected(text.error());
        slots->replace(at, std::move(*text));
    }
    return slots->write();
}

} // namespace tessik::exporter::step_log::values
