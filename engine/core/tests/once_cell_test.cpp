/*
 * Checks a cell that is filled at most once, through set or get_or_init, and then hands out the
 * same stored value. The tests cover the order of fills in one thread, the state of both cells
 * after a move, and eight threads racing to fill one cell.
 */
#include "tessik/core/once_cell.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tessik::core::OnceCell;

TEST(OnceCell, FirstFillWinsAndLaterOnesAreRefused) {
    OnceCell<std::string> cell;
    EXPECT_EQ(cell.get(), nullptr);
    int runs = 0;
    EXPECT_EQ(cell.get_or_init([&] {
        ++runs;
        return std::string("first");
    }),
              "first");
    // The second initializer must not even run; `runs` shows that, where the returned text alone
    // would not.
    EXPECT_EQ(cell.get_or_init([&] {
        ++runs;
        return std::string("second");
    }),
              "first");
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(cell.set("third"));
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(*cell.get(), "first");

    OnceCell<std::string> by_set;
    // A value stored by set counts as the first fill too, so get_or_init returns "set" and ignores
    // its callable.
    EXPECT_TRUE(by_set.set("set"));
    EXPECT_EQ(by_set.get_or_init([] { return std::string("init"); }), "set");
}

TEST(OnceCell, MovesCarryTheValueAndLeaveAnEmptyCell) {
    OnceCell<std::string> filled;
    filled.set("kept");
    OnceCell<std::string> moved(std::move(filled));
    ASSERT_NE(moved.get(), nullptr);
    EXPECT_EQ(*moved.get(), "kept");
    EXPECT_EQ(filled.get(), nullptr);

    OnceCell<std::string> target;
    target.set("dropped");
    // Assigning onto a filled cell replaces its value, unlike set, which would refuse.
    target = std::move(moved);
    ASSERT_NE(target.get(), nullptr);
    EXPECT_EQ(*target.get(), "kept");
    EXPECT_EQ(moved.get(), nullptr);

    // A cell that was never filled moves as an empty one.
    OnceCell<std::string> empty;
    OnceCell<std::string> from_empty(std::move(empty));
    EXPECT_EQ(from_empty.get(), nullptr);
    EXPECT_TRUE(from_empty.set("late"));
    EXPECT_EQ(*from_empty.get(), "late");
}

TEST(OnceCell, ConcurrentFirstCallersShareOneValue) {
    // A cell can be raced for once, so every round starts with a fresh one.
    for (int round = 0; round < 20; ++round) {
        OnceCell<int> cell;
        std::atomic<int> runs{0};
        std::atomic<bool> go{false};
        std::vector<const int*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                // The first run yields 100 and a second would yield 101, so a duplicate run shows
                // in the value as well as in the count. Each thread writes its own element of
                // `seen`, which therefore needs no lock.
                seen[t] = &cell.get_or_init([&] { return 100 + runs.fetch_add(1); });
            });
        // Threads spin until this store, so that early starters don't fill the cell before the
        // others exist.
        go.store(true);
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(runs.load(), 1);
        for (const int* value : seen) {
            // Comparing addresses proves that the callers share one object and not equal copies.
            EXPECT_EQ(value, cell.get());
            EXPECT_EQ(*value, 100);
        }
    }
}

} // namespace
