#include "kernel/exact_number.hpp"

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
    mpq_add(r.value_, a.value_, b.value_);
    return r;
}
ExactRational operator-(const ExactRational& a, const ExactRational& b) {
    ExactRational r;
    mpq_sub(r.value_, a.value_, b.value_);
    return r;
}
ExactRational operator*(const ExactRational& a, const ExactRational& b) {
    ExactRational r;
    mpq_mul(r.value_, a.value_, b.value_);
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
    mpq_add(value_, value_, b.value_);
    return *this;
}
ExactRational& ExactRational::operator-=(const ExactRational& b) {
    mpq_sub(value_, value_, b.value_);
    return *this;
}
ExactRational& ExactRational::operator*=(const ExactRational& b) {
    mpq_mul(value_, value_, b.value_);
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
