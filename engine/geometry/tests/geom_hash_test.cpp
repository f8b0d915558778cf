/*
 * Builds small meshes, feeds them through GeometryHasher and checks its running sums, world box,
 * volume, flags and digest. Many tests go through hashed(), which creates a hasher with zero
 * offset and adds the meshes in turn; the others call create() and add_oriented_mesh() themselves
 * to vary the offset or the verdict. The main property is that two descriptions of one surface
 * give equal hash sums and digests, while the signed volume still follows the winding. The last
 * test pins the mixing functions to exact values.
 */
#include "tessik/geometry/geom_hash.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "mesh_fixtures.hpp"

namespace {

using tessik::geometry::geom_hash::GeometryHasher;

using Verdict = tessik::geometry::mesh_orient::OrientVerdict;

// The verdict of one closed, orientable component.
constexpr Verdict CLOSED = {1, false, true, true};

using tessik::geometry::Mesh;

// A closed box wound counter-clockwise seen from outside.
Mesh box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return tessik::test::box({x0, y0, z0}, {x1, y1, z1});
}

// The same surface with every quad (stored as the triangle pair (a, b, c), (a, c, d)) cut along
// its other diagonal: (b, c, d), (b, d, a).
Mesh other_diagonals(const Mesh& m) {
    // Works on a copy, six indices at a time, so (0, 1, 2, 0, 2, 3) becomes (1, 2, 3, 1, 3, 0).
    // Entry t + 5 is d because the second triangle is (a, c, d). Fewer than six trailing indices
    // stay as they were.
    Mesh out = m;
    for (std::size_t t = 0; t + 5 < m.indices.size(); t += 6) {
        const std::uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2],
                            d = m.indices[t + 5];
        const std::uint32_t split[6] = {b, c, d, b, d, a};
        std::copy(split, split + 6, out.indices.begin() + t);
    }
    return out;
}

// Passes CLOSED for every mesh, whatever its real shape: the verdict is the caller's claim, so
// open or flat test meshes also go in as closed.
GeometryHasher hashed(const std::vector<Mesh>& meshes, double step = 0.001) {
    GeometryHasher h = GeometryHasher::create(step, {0, 0, 0});
    for (const Mesh& s : meshes) h.add_oriented_mesh(s.positions, s.indices, s.origin, CLOSED);
    return h;
}

TEST(GeometryHash, ClosedBoxVolumeBoxAndDigest) {
    const GeometryHasher h = hashed({box(0, 0, 0, 2, 3, 4)});
    EXPECT_EQ(h.triangle_count, 12u);
    EXPECT_EQ(h.meshes, 1u);
    // volume6_sum holds six times the signed volume: 2 * 3 * 4 = 24, hence 144. volume() divides
    // the six out again.
    EXPECT_DOUBLE_EQ(h.volume6_sum, 6 * 24.0);
    ASSERT_TRUE(h.volume().has_value());
    EXPECT_DOUBLE_EQ(*h.volume(), 24.0);
    const auto aabb = h.world_aabb();
    ASSERT_TRUE(aabb.has_value());
    EXPECT_EQ(aabb->first, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(aabb->second, (std::array<double, 3>{2, 3, 4}));
    EXPECT_NE(h.digest(), hashed({box(0, 0, 0, 2, 3, 5)}).digest());
}

// A corner position counts once however many meshes repeat it, whereas planes, triangles and
// volume add up per mesh. volume() is empty for the pair although both verdicts say closed.
TEST(GeometryHash, SameBoxTwiceKeepsVertexSumAndDoublesTheRest) {
    const GeometryHasher once = hashed({box(0, 0, 0, 1, 1, 1)});
    const GeometryHasher twice = hashed({box(0, 0, 0, 1, 1, 1), box(0, 0, 0, 1, 1, 1)});
    EXPECT_EQ(twice.vertex_hash_sum, once.vertex_hash_sum);
    EXPECT_EQ(twice.plane_hash_sum, 2 * once.plane_hash_sum);
    EXPECT_EQ(twice.triangle_count, 2 * once.triangle_count);
    EXPECT_DOUBLE_EQ(twice.volume6_sum, 2 * once.volume6_sum);
    EXPECT_EQ(twice.meshes, 2u);
    EXPECT_FALSE(twice.volume().has_value());
}

TEST(GeometryHash, IndependentOfOrderWindingCornerRotationAndDiagonal) {
    const Mesh base = box(0, 0, 0, 1, 2, 3);
    const GeometryHasher reference = hashed({base});

    struct Case {
        const char* name;
        Mesh soup;
        // Factor on the reference volume: -1 where the winding is flipped, 1 elsewhere.
        double volume_sign;
    };
    std::vector<Case> cases;
    {
        Mesh s = base; // triangles shuffled
        std::vector<std::array<std::uint32_t, 3>> tris;
        for (std::size_t t = 0; t < s.indices.size(); t += 3)
            tris.push_back({s.indices[t], s.indices[t + 1], s.indices[t + 2]});
        // The fixed seed makes the generator's sequence repeatable, so a failure can be
        // reproduced.
        std::mt19937 rng(7);
        std::shuffle(tris.begin(), tris.end(), rng);
        // Without this clear the shuffled triangles would be appended to the old ones and each
        // would count twice.
        s.indices.clear();
        for (auto& t : tris) s.indices.insert(s.indices.end(), t.begin(), t.end());
        cases.push_back({"shuffled", s, 1});
    }
    {
        Mesh s = base; // every triangle reversed
        // Swapping two corners negates each triangle's volume term, yet the digest must stay
        // equal, so it cannot depend on the volume's sign.
        for (std::size_t t = 0; t < s.indices.size(); t += 3)
            std::swap(s.indices[t + 1], s.indices[t + 2]);
        cases.push_back({"reversed", s, -1});
    }
    {
        Mesh s = base; // corners rotated
        // (a, b, c) becomes (b, c, a), which keeps the winding and so the sign of the volume.
        for (std::size_t t = 0; t < s.indices.size(); t += 3)
            std::rotate(s.indices.begin() + t, s.indices.begin() + t + 1,
                        s.indices.begin() + t + 3);
        cases.push_back({"rotated", s, 1});
    }
    {
        const Mesh s = other_diagonals(base);
        // Guards the case itself: if the helper changed nothing, the comparison below would prove
        // nothing.
        EXPECT_NE(s.indices, base.indices);
        cases.push_back({"other diagonals", s, 1});
    }
    {
        Mesh s = base; // unshared copies of every corner (a soup)
        Mesh soup;
        for (std::uint32_t i : s.indices) {
            for (int a = 0; a < 3; ++a) soup.positions.push_back(s.positions[3 * i + a]);
            // The size before the push is the next index, giving 0, 1, 2 and so on, with no corner
            // shared.
            soup.indices.push_back(std::uint32_t(soup.indices.size()));
        }
        cases.push_back({"soup", soup, 1});
    }
    {
        Mesh s = base; // the same world geometry stored against another origin
        // World x is origin plus position, so 1 is stored as -99 against origin 100. These values
        // are exact in float, so both forms quantise alike.
        for (std::size_t i = 0; i < s.positions.size(); i += 3) s.positions[i] -= 100;
        s.origin = {100, 0, 0};
        cases.push_back({"shifted origin", s, 1});
    }
    for (const auto& c : cases) {
        const GeometryHasher h = hashed({c.soup});
        EXPECT_EQ(h.vertex_hash_sum, reference.vertex_hash_sum) << c.name;
        EXPECT_EQ(h.plane_hash_sum, reference.plane_hash_sum) << c.name;
        EXPECT_EQ(h.digest(), reference.digest()) << c.name;
        EXPECT_DOUBLE_EQ(h.volume6_sum, c.volume_sign * reference.volume6_sum) << c.name;
    }
}

// The quad lies in the sloped plane z = y / 2, so unlike a box face its normal is not along an
// axis. All four triangles have the same cross product, (0, -1.5, 3).
TEST(GeometryHash, PlanarQuadSplitEitherWay) {
    Mesh a, b;
    a.positions = b.positions = {0, 0, 0, 3, 0, 0, 3, 1, 0.5f, 0, 1, 0.5f};
    a.indices = {0, 1, 2, 0, 2, 3};
    b.indices = {0, 1, 3, 1, 2, 3};
    const GeometryHasher ha = hashed({a}), hb = hashed({b});
    EXPECT_EQ(ha.vertex_hash_sum, hb.vertex_hash_sum);
    EXPECT_EQ(ha.plane_hash_sum, hb.plane_hash_sum);
}

TEST(GeometryHash, DegenerateAfterQuantisationWidensBoxAndVolumeOnly) {
    Mesh flat;
    // Collinear corners, and a triangle whose corners fall into one quantisation cell.
    flat.positions = {0, 0, 0, 1, 0, 0, 2, 0, 0, 5, 5, 5, 5.0001f, 5, 5, 5, 5.0001f, 5};
    flat.indices = {0, 1, 2, 3, 4, 5};
    // With step 0.01, 5.0001 scales to 500.01 and 5 to 500, so the second triangle collapses to
    // one cell. The first keeps three distinct cells but has no area.
    const GeometryHasher h = hashed({flat}, 0.01);
    EXPECT_EQ(h.vertex_hash_sum, 0u);
    EXPECT_EQ(h.plane_hash_sum, 0u);
    EXPECT_EQ(h.triangle_count, 0u);
    EXPECT_EQ(h.meshes, 1u);
    const auto aabb = h.world_aabb();
    ASSERT_TRUE(aabb.has_value());
    // Exact equality shows that the box takes the unquantised coordinate; a quantised one would be
    // 5.
    EXPECT_EQ(aabb->second[0], 5.0001f);
    // The pivot is the first triangle's corner 0; the second triangle's offset volume enters.
    EXPECT_NE(h.volume6_sum, 0.0);
}

TEST(GeometryHash, CallsWithoutUsableTrianglesChangeNothing) {
    GeometryHasher h = GeometryHasher::create(0.001, {0, 0, 0});
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The three corners have indices 0 to 2, so 3, 4 and 5 are out of range; the next call has too
    // few indices for one triangle. Both verdicts carry false flags, which would show below if
    // they were folded in.
    h.add_oriented_mesh(positions, std::vector<std::uint32_t>{3, 4, 5}, {0, 0, 0},
                        Verdict{2, false, false, false});
    h.add_oriented_mesh(positions, std::vector<std::uint32_t>{0, 1}, {0, 0, 0},
                        Verdict{2, false, false, false});
    EXPECT_EQ(h.meshes, 0u);
    EXPECT_TRUE(h.all_closed && h.all_orientable && h.single_component);
    EXPECT_FALSE(h.world_aabb().has_value());
    EXPECT_EQ(h.digest(), GeometryHasher::create(0.001, {0, 0, 0}).digest());
}

TEST(GeometryHash, VerdictFlagsFoldAndOwnerFlagStays) {
    GeometryHasher h = GeometryHasher::create(0.001, {0, 0, 0});
    h.owner_flag = true;
    const Mesh b = box(0, 0, 0, 1, 1, 1);
    // Two components clear single_component alone; the closed flag is cleared only by the next
    // call's verdict.
    h.add_oriented_mesh(b.positions, b.indices, b.origin, Verdict{2, true, true, true});
    EXPECT_FALSE(h.single_component);
    EXPECT_TRUE(h.all_closed);
    h.add_oriented_mesh(b.positions, b.indices, b.origin, Verdict{1, false, false, true});
    EXPECT_FALSE(h.all_closed);
    EXPECT_TRUE(h.all_orientable);
    EXPECT_TRUE(h.owner_flag);
}

TEST(GeometryHash, StepFloorAndWorldOffset) {
    // Steps below the floor, zero, negative and NaN all end at 0.000001. NaN needs its own case
    // because every ordered comparison with it is false.
    for (double step : {0.000001, 1e-9, 0.0, -1.0, std::nan("")})
        EXPECT_EQ(GeometryHasher::create(step, {0, 0, 0}).quantize_scale, 1.0 / 0.000001) << step;
    EXPECT_EQ(GeometryHasher::create(0.5, {0, 0, 0}).quantize_scale, 2.0);

    // The offset moves the world corners: a box offset by (-100, 0, 0) hashes like the box stored
    // 100 lower.
    GeometryHasher offset = GeometryHasher::create(0.001, {-100, 0, 0});
    const Mesh b = box(100, 0, 0, 101, 1, 1);
    offset.add_oriented_mesh(b.positions, b.indices, b.origin, CLOSED);
    EXPECT_EQ(offset.digest(), hashed({box(0, 0, 0, 1, 1, 1)}).digest());
}

// 3e38 divided by the step is about 3e44, far beyond a 64-bit integer, and converting such a
// value, an infinity or NaN directly would be undefined. The mesh still counts, but there is no
// world box.
TEST(GeometryHash, HugeAndNonFiniteCoordinatesSaturate) {
    Mesh s;
    const float inf = std::numeric_limits<float>::infinity();
    s.positions = {0, 0, 0, 3e38f, 0, 0, 0, -inf, std::nanf("")};
    s.indices = {0, 1, 2};
    const GeometryHasher h = hashed({s}, 0.000001);
    EXPECT_EQ(h.meshes, 1u);
    EXPECT_FALSE(h.world_aabb().has_value());
}

TEST(GeometryHashMix, SplitMixOutputAndChain) {
    using namespace tessik::geometry::geom_hash;
    // SplitMix64 of the state after one step from seed 0: its first output.
    EXPECT_EQ(mix(0x9e3779b97f4a7c15ull), 0xe220a8397b1dcdafull);
    // Zero is a fixed point of mix.
    EXPECT_EQ(mix(0), 0u);
    const std::uint64_t words[2] = {1, 2};
    // Each word costs one xor with a multiple of PHI and one mix, and a last mix closes the chain.
    // The nesting makes the result depend on word order; with no words only the closing mix
    // remains.
    EXPECT_EQ(chain(5, words), mix(mix(mix(5 ^ PHI) ^ (2 * PHI))));
    EXPECT_EQ(chain(5, {}), mix(5));
}

} // namespace
