// Text point files (PTS and XYZ): the row parser and the column map the opener derives from the
// first data line. Opening and decoding are `ascii_open` and `ascii_decode` of the reader
// interface; both map the file and work on its 32 MiB row ranges on the process-wide pool.
#pragma once

#include "models/scan_native/plan.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quovix::scan_native {

inline constexpr std::size_t ASCII_MAX_COLUMNS = 16;

struct ColumnMap {
    std::size_t x = 0, y = 1, z = 2;
    bool has_intensity = false;
    std::size_t intensity = 0;
    bool has_colour = false; // red, green and blue all present
    std::size_t red = 0, green = 0, blue = 0;
};

struct AsciiRow {
    bool ok = false;
    double x = 0, y = 0, z = 0, intensity = 0, red = 0, green = 0, blue = 0;
};

// The map of a plan's column roles.
ColumnMap column_map(const std::vector<Field>& columns);

// One trimmed line. Fails for more than 16 columns, fewer tokens than columns, or a coordinate
// that is no finite number; a bad intensity or colour token reads as 0.
AsciiRow parse_row(std::string_view line, std::size_t column_count, const ColumnMap& map);

namespace testing {
// The size of the row ranges (32 MiB), smaller for tests of range boundaries; 0 restores it.
void set_ascii_range_bytes(std::size_t bytes);
} // namespace testing

} // namespace quovix::scan_native
