// Names outside the published schemas that the engine still accepts.
#pragma once

#include <array>
#include <string_view>

namespace tessik::core::compatibility {

// Stratum keywords that some exporters write although no schema release declares them; they
// count as geometry-bearing products.
inline constexpr std::array<std::string_view, 3> EXPORTER_STRATUM_ALIASES = {
    "IFCSOLIDSTRATUM", "IFCVOIDSTRATUM", "IFCWATERSTRATUM"};

// True exactly for the three aliases in upper case; callers upper-case first.
bool is_exporter_stratum_alias(std::string_view name) noexcept;

} // namespace tessik::core::compatibility
