// Reading a texture back to the CPU (through a mappable buffer) and writing it as a PNG: how
// tests and captures look at what the GPU drew.
#pragma once

#include "system/gpu/gpu.hpp"

#include <array>
#include <filesystem>

namespace quovix::gpu {

// One mip level of one layer, rows tightly packed (width x texel size bytes each), in the
// texture's own format: sRGB formats hold the encoded 8-bit values, Bgra8* is blue first,
// R32Uint and Depth32Float are 4-byte words.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TextureFormat format = TextureFormat::undefined;
    std::vector<std::byte> bytes{};

    std::uint32_t texel_bytes() const { return texel_size(format); }
    std::span<const std::byte> texel(std::uint32_t x, std::uint32_t y) const;
    // The texel as red, green, blue, alpha bytes (8-bit colour formats; Bgra8* reordered).
    std::array<std::uint8_t, 4> rgba8(std::uint32_t x, std::uint32_t y) const;
    // The texel as one 32-bit word (R32Uint, R32Float bits, Depth32Float bits).
    std::uint32_t word(std::uint32_t x, std::uint32_t y) const;
};

// Copies the texture (it needs copy-source usage and one sample) into a buffer, waits for the
// GPU and returns the pixels. Errors: a texture the copy refuses, a lost device, a failed map.
std::expected<Image, std::string> read_texture(Device& device, Texture texture,
                                               std::uint32_t mip_level = 0,
                                               std::uint32_t array_layer = 0);

// Writes an 8-bit colour image (R8, RGBA8 and BGRA8 formats, sRGB or not) as an RGBA PNG, and
// an R32Uint image as a false-colour picture of its ids.
std::expected<void, std::string> write_png(const std::filesystem::path& path, const Image& image);

} // namespace quovix::gpu
