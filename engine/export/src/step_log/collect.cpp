/*
 * Works out, before anything is written, which source property and quantity sets the log replaces,
 * and what must be withheld or written anew because of it. collect() queues the named attribute
 * edits, indexes the property relationships by object and by relationship, then walks the touched
 * entities, gathering their effective sets and detaching them from the source sets those replace.
 * Results travel two ways: the returned Collected carries the sets to write, while the withheld
 * ids, ledger entries, type rewrites and nominees are left in the shared Pass.
 * retain_shared_atoms() then takes back out of the withheld ids the members that a surviving set
 * still lists, so it needs the withheld sets to be settled first.
 */
#include "step_log/collect.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "step_log/effective.hpp"
#include "step_log/extract.hpp"
#include "step_log/pass.hpp"
#include "step_log/readers.hpp"
#include "step_log/record.hpp"
#include "step_log/refs.hpp"
#include "step_record_frame.hpp"

namespace tessik::exporter::step_log::collect {

namespace {

// Type objects (and the two styles), sorted by byte order.
constexpr std::string_view kTypeClasses[] = {
    "IFCACTUATORTYPE",
    "IFCAIRTERMINALBOXTYPE",
    "IFCAIRTERMINALTYPE",
    "IFCAIRTOAIRHEATRECOVERYTYPE",
    "IFCALARMTYPE",
    "IFCAUDIOVISUALAPPLIANCETYPE",
    "IFCBEAMTYPE",
    "IFCBEARINGTYPE",
    "IFCBOILERTYPE",
    "IFCBUILDINGELEMENTPARTTYPE",
    "IFCBUILDINGELEMENTPROXYTYPE",
    "IFCBUILDINGELEMENTTYPE",
    "IFCBUILTELEMENTTYPE",
    "IFCBURNERTYPE",
    "IFCCABLECARRIERFITTINGTYPE",
    "IFCCABLECARRIERSEGMENTTYPE",
    "IFCCABLEFITTINGTYPE",
    "IFCCABLESEGMENTTYPE",
    "IFCCAISSONFOUNDATIONTYPE",
    "IFCCHILLERTYPE",
    "IFCCHIMNEYTYPE",
    "IFCCIVILELEMENTTYPE",
    "IFCCOILTYPE",
    "IFCCOLUMNTYPE",
    "IFCCOMMUNICATIONSAPPLIANCETYPE",
    "IFCCOMPRESSORTYPE",
    "IFCCONDENSERTYPE",
    "IFCCONSTRUCTIONEQUIPMENTRESOURCETYPE",
    "IFCCONSTRUCTIONMATERIALRESOURCETYPE",
    "IFCCONSTRUCTIONPRODUCTRESOURCETYPE",
    "IFCCONSTRUCTIONRESOURCETYPE",
    "IFCCONTROLLERTYPE",
    "IFCCONVEYORSEGMENTTYPE",
    "IFCCOOLEDBEAMTYPE",
    "IFCCOOLINGTOWERTYPE",
    "IFCCOURSETYPE",
    "IFCCOVERINGTYPE",
    "IFCCREWRESOURCETYPE",
    "IFCCURTAINWALLTYPE",
    "IFCDAMPERTYPE",
    "IFCDEEPFOUNDATIONTYPE",
    "IFCDISCRETEACCESSORYTYPE",
    "IFCDISTRIBUTIONBOARDTYPE",
    "IFCDISTRIBUTIONCHAMBERELEMENTTYPE",
    "IFCDISTRIBUTIONCONTROLELEMENTTYPE",
    "IFCDISTRIBUTIONELEMENTTYPE",
    "IFCDISTRIBUTIONFLOWELEMENTTYPE",
    "IFCDOORSTYLE",
    "IFCDOORTYPE",
    "IFCDUCTFITTINGTYPE",
    "IFCDUCTSEGMENTTYPE",
    "IFCDUCTSILENCERTYPE",
    "IFCELECTRICAPPLIANCETYPE",
    "IFCELECTRICDISTRIBUTIONBOARDTYPE",
    "IFCELECTRICFLOWSTORAGEDEVICETYPE",
    "IFCELECTRICFLOWTREATMENTDEVICETYPE",
    "IFCELECTRICGENERATORTYPE",
    "IFCELECTRICHEATERTYPE",
    "IFCELECTRICMOTORTYPE",
    "IFCELECTRICTIMECONTROLTYPE",
    "IFCELEMENTASSEMBLYTYPE",
    "IFCELEMENTCOMPONENTTYPE",
    "IFCELEMENTTYPE",
    "IFCENERGYCONVERSIONDEVICETYPE",
    "IFCENGINETYPE",
    "IFCEVAPORATIVECOOLERTYPE",
    "IFCEVAPORATORTYPE",
    "IFCEVENTTYPE",
    "IFCFANTYPE",
    "IFCFASTENERTYPE",
    "IFCFILTERTYPE",
    "IFCFIRESUPPRESSIONTERMINALTYPE",
    "IFCFLOWCONTROLLERTYPE",
    "IFCFLOWFITTINGTYPE",
    "IFCFLOWINSTRUMENTTYPE",
    "IFCFLOWMETERTYPE",
    "IFCFLOWMOVINGDEVICETYPE",
    "IFCFLOWSEGMENTTYPE",
    "IFCFLOWSTORAGEDEVICETYPE",
    "IFCFLOWTERMINALTYPE",
    "IFCFLOWTREATMENTDEVICETYPE",
    "IFCFOOTINGTYPE",
    "IFCFURNISHINGELEMENTTYPE",
    "IFCFURNITURETYPE",
    "IFCGASTERMINALTYPE",
    "IFCGEOGRAPHICELEMENTTYPE",
    "IFCHEATEXCHANGERTYPE",
    "IFCHUMIDIFIERTYPE",
    "IFCIMPACTPROTECTIONDEVICETYPE",
    "IFCINTERCEPTORTYPE",
    "IFCJUNCTIONBOXTYPE",
    "IFCKERBTYPE",
    "IFCLABORRESOURCETYPE",
    "IFCLAMPTYPE",
    "IFCLIGHTFIXTURETYPE",
    "IFCLIQUIDTERMINALTYPE",
    "IFCMECHANICALFASTENERTYPE",
    "IFCMEDICALDEVICETYPE",
    "IFCMEMBERTYPE",
    "IFCMOBILETELECOMMUNICATIONSAPPLIANCETYPE",
    "IFCMOORINGDEVICETYPE",
    "IFCMOTORCONNECTIONTYPE",
    "IFCNAVIGATIONELEMENTTYPE",
    "IFCOUTLETTYPE",
    "IFCPAVEMENTTYPE",
    "IFCPILETYPE",
    "IFCPIPEFITTINGTYPE",
    "IFCPIPESEGMENTTYPE",
    "IFCPLATETYPE",
    "IFCPROCEDURETYPE",
    "IFCPROTECTIVEDEVICETRIPPINGUNITTYPE",
    "IFCPROTECTIVEDEVICETYPE",
    "IFCPUMPTYPE",
    "IFCRAILINGTYPE",
    "IFCRAILTYPE",
    "IFCRAMPFLIGHTTYPE",
    "IFCRAMPTYPE",
    "IFCREINFORCINGBARTYPE",
    "IFCREINFORCINGELEMENTTYPE",
    "IFCREINFORCINGMESHTYPE",
    "IFCROOFTYPE",
    "IFCSANITARYTERMINALTYPE",
    "IFCSENSORTYPE",
    "IFCSHADINGDEVICETYPE",
    "IFCSIGNALTYPE",
    "IFCSIGNTYPE",
    "IFCSLABTYPE",
    "IFCSOLARDEVICETYPE",
    "IFCSPACEHEATERTYPE",
    "IFCSPACETYPE",
    "IFCSPATIALELEMENTTYPE",
    "IFCSPATIALSTRUCTUREELEMENTTYPE",
    "IFCSPATIALZONETYPE",
    "IFCSTACKTERMINALTYPE",
    "IFCSTAIRFLIGHTTYPE",
    "IFCSTAIRTYPE",
    "IFCSUBCONTRACTRESOURCETYPE",
    "IFCSWITCHINGDEVICETYPE",
    "IFCSYSTEMFURNITUREELEMENTTYPE",
    "IFCTANKTYPE",
    "IFCTASKTYPE",
    "IFCTENDONANCHORTYPE",
    "IFCTENDONCONDUITTYPE",
    "IFCTENDONTYPE",
    "IFCTRACKELEMENTTYPE",
    "IFCTRANSFORMERTYPE",
    "IFCTRANSPORTATIONDEVICETYPE",
    "IFCTRANSPORTELEMENTTYPE",
    "IFCTUBEBUNDLETYPE",
    "IFCTYPEOBJECT",
    "IFCTYPEPROCESS",
    "IFCTYPEPRODUCT",
    "IFCTYPERESOURCE",
    "IFCUNITARYCONTROLELEMENTTYPE",
    "IFCUNITARYEQUIPMENTTYPE",
    "IFCVALVETYPE",
    "IFCVEHICLETYPE",
    "IFCVIBRATIONDAMPERTYPE",
    "IFCVIBRATIONISOLATORTYPE",
    "IFCWALLTYPE",
    "IFCWASTETERMINALTYPE",
    "IFCWINDOWSTYLE",
    "IFCWINDOWTYPE",
};

// An explicit character list keeps the test independent of the locale and well defined for
// negative char values, which std::isspace is not.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Ids named by a logged value: a string is parsed as a whole, a list item by item with order and
// repeats kept. Any other kind of value, null included, gives an empty result.
std::vector<std::uint32_t> authored_ids(const JsonValue& v) {
    std::vector<std::uint32_t> out;
    if (auto* s = v.as_string()) return readers::authored_entity_refs(*s);
    if (auto* a = v.as_array()) {
        for (const auto& item : *a) {
            auto more = refs::authored_refs(item);
            out.insert(out.end(), more.begin(), more.end());
        }
    }
    return out;
}

// The slot's kind decides which variant alternative is read, so the kind test has to agree with
// what v holds or std::get throws.
std::vector<std::uint32_t> slot_refs(const Slot& slot) {
    if (slot.kind() == Slot::Kind::Authored)
        return refs::record_refs::authored(std::get<JsonValue>(slot.v));
    return refs::record_refs::source(std::get<JsVal>(slot.v));
}

// A definition can be present with no related objects, when the object list could not be
// recognised; such a relationship is still indexed but touches no entity.
struct RelReading {
    std::vector<std::uint32_t> related;
    std::uint32_t definition = 0;
};

// A relationship's related objects and relating definition straight from its source bytes.
std::optional<RelReading> read_raw(std::string_view line) {
    // Scans text instead of parsing the arguments, working from the end because the definition is
    // the last one. With arguments 'g',$,'Set (A)',$,(#10,#11),#20 the tail gives definition 20.
    // The bracket in the name is passed over because a quote follows it, and the next one gives 10
    // and 11.
    auto head = step_record_frame::record_head(line);
    if (!head) return std::nullopt;
    // The careful framing is tried only when the fast one finds no frame, so ordinary lines take a
    // single attempt.
    auto frame =
        step_record_frame::frame_with(line, *head, step_record_frame::TrailingCommentMode::Fast);
    if (!frame)
        frame = step_record_frame::frame_with(line, *head,
                                              step_record_frame::TrailingCommentMode::Careful);
    if (!frame) return std::nullopt;
    std::string_view args = frame->args(line);
    std::size_t end = args.size();
    while (end > 0 && is_blank(args[end - 1])) --end;
    std::size_t digits_end = end;
    while (end > 0 && args[end - 1] >= '0' && args[end - 1] <= '9') --end;
    // The last argument must be a plain reference: at least one digit with # directly before it. A
    // list, a $ or a typed value ends the reading here. The end == 0 test also guards the index
    // that follows it.
    if (end == digits_end || end == 0 || args[end - 1] != '#') return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = end; i < digits_end; ++i) {
        // Checking after each digit keeps v far below the 64-bit limit however long the digit run
        // is. 4294967295 is accepted and 4294967296 is refused.
        v = v * 10 + static_cast<std::uint64_t>(args[i] - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    // A comma must stand before the reference, which shows that it is an argument of its own and
    // not the tail of something else.
    std::size_t before = end - 1;
    while (before > 0 && is_blank(args[before - 1])) --before;
    if (before == 0 || args[before - 1] != ',') return std::nullopt;
    RelReading out;
    out.definition = static_cast<std::uint32_t>(v);
    // The related objects: the first parenthesised text without "(" that is directly followed by
    // ", #definition" and the end of the arguments.
    for (std::size_t open = args.find('('); open != std::string_view::npos;
         open = args.find('(', open + 1)) {
        std::size_t close = args.find(')', open + 1);
        if (close == std::string_view::npos) break;
        auto candidate = args.substr(open + 1, close - open - 1);
        // An inner bracket means this one opened an outer list, so the search moves on to the next
        // opening bracket, which may be the inner one.
        if (candidate.find('(') != std::string_view::npos) continue;
        std::size_t i = close + 1;
        while (i < args.size() && is_blank(args[i])) ++i;
        if (i >= args.size() || args[i] != ',') continue;
        ++i;
        while (i < args.size() && is_blank(args[i])) ++i;
        if (i >= args.size() || args[i] != '#') continue;
        ++i;
        std::size_t d = i;
        while (i < args.size() && args[i] >= '0' && args[i] <= '9') ++i;
        if (i == d) continue;
        while (i < args.size() && is_blank(args[i])) ++i;
        // Text left after the digits means this reference is not the final argument, so a bracket
        // followed by a reference earlier in the record is not mistaken for the object list.
        if (i != args.size()) continue;
        out.related = readers::hash_ids(candidate);
        break;
    }
    // The reading is returned even when no list matched, with related left empty.
    return out;
}

// Reads the relationship as the log leaves it, finding both attributes by name in the effective
// record. It gives nothing when either attribute has no slot or the definition names no id; if
// several ids are named, the first one counts.
std::optional<RelReading> read_effective(const Pass& pass, std::uint32_t id) {
    auto rec = record::effective_record(pass, id);
    if (!rec) return std::nullopt;
    auto find = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < rec->attribute_names.size(); ++k)
            if (rec->attribute_names[k] == name) return k;
        return std::nullopt;
    };
    auto related = find("RelatedObjects");
    auto relating = find("RelatingPropertyDefinition");
    // Names and slots are separate lists whose lengths may differ, so a name that was found does
    // not prove its slot exists.
    if (!related || !relating || *related >= rec->slots.size() || *relating >= rec->slots.size())
        return std::nullopt;
    auto defs = slot_refs(rec->slots[*relating]);
    if (defs.empty()) return std::nullopt;
    return RelReading{slot_refs(rec->slots[*related]), defs.front()};
}

// The name of a source set, read from its line with the given entity keyword. An empty name is
// treated like none at all, and callers then pass over the set, leaving it attached as it was.
std::optional<std::string> set_name(const Pass& pass, std::uint32_t id, std::string_view keyword) {
    auto line = pass.source.line(id);
    if (!line) return std::nullopt;
    auto name = readers::quoted_third(line->view(), keyword);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

bool holds(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

} // namespace

// Touched entities with their set names, in the order first touched and without repeats. Touches
// (7, A), (9, B), (7, A), (7, C) give entity 7 with A and C, then entity 9 with B.
std::vector<Group> groups(const std::vector<Touched>& touched, bool quantities) {
    std::vector<Group> out;
    for (const auto& t : touched) {
        if (t.quantity != quantities) continue;
        auto it = std::ranges::find_if(out, [&](const Group& g) { return g.entity == t.entity; });
        if (it == out.end()) {
            out.push_back({t.entity, {}});
            // push_back may have moved the storage, so the iterator is taken again before it is
            // used.
            it = out.end() - 1;
        }
        if (!holds(it->names, t.set_name)) it->names.push_back(t.set_name);
    }
    return out;
}

// The name must already be upper case, and the table must stay in byte order: an entry added out
// of place can make the binary search miss it or its neighbours.
bool is_type_class(std::string_view upper_name) {
    return std::binary_search(std::begin(kTypeClasses), std::end(kTypeClasses), upper_name);
}

// The sets a type object lists itself, in its sixth argument (index 5). A created type takes the
// list from its logged attributes with the overlay applied on top, a source type from its source
// record. Too few arguments or a value that is not a list yield no ids.
std::vector<std::uint32_t> type_owned_ids(const Pass& pass, std::uint32_t id) {
    if (const LogNewEntity* created = pass.created_entity(id)) {
        // With five attributes or fewer this starts from null, so an overlay edit of the slot can
        // still supply the list.
        JsonValue v = created->attributes.size() > 5 ? created->attributes[5] : JsonValue{};
        v = pass.overlay_slot(id, 5, std::move(v));
        return authored_ids(v);
    }
    std::vector<std::uint32_t> out;
    auto line = pass.source.line(id);
    if (!line) return out;
    auto entity = extract::extract_entity(line->view());
    if (!entity || entity->args.size() < 6) return out;
    const auto* list = entity->args[5].as_array();
    if (!list) return out;
    // References arrive from the extractor as numbers; list items of any other kind are skipped.
    for (const auto& item : *list)
        if (const double* n = item.as_number()) out.push_back(refs::saturating_id(*n));
    return out;
}

// The order of the stages matters: attribute edits are queued before relationships are read,
// relationships are indexed before any entity is detached, and settling waits until both property
// and quantity sets have been walked.
Collected collect(Pass& pass, BaseSets& base) {
    Overlay& overlay = pass.overlay;
    // Named attribute edits enter the queue here and nowhere else.
    std::vector<std::pair<std::uint32_t, QueuedEdits>> named;
    for (std::uint32_t id : overlay.attribute_entities) {
        QueuedEdits edits;
        for (const auto& [n, v] : overlay.attributes.at(id)) edits.emplace_back(n, v);
        named.emplace_back(id, std::move(edits));
    }
    // This has to precede the relationship loop, which asks for queued edits to decide whether a
    // relationship needs its effective reading. Queued later, an edited relationship would be read
    // from its unedited source bytes.
    for (const auto& [id, edits] : named) pass.queue_attributes(id, edits);

    // The property relationships indexed both ways; only edited ones pay for a full read.
    auto pset_groups = groups(overlay.touched, false);
    // Property and quantity touches are kept apart, so a property set and a quantity set of the
    // same name on one entity do not affect each other.
    auto qset_groups = groups(overlay.touched, true);
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> rel_list;
    cow::ObjectIndex objects;
    for (std::uint32_t r : pass.of_type("IFCRELDEFINESBYPROPERTIES")) {
        std::optional<RelReading> reading;
        auto positional = overlay.positional.find(r);
        if (pass.is_created(r) || pass.attribute_edits(r) ||
            (positional != overlay.positional.end() && !positional->second.empty())) {
            reading = read_effective(pass, r);
        } else if (auto line = pass.source.line(r)) {
            reading = read_raw(line->view());
        }
        if (!reading) continue;
        // One entity can appear under several relationships, and each pair keeps the definition
        // next to the relationship that attaches it. The list is moved away on the next statement,
        // so this loop must come first.
        for (std::uint32_t o : reading->related) objects[o].emplace_back(r, reading->definition);
        rel_list.emplace_back(r, std::move(reading->related));
    }
    // A relationship whose every object the log deletes has nothing left to relate.
    cow::RelationshipMap relationships;
    for (auto& [r, related] : rel_list) {
        // all_of is true for an empty list, so without the first test a relationship with no
        // recognised objects would be withheld as if its objects had been deleted.
        if (!related.empty() &&
            std::ranges::all_of(related, [&](std::uint32_t o) { return pass.is_deleted(o); })) {
            pass.withheld.insert(r);
            pass.withheld_for_deletions.push_back(r);
        }
        relationships.emplace(r, std::move(related));
    }

    Collected out;
    cow::SharedSetDetachments detachments;
    // Property sets: detach each edited entity from the shared sets it changes.
    for (const auto& [e, names] : pset_groups) {
        if (pass.is_deleted(e)) continue;
        // Only entities that come from the source are nominated; a created one has no source sets
        // whose replacement needs reporting.
        if (!pass.is_created(e) && pass.has_source_record(e))
            pass.ledger.nominate(ledger::Kind::PropertySets, e);
        std::vector<PSet> kept;
        // A touched set that the log removed does not show up among the effective sets. It is
        // therefore absent from kept, yet its name is still in names, so the loops below detach
        // the source set and nothing is written in its place.
        for (auto& s : effective::psets_for(overlay, base, e))
            if (holds(names, s.name)) kept.push_back(std::move(s));
        std::unordered_set<std::string> effective_names;
        for (const auto& s : kept) effective_names.insert(s.name);
        cow::ReuseByName reuse;
        std::vector<std::string> attached;
        if (auto it = objects.find(e); it != objects.end()) {
            for (const auto& [r, p] : it->second) {
                auto name = set_name(pass, p, "IFCPROPERTYSET");
                if (!name) continue;
                attached.push_back(*name);
                // Sets the log did not touch stay attached through their relationship.
                if (!holds(names, *name)) continue;
                detachments.detach(r, p, e);
                reuse.offer(pass, effective_names, e, *name, p);
                pass.ledger.record_withheld(ledger::Kind::PropertySets, e);
            }
        }
        auto type = pass.type_of(e);
        // A type object can hold sets in its own list as well as through relationships, so both
        // routes are searched for the touched names.
        if (type && is_type_class(*type)) {
            std::vector<std::string> type_names;
            auto owned = type_owned_ids(pass, e);
            for (std::uint32_t p : owned) {
                auto name = set_name(pass, p, "IFCPROPERTYSET");
                if (!name || !holds(names, *name)) continue;
                reuse.offer(pass, effective_names, e, *name, p);
                if (!holds(type_names, *name)) type_names.push_back(*name);
                detachments.withhold_type_owned(p, e);
            }
            // Names found by neither route belong to the type's own list. With names A, B and C,
            // where A is attached by a relationship and B is owned, type_names starts as B, gains
            // C and ends as B, C.
            for (const auto& n : names)
                if (!holds(attached, n) && !holds(type_names, n)) type_names.push_back(n);
            // The type record is rewritten only when its own list is affected. The whole owned
            // list is stored, untouched sets included, so it must not be moved before this point.
            if (!type_names.empty()) {
                pass.type_set_names.emplace_back(e, std::move(type_names));
                pass.type_owned_sets[e] = std::move(owned);
                pass.rewritten_types.insert(e);
            }
        }
        // Entities whose touched sets were all removed get no entry here, although their
        // detachments above still stand.
        if (!kept.empty()) out.psets.push_back({e, std::move(kept), std::move(reuse.by_set)});
    }
    // Quantity sets: the same without reuse or type objects.
    for (const auto& [e, names] : qset_groups) {
        if (pass.is_deleted(e)) continue;
        if (!pass.is_created(e) && pass.has_source_record(e))
            pass.ledger.nominate(ledger::Kind::QuantitySets, e);
        std::vector<QSet> kept;
        for (auto& s : effective::qsets_for(overlay, base, e))
            if (holds(names, s.name)) kept.push_back(std::move(s));
        // The names are copied out because kept is moved into the result before the relationships
        // are walked.
        std::vector<std::string> kept_names;
        for (const auto& s : kept) kept_names.push_back(s.name);
        if (!kept.empty()) out.qsets.push_back({e, std::move(kept)});
        if (auto it = objects.find(e); it != objects.end()) {
            for (const auto& [r, p] : it->second) {
                auto name = set_name(pass, p, "IFCELEMENTQUANTITY");
                if (!name) continue;
                // Stricter than for property sets: a touched quantity set is detached only if it
                // is written again or the log deletes it by name. When neither holds, the source
                // set stays where it is.
                if (!holds(kept_names, *name) && !overlay.deleted_qsets.contains({e, *name}))
                    continue;
                detachments.detach(r, p, e);
                pass.ledger.record_withheld(ledger::Kind::QuantitySets, e);
            }
        }
    }
    // Settle what the detachments leave, give back reused members, name the nominees.
    std::move(detachments).settle(pass, relationships, objects);
    std::vector<const cow::ReuseMap*> reuse_maps;
    // These pointers refer into out.psets, which must not grow or be moved between here and the
    // call that uses them.
    for (const auto& entry : out.psets) reuse_maps.push_back(&entry.reuse);
    cow::retain_reused_source_members(pass, reuse_maps);
    // Created entities are left out because they have no source record to change, and deleted ones
    // because their edits no longer apply.
    for (const auto& [id, edits] : named)
        if (!pass.is_created(id) && !pass.is_deleted(id) && pass.has_source_record(id))
            pass.nominees.named.insert(id);
    return out;
}

// Saves properties and quantities that a withheld set shares with a set still being written. If
// sets 10 and 11 both list property 50 and only 10 is withheld, 50 leaves the withheld ids; a
// property listed by 10 alone stays in them.
void retain_shared_atoms(Pass& pass) {
    if (pass.withheld.empty()) return;
    std::vector<std::uint32_t> members;
    struct Kind {
        std::string_view type;
        std::string_view attribute;
        std::uint64_t slot;
    };
    // The slot numbers count from zero and must match the named attribute, since an edit can
    // address the member list either by name or by position.
    for (const Kind& k : {Kind{"IFCPROPERTYSET", "HasProperties", 4},
                          Kind{"IFCELEMENTQUANTITY", "Quantities", 5}}) {
        for (std::uint32_t s : pass.of_type(k.type)) {
            // A withheld set gives its members no reason to stay.
            if (pass.withheld.contains(s)) continue;
            std::vector<std::uint32_t> found;
            auto positional = pass.overlay.positional.find(s);
            const QueuedEdits* queued = pass.attribute_edits(s);
            const QueuedEdits::value_type* queued_edit = nullptr;
            if (queued)
                for (const auto& q : *queued)
                    if (q.first == k.attribute) {
                        queued_edit = &q;
                        break;
                    }
            const JsonValue* positional_value = nullptr;
            if (positional != pass.overlay.positional.end())
                for (const auto& [p, v] : positional->second)
                    if (p == k.slot) {
                        positional_value = &v;
                        break;
                    }
            // Sources of the member list, strongest first. A created set is read from its
            // effective record. For a source set a positional edit wins over a named one, and the
            // source line is used only when neither exists. Reading the source line despite an
            // edit would keep members the set no longer lists and lose those it gained.
            if (pass.is_created(s)) {
                if (auto rec = record::effective_record(pass, s)) {
                    for (std::size_t i = 0; i < rec->attribute_names.size(); ++i) {
                        if (rec->attribute_names[i] != k.attribute) continue;
                        if (i < rec->slots.size() && rec->slots[i].kind() == Slot::Kind::Authored)
                            found = authored_ids(std::get<JsonValue>(rec->slots[i].v));
                        break;
                    }
                }
            } else if (positional_value) {
                found = authored_ids(*positional_value);
            } else if (queued_edit) {
                found = readers::authored_entity_refs(queued_edit->second);
            } else if (auto t = pass.source.type_of(s); t && *t == k.type) {
                if (auto line = pass.source.line(s))
                    found = readers::property_ids_in_set(line->view());
            }
            members.insert(members.end(), found.begin(), found.end());
        }
    }
    // Erasing waits until every set has been looked at, so the withheld test in the loop sees an
    // unchanged collection. Repeated members and ids that were not withheld do no harm here.
    for (std::uint32_t m : members) pass.withheld.erase(m);
}

} // namespace tessik::exporter::step_log::collect
