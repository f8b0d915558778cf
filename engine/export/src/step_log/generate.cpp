/*
 * Turns collected property and quantity edits into STEP record texts and stores them in the shared
 * Pass. generate makes three rounds: new property sets, then type objects whose set lists change,
 * then quantity sets. The first must come before the second, because it leaves in `links` the new
 * set ids that the type round puts into the lists. New records take their ids from the pass, and
 * global_id mixes the id into its result, so the order of the take calls decides both ids and
 * GlobalIds. An id or number that cannot be had stops the run with an Unwritable.
 */
#include "step_log/generate.hpp"

#include <algorithm>

#include "step_log/extract.hpp"
#include "step_log/jsval.hpp"
#include "step_log/lines.hpp"
#include "step_log/nominal.hpp"
#include "step_log/pass.hpp"
#include "step_log/readers.hpp"
#include "step_log/units.hpp"
#include "step_text.hpp"
#include "tessik/core/guid.hpp"
#include "tessik/core/schema_version.hpp"

namespace tessik::exporter::step_log::generate {

namespace {

std::string ref(std::uint32_t id) {
    return "#" + std::to_string(id);
}

std::string quoted(std::string_view text) {
    return "'" + step_text::escape(text) + "'";
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += items[i];
    }
    return out;
}

// Wraps the pass's error as Unwritable, so callers can return it unchanged.
std::expected<std::uint32_t, Unwritable> take(Pass& pass) {
    auto id = pass.allocate();
    if (!id) return std::unexpected(Unwritable{id.error()});
    return *id;
}

// Asks the table of the given schema first and falls back to IFC4X3 when the family is unknown or
// does not list the keyword. If neither lists it, the answer is false and the record gets no extra
// slot.
bool has_formula(std::string_view keyword, std::string_view family) {
    using core::SchemaVersion;
    auto version = SchemaVersion::from_file_schema(family);
    std::optional<std::span<const std::string_view>> names;
    if (version) names = version->attribute_names(keyword);
    if (!names) names = SchemaVersion(SchemaVersion::Ifc4x3).attribute_names(keyword);
    if (!names) return false;
    for (std::string_view n : *names)
        if (n == "Formula") return true;
    return false;
}

// The unit record a source property named, when that record is written too.
std::optional<std::string> source_unit(const Pass& pass, std::optional<std::uint32_t> id) {
    // Both tests are needed: an id in `withheld` is turned down even if will_be_emitted accepts
    // it, so the new property does not point at a record that is held back.
    if (!id || !pass.will_be_emitted(*id) || pass.withheld.contains(*id)) return std::nullopt;
    return ref(*id);
}

} // namespace

// The seed is the entity's first argument when it reads as text, which for rooted IFC entities is
// the GlobalId; otherwise it is "#" and the entity id. new_id keeps apart the records made for one
// entity, such as a set and its relationship. Changing the prefix or the order of the parts
// changes every GlobalId made here.
std::string global_id(const Source& source, std::uint32_t entity, std::uint32_t new_id) {
    std::string seed = "#" + std::to_string(entity);
    if (auto line = source.line(entity)) {
        if (auto e = extract::extract_entity(line->view()); e && !e->args.empty()) {
            if (const std::string* s = e->args[0].as_string()) seed = *s;
        }
    }
    return core::guid::deterministic("tessik/step-log/" + seed + "/" + std::to_string(new_id));
}

// A direct unit reference wins over a unit name. The name is looked up only among length units of
// the source, with deleted ones ruled out. Without a match the slot is unset; no unit record is
// created here.
std::string unit_token(const Pass& pass, const Prop& prop) {
    if (auto kept = source_unit(pass, prop.unit_ref)) return *kept;
    if (!prop.unit || prop.unit->empty()) return "$";
    auto n = units::normalize_map_unit_name(*prop.unit);
    auto u = units::find_length_unit_reference(
        n, pass.source, [&](std::uint32_t id) { return pass.is_deleted(id); });
    return u ? ref(*u) : "$";
}

std::string_view quantity_keyword(std::uint8_t kind, std::string_view family) {
    switch (kind) {
    case kLength:
        return "IFCQUANTITYLENGTH";
    case kArea:
        return "IFCQUANTITYAREA";
    case kVolume:
        return "IFCQUANTITYVOLUME";
    case kWeight:
        return "IFCQUANTITYWEIGHT";
    case kTime:
        return "IFCQUANTITYTIME";
    // Only IFC4X3 has a number quantity; elsewhere a count holds the value.
    case kNumber:
        return family == attrs::kIfc4x3 ? "IFCQUANTITYNUMBER" : "IFCQUANTITYCOUNT";
    // An unknown kind is still written, as a count, instead of failing.
    default:
        return "IFCQUANTITYCOUNT";
    }
}

// On an error the records of entities already finished stay in the pass, so its content is
// complete only when this returns without one.
std::expected<void, Unwritable> generate(Pass& pass, Collected collected) {
    // For each entity, the name and id of the new sets that a type object has to list itself.
    std::vector<std::pair<std::uint32_t, std::vector<std::pair<std::string, std::uint32_t>>>> links;

    for (auto& entry : collected.psets) {
        const std::uint32_t e = entry.entity;
        if (!pass.will_be_emitted(e)) continue;
        // Stays null unless the entity is in type_set_names. The names found there are the sets
        // that hang on the type directly.
        const std::vector<std::string>* type_names = nullptr;
        for (const auto& [t, names] : pass.type_set_names)
            if (t == e) {
                type_names = &names;
                break;
            }
        // Collected here until the entity is finished, so a failure halfway adds none of its
        // records to the pass.
        std::vector<IdLine> records;
        std::vector<std::pair<std::string, std::uint32_t>> link;
        const std::string owner = pass.owner_history_token(e);
        for (const PSet& set : entry.sets) {
            if (set.properties.empty()) continue;
            // Existing property records by property name. One that is still written is referenced
            // again as it is; for the others a new record is made below.
            const std::map<std::string, std::uint32_t>* reuse = nullptr;
            if (auto it = entry.reuse.find(set.name); it != entry.reuse.end()) reuse = &it->second;
            std::vector<std::string> members;
            for (const Prop& p : set.properties) {
                if (reuse) {
                    if (auto r = reuse->find(p.name); r != reuse->end() &&
                                                      pass.will_be_emitted(r->second) &&
                                                      !pass.withheld.contains(r->second)) {
                        members.push_back(ref(r->second));
                        continue;
                    }
                }
                auto id = take(pass);
                if (!id) return std::unexpected(id.error());
                std::optional<std::string_view> ifc_type;
                if (p.ifc_type) ifc_type = *p.ifc_type;
                std::string value =
                    nominal::serialize_nominal_value(p.value, p.value_type, ifc_type);
                std::string_view keyword = "IFCPROPERTYSINGLEVALUE";
                // A value text in brackets is a list and needs the list keyword. Both keywords
                // have the layout name, description, value, unit, so one template serves them. The
                // schema has no empty list here, so "(1,2)" stays as it is while "()" becomes "$".
                if (value.starts_with("(")) {
                    keyword = "IFCPROPERTYLISTVALUE";
                    if (value == "()") value = "$";
                }
                records.emplace_back(*id, ref(*id) + "=" + std::string(keyword) + "(" +
                                              quoted(p.name) + ",$," + value + "," +
                                              unit_token(pass, p) + ");");
                members.push_back(ref(*id));
            }
            // The set takes its id after its properties. Because global_id uses the id, moving
            // this call would give other GlobalIds for the same edit.
            auto s = take(pass);
            if (!s) return std::unexpected(s.error());
            records.emplace_back(*s, ref(*s) + "=IFCPROPERTYSET('" + global_id(pass.source, e, *s) +
                                         "'," + owner + "," + quoted(set.name) + ",$,(" +
                                         joined(members) + "));");
            // A type object holds its sets in HasPropertySets, so a listed name goes into `link`
            // and gets no relationship record. A later set of the same name takes over the entry,
            // which keeps one id for each name.
            if (type_names && std::ranges::find(*type_names, set.name) != type_names->end()) {
                bool replaced = false;
                for (auto& [n, id] : link)
                    if (n == set.name) {
                        id = *s;
                        replaced = true;
                    }
                if (!replaced) link.emplace_back(set.name, *s);
                continue;
            }
            auto r = take(pass);
            if (!r) return std::unexpected(r.error());
            records.emplace_back(*r, ref(*r) + "=IFCRELDEFINESBYPROPERTIES('" +
                                         global_id(pass.source, e, *r) + "'," + owner + ",$,$,(" +
                                         ref(e) + ")," + ref(*s) + ");");
        }
        links.emplace_back(e, std::move(link));
        // An entity whose sets are all empty has no records and leaves no mark in the ledger.
        if (!records.empty()) pass.ledger.record_withheld(ledger::Kind::PropertySets, e);
        pass.records_added += records.size();
        for (auto& r : records) pass.generated.push_back(std::move(r));
    }

    // An owned set with a listed name is swapped in place for the new one, or dropped if there is
    // none. Other owned sets stay, and new sets left over go to the end. With owned 10 "A", 11 "B"
    // and 12 "C", listed names A, B and D, and new sets A as 50 and D as 51, the result is 50, 12,
    // 51.
    for (const auto& [t, names] : pass.type_set_names) {
        if (!pass.will_be_emitted(t)) continue;
        std::vector<std::pair<std::string, std::uint32_t>> link;
        for (const auto& [id, l] : links)
            if (id == t) link = l;
        std::vector<std::uint32_t> owned;
        if (auto it = pass.type_owned_sets.find(t); it != pass.type_owned_sets.end())
            owned = it->second;
        std::vector<std::uint32_t> has;
        std::vector<std::string> placed;
        for (std::uint32_t k : owned) {
            // A set whose name cannot be read, or is empty, counts as not listed and is kept.
            std::optional<std::string> name;
            if (auto line = pass.source.line(k))
                name = readers::quoted_third(line->view(), "IFCPROPERTYSET");
            if (name && !name->empty() && std::ranges::find(names, *name) != names.end()) {
                for (const auto& [n, id] : link)
                    if (n == *name) {
                        has.push_back(id);
                        placed.push_back(*name);
                        break;
                    }
                continue;
            }
            has.push_back(k);
        }
        // `placed` stops a set that took over an old position from being listed a second time at
        // the end.
        for (const auto& [n, id] : link)
            if (std::ranges::find(placed, n) == placed.end()) has.push_back(id);
        // HasPropertySets may be unset but may not be an empty list, so no sets means "$" and not
        // "()".
        std::string list = "$";
        if (!has.empty()) {
            std::vector<std::string> items;
            for (std::uint32_t id : has) items.push_back(ref(id));
            list = "(" + joined(items) + ")";
        }
        // A created type has no source line to rewrite. Its list is stored as an array of "#id"
        // texts in generation_values instead, in place of an entry the type already has there.
        if (pass.is_created(t)) {
            JsonValue value;
            if (!has.empty()) {
                JsonValue::Array items;
                for (std::uint32_t id : has) items.push_back(JsonValue{ref(id)});
                value = JsonValue{std::move(items)};
            }
            bool replaced = false;
            for (auto& [id, v] : pass.generation_values)
                if (id == t) {
                    v = value;
                    replaced = true;
                    break;
                }
            if (!replaced) pass.generation_values.emplace_back(t, std::move(value));
            continue;
        }
        auto line = pass.source.line(t);
        if (!line) {
            pass.warnings.push_back("Type object #" + std::to_string(t) +
                                    ": no source bytes were available to rewrite, so its "
                                    "property-set change was not applied and no line was "
                                    "written for it.");
            continue;
        }
        // Kept for the comparison below: only a line that really differs is reported to the
        // ledger.
        std::string source_line(line->view());
        // The session's other edits are applied first and the set list is put into their result,
        // so one line carries both.
        auto mutated = pass.mutate_line(t, source_line);
        if (!mutated) return std::unexpected(mutated.error());
        auto& [text, delivery] = *mutated;
        std::string final_line = text;
        bool relinked = false;
        // Slot 5, counted from 0, comes after GlobalId, OwnerHistory, Name, Description and
        // ApplicableOccurrence. If it cannot be replaced, final_line remains the text with the
        // other edits.
        if (auto replaced = lines::replace_argument(text, 5, list)) {
            final_line = std::move(*replaced);
            relinked = true;
        } else {
            pass.warnings.push_back(
                "Type object #" + std::to_string(t) +
                ": its source line does not parse as a STEP record with a HasPropertySets slot "
                "(slot 5), so its property-set change was not applied. The line was kept as it "
                "stands, carrying the session's other edits, rather than dropped \u2014 but any "
                "replacement property set this export generated for it is unreferenced. Repair "
                "the record in the source file and export again.");
        }
        // Stored even when the line equals its source; the ledger entries below are not.
        pass.rewritten_type_records.emplace_back(t, final_line);
        if (final_line != source_line) {
            using ledger::Kind;
            // The property-set entry depends on the slot having been replaced, while the other
            // kinds follow the flags that mutate_line returned.
            if (relinked) pass.ledger.record_withheld(Kind::PropertySets, t);
            if (delivery.named) {
                pass.ledger.record_withheld(Kind::NamedAttributes, t);
                pass.ledger.record_withheld(Kind::GeorefAttributes, t);
            }
            if (delivery.retyped) pass.ledger.record_withheld(Kind::EntityType, t);
            if (delivery.positional) pass.ledger.record_withheld(Kind::PositionalAttributes, t);
            pass.nominees.nominate_delivered(pass.ledger, t, delivery);
        }
    }

    // Works like the property round, with two differences: no existing quantity record is reused,
    // and the set is tied to its entity by a relationship even when that is a type object.
    for (const auto& entry : collected.qsets) {
        const std::uint32_t e = entry.entity;
        if (!pass.will_be_emitted(e)) continue;
        const std::string owner = pass.owner_history_token(e);
        std::vector<IdLine> records;
        for (const QSet& set : entry.sets) {
            if (set.quantities.empty()) continue;
            std::vector<std::string> members;
            for (const Quantity& q : set.quantities) {
                auto id = take(pass);
                if (!id) return std::unexpected(id.error());
                std::string_view keyword = quantity_keyword(q.quantity_type, pass.schema_family);
                // A value without a REAL form ends the whole run; the quantity is not left out
                // silently.
                auto value = to_step_real(q.value);
                if (!value) return std::unexpected(Unwritable{value.error()});
                std::string unit = "$";
                // Only a direct unit reference counts for a quantity. There is no search by name
                // as in unit_token.
                if (q.unit_ref && pass.will_be_emitted(*q.unit_ref) &&
                    !pass.withheld.contains(*q.unit_ref))
                    unit = ref(*q.unit_ref);
                // The number of arguments must fit the schema, so the Formula slot is added only
                // where it exists. For a value text of 2.5 without a unit the record ends in
                // ",$,$,2.5,$);" with the slot and in ",$,$,2.5);" without it.
                records.emplace_back(
                    *id, ref(*id) + "=" + std::string(keyword) + "(" + quoted(q.name) + ",$," +
                             unit + "," + *value +
                             (has_formula(keyword, pass.schema_family) ? ",$" : "") + ");");
                members.push_back(ref(*id));
            }
            auto s = take(pass);
            if (!s) return std::unexpected(s.error());
            // Two unset slots stand before the members, the description and the method of
            // measurement, where a property set has one.
            records.emplace_back(*s, ref(*s) + "=IFCELEMENTQUANTITY('" +
                                         global_id(pass.source, e, *s) + "'," + owner + "," +
                                         quoted(set.name) + ",$,$,(" + joined(members) + "));");
            auto r = take(pass);
            if (!r) return std::unexpected(r.error());
            records.emplace_back(*r, ref(*r) + "=IFCRELDEFINESBYPROPERTIES('" +
                                         global_id(pass.source, e, *r) + "'," + owner + ",$,$,(" +
                                         ref(e) + ")," + ref(*s) + ");");
        }
        if (!records.empty()) pass.ledger.record_withheld(ledger::Kind::QuantitySets, e);
        pass.records_added += records.size();
        for (auto& r : records) pass.generated.push_back(std::move(r));
    }
    return {};
}

} // namespace tessik::exporter::step_log::generate
