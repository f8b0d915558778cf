/*
 * Builds the map from host ids to opening ids out of relation records, then hands each host's
 * openings down to its parts at any depth. Void records are read first, aggregates are folded into
 * a parent-to-parts map, and the lists are sorted last. A record that fails to decode or is too
 * short is skipped, so one bad relation does not lose the others.
 */
#include "tessik/geometry/void_index.hpp"

#include <algorithm>

namespace tessik::geometry {

namespace {

core::Result<core::DecodedEntity> read(const void_rels::RelationSpan& span,
                                       core::EntityDecoder& decoder) {
    return decoder.decode_at_with_id(span.id, span.start, span.end);
}

// The count is tested before `get` is dereferenced; an attribute that is not a reference gives
// none, just as a missing one does.
std::optional<std::uint32_t> ref_at(const core::DecodedEntity& entity, std::size_t i) {
    if (entity.attribute_count() <= i) return std::nullopt;
    if (const auto* ref = entity.get(i)->get_if<core::AttributeValue::EntityRef>()) return ref->id;
    return std::nullopt;
}

} // namespace

namespace void_rels {

VoidIndex resolve_void_index(std::span<const RelationSpan> voids,
                             std::span<const RelationSpan> aggregates,
                             core::EntityDecoder& decoder) {
    VoidIndex index;
    for (const RelationSpan& span : voids) {
        auto record = read(span, decoder);
        if (!record || record->attribute_count() < 6) continue;
        const auto host = ref_at(*record, 4), opening = ref_at(*record, 5);
        // Duplicates are kept here: two records naming the same pair list the opening twice.
        if (host && opening) index[*host].push_back(*opening);
    }
    // Without a host that has openings there is nothing to hand down, so the aggregates are not
    // even decoded.
    if (!aggregates.empty() && !index.empty())
        void_index::propagate_voids_via_aggregates(index, fold_aggregate_rels(aggregates, decoder));
    // Sorting comes after propagation, which appends in the order of its walk.
    for (auto& [host, openings] : index) std::sort(openings.begin(), openings.end());
    return index;
}

AggregateMap fold_aggregate_rels(std::span<const RelationSpan> aggregates,
                                 core::EntityDecoder& decoder) {
    AggregateMap map;
    for (const RelationSpan& span : aggregates) {
        auto record = read(span, decoder);
        if (!record || record->attribute_count() < 5) continue;
        const auto parent = ref_at(*record, 4);
        if (!parent) continue;
        const core::AttributeValue* parts = record->get(5);
        if (parts == nullptr) continue;
        // An empty list still makes the parent known.
        if (const auto* list = parts->get_if<core::AttributeValue::List>(); list && list->empty()) {
            map[*parent];
            continue;
        }
        if (const auto refs = record->get_refs(5)) {
            // Several records with one parent add up to a single list.
            auto& target = map[*parent];
            target.insert(target.end(), refs->begin(), refs->end());
        }
    }
    return map;
}

} // namespace void_rels

namespace void_index {

// Walks down from each host with an explicit stack. If host 1 has opening 7 and the parts run 1 to
// 2 to 3, both 2 and 3 receive 7.
void propagate_voids_via_aggregates(VoidIndex& index, const void_rels::AggregateMap& aggregates) {
    if (index.empty() || aggregates.empty()) return;
    // The hosts are copied out because `index[p]` below adds keys, which must not happen while the
    // map is being iterated. Parts that gain their first openings here do not become starting
    // points.
    std::vector<std::uint32_t> hosts;
    hosts.reserve(index.size());
    for (const auto& [host, openings] : index) hosts.push_back(host);
    core::IdSet visited;
    std::vector<std::uint32_t> stack;
    for (const std::uint32_t h : hosts) {
        const auto parts = aggregates.find(h);
        if (parts == aggregates.end()) continue;
        // A copy, since inserting new parts into `index` may move its entries.
        const std::vector<std::uint32_t> openings = index[h];
        if (openings.empty()) continue;
        visited.clear();
        // Marking the host itself keeps it from receiving its own list again and ends the walk
        // when the aggregates form a cycle.
        visited.insert(h);
        stack.assign(parts->second.begin(), parts->second.end());
        while (!stack.empty()) {
            const std::uint32_t p = stack.back();
            stack.pop_back();
            // A part reachable by two paths can be on the stack twice; only its first visit
            // counts.
            if (!visited.insert(p).second) continue;
            auto& list = index[p];
            for (const std::uint32_t o : openings)
                if (std::find(list.begin(), list.end(), o) == list.end()) list.push_back(o);
            if (const auto below = aggregates.find(p); below != aggregates.end())
                for (const std::uint32_t q : below->second)
                    if (!visited.contains(q)) stack.push_back(q);
        }
    }
}

} // namespace void_index
} // namespace tessik::geometry
