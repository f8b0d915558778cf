// Execution accounts admit demands within their limits, refuse the first one beyond with a sticky
// stop, and the ambient scope layers find, record and restore stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tessik/core/execution_owner/work.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/resource/resource.hpp"

namespace {

using namespace tessik;
using geometry::resource::Demand;
using geometry::resource::ExecutionAccount;
using geometry::resource::Limits;
using geometry::resource::Pool;
namespace resource = geometry::resource;
using core::Dimension;
using core::ProgramStop;
using core::RefusalReason;
using core::ResourceFailure;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

Demand work(std::uint64_t units) {
    return Demand{units, 0, 0, 0, 0};
}

TEST(ExecutionAccount, WorkCapRefusesTheChargeBeyondItStickily) {
    const auto account = ExecutionAccount::create(Limits().with(Dimension::Work, 100));
    account.source_scope([&] {
        EXPECT_TRUE(resource::charge(work(60)));
        // Reaching the limit exactly is admitted.
        EXPECT_TRUE(resource::charge(work(40)));
        const auto refused = resource::charge(work(1));
        ASSERT_FALSE(refused);
        const ProgramStop expected =
            ProgramStop::refused({Dimension::Work, 1, 0, RefusalReason::Limit});
        EXPECT_EQ(refused.error(), expected);
        EXPECT_EQ(geometry::Error(refused.error()).message(),
                  "resource admission refused: ResourceFailure { dimension: Work, requested: 1, "
                  "remaining: 0, reason: Limit }");
        EXPECT_EQ(account.usage().stop, expected);
        EXPECT_EQ(account.used(Dimension::Work), 100u);

        // Sticky: even an all-zero demand answers the first stop.
        const auto zero = resource::charge(Demand{});
        ASSERT_FALSE(zero);
        EXPECT_EQ(zero.error(), expected);
        EXPECT_TRUE(resource::is_stopped());
        EXPECT_EQ(resource::check_current(), expected);
    });
    // Outside the scope nothing is in force.
    EXPECT_FALSE(resource::is_active());
    EXPECT_FALSE(resource::check_current());
}

TEST(ExecutionAccount, RefusalTable) {
    struct Case {
        const char* name;
        Limits limits;
        Demand before;
        Demand demand;
        ResourceFailure failure;
    };
    const Case cases[] = {
        {"overflow on an unlimited dimension",
         Limits(),
         {0, 10, 0, 0, 0},
         {0, U64_MAX, 0, 0, 0},
         {Dimension::CopyBytes, U64_MAX, U64_MAX - 10, RefusalReason::Overflow}},
        {"limit on output bytes",
         Limits().with(Dimension::OutputBytes, 8),
         {0, 0, 5, 0, 0},
         {1, 1, 4, 0, 0},
         {Dimension::OutputBytes, 4, 3, RefusalReason::Limit}},
        {"first failing dimension wins",
         Limits().with(Dimension::Occurrences, 0).with(Dimension::LiveBytes, 0),
         {},
         {0, 0, 0, 1, 1},
         {Dimension::Occurrences, 1, 0, RefusalReason::Limit}},
        {"used beyond a limit floors remaining at zero",
         Limits().with(Dimension::Work, 3),
         {3, 0, 0, 0, 0},
         {1, 0, 0, 0, 0},
         {Dimension::Work, 1, 0, RefusalReason::Limit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto account = ExecutionAccount::create(c.limits);
        ASSERT_TRUE(account.prepare(c.before));
        const auto before = account.usage().used;
        const auto refused = account.prepare(c.demand);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), ProgramStop::refused(c.failure));
        // Nothing of the refused demand is added, not even the dimensions that passed.
        EXPECT_EQ(account.usage().used, before);
    }
}

TEST(ExecutionAccount, LiveBytesReturnWithTheirReservationAndThePeakStays) {
    const auto account = ExecutionAccount::create(Limits().with(Dimension::LiveBytes, 600));
    auto big = account.prepare(Demand{0, 0, 0, 0, 500});
    ASSERT_TRUE(big);
    {
        auto other = account.prepare(Demand{0, 0, 0, 0, 100});
        ASSERT_TRUE(other);
        EXPECT_EQ(account.used(Dimension::LiveBytes), 600u);
    }
    EXPECT_EQ(account.used(Dimension::LiveBytes), 500u);
    // Moving a reservation moves its live bytes; they are returned once.
    resource::Reservation moved = std::move(*big);
    big->release();
    EXPECT_EQ(account.used(Dimension::LiveBytes), 500u);
    moved.release();
    moved.release();
    EXPECT_EQ(account.used(Dimension::LiveBytes), 0u);
    EXPECT_EQ(account.usage().live_peak, 600u);
    // The other dimensions are cumulative: live bytes within the limit are admitted again.
    EXPECT_TRUE(account.prepare(Demand{0, 0, 0, 0, 600}));
}

TEST(ExecutionAccount, ChargeWithoutScopeOrWithAnEmptyAccountAdmitsAndRecordsNothing) {
    EXPECT_FALSE(resource::ambient_scope_active());
    auto unscoped = resource::charge(work(U64_MAX));
    ASSERT_TRUE(unscoped);
    EXPECT_TRUE(unscoped->account().empty());

    const ExecutionAccount empty;
    empty.source_scope([&] {
        EXPECT_TRUE(resource::is_active());
        EXPECT_TRUE(resource::charge(work(U64_MAX)));
        EXPECT_TRUE(resource::charge(work(U64_MAX)));
        EXPECT_FALSE(resource::check_current());
        EXPECT_FALSE(resource::current_source_context());
    });
    EXPECT_FALSE(resource::is_active());
}

TEST(ExecutionAccount, NestedScopesRestoreTheOuterAccount) {
    const auto outer = ExecutionAccount::create(Limits());
    const auto inner = ExecutionAccount::create(Limits().with(Dimension::Work, 5));
    outer.source_scope([&] {
        ASSERT_TRUE(resource::charge(work(7)));
        inner.source_scope([&] {
            ASSERT_TRUE(resource::charge(work(5)));
            EXPECT_FALSE(resource::charge(work(1)));
        });
        // Back on the outer account, which the inner refusal never reached.
        EXPECT_FALSE(resource::check_current());
        ASSERT_TRUE(resource::charge(work(1)));
    });
    EXPECT_EQ(outer.used(Dimension::Work), 8u);
    EXPECT_EQ(inner.used(Dimension::Work), 5u);
}

TEST(ExecutionAccount, NestedSourcesChargeTheirParents) {
    // A nested source shares the stop chain of the source that encloses it: its refusal stops
    // the parent's work too, and the parent's scope answers that stop.
    core::ExecutionOwner owner;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease);
    auto parent_work = lease->begin_synchronous_work(owner.identity());
    ASSERT_TRUE(parent_work);
    auto capability = parent_work->child_capability();
    auto child_lease = capability.try_lease(owner.identity());
    ASSERT_TRUE(child_lease);
    auto child_work = child_lease->begin_synchronous_work(owner.identity());
    ASSERT_TRUE(child_work);
    auto child_scope = child_work->source_borrow_scope_with_resources(std::nullopt);
    auto parent_scope = parent_work->source_borrow_scope_with_resources(std::nullopt);

    const auto parent = ExecutionAccount::create(Limits());
    const auto child = ExecutionAccount::create(Limits().with(Dimension::Work, 10));
    const core::SourceStopHandle parent_handle(parent_scope.epoch());
    const core::SourceStopHandle child_handle(child_scope.epoch());
    resource::with_source_stop(parent_handle, [&] {
        parent.source_scope([&] {
            ASSERT_TRUE(resource::charge(work(1)));
            resource::with_source_stop(child_handle, [&] {
                child.source_scope([&] {
                    ASSERT_TRUE(resource::charge(work(10)));
                    EXPECT_FALSE(resource::charge(work(1)));
                });
            });
            const auto in_force = resource::check_current();
            ASSERT_TRUE(in_force);
            EXPECT_EQ(*in_force,
                      ProgramStop::refused({Dimension::Work, 1, 0, RefusalReason::Limit}));
            EXPECT_FALSE(resource::charge(work(1)));
        });
    });
    EXPECT_EQ(parent.usage().stop, child.usage().stop);
}

TEST(ExecutionAccount, TerminalScopeKeepsTheFirstStopAndClosesOnce) {
    auto outer = resource::terminal_scope();
    ASSERT_TRUE(outer);
    EXPECT_TRUE(resource::ambient_scope_active());
    EXPECT_FALSE(resource::terminal_scope());
    const ProgramStop first = ProgramStop::cancelled();
    const ProgramStop second = ProgramStop::refused({Dimension::Work, 1, 0, RefusalReason::Limit});
    EXPECT_EQ(resource::stop(first), first);
    EXPECT_EQ(resource::stop(second), first);
    EXPECT_TRUE(resource::is_stopped());
    EXPECT_EQ(resource::check_current(), first);
    outer.reset();
    // Closed for the inner code too, and its stop discarded.
    EXPECT_FALSE(resource::ambient_scope_active());
    EXPECT_FALSE(resource::check_current());
    EXPECT_EQ(resource::stop(second), second);
}

TEST(ExecutionAccount, SourceStopOpensAFreshTerminalAndRestoresTheOuterOne) {
    core::ExecutionOwner owner;
    auto lease = owner.try_lease();
    ASSERT_TRUE(lease);
    auto work_run = lease->begin_synchronous_work(owner.identity());
    ASSERT_TRUE(work_run);
    auto scope = work_run->source_borrow_scope_with_resources(std::nullopt);
    const core::SourceStopHandle handle(scope.epoch());

    auto outer = resource::terminal_scope();
    const ProgramStop outer_stop = ProgramStop::cancelled();
    resource::stop(outer_stop);
    resource::with_source_stop(handle, [&] {
        // A fresh terminal slot, already open: the source's own terminal scope opens nothing.
        EXPECT_FALSE(resource::check_current());
        EXPECT_FALSE(resource::terminal_scope());

        // The calling order of one source: the account back from the context, installed, then
        // checked before each step.
        const auto account = ExecutionAccount::create(Limits().with(Dimension::CopyBytes, 4));
        std::optional<core::execution_owner::SourceResourceContext> context;
        account.source_scope([&] { context = resource::current_source_context(); });
        ASSERT_TRUE(context);
        const auto recovered = resource::account_from_source_context(*context);
        ASSERT_TRUE(recovered);
        recovered->source_scope([&] {
            EXPECT_FALSE(resource::check_current());
            EXPECT_FALSE(resource::charge(Demand{0, 5, 0, 0, 0}));
        });
        // Recorded on the source's chain and in its terminal slot, so it outlives the account
        // scope.
        const ProgramStop refused =
            ProgramStop::refused({Dimension::CopyBytes, 5, 4, RefusalReason::Limit});
        EXPECT_EQ(resource::check_current(), refused);
        EXPECT_FALSE(handle.check_chain());
        EXPECT_EQ(account.usage().stop, refused);
    });
    // The outer terminal slot and its stop are back.
    EXPECT_EQ(resource::check_current(), outer_stop);
}

TEST(ExecutionAccount, CancellationMarkStopsTheNextCheck) {
    const auto account = ExecutionAccount::create(Limits());
    account.source_scope([&] {
        EXPECT_FALSE(resource::check_current());
        account.cancel();
        const auto in_force = resource::check_current();
        ASSERT_TRUE(in_force);
        EXPECT_EQ(geometry::Error(*in_force).message(), "execution cancelled");
        EXPECT_FALSE(resource::charge(Demand{}));
    });
    EXPECT_EQ(account.usage().stop, ProgramStop::cancelled());
}

// The owner's shared flag stops every account made with it, at the next check of each, and only
// once it is set.
TEST(ExecutionAccount, SharedCancelFlagStopsEveryAccountMadeWithIt) {
    const auto flag = std::make_shared<std::atomic<bool>>(false);
    resource::Controls controls;
    controls.cancel_flag = flag;
    const auto first = ExecutionAccount::create(Limits(), controls);
    const auto second = ExecutionAccount::create(Limits().with(Dimension::Work, 10), controls);
    first.source_scope([&] { EXPECT_TRUE(resource::charge(work(5))); });
    flag->store(true);
    for (const ExecutionAccount* account : {&first, &second}) {
        account->source_scope([&] {
            const auto refused = resource::charge(work(1));
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), ProgramStop::cancelled());
        });
        EXPECT_EQ(account->usage().stop, ProgramStop::cancelled());
    }
    EXPECT_EQ(first.used(Dimension::Work), 5u) << "the refused charge adds nothing";
    // Sticky: clearing the flag again does not revive a stopped account.
    flag->store(false);
    first.source_scope([&] { EXPECT_EQ(resource::check_current(), ProgramStop::cancelled()); });
}

// A spent time budget is a refusal of dimension Time with nothing remaining; without a budget, or
// with one too large for the clock, time never stops the account.
TEST(ExecutionAccount, TimeBudgetRefusesOnceSpent) {
    resource::Controls spent;
    spent.time_budget_ms = 0;
    const auto account = ExecutionAccount::create(Limits(), spent);
    account.source_scope([&] {
        const auto in_force = resource::check_current();
        ASSERT_TRUE(in_force);
        const ResourceFailure* failure = in_force->refused_failure();
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->dimension, Dimension::Time);
        EXPECT_EQ(failure->reason, RefusalReason::Limit);
        EXPECT_EQ(failure->remaining, 0u);
        EXPECT_EQ(geometry::Error(*in_force).message().rfind(
                      "resource admission refused: ResourceFailure { dimension: Time, ", 0),
                  0u);
        EXPECT_FALSE(resource::charge(Demand{}));
    });
    EXPECT_TRUE(account.usage().stop);

    const std::optional<std::uint64_t> budgets[] = {std::nullopt, U64_MAX};
    for (const auto& budget : budgets) {
        resource::Controls controls;
        controls.time_budget_ms = budget;
        const auto unbounded = ExecutionAccount::create(Limits(), controls);
        unbounded.source_scope([&] { EXPECT_TRUE(resource::charge(work(1))); });
        EXPECT_FALSE(unbounded.usage().stop);
    }
}

// The checks read the clock every few dozen calls, on whichever threads make them: a budget
// spent while nobody checked is reported within a round or two of checks, and from then on by
// every check on every thread sharing the account.
TEST(ExecutionAccount, SpentTimeIsReportedWithinTwoRoundsOfChecksOnEveryThread) {
    resource::Controls controls;
    controls.time_budget_ms = 400;
    const auto account = ExecutionAccount::create(Limits(), controls);
    // The first check reads the clock, and the next reading is a round of checks away.
    bool early = false;
    account.source_scope([&] { early = resource::check_current().has_value(); });
    if (early) GTEST_SKIP() << "the first check came after the whole budget";
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    std::vector<std::optional<ProgramStop>> first_seen(3);
    std::vector<int> checks_before(3, -1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < first_seen.size(); ++t) {
        threads.emplace_back([&, t] {
            account.source_scope([&] {
                for (int i = 0; i < 200; ++i) {
                    const auto in_force = resource::check_current();
                    if (!in_force) continue;
                    if (!first_seen[t]) {
                        first_seen[t] = in_force;
                        checks_before[t] = i;
                    }
                    EXPECT_EQ(in_force, first_seen[t]);
                }
            });
        });
    }
    for (auto& thread : threads) thread.join();
    const std::optional<ProgramStop> recorded = account.usage().stop;
    ASSERT_TRUE(recorded);
    ASSERT_NE(recorded->refused_failure(), nullptr);
    EXPECT_EQ(recorded->refused_failure()->dimension, Dimension::Time);
    for (std::size_t t = 0; t < first_seen.size(); ++t) {
        EXPECT_EQ(first_seen[t], recorded);
        // The threads share one countdown of 64 checks per clock reading. A thread may pass
        // the checks of one more round while another records what its reading found.
        EXPECT_GE(checks_before[t], 0);
        EXPECT_LT(checks_before[t], 128);
    }
}

// A stop recorded by one thread's charge is what another thread's next check reports, with no
// time budget or cancellation to make that check look.
TEST(ExecutionAccount, AStopRecordedOnOneThreadStopsTheChecksOfAnother) {
    const auto account = ExecutionAccount::create(Limits().with(Dimension::Work, 1));
    std::thread([&] { account.source_scope([&] { EXPECT_FALSE(resource::charge(work(2))); }); })
        .join();
    std::optional<ProgramStop> seen;
    std::thread([&] { account.source_scope([&] { seen = resource::check_current(); }); }).join();
    EXPECT_EQ(seen, ProgramStop::refused({Dimension::Work, 2, 1, RefusalReason::Limit}));
}

struct ForeignAccount final : core::execution_owner::AllocationAccount {
    static constexpr core::execution_owner::AccountTypeTag TYPE_TAG{"foreign"};
    const core::execution_owner::AccountTypeTag& concrete_type() const noexcept override {
        return TYPE_TAG;
    }
};

TEST(ExecutionAccount, SourceContextRoundTripsTheAccountAndRefusesAnythingElse) {
    const auto account = ExecutionAccount::create(Limits());
    std::optional<core::execution_owner::SourceResourceContext> context;
    account.source_scope([&] { context = resource::current_source_context(); });
    ASSERT_TRUE(context);
    const auto back = resource::account_from_source_context(*context);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, account);

    auto terminal = resource::terminal_scope();
    const core::execution_owner::SourceResourceContext foreign{std::make_shared<ForeignAccount>(),
                                                               std::nullopt};
    const auto refused = resource::account_from_source_context(foreign);
    ASSERT_FALSE(refused);
    const ProgramStop coverage =
        ProgramStop::refused({Dimension::Coverage, 0, 0, RefusalReason::UnsupportedCoverage});
    EXPECT_EQ(refused.error(), coverage);
    // Recorded in the open terminal slot.
    EXPECT_EQ(resource::check_current(), coverage);
}

TEST(ExecutionAccount, DetachedRunsWithoutTheCallersLayers) {
    const auto account = ExecutionAccount::create(Limits().with(Dimension::Work, 0));
    auto terminal = resource::terminal_scope();
    account.source_scope([&] {
        EXPECT_FALSE(resource::charge(work(1)));
        resource::detached([&] {
            EXPECT_FALSE(resource::ambient_scope_active());
            EXPECT_TRUE(resource::charge(work(1000)));
            EXPECT_FALSE(resource::is_stopped());
        });
        EXPECT_TRUE(resource::is_active());
        EXPECT_TRUE(resource::is_stopped());
    });
    EXPECT_EQ(account.used(Dimension::Work), 0u);
}

TEST(ExecutionAccount, ThreadsSharingAnAccountAreAdmittedExactlyUpToTheLimit) {
    // Each thread installs the shared account in its own ambient scope; admissions are counted
    // under the account's lock, so exactly the limit is admitted and every later charge refused.
    const auto account = ExecutionAccount::create(Limits().with(Dimension::Work, 3000));
    std::vector<std::uint64_t> admitted(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < admitted.size(); ++t) {
        threads.emplace_back([&, t] {
            account.source_scope([&] {
                for (int i = 0; i < 1000; ++i)
                    if (resource::charge(work(1))) ++admitted[t];
            });
        });
    }
    for (auto& thread : threads) thread.join();
    std::uint64_t total = 0;
    for (std::uint64_t a : admitted) total += a;
    EXPECT_EQ(total, 3000u);
    EXPECT_EQ(account.used(Dimension::Work), 3000u);
    EXPECT_EQ(account.usage().stop,
              ProgramStop::refused({Dimension::Work, 1, 0, RefusalReason::Limit}));
}

TEST(ExecutionAccount, PoolShareReturnsWhenTheLastHandleGoes) {
    auto pool = std::make_shared<Pool>(1000);
    ASSERT_TRUE(pool->take(600));
    EXPECT_FALSE(pool->take(500));
    {
        const auto account = ExecutionAccount::create(Limits(), pool, 600);
        auto reservation = account.prepare(Demand{0, 0, 0, 0, 10});
        ASSERT_TRUE(reservation);
        const ExecutionAccount copy = account;
        EXPECT_EQ(pool->used(), 600u);
    }
    EXPECT_EQ(pool->used(), 0u);
}

} // namespace
