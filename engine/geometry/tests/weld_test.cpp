/*
 * Checks two ways of merging the repeated vertices of a triangle mesh. The index weld joins
 * vertices whose position bits, normals rounded to thousandths and optional texture coordinates
 * all agree; it edits the mesh in place and keeps collapsed triangles. The position weld looks at
 * positions alone, sorts them into an absolute grid of tolerance-sized cells, returns a new mesh
 * and drops collapsed triangles. The index weld also keeps scratch tables between calls on a
 * thread, so the tests that read their footprint depend on the weld called just before. Most cases
 * start from a small soup whose copies are known and alter it one value at a time.
 */
#include "mesh/mesh_position_weld.hpp"
#include "tessik/geometry/mesh_weld.hpp"

#include "mesh_expectations.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace tessik::geometry;
using mesh::mesh_position_weld::weld_impl;
using mesh::mesh_position_weld::welded_corners;
using mesh_weld::weld;
using mesh_weld::weld_indexed;

// Two triangles of a unit square stored as a soup: six vertices, the diagonal's two corners
// duplicated bit for bit, every normal (0, 0, 1).
Mesh square_soup() {
    Mesh m;
    // Vertex 3 copies vertex 0 and vertex 4 copies vertex 2. The tests below edit the copies
    // through the offsets 3 * 3 and 3 * 4.
    m.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2, 3, 4, 5};
    return m;
}

TEST(IndexWeld, SoupOfSixVerticesWeldsToFour) {
    Mesh m = square_soup();
    m.origin = {10, 20, 30};
    m.welded = 0;
    // No texture coordinates went in, so none come out; an empty result does not mean that the
    // weld failed.
    EXPECT_FALSE(weld(m, std::nullopt).has_value());
    EXPECT_EQ(m.vertex_count(), 4u);
    EXPECT_EQ(m.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    // New numbers follow first appearance: 3 becomes 0, 4 becomes 2, and the old vertex 5 closes
    // up to 3.
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(m.normals.size(), 12u);
    EXPECT_EQ(m.origin, (std::array<double, 3>{10, 20, 30}));
    EXPECT_EQ(m.welded, 0); // the callers set it
}

TEST(IndexWeld, KeysThatMustNotMergeLeaveTheMeshUnchanged) {
    struct Case {
        const char* name;
        void (*change)(Mesh&);
    };
    const std::vector<Case> cases = {
        {"normals differ by 0.002",
         [](Mesh& m) {
             // Both copies have to change, here and in the next two cases; with one left alone,
             // that pair would still merge and the mesh would shrink to five vertices.
             m.normals[3 * 3] = 0.002f;
             m.normals[3 * 4] = 0.002f;
         }},
        {"signed zero",
         [](Mesh& m) {
             // Zero and minus zero compare equal as floats but differ in their bits, and the key
             // goes by bits. The position weld below treats them as one.
             m.positions[3 * 3] = -0.0f;
             m.positions[3 * 4 + 2] = -0.0f;
         }},
        {"one ulp apart",
         [](Mesh& m) {
             m.positions[3 * 3] = std::nextafter(0.0f, 1.0f);
             m.positions[3 * 4] = std::nextafter(1.0f, 2.0f);
         }},
    };
    for (const auto& c : cases) {
        Mesh m = square_soup();
        c.change(m);
        const Mesh before = m;
        // An empty result also covers valid input in which nothing merges, so a caller cannot read
        // it as an error.
        EXPECT_FALSE(weld_indexed(m.positions, m.normals, std::nullopt, m.indices)) << c.name;
        weld(m, std::nullopt);
        EXPECT_EQ(m, before) << c.name;
    }
}

TEST(IndexWeld, NormalsWithinAThousandthStillMerge) {
    Mesh m = square_soup();
    // 1.0004 times 1000 is 1000.4, which rounds to 1000, the same key as the original's 1.0.
    m.normals[3 * 3 + 2] = 1.0004f; // rounds to the same thousandth as 1.0
    weld(m, std::nullopt);
    EXPECT_EQ(m.vertex_count(), 4u);
}

TEST(IndexWeld, RefusedInputTable) {
    struct Case {
        const char* name;
        std::vector<float> positions, normals;
        std::optional<std::vector<float>> uv;
        std::vector<std::uint32_t> indices;
    };
    const Mesh s = square_soup();
    // The six vertices allow indices 0 to 5, so 6 is the first bad one. They also need 12 texture
    // values, and 10 are given.
    const std::vector<Case> cases = {
        {"index equal to vertex count", s.positions, s.normals, std::nullopt, {0, 1, 6}},
        {"normal length differs", s.positions, {0, 0, 1}, std::nullopt, s.indices},
        {"too few values", {0, 0}, {0, 0}, std::nullopt, {}},
        {"texture coordinates of the wrong length", s.positions, s.normals,
         std::vector<float>(10, 0.0f), s.indices},
    };
    for (const auto& c : cases) {
        // The span borrows the vector held by the case, which outlives the call.
        std::optional<std::span<const float>> uv;
        if (c.uv) uv = std::span<const float>(*c.uv);
        EXPECT_FALSE(weld_indexed(c.positions, c.normals, uv, c.indices)) << c.name;
    }
}

TEST(IndexWeld, RefusedMeshAndCoordinatesComeBackUnchanged) {
    Mesh m = square_soup();
    // One bad index refuses the whole mesh; the triangles before it are not welded either.
    m.indices.back() = 6;
    const Mesh before = m;
    EXPECT_FALSE(weld(m, std::nullopt).has_value());
    EXPECT_EQ(m, before);

    Mesh t = square_soup();
    const std::vector<float> wrong = {1, 2, 3};
    // Coordinates of the wrong length are handed back as they came, so the caller does not lose
    // them when the weld refuses.
    const auto back = weld(t, wrong);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, wrong);
    EXPECT_EQ(t, square_soup());
}

TEST(IndexWeld, TextureCoordinatesJoinTheKey) {
    // Pairs 3 and 4 repeat pairs 0 and 2, matching the copied vertices, so six pairs shrink to
    // four along with the mesh.
    const std::vector<float> same = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    Mesh a = square_soup();
    const auto welded = weld(a, same);
    ASSERT_TRUE(welded.has_value());
    EXPECT_EQ(*welded, (std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(a.vertex_count(), 4u);

    // A seam: the diagonal's copies carry different coordinates, so nothing merges.
    std::vector<float> seam = same;
    // These are the u values of vertices 3 and 4; 0 and 1 both become 0.5, unlike their originals.
    seam[6] = 0.5f;
    seam[8] = 0.5f;
    Mesh b = square_soup();
    const auto kept = weld(b, seam);
    // The coordinates are returned even when nothing merged, so the caller can store the result
    // without a special case.
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, seam);
    EXPECT_EQ(b.vertex_count(), 6u);
}

TEST(IndexWeld, MissingNormalsAreComputedFirst) {
    // Flat: both triangles in z = 0, so the copies get equal face normals and merge.
    Mesh flat = square_soup();
    flat.normals.clear();
    weld(flat, std::nullopt);
    EXPECT_EQ(flat.vertex_count(), 4u);
    EXPECT_EQ(flat.normals.size(), 12u);

    // Folded along the diagonal: the copies receive different face normals and stay apart.
    Mesh folded = square_soup();
    folded.normals.clear();
    folded.positions[3 * 5 + 2] = 1.0f; // lift the last corner of the second triangle
    weld(folded, std::nullopt);
    EXPECT_EQ(folded.vertex_count(), 6u);
    EXPECT_EQ(folded.normals.size(), folded.positions.size());
    // The first triangle still lies in z = 0, so its normal remains exactly up.
    EXPECT_EQ(folded.normals[2], 1.0f);
}

TEST(IndexWeld, RepeatedCornersStayInTheTriangle) {
    Mesh m;
    m.positions = {0, 0, 0, 0, 0, 0, 1, 0, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2};
    weld(m, std::nullopt);
    // Vertices 0 and 1 are the same point, and the triangle survives as (0, 0, 1). The index count
    // does not change here, while the position weld would remove such a triangle.
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 0, 1}));
}

TEST(IndexWeldScratch, SecondCallReusesStorageAndLargeMapIsReplaced) {
    // Neighbouring triangles share a corner: the second corner of one is the first of the next.
    // The input therefore has three vertices per triangle and the result has fewer.
    const auto soup = [](std::size_t triangles) {
        Mesh m;
        for (std::size_t t = 0; t < triangles; ++t) {
            const float x = float(t);
            for (float v : {x, 0.0f, 0.0f, x + 1, 0.0f, 0.0f, x, 1.0f, 0.0f})
                m.positions.push_back(v);
            for (int k = 0; k < 3; ++k) m.normals.insert(m.normals.end(), {0, 0, 1});
            for (std::uint32_t k = 0; k < 3; ++k) m.indices.push_back(std::uint32_t(3 * t + k));
        }
        return m;
    };
    Mesh first = soup(1000);
    weld(first, std::nullopt);
    const auto after_first = mesh_weld::weld_scratch_footprint();
    ASSERT_TRUE(after_first.present);
    // The map has room for the 3000 input vertices, not just for the smaller number left after
    // merging.
    EXPECT_GE(after_first.lookup_capacity, 3000u);

    Mesh second = soup(1000);
    weld(second, std::nullopt);
    const auto after_second = mesh_weld::weld_scratch_footprint();
    // Equal capacity and equal storage addresses show that a second weld of the same size
    // allocates no new tables.
    EXPECT_EQ(after_second.lookup_capacity, after_first.lookup_capacity);
    EXPECT_EQ(after_second.remap_storage, after_first.remap_storage);
    EXPECT_EQ(after_second.representatives_storage, after_first.representatives_storage);
    // Entries left over from the first call must not leak into the second, so the results have to
    // be identical.
    EXPECT_EQ(second, first);

    // 10 vertices need far less than a quarter of the map: it is replaced by a small one.
    Mesh small = soup(3);
    weld(small, std::nullopt);
    const auto after_small = mesh_weld::weld_scratch_footprint();
    EXPECT_LE(after_small.lookup_capacity, 4u * 64u);
}

// A soup of quads on a grid, every corner repeated by the quads around it, with texture
// coordinates in the key: welding in place gives exactly the arrays of the copying weld, at a
// size whose tables are let go afterwards as at a size whose tables are kept.
TEST(IndexWeld, InPlaceWeldMatchesTheCopyingWeldAndLetsGoOfLargeTables) {
    const auto grid = [](std::size_t side) {
        Mesh m;
        std::vector<float> uv;
        for (std::size_t i = 0; i < side; ++i)
            for (std::size_t j = 0; j < side; ++j) {
                // The base is read before the four corners are appended, otherwise the indices
                // would point past this quad.
                const auto base = static_cast<std::uint32_t>(m.vertex_count());
                for (const auto& [di, dj] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
                    // The sum is formed in integers before the conversion, so quads that meet at a
                    // corner produce the same bits there. The key would not match otherwise.
                    const float x = float(i + di), y = float(j + dj);
                    m.positions.insert(m.positions.end(), {x, y, 0.0f});
                    m.normals.insert(m.normals.end(), {0, 0, 1});
                    uv.insert(uv.end(), {x / float(side), y / float(side)});
                }
                m.indices.insert(m.indices.end(),
                                 {base, base + 1, base + 2, base, base + 2, base + 3});
            }
        return std::pair{m, uv};
    };
    for (const std::size_t side : {std::size_t{8}, std::size_t{200}}) {
        SCOPED_TRACE(testing::Message() << side << " x " << side << " quads");
        auto [mesh, uv] = grid(side);
        // The copying weld has to run first, because the in-place weld overwrites the arrays it
        // reads.
        const auto copied = weld_indexed(mesh.positions, mesh.normals, uv, mesh.indices);
        ASSERT_TRUE(copied.has_value());
        const auto welded_uv = weld(mesh, uv);
        // A grid of 8 x 8 quads goes from 256 vertices to 81, and 200 x 200 from 160,000 to
        // 40,401.
        EXPECT_EQ(mesh.vertex_count(), (side + 1) * (side + 1));
        EXPECT_EQ(mesh.positions, copied->positions);
        EXPECT_EQ(mesh.normals, copied->normals);
        EXPECT_EQ(mesh.indices, copied->indices);
        EXPECT_EQ(welded_uv, copied->texture_coords);
        // Shrinking in place would leave spare capacity behind; the weld gives it back.
        EXPECT_EQ(mesh.positions.capacity(), mesh.positions.size());
        const auto left = mesh_weld::weld_scratch_footprint();
        ASSERT_TRUE(left.present);
        // 160,000 vertices are past what a thread keeps; 256 are not.
        if (side == 200)
            EXPECT_EQ(left.remap_capacity, 0u);
        else
            EXPECT_GE(left.remap_capacity, 4 * side * side);
    }
}

// A closed unit cube as a soup: twelve outward triangles, every corner its own vertex.
Mesh cube_soup() {
    const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    Mesh m;
    for (const auto& f : faces)
        for (const int v : f) {
            m.positions.insert(m.positions.end(), {c[v][0], c[v][1], c[v][2]});
            // The index is the number of indices so far, so corners are numbered 0, 1, 2 and so on
            // without sharing. No normals are stored.
            m.indices.push_back(static_cast<std::uint32_t>(m.indices.size()));
        }
    return m;
}

TEST(PositionWeld, WeldedCornersAreTheWeldsTrianglesTable) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Mesh mesh;
        float tolerance;
    };
    std::vector<Case> cases;
    cases.push_back({"square soup", square_soup(), 0.0001f});
    cases.push_back({"cube soup", cube_soup(), 0.0001f});
    Mesh nudged = cube_soup();
    nudged.positions[0] = 0.00004f;  // the same cell as 0
    nudged.positions[4] = -0.00006f; // the next cell down: the corner splits
    cases.push_back({"cube with corners nudged", nudged, 0.0001f});
    Mesh collapsing = square_soup();
    // Vertices 0 and 3 weld together, which collapses the first extra triangle. Index 9 is out of
    // range for six vertices, and the last 1 is an incomplete triple.
    collapsing.indices.insert(collapsing.indices.end(), {0, 3, 1, 0, 1, 9, 1}); // collapsed, bad
    cases.push_back({"collapsed and out of range triangles", collapsing, 0.001f});
    Mesh wild;
    wild.positions = {inf, 0, 0, 1e30f, 0, 0, nan, 0, 0, 0, 0, 0, -inf, 0, 0};
    wild.indices = {0, 2, 4, 1, 3, 4, 0, 1, 2};
    cases.push_back({"non-finite coordinates", wild, 0.0001f});
    cases.push_back({"NaN tolerance", cube_soup(), nan});
    // At a tolerance of 10 the coordinates 0 and 1 both fall into cell 0, so the whole cube
    // becomes one vertex.
    cases.push_back({"coarse tolerance collapses the cube", cube_soup(), 10.0f});
    Mesh short_mesh;
    short_mesh.positions = {1, 2};
    cases.push_back({"too few values", short_mesh, 0.001f});
    for (const Case& c : cases) {
        const Mesh welded = weld_impl(c.mesh, false, c.tolerance);
        // The start value of 99 fits none of the cases, so a call that fails to write the count is
        // noticed, also where the right count is 0.
        std::size_t vertices = 99;
        EXPECT_EQ(welded_corners(c.mesh, c.tolerance, vertices), welded.indices) << c.name;
        EXPECT_EQ(vertices, welded.vertex_count()) << c.name;
    }
}

// Positions are divided by the tolerance and rounded to the nearest cell. 0.00004 gives 0.4 and
// goes to cell 0, 0.00006 gives 0.6 and goes to cell 1, so they stay apart at a distance of
// 0.00002. Yet 0.00001 and 0.00004 merge although they are further from each other.
TEST(PositionWeld, GridCellsTable) {
    struct Case {
        const char* name;
        float x0, x1;
        std::size_t vertices;
        float kept_x;
    };
    // Two vertices on the x axis, tolerance 0.0001: the grid is absolute, so closeness alone does
    // not decide.
    const std::vector<Case> cases = {
        {"cells 0 and 1 stay apart", 0.00004f, 0.00006f, 2, 0.00004f},
        {"same cell merges, first wins", 0.00001f, 0.00004f, 1, 0.00001f},
        {"same cell reversed order", 0.00004f, 0.00001f, 1, 0.00004f},
        {"far apart", 0.0f, 1.0f, 2, 0.0f},
        {"signed zeros share cell 0", 0.0f, -0.0f, 1, 0.0f},
    };
    for (const auto& c : cases) {
        Mesh m;
        m.positions = {c.x0, 0, 0, c.x1, 0, 0};
        const Mesh w = weld_impl(m, false, 0.0001f);
        EXPECT_EQ(w.vertex_count(), c.vertices) << c.name;
        // The first vertex in a cell supplies the position; it is neither averaged nor moved to
        // the cell's centre.
        EXPECT_EQ(w.positions[0], c.kept_x) << c.name;
    }
}

TEST(PositionWeld, SoupWeldsToFourAndCollapsedTrianglesGo) {
    Mesh m = square_soup();
    m.positions[3] = 0.99999f; // within one cell of 1.0 at tolerance 0.001
    m.indices.insert(m.indices.end(), {0, 3, 0, 0, 1, 9, 1}); // collapsed, invalid, remainder
    const Mesh w = weld_impl(m, true, 0.001f);
    EXPECT_EQ(w.vertex_count(), 4u);
    // The three additions leave no trace: (0, 3, 0) collapses, (0, 1, 9) has a bad index, and the
    // single trailing index is ignored.
    EXPECT_EQ(w.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    // The coordinate is written out as it was stored and not snapped to the grid, which would have
    // made it 1.0.
    EXPECT_EQ(w.positions[3], 0.99999f);

    Mesh tiny;
    // The corners lie a tenth of a cell from the origin, so all three share one cell and the
    // triangle disappears.
    tiny.positions = {0, 0, 0, 0.00001f, 0, 0, 0, 0.00001f, 0};
    tiny.indices = {0, 1, 2};
    EXPECT_TRUE(weld_impl(tiny, false, 0.0001f).indices.empty());
}

TEST(PositionWeld, TooFewValuesGiveANewEmptyMesh) {
    Mesh m;
    m.positions = {1, 2};
    m.origin = {5, 5, 5};
    m.welded = 1;
    // Two values hold no vertex. The result is a default mesh, so even the origin and the welded
    // mark are not carried over.
    const Mesh w = weld_impl(m, true, 0.001f);
    EXPECT_EQ(w, Mesh{});
}

TEST(PositionWeld, NormalsAveragedKeptOrAbsent) {
    Mesh m;
    // Vertices 0 and 1 share a point, as do 2 and 3, and vertex 4 stands alone. This gives one
    // averaged pair, one cancelling pair and one untouched normal. There are no triangles, and the
    // vertices are kept all the same.
    m.positions = {0, 0, 0, 0, 0, 0, 5, 0, 0, 5, 0, 0, 9, 9, 9};
    m.normals = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 1, 0};
    const float h = std::sqrt(0.5f);

    // With the flag set, (1, 0, 0) and (0, 1, 0) sum to (1, 1, 0), and normalizing gives (h, h,
    // 0).
    const Mesh averaged = weld_impl(m, true, 0.01f);
    ASSERT_EQ(averaged.normals.size(), 9u);
    EXPECT_NEAR(averaged.normals[0], h, 1e-7f);
    EXPECT_NEAR(averaged.normals[1], h, 1e-7f);
    // Opposite normals cancel: (0, 0, 1).
    EXPECT_EQ((std::vector<float>(averaged.normals.begin() + 3, averaged.normals.begin() + 6)),
              (std::vector<float>{0, 0, 1}));
    EXPECT_EQ((std::vector<float>(averaged.normals.begin() + 6, averaged.normals.end())),
              (std::vector<float>{0, 1, 0}));

    // With the flag off the first normal in the cell wins, so the opposite pair yields (0, 0, 1)
    // here by order and not by the fallback.
    const Mesh first_kept = weld_impl(m, false, 0.01f);
    EXPECT_EQ(first_kept.normals, (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 1, 0}));

    Mesh bare = m;
    // Three values for five vertices do not match, and the normals are then treated as absent in
    // both modes.
    bare.normals.resize(3);
    EXPECT_TRUE(weld_impl(bare, true, 0.01f).normals.empty());
    EXPECT_TRUE(weld_impl(bare, false, 0.01f).normals.empty());
}

TEST(PositionWeld, ResultKeepsFrameFieldsAndDropsTheRest) {
    Mesh m = square_soup();
    tessik::test::give_every_field(m);
    tessik::test::expect_derived_frame(weld_impl(m, false, 0.000001f), m);
}

TEST(PositionWeld, NonFiniteCoordinatesSaturateInsteadOfOverflowing) {
    Mesh m;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Converting a float beyond an integer's range is undefined in C++, so such cells have to be
    // clamped before the conversion. Minus infinity clamps to the far negative end and keeps a
    // cell of its own.
    m.positions = {inf, 0, 0, 1e30f, 0, 0, nan, 0, 0, 0, 0, 0, -inf, 0, 0};
    m.indices = {0, 2, 4, 1, 3, 4};
    const Mesh w = weld_impl(m, false, 0.0001f);
    // inf and 1e30 saturate into one cell; NaN lands in cell 0 with the origin.
    EXPECT_EQ(w.vertex_count(), 3u);
    // Vertices 0 and 1 become 0, vertices 2 and 3 become 1, and vertex 4 becomes 2, so both
    // triangles end up the same. Duplicate triangles are kept.
    EXPECT_EQ(w.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
}

} // namespace
