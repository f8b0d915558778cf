// The setting that makes curved geometry coarser or finer, and the segment counts it scales.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessik::geometry::tessellation {

enum class TessellationQuality : std::uint8_t {
    Lowest = 0,
    Low = 1,
    Medium = 2,
    High = 3,
    Highest = 4,
};

// "Lowest" ... "Highest".
std::string_view name(TessellationQuality quality);

// The factor applied to segment counts: 0.25, 0.5, 1, 2, 4.
double factor(TessellationQuality quality);

// A nominal segment count `base` turned into the count for `quality`, kept within the scaled
// bounds [min, max] (callers pass min <= max).
std::size_t scale_segments(std::size_t base, std::size_t min, std::size_t max,
                           TessellationQuality quality);

// Segments of a swept disk's circle; `radius` is in metres. Very thin disks (radius in (0, 0.02])
// get at most 4 segments at Lowest and 6 at Low.
std::size_t swept_disk_segments(TessellationQuality quality, double radius);

} // namespace tessik::geometry::tessellation
