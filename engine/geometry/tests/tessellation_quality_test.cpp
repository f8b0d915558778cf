/*
 * Tables of cases pin how a quality level turns a base segment count into the count that is used.
 * The scaling test covers the general rule with its limits, and the swept disk test covers a fixed
 * base of 24 with an extra cap for small radii. Each failure message in these two tests prints the
 * level and the inputs, so a broken row can be found without counting.
 */
#include "tessik/geometry/tessellation.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace tessik::geometry::tessellation;

namespace {

TEST(TessellationQuality, NamesAndValues) {
    const struct {
        TessellationQuality q;
        int value;
        const char* name;
    } cases[] = {{TessellationQuality::Lowest, 0, "Lowest"},
                 {TessellationQuality::Low, 1, "Low"},
                 {TessellationQuality::Medium, 2, "Medium"},
                 {TessellationQuality::High, 3, "High"},
                 {TessellationQuality::Highest, 4, "Highest"}};
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.q), c.value);
        EXPECT_EQ(name(c.q), c.name);
    }
}

TEST(TessellationQuality, ScaleSegmentsTable) {
    constexpr auto MAX = std::numeric_limits<std::size_t>::max();
    // The levels act as factors 1/4, 1/2, 1, 2 and 4 on base, min and max alike, and the scaled
    // base is then clamped to the scaled limits. So Highest with 30, 8, 96 gives 120, inside 32 to
    // 384, although it exceeds the unscaled max.
    const struct {
        TessellationQuality q;
        std::size_t base, min, max, expected;
    } cases[] = {
        {TessellationQuality::Medium, 24, 8, 96, 24},
        {TessellationQuality::Medium, 5, 8, 96, 8},
        {TessellationQuality::Medium, 200, 8, 96, 96},
        {TessellationQuality::Lowest, 24, 8, 96, 6},
        {TessellationQuality::Lowest, 3, 8, 96, 2}, // s = 1 raised to lo = 2
        {TessellationQuality::Lowest, 2, 2, 32, 1}, // near(0.5) = 1
        {TessellationQuality::Lowest, 1, 1, 16, 1}, // lo = near(0.25) = 0 raised to 1
        {TessellationQuality::Low, 5, 4, 16, 3},    // near(2.5) = 3
        {TessellationQuality::Highest, 24, 8, 96, 96},
        {TessellationQuality::Highest, 30, 8, 96, 120}, // hi becomes 384
        {TessellationQuality::High, 24, 8, 4096, 48},
        {TessellationQuality::Highest, MAX, 8, MAX, MAX}, // saturates instead of wrapping
    };
    for (const auto& c : cases)
        EXPECT_EQ(scale_segments(c.base, c.min, c.max, c.q), c.expected)
            << name(c.q) << " (" << c.base << ", " << c.min << ", " << c.max << ")";
}

TEST(TessellationQuality, SweptDiskSegmentsCapsThinDisksAtLowQualities) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Without a cap the counts are 24 times the factor: 6, 12, 24, 48, 96. Thin disks drop to 4 at
    // Lowest and 6 at Low, where radius 0.02 is still thin and 0.021 is not. A zero, negative, NaN
    // or infinite radius counts as unknown, not thin, and keeps the plain 6.
    const struct {
        TessellationQuality q;
        double radius;
        std::size_t expected;
    } cases[] = {
        {TessellationQuality::Lowest, 0.01, 4},  {TessellationQuality::Lowest, 0.03, 6},
        {TessellationQuality::Lowest, 0.0, 6},   {TessellationQuality::Lowest, -0.01, 6},
        {TessellationQuality::Lowest, nan, 6},   {TessellationQuality::Lowest, inf, 6},
        {TessellationQuality::Low, 0.02, 6},     {TessellationQuality::Low, 0.021, 12},
        {TessellationQuality::Medium, 0.01, 24}, {TessellationQuality::High, 0.01, 48},
        {TessellationQuality::Highest, 1.0, 96},
    };
    for (const auto& c : cases)
        EXPECT_EQ(swept_disk_segments(c.q, c.radius), c.expected) << name(c.q) << " r=" << c.radius;
}

} // namespace
