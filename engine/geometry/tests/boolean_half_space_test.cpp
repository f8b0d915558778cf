// Half-space operands: the plane read from the operand, the clip keeping the side the agreement
// flag names, the cap that closes the section (annulus holes, two rings, refused pinched
// sections), the small-cutter and along-the-box tests and the emptied-host guard.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "boolean_fixtures.hpp"
#include "ifc_model.hpp"
#include "kernel/exact_number.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "mesh_fixtures.hpp"
#include "processors/boolean.hpp"
#include "sweeps/extrusion.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using processors::HalfSpacePlan;
using processors::Point3;

using Recorder = test::BooleanRecorder;

// Six times the volume, exactly, of the f32 positions as stored.
kernel::ExactRational exact_volume6(const Mesh& m) {
    // Each triangle adds a . (b x c), six times the signed volume of the tetrahedron it forms with
    // the origin. On a closed, outward mesh the parts outside the solid cancel. Leaving out the
    // division by six keeps the expected values whole: a volume of 2 reads as 12.
    kernel::ExactRational sum(0.0);
    // Widening a float to double loses nothing, so the rational number is the stored coordinate
    // itself and the sums can be compared with ==.
    auto at = [&](std::uint32_t v, int k) {
        return kernel::ExactRational(static_cast<double>(m.positions[3 * v + k]));
    };
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const std::uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        const auto kx = at(b, 1) * at(c, 2) - at(b, 2) * at(c, 1);
        const auto ky = at(b, 2) * at(c, 0) - at(b, 0) * at(c, 2);
        const auto kz = at(b, 0) * at(c, 1) - at(b, 1) * at(c, 0);
        sum += at(a, 0) * kx + at(a, 1) * ky + at(a, 2) * kz;
    }
    return sum;
}

// The floating-point counterpart of the exact sum, for results that are compared with a tolerance.
double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

// Counts triangles whose unit normal matches n, which must itself have length 1. The cosine limit
// of 1 - 1e-9 allows a tilt of about 4.5e-5 radians. Triangles without area have no direction and
// are passed over.
std::size_t triangles_facing(const Mesh& m, const Point3& n) {
    std::size_t count = 0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const float* a = &m.positions[3 * m.indices[t]];
        const float* b = &m.positions[3 * m.indices[t + 1]];
        const float* c = &m.positions[3 * m.indices[t + 2]];
        const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        const double f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        if (len > 0 && (f[0] * n[0] + f[1] * n[1] + f[2] * n[2]) / len > 1 - 1e-9) ++count;
    }
    return count;
}

// The area of the triangles lying in the plane z = `z` whose normal points along `sign` z.
double cap_area(const Mesh& m, float z, double sign) {
    double area = 0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const float* a = &m.positions[3 * m.indices[t]];
        const float* b = &m.positions[3 * m.indices[t + 1]];
        const float* c = &m.positions[3 * m.indices[t + 2]];
        // The comparison is exact, so a cap vertex even one float step off the plane takes its
        // triangle out of the sum and the area check fails.
        if (a[2] != z || b[2] != z || c[2] != z) continue;
        // Twice the signed area seen along z. The triangle is flat in that plane, so nothing is
        // lost by ignoring z, and the sign of the value tells whether it faces up or down.
        const double cz = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) -
                          (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
        if (cz * sign > 0) area += 0.5 * std::fabs(cz);
    }
    return area;
}

// Scales the normal to length 1, so tests can write directions such as {1, 0, 1}. A zero normal
// would divide by zero and must not be passed.
HalfSpacePlan plane(Point3 point, Point3 normal, bool agreement = true) {
    const double len =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    return {point, {normal[0] / len, normal[1] / len, normal[2] / len}, agreement};
}

// #1, #6 and #15 share one plane and differ in the agreement flag: true, false and omitted. #7 has
// no surface, #8 points at #99, which is not in the text, #9 has a surface that is not a plane,
// and #12 a plane without a position. #14 is a type that is not lowered.
const std::string PLANES = "#1=IFCHALFSPACESOLID(#2,.T.);\n"
                           "#2=IFCPLANE(#3);\n"
                           "#3=IFCAXIS2PLACEMENT3D(#4,#5,$);\n"
                           "#4=IFCCARTESIANPOINT((0.,0.,1.5));\n"
                           "#5=IFCDIRECTION((0.,0.,2.));\n"
                           "#6=IFCHALFSPACESOLID(#2,.F.);\n"
                           "#7=IFCHALFSPACESOLID($,.T.);\n"
                           "#8=IFCHALFSPACESOLID(#99,.T.);\n"
                           "#9=IFCHALFSPACESOLID(#10,.T.);\n"
                           "#10=IFCCURVEBOUNDEDPLANE(#2,#11,());\n"
                           "#11=IFCPOLYLINE((#4));\n"
                           "#12=IFCHALFSPACESOLID(#13,$);\n"
                           "#13=IFCPLANE($);\n"
                           "#14=IFCBOXEDHALFSPACE(#10,.T.,$);\n"
                           "#15=IFCHALFSPACESOLID(#2);\n";

TEST(HalfSpaceLowering, PlaneNormalAndAgreement) {
    test::IfcModel model(PLANES);
    auto t = HalfSpacePlan::lower(model.get(1), model.decoder);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->point, (Point3{0, 0, 1.5}));
    // The direction in the model is (0, 0, 2), so this also checks that the normal comes out with
    // length 1.
    EXPECT_EQ(t->normal, (Point3{0, 0, 1}));
    EXPECT_TRUE(t->agreement);
    auto f = HalfSpacePlan::lower(model.get(6), model.decoder);
    ASSERT_TRUE(f.has_value());
    // The flag is stored beside the normal, and kept_normal() combines the two: with a false flag
    // (0, 0, 1) turns into (0, 0, -1), the side whose material stays.
    EXPECT_FALSE(f->agreement);
    EXPECT_EQ(f->kept_normal(), (Point3{0, 0, -1}));
    // An absent AgreementFlag reads as TRUE.
    auto absent = HalfSpacePlan::lower(model.get(15), model.decoder);
    ASSERT_TRUE(absent.has_value());
    EXPECT_TRUE(absent->agreement);
}

TEST(HalfSpaceLowering, ErrorsName) {
    test::IfcModel model(PLANES);
    // Each text is the part after the common prefix, so the whole message is compared. The types
    // are named in mixed case although the model text writes them in capitals.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {7, "HalfSpaceSolid missing BaseSurface"},
        {9, "Expected IfcPlane for HalfSpaceSolid, got IfcCurveBoundedPlane"},
        {12, "IfcPlane missing Position"},
    };
    for (const auto& [id, text] : cases) {
        auto plan = HalfSpacePlan::lower(model.get(id), model.decoder);
        ASSERT_FALSE(plan.has_value()) << id;
        EXPECT_EQ(plan.error().message(), "Geometry processing error: " + text) << id;
    }
    // A dangling reference is the decoder's error, passed on unchanged.
    EXPECT_FALSE(HalfSpacePlan::lower(model.get(8), model.decoder).has_value());
}

TEST(HalfSpaceLowering, UnloweredOperandIsRecordedWithItsType) {
    test::IfcModel model(PLANES);
    Recorder recorder;
    EXPECT_FALSE(processors::BooleanClippingProcessor::half_space_plane_or_record(
                     recorder, model.get(14), model.decoder)
                     .has_value());
    // Comparing whole lists also demands exactly one entry. The caller gets no plane and no error
    // object here, so the record is what says which operand type was not handled.
    EXPECT_EQ(recorder.failures(), (std::vector<BoolFailure>{
                                       {BoolFailureReason::unsupported_operand("IfcBoxedHalfSpace"),
                                        std::nullopt, BoolOp::DIFFERENCE}}));
}

TEST(HalfSpaceClip, MiddleCutKeepsTheNormalSideAndCapsIt) {
    const Mesh host = test::box({0, 0, 0}, {2, 2, 2});
    for (const bool agreement : {true, false}) {
        SCOPED_TRACE(agreement);
        // The agreement flag alone decides which part of the 2 by 2 by 2 box stays: the slab from
        // z = 1.5 to 2 when true, the part below when false.
        auto cut = plane({0, 0, 1.5}, {0, 0, 1}, agreement).clip(host);
        ASSERT_TRUE(cut.has_value());
        test::expect_closed_outward(*cut);
        const auto [lo, hi] = cut->bounds();
        // The upper slab is 2 * 2 * 0.5 = 2 and the lower part 2 * 2 * 1.5 = 6; times six that is
        // 12 and 36.
        EXPECT_EQ(exact_volume6(*cut), kernel::ExactRational(agreement ? 12.0 : 36.0));
        EXPECT_FLOAT_EQ(agreement ? lo[2] : hi[2], 1.5f);
        // The cap faces away from the kept material.
        EXPECT_GE(triangles_facing(*cut, {0, 0, agreement ? -1.0 : 1.0}), 2u);
    }
}

TEST(HalfSpaceClip, FortyFiveDegreeCutKeepsExactlyHalf) {
    const Mesh host = test::box({0, 0, 0}, {2, 2, 2});
    // The plane x + z = 2 runs through two opposite edges of the cube, so the clip meets vertices
    // lying on the plane as well as plain crossings.
    auto cut = plane({1, 1, 1}, {1, 0, 1}).clip(host);
    ASSERT_TRUE(cut.has_value());
    test::expect_closed_outward(*cut);
    EXPECT_EQ(exact_volume6(*cut), kernel::ExactRational(24.0)); // 4 of the cube's 8
}

// A thick tube (square ring, 4 x 4 outside, 2 x 2 hole) cut across its axis: the cap is an
// annulus of area 12.
TEST(HalfSpaceClip, TubeGetsAnAnnulusCap) {
    Profile2D ring;
    ring.outer = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    ring.holes = {{{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
    auto tube = extrusion::extrude_profile(ring, std::nullopt, 4.0);
    ASSERT_TRUE(tube.has_value()) << tube.error().message();
    auto cut = plane({0, 0, 2}, {0, 0, 1}).clip(*tube);
    ASSERT_TRUE(cut.has_value());
    test::expect_closed_outward(*cut);
    // 4 * 4 less 2 * 2 is 12; a cap laid across the hole would measure 16. It faces down because
    // the part above z = 2 is kept. The volume is the same 12 times the remaining height of 2.
    EXPECT_NEAR(cap_area(*cut, 2.f, -1.0), 12.0, 1e-5);
    EXPECT_NEAR(volume(*cut), 24.0, 1e-5);
}

TEST(HalfSpaceCap, UShapeGetsTwoRingsAndAPinchedSectionNone) {
    Mesh u;
    test::add_box(u, {0, 0, 0}, {1, 1, 3});
    test::add_box(u, {2, 0, 0}, {3, 1, 3});
    test::add_box(u, {0, 0, -1}, {3, 1, 0});
    // At z = 2 the plane crosses the two legs and not the base, so the section is two separate
    // unit squares, together an area of 2. The part below is kept, so both caps face up.
    auto cut = plane({0, 0, 2}, {0, 0, 1}, false).clip(u);
    ASSERT_TRUE(cut.has_value());
    EXPECT_NEAR(cap_area(*cut, 2.f, 1.0), 2.0, 1e-6);
    test::expect_closed_outward(*cut);
    // Two boxes touching along one edge: at the section their rings share a vertex with two
    // outgoing section edges, so nothing is capped.
    Mesh pinched;
    test::add_box(pinched, {0, 0, 0}, {1, 1, 2});
    test::add_box(pinched, {1, 1, 0}, {2, 2, 2});
    Mesh clipped =
        processors::step_clipper(1.0).clip_mesh(pinched, csg::Plane{{0, 0, 1}, {0, 0, 1}});
    // The two sections meet at (1, 1, 1). The cap step is called directly to see its refusal, and
    // the index count is taken first to show that a refused section leaves no partial cap behind.
    const std::size_t before = clipped.indices.size();
    EXPECT_FALSE(halfspace_cap::cap_half_space_clip(clipped, {0, 0, 1}, {0, 0, 1}));
    EXPECT_EQ(clipped.indices.size(), before);
}

TEST(HalfSpaceCap, PlaneMissingTheHostAddsNothing) {
    const Mesh host = test::box({0, 0, 0}, {1, 1, 1});
    // The plane lies under the box with the kept side up, so the whole box stays. The triangle
    // count shows that no cap was added where there is no section.
    auto kept = plane({0, 0, -1}, {0, 0, 1}).clip(host);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->triangle_count(), host.triangle_count());
    EXPECT_NEAR(volume(*kept), 1.0, 1e-12);
    // Now the whole box is on the removed side. The result is an empty mesh inside a valid return
    // value, not a failure.
    auto gone = plane({0, 0, 2}, {0, 0, 1}).clip(host);
    ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(gone->is_empty());
}

TEST(SectionWeld, CanonicalVertexPrefersTheOnPlaneOne) {
    // Vertices 0 and 1 are 1e-7 apart, within the tolerance of 1e-5, and merge. Vertex 1 lies
    // exactly on the plane and gives the merged position although it comes second.
    const Mesh m = test::mesh_of({{0, 0, 1e-7f}, {0, 0, 0}, {5, 5, 5}}, {0, 1, 2});
    const auto weld = halfspace_section_weld::weld_section(m, {0, 0, 0}, {0, 0, 1}, 1e-5);
    ASSERT_EQ(weld.positions.size(), 2u);
    EXPECT_EQ(weld.remap, (std::vector<std::uint32_t>{0, 0, 1}));
    EXPECT_EQ(weld.positions[0], (std::array<double, 3>{0, 0, 0}));
    // The flags follow the merged vertices, not the original three: the first is within the
    // tolerance of the plane, the other is 5 away from it.
    EXPECT_EQ(weld.near, (std::vector<std::uint8_t>{1, 0}));
}

TEST(CutHeuristics, SkipRatioTable) {
    const Mesh host = test::box({0, 0, 0}, {10, 1, 1});
    // The comparison is strict and goes by length: 0.99 against 10 is below 0.1, while 1 against
    // 10 is not. By volume the second cutter would be far below, at 0.25 against 10.
    EXPECT_TRUE(cut_heuristics::cutter_below_skip_ratio(
        host, test::box({0, 0, 0}, {0.99f, .5f, .5f}), 0.1));
    EXPECT_FALSE(
        cut_heuristics::cutter_below_skip_ratio(host, test::box({0, 0, 0}, {1, .5f, .5f}), 0.1));
    EXPECT_TRUE(
        cut_heuristics::cutter_below_skip_ratio(host, test::box({0, 0, 0}, {4.9f, 1, 1}), 0.5));
    // Without any extent there is no ratio to form, and the answer is that the cutter is not to be
    // skipped.
    EXPECT_FALSE(cut_heuristics::cutter_below_skip_ratio(Mesh{}, Mesh{}, 0.1));
    // Text that is unset, empty, zero, negative, not finite or not wholly a number falls back to
    // 0.1. A value above 1, such as 2, is taken as given.
    const std::vector<std::pair<const char*, double>> texts = {
        {nullptr, 0.1}, {"", 0.1},    {"0", 0.1},   {"-1", 0.1}, {"inf", 0.1},
        {"nan", 0.1},   {"abc", 0.1}, {"0.5", 0.5}, {"2", 2.0},  {"0.5x", 0.1}};
    for (const auto& [text, ratio] : texts)
        EXPECT_EQ(cut_heuristics::parse_skip_ratio(text), ratio) << (text ? text : "(unset)");
}

TEST(CutHeuristics, CoincidentPlanesAndTheGuard) {
    const Mesh host = test::box({0, 0, 0}, {2, 2, 2});
    EXPECT_TRUE(cut_heuristics::plane_is_coincident_with_host_face(host, {0, 0, 2}, {0, 0, 1}));
    EXPECT_FALSE(cut_heuristics::plane_is_coincident_with_host_face(host, {0, 0, 1}, {0, 0, 1}));
    // All three vertices lie on the plane asked about, but they are one point. A triangle without
    // area has no normal, so it does not count as a face on the plane.
    const Mesh point = test::mesh_of({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1, 2});
    EXPECT_FALSE(cut_heuristics::plane_is_coincident_with_host_face(point, {1, 1, 1}, {0, 0, 1}));

    Recorder recorder;
    using processors::BooleanClippingProcessor;
    // The plane is the box's top face and the clip result is empty. The guard then distrusts the
    // result: it returns the host's 12 triangles and records the failure.
    Mesh kept = BooleanClippingProcessor::guard_against_full_host_removal(recorder, host, Mesh{},
                                                                          {0, 0, 2}, {0, 0, 1});
    EXPECT_EQ(kept.triangle_count(), 12u);
    EXPECT_EQ(recorder.failures(),
              (std::vector<BoolFailure>{
                  {BoolFailureKind::DifferenceEmptiedHost, std::nullopt, BoolOp::DIFFERENCE}}));
    // The same recorder is used again, so the first failure has to go or the last check would find
    // it.
    recorder.list.borrow()->clear();
    // Emptied along a plane through none of the box's corners: the empty result stands.
    Mesh empty = BooleanClippingProcessor::guard_against_full_host_removal(recorder, host, Mesh{},
                                                                           {0, 0, 1}, {0, 0, 1});
    EXPECT_TRUE(empty.is_empty());
    EXPECT_TRUE(recorder.failures().empty());
}

} // namespace
