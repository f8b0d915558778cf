// Byte spans of records and the error of the index column builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessik::core {

// A record's byte span: bytes[start, end). 64-bit so that a start near 4 GiB plus its length
// cannot wrap.
struct EntitySpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const EntitySpan&) const = default;
};

// The column builders' error: the lengths of the three columns given.
struct ColumnLengthMismatch {
    std::size_t ids = 0;
    std::size_t starts = 0;
    std::size_t lengths = 0;
    bool operator==(const ColumnLengthMismatch&) const = default;
    // "ColumnLengthMismatch { ids: 3, starts: 3, lengths: 2 }"
    std::string debug() const;
};

} // namespace tessik::core
