// Powers of two as doubles, made from their bits.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

namespace tessik::geometry::math {

// 2^e for e from -1074 to 1023: std::ldexp(1.0, e), without the call into the maths library that
// ldexp is. Below -1022 the power is subnormal. Multiplying by it rounds once, as ldexp does, so
// x * pow2(e) is std::ldexp(x, e) for every x.
inline double pow2(int e) {
    assert(e >= -1074 && e <= 1023);
    if (e >= -1022) return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
    return std::bit_cast<double>(std::uint64_t{1} << (e + 1074));
}

} // namespace tessik::geometry::math
