// The program's asynchronous runtime: a small pool for blocking work, and posting onto the main
// loop (the GTK main thread in the real program, a queue the test drains under the shell's test
// double). Work that must touch windows, web views or an IPC reply is posted to the main loop;
// everything that may block (file scans, model opening, asynchronous command bodies) runs on the
// pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace quovix::runtime {

using Task = std::move_only_function<void()>;
using MainPoster = std::function<void(Task)>;

// Installs how work reaches the main loop; the real shell installs g_main_context_invoke, the
// test double its queue. An empty poster restores the default: a process queue that only
// drain_main() runs. Safe to call from any thread, but normally called once before the loop.
void set_main_poster(MainPoster poster);

// Runs `task` on the main loop, soon, in the order of posting. Safe from any thread.
void post_main(Task task);

// Runs the tasks queued while no poster was installed, those they queue included; how many ran.
// Call it on the thread that plays the main loop.
std::size_t drain_main();

// Runs `task` on the process's blocking pool. Tasks start in the order they were spawned; a
// task that blocks holds one worker, and the pool grows (up to a bound) while every worker is
// busy, so one blocked body does not starve the others.
void spawn_blocking(Task task);

// Waits at most `wait` for the blocking pool to have no task running or queued; whether it
// came. The exit asks this: a task that is still running then may be blocked for good, and the
// pool's teardown would wait for it.
bool wait_blocking_idle(std::chrono::milliseconds wait);

} // namespace quovix::runtime
