// Swept disk and revolved area solids: attribute rules and refusals, ring and triangle counts,
// frames, closed outward tubes and revolutions whose volumes match the analytic solids, and the
// swept-disk parameter range.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "axis_projection.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "processors/swept/disk.hpp"
#include "processors/swept/revolved.hpp"
#include "swept_disk_range.hpp"
#include "tessik/geometry/program/construct.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using tessellation::TessellationQuality;
using tessik::test::expect_closed_outward;
using tessik::test::expect_finite;

constexpr double PI = std::numbers::pi;

// The text must stay declared before the decoder: members are initialised in the order of their
// declaration, and the decoder is built from the finished text.
struct Model {
    std::string text;
    core::EntityDecoder decoder;
    // Ids #1 to #3 are taken by the fixed records: a vertical polyline of length 10 that starts at
    // the origin. The head goes in front of them and the test's own records after them, so neither
    // may use these ids again.
    explicit Model(const std::string& records, const std::string& head = {})
        : text("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n" + head +
               "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((0.,0.,10.));\n"
               "#3=IFCPOLYLINE((#1,#2));\n" +
               records + "ENDSEC;\nEND-ISO-10303-21;\n"),
          decoder(text) {}
    // The id must name a record that can be decoded, because the result is dereferenced even when
    // the expectation above it has failed.
    core::DecodedEntity item(std::uint32_t id) {
        auto item = decoder.decode_by_id(id);
        EXPECT_TRUE(item) << id;
        return *item;
    }
    Result<Mesh> disk(std::uint32_t id, TessellationQuality q = TessellationQuality::Medium) {
        SweptDiskSolidProcessor p{core::IfcSchema{}};
        return p.process(item(id), decoder, core::IfcSchema{}, q);
    }
    Result<Mesh> revolved(std::uint32_t id) {
        RevolvedAreaSolidProcessor p{core::IfcSchema{}};
        return p.process(item(id), decoder, core::IfcSchema{}, TessellationQuality::Medium);
    }
};

// The sign is kept on purpose: the expected volumes are positive, so a mesh whose triangles face
// inwards fails the comparison instead of matching by size.
double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

TEST(SweptDiskSolid, AttributeErrorsAndRefusedRadii) {
    // The flag separates two kinds of failure. A missing or unresolvable attribute gives just an
    // error, while a radius that was read and rejected is also counted by the decoder. 1e300 fits
    // a double but not a float, and 1e-320 is a subnormal double, so both can be read and still be
    // refused.
    const struct {
        std::string record;
        std::string message;
        bool refused;
    } cases[] = {
        {"#10=IFCSWEPTDISKSOLID();", "Geometry processing error: SweptDiskSolid missing Directrix",
         false},
        {"#10=IFCSWEPTDISKSOLID(#3,$,$,$,$);",
         "Geometry processing error: SweptDiskSolid missing Radius", false},
        {"#10=IFCSWEPTDISKSOLID($,1.,$,$,$);",
         "Geometry processing error: Failed to resolve Directrix", false},
        {"#10=IFCSWEPTDISKSOLID(#3,0.,$,$,$);",
         "Geometry processing error: SweptDiskSolid Radius 0 is not a usable disk radius at #10",
         true},
        {"#10=IFCSWEPTDISKSOLID(#3,1.E300,$,$,$);",
         "Geometry processing error: SweptDiskSolid Radius 1e+300 is not a usable disk radius at "
         "#10",
         true},
        {"#10=IFCSWEPTDISKSOLID(#3,1.E-320,$,$,$);",
         "Geometry processing error: SweptDiskSolid Radius 1e-320 is not a usable disk radius at "
         "#10",
         true},
        {"#10=IFCSWEPTDISKSOLID(#99,1.,$,$,$);", "", false},
    };
    for (const auto& c : cases) {
        Model m(c.record + "\n");
        const auto mesh = m.disk(10);
        ASSERT_FALSE(mesh) << c.record;
        // A case without a message checks only that the call fails, not how the failure is worded.
        if (!c.message.empty()) {
            EXPECT_EQ(mesh.error().message(), c.message) << c.record;
        }
        // Each case has its own decoder, so the count starts afresh and must be exactly one for a
        // refusal.
        EXPECT_EQ(m.decoder.refused_records(), c.refused ? 1u : 0u) << c.record;
    }
}

TEST(SweptDiskSolid, StraightTubeCountsFramesAndVolume) {
    Model m("#10=IFCSWEPTDISKSOLID(#3,0.5,$,$,$);\n");
    const auto mesh = m.disk(10);
    ASSERT_TRUE(mesh) << mesh.error().message();
    const std::size_t s = 24;
    // Two rings of 24 and one centre vertex for each cap make 50. The caps share the ring vertices
    // with the wall.
    EXPECT_EQ(mesh->vertex_count(), 2 * s + 2);
    // The wall has two triangles per segment and each cap one, so 4 x 24 = 96 triangles or 288
    // indices.
    EXPECT_EQ(mesh->indices.size(), 3 * 4 * s);
    expect_closed_outward(*mesh);
    // The ring polygon has the disk's area, so the volume is the cylinder's.
    EXPECT_NEAR(volume(*mesh), PI * 0.25 * 10.0, 1e-5 * PI * 2.5);
    // Along +Z the first normal is (0, 1, 0) and the binormal (-1, 0, 0): the first ring vertex
    // lies on +y.
    EXPECT_NEAR(mesh->positions[0], 0.0f, 1e-7);
    // The ring lies slightly outside the nominal radius so that the polygon has the area of the
    // circle. For 24 sides the factor is the square root of (2 pi / 24) / sin(2 pi / 24), about
    // 1.0057, which turns 0.5 into about 0.5029.
    EXPECT_GT(mesh->positions[1], 0.5f);
    EXPECT_LT(mesh->positions[1], 0.51f);
    const Vec3d line[] = {{0, 0, 0}, {0, 0, 10}};
    const auto frames = swept::disk::build_tube_rmf(line);
    EXPECT_EQ(frames.normals[0], (Vec3d{0, 1, 0}));
    EXPECT_EQ(frames.binormals[0], (Vec3d{-1, 0, 0}));
    // Start cap faces -Z, end cap +Z: the centre vertices carry those normals.
    const std::size_t first = 3 * 2 * s;
    // The two rings fill 48 vertices, so the centres are vertices 48 and 49. Offsets 2 and 5 from
    // there are the z components of their normals.
    EXPECT_FLOAT_EQ(mesh->normals[first + 2], -1.0f);
    EXPECT_FLOAT_EQ(mesh->normals[first + 5], 1.0f);
}

TEST(SweptDiskSolid, HollowOnlyForAnInnerRadiusInsideTheDisk) {
    const struct {
        // An inner radius equal to the outer one counts as no hole, as do zero, a negative value
        // and an absent one. These are neither errors nor empty meshes: the result is the full
        // solid tube.
        const char* inner;
        bool hollow;
    } cases[] = {{"0.25", true}, {"0.5", false}, {"-0.1", false}, {"0.", false}, {"$", false}};
    for (const auto& c : cases) {
        Model m(std::string("#10=IFCSWEPTDISKSOLID(#3,0.5,") + c.inner + ",$,$);\n");
        const auto mesh = m.disk(10);
        ASSERT_TRUE(mesh) << c.inner;
        const std::size_t s = 24, n = 2;
        if (c.hollow) {
            // Each of the two path points has an outer and an inner ring, which makes 96 vertices.
            // There are no centre vertices, since the caps are rings themselves.
            EXPECT_EQ(mesh->vertex_count(), 2 * n * s) << c.inner;
            // Per segment there are two triangles on the outer wall, two on the inner wall and two
            // on each of the two caps: 8 x 24 = 192.
            EXPECT_EQ(mesh->indices.size() / 3, (4 * (n - 1) + 4) * s) << c.inner;
            EXPECT_NEAR(volume(*mesh), PI * (0.25 - 0.0625) * 10.0, 1e-4) << c.inner;
        } else {
            EXPECT_EQ(mesh->vertex_count(), 2 * s + 2) << c.inner;
            EXPECT_NEAR(volume(*mesh), PI * 0.25 * 10.0, 1e-4) << c.inner;
        }
        expect_closed_outward(*mesh, c.inner);
    }
}

TEST(SweptDiskSolid, BentBarKeepsItsVolumeAtDefaultQuality) {
    // A quarter circle of radius 2 swept with a disk of radius 0.1, and a negative radius that
    // describes the same bar: within 0.5 % of pi r^2 times the arc length.
    for (const char* radius : {"0.1", "-0.1"}) {
        Model m(std::string("#20=IFCAXIS2PLACEMENT3D(#1,$,$);\n#21=IFCCIRCLE(#20,2.);\n"
                            "#22=IFCTRIMMEDCURVE(#21,(IFCPARAMETERVALUE(0.)),"
                            "(IFCPARAMETERVALUE(1.5707963267948966)),.T.,.PARAMETER.);\n"
                            "#10=IFCSWEPTDISKSOLID(#22,") +
                radius + ",$,$,$);\n");
        const auto mesh = m.disk(10);
        ASSERT_TRUE(mesh) << mesh.error().message();
        // The check also runs for the negative radius, where using the sign as it stands could
        // turn the rings round and the tube inside out.
        expect_closed_outward(*mesh, radius);
        // The quarter arc has length pi / 2 x 2 = pi, so the exact volume is 0.01 x pi squared,
        // about 0.0987, and the tolerance about 0.0005.
        const double exact = PI * 0.01 * (PI / 2 * 2.0);
        EXPECT_NEAR(volume(*mesh), exact, 0.005 * exact) << radius;
    }
}

TEST(SweptDiskSolid, DegenerateDirectricesAndSegmentCounts) {
    {
        // Two points within 1e-9: no mesh, and no error.
        Model m("#20=IFCCARTESIANPOINT((0.,0.,1.E-10));\n#21=IFCPOLYLINE((#1,#20));\n"
                "#10=IFCSWEPTDISKSOLID(#21,1.,$,$,$);\n");
        const auto mesh = m.disk(10);
        ASSERT_TRUE(mesh);
        EXPECT_TRUE(mesh->is_empty());
        SweptDiskSolidProcessor p{core::IfcSchema{}};
        auto lowered = p.lower_owned(m.item(10), m.decoder, TessellationQuality::Medium, {});
        ASSERT_TRUE(lowered && *lowered);
        // The short directrix lowers to an explicit empty plan. That differs from an absent plan,
        // which the assertion above would have caught, and from an error.
        EXPECT_TRUE(std::holds_alternative<program::construct::Empty>(**lowered));
    }
    const Vec3d nan_point[] = {{0, 0, 0}, {std::nan(""), 0, 0}};
    // The answer has three forms: an error for a coordinate that is not finite, false for a path
    // with nothing to sweep, and true otherwise. A caller has to look at the error before it reads
    // the flag.
    const auto sweepable = swept::disk::directrix_is_sweepable(nan_point);
    ASSERT_FALSE(sweepable);
    EXPECT_EQ(sweepable.error().message(),
              "Geometry processing error: swept solid directrix has a non-finite coordinate");
    // No points at all is no error; the result holds false. The dereference is what tells this
    // apart from the NaN case above.
    EXPECT_FALSE(*swept::disk::directrix_is_sweepable({}));
    {
        // A radius of 0.01 m at Lowest: rings of 4 vertices; 1 m: 6.
        for (const auto& [radius, ring] : {std::pair{"0.01", 4u}, std::pair{"1.", 6u}}) {
            Model m(std::string("#10=IFCSWEPTDISKSOLID(#3,") + radius + ",$,$,$);\n");
            SweptDiskSolidProcessor p{core::IfcSchema{}};
            // The test stops at the plan because the segment count can be read there. Evaluating
            // it afterwards shows that even a ring of four vertices closes into an outward tube.
            const auto plan = p.lower(m.item(10), m.decoder, TessellationQuality::Lowest);
            ASSERT_TRUE(plan);
            EXPECT_EQ(plan->segments, ring) << radius;
            const Mesh mesh = plan->evaluate();
            expect_closed_outward(mesh, radius);
        }
    }
    {
        // A repeated point keeps its own ring; a directrix that turns back exactly passes the turn
        // unrotated. Neither gives a non-finite vertex.
        Model m("#20=IFCCARTESIANPOINT((0.,0.,5.));\n#21=IFCPOLYLINE((#1,#20,#20,#2));\n"
                "#22=IFCPOLYLINE((#1,#2,#1));\n#10=IFCSWEPTDISKSOLID(#21,1.,$,$,$);\n"
                "#11=IFCSWEPTDISKSOLID(#22,1.,$,$,$);\n");
        const auto repeated = m.disk(10);
        ASSERT_TRUE(repeated);
        // The polyline has four points, two of them equal, and each gets a ring: 4 x 24 vertices
        // plus two cap centres make 98. Merging the equal points would give 74.
        EXPECT_EQ(repeated->vertex_count(), 4 * 24 + 2u);
        expect_finite(*repeated);
        const auto folded = m.disk(11);
        ASSERT_TRUE(folded);
        // For the path that turns back on itself finite coordinates are all that is asked. The
        // tube overlaps itself there, so its volume and its closedness are not checked.
        expect_finite(*folded);
    }
}

TEST(SweptDiskSolid, LoweredPlanEvaluatesThroughTheProgram) {
    Model m("#10=IFCSWEPTDISKSOLID(#3,0.5,$,$,$);\n");
    SweptDiskSolidProcessor p{core::IfcSchema{}};
    const auto item = m.item(10);
    // With an offset the outer result is already false, so this is an error and not merely an
    // absent plan. The same item lowers without trouble below once no offset is given.
    EXPECT_FALSE(p.lower_owned(item, m.decoder, TessellationQuality::Medium,
                               router::processor::Offset{1e6, 0, 0}));
    auto lowered = p.lower_owned(item, m.decoder, TessellationQuality::Medium, std::nullopt);
    ASSERT_TRUE(lowered && *lowered);
    const auto mesh = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_NEAR(volume(*mesh), PI * 2.5, 1e-4);
}

// The project #50 written by the application named in #53.
std::string project_by(const std::string& name) {
    // The name is reached in steps: the project points to its owner history #51, this to the
    // application #53, whose third attribute is the name. It is pasted between quotes, so it must
    // not contain one itself.
    return "#50=IFCPROJECT('p',#51,$,$,$,$,$,$,$);\n#51=IFCOWNERHISTORY(#54,#53,$,$,$,$,$,0);\n"
           "#52=IFCORGANIZATION($,'o',$,$,$);\n#53=IFCAPPLICATION(#52,'1','" +
           name + "','x');\n#54=IFCPERSONANDORGANIZATION($,$,$);\n";
}

TEST(SweptDiskRange, OnlyTheWholePolylineWriterDropsAUnitRange) {
    // The range is dropped when three things hold together: the application name matches as a
    // whole but without regard to case, the directrix is a polyline, and the end is 1. The cases
    // that keep the range each break one of them: a longer name, another name, the end 0.999, and
    // the circle #21.
    const struct {
        std::string application;
        const char* directrix;
        const char* end;
        bool dropped;
    } cases[] = {
        {"ALLPLAN", "#3", "1.", true},     {"Allplan", "#3", "1.", true},
        {"ALLPLAN", "#3", "0.999", false}, {"Allplan 2024", "#3", "1.", false},
        {"Other", "#3", "1.", false},      {"ALLPLAN", "#21", "1.", false},
    };
    for (const auto& c : cases) {
        Model m("#20=IFCAXIS2PLACEMENT3D(#1,$,$);\n#21=IFCCIRCLE(#20,2.);\n",
                project_by(c.application));
        const auto directrix = m.item(std::string(c.directrix) == "#3" ? 3 : 21);
        // Both ends come back as optionals. A dropped range clears the two together, which the
        // swept disk then treats like a range that was never written.
        const auto [start, end] =
            swept_disk_range::effective_range(directrix, 0.0, std::stod(c.end), m.decoder);
        EXPECT_EQ(!start && !end, c.dropped) << c.application << " " << c.directrix << c.end;
        if (!c.dropped) {
            EXPECT_EQ(start, 0.0);
            EXPECT_EQ(end, std::stod(c.end));
        }
    }
    {
        // Without a project nothing is dropped; with only one parameter neither is.
        Model m("");
        EXPECT_EQ(swept_disk_range::effective_range(m.item(3), 0.0, 1.0, m.decoder).second, 1.0);
        Model a("", project_by("allplan"));
        // The writer matches and the directrix is a polyline, but the end is missing, so the start
        // parameter survives.
        EXPECT_EQ(swept_disk_range::effective_range(a.item(3), 0.0, std::nullopt, a.decoder).first,
                  0.0);
    }
    {
        // Through the processor: the whole polyline of 2 edges is swept, not its first edge.
        const std::string bar = "#20=IFCCARTESIANPOINT((0.,10.,10.));\n"
                                "#21=IFCPOLYLINE((#1,#2,#20));\n"
                                "#10=IFCSWEPTDISKSOLID(#21,0.5,$,0.,1.);\n";
        Model allplan(bar, project_by("allplan"));
        Model other(bar, project_by("other"));
        const auto whole = allplan.disk(10), first = other.disk(10);
        ASSERT_TRUE(whole && first);
        // The path has two edges of length 10. Without the range both are swept, with 0 to 1 just
        // the first, so the volumes differ by a factor of about two; 1.5 leaves room for what
        // happens at the corner.
        EXPECT_GT(volume(*whole), 1.5 * volume(*first));
    }
}

TEST(LinearPlacementAxes, FrameAxisAndReferenceDirection) {
    using V = std::array<double, 3>;
    // The first vector has length 2 on purpose, so that the results show where it is normalised
    // and where it is passed on unchanged.
    const axis_projection::CurveFrame frame{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const auto plain = axis_projection::linear_placement_axes(frame, std::nullopt, std::nullopt);
    ASSERT_TRUE(plain);
    // With neither direction given the axes are those of the frame, in the order x, y, z, and x
    // has been brought to length 1.
    EXPECT_EQ((*plain)[0], (V{1, 0, 0}));
    EXPECT_EQ((*plain)[1], (V{0, 1, 0}));
    EXPECT_EQ((*plain)[2], (V{0, 0, 1}));
    // An axis parallel to the reference direction: x falls back to A (as given).
    const auto parallel = axis_projection::linear_placement_axes(frame, V{0, 1, 0}, V{0, 2, 0});
    ASSERT_TRUE(parallel);
    // The fallback x keeps its length 2, unlike the plain case above, so a caller cannot rely on a
    // unit vector here.
    EXPECT_EQ((*parallel)[0], (V{2, 0, 0}));
    EXPECT_EQ((*parallel)[2], (V{0, 1, 0}));
    // ... and when A is parallel to z too, there is no y.
    EXPECT_FALSE(axis_projection::linear_placement_axes(frame, V{1, 0, 0}, V{1, 0, 0}));
}

// A rectangle 2 x 1 centred at (3, 0) revolved about the y axis: area 2, centroid radius 3.
std::string revolved(const std::string& angle, const std::string& axis_direction = "0.,1.,0.",
                     const std::string& position = "$") {
    // This builds record text, whereas the Model method of the same name builds a mesh. The
    // profile covers x from 2 to 4 and y from -0.5 to 0.5, and the axis passes through the origin.
    // #10 has to stay the last record, because other tests cut the text at "#10=" to put their own
    // solid there. A position other than $ must be defined by the caller.
    return "#30=IFCCARTESIANPOINT((3.,0.));\n#31=IFCAXIS2PLACEMENT2D(#30,$);\n"
           "#32=IFCRECTANGLEPROFILEDEF(.AREA.,$,#31,2.,1.);\n#33=IFCDIRECTION((" +
           axis_direction + "));\n#34=IFCAXIS1PLACEMENT(#1,#33);\n#10=IFCREVOLVEDAREASOLID(#32," +
           position + ",#34," + angle + ");\n";
}

TEST(RevolvedAreaSolid, VolumesOfFullAndPartialTurns) {
    // The turn is the size of the angle without its sign. A negative angle sweeps the other way
    // but must still give an outward mesh with a positive volume.
    const struct {
        std::string angle;
        double turn;
    } cases[] = {
        {"6.283185307179586", 2 * PI},
        {"-6.283185307179586", 2 * PI},
        {"3.141592653589793", PI},
        {"-1.5707963267948966", PI / 2},
        {"1.", 1.0},
    };
    for (const auto& c : cases) {
        Model m(revolved(c.angle));
        const auto mesh = m.revolved(10);
        ASSERT_TRUE(mesh) << c.angle << ": " << mesh.error().message();
        expect_closed_outward(*mesh, c.angle);
        // Pappus: area x centroid radius x angle.
        const double exact = 2.0 * 3.0 * c.turn;
        EXPECT_NEAR(volume(*mesh), exact, 0.005 * exact) << c.angle;
        // A plain 24-sided polygon would lose about 1.1 % of the circle's area, so this narrow
        // limit can be met only if the steps make up for the flat facets. For the full turn the
        // volume is 12 pi, about 37.7, and the limit about 0.0004.
        EXPECT_NEAR(volume(*mesh), exact, 1e-5 * exact) << c.angle;
    }
}

TEST(RevolvedAreaSolid, StepsCopiesAndCaps) {
    profile::ProfileProcessor profiles;
    {
        Model m(revolved("1.5707963267948966"));
        const auto plan = swept::revolved::plan::lower(m.item(10), m.decoder,
                                                       TessellationQuality::Medium, profiles);
        ASSERT_TRUE(plan);
        // A quarter turn gets 8 steps while the full turn below gets 24, so the count is not
        // simply proportional to the angle.
        EXPECT_EQ(plan->revolution.segments, 8u);
        EXPECT_FALSE(plan->revolution.full);
        const auto mesh = plan->evaluate();
        ASSERT_TRUE(mesh);
        // 8 steps of 4 quads, and two caps of 2 triangles, flat-shaded.
        EXPECT_EQ(mesh->indices.size() / 3, 8 * 4 * 2 + 4u);
        // Flat shading gives each triangle its own three vertices, so the 68 triangles have 204
        // vertices and as many indices.
        EXPECT_EQ(mesh->vertex_count(), mesh->indices.size());
        // The end copies are the profile itself: the start cap lies in z = 0 at x in [2, 4].
        const auto [lo, hi] = mesh->bounds();
        EXPECT_NEAR(lo[0], 0.0f, 1e-6);
        EXPECT_FLOAT_EQ(hi[0], 4.0f);
        // A positive turn about +y carries +x towards -z. The outer edge at x = 4 therefore ends
        // at z = -4 after a quarter turn, and a turn in the wrong direction would put it at +4.
        EXPECT_FLOAT_EQ(lo[2], -4.0f);
    }
    {
        // -360 degrees: a full positive turn of 24 steps without caps.
        Model m(revolved("-360."));
        // The scales, 1 for lengths and pi / 180 for angles, must be set before lowering, which is
        // where the written -360 becomes radians. Read as radians it would lie far beyond a full
        // turn.
        m.decoder.seed_unit_scales(1.0, PI / 180);
        const auto plan = swept::revolved::plan::lower(m.item(10), m.decoder,
                                                       TessellationQuality::Medium, profiles);
        ASSERT_TRUE(plan);
        EXPECT_TRUE(plan->revolution.full);
        EXPECT_EQ(plan->revolution.segments, 24u);
        // 24 steps of four quads are 192 triangles. Caps would add four more and leave walls
        // inside the closed ring.
        EXPECT_EQ(plan->evaluate()->indices.size() / 3, 24 * 4 * 2u);
    }
}

TEST(RevolvedAreaSolid, AxisOnTheProfileHolesAndPosition) {
    {
        // A rectangle with one edge on the axis: a cylinder of radius 2 and height 1.
        Model m("#30=IFCCARTESIANPOINT((1.,0.));\n#31=IFCAXIS2PLACEMENT2D(#30,$);\n"
                "#32=IFCRECTANGLEPROFILEDEF(.AREA.,$,#31,2.,1.);\n#33=IFCDIRECTION((0.,1.,0.));\n"
                "#34=IFCAXIS1PLACEMENT(#1,#33);\n"
                "#10=IFCREVOLVEDAREASOLID(#32,$,#34,6.283185307179586);\n");
        const auto mesh = m.revolved(10);
        ASSERT_TRUE(mesh) << mesh.error().message();
        // The profile reaches from x = 0 to x = 2, so its edge on the axis sweeps no surface. The
        // mesh has to close there without a wall of zero width.
        expect_closed_outward(*mesh);
        EXPECT_NEAR(volume(*mesh), PI * 4.0, 1e-5 * PI * 4.0);
    }
    {
        // A hollow rectangle revolved half a turn: the hole's walls face into the hole.
        Model m("#30=IFCCARTESIANPOINT((3.,0.));\n#31=IFCAXIS2PLACEMENT2D(#30,$);\n"
                "#32=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,#31,2.,2.,0.5,$,$);\n"
                "#33=IFCDIRECTION((0.,1.,0.));\n#34=IFCAXIS1PLACEMENT(#1,#33);\n"
                "#10=IFCREVOLVEDAREASOLID(#32,$,#34,3.141592653589793);\n");
        const auto mesh = m.revolved(10);
        ASSERT_TRUE(mesh) << mesh.error().message();
        expect_closed_outward(*mesh);
        // The outer square has area 4 and walls of 0.5 leave a hole of 1 x 1. By Pappus the volume
        // is 3 x 3 x pi, about 28.27; hole walls facing the wrong way would add to the volume
        // instead of reducing it.
        EXPECT_NEAR(volume(*mesh), (4.0 - 1.0) * 3.0 * PI, 1e-4);
    }
    {
        // The placement #40 is written after the solid that refers to it, which is valid because
        // records are found by id and not by their order. It moves the solid 100 along x, so a
        // position that is ignored shows in the bounds below.
        Model m(revolved("1.", "0.,1.,0.", "#40") + "#41=IFCCARTESIANPOINT((100.,0.,0.));\n"
                                                    "#40=IFCAXIS2PLACEMENT3D(#41,$,$);\n");
        const auto mesh = m.revolved(10);
        ASSERT_TRUE(mesh);
        EXPECT_GT(mesh->bounds().first[0], 99.0f);
        expect_closed_outward(*mesh);
    }
}

TEST(RevolvedAreaSolid, RefusalsAndErrors) {
    // The incomplete solids reuse the good profile and axis by cutting the text at "#10=", so that
    // the attribute under test is the first one to fail. The angle must not be zero and its size
    // must stay within 2 pi, about 6.283: 7 is just beyond it, and -12.6 is about two turns
    // backwards.
    const struct {
        std::string records;
        std::string message;
        bool refused;
    } cases[] = {
        {"#10=IFCREVOLVEDAREASOLID();\n",
         "Geometry processing error: RevolvedAreaSolid missing SweptArea", false},
        {"#10=IFCREVOLVEDAREASOLID($,$,$,1.);\n",
         "Geometry processing error: Failed to resolve SweptArea", false},
        {revolved("1.").substr(0, revolved("1.").find("#10=")) +
             "#10=IFCREVOLVEDAREASOLID(#32,$);\n",
         "Geometry processing error: RevolvedAreaSolid missing Axis", false},
        {revolved("1.").substr(0, revolved("1.").find("#10=")) +
             "#10=IFCREVOLVEDAREASOLID(#32,$,$,1.);\n",
         "Geometry processing error: Failed to resolve Axis", false},
        {revolved("$"), "Geometry processing error: RevolvedAreaSolid missing Angle", false},
        {revolved("1.", "0.,0.,1."),
         "Geometry processing error: RevolvedAreaSolid Axis Direction does not lie in the XY "
         "plane (AxisDirectionInXY)",
         true},
        {revolved("0."),
         "Geometry processing error: RevolvedAreaSolid Angle 0 is zero or beyond a full turn at "
         "#10",
         true},
        {revolved("7."),
         "Geometry processing error: RevolvedAreaSolid Angle 7 is zero or beyond a full turn at "
         "#10",
         true},
        {revolved("-12.6"),
         "Geometry processing error: RevolvedAreaSolid Angle -12.6 is zero or beyond a full turn "
         "at #10",
         true},
    };
    for (const auto& c : cases) {
        Model m(c.records);
        const auto mesh = m.revolved(10);
        ASSERT_FALSE(mesh) << c.records;
        EXPECT_EQ(mesh.error().message(), c.message) << c.records;
        // Absent or unresolvable attributes leave the count at zero. The axis outside the
        // profile's plane and the three bad angles each count once, as the refused radii of the
        // swept disk do.
        EXPECT_EQ(m.decoder.refused_records(), c.refused ? 1u : 0u) << c.records;
    }
    // A full turn written through a rounded degree factor is still a full turn.
    Model m(revolved("360."));
    // 360 x 0.017453293 is about 0.00000017 more than 2 pi. A strict comparison would refuse it as
    // beyond a full turn, so the limit needs a small tolerance.
    m.decoder.seed_unit_scales(1.0, 0.017453293);
    const auto mesh = m.revolved(10);
    ASSERT_TRUE(mesh) << mesh.error().message();
    // The surplus must not remain as a sliver either: the last step has to meet the first one
    // exactly for the mesh to be closed.
    expect_closed_outward(*mesh);
}

// Walls #6x whose bodies are the items #1x: the refusals of bad swept solids reach the product's
// result with their texts, and a sound bar placed in the world has only finite vertices.
TEST(SweptSolidProducts, RefusalsReachTheProductAndNoNaNVertexReachesAMesh) {
    std::string records = "#40=IFCLOCALPLACEMENT($,#41);\n#41=IFCAXIS2PLACEMENT3D(#1,$,$);\n" +
                          revolved("1.").substr(0, revolved("1.").find("#10=")) +
                          "#10=IFCSWEPTDISKSOLID(#3,0.,$,$,$);\n"
                          "#11=IFCREVOLVEDAREASOLID(#32,$,#34,0.);\n"
                          "#12=IFCREVOLVEDAREASOLID(#32,$,#34,7.);\n"
                          "#13=IFCSWEPTDISKSOLID(#3,0.01,$,$,$);\n";
    // Wall #6i has the shape #7i, which holds the representation #5i with the item #1i. The digit
    // i thus links the three bad solids #10 to #12 to the walls #60 to #62, and the sound bar #13
    // to #63.
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        records += "#5" + n + "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#1" + n + "));\n#7" +
                   n + "=IFCPRODUCTDEFINITIONSHAPE($,$,(#5" + n + "));\n#6" + n + "=IFCWALL('" + n +
                   "DWgwt6o1FOx7466fPk$jl',$,$,$,$,#40,#7" + n + ",$,$);\n";
    }
    Model m(records);
    // One router and one decoder serve all four walls, so the last one also shows that three
    // refusals leave nothing behind that spoils a later product.
    router::GeometryRouter router;
    const std::string refusals[] = {
        "Geometry processing error: SweptDiskSolid Radius 0 is not a usable disk radius at #10",
        "Geometry processing error: RevolvedAreaSolid Angle 0 is zero or beyond a full turn at #11",
        "Geometry processing error: RevolvedAreaSolid Angle 7 is zero or beyond a full turn at #12",
    };
    for (int i = 0; i < 3; ++i) {
        const auto parts = router.process_element_parts(m.item(60 + i), m.decoder);
        ASSERT_FALSE(parts) << i;
        // The text arrives exactly as the processor wrote it, with the id of the solid and not
        // that of the wall, so a message can be traced to the faulty record.
        EXPECT_EQ(parts.error().message(), refusals[i]);
    }
    const auto parts = router.process_element_parts(m.item(63), m.decoder);
    ASSERT_TRUE(parts) << parts.error().message();
    // An empty list of parts would let the loop below pass without checking a single mesh.
    ASSERT_FALSE(parts->empty());
    for (const Mesh& part : *parts) expect_closed_outward(part);
}

} // namespace
