/*
 * Walks a STEP file's records once and gathers everything relationship_edges returns. Records with
 * an IFCREL keyword are decoded and become edge groups: most through a table of attribute
 * positions and kind codes, four keywords through their own switch, which also fills the element
 * maps. Property sets, element quantities and the first project are noted by id alone. Two results
 * wait until the scan has ended, because they depend on records that may come later: sorting
 * property assignments into sets or quantities, and putting material associations in
 * relationship-id order.
 */
#include "models/native_store/relationships.hpp"

#include <tessik/core/decoder.hpp>
#include <tessik/core/parser/scanner.hpp>

#include <algorithm>
#include <tuple>
#include <unordered_set>

namespace quovix::native_store {

namespace {

namespace core = tessik::core;
namespace parser = tessik::core::parser;
using core::AttributeValue;

// Attribute positions count from 0, so the four attributes that open an IFCREL record take 0 to 3.
// For IFCRELCONTAINEDINSPATIALSTRUCTURE {5, 4, 1, 0} the structure is read at 5, the contained
// elements at 4, and the edges get kind 1. A non-zero second_kind stores the same edges again
// under another kind.
struct Row {
    std::uint8_t from;
    std::uint8_t to;
    std::uint8_t kind;
    std::uint8_t second_kind; // 0: none
};

// The relationships whose relating side is one reference and whose related side is a
// reference or a list; the kind codes are those the front end names.
const std::unordered_map<std::string_view, Row>& table() {
    // Built on the first call and shared afterwards; initialisation of a local static is
    // thread-safe, so concurrent scans may both arrive here first. The keys are views of string
    // literals and never dangle. An IFCREL keyword found neither here nor in apart_of yields no
    // edges.
    static const std::unordered_map<std::string_view, Row> rows{
        {"IFCRELADHERESTOELEMENT", {4, 5, 5, 0}},
        {"IFCRELAGGREGATES", {4, 5, 2, 0}},
        {"IFCRELASSIGNSTASKS", {6, 4, 67, 0}},
        {"IFCRELASSIGNSTOACTOR", {6, 4, 63, 0}},
        {"IFCRELASSIGNSTOCONTROL", {6, 4, 66, 0}},
        {"IFCRELASSIGNSTOGROUP", {6, 4, 60, 0}},
        {"IFCRELASSIGNSTOGROUPBYFACTOR", {6, 4, 60, 62}},
        {"IFCRELASSIGNSTOPROCESS", {6, 4, 65, 0}},
        {"IFCRELASSIGNSTOPRODUCT", {6, 4, 61, 0}},
        {"IFCRELASSIGNSTOPROJECTORDER", {6, 4, 68, 0}},
        {"IFCRELASSIGNSTORESOURCE", {6, 4, 64, 0}},
        {"IFCRELASSOCIATESAPPLIEDVALUE", {5, 4, 35, 0}},
        {"IFCRELASSOCIATESAPPROVAL", {5, 4, 33, 0}},
        {"IFCRELASSOCIATESCONSTRAINT", {6, 4, 32, 0}},
        {"IFCRELASSOCIATESLIBRARY", {5, 4, 34, 0}},
        {"IFCRELASSOCIATESPROFILEDEF", {5, 4, 36, 0}},
        {"IFCRELASSOCIATESPROFILEPROPERTIES", {5, 4, 37, 0}},
        {"IFCRELCONNECTSELEMENTS", {5, 6, 43, 0}},
        {"IFCRELCONNECTSPATHELEMENTS", {5, 6, 40, 0}},
        {"IFCRELCONNECTSPORTS", {4, 5, 45, 0}},
        {"IFCRELCONNECTSPORTTOELEMENT", {4, 5, 44, 0}},
        {"IFCRELCONNECTSSTRUCTURALACTIVITY", {4, 5, 51, 0}},
        {"IFCRELCONNECTSSTRUCTURALELEMENT", {4, 5, 54, 0}},
        {"IFCRELCONNECTSSTRUCTURALMEMBER", {4, 5, 52, 0}},
        {"IFCRELCONNECTSWITHECCENTRICITY", {4, 5, 53, 0}},
        {"IFCRELCONNECTSWITHREALIZINGELEMENTS", {5, 6, 55, 0}},
        {"IFCRELCONTAINEDINSPATIALSTRUCTURE", {5, 4, 1, 0}},
        {"IFCRELCOVERSBLDGELEMENTS", {4, 5, 47, 0}},
        {"IFCRELCOVERSSPACES", {4, 5, 48, 0}},
        {"IFCRELDECLARES", {4, 5, 80, 0}},
        {"IFCRELDEFINESBYOBJECT", {5, 4, 12, 0}},
        {"IFCRELDEFINESBYTEMPLATE", {5, 4, 13, 0}},
        {"IFCRELDEFINESBYTYPE", {5, 4, 11, 0}},
        {"IFCRELFILLSELEMENT", {4, 5, 41, 0}},
        {"IFCRELFLOWCONTROLELEMENTS", {5, 4, 91, 0}},
        {"IFCRELINTERACTIONREQUIREMENTS", {8, 7, 56, 0}},
        {"IFCRELINTERFERESELEMENTS", {4, 5, 46, 0}},
        {"IFCRELNESTS", {4, 5, 2, 3}},
        {"IFCRELOCCUPIESSPACES", {6, 4, 71, 0}},
        {"IFCRELOVERRIDESPROPERTIES", {5, 4, 14, 0}},
        {"IFCRELPOSITIONS", {4, 5, 90, 0}},
        {"IFCRELPROJECTSELEMENT", {4, 5, 4, 0}},
        {"IFCRELREFERENCEDINSPATIALSTRUCTURE", {5, 4, 70, 0}},
        {"IFCRELSCHEDULESCOSTITEMS", {6, 4, 69, 0}},
        {"IFCRELSEQUENCE", {4, 5, 92, 0}},
        {"IFCRELSERVICESBUILDINGS", {4, 5, 49, 0}},
        {"IFCRELSPACEBOUNDARY", {4, 5, 50, 0}},
        {"IFCRELSPACEBOUNDARY1STLEVEL", {4, 5, 57, 0}},
        {"IFCRELSPACEBOUNDARY2NDLEVEL", {4, 5, 58, 0}},
        {"IFCRELVOIDSELEMENT", {4, 5, 42, 0}},
    };
    return rows;
}

// The four relationships read apart: related = attribute 4, relating = attribute 5.
enum class Apart : std::uint8_t { None, Properties, Material, Classification, Document };

// Asked before the table, so a row added there for one of these keywords would never be used. The
// match is on the exact keyword.
Apart apart_of(std::string_view keyword) {
    if (keyword == "IFCRELDEFINESBYPROPERTIES") return Apart::Properties;
    if (keyword == "IFCRELASSOCIATESMATERIAL") return Apart::Material;
    if (keyword == "IFCRELASSOCIATESCLASSIFICATION") return Apart::Classification;
    if (keyword == "IFCRELASSOCIATESDOCUMENT") return Apart::Document;
    return Apart::None;
}

// A missing attribute and one without references both come back as an empty list, so callers need
// a single test.
std::vector<std::uint32_t> refs_at(const core::DecodedEntity& entity, std::size_t index) {
    const AttributeValue* value = entity.get(index);
    return value == nullptr ? std::vector<std::uint32_t>{} : refs(*value);
}

// Creates the group on first use and keeps repeats. Callers pass non-empty lists only, so no group
// in the graph is empty. Two records with the same id, kind and relating entity end up joined in
// one group.
void append(EdgeMap& edges, EdgeKey key, const std::vector<std::uint32_t>& to) {
    auto& list = edges[key];
    list.insert(list.end(), to.begin(), to.end());
}

// One IFCRELDEFINESBYPROPERTIES record, kept until the scan ends: whether a relating id is a
// property set or an element quantity is known only once all records have been seen.
struct PropertyAssignment {
    std::vector<std::uint32_t> relating;
    std::vector<std::uint32_t> related;
};

// `order` is the position in the collecting vector. It settles ties between equal relationship
// ids, which std::sort alone would leave in an unspecified order.
struct MaterialAssociation {
    std::uint32_t relationship;
    std::size_t order; // in file order
    std::uint32_t material;
    std::vector<std::uint32_t> related;
};

} // namespace

std::vector<std::uint32_t> refs(const AttributeValue& value) {
    if (const auto* ref = value.get_if<AttributeValue::EntityRef>()) return {ref->id};
    std::vector<std::uint32_t> out;
    if (const auto* list = value.get_if<AttributeValue::List>()) {
        out.reserve(list->size());
        for (const AttributeValue& item : *list)
            if (const auto* ref = item.get_if<AttributeValue::EntityRef>()) out.push_back(ref->id);
    }
    return out;
}

void push_unique(IdLists& map, std::uint32_t key, std::uint32_t value) {
    auto& list = map[key];
    // The search is linear in the key's list, and values stay in order of first insertion.
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

Relationships relationship_edges(std::string_view bytes) {
    Relationships out;
    core::decoder::EntityDecoder decoder(bytes);
    std::unordered_set<std::uint32_t> property_sets;
    std::unordered_set<std::uint32_t> element_quantities;
    std::vector<PropertyAssignment> assignments;
    std::vector<MaterialAssociation> materials;
    bool have_project = false;
    const auto& rows = table();

    parser::EntityScanner scanner(bytes, parser::scanner_header::data_section_start(bytes));
    while (auto record = scanner.next_entity()) {
        const std::string_view keyword = record->keyword;
        // These records are only remembered by id, so they are not decoded here.
        if (keyword == "IFCELEMENTQUANTITY") {
            element_quantities.insert(record->id);
            continue;
        }
        if (keyword == "IFCPROPERTYSET") {
            property_sets.insert(record->id);
            continue;
        }
        if (keyword == "IFCPROJECT") {
            // A separate flag marks the first project, so the choice does not hang on the id's
            // value; later projects are ignored.
            if (!have_project) out.project_id = record->id;
            have_project = true;
            continue;
        }
        if (!keyword.starts_with("IFCREL")) continue;
        const Apart apart = apart_of(keyword);
        const Row* row = nullptr;
        if (apart == Apart::None) {
            const auto it = rows.find(keyword);
            // Unlisted relationships leave before the decoder runs, so only records that can add
            // edges pay for decoding.
            if (it == rows.end()) continue;
            row = &it->second;
        }
        auto entity = decoder.decode_at_uncached(record->start, record->end);
        // A record that does not decode is dropped alone and the scan goes on.
        if (!entity) continue;
        const std::uint32_t r = record->id;

        if (apart != Apart::None) {
            auto related = refs_at(*entity, 4);
            auto relating = refs_at(*entity, 5);
            // Both sides must hold a reference. The cases below rely on it when they take
            // relating[0].
            if (related.empty() || relating.empty()) continue;
            switch (apart) {
            case Apart::Properties:
                // Each relating definition gets its own group: relationship #7 giving #20 and #21
                // to element #3 adds {20, 10, 7} and {21, 10, 7}, both listing 3. The edges must
                // be written before the next statement moves the two lists away.
                for (const std::uint32_t d : relating) append(out.edges, {d, 10, r}, related);
                assignments.push_back({std::move(relating), std::move(related)});
                break;
            case Apart::Material:
                append(out.edges, {relating[0], 20, r}, related);
                // Only the first relating reference is used. The map entry is left for the sorted
                // pass at the end, while the edge is stored at once, since edge groups need no
                // order here.
                materials.push_back({r, materials.size(), relating[0], std::move(related)});
                break;
            case Apart::Classification:
                append(out.edges, {relating[0], 30, r}, related);
                for (const std::uint32_t o : related)
                    push_unique(out.maps.classifications, o, relating[0]);
                break;
            case Apart::Document:
                append(out.edges, {relating[0], 31, r}, related);
                for (const std::uint32_t o : related)
                    push_unique(out.maps.documents, o, relating[0]);
                break;
            case Apart::None:
                break;
            }
            continue;
        }

        const AttributeValue* from = entity->get(row->from);
        const auto* from_ref = from ? from->get_if<AttributeValue::EntityRef>() : nullptr;
        // The relating side has to be a plain reference; a null, a list or an absent attribute
        // drops the record.
        if (from_ref == nullptr) continue;
        const AttributeValue* to_value = entity->get(row->to);
        if (to_value == nullptr) continue;
        const auto to = refs(*to_value);
        if (to.empty()) continue;
        // IFCRELNESTS has kinds 2 and 3, so record #9 nesting #4 and #5 under #1 yields {1, 3, 9}
        // and {1, 2, 9}, each listing 4 and 5.
        if (row->second_kind != 0) append(out.edges, {from_ref->id, row->second_kind, r}, to);
        append(out.edges, {from_ref->id, row->kind, r}, to);
    }

    for (const PropertyAssignment& a : assignments) {
        for (const std::uint32_t d : a.relating) {
            // An id seen under both keywords counts as a property set. An id seen under neither
            // gets no map entry, though its kind 10 edge stays in the graph.
            IdLists* target = property_sets.contains(d)        ? &out.maps.properties
                              : element_quantities.contains(d) ? &out.maps.quantities
                                                               : nullptr;
            if (target == nullptr) continue;
            for (const std::uint32_t o : a.related) push_unique(*target, o, d);
        }
    }

    // By relationship id, file order among equal ids (a stable sort, without the temporary
    // buffer std::stable_sort takes).
    std::sort(materials.begin(), materials.end(),
              [](const MaterialAssociation& a, const MaterialAssociation& b) {
                  // If association #90 stands in the file before #50, their orders are 0 and 1,
                  // yet #50 sorts first, so an element named by both lists #50's material before
                  // #90's.
                  return std::tie(a.relationship, a.order) < std::tie(b.relationship, b.order);
              });
    for (const MaterialAssociation& m : materials)
        for (const std::uint32_t o : m.related) out.maps.materials[o].push_back(m.material);
    return out;
}

} // namespace quovix::native_store
