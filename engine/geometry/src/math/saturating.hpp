// Float-to-integer conversions that saturate: values beyond the target range give its bounds and
// NaN gives 0. A plain cast of such a value is undefined behaviour, so every grid key, quantised
// value and count derived from floating point goes through these.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tessik::geometry::math {

inline std::int64_t saturate_to_i64(double v) {
    if (std::isnan(v)) return 0;
    // 2^63 is exact in f64; every f64 below it and at or above -2^63 truncates into range.
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

inline std::int32_t saturate_to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Negative values and NaN give 0.
inline std::uint64_t saturate_to_u64(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// std::round (halves away from zero) on the baseline instruction set, where the library's is a
// call. Below 2^52, adding and taking away 2^52 rounds to the nearest whole number with ties to
// even, and a tie that went to the smaller magnitude steps up (the difference is exact). Whole
// numbers from 2^52 up, infinities and NaNs are their own rounding; the sign of a zero result is
// the argument's.
inline double round_half_away(double v) {
    const double a = std::fabs(v);
    if (!(a < 0x1p52)) return v;
    double r = (a + 0x1p52) - 0x1p52;
    if (r - a == -0.5) r += 1.0;
    return std::copysign(r, v);
}

// Rounded to the nearest integer with halves away from zero, then saturated: std::round and the
// saturation, without the call into the maths library that std::round is on the baseline
// instruction set (grid keys round every coordinate of every mesh they look at).
inline std::int64_t round_to_i64(double v) {
    // The cast truncates towards zero, and what it cut off is exact in f64: below 2^52 the
    // fraction's bits are v's own, above it v is a whole number and nothing is cut. The half is
    // added by comparison, not branched on: a coordinate's fraction is as often past it as not,
    // and a branch on it was mispredicted every other time, most of the rounding's cost.
    if (std::fabs(v) < 0x1p62) [[likely]] {
        const auto whole = static_cast<std::int64_t>(v);
        const double cut = v - static_cast<double>(whole);
        return whole + std::int64_t{cut >= 0.5} - std::int64_t{cut <= -0.5};
    }
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    // Whole already.
    return static_cast<std::int64_t>(v);
}
// Rounded in f32 (halves away from zero), then saturated. Every f32 is exact in f64 and has the
// same nearest whole number there, so the f64 rounding serves, without the call std::roundf is.
inline std::int64_t round_to_i64(float v) {
    return round_to_i64(double(v));
}
// `saturate_to_i32` of the rounded value, in one pass: what rounds past the i32 range lies at or
// beyond the half past its ends, and inside them the rounding stays in range. Welding keys round
// three of these per vertex, so the passes through i64 and back showed.
inline std::int32_t round_to_i32(float f) {
    const double v = f;
    // Within the range less one, the rounding cannot leave it; the half is added by comparison,
    // as in `round_to_i64`.
    if (std::fabs(v) < 2147483647.0) [[likely]] {
        const auto whole = static_cast<std::int32_t>(v);
        const double cut = v - static_cast<double>(whole);
        return whole + std::int32_t{cut >= 0.5} - std::int32_t{cut <= -0.5};
    }
    if (v >= 2147483647.5) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.5) return std::numeric_limits<std::int32_t>::min();
    if (std::isnan(v)) return 0;
    const auto whole = static_cast<std::int64_t>(v);
    const double cut = v - static_cast<double>(whole);
    if (cut >= 0.5) return static_cast<std::int32_t>(whole + 1);
    if (cut <= -0.5) return static_cast<std::int32_t>(whole - 1);
    return static_cast<std::int32_t>(whole);
}

inline std::int64_t floor_to_i64(double v) {
    return saturate_to_i64(std::floor(v));
}
inline std::uint64_t ceil_to_u64(double v) {
    return saturate_to_u64(std::ceil(v));
}

} // namespace tessik::geometry::math
