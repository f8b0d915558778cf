/*
 * Exercises in-place outward orientation of triangle meshes by checking both the returned verdict
 * and the mesh that is left behind. A verdict holds, in this order, the component count, whether
 * winding was flipped, whether all components are closed and whether all are orientable. Each
 * added box contributes 8 vertices and 12 triangles, so the tests address a box by its triangle
 * range and read the sign of its volume: positive means wound outward, negative inward. Where
 * nothing may change, a copy taken before the call is compared with the whole mesh.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/mesh_orient.hpp"

namespace {

using namespace tessik::geometry;
using mesh_orient::OrientVerdict;
using tessik::test::add_box;
using tessik::test::box;
using tessik::test::mesh_of;

// Six times the volume of the triangles [first, last) of a mesh, about the origin.
double volume_of(const Mesh& m, std::size_t first, std::size_t last) {
    // Only the index list is cut down, three indices per triangle. The positions stay complete, so
    // the kept indices still name the same vertices: [12, 24) takes indices 36 to 71, the second
    // box.
    Mesh part = m;
    part.indices.assign(m.indices.begin() + 3 * first, m.indices.begin() + 3 * last);
    return mesh_check::volume::signed_volume_about(part, {0, 0, 0});
}

TEST(OutwardOrientation, NestedBoxTable) {
    struct Case {
        const char* what;
        std::array<float, 3> lo2, hi2;
        bool first_inward, second_inward;
        OrientVerdict verdict;
        double first_sign, second_sign; // of each box's volume afterwards
    };
    // The last two rows give the inner box the same outward winding, yet only the last one
    // reverses it, because the box around it was inward. The inner result therefore depends on the
    // outer box, not on the inner winding alone.
    const std::vector<Case> cases = {
        {"disjoint, second inward", {5, 0, 0}, {6, 1, 1}, false, true, {2, true, true, true}, 1, 1},
        {"cavity wound inward stays", {1, 1, 1}, {2, 2, 2}, false, true, {2, false, true, true},
         1, -1},
        {"nested, both outward: simple rule", {1, 1, 1}, {2, 2, 2}, false, false,
         {2, false, true, true}, 1, 1},
        {"outer inward, inner outward: both reversed", {1, 1, 1}, {2, 2, 2}, true, false,
         {2, true, true, true}, 1, -1},
    };
    for (const Case& c : cases) {
        Mesh m;
        add_box(m, {0, 0, 0}, {3, 3, 3}, c.first_inward);
        add_box(m, c.lo2, c.hi2, c.second_inward);
        const OrientVerdict v = mesh_orient::orient_mesh_outward_verdict(m);
        EXPECT_EQ(v, c.verdict) << c.what;
        // copysign reduces the volume to 1 or -1, so boxes of different size share one
        // expectation. The outer box gives 6 * 27 = 162 and becomes 1.
        EXPECT_EQ(std::copysign(1.0, volume_of(m, 0, 12)), c.first_sign) << c.what;
        EXPECT_EQ(std::copysign(1.0, volume_of(m, 12, 24)), c.second_sign) << c.what;
        // Only the winding changed.
        EXPECT_EQ(m.positions.size(), 16u * 3) << c.what;
    }
}

TEST(OutwardOrientation, PropagationRepairsOneWrongTriangle) {
    const Mesh outward = box({0, 0, 0}, {1, 2, 3});
    Mesh m = outward;
    tessik::test::reverse_triangle(m, 5);
    const OrientVerdict v = mesh_orient::orient_mesh_outward_verdict(m);
    EXPECT_EQ(v, (OrientVerdict{1, true, true, true}));
    // Comparing the index lists is stricter than comparing volumes: the repaired triangle must get
    // back its exact corner order, not merely a rotation of it.
    EXPECT_EQ(m.indices, outward.indices);

    Mesh inward = box({0, 0, 0}, {1, 2, 3}, true);
    EXPECT_TRUE(mesh_orient::orient_mesh_outward_verdict(inward).flipped);
    EXPECT_GT(mesh_check::volume::signed_volume(inward), 0.0);
}

TEST(OutwardOrientation, RefusedInputIsUntouched) {
    const Mesh quad = mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
    struct Case {
        const char* what;
        Mesh mesh;
    };
    // Each copy breaks one input rule. The quad has four vertices, so 3 is its largest valid
    // index, and the box gets a 25th position value, which no longer divides into triples.
    Mesh one = quad, five = quad, past = quad, seventh_bad = quad, ragged = box({0, 0, 0}, {1, 1, 1});
    one.indices.resize(3);
    five.indices.resize(5);
    past.indices[4] = 4; // equal to the vertex count
    seventh_bad.indices.push_back(4);
    ragged.positions.push_back(0.5f);
    for (const Case& c : {Case{"3 indices", one}, Case{"5 indices", five},
                          Case{"index equal to the vertex count", past},
                          Case{"7th index out of range", seventh_bad},
                          Case{"positions not in triples", ragged}}) {
        // The call writes into its argument, so it gets a copy and c.mesh remains as the reference
        // for the equality check.
        Mesh m = c.mesh;
        EXPECT_EQ(mesh_orient::orient_mesh_outward_verdict(m), OrientVerdict{}) << c.what;
        EXPECT_EQ(m, c.mesh) << c.what;
        EXPECT_EQ(OrientVerdict{}.to_word(), 0u);
    }
}

TEST(OutwardOrientation, OpenAndNonOrientableComponentsKeepTheirWinding) {
    // A quad; the 7th index is checked but otherwise left in place.
    Mesh quad = mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 2, 1, 0, 3, 2, 3});
    const Mesh quad_before = quad;
    EXPECT_EQ(mesh_orient::orient_mesh_outward_verdict(quad), (OrientVerdict{1, false, false, true}));
    EXPECT_EQ(quad, quad_before);

    // A strip of six quads whose ends are joined with a half twist.
    Mesh strip;
    // Six steps of about 60 degrees close the circle. Vertex 2i is the upper point of column i and
    // 2i + 1 the lower one.
    for (int i = 0; i < 6; ++i) {
        const float a = float(i) * 1.0471976f;
        strip.positions.insert(strip.positions.end(), {2 * std::cos(a), 2 * std::sin(a), 0.5f});
        strip.positions.insert(strip.positions.end(), {2 * std::cos(a), 2 * std::sin(a), -0.5f});
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t t0 = 2 * i, b0 = 2 * i + 1;
        // The last quad joins its upper corner 10 to the lower vertex 1 and its lower corner 11 to
        // the upper vertex 0. Joining 10 to 0 and 11 to 1 would give a plain, orientable band.
        const std::uint32_t t1 = i < 5 ? 2 * i + 2 : 1, b1 = i < 5 ? 2 * i + 3 : 0; // twist
        strip.indices.insert(strip.indices.end(), {t0, b0, b1, t0, b1, t1});
    }
    const Mesh strip_before = strip;
    const OrientVerdict v = mesh_orient::orient_mesh_outward_verdict(strip);
    EXPECT_FALSE(v.all_orientable);
    EXPECT_FALSE(v.all_closed);
    EXPECT_EQ(strip, strip_before);

    // Two tetrahedra sharing the edge 0-1, the second wound inward: the edge is used four times
    // and links nothing, so neither is closed and neither changes.
    Mesh pair = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}},
                        {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3,  // outward
                         0, 1, 4, 0, 5, 1, 0, 4, 5, 1, 5, 4}); // inward
    const Mesh pair_before = pair;
    const OrientVerdict pv = mesh_orient::orient_mesh_outward_verdict(pair);
    EXPECT_FALSE(pv.all_closed);
    EXPECT_FALSE(pv.flipped);
    EXPECT_EQ(pair, pair_before);
}

// Thousands of boxes wound inward, more triangles than 16-bit partners reach: each is turned
// outward, and a small mesh oriented after the large one (whose storage is let go) still is.
TEST(OutwardOrientation, ManyInwardBoxesAllTurnOutward) {
    // 6000 boxes make 72000 triangles, beyond the 65536 values of a 16-bit number.
    constexpr std::size_t BOXES = 6000;
    Mesh m;
    for (std::size_t b = 0; b < BOXES; ++b) {
        // Unit boxes stand 2 apart in rows of 100, so none touch and each remains a component of
        // its own.
        const float x = 2.0f * float(b % 100), y = 2.0f * float(b / 100);
        add_box(m, {x, y, 0}, {x + 1, y + 1, 1}, true);
    }
    EXPECT_EQ(mesh_orient::orient_mesh_outward_verdict(m),
              (OrientVerdict{BOXES, true, true, true}));
    // Six times each box's volume about its own first corner.
    const auto point = [&](std::uint32_t i) {
        return std::array<double, 3>{m.positions[3 * i], m.positions[3 * i + 1],
                                     m.positions[3 * i + 2]};
    };
    for (std::size_t b = 0; b < BOXES; ++b) {
        double six = 0.0;
        // The first index of box b is at 36 * b, twelve triangles of three. Checking box by box
        // matters: in a single total, one wrong box would only shift the sum.
        const auto o = point(m.indices[36 * b]);
        for (std::size_t t = 12 * b; t < 12 * b + 12; ++t) {
            auto p = point(m.indices[3 * t]), q = point(m.indices[3 * t + 1]),
                 r = point(m.indices[3 * t + 2]);
            for (int k = 0; k < 3; ++k) {
                p[k] -= o[k];
                q[k] -= o[k];
                r[k] -= o[k];
            }
            // The triple product p . (q x r), summed over a closed surface, is six times its
            // volume, so an outward unit box gives 6 and an inward one -6.
            six += p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) +
                   p[2] * (q[0] * r[1] - q[1] * r[0]);
        }
        ASSERT_NEAR(six, 6.0, 1e-9) << "box " << b;
    }

    Mesh small = box({0, 0, 0}, {1, 1, 1});
    tessik::test::reverse_triangle(small, 3);
    EXPECT_EQ(mesh_orient::orient_mesh_outward_verdict(small),
              (OrientVerdict{1, true, true, true}));
    EXPECT_GT(volume_of(small, 0, 12), 0.0);
}

TEST(OutwardOrientation, CollapsedTriangleIsItsOwnClosedComponent) {
    Mesh m = box({0, 0, 0}, {1, 1, 1});
    // Read before the new vertices are appended, so that it is the index of the first of them.
    const auto base = static_cast<std::uint32_t>(m.vertex_count());
    // Neighbouring floats near 5 are about 4.8e-7 apart, so adding 1e-7 or 2e-7 rounds back to 5.
    // The three vertices have different indices but identical coordinates, and the triangle is
    // expected to count as closed, unlike the open quad above.
    for (int i = 0; i < 3; ++i) m.positions.insert(m.positions.end(), {5.0f, 5.0f, 5.0f + 1e-7f * i});
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    const Mesh before = m;
    EXPECT_EQ(mesh_orient::orient_mesh_outward_verdict(m), (OrientVerdict{2, false, true, true}));
    EXPECT_EQ(m, before);
}

TEST(OutwardOrientation, VerdictWordRoundTrip) {
    const OrientVerdict v{70000, true, false, true};
    // The count fills the low bits, and 70000 needs more than 16 of them. Bit 32 is the flip and
    // bit 48 orientability; the false closed flag adds nothing.
    EXPECT_EQ(v.to_word(), 70000u | (1ull << 32) | (1ull << 48));
    EXPECT_EQ(OrientVerdict::from_word(v.to_word()), v);
}

} // namespace
