/*
 * Rewrites one STEP record at a time from its source schema into a target schema.
 * convert_step_line reduces both labels to canonical ones and lets rebuild produce the new text or
 * report that the line stands as it is. Enum handling, the count of unset IFC4 slots and the
 * IFC2X3 slot filling then work on that result, so they also see lines that rebuild left alone.
 * The optional checks object carries plans, structural notes and counters from call to call;
 * without it the structural link, varying and axis rewrites are skipped.
 */
#include "schema_convert.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "schema_enum.hpp"
#include "schema_ifc2x3_slots.hpp"
#include "schema_ifc4_slots.hpp"
#include "schema_plan.hpp"
#include "schema_rename.hpp"
#include "schema_structural.hpp"
#include "step_slot.hpp"
#include "tessik/core/generated/unicode_upper.hpp"
#include "tessik/core/guid.hpp"
#include "tessik/core/parser/header.hpp"
#include "tessik/core/schema_family.hpp"

namespace tessik::exporter::schema_convert {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns a view into the argument, so it lives no longer than that text; text of blanks alone
// gives an empty view.
std::string_view trim(std::string_view text) {
    std::size_t a = 0, b = text.size();
    while (a < b && is_blank(text[a])) ++a;
    while (b > a && is_blank(text[b - 1])) --b;
    return text.substr(a, b - a);
}

std::string join(std::span<const std::string> values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out.push_back(',');
        out += values[i];
    }
    return out;
}

// The type tests here compare with upper-case literals, so the keyword is raised first. A single
// byte of 80 hex or more sends the whole name through the Unicode table; otherwise only a to z
// change.
std::string upper_type(std::string_view type) {
    bool ascii_lower = false, wide = false;
    for (char c : type) {
        ascii_lower |= c >= 'a' && c <= 'z';
        wide |= static_cast<unsigned char>(c) >= 0x80;
    }
    if (wide) return core::generated::detail::upper_case(type);
    std::string out(type);
    if (ascii_lower)
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Counts the values that would be lost if the record were cut at index from; a start at or past
// the end gives 0.
std::uint64_t meaningful_from(std::span<const std::string> values, std::size_t from) {
    std::uint64_t n = 0;
    for (std::size_t i = from; i < values.size(); ++i) n += is_meaningful(values[i]) ? 1 : 0;
    return n;
}

bool starts_with_structural(std::string_view type) {
    return type.starts_with("IFCSTRUCTURAL") || type.starts_with("IFCRELCONNECTSSTRUCTURAL") ||
           type == "IFCRELASSOCIATESPROFILEPROPERTIES";
}

// For these types a PredefinedType of .CONST. is not reported as a loss by note_structural_losses.
bool is_constant_action_4(std::string_view type) {
    return type == "IFCSTRUCTURALCURVEACTION" || type == "IFCSTRUCTURALSURFACEACTION" ||
           type == "IFCSTRUCTURALLINEARACTION" || type == "IFCSTRUCTURALPLANARACTION";
}

// What the target loses of a structural record, as notes; the conversion itself goes on.
void note_structural_losses(schema_structural_diagnostics::StructuralDiagnostics& notes,
                            std::string_view type, std::span<const std::string> values,
                            std::string_view s, std::string_view t, bool has_axis) {
    const auto source_names = schema_attribute_names(s, type);
    // Without the source attribute names there is nothing to compare by name, so no note is made.
    if (!source_names) return;
    const std::string_view target_type = rename_type(type, s, t).value_or(type);
    const auto target_names = schema_attribute_names(t, target_type);
    if (!target_names) {
        notes.record(std::string(type) + " has no representation in " + std::string(t) + "; " +
                     (t == "IFC4" ? "record remains unconverted; output does not conform to IFC4"
                                  : "the original entity semantics cannot be retained"));
        return;
    }
    const auto named = [&](std::string_view name) {
        return std::ranges::find(*target_names, name) != target_names->end();
    };
    // A record may hold fewer or more values than the schema names; the smaller count keeps both
    // index accesses in range.
    const std::size_t n = std::min(source_names->size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view name = (*source_names)[i];
        const std::string_view value = trim(values[i]);
        if (name == "PredefinedType" && value == ".CONST." && is_constant_action_4(type)) continue;
        // Must come before the test below: IFC2X3 has this attribute too, so that test would skip
        // it without a note.
        if (name == "DestabilizingLoad" && value == "$" && t == "IFC2X3")
            notes.record(std::string(type) +
                         ".DestabilizingLoad is unknown; IFC2X3 requires a boolean, so the writer "
                         "substitutes .F.");
        // Only a value that carries information and has no attribute of the same name in the
        // target is reported.
        if (named(name) || !is_meaningful(value)) continue;
        std::string text = std::string(type) + "." + std::string(name) + " has no slot in " +
                           std::string(t) + "; its value is omitted";
        if (name == "ConditionCoordinateSystem")
            text += "; restraint directions in that coordinate system are not preserved";
        notes.record(std::move(text));
    }
    // The note is for a target that needs an Axis the source type could not hold, and it is left
    // out when the caller has already resolved a direction for this record.
    const bool source_axis = std::ranges::find(*source_names, "Axis") != source_names->end();
    if (t == "IFC4" && named("Axis") && !source_axis && !has_axis)
        notes.record(std::string(type) +
                     ".Axis is required by IFC4 but unknown; output does not conform until the "
                     "model's section orientation is resolved");
}

} // namespace

// An unrecognised label counts as IFC4, so a record with such a label headed for IFC4 is not
// converted.
std::string_view canonical_label(std::string_view label) {
    auto family = core::SchemaFamily::from_label(label);
    if (!family) return "IFC4";
    switch (family->value) {
    case core::SchemaFamily::Ifc2x3:
        return "IFC2X3";
    case core::SchemaFamily::Ifc4:
        return "IFC4";
    case core::SchemaFamily::Ifc4x3:
        return "IFC4X3";
    case core::SchemaFamily::Ifc5:
        return "IFC5";
    }
    return "IFC4";
}

// Compares families, not spellings: two different labels of the same family need no conversion.
bool needs_conversion(std::string_view source_label, std::string_view target_label) {
    return canonical_label(source_label) != canonical_label(target_label);
}

namespace {

// The record rebuilt in the target schema; none when the line is passed on as it is.
std::expected<std::optional<std::string>, schema_unrepresented::UnrepresentedEntityError>
rebuild(std::string_view line, std::string_view s, std::string_view t, std::uint32_t id,
        schema_enum::ConversionChecks* checks) {
    using Rebuilt = std::optional<std::string>;
    std::optional<std::string> rebuilt;
    {
        // Only the end of the view is trimmed, so offsets found in body also hold in line. For
        // #12=IFCWALL('a',$); the equals sign is at 3, the prefix is #12=, the opening bracket is
        // at 11 and the arguments are 'a',$.
        std::string_view body = line;
        while (!body.empty() && is_blank(body.back())) body.remove_suffix(1);
        if (body.ends_with(';')) body.remove_suffix(1);
        const std::size_t eq = body.find('=');
        if (eq == std::string_view::npos) return Rebuilt{};
        const std::string_view prefix = line.substr(0, eq + 1);
        const std::size_t open = body.find('(', eq + 1);
        if (open == std::string_view::npos) return Rebuilt{};
        // Searched from the end because nested lists and quoted text may hold closing brackets of
        // their own.
        const std::size_t close = body.rfind(')');
        if (close == std::string_view::npos || close < open) return Rebuilt{};
        const std::string type = upper_type(trim(body.substr(eq + 1, open - eq - 1)));
        const std::string_view args = body.substr(open + 1, close - open - 1);
        // A record of a plain type that keeps its arguments and is already written in the
        // rebuilt form comes out as it went in, whether its arguments split or not: it is not
        // split at all.
        const bool structural =
            starts_with_structural(type) || type.starts_with("IFCBOUNDARY") ||
            type == "IFCRELASSIGNSTOPRODUCT" ||
            (checks && (checks->structural.varying.to_ifc4.contains(id) ||
                        checks->structural.varying.to_ifc2x3.contains(id)));
        // Structural records skip this shortcut, since the link, varying and axis steps below may
        // change them even when their plan is Keep.
        if (!structural) {
            const schema_plan::Plan plan =
                checks ? checks->plans.get(type, s, t) : schema_plan::plan_for(type, s, t);
            const std::string_view keyword = plan.target_type.value_or(type);
            // The 3 stands for the two brackets and the semicolon: #12=IFCWALL('a',$); has 4 + 7 +
            // 5 + 3 = 19 characters. The size test comes first and keeps the index below in range.
            // A blank after the equals sign fails the comparison, and the record is then rewritten
            // without it.
            if (plan.kind == schema_plan::PlanKind::Keep &&
                line.size() == prefix.size() + keyword.size() + args.size() + 3 &&
                line.substr(prefix.size(), keyword.size()) == keyword &&
                line[prefix.size() + keyword.size()] == '(' &&
                line.substr(prefix.size() + keyword.size() + 1, args.size()) == args &&
                line.ends_with(");"))
                return Rebuilt{};
        }
        auto split = step_slot::split_top_level_args(args);
        // Arguments that cannot be split leave the record as it was; this is not treated as an
        // error.
        if (!split) return Rebuilt{};
        const std::vector<std::string>& values = *split;
        const auto record = [&](std::string_view keyword, std::string_view arguments) {
            std::string out(prefix);
            out += keyword;
            out.push_back('(');
            out += arguments;
            out += ");";
            return out;
        };

        if (checks) {
            auto& structural = checks->structural;
            // The link, varying and axis rewrites are tried in this order, and each returns at
            // once, so such a record gets neither a plan nor an addition to dropped_values here.
            if (auto link = structural.links.link(type, values)) {
                rebuilt = record("IFCRELCONNECTSSTRUCTURALELEMENT", *link);
                structural.record("IfcRelAssignsToProduct linking one structural member to its "
                                  "element is written as IfcRelConnectsStructuralElement, the "
                                  "IFC2X3 physical-to-analytical link");
                return rebuilt;
            }
            if (auto varying = structural.varying.rewrite(id, type, values)) {
                for (auto& note : varying->messages) structural.record(std::move(note));
                // body supplies everything between the prefix and the semicolon, keyword and
                // brackets included.
                rebuilt = std::string(prefix) + varying->body + ";";
                return rebuilt;
            }
            // An IFC2X3 curve member has eight attributes and IFC4 adds Axis as the ninth. The
            // axis is filled in only for a record of exactly eight values whose ObjectPlacement,
            // at index 5, is unset, and only if a direction is known for its id.
            std::optional<std::string> axis;
            if (s == "IFC2X3" && t == "IFC4" &&
                (type == "IFCSTRUCTURALCURVEMEMBER" || type == "IFCSTRUCTURALCURVEMEMBERVARYING") &&
                values.size() == 8 && trim(values[5]) == "$")
                if (auto direction = structural.axes.axis(id))
                    axis = "#" + std::to_string(*direction);
            const bool relationship = type == "IFCRELCONNECTSSTRUCTURALELEMENT" && s == "IFC2X3";
            if (relationship && (t == "IFC4" || t == "IFC5" || t == "IFC4X3"))
                structural.record("IfcRelConnectsStructuralElement is mapped to "
                                  "IfcRelAssignsToProduct; the relationship kind is not kept in "
                                  "the target file");
            // Loss notes are made just for these two directions; the relationship is left out
            // because it has its own note above.
            const bool pair = (s == "IFC2X3" && t == "IFC4") || (s == "IFC4" && t == "IFC2X3");
            if (pair && starts_with_structural(type) && !relationship)
                note_structural_losses(structural, type, values, s, t, axis.has_value());
            if (axis) {
                // Appending is enough because Axis comes last: eight values and direction #40 give
                // nine values ending in #40.
                rebuilt = record(type, join(values) + "," + *axis);
                return rebuilt;
            }
        }

        // A structural rewrite takes precedence over the plan, so the switch below is reached only
        // when there is none.
        if (auto rebuilt_args = schema_structural::attributes(type, values, s, t)) {
            if (checks && schema_structural::constant_action(type)) {
                const auto from = schema_attribute_names(s, type);
                const auto to = schema_attribute_names(t, type);
                // Lost values are counted only for constant actions, and only if both schemas list
                // the type's attributes.
                if (from && to) checks->dropped_values += values_without_a_name(values, *from, *to);
            }
            rebuilt = record(rename_type(type, s, t).value_or(type), *rebuilt_args);
            return rebuilt;
        }

        const schema_plan::Plan plan =
            checks ? checks->plans.get(type, s, t) : schema_plan::plan_for(type, s, t);
        const std::string_view keyword = plan.target_type.value_or(type);
        std::uint64_t dropped = 0;
        switch (plan.kind) {
        case schema_plan::PlanKind::Proxy:
            // The first seven values are the attributes every IfcProduct has; whatever is
            // meaningful from index 7 on counts as dropped.
            dropped = meaningful_from(values, 7);
            rebuilt = schema_unrepresented::product_proxy(prefix, core::guid::placeholder(id), type,
                                                          values);
            break;
        case schema_plan::PlanKind::Unrepresented: {
            auto replacement =
                schema_unrepresented::resolve_unrepresented_entity(line, prefix.size(), type, t, id);
            // The error goes up to the caller before the counter is touched, so a failed record
            // adds nothing to dropped_values.
            if (!replacement) return std::unexpected(std::move(replacement.error()));
            dropped = replacement->dropped_values;
            rebuilt = std::move(replacement->line);
            break;
        }
        case schema_plan::PlanKind::Keep:
            // Reached when the line was not yet in the plain form or is structural; the arguments
            // are copied unsplit, so their spacing survives.
            rebuilt = record(keyword, args);
            break;
        case schema_plan::PlanKind::Truncate: {
            if (values.empty()) {
                rebuilt = record(keyword, args);
                break;
            }
            // With a target count of 8 and ten values, the first eight are written and those at 8
            // and 9 are counted if meaningful. The minimum keeps first(n) valid for a record that
            // is already shorter.
            const std::size_t n = std::min(plan.target_count, values.size());
            dropped = meaningful_from(values, n);
            rebuilt = record(keyword, join(std::span(values).first(n)));
            break;
        }
        case schema_plan::PlanKind::Pad: {
            std::string padded(args);
            // Eight values and a target count of 9 add one unset slot. An empty list is left
            // empty, as padding it would start the list with a comma.
            if (!values.empty())
                for (std::size_t k = values.size(); k < plan.target_count; ++k) padded += ",$";
            rebuilt = record(keyword, padded);
            break;
        }
        case schema_plan::PlanKind::Remap:
            // A grid placement that already has as many values as the target has names is kept by
            // position and not matched by name.
            if (type == "IFCGRIDPLACEMENT" && values.size() == plan.target_names.size()) {
                rebuilt = record(keyword, args);
                break;
            }
            dropped = values_without_a_name(values, plan.source_names, plan.target_names);
            rebuilt = record(keyword,
                             remap_attrs_by_name(values, plan.source_names, plan.target_names));
            break;
        }
        // Added once per record, after the switch, for whichever plan was carried out.
        if (checks) checks->dropped_values += dropped;
        return rebuilt;
    }
}

} // namespace

// Equal families return the line untouched: no enum handling, no counting and no slot filling.
// slot_fill is changed by use and must be the caller's own object, while checks may be null.
std::expected<std::string, schema_unrepresented::UnrepresentedEntityError>
convert_step_line(std::string_view line, std::string_view source_label,
                  std::string_view target_label, std::uint32_t id,
                  schema_ifc2x3::Ifc2x3SlotFill& slot_fill, schema_enum::ConversionChecks* checks) {
    const std::string_view s = canonical_label(source_label);
    const std::string_view t = canonical_label(target_label);
    if (s == t) return std::string(line);
    auto rebuilt = rebuild(line, s, t, id, checks);
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    // The outer level of the result is an error and was handled above; an empty inner value means
    // the original line goes on to the steps below.
    std::string text = *rebuilt ? std::move(**rebuilt) : std::string(line);
    if (checks) {
        text = checks->enums.apply(std::move(text), t);
        if (t == "IFC4") {
            const std::size_t eq = text.find('=');
            bool counted = true;
            if (s == "IFC2X3") {
                const std::string_view after =
                    eq == std::string::npos ? std::string_view() : std::string_view(text).substr(eq + 1);
                // From IFC2X3 only structural records are counted, from other schemas every
                // record. The type is read straight after the first equals sign, so text without
                // one is not counted.
                counted = after.substr(0, after.find('=')).starts_with("IFCSTRUCTURAL");
            }
            if (counted) checks->ifc4_unset_slots += schema_ifc4_slots::count_unset(text);
        }
    }
    // Runs last, and with or without checks, so that it sees the final keyword, arguments and enum
    // values.
    if (t == "IFC2X3") text = slot_fill.apply(std::move(text));
    return text;
}

} // namespace tessik::exporter::schema_convert

namespace tessik::exporter::schema_detect {

// Returns the header's label as declared, not in canonical form. A missing or empty declaration
// gives IFC4, the same default that canonical_label uses.
std::string detect_schema(std::string_view source) {
    const auto declared = core::parser::header::declared_schema(source);
    if (declared && !declared->empty()) return *declared;
    return "IFC4";
}

} // namespace tessik::exporter::schema_detect
