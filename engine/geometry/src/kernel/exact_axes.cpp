#include "kernel/exact_axes.hpp"

#include <cmath>
#include <span>

#include "kernel/fixed/width_module.hpp"

namespace tessik::geometry::kernel::exact_axes {

namespace {

// Whether every coordinate is a grid value at `scale` of magnitude below `bound` (at most the
// quantisation bound, as the fixed-width lambdas need).
bool on_grid(std::span<const Point3* const> points, double scale,
             double bound = fixed::QUANTISATION_BOUND) {
    // The bound is below 2^63, so a value within it converts to a 64-bit integer, and is a grid
    // value exactly when it converts back to itself. NaN fails the bound.
    for (const Point3* p : points)
        for (const double x : *p) {
            const double v = x * scale;
            if (!(std::fabs(v) < bound) || static_cast<double>(static_cast<std::int64_t>(v)) != v)
                return false;
        }
    return true;
}

} // namespace

Axes of(const ImplicitPoint& p) {
    Axes out;
    // A coordinate all the points share is the point's own when it lies on their line or plane.
    const auto shared = [&](std::span<const Point3* const> points) {
        for (int k = 0; k < 3; ++k) {
            if ((out.mask >> k) & 1u) continue;
            bool same = true;
            for (std::size_t i = 1; i < points.size() && same; ++i)
                same = (*points[i])[k] == (*points[0])[k];
            if (same) {
                out.v[k] = (*points[0])[k];
                out.mask = static_cast<std::uint8_t>(out.mask | (1u << k));
            }
        }
    };
    switch (p.index()) {
    case 0:
        out.v = std::get<Explicit>(p).p;
        out.mask = 7;
        break;
    case 1: {
        const Lpi& l = std::get<Lpi>(p);
        const Point3* line[2] = {&l.p, &l.q};
        const Point3* plane[3] = {&l.r, &l.s, &l.t};
        shared(line);
        shared(plane);
        break;
    }
    default: {
        const Tpi& t = std::get<Tpi>(p);
        for (int i = 0; i < 3; ++i) {
            const Point3* plane[3] = {&t.planes[3 * i], &t.planes[3 * i + 1], &t.planes[3 * i + 2]};
            shared(plane);
        }
        break;
    }
    }
    return out;
}

Order order(const Axes& a, const Axes& b) {
    Order out;
    for (int k = 0; k < 3; ++k) {
        if (!(((a.mask & b.mask) >> k) & 1u)) return out;
        if (b.v[k] > a.v[k]) return {Sign::Negative, k};
        if (a.v[k] > b.v[k]) return {Sign::Positive, k};
        out.equal = k + 1;
    }
    out.sign = Sign::Zero;
    return out;
}

bool fixed_decides(const ImplicitPoint& p) {
    // An input or line-plane point on one grid has coordinates of at most 63 bits there: its
    // lambda's numerators stay under 2^260 and its denominator under 2^215. A three-plane point
    // of coordinates under 2^37 on the 2^-16 grid has numerators under 2^273 and a denominator
    // under 2^234. Every cross product of an order of two such points, and its difference, fit
    // 512 bits.
    switch (p.index()) {
    case 0: {
        const Point3* points[1] = {&std::get<Explicit>(p).p};
        return on_grid(points, 0x1p16) || on_grid(points, 0x1p36);
    }
    case 1: {
        const Lpi& l = std::get<Lpi>(p);
        const Point3* points[5] = {&l.p, &l.q, &l.r, &l.s, &l.t};
        return on_grid(points, 0x1p16) || on_grid(points, 0x1p36);
    }
    default: {
        const Tpi& t = std::get<Tpi>(p);
        const Point3* points[9];
        for (int i = 0; i < 9; ++i) points[i] = &t.planes[i];
        return on_grid(points, 0x1p16, 0x1p37);
    }
    }
}

} // namespace tessik::geometry::kernel::exact_axes
