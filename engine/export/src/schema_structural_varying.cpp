/*
 * Converts structural actions with varying loads between the IFC2X3 form, which lists its loads
 * and shape aspect itself, and the IFC4 form, which refers to a load configuration. A scan for the
 * direction of the export gathers loads, aspects, configurations and actions in one pass, keeps
 * the actions that pass `Source::convertible`, and stores a plan for each under its id. `rewrite`
 * then looks up the plan when the record is written. Going up, it also leaves the text of the new
 * configuration in `pending_records`; going down, `dropped_configurations` names the
 * configurations that no other record needs.
 */
#include "schema_structural_varying.hpp"

#include <algorithm>

#include "schema_reference.hpp"
#include "schema_structural_axes.hpp"
#include "step_record_frame.hpp"
#include "step_text.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/slots.hpp"
#include "tessik/core/schema_version.hpp"

namespace tessik::exporter::schema_structural_varying {

namespace {

using schema_reference::ref_id;

// An IFC4 action with a PredefinedType outside its list gets no plan in `scan_ifc4`. The entries
// are upper case because `is_one_of` raises only the value.
constexpr std::string_view LINEAR_TYPES[] = {".NOTDEFINED.", ".LINEAR.", ".POLYGONAL."};
constexpr std::string_view PLANAR_TYPES[] = {".NOTDEFINED.", ".BILINEAR."};

// Gathered actions and stored plans point at these two objects, so they must outlive every scan
// result. A linear action needs at least two loads, a planar one three.
const Kind LINEAR{"IFCSTRUCTURALLINEARACTIONVARYING",
                  "IFCSTRUCTURALCURVEACTION",
                  "IFCSTRUCTURALLOADLINEARFORCE",
                  "IFCSTRUCTURALLOADTEMPERATURE",
                  LINEAR_TYPES,
                  2};
const Kind PLANAR{"IFCSTRUCTURALPLANARACTIONVARYING",
                  "IFCSTRUCTURALSURFACEACTION",
                  "IFCSTRUCTURALLOADPLANARFORCE",
                  "IFCSTRUCTURALLOADTEMPERATURE",
                  PLANAR_TYPES,
                  3};

constexpr std::string_view CONFIGURATION = "IFCSTRUCTURALLOADCONFIGURATION";

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// `prefix` must already be upper case, as only the text is raised.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && upper(text.substr(0, prefix.size())) == prefix;
}

std::string ref_list(std::span<const std::uint32_t> ids) {
    std::string out;
    for (std::uint32_t id : ids) {
        if (!out.empty()) out.push_back(',');
        out.append("#").append(std::to_string(id));
    }
    return out;
}

std::string joined(std::span<const std::string> values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(values[i]);
    }
    return out;
}

enum class Direction : unsigned char { ToIfc4, ToIfc2x3 };

// Loads and aspects are gathered in both directions. The varying types are taken as actions only
// on the way to IFC4; curve and surface actions and configurations only on the way to IFC2X3.
Source gather(std::string_view source, const IndexTest& indexed, Direction direction) {
    Source out;
    const core::SchemaVersion ifc2x3(core::SchemaVersion::Ifc2x3);
    core::parser::EntityScanner scanner(source);
    while (auto entity = scanner.next_entity()) {
        const bool aspect =
            entity->keyword.size() == 14 && upper(entity->keyword) == "IFCSHAPEASPECT";
        if (!aspect && !starts_with_ignoring_case(entity->keyword, "IFCSTRUCTURAL")) continue;
        if (!indexed(entity->id, entity->start)) continue;
        std::string type = upper(entity->keyword);
        // The question is put to the IFC2X3 schema, so a load configuration, which that schema
        // does not have, falls through to the configuration test below.
        if (ifc2x3.is_subtype_of(type, "IfcStructuralLoad")) {
            out.loads[entity->id] = std::move(type);
            continue;
        }
        const Kind* kind = nullptr;
        bool configuration = false;
        if (direction == Direction::ToIfc4) {
            if (type == LINEAR.varying_type)
                kind = &LINEAR;
            else if (type == PLANAR.varying_type)
                kind = &PLANAR;
        } else {
            if (type == LINEAR.action_type)
                kind = &LINEAR;
            else if (type == PLANAR.action_type)
                kind = &PLANAR;
            else
                configuration = type == CONFIGURATION;
        }
        if (!kind && !configuration && !aspect) continue;
        auto slots = record(source, entity->start, entity->end);
        if (!slots) continue;
        if (aspect) {
            if (slots->size() < 5) continue;
            auto shape = ref_id((*slots)[4]);
            if (!shape) continue;
            std::optional<std::size_t> count;
            // A list that cannot be read leaves `count` empty. The aspect is recorded all the
            // same, since it still counts when `convertible` asks whether the shape has only one.
            if (auto items = schema_structural_axes::list_items((*slots)[0])) count = items->size();
            out.aspects[*shape].push_back({entity->id, count});
        } else if (configuration) {
            if (slots->size() < 2) continue;
            auto values = refs((*slots)[1]);
            // A configuration with no loads, or with an item that is not a reference, is not kept,
            // and an action that applies it is then not converted.
            if (values && !values->empty()) out.configurations[entity->id] = std::move(*values);
        } else {
            out.actions.push_back({kind, entity->id, std::move(*slots)});
        }
    }
    return out;
}

// The value must come without blanks around it; case does not matter.
bool is_one_of(std::string_view value, std::span<const std::string_view> allowed) {
    const std::string up = upper(value);
    return std::ranges::find(allowed, std::string_view(up)) != allowed.end();
}

} // namespace

const Kind& linear_kind() {
    return LINEAR;
}
const Kind& planar_kind() {
    return PLANAR;
}

std::optional<std::vector<std::string>> record(std::string_view source, std::size_t start,
                                               std::size_t end) {
    if (start > end || end > source.size()) return std::nullopt;
    // The slots are cut from this local copy, so they are returned as strings of their own and not
    // as views.
    const std::string text = step_text::utf8_lossy(source.substr(start, end - start));
    auto frame = step_record_frame::record_frame(text);
    if (!frame) return std::nullopt;
    auto slots = core::parser::slots::split_step_slots(frame->args(text));
    if (!slots) return std::nullopt;
    return std::vector<std::string>(slots->begin(), slots->end());
}

std::optional<std::vector<std::uint32_t>> refs(std::string_view text) {
    auto items = schema_structural_axes::list_items(text);
    if (!items) return std::nullopt;
    std::vector<std::uint32_t> out;
    out.reserve(items->size());
    for (const std::string& item : *items) {
        auto id = ref_id(item);
        // One item that is not a reference fails the whole list; skipping it would shift the loads
        // against their locations.
        if (!id) return std::nullopt;
        out.push_back(*id);
    }
    return out;
}

// Puts the applied load of slot 7 before the subsequent loads of slot 13, in their order: "#30"
// and "(#31,#32)" give 30, 31, 32.
std::optional<std::vector<std::uint32_t>> varying_loads(std::span<const std::string> attributes) {
    if (attributes.size() != 14) return std::nullopt;
    auto applied = ref_id(attributes[7]);
    auto subsequent = refs(attributes[13]);
    if (!applied || !subsequent) return std::nullopt;
    std::vector<std::uint32_t> out{*applied};
    out.insert(out.end(), subsequent->begin(), subsequent->end());
    return out;
}

// Decides whether loads and locations can be matched without loss of order, and returns the id of
// the shape's aspect. With `prescribed` the aspect must be the one the action names; without it
// the `aspect` argument is ignored.
std::optional<std::uint32_t> Source::convertible(const Kind& kind, std::string_view representation,
                                                 std::span<const std::uint32_t> load_ids,
                                                 bool prescribed, std::uint32_t aspect) const {
    auto shape = ref_id(representation);
    if (!shape) return std::nullopt;
    auto found = aspects.find(*shape);
    // With two aspects on one shape it would be open which of them holds the locations.
    if (found == aspects.end() || found->second.size() != 1) return std::nullopt;
    const Aspect& only = found->second.front();
    if (prescribed && only.id != aspect) return std::nullopt;
    // Each load needs its own representation in the aspect: three loads with two representations
    // are refused. The minimum also ensures that `load_ids.front()` below has something to read.
    if (load_ids.size() < kind.min_loads || !only.representations ||
        *only.representations != load_ids.size())
        return std::nullopt;
    auto first = loads.find(load_ids.front());
    if (first == loads.end() ||
        (first->second != kind.force_type && first->second != kind.temperature_type))
        return std::nullopt;
    // All loads must have exactly the type of the first; a mix of force and temperature loads is
    // refused.
    for (std::uint32_t id : load_ids) {
        auto load = loads.find(id);
        if (load == loads.end() || load->second != first->second) return std::nullopt;
    }
    return only.id;
}

// Plans the way to IFC4. `fresh_ids` is the next free record id, advanced for the caller by one
// for each planned action, and empty once the ids run out.
StructuralVarying StructuralVarying::scan_ifc2x3(std::string_view source, const IndexTest& indexed,
                                                 std::optional<std::uint32_t>& fresh_ids) {
    StructuralVarying out;
    const Source gathered = gather(source, indexed, Direction::ToIfc4);
    struct Chosen {
        std::uint32_t id;
        const Kind* kind;
        std::vector<std::uint32_t> loads;
    };
    std::vector<Chosen> chosen;
    for (const Source::Action& action : gathered.actions) {
        auto loads = varying_loads(action.slots);
        if (!loads) continue;
        auto aspect = ref_id(action.slots[12]);
        if (!aspect) continue;
        if (!gathered.convertible(*action.kind, action.slots[6], *loads, true, *aspect)) continue;
        chosen.push_back({action.id, action.kind, std::move(*loads)});
    }
    // Sorting by id makes the numbering independent of the order in the source: with 500 free,
    // actions #12 and #7 get 501 and 500.
    std::ranges::sort(chosen, {}, &Chosen::id);
    for (Chosen& c : chosen) {
        // Actions left when the ids run out get no plan, so `rewrite` returns nothing for them.
        if (!fresh_ids) break;
        const std::uint32_t configuration = *fresh_ids;
        // The highest 32-bit id is still handed out; adding one to it would wrap to 0, so the
        // supply ends instead.
        if (configuration == 0xFFFFFFFFu)
            fresh_ids.reset();
        else
            fresh_ids = configuration + 1;
        out.to_ifc4[c.id] = ToIfc4{c.kind, std::move(c.loads), configuration};
    }
    return out;
}

// Plans the way to IFC2X3 and needs no new ids, since the loads and the aspect already have
// records.
StructuralVarying StructuralVarying::scan_ifc4(std::string_view source, const IndexTest& indexed) {
    StructuralVarying out;
    const Source gathered = gather(source, indexed, Direction::ToIfc2x3);
    for (const Source::Action& action : gathered.actions) {
        const std::vector<std::string>& slots = action.slots;
        if (slots.size() != 12 || !is_one_of(trim(slots[11]), action.kind->predefined_types))
            continue;
        auto applied = ref_id(slots[7]);
        if (!applied) continue;
        auto configuration = gathered.configurations.find(*applied);
        if (configuration == gathered.configurations.end()) continue;
        // A configuration named anywhere else in the action would lose that use.
        bool named_elsewhere = false;
        // Slot 7 is the use that the conversion replaces. A reference to any gathered
        // configuration in another slot rules the action out, not just one to the applied
        // configuration.
        for (std::size_t i = 0; i < slots.size() && !named_elsewhere; ++i) {
            if (i == 7) continue;
            for (const step_text::RefSpan& span : step_text::ref_spans(slots[i]))
                if (span.id && gathered.configurations.contains(*span.id)) named_elsewhere = true;
        }
        if (named_elsewhere) continue;
        auto aspect = gathered.convertible(*action.kind, slots[6], configuration->second, false, 0);
        if (!aspect) continue;
        // The load list is copied and not moved, because several actions may apply the same
        // configuration.
        out.to_ifc2x3[action.id] = ToIfc2x3{action.kind, configuration->second, *aspect};
        // Provisional: the pass over all records below takes the id out again if it is still
        // needed.
        out.dropped_configurations.insert(*applied);
    }
    if (out.dropped_configurations.empty()) return out;
    // A configuration any other record refers to stays, whether that record is written or not.
    core::parser::EntityScanner scanner(source);
    while (auto entity = scanner.next_entity()) {
        // Converted actions are passed over because their rewritten form no longer names the
        // configuration. An action without a plan keeps its reference and so keeps the
        // configuration.
        if (!indexed(entity->id, entity->start) || out.to_ifc2x3.contains(entity->id)) continue;
        // The text begins with the record's own id, which must not count as a use, or every
        // configuration would keep itself.
        for (const step_text::RefSpan& span :
             step_text::ref_spans(source.substr(entity->start, entity->end - entity->start)))
            if (span.id && *span.id != entity->id) out.dropped_configurations.erase(*span.id);
    }
    return out;
}

// Returns the new body without its "#id=" and the messages to report. Nothing comes back when the
// id has no plan, or when the type or the number of attributes does not fit the plan.
std::optional<Rewrite> StructuralVarying::rewrite(std::uint32_t id, std::string_view type,
                                                  std::span<const std::string> s) {
    if (auto up = to_ifc4.find(id); up != to_ifc4.end()) {
        const ToIfc4& plan = up->second;
        if (type != plan.kind->varying_type || s.size() != 14) return std::nullopt;
        const std::string configuration = std::to_string(plan.configuration);
        // The action written below refers to this record, so it has to reach the output too. Keyed
        // by its id, it is stored once even if the action is rewritten again.
        pending_records[plan.configuration] = "#" + configuration +
                                              "=IFCSTRUCTURALLOADCONFIGURATION($,(" +
                                              ref_list(plan.loads) + "),$);";
        Rewrite out;
        out.messages.emplace_back(
            "an IFC2X3 varying action is written as an IFC4 curve or surface action with "
            "PredefinedType NOTDEFINED and an IfcStructuralLoadConfiguration holding its loads "
            "without Locations; the IfcShapeAspect of its representation keeps the locations");
        if (trim(s[10]) != "$")
            out.messages.push_back(std::string(type) +
                                   ".CausedBy has no slot in IFC4; its value is omitted");
        // Fourteen slots become twelve: 0 to 6, 8 and 9 keep their places, 11 moves to 10, and the
        // configuration takes 7. Slots 12 and 13 are not copied, as the aspect keeps its own
        // record and the loads are now in the configuration.
        std::vector<std::string> attrs(s.begin(), s.begin() + 7);
        attrs.push_back("#" + configuration);
        attrs.push_back(s[8]);
        attrs.push_back(s[9]);
        attrs.push_back(s[11]);
        attrs.emplace_back(".NOTDEFINED.");
        out.body = std::string(plan.kind->action_type) + "(" + joined(attrs) + ")";
        return out;
    }
    if (auto down = to_ifc2x3.find(id); down != to_ifc2x3.end()) {
        const ToIfc2x3& plan = down->second;
        if (type != plan.kind->action_type || s.size() != 12) return std::nullopt;
        Rewrite out;
        out.messages.emplace_back(
            "an IFC4 curve or surface action with an IfcStructuralLoadConfiguration is written as "
            "an IFC2X3 varying action, its locations taken from the one IfcShapeAspect of its "
            "representation; the configuration Name, Locations and the action PredefinedType "
            "have no slot in IFC2X3");
        // This only reports the gap; the "$" itself is copied into the new list below.
        if (trim(s[9]) == "$")
            out.messages.push_back(std::string(type) +
                                   ".DestabilizingLoad is unknown; IFC2X3 requires a boolean, so "
                                   "the writer substitutes .F.");
        // Twelve slots become fourteen: 10 moves to 11, and an unset CausedBy fills 10. Loads 30,
        // 31, 32 with aspect 40 give "#30" in slot 7, "#40" in 12 and "(#31,#32)" in 13.
        std::vector<std::string> attrs(s.begin(), s.begin() + 7);
        attrs.push_back("#" + std::to_string(plan.loads.front()));
        attrs.push_back(s[8]);
        attrs.push_back(s[9]);
        attrs.emplace_back("$");
        attrs.push_back(s[10]);
        attrs.push_back("#" + std::to_string(plan.aspect));
        attrs.push_back("(" + ref_list(std::span(plan.loads).subspan(1)) + ")");
        out.body = std::string(plan.kind->varying_type) + "(" + joined(attrs) + ")";
        return out;
    }
    return std::nullopt;
}

} // namespace tessik::exporter::schema_structural_varying
