// Profile definitions read from records: every parametric type and steel section against its
// closed-form area, the composite, derived and mirrored dispatch with its budgets and limits,
// arbitrary profiles bounded by polylines, the refusals with their texts, and the extruded
// profiles of the sample models.
#include "mesh_check/volume.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/profile.hpp"

#include "profile_checks.hpp"
#include "sample_zip.hpp"
#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace tessik;
using geometry::Profile2D;
using geometry::ProfileProcessor;
using geometry::Vec2d;
using Q = geometry::tessellation::TessellationQuality;
using test::region_area;

constexpr double PI = std::numbers::pi;
// The area a quarter-round corner of radius r adds (concave fillet) or removes (convex edge).
constexpr double corner(double r) {
    // A square of side r less a quarter disc: r = 10 gives 100 - 78.54 = 21.46.
    return (1 - PI / 4) * r * r;
}

// Wraps bare records in the smallest complete STEP file, with a header and one data section. Each
// record must bring its own semicolon; the last one needs no line break, since one is added before
// ENDSEC.
std::string step_file(std::string_view records) {
    std::string out = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                      "FILE_NAME('p.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4X3'));\n"
                      "ENDSEC;\nDATA;\n";
    out += records;
    out += "\nENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}

// One file, one decoder and a processor reset for each read.
struct Model {
    // Must stay declared before decoder: members are initialised in declaration order, and the
    // decoder is constructed from a view of this string.
    std::string bytes;
    core::EntityDecoder decoder;
    ProfileProcessor processor;

    explicit Model(std::string_view records)
        : bytes(step_file(records)), decoder(std::string_view(bytes)) {}

    // Reads one profile by its record number. A record that cannot be decoded comes back as a
    // geometry error, so a test sees both kinds of failure through the same result.
    geometry::Result<std::vector<Profile2D>> regions(std::uint32_t id, Q quality = Q::Medium) {
        auto entity = decoder.decode_by_id(id);
        if (!entity) return std::unexpected(geometry::Error(entity.error()));
        // The reset comes before the read and not after it, so every read starts with full budgets
        // and the asked quality, and a test can still look at what the last read left in the
        // processor.
        processor.reset(quality);
        return processor.regions_with_depth(*entity, decoder, 0, false);
    }
};

// Adds the regions up one by one, so regions that overlap would be counted twice.
double total_area(const std::vector<Profile2D>& regions) {
    double a = 0;
    for (const auto& r : regions) a += region_area(r);
    return a;
}

struct AreaCase {
    const char* name;
    std::string record; // the profile as #1, with any helpers after it
    double area;
};

std::vector<AreaCase> area_cases() {
    const double pi = PI;
    return {
        {"rectangle", "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,400.,200.);", 80000},
        {"rounded rectangle", "#1=IFCROUNDEDRECTANGLEPROFILEDEF(.AREA.,$,$,100.,50.,10.);",
         5000 - 4 * corner(10)},
        {"hollow rectangle", "#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,100.,50.,5.,3.,8.);",
         (5000 - 4 * corner(8)) - (3600 - 4 * corner(3))},
        {"circle", "#1=IFCCIRCLEPROFILEDEF(.AREA.,$,$,50.);", pi * 2500},
        {"hollow circle", "#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,50.,10.);", pi * (2500 - 1600)},
        // IPE200: 28.48 cm2 with its root fillets.
        {"I", "#1=IFCISHAPEPROFILEDEF(.AREA.,$,$,100.,200.,5.6,8.5,12.,$,$);",
         2 * 100 * 8.5 + (200 - 17) * 5.6 + 4 * corner(12)},
        {"asymmetric I",
         "#1=IFCASYMMETRICISHAPEPROFILEDEF(.AREA.,$,$,200.,300.,10.,20.,$,100.,10.,$,$);",
         200 * 20 + 100 * 10 + (300 - 30) * 10},
        {"L", "#1=IFCLSHAPEPROFILEDEF(.AREA.,$,$,100.,80.,10.,8.,5.,$);",
         100 * 10 + 70 * 10 + corner(8) - 2 * corner(5)},
        {"U", "#1=IFCUSHAPEPROFILEDEF(.AREA.,$,$,200.,75.,8.5,11.5,12.,6.,$);",
         2 * 75 * 11.5 + (200 - 23) * 8.5 + 2 * corner(12) - 2 * corner(6)},
        {"T", "#1=IFCTSHAPEPROFILEDEF(.AREA.,$,$,100.,100.,10.,10.,8.,4.,3.,$,$);",
         100 * 10 + 90 * 10 + 2 * corner(8) - 2 * corner(4) - 2 * corner(3)},
        {"C", "#1=IFCCSHAPEPROFILEDEF(.AREA.,$,$,200.,80.,5.,20.);",
         200 * 5 + 2 * 75 * 5 + 2 * 15 * 5},
        {"Z", "#1=IFCZSHAPEPROFILEDEF(.AREA.,$,$,200.,80.,8.,10.,$,$);", 200 * 8 + 2 * 80 * 10},
        {"ellipse", "#1=IFCELLIPSEPROFILEDEF(.AREA.,$,$,25.,15.);", pi * 25 * 15},
        {"trapezium", "#1=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,$,50.,100.,25.,30.);",
         (50 + 100) / 2.0 * 25},
        // Placed and rotated by its Position: the area does not change.
        {"placed L",
         "#1=IFCLSHAPEPROFILEDEF(.AREA.,$,#2,100.,80.,10.,8.,5.,$);\n"
         "#2=IFCAXIS2PLACEMENT2D(#3,#4);\n#3=IFCCARTESIANPOINT((1000.,-20.));\n"
         "#4=IFCDIRECTION((0.,1.));",
         100 * 10 + 70 * 10 + corner(8) - 2 * corner(5)},
    };
}

// The error is relative to want, which must be positive; the callers pass areas above zero.
double relative_error(double got, double want) {
    return std::abs(got - want) / want;
}

// The round profiles keep the fixed 36-point ring from Medium up, whose inscribed area is
// 0.507 % short of the circle (or ellipse); every other case stays within 0.5 %.
double tolerance_at_medium(const AreaCase& c) {
    const std::string name = c.name;
    // The choice goes by the case's name. "circle" also matches "hollow circle", while "ellipse"
    // must match whole, so renaming a round case in area_cases would put it under the tighter
    // limit.
    const bool round = name.find("circle") != std::string::npos || name == "ellipse";
    return round ? 0.0051 : 0.005;
}

TEST(ProfileRecords, ParametricAreasMatchClosedFormsAndConverge) {
    for (const AreaCase& c : area_cases()) {
        SCOPED_TRACE(c.name);
        Model m(c.record);
        std::vector<double> errors;
        // The order from coarse to fine matters: errors[2] below is taken as Medium, and the last
        // loop compares each quality with the one before it. The round profiles repeat their ring
        // from Medium up, so equal errors must pass too.
        for (Q q : {Q::Lowest, Q::Low, Q::Medium, Q::High, Q::Highest}) {
            auto regions = m.regions(1, q);
            ASSERT_TRUE(regions) << regions.error().message();
            ASSERT_EQ(regions->size(), 1u);
            EXPECT_TRUE(test::all_finite(regions->front()));
            // region_area takes absolute values and would not notice a ring that runs the wrong
            // way, so the sense is checked separately.
            EXPECT_GT(test::signed_area2(regions->front().outer), 0) << "outer ring clockwise";
            errors.push_back(relative_error(total_area(*regions), c.area));
        }
        EXPECT_LE(errors[2], tolerance_at_medium(c));
        // Finer quality never moves further from the exact area.
        for (std::size_t i = 1; i < errors.size(); ++i) EXPECT_LE(errors[i], errors[i - 1] + 1e-12);
    }
}

TEST(ProfileRecords, PositionPlacesTheRecentredSection) {
    // The L section is built from (0, 0) to (100, 50); its box centre lands on the Position.
    Model m("#1=IFCLSHAPEPROFILEDEF(.AREA.,$,#2,50.,100.,10.,$,$,$);\n"
            "#2=IFCAXIS2PLACEMENT2D(#3,$);\n#3=IFCCARTESIANPOINT((1000.,0.));\n"
            "#4=IFCCIRCLEPROFILEDEF(.AREA.,$,#5,2.);\n"
            "#5=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
            "#6=IFCCIRCLEPROFILEDEF(.AREA.,$,#7,2.);\n"
            "#7=IFCAXIS2PLACEMENT2D(#8,$);\n#8=IFCCARTESIANPOINT((1.E-11,0.));\n"
            "#9=IFCCIRCLEPROFILEDEF(.AREA.,$,#2,2.);");
    auto l = m.regions(1);
    ASSERT_TRUE(l) << l.error().message();
    // The centre of the box is compared, not a vertex, so the check does not depend on where the
    // L's ring starts. The 100 x 50 box should reach from (950, -25) to (1050, 25).
    const auto box = geometry::profile::ring_box(l->front().outer);
    EXPECT_DOUBLE_EQ((box.xmin + box.xmax) / 2, 1000.0);
    EXPECT_DOUBLE_EQ((box.ymin + box.ymax) / 2, 0.0);
    // A 3D placement does not place a profile; a 1e-11 offset counts as identity.
    for (std::uint32_t id : {4u, 6u}) {
        auto c = m.regions(id);
        ASSERT_TRUE(c);
        // The comparison is exact. A circle of radius 2 starts at (2, 0), so a shift of even 1e-11
        // would show here, and the 3D placement would have moved the point to x = 1002.
        EXPECT_EQ(c->front().outer.front(), (Vec2d{2, 0}));
    }
    // The same circle with a proper 2D placement does move: its first point goes from (2, 0) to
    // (1002, 0). The lowest quality gives a ring of 8 points.
    auto placed = m.regions(9, Q::Lowest);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->front().outer.size(), 8u);
    EXPECT_EQ(placed->front().outer.front(), (Vec2d{1002, 0}));
}

// Each record text is a small file whose profile is #1. The message holds only what follows the
// prefix that all the refusals share.
struct ErrorCase {
    const char* record;
    const char* message;
};

TEST(ProfileRecords, RefusalsCarryTheirTexts) {
    const char* prefix = "Geometry processing error: ";
    // The two cases with an unreadable Position show the order of the checks: a missing YDim is
    // reported ahead of the Position, which comes up only once the dimensions are good. The last
    // two records name themselves as parent or member, so every level leads to another until depth
    // 17 passes the limit of 16. Without that limit the read would never end.
    const std::vector<ErrorCase> cases = {
        {"#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,$,2.);", "Rectangle missing XDim"},
        // A Position that cannot be read fails the profile, after the builder's own checks.
        {"#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#2,1.,2.);\n#2=IFCAXIS2PLACEMENT2D($,$);",
         "#2: missing Location"},
        {"#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#2,1.,$);\n#2=IFCAXIS2PLACEMENT2D($,$);",
         "Rectangle missing YDim"},
        {"#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,100.,50.,25.,$,$);",
         "RectangleHollow WallThickness 25 exceeds half dimensions (50, 25)"},
        {"#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,5.,5.);",
         "CircleHollow WallThickness 5 exceeds Radius 5"},
        {"#1=IFCCIRCLEPROFILEDEF(.AREA.,$,$,'r');", "Circle missing Radius"},
        {"#1=IFCISHAPEPROFILEDEF(.AREA.,$,$,100.,200.,5.6,$,$,$,$);",
         "I-Shape missing FlangeThickness"},
        // Flanges that meet leave no web: refused like the asymmetric section.
        {"#1=IFCISHAPEPROFILEDEF(.AREA.,$,$,100.,200.,5.6,100.,$,$,$);",
         "I-Shape: OverallDepth 200 must exceed FlangeThickness + FlangeThickness (100 + 100 = "
         "200)"},
        {"#1=IFCASYMMETRICISHAPEPROFILEDEF(.AREA.,$,$,20.,20.,2.,10.,$,20.,10.,$,$);",
         "AsymmetricI: OverallDepth 20 must exceed BottomFlangeThickness + TopFlangeThickness "
         "(10 + 10 = 20)"},
        {"#1=IFCLSHAPEPROFILEDEF(.AREA.,$,$,100.,80.,0.,$,$,$);",
         "L-Shape Thickness must be a positive length, got 0"},
        {"#1=IFCUSHAPEPROFILEDEF(.AREA.,$,$,-200.,75.,8.5,11.5,$,$,$);",
         "U-Shape Depth must be a positive length, got -200"},
        {"#1=IFCTSHAPEPROFILEDEF(.AREA.,$,$,100.,100.,10.,$,$,$,$,$,$);",
         "T-Shape missing FlangeThickness"},
        {"#1=IFCCSHAPEPROFILEDEF(.AREA.,$,$,200.,0.,5.,$);",
         "C-Shape Width must be a positive length, got 0"},
        {"#1=IFCZSHAPEPROFILEDEF(.AREA.,$,$,200.,80.,8.,-1.,$,$);",
         "Z-Shape FlangeThickness must be a positive length, got -1"},
        {"#1=IFCELLIPSEPROFILEDEF(.AREA.,$,$,3.);", "Ellipse missing SemiAxis2"},
        {"#1=IFCELLIPSEPROFILEDEF(.AREA.,$,$,0.,2.);",
         "Ellipse SemiAxis1 must be a positive length, got 0"},
        {"#1=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,$,4.,2.,1.,$);", "Trapezium missing TopXOffset"},
        {"#1=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,$,4.,2.,-1.,0.5);",
         "Trapezium YDim must be a positive length, got -1"},
        {"#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,$);\n#2=IFCPOLYLINE((#3,#4));\n"
         "#3=IFCCARTESIANPOINT((0.,0.));\n#4=IFCCARTESIANPOINT((1.,0.));",
         "CenterLine profile missing Thickness"},
        {"#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,0.);\n#2=IFCPOLYLINE((#3,#4));\n"
         "#3=IFCCARTESIANPOINT((0.,0.));\n#4=IFCCARTESIANPOINT((1.,0.));",
         "CenterLine profile Thickness must be a positive length, got 0"},
        {"#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,$,1.);", "Failed to resolve Curve"},
        {"#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,1.);\n#2=IFCPOLYLINE((#3,#3));\n"
         "#3=IFCCARTESIANPOINT((0.,0.));",
         "CenterLine profile Curve has fewer than 2 distinct points"},
        {"#1=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#2);\n#2=IFCPOLYLINE((#3,#4));\n"
         "#3=IFCCARTESIANPOINT((0.,0.));\n#4=IFCCARTESIANPOINT((1.,0.));",
         "Unsupported profile type: IfcArbitraryOpenProfileDef"},
        {"#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$);", "Arbitrary profile missing OuterCurve"},
        {"#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,$);", "Failed to resolve OuterCurve"},
        {"#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#2);\n#2=IFCPOLYLINE();",
         "Polyline missing Points"},
        {"#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$);", "Composite profile missing Profiles"},
        {"#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(),$);", "Composite profile has no sub-profiles"},
        {"#1=IFCDERIVEDPROFILEDEF(.AREA.,$);", "Derived profile missing ParentProfile"},
        {"#1=IFCDERIVEDPROFILEDEF(.AREA.,$,$,$,$);", "Derived profile ParentProfile not found"},
        {"#1=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,$,$);",
         "Profile nesting depth 17 exceeds limit 16 at #1"},
        {"#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#1),$);",
         "Profile nesting depth 17 exceeds limit 16 at #1"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.record);
        Model m(c.record);
        auto regions = m.regions(1);
        ASSERT_FALSE(regions);
        // The whole text is compared, so the numbers and their format count too: 25 must print as
        // 25 and not as 25.0.
        EXPECT_EQ(regions.error().message(), std::string(prefix) + c.message);
    }
}

// Dimensions that no record can spell (NaN) or that overflow, put into decoded entities as
// they would come from a lossless decoder: every one is refused or gives a region whose
// extrusion is refused, never a non-finite vertex.
TEST(ProfileRecords, NonFiniteDimensionsNeverReachAVertex) {
    using core::AttributeValue;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each type is paired with the number of dimensions it is given. They follow the three leading
    // attributes, which stay at their defaults, so dimension 0 is attribute 3.
    const std::vector<std::pair<core::IfcType::Variant, std::size_t>> shapes = {
        {core::IfcType::IfcRectangleProfileDef, 2},
        {core::IfcType::IfcRoundedRectangleProfileDef, 3},
        {core::IfcType::IfcRectangleHollowProfileDef, 5},
        {core::IfcType::IfcCircleProfileDef, 1},
        {core::IfcType::IfcCircleHollowProfileDef, 2},
        {core::IfcType::IfcIShapeProfileDef, 5},
        {core::IfcType::IfcAsymmetricIShapeProfileDef, 7},
        {core::IfcType::IfcLShapeProfileDef, 5},
        {core::IfcType::IfcUShapeProfileDef, 6},
        {core::IfcType::IfcTShapeProfileDef, 7},
        {core::IfcType::IfcCShapeProfileDef, 4},
        {core::IfcType::IfcZShapeProfileDef, 4},
        {core::IfcType::IfcEllipseProfileDef, 2},
        {core::IfcType::IfcTrapeziumProfileDef, 4},
    };
    // A shape takes the first count values of this list, so no count may exceed its seven entries.
    // A hollow rectangle gets 200, 100, 10, 12 and 3.
    const std::vector<double> good = {200, 100, 10, 12, 3, 2, 1};
    // The entities are built by hand and refer to no other record, so the decoder needs no text
    // behind it.
    core::EntityDecoder decoder("");
    ProfileProcessor processor;
    for (const auto& [type, count] : shapes) {
        // Spoils one dimension at a time and keeps the others good, so a check on one attribute
        // cannot hide a gap in another. The 57 dimensions with three values each make 171 cases.
        for (std::size_t bad = 0; bad < count; ++bad) {
            for (double value : {nan, inf, -inf}) {
                core::AttributeList attributes(3 + count);
                for (std::size_t i = 0; i < count; ++i)
                    attributes[3 + i] = AttributeValue::Float{i == bad ? value : good[i]};
                const core::DecodedEntity entity(1, type, attributes);
                SCOPED_TRACE(fmt::format("{} attribute {} = {}", entity.ifc_type, bad + 3, value));
                processor.reset(Q::Medium);
                auto regions = processor.regions_with_depth(entity, decoder, 0, false);
                // Refusing is a valid outcome, here and after the extrusion. Only a mesh that is
                // really produced has to prove its vertices finite.
                if (!regions) continue;
                auto mesh = geometry::extrusion::extrude_regions(*regions, std::nullopt, 1.0);
                if (!mesh) continue;
                for (float p : mesh->positions) ASSERT_TRUE(std::isfinite(p));
            }
        }
    }
}

// The trapezium, the centre-line profile and their placed, mirrored and derived forms, point by
// point: the trapezium keeps the frame its bottom edge is centred in (no recentring on its box);
// a centre line is thickened to both sides, mitred at its corners (so the area stays length x
// thickness) and cut square at its ends; a closed one bounds a band with a hole. Each extrudes to
// a closed prism of area x depth.
TEST(ProfileRecords, TrapeziumAndCenterLineShapesAreExact) {
    using Ring = std::vector<Vec2d>;
    // The expected rings are compared in order, so a change of start point or direction fails a
    // case even when the outline is the same.
    struct ShapeCase {
        const char* name;
        std::string records; // the profile as #1
        Ring outer;
        std::vector<Ring> holes;
        double area;
    };
    // A path 100 along x and then 50 up, 150 long in all. It leaves #1 to the profile that uses
    // it, and #6 to #8 stay free.
    const std::string l_curve =
        "#2=IFCPOLYLINE((#3,#4,#5));\n#3=IFCCARTESIANPOINT((0.,0.));\n"
        "#4=IFCCARTESIANPOINT((100.,0.));\n#5=IFCCARTESIANPOINT((100.,50.));\n";
    // Numbered #9 and not #1, so that the mirrored and derived cases can put their own profile at
    // #1 and refer to this one.
    const std::string l_center = "#9=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,10.);\n" + l_curve;
    // The band runs forward along the right side of the path and back along the left, 5 from it on
    // both. That order makes the ring counter-clockwise.
    const Ring l_band = {{0, -5}, {105, -5}, {105, 50}, {95, 50}, {95, 5}, {0, 5}};
    const std::string placed = "#6=IFCAXIS2PLACEMENT2D(#7,#8);\n#7=IFCCARTESIANPOINT((100.,0.));\n"
                               "#8=IFCDIRECTION((0.,1.));\n";
    // The trapezium's bottom runs from -25 to 25, and its top starts at -25 plus the offset. An
    // offset of -20 with a top of 60 gives -45 to 15 and an area of (50 + 60) / 2 x 25 = 1375. A
    // mirrored ring has x negated and its points in reverse order. The closed square of side 10
    // becomes 12 x 12 less 8 x 8, which is 80, the same as its length of 40 times 2.
    const std::vector<ShapeCase> cases = {
        {"trapezium, top flush left",
         "#1=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,$,50.,30.,25.,0.);",
         {{-25, -12.5}, {25, -12.5}, {5, 12.5}, {-25, 12.5}},
         {},
         1000},
        {"trapezium, top overhanging left",
         "#1=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,$,50.,60.,25.,-20.);",
         {{-25, -12.5}, {25, -12.5}, {15, 12.5}, {-45, 12.5}},
         {},
         1375},
        {"trapezium, top overhanging right",
         "#1=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,$,50.,100.,25.,30.);",
         {{-25, -12.5}, {25, -12.5}, {105, 12.5}, {5, 12.5}},
         {},
         1875},
        // Turned a quarter and moved to (100, 0): (x, y) becomes (100 - y, x).
        {"trapezium, placed",
         "#1=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,#6,50.,30.,25.,0.);\n" + placed,
         {{112.5, -25}, {112.5, 25}, {87.5, 5}, {87.5, -25}},
         {},
         1000},
        {"trapezium, mirrored",
         "#1=IFCMIRROREDPROFILEDEF(.AREA.,$,#2,*,$);\n"
         "#2=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,$,50.,100.,25.,30.);",
         {{-5, 12.5}, {-105, 12.5}, {-25, -12.5}, {25, -12.5}},
         {},
         1875},
        {"trapezium, derived and moved",
         "#1=IFCDERIVEDPROFILEDEF(.AREA.,$,#2,#3,$);\n"
         "#2=IFCTRAPEZIUMPROFILEDEF(.AREA.,$,$,50.,30.,25.,0.);\n"
         "#3=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#4,$);\n#4=IFCCARTESIANPOINT((0.,10.));",
         {{-25, -2.5}, {25, -2.5}, {5, 22.5}, {-25, 22.5}},
         {},
         1000},
        {"centre line, one segment",
         "#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,10.);\n#2=IFCPOLYLINE((#3,#4));\n"
         "#3=IFCCARTESIANPOINT((-50.,0.));\n#4=IFCCARTESIANPOINT((50.,0.));",
         {{-50, -5}, {50, -5}, {50, 5}, {-50, 5}},
         {},
         1000},
        // The outer corner is mitred out to (105, -5), the inner one in to (95, 5).
        {"centre line, L",
         "#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,10.);\n" + l_curve,
         l_band,
         {},
         150 * 10},
        {"centre line, L drawn backwards",
         "#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,10.);\n#2=IFCPOLYLINE((#5,#4,#3));\n"
         "#3=IFCCARTESIANPOINT((0.,0.));\n#4=IFCCARTESIANPOINT((100.,0.));\n"
         "#5=IFCCARTESIANPOINT((100.,50.));",
         {{95, 50}, {95, 5}, {0, 5}, {0, -5}, {105, -5}, {105, 50}},
         {},
         150 * 10},
        // A repeated point and a straight-through vertex add nothing but that vertex's offsets.
        {"centre line, repeated and collinear points",
         "#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,2.);\n#2=IFCPOLYLINE((#3,#3,#4,#5));\n"
         "#3=IFCCARTESIANPOINT((0.,0.));\n#4=IFCCARTESIANPOINT((5.,0.));\n"
         "#5=IFCCARTESIANPOINT((10.,0.));",
         {{0, -1}, {5, -1}, {10, -1}, {10, 1}, {5, 1}, {0, 1}},
         {},
         20},
        {"centre line, closed square",
         "#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,2.);\n#2=IFCPOLYLINE((#3,#4,#5,#6,#3));\n"
         "#3=IFCCARTESIANPOINT((0.,0.));\n#4=IFCCARTESIANPOINT((10.,0.));\n"
         "#5=IFCCARTESIANPOINT((10.,10.));\n#6=IFCCARTESIANPOINT((0.,10.));",
         {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}},
         {{{1, 9}, {9, 9}, {9, 1}, {1, 1}}},
         40 * 2},
        {"centre line, mirrored",
         "#1=IFCMIRROREDPROFILEDEF(.AREA.,$,#9,*,$);\n" + l_center,
         {{0, 5}, {-95, 5}, {-95, 50}, {-105, 50}, {-105, -5}, {0, -5}},
         {},
         150 * 10},
        {"centre line, derived and moved",
         "#1=IFCDERIVEDPROFILEDEF(.AREA.,$,#9,#10,$);\n" + l_center +
             "#10=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#11,$);\n"
             "#11=IFCCARTESIANPOINT((-100.,0.));",
         {{-100, -5}, {5, -5}, {5, 50}, {-5, 50}, {-5, 5}, {-100, 5}},
         {},
         150 * 10},
    };
    const auto expect_ring = [](const Ring& got, const Ring& want) {
        // An ASSERT inside the lambda leaves only the lambda. It keeps the loop from indexing past
        // the shorter ring, and the checks after the call still run.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << "point " << i;
            EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << "point " << i;
        }
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(c.records);
        auto regions = m.regions(1);
        ASSERT_TRUE(regions) << regions.error().message();
        ASSERT_EQ(regions->size(), 1u);
        const Profile2D& r = regions->front();
        expect_ring(r.outer, c.outer);
        // The counts must agree before the loop below, which indexes c.holes by the holes that
        // were read.
        ASSERT_EQ(r.holes.size(), c.holes.size());
        for (std::size_t h = 0; h < r.holes.size(); ++h) expect_ring(r.holes[h], c.holes[h]);
        EXPECT_GT(test::signed_area2(r.outer), 0) << "outer ring clockwise";
        EXPECT_NEAR(region_area(r), c.area, 1e-9 * c.area);
        auto mesh = geometry::extrusion::extrude_regions(*regions, std::nullopt, 3.0);
        ASSERT_TRUE(mesh) << mesh.error().message();
        EXPECT_TRUE(geometry::mesh_check::closure::directed_closed_exact(*mesh));
        // The depth is 3, so a case of area 1000 must hold 3000, to within 0.001.
        EXPECT_NEAR(geometry::mesh_check::volume::signed_volume(*mesh), 3 * c.area, 1e-6 * c.area);
    }
}

// An ellipse is the circle's ring of its quality stretched to SemiAxis1 along x and SemiAxis2
// along y, turned by its Position; mirrored it keeps its points and turns counter-clockwise again.
TEST(ProfileRecords, EllipseIsTheCircleRingStretchedToItsAxes) {
    // #2 swaps the two axes of #1 and is turned a quarter by its Position, so both describe the
    // same outline but for the shift of 100. The circle #7 has radius 25, the ellipse's first
    // axis, and serves as the ring to compare with.
    Model m("#1=IFCELLIPSEPROFILEDEF(.AREA.,$,$,25.,15.);\n"
            "#2=IFCELLIPSEPROFILEDEF(.AREA.,$,#3,15.,25.);\n"
            "#3=IFCAXIS2PLACEMENT2D(#4,#5);\n#4=IFCCARTESIANPOINT((100.,0.));\n"
            "#5=IFCDIRECTION((0.,1.));\n"
            "#6=IFCMIRROREDPROFILEDEF(.AREA.,$,#1,*,$);\n"
            "#7=IFCCIRCLEPROFILEDEF(.AREA.,$,$,25.);");
    for (Q q : {Q::Lowest, Q::Low, Q::Medium, Q::High, Q::Highest}) {
        SCOPED_TRACE(static_cast<int>(q));
        auto e = m.regions(1, q);
        auto placed = m.regions(2, q);
        auto mirrored = m.regions(6, q);
        auto circle = m.regions(7, q);
        ASSERT_TRUE(e && placed && mirrored && circle)
            << test::error_text(e) << test::error_text(placed) << test::error_text(mirrored);
        const std::vector<Vec2d>& ring = e->front().outer;
        ASSERT_EQ(ring.size(), circle->front().outer.size());
        EXPECT_EQ(ring.front(), (Vec2d{25, 0}));
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Vec2d c = circle->front().outer[i];
            EXPECT_NEAR(ring[i].x, c.x, 1e-12);
            // The y values shrink by 15 / 25 while x stays the same, so the point (0, 25) of the
            // circle becomes (0, 15).
            EXPECT_NEAR(ring[i].y, c.y * 15 / 25, 1e-12);
        }
        EXPECT_GT(test::signed_area2(ring), 0);
        // Its SemiAxis1 of 15 along the Position's x axis, which points along +y.
        const auto box = geometry::profile::ring_box(placed->front().outer);
        EXPECT_NEAR(box.ymax, 15, 1e-9);
        // The axis of 25 now lies along x around the centre at 100, so the box starts at 75. Had
        // the axes been exchanged, it would start at 85.
        EXPECT_NEAR(box.xmin, 75, 1e-9);
        EXPECT_NEAR(region_area(placed->front()), region_area(e->front()), 1e-9);
        EXPECT_GT(test::signed_area2(mirrored->front().outer), 0);
        EXPECT_NEAR(region_area(mirrored->front()), region_area(e->front()), 1e-9);
    }
}

// A centre line sampled from a curve keeps length x thickness for its mitred polyline: here half
// an ellipse, open, thickened by 10.
TEST(ProfileRecords, CenterLineOfASampledArcKeepsLengthTimesThickness) {
    // The trim runs from 0 to pi, which is half of the circle of radius 50. No unit records are
    // given here, and the parameters are taken as radians.
    Model m("#1=IFCCENTERLINEPROFILEDEF(.AREA.,$,#2,10.);\n"
            "#2=IFCTRIMMEDCURVE(#3,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(3.14159265358979)),"
            ".T.,.PARAMETER.);\n"
            "#3=IFCCIRCLE(#4,50.);\n#4=IFCAXIS2PLACEMENT2D(#5,$);\n#5=IFCCARTESIANPOINT((0.,0.));");
    auto regions = m.regions(1);
    ASSERT_TRUE(regions) << regions.error().message();
    const Profile2D& r = regions->front();
    // The half circle is open, so the band is one ring around both sides; a closed centre line
    // would have given a hole as well.
    EXPECT_TRUE(r.holes.empty());
    EXPECT_GT(test::signed_area2(r.outer), 0);
    // Half an annulus between radii 45 and 55, within the chord error of its sampling.
    const double exact = PI / 2 * (55 * 55 - 45 * 45);
    // The exact figure is pi / 2 x 1000, about 1570.8, which is also the arc length of 157.08
    // times the thickness of 10.
    EXPECT_NEAR(region_area(r), exact, 0.01 * exact);
    auto mesh = geometry::extrusion::extrude_regions(*regions, std::nullopt, 100.0);
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_TRUE(geometry::mesh_check::closure::directed_closed_exact(*mesh));
}

TEST(ProfileRecords, CompositesFlattenUnderTheirBudgets) {
    // #4 holds #3, then the composite #1, then #2, so a nested member sits between two plain ones.
    // This shows whether the flat list keeps the member order.
    Model two("#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#2,#3),$);\n"
              "#2=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,1.);\n"
              "#3=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,2.);\n"
              "#4=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#3,#1,#2),$);");
    auto regions = two.regions(1);
    ASSERT_TRUE(regions) << regions.error().message();
    ASSERT_EQ(regions->size(), 2u);
    EXPECT_EQ((*regions)[0].outer.size(), 4u);
    // The budgets count down from 4096 regions and 65536 points. Two rectangles take 2 regions and
    // 8 points, which leaves 4094 and 65528. These checks must come before the next call to
    // regions, which resets both.
    EXPECT_EQ(two.processor.region_budget, 4094u);
    EXPECT_EQ(two.processor.point_budget, 65528u);
    // Nested composites give one flat list of leaves in member order.
    auto nested = two.regions(4);
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->size(), 4u);
    // The order is #3, then the composite's #2 and #3, then #2, hence 4, 1, 4, 1.
    const std::vector<double> areas = {4, 1, 4, 1};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(region_area((*nested)[i]), areas[i]);

    // 5000 members: the 4097th (#4098) exceeds the region budget.
    std::string records = "#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(";
    // Member i is record i + 2, because #1 is the composite itself. The 4097th member has i = 4096
    // and so is #4098. The list gets no comma before its first entry.
    for (int i = 0; i < 5000; ++i) records += fmt::format("{}#{}", i ? "," : "", i + 2);
    records += "),$);\n";
    for (int i = 0; i < 5000; ++i)
        records += fmt::format("#{}=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,1.);\n", i + 2);
    Model many(records);
    auto refused = many.regions(1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Geometry processing error: Composite profile exceeds 4096 regions at #4098");

    // 2000 circles of 36 points overrun the 65536 points at the 1821st member (#1822).
    std::string circles = "#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(";
    // 1820 circles of 36 points use 65520 points and still fit; one more makes 65556. That is the
    // 1821st member, #1822, long before the region limit is reached.
    for (int i = 0; i < 2000; ++i) circles += fmt::format("{}#{}", i ? "," : "", i + 2);
    circles += "),$);\n";
    for (int i = 0; i < 2000; ++i)
        circles += fmt::format("#{}=IFCCIRCLEPROFILEDEF(.AREA.,$,$,1.);\n", i + 2);
    Model points(circles);
    auto over = points.regions(1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              "Geometry processing error: Composite profile exceeds 65536 points at #1822");
}

TEST(ProfileRecords, MirroredAndDerivedProfilesKeepTheirSense) {
    Model m("#1=IFCLSHAPEPROFILEDEF(.AREA.,$,$,100.,50.,10.,$,$,$);\n"
            "#2=IFCMIRROREDPROFILEDEF(.AREA.,$,#1,*,$);\n"
            "#3=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,$,$);");
    auto l = m.regions(1);
    auto mirrored = m.regions(2);
    ASSERT_TRUE(l && mirrored);
    const auto& a = l->front().outer;
    const auto& b = mirrored->front().outer;
    ASSERT_EQ(a.size(), b.size());
    // Negating x alone would turn the ring clockwise, so the mirrored ring is also reversed. Point
    // 0 of the parent is therefore the last point of the mirrored one.
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(b[a.size() - 1 - i], (Vec2d{-a[i].x, a[i].y}));
    EXPECT_GT(test::signed_area2(b), 0);
    // Without an Operator the parent's region comes back unchanged.
    auto derived = m.regions(3);
    ASSERT_TRUE(derived);
    // The whole region is compared without a tolerance, so not even a rounding step may be
    // applied.
    EXPECT_EQ(derived->front(), l->front());
}

TEST(ProfileRecords, ArbitraryProfilesReadTheirPolylines) {
    // The outer curve goes from (0, 0) up to (0, 4) and on to (4, 4), which is clockwise. #11 uses
    // the same curve but ends before the list of voids.
    Model m("#1=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2,(#7));\n"
            "#2=IFCPOLYLINE((#3,#4,#5,#6,#3));\n"
            "#3=IFCCARTESIANPOINT((0.,0.));\n#4=IFCCARTESIANPOINT((0.,4.));\n"
            "#5=IFCCARTESIANPOINT((4.,4.));\n#6=IFCCARTESIANPOINT((4.,0.));\n"
            "#7=IFCPOLYLINE((#8,#9,#10,#8));\n#8=IFCCARTESIANPOINT((1.,1.));\n"
            "#9=IFCCARTESIANPOINT((2.,1.));\n#10=IFCCARTESIANPOINT((1.,2.));\n"
            "#11=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2);");
    auto voids = m.regions(1);
    ASSERT_TRUE(voids) << voids.error().message();
    const Profile2D& r = voids->front();
    // As sampled: clockwise, closed on its first point, not reoriented.
    EXPECT_EQ(r.outer.size(), 5u);
    EXPECT_LT(test::signed_area2(r.outer), 0);
    ASSERT_EQ(r.holes.size(), 1u);
    // The void is a triangle with two sides of length 1, so it takes 0.5 from the 4 x 4 square.
    // region_area ignores the sense of the rings, so the clockwise outline does not upset the
    // figure.
    EXPECT_DOUBLE_EQ(region_area(r), 16 - 0.5);
    // The extruder has to accept this ring as it stands, clockwise and with its first point
    // repeated at the end.
    auto mesh = geometry::extrusion::extrude_regions(*voids, std::nullopt, 2.0);
    ASSERT_TRUE(mesh) << mesh.error().message();

    // A record that stops before its voids is read as a profile without holes, not as an error.
    auto no_voids = m.regions(11);
    ASSERT_TRUE(no_voids);
    EXPECT_TRUE(no_voids->front().holes.empty());
    EXPECT_LT(test::signed_area2(no_voids->front().outer), 0);
}

// A void that runs along the outer curve, as the very same curve, as a copy of it reversed, or
// from another start, leaves no area: the profile is refused with the reason. A void that only
// shares some points with the outer curve is kept.
TEST(ProfileRecords, AVoidOnTheOuterBoundaryRefusesTheProfile) {
    // #7 runs the outer square backwards and #8 starts it at the opposite corner. In #22 the sound
    // void #11 comes first, so the refusal of #8 shows that the later voids are checked too. The
    // triangle #9 follows two sides of the square but leaves it along the diagonal, so half the
    // area remains and the void is kept.
    Model m("#2=IFCPOLYLINE((#3,#4,#5,#6,#3));\n"
            "#3=IFCCARTESIANPOINT((0.,0.));\n#4=IFCCARTESIANPOINT((0.,4.));\n"
            "#5=IFCCARTESIANPOINT((4.,4.));\n#6=IFCCARTESIANPOINT((4.,0.));\n"
            "#7=IFCPOLYLINE((#3,#6,#5,#4,#3));\n#8=IFCPOLYLINE((#5,#6,#3,#4,#5));\n"
            "#9=IFCPOLYLINE((#3,#4,#5,#3));\n#10=IFCCARTESIANPOINT((1.,1.));\n"
            "#11=IFCPOLYLINE((#3,#4,#10,#3));\n"
            "#20=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2,(#2));\n"
            "#21=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2,(#7));\n"
            "#22=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2,(#11,#8));\n"
            "#23=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2,(#9));\n");
    struct Case {
        std::uint32_t profile;
        const char* error; // empty: the region is built
    };
    const Case cases[] = {
        {20, "Geometry processing error: Profile void #2 coincides with the outer boundary at #20"},
        {21, "Geometry processing error: Profile void #7 coincides with the outer boundary at #21"},
        {22, "Geometry processing error: Profile void #8 coincides with the outer boundary at #22"},
        {23, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const auto regions = m.regions(c.profile);
        // An empty text marks the one case that must succeed. Its region is checked for the void,
        // since dropping the void without a word would otherwise pass.
        if (*c.error == '\0') {
            ASSERT_TRUE(regions) << regions.error().message();
            EXPECT_EQ(regions->front().holes.size(), 1u);
            continue;
        }
        ASSERT_FALSE(regions);
        EXPECT_EQ(regions.error().message(), c.error);
    }
}

// A rectangle 4 x 2 with a half disc of radius 1 on its right side, bounded by a composite of
// a polyline and a trimmed circle, and a hole bounded by a full circle.
TEST(ProfileRecords, CurveBoundedProfilesKeepTheirArcExactArea) {
    // The polyline runs from (4, 2) by way of the left side to (4, 0), and the arc around (4, 1)
    // leads from there back to (4, 2). The project's units make the degree the plane angle, so the
    // trim values -90 and 90 are degrees. Read as radians they would give a different arc and the
    // outline would not close.
    Model m("#1=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#2,(#20));\n"
            "#2=IFCCOMPOSITECURVE((#3,#4),.F.);\n"
            "#3=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#5);\n"
            "#4=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#10);\n"
            "#5=IFCPOLYLINE((#6,#7,#8,#9));\n"
            "#6=IFCCARTESIANPOINT((4.,2.));\n#7=IFCCARTESIANPOINT((0.,2.));\n"
            "#8=IFCCARTESIANPOINT((0.,0.));\n#9=IFCCARTESIANPOINT((4.,0.));\n"
            "#10=IFCTRIMMEDCURVE(#11,(IFCPARAMETERVALUE(-90.)),(IFCPARAMETERVALUE(90.)),.T.,"
            ".PARAMETER.);\n"
            "#11=IFCCIRCLE(#12,1.);\n#12=IFCAXIS2PLACEMENT2D(#13,$);\n"
            "#13=IFCCARTESIANPOINT((4.,1.));\n"
            "#20=IFCCIRCLE(#21,0.5);\n#21=IFCAXIS2PLACEMENT2D(#22,$);\n"
            "#22=IFCCARTESIANPOINT((1.,1.));\n"
            "#30=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#31);\n"
            "#31=IFCBSPLINECURVEWITHKNOTS(1,(#6,#7),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),"
            ".UNSPECIFIED.);\n"
            "#40=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
            "#41=IFCCONVERSIONBASEDUNIT(#42,.PLANEANGLEUNIT.,'DEGREE',#43);\n"
            "#42=IFCDIMENSIONALEXPONENTS(0,0,0,0,0,0,0);\n"
            "#43=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.0174532925199433),#40);\n"
            "#44=IFCUNITASSIGNMENT((#41));\n"
            "#45=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,$,$,$,$,$,$,#44);");
    // The 4 x 2 rectangle gives 8, the half disc of radius 1 adds pi / 2, and the hole of radius
    // 0.5 takes away pi / 4, which makes about 8.785.
    const double exact = 8 + PI / 2 - PI / 4;
    std::vector<double> errors;
    for (Q q : {Q::Lowest, Q::Low, Q::Medium, Q::High, Q::Highest}) {
        auto regions = m.regions(1, q);
        ASSERT_TRUE(regions) << regions.error().message();
        ASSERT_EQ(regions->size(), 1u);
        ASSERT_EQ(regions->front().holes.size(), 1u);
        errors.push_back(relative_error(region_area(regions->front()), exact));
        // The closure check also covers the joins: the ring has to close where the polyline and
        // the arc meet, at every quality.
        auto mesh = geometry::extrusion::extrude_regions(*regions, std::nullopt, 3.0);
        ASSERT_TRUE(mesh) << mesh.error().message();
        EXPECT_TRUE(geometry::mesh_check::closure::directed_closed_exact(*mesh));
    }
    EXPECT_LE(errors[2], 0.005);
    // Only the coarsest and the finest quality are compared. Chords on the outer arc lose area
    // while chords on the hole give some back, so the two errors partly cancel and need not shrink
    // at every step.
    EXPECT_LE(errors[4], errors[0]);

    // The spline has only two control points and is in effect a straight line, but it is refused
    // by its type, whatever its shape.
    auto spline = m.regions(30);
    ASSERT_FALSE(spline);
    EXPECT_EQ(spline.error().message(),
              "Geometry processing error: Unsupported curve type: IfcBSplineCurveWithKnots");
}

// The arcs of an indexed poly-curve end a rounding error off the lines they meet (the arc's end
// is recomputed on its circle); the ring must still close without crossing itself, so that its
// cap triangulates. The outline is the slab sample's.
TEST(ProfileRecords, ArcJoinsOfIndexedPolyCurvesDoNotCrossTheRing) {
    // The indices count from 1. The arc (2, 3, 4) leads from (1000, 0) through about (1400, 2000)
    // to (1000, 4000), and the arc (5, 6, 1) ends on the first point again, which closes the
    // outline without a separate closing line.
    Model m("#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,'Slab Perim',#2);\n"
            "#2=IFCINDEXEDPOLYCURVE(#3,(IFCLINEINDEX((1,2)),IFCARCINDEX((2,3,4)),"
            "IFCLINEINDEX((4,5)),IFCARCINDEX((5,6,1))),.F.);\n"
            "#3=IFCCARTESIANPOINTLIST2D(((0.0,0.0),(1000.0,0.0),(1399.99999999983,2000.0),"
            "(1000.0,4000.0),(0.0,4000.0),(-400.000000000001,2000.0)),$);");
    for (Q q : {Q::Lowest, Q::Medium, Q::Highest}) {
        auto regions = m.regions(1, q);
        ASSERT_TRUE(regions) << regions.error().message();
        // The two ends must be equal to the last bit. A gap of one rounding error would leave a
        // tiny extra edge that could cross its neighbour.
        EXPECT_EQ(regions->front().outer.front(), regions->front().outer.back());
        auto mesh = geometry::extrusion::extrude_regions(*regions, std::nullopt, 200.0);
        ASSERT_TRUE(mesh) << mesh.error().message();
        EXPECT_TRUE(geometry::mesh_check::closure::directed_closed_exact(*mesh));
    }
}

// A derived profile's 2D operator: a mirroring one reverses every ring, a rotation keeps them.
TEST(ProfileRecords, DerivedOperatorsTransformTheParent) {
    // The parent is 4 x 2 and centred at (3, 0), so it spans x from 1 to 5. Being off the origin,
    // it shows in its box what an operator did to it.
    Model m("#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,#9,4.,2.,0.5,$,$);\n"
            "#9=IFCAXIS2PLACEMENT2D(#10,$);\n#10=IFCCARTESIANPOINT((3.,0.));\n"
            "#2=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#3,$);\n"
            "#3=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#5,$,#4,$);\n"
            "#4=IFCCARTESIANPOINT((0.,0.));\n#5=IFCDIRECTION((-1.,0.));\n"
            "#6=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#7,$);\n"
            "#7=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#8,$,#4,$);\n"
            "#8=IFCDIRECTION((0.,1.));");
    auto parent = m.regions(1);
    auto mirrored = m.regions(2);
    auto rotated = m.regions(6);
    ASSERT_TRUE(parent && mirrored && rotated)
        << test::error_text(parent) << test::error_text(mirrored) << test::error_text(rotated);
    // Gives the sense of the outer ring and of the first hole, true for counter-clockwise. The
    // region must have a hole.
    const auto sense = [](const Profile2D& r) {
        return std::pair{test::signed_area2(r.outer) > 0, test::signed_area2(r.holes[0]) > 0};
    };
    EXPECT_EQ(sense(parent->front()), (std::pair{true, false}));
    // The outer ring must stay counter-clockwise and the hole clockwise. If a mirroring turned
    // both over and they were not reversed again, this would read false, true.
    EXPECT_EQ(sense(mirrored->front()), (std::pair{true, false}));
    EXPECT_EQ(sense(rotated->front()), (std::pair{true, false}));
    const auto box = [](const Profile2D& r) { return geometry::profile::ring_box(r.outer); };
    EXPECT_DOUBLE_EQ(box(mirrored->front()).xmin, -5.0);
    // The quarter turn carries the x axis onto y, so the span of 1 to 5 in x becomes 1 to 5 in y.
    // In the mirrored case above, x = 5 lands on -5.
    EXPECT_DOUBLE_EQ(box(rotated->front()).ymin, 1.0);
    EXPECT_DOUBLE_EQ(box(rotated->front()).ymax, 5.0);
}

// The processor's curve methods share its budget: a directrix starts afresh with the full
// budget and the given quality, a 2D sample draws on what is left.
TEST(ProfileRecords, CurveMethodsShareTheProcessorBudget) {
    Model m("#1=IFCPOLYLINE((#2,#3,#4));\n#2=IFCCARTESIANPOINT((0.,0.,0.));\n"
            "#3=IFCCARTESIANPOINT((1.,0.,0.));\n#4=IFCCARTESIANPOINT((1.,1.,0.));");
    auto curve = m.decoder.decode_by_id(1);
    ASSERT_TRUE(curve);
    // Emptying the budget by hand makes the very first curve fail, without a file of 100000 nested
    // ones.
    m.processor.curve_budget = 0;
    auto spent = m.processor.process_curve_with_depth(*curve, m.decoder, 0);
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().message(),
              "Geometry processing error: Curve traversal exceeded 100000 nested curves");
    // The call comes right after the budget was spent, so it can succeed only if it fills the
    // budget up again. The path has two segments of length 1: the window from 0.5 to 1.5 starts in
    // the middle of the first at (0.5, 0) and ends halfway up the second at (1, 0.5).
    auto part = m.processor.get_directrix_points(*curve, m.decoder, true, true, 0.5, 1.5, Q::High);
    ASSERT_TRUE(part) << part.error().message();
    EXPECT_EQ(m.processor.quality, Q::High);
    // The budget was 0 before, so a value above 0 shows both that it was refilled and that reading
    // the curve did not use it up.
    EXPECT_GT(m.processor.curve_budget, 0u);
    ASSERT_GE(part->size(), 2u);
    EXPECT_NEAR(part->front().x, 0.5, 1e-12);
    EXPECT_NEAR(part->back().y, 0.5, 1e-12);
}

TEST(ProfileRecords, SweepVertexCheck) {
    namespace rg = geometry::profiles::regions;
    // The limit of 131072 is itself allowed, and one more is refused below. With false as the
    // second argument even 2^30 passes, so the limit holds only when that flag is set. The 5 is
    // the record number that appears in the message.
    EXPECT_TRUE(rg::check_sweep_vertices(131072, true, 5));
    EXPECT_TRUE(rg::check_sweep_vertices(1u << 30, false, 5));
    auto over = rg::check_sweep_vertices(131073, true, 5);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              "Geometry processing error: Sweep would place 131073 ring vertices, over 131072, "
              "at #5");
}

// The extruded solid's profile, depth and direction, read from a sample file.
struct SampleSolid {
    // Held by value, so the solid outlives the decoder and processor that read it.
    std::vector<Profile2D> regions;
    double depth = 0;
    geometry::Vec3d direction;
    // Factor from the file's length unit to metres. The regions and the depth stay in the file's
    // own unit, so callers multiply where they compare metres.
    double unit_scale = 1;
};

// Follows an extruded solid from its record to its profile, direction and depth. On failure it
// returns nothing and leaves the reason in error. The id must name an extruded solid that has a
// depth, since the profile reference and the depth are dereferenced unchecked.
std::optional<SampleSolid> read_sample_solid(const std::string& bytes, std::uint32_t solid_id,
                                             std::string& error) {
    core::EntityDecoder decoder(bytes);
    auto solid = decoder.decode_by_id(solid_id);
    // The comma operator sets error first and then gives nullopt as the returned value; the other
    // early returns work the same way.
    if (!solid) return error = solid.error().message(), std::nullopt;
    auto profile = decoder.resolve_ref(*solid->get(0));
    // Two things can go wrong here: the lookup can fail, or it can succeed and find nothing. Both
    // must be ruled out before the double dereference below.
    if (!profile || !*profile) return error = "profile not resolved", std::nullopt;
    ProfileProcessor processor;
    processor.reset(Q::Medium);
    auto regions = processor.regions_with_depth(**profile, decoder, 0, false);
    if (!regions) return error = regions.error().message(), std::nullopt;
    auto direction = decoder.direction3_at(*solid, 2);
    // A solid without a direction counts as a failure here; no default direction is put in its
    // place.
    if (!direction || !*direction) return error = "no direction", std::nullopt;
    const auto d = **direction;
    return SampleSolid{
        std::move(*regions), *solid->get_float(3), {d[0], d[1], d[2]}, decoder.length_unit_scale()};
}

TEST(ProfileRecords, SampleWallExtrudesToItsBox) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes =
        test::read_file(test::shared_ifc_dir() / "samples-ifc4x3/wall-extruded-solid.ifc");
    std::string error;
    auto solid = read_sample_solid(bytes, 316, error);
    ASSERT_TRUE(solid) << error;
    // The file's own direction is turned into the shear, so a slanted solid would show in the box.
    auto mesh = geometry::extrusion::extrude_regions(
        solid->regions, geometry::extrusion::direction_shear(solid->direction), solid->depth);
    ASSERT_TRUE(mesh) << mesh.error().message();
    // Three indices make a triangle: four walls and two caps of 2 each give 12.
    EXPECT_EQ(mesh->indices.size() / 3, 12u);
    const auto [lo, hi] = mesh->bounds();
    // The mesh is in the file's unit, so each extent is scaled to metres before it is compared
    // with 5 x 0.27 x 2.
    const double s = solid->unit_scale;
    EXPECT_NEAR((hi[0] - lo[0]) * s, 5.0, 1e-6);
    EXPECT_NEAR((hi[1] - lo[1]) * s, 0.27, 1e-6);
    EXPECT_NEAR((hi[2] - lo[2]) * s, 2.0, 1e-6);
}

TEST(ProfileRecords, SampleColumnIsAnIpe200) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes =
        test::read_file(test::shared_ifc_dir() / "samples-ifc4x3/column-extruded-solid.ifc");
    std::string error;
    auto solid = read_sample_solid(bytes, 222, error);
    ASSERT_TRUE(solid) << error;
    ASSERT_EQ(solid->regions.size(), 1u);
    // mm2 to cm2.
    EXPECT_NEAR(region_area(solid->regions.front()) / 100, 28.48, 28.48 * 0.005);
}

// The slab outline of two lines and two arcs (chord 4000, sagitta 400) extrudes to a closed
// prism whose cap area and volume stay within 0.5 % of the arc-exact figures.
TEST(ProfileRecords, SampleSlabExtrudesItsArcBoundedOutline) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes =
        test::read_file(test::shared_ifc_dir() / "samples-ifc4x3/slab-extruded-solid.ifc");
    std::string error;
    auto solid = read_sample_solid(bytes, 313, error);
    ASSERT_TRUE(solid) << error;
    ASSERT_EQ(solid->regions.size(), 1u);
    // The radius follows from half the chord and the sagitta: (2000^2 + 400^2) / 800 = 5200.
    const double radius = (2000.0 * 2000.0 + 400.0 * 400.0) / (2 * 400.0);
    // Half the angle of the arc, asin(2000 / 5200), about 0.3948 radians.
    const double half = std::asin(2000.0 / radius);
    // A sector less its triangle: the area between the arc and its chord, about 1.075 million. Two
    // of these on the 1000 x 4000 rectangle give about 6.15 million.
    const double segment = radius * radius * (2 * half - std::sin(2 * half)) / 2;
    const double exact = 1000.0 * 4000.0 + 2 * segment;
    const double area = region_area(solid->regions.front());
    EXPECT_NEAR(area, exact, exact * 0.005);
    auto mesh = geometry::extrusion::extrude_regions(
        solid->regions, geometry::extrusion::direction_shear(solid->direction), solid->depth);
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_TRUE(geometry::mesh_check::closure::directed_closed_exact(*mesh));
    const double volume = geometry::mesh_check::volume::signed_volume(*mesh);
    // The volume is compared with the arc-exact figure and not with the region's own area, so it
    // needs the same 0.5 % for the chords.
    EXPECT_NEAR(volume, exact * solid->depth, exact * solid->depth * 0.005);
    std::cout << "slab cap area " << area << " of arc-exact " << exact << "\n";
}

// Every profile definition record of one model: read to regions or refused, and extruded
// without a non-finite vertex.
struct ProfileTally {
    // Each count is a part of the one before it: a profile is extruded only after it was read, and
    // read only after it was decoded.
    std::size_t profiles = 0, read = 0, extruded = 0;
    // Counts refusals by their full text. Texts that contain a record number therefore get an
    // entry for each record.
    std::map<std::string, std::size_t> refusals;
};

// Scans the raw records and sends each profile through the reader and the extruder. A refusal is
// only counted; a non-finite vertex is a failure. The ASSERT leaves this function alone, so the
// calling test goes on with the next model.
void read_every_profile(const std::string& bytes, const std::string& where, ProfileTally& tally) {
    core::EntityDecoder decoder(bytes);
    ProfileProcessor processor;
    core::parser::EntityScanner scanner(bytes);
    while (auto record = scanner.next_entity()) {
        const auto type = core::IfcType::from_str(record->keyword);
        // Tests the keyword before decoding, so records of other types cost no decode. Every
        // subtype of the profile definition counts, including those the reader refuses.
        if (!type.is_subtype_of(core::IfcType::IfcProfileDef)) continue;
        auto entity = decoder.decode_by_id(record->id);
        // A record that does not decode is left out of all the counts, so the totals speak only of
        // profiles the reader was really given.
        if (!entity) continue;
        ++tally.profiles;
        // Without a reset for each record the budgets would run down over the model, and later
        // profiles would be refused for what earlier ones had used.
        processor.reset(Q::Medium);
        auto regions = processor.regions_with_depth(*entity, decoder, 0, false);
        if (!regions) {
            ++tally.refusals[regions.error().message()];
            continue;
        }
        ++tally.read;
        auto mesh = geometry::extrusion::extrude_regions(*regions, std::nullopt, 1.0);
        if (!mesh) {
            // The prefix keeps extrusion failures apart from read failures with the same text.
            // Such a profile still counts as read.
            ++tally.refusals["extrusion: " + mesh.error().message()];
            continue;
        }
        ++tally.extruded;
        for (float p : mesh->positions)
            ASSERT_TRUE(std::isfinite(p)) << where << " #" << record->id;
    }
}

TEST(ProfileRecords, EverySampleProfileReadsOrFails) {
    TESSIK_REQUIRE_SHARED_IFC();
    ProfileTally tally;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"})
        for (const auto& path : test::shared_ifc_files(folder))
            read_every_profile(test::read_file(path), path.filename().string(), tally);
#if TESSIK_TEST_ZLIB
    // With an error code the iterator does not throw when the folder is absent; it starts at its
    // end and the loop does nothing.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(test::shared_ifc_dir() / "ifczip", ec))
        for (const auto& [name, text] : test::zip_members(test::read_file(entry.path())))
            read_every_profile(text, entry.path().filename().string() + "/" + name, tally);
#endif
    // The loops above pass when they find no files at all, so these two minimums make sure that
    // many profiles were met and that more than half were read.
    EXPECT_GT(tally.profiles, 1000u);
    EXPECT_GT(tally.read, tally.profiles / 2);
    std::cout << "profile records: " << tally.profiles << ", read: " << tally.read
              << ", extruded: " << tally.extruded << "\n";
    for (const auto& [text, n] : tally.refusals) std::cout << "  " << n << " x " << text << "\n";
}

} // namespace
