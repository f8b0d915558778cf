/*
 * Builds small meshes by hand, calls one mesh operation on each and compares the resulting arrays,
 * flags and counts with values worked out in advance. The cases run from construction and merging
 * through bounds, index validation, clipping and subdivision to degenerate triangles, the sub-mesh
 * collection and copying. Each test makes its own meshes, so none depends on another or on their
 * order. Inputs are often malformed on purpose (a partial vertex, a partial triangle, an index
 * past the end, normals of the wrong length), because the results for these are pinned down as
 * firmly as those for regular meshes.
 */
#include "tessik/geometry/mesh.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "mesh_fixtures.hpp"

namespace {

using tessik::geometry::Mesh;
using tessik::geometry::SubMeshCollection;
using tessik::geometry::processors::texture::ImageReference;
using tessik::geometry::processors::texture::TextureAttachment;

constexpr float F32_MAX = std::numeric_limits<float>::max();
// NaN compares unequal even to itself, so a mesh holding one cannot be checked with ==. The tests
// that use it compare counts, flags or bounds instead.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Takes flat coordinate lists, unlike the point-based helper of the same name in the fixtures, and
// checks nothing. That lets a case hold lengths that are not multiples of 3 and indices that name
// no vertex.
Mesh mesh_of(std::vector<float> positions, std::vector<std::uint32_t> indices,
             std::vector<float> normals = {}) {
    Mesh m;
    m.positions = std::move(positions);
    m.indices = std::move(indices);
    m.normals = std::move(normals);
    return m;
}

// Float equality treats -0.0 and +0.0 as the same value; comparing the bit patterns tells them
// apart.
std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

TEST(MeshNew, StartsEmptyWithEveryOptionalAbsent) {
    const Mesh m = Mesh::with_capacity(10, 30);
    EXPECT_FALSE(m.instance.has_value());
    EXPECT_FALSE(m.plane_tags.has_value());
    EXPECT_FALSE(m.placement.has_value());
    EXPECT_FALSE(m.object_bounds.has_value());
    EXPECT_EQ(m.origin, (std::array<double, 3>{0, 0, 0}));
    EXPECT_TRUE(m.is_empty());
    EXPECT_EQ(m.in_rtc_frame, 0);
    EXPECT_EQ(m.welded, 0);
    // Ten vertices need 30 floats in each of the position and normal arrays, while the second
    // argument counts indices directly.
    EXPECT_GE(m.positions.capacity(), 30u);
    EXPECT_GE(m.normals.capacity(), 30u);
    EXPECT_GE(m.indices.capacity(), 30u);
}

TEST(MeshAddVertex, RoundsBothToNearestF32) {
    Mesh m;
    // 1e300 lies beyond the f32 range and must arrive as infinity, neither clamped to the largest
    // float nor rejected.
    m.add_vertex({0.1, 1e300, -2.5}, {0.0, 0.0, 1.0});
    EXPECT_EQ(m.positions[0], 0.1f);
    EXPECT_TRUE(std::isinf(m.positions[1]));
    EXPECT_EQ(m.positions[2], -2.5f);
    EXPECT_EQ(m.normals, (std::vector<float>{0, 0, 1}));
}

TEST(MeshMerge, IntoEmptyMeshAdoptsOriginAndCopiesBits) {
    Mesh other = mesh_of({0.1f, -0.0f, 3.3f, 1, 2, 3, 4, 5, 6}, {0, 1, 2});
    other.origin = {1000.5, -20.25, 7};
    // The receiver's origin is (0, 0, 0). Because it has no vertices it takes over the other's
    // origin, so no coordinate is shifted and even -0.0 keeps its bits. Adding 1000.5 to 0.1f
    // instead would have lost low digits. The welded flag falls although the receiver was empty.
    Mesh self;
    self.welded = 1;
    self.merge(other);
    EXPECT_EQ(self.origin, other.origin);
    EXPECT_EQ(bits_of(self.positions), bits_of(other.positions));
    EXPECT_EQ(self.indices, other.indices);
    EXPECT_EQ(self.welded, 0);
}

TEST(MeshMerge, ShiftsByOriginDeltaInF64) {
    Mesh self = mesh_of({0, 0, 0}, {});
    Mesh other = mesh_of({0.1f, 0.2f, 0.3f}, {0, 0, 0});
    other.origin = {1, 0, 0};
    self.merge(other);
    ASSERT_EQ(self.positions.size(), 6u);
    // The shift is the other's origin minus the receiver's, here (1, 0, 0). The sum is formed in
    // f64 and rounded once, on storing; y and z have a shift of 0 and come through unchanged.
    EXPECT_EQ(self.positions[3], static_cast<float>(double(0.1f) + 1.0));
    EXPECT_EQ(self.positions[4], 0.2f);
    EXPECT_EQ(self.positions[5], 0.3f);
}

TEST(MeshMerge, EmptyOtherChangesNothingNotEvenWelded) {
    Mesh self = mesh_of({1, 2, 3}, {0, 0, 0});
    self.welded = 1;
    // What makes a mesh empty here is having no positions. Its indices and frame flag are then
    // ignored too, which the comparison of the whole mesh proves.
    Mesh other;
    other.indices = {0, 1, 2};
    other.in_rtc_frame = 1;
    const Mesh before = self;
    self.merge(other);
    EXPECT_EQ(self, before);
}

// The 8 values hold 8 / 3 = 2 whole vertices, so the appended indices 0, 1, 1 become 2, 3, 3.
// Rounding that count up would make them point one vertex too far. The 6 normal values at the end
// are the other mesh's alone: none are filled in for the receiver's vertices.
TEST(MeshMerge, OffsetsIndicesByWholeVerticesAndOrsRtcFlag) {
    // Receiver holds 2 whole vertices plus a remainder of 2 values.
    Mesh self = mesh_of({0, 0, 0, 1, 1, 1, 9, 9}, {0, 1, 0});
    self.welded = 1;
    Mesh other = mesh_of({5, 5, 5, 6, 6, 6}, {0, 1, 1}, {0, 0, 1, 0, 0, 1});
    other.in_rtc_frame = 1;
    self.merge(other);
    EXPECT_EQ(self.indices, (std::vector<std::uint32_t>{0, 1, 0, 2, 3, 3}));
    EXPECT_EQ(self.welded, 0);
    EXPECT_EQ(self.in_rtc_frame, 1);
    EXPECT_EQ(self.normals.size(), 6u);
}

TEST(MeshMerge, MergingItselfDoublesTheMesh) {
    Mesh m = mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    // Source and destination are the same object. Growing a vector invalidates iterators into it,
    // and its size changes while it is appended to, so merging must not rely on either staying
    // put.
    m.merge(m);
    EXPECT_EQ(m.vertex_count(), 6u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(MeshMerge, ManyMergesIntoOneMeshMoveItsArraysALogarithmicNumberOfTimes) {
    // Merged one triangle at a time, as the parts of an item are gathered: each array may move
    // to new memory only as it doubles (an exact fit per merge would move it every time).
    struct Case {
        const char* name;
        std::array<double, 3> other_origin;
    };
    for (const Case c : {Case{"same origin", {0, 0, 0}}, Case{"shifted origin", {2, 0, 0}}}) {
        Mesh other = mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 0, 1, 0, 0, 1, 0, 0, 1});
        other.origin = c.other_origin;
        Mesh self = mesh_of({0, 0, 0}, {0, 0, 0}, {0, 0, 1});
        // Positions grow from 3 to 18003 values, a factor of about 6000, which takes about 13
        // doublings; the indices need about 11. The limit of 16 leaves little slack, and growth by
        // a factor of 1.5 would already exceed it.
        constexpr int MERGES = 2000;
        int position_moves = 0, index_moves = 0;
        for (int i = 0; i < MERGES; ++i) {
            const float* positions = self.positions.data();
            const std::uint32_t* indices = self.indices.data();
            self.merge(other);
            position_moves += self.positions.data() != positions;
            index_moves += self.indices.data() != indices;
        }
        EXPECT_EQ(self.vertex_count(), 1u + 3u * MERGES) << c.name;
        // The receiver starts with one vertex, so the last of the 6001 vertices has index 6000.
        EXPECT_EQ(self.indices.back(), 3u * MERGES) << c.name;
        EXPECT_LE(position_moves, 16) << c.name;
        EXPECT_LE(index_moves, 16) << c.name;
    }
}

TEST(MeshMerge, TakingTheOtherGivesWhatCopyingGives) {
    Mesh other = mesh_of({0.1f, -0.0f, 3.3f, 1, 2, 3, 4, 5, 6}, {0, 1, 2}, {0, 0, 1, 0, 0, 1});
    other.origin = {1000.5, -20.25, 7};
    other.in_rtc_frame = 1;
    // The flag and the origin are set to values that the merge has to replace, so a move that
    // carries over only the arrays would show up as a difference.
    Mesh welded_empty;
    welded_empty.welded = 1;
    welded_empty.origin = {5, 5, 5};
    struct Case {
        const char* name;
        Mesh receiver;
        Mesh other;
    };
    const std::vector<Case> cases = {
        {"empty receiver", welded_empty, other},
        {"receiver with normals only", mesh_of({}, {}, {0, 1, 0}), other},
        {"receiver with indices only", mesh_of({}, {0, 0, 0}), other},
        {"receiver with vertices", mesh_of({0, 0, 0, 1, 1, 1, 9, 9}, {0, 1, 0}), other},
        {"empty other", mesh_of({1, 2, 3}, {0, 0, 0}), mesh_of({}, {0, 1, 2})},
    };
    for (const Case& c : cases) {
        Mesh copied = c.receiver;
        copied.merge(c.other);
        Mesh taken = c.receiver;
        // A named, non-const copy is needed: c is const, and std::move on c.other would give a
        // const rvalue, which cannot be moved from.
        Mesh given = c.other;
        taken.merge(std::move(given));
        EXPECT_EQ(taken, copied) << c.name;
    }
}

TEST(MeshBounds, Table) {
    struct Case {
        const char* name;
        std::vector<float> positions;
        std::array<float, 3> lo, hi;
    };
    // A mesh with no positions gives a zero box, but one with values and no usable vertex gives an
    // inverted box, lowest above highest. NaN is skipped per component, not per vertex: (1, NaN,
    // 3) and (-1, 2, NaN) still supply x from -1 to 1, y = 2 and z = 3, and the trailing 7 belongs
    // to no vertex.
    const std::vector<Case> cases = {
        {"no positions", {}, {0, 0, 0}, {0, 0, 0}},
        {"only NaN", {NaN, NaN, NaN}, {F32_MAX, F32_MAX, F32_MAX}, {-F32_MAX, -F32_MAX, -F32_MAX}},
        {"remainder only", {1, 2}, {F32_MAX, F32_MAX, F32_MAX}, {-F32_MAX, -F32_MAX, -F32_MAX}},
        {"NaN skipped", {1, NaN, 3, -1, 2, NaN, 7}, {-1, 2, 3}, {1, 2, 3}},
        {"two points", {1, 2, 3, -4, 5, -6}, {-4, 2, -6}, {1, 5, 3}},
    };
    for (const auto& c : cases) {
        const auto [lo, hi] = mesh_of(c.positions, {}).bounds();
        EXPECT_EQ(lo, c.lo) << c.name;
        EXPECT_EQ(hi, c.hi) << c.name;
    }
}

TEST(MeshValidateIndices, Table) {
    struct Case {
        const char* name;
        std::vector<float> positions;
        std::vector<std::uint32_t> indices, expected;
    };
    const std::vector<float> three = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Three vertices allow indices 0 to 2, so 3 is already out of range. One bad index removes its
    // whole triangle, and the remaining triangles keep their order. Two position values make no
    // vertex at all, so nothing survives.
    const std::vector<Case> cases = {
        {"two position values", {1, 2}, {0, 0, 0}, {}},
        {"drops invalid triangle", three, {0, 1, 2, 0, 1, 5, 2, 1, 0}, {0, 1, 2, 2, 1, 0}},
        {"drops trailing remainder", three, {0, 1, 2, 1, 2}, {0, 1, 2}},
        {"index equal to count", three, {0, 1, 3}, {}},
    };
    for (const auto& c : cases) {
        Mesh m = mesh_of(c.positions, c.indices);
        m.validate_indices();
        EXPECT_EQ(m.indices, c.expected) << c.name;
    }
}

// Two triangles, one inside the unit box and one far outside, plus a shared unused vertex.
Mesh two_triangles_one_inside() {
    // Vertices 0 to 2 form the far triangle with normals along x, vertices 3 to 5 the near one
    // with normals along z, so the normals left after clipping also show which vertices were kept.
    return mesh_of({5, 5, 5, 6, 5, 5, 5, 6, 5, 0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 3, 4, 5},
                   {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1});
}

TEST(MeshClip, AllOutsideOrAllInsideLeavesMeshUnchanged) {
    // The first box misses both triangles and the second holds both. Either way the result is 0
    // and nothing is touched, so a box that misses everything does not empty the mesh.
    for (auto [lo, hi] : {std::pair<float, float>{20, 30}, {-10, 10}}) {
        Mesh m = two_triangles_one_inside();
        m.indices.push_back(0); // a trailing remainder survives too
        const Mesh before = m;
        EXPECT_EQ(m.clip_triangles_to_aabb({lo, lo, lo}, {hi, hi, hi}, 0.0f), 0u);
        EXPECT_EQ(m, before);
    }
}

TEST(MeshClip, RemovesOutsideTrianglesAndRenumbersInFirstUseOrder) {
    Mesh m = two_triangles_one_inside();
    // The kept triangle names vertices 5, 3, 4, which become 0, 1, 2 in that order. Vertex 5 at
    // (0, 1, 0) therefore comes first in the positions, and the normals move along with it. The
    // box has no thickness in z, so points exactly on its faces count as inside.
    m.indices = {0, 1, 2, 5, 3, 4};
    EXPECT_EQ(m.clip_triangles_to_aabb({0, 0, 0}, {1, 1, 0}, 0.0f), 1u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(m.positions, (std::vector<float>{0, 1, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(m.normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST(MeshClip, MarginWidensTheBoxAndNaNFails) {
    Mesh m = two_triangles_one_inside();
    // The margin of 0.5 stretches x from [0.5, 1] to [0, 1.5], still well short of the far
    // triangle at x = 5.
    EXPECT_EQ(m.clip_triangles_to_aabb({0.5f, 0, 0}, {1, 1, 0}, 0.5f), 1u);
    Mesh with_nan = two_triangles_one_inside();
    // Value 12 is the x of vertex 4, in the near triangle. The box would otherwise hold
    // everything, so the NaN alone removes that triangle.
    with_nan.positions[12] = NaN;
    EXPECT_EQ(with_nan.clip_triangles_to_aabb({-10, -10, -10}, {10, 10, 10}, 0.0f), 1u);
    EXPECT_EQ(with_nan.vertex_count(), 3u);
}

TEST(MeshClip, EmptiesNormalsOfMismatchedLength) {
    Mesh m = two_triangles_one_inside();
    // Six values cover only two of the six vertices, so the normals cannot be renumbered with the
    // positions and are dropped altogether.
    m.normals.resize(6);
    EXPECT_EQ(m.clip_triangles_to_aabb({0, 0, 0}, {1, 1, 0}, 0.0f), 1u);
    EXPECT_TRUE(m.normals.empty());
    EXPECT_EQ(m.vertex_count(), 3u);
}

// Every edge, by vertex indices, with the number of triangles using it.
std::map<std::pair<std::uint32_t, std::uint32_t>, int> edge_uses(const Mesh& m) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            auto a = m.indices[t + k], b = m.indices[t + (k + 1) % 3];
            // Putting the smaller index first counts both directions of an edge together. Vertices
            // are told apart by index, not position, so two copies of one point would not join
            // their edges.
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    return uses;
}

TEST(MeshSubdivided, VertexAndTriangleCounts) {
    struct Case {
        const char* name;
        Mesh mesh;
        std::size_t levels, vertices, triangles;
    };
    const std::vector<float> quad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // A level adds one vertex per distinct edge and turns each triangle into four. The quad has 5
    // edges, giving 4 + 5 = 9 vertices; a midpoint made separately for each triangle would give
    // 10. For two levels, the 6 vertices and 9 edges of the first give 15.
    const std::vector<Case> cases = {
        {"zero levels", mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}), 0, 3, 1},
        {"one triangle", mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}), 1, 6, 4},
        {"shared edge", mesh_of(quad, {0, 1, 2, 0, 2, 3}), 1, 9, 8},
        {"two levels", mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}), 2, 15, 16},
        {"invalid triangle dropped", mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 9}), 1, 6,
         4},
    };
    for (const auto& c : cases) {
        const Mesh s = c.mesh.subdivided(c.levels);
        EXPECT_EQ(s.vertex_count(), c.vertices) << c.name;
        EXPECT_EQ(s.triangle_count(), c.triangles) << c.name;
    }
}

TEST(MeshSubdivided, OneTriangleSplitsAtMidpointsInOrder) {
    const Mesh s = mesh_of({0, 0, 0, 2, 0, 0, 0, 2, 0}, {0, 1, 2}).subdivided(1);
    EXPECT_EQ(s.positions,
              (std::vector<float>{0, 0, 0, 2, 0, 0, 0, 2, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    // Midpoints are numbered 3, 4, 5 for the edges 0-1, 1-2 and 2-0. The three corner triangles
    // come first, then the middle one, all wound like the parent.
    EXPECT_EQ(s.indices, (std::vector<std::uint32_t>{0, 3, 5, 3, 1, 4, 5, 4, 2, 3, 4, 5}));
}

TEST(MeshSubdivided, KeepsAClosedTetrahedronClosed) {
    const Mesh s = tessik::test::unit_tetrahedron().subdivided(2);
    EXPECT_EQ(s.triangle_count(), 64u);
    // Neighbouring triangles must use the same midpoint index; separate copies would leave edges
    // used only once.
    for (const auto& [edge, uses] : edge_uses(s)) EXPECT_EQ(uses, 2);
}

TEST(MeshSubdivided, MidpointNormalsAverageOrFallBackToFirstEnd) {
    // Opposite normals at the ends of an edge average to zero: the first end's normal is kept.
    Mesh m = mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 0, 1, 0, 0, -1, 1, 0, 0});
    const Mesh s = m.subdivided(1);
    ASSERT_EQ(s.normals.size(), s.positions.size());
    // m_ab (vertex 3): ends 0 and 1 cancel, so vertex 0's normal.
    EXPECT_EQ((std::vector<float>(s.normals.begin() + 9, s.normals.begin() + 12)),
              (std::vector<float>{0, 0, 1}));
    // m_ca (vertex 5): (0,0,1) and (1,0,0) average to the normalised diagonal.
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(s.normals[15], h, 1e-6f);
    EXPECT_NEAR(s.normals[17], h, 1e-6f);
}

TEST(MeshSubdivided, ClearsInstancePlaneTagsAndWeldedEvenWithoutTriangles) {
    Mesh m = mesh_of({1, 2, 3}, {});
    m.instance = tessik::geometry::InstanceBinding{};
    m.plane_tags = std::vector<std::array<double, 4>>{{0, 0, 1, 0}};
    m.welded = 1;
    m.in_rtc_frame = 1;
    m.origin = {5, 6, 7};
    m.placement = tessik::geometry::math::RowMajorMatrix4::identity();
    // Two normal values do not match one vertex, so subdividing discards them.
    m.normals = {1, 0};
    const Mesh s = m.subdivided(1);
    EXPECT_FALSE(s.instance.has_value());
    EXPECT_FALSE(s.plane_tags.has_value());
    EXPECT_EQ(s.welded, 0);
    EXPECT_EQ(s.in_rtc_frame, 1);
    EXPECT_EQ(s.origin, m.origin);
    EXPECT_TRUE(s.placement.has_value());
    EXPECT_TRUE(s.normals.empty());
    // Zero levels is a plain copy: the tags, the instance, the welded flag and even the mismatched
    // normals stay.
    const Mesh copy = m.subdivided(0);
    EXPECT_EQ(copy, m);
}

TEST(MeshDegenerate, TriangleTestAndCleanupDetectorTable) {
    struct Case {
        const char* name;
        std::vector<float> positions;
        std::vector<std::uint32_t> indices;
        bool degenerate, needs_cleanup;
    };
    // The cleanup detector flags whatever the triangle test flags, and two cases more. The flat
    // triangle has edges of about 1, 0.5 and 0.5, a ratio of only 2, so just the detector sees it.
    // Corners at 0 and -0.0 differ in their bits, so the triangle test lets them pass although
    // they coincide in space. A NaN corner is reported by neither.
    const std::vector<Case> cases = {
        {"regular", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false, false},
        {"flat but short ratio", {0, 0, 0, 1, 0, 0, 0.5f, 0.000001f, 0}, {0, 1, 2}, false, true},
        {"edge ratio 1e6", {0, 0, 0, 0.000001f, 0, 0, 0, 1, 0}, {0, 1, 2}, true, true},
        {"bitwise equal corners", {1, 1, 1, 1, 1, 1, 0, 1, 0}, {0, 1, 2}, true, true},
        {"signed zeros are not equal", {0, 0, 0, -0.0f, 0, 0, 0, 1, 0}, {0, 1, 2}, false, true},
        {"NaN corner", {0, 0, 0, NaN, 0, 0, 0, 1, 0}, {0, 1, 2}, false, false},
        {"index out of range", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}, true, true},
        {"all corners coincide in space", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2}, true, true},
    };
    for (const auto& c : cases) {
        const Mesh m = mesh_of(c.positions, c.indices);
        EXPECT_EQ(m.is_degenerate_triangle(c.indices[0], c.indices[1], c.indices[2]), c.degenerate)
            << c.name;
        EXPECT_EQ(m.needs_degenerate_cleanup(), c.needs_cleanup) << c.name;
    }
}

TEST(MeshDegenerate, CleanupDetectorOnIndexListLengths) {
    const std::vector<float> three = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // A leftover index is reason enough for cleanup even when the only whole triangle is regular.
    EXPECT_TRUE(mesh_of(three, {0, 1, 2, 0}).needs_degenerate_cleanup());
    EXPECT_FALSE(mesh_of(three, {}).needs_degenerate_cleanup());
    EXPECT_TRUE(mesh_of({}, {0, 1, 2}).needs_degenerate_cleanup());
}

TEST(MeshDegenerate, DropKeepsOrderAndLeavesVertices) {
    // The second triangle repeats index 0, the fourth names vertex 7 of 4, and the last index is
    // left over; all three go. Unlike clipping, this does not compact the vertices, so the
    // surviving indices need no renumbering.
    Mesh m = mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 0, 0, 3, 1, 3, 2, 0, 1, 7, 2});
    m.drop_degenerate_triangles();
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(m.vertex_count(), 4u);
}

TEST(SubMeshCollection, DropsMeshesWithoutPositions) {
    SubMeshCollection parts;
    Mesh no_positions;
    no_positions.indices = {0, 1, 2};
    parts.add(7, std::move(no_positions));
    parts.add_textured(8, Mesh{}, {0, 0}, TextureAttachment{ImageReference{"a.png"}, 3});
    EXPECT_TRUE(parts.empty());

    // Positions alone decide: a single point without indices is kept, while the earlier mesh with
    // indices but no positions was dropped silently.
    parts.add(7, mesh_of({0, 0, 0}, {}));
    parts.add_textured(8, mesh_of({1, 1, 1}, {}), {0.5f, 0.5f},
                       TextureAttachment{ImageReference{"a.png", false, true}, 3});
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts.sub_meshes[0].geometry_id, 7u);
    EXPECT_FALSE(parts.sub_meshes[0].texture_coords.has_value());
    EXPECT_FALSE(parts.sub_meshes[0].texture.has_value());
    EXPECT_EQ(parts.sub_meshes[1].geometry_id, 8u);
    EXPECT_EQ(*parts.sub_meshes[1].texture_coords, (std::vector<float>{0.5f, 0.5f}));
    ASSERT_TRUE(parts.sub_meshes[1].texture.has_value());
    EXPECT_EQ(parts.sub_meshes[1].texture->texture_id, 3u);
}

TEST(MeshCopy, IsDeep) {
    Mesh a = mesh_of({0, 0, 0}, {0, 0, 0});
    a.plane_tags = std::vector<std::array<double, 4>>{{1, 0, 0, 0}};
    Mesh b = a;
    // One write goes to a plain array and one to the array inside an optional, so sharing of
    // either between the copies would show.
    b.positions[0] = 5;
    (*b.plane_tags)[0][0] = 2;
    EXPECT_EQ(a.positions[0], 0);
    EXPECT_EQ((*a.plane_tags)[0][0], 1);
}

} // namespace
