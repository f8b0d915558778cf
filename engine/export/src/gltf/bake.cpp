/*
 * Computes the keys by which colours and meshes are compared, and encodes meshes into the binary
 * part of a GLB. `write_mode`, `quantization_of` and `advance` supply the mode, frame and region
 * sizes that a mesh layout is made of, and `bake_mesh` stores a mesh by such a layout. Positions,
 * normals and bounds share one rounding to 16 bits, so values computed apart still agree. Nothing
 * is kept between calls.
 */
#include "gltf/bake.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tessik/export/gltf.hpp"

namespace tessik::exporter::gltf {

namespace {

void put_le(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Count, then each value as four little-endian bytes, in chunks so nothing grows per mesh.
template <typename T>
void write_words(core::hash::ContentHash& hash, std::span<const T> values) {
    // The size must stay a multiple of 4: the chunk is then exactly full after 256 values, and the
    // equality test below catches it before a write past the end.
    std::uint8_t chunk[1024];
    // The leading count keeps neighbouring lists apart: the same words split differently between
    // positions and normals give a different byte stream.
    put_le(chunk, values.size(), 8);
    hash.write(std::span<const std::uint8_t>(chunk, 8));
    std::size_t used = 0;
    for (const T v : values) {
        put_le(chunk + used, std::bit_cast<std::uint32_t>(v), 4);
        used += 4;
        if (used == sizeof chunk) {
            hash.write(std::span<const std::uint8_t>(chunk, used));
            used = 0;
        }
    }
    if (used) hash.write(std::span<const std::uint8_t>(chunk, used));
}

std::int16_t unit_to_i16(double unit) {
    // The scale is 32767 on both sides, so -1 gives -32767 and -32768 does not occur. 0.5 gives
    // 16383.5, which rounds away from zero to 16384.
    return static_cast<std::int16_t>(std::round(std::clamp(unit, -1.0, 1.0) * 32767.0));
}

} // namespace

std::array<std::int32_t, 4> quantize_color(const std::array<float, 4>& rgba) {
    std::array<std::int32_t, 4> q{};
    for (int i = 0; i < 4; ++i) {
        // Converting a NaN to an integer is undefined, and an infinity would clamp to 0 or 100;
        // both keep the initial 0 instead.
        if (!std::isfinite(rgba[i])) continue;
        // For example 0.125 gives 12.5 and becomes 13.
        const float hundredths = std::round(rgba[i] * 100.0f);
        q[i] = static_cast<std::int32_t>(std::clamp(hundredths, 0.0f, 100.0f));
    }
    return q;
}

core::hash::u128 geom_color_key(std::span<const float> positions, std::span<const float> normals,
                                std::span<const std::uint32_t> indices,
                                const std::array<float, 4>& rgba) {
    core::hash::ContentHash hash;
    write_words(hash, positions);
    write_words(hash, normals);
    write_words(hash, indices);
    std::uint8_t colour[16];
    const auto q = quantize_color(rgba);
    for (int i = 0; i < 4; ++i) put_le(colour + 4 * i, static_cast<std::uint32_t>(q[i]), 4);
    hash.write(std::span<const std::uint8_t>(colour, sizeof colour));
    return hash.finish();
}

bool passes_mesh_checks(std::span<const float> positions, std::span<const float> normals,
                        std::span<const std::uint32_t> indices, const Vec3d& origin) {
    // The size tests come first, so a mesh of the wrong shape is turned down without a scan of its
    // values.
    if (indices.empty() || positions.size() < 9 || positions.size() % 3 != 0 ||
        normals.size() != positions.size())
        return false;
    const auto finite = [](float v) { return std::isfinite(v); };
    return std::ranges::all_of(positions, finite) && std::ranges::all_of(normals, finite) &&
           std::isfinite(origin[0]) && std::isfinite(origin[1]) && std::isfinite(origin[2]);
}

std::int16_t quantize_coordinate(float value, double centre, double half) {
    // With centre 2 and half extent 4, the value 5 gives 0.75 and is stored as 24575. `half` must
    // not be 0, which `quantization_of` ensures.
    return unit_to_i16((static_cast<double>(value) - centre) / half);
}

std::uint8_t write_mode(bool quantize, std::uint64_t vertices) {
    if (!quantize) return MODE_FLOAT;
    // `mesh_accessors` asks the same function, so the baked index width and the declared component
    // type match.
    return uses_short_indices(vertices) ? MODE_QUANTIZED_SHORT : MODE_QUANTIZED_INT;
}

Quantization quantization_of(const std::array<float, 3>& min, const std::array<float, 3>& max) {
    Quantization q;
    for (int a = 0; a < 3; ++a) {
        // Widened before the subtraction, because the distance between two large floats of
        // opposite sign can overflow in 32 bits.
        const double lo = min[a], hi = max[a];
        q.centre[a] = (lo + hi) / 2.0;
        const double half = (hi - lo) / 2.0;
        // A flat axis, say 3 to 3, would divide by zero. With 1 its coordinates all equal the
        // centre and are stored as 0.
        q.half[a] = half > 0.0 ? half : 1.0;
    }
    return q;
}

RegionBytes advance(std::uint8_t mode, std::uint64_t vertices, std::uint64_t indices,
                    std::uint64_t index_region_length) {
    if (mode == MODE_FLOAT)
        return {12 * vertices, 12 * vertices, index_region_length + 4 * indices};
    const std::uint64_t width = mode == MODE_QUANTIZED_SHORT ? 2 : 4;
    // A quantised vertex takes 8 bytes, three 16-bit values and 2 of padding. Three short indices
    // after 12 bytes end at 18, padded to 20 so the next mesh starts aligned.
    return {8 * vertices, 8 * vertices, pad4(index_region_length + width * indices)};
}

bool bake_mesh(std::span<std::uint8_t> out, const RegionBases& bases, const MeshLayout& layout,
               std::span<const float> positions, std::span<const float> normals,
               std::span<const std::uint32_t> indices) {
    if (layout.mode == MODE_NOT_WRITTEN) return false;
    const std::uint64_t v = positions.size() / 3;
    if (normals.size() < 3 * v) return false;
    const bool floats = layout.mode == MODE_FLOAT;
    const std::uint64_t stride = floats ? 12 : 8;
    const std::uint64_t index_width = layout.mode == MODE_QUANTIZED_SHORT ? 2 : 4;
    const std::uint64_t p_at = bases.positions + layout.positions_offset;
    const std::uint64_t n_at = bases.normals + layout.normals_offset;
    const std::uint64_t i_at = bases.indices + layout.indices_offset;
    // Compares by subtraction, since `at + len` could wrap for a large offset and appear to fit.
    // All three ranges are tested before the first store.
    const auto fits = [&](std::uint64_t at, std::uint64_t len) {
        return at <= out.size() && len <= out.size() - at;
    };
    if (!fits(p_at, stride * v) || !fits(n_at, stride * v) ||
        !fits(i_at, index_width * indices.size()))
        return false;

    std::uint8_t* p = out.data() + p_at;
    std::uint8_t* n = out.data() + n_at;
    for (std::uint64_t j = 0; j < v; ++j) {
        if (floats) {
            for (int a = 0; a < 3; ++a) {
                // The offset is added in double and the sum rounded once to float; normals are
                // directions and take no offset.
                const float value = static_cast<float>(static_cast<double>(positions[3 * j + a]) +
                                                       layout.offset[a]);
                put_le(p + 12 * j + 4 * a, std::bit_cast<std::uint32_t>(value), 4);
                put_le(n + 12 * j + 4 * a, std::bit_cast<std::uint32_t>(normals[3 * j + a]), 4);
            }
            continue;
        }
        // Only 6 of the 8 bytes per vertex are stored below; the last two keep what the buffer
        // held.
        double scaled[3];
        double length2 = 0.0;
        for (int a = 0; a < 3; ++a) {
            put_le(p + 8 * j + 2 * a,
                   static_cast<std::uint16_t>(quantize_coordinate(positions[3 * j + a],
                                                                  layout.centre[a],
                                                                  layout.half[a])),
                   2);
            // Scaled by the node's half extents first, so the normal stays right after the
            // node's non-uniform scale.
            scaled[a] = static_cast<double>(normals[3 * j + a]) * layout.half[a];
            length2 += scaled[a] * scaled[a];
        }
        // A zero normal stays zero instead of being divided by zero.
        const double length = length2 > 0.0 ? std::sqrt(length2) : 1.0;
        for (int a = 0; a < 3; ++a)
            put_le(n + 8 * j + 2 * a, static_cast<std::uint16_t>(unit_to_i16(scaled[a] / length)),
                   2);
    }
    // Short mode stores only the low 16 bits of each index, so the layout's mode has to suit the
    // mesh's vertex count.
    std::uint8_t* ix = out.data() + i_at;
    for (std::size_t m = 0; m < indices.size(); ++m)
        put_le(ix + index_width * m, indices[m], static_cast<int>(index_width));
    return true;
}

} // namespace tessik::exporter::gltf
