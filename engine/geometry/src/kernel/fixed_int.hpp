// FixedInt<N>: a signed two's complement integer of N 64-bit limbs (limb 0 least significant),
// for exact determinants of bounded size. Addition, subtraction and multiplication report
// overflow as nothing, never as a wrapped value. Plain value, no allocation.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kernel.hpp"

namespace tessik::geometry::kernel {

template <std::size_t N>
struct FixedInt {
    static_assert(N >= 1);
    std::array<std::uint64_t, N> limbs{};

    constexpr FixedInt() = default;

    // Sign-extends v.
    constexpr explicit FixedInt(std::int64_t v) {
        limbs[0] = static_cast<std::uint64_t>(v);
        const std::uint64_t ext = v < 0 ? ~std::uint64_t{0} : 0;
        for (std::size_t i = 1; i < N; ++i) limbs[i] = ext;
    }

    static constexpr FixedInt min() {
        FixedInt r;
        r.limbs[N - 1] = std::uint64_t{1} << 63;
        return r;
    }
    static constexpr FixedInt max() {
        FixedInt r;
        for (auto& l : r.limbs) l = ~std::uint64_t{0};
        r.limbs[N - 1] = ~(std::uint64_t{1} << 63);
        return r;
    }

    constexpr bool is_negative() const { return (limbs[N - 1] >> 63) != 0; }
    constexpr bool is_zero() const {
        for (const auto l : limbs)
            if (l != 0) return false;
        return true;
    }
    constexpr Sign sign() const {
        if (is_negative()) return Sign::Negative;
        return is_zero() ? Sign::Zero : Sign::Positive;
    }

    // Every limb compared at once: the defaulted comparison of the array is a call to memcmp,
    // and the exact predicates ask whether a denominator is one on every comparison.
    constexpr bool operator==(const FixedInt& other) const {
        std::uint64_t differ = 0;
        for (std::size_t i = 0; i < N; ++i) differ |= limbs[i] ^ other.limbs[i];
        return differ == 0;
    }
};

namespace fixed_detail {

struct Wide {
    std::uint64_t lo, hi;
};

constexpr Wide mul_64(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(p >> 64)};
#else
    const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    return {(mid << 32) | (p00 & 0xffffffffu), p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32)};
#endif
}

// Bit length of an unsigned magnitude; 0 for zero.
template <std::size_t N>
constexpr std::size_t bit_length(const std::array<std::uint64_t, N>& m) {
    for (std::size_t i = N; i-- > 0;)
        if (m[i] != 0) return 64 * (i + 1) - static_cast<std::size_t>(std::countl_zero(m[i]));
    return 0;
}

template <std::size_t N>
constexpr void negate_in_place(std::array<std::uint64_t, N>& l) {
    std::uint64_t carry = 1;
    for (auto& x : l) {
        x = ~x + carry;
        carry = (carry != 0 && x == 0) ? 1 : 0;
    }
}

} // namespace fixed_detail

// -a modulo 2^(64N); MIN maps to MIN.
template <std::size_t N>
constexpr FixedInt<N> negate(const FixedInt<N>& a) {
    FixedInt<N> r = a;
    fixed_detail::negate_in_place(r.limbs);
    return r;
}

template <std::size_t N>
constexpr std::optional<FixedInt<N>> checked_add_limbs(const FixedInt<N>& a, const FixedInt<N>& b) {
    FixedInt<N> r;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint64_t s = a.limbs[i] + b.limbs[i];
        const std::uint64_t c1 = s < a.limbs[i] ? 1 : 0;
        r.limbs[i] = s + carry;
        const std::uint64_t c2 = r.limbs[i] < s ? 1 : 0;
        carry = c1 | c2;
    }
    if (a.is_negative() == b.is_negative() && r.is_negative() != a.is_negative())
        return std::nullopt;
    return r;
}

template <std::size_t N>
constexpr std::optional<FixedInt<N>> checked_sub_limbs(const FixedInt<N>& a, const FixedInt<N>& b) {
    FixedInt<N> r;
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint64_t d = a.limbs[i] - b.limbs[i];
        const std::uint64_t b1 = a.limbs[i] < b.limbs[i] ? 1 : 0;
        r.limbs[i] = d - borrow;
        const std::uint64_t b2 = d < borrow ? 1 : 0;
        borrow = b1 | b2;
    }
    if (a.is_negative() != b.is_negative() && r.is_negative() != a.is_negative())
        return std::nullopt;
    return r;
}

namespace fixed_detail {

// Whether every limb above limb 0 is the sign extension of limb 0: the value fits an i64.
template <std::size_t N>
constexpr bool fits_one_limb(const FixedInt<N>& v) {
    const std::uint64_t ext = (v.limbs[0] >> 63) != 0 ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 1; i < N; ++i)
        if (v.limbs[i] != ext) return false;
    return true;
}

} // namespace fixed_detail

template <std::size_t N>
constexpr std::optional<FixedInt<N>> checked_mul_limbs(const FixedInt<N>& a, const FixedInt<N>& b) {
    using namespace fixed_detail;
#ifdef __SIZEOF_INT128__
    // Most operands of the exact stages are small: two i64 values multiply in one signed 128-bit
    // product, which always fits two or more limbs.
    if constexpr (N >= 2) {
        const bool small_a = fits_one_limb(a), small_b = fits_one_limb(b);
        // Unit denominators are the rule among cached coordinates: one times b is b.
        if (small_a && a.limbs[0] == 1) return b;
        if (small_b && b.limbs[0] == 1) return a;
        if (small_a && small_b) {
            const __int128 p = static_cast<__int128>(static_cast<std::int64_t>(a.limbs[0])) *
                               static_cast<std::int64_t>(b.limbs[0]);
            FixedInt<N> r;
            r.limbs[0] = static_cast<std::uint64_t>(p);
            r.limbs[1] = static_cast<std::uint64_t>(static_cast<unsigned __int128>(p) >> 64);
            const std::uint64_t ext = p < 0 ? ~std::uint64_t{0} : 0;
            for (std::size_t i = 2; i < N; ++i) r.limbs[i] = ext;
            return r;
        }
    }
#endif
    const bool negative = a.is_negative() != b.is_negative();
    std::array<std::uint64_t, N> ma = a.limbs, mb = b.limbs;
    if (a.is_negative()) negate_in_place(ma);
    if (b.is_negative()) negate_in_place(mb);
    const std::size_t la = bit_length(ma), lb = bit_length(mb);
    if (la == 0 || lb == 0) return FixedInt<N>{};
    const std::size_t bits = 64 * N;
    if (la + lb >= bits + 2) return std::nullopt;
    const std::size_t na = (la + 63) / 64, nb = (lb + 63) / 64;
    if (la + lb <= bits - 1) {
        FixedInt<N> r;
        for (std::size_t i = 0; i < na; ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < nb && i + j < N; ++j) {
                const Wide p = mul_64(ma[i], mb[j]);
                std::uint64_t lo = p.lo + carry;
                std::uint64_t hi = p.hi + (lo < carry ? 1 : 0);
                const std::uint64_t cur = r.limbs[i + j];
                r.limbs[i + j] = cur + lo;
                hi += r.limbs[i + j] < cur ? 1 : 0;
                carry = hi;
            }
            if (i + nb < N) r.limbs[i + nb] += carry;
        }
        if (negative) negate_in_place(r.limbs);
        return r;
    }
    // The product is near 2^(64N - 1): form it in full and check that it fits.
    std::array<std::uint64_t, 2 * N> full{};
    for (std::size_t i = 0; i < na; ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < nb; ++j) {
            const Wide p = mul_64(ma[i], mb[j]);
            std::uint64_t lo = p.lo + carry;
            std::uint64_t hi = p.hi + (lo < carry ? 1 : 0);
            const std::uint64_t cur = full[i + j];
            full[i + j] = cur + lo;
            hi += full[i + j] < cur ? 1 : 0;
            carry = hi;
        }
        full[i + nb] += carry;
    }
    if (negative) negate_in_place(full);
    const std::uint64_t ext = (full[N - 1] >> 63) != 0 ? ~std::uint64_t{0} : 0;
    for (std::size_t i = N; i < 2 * N; ++i)
        if (full[i] != ext) return std::nullopt;
    FixedInt<N> r;
    for (std::size_t i = 0; i < N; ++i) r.limbs[i] = full[i];
    return r;
}

namespace fixed_detail {

// Unsigned long division of magnitudes: only the reduction of cached homogeneous coordinates
// divides, far from any per-predicate path, but it does so for every interned point.
template <std::size_t N>
constexpr void divmod_magnitude(const std::array<std::uint64_t, N>& n,
                                const std::array<std::uint64_t, N>& d,
                                std::array<std::uint64_t, N>& q, std::array<std::uint64_t, N>& r) {
    q = {};
    r = {};
    std::size_t top = N;
    while (top > 0 && n[top - 1] == 0) --top;
    if (top == 0) return;
    std::size_t dtop = N;
    while (dtop > 0 && d[dtop - 1] == 0) --dtop;
    // A dividend below the divisor is its own remainder.
    bool below = dtop > top;
    if (dtop == top) {
        for (std::size_t i = top; i-- > 0;) {
            if (n[i] != d[i]) {
                below = n[i] < d[i];
                break;
            }
        }
    }
    if (below) {
        r = n;
        return;
    }
    // Cached coordinates are mostly small: a one-limb divisor divides limb by limb natively.
    if (dtop == 1) {
        if (top == 1) {
            q[0] = n[0] / d[0];
            r[0] = n[0] % d[0];
            return;
        }
#ifdef __SIZEOF_INT128__
        std::uint64_t rem = 0;
        for (std::size_t i = top; i-- > 0;) {
            const unsigned __int128 cur = (static_cast<unsigned __int128>(rem) << 64) | n[i];
            q[i] = static_cast<std::uint64_t>(cur / d[0]);
            rem = static_cast<std::uint64_t>(cur % d[0]);
        }
        r[0] = rem;
        return;
#endif
    }
    // Otherwise bit by bit from the dividend's top bit, since leading zero bits only shift zeros
    // into r. The remainder stays below twice the divisor, so only the divisor's limbs and one
    // more can be non-zero: the limb loops stop there.
    const std::size_t w = dtop < N ? dtop + 1 : N;
    for (std::size_t bit = bit_length(n); bit-- > 0;) {
        // r = (r << 1) | bit of n
        for (std::size_t i = w; i-- > 1;) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
        r[0] = (r[0] << 1) | ((n[bit / 64] >> (bit % 64)) & 1);
        bool ge = true;
        for (std::size_t i = w; i-- > 0;) {
            if (r[i] != d[i]) {
                ge = r[i] > d[i];
                break;
            }
        }
        if (ge) {
            std::uint64_t borrow = 0;
            for (std::size_t i = 0; i < w; ++i) {
                const std::uint64_t x = r[i] - d[i];
                const std::uint64_t b1 = r[i] < d[i] ? 1 : 0;
                r[i] = x - borrow;
                const std::uint64_t b2 = x < borrow ? 1 : 0;
                borrow = b1 | b2;
            }
            q[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }
}

template <std::size_t N>
constexpr void signed_divmod(const FixedInt<N>& a, const FixedInt<N>& b, FixedInt<N>& q,
                             FixedInt<N>& r) {
    std::array<std::uint64_t, N> ma = a.limbs, mb = b.limbs;
    if (a.is_negative()) negate_in_place(ma);
    if (b.is_negative()) negate_in_place(mb);
    divmod_magnitude(ma, mb, q.limbs, r.limbs);
    if (a.is_negative() != b.is_negative()) negate_in_place(q.limbs);
    if (a.is_negative()) negate_in_place(r.limbs);
}

} // namespace fixed_detail

// Quotient truncated toward zero; MIN / -1 gives MIN. The divisor must not be zero.
template <std::size_t N>
constexpr FixedInt<N> operator/(FixedInt<N> a, FixedInt<N> b) {
    FixedInt<N> q, r;
    fixed_detail::signed_divmod(a, b, q, r);
    return q;
}

// Remainder with the sign of the dividend; MIN % -1 gives 0. The divisor must not be zero.
template <std::size_t N>
constexpr FixedInt<N> operator%(FixedInt<N> a, FixedInt<N> b) {
    FixedInt<N> q, r;
    fixed_detail::signed_divmod(a, b, q, r);
    return r;
}

// The nearest f64 (ties to even) of the value: of its magnitude, negated for a negative value.
// Values beyond the f64 range give an infinity.
template <std::size_t N>
double limbs_to_f64(const FixedInt<N>& v) {
    std::array<std::uint64_t, N> m = v.limbs;
    if (v.is_negative()) fixed_detail::negate_in_place(m);
    const std::size_t bits = fixed_detail::bit_length(m);
    double magnitude;
    if (bits <= 64) {
        magnitude = static_cast<double>(m[0]);
    } else {
        // The top 64 bits, with every bit below them folded into the lowest one: 64 bits are
        // more than the 53 kept plus the rounding and sticky bits, so the one rounding of the
        // conversion is the correct rounding of the whole value.
        const std::size_t shift = bits - 64;
        const std::size_t limb = shift / 64, offset = shift % 64;
        std::uint64_t top = m[limb] >> offset;
        if (offset != 0 && limb + 1 < N) top |= m[limb + 1] << (64 - offset);
        bool sticky = offset != 0 && (m[limb] & ((std::uint64_t{1} << offset) - 1)) != 0;
        for (std::size_t i = 0; i < limb && !sticky; ++i) sticky = m[i] != 0;
        magnitude =
            std::ldexp(static_cast<double>(top | (sticky ? 1 : 0)), static_cast<int>(shift));
    }
    return v.is_negative() ? -magnitude : magnitude;
}

} // namespace tessik::geometry::kernel
