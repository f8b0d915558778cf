// TEMPORARY stand-ins for the vertex and index encoders, so the packing links and its tests run
// before the encoders land. Drop this file when they do.
#include "native_index/native_index.hpp"
#include "native_renderer/vertex.hpp"
#include "native_renderer/world_frame.hpp"

#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <cmath>

namespace quovix::native_renderer::vertex {

std::uint8_t color_byte(float channel) {
    const float c = std::clamp(channel, 0.0f, 1.0f);
    // Rounds to the nearest step, halves upward: 0.5 gives 127.5 and so 128, while 1.2 was already
    // clamped to 1 and gives 255.
    return static_cast<std::uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
}

std::array<std::uint8_t, 4> color_bytes(const std::array<float, 4>& rgba) {
    return {color_byte(rgba[0]), color_byte(rgba[1]), color_byte(rgba[2]), color_byte(rgba[3])};
}

std::optional<EncodedVertices> encoded_vertices(std::span<const SceneVertex>,
                                                std::span<const std::span<const std::uint32_t>>,
                                                bool, float) {
    // Empty for every input, so a caller always takes its path for vertices that were not encoded.
    return std::nullopt;
}

std::uint32_t mesh_normal_in_frame(const tessik::processing::MeshData& mesh, std::size_t k,
                                   const WorldFrame&) {
    // The normals are a flat x, y, z list, so normal k needs 3k + 3 floats; a shorter list gives
    // the zero word instead of a read past its end.
    if (mesh.normals.size() < 3 * k + 3) return 0;
    std::uint32_t packed = 0;
    for (int a = 0; a < 3; ++a) {
        const auto b = static_cast<std::int8_t>(std::lround(mesh.normals[3 * k + a] * 127.0f));
        // The cast through uint8_t stops a negative component from sign-extending over the higher
        // bytes: -1.0 becomes -127, byte 0x81, so (0, 0, -1) packs to 0x00810000.
        packed |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << (8 * a);
    }
    return packed;
}

// Undoes the packing above, reading each byte back as signed (0x81 is -127 again); the top byte of
// the word is ignored.
std::array<std::int8_t, 4> normal_bytes(std::uint32_t packed) {
    return {static_cast<std::int8_t>(packed & 0xff), static_cast<std::int8_t>(packed >> 8 & 0xff),
            static_cast<std::int8_t>(packed >> 16 & 0xff), 0};
}

} // namespace quovix::native_renderer::vertex

namespace quovix::native_index {

// Writes the low byte first: 0x1234 becomes 34 12. Without wide the upper 16 bits are dropped, so
// the caller has to rule out larger indices with needs_wide first.
std::vector<std::uint8_t> encode(std::span<const std::uint32_t> indices, bool wide) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t i : indices) {
        out.push_back(static_cast<std::uint8_t>(i));
        out.push_back(static_cast<std::uint8_t>(i >> 8));
        if (wide) {
            out.push_back(static_cast<std::uint8_t>(i >> 16));
            out.push_back(static_cast<std::uint8_t>(i >> 24));
        }
    }
    // Keeps the length a multiple of four: three narrow indices take 6 bytes and are padded to 8.
    if (!wide && indices.size() % 2 == 1) out.insert(out.end(), {0, 0});
    return out;
}

// One answer for all the lists together: a single index above 65535 makes it true, while 65535
// itself still fits two bytes. No lists, or only empty ones, give false.
bool needs_wide(std::span<const std::span<const std::uint32_t>> lists) {
    for (const auto& list : lists)
        for (const std::uint32_t i : list)
            if (i > 65535) return true;
    return false;
}

} // namespace quovix::native_index
