// The entity store's relationship scan: a single pass over a file's records yielding the
// relationship graph as edge groups, the project id, and five maps from each element to the
// records holding its properties, quantities, classifications, materials and documents.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessik::core::schema_gen {
class AttributeValue;
}

namespace quovix::native_store {

// (relating entity, relationship kind code, IFCREL record id).
struct EdgeKey {
    std::uint32_t from = 0;
    std::uint8_t kind = 0;
    std::uint32_t relationship = 0;
    bool operator==(const EdgeKey&) const = default;
    auto operator<=>(const EdgeKey&) const = default;
};

struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& k) const noexcept {
        std::uint64_t h = (std::uint64_t{k.from} << 32) ^ k.relationship;
        h ^= std::uint64_t{k.kind} << 56;
        h *= 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

using IdLists = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;
using EdgeMap = std::unordered_map<EdgeKey, std::vector<std::uint32_t>, EdgeKeyHash>;

// The element → records maps, with their kind codes 1 to 5 in the store.
struct OnDemandMaps {
    IdLists properties;      // 1: property sets
    IdLists quantities;      // 2: element quantities
    IdLists classifications; // 3: classification references
    IdLists materials;       // 4: materials, repeats kept, in relationship-id order
    IdLists documents;       // 5: document references
};

struct Relationships {
    EdgeMap edges;
    OnDemandMaps maps;
    std::uint32_t project_id = 0; // the first IFCPROJECT in file order; 0 without one
};

// The scan over a whole file's bytes.
Relationships relationship_edges(std::string_view bytes);

// An entity reference's id; a list's reference items in order (other items, and nested lists,
// passed over); nothing for any other value.
std::vector<std::uint32_t> refs(const tessik::core::schema_gen::AttributeValue& value);

// Appends `value` to the list of `key` (created when absent) unless it is there already.
void push_unique(IdLists& map, std::uint32_t key, std::uint32_t value);

} // namespace quovix::native_store
