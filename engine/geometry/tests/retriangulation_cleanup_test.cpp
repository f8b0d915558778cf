// The recovery passes' budget and empty answers, and the clean-up of a work order: projected
// collapse, the plane band with its absolute floor and its scale, unroundable points, degenerate
// source triangles, and the order of what is kept.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/fixed/materialize.hpp"
#include "kernel/retriangulate/triangulate.hpp"
#include "kernel/retriangulate_cleanup.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using retriangulate::Canonical;
using retriangulate_cleanup::drop_out_of_plane;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class RecoveryPasses : public ::testing::Test {
protected:
    void SetUp() override { budget::load_values(budget::ThreadValues{}); }
    void TearDown() override { budget::load_values(budget::ThreadValues{}); }
};

TEST_F(RecoveryPasses, TrippedBudgetFailsAndNoConstraintIsAFixedPoint) {
    Interner interner;
    const std::uint32_t a = interner.intern(Explicit{{0, 0, 0}});
    const std::uint32_t b = interner.intern(Explicit{{1, 0, 0}});
    const std::uint32_t c = interner.intern(Explicit{{0, 1, 0}});
    retriangulate::Mesh2d mesh;
    mesh.tris = {{a, b, c}};
    EXPECT_TRUE(retriangulate::passes::recover(mesh, interner, {}));
    budget::ThreadValues tripped;
    tripped.count = 7;
    tripped.op_cap = 7;
    budget::load_values(tripped);
    EXPECT_FALSE(retriangulate::passes::recover(mesh, interner, {}));
    const Pairs present = {{a, b}};
    EXPECT_FALSE(retriangulate::passes::recover(mesh, interner, present));
    EXPECT_EQ(mesh.tris.size(), 1u);
}

struct Order {
    Interner interner;
    Canonical canonical;
    std::uint32_t id(const ImplicitPoint& p) { return interner.intern(p); }
    std::uint32_t id(double x, double y, double z) { return id(Explicit{{x, y, z}}); }
};

// Far off the plane, but with coordinates too large for any fixed-width lambda, so it has no f64
// rounding and is kept.
const ImplicitPoint UNROUNDABLE =
    Lpi{{0, 0, -1}, {1e300, 1e300, 1}, {0, 0, 3}, {1, 0, 3}, {0, 1, 3}};

TEST(OutOfPlaneCleanup, FlatTriangleKeepsWhatLiesInItsBand) {
    ASSERT_FALSE(fixed::materialize::point_to_f64(UNROUNDABLE).has_value());
    const std::array<Point3, 3> corners = {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}};
    Order o;
    const std::uint32_t p = o.id(1, 1, 0);
    const std::uint32_t q = o.id(2, 1, 0);
    // Offsets are powers of two, so that every explicit point has an f64 rounding.
    const std::uint32_t above = o.id(1, 1, 0x1p-11); // over p in the projection
    const std::uint32_t near = o.id(2, 2, 0x1p-10);  // inside the 0.001 floor
    const std::uint32_t off = o.id(3, 0.5, 0x1p-6);
    const std::uint32_t lost = o.id(UNROUNDABLE);
    const std::uint32_t below = o.id(0.5, 2, -0x1p-9);
    o.canonical.constraints = {{p, q}, {p, above}, {q, off}, {p, near}, {q, lost}, {lost, off}};
    o.canonical.points = {below, near, lost, off, above};
    drop_out_of_plane(o.canonical, corners, o.interner, 2);
    EXPECT_EQ(o.canonical.constraints, (Pairs{{p, q}, {p, near}, {q, lost}}));
    EXPECT_EQ(o.canonical.points, (std::vector<std::uint32_t>{near, lost, above}));
}

TEST(OutOfPlaneCleanup, BandGrowsWithTheCoordinates) {
    // Largest corner coordinate 2^17: the band is 2^-22 x 2^17 = 1/32.
    const double big = 0x1p17;
    const std::array<Point3, 3> corners = {{{big, 0, 0}, {big, 4, 0}, {big, 0, 4}}};
    Order o;
    const std::uint32_t inside = o.id(big + 0x1p-6, 1, 1);
    const std::uint32_t outside = o.id(big + 0x1p-4, 1, 1);
    o.canonical.points = {inside, outside};
    drop_out_of_plane(o.canonical, corners, o.interner, 0);
    EXPECT_EQ(o.canonical.points, (std::vector<std::uint32_t>{inside}));
}

TEST(OutOfPlaneCleanup, DegenerateTriangleOnlyDropsCollapsedConstraints) {
    const std::array<Point3, 3> corners = {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}};
    Order o;
    const std::uint32_t a = o.id(1, 1, 0);
    const std::uint32_t b = o.id(1, 1, 5);
    const std::uint32_t far = o.id(7, 3, 9);
    o.canonical.constraints = {{a, b}, {a, far}};
    o.canonical.points = {far};
    drop_out_of_plane(o.canonical, corners, o.interner, 2);
    EXPECT_EQ(o.canonical.constraints, (Pairs{{a, far}}));
    EXPECT_EQ(o.canonical.points, (std::vector<std::uint32_t>{far}));
}

} // namespace
