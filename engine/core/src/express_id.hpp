// Reading the express id that follows a '#'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessik::core::express_id {

struct ExpressIdPrefix {
    // Leading ASCII digits consumed; 0 when the view does not start with a digit.
    std::size_t digits = 0;
    // True when digits > 0 and the value is at most 4294967295.
    bool fits = false;
    // Meaningful only when `fits`.
    std::uint32_t value = 0;
};

// `bytes` starts just after the '#'. Counts every leading digit, however many there are.
ExpressIdPrefix parse_express_id_prefix(std::string_view bytes);

} // namespace tessik::core::express_id
