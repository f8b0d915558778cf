// Lowering B-spline surface records: sizes, defaults, refusals and the sample files' surfaces.
#include "advanced_face/bspline_parse.hpp"
#include "advanced_face/bspline_plan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "curve_fixtures.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "test_support.hpp"

namespace {

namespace plan = tessik::geometry::advanced_face::bspline_plan;
namespace core = tessik::core;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;

// The DATA records of sixteen points #1..#16 on a 4 x 4 net, the surface is #20.
std::string net_4x4(const std::string& surface) {
    // Point i (from 0) sits at (i / 4, i % 4, i % 3), so #1 is the origin and #16, the far corner
    // of the net, is (3, 3, 0). The trailing dots make the coordinates STEP reals.
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += "#" + std::to_string(i + 1) + "=IFCCARTESIANPOINT((" + std::to_string(i / 4) + ".," +
             std::to_string(i % 4) + ".," + std::to_string(i % 3) + ".));\n";
    }
    return s + "#20=" + surface + ";\n";
}

// The two {} stand for the degrees in u and v. Both knot lists expand to eight values, 0 and 1
// four times each, which is what four control points of degree 3 need: 4 + 3 + 1.
const char* BICUBIC = "IFCBSPLINESURFACEWITHKNOTS({},{},((#1,#2,#3,#4),(#5,#6,#7,#8),(#9,#10,#11,"
                      "#12),(#13,#14,#15,#16)),.UNSPECIFIED.,.F.,.F.,.U.,(4,4),(4,4),(0.,1.),(0.,"
                      "1.),.UNSPECIFIED.)";

std::string bicubic(const std::string& u, const std::string& v) {
    std::string s = BICUBIC;
    s.replace(s.find("{}"), 2, u);
    // The first {} is already gone, so the same search now finds the one for v.
    s.replace(s.find("{}"), 2, v);
    return s;
}

// A grid of 12 x 12 segments has 13 x 13 = 169 vertices and 12 x 12 x 2 = 288 triangles, with
// three numbers stored for each.
TEST(AdvancedFaceBSplinePlan, BicubicGridSizeFollowsQuality) {
    const std::string text = net_4x4(bicubic("3", "3"));
    tessik::test::CurveModel fixture(text);
    core::EntityDecoder& decoder = fixture.decoder();
    auto e = decoder.decode_by_id(20);
    ASSERT_TRUE(e);
    auto medium = plan::lower_bspline(*e, decoder, nullptr, Q::Medium, {});
    ASSERT_TRUE(medium) << medium.error().message();
    EXPECT_EQ(medium->u_segments, 12u);
    EXPECT_EQ(medium->v_segments, 12u);
    // Evaluating takes the plan as an rvalue, so what is needed from the plan is read before this
    // line.
    const auto grid = std::move(*medium).evaluate();
    EXPECT_EQ(grid.positions.size(), 169u * 3);
    EXPECT_EQ(grid.indices.size(), 288u * 3);
    auto lowest = plan::lower_bspline(*e, decoder, nullptr, Q::Lowest, {});
    ASSERT_TRUE(lowest);
    EXPECT_EQ(lowest->u_segments, 3u);
    EXPECT_EQ(lowest->v_segments, 3u);
    // The offset comes off every control point, so vertices come out relative to it.
    auto shifted = plan::lower_bspline(*e, decoder, nullptr, Q::Medium, Vec3d{100, 200, 300});
    ASSERT_TRUE(shifted);
    // control[3][3] comes from #16 at (3, 3, 0), so it becomes (-97, -197, -300). The net's first
    // point is the origin, which puts the first vertex at minus the offset.
    EXPECT_EQ(shifted->control[3][3].x, 3.0 - 100);
    EXPECT_EQ(shifted->control[3][3].z, 0.0 - 300);
    const auto g = std::move(*shifted).evaluate();
    EXPECT_FLOAT_EQ(g.positions[0], -100.f);
    EXPECT_FLOAT_EQ(g.positions[1], -200.f);
}

// An unset degree ($) is accepted, but the two directions differ: u falls back to 3 and v to 1.
// The eight v knots are then more than the 4 + 1 + 1 = 6 that degree 1 needs, and the record is
// still lowered.
TEST(AdvancedFaceBSplinePlan, MissingDegreesTakeTheirDefaults) {
    const std::string text = net_4x4(bicubic("$", "$"));
    tessik::test::CurveModel fixture(text);
    core::EntityDecoder& decoder = fixture.decoder();
    auto e = decoder.decode_by_id(20);
    ASSERT_TRUE(e);
    auto p = plan::lower_bspline(*e, decoder, nullptr, Q::Medium, {});
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->u_degree, 3u);
    EXPECT_EQ(p->v_degree, 1u);
}

TEST(AdvancedFaceBSplinePlan, RefusesWithTheirMessages) {
    struct Case {
        std::string surface;
        // Null for a surface without weights; otherwise it points at one of the grids below, which
        // must outlive the cases.
        const std::vector<std::vector<double>>* weights;
        std::string message;
    };
    // Both grids miss the 4 x 4 net: the first has three rows, and the second has four rows of
    // which the third holds three weights.
    const std::vector<std::vector<double>> three_rows(3, std::vector<double>(4, 1.0));
    const std::vector<std::vector<double>> short_row{
        {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1}, {1, 1, 1, 1}};
    std::string bad_knot = bicubic("3", "3");
    // rfind reaches the last knot list, the one for v; the find used for the falling knots further
    // down reaches the one for u.
    bad_knot.replace(bad_knot.rfind("(0.,1.)"), 7, "(0.,'x')");
    std::string bad_point = bicubic("3", "3");
    bad_point.replace(bad_point.find("#2,"), 3, "5.,");
    std::string falling = bicubic("3", "3");
    falling.replace(falling.find("(0.,1.)"), 7, "(1.,0.)");
    // The last record ends after its u multiplicities. Its net has a single row, yet the refusal
    // expected is about the attribute that is not there.
    const Case cases[] = {
        {bicubic("65", "3"), nullptr, "BSplineSurface degree (65, 3) exceeds the 64 bound (#4901)"},
        {bicubic("3", "3"), &three_rows,
         "RationalBSplineSurface WeightsData does not match the control-point grid"},
        {bicubic("3", "3"), &short_row,
         "RationalBSplineSurface WeightsData does not match the control-point grid"},
        {bad_knot, nullptr, "BSplineSurface VKnots entry is not a number"},
        {bad_point, nullptr, "BSplineSurface control point is not a reference"},
        {falling, nullptr, "BSplineSurface UKnots are not in increasing order"},
        {"IFCBSPLINESURFACEWITHKNOTS(3,3,#1,.UNSPECIFIED.,.F.,.F.,.U.,(4,4),(4,4),(0.,1.),(0.,"
         "1.),.UNSPECIFIED.)",
         nullptr, "Expected control point list"},
        {"IFCBSPLINESURFACEWITHKNOTS(3,3,((#1,#2,#3,#4)),.UNSPECIFIED.,.F.,.F.,.U.,(4,4))", nullptr,
         "BSplineSurface missing VMultiplicities"},
    };
    for (const Case& c : cases) {
        const std::string text = net_4x4(c.surface);
        tessik::test::CurveModel fixture(text);
        core::EntityDecoder& decoder = fixture.decoder();
        auto e = decoder.decode_by_id(20);
        ASSERT_TRUE(e) << c.surface;
        auto p = plan::lower_bspline(*e, decoder, c.weights, Q::Medium, {});
        ASSERT_FALSE(p) << c.message;
        // Searches for the text inside the message, since the listed strings leave out whatever
        // surrounds them.
        EXPECT_NE(p.error().message().find(c.message), std::string::npos) << p.error().message();
    }
}

TEST(AdvancedFaceBSplinePlan, RationalWeightsAreFinitePositiveRows) {
    // The bicubic record as a rational surface, with its WeightsData.
    auto rational = [](const std::string& weights) {
        std::string s = bicubic("3", "3");
        // Swaps the entity keyword at the front of the record and leaves the attributes as they
        // are.
        s.replace(0, std::string("IFCBSPLINESURFACEWITHKNOTS").size(),
                  "IFCRATIONALBSPLINESURFACEWITHKNOTS");
        // The last character is the closing parenthesis, so inserting just before it adds the
        // weights as a final attribute. An empty string leaves the attribute out entirely.
        return weights.empty() ? s : s.insert(s.size() - 1, "," + weights);
    };
    // Mixes a real, a bare integer and a typed value; all must be read as plain numbers, giving 1,
    // 2, 0.5, 1.
    const std::string row = "(1.,2,IFCREAL(0.5),1.)";
    struct Case {
        const char* name;
        std::string weights;
        bool ok;
    };
    const Case cases[] = {
        {"reals, integers and wrapped numbers", "(" + row + "," + row + "," + row + "," + row + ")",
         true},
        {"WeightsData missing", "", false},
        {"not a list", "1.", false},
        {"a row that is not a list", "(" + row + ",1.," + row + "," + row + ")", false},
        {"a zero weight", "((1.,0.,1.,1.)," + row + "," + row + "," + row + ")", false},
        {"a negative weight", "((1.,-1.,1.,1.)," + row + "," + row + "," + row + ")", false},
        {"a weight that is not a number", "((1.,'w',1.,1.)," + row + "," + row + "," + row + ")",
         false},
    };
    // Malformed input of any listed kind gives the same message, so only success or failure
    // differs between the cases.
    for (const Case& c : cases) {
        tessik::test::CurveModel fixture(net_4x4(rational(c.weights)));
        auto e = fixture.decoder().decode_by_id(20);
        ASSERT_TRUE(e) << c.name;
        auto w = tessik::geometry::advanced_face::bspline_parse::parse_rational_weights(*e);
        if (!c.ok) {
            ASSERT_FALSE(w) << c.name;
            EXPECT_EQ(w.error().message(), "Geometry processing error: RationalBSplineSurface "
                                           "WeightsData is missing or malformed")
                << c.name;
            continue;
        }
        ASSERT_TRUE(w) << c.name;
        ASSERT_EQ(w->size(), 4u);
        EXPECT_EQ((*w)[3], (std::vector<double>{1, 2, 0.5, 1}));
        // The parsed rows also have to fit the 4 x 4 net, which lowering checks against the
        // control points.
        EXPECT_TRUE(plan::lower_bspline(*e, fixture.decoder(), &*w, Q::Medium, {}));
    }
}

TEST(AdvancedFaceBSplinePlan, SampleSurfacesMeetTheirCornersAndStayInTheirNets) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t surfaces = 0, clamped_surfaces = 0;
    for (const char* file : {"cube-advanced-brep.ifc", "basin-advanced-brep.ifc"}) {
        const std::string text =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / file);
        core::EntityDecoder decoder(text);
        core::parser::EntityScanner scanner(text);
        while (const auto record = scanner.next_entity()) {
            // Compares the whole keyword, so rational surfaces are neither tested nor counted
            // here.
            if (record->keyword != "IFCBSPLINESURFACEWITHKNOTS") continue;
            auto e = decoder.decode_at_with_id(record->id, record->start, record->end);
            ASSERT_TRUE(e) << file;
            auto p = plan::lower_bspline(*e, decoder, nullptr, Q::Medium, {});
            ASSERT_TRUE(p) << file << " #" << record->id << ": " << p.error().message();
            // A copy, because the plan is moved from before the corner checks read the net.
            const auto net = p->control;
            // The box starts inside out, so the first control point sets both ends.
            Vec3d lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
            // The largest coordinate magnitude, but at least 1, so that the tolerance grows with
            // the size of the float rounding error.
            double scale = 1.0;
            for (const auto& row : net) {
                for (const Vec3d& q : row) {
                    lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
                    hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
                    scale = std::max({scale, std::abs(q.x), std::abs(q.y), std::abs(q.z)});
                }
            }
            const std::size_t nv = p->v_segments, nu = p->u_segments;
            // Only a clamped knot vector puts the domain's ends on the net's edge control points
            // (the basin's periodic directions are uniform).
            auto clamped = [](const std::vector<double>& k, std::size_t d) {
                // Knots do not decrease, so if the first equals the one d places on, all those
                // between are equal too; the far end is tested the same way. For degree 3 and
                // 0,0,0,0,1,1,1,1 this compares k[0] with k[3] and k[7] with k[4]. The size test
                // keeps the indices in range and the two ends from overlapping.
                return k.size() > 2 * d + 1 && k[0] == k[d] &&
                       k[k.size() - 1] == k[k.size() - 1 - d];
            };
            const bool corners =
                clamped(p->u_knots, p->u_degree) && clamped(p->v_knots, p->v_degree);
            clamped_surfaces += corners ? 1 : 0;
            const auto grid = std::move(*p).evaluate();
            ASSERT_EQ(grid.positions.size(), (nu + 1) * (nv + 1) * 3) << file;
            // Float output and the 1e-6 inset of the far ends bound the corner error.
            const double tol = 1e-5 * scale;
            // The four corners as segment indices. Vertices are stored with v running fastest, so
            // with 12 x 12 segments the corner (12, 0) is vertex 12 x 13 = 156 and its floats
            // start at 468.
            for (const auto& [i, j] :
                 {std::pair<std::size_t, std::size_t>{0, 0}, {0, nv}, {nu, 0}, {nu, nv}}) {
                if (!corners) break;
                const Vec3d want = net[i == 0 ? 0 : net.size() - 1][j == 0 ? 0 : net[0].size() - 1];
                const std::size_t k = (i * (nv + 1) + j) * 3;
                EXPECT_NEAR(grid.positions[k], want.x, tol) << file << " #" << record->id;
                EXPECT_NEAR(grid.positions[k + 1], want.y, tol) << file << " #" << record->id;
                EXPECT_NEAR(grid.positions[k + 2], want.z, tol) << file << " #" << record->id;
            }
            // Holds for unclamped surfaces too: inside the domain the basis values are
            // non-negative and sum to one, so a point cannot leave the box around its control
            // points.
            for (std::size_t k = 0; k < grid.positions.size(); k += 3) {
                EXPECT_GE(grid.positions[k], lo.x - tol);
                EXPECT_LE(grid.positions[k], hi.x + tol);
                EXPECT_GE(grid.positions[k + 1], lo.y - tol);
                EXPECT_LE(grid.positions[k + 1], hi.y + tol);
                EXPECT_GE(grid.positions[k + 2], lo.z - tol);
                EXPECT_LE(grid.positions[k + 2], hi.z + tol);
            }
            ++surfaces;
        }
    }
    // A fixed total, so a surface that the scan skips or a changed sample file shows up as a
    // failure.
    EXPECT_EQ(surfaces, 6u);
    EXPECT_GE(clamped_surfaces, 4u);
}

} // namespace
