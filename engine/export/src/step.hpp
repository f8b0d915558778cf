// The plain export's driver and its property-set grouping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessik/core/id_map.hpp"
#include "tessik/export/step.hpp"

namespace tessik::exporter::step {

struct PropertyGroup {
    std::uint32_t entity = 0;
    std::string pset;
    std::vector<std::pair<std::string, std::string>> properties; // (name, value)
    bool operator==(const PropertyGroup&) const = default;
};

struct PropertyGroups {
    std::vector<PropertyGroup> groups;
    std::uint64_t skipped = 0;
};

PropertyGroups group_property_mutations(const std::vector<PropMutation>& mutations,
                                        const core::IdSet& keep);

// Appends the whole file to `out`.
std::expected<StepDiagnostics, IoError> emit(std::string_view source, const StepOptions& options,
                                             std::string& out);

} // namespace tessik::exporter::step
