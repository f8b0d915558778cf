// The runtime: the blocking pool, posting onto the main loop, channels and one-shot replies.
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace quovix::runtime {
namespace {

using namespace std::chrono_literals;

TEST(RuntimePool, GrowsWhileEveryWorkerIsBlocked) {
    // Eight tasks wait for each other: with a fixed pool of two this would never finish.
    BlockingPool pool(2, 16);
    constexpr int n = 8;
    // Each task blocks until all eight have arrived, so the pool must have eight threads alive at
    // once before any task can count itself done.
    std::latch all_started(n);
    std::atomic<int> done{0};
    for (int i = 0; i < n; ++i)
        pool.spawn([&] {
            all_started.arrive_and_wait();
            ++done;
        });
    // The deadline turns a pool that stops growing into failed checks instead of an endless poll.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(done, n);
    EXPECT_GE(pool.thread_count(), std::size_t(n));
    EXPECT_LE(pool.thread_count(), 16u);
}

// The only worker is busy with the first task when the second is queued, and the pool is then
// destroyed. A result of 1 means the first ran to its end and the second never started; had both
// run, it would be 101.
TEST(RuntimePool, ShutdownFinishesRunningTasksAndDropsQueuedOnes) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    // This pointer is moved into the queued task, which becomes its sole owner. The weak pointer
    // therefore expires only when that task itself is destroyed.
    auto dropped_task_alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = dropped_task_alive;
    std::latch running(1);
    {
        BlockingPool pool(1, 1);
        pool.spawn([&, ran] {
            running.count_down();
            std::this_thread::sleep_for(50ms);
            ++*ran;
        });
        // Without this wait the pool could shut down before the first task started, and that task
        // might be dropped as well.
        running.wait();
        pool.spawn([ran, keep = std::move(dropped_task_alive)] { *ran += 100; });
    }
    EXPECT_EQ(*ran, 1);
    EXPECT_TRUE(watch.expired()) << "the dropped task's captures are released";
}

// The exit asks whether the pool has gone quiet: a running task or a queued one counts as work,
// and the answer comes once the last one ends, or as "no" when the wait is over.
TEST(RuntimePool, WaitIdleSaysWhetherEveryTaskEnded) {
    BlockingPool pool(1, 1);
    EXPECT_TRUE(pool.wait_idle(0ms)) << "a new pool runs nothing";
    std::latch running(1);
    std::latch release(1);
    pool.spawn([&] {
        running.count_down();
        release.wait();
    });
    running.wait();
    std::atomic<bool> second_ran{false};
    pool.spawn([&] { second_ran = true; }); // queued behind the first: the only worker is taken
    // A zero wait just asks for the current state; the 20 ms one below runs a real wait into its
    // limit.
    EXPECT_FALSE(pool.wait_idle(0ms));
    EXPECT_FALSE(pool.wait_idle(20ms)) << "a task still runs";
    release.count_down();
    EXPECT_TRUE(pool.wait_idle(10s));
    EXPECT_TRUE(second_ran) << "idle came before the queued task ran";
}

TEST(RuntimePool, SpawnBlockingRunsOffTheCallingThread) {
    auto [tx, rx] = oneshot<std::thread::id>();
    // The sender can only be moved, so the task takes it over, and the lambda is mutable because
    // send() is called on the captured copy.
    spawn_blocking([tx = std::move(tx)]() mutable { tx.send(std::this_thread::get_id()); });
    auto id = rx.wait_for(5s);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, std::this_thread::get_id());
}

// With an empty poster, posted tasks queue up until drain_main() runs them on the calling thread.
// With a poster installed, each task is handed to it and never reaches the queue.
TEST(RuntimeMainLoop, PostsGoToTheInstalledPosterElseWaitForDrain) {
    set_main_poster({});
    drain_main(); // what earlier tests' renderers left queued for the main loop
    std::vector<int> order;
    post_main([&] { order.push_back(1); });
    post_main([&] {
        order.push_back(2);
        post_main([&] { order.push_back(3); }); // queued by a queued task
    });
    EXPECT_TRUE(order.empty());
    // The count is 3 because the drain also runs what a queued task posts meanwhile, behind the
    // tasks already waiting.
    EXPECT_EQ(drain_main(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    std::vector<Task> routed;
    set_main_poster([&](Task t) { routed.push_back(std::move(t)); });
    post_main([&] { order.push_back(4); });
    // The poster refers to the local vector, so it is taken out again before the test ends.
    set_main_poster({});
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(drain_main(), 0u);
    // The poster only stored the task, so 4 is appended when the test calls it here.
    routed.front()();
    EXPECT_EQ(order.back(), 4);
}

TEST(RuntimeChannel, DeliversInOrderFromManySenders) {
    auto [tx, rx] = channel<int>();
    constexpr int per = 1000;
    std::vector<std::jthread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([tx, p] {
            // Value ranges don't overlap, so dividing by 1000 recovers the sender: 2005 is item 5
            // of sender 2. Order is promised only within one sender, which is why the last value
            // is kept per sender.
            for (int i = 0; i < per; ++i) tx.send(p * per + i);
        });
    { auto gone = std::move(tx); } // only the producers' copies keep it open
    // Starting at -1 lets sender 0's first value, 0, pass the strictly greater check.
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto v = rx.recv()) {
        int p = *v / per;
        EXPECT_GT(*v, last[p]) << "one sender's values keep their order";
        last[p] = *v;
        ++count;
    }
    EXPECT_EQ(count, 4 * per); // recv() ended because every sender is gone
}

TEST(RuntimeChannel, BoundedChannelPushesBack) {
    auto [tx, rx] = channel<int>(2);
    // try_send returns the error, if there is one, so a false result means the value was accepted.
    EXPECT_FALSE(tx.try_send(1));
    EXPECT_FALSE(tx.try_send(2));
    EXPECT_EQ(tx.try_send(3), SendError::full);

    std::atomic<bool> sent{false};
    std::jthread producer([&, tx] {
        tx.send(4); // waits for room
        sent = true;
    });
    // The pause gives the producer time to reach its blocked send. On a slow machine the check
    // still holds, as nothing has been sent yet.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(sent);
    // Taking 1 frees the slot the producer waits for. The queue then holds 2 and 4, since the
    // refused 3 was never stored.
    EXPECT_EQ(rx.recv(), 1);
    producer.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 4);
}

TEST(RuntimeChannel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = channel<int>(1);
    tx.send(1);
    // Starts as true, so the false checked below can only come from send(). If the thread is late
    // and finds the receiver already gone, the result is the same.
    std::atomic<bool> result{true};
    std::jthread blocked([&, tx] { result = tx.send(2); }); // full: waits
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(rx); }
    blocked.join();
    EXPECT_FALSE(result) << "a sender waiting for room learns the receiver went away";
    EXPECT_FALSE(tx.send(3));
    EXPECT_EQ(tx.try_send(3), SendError::disconnected);
    EXPECT_FALSE(tx.connected());
}

TEST(RuntimeChannel, DroppingTheReceiverDropsWhatIsQueued) {
    auto [tx, rx] = channel<std::shared_ptr<int>>();
    auto value = std::make_shared<int>(7);
    std::weak_ptr<int> watch = value;
    // The move leaves the channel as the only owner, so the weak pointer shows whether the queued
    // value was destroyed while the sender still exists.
    ASSERT_TRUE(tx.send(std::move(value)));
    EXPECT_EQ(tx.queued(), 1u);
    { auto gone = std::move(rx); }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(tx.queued(), 0u);
    auto refused = tx.send_or_error(std::make_shared<int>(8));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "sending on a closed channel");
}

TEST(RuntimeChannel, RecvTimeoutTellsATimeOutFromAClosedChannel) {
    auto [tx, rx] = channel<int>();
    EXPECT_EQ(rx.recv_timeout(0ms).error(), RecvError::timed_out);
    EXPECT_EQ(rx.recv_timeout(5ms).error(), RecvError::timed_out);
    tx.send(1);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.recv_timeout(0ms), 1) << "what was queued still comes out";
    // Only once the queue is empty does the closed channel show, and then as disconnected even
    // with a zero timeout.
    EXPECT_EQ(rx.recv_timeout(0ms).error(), RecvError::disconnected);
    // A wait ends at once when the last sender goes.
    auto [tx2, rx2] = channel<int>();
    std::jthread leaver([tx2 = std::move(tx2)]() mutable {
        std::this_thread::sleep_for(10ms);
        auto gone = std::move(tx2);
    });
    // The long limit separates the outcomes: a wait that missed the sender leaving would last ten
    // minutes, not about 10 ms.
    EXPECT_EQ(rx2.recv_timeout(std::chrono::minutes(10)).error(), RecvError::disconnected);
}

TEST(RuntimeChannel, RecvForTimesOut) {
    auto [tx, rx] = channel<int>();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(rx.recv_for(20ms));
    // steady_clock can't be set back, so the measured time is a true lower bound for the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
    tx.send(5);
    EXPECT_EQ(rx.recv_for(1s), 5);
    EXPECT_TRUE(rx.open());
}

TEST(RuntimeOneshot, AnswersTimesOutOrReportsADroppedRequest) {
    {
        auto [tx, rx] = oneshot<std::string>();
        std::jthread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("hit")); });
        EXPECT_EQ(rx.wait_for(5s), "hit");
    }
    {
        auto [tx, rx] = oneshot<int>();
        EXPECT_EQ(rx.wait_for(10ms).error(), WaitError::timed_out);
        EXPECT_TRUE(tx.send(1)) << "a late answer still lands while the receiver exists";
    }
    {
        auto [tx, rx] = oneshot<int>();
        // The sender is destroyed without an answer, which has to end the wait as dropped, well
        // before the five seconds are up.
        std::jthread t([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
        EXPECT_EQ(rx.wait_for(5s).error(), WaitError::dropped);
    }
    {
        auto [tx, rx] = oneshot<int>();
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.send(1)) << "nobody waits any more";
    }
}

} // namespace
} // namespace quovix::runtime
