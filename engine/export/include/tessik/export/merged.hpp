// Merged STEP export: several models written as one file with one spatial structure, unique ids
// and GlobalIds. It never fails: every problem becomes a warning or a count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::exporter::merged {

struct MergedModel {
    // Label in warnings; empty means the model's position in the list.
    std::string id;
    // Absent: the whole model; present: these records and what they reach (empty: nothing).
    std::optional<std::vector<std::uint32_t>> included;
    // The model's whole STEP file, borrowed for the call.
    std::string_view source;
};

struct MergedOptions {
    std::string description;
    std::string application;
    std::optional<std::string> schema;
    bool drop_empty_containers = false;
    // 0 federate, 1 normalize, 2 assume shared.
    std::uint8_t unit_reconciliation = 0;
    // 0 single, 1 by name, 2 by name then single.
    std::uint8_t merge_sites = 0;
    std::uint8_t merge_buildings = 0;
    // 0 by name, 1 by elevation, 2 by name then by elevation.
    std::uint8_t merge_storeys = 0;
};

struct MergedStats {
    std::vector<std::string> warnings;
    std::uint64_t model_count = 0;
    std::uint64_t written = 0;
    std::uint64_t federated_model_count = 0;
    std::uint64_t unmerged_model_count = 0;
    std::uint64_t dropped_container_count = 0;
    bool unit_rescale_required = false;
};

namespace units {
struct ModelUnitMode {
    double scale = 1.0; // metres per length unit as the merge uses it
    bool shares_unit = false;
    bool federated = false;
    bool rescale_requested = false;
    bool operator==(const ModelUnitMode&) const = default;
};
} // namespace units
using units::ModelUnitMode;

struct MergedExport {
    std::string output;
    MergedStats stats;
};

MergedExport export_merged_models(const std::vector<MergedModel>& models,
                                  const MergedOptions& options);

} // namespace tessik::exporter::merged
