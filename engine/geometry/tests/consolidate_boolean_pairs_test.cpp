// Consolidation of the exact kernel's boolean results over seeded random pairs: a closed input
// comes back closed, wound outward, with its volume.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "boolean_pairs.hpp"
#include "consolidate_fixtures.hpp"
#include "csg/clipping_processor.hpp"
#include "exact_topology.hpp"
#include "face_cross.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/mesh_bridge.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
namespace bx = tessik::test::boolean;

double to_double(const kernel::ExactRational& v) {
    return kernel::nearest_double(v);
}

// Six times the surface area times the largest coordinate magnitude: the bound, in the units of
// six-fold volume, of what re-triangulating its faces within a rounding step can change.
double surface_and_reach(const Mesh& m) {
    double area = 0.0, reach = 0.0;
    for (const float c : m.positions) reach = std::fmax(reach, std::fabs(double(c)));
    for (std::size_t t = 0; t < m.triangle_count(); ++t) {
        const std::array<double, 3> n = tessik::test::face_cross(m, t);
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return 6.0 * area * reach;
}

class ConsolidateBooleanPairs : public ::testing::TestWithParam<std::uint64_t> {
protected:
    void SetUp() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
    void TearDown() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
};

#ifdef __SANITIZE_ADDRESS__
constexpr int PAIRS_PER_SHARD = 3;
#else
constexpr int PAIRS_PER_SHARD = 12;
#endif

TEST_P(ConsolidateBooleanPairs, ClosedResultsStayClosedWithTheirVolume) {
    bx::Pairs pairs(0xc0501da7e + GetParam());
    int closed_inputs = 0;
    for (int i = 0; i < PAIRS_PER_SHARD; ++i) {
        const bx::Pair pair = pairs.next();
        for (const std::uint8_t op : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
            SCOPED_TRACE(testing::Message() << "pair " << i << " op " << int(op));
            const auto result =
                kernel::arrangement::boolean::boolean_with_conformity(pair.a, pair.b, op);
            if (result.refused || result.tris.empty()) continue;
            const Mesh input = kernel::mesh_bridge::tris_to_mesh_impl(result.tris, true);
            if (!exact_topology::strict_closed_mesh(input)) continue;
            ++closed_inputs;
            csg::ClippingProcessor clipper;
            const Mesh out = clipper.consolidate_coplanar_with_unit_scale(Mesh(input), 1.0);
            EXPECT_TRUE(exact_topology::strict_closed_mesh(out));
            const double before = to_double(tessik::test::consolidation::volume6(input));
            const double after = to_double(tessik::test::consolidation::volume6(out));
            EXPECT_GT(after, 0.0);
            // The result keeps the input's f32 vertices, but a face whose f32 corners are not
            // exactly coplanar changes its volume when re-triangulated: by at most its area times
            // the corners' distance from one plane, a rounding step of the largest coordinate.
            EXPECT_NEAR(after, before, 0x1p-22 * surface_and_reach(input));
            EXPECT_LE(out.triangle_count(), input.triangle_count());
        }
    }
    EXPECT_GT(closed_inputs, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, ConsolidateBooleanPairs, ::testing::Range<std::uint64_t>(0, 6));

} // namespace
