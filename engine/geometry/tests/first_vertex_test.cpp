// First-vertex lookups: an element placed at the origin whose geometry carries map coordinates is
// sampled at its first vertex (through B-rep shells, poly and edge loops, tessellated sets and
// mapped items with their transforms), and one item's first vertex is read in metres.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "tessik/geometry/router/router.hpp"

namespace {

using tessik::geometry::GeometryRouter;
using Vertex = std::optional<std::array<double, 3>>;

// The records go between DATA and ENDSEC as they stand, so the argument has to bring its own ids,
// semicolons and closing newline.
std::string file_of(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + data +
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

// A wall at the origin whose body representation (#3, of type `type`) holds item #100.
std::string wall_with(const std::string& type, const std::string& items) {
    // Ids #1 to #6 are taken here, so the items have to define #100 and keep clear of those six;
    // MAPPED also refers to #6, the origin point. The placement has no parent and sits at (0, 0,
    // 0), so it adds nothing to the expected vertices.
    return "#1=IFCWALL('w',$,$,$,$,#4,#2,$,$);\n"
           "#2=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));\n"
           "#3=IFCSHAPEREPRESENTATION($,'Body','" +
           type +
           "',(#100));\n#4=IFCLOCALPLACEMENT($,#5);\n#5=IFCAXIS2PLACEMENT3D(#6,$,$);\n"
           "#6=IFCCARTESIANPOINT((0.,0.,0.));\n" +
           items;
}

// The triangle's indices count from one, so (1,2,3) starts at the first listed point, (2500000,
// 5700000, 40).
const std::string FACE_SET =
    "#100=IFCTRIANGULATEDFACESET(#101,$,$,((1,2,3)),$);\n"
    "#101=IFCCARTESIANPOINTLIST3D(((2500000.,5700000.,40),(2500001.,5700000.,40.),"
    "(2500000.,5700001.,40.)));\n";

// The walk goes from solid to shell, face, outer bound and loop, and ends at #105, the loop's
// first point.
const std::string POLY_BREP = "#100=IFCFACETEDBREP(#101);\n#101=IFCCLOSEDSHELL((#102));\n"
                              "#102=IFCFACE((#103));\n#103=IFCFACEOUTERBOUND(#104,.T.);\n"
                              "#104=IFCPOLYLOOP((#105,#106,#107));\n"
                              "#105=IFCCARTESIANPOINT((3000.,-2000.,5.));\n"
                              "#106=IFCCARTESIANPOINT((3001.,-2000.,5.));\n"
                              "#107=IFCCARTESIANPOINT((3000.,-1999.,5.));\n";

// Here the vertex lies behind an oriented edge, its edge curve and a vertex point. #107 is both
// ends of the edge, so the answer does not depend on the edge's direction. Surface #120 and curve
// #121 are left undefined, so the lookup has to reach the vertex without them.
const std::string EDGE_BREP =
    "#100=IFCADVANCEDBREP(#101);\n#101=IFCCLOSEDSHELL((#102));\n"
    "#102=IFCADVANCEDFACE((#103),#120,.T.);\n#103=IFCFACEOUTERBOUND(#104,.T.);\n"
    "#104=IFCEDGELOOP((#105));\n#105=IFCORIENTEDEDGE(*,*,#106,.T.);\n"
    "#106=IFCEDGECURVE(#107,#107,#121,.T.);\n#107=IFCVERTEXPOINT(#108);\n"
    "#108=IFCCARTESIANPOINT((-4000.,10.,20.));\n";

// The face set placed through a mapped item whose target moves it by (+1000, 0, 0).
const std::string MAPPED =
    "#100=IFCMAPPEDITEM(#110,#111);\n#110=IFCREPRESENTATIONMAP(#112,#113);\n"
    "#112=IFCAXIS2PLACEMENT3D(#6,$,$);\n"
    "#113=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#114));\n"
    "#111=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#115,$,$);\n"
    "#115=IFCCARTESIANPOINT((1000.,0.,0.));\n"
    "#114=IFCTRIANGULATEDFACESET(#116,$,$,((1,2,3)),$);\n"
    "#116=IFCCARTESIANPOINTLIST3D(((5000.,6.,7.),(5001.,6.,7.),(5000.,7.,7.)));\n";

TEST(FirstVertex, ElementSampledAtItsFirstGeometryVertex) {
    struct Case {
        const char* what;
        std::string data;
        Vertex expected;
    };
    // The mapped case needs the transform applied: (5000, 6, 7) plus the target's (1000, 0, 0)
    // gives (6000, 6, 7). The unreadable case names a shell, #999, that no record defines, and has
    // to give an empty result.
    const Case cases[] = {
        {"tessellated", wall_with("Tessellation", FACE_SET),
         std::array<double, 3>{2500000, 5700000, 40}},
        {"poly loop B-rep", wall_with("Brep", POLY_BREP), std::array<double, 3>{3000, -2000, 5}},
        {"edge loop B-rep", wall_with("AdvancedBrep", EDGE_BREP),
         std::array<double, 3>{-4000, 10, 20}},
        {"mapped item", wall_with("MappedRepresentation", MAPPED),
         std::array<double, 3>{6000, 6, 7}},
        {"point item", wall_with("Tessellation", "#100=IFCCARTESIANPOINT((1.,2.,3.));\n"),
         std::array<double, 3>{1, 2, 3}},
        {"unreadable item", wall_with("Brep", "#100=IFCFACETEDBREP(#999);\n"), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string file = file_of(c.data);
        tessik::core::EntityDecoder decoder(file);
        GeometryRouter router = GeometryRouter::with_scale(1.0);
        auto wall = decoder.decode_by_id(1);
        ASSERT_TRUE(wall.has_value()) << c.what;
        const Vertex v = router.sample_first_geometry_vertex(*wall, decoder);
        // Presence is compared first and a mismatch ends the test, so past the next line both
        // optionals are known to hold a value.
        ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.what;
        if (!v) continue;
        for (int a = 0; a < 3; ++a) EXPECT_NEAR((*v)[a], (*c.expected)[a], 1e-9) << c.what;
    }
}

// The wall's placement is at the origin, so an offset in the millions can only come from the face
// set's own coordinates.
TEST(FirstVertex, FarGeometryAtTheOriginSetsTheOffset) {
    const std::string file = file_of(wall_with("Tessellation", FACE_SET));
    tessik::core::EntityDecoder decoder(file);
    GeometryRouter router = GeometryRouter::with_scale(1.0);
    const auto found = router.detect_rtc_offset_for_file(file, decoder);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->needed);
    // Neighbouring doubles near 5.7 million are about 9.3e-10 apart, so x and y get a wider
    // tolerance than the height.
    EXPECT_NEAR(found->offset[0], 2500000.0, 1e-6);
    EXPECT_NEAR(found->offset[1], 5700000.0, 1e-6);
    EXPECT_NEAR(found->offset[2], 40.0, 1e-9);
}

// Asks for the item directly, not through the element, which is why MAPPED gives no vertex here
// although the same records give (6000, 6, 7) through the wall.
TEST(FirstVertex, ItemFirstVertexInMetres) {
    struct Case {
        const char* what;
        std::string items;
        double scale;
        Vertex expected;
    };
    // The scale multiplies each coordinate: 40 by 0.001 gives 0.04, and the bare face's (4, 5, 6)
    // by 2 gives (8, 10, 12). That face repeats one point three times, so even a loop without area
    // has to give a vertex.
    const Case cases[] = {
        {"tessellated in millimetres", FACE_SET, 0.001, std::array<double, 3>{2500, 5700, 0.04}},
        {"faceted B-rep", POLY_BREP, 1.0, std::array<double, 3>{3000, -2000, 5}},
        {"advanced B-rep", EDGE_BREP, 1.0, std::array<double, 3>{-4000, 10, 20}},
        {"B-spline control point",
         "#100=IFCBSPLINESURFACEWITHKNOTS(1,1,((#101,#102),(#103,#104)),.UNSPECIFIED.,.F.,.F.,.F.,"
         "(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);\n"
         "#101=IFCCARTESIANPOINT((7.,8.,9.));\n#102=IFCCARTESIANPOINT((1.,0.,0.));\n"
         "#103=IFCCARTESIANPOINT((0.,1.,0.));\n#104=IFCCARTESIANPOINT((1.,1.,0.));\n",
         1.0, std::array<double, 3>{7, 8, 9}},
        {"bare face",
         "#100=IFCFACE((#103));\n#103=IFCFACEOUTERBOUND(#104,.T.);\n"
         "#104=IFCPOLYLOOP((#105,#105,#105));\n#105=IFCCARTESIANPOINT((4.,5.,6.));\n",
         2.0, std::array<double, 3>{8, 10, 12}},
        // Points and mapped items are not representation items with a first vertex of their own.
        {"point", "#100=IFCCARTESIANPOINT((1.,2.,3.));\n", 1.0, std::nullopt},
        {"mapped item", MAPPED, 1.0, std::nullopt},
    };
    for (const Case& c : cases) {
        // The wall records are still needed, because MAPPED refers to #6, but the item is fetched
        // by its id and not through the wall.
        const std::string file = file_of(wall_with("Body", c.items));
        tessik::core::EntityDecoder decoder(file);
        GeometryRouter router = GeometryRouter::with_scale(c.scale);
        auto item = decoder.decode_by_id(100);
        ASSERT_TRUE(item.has_value()) << c.what;
        const Vertex v = router.representation_item_first_vertex_meters(*item, decoder);
        ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.what;
        if (!v) continue;
        for (int a = 0; a < 3; ++a) EXPECT_NEAR((*v)[a], (*c.expected)[a], 1e-9) << c.what;
    }
}

} // namespace
