#include "kernel/exact_number.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#if !TESSIK_HAVE_GMP && defined(BOOST_NO_EXCEPTIONS)
namespace boost {
// Boost reports misuse (a zero divisor) through this hook when exceptions are off.
void throw_exception(const std::exception& e) {
    std::fprintf(stderr, "exact arithmetic failure: %s\n", e.what());
    std::abort();
}
} // namespace boost
#endif

namespace tessik::geometry::kernel {

#if TESSIK_HAVE_GMP

// The exact stage's values are nearly all sums and products of f64 values: fractions whose
// denominator is a power of two. GMP's own operations take greatest common divisors to keep a
// fraction in lowest terms, most of their time on such values; for them the lowest terms are the
// numerator's factors of two against the denominator's, which one bit scan finds. The values are
// GMP's own, in lowest terms, exactly as its operations leave them.
namespace exact_number_detail {

namespace {

static_assert(GMP_NAIL_BITS == 0, "limbs are read as whole words");

// The number of trailing zero bits of a nonzero number, read from its limbs (the same for the
// number and its negation).
mp_bitcnt_t trailing_zeros(mpz_srcptr v) {
    const mp_limb_t* limbs = mpz_limbs_read(v);
    mp_bitcnt_t zeros = 0;
    std::size_t i = 0;
    while (limbs[i] == 0) {
        zeros += GMP_NUMB_BITS;
        ++i;
    }
    return zeros + static_cast<mp_bitcnt_t>(std::countr_zero(limbs[i]));
}

// The exponent of a positive denominator that is a power of two, else -1.
long power_of_two(mpz_srcptr den) {
    const std::size_t n = mpz_size(den);
    const mp_limb_t* limbs = mpz_limbs_read(den);
    const mp_limb_t top = limbs[n - 1];
    if (!std::has_single_bit(top)) return -1;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (limbs[i] != 0) return -1;
    return static_cast<long>((n - 1) * GMP_NUMB_BITS + std::countr_zero(top));
}

// r's numerator over 2^k, put in lowest terms as r's value.
void over_power_of_two(mpq_ptr r, mp_bitcnt_t k) {
    mpz_ptr num = mpq_numref(r);
    mpz_ptr den = mpq_denref(r);
    if (mpz_sgn(num) == 0) {
        mpz_set_ui(den, 1);
        return;
    }
    if (k > 0) {
        const mp_bitcnt_t shared = std::min(trailing_zeros(num), k);
        if (shared > 0) {
            mpz_tdiv_q_2exp(num, num, shared);
            k -= shared;
        }
    }
    if (k < GMP_NUMB_BITS) {
        mpz_set_ui(den, 1UL << k);
    } else {
        mpz_set_ui(den, 0);
        mpz_setbit(den, k);
    }
}

// A numerator moved up by a shift before the sum, kept per thread so that sums of values
// with different denominators allocate only while the numbers grow.
struct Scratch {
    mpz_t value;
    Scratch() { mpz_init(value); }
    ~Scratch() { mpz_clear(value); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

void add_or_sub(mpq_ptr r, mpq_srcptr a, mpq_srcptr b, bool subtract) {
    const long ka = power_of_two(mpq_denref(a));
    const long kb = ka < 0 ? -1 : power_of_two(mpq_denref(b));
    if (kb < 0) {
        if (subtract)
            mpq_sub(r, a, b);
        else
            mpq_add(r, a, b);
        return;
    }
    const auto combine = [&](mpz_srcptr x, mpz_srcptr y) {
        if (subtract)
            mpz_sub(mpq_numref(r), x, y);
        else
            mpz_add(mpq_numref(r), x, y);
    };
    if (ka == kb) {
        combine(mpq_numref(a), mpq_numref(b));
        over_power_of_two(r, static_cast<mp_bitcnt_t>(ka));
        return;
    }
    thread_local Scratch scratch;
    if (ka > kb) {
        mpz_mul_2exp(scratch.value, mpq_numref(b), static_cast<mp_bitcnt_t>(ka - kb));
        combine(mpq_numref(a), scratch.value);
        over_power_of_two(r, static_cast<mp_bitcnt_t>(ka));
    } else {
        mpz_mul_2exp(scratch.value, mpq_numref(a), static_cast<mp_bitcnt_t>(kb - ka));
        combine(scratch.value, mpq_numref(b));
        over_power_of_two(r, static_cast<mp_bitcnt_t>(kb));
    }
}

} // namespace

void add(mpq_ptr r, mpq_srcptr a, mpq_srcptr b) {
    add_or_sub(r, a, b, false);
}

void sub(mpq_ptr r, mpq_srcptr a, mpq_srcptr b) {
    add_or_sub(r, a, b, true);
}

void mul(mpq_ptr r, mpq_srcptr a, mpq_srcptr b) {
    const long ka = power_of_two(mpq_denref(a));
    const long kb = ka < 0 ? -1 : power_of_two(mpq_denref(b));
    if (kb < 0) {
        mpq_mul(r, a, b);
        return;
    }
    // Both exponents are read before r, which may be a or b, is written.
    mpz_mul(mpq_numref(r), mpq_numref(a), mpq_numref(b));
    over_power_of_two(r, static_cast<mp_bitcnt_t>(ka + kb));
}

} // namespace exact_number_detail

ExactRational::ExactRational() {
    mpq_init(value_);
}
ExactRational::ExactRational(double v) {
    mpq_init(value_);
    if (std::isfinite(v)) mpq_set_d(value_, v);
}
ExactRational::ExactRational(const ExactRational& other) {
    mpq_init(value_);
    mpq_set(value_, other.value_);
}
ExactRational::ExactRational(ExactRational&& other) noexcept {
    mpq_init(value_);
    mpq_swap(value_, other.value_);
}
ExactRational& ExactRational::operator=(const ExactRational& other) {
    if (this != &other) mpq_set(value_, other.value_);
    return *this;
}
ExactRational& ExactRational::operator=(ExactRational&& other) noexcept {
    mpq_swap(value_, other.value_);
    return *this;
}
ExactRational::~ExactRational() {
    mpq_clear(value_);
}

ExactRational operator+(const ExactRational& a, const ExactRational& b) {
    ExactRational r;
    exact_number_detail::add(r.value_, a.value_, b.value_);
    return r;
}
ExactRational operator-(const ExactRational& a, const ExactRational& b) {
    ExactRational r;
    exact_number_detail::sub(r.value_, a.value_, b.value_);
    return r;
}
ExactRational operator*(const ExactRational& a, const ExactRational& b) {
    ExactRational r;
    exact_number_detail::mul(r.value_, a.value_, b.value_);
    return r;
}
ExactRational operator/(const ExactRational& a, const ExactRational& b) {
    if (mpq_sgn(b.value_) == 0) {
        std::fputs("exact arithmetic failure: division by zero\n", stderr);
        std::abort();
    }
    ExactRational r;
    mpq_div(r.value_, a.value_, b.value_);
    return r;
}
bool operator==(const ExactRational& a, const ExactRational& b) {
    return mpq_equal(a.value_, b.value_) != 0;
}
ExactRational& ExactRational::operator+=(const ExactRational& b) {
    exact_number_detail::add(value_, value_, b.value_);
    return *this;
}
ExactRational& ExactRational::operator-=(const ExactRational& b) {
    exact_number_detail::sub(value_, value_, b.value_);
    return *this;
}
ExactRational& ExactRational::operator*=(const ExactRational& b) {
    exact_number_detail::mul(value_, value_, b.value_);
    return *this;
}
void ExactRational::assign(double v) {
    if (std::isfinite(v))
        mpq_set_d(value_, v);
    else
        mpq_set_ui(value_, 0, 1);
}
Sign ExactRational::sign() const {
    const int s = mpq_sgn(value_);
    return s < 0 ? Sign::Negative : (s == 0 ? Sign::Zero : Sign::Positive);
}
// Truncates toward zero: within one unit in the last place.
double ExactRational::approx() const {
    return mpq_get_d(value_);
}

#else

namespace {
// An f64 as an exact integer mantissa times a power of two.
boost::multiprecision::cpp_rational rational_of(double v) {
    using boost::multiprecision::cpp_int;
    if (!std::isfinite(v) || v == 0.0) return 0;
    int exp = 0;
    const double m = std::frexp(v, &exp); // v = m * 2^exp, 0.5 <= |m| < 1
    const auto mant = static_cast<long long>(std::ldexp(m, 53));
    exp -= 53;
    cpp_int num = mant;
    cpp_int den = 1;
    if (exp >= 0)
        num <<= exp;
    else
        den <<= -exp;
    return boost::multiprecision::cpp_rational(num, den);
}
} // namespace

ExactRational::ExactRational() = default;
ExactRational::ExactRational(double v) : value_(rational_of(v)) {}
ExactRational::ExactRational(const ExactRational& other) = default;
ExactRational::ExactRational(ExactRational&& other) noexcept = default;
ExactRational& ExactRational::operator=(const ExactRational& other) = default;
ExactRational& ExactRational::operator=(ExactRational&& other) noexcept = default;
ExactRational::~ExactRational() = default;

ExactRational operator+(const ExactRational& a, const ExactRational& b) {
    ExactRational r;
    r.value_ = a.value_ + b.value_;
    return r;
}
ExactRational operator-(const ExactRational& a, const ExactRational& b) {
    ExactRational r;
    r.value_ = a.value_ - b.value_;
    return r;
}
ExactRational operator*(const ExactRational& a, const ExactRational& b) {
    ExactRational r;
    r.value_ = a.value_ * b.value_;
    return r;
}
ExactRational operator/(const ExactRational& a, const ExactRational& b) {
    if (b.value_ == 0) {
        std::fputs("exact arithmetic failure: division by zero\n", stderr);
        std::abort();
    }
    ExactRational r;
    r.value_ = a.value_ / b.value_;
    return r;
}
bool operator==(const ExactRational& a, const ExactRational& b) {
    return a.value_ == b.value_;
}
ExactRational& ExactRational::operator+=(const ExactRational& b) {
    value_ += b.value_;
    return *this;
}
ExactRational& ExactRational::operator-=(const ExactRational& b) {
    value_ -= b.value_;
    return *this;
}
ExactRational& ExactRational::operator*=(const ExactRational& b) {
    value_ *= b.value_;
    return *this;
}
void ExactRational::assign(double v) {
    value_ = rational_of(v);
}
Sign ExactRational::sign() const {
    const int s = value_.sign();
    return s < 0 ? Sign::Negative : (s == 0 ? Sign::Zero : Sign::Positive);
}
double ExactRational::approx() const {
    return value_.convert_to<double>();
}

#endif

double nearest_double(const ExactRational& v) {
    const double a = v.approx();
    if (!std::isfinite(a)) return a;
    // The nearest f64 is a or one of its neighbours; compare exact distances.
    const double candidates[3] = {std::nextafter(a, -INFINITY), a, std::nextafter(a, INFINITY)};
    double best = a;
    std::optional<ExactRational> best_gap;
    for (const double c : candidates) {
        if (!std::isfinite(c)) continue;
        ExactRational gap = v - ExactRational(c);
        if (gap.sign() == Sign::Negative) gap = ExactRational(0.0) - gap;
        if (!best_gap) {
            best = c;
            best_gap = std::move(gap);
            continue;
        }
        const Sign closer = (gap - *best_gap).sign();
        const bool even = (std::bit_cast<std::uint64_t>(c) & 1) == 0;
        if (closer == Sign::Negative || (closer == Sign::Zero && even)) {
            best = c;
            best_gap = std::move(gap);
        }
    }
    return best;
}

} // namespace tessik::geometry::kernel
