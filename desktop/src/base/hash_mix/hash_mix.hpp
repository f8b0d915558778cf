// The multiply-xorshift mix of 64 bits that the geometry code's hash tables share: the packing's
// weld and edge maps and the clustering's cell tables. Spreads nearby keys (position bits,
// indices) over the table; not cryptographic, for keys the program built itself.
#pragma once

#include <cstdint>

namespace quovix::hash_mix {

inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ull;
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ull;
    x ^= x >> 32;
    return x;
}

} // namespace quovix::hash_mix
