#include "kernel/adaptive.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "kernel/expansion.hpp"
#include "kernel/lazy_slots.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::kernel::adaptive {
namespace {

namespace ex = expansion;

constexpr double EPS = 0x1p-53; // half an ulp of 1.0
constexpr double CCW_ERRBOUND = (3.0 + 16.0 * EPS) * EPS;
constexpr double O3D_ERRBOUND = (7.0 + 56.0 * EPS) * EPS;

// The exact difference a - b as a two-component expansion.
std::size_t diff(double a, double b, double* h) {
    return ex::difference(a, b, h);
}

bool finite2(const Point2& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}
bool finite3(const Point3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// det of the 2x2 minor (u1 * v2 - u2 * v1) over exact expansions.
std::size_t minor2(const double* u1, std::size_t nu1, const double* v2, std::size_t nv2,
                   const double* u2, std::size_t nu2, const double* v1, std::size_t nv1,
                   double* h) {
    double left[16], right[16];
    const std::size_t nl = ex::product(u1, nu1, v2, nv2, left);
    std::size_t nr = ex::product(u2, nu2, v1, nv1, right);
    ex::negate(right, nr);
    return ex::sum(left, nl, right, nr, h);
}

double orient2d_exact(const Point2& a, const Point2& b, const Point2& c) {
    double acx[2], acy[2], bcx[2], bcy[2];
    const std::size_t n1 = diff(a[0], c[0], acx);
    const std::size_t n2 = diff(a[1], c[1], acy);
    const std::size_t n3 = diff(b[0], c[0], bcx);
    const std::size_t n4 = diff(b[1], c[1], bcy);
    double det[32];
    const std::size_t n = minor2(acx, n1, bcy, n4, acy, n2, bcx, n3, det);
    return ex::most_significant(det, n);
}

double orient3d_exact(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
    double ad[3][2], bd[3][2], cd[3][2];
    std::size_t na[3], nb[3], nc[3];
    for (int k = 0; k < 3; ++k) {
        na[k] = diff(a[k], d[k], ad[k]);
        nb[k] = diff(b[k], d[k], bd[k]);
        nc[k] = diff(c[k], d[k], cd[k]);
    }
    // Expansion along the z column: adz * (bdx cdy - cdx bdy) + bdz * (cdx ady - adx cdy)
    // + cdz * (adx bdy - bdx ady).
    double m[32], t[128];
    double first[512], second[512];
    // The running sum alternates between the two buffers.
    double* acc = first;
    double* spare = second;
    std::size_t nacc = 1;
    acc[0] = 0.0;
    const auto add_term = [&](const double* z, std::size_t nz, const double* u1, std::size_t nu1,
                              const double* v2, std::size_t nv2, const double* u2, std::size_t nu2,
                              const double* v1, std::size_t nv1) {
        const std::size_t nm = minor2(u1, nu1, v2, nv2, u2, nu2, v1, nv1, m);
        const std::size_t nt = ex::product(m, nm, z, nz, t);
        nacc = ex::sum(acc, nacc, t, nt, spare);
        std::swap(acc, spare);
    };
    add_term(ad[2], na[2], bd[0], nb[0], cd[1], nc[1], cd[0], nc[0], bd[1], nb[1]);
    add_term(bd[2], nb[2], cd[0], nc[0], ad[1], na[1], ad[0], na[0], cd[1], nc[1]);
    add_term(cd[2], nc[2], ad[0], na[0], bd[1], nb[1], bd[0], nb[0], ad[1], na[1]);
    return ex::most_significant(acc, nacc);
}

#ifdef __SIZEOF_INT128__
// A coordinate as an odd integer times a power of two (zero as 0).
struct Binary {
    std::uint64_t magnitude = 0;
    int exponent = 0;
    bool negative = false;
};

Binary binary(double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int e = -1074;
    if (field != 0) {
        m |= std::uint64_t{1} << 52;
        e = field - 1075;
    }
    if (m == 0) return {};
    const int zeros = std::countr_zero(m);
    return {m >> zeros, e + zeros, (bits >> 63) != 0};
}

// Whether orient3d's exact determinant is zero, as nearly every one that reaches the exact stage
// is (coplanar corners), decided in integers: scaled to the least power of two among them, the
// twelve coordinates are integers, and when their exponents lie close together, as a model's do,
// they and their differences fit 64 bits; the determinant of the differences is then the exact
// one times a positive power of two, and fits 192 bits. False, as for a nonzero determinant, when
// the coordinates lie too far apart for that, or so small or large that the expansions' products
// would underflow or overflow: the expansions answer those.
bool zero_in_integers(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
    const Point3* points[4] = {&a, &b, &c, &d};
    Binary parts[4][3];
    int least = std::numeric_limits<int>::max();
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) {
            parts[i][k] = binary((*points[i])[k]);
            if (parts[i][k].magnitude != 0) least = std::min(least, parts[i][k].exponent);
        }
    // Only where the expansions' products neither underflow nor overflow: there they hold the
    // exact value, and a zero found here is their zero.
    if (least == std::numeric_limits<int>::max()) return true;
    if (least < -300 || least > 240) return false;
    // Magnitudes below 2^61, so that differences stay below 2^62 and products of two below 2^124.
    std::int64_t scaled[4][3];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) {
            const Binary& p = parts[i][k];
            if (p.magnitude == 0) {
                scaled[i][k] = 0;
                continue;
            }
            const int shift = p.exponent - least;
            if (shift > 60 || std::bit_width(p.magnitude) + shift > 61) return false;
            const auto m = static_cast<std::int64_t>(p.magnitude << shift);
            scaled[i][k] = p.negative ? -m : m;
        }
    std::int64_t ad[3], bd[3], cd[3];
    for (int k = 0; k < 3; ++k) {
        ad[k] = scaled[0][k] - scaled[3][k];
        bd[k] = scaled[1][k] - scaled[3][k];
        cd[k] = scaled[2][k] - scaled[3][k];
    }
    const auto minor = [](std::int64_t u1, std::int64_t v2, std::int64_t u2, std::int64_t v1) {
        return static_cast<__int128>(u1) * v2 - static_cast<__int128>(u2) * v1;
    };
    // The same expansion along the z column as the expansions take.
    const __int128 minors[3] = {minor(bd[0], cd[1], cd[0], bd[1]),
                                minor(cd[0], ad[1], ad[0], cd[1]),
                                minor(ad[0], bd[1], bd[0], ad[1])};
    const std::int64_t column[3] = {ad[2], bd[2], cd[2]};
    // Each term minor * z is high * z * 2^64 + low * z, the minor's high limb signed and its low
    // one not; the low products' own high halves join the high sum, whose terms stay below 2^125,
    // and their low halves are summed apart. The determinant is zero exactly when those low halves
    // sum to a multiple of 2^64 that cancels the high sum.
    __int128 high = 0;
    unsigned __int128 low = 0;
    for (int t = 0; t < 3; ++t) {
        const auto minor_high = static_cast<std::int64_t>(minors[t] >> 64);
        const auto minor_low = static_cast<std::uint64_t>(minors[t]);
        high += static_cast<__int128>(minor_high) * column[t];
        const __int128 low_product = static_cast<__int128>(minor_low) * column[t];
        high += low_product >> 64;
        low += static_cast<std::uint64_t>(low_product);
    }
    return static_cast<std::uint64_t>(low) == 0 && high + static_cast<__int128>(low >> 64) == 0;
}
#endif

// The exact stage, zero found in integers where it can be: the expansions' zero is +0.0, the
// only zero their sums make from a +0.0 start, and a nonzero value still comes from them.
double orient3d_exact_stage(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
#ifdef __SIZEOF_INT128__
    if (zero_in_integers(a, b, c, d)) return 0.0;
#endif
    return orient3d_exact(a, b, c, d);
}

// The exact stage of orient3d for the inputs it met last, one per slot of a hash of their
// bits: the classification's ray and surface tests ask the same coplanar corners again and again
// (208,000 exact questions of 17,500 inputs for one wall cut by its openings), and the expansions
// cost over a thousand instructions each. The exact stage is a function of the bits alone, so a
// slot whose inputs are the same bits holds the same value.
class ExactOrient3dMemo {
public:
    double find_or_make(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
        const std::array<Point3, 4> corners = {a, b, c, d};
        const std::size_t i = MultiplyHash{}(corners) % SLOTS;
        Slot* slot = slots_.find(i);
        if (!slot) return slots_.fill(i, corners, orient3d_exact_stage(a, b, c, d)).value;
        if (std::memcmp(slot->corners.data(), corners.data(), sizeof(corners)) != 0) {
            slot->corners = corners;
            slot->value = orient3d_exact_stage(a, b, c, d);
        }
        return slot->value;
    }

private:
    // About 850 KB on a thread that classifies, written only where a slot is filled.
    static constexpr std::size_t SLOTS = 8192;
    struct Slot {
        std::array<Point3, 4> corners;
        double value;
    };
    LazySlots<Slot, SLOTS> slots_;
};

double remembered_orient3d_exact(const Point3& a, const Point3& b, const Point3& c,
                                 const Point3& d) {
    // Made on first use, so that threads that never get this far hold none.
    thread_local std::unique_ptr<ExactOrient3dMemo> memo;
    if (!memo) memo = std::make_unique<ExactOrient3dMemo>();
    return memo->find_or_make(a, b, c, d);
}

} // namespace

Traced orient2d_traced(const Point2& a, const Point2& b, const Point2& c) {
    const double detleft = (a[0] - c[0]) * (b[1] - c[1]);
    const double detright = (a[1] - c[1]) * (b[0] - c[0]);
    const double det = detleft - detright;
    double detsum;
    if (detleft > 0.0) {
        if (detright <= 0.0) return {det, 0};
        detsum = detleft + detright;
    } else if (detleft < 0.0) {
        if (detright >= 0.0) return {det, 0};
        detsum = -detleft - detright;
    } else {
        // detleft is zero or NaN: the exact path decides (and reports NaN for NaN input).
        if (detleft == 0.0 && detright == 0.0) return {det, 0};
        detsum = std::fabs(detright);
    }
    const double errbound = CCW_ERRBOUND * detsum;
    if (det >= errbound || -det >= errbound) return {det, 0};
    if (!finite2(a) || !finite2(b) || !finite2(c))
        return {std::numeric_limits<double>::quiet_NaN(), 1};
    return {orient2d_exact(a, b, c), 1};
}

double orient2d(const Point2& a, const Point2& b, const Point2& c) {
    return orient2d_traced(a, b, c).value;
}

double orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
    const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
    const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
    const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
    const double errbound = O3D_ERRBOUND * permanent;
    if (det > errbound || -det > errbound) return det;
    if (!finite3(a) || !finite3(b) || !finite3(c) || !finite3(d))
        return std::numeric_limits<double>::quiet_NaN();
    return remembered_orient3d_exact(a, b, c, d);
}

} // namespace tessik::geometry::kernel::adaptive
