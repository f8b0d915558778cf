/*
 * Checks the work budget: counters and caps held per thread for an operation and for the element
 * inside it, plus a separate count of incidence work. Work is added by charge, tick and spend, and
 * tripped reports when a cap or limit has been hit. Scopes swap the element's values in and put
 * the earlier ones back on exit, while process-wide peaks keep the largest counts published. As
 * the peaks outlast a test, tests that check them choose counts above the current peaks.
 */
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/kernel/budget/state.hpp"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace budget = tessik::geometry::kernel::budget;
namespace incidence_work = tessik::geometry::kernel::budget::incidence_work;
using budget::ThreadValues;
using budget::UNLIMITED;
using budget::state::ElementState;
using budget::state::PollScope;

constexpr std::uint64_t INCIDENCE_LIMIT = std::uint64_t{1} << 20;

// Every test starts from the values of a fresh thread and leaves them behind.
class Budget : public ::testing::Test {
protected:
    // Tests in one process normally share a thread, so counts and caps left by one would reach the
    // next. Loading values does not reset PEAK or ELEM_PEAK.
    void SetUp() override { budget::load_values(ThreadValues{}); }
    void TearDown() override { budget::load_values(ThreadValues{}); }
};

// Distinct values in every field, so that a value restored to the wrong field shows.
ThreadValues marked() {
    // In order: operation count and cap, element count and cap, incidence work of the operation
    // and of the element, the incidence limit, and whether element accounting is active. The
    // counts lie below their caps, so these values are not tripped.
    return ThreadValues{11, 1000, 22, 2000, 33, 44, INCIDENCE_LIMIT, false};
}

TEST(BudgetCaps, ParsesCapTexts) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // Only digits with at most one leading plus are accepted; an unset, malformed or overflowing
    // text gives no value instead of a clamped one. Both overflowing texts have 20 digits, as
    // UINT64_MAX does, so counting digits would not be enough to refuse them.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"0", 0},
        {"250", 250},
        {"+250", 250},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt}, // over u64::MAX
        {"99999999999999999999", std::nullopt},
        {"-5", std::nullopt},
        {"-0", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(budget::parse_cap_text(c.text), c.value) << (c.text ? c.text : "(unset)");
}

TEST(BudgetCaps, EffectiveCapsFromEnvironmentValues) {
    using Opt = std::optional<std::uint64_t>;
    struct Case {
        Opt op_env, element_env;
        std::uint64_t op_cap, element_cap;
    };
    // An unset variable selects the default, whereas 0 lifts the cap. The translation matters
    // because a stored cap of 0 would trip at once, since a count of 0 already reaches it.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 500000, 100000},
        {0, std::nullopt, UNLIMITED, UNLIMITED},
        {0, 5, UNLIMITED, UNLIMITED}, // unlimited operations: the element cap is ignored
        {250, std::nullopt, 250, 100000},
        {250, 0, 250, UNLIMITED},
        {std::nullopt, 0, 500000, UNLIMITED},
        {std::nullopt, 40, 500000, 40},
        {UINT64_MAX, 1, UNLIMITED, UNLIMITED}, // u64::MAX itself stands for unlimited
    };
    for (const auto& c : cases) {
        EXPECT_EQ(budget::effective_operation_cap(c.op_env), c.op_cap);
        EXPECT_EQ(budget::effective_element_cap(c.op_env, c.element_env), c.element_cap);
    }
}

TEST_F(Budget, EnvironmentIsReadOncePerProcess) {
    // These reads must come before setenv, as they fix the values for the process. The new text is
    // 77, or 78 if the value is already 77, so a second read of the environment would show as a
    // difference.
    const auto op = budget::env_cap();
    const auto element = budget::env_element_cap();
    ASSERT_EQ(::setenv("TESSIK_CSG_BUDGET", op == 77u ? "78" : "77", 1), 0);
    ASSERT_EQ(::setenv("TESSIK_CSG_ELEMENT_BUDGET", element == 77u ? "78" : "77", 1), 0);
    EXPECT_EQ(budget::env_cap(), op);
    EXPECT_EQ(budget::env_element_cap(), element);
    EXPECT_EQ(budget::operation_cap(), budget::effective_operation_cap(op));
    EXPECT_EQ(budget::element_cap(), budget::effective_element_cap(op, element));
}

TEST_F(Budget, FreshThreadHasUnlimitedCapsAndInactiveElement) {
    // The optional stays empty if the thread never stores a result, and the join makes it safe to
    // read here.
    std::optional<ThreadValues> seen;
    std::thread([&] { seen = budget::current_values(); }).join();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, (ThreadValues{0, UNLIMITED, 0, UNLIMITED, 0, 0, INCIDENCE_LIMIT, false}));
    EXPECT_FALSE(budget::tripped());
}

TEST_F(Budget, ChargeStopsAtTheOperationCap) {
    budget::OP_CAP = 3;
    EXPECT_TRUE(budget::charge());
    EXPECT_TRUE(budget::charge());
    // The unit that reaches the cap is counted and yet reported as a failure, so a cap of 3 gives
    // two successful charges. Later calls fail without counting.
    EXPECT_FALSE(budget::charge()); // COUNT reached the cap
    EXPECT_EQ(budget::COUNT, 3u);
    EXPECT_EQ(budget::ELEM_COUNT, 3u);
    EXPECT_TRUE(budget::tripped());
    EXPECT_FALSE(budget::charge()); // changes nothing
    EXPECT_EQ(budget::COUNT, 3u);
    EXPECT_EQ(budget::ELEM_COUNT, 3u);
}

TEST_F(Budget, EachCapAndLimitTripsTheBudget) {
    struct Case {
        const char* what;
        ThreadValues values;
        bool tripped;
    };
    // Counts trip on reaching their cap, incidence work only on exceeding its limit. The element's
    // incidence limit is 2^23 and has effect only while the last field is true.
    const Case cases[] = {
        {"count below cap", {4, 5, 0, UNLIMITED, 0, 0, INCIDENCE_LIMIT, false}, false},
        {"count at cap", {5, 5, 0, UNLIMITED, 0, 0, INCIDENCE_LIMIT, false}, true},
        {"element count at cap", {0, UNLIMITED, 9, 9, 0, 0, INCIDENCE_LIMIT, false}, true},
        {"zero cap", {0, 0, 0, UNLIMITED, 0, 0, INCIDENCE_LIMIT, false}, true},
        {"incidence at limit",
         {0, UNLIMITED, 0, UNLIMITED, INCIDENCE_LIMIT, 0, INCIDENCE_LIMIT, false},
         false},
        {"incidence above limit",
         {0, UNLIMITED, 0, UNLIMITED, INCIDENCE_LIMIT + 1, 0, INCIDENCE_LIMIT, false},
         true},
        {"element incidence above, inactive",
         {0, UNLIMITED, 0, UNLIMITED, 0, (1u << 23) + 1, INCIDENCE_LIMIT, false},
         false},
        {"element incidence at limit, active",
         {0, UNLIMITED, 0, UNLIMITED, 0, 1u << 23, INCIDENCE_LIMIT, true},
         false},
        {"element incidence above, active",
         {0, UNLIMITED, 0, UNLIMITED, 0, (1u << 23) + 1, INCIDENCE_LIMIT, true},
         true},
    };
    for (const auto& c : cases) {
        budget::load_values(c.values);
        EXPECT_EQ(budget::tripped(), c.tripped) << c.what;
        const ThreadValues before = budget::current_values();
        const bool charged = budget::charge();
        if (c.tripped) {
            EXPECT_FALSE(charged) << c.what;
            EXPECT_EQ(budget::current_values(), before) << c.what;
        } else {
            // Only the count is checked, not the result: with 4 of 5 used the budget is not yet
            // tripped, but this charge reaches the cap and returns false.
            EXPECT_EQ(budget::COUNT, before.count + 1) << c.what;
        }
    }
}

TEST_F(Budget, TickCountsUnconditionallyAndSaturates) {
    budget::OP_CAP = 1;
    budget::COUNT = 5; // already tripped: tick still counts
    budget::tick();
    EXPECT_EQ(budget::COUNT, 6u);
    EXPECT_EQ(budget::ELEM_COUNT, 1u);
    budget::COUNT = UINT64_MAX;
    // One counter starts at the maximum and the other one below it, so the two ticks cover both
    // reaching the maximum and staying there. Wrapping to 0 would make an exhausted budget look
    // unused.
    budget::ELEM_COUNT = UINT64_MAX - 1;
    budget::tick();
    budget::tick();
    EXPECT_EQ(budget::COUNT, UINT64_MAX);
    EXPECT_EQ(budget::ELEM_COUNT, UINT64_MAX);
    // UNLIMITED is UINT64_MAX itself, so a saturated count still reaches it.
    budget::OP_CAP = UNLIMITED;
    EXPECT_TRUE(budget::tripped()); // a saturated counter stays tripped
}

TEST_F(Budget, IncidenceSpendTripsOnlyAboveItsLimits) {
    // spend returns true once the work is over a limit, the opposite sense of charge. The spend
    // that crosses the limit is recorded, and later ones add nothing.
    incidence_work::OP = INCIDENCE_LIMIT - 1;
    EXPECT_FALSE(incidence_work::spend(1)); // equal to the limit: not tripped
    EXPECT_EQ(incidence_work::OP, INCIDENCE_LIMIT);
    EXPECT_FALSE(incidence_work::tripped());
    EXPECT_TRUE(incidence_work::spend(1));
    EXPECT_EQ(incidence_work::OP, INCIDENCE_LIMIT + 1);
    EXPECT_TRUE(incidence_work::spend(5)); // over: no change
    EXPECT_EQ(incidence_work::OP, INCIDENCE_LIMIT + 1);
    EXPECT_TRUE(budget::tripped());

    // The element counter runs only while element accounting is active.
    budget::load_values(ThreadValues{});
    EXPECT_FALSE(incidence_work::spend(10));
    EXPECT_EQ(incidence_work::ELEMENT, 0u);
    incidence_work::ACTIVE = true;
    incidence_work::OP = 0;
    // Three units bring the element exactly to its limit, which is allowed, and the fourth goes
    // over. The fifth is dropped from both counters, so the operation stays at 4.
    incidence_work::ELEMENT = incidence_work::ELEMENT_LIMIT - 3;
    EXPECT_FALSE(incidence_work::spend(3));
    EXPECT_EQ(incidence_work::OP, 3u);
    EXPECT_TRUE(incidence_work::spend(1));
    EXPECT_EQ(incidence_work::ELEMENT, incidence_work::ELEMENT_LIMIT + 1);
    EXPECT_TRUE(incidence_work::spend(1));
    EXPECT_EQ(incidence_work::OP, 4u);

    // Additions saturate.
    budget::load_values(ThreadValues{});
    incidence_work::LIMIT = UINT64_MAX; // only to reach saturation without tripping first
    incidence_work::OP = UINT64_MAX - 1;
    // The sum stops at UINT64_MAX, which equals the limit and does not exceed it, so this is not a
    // trip.
    EXPECT_FALSE(incidence_work::spend(10));
    EXPECT_EQ(incidence_work::OP, UINT64_MAX);
}

TEST_F(Budget, BeginResetsTheOperationOnly) {
    // The count starts above the current peak so that its publication by begin can be seen. It is
    // also far over its cap of 7, so begin has to clear a tripped operation.
    budget::load_values(
        ThreadValues{budget::PEAK.load() + 5, 7, 6, 90, 123, 45, INCIDENCE_LIMIT, true});
    const std::uint64_t published = budget::COUNT;
    budget::begin();
    EXPECT_EQ(budget::PEAK.load(), published);
    // The operation's count, cap and incidence work start anew, while the element's values and the
    // active flag carry on, since one element may span several operations.
    EXPECT_EQ(budget::current_values(),
              (ThreadValues{0, budget::operation_cap(), 6, 90, 0, 45, INCIDENCE_LIMIT, true}));
}

TEST_F(Budget, ElementScopeStartsAnElementAndRestoresEverything) {
    const ThreadValues outer = marked();
    budget::load_values(outer);
    {
        // The scope must have a name: an unnamed temporary would end at once and restore the
        // values before any work was done.
        const auto scope = budget::enter_element();
        EXPECT_EQ(budget::current_values(),
                  (ThreadValues{11, 1000, 0, budget::element_cap(), 33, 0, INCIDENCE_LIMIT, true}));
        for (int i = 0; i < 4; ++i) budget::tick();
        incidence_work::spend(8);
        {
            // The inner scope starts its element count at 0, while the operation count goes on
            // from 15 to 16.
            const auto inner = budget::enter_element(); // scopes nest
            budget::tick();
            EXPECT_EQ(budget::ELEM_COUNT, 1u);
            EXPECT_EQ(budget::COUNT, 16u);
        }
        // Leaving the inner scope also takes back its tick from the operation count, so 15 is 11
        // plus the four outer ticks. The incidence work is 33 + 8 for the operation and 8 for the
        // element.
        EXPECT_EQ(budget::current_values(),
                  (ThreadValues{15, 1000, 4, budget::element_cap(), 41, 8, INCIDENCE_LIMIT, true}));
    }
    EXPECT_EQ(budget::current_values(), outer);
}

TEST_F(Budget, ElementScopePublishesPeaks) {
    const std::uint64_t base = std::max(budget::PEAK.load(), budget::ELEM_PEAK.load()) + 100;
    budget::COUNT = base;
    budget::ELEM_COUNT = base + 1;
    {
        const auto scope = budget::enter_element();
        EXPECT_EQ(budget::ELEM_PEAK.load(), base + 1); // the element count it replaced
        // These values are overwritten when the scope restores the thread, so the peaks expected
        // below can hold only if publication comes before restoration.
        budget::COUNT = base + 3;
        budget::ELEM_COUNT = base + 2;
    }
    EXPECT_EQ(budget::PEAK.load(), base + 3);
    EXPECT_EQ(budget::ELEM_PEAK.load(), base + 2);
    budget::publish_peak(budget::PEAK, 1); // never lowers
    EXPECT_EQ(budget::PEAK.load(), base + 3);
}

TEST_F(Budget, SnapshotRestoresCountersButNotCaps) {
    budget::load_values(ThreadValues{11, 1000, 22, 2000, 33, 44, INCIDENCE_LIMIT, true});
    const auto snapshot = budget::snapshot_counters();
    EXPECT_EQ(snapshot, (budget::CounterSnapshot{11, 22, 33, 44, INCIDENCE_LIMIT, true}));
    budget::begin();
    for (int i = 0; i < 9; ++i) budget::tick();
    incidence_work::spend(2);
    // Caps changed after the snapshot must survive the restore. The counters return to 11 and 22,
    // above the caps of 5 and 6, while the incidence limit and active flag come from the snapshot.
    budget::OP_CAP = 5;
    budget::ELEM_CAP = 6;
    incidence_work::ACTIVE = false;
    budget::restore_counters(snapshot);
    EXPECT_EQ(budget::current_values(),
              (ThreadValues{11, 5, 22, 6, 33, 44, INCIDENCE_LIMIT, true}));
}

TEST_F(Budget, NewElementStateLeavesTheThreadAsItWas) {
    budget::load_values(marked());
    // ELEM_PEAK is process-wide: an element count above every earlier peak shows the publish.
    budget::ELEM_COUNT = budget::ELEM_PEAK.load() + 7;
    const ThreadValues before = budget::current_values();
    const ElementState state;
    EXPECT_EQ(budget::ELEM_PEAK.load(), before.elem_count);
    EXPECT_EQ(budget::current_values(), before);
    // The new state keeps the thread's operation values and starts an element of its own: count
    // and incidence at 0, the element cap set and accounting active. The cast limits the
    // comparison to the ThreadValues part.
    EXPECT_EQ(static_cast<const ThreadValues&>(state),
              (ThreadValues{11, 1000, 0, budget::element_cap(), 33, 0, INCIDENCE_LIMIT, true}));
}

TEST_F(Budget, PollScopeWithoutWorkChangesNothing) {
    budget::load_values(marked());
    ElementState state;
    const ThreadValues thread_before = budget::current_values();
    const ThreadValues state_before = state;
    { const auto poll = PollScope::enter(state); }
    EXPECT_EQ(budget::current_values(), thread_before);
    EXPECT_EQ(static_cast<const ThreadValues&>(state), state_before);
}

TEST_F(Budget, PollScopesChargeOneElementAcrossSteps) {
    // Made before the marked values are loaded, so it starts from the fresh thread's values and
    // shares no count with what the thread holds later.
    ElementState state;
    state.elem_cap = 10;
    const ThreadValues thread_before = marked();
    budget::load_values(thread_before);
    for (int step = 0; step < 3; ++step) {
        const auto poll = PollScope::enter(state);
        EXPECT_EQ(budget::current_values(), static_cast<const ThreadValues&>(state));
        budget::begin(); // each step runs its own operation; the element runs on
        for (int i = 0; i < 3; ++i) budget::tick();
        incidence_work::spend(2);
    }
    EXPECT_EQ(budget::current_values(), thread_before);
    // Three steps of three ticks add up in the element, and so do 3 x 2 units of incidence work.
    // The operation's counters show only the last step, because begin reset them each time.
    EXPECT_EQ(state.elem_count, 9u);
    EXPECT_EQ(state.incidence_element, 6u);
    EXPECT_EQ(state.count, 3u);
    EXPECT_EQ(state.incidence_op, 2u);
    {
        const auto poll = PollScope::enter(state);
        budget::OP_CAP = UNLIMITED;     // only the element cap is under test here
        EXPECT_FALSE(budget::charge()); // the tenth unit reaches the element cap
        EXPECT_TRUE(budget::tripped());
    }
    EXPECT_EQ(state.elem_count, 10u);
    // The trip stays in the saved state; the thread has its own values back and can go on.
    EXPECT_FALSE(budget::tripped());
}

// Threads never share a budget: each counts and trips on its own caps, while the peaks collect
// the largest count of all of them.
TEST_F(Budget, ThreadsKeepTheirOwnCounters) {
    constexpr int THREADS = 6;
    // Starting 1000 above the peak keeps the counts made by the workers, at most 105, below the
    // values they publish at the end.
    const std::uint64_t base = budget::PEAK.load() + 1000;
    std::vector<ThreadValues> after(THREADS);
    std::vector<int> successful(THREADS, 0);
    // Built while the main thread still has fresh values, so the elements begin at 0. Worker t
    // uses only slot t of the vectors, so they need no lock.
    std::vector<ElementState> states(THREADS, ElementState());
    budget::load_values(marked());
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t) {
            // The index is captured by value because the loop changes it while the workers run.
            workers.emplace_back([&, t] {
                const std::uint64_t cap = 50 + 10 * t;
                budget::OP_CAP = cap;
                for (int i = 0; i < 1000; ++i) {
                    if (!budget::charge()) break;
                    ++successful[t];
                    std::this_thread::yield();
                }
                // tick goes on counting after the trip, so the thread ends at cap + t. The work in
                // the poll scope below is charged to the state and leaves that total alone.
                for (int i = 0; i < t; ++i) budget::tick();
                {
                    const auto poll = PollScope::enter(states[t]);
                    for (int i = 0; i < 5 + t; ++i) budget::tick();
                }
                // Taken before the count is replaced for publication, so the values compared later
                // are those of the real work.
                after[t] = budget::current_values();
                budget::COUNT = base + static_cast<std::uint64_t>(t);
                budget::begin(); // publishes COUNT
            });
        }
        for (auto& w : workers) w.join();
    }
    for (int t = 0; t < THREADS; ++t) {
        const std::uint64_t cap = 50 + 10 * t;
        // The charge that reaches the cap reports failure, so worker 0 with a cap of 50 has 49
        // successes.
        EXPECT_EQ(successful[t], static_cast<int>(cap) - 1) << t;
        EXPECT_EQ(after[t],
                  (ThreadValues{cap + t, cap, cap + t, UNLIMITED, 0, 0, INCIDENCE_LIMIT, false}))
            << t;
        EXPECT_EQ(states[t].elem_count, 5u + t) << t;
    }
    // Worker t publishes base + t, so the largest is base + 5 in whatever order the workers
    // finish.
    EXPECT_EQ(budget::PEAK.load(), base + THREADS - 1);
    EXPECT_EQ(budget::current_values(), marked()); // the main thread saw none of it
}

} // namespace
