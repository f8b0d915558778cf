// SipHash with a 128-bit key and a 64-bit digest, parameterised by its compression rounds (c)
// and finalisation rounds (d). The disk cache keys with SipHash-1-3; SipHash-2-4 is the same code
// with more rounds and is kept because its published test vectors check that code.
//
// Fed incrementally: write() any number of times, then digest(). The key's two halves are the
// little-endian words of its first and last eight bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quovix::geometry_stream {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    static SipKey from_bytes(std::span<const std::uint8_t, 16> bytes);
};

template <int C, int D>
class SipHasher {
public:
    explicit SipHasher(SipKey key = {});
    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view text);
    // The value as 8 little-endian bytes.
    void write_u64(std::uint64_t value);
    // The digest of everything written so far; the hasher can go on being fed.
    std::uint64_t digest() const;

private:
    std::array<std::uint64_t, 4> v_{};
    std::array<std::uint8_t, 8> tail_{}; // bytes not yet forming a whole word
    std::size_t tail_size_ = 0;
    std::uint64_t length_ = 0; // bytes written, modulo 2^64 (its low byte enters the last word)
};

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;
using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, SipKey key = {});
std::uint64_t siphash24(std::span<const std::uint8_t> bytes, SipKey key = {});

} // namespace quovix::geometry_stream
