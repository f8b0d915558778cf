// Planning away the spatial containers that would hold nothing in the merged file.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "merged/spatial.hpp"
#include "merged/units.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/export/merged.hpp"

namespace tessik::exporter::merged::empty {

struct DropPlan {
    std::vector<core::IdSet> dropped_ids; // per planned model, source ids
    std::size_t dropped_count = 0;        // distinct containers of the merged file
};

bool is_container_type(std::string_view type);

// Absent when `drop_empty_containers` is off.
std::optional<DropPlan> plan_drops(const std::vector<MergedModel>& models,
                                   const MergedOptions& options,
                                   const spatial::SpatialLookup& first_spatial,
                                   const std::vector<units::ModelUnitMode>& modes);

} // namespace tessik::exporter::merged::empty
