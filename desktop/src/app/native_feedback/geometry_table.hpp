// The renderer's element geometry table as the GUI checks read it: a 32-byte header with the
// record count at byte 4, then one 32-byte record per element. The count comes from the
// renderer's bytes, so a reader first makes sure the table really holds that many records.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view MALFORMED_TABLE = "Malformed native geometry table";
inline constexpr std::size_t TABLE_HEADER_BYTES = 32;
inline constexpr std::size_t TABLE_RECORD_BYTES = 32;

// The table's record count, or MALFORMED_TABLE when the header or the records it counts run
// past its end (the count is widened first, so a huge one cannot wrap).
inline std::expected<std::uint64_t, std::string> table_records(
    std::span<const std::uint8_t> table) {
    if (table.size() < TABLE_HEADER_BYTES) return std::unexpected(std::string(MALFORMED_TABLE));
    std::uint32_t count = 0;
    std::memcpy(&count, table.data() + 4, sizeof count);
    if (TABLE_HEADER_BYTES + TABLE_RECORD_BYTES * std::uint64_t(count) > table.size())
        return std::unexpected(std::string(MALFORMED_TABLE));
    return count;
}

} // namespace quovix::native_feedback
