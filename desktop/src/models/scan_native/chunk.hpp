// The decoded chunk every scan reader delivers, and its "SCN1" body for the web front end.
//
// Body layout, little-endian, every section starting on a multiple of 4: u32 magic "SCN1", u32
// point count, u32 flags (1 colours, 2 intensities, 4 classes), f64 min x y z, f64 max x y z (60
// bytes so far), then f32 x y z per point, f32 r g b per point (flag 1), u16 per point padded
// with zeros to a multiple of 4 (flag 2), u8 per point padded likewise (flag 4).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quovix::scan_native {

inline constexpr std::uint32_t CHUNK_MAGIC = 0x314E4353; // "SCN1" as bytes
inline constexpr std::size_t CHUNK_HEADER_BYTES = 60;
inline constexpr std::uint32_t CHUNK_COLOURS = 1;
inline constexpr std::uint32_t CHUNK_INTENSITIES = 2;
inline constexpr std::uint32_t CHUNK_CLASSES = 4;

using Origin = std::array<double, 3>;

// One point as a reader decodes it, in file coordinates; what the file lacks stays absent.
struct DecodedPoint {
    double x = 0, y = 0, z = 0;
    std::optional<std::array<float, 3>> colour; // 0..1
    std::optional<std::uint16_t> intensity;
    std::optional<std::uint8_t> classification;
};

struct Chunk {
    static constexpr double INF = std::numeric_limits<double>::infinity();

    // x, y, z per point, relative to the decode's origin.
    std::vector<float> positions;
    // Present for the whole chunk or absent; one entry (three for colours) per point.
    std::optional<std::vector<float>> colors;
    std::optional<std::vector<std::uint16_t>> intensities;
    std::optional<std::vector<std::uint8_t>> classes;
    // Bounds of the finite positions only; +inf / -inf while there is none.
    std::array<double, 3> min{INF, INF, INF};
    std::array<double, 3> max{-INF, -INF, -INF};

    static Chunk with_capacity(std::size_t n, bool colours, bool intensities, bool classes);

    std::size_t size() const { return positions.size() / 3; }
    bool empty() const { return positions.size() < 3; }

    // A position already relative to the origin (f64), stored as f32; it widens the bounds only
    // when all three coordinates are finite.
    void push_position(double x, double y, double z) {
        positions.push_back(static_cast<float>(x));
        positions.push_back(static_cast<float>(y));
        positions.push_back(static_cast<float>(z));
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) widen(x, y, z);
    }
    void widen(double x, double y, double z) {
        min[0] = x < min[0] ? x : min[0];
        min[1] = y < min[1] ? y : min[1];
        min[2] = z < min[2] ? z : min[2];
        max[0] = x > max[0] ? x : max[0];
        max[1] = y > max[1] ? y : max[1];
        max[2] = z > max[2] ? z : max[2];
    }

    // Appends `point` less `origin`, filling what the chunk carries and the point lacks with
    // white, intensity 0 and class 0.
    void append(const DecodedPoint& point, const Origin& origin);

    // The "SCN1" body: one allocation sized for all sections, one block copy per sequence.
    std::vector<std::uint8_t> encode() const;
};

} // namespace quovix::scan_native
