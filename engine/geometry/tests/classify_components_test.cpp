// The second operand's components: far values, tolerance-grown boxes, ray-parity inside tests
// (box rejection, lengthened rays, several components) and the closedness of all components.
#include <vector>

#include <gtest/gtest.h>

#include "kernel/arrangement/classify/components.hpp"
#include "mesh_fixtures.hpp"

namespace {

using tessik::geometry::kernel::Point3;
using tessik::geometry::kernel::Soup;
using tessik::geometry::kernel::arrangement::classify::BComponents;
using tessik::test::box_soup;

TEST(BComponents, NoComponentHoldsNothing) {
    const BComponents none({});
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.inside({0, 0, 0}));
    EXPECT_TRUE(none.all_closed());
}

TEST(BComponents, UnitCubeFarValueBoxAndInside) {
    const std::vector<Soup> cube = {box_soup({0, 0, 0}, {1, 1, 1})};
    const BComponents c(cube);
    ASSERT_EQ(c.far().size(), 1u);
    EXPECT_EQ(c.far()[0], 3.0);
    EXPECT_EQ(c.boxes()[0].min, (Point3{-0x1p-11, -0x1p-11, -0x1p-11}));
    EXPECT_EQ(c.boxes()[0].max, (Point3{1 + 0x1p-11, 1 + 0x1p-11, 1 + 0x1p-11}));
    struct Case {
        Point3 p;
        bool inside;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0.5}, true},   {{0.1, 0.9, 0.2}, true},
        {{2, 2, 2}, false},        // the ray misses the box
        {{0.5, 0.5, -0.5}, false}, // the ray enters and leaves the cube
        {{0.5, 0.5, 1.5}, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.inside(k.p), k.inside) << k.p[0] << "," << k.p[1] << "," << k.p[2];
    EXPECT_TRUE(c.all_closed());
}

TEST(BComponents, SeveralComponents) {
    const std::vector<Soup> apart = {box_soup({0, 0, 0}, {1, 1, 1}),
                                     box_soup({5, 5, 5}, {6, 6, 6})};
    const BComponents c(apart);
    EXPECT_TRUE(c.inside({5.5, 5.5, 5.5}));
    EXPECT_TRUE(c.inside({0.5, 0.5, 0.5}));
    EXPECT_FALSE(c.inside({3, 3, 3}));
    // Each component counts its own crossings: inside both overlapping cubes is inside.
    const std::vector<Soup> overlapping = {box_soup({0, 0, 0}, {2, 2, 2}),
                                           box_soup({1, 1, 1}, {3, 3, 3})};
    EXPECT_TRUE(BComponents(overlapping).inside({1.5, 1.5, 1.5}));
}

// In a box about the origin a ray of the far length from near the lower corner ends inside the
// box; it must be lengthened to leave it, or the point would count no crossing.
TEST(BComponents, RayEndingInsideTheBoxIsLengthened) {
    const std::vector<Soup> big = {box_soup({-1000, -1000, -1000}, {1000, 1000, 1000})};
    const BComponents c(big);
    EXPECT_TRUE(c.inside({-999, -999, -999}));
    EXPECT_TRUE(c.inside({0, 0, 0}));
    EXPECT_FALSE(c.inside({-1001, -999, -999}));
}

TEST(BComponents, OpenOrEmptyComponentIsNotClosed) {
    Soup open = box_soup({0, 0, 0}, {1, 1, 1});
    open.pop_back();
    const std::vector<Soup> with_open = {box_soup({2, 0, 0}, {3, 1, 1}), open};
    EXPECT_FALSE(BComponents(with_open).all_closed());
    const std::vector<Soup> with_empty = {box_soup({2, 0, 0}, {3, 1, 1}), Soup{}};
    const BComponents c(with_empty);
    EXPECT_FALSE(c.all_closed());
    EXPECT_EQ(c.far()[1], 3.0);
    // The empty component's box is inverted and holds nothing.
    EXPECT_GT(c.boxes()[1].min[0], c.boxes()[1].max[0]);
    EXPECT_TRUE(c.inside({2.5, 0.5, 0.5}));
}

} // namespace
