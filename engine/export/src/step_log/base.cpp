/*
 * Reads the property and quantity sets that touched entities already have in the source. The
 * constructor walks the IFCRELDEFINESBYPROPERTIES records once and files set ids under the touched
 * entities; psets and qsets parse those sets on demand and cache the result per entity. Type
 * objects start from the set list in their own record and add the related sets after it. Complex
 * properties are rendered for the whole file on first need, under one shared byte budget, so their
 * values do not depend on which entity is asked for first.
 */
#include "step_log/base.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "step_log/lines.hpp"
#include "step_log/readers.hpp"
#include "step_log/refs.hpp"
#include "tessik/core/generated/schema.hpp"
#include "tessik/core/project_units/symbols.hpp"

namespace tessik::exporter::step_log {

namespace {

using core::limits::complex_property::COMPLEX_PROPERTY_CUT_MARKER;
using core::limits::complex_property::COMPLEX_PROPERTY_MAX_DEPTH;
using core::limits::complex_property::ComplexPropertyBudget;
using property_value::PropReading;

// Tested with ">" before the count goes up, so 1024 members are walked and the next one cuts the
// value. Nested levels share the count.
constexpr std::size_t kMaxMembersWalked = 1023;

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const std::string* string_at(const std::vector<JsVal>& args, std::size_t i) {
    return i < args.size() ? args[i].as_string() : nullptr;
}

// Stops at the largest value instead of wrapping, since a wrapped sum would make a huge cost look
// small.
std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

// Gives the unit as display text: the symbol for a conversion-based unit, else the bare reference,
// so an argument pointing at record 57 of another type reads "#57". Property types other than the
// three named have no unit here.
std::optional<std::string> unit_of(const Source& source, std::string_view type_name,
                                   const std::vector<JsVal>& args) {
    std::size_t at = 0;
    if (type_name == "IFCPROPERTYSINGLEVALUE" || type_name == "IFCPROPERTYLISTVALUE")
        at = 3;
    else if (type_name == "IFCPROPERTYBOUNDEDVALUE")
        at = 4;
    else
        return std::nullopt;
    if (at >= args.size() || !args[at].as_number()) return std::nullopt;
    const std::uint32_t u = refs::saturating_id(*args[at].as_number());
    if (auto line = source.line(u)) {
        if (auto unit = extract::extract_entity(line->view());
            unit && unit->type_name == "IFCCONVERSIONBASEDUNIT") {
            const std::string* name = string_at(unit->args, 2);
            return core::project_units::symbols::conversion_unit_symbol(name ? *name
                                                                             : std::string());
        }
    }
    return "#" + std::to_string(u);
}

// Finds the same argument as unit_of but returns its id; the positions in the two functions must
// stay in step.
std::optional<std::uint32_t> unit_ref_of(std::string_view type_name,
                                         const std::vector<JsVal>& args) {
    std::size_t at = type_name == "IFCPROPERTYBOUNDEDVALUE" ? 4 : 3;
    if (type_name != "IFCPROPERTYSINGLEVALUE" && type_name != "IFCPROPERTYLISTVALUE" &&
        type_name != "IFCPROPERTYBOUNDEDVALUE")
        return std::nullopt;
    if (at >= args.size() || !args[at].as_number()) return std::nullopt;
    return refs::saturating_id(*args[at].as_number());
}

std::uint8_t quantity_type_of(std::string_view type_name) {
    if (type_name == "IFCQUANTITYLENGTH") return kLength;
    if (type_name == "IFCQUANTITYAREA") return kArea;
    if (type_name == "IFCQUANTITYVOLUME") return kVolume;
    if (type_name == "IFCQUANTITYWEIGHT") return kWeight;
    if (type_name == "IFCQUANTITYTIME") return kTime;
    if (type_name == "IFCQUANTITYNUMBER") return kNumber;
    // Every other type name, IFCQUANTITYCOUNT included, reads as a count.
    return kCount;
}

// The ids of a relationship argument written plainly ("#n" or "(#n,#n,...)"), read without
// building values; nothing when the text has any other shape and must be parsed in full.
std::optional<std::vector<std::uint32_t>> plain_refs(std::string_view slot) {
    std::string_view t = extract::trim_blanks(slot);
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = t.substr(1, t.size() - 2);
    // A "$", a string, a comment or an inner parenthesis stops here and leaves the slot to the
    // full parser.
    for (char c : t)
        if (!(c == '#' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
              (c >= '0' && c <= '9')))
            return std::nullopt;
    std::vector<std::uint32_t> ids = readers::hash_ids(t);
    // Each member must be one "#digits": anything else reads differently when parsed.
    std::size_t members = ids.empty() && extract::trim_blanks(t).empty() ? 0 : 1;
    // One comma more than none means one member more: "#1,#2" has two ids and two members, while
    // "#1,,#2" has two ids but three members and is parsed in full. An empty list counts as no
    // members.
    for (char c : t) members += c == ',';
    if (ids.size() != members) return std::nullopt;
    // Removed after the comparison, because "#0,#5" would otherwise seem to lack a member.
    // base::refs drops values below 1 too, so both routes agree.
    std::erase(ids, 0u); // "#0" is no reference
    return ids;
}

// Arguments 4 and 5 of a relationship, the fast way when they are plain, else parsed.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>
related_and_definitions(std::string_view line) {
    // The shortcut needs both arguments to be plain; if either is not, both are taken from the
    // parsed record.
    if (auto slots = lines::read_slots(line)) {
        const auto& args = slots->second;
        if (args.size() > 5) {
            auto related = plain_refs(args[4]);
            auto definitions = plain_refs(args[5]);
            if (related && definitions) return {std::move(*related), std::move(*definitions)};
        }
    }
    const auto r = extract::extract_entity(line);
    if (!r) return {};
    return {r->args.size() > 4 ? base::refs(r->args[4]) : std::vector<std::uint32_t>{},
            r->args.size() > 5 ? base::refs(r->args[5]) : std::vector<std::uint32_t>{}};
}

} // namespace

// Collects the ids of a single reference or of a flat list. Inner lists are not entered, and
// numbers below 1 are dropped.
std::vector<std::uint32_t> base::refs(const JsVal& value) {
    std::vector<std::uint32_t> out;
    if (const double* d = value.as_number()) {
        if (*d >= 1) out.push_back(refs::saturating_id(*d));
    } else if (const auto* a = value.as_array()) {
        for (const auto& e : *a)
            if (const double* d = e.as_number(); d && *d >= 1)
                out.push_back(refs::saturating_id(*d));
    }
    return out;
}

BaseSets::BaseSets(const Source& source, const std::unordered_set<std::uint32_t>& touched)
    : source_(source) {
    // With no touched entity the relationships need not be read.
    if (touched.empty()) return;
    const auto psets = source.by_type("IFCPROPERTYSET");
    const auto qsets = source.by_type("IFCELEMENTQUANTITY");
    const std::unordered_set<std::uint32_t> p(psets.begin(), psets.end());
    const std::unordered_set<std::uint32_t> q(qsets.begin(), qsets.end());
    for (std::uint32_t rel : source.by_type("IFCRELDEFINESBYPROPERTIES")) {
        const auto line = source.line(rel);
        if (!line) continue;
        const auto [related, definitions] = related_and_definitions(line->view());
        if (related.empty()) continue;
        for (std::uint32_t d : definitions) {
            // The record type of a definition decides which map it goes to; ids that are neither
            // kind of set are passed over.
            auto* target = p.contains(d) ? &pset_ids_ : q.contains(d) ? &qset_ids_ : nullptr;
            if (!target) continue;
            for (std::uint32_t e : related) {
                if (!touched.contains(e)) continue;
                auto& list = (*target)[e];
                // Two relationships may link the same set to one entity. The check keeps a single
                // entry, at the place where it was first met.
                if (!contains(list, d)) list.push_back(d);
            }
        }
    }
}

std::optional<extract::ExtractedEntity> BaseSets::record(std::uint32_t id) const {
    const auto line = source_.line(id);
    if (!line) return std::nullopt;
    return extract::extract_entity(line->view());
}

// Returns a copy and caches it, an empty result included. The related sets were filed for touched
// entities alone, so any other entity that is not a type object gets an empty list.
std::vector<PSet> BaseSets::psets(std::uint32_t entity) {
    if (auto it = pset_cache_.find(entity); it != pset_cache_.end()) return it->second;
    std::vector<PSet> result;
    const auto type = source_.type_of(entity);
    if (type && type->size() >= 4 && type->ends_with("TYPE")) {
        if (auto r = record(entity)) result = type_own_psets(entity, *r);
    } else if (auto it = pset_ids_.find(entity); it != pset_ids_.end()) {
        result = psets_from_ids(it->second);
    }
    pset_cache_.emplace(entity, result);
    return result;
}

// Puts the sets from the type's own list (argument 5) first and then those assigned through
// relationships, leaving out an assigned set that repeats the name and global id of one already
// present.
std::vector<PSet> BaseSets::type_own_psets(std::uint32_t entity,
                                           const extract::ExtractedEntity& r) {
    std::vector<std::uint32_t> own;
    if (r.args.size() >= 6) {
        if (const auto* a = r.args[5].as_array()) {
            for (const auto& e : *a) {
                if (const double* d = e.as_number()) {
                    const std::uint32_t id = refs::saturating_id(*d);
                    if (!contains(own, id)) own.push_back(id);
                }
            }
        }
    }
    std::vector<PSet> result = psets_from_ids(own);
    std::set<std::pair<std::string, std::string>> known;
    for (const auto& s : result) known.emplace(s.name, s.global_id);
    std::vector<std::uint32_t> assigned;
    // Sets named in both places are dropped by id here, before any record is parsed again.
    if (auto it = pset_ids_.find(entity); it != pset_ids_.end())
        for (std::uint32_t id : it->second)
            if (!contains(own, id)) assigned.push_back(id);
    if (assigned.empty()) return result;
    for (auto& s : psets_from_ids(assigned)) {
        // A set with neither name nor global id has nothing to be compared by, so it is kept.
        if (!s.name.empty() || !s.global_id.empty()) {
            // The insertion both tests and records the pair, so two assigned sets with equal pairs
            // also collapse into the first.
            if (!known.emplace(s.name, s.global_id).second) continue;
        }
        result.push_back(std::move(s));
    }
    return result;
}

std::vector<QSet> BaseSets::qsets(std::uint32_t entity) {
    if (auto it = qset_cache_.find(entity); it != qset_cache_.end()) return it->second;
    std::vector<QSet> result;
    if (auto it = qset_ids_.find(entity); it != qset_ids_.end())
        for (std::uint32_t id : it->second)
            if (auto q = read_qset(id)) result.push_back(std::move(*q));
    qset_cache_.emplace(entity, result);
    return result;
}

// Gives nothing for a record that cannot be read and for a set in which no quantity remains, so
// the caller's list holds sets with at least one quantity.
std::optional<QSet> BaseSets::read_qset(std::uint32_t id) const {
    const auto r = record(id);
    if (!r || r->args.size() < 3) return std::nullopt;
    QSet set;
    if (const auto* name = r->args[2].as_string()) set.name = *name;
    if (r->args.size() >= 6) {
        if (const auto* members = r->args[5].as_array()) {
            for (const auto& m : *members) {
                const double* d = m.as_number();
                if (!d) continue;
                const auto q = record(refs::saturating_id(*d));
                if (!q || q->type_name == "IFCPHYSICALCOMPLEXQUANTITY") continue;
                const std::string* name = string_at(q->args, 0);
                if (!name || name->empty()) continue;
                Quantity quantity;
                quantity.name = *name;
                if (q->args.size() >= 4) {
                    // A number that cannot be represented drops the whole quantity, while any
                    // other non-number keeps it with its default value.
                    if (extract::is_unrepresentable_numeric(q->args[3])) continue;
                    if (const double* v = q->args[3].as_number()) quantity.value = *v;
                }
                quantity.quantity_type = quantity_type_of(q->type_name);
                if (q->args.size() >= 3)
                    if (const double* u = q->args[2].as_number())
                        quantity.unit_ref = refs::saturating_id(*u);
                set.quantities.push_back(std::move(quantity));
            }
        }
    }
    if (set.quantities.empty()) return std::nullopt;
    return set;
}

// Reads the sets in the order of the ids and leaves out those that end up without properties. The
// type is checked because a type object's own list may point at any record.
std::vector<PSet> BaseSets::psets_from_ids(const std::vector<std::uint32_t>& ids) {
    std::vector<PSet> result;
    for (std::uint32_t s : ids) {
        const auto r = record(s);
        if (!r || r->type_name != "IFCPROPERTYSET") continue;
        PSet set;
        if (const auto* g = string_at(r->args, 0)) set.global_id = *g;
        if (const auto* n = string_at(r->args, 2)) set.name = *n;
        if (r->args.size() < 5) continue;
        const auto* members = r->args[4].as_array();
        if (!members || members->empty()) continue;
        // The position counts skipped members too, since complex_values files its results under
        // the set id and this same raw index. Counting only the accepted properties would fetch
        // the wrong value.
        for (std::size_t position = 0; position < members->size(); ++position) {
            const double* d = (*members)[position].as_number();
            if (!d) continue;
            const auto p = record(refs::saturating_id(*d));
            if (!p || p->args.empty()) continue;
            const std::string* name = p->args[0].as_string();
            if (!name || name->empty()) continue;
            PropReading reading;
            if (p->type_name == "IFCCOMPLEXPROPERTY") {
                const auto& map = complex_values();
                // A pair without an entry reads as cut, not as null.
                if (auto it = map.find({s, position}); it != map.end())
                    reading = it->second;
                else
                    reading.value = JsonValue{std::string(COMPLEX_PROPERTY_CUT_MARKER)};
            } else {
                reading = property_value(p->type_name, p->args);
            }
            Prop prop;
            prop.name = *name;
            prop.unit = unit_of(source_, p->type_name, p->args);
            prop.unit_ref = unit_ref_of(p->type_name, p->args);
            prop.ifc_type = std::move(reading.ifc_type);
            prop.value = std::move(reading.value);
            prop.value_type = reading.value_type;
            set.properties.push_back(std::move(prop));
        }
        if (!set.properties.empty()) result.push_back(std::move(set));
    }
    return result;
}

// A reference value is shown by the text of the record it points at: its Name or, when that is
// absent or blank, its Identification. The schema's attribute names for the target type give the
// position, so a Name at index 1 is read from argument 1. Everything else goes to the general
// parser.
PropReading BaseSets::property_value(std::string_view type_name,
                                     const std::vector<JsVal>& args) const {
    if (type_name == "IFCPROPERTYREFERENCEVALUE" && args.size() >= 4 && args[3].as_number()) {
        if (const auto target = record(refs::saturating_id(*args[3].as_number()))) {
            const auto names = core::IfcType::from_str(target->type_name).attribute_names();
            for (std::string_view wanted : {"Name", "Identification"}) {
                const auto it = std::find(names.begin(), names.end(), wanted);
                if (it == names.end()) continue;
                const auto at = static_cast<std::size_t>(it - names.begin());
                const std::string* text = string_at(target->args, at);
                if (text && !extract::trim_blanks(*text).empty()) {
                    PropReading r;
                    r.value = JsonValue{*text};
                    return r;
                }
            }
        }
    }
    return property_value::parse_property_value(type_name, args);
}

// Walks the property sets in the order the source lists them, so the budget is spent the same way
// whichever entity triggers the call.
const BaseSets::ComplexMap& BaseSets::complex_values() {
    if (complex_) return *complex_;
    ComplexMap map;
    ComplexPropertyBudget budget;
    // Sixteen times the source size, but at least 1048576 bytes: a source of 10000 bytes gets the
    // minimum, one of 1000000 bytes gets 16000000. The division comes first so that the
    // multiplication cannot overflow.
    budget.remaining_bytes =
        std::max<std::size_t>(source_.bytes().size() > std::numeric_limits<std::size_t>::max() / 16
                                  ? std::numeric_limits<std::size_t>::max()
                                  : source_.bytes().size() * 16,
                              1048576);
    struct Remembered {
        JsonValue value;
        std::size_t cost = 0;
    };
    std::unordered_map<std::uint32_t, Remembered> rendered;
    for (std::uint32_t s : source_.by_type("IFCPROPERTYSET")) {
        const auto r = record(s);
        if (!r || r->args.size() < 5) continue;
        const auto* members = r->args[4].as_array();
        if (!members) continue;
        for (std::size_t position = 0; position < members->size(); ++position) {
            const double* d = (*members)[position].as_number();
            if (!d) continue;
            const std::uint32_t c = refs::saturating_id(*d);
            if (source_.type_of(c) != "IFCCOMPLEXPROPERTY") continue;
            const auto cp = record(c);
            // Accepts an empty name, which psets_from_ids does not, so the names that reader
            // accepts are covered here.
            if (!cp || !string_at(cp->args, 0)) continue;
            PropReading reading;
            // A complex property used in several places is rendered once, but every further use is
            // charged again, since the text is stored again for it. With the budget spent, the
            // place gets the marker instead.
            if (auto it = rendered.find(c); it != rendered.end()) {
                if (budget.remaining_bytes == 0) {
                    reading.value = JsonValue{std::string(COMPLEX_PROPERTY_CUT_MARKER)};
                    ++budget.truncations;
                } else {
                    budget.charge(it->second.cost);
                    reading.value = it->second.value;
                }
            } else {
                // The member count starts afresh for each property rendered; the byte budget runs
                // on through the file.
                budget.walked_members = 0;
                auto [value, texts] = complex_value(cp->args, 0, budget);
                // Taken before the value is moved away below. A value of 30 bytes with member
                // texts of 5 and 7 costs 30 + 21 + 23 = 74.
                std::size_t cost = value.as_string() ? value.as_string()->size() : 0;
                for (const auto& t : texts)
                    cost = saturating_add(cost, saturating_add(t.size(), 16));
                rendered.emplace(c, Remembered{value, cost});
                reading.value = std::move(value);
            }
            map.emplace(std::pair{s, position}, std::move(reading));
        }
    }
    // Stored once the map is complete. complex_value looks records up directly and does not come
    // back to this function, so the unfinished map is not needed on the way.
    complex_ = std::move(map);
    return *complex_;
}

// Renders one complex property, returning its value and the texts of its direct members. Inner
// calls pass up just their value; the texts of the outermost call serve to work out the cost.
std::pair<JsonValue, std::vector<std::string>>
BaseSets::complex_value(const std::vector<JsVal>& args, std::size_t depth,
                        ComplexPropertyBudget& budget) const {
    if (args.size() < 3) return {};
    const std::string usage = args[2].as_string() ? *args[2].as_string() : std::string();
    const JsonValue usage_or_null = usage.empty() ? JsonValue{} : JsonValue{usage};
    const auto* members = args.size() > 3 ? args[3].as_array() : nullptr;
    if (!members || members->empty()) return {usage_or_null, {}};
    // Ends the recursion when a property contains itself, directly or through others. A property
    // without members has already returned its usage, so the marker appears only where something
    // is left out.
    if (depth >= COMPLEX_PROPERTY_MAX_DEPTH) {
        const std::string marker = core::limits::complex_property::complex_property_depth_marker();
        return {JsonValue{usage.empty() ? marker : usage + " " + marker}, {}};
    }
    std::vector<std::string> parts;
    std::vector<std::string> texts;
    bool truncated = false;
    for (const auto& m : *members) {
        const double* d = m.as_number();
        if (!d) continue;
        // Tested before the member's record is read, so a spent budget costs no further parsing.
        if (budget.walked_members > kMaxMembersWalked || budget.remaining_bytes == 0) {
            truncated = true;
            break;
        }
        // Counted before the lookup, so references to absent records use up the allowance too,
        // whereas members that are no references do not.
        ++budget.walked_members;
        const auto member = record(refs::saturating_id(*d));
        if (!member) continue;
        const std::string name = member->args.empty() || !member->args[0].as_string()
                                     ? std::string()
                                     : *member->args[0].as_string();
        JsonValue value;
        if (member->type_name == "IFCCOMPLEXPROPERTY")
            value = complex_value(member->args, depth + 1, budget).first;
        else
            value = property_value(member->type_name, member->args).value;
        // A null value takes part as empty text; the budget then decides whether the member yields
        // a part, and a member without one leaves no text either.
        const std::string text = value.is_null() ? std::string() : json_to_js_string(value);
        if (auto part = budget.member_part(name, text)) {
            parts.push_back(std::move(*part));
            texts.push_back(text);
        }
    }
    auto level = budget.level_value(parts, truncated);
    // The marker joins the texts so that its length enters the cost of the cut value.
    if (truncated) texts.emplace_back(COMPLEX_PROPERTY_CUT_MARKER);
    // Without a text for this level the usage stands in for it, or null when that is empty.
    if (!level) return {usage_or_null, std::move(texts)};
    return {JsonValue{std::move(*level)}, std::move(texts)};
}

} // namespace tessik::exporter::step_log
