// Boolean results: the operator read from the file, the solid step's records and shortcuts, the
// checked subtraction, polygonal bounded half-spaces (their boundary, the prism and the cut that
// removes only what lies inside the boundary), and the removal of B-rep voids.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "boolean_fixtures.hpp"
#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "mesh_fixtures.hpp"
#include "processors/boolean.hpp"
#include "shared_schema.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using processors::BooleanClippingProcessor;
using processors::SolidBooleanPlan;
using tessellation::TessellationQuality;

using Recorder = test::BooleanRecorder;

// Signed, so the positive volumes the tests expect also pin orientation: a mesh with its triangles
// turned inward would give the same size with a minus sign and fail.
double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

// Separates three outcomes by entity id: an operator that reads, one that is a well-formed
// enumeration but not a known name, and one that is no enumeration at all.
TEST(BooleanOperator, ReadsTheEnumerationExactly) {
    test::IfcModel model("#1=IFCBOOLEANRESULT(.UNION.,$,$);\n"
                         "#2=IFCBOOLEANRESULT(.union.,$,$);\n"
                         "#3=IFCBOOLEANCLIPPINGRESULT($,$,$);\n"
                         "#4=IFCBOOLEANRESULT($,$,$);\n"
                         "#5=IFCBOOLEANRESULT(.INTERSECTION.,$,$);\n"
                         "#6=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,$,$);\n"
                         "#7=IFCBOOLEANRESULT('UNION',$,$);\n");
    using R = std::expected<BoolOp, std::string>;
    // An absent operator depends on the entity: #3, a clipping result, falls back to DIFFERENCE,
    // while #4, a plain boolean result, is an error. Matching is case-sensitive, so #2 fails and
    // hands back its own text "union"; the quoted string in #7 has no enumeration text to hand
    // back and gives "<unreadable>".
    const std::vector<std::pair<std::uint32_t, R>> cases = {
        {1, BoolOp::UNION},
        {2, std::unexpected(std::string("union"))},
        {3, BoolOp::DIFFERENCE},
        {4, std::unexpected(std::string("<unreadable>"))},
        {5, BoolOp::INTERSECTION},
        {6, BoolOp::DIFFERENCE},
        {7, std::unexpected(std::string("<unreadable>"))},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(operand::boolean_operator(model.get(id)), expected) << id;
}

// The last argument of evaluate tells whether the second operand has already failed and been
// recorded. It is true for the difference and false for the intersection, so the two halves cover
// both the silent path and the recording one.
TEST(SolidStep, EmptySecondOperands) {
    const Mesh a = test::box({0, 0, 0}, {1, 1, 1});
    Recorder recorder;
    // Already failed and recorded: nothing more is recorded, the host stands.
    auto diff =
        SolidBooleanPlan{1.0, TessellationQuality::Medium, BoolOp::DIFFERENCE, false}.evaluate(
            recorder, a, Mesh{}, true);
    ASSERT_TRUE(diff.has_value());
    // Six faces of two triangles each: the host came back as it went in.
    EXPECT_EQ(diff->mesh.triangle_count(), 12u);
    EXPECT_FALSE(diff->failed);
    EXPECT_TRUE(recorder.failures().empty());
    auto inter =
        SolidBooleanPlan{1.0, TessellationQuality::Medium, BoolOp::INTERSECTION, false}.evaluate(
            recorder, a, Mesh{}, false);
    ASSERT_TRUE(inter.has_value());
    // Intersecting with nothing leaves nothing, so unlike the difference the host cannot stand in
    // as the result. The step still returns a value, with an empty mesh, the failed flag and one
    // EmptyOperand record.
    EXPECT_TRUE(inter->mesh.is_empty());
    EXPECT_TRUE(inter->failed);
    EXPECT_EQ(recorder.failures(),
              (std::vector<BoolFailure>{
                  {BoolFailureKind::EmptyOperand, std::nullopt, BoolOp::INTERSECTION}}));
}

TEST(SolidStep, SmallCuttersSkippedOnlyAtLowQualityOrWhenAsked) {
    const Mesh host = test::box({0, 0, 0}, {10, 1, 1});
    // The cutter pokes out of the host's top at z = 1, so a real cut removes 0.5 x 0.5 x 0.75 =
    // 0.1875 and leaves 9.8125. That is far enough below 10 for the 1e-3 margin further down to
    // tell a cut host from an uncut one.
    const Mesh cutter = test::box({1, 0.25f, 0.25f}, {1.5f, 0.75f, 1.2f}); // 0.95 of 10 long
    struct Case {
        TessellationQuality quality;
        bool skip;
        bool skipped;
    };
    // Low and Lowest skip the cutter without being asked, Medium only when the skip flag is set.
    // High is tried only without the flag.
    for (const Case c : {Case{TessellationQuality::Low, false, true},
                         Case{TessellationQuality::Lowest, false, true},
                         Case{TessellationQuality::Medium, true, true},
                         Case{TessellationQuality::Medium, false, false},
                         Case{TessellationQuality::High, false, false}}) {
        Recorder recorder;
        auto out = SolidBooleanPlan{1.0, c.quality, BoolOp::DIFFERENCE, c.skip}.evaluate(
            recorder, host, cutter, false);
        ASSERT_TRUE(out.has_value());
        if (c.skipped) {
            EXPECT_NEAR(volume(out->mesh), 10.0, 1e-9) << int(c.quality);
            // A skip is deliberate and not a failure, so it leaves no record. This is what sets it
            // apart from a refused cut, which also keeps the host whole but must appear on the
            // list.
            EXPECT_TRUE(recorder.failures().empty()) << int(c.quality);
        } else {
            // Cut, or refused with the refusal on the list: never silently skipped.
            EXPECT_TRUE(volume(out->mesh) < 10.0 - 1e-3 || !recorder.failures().empty())
                << int(c.quality);
        }
    }
}

// The operands' boxes are apart, so the difference is the unchanged host. The step still records
// NoBoundsOverlap, so a caller sees one entry even though the geometry is right.
TEST(SolidStep, DisjointCutterLeavesTheHostWithTheServiceRecord) {
    Recorder recorder;
    auto out =
        SolidBooleanPlan{1.0, TessellationQuality::Medium, BoolOp::DIFFERENCE, false}.evaluate(
            recorder, test::box({0, 0, 0}, {1, 1, 1}), test::box({5, 5, 5}, {6, 6, 6}), false);
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR(volume(out->mesh), 1.0, 1e-12);
    // Asserted rather than expected, because the next two checks index element 0.
    ASSERT_EQ(recorder.failures().size(), 1u);
    EXPECT_EQ(recorder.failures()[0].reason.kind(), BoolFailureKind::NoBoundsOverlap);
    EXPECT_EQ(recorder.failures()[0].op, BoolOp::DIFFERENCE);
}

// The cutter reaches 1 past the host on each side, so no faces coincide and the only possible
// result is empty. The checked subtraction reports that by returning no value, not an empty mesh,
// so callers must test for it before using the result.
TEST(CheckedSubtraction, ACutterRemovingEverythingGivesNothing) {
    auto clipper = processors::step_clipper(1.0);
    EXPECT_FALSE(BooleanClippingProcessor::subtract_checked(
                     clipper, test::box({0, 0, 0}, {1, 1, 1}), test::box({-1, -1, -1}, {2, 2, 2}))
                     .has_value());
}

// A 2 x 2 x 2 block and polygonal bounded half-spaces on the plane z = 1 (material below it).
// #3's boundary covers x in [-1, 1] and y in [-1, 3]: half of the block in x.
std::string bounded_model(const std::string& extra = {}) {
    // The block and both placements leave their optional parts out, so the block spans 0 to 2 on
    // each axis and the plane faces +Z at z = 1. #3 and #14 differ only in the agreement flag. #9
    // repeats #10 to close, #21 has two distinct points, and #24 stops before the boundary
    // attribute. Text in `extra` must use ids above 24 to avoid redefining these.
    return "#1=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#2,#3);\n"
           "#2=IFCBLOCK($,2.,2.,2.);\n"
           "#3=IFCPOLYGONALBOUNDEDHALFSPACE(#4,.T.,#8,#9);\n"
           "#4=IFCPLANE(#5);\n"
           "#5=IFCAXIS2PLACEMENT3D(#6,$,$);\n"
           "#6=IFCCARTESIANPOINT((0.,0.,1.));\n"
           "#7=IFCCARTESIANPOINT((0.,0.,0.));\n"
           "#8=IFCAXIS2PLACEMENT3D(#7,$,$);\n"
           "#9=IFCPOLYLINE((#10,#11,#12,#13,#10));\n"
           "#10=IFCCARTESIANPOINT((-1.,-1.));\n"
           "#11=IFCCARTESIANPOINT((1.,-1.));\n"
           "#12=IFCCARTESIANPOINT((1.,3.));\n"
           "#13=IFCCARTESIANPOINT((-1.,3.));\n"
           "#14=IFCPOLYGONALBOUNDEDHALFSPACE(#4,.F.,#8,#9);\n"
           // Self-crossing boundaries: accepted as a polyline, refused as an indexed curve.
           "#15=IFCPOLYLINE((#10,#12,#11,#13,#10));\n"
           "#16=IFCPOLYGONALBOUNDEDHALFSPACE(#4,.T.,#8,#15);\n"
           "#17=IFCCARTESIANPOINTLIST2D(((-1.,-1.),(1.,3.),(1.,-1.),(-1.,3.)),$);\n"
           "#18=IFCINDEXEDPOLYCURVE(#17,$,.F.);\n"
           "#19=IFCPOLYGONALBOUNDEDHALFSPACE(#4,.T.,#8,#18);\n"
           "#20=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#2,#19);\n"
           "#21=IFCPOLYLINE((#10,#11,#10));\n"
           "#22=IFCPOLYGONALBOUNDEDHALFSPACE(#4,.T.,#8,#21);\n"
           "#23=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#2,#22);\n"
           "#24=IFCPOLYGONALBOUNDEDHALFSPACE(#4,.T.,#8);\n" +
           extra;
}

TEST(BoundedHalfSpace, BoundaryReadingAndItsErrors) {
    test::IfcModel model(bounded_model());
    Recorder recorder;
    // The result is nested: the outer level carries a reading error, the inner one is empty when
    // the boundary was read but refused. Both levels have to be checked before the contour is
    // dereferenced.
    auto closed = processors::bounded_half_space_contour(recorder, model.get(3), model.decoder,
                                                         TessellationQuality::Medium);
    ASSERT_TRUE(closed.has_value() && closed->has_value());
    // The polyline lists five references but four points come back: the closing repeat of the
    // first point is dropped and the order is kept.
    EXPECT_EQ(**closed, (std::vector<Vec2d>{{-1, -1}, {1, -1}, {1, 3}, {-1, 3}}));
    auto crossing_polyline = processors::bounded_half_space_contour(
        recorder, model.get(16), model.decoder, TessellationQuality::Medium);
    // Only acceptance is pinned here, not the points returned. The same crossing shape given as an
    // indexed curve, #19, is an error below.
    EXPECT_TRUE(crossing_polyline.has_value());
    // #22 goes from one point to a second and back, so only two distinct points remain once the
    // closing repeat is gone.
    const std::vector<std::pair<std::uint32_t, std::string>> errors = {
        {19, "PolygonalBoundary crosses itself"},
        {22, "PolygonalBoundary must contain at least 3 distinct points"},
        {24, "PolygonalBoundedHalfSpace missing PolygonalBoundary"},
    };
    for (const auto& [id, text] : errors) {
        auto read = processors::bounded_half_space_contour(recorder, model.get(id), model.decoder,
                                                           TessellationQuality::Medium);
        ASSERT_FALSE(read.has_value()) << id;
        EXPECT_EQ(read.error().message(), "Geometry processing error: " + text) << id;
    }
    // One recorder served all five reads. Errors are returned to the caller and not recorded, so
    // whoever handles them decides on the record.
    EXPECT_TRUE(recorder.failures().empty());
}

// A polyline of `n` distinct points on a circle, closed by repeating the first.
std::string ring_polyline(std::size_t n) {
    std::string points, refs;
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n, not n - 1, keeps the last point short of the first. At radius 5 with 257
        // points, neighbours are about 0.12 apart, so the six decimals of std::to_string keep them
        // distinct.
        const double a = 2 * M_PI * double(i) / double(n);
        points += "#" + std::to_string(1000 + i) + "=IFCCARTESIANPOINT((" +
                  std::to_string(5 * std::cos(a)) + "," + std::to_string(5 * std::sin(a)) + "));\n";
        refs += "#" + std::to_string(1000 + i) + ",";
    }
    // `refs` ends in a comma, so the closing #1000 joins on directly. The half-space refers to #4
    // and #8 of bounded_model, so this text is only complete when passed as its `extra`.
    return points + "#900=IFCPOLYLINE((" + refs + "#1000));\n" +
           "#901=IFCPOLYGONALBOUNDEDHALFSPACE(#4,.T.,#8,#900);\n";
}

TEST(BoundedHalfSpace, VertexCapIs256) {
    // The last count allowed and the first refused. The file lists 257 and 258 references, since
    // the closing repeat is extra and does not count towards the cap.
    for (const std::size_t n : {256u, 257u}) {
        test::IfcModel model(bounded_model(ring_polyline(n)));
        Recorder recorder;
        auto read = processors::bounded_half_space_contour(recorder, model.get(901), model.decoder,
                                                           TessellationQuality::Medium);
        // Going over the cap is not an error: the outer level still holds a value, the inner one
        // is empty, and the reason goes to the recorder. This differs from a crossing or too short
        // boundary, which returns an error and records nothing.
        ASSERT_TRUE(read.has_value()) << n;
        if (n == 256) {
            ASSERT_TRUE(read->has_value());
            EXPECT_EQ((*read)->size(), 256u);
            EXPECT_TRUE(recorder.failures().empty());
        } else {
            EXPECT_FALSE(read->has_value());
            EXPECT_EQ(recorder.failures(),
                      (std::vector<BoolFailure>{
                          {BoolFailureReason::unsupported_operand(
                               "IfcPolygonalBoundedHalfSpace boundary has 257 vertices, over the "
                               "256 cap; host left uncut"),
                           std::nullopt, BoolOp::DIFFERENCE}}));
        }
    }
}

TEST(BoundedHalfSpace, PrismGrowsIntoTheMaterialPastTheHost) {
    test::IfcModel model(bounded_model());
    const Mesh host = test::box({0, 0, 0}, {2, 2, 2});
    // The host's diagonal is sqrt(4 + 4 + 4) = 3.464, so the prism is 4.464 deep. For #3 it runs
    // from z = 1 down to -3.464, well past the host's bottom at 0, so the far cap cannot touch the
    // host.
    const double depth = std::sqrt(12.0) + 1.0; // the host's diagonal beats its reach of 1
    for (const std::uint32_t id : {3u, 14u}) {
        Recorder recorder;
        auto plan = processors::BoundedPrismPlan::lower(recorder, model.get(id), model.decoder,
                                                        TessellationQuality::Medium);
        ASSERT_TRUE(plan.has_value() && plan->has_value()) << id;
        // The boundary and the plane are lowered separately from the same entity, and build_mesh
        // needs both, along with the host that sets the depth.
        auto base = processors::HalfSpacePlan::lower(model.get(id), model.decoder);
        ASSERT_TRUE(base.has_value());
        auto prism = (*plan)->build_mesh(host, *base);
        ASSERT_TRUE(prism.has_value()) << prism.error().message();
        // Checked for both directions, because growing along -Z instead of +Z mirrors the prism
        // and its winding has to follow.
        test::expect_closed_outward(*prism, std::to_string(id));
        // The boundary covers 2 x 4 = 8, so the volume is 8 x 4.464 = 35.71 whichever way the
        // prism grows.
        EXPECT_NEAR(volume(*prism), 8.0 * depth, 1e-4) << id;
        const auto [lo, hi] = prism->bounds();
        // Agreement TRUE: material below the plane, so the prism grows along -Z; FALSE: along +Z.
        if (id == 3) {
            EXPECT_FLOAT_EQ(hi[2], 1.0f);
            EXPECT_NEAR(lo[2], 1.0 - depth, 1e-5);
        } else {
            EXPECT_FLOAT_EQ(lo[2], 1.0f);
            EXPECT_NEAR(hi[2], 1.0 + depth, 1e-5);
        }
    }
    // Three contour points come with one point for one cap and none for the other. Caps that do
    // not match the contour in count give no mesh.
    EXPECT_FALSE(bounded_prism_mesh::build_tilted_prism_mesh(
                     std::vector<Vec2d>{{0, 0}, {1, 0}, {0, 1}},
                     std::vector<processors::Point3>{{0, 0, 0}}, std::vector<processors::Point3>{})
                     .has_value());
}

TEST(BoundedHalfSpace, KeptSideAndRemovalBound) {
    const Mesh host = test::box({0, 0, 0}, {2, 2, 2});
    // The arguments after the host are a point on the plane, its normal and the agreement flag.
    // With TRUE the material below the plane goes, so a plane at z = -1 leaves the host alone and
    // one at z = 1 does not. With FALSE the material above z = 3 goes, which also misses the host.
    // An empty host answers false.
    EXPECT_TRUE(polygonal_prism::host_stays_on_kept_side(host, {0, 0, -1}, {0, 0, 1}, true));
    EXPECT_FALSE(polygonal_prism::host_stays_on_kept_side(host, {0, 0, 1}, {0, 0, 1}, true));
    EXPECT_TRUE(polygonal_prism::host_stays_on_kept_side(host, {0, 0, 3}, {0, 0, 1}, false));
    EXPECT_FALSE(polygonal_prism::host_stays_on_kept_side(Mesh{}, {0, 0, 3}, {0, 0, 1}, false));

    // Here 8 is the host's volume and 2 the most that may go. The box 1.5 high has volume 6, so it
    // removes exactly 2 and still passes. The one 2.5 high has volume 10, which would mean the cut
    // added material.
    const processors::RemovalBound bound{{1, 1, 1}, 8.0, 2.0, true};
    EXPECT_TRUE(bound.allows(test::box({0, 0, 0}, {2, 2, 1.5f})));
    EXPECT_FALSE(bound.allows(test::box({0, 0, 0}, {2, 2, 1})));    // removes 4
    EXPECT_FALSE(bound.allows(test::box({0, 0, 0}, {2, 2, 2.5f}))); // removes a negative volume
    // The untouched host removes nothing, yet it is refused when the flag is false or the limit is
    // infinite. Without a usable limit the bound allows nothing instead of everything.
    EXPECT_FALSE((processors::RemovalBound{{1, 1, 1}, 8.0, 2.0, false}.allows(host)));
    EXPECT_FALSE((processors::RemovalBound{{1, 1, 1}, 8.0, INFINITY, true}.allows(host)));
}

// Through the boolean processor: only the part of the block inside the boundary's prism and below
// the plane goes (x in [0, 1], z in [0, 1]: 2 of 8); the unbounded plane would take 4.
TEST(BoundedHalfSpace, RemovesOnlyWhatLiesInsideTheBoundary) {
    test::IfcModel model(bounded_model());
    BooleanClippingProcessor processor;
    auto mesh = processor.process(model.get(1), model.decoder, shared_schema(),
                                  TessellationQuality::Medium);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    test::expect_closed_outward(*mesh);
    EXPECT_NEAR(volume(*mesh), 6.0, 1e-6);
    // Other kinds of record may be present; only the fallback for bounded half-spaces is ruled
    // out.
    for (const BoolFailure& f : processor.take_bool_failures())
        EXPECT_NE(f.reason.kind(), BoolFailureKind::PolygonalBoundedHalfSpaceFallback);
}

// A boundary whose prism cannot be built leaves the host uncut with the reason recorded; the
// unbounded plane is not used in its place.
TEST(BoundedHalfSpace, UnbuildablePrismLeavesTheHostUncut) {
    test::IfcModel model(bounded_model());
    for (const auto& [id, why] : std::vector<std::pair<std::uint32_t, std::string>>{
             {20, "PolygonalBoundary crosses itself"},
             {23, "PolygonalBoundary must contain at least 3 distinct points"}}) {
        // A new processor for each case, so the exact comparison of the failure list sees the
        // records of one run only.
        BooleanClippingProcessor processor;
        auto mesh = processor.process(model.get(id), model.decoder, shared_schema(),
                                      TessellationQuality::Medium);
        // The contour reader returns an error for these boundaries, but the processor turns it
        // into a record and still succeeds with the full block of 8.
        ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
        EXPECT_NEAR(volume(*mesh), 8.0, 1e-9) << id;
        EXPECT_EQ(processor.take_bool_failures(),
                  (std::vector<BoolFailure>{
                      {BoolFailureReason::unsupported_operand(
                           "IfcPolygonalBoundedHalfSpace prism not built (Geometry processing "
                           "error: " +
                           why + "); host left uncut"),
                       std::nullopt, BoolOp::DIFFERENCE}}))
            << id;
    }
}

// Box shells for faceted B-reps: points at `base`, loops at base + 10, bounds at base + 20, faces
// at base + 30 and the closed shell at base + 40.
std::string box_shell(std::uint32_t base, double lo, double hi) {
    auto id = [&](std::uint32_t k) { return "#" + std::to_string(base + k); };
    std::string out;
    // The bits of the corner number pick hi or lo for x, y and z in turn: corner 5 is binary 101,
    // so it lies at (hi, lo, hi).
    for (std::uint32_t c = 0; c < 8; ++c)
        out += id(c) + "=IFCCARTESIANPOINT((" + std::to_string((c & 1) ? hi : lo) + "," +
               std::to_string((c & 2) ? hi : lo) + "," + std::to_string((c & 4) ? hi : lo) +
               "));\n";
    // Counter-clockwise seen from outside.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::string face_refs;
    for (std::uint32_t f = 0; f < 6; ++f) {
        // Face 0 visits corners 0, 2, 3, 1 at z = lo. Seen from above that runs clockwise, so its
        // normal points down, out of the box. The bound's .T. keeps the loop's direction, so the
        // order in the table alone decides which way a face looks.
        out += id(10 + f) + "=IFCPOLYLOOP((" + id(faces[f][0]) + "," + id(faces[f][1]) + "," +
               id(faces[f][2]) + "," + id(faces[f][3]) + "));\n";
        out += id(20 + f) + "=IFCFACEOUTERBOUND(" + id(10 + f) + ",.T.);\n";
        out += id(30 + f) + "=IFCFACE((" + id(20 + f) + "));\n";
        face_refs += (f ? "," : "") + id(30 + f);
    }
    // The ids used run from base to base + 40, so shells in one model need bases more than 40
    // apart.
    return out + id(40) + "=IFCCLOSEDSHELL((" + face_refs + "));\n";
}

std::string voids_model() {
    // The outer shell spans 0 to 3, the second lies inside it from 1 to 2, and the third is clear
    // of it from 5 to 6. #2 adds a string to a usable void, #5 names the outer shell as its own
    // void, and #9 is a shell without faces. #8 is left free for the test that appends its own
    // union.
    return box_shell(100, 0, 3) + box_shell(200, 1, 2) + box_shell(300, 5, 6) +
           "#1=IFCFACETEDBREPWITHVOIDS(#140,(#240));\n"
           "#2=IFCFACETEDBREPWITHVOIDS(#140,(#240,'x'));\n"
           "#3=IFCFACETEDBREPWITHVOIDS(#140,(#340));\n"
           "#4=IFCFACETEDBREPWITHVOIDS(#140,());\n"
           "#5=IFCFACETEDBREPWITHVOIDS(#140,(#140));\n"
           "#6=IFCBOOLEANRESULT(.DIFFERENCE.,#2,#7);\n"
           "#7=IFCBLOCK($,1.,1.,1.);\n"
           "#9=IFCCLOSEDSHELL(());\n"
           "#10=IFCFACETEDBREPWITHVOIDS(#140,(#9));\n";
}

// In a tree, the voids of a SecondOperand are removed and a void failure carries the operator of
// the step the operand takes part in, the failed operand not being recorded a second time; at the
// bottom of a FirstOperand chain the operand is used as its processor meshed it.
TEST(BrepVoids, FailureCarriesTheStepsOperator) {
    // #2 is the second operand here and the first operand in #6, so the same faulty entity is seen
    // from both positions.
    test::IfcModel model(voids_model() + "#8=IFCBOOLEANRESULT(.UNION.,#7,#2);\n");
    {
        BooleanClippingProcessor processor;
        auto mesh = processor.process(model.get(8), model.decoder, shared_schema(),
                                      TessellationQuality::Medium);
        ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
        // The failed operand adds nothing, so the union is the unit block alone. The single record
        // comes from the void step; the union does not add an EmptyOperand of its own.
        EXPECT_NEAR(volume(*mesh), 1.0, 1e-9);
        EXPECT_EQ(processor.take_bool_failures(),
                  (std::vector<BoolFailure>{
                      {BoolFailureReason::unsupported_operand(
                           "IfcFacetedBrepWithVoids cutter voids: void is not a shell reference"),
                       std::nullopt, BoolOp::UNION}}));
    }
    BooleanClippingProcessor processor;
    auto mesh = processor.process(model.get(6), model.decoder, shared_schema(),
                                  TessellationQuality::Medium);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    // The 3 x 3 x 3 outer shell is 27 and the block takes one unit from its corner. Removing the
    // cavity as well would give 25, so 26 together with the empty list shows that the voids were
    // not read in this position.
    EXPECT_NEAR(volume(*mesh), 26.0, 1e-6);
    EXPECT_TRUE(processor.take_bool_failures().empty());
}

TEST(BrepVoids, CavityMissingShellsAndEngulfingVoids) {
    test::IfcModel model(voids_model());
    const core::IfcType faceted(core::IfcType::IfcFacetedBrep);
    const Mesh outer = test::box({0, 0, 0}, {3, 3, 3});
    // The operand's type and its meshed outer shell are passed in separately from the entity; the
    // entity supplies the voids. UNION is fixed so that the records below can be seen to carry the
    // operator given.
    auto run = [&](std::uint32_t id, Recorder& recorder, const Mesh& o) {
        return BooleanClippingProcessor::without_voids(recorder, faceted, BoolOp::UNION,
                                                       model.get(id), o, model.decoder,
                                                       TessellationQuality::Medium);
    };
    {
        Recorder recorder;
        auto cavity = run(1, recorder, outer);
        EXPECT_FALSE(cavity.failed);
        EXPECT_NEAR(volume(cavity.mesh), 26.0, 1e-6);
    }
    {
        Recorder recorder;
        auto bad = run(2, recorder, outer);
        EXPECT_TRUE(bad.failed);
        // One bad reference fails the whole operand although #240 ahead of it is usable. The outer
        // mesh is not handed back with some voids removed; the result is empty.
        EXPECT_TRUE(bad.mesh.is_empty());
        EXPECT_EQ(recorder.failures(),
                  (std::vector<BoolFailure>{
                      {BoolFailureReason::unsupported_operand(
                           "IfcFacetedBrepWithVoids cutter voids: void is not a shell reference"),
                       std::nullopt, BoolOp::UNION}}));
    }
    {
        // A void outside the outer shell's box, and an empty Voids list: the outer mesh stands.
        for (const std::uint32_t id : {3u, 4u}) {
            Recorder recorder;
            auto same = run(id, recorder, outer);
            EXPECT_FALSE(same.failed) << id;
            EXPECT_NEAR(volume(same.mesh), 27.0, 1e-9) << id;
            // Unlike the solid step, which records NoBoundsOverlap for a disjoint cutter, a void
            // that misses the outer shell leaves no record.
            EXPECT_TRUE(recorder.failures().empty()) << id;
        }
    }
    {
        Recorder recorder;
        // The void is the outer shell itself, so removing it would leave nothing. That counts as a
        // failed operand and not as a valid empty result.
        auto engulfed = run(5, recorder, outer);
        EXPECT_TRUE(engulfed.failed);
        EXPECT_EQ(recorder.failures(),
                  (std::vector<BoolFailure>{
                      {BoolFailureReason::unsupported_operand(
                           "IfcFacetedBrepWithVoids cutter voids: voids engulf the outer shell"),
                       std::nullopt, BoolOp::UNION}}));
    }
    {
        // A void shell without faces: the operand fails before any subtraction.
        Recorder recorder;
        auto unmeshed = run(10, recorder, outer);
        EXPECT_TRUE(unmeshed.failed);
        EXPECT_TRUE(unmeshed.mesh.is_empty());
        EXPECT_EQ(recorder.failures(),
                  (std::vector<BoolFailure>{
                      {BoolFailureReason::unsupported_operand(
                           "IfcFacetedBrepWithVoids cutter voids: void shell did not mesh"),
                       std::nullopt, BoolOp::UNION}}));
    }
    {
        Recorder recorder;
        // The entity is #1, whose cavity was removed without trouble above. Only the type passed
        // in differs, and that alone makes the operand unsupported.
        auto other = BooleanClippingProcessor::without_voids(
            recorder, core::IfcType(core::IfcType::IfcBlock), BoolOp::DIFFERENCE, model.get(1),
            outer, model.decoder, TessellationQuality::Medium);
        EXPECT_TRUE(other.failed);
        EXPECT_EQ(recorder.kinds(),
                  (std::vector<BoolFailureKind>{BoolFailureKind::UnsupportedOperand}));
    }
}

} // namespace

namespace {

// Changing the router's switch re-creates both boolean processors carrying it.
TEST(BooleanProcessors, SkipSmallCutsReachesBothFamilies) {
    auto router = router::GeometryRouter::with_scale(1.0);
    const core::IfcType result(core::IfcType::IfcBooleanResult);
    const core::IfcType csg(core::IfcType::IfcCsgSolid);
    // Turning the flag on and then off again shows that the second call replaces the value and
    // does not merely set it once.
    for (const bool flag : {true, false}) {
        router.set_skip_small_cuts(flag);
        for (const auto& type : {result, csg}) {
            // Looked up again after each switch, because the processors are re-created and a
            // pointer taken before the call would not be the one now in use.
            auto* p = router.processor_for(type);
            ASSERT_NE(p, nullptr);
            ASSERT_NE(p->boolean_recorder(), nullptr);
            EXPECT_EQ(p->boolean_recorder()->skip_small_cuts(), flag) << type.name();
        }
    }
}

} // namespace
