// Which openings void which host: host express id to the express ids of its openings.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tessik::geometry {

using VoidIndex = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

} // namespace tessik::geometry
