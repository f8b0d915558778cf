// The one seam through which the engine reaches exact big numbers: `ExactRational`, an exact
// rational number built from f64 values. Natively it is GMP's mpq; the WebAssembly build, which
// has no GMP, uses Boost.Multiprecision's header-only rationals. Orientation of explicit
// points needs neither (see kernel::adaptive); this serves the stages that do.
#pragma once

#include <utility>

#include "kernel.hpp"

#if TESSIK_HAVE_GMP
#include <gmp.h>
#else
#include <boost/multiprecision/cpp_int.hpp>
#endif

namespace tessik::geometry::kernel {

#if TESSIK_HAVE_GMP
// GMP's sum, difference and product, r = a op b (r may be a or b), with the same value in lowest
// terms as mpq_add, mpq_sub and mpq_mul give; faster where both denominators are powers of two.
namespace exact_number_detail {
void add(mpq_ptr r, mpq_srcptr a, mpq_srcptr b);
void sub(mpq_ptr r, mpq_srcptr a, mpq_srcptr b);
void mul(mpq_ptr r, mpq_srcptr a, mpq_srcptr b);
} // namespace exact_number_detail
#endif

class ExactRational {
public:
    ExactRational();
    // Exact: every finite f64 is a rational. A non-finite value gives 0.
    explicit ExactRational(double v);
    ExactRational(const ExactRational& other);
    ExactRational(ExactRational&& other) noexcept;
    ExactRational& operator=(const ExactRational& other);
    ExactRational& operator=(ExactRational&& other) noexcept;
    ~ExactRational();

    friend ExactRational operator+(const ExactRational& a, const ExactRational& b);
    friend ExactRational operator-(const ExactRational& a, const ExactRational& b);
    friend ExactRational operator*(const ExactRational& a, const ExactRational& b);
    // The divisor must not be zero.
    friend ExactRational operator/(const ExactRational& a, const ExactRational& b);
    friend bool operator==(const ExactRational& a, const ExactRational& b);

    // In place, reusing this value's storage: loops of many small exact evaluations allocate
    // only while their numbers grow.
    ExactRational& operator+=(const ExactRational& b);
    ExactRational& operator-=(const ExactRational& b);
    ExactRational& operator*=(const ExactRational& b);
    // Exactly v; a non-finite value gives 0.
    void assign(double v);

    Sign sign() const;
    // An f64 within one unit in the last place of the value (not necessarily the nearest);
    // `nearest_double` refines it.
    double approx() const;

private:
#if TESSIK_HAVE_GMP
    mpq_t value_;
#else
    boost::multiprecision::cpp_rational value_;
#endif
};

// The f64 nearest to v, ties to the even mantissa; an infinity of v's sign beyond the finite
// range.
double nearest_double(const ExactRational& v);

} // namespace tessik::geometry::kernel
