// The two plain point-cloud records shared by the replay files (models/native_scan_cache/) and the
// native renderer (viewer/native_points/): a 20-byte point and the 36-byte stored tree node. Their
// byte layout is what the GPU buffers and the files hold, so both are trivially copyable and
// packed without padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quovix::native_points {

// Position in the chunk's frame, then colour (red in bits 0-7 up to alpha in bits 24-31) and
// attributes (classification bits 0-7, intensity bits 8-23, deviation code bits 24-31).
struct Point {
    float x = 0, y = 0, z = 0;
    std::uint32_t colour = 0;
    std::uint32_t attributes = 0;

    friend bool operator==(const Point&, const Point&) = default;
};
static_assert(sizeof(Point) == 20 && std::is_trivially_copyable_v<Point>);
static_assert(offsetof(Point, colour) == 12 && offsetof(Point, attributes) == 16);

// A tree node as stored: bounds, then the point range [start, end) and the right child (0 for a
// leaf), the indices narrowed to 32 bits.
struct DiskNode {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t right = 0;

    friend bool operator==(const DiskNode&, const DiskNode&) = default;
};
static_assert(sizeof(DiskNode) == 36 && std::is_trivially_copyable_v<DiskNode>);
static_assert(offsetof(DiskNode, start) == 24 && offsetof(DiskNode, right) == 32);

constexpr std::uint32_t pack_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                    std::uint8_t a = 255) {
    return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 |
           std::uint32_t(a) << 24;
}
constexpr std::uint32_t pack_attributes(std::uint8_t classification, std::uint16_t intensity,
                                        std::uint8_t deviation = 0) {
    return std::uint32_t(classification) | std::uint32_t(intensity) << 8 |
           std::uint32_t(deviation) << 24;
}
constexpr std::uint8_t classification(const Point& p) { return p.attributes & 0xFF; }
constexpr std::uint16_t intensity(const Point& p) { return (p.attributes >> 8) & 0xFFFF; }
constexpr std::uint8_t deviation(const Point& p) { return p.attributes >> 24; }

} // namespace quovix::native_points
