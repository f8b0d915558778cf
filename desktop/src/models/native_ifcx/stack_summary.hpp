// A composed IFCX layer stack as the open queue and the metadata command need it: the express
// ids of its entities and its metadata object. Each open is recorded ("native_ifcx::open_layers",
// the path followed by " LAYER-ID" per layer) in base's call record.
#pragma once

#include "state/panel_state/hub.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quovix::native_ifcx {

struct StackSummary {
    std::vector<std::uint32_t> entity_ids;
    panel_state::Json metadata = panel_state::Json::object();
    // The highest express id of its entities; 0 without any.
    std::uint32_t max_express_id() const;
};

// Composes the layer stack rooted at `path` with open_layers, unless a test answers.
std::expected<std::shared_ptr<const StackSummary>, std::string>
open_document(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers);

namespace testing {
// What open_document answers instead of the composer; an empty answer restores it.
using OpenLayersAnswer =
    std::function<std::expected<std::shared_ptr<const StackSummary>, std::string>(
        const std::string& path, const std::vector<panel_state::IfcxLayer>& layers)>;
void set_open_layers_answer(OpenLayersAnswer answer);
} // namespace testing

} // namespace quovix::native_ifcx
