// Host express id -> express ids of the openings that void it. An aggregate's openings are
// propagated to every part beneath it, however deeply nested, since the parts carry the geometry
// that gets cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::geometry {

// Openings of each host, ascending; a direct duplicate relation stays in the list.
using VoidIndex = core::IdMap<std::vector<std::uint32_t>>;

namespace void_rels {

// One relation record of the file: its start offset, express id and end offset.
struct RelationSpan {
    std::size_t start = 0;
    std::uint32_t id = 0;
    std::size_t end = 0;
};

// Parent express id to its parts, in relation and list order.
using AggregateMap = core::IdMap<std::vector<std::uint32_t>>;

// From the IfcRelVoidsElement and IfcRelAggregates records; unreadable records are skipped.
VoidIndex resolve_void_index(std::span<const RelationSpan> voids,
                             std::span<const RelationSpan> aggregates,
                             core::EntityDecoder& decoder);
AggregateMap fold_aggregate_rels(std::span<const RelationSpan> aggregates,
                                 core::EntityDecoder& decoder);

} // namespace void_rels

namespace void_index {

// Hands each aggregate host's openings down to every transitive part, once each.
void propagate_voids_via_aggregates(VoidIndex& index, const void_rels::AggregateMap& aggregates);

} // namespace void_index
} // namespace tessik::geometry
