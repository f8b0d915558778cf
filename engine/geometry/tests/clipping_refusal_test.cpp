// The clipping service screens its operands and refuses what the kernel cannot finish in the way
// its callers already handle: the host is kept, the failure recorded. A budget exhausted before
// the operation starts (the element's cap spent) stands for any budget trip here.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "csg/clipping_processor.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using tessik::test::box;

std::vector<BoolFailure> failures_of(csg::ClippingProcessor& p) {
    return *p.failures.borrow();
}

// Spends the element's whole cap, so that every kernel operation trips at once.
class ClippingRefusal : public ::testing::Test {
protected:
    // exhaust() writes variables outside the fixture object, so default values are loaded before
    // and after each test; otherwise a spent budget would carry over into the next one.
    void SetUp() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
    void TearDown() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
    static void exhaust() {
        // A count already equal to the cap leaves nothing to spend. SetUp does not do this, so a
        // test that wants a refusal calls it itself.
        kernel::budget::ELEM_CAP = 1;
        kernel::budget::ELEM_COUNT = 1;
    }
};

// An outcome that is no rejection fails the null check and then yields GateRejected, a reason no
// test here expects, so the caller's comparison fails too and no null pointer is read.
csg::GroupReject reject_of(const csg::SubtractOutcome& outcome) {
    const auto* rejected = std::get_if<csg::Rejected>(&outcome);
    EXPECT_NE(rejected, nullptr);
    return rejected ? rejected->reason : csg::GroupReject::GateRejected;
}

TEST_F(ClippingRefusal, SingleSubtractionScreensThenRefusesAsBudgetTrip) {
    struct Case {
        const char* name;
        Mesh host;
        Mesh cutter;
        csg::GroupReject reject;
        std::optional<BoolFailureKind> recorded;
    };
    const Case cases[] = {
        {"empty host", Mesh{}, box({0, 0, 0}, {1, 1, 1}), csg::GroupReject::EmptyHost,
         std::nullopt},
        {"empty cutter", box({0, 0, 0}, {1, 1, 1}), Mesh{}, csg::GroupReject::NoOverlap,
         BoolFailureKind::EmptyOperand},
        {"apart", box({0, 0, 0}, {1, 1, 1}), box({5, 0, 0}, {6, 1, 1}), csg::GroupReject::NoOverlap,
         BoolFailureKind::NoBoundsOverlap},
        {"overlapping", box({0, 0, 0}, {2, 2, 2}), box({1, 1, 1}, {3, 3, 3}),
         csg::GroupReject::BudgetTripped, BoolFailureKind::OperandTooLarge},
    };
    // The budget is spent before all four cases, yet only the last reports it: the first three are
    // settled by screening, before the kernel is asked. The "apart" boxes leave a gap of 4 along
    // x; the "overlapping" ones share the cube from 1 to 2.
    exhaust();
    for (const Case& c : cases) {
        csg::ClippingProcessor p;
        EXPECT_EQ(reject_of(p.subtract_single(c.host, c.cutter, true)), c.reject) << c.name;
        const auto list = failures_of(p);
        if (!c.recorded) {
            EXPECT_TRUE(list.empty()) << c.name;
            continue;
        }
        // Ends the test on a mismatch, since list[0] is read next. An empty cutter and boxes apart
        // share the reason NoOverlap; only the recorded kind separates them.
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].reason.kind(), *c.recorded) << c.name;
        EXPECT_EQ(list[0].op, BoolOp::DIFFERENCE);
        EXPECT_FALSE(list[0].attributed_id.has_value());
    }
}

TEST_F(ClippingRefusal, TouchingBoxesCountAsOverlapping) {
    // Faces that meet exactly still overlap; a gap beyond the slack does not.
    EXPECT_TRUE(csg::boxes_overlap(box({0, 0, 0}, {1, 1, 1}), box({1, 0, 0}, {2, 1, 1})));
    EXPECT_FALSE(csg::boxes_overlap(box({0, 0, 0}, {1, 1, 1}), box({1.01f, 0, 0}, {2, 1, 1})));
}

// Screening records nothing; a budget trip is recorded as the single subtraction records it.
TEST_F(ClippingRefusal, GroupSubtractionScreensThenRecordsTheBudgetTrip) {
    exhaust();
    csg::ClippingProcessor p;
    const Mesh host = box({0, 0, 0}, {2, 2, 2});
    const std::vector<Mesh> apart = {box({5, 5, 5}, {6, 6, 6}), Mesh{}};
    // One cutter that meets the host sends the group to the kernel: the first box is 3 away on
    // each axis, the second shares the cube from 1 to 2.
    const std::vector<Mesh> crossing = {box({5, 5, 5}, {6, 6, 6}), box({1, 1, 1}, {3, 3, 3})};
    EXPECT_EQ(reject_of(p.subtract_mesh_many_inner(Mesh{}, crossing, true)),
              csg::GroupReject::EmptyHost);
    EXPECT_EQ(reject_of(p.subtract_mesh_many_inner(host, apart, true)),
              csg::GroupReject::NoOverlap);
    // subtract_single records a kind for an empty cutter and for boxes apart; the group call
    // reports these by the returned reason alone.
    EXPECT_TRUE(failures_of(p).empty());
    EXPECT_EQ(reject_of(p.subtract_mesh_many_inner(host, crossing, true)),
              csg::GroupReject::BudgetTripped);
    ASSERT_EQ(failures_of(p).size(), 1u);
    EXPECT_EQ(failures_of(p)[0].reason.kind(), BoolFailureKind::OperandTooLarge);
    EXPECT_EQ(failures_of(p)[0].op, BoolOp::DIFFERENCE);
}

TEST_F(ClippingRefusal, UnionFallsBackToConcatenation) {
    exhaust();
    csg::ClippingProcessor p;
    const Mesh a = box({0, 0, 0}, {1, 1, 1});
    const Mesh b = box({0.5f, 0, 0}, {2, 1, 1});
    const auto only_b = p.union_pair(Mesh{}, b);
    // The flag says that the mesh is no kernel union, not that something failed: with one side
    // empty the other comes back unchanged.
    EXPECT_TRUE(only_b.fallback);
    EXPECT_EQ(only_b.mesh, b);
    EXPECT_TRUE(failures_of(p).empty());

    const auto both = p.union_pair(a, b);
    EXPECT_TRUE(both.fallback);
    // The boxes overlap for x from 0.5 to 1, but the fallback keeps both whole: 12 + 12 triangles,
    // inner faces included.
    EXPECT_EQ(both.mesh.triangle_count(), 24u);
    ASSERT_EQ(failures_of(p).size(), 1u);
    // A union records its trip under this kind, where subtraction and intersection record
    // OperandTooLarge.
    EXPECT_EQ(failures_of(p)[0].reason.kind(), BoolFailureKind::KernelOutputInvalid);
    EXPECT_EQ(failures_of(p)[0].op, BoolOp::UNION);

    const std::vector<Mesh> list = {Mesh{}, a, Mesh{}};
    // Empty meshes are left out and a single remaining one is returned as it is, whatever the
    // budget.
    EXPECT_EQ(p.union_meshes(list), a);
    EXPECT_EQ(p.union_meshes({}), Mesh{});
}

// An intersection over the budget comes back empty, like the intersection of disjoint solids; the
// recorded failure tells the two apart. An empty operand is no refusal.
TEST_F(ClippingRefusal, IntersectionIsEmptyAndRecordedWhenRefused) {
    exhaust();
    csg::ClippingProcessor p;
    const Mesh a = box({0, 0, 0}, {1, 1, 1});
    EXPECT_TRUE(p.intersection_mesh(a, Mesh{}).is_empty());
    EXPECT_TRUE(failures_of(p).empty());
    // A box met with itself would be the box again, so this empty result comes from the refusal.
    EXPECT_TRUE(p.intersection_mesh(a, a).is_empty());
    ASSERT_EQ(failures_of(p).size(), 1u);
    EXPECT_EQ(failures_of(p)[0].reason.kind(), BoolFailureKind::OperandTooLarge);
    EXPECT_EQ(failures_of(p)[0].op, BoolOp::INTERSECTION);
    EXPECT_TRUE(p.findings.borrow()->empty());
}

TEST_F(ClippingRefusal, FailureQueriesLookFromTheGivenIndex) {
    csg::ClippingProcessor p;
    p.record_failure(BoolFailureKind::OperandTooLarge, BoolOp::DIFFERENCE);
    p.record_failure(BoolFailureKind::EmptyOperand, BoolOp::DIFFERENCE);
    p.record_failure(BoolFailureKind::NonManifoldRejected, BoolOp::UNION);
    // The index is where the search starts: the one OperandTooLarge sits at 0, so a search from 1
    // misses it. A start at the list's length (3) or past it (99) simply finds nothing.
    EXPECT_TRUE(p.has_operand_too_large_since(0));
    EXPECT_FALSE(p.has_operand_too_large_since(1));
    EXPECT_TRUE(p.has_accept_gate_rejection_since(2));
    EXPECT_FALSE(p.has_accept_gate_rejection_since(3));
    EXPECT_FALSE(p.has_operand_too_large_since(99));
}

TEST_F(ClippingRefusal, HalfSpaceClipKeepsWindingAndCutsAtThePlane) {
    csg::ClippingProcessor p;
    const Mesh cube = box({0, 0, 0}, {2, 2, 2});
    struct Case {
        double offset;
        float max_z;
        bool empty;
    };
    // Keeps z <= offset: the normal points down.
    const Case cases[] = {{1.0, 1.0f, false}, {3.0, 2.0f, false}, {-1.0, 0.0f, true}};
    for (const Case& c : cases) {
        // The plane is a point and a normal, and the side the normal points to is kept. At 1 the
        // cube is halved, at 3 the plane lies above it and the top stays at 2, at -1 nothing is
        // left.
        const Mesh clipped = p.clip_mesh(cube, csg::Plane{{0, 0, c.offset}, {0, 0, -1}});
        EXPECT_EQ(clipped.is_empty(), c.empty) << c.offset;
        if (c.empty) continue;
        EXPECT_FLOAT_EQ(clipped.bounds().second[2], c.max_z);
        EXPECT_TRUE(csg::output_passes_audit(clipped));
    }
    EXPECT_TRUE(failures_of(p).empty());
}

TEST_F(ClippingRefusal, ClipSplitsOneTriangleByItsKeptCorners) {
    using Tri = std::array<std::array<double, 3>, 3>;
    const Tri tri = {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}};
    const csg::Plane keep_left{{1, 0, 0}, {-1, 0, 0}};
    // The plane x = 1 cuts the two sides that meet in (2, 0), at (1, 0) and (1, 1). The left part
    // is a quadrilateral, hence two triangles; the right part keeps one corner, hence one.
    const auto pieces = csg::plane_eps::clip_triangle_with_epsilon(tri, keep_left, 1e-9);
    // Two kept corners: two triangles, both counter-clockwise like the input.
    ASSERT_EQ(pieces.size(), 2u);
    for (const Tri& t : pieces) {
        const double area2 =
            (t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]);
        EXPECT_GT(area2, 0.0);
        for (const auto& corner : t) EXPECT_LE(corner[0], 1.0 + 1e-12);
    }
    const csg::Plane keep_right{{1, 0, 0}, {1, 0, 0}};
    EXPECT_EQ(csg::plane_eps::clip_triangle_with_epsilon(tri, keep_right, 1e-9).size(), 1u);
}

TEST_F(ClippingRefusal, DegenerateDifferenceResults) {
    const csg::ClippingProcessor p;
    const Mesh host = box({0, 0, 0}, {10, 10, 10});
    Mesh two_triangles = host;
    two_triangles.indices.resize(6);
    Mesh outside = box({0, 0, 0}, {10, 10, 12});
    // An empty result is accepted, as a cutter may swallow the host. Two triangles cannot enclose
    // a volume, and a result reaching z = 12 has grown past the host's 10, which no subtraction
    // can do.
    EXPECT_FALSE(p.difference_result_looks_degenerate(host, Mesh{}));
    EXPECT_TRUE(p.difference_result_looks_degenerate(host, two_triangles));
    EXPECT_FALSE(p.difference_result_looks_degenerate(host, box({1, 1, 1}, {9, 9, 9})));
    EXPECT_TRUE(p.difference_result_looks_degenerate(host, outside));
}

TEST_F(ClippingRefusal, OutputAuditRejectsNonFiniteAndDanglingIndices) {
    Mesh good = box({0, 0, 0}, {1, 1, 1});
    EXPECT_TRUE(csg::output_passes_audit(good));
    Mesh nan = good;
    nan.positions[4] = std::nanf("");
    EXPECT_FALSE(csg::output_passes_audit(nan));
    Mesh dangling = good;
    // The box has vertices 0 to 7, so 8 is the first index past the end.
    dangling.indices.back() = 8;
    EXPECT_FALSE(csg::output_passes_audit(dangling));
}

} // namespace
