// The product control's walk through an annotation's fills and an alignment's own mesh, on small
// fixtures run through the router's frame-parts entry point.
#include <gtest/gtest.h>

#include <string>

#include "ifc_model.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;

// A closed 2 x 1 rectangle #14, its fill #15, a stray polyline #16 and the placement #40.
const std::string FILL_RECORDS =
    "#10=IFCCARTESIANPOINT((0.,0.));\n#11=IFCCARTESIANPOINT((2.,0.));\n"
    "#12=IFCCARTESIANPOINT((2.,1.));\n#13=IFCCARTESIANPOINT((0.,1.));\n"
    "#14=IFCPOLYLINE((#10,#11,#12,#13,#10));\n"
    "#15=IFCANNOTATIONFILLAREA(#14,$);\n"
    "#16=IFCPOLYLINE((#10,#12));\n"
    "#17=IFCPOLYLINE((#10,#11,#12,#13));\n"
    "#18=IFCANNOTATIONFILLAREA(#17,$);\n"
    "#41=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#42=IFCAXIS2PLACEMENT3D(#41,$,$);\n"
    "#40=IFCLOCALPLACEMENT($,#42);\n";

double area_of(const Mesh& m) {
    double area = 0.0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const auto p = [&](std::size_t k, int a) {
            return double(m.positions[3 * m.indices[t + k] + a]);
        };
        const double ux = p(1, 0) - p(0, 0), uy = p(1, 1) - p(0, 1), uz = p(1, 2) - p(0, 2);
        const double vx = p(2, 0) - p(0, 0), vy = p(2, 1) - p(0, 1), vz = p(2, 2) - p(0, 2);
        const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
        area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
    }
    return area;
}

struct AnnotationCase {
    const char* name;
    // The representation records #20 and the product's shape #21 of annotation #30.
    std::string records;
    double area;
};

TEST(ProductControlFills, OnlyFillsOfAnAnnotationDrawingAreMeshedAndDirectFillsStillCount) {
    const AnnotationCase cases[] = {
        // The stray polyline of the drawing is skipped; without the fill mode it would end the
        // product as an item without a processor.
        {"drawing with a polyline and a fill",
         "#20=IFCSHAPEREPRESENTATION($,'Annotation','Annotation2D',(#16,#15));\n"
         "#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#20));\n",
         2.0},
        {"fill directly in a surface representation",
         "#20=IFCSHAPEREPRESENTATION($,'Annotation','Surface2D',(#15));\n"
         "#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#20));\n",
         2.0},
        // A body representation is walked in the ordinary way; its fill is still one.
        {"fill in a representation that is no drawing",
         "#20=IFCSHAPEREPRESENTATION($,'Body',$,(#15));\n"
         "#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#20));\n",
         2.0},
    };
    for (const AnnotationCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::IfcModel m(FILL_RECORDS + c.records + "#30=IFCANNOTATION('a',$,$,$,$,#40,#21,$);\n");
        GeometryRouter router;
        auto parts = router.process_element_parts(m.get(30), m.decoder);
        ASSERT_TRUE(parts.has_value()) << parts.error().message();
        ASSERT_EQ(parts->size(), 1u);
        EXPECT_NEAR(area_of(parts->front()), c.area, 1e-6);
        EXPECT_TRUE(router.take_unsupported_items().empty());
    }
}

TEST(ProductControlFills, ARefusedFillEndsTheProductAndCountsOneUnsupportedFill) {
    test::IfcModel m(FILL_RECORDS +
                     "#20=IFCSHAPEREPRESENTATION($,'Annotation','Annotation2D',(#18));\n"
                     "#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#20));\n"
                     "#30=IFCANNOTATION('a',$,$,$,$,#40,#21,$);\n");
    GeometryRouter router;
    auto parts = router.process_element_parts(m.get(30), m.decoder);
    ASSERT_FALSE(parts.has_value());
    EXPECT_NE(parts.error().message().find("boundary must be explicitly closed"), std::string::npos)
        << parts.error().message();
    const auto unsupported = router.take_unsupported_items();
    ASSERT_EQ(unsupported.size(), 1u);
    EXPECT_EQ(unsupported.at("IfcAnnotationFillArea"), 1u);
}

// An alignment #50 along +x whose Axis representation is a straight polyline, and one (#51)
// without representation.
const std::string ALIGNMENTS =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.,0.));\n"
    "#3=IFCPOLYLINE((#1,#2));\n"
    "#4=IFCSHAPEREPRESENTATION($,'Axis','Curve3D',(#3));\n"
    "#5=IFCPRODUCTDEFINITIONSHAPE($,$,(#4));\n"
    "#6=IFCAXIS2PLACEMENT3D(#2,$,$);\n#7=IFCLOCALPLACEMENT($,#6);\n"
    "#50=IFCALIGNMENT('g',$,$,$,$,#7,#5,$);\n"
    "#51=IFCALIGNMENT('h',$,$,$,$,#7,$,$);\n";

TEST(ProductControlAlignment, AnAlignmentMeshIsPlacedWithoutWalkingAndNoneIsWalked) {
    test::IfcModel m(ALIGNMENTS);
    GeometryRouter router;
    auto parts = router.process_element_parts(m.get(50), m.decoder);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), 1u);
    const Mesh& strip = parts->front();
    ASSERT_GT(strip.triangle_count(), 0u);
    // Placed by the alignment's placement: the strip runs from x = 10 to x = 20.
    double lo = 1e300, hi = -1e300;
    for (std::size_t v = 0; v < strip.positions.size(); v += 3) {
        const double x = strip.origin[0] + strip.positions[v];
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    EXPECT_NEAR(lo, 10.0, 1e-4);
    EXPECT_NEAR(hi, 20.0, 1e-4);
    // Without an axis the alignment gives no mesh and is walked: it has nothing to walk.
    auto none = router.process_element_parts(m.get(51), m.decoder);
    ASSERT_TRUE(none.has_value()) << none.error().message();
    ASSERT_EQ(none->size(), 1u);
    EXPECT_TRUE(none->front().positions.empty());
}

} // namespace
