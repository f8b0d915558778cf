// Full default upper-case mapping of Unicode text, for the type-name lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessik::core::generated::detail {

struct UpperMapping {
    std::uint32_t code_point;
    std::uint8_t length;
    // The upper-case form in UTF-8 (at most three code points); the generator checks the size.
    char utf8[10];
};

// Every code point whose upper-case form differs from itself, ascending (generated).
extern const UpperMapping UPPER_MAPPINGS[];
extern const std::size_t UPPER_MAPPING_COUNT;

// Upper-cases `text` into `out` (at most `capacity` bytes); false when the result would not fit.
// Ill-formed UTF-8 becomes U+FFFD.
bool upper_case_into(std::string_view text, char* out, std::size_t capacity,
                     std::size_t& length) noexcept;
std::string upper_case(std::string_view text);

} // namespace tessik::core::generated::detail
