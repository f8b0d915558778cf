/*
 * Works in passes: it collects the ids of the jobs that can take properties, turns relation spans
 * into links from property sets to objects, decodes the sets and properties those jobs need, and
 * only then fills the maps. Decoded sets and properties are kept by id for the whole call, so one
 * that several links share is read once. Values of every kind go through one recursive text
 * conversion, and a value without text drops its property. Where two values claim the same key,
 * the first in relation, set and member order stays.
 */
#include "property_sets.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "tessik/core/id_map.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::processing {

namespace {

using V = core::AttributeValue;
using Variant = core::generated::schema::Variant;

// The result owns its text, so it can outlive the decoded record it was read from.
std::optional<std::string> optional_text_of(std::string_view text) {
    const auto kept = core::step_encoding::optional_text(text);
    return kept ? std::optional<std::string>(*kept) : std::nullopt;
}

// The shortest decimal that reads back as the same double, never with an exponent.
std::string real_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Fixed notation of a double needs at most 309 digits before the point or about 324 decimals
    // after it, so 400 characters suffice and the error code needs no test. For example, 1e20 is
    // written as 100000000000000000000.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// The optional-text rule on a name attribute: attribute `first`, else attribute `second`.
std::optional<std::string> name_of(const core::DecodedEntity& entity, std::size_t first,
                                   std::size_t second) {
    const auto text = [&](std::size_t i) -> std::optional<std::string> {
        const V* v = entity.get(i);
        if (!v) return std::nullopt;
        const auto s = v->as_string();
        if (!s) return std::nullopt;
        return optional_text_of(*s);
    };
    // The second attribute is tried when the first is absent, is not a string or holds text the
    // optional-text rule rejects.
    if (auto name = text(first)) return name;
    return text(second);
}

// The references in the list at `primary` when the record is long enough for it and it is a
// list; else those in the list at `fallback` on the same terms; none when neither applies.
std::optional<std::vector<std::uint32_t>> listed_refs(const core::DecodedEntity& entity,
                                                      std::size_t primary, std::size_t fallback) {
    const auto list_at = [&](std::size_t i) -> const V::List* {
        // The length test must come first, because the pointer from get is dereferenced without a
        // null test.
        if (entity.attribute_count() <= i) return nullptr;
        return entity.get(i)->get_if<V::List>();
    };
    // An empty list at `primary` still counts as a list: `fallback` is then not tried and the
    // result is an empty vector, which callers test for apart from none. List members that are not
    // references are left out.
    const V::List* list = list_at(primary);
    if (!list) list = list_at(fallback);
    if (!list) return std::nullopt;
    std::vector<std::uint32_t> refs;
    for (const V& member : *list)
        if (const auto* ref = member.get_if<V::EntityRef>()) refs.push_back(ref->id);
    return refs;
}

bool is_target_type(const core::IfcType& type) {
    switch (type.variant()) {
    case Variant::IfcSpace:
    case Variant::IfcSpaceType:
    case Variant::IfcSpatialZone:
    case Variant::IfcSpatialZoneType:
    case Variant::IfcZone:
        return true;
    default:
        return false;
    }
}

// One usable relation. Both lists are non-empty, since relations lacking either side are not
// stored.
struct Link {
    std::vector<std::uint32_t> property_sets;
    std::vector<std::uint32_t> related_objects;
};

// The member ids stay in record order and may include properties that could not be read. Without a
// name, the set adds only the plain property keys.
struct PropertySetDefinition {
    std::vector<std::uint32_t> properties;
    std::optional<std::string> name;
};

// The value is already trimmed and non-empty here; the name is tested for blanks only when the
// maps are filled.
struct Property {
    std::string name;
    std::string value;
};

std::optional<std::string> text_at(const core::DecodedEntity& entity, std::size_t i) {
    const V* v = entity.get(i);
    return v ? attribute_value_to_string(*v) : std::nullopt;
}

// None means the property is skipped: it has no name, is of a kind not listed in the switch, or
// its value has no text.
std::optional<Property> read_property(const core::DecodedEntity& p) {
    auto name = name_of(p, 0, 2);
    if (!name) return std::nullopt;
    std::optional<std::string> value;
    switch (p.ifc_type.variant()) {
    case Variant::IfcPropertySingleValue:
    case Variant::IfcPropertyListValue:
    case Variant::IfcPropertyEnumeratedValue:
    case Variant::IfcPropertyReferenceValue:
        value = text_at(p, 2);
        break;
    case Variant::IfcPropertyBoundedValue: {
        // Upper bound first, as the record stores it.
        auto upper = text_at(p, 2);
        auto lower = text_at(p, 3);
        // With both bounds the text runs from upper to lower, so an upper bound of 30 and a lower
        // bound of 10 give "30..10". A single bound stands alone, without dots.
        if (upper && lower)
            value = *upper + ".." + *lower;
        else if (upper)
            value = std::move(upper);
        else
            value = std::move(lower);
        break;
    }
    default:
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    // `trimmed` is a view into `value`, so it is copied into the result before `value` goes out of
    // scope.
    const std::string_view trimmed = core::step_encoding::trim_unicode_white_space(*value);
    if (trimmed.empty() || trimmed == "$") return std::nullopt;
    return Property{std::move(*name), std::string(trimmed)};
}

} // namespace

std::optional<std::string> attribute_value_to_string(const V& value) {
    // Any wrapper comes off before the kind is tested; list members get the same treatment through
    // the recursion.
    const V& v = value.unwrapped();
    if (const auto* ref = v.get_if<V::EntityRef>()) return fmt::format("#{}", ref->id);
    if (const auto* s = v.get_if<V::String>()) return optional_text_of(s->text);
    if (const auto* b = v.get_if<V::Binary>()) return optional_text_of(b->text);
    if (const auto* e = v.get_if<V::Enum>()) {
        // Strips every leading and trailing dot, so ".ELEMENT." becomes "ELEMENT".
        std::string_view text = e->text;
        while (!text.empty() && text.front() == '.') text.remove_prefix(1);
        while (!text.empty() && text.back() == '.') text.remove_suffix(1);
        return optional_text_of(text);
    }
    if (const auto* i = v.get_if<V::Integer>()) return fmt::format("{}", i->value);
    if (const auto* f = v.get_if<V::Float>()) return real_text(f->value);
    if (const auto* list = v.get_if<V::List>()) {
        // Stays none until a member yields text, which tells a list without text from one with
        // some. Members without text leave no separator behind: 'a', null, 'b' gives "a; b".
        // Nested lists are joined with the same separator.
        std::optional<std::string> joined;
        for (const V& member : *list) {
            auto text = attribute_value_to_string(member);
            if (!text) continue;
            if (joined)
                *joined += "; " + *text;
            else
                joined = std::move(text);
        }
        return joined;
    }
    return std::nullopt;
}

void resolve_space_zone_properties_lazy(
    std::span<EntityJob> jobs, core::EntityDecoder& decoder,
    std::span<const std::pair<std::size_t, std::size_t>> relation_spans) {
    core::IdSet targets;
    for (const EntityJob& job : jobs)
        if (is_target_type(job.type)) targets.insert(job.express_id);
    // Without a target no relation is decoded at all, which keeps models without spaces or zones
    // cheap.
    if (targets.empty()) return;

    std::vector<Link> links;
    for (const auto& [start, end] : relation_spans) {
        auto relation = decoder.decode_at(start, end);
        if (!relation) continue;
        Link link;
        // The property sets are read from attribute 5, or from attribute 3 when 5 gives no
        // references. The related objects choose between attributes 4 and 2 separately below, so a
        // short record with objects at 2 and sets at 3 is read as well.
        if (auto sets = relation->get_refs(5); sets && !sets->empty())
            link.property_sets = std::move(*sets);
        else if (auto older = relation->get_refs(3); older && !older->empty())
            link.property_sets = std::move(*older);
        else
            continue;
        auto related = listed_refs(*relation, 4, 2);
        if (!related || related->empty()) continue;
        link.related_objects = std::move(*related);
        links.push_back(std::move(link));
    }

    core::IdMap<PropertySetDefinition> sets;
    core::IdMap<Property> properties;
    const auto reaches_target = [&](const Link& link) {
        for (const std::uint32_t id : link.related_objects)
            if (targets.contains(id)) return true;
        return false;
    };
    for (const Link& link : links) {
        // A link to untargeted objects only is skipped before its sets are decoded; this is what
        // limits the decoding.
        if (!reaches_target(link)) continue;
        for (const std::uint32_t set_id : link.property_sets) {
            if (sets.contains(set_id)) continue;
            auto set = decoder.decode_by_id(set_id);
            // Not cached: a later link that names the set tries it again.
            if (!set || set->ifc_type.variant() != Variant::IfcPropertySet) continue;
            auto members = listed_refs(*set, 4, 2);
            if (!members || members->empty()) continue;
            // The set's name comes from attribute 2 and, failing that, from attribute 0.
            PropertySetDefinition definition{std::move(*members), name_of(*set, 2, 0)};
            for (const std::uint32_t property_id : definition.properties) {
                if (properties.contains(property_id)) continue;
                // Lossless, so that a value that is not a finite number is still read.
                auto record = decoder.decode_by_id_lossless(property_id);
                if (!record) continue;
                if (auto property = read_property(*record))
                    properties.emplace(property_id, std::move(*property));
            }
            sets.emplace(set_id, std::move(definition));
        }
    }

    core::IdMap<std::map<std::string, std::string>> maps;
    for (const Link& link : links) {
        for (const std::uint32_t set_id : link.property_sets) {
            const auto set = sets.find(set_id);
            if (set == sets.end()) continue;
            for (const std::uint32_t object : link.related_objects) {
                if (!targets.contains(object)) continue;
                // Creates the map before any property is looked up, so a job reached by a readable
                // set gets a map even if it stays empty.
                auto& map = maps[object];
                for (const std::uint32_t property_id : set->second.properties) {
                    const auto found = properties.find(property_id);
                    if (found == properties.end()) continue;
                    const Property& p = found->second;
                    if (core::step_encoding::trim_unicode_white_space(p.name).empty() ||
                        core::step_encoding::trim_unicode_white_space(p.value).empty())
                        continue;
                    // try_emplace keeps the first value. If sets A and B both hold "Reference",
                    // with values 1 and 2 in that order, the map gets "Reference" = 1,
                    // "A.Reference" = 1 and "B.Reference" = 2.
                    map.try_emplace(p.name, p.value);
                    if (set->second.name)
                        map.try_emplace(*set->second.name + "." + p.name, p.value);
                }
            }
        }
    }
    // Replaces whatever properties the job held. The map is copied rather than moved, because
    // several jobs may carry the same id.
    for (EntityJob& job : jobs)
        if (const auto it = maps.find(job.express_id); it != maps.end())
            job.properties = it->second;
}

} // namespace tessik::processing
