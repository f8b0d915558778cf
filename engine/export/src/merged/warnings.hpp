// The summary warnings of a merged export, added after the last model.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "tessik/export/merged.hpp"

namespace tessik::exporter::merged::warnings {

void push_merge_warnings(MergedStats& stats, std::size_t refused,
                         const std::set<std::string>& unrepresented_types,
                         const std::string& label);

} // namespace tessik::exporter::merged::warnings
