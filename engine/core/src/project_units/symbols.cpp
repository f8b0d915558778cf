#include "tessik/core/project_units/symbols.hpp"

namespace tessik::core::project_units::symbols {

namespace {

struct Symbol {
    std::string_view name; // upper case
    std::string_view symbol;
};

constexpr Symbol SYMBOLS[] = {
    {"", ""},
    {"GON", "gon"},
    {"GRAD", "gon"},
    {"LBM", "lb"},
    {"POUND", "lb"},
    {"POUND-MASS", "lb"},
    {"LBF", "lbf"},
    {"POUND-FORCE", "lbf"},
    {"PSI", "psi"},
    {"BAR", "bar"},
    {"KIP", "kip"},
    {"MIN", "min"},
    {"MINUTE-TIME", "min"},
    {"DAY", "d"},
    {"BTU", "Btu"},
    {"FOOT", "ft"},
    {"FEET", "ft"},
    {"INCH", "in"},
    {"YARD", "yd"},
    {"MILE", "mi"},
    {"ACRE", "acre"},
    {"HOUR", "h"},
    {"LITRE", "L"},
    {"LITER", "L"},
    {"OUNCE", "oz"},
    {"TONNE", "t"},
    {"TON-METRIC", "t"},
    {"DEGREE", "\xC2\xB0"},
    {"MINUTE", "\xE2\x80\xB2"},
    {"SECOND", "\xE2\x80\xB3"},
};

// UTF-8 encodings of every non-ASCII character with the Unicode White_Space property (U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), so that padding
// made of them is trimmed from names along with the ASCII blanks.
constexpr std::string_view WIDE_BLANKS[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The length of the white space character that `text` starts with (front) or ends with (back).
std::size_t blank_length(std::string_view text, bool front) {
    if (text.empty()) return 0;
    const char edge = front ? text.front() : text.back();
    if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
    for (auto wide : WIDE_BLANKS)
        if (front ? text.starts_with(wide) : text.ends_with(wide)) return wide.size();
    return 0;
}

} // namespace

std::string conversion_unit_symbol(std::string_view name) {
    std::string unquoted;
    unquoted.reserve(name.size());
    for (char c : name)
        if (c != '\'') unquoted.push_back(c);
    std::string_view trimmed = unquoted;
    while (const std::size_t n = blank_length(trimmed, true)) trimmed.remove_prefix(n);
    while (const std::size_t n = blank_length(trimmed, false)) trimmed.remove_suffix(n);
    std::string upper(trimmed);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const auto& row : SYMBOLS)
        if (row.name == upper) return std::string(row.symbol);
    return std::string(trimmed);
}

} // namespace tessik::core::project_units::symbols
