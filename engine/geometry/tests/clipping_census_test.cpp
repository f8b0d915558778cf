// The operation census (a fixed table of counters, plus the list a component may install on its
// thread) and the closure finding of accepted results, which is recorded beside the failures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "csg/census.hpp"
#include "csg/clipping_processor.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using csg::census::CensusTable;
using csg::census::CsgOpRecord;
using tessik::test::box;
using tessik::test::mesh_of;

std::uint64_t operations(const CensusTable& t, std::uint8_t kind) {
    return t.kinds[kind].operations;
}

class CsgCensus : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::budget::load_values(kernel::budget::ThreadValues{});
        // Every kernel call trips at once: the census is taken before any kernel work.
        kernel::budget::ELEM_CAP = 1;
        kernel::budget::ELEM_COUNT = 1;
    }
    void TearDown() override {
        csg::census::ACTIVE.reset();
        kernel::budget::load_values(kernel::budget::ThreadValues{});
    }
};

TEST_F(CsgCensus, EachOperationIsCountedOnceWithItsOperands) {
    auto list = std::make_shared<csg::census::CensusList>();
    csg::census::ACTIVE = list;
    const CensusTable before = csg::census::snapshot();
    csg::ClippingProcessor p;
    const Mesh a = box({0, 0, 0}, {2, 2, 2});
    const Mesh b = box({1, 1, 1}, {3, 3, 3});
    Mesh two = box({5, 5, 5}, {6, 6, 6});
    tessik::test::add_box(two, {7, 7, 7}, {8, 8, 8});

    (void)p.subtract_single(Mesh{}, b, true); // refused, counted all the same
    (void)p.subtract_single(a, two, true);    // boxes apart
    (void)p.union_pair(a, b);
    const std::vector<Mesh> three = {a, Mesh{}, b, two};
    (void)p.union_meshes(three); // two pairwise unions
    (void)p.intersection_mesh(a, Mesh{});
    (void)p.clip_mesh(two, csg::Plane{{0, 0, 0}, {0, 0, 1}});
    const std::vector<Mesh> cutters = {b, two};
    (void)p.subtract_mesh_many_inner(a, cutters, true); // one chunk: only b overlaps

    const CensusTable after = csg::census::snapshot();
    EXPECT_EQ(operations(after, csg::census::SUBTRACT) - operations(before, csg::census::SUBTRACT),
              3u);
    EXPECT_EQ(operations(after, csg::census::UNION) - operations(before, csg::census::UNION), 3u);
    EXPECT_EQ(operations(after, csg::census::INTERSECTION) -
                  operations(before, csg::census::INTERSECTION),
              1u);
    EXPECT_EQ(operations(after, csg::census::CLIP) - operations(before, csg::census::CLIP), 1u);

    const std::vector<CsgOpRecord> expected = {
        {0, 12, csg::census::SUBTRACT}, {12, 24, csg::census::SUBTRACT},
        {12, 12, csg::census::UNION},   {12, 12, csg::census::UNION},
        {24, 24, csg::census::UNION},   {12, 0, csg::census::INTERSECTION},
        {24, 0, csg::census::CLIP},     {12, 12, csg::census::SUBTRACT},
    };
    EXPECT_EQ(list->records, expected);
}

// The process-wide census keeps counters, not records: a million operations leave its size as it
// was and are all counted.
TEST_F(CsgCensus, AMillionOperationsGrowNothing) {
    const std::size_t slots = csg::census::table_slots();
    const CensusTable before = csg::census::snapshot();
    constexpr std::uint32_t N = 1'000'000;
    for (std::uint32_t i = 0; i < N; ++i)
        csg::census::record_csg_op(static_cast<std::uint8_t>(i % 4), i % 1000, 7);
    const CensusTable after = csg::census::snapshot();
    EXPECT_EQ(csg::census::table_slots(), slots);
    EXPECT_EQ(sizeof(after), sizeof(before));
    std::uint64_t total = 0;
    for (std::uint8_t k = 0; k < 4; ++k) {
        EXPECT_EQ(operations(after, k) - operations(before, k), N / 4) << int(k);
        total += after.kinds[k].first_triangles - before.kinds[k].first_triangles;
        EXPECT_EQ(after.kinds[k].second_triangles - before.kinds[k].second_triangles, 7u * N / 4);
    }
    EXPECT_EQ(total, std::uint64_t{N / 1000} * (999u * 1000u / 2));
}

TEST_F(CsgCensus, SizeClassesByOperandTriangles) {
    EXPECT_EQ(csg::census::size_class(0, 0), 0u);
    EXPECT_EQ(csg::census::size_class(1, 0), 1u);
    EXPECT_EQ(csg::census::size_class(12, 12), 5u);
    EXPECT_EQ(csg::census::size_class(UINT32_MAX, UINT32_MAX), 33u);
    const CensusTable before = csg::census::snapshot();
    csg::census::record_csg_op(csg::census::UNION, 12, 12);
    csg::census::record_csg_op(7, 1, 1); // an unknown kind is not tabled
    const CensusTable after = csg::census::snapshot();
    EXPECT_EQ(after.kinds[1].by_size[5] - before.kinds[1].by_size[5], 1u);
    EXPECT_EQ(after.kinds[3], before.kinds[3]);
}

// A result that fails the closure audit is accepted as it is; the audit's finding goes beside the
// failures, with its text, and no failure is recorded.
TEST(ClosureFinding, RecordedBesideTheFailuresNotAsOne) {
    struct Case {
        const char* name;
        Mesh mesh;
        bool finding;
    };
    Mesh open_box = box({0, 0, 0}, {1, 1, 1});
    open_box.indices.resize(open_box.indices.size() - 3);
    const auto sheet = [](float offset) {
        // (A, B, C) on the front, (A, C, M) and (M, C, B) on the back: M off the line AB.
        return mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, -offset, 0}},
                       {0, 1, 2, 0, 2, 3, 3, 2, 1});
    };
    const Case cases[] = {
        {"closed box", box({0, 0, 0}, {1, 1, 1}), false},
        {"no positions", Mesh{}, false},
        {"open box", open_box, true},
        {"hairline crack", sheet(1.5e-4f), false},
        {"crack of three cells", sheet(3e-4f), true},
        {"no edge", mesh_of({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 1, 2}), true},
    };
    for (const Case& c : cases) {
        csg::ClippingProcessor p;
        p.record_topology_tear(BoolOp::INTERSECTION, c.mesh);
        EXPECT_TRUE(p.failures.borrow()->empty()) << c.name;
        const std::vector<csg::BoolFinding> findings = *p.findings.borrow();
        if (!c.finding) {
            EXPECT_TRUE(findings.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(findings.size(), 1u) << c.name;
        EXPECT_EQ(findings[0].op, BoolOp::INTERSECTION);
        EXPECT_EQ(findings[0].text,
                  "open topology: accepted result passed validate_mesh but failed the "
                  "directed-edge closure audit (#3440 step 1 — informational, non-gating)");
    }
    // The cell follows the unit scale: in millimetres (cells of 0.1) the 3e-4 offset is a hairline.
    csg::ClippingProcessor mm{{}, 1e-6, 0.001};
    mm.record_topology_tear(BoolOp::UNION, sheet(3e-4f));
    EXPECT_TRUE(mm.findings.borrow()->empty());
}

} // namespace
