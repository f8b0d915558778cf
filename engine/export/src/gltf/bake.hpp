// What both GLB passes agree on per mesh: the content key that proves the second pipeline run
// delivered the same mesh, the quantised colour that keys materials and instance groups, and
// the layout and baking of one written mesh into the binary chunk.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tessik/core/hash.hpp"

namespace tessik::exporter::gltf {

using Vec3d = std::array<double, 3>;

// Colours compare in hundredths: round(channel * 100) in f32, halves away from zero, clamped to
// 0..100; a channel that is not finite gives 0.
std::array<std::int32_t, 4> quantize_color(const std::array<float, 4>& rgba);

// The 128-bit key of a Y-up mesh and its quantised colour: each list as its count (u64) and its
// 4-byte values, positions and normals by bit pattern, then the four colour hundredths as i32.
core::hash::u128 geom_color_key(std::span<const float> positions, std::span<const float> normals,
                                std::span<const std::uint32_t> indices,
                                const std::array<float, 4>& rgba);

// Whether a delivered mesh can be written at all: triangles present, whole vertices (three at
// least), one normal per vertex, and every position, normal and origin value finite (a NaN would
// reach the JSON bounds). Both passes skip exactly the meshes this rejects.
bool passes_mesh_checks(std::span<const float> positions, std::span<const float> normals,
                        std::span<const std::uint32_t> indices, const Vec3d& origin);

inline constexpr std::uint8_t MODE_NOT_WRITTEN = 255;
inline constexpr std::uint8_t MODE_FLOAT = 2;
inline constexpr std::uint8_t MODE_QUANTIZED_SHORT = 1; // 16-bit indices
inline constexpr std::uint8_t MODE_QUANTIZED_INT = 0;   // 32-bit indices

// Where and how one record's mesh is written; offsets are inside each region.
struct MeshLayout {
    std::uint64_t positions_offset = 0;
    std::uint64_t normals_offset = 0;
    std::uint64_t indices_offset = 0;
    Vec3d offset{};      // added to every position in float mode
    Vec3d centre{};      // quantisation centre
    Vec3d half{1, 1, 1}; // quantisation scale
    std::uint8_t mode = MODE_NOT_WRITTEN;
};

// The mode of a newly written mesh of `vertices` vertices; 16-bit indices only when every
// index is below 65,535.
std::uint8_t write_mode(bool quantize, std::uint64_t vertices);

// Centre and half extents of local bounds; a half extent that is not above 0 becomes 1.
struct Quantization {
    Vec3d centre{};
    Vec3d half{};
};
Quantization quantization_of(const std::array<float, 3>& min, const std::array<float, 3>& max);

// A position coordinate in the quantised frame, as baked; the accessor bounds use it too, so
// they are exactly the extremes of the stored values.
std::int16_t quantize_coordinate(float value, double centre, double half);

// Bytes a mesh adds to each region, the index region padded to 4 after each mesh.
struct RegionBytes {
    std::uint64_t positions = 0;
    std::uint64_t normals = 0;
    std::uint64_t indices_end = 0; // the index region's length after this mesh
};
RegionBytes advance(std::uint8_t mode, std::uint64_t vertices, std::uint64_t indices,
                    std::uint64_t index_region_length);

// Where the three regions start in the output file.
struct RegionBases {
    std::uint64_t positions = 0;
    std::uint64_t normals = 0;
    std::uint64_t indices = 0;
};

// Stores one mesh at its layout's offsets, little-endian; false, with nothing stored, when the
// mesh would reach past the buffer or the layout writes nothing.
bool bake_mesh(std::span<std::uint8_t> out, const RegionBases& bases, const MeshLayout& layout,
               std::span<const float> positions, std::span<const float> normals,
               std::span<const std::uint32_t> indices);

} // namespace tessik::exporter::gltf
