// Annotation fills: the exact area of an accepted fill, and each refusal with its reason.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "annotation.hpp"
#include "ifc_model.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using P = std::array<double, 3>;

// A polyline #id over points #id+1..; `close` repeats the first point's record at the end.
std::string polyline(std::uint32_t id, const std::vector<P>& points, bool close = true,
                     bool flat = true) {
    std::string out, refs;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        // Seventeen significant digits bring every finite double back unchanged, which the exact
        // area comparisons rely on. Three numbers of at most 24 characters each, the id and the
        // fixed text fit into the 160 bytes.
        char buffer[160];
        // The flat form leaves z out of the record altogether, whatever p[2] holds.
        if (flat)
            std::snprintf(buffer, sizeof buffer, "#%zu=IFCCARTESIANPOINT((%.17g,%.17g));\n",
                          id + 1 + i, p[0], p[1]);
        else
            std::snprintf(buffer, sizeof buffer, "#%zu=IFCCARTESIANPOINT((%.17g,%.17g,%.17g));\n",
                          id + 1 + i, p[0], p[1], p[2]);
        out += buffer;
        refs += (i ? ",#" : "#") + std::to_string(id + 1 + i);
    }
    // The ring is closed by naming the first point's record again, not by a new record with equal
    // coordinates. For id 100 and three points the list reads #101,#102,#103,#101.
    if (close) refs += ",#" + std::to_string(id + 1);
    return out + "#" + std::to_string(id) + "=IFCPOLYLINE((" + refs + "));\n";
}

std::vector<P> rect(double x0, double y0, double x1, double y1) {
    // The corners run counter-clockwise when x0 < x1 and y0 < y1, and `polyline` adds the closing
    // reference. Holes built here wind the same way as the outer ring, so the accepted fills show
    // that opposite winding is not required.
    return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

// The fill area #1 with the given outer ring #10000 and holes #20000, #30000, ...
std::string fill(const std::vector<P>& outer, const std::vector<std::vector<P>>& holes = {}) {
    std::string out = polyline(10000, outer);
    std::string refs;
    for (std::size_t h = 0; h < holes.size(); ++h) {
        // Ids 10000 apart leave each ring room for 9999 points before they would run into the next
        // ring's records.
        const std::uint32_t id = 20000 + 10000 * static_cast<std::uint32_t>(h);
        out += polyline(id, holes[h]);
        refs += (h ? ",#" : "#") + std::to_string(id);
    }
    // Without holes the attribute is written as unset, not as an empty list.
    return out + "#1=IFCANNOTATIONFILLAREA(#10000," + (holes.empty() ? "$" : "(" + refs + ")") +
           ");\n";
}

Result<Mesh> mesh_of(const std::string& records, double scale = 1.0) {
    test::IfcModel model(records);
    // Admission checks the boundaries and styles without knowing the scale. Only `evaluate`
    // receives it, so a fill can be admitted here and still be refused while it is meshed.
    auto rings = annotation::admit_fill(model.get(1), model.decoder);
    if (!rings) return std::unexpected(rings.error());
    return std::move(*rings).evaluate(scale);
}

// Folds success and refusal into one string so that the tables can compare both in the same way.
std::string reason(const std::string& records, double scale = 1.0) {
    auto mesh = mesh_of(records, scale);
    if (mesh) return "accepted";
    // Refusals are plain geometry errors carrying exactly their reason.
    const auto* plain = mesh.error().get_if<Error::Geometry>();
    // An error of another kind falls back to its full message, so a failing comparison prints what
    // came instead.
    return plain ? plain->message : mesh.error().message();
}

// Sums half the length of the cross product of two edges for each triangle, in double precision.
// The terms are unsigned, so winding does not matter, and overlapping triangles would add up
// instead of cancelling and show as too large an area.
double area(const Mesh& m) {
    double total = 0;
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
        P c[3];
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 3; ++d) c[k][d] = m.positions[3 * m.indices[t + k] + d];
        const P e1{c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
        const P e2{c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
        const P x{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                  e1[0] * e2[1] - e1[1] * e2[0]};
        total += 0.5 * std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    }
    return total;
}

TEST(AnnotationFill, RectangleWithRectangularHoleHasTheExactArea) {
    auto mesh = mesh_of(fill(rect(0, 0, 4, 3), {rect(1, 1, 2, 2)}));
    ASSERT_TRUE(mesh) << mesh.error().message();
    // 4 x 3 less the 1 x 1 hole is 11. Small integer coordinates carry no rounding, so the
    // comparison can be exact.
    EXPECT_EQ(area(*mesh), 11.0);
    // Eight corners and one hole need 8 + 2 x 1 - 2 = 8 triangles. The eight vertices below show
    // that closing points are not stored twice and that no vertex is added.
    EXPECT_EQ(mesh->triangle_count(), 8u);
    EXPECT_EQ(mesh->vertex_count(), 8u);
    for (std::size_t i = 0; i < mesh->normals.size(); i += 3)
        EXPECT_EQ(std::abs(mesh->normals[i + 2]), 1.0f);
    // Millimetre files: the positions are scaled into metres.
    auto scaled = mesh_of(fill(rect(0, 0, 4000, 3000), {rect(1000, 1000, 2000, 2000)}), 0.001);
    ASSERT_TRUE(scaled);
    // The scale is applied in f32.
    EXPECT_NEAR(area(*scaled), 11.0, 1e-5);
}

TEST(AnnotationFill, BoundariesAreCheckedAndRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::string records;
        const char* expected;
    };
    // The edge from (3,0) to (2,0) runs back over the one before it. Such neighbouring edges get a
    // reason of their own, apart from the crossing of edges further apart.
    const std::vector<P> spike = {{1, 0, 0}, {3, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}};
    // The edges (0,0)-(2,2) and (2,0)-(0,2) cross at (1,1).
    const std::vector<P> bow = {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}};
    std::vector<std::vector<P>> holes63, holes64;
    for (int i = 0; i < 64; ++i) {
        // The holes are unit squares in an 8 x 8 grid with gaps of one. The last, i = 63, spans 15
        // to 16 on both axes and so stays clear of the outer ring at 17.
        const double x = 1 + 2 * (i % 8), y = 1 + 2 * (i / 8);
        (i < 63 ? holes63 : holes64).push_back(rect(x, y, x + 1, y + 1));
    }
    // Up to here `holes64` has only the last square; the other 63 complete it. With the outer ring
    // counted, 64 rings pass and 65 are refused.
    holes64.insert(holes64.begin(), holes63.begin(), holes63.end());
    // The three-point ring is also left open, yet its size is the expected reason, so the size
    // check has to come before the closure check.
    const Case cases[] = {
        {"closed square", fill(rect(0, 0, 1, 1)), "accepted"},
        {"not closed",
         polyline(100, rect(0, 0, 1, 1), false) + "#1=IFCANNOTATIONFILLAREA(#100,$);\n",
         "boundary must be explicitly closed"},
        {"three points",
         polyline(100, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false) +
             "#1=IFCANNOTATIONFILLAREA(#100,$);\n",
         "vertex budget or ring size invalid"},
        {"self-crossing", fill(bow), "intersecting or touching boundaries"},
        {"spike", fill(spike), "backtracking adjacent boundary edges"},
        {"hole touching the outer ring at a vertex", fill(rect(0, 0, 4, 4), {rect(0, 0, 1, 1)}),
         "intersecting or touching boundaries"},
        {"nested holes", fill(rect(0, 0, 10, 10), {rect(1, 1, 8, 8), rect(2, 2, 3, 3)}),
         "nested holes"},
        {"hole outside", fill(rect(0, 0, 1, 1), {rect(5, 5, 6, 6)}),
         "hole lies outside outer boundary"},
        {"63 holes", fill(rect(0, 0, 17, 17), holes63), "accepted"},
        {"64 holes", fill(rect(0, 0, 17, 17), holes64), "ring budget exceeded"},
        {"collinear", fill({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}), "collinear boundary"},
        {"not a polyline", "#100=IFCCIRCLE($,1.0);\n#1=IFCANNOTATIONFILLAREA(#100,$);\n",
         "only closed IfcPolyline boundaries are supported"},
        {"no outer boundary", "#1=IFCANNOTATIONFILLAREA($,$);\n", "missing outer boundary"},
        {"coordinates beyond f32 after scaling", fill(rect(0, 0, 1e36, 1e36)), "accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reason(c.records), c.expected);
    }
    // 1e36 fits in a 32-bit float, whose largest value is about 3.4e38, but 1e36 x 1000 = 1e39
    // does not.
    EXPECT_EQ(reason(fill(rect(0, 0, 1e36, 1e36)), 1000.0),
              "coordinates exceed mesh storage range");
}

TEST(AnnotationFill, VertexBudgetCountsEveryRing) {
    // Two rings of 1024 points (closing points included) are 2048 in all.
    const auto circle = [](double cx, double r, std::size_t n) {
        std::vector<P> out;
        for (std::size_t i = 0; i < n; ++i) {
            // Dividing by n stops one step short of the full turn, so the first point is not
            // repeated and `polyline` alone closes the ring.
            const double a = 2 * M_PI * double(i) / double(n);
            out.push_back({cx + r * std::cos(a), r * std::sin(a), 0});
        }
        return out;
    };
    EXPECT_EQ(reason(fill(circle(0, 10, 1023), {circle(0, 5, 1023)})), "accepted");
    // One more point makes 1025 + 1024 = 2049, just over the limit that the case above meets
    // exactly.
    EXPECT_EQ(reason(fill(circle(0, 10, 1024), {circle(0, 5, 1023)})),
              "vertex budget or ring size invalid");
}

TEST(AnnotationFill, PlanarityIsJudgedAgainstTheFillsExtent) {
    const auto lifted = [](double dz) {
        return fill({{0, 0, 0}, {1, 0, 0}, {1, 1, dz}, {0, 1, 0}});
    };
    // Writes z into the records, which `fill` cannot do. Four points are needed, as three would
    // always share a plane; lifting one corner of the unit square bends it out of the plane of the
    // others.
    const auto three_d = [](double dz) {
        return polyline(100, {{0, 0, 0}, {1, 0, 0}, {1, 1, dz}, {0, 1, 0}}, true, false) +
               "#1=IFCANNOTATIONFILLAREA(#100,$);\n";
    };
    EXPECT_EQ(reason(lifted(0)), "accepted");
    // For an extent of about 1 the tolerance has to lie between 1e-12 and 1e-9.
    EXPECT_EQ(reason(three_d(1e-9)), "nonplanar boundaries");
    EXPECT_EQ(reason(three_d(1e-12)), "accepted");
}

TEST(AnnotationFill, StylesAcceptOneSolidRgbFill) {
    const std::string square = fill(rect(0, 0, 1, 1));
    // Builds the chain from styled item #52 through style #51 to colour #50, with `colour` pasted
    // in as the three components. `more` adds records after the chain.
    const auto styled = [&](const std::string& colour, const std::string& more = "") {
        return square + "#50=IFCCOLOURRGB($," + colour + ");\n" +
               "#51=IFCFILLAREASTYLE($,(#50),$);\n#52=IFCSTYLEDITEM(#1,(#51),$);\n" + more;
    };
    struct Case {
        const char* name;
        std::string records;
        const char* expected;
    };
    // Styled items point at the fill and not the other way round, so admission, which is handed
    // #1, has to find them through the decoder. The mixed paint case lists the same colour twice,
    // which shows that the number of paints is refused even when they agree.
    const Case cases[] = {
        {"grey", styled("0.5,0.5,0.5"), "accepted"},
        {"red beyond 1", styled("1.2,0.5,0.5"), "invalid RGB fill component"},
        {"two styled items", styled("0.5,0.5,0.5", "#53=IFCSTYLEDITEM(#1,(#51),$);\n"),
         "multiple fill styles are unsupported"},
        {"presentation style assignment in any case",
         square + "#50=IFCCOLOURRGB($,0.1,0.2,0.3);\n#51=IFCFILLAREASTYLE($,(#50),$);\n"
                  "#54=IfcPresentationStyleAssignment((#51));\n#52=IFCSTYLEDITEM(#1,(#54),$);\n",
         "accepted"},
        {"hatching",
         square + "#50=IFCFILLAREASTYLEHATCHING($,$,$,$,0.);\n#51=IFCFILLAREASTYLE($,(#50),$);\n"
                  "#52=IFCSTYLEDITEM(#1,(#51),$);\n",
         "hatch/tile or non-RGB fill paint is unsupported"},
        {"mixed paint",
         square + "#50=IFCCOLOURRGB($,0.1,0.2,0.3);\n#51=IFCFILLAREASTYLE($,(#50,#50),$);\n"
                  "#52=IFCSTYLEDITEM(#1,(#51),$);\n",
         "mixed fill paint is unsupported"},
        {"surface style",
         square + "#51=IFCSURFACESTYLE($,.BOTH.,());\n#52=IFCSTYLEDITEM(#1,(#51),$);\n",
         "unsupported annotation presentation style"},
        {"empty style list", square + "#52=IFCSTYLEDITEM(#1,(),$);\n",
         "presentation reference budget or cardinality invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reason(c.records), c.expected);
    }
}

TEST(AnnotationPolygon, InsideCountsWindingAndLeavesEdgesOut) {
    const std::vector<annotation_polygon::Point2> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    EXPECT_TRUE(annotation_polygon::inside(square, {1, 1}));
    EXPECT_FALSE(annotation_polygon::inside(square, {3, 1}));
    // An empty ring encloses nothing and must be answered without reading a vertex.
    EXPECT_FALSE(annotation_polygon::inside({}, {0, 0}));
    // A counter-clockwise turn gives a positive sign, and points on one line give exactly zero.
    EXPECT_GT(annotation_polygon::orient({0, 0}, {1, 0}, {0, 1}), 0);
    EXPECT_EQ(annotation_polygon::orient({0, 0}, {1, 1}, {2, 2}), 0);
}

} // namespace
