// Rectangle parameters of opening items read straight from the model, and the rectangle test of
// polyline profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ifc_model.hpp"
#include "router/voids/probe/rect.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using probe::Point2;

// The tolerance is absolute and per component; a failing component does not stop the others from
// being reported.
void expect_vec_near(const Vec3& a, const Vec3& b, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << what << " [" << k << "]";
}

TEST(RectProfilePolyline, RectanglesInEitherWindingAndClosedOrNot) {
    const std::vector<Point2> open = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
    // The fifth point lies 1e-10 from the first, so it counts as the closing point and is dropped;
    // the result must then equal the open outline's exactly.
    const std::vector<Point2> closed = {{0, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 1e-10}};
    const std::vector<Point2> clockwise = {{0, 0}, {0, 1}, {2, 1}, {2, 0}};
    const auto rect = probe::rect_profile_from_points(open);
    ASSERT_TRUE(rect);
    // The origin is the rectangle's centre, (1, 0.5), the direction is that of the first edge, and
    // the sizes are the lengths of the first and second edges.
    EXPECT_EQ(*rect, (probe::RectProfile2D{{1, 0.5}, {1, 0}, 2, 1}));
    EXPECT_EQ(probe::rect_profile_from_points(closed), rect);
    // The first edge now runs from (0,0) to (0,1), so x_dim is 1 and y_dim is 2: the sizes follow
    // the order of the points, while the centre does not change.
    const auto cw = probe::rect_profile_from_points(clockwise);
    ASSERT_TRUE(cw);
    EXPECT_EQ(cw->origin, rect->origin);
    EXPECT_EQ(cw->x_dim, 1.0);
    EXPECT_EQ(cw->y_dim, 2.0);
}

TEST(RectProfilePolyline, ShapesThatAreNotRectanglesGiveNoAnswer) {
    const double c = std::cos(89.0 * M_PI / 180.0), s = std::sin(89.0 * M_PI / 180.0);
    struct Case {
        const char* what;
        std::vector<Point2> points;
    };
    // The 2% case has a third edge of 2.04 against a first edge of 2. In the last two cases the
    // third edge is exactly 2 long: (2,1) to (4,1), which runs the same way as the first edge
    // instead of back, and (2,1) to (0.8,2.6), a step of (-1.2, 1.6). Comparing lengths alone
    // would accept both.
    const Case cases[] = {
        {"a single point", {{0, 0}}},
        {"three corners", {{0, 0}, {2, 0}, {2, 1}}},
        {"a distinct fifth point", {{0, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 0.5}}},
        {"an 89 degree first corner", {{0, 0}, {2, 0}, {2 + c, s}, {c, s}}},
        {"third edge 2% longer", {{0, 0}, {2, 0}, {2, 1}, {-0.04, 1}}},
        {"a zero first edge", {{0, 0}, {0, 0}, {2, 1}, {0, 1}}},
        // Each passes the square first corner and the third edge's length; neither is a
        // rectangle. The parallelogram (0,0), (2,0), (4,1), (2,1) listed out of order, and a
        // simple quadrilateral whose far corner lies off the rectangle.
        {"a parallelogram", {{0, 0}, {2, 0}, {2, 1}, {4, 1}}},
        {"a skewed far corner", {{0, 0}, {2, 0}, {2, 1}, {0.8, 2.6}}},
    };
    for (const Case& cs : cases)
        EXPECT_FALSE(probe::rect_profile_from_points(cs.points)) << cs.what;
}

// An opening #100 with one body item #10 (an extrusion of profile #1 along #9) and no placement.
struct Opening {
    tessik::test::IfcModel model;
    router::GeometryRouter router;
    // The records passed in must define #10 and leave #50, #51 and #100 free, since those are
    // appended here.
    explicit Opening(const std::string& records, double scale = 1.0)
        : model(records + "#50=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#10));\n"
                          "#51=IFCPRODUCTDEFINITIONSHAPE($,$,(#50));\n"
                          "#100=IFCOPENINGELEMENT('g',$,$,$,$,$,#51,$,$);\n") {
        router.set_unit_scale(scale);
    }
    std::optional<RectParam> probe() {
        return probe::parametric_rect_probe(router, model.get(100), model.decoder);
    }
};

// The profile text must define #1 and may bring helper records, but not #9 or #10, which are added
// here. The solid's position is left unset, so the profile lies in the item's own xy plane.
std::string solid(const std::string& profile, const std::string& direction,
                  const std::string& depth = "300.") {
    return profile + "#9=IFCDIRECTION((" + direction + "));\n#10=IFCEXTRUDEDAREASOLID(#1,$,#9," +
           depth + ");\n";
}

const std::string RECT = "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1000.,2000.);\n";

// At scale 0.001 the 1000 x 2000 x 300 solid becomes 1 x 2 x 0.3, giving half extents 0.5, 1 and
// 0.15. The profile is centred on its position, so the centre moves off the origin only by half
// the depth.
TEST(RectParamProbe, RectangleProfileInMillimetres) {
    Opening up(solid(RECT, "0.,0.,1."), 0.001);
    const auto p = up.probe();
    ASSERT_TRUE(p);
    expect_vec_near(p->axes[0], {1, 0, 0}, "u");
    expect_vec_near(p->axes[1], {0, 1, 0}, "v");
    expect_vec_near(p->axes[2], {0, 0, 1}, "w");
    expect_vec_near(p->center, {0, 0, 0.15}, "centre");
    expect_vec_near(p->half_extents, {0.5, 1, 0.15}, "half extents");

    // The third axis follows the extrusion direction, and the centre goes to the other side of the
    // profile plane with it.
    Opening down(solid(RECT, "0.,0.,-1."), 0.001);
    const auto q = down.probe();
    ASSERT_TRUE(q);
    expect_vec_near(q->axes[2], {0, 0, -1}, "w down");
    EXPECT_NEAR(q->center[2], -0.15, 1e-12);
}

// The profile's x direction is +y, so u is (0,1,0) and v, a quarter turn further, is (-1,0,0). The
// scale is 1 here: the centre keeps the 5 of the position and rises by 300 / 2 = 150.
TEST(RectParamProbe, RotatedProfilePosition) {
    Opening m(solid("#3=IFCCARTESIANPOINT((5.,0.));\n#4=IFCDIRECTION((0.,1.));\n"
                    "#2=IFCAXIS2PLACEMENT2D(#3,#4);\n"
                    "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#2,1000.,2000.);\n",
                    "0.,0.,1."));
    const auto p = m.probe();
    ASSERT_TRUE(p);
    expect_vec_near(p->axes[0], {0, 1, 0}, "u");
    expect_vec_near(p->axes[1], {-1, 0, 0}, "v");
    expect_vec_near(p->center, {5, 0, 150}, "centre");
}

TEST(RectParamProbe, PolylineProfiles) {
    const std::string points = "#5=IFCCARTESIANPOINT((0.,0.));\n#6=IFCCARTESIANPOINT((2.,0.));\n"
                               "#7=IFCCARTESIANPOINT((2.,1.));\n#8=IFCCARTESIANPOINT((0.,1.));\n"
                               "#11=IFCCARTESIANPOINT((4.,1.));\n";
    // The polyline names #5 again at its end, so this also covers a closing point that is an exact
    // repeat.
    Opening closed(solid(points + "#2=IFCPOLYLINE((#5,#6,#7,#8,#5));\n"
                                  "#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#2);\n",
                         "0.,0.,1.", "0.5"));
    const auto p = closed.probe();
    ASSERT_TRUE(p);
    expect_vec_near(p->center, {1, 0.5, 0.25}, "centre");
    expect_vec_near(p->half_extents, {1, 0.5, 0.25}, "half extents");
    Opening parallelogram(solid(points + "#2=IFCPOLYLINE((#5,#6,#7,#11));\n"
                                         "#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#2);\n",
                                "0.,0.,1.", "0.5"));
    EXPECT_FALSE(parallelogram.probe());
    // The outer curve is the accepted rectangle and the list of inner curves is empty, so the
    // refusal comes from the profile's type and not from its shape.
    Opening with_voids(solid(points + "#2=IFCPOLYLINE((#5,#6,#7,#8,#5));\n"
                                      "#1=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2,());\n",
                             "0.,0.,1.", "0.5"));
    EXPECT_FALSE(with_voids.probe());
}

TEST(RectParamProbe, RefusedSolids) {
    struct Case {
        const char* what;
        std::string records;
    };
    // The first three keep the rectangle profile and spoil the direction, the depth or a size; the
    // direction (0, 0.2, 1) leans about 11 degrees from the profile's normal. The last two have
    // profile types that the probe does not take as a plain rectangle.
    const Case cases[] = {
        {"oblique extrusion", solid(RECT, "0.,0.2,1.")},
        {"depth 0", solid(RECT, "0.,0.,1.", "0.")},
        {"negative XDim",
         solid("#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,-1000.,2000.);\n", "0.,0.,1.")},
        {"a circle", solid("#1=IFCCIRCLEPROFILEDEF(.AREA.,$,$,100.);\n", "0.,0.,1.")},
        {"a hollow rectangle",
         solid("#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,1000.,2000.,10.,$,$);\n", "0.,0.,1.")},
    };
    for (const Case& c : cases) {
        Opening m(c.records);
        EXPECT_FALSE(m.probe()) << c.what;
    }
}

TEST(RectParamProbe, OneAndAllBodyItems) {
    // #100 lists the same solid twice, while #101 pairs it with an extruded circle that reuses
    // direction #9.
    tessik::test::IfcModel m(solid(RECT, "0.,0.,1.") +
                             "#20=IFCCIRCLEPROFILEDEF(.AREA.,$,$,100.);\n"
                             "#21=IFCEXTRUDEDAREASOLID(#20,$,#9,10.);\n"
                             "#50=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#10,#10));\n"
                             "#51=IFCPRODUCTDEFINITIONSHAPE($,$,(#50));\n"
                             "#52=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#10,#21));\n"
                             "#53=IFCPRODUCTDEFINITIONSHAPE($,$,(#52));\n"
                             "#100=IFCOPENINGELEMENT('g',$,$,$,$,$,#51,$,$);\n"
                             "#101=IFCOPENINGELEMENT('g',$,$,$,$,$,#53,$,$);\n");
    router::GeometryRouter router;
    // The single-item probe refuses a body of two items, even when both are the same rectangle.
    EXPECT_FALSE(probe::parametric_rect_probe(router, m.get(100), m.decoder));
    // Repeated items are not merged: each gives its own entry.
    const auto both = probe::parametric_rect_probe_all(router, m.get(100), m.decoder);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), 2u);
    // One item that is not a rectangle refuses the whole opening, so a caller does not get a
    // partial list.
    EXPECT_FALSE(probe::parametric_rect_probe_all(router, m.get(101), m.decoder));
}

} // namespace
