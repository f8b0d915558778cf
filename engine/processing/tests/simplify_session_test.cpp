// One element's meshes simplified at a level of detail: both forms of the result, the level
// table, the failures and the axis conventions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "simplify_session.hpp"

namespace {

using namespace tessik::processing;

// Runs generated spheres through simplify_element and checks the reduced mesh against the input's
// size, bounding box and axes. The sphere helper builds a part whose 32-bit positions are relative
// to a 64-bit origin, and bounds adds that origin back so that boxes can be compared in world
// coordinates. A result carries a render form, with its own origin, and a local form in the frame
// of the placement; failures come back as an error that simplify_failure_text names. The last test
// checks the matrix and normal helpers directly.
constexpr std::array<double, 16> IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A closed sphere of 2 * rings * segments triangles (poles as thin fans), radius r about the
// origin, with outward normals; far from the model origin so precision matters.
SimplifyPart sphere(std::size_t rings, std::size_t segments, double r,
                    std::array<double, 3> origin = {1000.0, 2000.0, 30.0}) {
    // Vertices are laid out ring by ring, (rings + 1) * segments of them, and each pole is a whole
    // ring of vertices at practically one point. sphere(50, 100, r) has 5100 vertices and 10000
    // triangles.
    SimplifyPart part;
    part.placement = IDENTITY;
    part.origin = origin;
    for (std::size_t i = 0; i <= rings; ++i) {
        const double theta = M_PI * double(i) / double(rings);
        for (std::size_t j = 0; j < segments; ++j) {
            const double phi = 2 * M_PI * double(j) / double(segments);
            const double n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            for (int k = 0; k < 3; ++k) {
                part.positions.push_back(float(r * n[k]));
                part.normals.push_back(float(n[k]));
            }
        }
    }
    for (std::size_t i = 0; i < rings; ++i)
        for (std::size_t j = 0; j < segments; ++j) {
            const auto at = [&](std::size_t a, std::size_t b) {
                // The remainder closes the seam: with 100 segments, column 100 is column 0 again,
                // so no duplicate column of vertices is needed.
                return std::uint32_t(a * segments + b % segments);
            };
            // This corner order turns the faces outwards, in agreement with the stored normals. In
            // the first and last ring one triangle of each pair has no area to speak of, because
            // two of its corners meet at the pole.
            part.indices.insert(part.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            part.indices.insert(part.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return part;
}

std::array<std::array<double, 3>, 2> bounds(const std::vector<float>& p,
                                            const std::array<double, 3>& origin) {
    std::array<std::array<double, 3>, 2> b{};
    for (int d = 0; d < 3; ++d) {
        // The box starts inverted, with plus infinity as the minimum and minus infinity as the
        // maximum, so the first vertex replaces both. Without vertices it stays inverted.
        b[0][d] = std::numeric_limits<double>::infinity();
        b[1][d] = -b[0][d];
    }
    for (std::size_t i = 0; i < p.size(); i += 3)
        for (int d = 0; d < 3; ++d) {
            // The sum is made in double. Adding a 2000 m origin in 32-bit floats would cost digits
            // that the 1e-4 tolerance of the test needs.
            b[0][d] = std::min(b[0][d], p[i + d] + origin[d]);
            b[1][d] = std::max(b[1][d], p[i + d] + origin[d]);
        }
    return b;
}

TEST(SimplifyElement, TenThousandTrianglesAtTheLowestLevelsStayInTheirBox) {
    const std::vector<SimplifyPart> parts = {sphere(50, 100, 5.0)};
    ASSERT_EQ(parts[0].indices.size() / 3, 10000u);
    const auto before = bounds(parts[0].positions, parts[0].origin);
    for (const std::uint8_t level : {4, 5}) {
        SCOPED_TRACE(int(level));
        auto r = simplify_session::simplify_element(parts, level, {0, 0, 0}, false, 1.0);
        ASSERT_TRUE(r) << simplify_failure_text(r.error());
        EXPECT_EQ(r->triangles_before, 10000u);
        // Level 5 must end with at most 12 triangles, as many as a box has, and level 4 with fewer
        // than a tenth of the input.
        EXPECT_LT(r->triangles_after, level == 4 ? 1000u : 13u);
        EXPECT_EQ(r->render_indices.size(), 3 * std::size_t(r->triangles_after));
        const auto after = bounds(r->render_positions, r->render_origin);
        for (int d = 0; d < 3; ++d) {
            // The box level keeps the box within 1 % of the 10 m extent; clustering may pull a
            // lone extreme vertex (a pole) inwards but never pushes the box out.
            const double slack = level == 5 ? 0.01 * 10.0 : 1e-4;
            if (level == 5) {
                EXPECT_NEAR(after[0][d], before[0][d], slack);
                EXPECT_NEAR(after[1][d], before[1][d], slack);
            }
            EXPECT_GE(after[0][d], before[0][d] - slack);
            EXPECT_LE(after[1][d], before[1][d] + slack);
        }
        // Both forms: the local one in the identity frame is the render one in f64.
        ASSERT_EQ(r->local_positions.size(), r->render_positions.size());
        // The two forms may differ only in their coordinates. They share the triangle list, so
        // vertex i of one is vertex i of the other, and the loop below can compare them value by
        // value.
        EXPECT_EQ(r->local_indices, r->render_indices);
        EXPECT_EQ(r->render_normals.size(), r->render_positions.size());
        // Values run x, y, z, x, and so on, so i % 3 picks the origin component that belongs to
        // value i.
        for (std::size_t i = 0; i < r->local_positions.size(); ++i)
            EXPECT_NEAR(r->local_positions[i],
                        double(r->render_positions[i]) + r->render_origin[i % 3], 1e-9);
    }
    // Levels 0 and 1 share their ratio.
    auto zero = simplify_session::simplify_element(parts, 0, {0, 0, 0}, false, 1.0);
    auto one = simplify_session::simplify_element(parts, 1, {0, 0, 0}, false, 1.0);
    ASSERT_TRUE(zero && one);
    EXPECT_EQ(zero->triangles_after, one->triangles_after);
}

TEST(SimplifyElement, FailuresAreNamed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every broken part is a copy of this one with a single change, so each case can fail for one
    // reason only.
    SimplifyPart good = sphere(4, 8, 1.0);
    SimplifyPart unplaced = good;
    unplaced.placement.reset();
    SimplifyPart flat = good;
    (*flat.placement)[5] = 0.0; // no extent along y
    // It has a placement but no vertices, so the search for a placement succeeds and the missing
    // geometry is what gets reported.
    SimplifyPart empty;
    empty.placement = IDENTITY;
    struct Case {
        const char* name;
        std::vector<SimplifyPart> parts;
        double scale;
        const char* expected;
    };
    // NaN has its own row because it compares false with everything: a test for scale <= 0 alone
    // would let it through.
    const Case cases[] = {
        {"no entry has a placement", {unplaced}, 1.0, "missing-placement"},
        {"zero scale on one axis", {flat}, 1.0, "singular-placement"},
        {"unit scale 0", {good}, 0.0, "invalid-unit-scale"},
        {"negative unit scale", {good}, -1.0, "invalid-unit-scale"},
        {"NaN unit scale", {good}, nan, "invalid-unit-scale"},
        {"no geometry", {empty}, 1.0, "no-geometry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = simplify_session::simplify_element(c.parts, 2, {0, 0, 0}, false, c.scale);
        ASSERT_FALSE(r);
        EXPECT_EQ(simplify_failure_text(r.error()), c.expected);
    }
    // 1e-310 lies below the smallest normal double, about 2.2e-308, but is still greater than
    // zero. The rule is a positive scale, not a normal one.
    EXPECT_TRUE(simplify_session::simplify_element(std::vector{good}, 2, {0, 0, 0}, false, 1e-310))
        << "a subnormal positive scale is accepted";
}

TEST(SimplifyElement, TrianglesPastTheirEntrysVerticesAreDroppedAndShortNormalsAveraged) {
    SimplifyPart a = sphere(4, 8, 1.0, {0, 0, 0});
    SimplifyPart b = a;
    // Only one entry needs a placement. This one has none and the call still succeeds, because a
    // supplies it.
    b.placement.reset();
    b.origin = {10, 0, 0};
    // Points at a's vertices only through b's own numbering: past b's 3 vertices.
    b.positions.resize(9);
    b.normals.resize(6); // one vertex short: the merged mesh has no normals
    // Index 40 is past b's three vertices, so the second triangle goes. It must be judged before
    // the meshes are merged, when b's own vertex count is still the limit.
    b.indices = {0, 1, 2, 0, 1, 40};
    auto r = simplify_session::simplify_element(std::vector{a, b}, 0, {0, 0, 0}, false, 1.0);
    ASSERT_TRUE(r);
    // 64 triangles from a and one from b make 65. The one kept from b joins three vertices that
    // coincide at the pole, so a triangle without area still counts in the input.
    EXPECT_EQ(r->triangles_before, a.indices.size() / 3 + 1);
    for (std::size_t i = 0; i < r->render_normals.size(); i += 3) {
        const double n =
            std::hypot(r->render_normals[i], r->render_normals[i + 1], r->render_normals[i + 2]);
        EXPECT_NEAR(n, 1.0, 1e-5);
    }
}

TEST(SimplifyElement, YUpResultsComeBackInTheCallersAxesWithTheSameLocalForm) {
    SimplifyPart z = sphere(8, 16, 2.0, {100.0, 200.0, 5.0});
    z.placement = {1, 0, 0, 100, 0, 1, 0, 200, 0, 0, 1, 5, 0, 0, 0, 1};
    // The same world geometry written Y up: (x, y, z) as (x, z, -y).
    SimplifyPart y = z;
    // Both components are read from z and written to y, so the swap can't overwrite a value it
    // still needs.
    for (std::size_t i = 0; i < y.positions.size(); i += 3) {
        const float py = z.positions[i + 1], pz = z.positions[i + 2];
        y.positions[i + 1] = pz;
        y.positions[i + 2] = -py;
        const float ny = z.normals[i + 1], nz = z.normals[i + 2];
        y.normals[i + 1] = nz;
        y.normals[i + 2] = -ny;
    }
    y.origin = {100.0, 5.0, -200.0};
    // Placements here are stored row by row, with the translation at indices 3, 7 and 11. It gets
    // the same change as the points: (100, 200, 5) becomes (100, 5, -200).
    y.placement = {1, 0, 0, 100, 0, 1, 0, 5, 0, 0, 1, -200, 0, 0, 0, 1};
    auto rz = simplify_session::simplify_element(std::vector{z}, 2, {0, 0, 0}, false, 0.001);
    auto ry = simplify_session::simplify_element(std::vector{y}, 2, {0, 0, 0}, true, 0.001);
    ASSERT_TRUE(rz && ry);
    // The render origin returns in the axes the caller used, so the Y-up run gives (x, z, -y) of
    // the Z-up one. The local form is the same for both, which the loop below checks without any
    // swap.
    EXPECT_EQ(ry->render_origin[0], rz->render_origin[0]);
    EXPECT_EQ(ry->render_origin[1], rz->render_origin[2]);
    EXPECT_EQ(ry->render_origin[2], -rz->render_origin[1]);
    ASSERT_EQ(ry->local_positions.size(), rz->local_positions.size());
    for (std::size_t i = 0; i < rz->local_positions.size(); ++i)
        EXPECT_NEAR(ry->local_positions[i], rz->local_positions[i], 1e-6);
}

TEST(SimplifyMath, AxisChangeAndAveragedNormals) {
    std::array<double, 16> m{};
    for (std::size_t i = 0; i < 16; ++i) m[i] = double(i + 1);
    // The change applies to rows and columns alike, so both the world side and the local side
    // turn. The translation 4, 8, 12 becomes 4, -12, 8, and the 11 keeps its sign because it is
    // negated twice.
    const std::array<double, 16> expected = {1, -3, 2, 4, -9, 11,  -10, -12,
                                             5, -7, 6, 8, 13, -15, 14,  16};
    EXPECT_EQ(simplify_math::finite_yup_to_zup(m), expected);
    // One infinite entry is enough for the result to be empty.
    m[6] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(simplify_math::finite_yup_to_zup(m));
    // Vertex 3 is used only by a zero-area triangle.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 3, 3};
    const std::vector<float> normals = simplify_math::averaged_vertex_normals(positions, indices);
    // The first three vertices take the triangle's +z normal. Vertex 3 gets no direction from its
    // zero-area triangle and falls back to (0, 0, 1) instead of a zero or NaN normal.
    const std::vector<float> want = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    EXPECT_EQ(normals, want);
    // Reversing the corner order must reverse the normal. Element 2 is the z component of vertex
    // 0.
    const std::vector<std::uint32_t> flipped = {0, 2, 1};
    EXPECT_EQ(simplify_math::averaged_vertex_normals(positions, flipped)[2], -1.0f);
}

} // namespace
