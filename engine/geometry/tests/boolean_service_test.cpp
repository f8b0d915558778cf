// The boolean service end to end on the exact kernel: the abutting merge and the n-ary union on
// soups, and the clipping service's subtractions, unions, intersections and half-space cuts on
// closed meshes, each checked for closure, outward orientation and exact volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <variant>
#include <vector>

#include "clipping_fixtures.hpp"
#include "csg/census.hpp"
#include "csg/clipping_processor.hpp"
#include "exact_topology.hpp"
#include "kernel/abutting.hpp"
#include "kernel/mesh_bridge.hpp"
#include "kernel/mesh_bridge/nary_union.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using kernel::ExactRational;
using kernel::Soup;
using tessik::test::box;
using tessik::test::dbox;
using tessik::test::exact_volume6;

ExactRational six(double v) {
    return ExactRational(v) * ExactRational(6.0);
}

// Whether some triangle lies wholly in the plane `axis` = `value`.
bool has_face_in(const Soup& s, int axis, double value) {
    return std::any_of(s.begin(), s.end(), [&](const kernel::Tri& t) {
        return t[0][axis] == value && t[1][axis] == value && t[2][axis] == value;
    });
}

// The box of a soup, lower corner then upper corner.
std::array<std::array<double, 3>, 2> box_of(const Soup& s) {
    constexpr double BIG = std::numeric_limits<double>::max();
    std::array<std::array<double, 3>, 2> b{{{BIG, BIG, BIG}, {-BIG, -BIG, -BIG}}};
    for (const kernel::Tri& t : s)
        for (const kernel::Point3& p : t)
            for (int k = 0; k < 3; ++k) {
                b[0][k] = std::min(b[0][k], p[k]);
                b[1][k] = std::max(b[1][k], p[k]);
            }
    return b;
}

// The mesh's triangles as a soup of its stored positions.
Soup soup_of(const Mesh& m) {
    return tessik::test::soup_of(m);
}

class BooleanService : public ::testing::Test {
protected:
    void SetUp() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
    void TearDown() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
};

TEST_F(BooleanService, AbuttingCuttersMergeIntoOneBox) {
    const double g = 1e-6;
    struct Case {
        const char* name;
        std::vector<Soup> parts;
        std::array<double, 3> hi;
        std::vector<double> seams;
    };
    const Case cases[] = {
        {"gap of 1e-6",
         {dbox({0, 0, 0}, {1, 1, 1}), dbox({1 + g, 0, 0}, {2 + g, 1, 1})},
         {2 + g, 1, 1},
         {1.0, 1 + g}},
        {"touching", {dbox({0, 0, 0}, {1, 1, 1}), dbox({1, 0, 0}, {2, 1, 1})}, {2, 1, 1}, {1.0}},
        {"three in a row",
         {dbox({0, 0, 0}, {1, 1, 1}), dbox({1 + g, 0, 0}, {2 + g, 1, 1}),
          dbox({2 + 2 * g, 0, 0}, {3 + 2 * g, 1, 1})},
         {3 + 2 * g, 1, 1},
         {1.0, 1 + g, 2 + g, 2 + 2 * g}},
    };
    for (const Case& c : cases) {
        kernel::budget::begin();
        const kernel::budget::CounterSnapshot before = kernel::budget::snapshot_counters();
        const std::vector<Soup> merged = kernel::abutting::merge_abutting_components(c.parts);
        EXPECT_EQ(kernel::budget::snapshot_counters(), before) << c.name;
        ASSERT_EQ(merged.size(), 1u) << c.name;
        const Soup& u = merged[0];
        EXPECT_TRUE(exact_topology::strict_closed(u)) << c.name;
        EXPECT_EQ(box_of(u)[0], (std::array<double, 3>{0, 0, 0})) << c.name;
        EXPECT_EQ(box_of(u)[1], c.hi) << c.name;
        EXPECT_TRUE(exact_volume6(u) == six(c.hi[0])) << c.name;
        for (const double x : c.seams) EXPECT_FALSE(has_face_in(u, 0, x)) << c.name << " " << x;
    }
}

TEST_F(BooleanService, AnOpenCutterKeepsItsGroupApart) {
    Soup open = dbox({1, 0, 0}, {2, 1, 1});
    open.pop_back();
    const std::vector<Soup> input = {dbox({0, 0, 0}, {1, 1, 1}), open};
    EXPECT_EQ(kernel::abutting::merge_abutting_components(input), input);
}

TEST_F(BooleanService, ThreeTouchingBoxesUniteIntoOneClosedBox) {
    const std::vector<Mesh> row = {box({0, 0, 0}, {1, 1, 1}), box({1, 0, 0}, {2, 1, 1}),
                                   box({2, 0, 0}, {3, 1, 1})};
    const kernel::mesh_bridge::nary_union::NaryUnion u =
        kernel::mesh_bridge::nary_union::arrange(row, true);
    ASSERT_FALSE(u.mesh.is_empty());
    EXPECT_EQ(u.closure, kernel::mesh_bridge::nary_union::Closure::Closed);
    EXPECT_TRUE(exact_topology::strict_closed_mesh(u.mesh));
    EXPECT_TRUE(exact_volume6(u.mesh) == six(3.0));
    const Soup s = soup_of(u.mesh);
    EXPECT_FALSE(has_face_in(s, 0, 1.0));
    EXPECT_FALSE(has_face_in(s, 0, 2.0));
    ASSERT_TRUE(u.mesh.plane_tags.has_value());
    EXPECT_EQ(u.mesh.plane_tags->size(), u.mesh.triangle_count());
}

using BoxList = std::vector<std::array<std::array<double, 3>, 2>>;

// The volume of a union of boxes counted cell by cell on the grid of all their coordinates.
double grid_volume(const BoxList& boxes) {
    std::array<std::vector<double>, 3> cuts;
    for (int k = 0; k < 3; ++k) {
        std::set<double> values;
        for (const auto& b : boxes) values.insert({b[0][k], b[1][k]});
        cuts[k].assign(values.begin(), values.end());
    }
    double volume = 0.0;
    for (std::size_t i = 0; i + 1 < cuts[0].size(); ++i)
        for (std::size_t j = 0; j + 1 < cuts[1].size(); ++j)
            for (std::size_t l = 0; l + 1 < cuts[2].size(); ++l) {
                const std::array<double, 3> mid = {(cuts[0][i] + cuts[0][i + 1]) / 2,
                                                   (cuts[1][j] + cuts[1][j + 1]) / 2,
                                                   (cuts[2][l] + cuts[2][l + 1]) / 2};
                const bool covered = std::any_of(boxes.begin(), boxes.end(), [&](const auto& b) {
                    for (int k = 0; k < 3; ++k)
                        if (!(b[0][k] < mid[k] && mid[k] < b[1][k])) return false;
                    return true;
                });
                if (covered)
                    volume += (cuts[0][i + 1] - cuts[0][i]) * (cuts[1][j + 1] - cuts[1][j]) *
                              (cuts[2][l + 1] - cuts[2][l]);
            }
    return volume;
}

void expect_exact_union(const BoxList& boxes, const char* what) {
    std::vector<Mesh> meshes;
    double separate = 0.0;
    for (const auto& b : boxes) {
        meshes.push_back(box({float(b[0][0]), float(b[0][1]), float(b[0][2])},
                             {float(b[1][0]), float(b[1][1]), float(b[1][2])}));
        separate += (b[1][0] - b[0][0]) * (b[1][1] - b[0][1]) * (b[1][2] - b[0][2]);
    }
    const double expected = grid_volume(boxes);
    EXPECT_LT(expected, separate) << what; // they do overlap
    const kernel::mesh_bridge::nary_union::NaryUnion u =
        kernel::mesh_bridge::nary_union::arrange(meshes, true);
    ASSERT_FALSE(u.mesh.is_empty()) << what;
    EXPECT_TRUE(exact_topology::strict_closed_mesh(u.mesh)) << what;
    EXPECT_TRUE(exact_volume6(u.mesh) == six(expected)) << what << " " << expected;
}

// Ten seeded boxes: on a fine grid with every coordinate different per axis (no two faces share
// a plane), and on a half-unit grid where overlapping faces share planes.
TEST_F(BooleanService, TenOverlappingBoxesUniteToTheirExactVolume) {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto next = [&](int n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return int((state >> 33) % std::uint64_t(n));
    };
    std::array<std::set<int>, 3> used;
    const auto fresh = [&](int k, int lo, int span) {
        for (;;) {
            const int v = lo + next(span);
            if (used[k].insert(v).second) return v;
        }
    };
    BoxList distinct, shared;
    while (distinct.size() < 10) {
        std::array<std::array<double, 3>, 2> b{};
        for (int k = 0; k < 3; ++k) {
            const int lo = fresh(k, 0, 48);
            b[0][k] = lo / 16.0;
            b[1][k] = fresh(k, lo + 4, 24) / 16.0;
        }
        distinct.push_back(b);
    }
    state = 0x9e3779b97f4a7c15ull;
    while (shared.size() < 10) {
        std::array<std::array<double, 3>, 2> b{};
        for (int k = 0; k < 3; ++k) {
            const int lo = next(6);
            b[0][k] = 0.5 * lo;
            b[1][k] = 0.5 * (lo + 1 + next(4));
        }
        shared.push_back(b);
    }
    expect_exact_union(distinct, "distinct planes");
    expect_exact_union(shared, "shared planes");
    // Two boxes whose overlap lies on two shared planes of each.
    const BoxList pair = {{{{0, 0, 0}, {2, 2, 2}}}, {{{1, 0, 0}, {3, 2, 2}}}};
    expect_exact_union(pair, "pair");
}

// A prism over a counter-clockwise triangle of the xy plane, from z0 up to z1, wound outward.
Mesh prism(std::array<std::array<float, 2>, 3> t, float z0, float z1) {
    Mesh m;
    for (const float z : {z0, z1})
        for (const auto& p : t) m.positions.insert(m.positions.end(), {p[0], p[1], z});
    m.indices = {0, 2, 1, 3, 4, 5};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t j = (i + 1) % 3;
        m.indices.insert(m.indices.end(), {i, j, j + 3, i, j + 3, i + 3});
    }
    return m;
}

// A result is what the service promises: closed, outward and of the exact expected volume.
void expect_solid(const Mesh& m, double volume, const char* what) {
    EXPECT_TRUE(exact_topology::strict_closed_mesh(m)) << what;
    EXPECT_TRUE(exact_volume6(m) == six(volume)) << what;
    EXPECT_TRUE(csg::output_passes_audit(m)) << what;
}

const Mesh* changed_mesh(const csg::SubtractOutcome& o) {
    const auto* c = std::get_if<csg::Changed>(&o);
    return c ? &c->mesh : nullptr;
}

TEST_F(BooleanService, ClippingServiceResultsAreClosedOutwardAndExact) {
    csg::ClippingProcessor p;
    const Mesh host = box({0, 0, 0}, {4, 4, 4});

    const auto through = p.subtract_single(host, box({1, 1, -1}, {3, 3, 5}), true);
    ASSERT_NE(changed_mesh(through), nullptr);
    expect_solid(*changed_mesh(through), 64 - 16, "through hole");

    const auto blind = p.subtract_single(host, box({1, 1, 3}, {2, 2, 5}), false);
    ASSERT_NE(changed_mesh(blind), nullptr);
    expect_solid(*changed_mesh(blind), 63, "blind hole, not conforming");

    // The half-space x + y >= 4, as the prism the half-space solids cut with.
    const auto half = p.subtract_single(host, prism({{{5, -1}, {9, 9}, {-1, 5}}}, -1, 5), true);
    ASSERT_NE(changed_mesh(half), nullptr);
    expect_solid(*changed_mesh(half), 32, "half-space");

    // Windows in a wall: two pairs abut face to face and one stands alone.
    const Mesh wall = box({0, 0, 0}, {10, 1, 3});
    const std::vector<Mesh> windows = {box({1, -1, 1}, {2, 2, 2}), box({2, -1, 1}, {3, 2, 2}),
                                       box({5, -1, 1}, {6, 2, 2}), box({6, -1, 1}, {7, 2, 2}),
                                       box({8, -1, 1}, {9, 2, 2})};
    const auto many = p.subtract_mesh_many_inner(wall, windows, true);
    ASSERT_NE(changed_mesh(many), nullptr);
    expect_solid(*changed_mesh(many), 30 - 5, "windows");

    const csg::UnionPair u = p.union_pair(box({0, 0, 0}, {2, 2, 2}), box({1, 1, 1}, {3, 3, 3}));
    EXPECT_FALSE(u.fallback);
    expect_solid(u.mesh, 15, "union");
    const std::vector<Mesh> row = {box({0, 0, 0}, {1, 1, 1}), Mesh{}, box({1, 0, 0}, {2, 1, 1}),
                                   box({0.5f, 0.5f, 0.5f}, {3, 1, 1})};
    expect_solid(p.union_meshes(row), 2 + 0.5 * 0.5 * 1, "union of a list");

    expect_solid(p.intersection_mesh(box({0, 0, 0}, {2, 2, 2}), box({1, 1, 1}, {3, 3, 3})), 1,
                 "intersection");
    EXPECT_TRUE(
        p.intersection_mesh(box({0, 0, 0}, {1, 1, 1}), box({2, 2, 2}, {3, 3, 3})).is_empty());

    EXPECT_TRUE(p.failures.borrow()->empty());
    EXPECT_TRUE(p.findings.borrow()->empty());
}

// Seventeen cutters go to the kernel in a chunk of sixteen and a chunk of one, each counted once.
// The last one only touches the wall's face: its chunk removes nothing, and the first chunk's cut
// is the result.
// Cutters that overlap each other go to the kernel together: the faces they have inside one
// another are dropped there, and the result is closed with the volume of the union removed.
TEST_F(BooleanService, OverlappingCuttersAreTakenInOneCall) {
    const Mesh wall = box({0, 0, 0}, {4, 1, 3});
    const std::vector<Mesh> cutters = {box({1, -1, 1}, {2.5f, 2, 2}),
                                       box({2, -1, 0.5f}, {3, 2, 1.5f})};
    auto list = std::make_shared<csg::census::CensusList>();
    csg::census::ACTIVE = list;
    csg::ClippingProcessor p;
    const auto out = p.subtract_mesh_many_inner(wall, cutters, true);
    csg::census::ACTIVE.reset();
    ASSERT_NE(changed_mesh(out), nullptr);
    // 12 - (1.5 + 1 - 0.25): the two openings share a 0.5 x 1 x 0.5 block.
    expect_solid(*changed_mesh(out), 9.75, "two overlapping openings");
    EXPECT_EQ(list->records.size(), 1u);
    EXPECT_TRUE(p.failures.borrow()->empty());
}

TEST_F(BooleanService, AGroupOfSeventeenRunsInTwoChunks) {
    const Mesh wall = box({0, 0, 0}, {35, 1, 3});
    std::vector<Mesh> cutters;
    for (int i = 0; i < 16; ++i)
        cutters.push_back(box({float(2 * i + 1), -1, 1}, {float(2 * i + 2), 2, 2}));
    cutters.push_back(box({33, 1, 1}, {34, 2, 2}));
    auto list = std::make_shared<csg::census::CensusList>();
    csg::census::ACTIVE = list;
    csg::ClippingProcessor p;
    const auto out = p.subtract_mesh_many_inner(wall, cutters, true);
    csg::census::ACTIVE.reset();
    ASSERT_NE(changed_mesh(out), nullptr);
    expect_solid(*changed_mesh(out), 105 - 16, "sixteen windows and a touching box");
    ASSERT_EQ(list->records.size(), 2u);
    EXPECT_EQ(list->records[0], (csg::census::CsgOpRecord{12, 16 * 12, csg::census::SUBTRACT}));
    EXPECT_EQ(list->records[1].second, 12u);
    EXPECT_GT(list->records[1].first, 12u); // the second chunk cuts the first chunk's result
    EXPECT_TRUE(p.failures.borrow()->empty());
}

// Bad operands and a budget of one unit: every refusal is recorded with its reason, and no
// refusal hands back a mesh in place of the host.
TEST_F(BooleanService, RefusalsAreRecordedAndKeepTheHost) {
    Mesh nan_host = box({0, 0, 0}, {4, 4, 4});
    nan_host.positions[1] = std::numeric_limits<float>::quiet_NaN();
    Mesh open_host = box({0, 0, 0}, {4, 4, 4});
    open_host.indices.resize(open_host.indices.size() - 3);
    const Mesh host = box({0, 0, 0}, {4, 4, 4});
    const Mesh cutter = box({1, 1, -1}, {3, 3, 5});
    struct Case {
        const char* name;
        const Mesh* host;
        bool budget_of_one;
        BoolFailureKind kind;
        csg::GroupReject reject;
    };
    const Case cases[] = {
        {"NaN host", &nan_host, false, BoolFailureKind::DegenerateOperand,
         csg::GroupReject::Nonconforming},
        {"open host", &open_host, false, BoolFailureKind::UnsupportedOperand,
         csg::GroupReject::Nonconforming},
        {"budget of one", &host, true, BoolFailureKind::OperandTooLarge,
         csg::GroupReject::BudgetTripped},
    };
    for (const Case& c : cases) {
        kernel::budget::load_values(kernel::budget::ThreadValues{});
        if (c.budget_of_one) kernel::budget::ELEM_CAP = 1;
        csg::ClippingProcessor p;
        const auto single = p.subtract_single(*c.host, cutter, true);
        const auto* rejected = std::get_if<csg::Rejected>(&single);
        ASSERT_NE(rejected, nullptr) << c.name;
        EXPECT_EQ(rejected->reason, c.reject) << c.name;

        const std::vector<Mesh> cutters = {cutter, box({0, 0, 3}, {1, 1, 5})};
        const auto group = p.subtract_mesh_many_inner(*c.host, cutters, true);
        rejected = std::get_if<csg::Rejected>(&group);
        ASSERT_NE(rejected, nullptr) << c.name;
        EXPECT_EQ(rejected->reason, c.reject) << c.name;

        const csg::UnionPair u = p.union_pair(*c.host, cutter);
        EXPECT_TRUE(u.fallback) << c.name;
        EXPECT_EQ(u.mesh.triangle_count(), c.host->triangle_count() + 12) << c.name;

        EXPECT_TRUE(p.intersection_mesh(*c.host, cutter).is_empty()) << c.name;

        const std::vector<BoolFailure> failures = *p.failures.borrow();
        ASSERT_EQ(failures.size(), 4u) << c.name;
        const BoolOp ops[] = {BoolOp::DIFFERENCE, BoolOp::DIFFERENCE, BoolOp::UNION,
                              BoolOp::INTERSECTION};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(failures[i].op, ops[i]) << c.name << " " << i;
            // A union over the budget fails the output audit, as an empty kernel union does.
            const BoolFailureKind want = c.budget_of_one && ops[i] == BoolOp::UNION
                                             ? BoolFailureKind::KernelOutputInvalid
                                             : c.kind;
            EXPECT_EQ(failures[i].reason.kind(), want) << c.name << " " << i;
        }
        if (c.kind == BoolFailureKind::UnsupportedOperand) {
            EXPECT_EQ(failures[0].reason.text(), csg::OPERAND_NOT_CLOSED);
            EXPECT_EQ(failures[1].reason.text(), csg::GROUP_REFUSED);
        }
    }
}

} // namespace
