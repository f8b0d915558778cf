// The condensed diagnostics of a model: counts, reason order, worst hosts and silent no-ops.
#include <gtest/gtest.h>

#include "tessik/geometry/router/diagnostics/report.hpp"

namespace {

using namespace tessik::geometry::router;
using namespace tessik::geometry::router::diagnostics;

// The failure carries no product id, which is the state attribute_unclaimed later fills in.
BoolFailure failure(BoolFailureKind kind) {
    return {kind, std::nullopt, BoolOp::DIFFERENCE};
}

// The triangle counts, box and failure label stay unset, so a host built here is no silent no-op
// until a test records its cut effect.
HostOpeningDiagnostic host(std::uint64_t failures) {
    HostOpeningDiagnostic h;
    h.ifc_type = "IfcWall";
    h.opening_count = 1;
    h.csg_failures = failures;
    return h;
}

TEST(DiagnosticsReport, AnEmptyModelCountsNothing) {
    const GeometryDiagnostics d = aggregate_diagnostics({});
    EXPECT_EQ(d, GeometryDiagnostics{});
    // The version is pinned as a literal, so changing it has to be repeated here.
    EXPECT_EQ(d.schema_version, 5u);
    EXPECT_EQ(d.classification.total, 0u);
}

TEST(DiagnosticsReport, FailuresCountOverEveryEntryButOnlyProductsAreAttributed) {
    const CsgFailureMap failures = {
        {0, {failure(BoolFailureKind::KernelError), failure(BoolFailureKind::EmptyOperand)}},
        {7, {}},
        {9, {BoolFailure{BoolFailureReason::kernel_error("open"), 9u, BoolOp::DIFFERENCE}}}};
    AggregateInput in;
    // The input holds a pointer to the map, so the map must outlive the aggregation; moving the
    // input does not move the failures.
    in.failures = &failures;
    const GeometryDiagnostics d = aggregate_diagnostics(std::move(in));
    // Key 0 brings two failures, key 7 none and key 9 one. Key 0 stands for no product, so its
    // failures count here but not among the products.
    EXPECT_EQ(d.total_csg_failures, 3u);
    // The empty list still names a product with failures.
    EXPECT_EQ(d.products_with_failures, 2u);
    EXPECT_EQ(attribution::count_attributed_products(failures), 2u);
    // The payload text is not part of the counting key.
    const std::vector<ReasonCount> expected = {{"KernelError", 2}, {"EmptyOperand", 1}};
    // The kernel error with a text and the one without share one row, and the larger count is
    // listed first.
    EXPECT_EQ(d.failures_by_reason, expected);
}

// The unattributed entry moves, marked, to the end of the product's list; what the product already
// held (a host record) stays first, and product 0 names nobody.
TEST(DiagnosticsReport, UnclaimedFailuresAreFiledUnderTheProduct) {
    const BoolFailure empty = failure(BoolFailureKind::EmptyOperand);
    const BoolFailure host_cut{BoolFailureKind::NoBoundsOverlap, 5u, BoolOp::DIFFERENCE};
    // The failure is taken by value, so marking it leaves the shared sample unmarked for the other
    // rows.
    const auto marked = [](BoolFailure f, std::uint32_t id) {
        f.attributed_id = id;
        return f;
    };
    struct Case {
        const char* what;
        CsgFailureMap before;
        std::uint32_t product;
        CsgFailureMap after;
    };
    // After a move the entry under key 0 must be gone, even if its list was empty, while an empty
    // list creates no entry for the product. Product 0 is the exception: the map stays exactly as
    // it was.
    const Case cases[] = {
        {"unclaimed only", {{0, {empty, empty}}}, 5, {{5, {marked(empty, 5), marked(empty, 5)}}}},
        {"after the product's own",
         {{0, {empty}}, {5, {host_cut}}},
         5,
         {{5, {host_cut, marked(empty, 5)}}}},
        {"an empty unclaimed entry names nobody", {{0, {}}}, 5, {}},
        {"nothing unclaimed", {{7, {host_cut}}}, 5, {{7, {host_cut}}}},
        {"product 0", {{0, {empty}}}, 0, {{0, {empty}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The function edits the map in place, so each case works on a copy of its constant input.
        CsgFailureMap map = c.before;
        attribution::attribute_unclaimed(map, c.product);
        EXPECT_EQ(map, c.after);
    }
}

TEST(DiagnosticsReport, EqualCountsAreListedInNameOrder) {
    const CsgFailureMap failures = {{3, {failure(BoolFailureKind::KernelError)}},
                                    {0, {failure(BoolFailureKind::EmptyOperand)}}};
    // An unordered map gives no usable order, so equal counts need the name as a second key. IfcA
    // comes before IfcAb because a prefix sorts first, and IfcC leads by its count alone.
    const std::unordered_map<std::string, std::uint64_t> items = {
        {"IfcB", 2}, {"IfcA", 2}, {"IfcC", 5}, {"IfcAb", 2}};
    AggregateInput in;
    in.failures = &failures;
    in.unsupported = &items;
    const GeometryDiagnostics d = aggregate_diagnostics(std::move(in));
    ASSERT_EQ(d.failures_by_reason.size(), 2u);
    // Both reasons occur once, so the name decides and not the product the failure is filed under.
    EXPECT_EQ(d.failures_by_reason[0].reason, "EmptyOperand");
    EXPECT_EQ(d.total_unsupported_items, 11u);
    const std::vector<ReasonCount> rows = {{"IfcC", 5}, {"IfcA", 2}, {"IfcAb", 2}, {"IfcB", 2}};
    EXPECT_EQ(d.unsupported_items_by_type, rows);
}

TEST(DiagnosticsReport, WorstHostsAreCutAtTheLimitInFailureThenIdOrder) {
    HostOpeningMap hosts;
    // Every third id gets 5 failures and the others 1, which makes six hosts with 5 and fourteen
    // with 1.
    for (std::uint32_t id = 1; id <= 20; ++id) hosts[id] = host(id % 3 == 0 ? 5 : 1);
    hosts[100] = host(0); // openings but no failed cut
    AggregateInput in;
    in.hosts = &hosts;
    const GeometryDiagnostics d = aggregate_diagnostics(std::move(in));
    // Host 100 counts here because it has openings, but without a failure it cannot be a worst
    // host.
    EXPECT_EQ(d.hosts_with_openings, 21u);
    // Twenty hosts qualify and 16 are kept: the six with 5 failures, then ten of the fourteen with
    // 1. Sorting has to come before the cut, or hosts with more failures could be lost.
    ASSERT_EQ(d.worst_hosts.size(), 16u);
    const std::vector<std::uint32_t> fives = {3, 6, 9, 12, 15, 18};
    for (std::size_t i = 0; i < fives.size(); ++i) EXPECT_EQ(d.worst_hosts[i].product_id, fives[i]);
    // Within equal failure counts the lower id comes first, so the hosts with one failure start
    // again at 1.
    EXPECT_EQ(d.worst_hosts[6].product_id, 1u);
    EXPECT_EQ(d.worst_hosts[7].product_id, 2u);
    for (const WorstHost& w : d.worst_hosts) {
        EXPECT_NE(w.product_id, 100u);
        // No cut effect recorded: neither a box nor a triangle count.
        EXPECT_FALSE(w.bbox);
        EXPECT_FALSE(w.triangle_count);
    }
}

TEST(DiagnosticsReport, SilentNoOpsAndWorstHostFields) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> before, after;
        std::uint64_t applied, failures, silent;
    };
    // A silent no-op needs all of these together: both triangle counts recorded and equal, at
    // least one opening applied and no failed cut. Each later row breaks one condition and must
    // give 0.
    const Case cases[] = {
        {"unchanged with openings applied", 120, 120, 2, 0, 1},
        {"unchanged but a cut failed", 120, 120, 2, 1, 0},
        {"changed", 120, 150, 2, 0, 0},
        {"nothing applied", 120, 120, 0, 0, 0},
        {"after never recorded", 120, std::nullopt, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOpeningMap hosts;
        HostOpeningDiagnostic h = host(c.failures);
        h.triangles_before = c.before;
        h.triangles_after = c.after;
        h.openings_applied = c.applied;
        h.box = HostBbox{{0, 0, 0}, {1, 2, 3}};
        if (c.failures != 0) h.first_failure_label = "KernelError";
        hosts[4] = h;
        AggregateInput in;
        in.hosts = &hosts;
        const GeometryDiagnostics d = aggregate_diagnostics(std::move(in));
        EXPECT_EQ(d.silent_no_ops, c.silent);
        // Only a host with failures is listed as a worst host, so its fields can be checked in
        // that row alone.
        if (c.failures != 0) {
            ASSERT_EQ(d.worst_hosts.size(), 1u);
            // The count after the cuts is preferred, and the one before them stands in when no
            // later count was recorded.
            EXPECT_EQ(d.worst_hosts[0].triangle_count, c.after ? c.after : c.before);
            EXPECT_EQ(d.worst_hosts[0].first_failure_label, "KernelError");
            EXPECT_EQ(d.worst_hosts[0].bbox, h.box);
        }
    }
}

// Hosts the caller kept as counts join the totals of the hosts it kept whole, and none of them
// is a worst host.
TEST(DiagnosticsReport, CountedHostsJoinTheTotals) {
    HostOpeningMap hosts;
    hosts[1] = host(2);
    HostOpeningDiagnostic silent = host(0);
    silent.triangles_before = silent.triangles_after = 12;
    silent.openings_applied = 1;
    // This checks the fixture itself: if the host stopped being a silent no-op, the sum of 4 below
    // would fail for a misleading reason.
    ASSERT_TRUE(is_silent_no_op(silent));
    hosts[2] = silent;
    AggregateInput in;
    in.hosts = &hosts;
    in.counted_hosts = 5;
    in.counted_silent_no_ops = 3;
    const GeometryDiagnostics d = aggregate_diagnostics(std::move(in));
    // Two hosts in the map and 5 counted ones give 7, and one silent host plus 3 counted ones
    // gives 4. Host 1 has failures and no triangle counts, so it adds nothing to the silent sum.
    EXPECT_EQ(d.hosts_with_openings, 7u);
    EXPECT_EQ(d.silent_no_ops, 4u);
    ASSERT_EQ(d.worst_hosts.size(), 1u);
    EXPECT_EQ(d.worst_hosts[0].product_id, 1u);
}

TEST(DiagnosticsReport, CountersAndRefusalsPassThrough) {
    AggregateInput in;
    in.classification = {3, 1, 2};
    in.rect_fast.fired = 4;
    in.rect_fast.defer_too_many_openings = 1;
    in.oversized_ref_drops = 6;
    // The total differs from the length of the list below, which holds one record, so it has to be
    // carried over and not recounted.
    in.total_budget_refusals = 20;
    in.budget_refusals = {
        BudgetRefusal{"csg", 10, 11, 5, std::nullopt, std::nullopt, std::nullopt}};
    // The input is passed as a copy, unlike in the other tests, because its fields are compared
    // with the result afterwards.
    const GeometryDiagnostics d = aggregate_diagnostics(in);
    // The fourth number is the total, 3 + 1 + 2, which the input does not set.
    EXPECT_EQ(d.classification, (ClassificationSummary{3, 1, 2, 6}));
    EXPECT_EQ(d.rect_fast, in.rect_fast);
    EXPECT_EQ(d.oversized_ref_drops, 6u);
    EXPECT_EQ(d.total_budget_refusals, 20u);
    EXPECT_EQ(d.budget_refusals, in.budget_refusals);
}

} // namespace
