/*
 * Collects which objects leave a shared set and which type objects drop one, then turns that into
 * withheld ids and rewritten relationships on the pass. settle must run after the last departure
 * is recorded, because whether a set stays depends on who is left. The per-line detach later looks
 * up what settle stored in rewritten_relationships. Withholding takes a set's members along, so
 * retain_reused_source_members has to follow it to bring back records that new sets still point
 * to.
 */
#include "step_log/cow.hpp"

#include "step_log/collect.hpp"
#include "step_log/extract.hpp"
#include "step_log/pass.hpp"
#include "step_log/readers.hpp"
#include "step_log/refilter.hpp"

namespace tessik::exporter::step_log::cow {

// Objects leaving the same relationship gather in one entry, so settle weighs them together; the
// set id from the first call stands.
void SharedSetDetachments::detach(std::uint32_t relationship, std::uint32_t set,
                                  std::uint32_t object) {
    for (auto& d : detachments) {
        if (d.relationship == relationship) {
            d.objects.insert(object);
            return;
        }
    }
    detachments.push_back({relationship, set, {object}});
}

void SharedSetDetachments::withhold_type_owned(std::uint32_t set, std::uint32_t type_object) {
    for (auto& t : type_owned) {
        if (t.set == set) {
            t.types.insert(type_object);
            return;
        }
    }
    type_owned.push_back({set, {type_object}});
}

void SharedSetDetachments::settle(Pass& pass, const RelationshipMap& relationships,
                                  const ObjectIndex& objects) && {
    std::unordered_set<std::uint32_t> handled;
    std::unordered_set<std::uint32_t> still_shared;
    for (auto& d : detachments) {
        handled.insert(d.relationship);
        // True when an object remains that neither detached nor is omitted. With related objects
        // 10, 11 and 12 and only 10 detached, 11 keeps the relationship alive; if 11 and 12 are
        // omitted, the relationship and its set are withheld.
        bool someone_left = false;
        if (auto it = relationships.find(d.relationship); it != relationships.end()) {
            for (std::uint32_t o : it->second)
                if (!d.objects.contains(o) && !pass.is_omitted(o)) someone_left = true;
        }
        if (someone_left) {
            pass.rewritten_relationships[d.relationship] = d.objects;
            still_shared.insert(d.set);
        } else {
            pass.withheld.insert(d.relationship);
            withhold(pass, d.set);
        }
    }
    if (type_owned.empty()) return;
    auto owned_entry = [&](std::uint32_t set) -> const TypeOwned* {
        for (const auto& t : type_owned)
            if (t.set == set) return &t;
        return nullptr;
    };
    for (const auto& [object, pairs] : objects) {
        if (pass.is_deleted(object)) continue;
        for (const auto& [r, p] : pairs) {
            // Relationships from the loop above are already judged. Another one keeps a type-owned
            // set in use if an undeleted object is named by it and it is not itself withheld.
            if (!handled.contains(r) && owned_entry(p) && !pass.withheld.contains(r))
                still_shared.insert(p);
        }
    }
    auto visit = [&](std::uint32_t id) {
        if (pass.is_deleted(id)) return;
        auto type = pass.type_of(id);
        if (!type || !collect::is_type_class(*type)) return;
        for (std::uint32_t p : collect::type_owned_ids(pass, id)) {
            const TypeOwned* t = owned_entry(p);
            // A type object that still lists the set without having dropped it counts as a user.
            if (t && !t->types.contains(id)) still_shared.insert(p);
        }
    };
    for (std::uint32_t id : pass.source.ids()) visit(id);
    for (const auto& e : pass.overlay.new_entities) visit(e.express_id);
    for (const auto& t : type_owned)
        if (!still_shared.contains(t.set)) withhold(pass, t.set);
}

void ReuseByName::offer(const Pass& pass, const std::unordered_set<std::string>& effective_names,
                        std::uint32_t entity, const std::string& set_name,
                        std::uint32_t source_set) {
    if (!effective_names.contains(set_name)) return;
    if (auto it = claimed.find(set_name); it != claimed.end()) {
        // Two source sets under one name leave no single source for the members, so reuse is
        // emptied. claimed keeps the first id, which stops later offers from filling the entry
        // again.
        if (it->second != source_set) by_set[set_name] = {};
        return;
    }
    claimed.emplace(set_name, source_set);
    std::map<std::string, std::uint32_t> members;
    if (auto line = pass.source.line(source_set)) {
        for (std::uint32_t p : readers::property_ids_in_set(line->view())) {
            auto prop_line = pass.source.line(p);
            if (!prop_line) continue;
            auto entity_record = extract::extract_entity(prop_line->view());
            if (!entity_record || entity_record->args.empty()) continue;
            const std::string* name = entity_record->args[0].as_string();
            if (!name || members.contains(*name)) continue;
            // An edited or deleted property has an entry in props, so its source record cannot
            // stand for the new state.
            if (pass.overlay.props.contains({entity, set_name, *name})) continue;
            members.emplace(*name, p);
        }
    }
    by_set[set_name] = std::move(members);
}

void withhold(Pass& pass, std::uint32_t set) {
    pass.withheld.insert(set);
    if (auto line = pass.source.line(set))
        for (std::uint32_t id : readers::property_ids_in_set(line->view()))
            pass.withheld.insert(id);
}

std::optional<std::string> detach(const Pass& pass, std::uint32_t id, std::string line) {
    auto it = pass.rewritten_relationships.find(id);
    if (it == pass.rewritten_relationships.end()) return line;
    return refilter::detach_related_objects(line, it->second);
}

void retain_reused_source_members(Pass& pass, const std::vector<const ReuseMap*>& reuse) {
    for (const ReuseMap* map : reuse)
        for (const auto& [set, members] : *map)
            for (const auto& [name, id] : members) pass.withheld.erase(id);
}

} // namespace tessik::exporter::step_log::cow
