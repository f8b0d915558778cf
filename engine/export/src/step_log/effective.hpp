// An entity's property and quantity sets as they are after the edits: the source's sets with
// deleted sets gone, changed members replaced, deleted members dropped, members only the log
// has appended, and the sets only edits made added. Computed afresh on every call.
#pragma once

#include <cstdint>
#include <vector>

#include "step_log/base.hpp"
#include "step_log/overlay.hpp"

namespace tessik::exporter::step_log::effective {

std::vector<PSet> psets_for(const Overlay& overlay, BaseSets& base, std::uint32_t entity);
std::vector<QSet> qsets_for(const Overlay& overlay, BaseSets& base, std::uint32_t entity);

} // namespace tessik::exporter::step_log::effective
