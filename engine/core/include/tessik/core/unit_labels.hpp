// Unit names and free-text unit labels: the SI prefixes, the conversion-based length units known
// by name, and the metres per unit of a map unit label such as "US survey foot" or "Metres".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessik::core::unit_labels {

// The US survey foot, in metres.
inline constexpr double US_SURVEY_FOOT = 1200.0 / 3937.0;

struct SiPrefix {
    std::string_view name;   // as IFC spells it: "MILLI"
    std::string_view symbol; // UTF-8: "m", "µ", "da"
    double scale = 1.0;
};

// The row of the SI prefix table with exactly this (upper-case) name.
std::optional<SiPrefix> si_prefix(std::string_view name);

// Metres per unit of a conversion-based length unit named FOOT, FEET, INCH, YARD or MILE, in
// any case, bare or enclosed in single quotes.
std::optional<double> get_conversion_based_unit_factor(std::string_view name);

// Upper-case tokens that name the US survey foot: one of FT, FOOT, FEET, with the rest, in any
// order, either US, USSURVEY, or US and SURVEY.
bool is_us_survey_foot_tokens(std::span<const std::string> tokens);

// Metres per unit of an upper-case label without separators ("USFT", "FEET", "MILLIMETRE").
std::optional<double> resolve_exact_unit_label(std::string_view label);

// Metres per unit of a free-text label: split into ASCII letter-and-digit words, upper-cased,
// then read as the US survey foot or joined and resolved, trying without a plural "S" or "ES".
std::optional<double> infer_map_unit_scale(std::string_view label);

} // namespace tessik::core::unit_labels
