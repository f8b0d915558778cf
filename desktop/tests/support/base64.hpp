// Standard Base64 with padding, for fixtures that carry bytes in JSON text (bitmaps, glTF
// buffers, IFCX point channels); the program itself only decodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quovix::test_support {

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t bits = std::uint32_t{bytes[i]} << 16;
        if (left > 1) bits |= std::uint32_t{bytes[i + 1]} << 8;
        if (left > 2) bits |= bytes[i + 2];
        out += ALPHABET[bits >> 18 & 63];
        out += ALPHABET[bits >> 12 & 63];
        out += left > 1 ? ALPHABET[bits >> 6 & 63] : '=';
        out += left > 2 ? ALPHABET[bits & 63] : '=';
    }
    return out;
}

} // namespace quovix::test_support
