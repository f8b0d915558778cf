// Axis placements and transformation operators read from records: defaults, degenerate and
// non-orthogonal directions, 2D placements, mirrored operator frames and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "router/transforms/operator.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace {

using namespace tessik;
using geometry::placement::Axis1Placement;
using geometry::placement::Axis2Placement;
using geometry::placement::Matrix;
using geometry::placement::PlacementError;
using geometry::placement::Vec3;
using geometry::router::transforms::operator_::parse_transformation_operator;

std::string file_with(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + data +
           "\nENDSEC;\nEND-ISO-10303-21;\n";
}

// Points and directions shared by the cases below.
const std::string LEAVES = "#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
                           "#2=IFCDIRECTION((0.,0.,1.));\n"
                           "#3=IFCDIRECTION((1.,0.,0.));\n"
                           "#4=IFCDIRECTION((0.,0.,0.));\n"
                           "#5=IFCDIRECTION((1.,1.,1.));\n"
                           "#6=IFCDIRECTION((0.,1.));\n"
                           "#7=IFCCARTESIANPOINT((5.,6.));\n"
                           "#8=IFCDIRECTION((-1.,0.,0.));\n"
                           "#9=IFCDIRECTION((0.,0.,2.));\n"
                           "#10=IFCWALL('x',$,$,$,$,$,$,$,$);\n"
                           "#11=IFCDIRECTION((1.E200,1.E200,0.));\n"
                           "#12=IFCDIRECTION((-1.E200,-1.E200,0.));\n";

void expect_column(const Matrix& m, int column, Vec3 expected) {
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(m.at(r, column), expected[r], 1e-12) << "column " << column << " row " << r;
}

void expect_frame(const Matrix& m, Vec3 x, Vec3 y, Vec3 z, Vec3 origin) {
    expect_column(m, 0, x);
    expect_column(m, 1, y);
    expect_column(m, 2, z);
    expect_column(m, 3, origin);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.at(3, c), 0.0);
    EXPECT_EQ(m.at(3, 3), 1.0);
}

TEST(AxisPlacementRead, FrameTable) {
    const double h = std::sqrt(0.5);
    struct Case {
        const char* record;
        Vec3 x, y, z, origin;
    };
    const Case cases[] = {
        // Only a Location: the identity rotation at the location.
        {"#20=IFCAXIS2PLACEMENT3D(#1,$,$);", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}},
        // A zero-length Axis is an absent Axis; a zero-length RefDirection an absent one.
        {"#20=IFCAXIS2PLACEMENT3D(#1,#4,#4);", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}},
        // Axis and RefDirection both up: X from (1, 0, 0) x Z.
        {"#20=IFCAXIS2PLACEMENT3D(#1,#2,#2);", {0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {1, 2, 3}},
        // Axis along X and no RefDirection: X from (0, 0, 1) x Z.
        {"#20=IFCAXIS2PLACEMENT3D(#1,#3,$);", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {1, 2, 3}},
        // A non-unit RefDirection not perpendicular to a non-unit Axis is projected.
        {"#20=IFCAXIS2PLACEMENT3D(#1,#9,#5);", {h, h, 0}, {-h, h, 0}, {0, 0, 1}, {1, 2, 3}},
        // Components whose squares overflow still give a unit direction, not a zero or NaN one.
        {"#20=IFCAXIS2PLACEMENT3D(#1,$,#11);", {h, h, 0}, {-h, h, 0}, {0, 0, 1}, {1, 2, 3}},
        {"#20=IFCAXIS2PLACEMENT3D(#1,#11,$);", {h, -h, 0}, {0, 0, -1}, {h, h, 0}, {1, 2, 3}},
        // Derived attributes read as absent.
        {"#20=IFCAXIS2PLACEMENT3D(#1,*,*);", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}},
        // 2D: RefDirection (0, 1) is a quarter turn about Z; a 2D point has z = 0.
        {"#20=IFCAXIS2PLACEMENT2D(#7,#6);", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {5, 6, 0}},
        {"#20=IFCAXIS2PLACEMENT2D(#7,$);", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 6, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string text = file_with(LEAVES + c.record);
        core::EntityDecoder decoder(text);
        const auto placement = Axis2Placement::read_id(20, decoder);
        ASSERT_TRUE(placement) << placement.error().message();
        expect_frame(placement->matrix(), c.x, c.y, c.z, c.origin);
        EXPECT_EQ(decoder.refused_records(), 0u);
    }
}

TEST(AxisPlacementRead, TwoDimensionalPlacementsAreMarkedPlanarWithAnUpAxis) {
    const std::string text = file_with(LEAVES + "#20=IFCAXIS2PLACEMENT2D(#7,#6);");
    core::EntityDecoder decoder(text);
    const auto placement = Axis2Placement::read_id(20, decoder);
    ASSERT_TRUE(placement);
    EXPECT_TRUE(placement->planar);
    EXPECT_EQ(placement->axis, (Vec3{0, 0, 1}));
    EXPECT_EQ(placement->ref_direction, (Vec3{0, 1, 0}));
}

TEST(AxisPlacementRead, RefusalTable) {
    struct Case {
        const char* record;
        // The text of the error, and whether the placement #20 itself is refused.
        std::string message;
        bool refuses_placement;
    };
    const Case cases[] = {
        {"#20=IFCAXIS2PLACEMENT3D($,$,$);", "#20: missing Location", true},
        {"#20=IFCAXIS2PLACEMENT2D(*,$);", "#20: missing Location", true},
        {"#20=IFCAXIS2PLACEMENT3D();", "#20: missing Location", true},
        {"#20=IFCAXIS1PLACEMENT(#1,#2);", "#20: unsupported placement record IfcAxis1Placement",
         true},
        {"#20=IFCAXIS2PLACEMENT3D(#1,'up',$);", core::Error(core::MalformedRecord{20}).message(),
         true},
        // A reference that is no direction refuses the referenced record.
        {"#20=IFCAXIS2PLACEMENT3D(#1,#10,$);", core::Error(core::MalformedRecord{10}).message(),
         false},
        {"#20=IFCAXIS2PLACEMENT3D(#99,$,$);", core::Error::not_found(99).message(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string text = file_with(LEAVES + c.record);
        core::EntityDecoder decoder(text);
        const auto placement = Axis2Placement::read_id(20, decoder);
        ASSERT_FALSE(placement);
        EXPECT_EQ(placement.error().message(), c.message);
        const auto refused = decoder.refused_record_ids();
        EXPECT_EQ(std::find(refused.begin(), refused.end(), 20u) != refused.end(),
                  c.refuses_placement);
    }
}

TEST(AxisPlacementRead, DecoderFailuresAreCoreErrors) {
    const std::string text = file_with(LEAVES);
    core::EntityDecoder decoder(text);
    const auto missing = Axis2Placement::read_id(77, decoder);
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().get_if<PlacementError::Core>());
    const geometry::Error converted(missing.error());
    EXPECT_EQ(converted.message(), "Core parser error: " + core::Error::not_found(77).message());
}

TEST(AxisPlacementRead, AxisOnePlacement) {
    const std::string text = file_with(LEAVES + "#20=IFCAXIS1PLACEMENT(#1,#8);\n"
                                                "#21=IFCAXIS1PLACEMENT($,#8);\n"
                                                "#22=IFCAXIS2PLACEMENT3D(#1,$,$);");
    core::EntityDecoder decoder(text);
    const auto read = [&](std::uint32_t id) {
        return Axis1Placement::read(*decoder.decode_by_id(id), decoder);
    };
    const auto one = read(20);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (Axis1Placement{Vec3{-1, 0, 0}, Vec3{1, 2, 3}}));
    EXPECT_EQ(read(21).error().message(), "#21: missing Location");
    EXPECT_EQ(read(22).error().message(), "#22: unsupported placement record IfcAxis2Placement3D");
}

TEST(TransformationOperator, FrameTable) {
    struct Case {
        const char* record;
        Vec3 x, y, z, origin;
    };
    const Case cases[] = {
        // Axis1 (-1, 0, 0) alone: Y follows the default world Y, a mirrored frame.
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#8,$,#1,$,$);",
         {-1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         {1, 2, 3}},
        // 2D with only Axis2 (0, 1): Axis1 is taken a quarter turn clockwise from it.
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,#6,#7,$);",
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         {5, 6, 0}},
        // A uniform scale scales all three columns.
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#1,2.5,$);",
         {2.5, 0, 0},
         {0, 2.5, 0},
         {0, 0, 2.5},
         {1, 2, 3}},
        // 2D non-uniform without Scale2: Scale2 equals Scale.
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR2DNONUNIFORM($,$,#7,3.,$);",
         {3, 0, 0},
         {0, 3, 0},
         {0, 0, 3},
         {5, 6, 0}},
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,#1,2.,$,3.,4.);",
         {2, 0, 0},
         {0, 3, 0},
         {0, 0, 4},
         {1, 2, 3}},
        // Axis3 along X with no Axis1: X from (0, 0, 1) x Z; Y then follows world Y projected.
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#1,$,#3);",
         {0, 1, 0},
         {0, 0, 1},
         {1, 0, 0},
         {1, 2, 3}},
        // An Axis2 whose squares overflow still turns the second axis (here mirrored).
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,#12,#1,$,$);",
         {1, 0, 0},
         {0, -1, 0},
         {0, 0, 1},
         {1, 2, 3}},
        // Zero-length axes fall back to their defaults.
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#4,#4,#1,1.,#4);",
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string text = file_with(LEAVES + c.record);
        core::EntityDecoder decoder(text);
        const auto m = parse_transformation_operator(*decoder.decode_by_id(30), decoder);
        ASSERT_TRUE(m) << m.error().message();
        expect_frame(*m, c.x, c.y, c.z, c.origin);
    }
}

TEST(TransformationOperator, NonFiniteScaleCountsAsOne) {
    // A REAL beyond the double range decodes as an infinity when admission is lenient.
    const std::string text =
        file_with(LEAVES + "#30=IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,#1,1.E400,$,"
                           "2.,-1.E400);");
    core::EntityDecoder decoder(text);
    const auto record = decoder.decode_by_id(30);
    ASSERT_TRUE(record);
    const auto m = parse_transformation_operator(*record, decoder);
    ASSERT_TRUE(m) << m.error().message();
    expect_frame(*m, {1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 2, 3});
}

TEST(TransformationOperator, RefusalTable) {
    struct Case {
        const char* record;
        std::string message;
        bool refuses_operator;
    };
    const Case cases[] = {
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR($,$,#1,$);",
         "Geometry processing error: #30: unsupported placement record "
         "IfcCartesianTransformationOperator",
         true},
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,$,$,$);",
         "Core parser error: " + core::Error(core::MalformedRecord{30}).message(), true},
        {"#30=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#10,$,#1,$,$);",
         "Core parser error: " + core::Error(core::MalformedRecord{10}).message(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string text = file_with(LEAVES + c.record);
        core::EntityDecoder decoder(text);
        const auto m = parse_transformation_operator(*decoder.decode_by_id(30), decoder);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(), c.message);
        const auto refused = decoder.refused_record_ids();
        EXPECT_EQ(std::find(refused.begin(), refused.end(), 30u) != refused.end(),
                  c.refuses_operator);
    }
}

} // namespace
