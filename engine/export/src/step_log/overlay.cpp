// Property edits in the overlay, and the pending-change and new-set bookkeeping they share
// with the quantity edits.
#include "step_log/overlay.hpp"

#include <algorithm>

namespace tessik::exporter::step_log {

namespace {

// Names are compared byte for byte, so "Pset_A" and "pset_a" are two different sets.
template <class Set>
bool has_set(const std::vector<Set>& sets, const std::string& s) {
    return std::any_of(sets.begin(), sets.end(), [&](const Set& x) { return x.name == s; });
}

// The search goes on past a matching set that lacks the property, because the source may attach
// two sets of the same name to one entity.
bool source_has_prop(const std::vector<PSet>& sets, const std::string& s, const std::string& n) {
    for (const auto& set : sets)
        if (set.name == s)
            for (const auto& p : set.properties)
                if (p.name == n) return true;
    return false;
}

// Removes a change from the map and from the entity's order list together. The setters add to
// both, so a pair stands in the order list exactly when its key is in the map. Erasing from only
// one would leave the order naming a change that no longer exists.
template <class Set, class Order, class Changes>
void drop_pending(Changes& changes, Order& order, std::uint32_t e, const std::string& s,
                  const std::string& n) {
    if (changes.erase(MemberKey{e, s, n}) == 0) return;
    auto it = order.find(e);
    if (it == order.end()) return;
    std::erase(it->second, NamePair{s, n});
    // An entity whose last change is dropped leaves the order map too, so no empty lists stay
    // behind.
    if (it->second.empty()) order.erase(it);
}

// Keeps set names unique within an entity. A set of the same name is replaced whole, with no
// merging of properties, and keeps its place in the list; a new name goes to the end.
template <class Set, class Map>
void put_set(Map& map, std::uint32_t e, Set set) {
    auto& list = map[e];
    for (auto& existing : list) {
        if (existing.name == set.name) {
            existing = std::move(set);
            return;
        }
    }
    list.push_back(std::move(set));
}

// Moves the set out to the caller and drops the entity's entry once its list is empty. Gives
// nothing when the entity or the name is unknown.
template <class Set, class Map>
std::optional<Set> take_set(Map& map, std::uint32_t e, const std::string& s) {
    auto it = map.find(e);
    if (it == map.end()) return std::nullopt;
    auto& list = it->second;
    auto found = std::find_if(list.begin(), list.end(), [&](const Set& x) { return x.name == s; });
    if (found == list.end()) return std::nullopt;
    Set out = std::move(*found);
    list.erase(found);
    if (list.empty()) map.erase(it);
    return out;
}

} // namespace

// Setting the same pair twice keeps its first place in the order while the later change wins. A
// pair that was dropped in between goes to the end.
void Overlay::set_prop(std::uint32_t e, const std::string& s, const std::string& n,
                       PropMut change) {
    ordered_insert(prop_order[e], NamePair{s, n});
    props.insert_or_assign(MemberKey{e, s, n}, std::move(change));
}

void Overlay::drop_prop(std::uint32_t e, const std::string& s, const std::string& n) {
    drop_pending<PSet>(props, prop_order, e, s, n);
}

void Overlay::set_quant(std::uint32_t e, const std::string& s, const std::string& n,
                        QuantMut change) {
    ordered_insert(quant_order[e], NamePair{s, n});
    quants.insert_or_assign(MemberKey{e, s, n}, std::move(change));
}

void Overlay::drop_quant(std::uint32_t e, const std::string& s, const std::string& n) {
    drop_pending<QSet>(quants, quant_order, e, s, n);
}

void Overlay::put_new_pset(std::uint32_t e, PSet set) {
    put_set(new_psets, e, std::move(set));
}
void Overlay::put_new_qset(std::uint32_t e, QSet set) {
    put_set(new_qsets, e, std::move(set));
}

std::optional<PSet> Overlay::remove_new_pset(std::uint32_t e, const std::string& s) {
    return take_set<PSet>(new_psets, e, s);
}
std::optional<QSet> Overlay::remove_new_qset(std::uint32_t e, const std::string& s) {
    return take_set<QSet>(new_qsets, e, s);
}

// Records the edit as a pending change in all cases. A set is built here only when neither the
// source nor the overlay has one called s; if only the source has it, the pending change alone
// carries the edit.
void Overlay::set_property(BaseSets& base, std::uint32_t e, const std::string& s,
                           const std::string& n, JsonValue value, std::uint8_t kind) {
    const auto source = base.psets(e);
    const bool in_source = has_set(source, s);
    PSet* overlay_set = nullptr;
    if (auto it = new_psets.find(e); it != new_psets.end())
        for (auto& set : it->second)
            if (set.name == s) overlay_set = &set;
    Prop p;
    p.name = n;
    // Copied, not moved, because the pending change below still needs the value.
    p.value = value;
    p.value_type = kind;
    if (overlay_set) {
        auto found = std::find_if(overlay_set->properties.begin(), overlay_set->properties.end(),
                                  [&](const Prop& x) { return x.name == n; });
        if (found != overlay_set->properties.end())
            *found = std::move(p);
        else
            overlay_set->properties.push_back(std::move(p));
    } else if (!in_source) {
        PSet set;
        set.name = s;
        set.properties.push_back(std::move(p));
        put_new_pset(e, std::move(set));
    }
    set_prop(e, s, n, PropMut{std::nullopt, std::move(value), kind, false});
    touch(e, s, false);
}

// Deletes by origin: a property the source holds needs a deletion mark, while one that only edits
// created just loses its pending change.
void Overlay::delete_property(BaseSets& base, std::uint32_t e, const std::string& s,
                              const std::string& n) {
    const auto source = base.psets(e);
    PSet* overlay_set = nullptr;
    if (auto it = new_psets.find(e); it != new_psets.end())
        for (auto& set : it->second)
            if (set.name == s) overlay_set = &set;
    // Points into the overlay set's own list, so it must not be read after the erase further down.
    const Prop* overlay_prop = nullptr;
    if (overlay_set)
        for (const auto& p : overlay_set->properties)
            if (p.name == n) {
                overlay_prop = &p;
                break;
            }
    // The current value comes from the newest layer that knows the property: a pending change,
    // then the overlay set, then the source. A property that is missing or already marked deleted
    // leaves this null.
    JsonValue current;
    if (auto it = props.find(MemberKey{e, s, n}); it != props.end()) {
        if (!it->second.deleted) current = it->second.value;
    } else if (overlay_prop) {
        current = overlay_prop->value;
    } else {
        bool found = false;
        for (const auto& set : source) {
            // With several source sets of this name, the first one that holds the property
            // decides.
            if (set.name != s || found) continue;
            for (const auto& p : set.properties)
                if (p.name == n) {
                    current = p.value;
                    found = true;
                    break;
                }
        }
    }
    // Nothing to delete, so neither a mark nor a touched entry is recorded.
    if (current.is_null() && !overlay_prop) return;
    if (source_has_prop(source, s, n))
        set_prop(e, s, n, PropMut::deletion());
    else
        drop_prop(e, s, n);
    if (overlay_set) {
        std::erase_if(overlay_set->properties, [&](const Prop& p) { return p.name == n; });
        // An overlay set does not outlive its last property. This call frees the set, so
        // overlay_set dangles afterwards.
        if (overlay_set->properties.empty()) remove_new_pset(e, s);
    }
    touch(e, s, false);
}

// Builds the set from the log's items and then queues one change for each property. Fields of an
// unusable type are skipped and keep their defaults; an item without a name is called "undefined".
void Overlay::create_property_set(std::uint32_t e, const std::string& s,
                                  const JsonValue::Array& items) {
    PSet set;
    set.name = s;
    for (const auto& item : items) {
        Prop p;
        const JsonValue* name = item.find("name");
        p.name = name ? json_to_js_string(*name) : "undefined";
        if (const JsonValue* v = item.find("value")) p.value = *v;
        if (const JsonValue* t = item.find("type"))
            if (auto x = json_number(*t)) p.value_type = kind_byte(*x);
        if (const JsonValue* u = item.find("unit"))
            if (const auto* text = u->as_string()) p.unit = *text;
        set.properties.push_back(std::move(p));
    }
    // A copy is needed because the set is moved into the overlay before its properties are queued.
    const std::vector<Prop> built = set.properties;
    put_new_pset(e, std::move(set));
    for (const auto& p : built)
        set_prop(e, s, p.name, PropMut{p.unit, p.value, p.value_type, false});
    touch(e, s, false);
}

// The order matters when both layers hold the same property: the overlay's changes are dropped
// first, then the source's properties are marked. The other way round, the drop would erase the
// fresh deletion marks.
void Overlay::delete_property_set(BaseSets& base, std::uint32_t e, const std::string& s) {
    if (auto removed = remove_new_pset(e, s))
        for (const auto& p : removed->properties) drop_prop(e, s, p.name);
    for (const auto& set : base.psets(e)) {
        if (set.name != s) continue;
        deleted_psets.insert(SetKey{e, s});
        for (const auto& p : set.properties) set_prop(e, s, p.name, PropMut::deletion());
    }
    touch(e, s, false);
}

} // namespace tessik::exporter::step_log
