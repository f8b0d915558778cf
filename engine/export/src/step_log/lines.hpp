// A record line's argument texts, exactly as written, and the replacement of one of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessik::exporter::step_log::lines {

// The type name (ASCII upper case) and every top-level argument text with its blanks and
// comments; nothing when the line has no readable frame or its arguments do not split.
std::optional<std::pair<std::string, std::vector<std::string>>> read_slots(std::string_view line);

// The line with argument `index` replaced by `text`; every other byte as it was.
std::optional<std::string> replace_argument(std::string_view line, std::size_t index,
                                            std::string_view text);

} // namespace tessik::exporter::step_log::lines
