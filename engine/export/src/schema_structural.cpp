/*
 * Rebuilds the argument lists of the few structural records whose slots take another form in the
 * other schema. `attributes` is the way in: it settles the element connection first, sends
 * constant actions to `by_name`, and takes boundary conditions through the `STIFFNESS` table slot
 * by slot. Going up to IFC4 a bare number is wrapped in the measure the table gives; going down
 * `bare_measure` takes the wrapping off again. An empty result at any stage leaves the record as a
 * whole to the caller.
 */
#include "schema_structural.hpp"

#include <array>
#include <vector>

#include "schema_reference.hpp"
#include "schema_rename.hpp"
#include "tessik/core/parser/numeric_literal.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"

namespace tessik::exporter::schema_structural {

namespace {

using schema_reference::skip_trivia;

constexpr std::string_view LINEAR = "IFCLINEARSTIFFNESSMEASURE";
constexpr std::string_view ROTATIONAL = "IFCROTATIONALSTIFFNESSMEASURE";

// Slots count from 0, and slot 0 has no column here, so it is never converted. Each row must give
// a translational measure, because `attributes` probes slot 1 to learn whether a type is in the
// table.
struct StiffnessRow {
    std::string_view type;
    std::string_view translational; // slots 1 to 3
    std::string_view rotational;    // slots 4 to 6
    std::string_view warping;       // slot 7
};

// Empty: no measure in that slot.
constexpr std::array<StiffnessRow, 4> STIFFNESS = {{
    {"IFCBOUNDARYNODECONDITION", LINEAR, ROTATIONAL, ""},
    {"IFCBOUNDARYNODECONDITIONWARPING", LINEAR, ROTATIONAL, "IFCWARPINGMOMENTMEASURE"},
    {"IFCBOUNDARYEDGECONDITION", "IFCMODULUSOFLINEARSUBGRADEREACTIONMEASURE",
     "IFCMODULUSOFROTATIONALSUBGRADEREACTIONMEASURE", ""},
    {"IFCBOUNDARYFACECONDITION", "IFCMODULUSOFSUBGRADEREACTIONMEASURE", "", ""},
}};

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string joined(std::span<const std::string> values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(values[i]);
    }
    return out;
}

// One number and nothing else but blanks and comments, equal to -1.
bool is_minus_one(std::string_view v) {
    auto pos = skip_trivia(v, 0, true);
    if (!pos) return false;
    std::size_t end = *pos;
    // Takes the longest run of number characters, so that the length check below can refuse a run
    // the parser reads only in part.
    while (end < v.size() &&
           std::string_view("+-.0123456789eE").find(v[end]) != std::string_view::npos)
        ++end;
    std::string_view token = v.substr(*pos, end - *pos);
    if (token.empty()) return false;
    auto number = core::parser::numeric_literal::parse_step_numeric(token);
    if (!number || number->length != token.size()) return false;
    auto rest = skip_trivia(v, end, true);
    return rest && *rest == v.size() && number->value == -1.0;
}

// The bare IFC2X3 measure of a typed IFC4 stiffness value; nothing when it has none.
std::optional<std::string> bare_measure(std::string_view v, std::string_view measure) {
    // Wrapped as a record, such as "#0=IFCLINEARSTIFFNESSMEASURE(5.);", so that the record parser
    // separates the keyword from its argument.
    const std::string line = "#0=" + std::string(v) + ";";
    auto rec = core::parser::StepRecord::parse(line);
    if (!rec) return std::nullopt;
    auto keyword = rec->keyword_bytes();
    if (!keyword) return std::nullopt;
    core::parser::scanner::scanner_attributes::StepListItems items{line, rec->args_open + 1};
    auto item = items.next();
    // Exactly one argument in a closed list is accepted; `finished` is read only once the second
    // `next()` has found nothing more.
    if (!item || items.next() || items.finished != items.CLOSED) return std::nullopt;
    // The boolean form becomes a number, but the way back is not symmetrical: .F. comes down as
    // "0.", while "0." goes up as a measure and not as IFCBOOLEAN(.F.).
    if (equals_ignoring_case(*keyword, "IFCBOOLEAN")) {
        if (scalar_equals(*item, ".T.")) return "-1.";
        if (scalar_equals(*item, ".F.")) return "0.";
        return std::nullopt;
    }
    if (equals_ignoring_case(*keyword, measure)) return std::string(*item);
    return std::nullopt;
}

// Walks the target's names in their order and picks each value by the position its name has in the
// source. A name the source lacks, or one past the end of a short `attrs`, gets "$", except
// PredefinedType, which gets ".CONST.".
std::optional<std::string> by_name(std::string_view type, std::span<const std::string> attrs,
                                   std::string_view source, std::string_view target) {
    auto source_names = schema_convert::schema_attribute_names(source, type);
    auto target_names = schema_convert::schema_attribute_names(target, type);
    if (!source_names || !target_names) return std::nullopt;
    std::vector<std::string> values;
    for (std::string_view name : *target_names) {
        std::size_t i = 0;
        while (i < source_names->size() && (*source_names)[i] != name) ++i;
        if (i < source_names->size() && i < attrs.size())
            values.push_back(attrs[i]);
        else
            values.emplace_back(name == "PredefinedType" ? ".CONST." : "$");
    }
    return joined(values);
}

} // namespace

bool constant_action(std::string_view type) {
    return type == "IFCSTRUCTURALLINEARACTION" || type == "IFCSTRUCTURALPLANARACTION";
}

std::optional<std::string_view> stiffness_type(std::string_view type, std::size_t slot) {
    for (const StiffnessRow& row : STIFFNESS) {
        if (row.type != type) continue;
        std::string_view measure;
        if (slot >= 1 && slot <= 3)
            measure = row.translational;
        else if (slot >= 4 && slot <= 6)
            measure = row.rotational;
        else if (slot == 7)
            measure = row.warping;
        // An empty table entry becomes no result, so slot 7 of IFCBOUNDARYNODECONDITION is treated
        // like slot 0 or slot 8.
        if (measure.empty()) return std::nullopt;
        return measure;
    }
    return std::nullopt;
}

bool scalar_equals(std::string_view text, std::string_view literal) {
    auto pos = skip_trivia(text, 0, true);
    if (!pos || text.size() - *pos < literal.size()) return false;
    if (!equals_ignoring_case(text.substr(*pos, literal.size()), literal)) return false;
    auto end = skip_trivia(text, *pos + literal.size(), true);
    return end && *end == text.size();
}

std::optional<std::string> attributes(std::string_view type, std::span<const std::string> attrs,
                                      std::string_view source, std::string_view target) {
    if (type == "IFCRELCONNECTSSTRUCTURALELEMENT") {
        // The member in slot 5 becomes the only related object and the element in slot 4 the
        // relating product: a tail of "#10,#20" turns into "(#20),$,#10".
        if (source == "IFC2X3" && (target == "IFC4" || target == "IFC4X3" || target == "IFC5") &&
            attrs.size() == 6)
            return attrs[0] + "," + attrs[1] + "," + attrs[2] + "," + attrs[3] + ",(" + attrs[5] +
                   "),$," + attrs[4];
        return std::nullopt;
    }
    const bool up = source == "IFC2X3" && target == "IFC4";
    const bool down = source == "IFC4" && target == "IFC2X3";
    if (!up && !down) return std::nullopt;
    // Every row has a measure for slot 1, so this asks whether the type is a boundary condition of
    // the table.
    if (!stiffness_type(type, 1)) {
        if (!constant_action(type)) return std::nullopt;
        return by_name(type, attrs, source, target);
    }
    // Starting from a copy lets slot 0 and the slots without a measure pass through unchanged.
    std::vector<std::string> out(attrs.begin(), attrs.end());
    for (std::size_t i = 1; i < out.size(); ++i) {
        auto measure = stiffness_type(type, i);
        if (!measure) continue;
        // `v` looks into `attrs` and not `out`, so it stays valid while `out[i]` is replaced.
        const std::string_view v = trim(attrs[i]);
        if (scalar_equals(v, "$")) continue;
        if (up) {
            // In slot 1 of a node condition "5." becomes "IFCLINEARSTIFFNESSMEASURE(5.)" and "-1."
            // becomes "IFCBOOLEAN(.T.)".
            out[i] = is_minus_one(v) ? std::string("IFCBOOLEAN(.T.)")
                                     : std::string(*measure) + "(" + std::string(v) + ")";
            continue;
        }
        auto bare = bare_measure(v, *measure);
        // One value without a bare form, such as a measure meant for another slot, gives up the
        // whole record, even when earlier slots were already converted.
        if (!bare) return std::nullopt;
        out[i] = std::move(*bare);
    }
    return joined(out);
}

} // namespace tessik::exporter::schema_structural
