// What the merge needs to know about one model before copying it: its record index, the set of
// records it writes, and its plan (records replaced by earlier ones, renumbering, new GlobalIds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "merged/guid.hpp"
#include "merged/spatial.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::exporter::merged::plan {

struct ModelIndex {
    std::vector<std::uint32_t> order;      // file order, each id at its last record
    std::vector<std::uint32_t> duplicates; // one entry per repeated record
    core::IdMap<std::pair<std::size_t, std::size_t>> spans;
    core::IdMap<std::string> types; // upper-case
    std::vector<std::uint32_t> projects;
    // IFCUNITASSIGNMENT, IFCGEOMETRICREPRESENTATIONCONTEXT, IFCGEOMETRICREPRESENTATIONSUBCONTEXT
    std::unordered_map<std::string, std::uint32_t> first_of_type;
    std::size_t site_count = 0;
    std::size_t building_count = 0;
    std::string_view bytes;

    static ModelIndex build(std::string_view bytes);
    std::optional<std::string_view> line_bytes(std::uint32_t id) const;
    std::optional<std::string_view> type_of(std::uint32_t id) const;
};

inline constexpr const char* SHARED_CONTEXT_TYPES[] = {"IFCUNITASSIGNMENT",
                                                       "IFCGEOMETRICREPRESENTATIONCONTEXT",
                                                       "IFCGEOMETRICREPRESENTATIONSUBCONTEXT"};

// No list: every record, plus the highest reference so the next model starts above it.
core::IdSet resolve_included(const ModelIndex& index,
                             const std::optional<std::vector<std::uint32_t>>& list,
                             std::size_t* refused);

struct WrittenGuid {
    std::uint32_t merged_id = 0;
    double scale = 1.0;
};
using WrittenGuids = std::unordered_map<std::string, WrittenGuid>;

struct PlanContext {
    std::string_view label;
    std::optional<std::uint32_t> project;
    const std::unordered_map<std::string, std::uint32_t>* shared_context = nullptr;
    const spatial::SpatialLookup* spatial = nullptr;
    const WrittenGuids* written_guids = nullptr;
    const guid::GuidSet* used_guids = nullptr;
    guid::GuidMinter* minter = nullptr;
    double reference_scale = 1.0;
    std::uint8_t merge_sites = 2, merge_buildings = 2, merge_storeys = 2;
};

struct ModelPlan {
    core::IdMap<std::uint32_t> remap;
    core::IdSet skip;
    core::IdMap<std::string> guid_rewrites;
    core::IdMap<std::string> global_ids;
};

ModelPlan build_plan(const ModelIndex& index, bool first, bool shares_unit,
                     const PlanContext& context);

void unify_spatial(const spatial::SpatialLookup& spatial, const ModelIndex& index,
                   core::IdMap<std::uint32_t>& remap, core::IdSet& skip, std::uint8_t site_mode,
                   std::uint8_t building_mode, double scale, std::uint8_t storey_mode);

// Record bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A type name that stands for a relationship.
inline bool is_relationship_type(std::string_view upper) {
    return upper.size() >= 6 && upper.starts_with("IFCREL");
}

} // namespace tessik::exporter::merged::plan
