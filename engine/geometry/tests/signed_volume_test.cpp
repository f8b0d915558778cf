/*
 * Checks six times the signed volume of triangle soups, the centre of their bounding box, and the
 * axis along which a triangle is projected. The volume tests use a corner tetrahedron whose
 * sixfold volume is exactly 1, and read the same triangles both as a list and through a callback
 * that maps ids to triangles. Outward winding gives a positive volume and inward winding a
 * negative one. The axis test compares the chosen axis together with the orientation sign in that
 * projection.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/retriangulate.hpp"
#include "kernel/signed_volume.hpp"

namespace {

using namespace tessik::geometry::kernel;
using signed_volume::Triangle;

// Three unit edges leave the corner o, so six times the volume is 1 wherever the shift puts it.
// Swapping two corners of every face turns the winding inward and the result to -1.
std::vector<Triangle> tetrahedron(double shift, bool reversed) {
    const Point3 o{shift, shift, shift}, x{shift + 1, shift, shift}, y{shift, shift + 1, shift},
        z{shift, shift, shift + 1};
    std::vector<Triangle> t{{o, y, x}, {o, x, z}, {o, z, y}, {x, y, z}};
    if (reversed)
        for (auto& tri : t) std::swap(tri[1], tri[2]);
    return t;
}

TEST(SignedVolumeOfSoups, TetrahedronTable) {
    struct Case {
        double shift;
        bool reversed;
        double expected;
    };
    // At a shift of 1e6 the products of three coordinates reach 1e18, far beyond 2^53, up to which
    // a double holds every integer. The expected 1 survives only if the sum is taken relative to a
    // point near the soup.
    for (const Case c : {Case{0, false, 1.0}, Case{0, true, -1.0}, Case{1e6, false, 1.0},
                         Case{1e6, true, -1.0}}) {
        const auto soup = tetrahedron(c.shift, c.reversed);
        EXPECT_DOUBLE_EQ(signed_volume::signed_volume6(soup), c.expected) << c.shift;
        // The indexed form reads the same triangles through a source.
        const std::vector<std::uint32_t> ids{0, 1, 2, 3};
        int calls = 0;
        const double v = signed_volume::signed_volume6_of(std::span<const std::uint32_t>(ids),
                                                          [&](std::uint32_t i) -> const Triangle& {
                                                              ++calls;
                                                              return soup[i];
                                                          });
        EXPECT_DOUBLE_EQ(v, c.expected);
        // Four triangles and eight calls: each triangle is fetched twice, so a source has to give
        // the same triangle for an id both times.
        EXPECT_EQ(calls, 8);
    }
    EXPECT_EQ(*signed_volume::aabb_centre(tetrahedron(0, false)), (Point3{0.5, 0.5, 0.5}));
}

TEST(SignedVolumeOfSoups, EmptyFlatAndNaNSoups) {
    const std::vector<Triangle> none;
    // An empty soup has no box and hence no centre, which is why the result is an optional.
    EXPECT_FALSE(signed_volume::aabb_centre(none));
    // The sign bit is tested because 0.0 == -0.0 holds. Without triangles the sum about a given
    // point is -0.0, while the form that finds its own reference point gives +0.0.
    EXPECT_FALSE(std::signbit(signed_volume::signed_volume6(none)));
    EXPECT_TRUE(std::signbit(signed_volume::signed_volume6_about(none, {0, 0, 0})));
    const std::vector<std::uint32_t> no_ids;
    bool called = false;
    const double v = signed_volume::signed_volume6_of(std::span<const std::uint32_t>(no_ids),
                                                      [&](std::uint32_t) {
                                                          called = true;
                                                          return Triangle{};
                                                      });
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(std::signbit(v));
    EXPECT_FALSE(called);

    const std::vector<Triangle> flat{{Point3{0, 0, 0}, Point3{3, 0, 0}, Point3{0, 2, 0}}};
    // The reference point lies in the triangle's own plane z = 0, so the tetrahedron between them
    // has no height and the result is exactly zero.
    EXPECT_EQ(signed_volume::signed_volume6_about(flat, {7, -3, 0}), 0.0);

    const std::vector<Triangle> with_nan{
        {Point3{std::nan(""), 0, 0}, Point3{1, 2, 3}, Point3{4, 5, 6}}};
    // The box passes over the NaN: x comes from 1 and 4 (centre 2.5), y from 0, 2 and 5 (2.5), z
    // from 0, 3 and 6 (3). The volume does use that corner and turns NaN.
    EXPECT_EQ(*signed_volume::aabb_centre(with_nan), (Point3{2.5, 2.5, 3}));
    EXPECT_TRUE(std::isnan(signed_volume::signed_volume6(with_nan)));
}

TEST(ProjectionAxis, PicksTheDominantNormalAxisWithExactOrientation) {
    using retriangulate::projection_axis;
    struct Case {
        Point3 a, b, c;
        std::uint8_t axis;
        Sign sign;
    };
    // The sign is the orientation of the two remaining coordinates in ascending order, not the
    // sign of the normal's component, as the case with normal -y shows.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, Sign::Positive},  // normal +z
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 2, Sign::Negative},  // normal -z
        {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0, Sign::Positive},  // normal +x
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, Sign::Positive},  // normal -y, (x, z) is CCW
        {{0, 0, 0}, {1, 1, 0}, {0, 1, 1}, 0, Sign::Positive},  // |n| = (1, 1, 1): x first
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 255, Sign::Zero},    // collinear
        {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 255, Sign::Zero},    // coincident
    };
    for (const Case& c : cases) {
        const auto [axis, sign] = projection_axis(c.a, c.b, c.c);
        EXPECT_EQ(axis, c.axis);
        EXPECT_EQ(sign, c.sign);
    }
    // A sliver whose f64 normal rounds to zero is still decided exactly: the third corner is one
    // ulp off the line through the first two.
    const Point3 a{0.1, 0.2, 0.3}, b{0.7, 0.9, 1.1};
    // In decimals (0.4, 0.55, 0.7) is the midpoint of a and b, and only z is raised.
    const Point3 c{0.4, 0.55, std::nextafter(0.7, 1.0)};
    EXPECT_NE(projection_axis(a, b, c).first, 255);
}

} // namespace
