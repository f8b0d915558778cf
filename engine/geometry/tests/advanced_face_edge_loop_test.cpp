// Oriented edges and edge loops turned into point lists, and the closure of every edge loop of
// the advanced B-rep sample files.
#include "advanced_face/edge_loop.hpp"

#include <gtest/gtest.h>

#include "advanced_brep_samples.hpp"
#include "curve_fixtures.hpp"
#include "ifc_model.hpp"
#include "processors/capture.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

namespace el = tessik::geometry::advanced_face::edge_loop;
namespace capture = tessik::geometry::processors::capture;
namespace core = tessik::core;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;
using Points = std::vector<Vec3d>;

// Vertices #11 (0,0,0), #12 (1,0,0), #13 (0,1,0), #14 (1,1,0), #15 (0.5,0,0), #16 (1.5,0,0);
// #20 a line, #80 the origin frame.
const std::string TOPOLOGY =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#3=IFCCARTESIANPOINT((0.,1.,0.));\n#4=IFCCARTESIANPOINT((1.,1.,0.));\n"
    "#5=IFCCARTESIANPOINT((0.5,-0.5,0.));\n#6=IFCCARTESIANPOINT((1.0000001,0.,0.));\n"
    "#7=IFCCARTESIANPOINT((0.5,0.,0.));\n#8=IFCCARTESIANPOINT((1.5,0.,0.));\n"
    "#9=IFCCARTESIANPOINT((2.,0.,0.));\n"
    "#11=IFCVERTEXPOINT(#1);\n#12=IFCVERTEXPOINT(#2);\n#13=IFCVERTEXPOINT(#3);\n"
    "#14=IFCVERTEXPOINT(#4);\n#15=IFCVERTEXPOINT(#7);\n#16=IFCVERTEXPOINT(#8);\n"
    "#17=IFCVERTEXPOINT(#99);\n"
    "#21=IFCDIRECTION((1.,0.,0.));\n#22=IFCVECTOR(#21,1.);\n#20=IFCLINE(#1,#22);\n"
    "#23=IFCDIRECTION((0.,0.,1.));\n#80=IFCAXIS2PLACEMENT3D(#1,#23,#21);\n"
    // straight edges and a triangle loop
    "#31=IFCEDGECURVE(#11,#12,#20,.T.);\n#32=IFCEDGECURVE(#12,#13,#20,.T.);\n"
    "#33=IFCEDGE(#13,#11);\n"
    "#41=IFCORIENTEDEDGE(*,*,#31,.T.);\n#42=IFCORIENTEDEDGE(*,*,#32,.T.);\n"
    "#43=IFCORIENTEDEDGE(*,*,#33,.T.);\n"
    "#50=IFCEDGELOOP((#41,#42,#43));\n#51=IFCEDGELOOP(());\n#52=IFCEDGELOOP(#41);\n"
    // polylines
    "#60=IFCPOLYLINE((#2,#5,#1));\n#61=IFCEDGECURVE(#11,#12,#60,.T.);\n"
    "#62=IFCPOLYLINE((#1,#2,#4,#1));\n#63=IFCEDGECURVE(#11,#11,#62,.T.);\n"
    "#64=IFCPOLYLINE((#1,#6));\n#65=IFCEDGECURVE(#11,#12,#64,.T.);\n"
    "#66=IFCPOLYLINE((#1));\n#67=IFCEDGECURVE(#11,#12,#66,.T.);\n"
    "#68=IFCEDGECURVE(#11,$,#20,.T.);\n#69=IFCORIENTEDEDGE(*,*,#68,.T.);\n"
    "#53=IFCEDGELOOP((#41,#69));\n"
    "#70=IFCOFFSETCURVE2D(#60,1.,.F.);\n#71=IFCEDGECURVE(#11,#12,#70,.T.);\n"
    "#72=IFCEDGECURVE(#17,#12,#20,.T.);\n#73=IFCEDGECURVE(#11,#12,#98,.T.);\n"
    "#74=IFCPOLYLINE((#1,#97));\n#75=IFCEDGECURVE(#11,#12,#74,.T.);\n"
    // circles and trims
    "#100=IFCCIRCLE(#80,1.);\n#101=IFCEDGECURVE(#12,#13,#100,.T.);\n"
    "#102=IFCTRIMMEDCURVE(#100,(IFCPARAMETERVALUE(180.)),(IFCPARAMETERVALUE(270.)),.T.,"
    ".PARAMETER.);\n#103=IFCEDGECURVE(#12,#13,#102,.T.);\n"
    "#104=IFCTRIMMEDCURVE(#100,(IFCPARAMETERVALUE(180.)),(IFCPARAMETERVALUE(270.)),.F.,"
    ".PARAMETER.);\n#105=IFCEDGECURVE(#12,#13,#104,.T.);\n"
    "#106=IFCCIRCLE(#96,1.);\n#107=IFCEDGECURVE(#12,#13,#106,.T.);\n"
    "#108=IFCEDGECURVE(#13,#12,#100,.F.);\n"
    // a linear B-spline along x over [0, 2], trimmed to [0.5, 1.5]
    "#110=IFCBSPLINECURVEWITHKNOTS(1,(#1,#2,#9),.UNSPECIFIED.,.F.,.F.,(2,1,2),(0.,1.,2.),"
    ".UNSPECIFIED.);\n"
    "#111=IFCTRIMMEDCURVE(#110,(IFCPARAMETERVALUE(0.5)),(IFCPARAMETERVALUE(1.5)),.T.,"
    ".PARAMETER.);\n#112=IFCEDGECURVE(#15,#16,#111,.T.);\n"
    // composite curves
    "#120=IFCPOLYLINE((#1,#2));\n#121=IFCPOLYLINE((#4,#2));\n"
    "#122=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#120);\n"
    "#123=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#121);\n"
    "#124=IFCCOMPOSITECURVE((#122,#123),.F.);\n#125=IFCEDGECURVE(#11,#14,#124,.T.);\n"
    "#126=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#74);\n"
    "#127=IFCCOMPOSITECURVE((#122,#126),.F.);\n#128=IFCEDGECURVE(#11,#14,#127,.T.);\n"
    "#129=IFCCOMPOSITECURVE((),.F.);\n#130=IFCEDGECURVE(#11,#14,#129,.T.);\n";

// Sampling an edge has three outcomes: a point list, a refused curve, or no vertices. The table
// covers the first two and the loop after it the third.
TEST(AdvancedFaceEdgeLoop, EdgesByCurveKindAndDirection) {
    tessik::test::CurveModel m(TOPOLOGY);
    const Vec3d o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, xy{1, 1, 0};
    struct Case {
        const char* name;
        std::uint32_t edge;
        bool orientation;
        std::optional<Points> expected; // none: refused
    };
    // A curve that is read but offers nothing to follow, such as an unsupported type, a single
    // point or an empty composite, becomes the straight line between the vertices; one with a part
    // that does not decode is refused. Polyline #60 runs from (1, 0) to (0, 0) while edge #61
    // starts at (0, 0), so it is turned. On the closed #62 both ends are equally near, so only the
    // senses can decide. In composite #124 the second segment is reversed to (1, 0), (1, 1), and
    // the shared (1, 0) is kept once.
    const Case cases[] = {
        {"line", 31, true, Points{o, x}},
        {"oriented backward starts at EdgeEnd", 31, false, Points{x, o}},
        {"plain edge", 33, true, Points{y, o}},
        {"polyline stored against the edge is turned", 61, true, Points{o, {0.5, -0.5, 0}, x}},
        {"closed polyline: the senses decide", 63, true, Points{o, x, xy, o}},
        {"closed polyline run backward", 63, false, Points{o, xy, x, o}},
        {"polyline end replaced by the exact vertex", 65, true, Points{o, x}},
        {"single-point polyline is straight", 67, true, Points{o, x}},
        {"unsupported curve is straight", 71, true, Points{o, x}},
        {"geometry that does not decode", 73, true, std::nullopt},
        {"polyline point that does not read", 75, true, std::nullopt},
        {"circle whose placement does not decode", 107, true, std::nullopt},
        {"composite segments joined once", 125, true, Points{o, x, xy}},
        {"composite run backward", 125, false, Points{xy, x, o}},
        {"composite segment that cannot be sampled", 128, true, std::nullopt},
        {"empty composite is straight", 130, true, Points{o, xy}},
    };
    for (const Case& c : cases) {
        el::EdgeSampling got = el::sample_edge_curve_points_or_refuse(
            m.entity(c.edge), c.orientation, m.decoder(), Q::Medium);
        if (!c.expected) {
            EXPECT_TRUE(std::holds_alternative<el::CurveRefused>(got)) << c.name;
            continue;
        }
        const auto* points = std::get_if<Points>(&got);
        ASSERT_TRUE(points) << c.name;
        // The comparison is exact on purpose. The end at 1.0000001 must come back as the vertex's
        // own 1.0, because neighbouring edges meet only if both use the same vertex coordinates.
        EXPECT_EQ(*points, *c.expected) << c.name;
    }
    // Edge #68 has no end vertex, and the start vertex of #72 refers to a point that does not
    // exist. Without both ends not even a straight edge can be drawn, so this outcome differs from
    // a refused curve.
    for (const std::uint32_t edge : {68u, 72u}) {
        EXPECT_TRUE(std::holds_alternative<el::NoVertices>(
            el::sample_edge_curve_points_or_refuse(m.entity(edge), true, m.decoder(), Q::Medium)))
            << "#" << edge;
    }
}

TEST(AdvancedFaceEdgeLoop, ConicAndTrimmedEdgesRunBetweenTheirVertices) {
    tessik::test::CurveModel m(TOPOLOGY);
    // The helper returns a value, and the fatal ASSERT macros work only in functions returning
    // void, so it records the failure with EXPECT and hands back an empty list. The caller's size
    // check then stops the test before front() or an index touches that list.
    auto sample = [&](std::uint32_t edge, bool orientation) {
        el::EdgeSampling got = el::sample_edge_curve_points_or_refuse(m.entity(edge), orientation,
                                                                      m.decoder(), Q::Medium);
        EXPECT_TRUE(std::holds_alternative<Points>(got)) << "#" << edge;
        return std::holds_alternative<Points>(got) ? std::get<Points>(got) : Points{};
    };
    struct Case {
        const char* name;
        std::uint32_t edge;
        bool orientation;
        std::size_t points;
        bool counter_clockwise;
    };
    // A full turn at Medium has 30 segments, so a quarter takes ceil(7.5) = 8 segments and 9
    // points, and three quarters take ceil(22.5) = 23 segments and 24 points. The trims at 180 and
    // 270 degrees lie in another quadrant and must not move the arc away from the vertices. Edge
    // #108 runs against its circle and is then used backward; the two reversals cancel, which
    // leaves the counter-clockwise quarter.
    const Case cases[] = {
        {"quarter circle", 101, true, 9, true},
        {"trimmed circle ignores its trims", 103, true, 9, true},
        {"trimmed circle against the basis sense", 105, true, 24, false},
        {"circle edge against its curve, oriented back", 108, false, 9, true},
    };
    for (const Case& c : cases) {
        const Points p = sample(c.edge, c.orientation);
        ASSERT_EQ(p.size(), c.points) << c.name;
        EXPECT_EQ(p.front(), (Vec3d{1, 0, 0})) << c.name;
        EXPECT_EQ(p.back(), (Vec3d{0, 1, 0})) << c.name;
        // From (1, 0) the first step goes up when the arc runs counter-clockwise and down when it
        // runs clockwise. The ends are the same both ways, so only an interior point shows the
        // direction.
        EXPECT_EQ(p[1].y > 0, c.counter_clockwise) << c.name;
        for (const Vec3d& q : p) EXPECT_NEAR(std::hypot(q.x, q.y), 1.0, 1e-12) << c.name;
    }
    // A trimmed B-spline edge keeps to its numeric trims: 6 segments over [0.5, 1.5].
    const Points b = sample(112, true);
    // Three control points, doubled, give 6 segments, hence 7 points with both vertices.
    ASSERT_EQ(b.size(), 7u);
    EXPECT_EQ(b.front(), (Vec3d{0.5, 0, 0}));
    EXPECT_EQ(b.back(), (Vec3d{1.5, 0, 0}));
    // Control points at x = 0, 1, 2 with knots at 0, 1, 2 make x equal to the parameter, so point
    // 3 must lie at 0.5 + 3/6 = 1.0. The two ends are left out, being vertex coordinates already
    // compared exactly.
    for (std::size_t i = 1; i + 1 < b.size(); ++i) EXPECT_NEAR(b[i].x, 0.5 + i / 6.0, 1e-12);
}

TEST(AdvancedFaceEdgeLoop, LoopsShareEachVertexOnce) {
    tessik::test::CurveModel m(TOPOLOGY);
    auto ring = el::extract_edge_loop_points(m.entity(50), m.decoder(), Q::Medium);
    ASSERT_TRUE(ring);
    // Each of the three straight edges has two points. Its last one is dropped because the next
    // edge starts there, and the last edge's end is the ring's first point, so three points remain
    // and the ring is not closed by a repeated one.
    EXPECT_EQ(*ring, (Points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    auto empty = el::extract_edge_loop_points(m.entity(51), m.decoder(), Q::Medium);
    ASSERT_TRUE(empty);
    // An empty edge list is readable and gives an empty ring. That is a success, unlike the next
    // loop, whose attribute is a single reference where a list is needed.
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(el::extract_edge_loop_points(m.entity(52), m.decoder(), Q::Medium));
    // An edge without its end vertex fails the whole loop.
    EXPECT_FALSE(el::extract_edge_loop_points(m.entity(53), m.decoder(), Q::Medium));
}

// The function returns the points in running order without the far end, which leaves room for the
// caller to add the exact end vertex.
TEST(AdvancedFaceEdgeLoop, TurningAndTrimmingPolylines) {
    const Vec3d a{0, 0, 0}, b{1, 0, 0}, c{2, 0, 0};
    // Every ordered comparison with NaN is false, so no end can be found nearer to such a start.
    const double nan = std::nan("");
    struct Case {
        const char* name;
        Points points;
        std::optional<Vec3d> start;
        bool forward;
        std::optional<Points> expected;
    };
    // When a start is given, nearness decides and the sense is ignored: from a the list stays a,
    // b, c although forward is false, and from c it turns to c, b, a although forward is true.
    // Dropping the last point leaves a, b and c, b. The sense counts only when there is no start.
    // With a NaN start the points keep their stored order, even with forward false. Fewer than two
    // points give no result.
    const Case cases[] = {
        {"empty", {}, a, true, std::nullopt},
        {"one point", {a}, a, true, std::nullopt},
        {"from the nearer end", {a, b, c}, a, false, Points{a, b}},
        {"reversed towards the start", {a, b, c}, c, true, Points{c, b}},
        {"without a start the sense decides", {a, b, c}, std::nullopt, false, Points{c, b}},
        {"a NaN start reverses nothing", {a, b, c}, Vec3d{nan, 0, 0}, false, Points{a, b}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(el::orient_and_trim_edge_polyline(k.points, k.start, k.forward), k.expected)
            << k.name;
}

// A face is taken whole or not at all: a loop that cannot be read makes the call fail and notes
// the face's type in the capture records, so a face never loses a boundary unnoticed.
TEST(AdvancedFaceEdgeLoop, FaceBoundaryPointsRefuseTheFaceOnAnUnreadLoop) {
    const std::string faces =
        TOPOLOGY + "#200=IFCPOLYLOOP((#1,#2,#4));\n"
                   "#201=IFCFACEOUTERBOUND(#50,.T.);\n#202=IFCFACEBOUND(#200,.T.);\n"
                   "#203=IFCFACEBOUND(#50,.F.);\n#204=IFCFACEOUTERBOUND(#53,.T.);\n"
                   "#205=IFCFACEBOUND(#96,.T.);\n"
                   "#210=IFCADVANCEDFACE((#201,#202,#203),#95,.T.);\n"
                   "#211=IFCADVANCEDFACE((#201,#204),#95,.T.);\n"
                   "#212=IFCADVANCEDFACE((#205),#95,.T.);\n#213=IFCADVANCEDFACE($,#95,.T.);\n";
    tessik::test::CurveModel m(faces);
    const core::IfcType advanced(core::IfcType::IfcAdvancedFace);
    // The records outlive a single call, so leftovers from earlier work in the same process are
    // cleared before anything is compared with them.
    capture::clear_records();
    // Edge-loop rings concatenated in bound order, poly loops left out.
    auto all = el::extract_edge_loop_points_for_bounds(m.entity(210), m.decoder(), Q::Medium);
    ASSERT_TRUE(all);
    // Bounds #201 and #203 both use the triangle loop and give 3 points each. Had the poly loop
    // #200 been included, its 3 points would make 9.
    EXPECT_EQ(all->size(), 6u);
    auto none = el::extract_edge_loop_points_for_bounds(m.entity(213), m.decoder(), Q::Medium);
    ASSERT_TRUE(none);
    // A face whose bounds attribute is unset gives an empty list and no error.
    EXPECT_TRUE(none->empty());
    // Checked after both successful calls, to show that neither a skipped poly loop nor missing
    // bounds count as a refusal.
    EXPECT_TRUE(capture::face_refused().empty());

    auto refused = el::extract_edge_loop_points_for_bounds(m.entity(211), m.decoder(), Q::Medium);
    // The first bound of #211 reads well, but loop #53 contains an edge without an end vertex. The
    // points already gathered are not returned.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Geometry processing error: face #211 loop #53 does not "
                                         "resolve; refusing the face rather than "
                                         "drop the loop (D14)");
    // Exactly one entry is expected, so a refusal noted both for the loop and for the face would
    // fail here.
    EXPECT_EQ(capture::face_refused(), std::vector<core::IfcType>{advanced});
    // Cleared again so that the next refusal is compared with a list holding its own entry alone.
    capture::clear_records();
    // The bound's loop record is missing: the decoder's error, the face type noted.
    auto missing = el::extract_edge_loop_points_for_bounds(m.entity(212), m.decoder(), Q::Medium);
    ASSERT_FALSE(missing);
    // Here the failure comes from decoding, and its error kind has to reach the caller unchanged
    // instead of being replaced by the loop message above.
    EXPECT_TRUE(missing.error().is<tessik::geometry::Error::Core>());
    EXPECT_EQ(capture::face_refused(), std::vector<core::IfcType>{advanced});
    capture::clear_records();
}

double gap(Vec3d a, Vec3d b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// Every loop's edges chain end to start and the last edge ends where the first starts, and
// each sampled curve actually arrives at its end vertex: the step onto the exact end vertex is
// no longer than the curve's other steps allow.
TEST(AdvancedFaceEdgeLoop, SampleFileLoopsCloseAfterSampling) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto samples = tessik::test::advanced_brep_samples();
    ASSERT_FALSE(samples.empty());
    // Counts edges with enough points for the step test over all files and qualities, while the
    // loop count below starts anew for each file.
    std::size_t curved = 0;
    for (const auto& sample : samples) {
        const std::string& text = sample.text;
        const std::string& file = sample.name;
        core::EntityDecoder decoder(text);
        core::parser::EntityScanner scanner(text);
        std::size_t loops = 0;
        while (const auto record = scanner.next_entity()) {
            if (!tessik::test::keyword_is(record->keyword, "IFCEDGELOOP")) continue;
            auto loop = decoder.decode_at_with_id(record->id, record->start, record->end);
            ASSERT_TRUE(loop) << file << " #" << record->id;
            // The number of segments changes with quality, and with it the place of the last
            // interior point, so closure is tested at each setting.
            for (const Q q : {Q::Lowest, Q::Medium, Q::Highest}) {
                // The joined ring is used only for its size. The edges are sampled again one by
                // one below, since the ring no longer shows where one edge ends and the next
                // begins.
                auto ring = el::extract_edge_loop_points(*loop, decoder, q);
                ASSERT_TRUE(ring) << file << " #" << record->id;
                std::vector<Points> edges;
                const auto refs = loop->get_refs(0);
                ASSERT_TRUE(refs);
                for (std::uint32_t id : *refs) {
                    const auto oriented = decoder.decode_by_id(id);
                    ASSERT_TRUE(oriented);
                    const bool orientation = oriented->get_bool(3) != 0;
                    // Attribute 2 names a single edge but is read through the list accessor, so
                    // the edge is its first entry.
                    const auto element = oriented->get_refs(2);
                    ASSERT_TRUE(element);
                    auto edge = decoder.decode_by_id(element->front());
                    ASSERT_TRUE(edge);
                    auto sampled =
                        el::sample_edge_curve_points_or_refuse(*edge, orientation, decoder, q);
                    ASSERT_TRUE(std::holds_alternative<Points>(sampled)) << file << " #" << id;
                    edges.push_back(std::get<Points>(sampled));
                }
                std::size_t ring_points = 0;
                for (std::size_t k = 0; k < edges.size(); ++k) {
                    const Points& e = edges[k];
                    // The modulo pairs the last edge with the first, so the closing joint is
                    // tested like the others.
                    const Points& next = edges[(k + 1) % edges.size()];
                    // An edge adds all its points but the last, which the next edge supplies.
                    // Three straight edges thus add 1 + 1 + 1 = 3.
                    ring_points += e.size() - 1;
                    // Equality is exact because both points should be the coordinates of one
                    // shared vertex; a tolerance would hide an evaluated curve end left in its
                    // place.
                    EXPECT_EQ(e.back(), next.front())
                        << file << " loop #" << record->id << " edge " << k;
                    // With fewer than four points there is no step between two interior points, so
                    // the longest step would stay 0 and the bound would reject any real step.
                    if (e.size() < 4) continue;
                    ++curved;
                    // The steps off the start vertex and onto the end vertex against the
                    // curve's own steps: a sampler that ran from the wrong end or stopped short
                    // leaves a jump at one of them.
                    double longest = 0, total = 0;
                    // The first and last steps are left out because they are the ones under test.
                    // With four points only the step from e[1] to e[2] is measured.
                    for (std::size_t i = 2; i + 1 < e.size(); ++i) {
                        longest = std::max(longest, gap(e[i - 1], e[i]));
                        total += gap(e[i - 1], e[i]);
                    }
                    // Steps need not be equal along a curve, so an end step may be up to twice the
                    // longest interior one: 0.1 allows 0.2. The small share of the total length
                    // absorbs rounding.
                    const double bound = 2 * longest + 1e-9 * total;
                    EXPECT_LE(gap(e[0], e[1]), bound)
                        << file << " loop #" << record->id << " edge " << k;
                    EXPECT_LE(gap(e[e.size() - 2], e.back()), bound)
                        << file << " loop #" << record->id << " edge " << k;
                }
                // The joined ring must hold exactly the points counted edge by edge, so a shared
                // vertex kept twice or dropped twice shows up here.
                EXPECT_EQ(ring->size(), ring_points) << file << " #" << record->id;
            }
            ++loops;
        }
        // A file in which no loop was found would otherwise pass without a single check.
        EXPECT_GT(loops, 0u) << file;
    }
    // The basin's B-splines and the proxy's circles and B-splines are among them.
    EXPECT_GT(curved, 0u);
}

} // namespace
