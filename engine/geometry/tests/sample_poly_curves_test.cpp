// The indexed poly-curves of the sample models, read by a small record reader of this test:
// the slab outline bounded by lines and arcs keeps its arc-exact area, and every poly-curve of
// the samples samples cleanly in 2D and 3D at every quality.
#include "profiles/curves_2d.hpp"
#include "profiles/curves_3d.hpp"

#include "arc_exact_area.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace c2 = tessik::geometry::profiles::curves_2d;
namespace c3 = tessik::geometry::profiles::curves_3d;
using tessik::geometry::Vec2d;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;

// Points keep the row order of their list, because segment indices refer to rows. A 2D list is
// stored with z = 0. `segments` stays unset when the record gives no parenthesised list; a list in
// which no entry matches sets an empty vector instead.
struct PolyCurve {
    std::vector<Vec3d> points;
    std::optional<std::vector<c2::IndexedSegment>> segments;
};

// The text of the parenthesised group that starts at `open`.
std::string group_at(const std::string& text, std::size_t open) {
    // Depth counting lets a group hold nested ones: on "((1,2),(3,4))", starting at 0 returns the
    // whole text and starting at 1 returns "(1,2)", both with their outer parentheses. Text that
    // ends before the group closes gives an empty string.
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return text.substr(open, i - open + 1);
    }
    return {};
}

std::vector<double> numbers_in(const std::string& s) {
    std::vector<double> out;
    const char* p = s.c_str();
    while (*p) {
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
            char* end = nullptr;
            out.push_back(std::strtod(p, &end));
            // strtod reads sign, fraction and exponent as one number. It leaves `end` at `p` when
            // a lone '-' or '.' does not parse; the step of one character then keeps the loop from
            // standing still.
            p = end > p ? end : p + 1;
        } else {
            ++p;
        }
    }
    return out;
}

// Joins two records by id: the curve names its point list, which is searched for in the whole text
// and so may stand before or after the curve. Curves come out in text order; one whose list is not
// found is left out.
std::vector<PolyCurve> read_poly_curves(const std::string& text) {
    std::vector<PolyCurve> curves;
    const std::regex curve_re(R"(=\s*IFCINDEXEDPOLYCURVE\(\s*#(\d+)\s*,)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), curve_re);
         it != std::sregex_iterator(); ++it) {
        PolyCurve curve;
        // The id must stand at a line start and be followed by '=', so for 12 neither a reference
        // to #12 inside another record nor record #123 matches.
        const std::regex list_re("(?:^|\\n)#" + (*it)[1].str() +
                                 R"(\s*=\s*IFCCARTESIANPOINTLIST(2|3)D\()");
        std::smatch list;
        if (!std::regex_search(text, list, list_re)) continue;
        const std::size_t dim = list[1].str() == "2" ? 2 : 3;
        // The pattern has already consumed the record's own opening parenthesis, so this offset is
        // where the list of rows begins.
        const std::size_t coords_open = static_cast<std::size_t>(list.position(0) + list.length(0));
        const std::string coords = group_at(text, coords_open);
        // Starting at 1 steps over the outer parenthesis. Each row closes within `coords`, so its
        // size is not zero and the search moves past it.
        for (std::size_t pos = 1; (pos = coords.find('(', pos)) != std::string::npos;) {
            const std::string row = group_at(coords, pos);
            const auto v = numbers_in(row);
            if (v.size() >= dim) curve.points.push_back({v[0], v[1], dim == 3 ? v[2] : 0.0});
            pos += row.size();
        }
        const std::size_t after = static_cast<std::size_t>(it->position(0) + it->length(0));
        const std::size_t first = text.find_first_not_of(" \t\r\n", after);
        if (first != std::string::npos && text[first] == '(') {
            std::vector<c2::IndexedSegment> segs;
            const std::string list_text = group_at(text, first);
            const std::regex seg_re(R"((IFC\w+)\s*\(\s*\(([^)]*)\)\s*\))");
            for (auto s = std::sregex_iterator(list_text.begin(), list_text.end(), seg_re);
                 s != std::sregex_iterator(); ++s) {
                c2::IndexedSegment seg;
                // IFCARCINDEX((2,3,4)) becomes an arc with its indices read from 2, 3 and 4; a
                // type name without ARC becomes a straight segment. Numbers that index_entry
                // yields no value for are dropped.
                seg.arc = (*s)[1].str().find("ARC") != std::string::npos;
                for (const double v : numbers_in((*s)[2].str())) {
                    if (const auto i = c2::index_entry(v)) seg.indices.push_back(*i);
                }
                segs.push_back(std::move(seg));
            }
            curve.segments = std::move(segs);
        }
        curves.push_back(std::move(curve));
    }
    return curves;
}

// Signed area: the unit square (0,0), (1,0), (1,1), (0,1) sums to 2 and gives 1, and the reverse
// order gives -1. The modulo supplies the closing edge, so the first point need not be repeated.
double shoelace(const std::vector<Vec2d>& ring) {
    double s = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Vec2d a = ring[i], b = ring[(i + 1) % ring.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return s / 2.0;
}

// Needs `segments` to be set, as it is dereferenced unchecked; the caller asserts has_value()
// first.
double arc_exact_area(const PolyCurve& c) {
    return tessik::test::arc_exact_area(c.points, *c.segments);
}

// Drops z but keeps order and count, so the segment indices still fit the result.
std::vector<Vec2d> flat(const std::vector<Vec3d>& p) {
    std::vector<Vec2d> out;
    for (const Vec3d& v : p) out.push_back({v.x, v.y});
    return out;
}

TEST(SamplePolyCurves, SlabOutlineWithArcsKeepsItsArcExactArea) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path = tessik::test::shared_ifc_dir() / "samples-ifc4x3/slab-extruded-solid.ifc";
    const auto curves = read_poly_curves(tessik::test::read_file(path));
    ASSERT_EQ(curves.size(), 1u);
    const PolyCurve& c = curves[0];
    ASSERT_EQ(c.points.size(), 6u);
    ASSERT_TRUE(c.segments.has_value());
    ASSERT_EQ(c.segments->size(), 4u);

    const double exact = arc_exact_area(c);
    const auto pts = flat(c.points);
    // The model is in millimetres.
    for (const Q q : {Q::Medium, Q::High, Q::Highest}) {
        auto ring = c2::indexed_poly_curve(pts, c.segments, q, 0.001);
        // More points than the six in the list show that the arcs were subdivided, and a ring that
        // is not empty makes front() and back() valid below.
        ASSERT_GT(ring.size(), 6u);
        // The last arc ends on the first point, recomputed on its circle.
        ASSERT_LT(std::hypot(ring.back().x - ring.front().x, ring.back().y - ring.front().y), 1e-9);
        ring.pop_back();
        const double sampled = std::fabs(shoelace(ring));
        EXPECT_LT(std::fabs(sampled - exact) / exact, 0.005) << static_cast<int>(q);
    }
    // Counting the 45 degree arcs by their sweep alone leaves 5 chords each and loses 1.4 %.
    auto coarse = c2::indexed_poly_curve(pts, c.segments, Q::Medium, 0.0);
    coarse.pop_back();
    // The difference is signed here, unlike in the loop: the chords must lose area, and more than
    // twice the 0.5 % tolerated there.
    EXPECT_GT((exact - std::fabs(shoelace(coarse))) / exact, 0.01);
}

TEST(SamplePolyCurves, EveryPolyCurveSamplesAtEveryQuality) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t seen = 0;
    for (const auto& path : tessik::test::shared_ifc_files("samples-ifc4x3")) {
        const std::string text = tessik::test::read_file(path);
        if (text.find("IFCINDEXEDPOLYCURVE") == std::string::npos) continue;
        for (const PolyCurve& c : read_poly_curves(text)) {
            ++seen;
            const auto pts2 = flat(c.points);
            for (const Q q : {Q::Lowest, Q::Low, Q::Medium, Q::High, Q::Highest}) {
                const auto p2 = c2::indexed_poly_curve(pts2, c.segments, q, 0.001);
                const auto p3 = c3::indexed_poly_curve(c.points, c.segments, q, 0.001);
                EXPECT_GE(p2.size(), 2u) << path;
                EXPECT_GE(p3.size(), 2u) << path;
                for (const Vec3d& p : p3) {
                    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
                        << path;
                }
            }
        }
    }
    // Without a minimum the test would also pass if no curve had been read at all.
    EXPECT_GE(seen, 7u);
}

} // namespace
