/*
 * Brings length-unit names to one comparable spelling and searches the source's project units for
 * a given name. normalize_map_unit_name cleans the text, splits it into tokens and asks canonical
 * for a known name. find_length_unit_reference walks from the project to its unit assignment and
 * on to each unit, builds a name from the record and runs it through the same normalization, so
 * its name argument must already be normalized.
 */
#include "step_log/units.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "step_log/extract.hpp"
#include "tessik/core/generated/unicode_upper.hpp"
#include "tessik/core/unit_labels.hpp"

namespace tessik::exporter::step_log::units {

namespace {

constexpr std::string_view kPrefixes[] = {"ATTO",  "FEMTO", "PICO", "NANO",  "MICRO", "MILLI",
                                          "CENTI", "DECI",  "DECA", "HECTO", "KILO",  "MEGA",
                                          "GIGA",  "TERA",  "PETA", "EXA"};

bool is_metre(std::string_view w) {
    return w == "METRE" || w == "METER";
}

// The words of a text, split at Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
    // The results are views into the given text, so the caller has to keep that text alive.
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        if (const std::size_t n = extract::blank_length(text.substr(i))) {
            // The test is false between adjacent blanks, so runs of white space produce no empty
            // words.
            if (i > start) out.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    if (i > start) out.push_back(text.substr(start, i - start));
    return out;
}

std::uint32_t as_id(double x) {
    // Written as a negation so that NaN also gives 0. The cap below keeps the cast within range;
    // fractions are cut, 12.9 becoming 12.
    if (!(x > 0)) return 0;
    if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

// The text of an enumeration argument with its dots removed, in upper case.
std::string enum_word(const JsVal& v) {
    const std::string* s = v.as_string();
    if (!s) return {};
    std::string out;
    for (const char c : *s)
        if (c != '.') out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    return out;
}

std::optional<extract::ExtractedEntity> read(const Source& source, std::uint32_t id) {
    const auto line = source.line(id);
    if (!line) return std::nullopt;
    return extract::extract_entity(line->view());
}

} // namespace

std::optional<std::string> canonical(std::string_view w) {
    if (is_metre(w)) return std::string("METRE");
    // The remainder after the prefix must be a whole metre word: "KILOMETER" splits into KILO and
    // METER and returns "KILOMETRE", while "KILOMETERS" fails here and relies on the caller to
    // strip the plural.
    for (const std::string_view p : kPrefixes)
        if (w.size() > p.size() && w.starts_with(p) && is_metre(w.substr(p.size())))
            return std::string(p) + "METRE";
    if (w == "FOOT" || w == "FEET") return std::string("FOOT");
    constexpr std::string_view kSurvey[] = {"USFT",       "FTUS",         "USFOOT",      "USFEET",
                                            "USSURVEYFT", "USSURVEYFOOT", "USSURVEYFEET"};
    if (std::ranges::find(kSurvey, w) != std::end(kSurvey)) return std::string("US SURVEY FOOT");
    return std::nullopt;
}

std::string normalize_map_unit_name(std::string_view text) {
    const std::string upper = core::generated::detail::upper_case(extract::trim_blanks(text));
    std::string display;
    for (const std::string_view w : words(upper)) {
        if (!display.empty()) display += ' ';
        display += w;
    }
    // Tokens keep only ASCII digits and capitals, so any other character separates them.
    // "Milli-metres" gives MILLI and METRES, joined to "MILLIMETRES"; canonical accepts it once
    // the S is gone and the result is "MILLIMETRE".
    std::vector<std::string> tokens;
    std::string current;
    for (const char c : display) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            current += c;
        } else if (!current.empty()) {
            tokens.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    // Text made only of symbols has nothing to match and comes back in its display form; empty
    // text stays empty.
    if (tokens.empty()) return display;
    if (core::unit_labels::is_us_survey_foot_tokens(tokens)) return "US SURVEY FOOT";
    std::string joined;
    for (const auto& t : tokens) joined += t;
    const std::string_view j = joined;
    if (auto c = canonical(j)) return *c;
    if (j.ends_with('S'))
        if (auto c = canonical(j.substr(0, j.size() - 1))) return *c;
    if (j.ends_with("ES"))
        if (auto c = canonical(j.substr(0, j.size() - 2))) return *c;
    return display;
}

std::optional<std::uint32_t>
find_length_unit_reference(std::string_view name, const Source& source,
                           const std::function<bool(std::uint32_t)>& deleted) {
    // An empty std::function means that nothing counts as deleted; calling it unchecked would
    // throw.
    const auto is_deleted = [&](std::uint32_t id) { return deleted && deleted(id); };
    if (name.empty()) return std::nullopt;
    const auto projects = source.by_type("IFCPROJECT");
    if (projects.empty()) return std::nullopt;
    const auto project = read(source, projects.front());
    // The ninth argument of IfcProject is UnitsInContext. Only the first listed project is
    // consulted.
    if (!project || project->args.size() <= 8) return std::nullopt;
    const double* assignment = project->args[8].as_number();
    if (!assignment) return std::nullopt;
    const std::uint32_t u = as_id(*assignment);
    if (is_deleted(u)) return std::nullopt;
    const auto units = read(source, u);
    if (!units || units->args.empty()) return std::nullopt;
    const auto* list = units->args[0].as_array();
    if (!list) return std::nullopt;
    // An unsuitable element is skipped rather than ending the search, and the first matching unit
    // wins.
    for (const JsVal& element : *list) {
        const double* ref = element.as_number();
        if (!ref) continue;
        const std::uint32_t id = as_id(*ref);
        if (is_deleted(id)) continue;
        const auto unit = read(source, id);
        // The second argument of a named unit is its UnitType; area, volume and other units drop
        // out here.
        if (!unit || unit->args.size() <= 1 || !unit->args[1].as_string() ||
            enum_word(unit->args[1]) != "LENGTHUNIT")
            continue;
        std::string candidate;
        if (unit->type_name == "IFCCONVERSIONBASEDUNIT") {
            if (unit->args.size() <= 2 || !unit->args[2].as_string()) continue;
            candidate = *unit->args[2].as_string();
        } else if (unit->type_name == "IFCSIUNIT") {
            // An SI unit holds its prefix and name separately: .MILLI. and .METRE. join to
            // "MILLIMETRE". A prefix that is not a string adds nothing, which leaves "METRE".
            if (unit->args.size() > 2) candidate = enum_word(unit->args[2]);
            if (unit->args.size() > 3) candidate += enum_word(unit->args[3]);
        } else {
            continue;
        }
        if (normalize_map_unit_name(candidate) == name) return id;
    }
    return std::nullopt;
}

} // namespace tessik::exporter::step_log::units
