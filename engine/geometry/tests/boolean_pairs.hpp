// Seeded pairs of closed soups for the boolean tests: the random shapes of the arrangement
// fixtures (boxes, rotated boxes, tetrahedra, 16-sided prisms) and boxes on a coarse grid that
// share faces, edges or corners with each other, plus the exact volume and the closure check
// that every boolean result must pass.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "arrangement_fixtures.hpp"
#include "kernel/exact_number.hpp"
#include "kernel/rational.hpp"
#include "kernel/soup.hpp"

namespace tessik::test::boolean {

using geometry::kernel::Point3;
using geometry::kernel::Soup;
using geometry::kernel::Tri;

struct Pair {
    Soup a;
    Soup b;
};

class Pairs {
public:
    explicit Pairs(std::uint64_t seed) : shapes_(seed), engine_(seed ^ 0x9e37'79b9'7f4a'7c15) {}

    // One pair in five is two grid boxes that touch or overlap along whole grid faces. Shapes
    // are scaled by 64 (exactly, keeping every coincidence) so that features of the two operands
    // that nearly meet stay far outside the kernel's absolute near band of 2^-13: that band is
    // for operands welded onto each other first, which these are not.
    Pair next() {
        Pair p;
        if (engine_() % 5 == 0) {
            p = grid_pair();
        } else {
            p.a = shapes_.shape();
            p.b = shapes_.shape();
        }
        for (Soup* s : {&p.a, &p.b})
            for (Tri& t : *s)
                for (Point3& c : t)
                    for (double& x : c) x *= SCALE;
        return p;
    }

    static constexpr double SCALE = 64.0;

private:
    // On the 1/4 grid within [-1, 1]; b's lower x face lies on a's upper one, or inside a, or
    // the two coincide on several faces.
    Pair grid_pair() {
        const auto grid = [&](int lo, int hi) {
            return 0.25 * double(lo + int(engine_() % std::uint64_t(hi - lo + 1)));
        };
        Point3 lo, hi;
        for (int k = 0; k < 3; ++k) {
            lo[k] = grid(-4, -1);
            hi[k] = grid(1, 4);
        }
        Point3 blo, bhi;
        for (int k = 0; k < 3; ++k) {
            blo[k] = grid(-4, 0);
            bhi[k] = std::max(grid(0, 4), blo[k] + 0.25);
        }
        switch (engine_() % 3) {
        case 0: // Abutting on a's upper x face.
            blo[0] = hi[0];
            bhi[0] = hi[0] + 0.5;
            break;
        case 1: // Sharing a's lower x face, reaching inside.
            blo[0] = lo[0];
            break;
        default: // Sharing a's upper corner faces.
            bhi = hi;
            break;
        }
        return {arrangement::box(lo, hi), arrangement::box(blo, bhi)};
    }

    arrangement::Shapes shapes_;
    std::mt19937_64 engine_;
};

// Six times the exact signed volume, rounded once at the end.
inline double exact_volume(const Soup& soup) {
    using namespace geometry::kernel;
    ExactRational sum(0.0);
    for (const Tri& t : soup)
        sum += rational::det3(rational::vec(t[0]), rational::vec(t[1]), rational::vec(t[2]));
    return nearest_double(sum) / 6.0;
}

// Every edge, by exact corner coordinates, is run as often one way as the other: closed, with
// no boundary and no edge of three faces.
inline bool closed(const Soup& soup) {
    std::map<std::pair<Point3, Point3>, int> balance;
    for (const Tri& t : soup)
        for (int e = 0; e < 3; ++e) {
            const Point3& p = t[e];
            const Point3& q = t[(e + 1) % 3];
            if (p == q) continue;
            if (p < q)
                ++balance[{p, q}];
            else
                --balance[{q, p}];
        }
    for (const auto& entry : balance)
        if (entry.second != 0) return false;
    return true;
}

} // namespace tessik::test::boolean
