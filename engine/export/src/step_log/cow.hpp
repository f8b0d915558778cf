// Shared property sets are copied, not edited: the entity that changes one is taken out of the
// set's relationship (or its type object drops the set), the others keep it, and it is left out
// once no one uses it. The new set reuses the source's unchanged property records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessik::exporter::step_log {

class Pass;

namespace cow {

// Relationship id -> its related objects, in the order written.
using RelationshipMap = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;
// Object id -> the (relationship, relating definition) pairs naming it, in the order found.
using ObjectIndex =
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>>;
// Set name -> property name -> source property record id.
using ReuseMap = std::map<std::string, std::map<std::string, std::uint32_t>>;

struct Detachment {
    std::uint32_t relationship = 0;
    std::uint32_t set = 0;
    std::unordered_set<std::uint32_t> objects;
};
struct TypeOwned {
    std::uint32_t set = 0;
    std::unordered_set<std::uint32_t> types;
};

struct SharedSetDetachments {
    std::vector<Detachment> detachments;
    std::vector<TypeOwned> type_owned;

    void detach(std::uint32_t relationship, std::uint32_t set, std::uint32_t object);
    void withhold_type_owned(std::uint32_t set, std::uint32_t type_object);
    void settle(Pass& pass, const RelationshipMap& relationships, const ObjectIndex& objects) &&;
};

struct ReuseByName {
    ReuseMap by_set;
    std::map<std::string, std::uint32_t> claimed;

    void offer(const Pass& pass, const std::unordered_set<std::string>& effective_names,
               std::uint32_t entity, const std::string& set_name, std::uint32_t source_set);
};

// The set and its members leave the output (members another written set lists come back).
void withhold(Pass& pass, std::uint32_t set);
// The line without the objects its relationship gives up; nothing when it cannot stay.
std::optional<std::string> detach(const Pass& pass, std::uint32_t id, std::string line);
void retain_reused_source_members(Pass& pass, const std::vector<const ReuseMap*>& reuse);

} // namespace cow
} // namespace tessik::exporter::step_log
