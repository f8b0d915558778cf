/*
 * Builds the property index of a model and keeps one index per path in a registry guarded by a
 * mutex. A sequential scan of the record text gathers set candidates, type objects and the links
 * between sets and entities; the candidates are then decoded in parallel and merged in candidate
 * order into sets, members and the name lookup. Type objects are attached last, because that step
 * reads the finished sets. index_for finds or replaces a registry entry under the lock but builds
 * outside it, behind a once flag shared by the callers of that entry, and a caller's shared
 * pointer outlives the entry's removal by forget.
 */
#include "models/native_query/query_index.hpp"

#include "models/native_model/native_model.hpp"
#include "models/native_query/unicode_case.hpp"

#include <tessik/core/decoder.hpp>
#include <tessik/core/generated/schema.hpp>
#include <tessik/core/parser/scanner.hpp>
#include <tessik/core/schema_helpers.hpp>
#include <tessik/core/worker_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace quovix::native_query {

namespace core = tessik::core;
using core::decoder::EntityDecoder;
using AV = core::schema_gen::AttributeValue;

// Answers NO_TYPE_POSITION for every pair that attach_type_sets did not record; the early return
// spares the hash lookup when no type object owns a set.
std::uint32_t QueryIndex::type_position(std::uint32_t set_id, std::uint32_t entity) const {
    if (type_positions.empty()) return NO_TYPE_POSITION;
    const auto it = type_positions.find(type_position_key(set_id, entity));
    return it == type_positions.end() ? NO_TYPE_POSITION : it->second;
}

namespace {

// Rank of a set without a relationship ordinal: the largest value, so it sorts last. Counted
// ordinals start at 1.
constexpr std::uint32_t NO_ORDINAL = 0xFFFFFFFFu;

// A set record noted by the scan and not decoded yet. The flag comes from the keyword and later
// selects the attribute that holds the member list.
struct Candidate {
    std::uint32_t id = 0;
    bool is_quantity = false;
};

// The scan keeps only types that list at least one set, so a type linked to sets through
// relationships alone is left as those relationships made it.
struct TypeObject {
    std::uint32_t id = 0;
    std::vector<std::uint32_t> property_sets; // HasPropertySets, each once
};

// A member before it is given its set index.
struct Entry {
    std::string name;
    std::string text;
    JsVal value;
    std::optional<double> quantity;
};

// What a work unit hands back for one candidate. The GlobalId serves only the comparison key in
// build_index and does not reach the index.
struct DecodedSet {
    std::string name;
    std::string global_id;
    std::vector<Entry> entries;
};

// What the sequential pass over the records found.
struct Scan {
    std::vector<Candidate> candidates;
    std::vector<TypeObject> types;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> elements; // by set id
    // Running number of the first relationship that names the set; it decides which of several
    // equal sets a type keeps.
    std::unordered_map<std::uint32_t, std::uint32_t> first_ordinal;         // by set id
};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Type objects are the keywords ending in "TYPE" (relationships aside) and every subtype of
// IfcTypeObject, whose IFC2X3 styles (IFCDOORSTYLE, IFCWINDOWSTYLE) carry their own sets too.
bool is_type_object(std::string_view keyword) {
    // IFCWALLTYPE passes on its ending alone. IFCRELDEFINESBYTYPE ends the same way, but its
    // prefix sends it on to the schema test, which turns it down.
    if (ends_with(keyword, "TYPE") && !keyword.starts_with("IFCREL")) return true;
    static const core::IfcType type_object(core::IfcType::IfcTypeObject);
    return core::schema_helpers::ifc_type_from_keyword(keyword).is_subtype_of(type_object);
}

// One id for a reference, the references of a list, none for anything else.
void refs_of(const AV& value, std::vector<std::uint32_t>& out) {
    // Callers reuse one vector across records, so it is emptied even when the value holds no
    // reference.
    out.clear();
    if (const auto* ref = value.get_if<AV::EntityRef>()) {
        out.push_back(ref->id);
    } else if (const auto* list = value.get_if<AV::List>()) {
        for (const AV& item : *list)
            if (const auto* r = item.get_if<AV::EntityRef>()) out.push_back(r->id);
    }
}

// Walks the records once, in file order. Only relationships and possible type objects are decoded
// here; set records are merely noted, and decode_sets does the costly part in parallel.
Scan scan_records(std::string_view bytes) {
    Scan scan;
    EntityDecoder decoder(bytes);
    // The verdict of is_type_object for each distinct keyword, so that the schema lookup is not
    // repeated for every record that shares one.
    std::unordered_map<std::string_view, bool> type_keywords;
    // Packed (set, object) pairs already seen: a second relationship repeating a pair must not add
    // the object to the carriers again.
    std::unordered_set<std::uint64_t> related_pairs;
    std::uint32_t ordinal = 0;
    std::vector<std::uint32_t> related, definitions;

    core::parser::EntityScanner scanner(bytes,
                                        core::parser::scanner_header::data_section_start(bytes));
    while (const auto record = scanner.next_entity()) {
        const std::string_view keyword = record->keyword;
        if (keyword == "IFCPROPERTYSET") {
            scan.candidates.push_back({record->id, false});
        } else if (keyword == "IFCELEMENTQUANTITY") {
            scan.candidates.push_back({record->id, true});
        } else if (keyword == "IFCRELDEFINESBYPROPERTIES") {
            ++ordinal; // counted also when the record does not decode
            // Uncached: each relationship is read once, and kept they would fill the cache.
            const auto entity = decoder.decode_at_uncached(record->start, record->end);
            if (!entity) continue;
            related.clear();
            // Attribute 4 holds the related objects, attribute 5 the definition being attached,
            // either a single reference or a list of them.
            if (entity->attribute_count() >= 5) refs_of(*entity->get(4), related);
            if (entity->attribute_count() < 6) continue;
            refs_of(*entity->get(5), definitions);
            for (std::uint32_t set : definitions) {
                // try_emplace keeps the first number: a set named by the 3rd and the 7th
                // relationship stays at 3.
                scan.first_ordinal.try_emplace(set, ordinal);
                auto& carriers = scan.elements[set];
                for (std::uint32_t object : related)
                    if (related_pairs.insert(type_position_key(set, object)).second)
                        carriers.push_back(object);
            }
        } else {
            auto [it, fresh] = type_keywords.try_emplace(keyword, false);
            if (fresh) it->second = is_type_object(keyword);
            if (!it->second) continue;
            const auto entity = decoder.decode_at_uncached(record->start, record->end);
            // HasPropertySets is attribute 5, so a record with fewer than six attributes has none.
            if (!entity || entity->attribute_count() <= 5) continue;
            const auto* list = entity->get(5)->get_if<AV::List>();
            if (!list) continue;
            TypeObject type{record->id, {}};
            for (const AV& item : *list) {
                const auto* ref = item.get_if<AV::EntityRef>();
                // Repeats go while the listing order stays: 12, 15, 12 becomes 12, 15.
                // attach_type_sets derives the positions from this order.
                if (ref && std::find(type.property_sets.begin(), type.property_sets.end(),
                                     ref->id) == type.property_sets.end())
                    type.property_sets.push_back(ref->id);
            }
            if (!type.property_sets.empty()) scan.types.push_back(std::move(type));
        }
    }
    return scan;
}

std::string display_text(const JsVal& value) {
    if (value.is_null()) return {};
    if (const bool* b = value.as_bool()) return *b ? "true" : "false";
    return js_string(value);
}

// Gives nullopt only when the set record itself does not decode. A set without a member list still
// comes back, with no entries, and takes its place in the index; members that do not decode or
// have no name are skipped one by one.
std::optional<DecodedSet> decode_set(const native_model::NativeModel& model, EntityDecoder& decoder,
                                     const Candidate& candidate) {
    const auto set = decode_js(model, decoder, candidate.id);
    if (!set) return std::nullopt;
    DecodedSet out;
    if (const std::string* name = attribute(set->attributes, 2).as_string()) out.name = *name;
    if (const std::string* gid = attribute(set->attributes, 0).as_string()) out.global_id = *gid;
    // Quantities is attribute 5 of an element quantity, HasProperties attribute 4 of a property
    // set.
    const JsList* items = attribute(set->attributes, candidate.is_quantity ? 5 : 4).as_list();
    if (!items) return out;
    for (const JsVal& item : *items) {
        // decode_js presents a reference as a number, so an item that is not a number cannot lead
        // to a member.
        const double* ref = item.as_number();
        if (!ref) continue;
        const auto entity = decode_js(model, decoder, id_of_number(*ref));
        if (!entity) continue;
        const std::string* name = attribute(entity->attributes, 0).as_string();
        if (!name || name->empty()) continue;
        if (candidate.is_quantity) {
            // A complex quantity has no number at attribute 3, so without this skip it would be
            // indexed with the value 0.
            if (entity->keyword == "IFCPHYSICALCOMPLEXQUANTITY") continue;
            // A simple quantity without a number keeps its row with the value 0, while an infinite
            // or NaN value drops the member.
            const double* number = attribute(entity->attributes, 3).as_number();
            const double v = number ? *number : 0.0;
            if (!std::isfinite(v)) continue;
            out.entries.push_back({*name, js_number(v), JsVal::number(v), v});
        } else {
            JsVal value = entity->keyword == "IFCCOMPLEXPROPERTY"
                              ? complex_value(model, decoder, entity->attributes, 0)
                              : parse_property_value(entity->keyword, entity->attributes);
            // The text has to be made before the value is moved into the entry.
            std::string text = display_text(value);
            out.entries.push_back({*name, std::move(text), std::move(value), std::nullopt});
        }
    }
    return out;
}

// Each work unit decodes a contiguous run of candidates with a decoder of its own; results are
// written by candidate index, so their order is the candidates'.
std::vector<std::optional<DecodedSet>> decode_sets(const native_model::NativeModel& model,
                                                   const std::vector<Candidate>& candidates) {
    // Sized before the units start: each one writes only the elements of its own run, so no lock
    // is needed.
    std::vector<std::optional<DecodedSet>> results(candidates.size());
    if (candidates.empty()) return results;
    // At most four units per thread, and no more than there are candidates, so that no unit is
    // empty: 8 threads and 10 candidates give 10 units of one set each.
    const std::size_t units = std::min(
        candidates.size(), std::max<std::size_t>(1, core::worker_pool::thread_count() * 4));
    core::worker_pool::for_each_index(units, [&](std::size_t unit) {
        // One unit's end is the next unit's begin, so the runs cover each index once: 10
        // candidates in 4 units give 0 to 2, 2 to 5, 5 to 7 and 7 to 10, the end excluded.
        const std::size_t begin = candidates.size() * unit / units;
        const std::size_t end = candidates.size() * (unit + 1) / units;
        // When the model offers no decoder, the unit makes a plain one over the same bytes.
        std::optional<EntityDecoder> decoder = model.decoder();
        if (!decoder) decoder.emplace(model.bytes());
        for (std::size_t i = begin; i < end; ++i)
            results[i] = decode_set(model, *decoder, candidates[i]);
    });
    return results;
}

// A type object lists each of its HasPropertySets with its position; a set that a relationship
// also attaches to the type, and that repeats (same name and GlobalId) one of those or an earlier
// related set, stops listing the type.
void attach_type_sets(QueryIndex& index, const std::vector<std::string>& keys,
                      const std::vector<TypeObject>& types,
                      const std::unordered_map<std::uint32_t, std::uint32_t>& first_ordinal) {
    std::unordered_map<std::uint32_t, std::uint32_t> set_by_id;
    // Sets without members take no part in the search for repeats: they neither claim a key nor
    // get detached.
    std::vector<bool> has_members(index.sets.size(), false);
    for (std::uint32_t i = 0; i < index.sets.size(); ++i)
        set_by_id.try_emplace(index.sets[i].id, i);
    for (const Member& m : index.members) has_members[m.set] = true;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> related; // by type id
    for (const TypeObject& t : types) related.try_emplace(t.id);

    // Runs before the loop over the types adds their own sets to the carriers, so these lists hold
    // only what relationships attached.
    for (std::uint32_t i = 0; i < index.sets.size(); ++i) {
        if (index.sets[i].is_quantity) continue;
        for (std::uint32_t element : index.sets[i].elements)
            if (auto it = related.find(element); it != related.end()) it->second.push_back(i);
    }

    // The key of a set with neither name nor GlobalId. Such sets are not taken for repeats of each
    // other.
    const std::string lone_nul(1, '\0');
    for (const TypeObject& type : types) {
        // Counts only listed sets that are indexed and are not quantities: if 7 is missing from
        // the index, the list 7, 9, 12 puts 9 at position 0 and 12 at position 1.
        std::uint32_t position = 0;
        std::unordered_set<std::string> own_keys;
        for (std::uint32_t s : type.property_sets) {
            const auto found = set_by_id.find(s);
            if (found == set_by_id.end()) continue;
            SetInfo& set = index.sets[found->second];
            if (set.is_quantity) continue;
            index.type_positions[type_position_key(s, type.id)] = position;
            // A relationship may have attached the set to this type already, and carriers must not
            // repeat.
            if (std::find(set.elements.begin(), set.elements.end(), type.id) == set.elements.end())
                set.elements.push_back(type.id);
            if (has_members[found->second]) own_keys.insert(keys[found->second]);
            ++position;
        }

        std::vector<std::uint32_t> sets = related[type.id];
        const auto ordinal_of = [&](std::uint32_t set_index) {
            const auto it = first_ordinal.find(index.sets[set_index].id);
            return it == first_ordinal.end() ? NO_ORDINAL : it->second;
        };
        // Of two related sets with equal keys, the one whose relationship came first keeps the
        // type. The stable sort leaves sets named by the same relationship in file order.
        std::stable_sort(sets.begin(), sets.end(), [&](std::uint32_t a, std::uint32_t b) {
            return ordinal_of(a) < ordinal_of(b);
        });
        std::unordered_set<std::string> seen;
        std::vector<std::uint32_t> detach;
        for (std::uint32_t i : sets) {
            const auto& own = type.property_sets;
            // A set the type lists itself stays attached, whatever its key.
            if (std::find(own.begin(), own.end(), index.sets[i].id) != own.end()) continue;
            if (!has_members[i] || keys[i] == lone_nul) continue;
            if (own_keys.contains(keys[i]) || !seen.insert(keys[i]).second) detach.push_back(i);
        }
        // Only the link to this type goes; the set and its members remain for its other carriers.
        for (std::uint32_t i : detach) std::erase(index.sets[i].elements, type.id);
    }
}

} // namespace

// Decoded results share their index with the candidates, while sets are numbered without gaps: if
// candidate 1 of 0, 1 and 2 does not decode, candidate 2 becomes set 1. Members must carry that
// set number, not the candidate's.
QueryIndex build_index(const native_model::NativeModel& model) {
    Scan scan = scan_records(model.bytes());
    auto decoded = decode_sets(model, scan.candidates);

    QueryIndex index;
    std::vector<std::string> keys; // name, NUL, GlobalId; by set index
    for (std::size_t c = 0; c < decoded.size(); ++c) {
        if (!decoded[c]) continue;
        DecodedSet& set = *decoded[c];
        const auto set_index = static_cast<std::uint32_t>(index.sets.size());
        // Must run before the name is moved into the SetInfo. The NUL keeps the two parts apart,
        // so that "ab" with "c" differs from "a" with "bc".
        keys.push_back(set.name + '\0' + set.global_id);
        std::vector<std::uint32_t> elements;
        if (auto it = scan.elements.find(scan.candidates[c].id); it != scan.elements.end())
            elements = std::move(it->second);
        index.sets.push_back({std::move(set.name), std::move(elements), scan.candidates[c].id,
                              scan.candidates[c].is_quantity});
        for (Entry& e : set.entries) {
            // Records the index the member is about to receive, and lowers the name before the
            // push below moves it away.
            index.by_name[unicode_lower(e.name)].push_back(
                static_cast<std::uint32_t>(index.members.size()));
            index.members.push_back(
                {e.quantity, std::move(e.name), std::move(e.text), std::move(e.value), set_index});
        }
    }
    if (!scan.types.empty()) attach_type_sets(index, keys, scan.types, scan.first_ordinal);
    return index;
}

namespace {

// Shared by all callers that want the same model's index: one builds while the others wait on the
// flag. Their shared pointers keep the cell alive even if its slot is dropped during the build.
struct Cell {
    std::once_flag once;
    std::shared_ptr<const QueryIndex> index;
};

// The weak pointer does not keep the model open; it only shows when the model is gone. The
// identity tells a reopened model from the earlier one under the same path.
struct Slot {
    std::uint64_t identity = 0;
    std::weak_ptr<const native_model::NativeModel> model;
    std::shared_ptr<Cell> cell;
};

// The mutex guards the slots only; the index inside a cell is published by the cell's once flag.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, Slot> slots;
};

Registry g_indexes;
std::once_flag g_listener_installed;

// The open-model registry tells the index when a path's last acquisition is released. Installed
// on the first request, outside every lock of ours: the registry takes its own lock for it.
Registry& indexes() {
    std::call_once(g_listener_installed, install_close_listener);
    return g_indexes;
}

} // namespace

std::shared_ptr<const QueryIndex>
index_for(const std::string& path, const std::shared_ptr<const native_model::NativeModel>& model) {
    Registry& registry = indexes();
    std::shared_ptr<Cell> cell;
    std::vector<std::shared_ptr<Cell>> dropped; // released after the lock
    {
        std::lock_guard lock(registry.mutex);
        // Indexes of models nobody holds any more (closed, their late builds finished) go.
        for (auto it = registry.slots.begin(); it != registry.slots.end();) {
            if (it->second.model.expired()) {
                dropped.push_back(std::move(it->second.cell));
                it = registry.slots.erase(it);
            } else {
                ++it;
            }
        }
        Slot& slot = registry.slots[path];
        // An empty cell means operator[] has just created the slot. A different identity means the
        // path now belongs to another model, whose rows must not come from the old index.
        if (!slot.cell || slot.identity != model->identity()) {
            dropped.push_back(std::move(slot.cell));
            slot = {model->identity(), model, std::make_shared<Cell>()};
        }
        cell = slot.cell;
    }
    dropped.clear();
    // Built without the registry lock, so a long build does not hold up requests for other paths.
    // If the build throws, the flag stays unset and the next caller tries again.
    std::call_once(cell->once,
                   [&] { cell->index = std::make_shared<const QueryIndex>(build_index(*model)); });
    return cell->index;
}

void install_close_listener() {
    native_model::set_close_listener([](const std::string& path) { forget(path); });
}

// Uses g_indexes directly, because indexes() may install the listener and so need the open-model
// registry's lock, which is held during this call. The dropped cell is declared before the guard,
// since locals are destroyed in reverse order.
void forget(const std::string& path) {
    std::shared_ptr<Cell> dropped; // an index is freed after the lock
    std::lock_guard lock(g_indexes.mutex);
    if (auto it = g_indexes.slots.find(path); it != g_indexes.slots.end()) {
        dropped = std::move(it->second.cell);
        g_indexes.slots.erase(it);
    }
}

// Looks at the slot alone, so the answer is also true while the index is still being built.
bool has_index(const std::string& path) {
    std::lock_guard lock(g_indexes.mutex);
    return g_indexes.slots.contains(path);
}

} // namespace quovix::native_query
