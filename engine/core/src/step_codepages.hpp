// Upper halves (bytes 0xA0 to 0xFF) of the ISO 8859 parts 2 to 9 that STEP strings select with
// the \P?\ directive. ISO 8859-1 needs no table: its byte b is the code point b.
#pragma once

#include <array>
#include <cstdint>

namespace tessik::core::step_codepages {

constexpr unsigned FIRST_PART = 2;
constexpr unsigned LAST_PART = 9;
constexpr unsigned FIRST_BYTE = 0xA0;

// Row = part - 2, column = byte - 0xA0; 0 marks a byte the part leaves unassigned. ISO 8859-7 is
// the 2003 edition (with the euro and drachma signs).
extern const std::array<std::array<std::uint16_t, 96>, 8> ISO8859_UPPER_HALVES;

// The code point of `byte` (0xA0 to 0xFF) in `part` (2 to 9), or 0 when unassigned.
inline std::uint16_t upper_half_code_point(unsigned part, unsigned byte) {
    return ISO8859_UPPER_HALVES[part - FIRST_PART][byte - FIRST_BYTE];
}

} // namespace tessik::core::step_codepages
