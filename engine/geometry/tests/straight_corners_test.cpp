// Straight-corner pruning: which corners of polygonal face rings may be left out, decided alike
// for every ring holding a position (neighbourhood grid, vetoes of bad triangulations), and the
// face sets that use it keeping their area and their shared edges.
#include "processors/tessellated/polygonal.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "triangulation.hpp"
#include "triangulation/straight_corners.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tessik;
using namespace tessik::geometry;
using processors::PolygonalFaceSetPlan;
using triangulation::StraightCorners;
using Ring = std::vector<Vec3d>;
using Kept = std::optional<std::vector<std::size_t>>;

Ring flat(std::initializer_list<std::pair<double, double>> xy) {
    Ring r;
    for (auto [x, y] : xy) r.push_back({x, y, 0.0});
    return r;
}

double cell_of(std::span<const Ring> rings) {
    std::vector<float> xyz;
    for (const Ring& r : rings)
        for (const Vec3d& p : r) xyz.insert(xyz.end(), {float(p.x), float(p.y), float(p.z)});
    return StraightCorners::cell_for(xyz);
}

// A 2 by 2 square with an extra corner in the middle of its bottom side.
const Ring SPLIT_SQUARE = flat({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}});

struct Other {
    Ring ring;
    bool keep_all = false;
};

// Notes the split square and the other rings, and asks for the square's kept corners.
Kept square_with(std::vector<Other> others, std::optional<double> cell = std::nullopt) {
    std::vector<Ring> all{SPLIT_SQUARE};
    for (const Other& o : others) all.push_back(o.ring);
    StraightCorners corners(cell ? *cell : cell_of(all));
    corners.note_ring(SPLIT_SQUARE, false);
    for (const Other& o : others) corners.note_ring(o.ring, o.keep_all);
    return corners.kept_corners(SPLIT_SQUARE);
}

TEST(StraightCorners, StraightnessOfACorner) {
    struct Case {
        Vec3d prev, p, next;
        bool straight;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, true},
        {{0, 0, 0}, {1, 1e-6 * 2 * 0.99, 0}, {2, 0, 0}, true},
        {{0, 0, 0}, {1, 1e-6 * 2 * 1.01, 0}, {2, 0, 0}, false},
        // Beyond the chord's ends, on an end, or with no chord at all: never straight.
        {{0, 0, 0}, {3, 0, 0}, {2, 0, 0}, false},
        {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}, false},
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, false},
        {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(triangulation::straight_between(c.prev, c.p, c.next), c.straight)
            << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST(StraightCorners, SharedPositionsAreDroppedOnlyWhenEveryRingAgrees) {
    // A second face below the square sharing its bottom side.
    const Ring below_split = flat({{0, 0}, {0, -1}, {2, -1}, {2, 0}, {1, 0}});
    const Ring below_corner = flat({{0, -1}, {2, -1}, {2, -0.5}, {1, 0}});
    const Ring triangle = flat({{1, 0}, {2, -1}, {0, -1}});
    Ring big;
    // 33 corners along the bottom side (the split corner among them), then one below.
    for (int i = 0; i <= 32; ++i) big.push_back({2.0 - 2.0 * i / 32, 0.0, 0.0});
    big.push_back({1, -1, 0});
    struct Case {
        const char* name;
        std::vector<Other> others;
        Kept kept;
    };
    const std::vector<std::size_t> four{0, 2, 3, 4};
    const Case cases[] = {
        {"alone", {}, four},
        {"straight in the neighbour too", {{below_split}}, four},
        {"a real corner of the neighbour", {{below_corner}}, std::nullopt},
        {"a corner of a triangle", {{triangle}}, std::nullopt},
        {"straight in a ring noted whole", {{below_split, true}}, std::nullopt},
        {"straight in a ring of more than 32 corners", {{big}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(square_with(c.others), c.kept) << c.name;
}

TEST(StraightCorners, NeighbourhoodMustDissolveUnlessTheGridIsOff) {
    // A real corner of another face a hair away from the split corner.
    const Ring near = flat({{1 + 1e-6, 1e-6}, {1.5, 1}, {1, 1.5}, {0.5, 1}});
    EXPECT_EQ(square_with({{near}}), std::nullopt);
    EXPECT_EQ(square_with({{near}}, 0.0), (std::vector<std::size_t>{0, 2, 3, 4}));
    // Far enough, it does not matter.
    const Ring far = flat({{1.2, 0.2}, {1.5, 1}, {1, 1.5}, {0.5, 1}});
    EXPECT_EQ(square_with({{far}}), (std::vector<std::size_t>{0, 2, 3, 4}));
}

TEST(StraightCorners, RingsThatWouldKeepTooFewCornersStayWhole) {
    const Ring line = flat({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    StraightCorners corners(0.0);
    corners.note_ring(line, false);
    EXPECT_EQ(corners.kept_corners(line), std::nullopt);
    // A ring without straight corners stays whole too.
    const Ring square = flat({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    corners.note_ring(square, false);
    EXPECT_EQ(corners.kept_corners(square), std::nullopt);
    // An unknown ring keeps everything.
    EXPECT_EQ(StraightCorners(0.0).kept_corners(SPLIT_SQUARE), std::nullopt);
}

TEST(StraightCorners, KeptQuadStartsAtItsStraightCorner) {
    // A triangle with two corners on its right side; the upper one is a real corner of a
    // neighbour, so only the lower one goes and the kept quad has a straight third corner.
    const Ring ring = flat({{0, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 4}});
    const Ring neighbour = flat({{4, 2}, {6, 1}, {6, 3}, {5, 3}});
    StraightCorners corners(0.0);
    corners.note_ring(ring, false);
    corners.note_ring(neighbour, false);
    EXPECT_EQ(corners.kept_corners(ring), (std::vector<std::size_t>{3, 4, 0, 1}));
}

TEST(StraightCorners, LargeRingsDropOnlyCornersOnLostEdges) {
    // Ten corners: a rectangle with corners along its sides. Its own triangulation uses every
    // side, so the straight corners are no candidates in it.
    const Ring ring =
        flat({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {2, 2}, {0, 2}, {0, 1}});
    const auto lost = triangulation::corners_losing_an_edge(ring);
    StraightCorners corners(0.0);
    corners.note_ring(ring, false);
    const Kept kept = corners.kept_corners(ring);
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const bool straight =
            triangulation::straight_between(ring[(i + 9) % 10], ring[i], ring[(i + 1) % 10]);
        const auto* record = corners.record(ring[i]);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->max_ring_len, 10u);
        EXPECT_EQ(record->all_straight, straight) << i;
        EXPECT_EQ(record->loses_edge, straight && lost[i]) << i;
        if (!(straight && lost[i])) expected.push_back(i);
    }
    EXPECT_EQ(kept.value_or(std::vector<std::size_t>{}),
              expected.size() == ring.size() ? std::vector<std::size_t>{} : expected);
}

TEST(StraightCorners, SettleVetoesSliversAndKeepsTheirPositionsEverywhere) {
    // A thin strip whose reduced quad is a sliver pair, sharing its split corner with a square.
    const Ring strip = flat({{0, 0}, {50, 0}, {100, 0}, {100, 0.005}, {0, 0.005}});
    const Ring square = flat({{0, 0}, {0, -50}, {100, -50}, {100, 0}, {50, 0}});
    for (const bool strip_first : {true, false}) {
        std::vector<Ring> faces =
            strip_first ? std::vector<Ring>{strip, square} : std::vector<Ring>{square, strip};
        StraightCorners corners(cell_of(faces));
        for (const Ring& f : faces) corners.note_ring(f, false);
        corners.settle(faces);
        EXPECT_EQ(corners.kept_corners(strip), std::nullopt) << strip_first;
        EXPECT_EQ(corners.kept_corners(square), std::nullopt) << strip_first;
        EXPECT_FALSE(corners.record({50, 0, 0})->all_straight);
    }
    // Without the strip the square loses its split corner.
    const std::vector<Ring> alone{square};
    StraightCorners corners(cell_of(alone));
    corners.note_ring(square, false);
    corners.settle(alone);
    EXPECT_EQ(corners.kept_corners(square), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(StraightCorners, CellIsAFractionOfTheExtent) {
    EXPECT_DOUBLE_EQ(StraightCorners::cell_for(std::vector<float>{-1, 2, 3, 0, 0, 1}), 4e-5);
    EXPECT_EQ(StraightCorners::cell_for(std::vector<float>{1, 1, 1}), 0.0);
    EXPECT_EQ(StraightCorners::cell_for(std::vector<float>{}), 0.0);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(StraightCorners::cell_for(std::vector<float>{0, inf, 0}), 0.0);
}

// Face sets: every dropped position is dropped in every ring holding it, and the pruned faces
// cover the same area. Returns how many positions were dropped.
std::size_t expect_consistent_pruning(const PolygonalFaceSetPlan& plan, const std::string& where) {
    const auto kept = plan.kept_corners();
    EXPECT_EQ(kept.size(), plan.faces.size()) << where;
    using Key = std::array<std::uint32_t, 3>;
    const auto key = [&](std::uint32_t i) {
        const float* p = &plan.points[3 * std::size_t(i - 1)];
        return Key{std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(p[1]),
                   std::bit_cast<std::uint32_t>(p[2])};
    };
    std::map<Key, std::pair<std::size_t, std::size_t>> held_dropped;
    double full = 0.0, pruned = 0.0;
    const auto area = [&](const std::vector<std::uint32_t>& tris) {
        double a = 0.0;
        for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
            const auto at = [&](std::uint32_t i) {
                return Vec3d{plan.points[3 * i], plan.points[3 * i + 1], plan.points[3 * i + 2]};
            };
            a += 0.5 * length(cross(at(tris[t + 1]) - at(tris[t]), at(tris[t + 2]) - at(tris[t])));
        }
        return a;
    };
    for (std::size_t f = 0; f < plan.faces.size(); ++f) {
        const auto& face = plan.faces[f];
        std::vector<std::uint32_t> outer = face.outer;
        if (kept[f]) {
            EXPECT_TRUE(face.inners.empty()) << where;
            std::vector<bool> keeps(face.outer.size(), false);
            outer.clear();
            for (std::size_t k : *kept[f]) {
                keeps[k] = true;
                outer.push_back(face.outer[k]);
            }
            for (std::size_t k = 0; k < keeps.size(); ++k)
                if (!keeps[k]) ++held_dropped[key(face.outer[k])].second;
        }
        for (std::uint32_t i : face.outer) ++held_dropped[key(i)].first;
        for (const auto& inner : face.inners)
            for (std::uint32_t i : inner) ++held_dropped[key(i)].first;
        std::vector<std::uint32_t> a, b;
        processors::PolygonalFaceSetProcessor::triangulate_polygon(face.type, face.outer,
                                                                   face.inners, plan.points, a);
        processors::PolygonalFaceSetProcessor::triangulate_polygon(face.type, outer, face.inners,
                                                                   plan.points, b);
        full += area(a);
        pruned += area(b);
    }
    std::size_t dropped = 0;
    for (const auto& [k, counts] : held_dropped) {
        if (counts.second == 0) continue;
        ++dropped;
        EXPECT_EQ(counts.second, counts.first) << where;
    }
    EXPECT_NEAR(pruned, full, 1e-9 * full) << where;
    return dropped;
}

std::string step_file(std::string_view records) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('p.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4X3'));\n"
           "ENDSEC;\nDATA;\n" +
           std::string(records) + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

std::optional<PolygonalFaceSetPlan> lower(core::EntityDecoder& decoder, std::uint32_t id) {
    auto item = decoder.decode_by_id(id);
    if (!item) return std::nullopt;
    auto plan = processors::polygonal_plan::lower(*item, decoder, std::nullopt);
    if (!plan) return std::nullopt;
    return std::move(*plan);
}

TEST(StraightCornerFaceSets, SplitEdgeOfACubeGoesFromBothFaces) {
    // A 2 m cube whose bottom front edge carries a midpoint (9) in both faces along it.
    const std::string bytes = step_file(
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(2.,0.,0.),(2.,2.,0.),(0.,2.,0.),(0.,0.,2.),"
        "(2.,0.,2.),(2.,2.,2.),(0.,2.,2.),(1.,0.,0.)),$);\n"
        "#2=IFCINDEXEDPOLYGONALFACE((1,4,3,2,9));\n#3=IFCINDEXEDPOLYGONALFACE((1,9,2,6,5));\n"
        "#4=IFCINDEXEDPOLYGONALFACE((5,6,7,8));\n#5=IFCINDEXEDPOLYGONALFACE((3,4,8,7));\n"
        "#6=IFCINDEXEDPOLYGONALFACE((1,5,8,4));\n#7=IFCINDEXEDPOLYGONALFACE((2,3,7,6));\n"
        "#8=IFCPOLYGONALFACESET(#1,.T.,(#2,#3,#4,#5,#6,#7),$);");
    core::EntityDecoder decoder(bytes);
    auto plan = lower(decoder, 8);
    ASSERT_TRUE(plan);
    const auto kept = plan->kept_corners();
    EXPECT_EQ(kept[0], (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(kept[1], (std::vector<std::size_t>{0, 2, 3, 4}));
    for (std::size_t f = 2; f < 6; ++f) EXPECT_EQ(kept[f], std::nullopt) << f;
    EXPECT_EQ(expect_consistent_pruning(*plan, "cube"), 1u);
    const Mesh mesh = std::move(*plan).evaluate();
    EXPECT_EQ(mesh.triangle_count(), 12u);
}

TEST(StraightCornerFaceSets, SampleFaceSetsKeepTheirArea) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes =
        test::read_file(test::shared_ifc_dir() / "samples-ifc4x3/polygonal-face-tessellation.ifc");
    core::EntityDecoder decoder(bytes);
    auto plan = lower(decoder, 27);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->faces.size(), 11u);
    expect_consistent_pruning(*plan, "polygonal-face-tessellation #27");
}

TEST(StraightCornerFaceSets, EverySampleFaceSetPrunesConsistently) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t sets = 0, dropped = 0;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"}) {
        for (const auto& path : test::shared_ifc_files(folder)) {
            const std::string text = test::read_file(path);
            if (text.find("IFCPOLYGONALFACESET") == std::string::npos) continue;
            core::EntityDecoder decoder(text);
            core::parser::EntityScanner scanner(text);
            while (const auto record = scanner.next_entity()) {
                if (record->keyword != "IFCPOLYGONALFACESET") continue;
                auto plan = lower(decoder, record->id);
                if (!plan) continue;
                ++sets;
                dropped += expect_consistent_pruning(*plan, path.filename().string() + " #" +
                                                                std::to_string(record->id));
            }
        }
    }
    std::cout << sets << " polygonal face sets, " << dropped << " positions pruned\n";
}

} // namespace
