#include "kernel/fixed.hpp"

#include <cmath>

#include "kernel/fixed/modules.hpp"
#include "kernel/interval.hpp"
#include "kernel/writing.hpp"
#include "tessik/geometry/math/int128.hpp"

namespace tessik::geometry::kernel::fixed {

namespace {

constexpr std::uint8_t U = UNDECIDED;

// The first decided answer of the seven modules, narrowest first.
template <class Ask>
std::uint8_t cascade(const Ask& ask) {
    std::uint8_t s = ask.template operator()<w256::Module>();
    if (s != U) return s;
    if ((s = ask.template operator()<w512::Module>()) != U) return s;
    if ((s = ask.template operator()<w1024::Module>()) != U) return s;
    if ((s = ask.template operator()<f256::Module>()) != U) return s;
    if ((s = ask.template operator()<f512::Module>()) != U) return s;
    if ((s = ask.template operator()<f1024::Module>()) != U) return s;
    return ask.template operator()<f2048::Module>();
}

using L8 = FixedLambda<8>;
using F8 = FixedInt<8>;

const F8 ONE{1};

// The value as a signed 64-bit integer when it is the sign extension of its limb 0.
std::optional<std::int64_t> small(const F8& v) {
    const std::int64_t low = static_cast<std::int64_t>(v.limbs[0]);
    return F8(low) == v ? std::optional<std::int64_t>(low) : std::nullopt;
}

std::uint8_t sigma(const F8& v) {
    return static_cast<std::uint8_t>(v.sign());
}

// At least the bit length of the value's magnitude: that of its bits past the sign, one more
// for a negative value (whose magnitude is its complement plus one).
std::size_t magnitude_bits_bound(const F8& v) {
    const std::uint64_t ext = v.is_negative() ? ~std::uint64_t{0} : 0;
    std::array<std::uint64_t, 8> m{};
    for (std::size_t i = 0; i < 8; ++i) m[i] = v.limbs[i] ^ ext;
    return fixed_detail::bit_length(m) + (ext != 0 ? 1 : 0);
}

// Products of magnitudes within this many bits together, and their differences, fit in 512.
constexpr std::size_t ROOMY_BITS = 509;

// A value's sign and magnitude, when the magnitude fits two limbs: every limb above limb 1 is the
// sign extension, and a negative value is not -2^128.
struct Narrow {
    bool fits = false;
    bool negative = false;
    u128 magnitude = 0;
};

Narrow narrow(const F8& v) {
    const std::uint64_t ext = v.is_negative() ? ~std::uint64_t{0} : 0;
    std::uint64_t differ = 0;
    for (std::size_t i = 2; i < 8; ++i) differ |= v.limbs[i] ^ ext;
    if (differ != 0) return {};
    const u128 low = (static_cast<u128>(v.limbs[1]) << 64) | v.limbs[0];
    if (ext == 0) return {true, false, low};
    return {low != 0, true, u128{0} - low};
}

// The 256-bit product of two 128-bit magnitudes, least significant limb first.
std::array<std::uint64_t, 4> wide_product(u128 x, u128 y) {
    const auto lo = [](u128 v) { return static_cast<std::uint64_t>(v); };
    const auto hi = [](u128 v) { return static_cast<std::uint64_t>(v >> 64); };
    const u128 p00 = static_cast<u128>(lo(x)) * lo(y), p01 = static_cast<u128>(lo(x)) * hi(y);
    const u128 p10 = static_cast<u128>(hi(x)) * lo(y), p11 = static_cast<u128>(hi(x)) * hi(y);
    const u128 mid = static_cast<u128>(hi(p00)) + lo(p01) + lo(p10);
    const u128 top = static_cast<u128>(hi(p01)) + hi(p10) + lo(p11) + hi(mid);
    return {lo(p00), lo(mid), lo(top), hi(p11) + hi(top)};
}

// a * b - c * d in eight limbs, checked.
std::optional<F8> checked_cross_diff(const F8& a, const F8& b, const F8& c, const F8& d) {
    const auto p = checked_mul_limbs(a, b);
    if (!p) return std::nullopt;
    const auto q = checked_mul_limbs(c, d);
    if (!q) return std::nullopt;
    return checked_sub_limbs(*p, *q);
}

// a * b - c * d, checked.
std::optional<F8> cross_diff(const F8& a, const F8& b, const F8& c, const F8& d) {
    // Operands of at most two limbs: the four-limb products' magnitudes are added or subtracted
    // by their signs, the exact value the checked products and difference give.
    const Narrow na = narrow(a), nb = narrow(b), nc = narrow(c), nd = narrow(d);
    if (na.fits && nb.fits && nc.fits && nd.fits) {
        const auto p = wide_product(na.magnitude, nb.magnitude);
        const auto q = wide_product(nc.magnitude, nd.magnitude);
        const bool p_negative = na.negative != nb.negative;
        const bool q_negative = nc.negative != nd.negative;
        F8 e;
        bool negative = p_negative;
        if (p_negative != q_negative) {
            std::uint64_t carry = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const u128 sum = static_cast<u128>(p[i]) + q[i] + carry;
                e.limbs[i] = static_cast<std::uint64_t>(sum);
                carry = static_cast<std::uint64_t>(sum >> 64);
            }
            e.limbs[4] = carry;
        } else {
            bool p_below = false;
            for (std::size_t i = 4; i-- > 0;)
                if (p[i] != q[i]) {
                    p_below = p[i] < q[i];
                    break;
                }
            const auto& big = p_below ? q : p;
            const auto& small = p_below ? p : q;
            if (p_below) negative = !negative;
            std::uint64_t borrow = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const u128 diff = static_cast<u128>(big[i]) - small[i] - borrow;
                e.limbs[i] = static_cast<std::uint64_t>(diff);
                borrow = static_cast<std::uint64_t>(diff >> 64) != 0 ? 1 : 0;
            }
        }
        if (negative) e = negate(e);
        return e;
    }
    return checked_cross_diff(a, b, c, d);
}

// The sign of a * b - c * d from operands that all fit two limbs: products of at most four that
// cannot overflow, whose signs and magnitudes are compared instead of forming eight-limb values
// and their difference.
std::uint8_t narrow_cross_sign(const Narrow& a, const Narrow& b, const Narrow& c, const Narrow& d) {
    const auto sign_of = [](const Narrow& x, const Narrow& y) {
        if (x.magnitude == 0 || y.magnitude == 0) return 0;
        return x.negative != y.negative ? -1 : 1;
    };
    const int sp = sign_of(a, b), sq = sign_of(c, d);
    int s;
    if (sp != sq) {
        s = sp != 0 ? sp : -sq;
    } else if (sp == 0) {
        s = 0;
    } else {
        const auto p = wide_product(a.magnitude, b.magnitude);
        const auto q = wide_product(c.magnitude, d.magnitude);
        int order = 0;
        for (std::size_t i = 4; i-- > 0 && order == 0;)
            if (p[i] != q[i]) order = p[i] > q[i] ? 1 : -1;
        s = sp * order;
    }
    return static_cast<std::uint8_t>(s > 0 ? Sign::Positive : s < 0 ? Sign::Negative : Sign::Zero);
}

// The sign of a * b - c * d, or nothing when the checked products or their difference overflow:
// `sigma` of `cross_diff`, without its values where the operands are narrow.
std::optional<std::uint8_t> cross_sign(const F8& a, const F8& b, const F8& c, const F8& d) {
    const Narrow na = narrow(a), nb = narrow(b), nc = narrow(c), nd = narrow(d);
    if (na.fits && nb.fits && nc.fits && nd.fits) return narrow_cross_sign(na, nb, nc, nd);
    const auto e = checked_cross_diff(a, b, c, d);
    if (!e) return std::nullopt;
    return sigma(*e);
}

} // namespace

std::uint8_t orient2d_2i(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& c,
                         std::uint8_t axis) {
    return cascade([&]<class M>() { return M::orient2d_2i(a, b, c, axis); });
}

std::uint8_t orient2d_3i(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
                         std::uint8_t axis) {
    return cascade([&]<class M>() { return M::orient2d_3i(a, b, c, axis); });
}

std::uint8_t indirect_orient2d(const ImplicitPoint& p, const Point3& b, const Point3& c,
                               std::uint8_t axis) {
    return cascade([&]<class M>() { return M::indirect_orient2d(p, b, c, axis); });
}

std::uint8_t indirect_orient3d(const ImplicitPoint& p, const Point3& a, const Point3& b,
                               const Point3& c) {
    return cascade([&]<class M>() { return M::indirect_orient3d(p, a, b, c); });
}

std::uint8_t cmp_lex(const ImplicitPoint& a, const ImplicitPoint& b) {
    return cascade([&]<class M>() { return M::cmp_lex(a, b); });
}

std::uint8_t cmp_along(const ImplicitPoint& a, const ImplicitPoint& b, const Point3& direction) {
    return cascade([&]<class M>() { return M::cmp_along(a, b, direction); });
}

namespace {

// Whether some coordinate of the point is not a multiple of 2^-16: its enclosure, scaled to grid
// units (exactly, by a power of two), holds no integer.
bool certainly_off_grid(const interval::NearPoint& n) {
    if (!n.known) return false;
    for (int k = 0; k < 3; ++k) {
        const double lo = interval::next_below(n.mid[k] - n.radius) * 0x1p16;
        const double hi = interval::next_above(n.mid[k] + n.radius) * 0x1p16;
        if (std::ceil(lo) > std::floor(hi)) return true;
    }
    return false;
}

// The value of v in the wider width, its sign extended.
F8 widened(const FixedInt<4>& v) {
    F8 out;
    const std::uint64_t ext = v.is_negative() ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 0; i < 8; ++i) out.limbs[i] = i < 4 ? v.limbs[i] : ext;
    return out;
}

// The 512-bit lambda of p: the 256-bit one's integers where that exists (the same checked
// arithmetic, which did not overflow, and often kept by the orientations' memo), else made.
std::optional<L8> grid_lambda(const ImplicitPoint& p) {
    if (const std::optional<FixedLambda<4>> narrow = w256::lambda_of(p)) {
        L8 out;
        out.d = widened(narrow->d);
        for (int k = 0; k < 3; ++k) out.lambda[k] = widened(narrow->lambda[k]);
        return out;
    }
    return w512::lambda_of(p);
}

std::optional<FixedLambda<8>> make_lambda(const ImplicitPoint& p) {
    std::optional<L8> lam = grid_lambda(p);
    if (!lam) {
        lam = f512::lambda_of(p);
        if (!lam) return std::nullopt;
        // From 2^-36 to 2^-16 units: the denominator grows by 2^20.
        const auto d = checked_mul_limbs(lam->d, F8(std::int64_t{1} << 20));
        if (!d) return std::nullopt;
        lam->d = *d;
    }
    if (lam->d.is_negative()) {
        for (auto& l : lam->lambda) l = negate(l);
        lam->d = negate(lam->d);
    }
    if (lam->d.is_zero()) return std::nullopt;
    if (lam->d == ONE) return lam;
    // The numerators divide only when the point is on the 2^-16 grid; a coordinate whose
    // enclosure holds no grid value says it is not, for the price of a look-up where the first
    // division costs thousands of instructions.
    if (!is_explicit(p) && certainly_off_grid(interval::near_point(interval::lambda_of(p))))
        return lam;
    // One division per numerator gives both the remainder test and the reduced value.
    FixedVec<8> reduced;
    for (int k = 0; k < 3; ++k) {
        F8 r;
        fixed_detail::signed_divmod(lam->lambda[k], lam->d, reduced[k], r);
        if (!r.is_zero()) return lam;
    }
    lam->lambda = reduced;
    lam->d = ONE;
    return lam;
}

} // namespace

std::optional<FixedLambda<8>> cached_lambda(const ImplicitPoint& p) {
    // An explicit point's lambda is its quantised coordinates, cheaper than any lookup.
    if (is_explicit(p)) return make_lambda(p);
    // The same intersection points are asked about by the sorts and orientations of every piece
    // that has them, and a lambda costs some ten thousand instructions to make.
    return writing::remembered<make_lambda, writing::POINT_MEMO_SLOTS>(p);
}

std::uint8_t cmp_lex_self(const FixedLambda<8>& a, int first) {
    // The steps of `cmp_lex_from_lam` with b = a. Every coordinate it compares is equal, and it
    // answers Zero unless it has to make a product that overflows: a denominator of one and
    // small coordinates compare directly; a coordinate roomy beside the shared denominator takes
    // the difference of two equal values, which never overflows; narrow operands compare their
    // two equal products exactly; the rest form the checked product coordinate times denominator.
    if (a.d == ONE) {
        bool fits = true;
        for (int k = first; k < 3 && fits; ++k) fits = small(a.lambda[k]).has_value();
        if (fits) return static_cast<std::uint8_t>(Sign::Zero);
    }
    const std::size_t d_bits = magnitude_bits_bound(a.d);
    const bool narrow_d = narrow(a.d).fits;
    for (int k = first; k < 3; ++k) {
        if (magnitude_bits_bound(a.lambda[k]) + d_bits <= ROOMY_BITS) continue;
        if (narrow_d && narrow(a.lambda[k]).fits) continue;
        if (!checked_mul_limbs(a.lambda[k], a.d)) return U;
    }
    return static_cast<std::uint8_t>(Sign::Zero);
}

std::uint8_t cmp_lex_from_lam(const FixedLambda<8>& a, const FixedLambda<8>& b, int first) {
    if (a.d == ONE && b.d == ONE) {
        std::optional<std::int64_t> av[3], bv[3];
        bool fits = true;
        for (int k = first; k < 3 && fits; ++k) {
            av[k] = small(a.lambda[k]);
            bv[k] = small(b.lambda[k]);
            fits = av[k] && bv[k];
        }
        if (fits) {
            for (int k = first; k < 3; ++k) {
                if (*av[k] < *bv[k]) return static_cast<std::uint8_t>(Sign::Negative);
                if (*av[k] > *bv[k]) return static_cast<std::uint8_t>(Sign::Positive);
            }
            return static_cast<std::uint8_t>(Sign::Zero);
        }
    }
    // Points of one plane, and most points met twice, share their denominator d: then
    // a.x * d - b.x * d is d * (a.x - b.x), whose sign is d's times the difference's, with no
    // product made. That is taken only where both products and their difference fit with room
    // to spare, so every answer, an overflow included, is the one the products give.
    const bool same_d = a.d == b.d;
    const std::size_t d_bits = same_d ? magnitude_bits_bound(a.d) : 0;
    // The denominators' narrow forms serve every coordinate.
    const Narrow a_d = narrow(a.d), b_d = narrow(b.d);
    for (int k = first; k < 3; ++k) {
        std::optional<std::uint8_t> e_sign;
        if (same_d && magnitude_bits_bound(a.lambda[k]) + d_bits <= ROOMY_BITS &&
            magnitude_bits_bound(b.lambda[k]) + d_bits <= ROOMY_BITS)
            if (const auto diff = checked_sub_limbs(a.lambda[k], b.lambda[k]))
                e_sign = sign_product(sigma(*diff), sigma(a.d));
        if (!e_sign) {
            const Narrow x = narrow(a.lambda[k]), y = narrow(b.lambda[k]);
            if (x.fits && y.fits && a_d.fits && b_d.fits) {
                e_sign = narrow_cross_sign(x, b_d, y, a_d);
            } else {
                const auto e = checked_cross_diff(a.lambda[k], b.d, b.lambda[k], a.d);
                if (!e) return U;
                e_sign = sigma(*e);
            }
        }
        const std::uint8_t s = sign_product(sign_product(*e_sign, sigma(a.d)), sigma(b.d));
        if (s != static_cast<std::uint8_t>(Sign::Zero)) return s;
    }
    return static_cast<std::uint8_t>(Sign::Zero);
}

std::uint8_t orient2d_from_lam(const FixedLambda<8>& a, const FixedLambda<8>& b,
                               const FixedLambda<8>& c, std::uint8_t axis) {
    return PreparedLamOrient2d(a, b, axis)(c);
}

PreparedLamOrient2d::PreparedLamOrient2d(const FixedLambda<8>& a, const FixedLambda<8>& b,
                                         std::uint8_t axis)
    : a_(a), b_(b), axis_(axis) {}

std::uint8_t PreparedLamOrient2d::operator()(const FixedLambda<8>& c) {
    const FixedLambda<8>&a = a_, &b = b_;
    const std::uint8_t u = axis_u(axis_), v = axis_v(axis_);
    if (a.d == ONE && b.d == ONE && c.d == ONE) {
        const auto au = small(a.lambda[u]), av = small(a.lambda[v]), bu = small(b.lambda[u]),
                   bv = small(b.lambda[v]), cu = small(c.lambda[u]), cv = small(c.lambda[v]);
        if (au && av && bu && bv && cu && cv) {
            const i128 x1 = i128(*bu) - *au, y1 = i128(*cv) - *av, x2 = i128(*cu) - *au,
                       y2 = i128(*bv) - *av;
            i128 p, q, det;
            if (!__builtin_mul_overflow(x1, y1, &p) && !__builtin_mul_overflow(x2, y2, &q) &&
                !__builtin_sub_overflow(p, q, &det))
                return static_cast<std::uint8_t>(det > 0   ? Sign::Positive
                                                 : det < 0 ? Sign::Negative
                                                           : Sign::Zero);
        }
    }
    if (!made_) {
        made_ = true;
        uu_ = cross_diff(a.d, b.lambda[u], b.d, a.lambda[u]);
        if (uu_) uv_ = cross_diff(a.d, b.lambda[v], b.d, a.lambda[v]);
    }
    if (!uu_ || !uv_) return U;
    const auto vu = cross_diff(a.d, c.lambda[u], c.d, a.lambda[u]);
    if (!vu) return U;
    const auto vv = cross_diff(a.d, c.lambda[v], c.d, a.lambda[v]);
    if (!vv) return U;
    const auto det = cross_sign(*uu_, *vv, *uv_, *vu);
    if (!det) return U;
    return sign_product(sign_product(*det, sigma(b.d)), sigma(c.d));
}

} // namespace tessik::geometry::kernel::fixed
