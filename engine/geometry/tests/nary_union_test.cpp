// The n-ary union's order repair and closedness flag, with the union itself replaced by a
// recording stand-in so that every path is reached on demand, and its closedness reading.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "kernel/mesh_bridge/nary_union.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using kernel::mesh_bridge::nary_union::Closure;
using kernel::mesh_bridge::nary_union::NaryUnion;
namespace nary = kernel::mesh_bridge::nary_union;
using tessik::test::box;

// A mesh of `triangles` index triples (plus `extra` trailing indices) whose first position is its
// tag, so that a result tells which operand order made it.
Mesh tagged(float tag, std::size_t triangles, std::size_t extra = 0) {
    Mesh m;
    m.positions = {tag, 0, 0, 1, 0, 0, 0, 1, 0};
    m.indices.assign(3 * triangles + extra, 0);
    return m;
}

float tag_of(const Mesh& m) {
    return m.positions.empty() ? -1.0f : m.positions[0];
}

// Stands in for one union: records the operand order (as the operands' tags) and tags its result
// with its own number, 1 for the first union; a result counts as closed when its order is listed.
struct Recorder {
    std::vector<std::string> orders;
    std::vector<bool> promotes;
    std::size_t closed_calls = 0;
    // Orders whose result is closed.
    std::vector<std::string> closed_orders;

    nary::detail::Steps steps() {
        return {[this](std::span<const Mesh* const> ms, bool promote) {
                    std::string order;
                    for (const Mesh* m : ms) order += std::to_string(int(tag_of(*m)));
                    orders.push_back(order);
                    promotes.push_back(promote);
                    return tagged(float(orders.size()), 1);
                },
                [this](const Mesh& m) {
                    ++closed_calls;
                    const std::size_t made = std::size_t(tag_of(m));
                    for (const std::string& o : closed_orders)
                        if (made >= 1 && made <= orders.size() && orders[made - 1] == o)
                            return true;
                    return false;
                }};
    }
};

class NaryUnionRepair : public ::testing::Test {
protected:
    void SetUp() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
    void TearDown() override { kernel::budget::load_values(kernel::budget::ThreadValues{}); }
};

TEST_F(NaryUnionRepair, WhenTheRepairApplies) {
    struct Case {
        const char* name;
        std::vector<std::size_t> triangles;
        std::size_t extra;
        bool promote;
        bool repair;
    };
    const Case cases[] = {
        {"two meshes", {10, 10}, 0, true, false},
        {"three without promotion", {10, 10, 10}, 0, false, false},
        {"four meshes", {10, 10, 10, 10}, 0, true, false},
        {"1537 triangles", {513, 512, 512}, 0, true, false},
        {"1536 triangles", {512, 512, 512}, 0, true, true},
        {"trailing indices count for nothing", {512, 512, 512}, 2, true, true},
    };
    for (const Case& c : cases) {
        std::vector<Mesh> meshes;
        for (std::size_t i = 0; i < c.triangles.size(); ++i)
            meshes.push_back(tagged(float(i), c.triangles[i], c.extra));
        Recorder r;
        const NaryUnion u = nary::detail::arrange_with(meshes, c.promote, r.steps());
        EXPECT_EQ(r.orders.size(), c.repair ? 6u : 1u) << c.name;
        EXPECT_EQ(r.closed_calls, c.repair ? 6u : 0u) << c.name;
        EXPECT_EQ(u.closure, c.repair ? Closure::Open : Closure::Unchecked) << c.name;
        // Whatever was tried, the first order's result comes back.
        EXPECT_EQ(tag_of(u.mesh), 1.0f) << c.name;
        EXPECT_EQ(r.promotes.front(), c.promote) << c.name;
    }
}

TEST_F(NaryUnionRepair, OrdersAreTriedInTurnAndTheFirstClosedOneWins) {
    const std::vector<Mesh> meshes = {tagged(0, 4), tagged(1, 4), tagged(2, 4)};
    struct Case {
        std::vector<std::string> closed;
        std::size_t unions;
        float result;
        Closure closure;
    };
    const Case cases[] = {
        {{"012"}, 1, 1.0f, Closure::Closed},
        {{"102", "201"}, 3, 3.0f, Closure::Closed},
        {{"210"}, 6, 6.0f, Closure::Closed},
        {{}, 6, 1.0f, Closure::Open},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.closed_orders = c.closed;
        const NaryUnion u = nary::detail::arrange_with(meshes, true, r.steps());
        ASSERT_EQ(r.orders.size(), c.unions);
        const std::vector<std::string> all = {"012", "021", "102", "120", "201", "210"};
        EXPECT_EQ(r.orders, std::vector<std::string>(all.begin(), all.begin() + c.unions));
        EXPECT_EQ(tag_of(u.mesh), c.result);
        EXPECT_EQ(u.closure, c.closure);
        for (const bool p : r.promotes) EXPECT_TRUE(p);
    }
}

TEST_F(NaryUnionRepair, ATrippedBudgetAttemptsNoUnion) {
    const std::vector<Mesh> meshes = {tagged(0, 4), tagged(1, 4), tagged(2, 4)};
    kernel::budget::ELEM_CAP = 1;
    kernel::budget::ELEM_COUNT = 1;
    Recorder r;
    const NaryUnion u = nary::detail::arrange_with(meshes, true, r.steps());
    EXPECT_TRUE(r.orders.empty());
    EXPECT_TRUE(u.mesh.is_empty());
    EXPECT_EQ(u.closure, Closure::Unchecked);
    // The public entry begins a fresh operation but keeps the element's counters.
    const NaryUnion real = nary::arrange(meshes, true);
    EXPECT_TRUE(real.mesh.is_empty());
}

TEST(NaryUnionClosed, ReadsTheEdgeUsesOfTheConsolidatedMesh) {
    EXPECT_FALSE(nary::survives_consolidation_closed(Mesh{}));
    EXPECT_TRUE(nary::survives_consolidation_closed(box({0, 0, 0}, {1, 1, 1})));
    Mesh open = box({0, 0, 0}, {1, 1, 1});
    open.indices.resize(open.indices.size() - 3);
    EXPECT_FALSE(nary::survives_consolidation_closed(open));
    // Two boxes sharing a face: the shared edges are used twice each way, still balanced.
    Mesh two = box({0, 0, 0}, {1, 1, 1});
    tessik::test::add_box(two, {1, 0, 0}, {2, 1, 1});
    EXPECT_TRUE(nary::survives_consolidation_closed(two));
    // Only degenerate triangles: no edge at all.
    const Mesh flat = tessik::test::mesh_of({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {0, 1, 2});
    EXPECT_FALSE(nary::survives_consolidation_closed(flat));
}

} // namespace
