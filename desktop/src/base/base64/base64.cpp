#include "base/base64/base64.hpp"

#include <array>
#include <cstdint>

namespace quovix::base64 {

namespace {

// 64 for a byte outside the alphabet (the padding character included).
constexpr std::array<std::uint8_t, 256> SEXTETS = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(64);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}();

std::string hex_byte(unsigned char byte) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    return {'0', 'x', digits[byte >> 4], digits[byte & 0xF]};
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    const std::size_t n = text.size();
    if (n % 4 != 0) return std::unexpected("Invalid base64 length " + std::to_string(n));
    // Padding: the last one or two characters of the last group, nowhere else.
    std::size_t padding = 0;
    if (n >= 4 && text[n - 1] == '=') padding = text[n - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(n / 4 * 3);
    for (std::size_t group = 0; group < n; group += 4) {
        std::uint32_t bits = 0;
        const bool last = group + 4 == n;
        const std::size_t data = last ? 4 - padding : 4;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t at = group + i;
            const auto byte = static_cast<unsigned char>(text[at]);
            if (i >= data) continue; // one of the final padding characters
            const std::uint8_t sextet = SEXTETS[byte];
            if (sextet == 64) {
                if (byte == '=')
                    return std::unexpected("Invalid base64 padding at offset " +
                                           std::to_string(at));
                return std::unexpected("Invalid base64 byte " + hex_byte(byte) + " at offset " +
                                       std::to_string(at));
            }
            bits |= std::uint32_t{sextet} << (18 - 6 * i);
        }
        // The bits of the last character beyond the final byte must be zero, so that every
        // byte string has exactly one text.
        const std::uint32_t spare = padding == 2 && last   ? 0xFFFFu
                                    : padding == 1 && last ? 0xFFu
                                                           : 0u;
        if ((bits & spare) != 0)
            return std::unexpected("Invalid base64 trailing bits at offset " +
                                   std::to_string(group + data - 1));
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (data > 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (data > 3) out.push_back(static_cast<std::uint8_t>(bits));
    }
    return out;
}

} // namespace quovix::base64
