// Face bounds read as loops and sorted into regions: the outer loop chosen by bound type or by
// area, several outer bounds composed by containment, and the refusals of unreadable bounds.
#include "advanced_face/bounds.hpp"

#include <gtest/gtest.h>

#include "advanced_brep_samples.hpp"
#include "curve_fixtures.hpp"
#include "ifc_model.hpp"
#include "processors/capture.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "test_support.hpp"

#include <string>

namespace {

namespace bd = tessik::geometry::advanced_face::bounds;
namespace capture = tessik::geometry::processors::capture;
namespace core = tessik::core;
using tessik::geometry::Vec2d;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;
using Loop = std::vector<Vec3d>;

// Four corners, counter-clockwise seen from +z, starting at (x, y) and not repeated at the end.
// The tests compare loops point by point, so the starting corner and the direction are part of
// what they expect.
Loop square(double x, double y, double size, double z = 0) {
    return {{x, y, z}, {x + size, y, z}, {x + size, y + size, z}, {x, y + size, z}};
}

// Records written with fresh ids from #1000, so a case's faces, bounds and loops stay apart.
class Records {
public:
    // Hands back the id it has just used, so a caller writes a record first and then refers to it
    // by that id. The ids keep rising for the life of the object, even across several faces.
    std::uint32_t raw(const std::string& body) {
        const std::uint32_t id = next_++;
        text_ += "#" + std::to_string(id) + "=" + body + ";\n";
        return id;
    }
    // The points are written before the loop that lists them. On a fresh object a square takes
    // #1000 to #1003 for its points and #1004 for the loop, and the id returned is the loop's.
    std::uint32_t poly_loop(const Loop& loop) {
        std::string refs;
        for (const Vec3d& p : loop) {
            const std::uint32_t id =
                raw("IFCCARTESIANPOINT((" + num(p.x) + "," + num(p.y) + "," + num(p.z) + "))");
            refs += (refs.empty() ? "#" : ",#") + std::to_string(id);
        }
        return raw("IFCPOLYLOOP((" + refs + "))");
    }
    // A face over one bound per loop; `outer` marks IfcFaceOuterBounds.
    std::uint32_t face(const std::vector<std::pair<Loop, bool>>& loops) {
        std::vector<std::uint32_t> bounds;
        // The bounds keep the order of the loops passed in, which the tie-breaking and ordering
        // cases depend on.
        for (const auto& [loop, outer] : loops) bounds.push_back(bound(poly_loop(loop), outer));
        return face_of(bounds);
    }
    // Takes the id of any loop record, so a test can bound a poly loop, an edge loop, a vertex
    // loop or an id that has no record at all.
    std::uint32_t bound(std::uint32_t loop, bool outer, bool orientation = true) {
        return raw(std::string(outer ? "IFCFACEOUTERBOUND" : "IFCFACEBOUND") + "(#" +
                   std::to_string(loop) + (orientation ? ",.T.)" : ",.F.)"));
    }
    // Does not check the ids it lists, which lets the refusal cases name a bound that was never
    // written.
    std::uint32_t face_of(const std::vector<std::uint32_t>& bounds) {
        std::string refs;
        for (std::uint32_t b : bounds) refs += (refs.empty() ? "#" : ",#") + std::to_string(b);
        return raw("IFCADVANCEDFACE((" + refs + "),$,.T.)");
    }
    const std::string& text() const { return text_; }

private:
    // std::to_string writes six decimals, so 1 becomes 1.000000 and 0.001 becomes 0.001000.
    // Coordinates needing more digits would be rounded in the text and then fail the exact loop
    // comparisons.
    static std::string num(double v) {
        std::string s = std::to_string(v);
        return s;
    }
    std::string text_;
    std::uint32_t next_ = 1000;
};

// Parses everything written to the records so far, so the face and all it refers to must be
// written before the call. A refusal is reported here as a non-fatal failure, and the empty list
// returned then fails the caller's comparison as well.
std::vector<bd::FaceBounds> regions_of(Records& r, std::uint32_t face) {
    tessik::test::CurveModel m(r.text());
    auto got = bd::face_regions(m.entity(face), m.decoder(), Q::Medium);
    EXPECT_TRUE(got) << (got ? "" : got.error().message());
    return got ? *got : std::vector<bd::FaceBounds>{};
}

TEST(AdvancedFaceBounds, OuterLoopByBoundTypeOrByArea) {
    // The areas are 1 for a, 16 for b and 0.25 for c. The squares left and right both have area 1,
    // so choosing between them falls to the tie-break.
    const Loop a = square(1, 1, 1), b = square(0, 0, 4), c = square(2, 2, 0.5);
    const Loop left = square(0, 0, 1), right = square(5, 0, 1);
    // The same square started at another corner: equal area and equal smallest vertex.
    const Loop turned = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    struct Case {
        const char* name;
        std::vector<std::pair<Loop, bool>> loops;
        bd::FaceBounds expected;
    };
    // The order of the inner loops is checked too. The chosen loop's slot is filled by the last
    // one: b taken out of {a, b, c} leaves {a, c}, while b taken out of {b, a, c} leaves {c, a}.
    // For equal areas the smallest vertices are compared, so right with (5, 0, 0) beats left with
    // (0, 0, 0) in either order. A loop marked outer wins whatever its area, and of several in a
    // mix with plain bounds the last one wins.
    const Case cases[] = {
        {"inner bounds, the larger is outer", {{a, false}, {b, false}}, {b, {a}}},
        {"the largest of three in the middle", {{a, false}, {b, false}, {c, false}}, {b, {a, c}}},
        {"the largest first: the last fills its slot",
         {{b, false}, {a, false}, {c, false}},
         {b, {c, a}}},
        {"equal areas: the greater smallest vertex",
         {{right, false}, {left, false}},
         {right, {left}}},
        {"equal areas the other way round", {{left, false}, {right, false}}, {right, {left}}},
        {"a complete tie goes to the later loop",
         {{left, false}, {turned, false}},
         {turned, {left}}},
        {"an outer bound is the outer loop", {{b, false}, {a, true}}, {a, {b}}},
        {"earlier outer bounds are demoted ahead of the inner loops",
         {{b, true}, {c, false}, {a, true}},
         {a, {b, c}}},
    };
    for (const Case& k : cases) {
        Records r;
        const std::uint32_t face = r.face(k.loops);
        const auto got = regions_of(r, face);
        // Stops the test here if the count is wrong, because the next line indexes the first
        // region.
        ASSERT_EQ(got.size(), 1u) << k.name;
        EXPECT_EQ(got[0], k.expected) << k.name;
    }
}

// When all bounds are marked outer, nesting decides their role. A loop inside no other starts a
// region, one directly inside that is its hole, and one inside the hole starts a region again.
TEST(AdvancedFaceBounds, OuterBoundsComposeByContainment) {
    // On the x axis first spans 0 to 4, hole 1 to 3 and island 1.5 to 2.5, so the three are
    // nested, while second at 10 to 14 stands apart.
    const Loop first = square(0, 0, 4), second = square(10, 0, 4);
    const Loop hole = square(1, 1, 2), island = square(1.5, 1.5, 1);
    // On the first square's left edge: contained within the tolerance.
    const Loop touching = square(0, 1, 1);
    // Across the first square's right edge.
    const Loop crossing = {{3, 1, 0}, {5, 1, 0}, {5, 2, 0}, {3, 2, 0}};
    struct Case {
        const char* name;
        std::vector<Loop> loops;
        std::vector<bd::FaceBounds> expected;
    };
    // Regions come out in the order in which their outer loops were listed. In the fourth case
    // island is listed first, so its region leads although it lies deepest. The case with touching
    // listed before first shows that containment, not list order, makes a loop the hole.
    const Case cases[] = {
        {"side by side", {first, second}, {{first, {}}, {second, {}}}},
        {"a third inside the first is its hole",
         {first, second, hole},
         {{first, {hole}}, {second, {}}}},
        {"a fourth inside that hole is a region of its own",
         {island, first, hole, second},
         {{island, {}}, {first, {hole}}, {second, {}}}},
        {"touching the boundary still counts as inside", {touching, first}, {{first, {touching}}}},
        {"crossing the boundary does not", {first, crossing}, {{first, {}}, {crossing, {}}}},
    };
    for (const Case& k : cases) {
        Records r;
        std::vector<std::pair<Loop, bool>> loops;
        // All loops are marked outer here. Mixing in a plain bound would give a single region
        // instead, as in the last case of the test above.
        for (const Loop& l : k.loops) loops.emplace_back(l, true);
        const std::uint32_t face = r.face(loops);
        EXPECT_EQ(regions_of(r, face), k.expected) << k.name;
    }
    // Two outer bounds 1 mm out of plane on a face 10 m across: one region, the later loop
    // outer and the earlier one its hole.
    Records r;
    // The two squares do not overlap in plan (x from 0 to 10 and from 12 to 22), so composing by
    // containment would give two regions. The single region expected shows that containment is not
    // applied once the loops leave a common plane.
    const Loop low = square(0, 0, 10), high = square(12, 0, 10, 0.001);
    const std::uint32_t face = r.face({{low, true}, {high, true}});
    EXPECT_EQ(regions_of(r, face), (std::vector<bd::FaceBounds>{{high, {low}}}));
}

// A bound with orientation .F. gives the loop's points from last to first, so the result starts at
// (0, 2, 0), the fourth corner of the square, and ends at (0, 0, 0).
TEST(AdvancedFaceBounds, OrientationFalseReversesTheLoop) {
    Records r;
    const Loop a = square(0, 0, 2);
    const std::uint32_t face = r.face_of({r.bound(r.poly_loop(a), true, false)});
    const Loop reversed(a.rbegin(), a.rend());
    EXPECT_EQ(regions_of(r, face), (std::vector<bd::FaceBounds>{{reversed, {}}}));
}

TEST(AdvancedFaceBounds, EdgeLoopBoundsAreSampled) {
    Records r;
    // These ids stay below #1000, so the text can be joined with the generated records without two
    // records sharing an id.
    const std::string points =
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));"
        "\n#3=IFCCARTESIANPOINT((0.,1.,0.));\n#11=IFCVERTEXPOINT(#1);\n"
        "#12=IFCVERTEXPOINT(#2);\n#13=IFCVERTEXPOINT(#3);\n"
        "#21=IFCEDGE(#11,#12);\n#22=IFCEDGE(#12,#13);\n#23=IFCEDGE(#13,#11);\n"
        "#31=IFCORIENTEDEDGE(*,*,#21,.T.);\n#32=IFCORIENTEDEDGE(*,*,#22,.T.);\n"
        "#33=IFCORIENTEDEDGE(*,*,#23,.T.);\n#40=IFCEDGELOOP((#31,#32,#33));\n";
    // Loop #40 lives in the literal text and not in the records object, so the model is built by
    // hand here rather than through regions_of.
    const std::uint32_t face = r.face_of({r.bound(40, true, false)});
    tessik::test::CurveModel m(points + r.text());
    auto got = bd::face_regions(m.entity(face), m.decoder(), Q::Medium);
    ASSERT_TRUE(got);
    // The straight edges give one point each, their start, so shared corners appear once: (0,0,0),
    // (1,0,0), (0,1,0). The false orientation then reverses that list.
    const Loop expected = {{0, 1, 0}, {1, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(*got, (std::vector<bd::FaceBounds>{{expected, {}}}));
}

// Loops that cannot enclose an area are left out without refusing the face, unlike loops that
// cannot be read, which the next test covers.
TEST(AdvancedFaceBounds, DegenerateAndUnmeshableLoopsAreDropped) {
    Records r;
    const Loop a = square(0, 0, 2);
    const std::uint32_t line = r.poly_loop({{0, 0, 0}, {1, 0, 0}});
    const std::uint32_t point = r.raw("IFCCARTESIANPOINT((0.,0.,0.))");
    const std::uint32_t vertex = r.raw("IFCVERTEXPOINT(#" + std::to_string(point) + ")");
    const std::uint32_t vertex_loop = r.raw("IFCVERTEXLOOP(#" + std::to_string(vertex) + ")");
    // The only bound marked outer is the two-point line. Once it is dropped, the square is picked
    // as the outer loop although its own bound is a plain one.
    const std::uint32_t with_hole_dropped = r.face_of(
        {r.bound(r.poly_loop(a), false), r.bound(line, true), r.bound(vertex_loop, false)});
    const std::uint32_t all_degenerate = r.face_of({r.bound(line, true)});
    EXPECT_EQ(regions_of(r, with_hole_dropped), (std::vector<bd::FaceBounds>{{a, {}}}));
    // A face with nothing usable is still a success: one region whose outer loop is empty, not an
    // error and not an empty list. Callers therefore have to check the outer loop before using it.
    EXPECT_EQ(regions_of(r, all_degenerate), (std::vector<bd::FaceBounds>{{std::nullopt, {}}}));
}

// A bound that cannot be read refuses the whole face, even when another bound of the same face is
// good.
TEST(AdvancedFaceBounds, UnreadableBoundsRefuseTheFace) {
    Records r;
    const std::uint32_t good = r.bound(r.poly_loop(square(0, 0, 1)), true);
    // Generated ids start at #1000, so #1 and #999 here, and #998, #997 and #996 below, refer to
    // no record.
    const std::uint32_t bad_point = r.raw("IFCPOLYLOOP((#1,#999))");
    const std::uint32_t bad_edge = r.raw("IFCORIENTEDEDGE(*,*,#998,.T.)");
    const std::uint32_t bad_edge_loop = r.raw("IFCEDGELOOP((#" + std::to_string(bad_edge) + "))");
    struct Case {
        const char* name;
        std::uint32_t face;
        std::string message; // empty: the decoder's own error
        // Whether the refusal must also appear in the capture records. The cases that fail before
        // the bounds list can be walked expect none.
        bool noted;
    };
    const auto id = [](std::uint32_t v) { return std::to_string(v); };
    // Filled step by step because several messages quote the id of the face or the loop, which is
    // known only once that record has been written.
    std::vector<Case> cases;
    const std::uint32_t no_attributes = r.raw("IFCADVANCEDFACE()");
    cases.push_back({"no attributes", no_attributes,
                     "Geometry processing error: FaceSurface missing Bounds", false});
    const std::uint32_t not_list = r.raw("IFCADVANCEDFACE(#" + id(good) + ",$,.T.)");
    cases.push_back(
        {"bounds not a list", not_list, "Geometry processing error: Expected bounds list", false});
    const std::uint32_t not_ref = r.raw("IFCADVANCEDFACE((#" + id(good) + ",3),$,.T.)");
    cases.push_back({"a bound that is not a reference", not_ref,
                     "Geometry processing error: face #" + id(not_ref) +
                         " has a bound that is not a reference (D14)",
                     true});
    const std::uint32_t missing_bound = r.face_of({good, 997});
    cases.push_back({"a bound record missing", missing_bound, "", true});
    const std::uint32_t empty_bound = r.face_of({r.raw("IFCFACEBOUND()")});
    cases.push_back({"a bound without attributes", empty_bound,
                     "Geometry processing error: FaceBound missing Bound", true});
    const std::uint32_t loop_not_ref = r.face_of({r.raw("IFCFACEBOUND($,.T.)")});
    cases.push_back({"a Bound that is not a reference", loop_not_ref,
                     "Geometry processing error: Failed to resolve FaceBound loop", true});
    const std::uint32_t missing_loop = r.face_of({r.bound(996, true)});
    cases.push_back({"a loop record missing", missing_loop, "", true});
    const std::uint32_t unread_poly = r.face_of({good, r.bound(bad_point, false)});
    cases.push_back({"a poly loop point that does not read", unread_poly,
                     "Geometry processing error: face #" + id(unread_poly) + " loop #" +
                         id(bad_point) +
                         " does not resolve; refusing the face rather than drop the loop (D14)",
                     true});
    // The fault lies in the oriented edge, two levels down, but the message names the face and the
    // loop.
    const std::uint32_t unread_edges = r.face_of({good, r.bound(bad_edge_loop, false)});
    cases.push_back({"an edge loop that does not read", unread_edges,
                     "Geometry processing error: face #" + id(unread_edges) + " loop #" +
                         id(bad_edge_loop) +
                         " does not resolve; refusing the face rather than drop the loop (D14)",
                     true});
    // Built after the last record is written, since the cases share this one model.
    tessik::test::CurveModel m(r.text());
    const core::IfcType advanced(core::IfcType::IfcAdvancedFace);
    for (const Case& c : cases) {
        // Clears what the previous case noted, so the check at the end of this round sees this
        // case alone.
        capture::clear_records();
        auto got = bd::face_regions(m.entity(c.face), m.decoder(), Q::Medium);
        ASSERT_FALSE(got) << c.name;
        // With no message given, only the kind of error is checked: it must be one passed on from
        // the core decoder.
        if (c.message.empty()) {
            EXPECT_TRUE(got.error().is<tessik::geometry::Error::Core>()) << c.name;
        } else {
            EXPECT_EQ(got.error().message(), c.message) << c.name;
        }
        // Compares the full list, so a face noted twice, or one noted when it should not be, also
        // fails.
        EXPECT_EQ(capture::face_refused(),
                  c.noted ? std::vector<core::IfcType>{advanced} : std::vector<core::IfcType>{})
            << c.name;
    }
    // Leaves no refusal of the last case behind once this test is over.
    capture::clear_records();
}

TEST(AdvancedFaceBounds, ProjectedAreaAndInteriorPoint) {
    // A 2 x 3 rectangle tilted about the x axis keeps its area.
    const double c = std::cos(0.7), s = std::sin(0.7);
    // The second side is (0, 3c, 3s), of length 3 since c² + s² = 1, so the area is 2 x 3 = 6 at
    // any tilt. Dropping z instead would give 6c, about 4.59.
    const Loop tilted = {{0, 0, 0}, {2, 0, 0}, {2, 3 * c, 3 * s}, {0, 3 * c, 3 * s}};
    EXPECT_NEAR(bd::projected_area(tilted), 6.0, 1e-12);
    EXPECT_EQ(bd::projected_area(Loop{}), 0.0);
    // A U: the lowest band, between y = 0 and y = 1, is crossed at x = 0 and x = 3.
    const std::vector<Vec2d> u = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
    // The point lies halfway up the band (y = 0.5) and halfway along the stretch from x = 0 to x =
    // 3. Halves are exact in binary, so equality can be tested directly.
    EXPECT_EQ(bd::interior_point_2d(u), (Vec2d{1.5, 0.5}));
    // Only the upper band of a U turned upside down gives a stretch in its left arm.
    const std::vector<Vec2d> arch = {{0, 0}, {1, 0}, {1, 2}, {2, 2},
                                     {2, 0}, {3, 0}, {3, 3}, {0, 3}};
    // The band from y = 0 to y = 2 is cut at y = 1, where the outline is crossed at x = 0, 1, 2
    // and 3. The first stretch, 0 to 1, gives x = 0.5; the middle of the whole row, 1.5, would
    // fall in the gap between the arms.
    EXPECT_EQ(bd::interior_point_2d(arch), (Vec2d{0.5, 1}));
    // Without two distinct heights, or a band of any width, the first vertex.
    const std::vector<Vec2d> flat = {{4, 1}, {5, 1}, {6, 1}};
    EXPECT_EQ(bd::interior_point_2d(flat), (Vec2d{4, 1}));
    // Three heights give two bands, but all edges lie on x = 4, so no stretch has any width.
    const std::vector<Vec2d> needle = {{4, 1}, {4, 2}, {4, 3}};
    EXPECT_EQ(bd::interior_point_2d(needle), (Vec2d{4, 1}));
}

// Every advanced face of the sample files gives regions with an outer loop.
TEST(AdvancedFaceBounds, SampleFileFacesGiveRegions) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto samples = tessik::test::advanced_brep_samples();
    // An empty sample list would let the loop below pass without testing anything.
    ASSERT_FALSE(samples.empty());
    for (const auto& sample : samples) {
        const std::string& text = sample.text;
        const std::string& file = sample.name;
        core::EntityDecoder decoder(text);
        core::parser::EntityScanner scanner(text);
        std::size_t faces = 0;
        while (const auto record = scanner.next_entity()) {
            if (!tessik::test::keyword_is(record->keyword, "IFCADVANCEDFACE")) continue;
            // Decodes straight from the byte range the scanner found, keeping the record's id for
            // the face.
            auto face = decoder.decode_at_with_id(record->id, record->start, record->end);
            ASSERT_TRUE(face);
            auto regions = bd::face_regions(*face, decoder, Q::Medium);
            ASSERT_TRUE(regions) << file << " #" << record->id << ": " << regions.error().message();
            ASSERT_FALSE(regions->empty());
            // Success alone is not enough, since a face whose loops are all degenerate also
            // succeeds, with no outer loop.
            for (const bd::FaceBounds& region : *regions)
                EXPECT_TRUE(region.outer) << file << " #" << record->id;
            ++faces;
        }
        // Guards against a file in which the keyword is never matched, which would otherwise pass
        // unseen.
        EXPECT_GT(faces, 0u) << file;
    }
}

} // namespace
