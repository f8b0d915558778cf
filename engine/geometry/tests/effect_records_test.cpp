// Opening-cut effects and strategy telemetry are held until the work that made them is accepted.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "mesh_fixtures.hpp"
#include "program/execute.hpp"
#include "program/program.hpp"
#include "tessik/geometry/exclusive_cell.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/telemetry_transaction.hpp"

namespace {

using namespace tessik::geometry;
using program::effects::Effect;
using program::effects::EffectSet;
using program::execute::Execution;
using program::execute::FailureCapture;

EffectSet numbered(std::uint32_t n) {
    EffectSet set;
    // Host i sits at position i, so the hosts left in a set also tell which positions survived a
    // cut at a mark.
    for (std::uint32_t i = 0; i < n; ++i) set.push({i, program::effects::VoidConsumedHost{}});
    return set;
}

std::vector<std::uint32_t> hosts_of(const EffectSet& set) {
    std::vector<std::uint32_t> out;
    for (const Effect& e : set.effects()) out.push_back(e.host);
    return out;
}

TEST(EffectRecords, TruncateAndSplitOffAtMarks) {
    struct Case {
        std::size_t mark;
        std::vector<std::uint32_t> kept;
        std::vector<std::uint32_t> split;
    };
    // With three effects, mark 2 keeps hosts 0 and 1 and splits off 2. Mark 3 equals the size and
    // mark 9 lies past the end: both keep everything, and the split part is empty.
    const Case cases[] = {
        {0, {}, {0, 1, 2}}, {2, {0, 1}, {2}}, {3, {0, 1, 2}, {}}, {9, {0, 1, 2}, {}}};
    for (const Case& c : cases) {
        EffectSet set = numbered(3);
        // The set keeps the effects before the mark and the returned set holds the rest, so the
        // two together still contain each effect once. Truncating at the same mark must keep the
        // same front part.
        const EffectSet tail = set.split_off(c.mark);
        EXPECT_EQ(hosts_of(set), c.kept) << c.mark;
        EXPECT_EQ(hosts_of(tail), c.split) << c.mark;
        EffectSet truncated = numbered(3);
        truncated.truncate(c.mark);
        EXPECT_EQ(hosts_of(truncated), c.kept) << c.mark;
    }
}

// One effect of each kind, in tag order: statistics, a failure of host 7, host 8 consumed and a
// cut record of host 9.
void record_one_of_each(Execution& execution) {
    execution.record_rect_fast({1, 1, 0, 0, 0, 0, 0, 0});
    execution.record_host_failures(
        7, {BoolFailure{BoolFailureKind::EmptyOperand, {}, BoolOp::DIFFERENCE}});
    // Hosts 7, 8 and 9 are distinct so that a published outcome can be queried for each kind
    // separately.
    execution.record_void_consumed_host(8);
    execution.record_host_cut_effect(9, 12, 40, 2, std::nullopt);
}

TEST(EffectRecords, TagsFollowThePayload) {
    Execution execution(2);
    record_one_of_each(execution);
    const EffectSet set = execution.take_effects();
    ASSERT_EQ(set.size(), 4u);
    // The index doubles as the expected tag, which holds only while record_one_of_each makes its
    // calls in tag order.
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(set.effects()[i].tag(), i);
    // The statistics record is given no host and reads back as host 0.
    EXPECT_EQ(set.effects()[0].host, 0u);
    const auto& cut = std::get<program::effects::HostCutEffect>(set.effects()[3].payload);
    EXPECT_EQ(cut.triangles_after, 40u);
    EXPECT_EQ(execution.quality(), 2);
}

TEST(EffectRecords, AcceptAppendsAStagedExecutionInOrder) {
    Execution outer(2), staged(2);
    outer.record_void_consumed_host(1);
    staged.record_void_consumed_host(2);
    staged.record_void_consumed_host(3);
    outer.accept(std::move(staged));
    EXPECT_EQ(hosts_of(outer.take_effects()), (std::vector<std::uint32_t>{1, 2, 3}));
    // Reading the moved-from execution is deliberate: accept must leave it without effects, or
    // hosts 2 and 3 could be recorded twice.
    EXPECT_TRUE(staged.take_effects().empty());
}

TEST(EffectRecords, FailureCaptureRecordsOnlyWhatWasCaptured) {
    Execution execution(2);
    BoolFailureList kernel_list;
    { FailureCapture nothing(execution, kernel_list, 5); }
    EXPECT_TRUE(execution.take_effects().empty());
    {
        // The capture does its recording when it goes out of scope, so the inner block has to
        // close before the effects are taken. It also drains the kernel's list, leaving nothing
        // for a later capture to attribute to another host.
        FailureCapture capture(execution, kernel_list, 5);
        // The borrow is a temporary that ends with this statement, so it is no longer held when
        // the capture closes.
        kernel_list.borrow()->push_back({BoolFailureKind::OperandTooLarge, {}, BoolOp::DIFFERENCE});
    }
    EXPECT_TRUE(kernel_list.borrow()->empty());
    const EffectSet set = execution.take_effects();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.effects()[0].tag(), 1u);
    EXPECT_EQ(set.effects()[0].host, 5u);
}

// A cut's outcome holding one effect of each kind and one telemetry event.
program::execute::NumericalOutcome full_outcome() {
    Execution execution(2);
    record_one_of_each(execution);
    // The event recorded inside the lambda is held in the second half of the returned pair and is
    // not counted until it is committed.
    auto [mesh, events] = telemetry_transaction::capture([] {
        telemetry_transaction::record(telemetry_transaction::Event::param_rect_fired());
        return tessik::test::box({0, 0, 0}, {1, 1, 1});
    });
    return {std::move(mesh), execution.take_effects(), std::move(events)};
}

TEST(EffectRecords, OnlyTheFailuresOfAStoppedCutArePublished) {
    namespace resource = tessik::geometry::resource;
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        // A new router each round starts with no statistics or failures. The telemetry counters
        // are shared by the whole process, so they are compared as differences instead.
        router::GeometryRouter router;
        const auto before = telemetry_transaction::counters();
        const auto account = resource::ExecutionAccount::create(resource::Limits::unlimited());
        // Cancelling before the scope opens means the stop is already in force when the outcome is
        // published.
        if (stopped) account.cancel();
        Result<Mesh> published =
            account.source_scope([&] { return full_outcome().publish(router); });
        const auto after = telemetry_transaction::counters();
        EXPECT_EQ(published.has_value(), !stopped);
        if (stopped) {
            EXPECT_TRUE(published.error().is_stop());
        }
        EXPECT_EQ(after.param_fires - before.param_fires, stopped ? 0u : 1u);
        EXPECT_EQ(router.take_rect_fast_stats().fired, stopped ? 0u : 1u);
        EXPECT_EQ(router.host_consumed_by_void(8), !stopped);
        EXPECT_EQ(router.take_host_opening_diagnostics().contains(9), !stopped);
        // Host 7 is expected in both rounds, unlike the statistics, the consumed host, the cut
        // record and the telemetry event, which must vanish when stopped.
        EXPECT_EQ(router.take_current_csg_failures().count(7), 1u) << "failures always";
    }
}

TEST(EffectRecords, SecondBorrowOfACellStopsTheProgram) {
    ExclusiveCell<int> cell(3);
    EXPECT_DEATH(
        {
            auto first = cell.borrow();
            auto second = cell.borrow();
        },
        "already borrowed");
    // The death test runs its statement in a child process, so here the cell is not borrowed and
    // still holds 3.
    EXPECT_EQ(cell.take(), 3);
}

TEST(StrategyTelemetry, CommittedEventsReachTheCountersOnlyAtTheOutermostLevel) {
    namespace tt = telemetry_transaction;
    const tt::Counters start = tt::counters();

    // With no capture open, a recorded event is counted at once.
    tt::record(tt::Event::param_rect_fired());
    EXPECT_EQ(tt::counters().param_fires, start.param_fires + 1);

    auto [value, dropped] = tt::capture([] {
        tt::record(tt::Event::bool2d_fired(4));
        return 11;
    });
    EXPECT_EQ(value, 11);
    EXPECT_EQ(dropped.events().size(), 1u);
    EXPECT_EQ(tt::counters().bool2d_fires, start.bool2d_fires);

    // Innermost committed into the middle one, the middle one dropped: nothing counts.
    auto outer = tt::capture([] {
        // The inner commit hands its event to the enclosing capture, so middle holds one event.
        // Middle then goes out of scope uncommitted, which is why outer ends up empty and the
        // counters stay put.
        auto middle = tt::capture([] {
            auto inner = tt::capture([] {
                tt::record(tt::Event::bool2d_fired(1));
                return 0;
            });
            std::move(inner.second).commit();
            return 0;
        });
        EXPECT_EQ(middle.second.events().size(), 1u);
        return 0;
    });
    EXPECT_TRUE(outer.second.events().empty());
    EXPECT_EQ(tt::counters().bool2d_fires, start.bool2d_fires);

    auto committed = tt::capture([] {
        tt::record(tt::Event::bool2d_fired(3));
        return 0;
    });
    std::move(committed.second).commit();
    EXPECT_EQ(tt::counters().bool2d_fires, start.bool2d_fires + 1);
    // One event raises the two counters differently: bool2d_fired(3) adds one fire and three
    // footprints.
    EXPECT_EQ(tt::counters().bool2d_footprints, start.bool2d_footprints + 3);
}

TEST(ProgramIds, UniqueAcrossThreadsAndNeverZero) {
    std::vector<std::uint64_t> a, b;
    std::thread other([&] {
        for (int i = 0; i < 1000; ++i) b.push_back(program::next_program_id());
    });
    for (int i = 0; i < 1000; ++i) a.push_back(program::next_program_id());
    // Only the other thread writes b, and it is read after this join, so the vector needs no lock.
    other.join();
    std::set<std::uint64_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    // The set drops duplicates, so any id handed out twice would bring the size below 1000 + 1000.
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(all.count(0), 0u);
    // Ids of one thread are consecutive within its block.
    EXPECT_EQ(a[1], a[0] + 1);
}

// Which numbers count depends on the kind: Item ignores both, Cache goes by the first and ignores
// the second, and Styled ignores the first. Different kinds are unequal even when their numbers
// match.
TEST(ProgramIds, PayloadEqualityByKind) {
    using program::Payload;
    using program::RootKind;
    EXPECT_EQ((Payload{RootKind::Item, 1, 2}), (Payload{RootKind::Item, 3, 4}));
    EXPECT_EQ((Payload{RootKind::Cache, 1, 2}), (Payload{RootKind::Cache, 1, 9}));
    EXPECT_NE((Payload{RootKind::Cache, 1, 2}), (Payload{RootKind::Cache, 2, 2}));
    EXPECT_EQ((Payload{RootKind::Styled, 1, 7}), (Payload{RootKind::Styled, 2, 7}));
    EXPECT_NE((Payload{RootKind::Item, 0, 0}), (Payload{RootKind::Cache, 0, 0}));
}

} // namespace
