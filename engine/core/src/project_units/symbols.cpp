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

constexpr bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::string conversion_unit_symbol(std::string_view name) {
    std::string unquoted;
    unquoted.reserve(name.size());
    for (char c : name)
        if (c != '\'') unquoted.push_back(c);
    std::string_view trimmed = unquoted;
    while (!trimmed.empty() && is_blank(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_blank(trimmed.back())) trimmed.remove_suffix(1);
    std::string upper(trimmed);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const auto& row : SYMBOLS)
        if (row.name == upper) return std::string(row.symbol);
    return std::string(trimmed);
}

} // namespace tessik::core::project_units::symbols
