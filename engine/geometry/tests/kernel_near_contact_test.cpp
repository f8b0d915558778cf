// Operands a small gap apart, closer than the near band but not touching: every boolean keeps
// both solids apart, closed and outward, with the exact volume of the boxes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "clipping_fixtures.hpp"
#include "exact_topology.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using kernel::ExactRational;
using kernel::Point3;
using kernel::Soup;
using tessik::test::box_volume6;
using tessik::test::dbox;
using tessik::test::exact_volume6;

bool strictly_closed(const Soup& s) {
    return exact_topology::strict_closed(std::span<const exact_topology::Triangle>(s));
}

struct Gap {
    double size;
    double gap;
    int axis;
};

class NearContact : public ::testing::TestWithParam<Gap> {
protected:
    void SetUp() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
};

// A box of edge `size` and a smaller one beyond its face on `axis`, `gap` away, in both operand
// orders so that either operand's pieces meet the other's surface within the band.
TEST_P(NearContact, BooleansKeepTheGap) {
    const Gap g = GetParam();
    const Point3 big_lo{0, 0, 0}, big_hi{g.size, g.size, g.size};
    Point3 small_lo{0.25 * g.size, 0.25 * g.size, 0.25 * g.size};
    Point3 small_hi{0.75 * g.size, 0.75 * g.size, 0.75 * g.size};
    small_lo[g.axis] = g.size + g.gap;
    small_hi[g.axis] = 2 * g.size;
    const Soup big = dbox(big_lo, big_hi), small = dbox(small_lo, small_hi);
    const ExactRational v_big = box_volume6(big_lo, big_hi),
                        v_small = box_volume6(small_lo, small_hi);
    for (const bool big_first : {true, false}) {
        const Soup& a = big_first ? big : small;
        const Soup& b = big_first ? small : big;
        const ExactRational& va = big_first ? v_big : v_small;
        const ExactRational& vb = big_first ? v_small : v_big;
        struct Op {
            std::uint8_t code;
            ExactRational volume;
        };
        const Op ops[] = {{0, va}, {1, va + vb}, {2, ExactRational(0.0)}};
        for (const Op& op : ops) {
            SCOPED_TRACE(testing::Message() << "big first " << big_first << " op " << int(op.code));
            kernel::budget::begin();
            const auto r = kernel::arrangement::boolean::boolean_with_conformity(a, b, op.code);
            ASSERT_FALSE(r.refused);
            EXPECT_TRUE(r.conforming);
            EXPECT_TRUE(exact_volume6(r.tris) == op.volume);
            if (op.code == 2) {
                EXPECT_TRUE(r.tris.empty());
                continue;
            }
            EXPECT_TRUE(strictly_closed(r.tris));
            // Nothing was cut: both solids come back with their own twelve triangles each.
            EXPECT_EQ(r.tris.size(), op.code == 1 ? 24u : 12u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gaps, NearContact,
                         ::testing::Values(Gap{1.0, 1e-5, 0}, Gap{1.0, 0x1p-16, 2},
                                           Gap{1.0, 1e-4, 1}, Gap{1000.0, 1e-5, 2},
                                           Gap{1000.0, 2e-4, 0}, Gap{1000.0, 1e-6, 1}));

// The same boxes touching exactly still share the face: the union fuses them, the difference
// keeps the big box whole.
TEST(NearContact, ExactContactStillFuses) {
    const Soup big = dbox({0, 0, 0}, {1, 1, 1});
    const Soup small = dbox({1, 0.25, 0.25}, {2, 0.75, 0.75});
    kernel::budget::begin();
    const auto u = kernel::arrangement::boolean::boolean_with_conformity(big, small, 1);
    EXPECT_TRUE(strictly_closed(u.tris));
    EXPECT_TRUE(exact_volume6(u.tris) == ExactRational(6.0) + ExactRational(1.5));
    for (const auto& t : u.tris) {
        // No triangle of the fused solid lies inside the shared face.
        const bool on_face = t[0][0] == 1 && t[1][0] == 1 && t[2][0] == 1;
        const double cy = (t[0][1] + t[1][1] + t[2][1]) / 3, cz = (t[0][2] + t[1][2] + t[2][2]) / 3;
        EXPECT_FALSE(on_face && cy > 0.25 && cy < 0.75 && cz > 0.25 && cz < 0.75);
    }
}

} // namespace
