/*
 * Reads one STEP record line, or a single argument text, into JsVal values. extract_entity checks
 * the head, cuts out the text up to the matching bracket and hands it to parse_list_items, which
 * splits it at the outer commas and gives each piece to parse_value. Lists send parse_value back
 * to parse_list_items, with a depth count that ends the recursion. Both scanners step over quoted
 * strings and closed comments, so brackets and commas inside these do not count, and both take the
 * end of a string from string_end. No state is kept between calls.
 */
#include "step_log/extract.hpp"

#include <cmath>
#include <limits>

#include "tessik/core/parser/numeric_literal.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::exporter::step_log::extract {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
    return is_ascii_letter(c) || is_digit(c) || c == '_';
}

bool is_ascii_blank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Only these bytes begin a multi-byte white-space character.
bool may_begin_wide_blank(unsigned char c) {
    return c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3;
}

// The blanks of string_to_number less U+FEFF, which is no white space.
std::size_t wide_blank_at(std::string_view text, std::size_t at) {
    // One-byte entries are passed over because the callers test the ASCII blanks themselves.
    for (std::string_view b : kNumberBlanks) {
        if (b.size() < 2 || b == "\xEF\xBB\xBF") continue;
        if (text.substr(at, b.size()) == b) return b.size();
    }
    return 0;
}

// The counterpart of blank_length for the end of a text. The last byte of a wide blank does not
// tell how long it is, so a start is tried two and then three bytes back, and a match must fill
// exactly that many bytes.
std::size_t blank_suffix_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80) return is_ascii_blank(last) ? 1 : 0;
    for (std::size_t n : {2u, 3u})
        if (text.size() >= n &&
            may_begin_wide_blank(static_cast<unsigned char>(text[text.size() - n])) &&
            wide_blank_at(text, text.size() - n) == n)
            return n;
    return 0;
}

std::string_view skip_trivia(std::string_view t) {
    while (true) {
        while (std::size_t n = blank_length(t)) t.remove_prefix(n);
        if (!t.starts_with("/*")) return t;
        const std::size_t close = t.find("*/", 2);
        if (close == std::string_view::npos) return t;
        t.remove_prefix(close + 2);
    }
}

// The text up to the ")" that closes an already opened "(".
std::optional<std::string_view> balanced_params(std::string_view t) {
    // Depth 1 stands for the bracket the caller has already removed. The ")" met at that depth
    // ends the text and is not part of it: "1,(2,3));" gives "1,(2,3)".
    int depth = 1;
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '\'') {
            const auto end = string_end(t, i);
            // A string that stays open, or ends on the last byte, leaves no room for the closing
            // bracket.
            if (!end || *end + 1 >= t.size()) return std::nullopt;
            i = *end + 1;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 1) return t.substr(0, i);
            --depth;
        } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
            const std::size_t close = t.find("*/", i + 2);
            if (close != std::string_view::npos) {
                i = close + 2;
                continue;
            }
        }
        ++i;
    }
    return std::nullopt;
}

// Cuts at commas outside inner brackets. The piece is built up in `current` as a copy, not a view,
// because comments are taken out of it.
std::vector<JsVal> parse_list_items(std::string_view text, int depth) {
    std::vector<JsVal> items;
    text = trim_blanks(text);
    if (text.empty()) return items;
    std::string current;
    int nesting = 0;
    auto end_item = [&](bool last) {
        const std::string_view item = trim_blanks(current);
        if (item.empty()) {
            // At depth 0 the items are the record's own arguments, where the index counts, so a
            // null holds an empty slot: "1,,2" gives 1, null, 2. An inner list drops it and gives
            // 1, 2. An empty last piece is dropped at either level.
            if (depth == 0 && !last) items.push_back(JsVal::null());
        } else {
            items.push_back(parse_value(item, depth));
        }
        current.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'') {
            const auto end = string_end(text, i);
            // An unclosed string takes the rest of the text, commas included, into the current
            // item.
            const std::size_t stop = end ? *end + 1 : text.size();
            current.append(text.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t close = text.find("*/", i + 2);
            if (close != std::string_view::npos) {
                current += ' ';
                i = close + 2;
                continue;
            }
        }
        if (c == '(')
            ++nesting;
        else if (c == ')')
            --nesting;
        if (c == ',' && nesting == 0) {
            end_item(false);
        } else {
            current += c;
        }
        ++i;
    }
    end_item(true);
    return items;
}

} // namespace

std::size_t blank_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80) return is_ascii_blank(first) ? 1 : 0;
    return may_begin_wide_blank(first) ? wide_blank_at(text, 0) : 0;
}

std::string_view trim_blanks(std::string_view text) {
    while (std::size_t n = blank_length(text)) text.remove_prefix(n);
    while (std::size_t n = blank_suffix_length(text)) text.remove_suffix(n);
    return text;
}

// `open` must be the index of the opening quote. A doubled quote belongs to the content and is
// passed in one step: in "'a''b'" with open 0, the pair at 2 and 3 is skipped and 5 is returned.
// Nullopt means the string does not close.
std::optional<std::size_t> string_end(std::string_view text, std::size_t open) {
    std::size_t i = open + 1;
    while (i < text.size()) {
        if (text[i] == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                i += 2;
                continue;
            }
            // "\S\" makes the next byte an ordinary character, a quote included.
            if (i >= open + 4 && text.substr(i - 3, 3) == "\\S\\") {
                // The bound of open + 4 keeps the three bytes looked back at behind the opening
                // quote.
                ++i;
                continue;
            }
            return i;
        }
        ++i;
    }
    return std::nullopt;
}

// Tries the forms in turn: typed value, reference, list, string, number. "IFCLABEL('x')" becomes
// ["IFCLABEL", "x"]. A text starting with "#" ends as a number or null and does not fall back to
// raw text.
JsVal parse_value(std::string_view text, int depth) {
    if (depth > kMaxValueDepth) return JsVal::null();
    const std::string_view t = trim_blanks(text);
    if (t.empty() || t == "$") return JsVal::null();
    if (is_ascii_letter(t.front())) {
        std::size_t run = 1;
        while (run < t.size() && is_name_char(t[run])) ++run;
        const std::string_view rest = skip_trivia(t.substr(run));
        // The size test asks for something between the brackets, so "NAME()" is no typed value and
        // ends as text.
        if (rest.size() > 2 && rest.front() == '(' && rest.back() == ')') {
            JsVal::List typed;
            typed.push_back(JsVal::string(std::string(t.substr(0, run))));
            typed.push_back(parse_value(trim_blanks(rest.substr(1, rest.size() - 2)), depth + 1));
            return JsVal::array(std::move(typed));
        }
    }
    if (t.front() == '#') {
        std::size_t i = 1;
        std::uint64_t id = 0;
        while (i < t.size() && is_digit(t[i])) {
            id = id * 10 + static_cast<std::uint64_t>(t[i] - '0');
            // Tested after each digit, so the 64-bit sum cannot wrap however long the run is.
            if (id > std::numeric_limits<std::uint32_t>::max()) return JsVal::null();
            ++i;
        }
        if (i == 1 || id == 0) return JsVal::null();
        return JsVal::number(static_cast<double>(id));
    }
    if (t.front() == '(' && t.back() == ')' && t.size() >= 2) {
        const std::string_view inner = trim_blanks(t.substr(1, t.size() - 2));
        if (inner.empty()) return JsVal::array({});
        // The raised depth counts towards kMaxValueDepth and also tells parse_list_items that this
        // is not the record's own argument list.
        return JsVal::array(parse_list_items(inner, depth + 1));
    }
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
        if (auto decoded = core::step_encoding::decode_step_literal(t))
            return JsVal::string(std::move(*decoded).into_string());
    }
    // The number must fill the whole text. "12abc" stays text, which is_unrepresentable_numeric
    // can then pick out.
    if (auto n = core::parser::numeric_literal::parse_step_numeric(t); n && n->length == t.size())
        return JsVal::number(n->value);
    return JsVal::string(std::string(t));
}

// Blanks may stand before "#" and around "="; comments are skipped only after the type name. Text
// behind the closing bracket is not looked at.
std::optional<ExtractedEntity> extract_entity(std::string_view line) {
    std::string_view t = line;
    while (std::size_t n = blank_length(t)) t.remove_prefix(n);
    if (!t.starts_with('#')) return std::nullopt;
    t.remove_prefix(1);
    std::size_t digits = 0;
    std::uint64_t id = 0;
    while (digits < t.size() && is_digit(t[digits])) {
        id = id * 10 + static_cast<std::uint64_t>(t[digits] - '0');
        if (id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        ++digits;
    }
    if (digits == 0 || digits == t.size()) return std::nullopt;
    t.remove_prefix(digits);
    while (std::size_t n = blank_length(t)) t.remove_prefix(n);
    if (!t.starts_with('=')) return std::nullopt;
    t.remove_prefix(1);
    while (std::size_t n = blank_length(t)) t.remove_prefix(n);
    std::size_t run = 0;
    while (run < t.size() && is_name_char(t[run])) ++run;
    if (run == 0 || run == t.size()) return std::nullopt;
    ExtractedEntity e;
    e.id = static_cast<std::uint32_t>(id);
    e.type_name = std::string(t.substr(0, run));
    for (char& c : e.type_name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    t = skip_trivia(t.substr(run));
    if (!t.starts_with('(')) return std::nullopt;
    const auto body = balanced_params(t.substr(1));
    if (!body) return std::nullopt;
    e.args = parse_list_items(*body, 0);
    return e;
}

bool is_unrepresentable_numeric(const JsVal& value) {
    if (const double* d = value.as_number()) return !std::isfinite(*d);
    const std::string* s = value.as_string();
    if (!s) return false;
    // The trim of string_to_number, U+FEFF included.
    std::string_view t = *s;
    bool changed = true;
    // Goes round until nothing is removed, since taking off one blank can uncover another that was
    // already tried in this round.
    while (changed) {
        changed = false;
        for (std::string_view b : kNumberBlanks) {
            if (t.starts_with(b)) t.remove_prefix(b.size()), changed = true;
            if (t.ends_with(b)) t.remove_suffix(b.size()), changed = true;
        }
    }
    std::string_view u = t;
    if (u.starts_with('+') || u.starts_with('-')) u.remove_prefix(1);
    const bool numeric_start =
        !u.empty() && (is_digit(u.front()) || (u.size() >= 2 && u[0] == '.' && is_digit(u[1])));
    if (numeric_start) {
        // The sign was dropped only to look at the first character; the parse gets the text with
        // its sign.
        const auto n = core::parser::numeric_literal::parse_step_numeric(t);
        return !(n && n->length == t.size());
    }
    return u.starts_with("Infinity");
}

} // namespace tessik::exporter::step_log::extract
