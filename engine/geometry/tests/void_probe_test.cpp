// Host and opening probes: extrusions read from the model, and the opening probe source.
#include <gtest/gtest.h>

#include <string>

#include "ifc_model.hpp"
#include "router/voids/probe/extruded.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;

// Profile #1, extrusion #10 along #9 with the given depth, and an opening #100 holding the
// representations #50 (body items `items`) and `more`.
std::string model(const std::string& direction, const std::string& depth,
                  const std::string& items = "#10", const std::string& more = "") {
    // Any text in `more` makes #51 list #52 as well, so that text has to define #52. The items go
    // into #50 as written, which lets a test repeat #10.
    return "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n#9=IFCDIRECTION((" + direction +
           "));\n#10=IFCEXTRUDEDAREASOLID(#1,$,#9," + depth +
           ");\n#50=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + items + "));\n" + more +
           "#51=IFCPRODUCTDEFINITIONSHAPE($,$,(#50" + (more.empty() ? "" : ",#52") +
           "));\n#100=IFCOPENINGELEMENT('g',$,$,$,$,$,#51,$,$);\n";
}

TEST(VoidProbes, ExtrusionDirectionAndDepth) {
    struct Case {
        const char* what;
        std::string direction;
        std::string depth;
        // Empty means that the probe must refuse the extrusion; a value is the sign expected along
        // z.
        std::optional<double> sign;
    };
    // The direction is judged by its angle and not its length: (0, 0, -5) counts as straight down.
    // A sideways part of 0.000001 still passes for vertical, while 0.00001 does not.
    const Case cases[] = {
        {"up", "0.,0.,1.", "3.", 1.0},
        {"down, not unit", "0.,0.,-5.", "3.", -1.0},
        {"within 1e-6 of the axis", "0.000001,0.,1.", "3.", 1.0},
        {"beyond 1e-6", "0.00001,0.,1.", "3.", std::nullopt},
        {"depth 0", "0.,0.,1.", "0.", std::nullopt},
        {"negative depth", "0.,0.,1.", "-3.", std::nullopt},
        {"missing depth", "0.,0.,1.", "$", std::nullopt},
    };
    for (const Case& c : cases) {
        tessik::test::IfcModel m(model(c.direction, c.depth));
        router::GeometryRouter router;
        const auto host = probe::host_extruded_solid(router, m.get(100), m.decoder);
        ASSERT_EQ(host.has_value(), c.sign.has_value()) << c.what;
        if (!host) continue;
        EXPECT_EQ(host->direction_sign, *c.sign) << c.what;
        // The depth stays positive for the downward case too; the sign alone carries the
        // direction.
        EXPECT_EQ(host->depth, 3.0) << c.what;
        // A rectangle gives four points, so the first corner is not repeated at the end of the
        // ring.
        EXPECT_EQ(host->profile.outer.size(), 4u) << c.what;
    }
}

TEST(VoidProbes, HostsTakeOneItemOpeningsAny) {
    // The same extrusion is listed twice. The host probe refuses a body of two items even though
    // each would pass alone, while the opening probe returns one solid per listing without merging
    // them.
    tessik::test::IfcModel m(model("0.,0.,1.", "3.", "#10,#10"));
    router::GeometryRouter router;
    EXPECT_FALSE(probe::host_extruded_solid(router, m.get(100), m.decoder));
    const auto both = probe::opening_extruded_solids(router, m.get(100), m.decoder);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), 2u);
}

TEST(VoidProbes, ReferenceOpeningsHaveNoBody) {
    // The extrusion is the upright one with depth 3 that passes in the direction test. The
    // representation's identifier is what differs, so the refusal comes from it, here written in
    // lower case.
    tessik::test::IfcModel m("#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
                             "#9=IFCDIRECTION((0.,0.,1.));\n"
                             "#10=IFCEXTRUDEDAREASOLID(#1,$,#9,3.);\n"
                             "#50=IFCSHAPEREPRESENTATION($,'reference','SweptSolid',(#10));\n"
                             "#51=IFCPRODUCTDEFINITIONSHAPE($,$,(#50));\n"
                             "#100=IFCOPENINGELEMENT('g',$,$,$,$,$,#51,$,$);\n");
    router::GeometryRouter router;
    EXPECT_FALSE(probe::host_extruded_solid(router, m.get(100), m.decoder));
    EXPECT_FALSE(probe::opening_extruded_solids(router, m.get(100), m.decoder));
}

TEST(VoidProbes, OpeningProbeSourceItemsAndPlacement) {
    // A body and a mapped representation: the mapped one is skipped while a direct body exists.
    const std::string mapped =
        "#52=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#10));\n";
    // These records are appended to the base model, so #101 reuses its #51 and differs from #100
    // only by the placement at (1000, 2000, 0).
    const std::string placed = "#60=IFCCARTESIANPOINT((1000.,2000.,0.));\n"
                               "#61=IFCAXIS2PLACEMENT3D(#60,$,$);\n"
                               "#62=IFCLOCALPLACEMENT($,#61);\n"
                               "#101=IFCOPENINGELEMENT('g',$,$,$,$,#62,#51,$,$);\n"
                               "#102=IFCOPENINGELEMENT('g',$,$,$,$,$,$,$,$);\n"
                               "#103=IFCWALL('g',$,$,$,$,$);\n"
                               "#104=IFCPRODUCTDEFINITIONSHAPE($,$);\n"
                               "#105=IFCOPENINGELEMENT('g',$,$,$,$,$,#104,$,$);\n";
    tessik::test::IfcModel m(model("0.,0.,1.", "3.", "#10,#10", mapped) + placed);
    router::GeometryRouter router;
    const auto source = probe::opening_probe_source(router, m.get(100), m.decoder);
    ASSERT_TRUE(source);
    // Two items come from the direct body; a third would mean that the mapped representation had
    // been read too.
    EXPECT_EQ(source->items.size(), 2u);
    EXPECT_EQ(source->placement, placement::Matrix::identity());

    // A fatal assertion cannot be used in a lambda that returns a value, so a failed probe is
    // reported and identity returned, which then fails the translation checks as well.
    const auto metres = [&](double scale) {
        router::GeometryRouter scaled;
        scaled.set_unit_scale(scale);
        auto s = probe::opening_probe_source(scaled, m.get(101), m.decoder);
        EXPECT_TRUE(s);
        return s ? s->placement : placement::Matrix::identity();
    };
    const placement::Matrix unit = metres(1.0);
    const placement::Matrix milli = metres(0.001);
    EXPECT_EQ(unit.at(0, 3), 1000.0);
    EXPECT_EQ(unit.at(1, 3), 2000.0);
    // The translation is converted to metres, 1000 x 0.001 = 1, whereas the 3 x 3 part is a pure
    // rotation and must come out the same for both scales.
    EXPECT_NEAR(milli.at(0, 3), 1.0, 1e-12);
    EXPECT_NEAR(milli.at(1, 3), 2.0, 1e-12);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(milli.at(r, c), unit.at(r, c));

    // A representation written as "$" is not an error: the source is present but has no items.
    const auto none = probe::opening_probe_source(router, m.get(102), m.decoder);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->items.empty());
    EXPECT_EQ(none->placement, placement::Matrix::identity());

    // Absent attributes are errors, unlike "$". The wall #103 ends after six attributes, before
    // the representation, and #104 ends before its list of representations.
    const std::pair<std::uint32_t, const char*> errors[] = {
        {103, "Geometry processing error: Element has no representation attribute"},
        {105, "Geometry processing error: ProductDefinitionShape missing Representations"},
    };
    for (const auto& [id, text] : errors) {
        const auto failed = probe::opening_probe_source(router, m.get(id), m.decoder);
        ASSERT_FALSE(failed) << id;
        // The whole message is compared, so rewording either error breaks this test.
        EXPECT_EQ(failed.error().message(), text);
    }
}

} // namespace
