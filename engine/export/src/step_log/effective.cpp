/*
 * Merges an entity's source sets with the overlay's pending changes, using one walk for property
 * and quantity sets alike. The walk indexes the source names first, then goes through the source
 * sets in order applying deletions, changes and appended members, and finally adds new sets whose
 * names no kept source set has. The two public functions supply what differs: where the members
 * live, how a change merges into a source member, and how a member is built from a change alone.
 */
#include "step_log/effective.hpp"

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tessik::exporter::step_log::effective {

namespace {

// The shared walk of both kinds: `Set` holds `Member`s under `members`, `Change` is the
// overlay's pending change of one member.
template <class Set, class Member, class Change, class Members, class Merge, class Fresh>
std::vector<Set>
effective_sets(std::uint32_t e, const std::vector<Set>& source, const std::set<SetKey>& deleted,
               const std::map<MemberKey, Change>& changes,
               const std::unordered_map<std::uint32_t, std::vector<NamePair>>& order,
               const std::unordered_map<std::uint32_t, std::vector<Set>>& fresh_sets,
               Members members, Merge merge, Fresh fresh) {
    // Source sets may share a name, so a change needs one owner. If sets 0 and 1 are both "A" and
    // both hold "x", a change or deletion of A.x applies to set 0, and set 1 keeps its own x.
    std::unordered_map<std::string, std::size_t> first_set;
    std::map<std::pair<std::string, std::string>, std::size_t> first_holder;
    std::set<std::pair<std::string, std::string>> held;
    for (std::size_t i = 0; i < source.size(); ++i) {
        first_set.try_emplace(source[i].name, i);
        for (const Member& m : members(source[i])) {
            first_holder.try_emplace({source[i].name, m.name}, i);
            held.insert({source[i].name, m.name});
        }
    }
    std::unordered_set<std::string> kept_names;
    std::vector<Set> out;
    const std::vector<NamePair>* appended = nullptr;
    if (auto it = order.find(e); it != order.end()) appended = &it->second;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const Set& p = source[i];
        if (deleted.contains({e, p.name})) continue;
        // Recorded before the members are looked at, so the name counts as kept even if the set
        // ends up empty, and a new set of that name is not added at the end. A deleted set skips
        // this, which lets a new set take its name.
        kept_names.insert(p.name);
        Set built = p;
        auto& list = members(built);
        list.clear();
        for (const Member& q : members(p)) {
            auto holder = first_holder.find({p.name, q.name});
            if (holder != first_holder.end() && holder->second == i) {
                if (auto c = changes.find({e, p.name, q.name}); c != changes.end()) {
                    if (c->second.deleted) continue;
                    list.push_back(merge(q, c->second));
                    continue;
                }
            }
            list.push_back(q);
        }
        // Members known only to the overlay go into the first set of that name, so they appear
        // once. Names held by a source set are skipped here because the loop above has already
        // dealt with them.
        if (appended && first_set[p.name] == i) {
            for (const auto& [set_name, name] : *appended) {
                if (set_name != p.name) continue;
                auto c = changes.find({e, set_name, name});
                if (c == changes.end() || c->second.deleted) continue;
                if (held.contains({set_name, name})) continue;
                bool present = false;
                for (const Member& m : list) present = present || m.name == name;
                if (present) continue;
                list.push_back(fresh(name, c->second));
            }
        }
        // A set left without members is not returned, and neither is one that was empty in the
        // source with nothing appended.
        if (!list.empty()) out.push_back(std::move(built));
    }
    if (auto it = fresh_sets.find(e); it != fresh_sets.end()) {
        for (const Set& s : it->second)
            if (!kept_names.contains(s.name)) out.push_back(s);
    }
    return out;
}

} // namespace

std::vector<PSet> psets_for(const Overlay& overlay, BaseSets& base, std::uint32_t entity) {
    return effective_sets<PSet, Prop>(
        entity, base.psets(entity), overlay.deleted_psets, overlay.props, overlay.prop_order,
        overlay.new_psets, [](auto& s) -> auto& { return s.properties; },
        [](const Prop& q, const PropMut& c) {
            Prop p;
            p.name = q.name;
            p.unit = c.unit ? c.unit : q.unit;
            // The source's unit reference belongs to its old unit, so it is carried over only when
            // the change names no unit.
            if (!c.unit) p.unit_ref = q.unit_ref;
            p.ifc_type = q.ifc_type;
            p.value = c.value;
            p.value_type = c.kind ? *c.kind : q.value_type;
            return p;
        },
        [](const std::string& name, const PropMut& c) {
            Prop p;
            p.name = name;
            p.unit = c.unit;
            p.value = c.value;
            p.value_type = c.kind.value_or(0);
            return p;
        });
}

std::vector<QSet> qsets_for(const Overlay& overlay, BaseSets& base, std::uint32_t entity) {
    return effective_sets<QSet, Quantity>(
        entity, base.qsets(entity), overlay.deleted_qsets, overlay.quants, overlay.quant_order,
        overlay.new_qsets, [](auto& s) -> auto& { return s.quantities; },
        [](const Quantity& q, const QuantMut& c) {
            Quantity out;
            out.name = q.name;
            out.value = c.value.value_or(q.value);
            out.quantity_type = c.kind ? *c.kind : q.quantity_type;
            // A unit reference suits one kind of quantity, so it survives only if the kind stays
            // the same.
            if (!c.kind || *c.kind == q.quantity_type) out.unit_ref = q.unit_ref;
            return out;
        },
        [](const std::string& name, const QuantMut& c) {
            Quantity out;
            out.name = name;
            // A quantity that exists only as a change falls back to 0.0 without a value and to a
            // count without a kind.
            out.value = c.value.value_or(0.0);
            out.quantity_type = c.kind.value_or(kCount);
            return out;
        });
}

} // namespace tessik::exporter::step_log::effective
