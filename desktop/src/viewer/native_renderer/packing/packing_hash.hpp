// The hash of the packing's weld and edge maps: keys are a few 32-bit words (position bits, a
// packed normal or a slot, vertex indices), hashed by a multiply-xorshift mix. Not cryptographic:
// the keys come from geometry the packing itself built. Internal to the packing's sources.
#pragma once

#include "base/hash_mix/hash_mix.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quovix::native_renderer::packing::detail {

using hash_mix::mix64;

using Key4 = std::array<std::uint32_t, 4>;

struct Key4Hash {
    std::size_t operator()(const Key4& k) const {
        const std::uint64_t a = k[0] | static_cast<std::uint64_t>(k[1]) << 32;
        const std::uint64_t b = k[2] | static_cast<std::uint64_t>(k[3]) << 32;
        return static_cast<std::size_t>(mix64(a ^ mix64(b)));
    }
};

struct U64Hash {
    std::size_t operator()(std::uint64_t k) const { return static_cast<std::size_t>(mix64(k)); }
};

} // namespace quovix::native_renderer::packing::detail
