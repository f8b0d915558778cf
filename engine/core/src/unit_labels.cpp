/*
 * Turns unit names and free-text map labels into metres per unit, using constant tables of SI
 * prefixes and common lengths. A label is split into upper-case words, tested as a US survey foot,
 * then joined and matched exactly, with plural endings removed if needed. The lookups compare
 * upper-case text, so callers that accept mixed case fold it first. Text that matches nothing
 * gives an empty result, never a default scale.
 */
#include "tessik/core/unit_labels.hpp"

#include <array>
#include <vector>

namespace tessik::core::unit_labels {

namespace {

constexpr std::array<SiPrefix, 16> SI_PREFIXES = {{
    {"ATTO", "a", 1e-18},
    {"FEMTO", "f", 1e-15},
    {"PICO", "p", 1e-12},
    {"NANO", "n", 1e-9},
    {"MICRO", "\xC2\xB5", 1e-6},
    {"MILLI", "m", 1e-3},
    {"CENTI", "c", 1e-2},
    {"DECI", "d", 1e-1},
    {"DECA", "da", 10.0},
    {"HECTO", "h", 100.0},
    {"KILO", "k", 1e3},
    {"MEGA", "M", 1e6},
    {"GIGA", "G", 1e9},
    {"TERA", "T", 1e12},
    {"PETA", "P", 1e15},
    {"EXA", "E", 1e18},
}};

struct NamedLength {
    std::string_view name;
    double metres;
};

// Each name is four bytes long; the quote stripping and the six-byte limit below both depend on
// that.
constexpr std::array<NamedLength, 5> CONVERSION_LENGTHS = {{
    {"FOOT", 0.3048},
    {"FEET", 0.3048},
    {"INCH", 0.0254},
    {"YARD", 0.9144},
    {"MILE", 1609.344},
}};

constexpr char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

constexpr bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// `upper` is already upper-cased.
std::optional<double> conversion_length_of_upper(std::string_view upper) {
    // A name still in its STEP quotes is six bytes, so 'FOOT' is cut to FOOT before the lookup.
    if (upper.size() == 6 && upper.front() == '\'' && upper.back() == '\'')
        upper = upper.substr(1, 4);
    for (const auto& row : CONVERSION_LENGTHS)
        if (row.name == upper) return row.metres;
    return std::nullopt;
}

bool is_foot_word(std::string_view t) {
    return t == "FT" || t == "FOOT" || t == "FEET";
}

} // namespace

std::optional<SiPrefix> si_prefix(std::string_view name) {
    for (const auto& row : SI_PREFIXES)
        if (row.name == name) return row;
    return std::nullopt;
}

std::optional<double> get_conversion_based_unit_factor(std::string_view name) {
    // Every recognised name is at most six bytes long.
    if (name.size() > 6) return std::nullopt;
    // The length check above keeps the copy inside this buffer; "foot" becomes FOOT and gives
    // 0.3048.
    std::array<char, 6> upper{};
    for (std::size_t i = 0; i < name.size(); ++i) upper[i] = ascii_upper(name[i]);
    return conversion_length_of_upper(std::string_view(upper.data(), name.size()));
}

// Expects upper-case words. The first foot word is set aside and the others must name the survey
// foot, in any order: FT US passes, FT FT US does not. At most three tokens get this far, so
// `rest` needs no more than two places.
bool is_us_survey_foot_tokens(std::span<const std::string> tokens) {
    if (tokens.size() != 2 && tokens.size() != 3) return false;
    std::size_t foot = tokens.size();
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (is_foot_word(tokens[i])) {
            foot = i;
            break;
        }
    if (foot == tokens.size()) return false;
    std::string_view rest[2];
    std::size_t k = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (i != foot) rest[k++] = tokens[i];
    if (k == 1) return rest[0] == "US" || rest[0] == "USSURVEY";
    return (rest[0] == "US" && rest[1] == "SURVEY") || (rest[0] == "SURVEY" && rest[1] == "US");
}

std::optional<double> resolve_exact_unit_label(std::string_view label) {
    if (label.empty()) return std::nullopt;
    static constexpr std::string_view SURVEY_FOOT_LABELS[] = {
        "USFT", "FTUS", "USFOOT", "USFEET", "USSURVEYFT", "USSURVEYFOOT", "USSURVEYFEET"};
    for (auto s : SURVEY_FOOT_LABELS)
        if (label == s) return US_SURVEY_FOOT;
    if (const auto f = conversion_length_of_upper(label)) return f;
    if (label.size() < 5) return std::nullopt;
    // KILOMETRE splits into KILO and METRE and gives 1e3. The length check above keeps the
    // subtraction from wrapping.
    const std::string_view stem = label.substr(label.size() - 5);
    if (stem != "METRE" && stem != "METER") return std::nullopt;
    const std::string_view prefix = label.substr(0, label.size() - 5);
    if (prefix.empty()) return 1.0;
    if (const auto p = si_prefix(prefix)) return p->scale;
    return std::nullopt;
}

std::optional<double> infer_map_unit_scale(std::string_view label) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < label.size()) {
        // Any byte but an ASCII letter or digit ends a word, so "US-ft" gives US and FT.
        if (!is_ascii_alnum(label[i])) {
            ++i;
            continue;
        }
        std::string word;
        for (; i < label.size() && is_ascii_alnum(label[i]); ++i)
            word.push_back(ascii_upper(label[i]));
        words.push_back(std::move(word));
    }
    if (words.empty()) return std::nullopt;
    // Tested before joining, since SURVEY US FT would join to a text the exact labels do not hold.
    if (is_us_survey_foot_tokens(words)) return US_SURVEY_FOOT;
    std::string joined;
    for (const auto& w : words) joined += w;
    const std::string_view text = joined;
    if (const auto f = resolve_exact_unit_label(text)) return f;
    // INCHES fails whole and as INCHE, then matches as INCH.
    if (text.ends_with('S')) {
        if (const auto f = resolve_exact_unit_label(text.substr(0, text.size() - 1))) return f;
        if (text.ends_with("ES"))
            if (const auto f = resolve_exact_unit_label(text.substr(0, text.size() - 2))) return f;
    }
    return std::nullopt;
}

} // namespace tessik::core::unit_labels
