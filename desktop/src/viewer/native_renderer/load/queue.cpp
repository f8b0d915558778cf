#include "viewer/native_renderer/load/queue.hpp"

#include "base/logging/logging.hpp"
#include "base/utf8/utf8.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/shared_state.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quovix::native_renderer::load {

std::atomic<std::uint64_t> NEXT_ORDER{0};
std::atomic<std::uint64_t> FRAME_TURN{0};
std::atomic<std::uint32_t> MODEL_COUNTER{0};
std::atomic<bool> FEDERATION_ACTIVE{false};

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load";
constexpr auto CLEARED_SCENE_POLL = std::chrono::milliseconds(2);
constexpr auto EXIT_DELAY = std::chrono::seconds(2);

// The receiving end all workers share; one of them waits in it at a time.
struct SharedReceiver {
    std::mutex mutex;
    runtime::Receiver<LoadJob> rx;
};

// LOAD_TX and what lives beside it. Never destroyed: workers may still run at process exit.
struct Queue {
    std::mutex tx_mutex; // LOAD_TX
    std::optional<runtime::Sender<LoadJob>> tx;
    // Set by the stop at exit: no enqueue starts the queue again.
    bool closed = false;

    std::mutex started_mutex; // QUEUE_STARTED
    std::optional<std::chrono::steady_clock::time_point> started;

    std::mutex hooks_mutex;
    JobRunner runner;
    std::function<void()> report_writer;
    std::function<void()> far_lod_logger;
    std::optional<std::chrono::milliseconds> cleared_wait; // tests
    std::optional<unsigned> worker_count;                  // tests

    // The receiving end of the queue in LOAD_TX, kept so the queue stays open even while no
    // worker holds it (a test's queue without workers).
    std::shared_ptr<SharedReceiver> receiver;

    std::mutex workers_mutex;
    std::condition_variable workers_cv;
    unsigned workers = 0;
};

Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

template <class Member>
auto hook(Member member) {
    Queue& q = queue();
    std::lock_guard lock(q.hooks_mutex);
    return q.*member;
}

std::optional<std::string_view> env_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    const std::string_view text(value);
    if (utf8::lossy(text) != text) return std::nullopt; // not valid UTF-8
    return text;
}

void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
    std::uint64_t seen = counter.load();
    while (seen < value && !counter.compare_exchange_weak(seen, value)) {
    }
}

// The part of a job's end that every job has, skipped or not: the next job in order may start.
void end_of_job(const LoadJob& job) {
    raise_to(FRAME_TURN, job.order + 1);
    { std::lock_guard lock(LOAD_SLOTS); } // a waiter between its check and its wait is woken too
    LOAD_SLOTS_CV.notify_all();
}

void run_job(LoadJob& job) {
    if (await_cleared_scene(job)) {
        if (JobRunner runner = hook(&Queue::runner)) runner(job);
    }
    end_of_job(job);
}

void worker_loop(std::shared_ptr<SharedReceiver> shared) {
    for (;;) {
        std::optional<LoadJob> job;
        {
            std::lock_guard lock(shared->mutex);
            job = shared->rx.recv();
        }
        if (!job) break; // every sender gone
        {
            JobEpochScope scope(job->epoch);
            job_started(file_label(job->path), job->epoch);
            run_job(*job);
            job_finished(job->epoch);
        }
        if (job->on_end) job->on_end();
        job.reset(); // the job's path goes before the idle work
        if (PENDING_JOBS.fetch_sub(1) == 1) on_queue_idle();
    }
    Queue& q = queue();
    {
        std::lock_guard lock(q.workers_mutex);
        q.workers -= 1;
    }
    q.workers_cv.notify_all();
}

// Starts `count` workers on a new queue; the sender, or the system's text when a thread could
// not start (the sender then goes, so the workers already started end by themselves).
std::expected<runtime::Sender<LoadJob>, std::string> start_queue(unsigned count) {
    auto [tx, rx] = runtime::channel<LoadJob>();
    auto shared = std::make_shared<SharedReceiver>();
    shared->rx = std::move(rx);
    Queue& q = queue();
    q.receiver = shared; // the caller holds LOAD_TX
    for (unsigned i = 0; i < count; ++i) {
        const std::string name = std::string(WORKER_NAME_PREFIX) + std::to_string(i);
        {
            std::lock_guard lock(q.workers_mutex);
            q.workers += 1;
        }
        try {
            std::thread([shared, name] {
                // The kernel keeps 15 bytes of a thread's name.
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                worker_loop(shared);
            }).detach();
        } catch (const std::system_error& e) {
            {
                std::lock_guard lock(q.workers_mutex);
                q.workers -= 1;
            }
            q.receiver.reset();
            return std::unexpected(std::string(QUEUE_START_FAILED) + e.code().message());
        }
    }
    return std::move(tx);
}

} // namespace

unsigned parallel_loads_for(std::optional<std::string_view> value) {
    if (!value) return DEFAULT_PARALLEL_LOADS;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return DEFAULT_PARALLEL_LOADS;
    std::uint64_t parsed = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return DEFAULT_PARALLEL_LOADS;
        // Beyond the clamp the exact figure no longer matters, only that it is large.
        parsed = std::min<std::uint64_t>(parsed * 10 + static_cast<unsigned>(c - '0'), 1000);
    }
    return static_cast<unsigned>(std::clamp<std::uint64_t>(parsed, 1, MAX_PARALLEL_LOADS));
}

unsigned parallel_loads_from_env() {
    return parallel_loads_for(env_value(PARALLEL_LOADS_ENV));
}

unsigned parallel_loads() {
    static const unsigned LOADS = parallel_loads_from_env();
    return LOADS;
}

std::expected<void, std::string> enqueue_job_as(const std::string& path, bool hidden,
                                                std::optional<std::uint32_t> model) {
    return enqueue_job_as(path, hidden, model, {});
}

std::expected<void, std::string> enqueue_job_as(const std::string& path, bool hidden,
                                                std::optional<std::uint32_t> model,
                                                std::function<void()> on_end) {
    Queue& q = queue();
    std::optional<runtime::Sender<LoadJob>> tx;
    {
        // std::mutex cannot be poisoned; QUEUE_POISONED names that state all the same.
        std::lock_guard lock(q.tx_mutex);
        if (!q.tx && !q.closed) {
            auto started = start_queue(hook(&Queue::worker_count).value_or(parallel_loads()));
            if (!started) return std::unexpected(std::move(started.error()));
            q.tx.emplace(std::move(*started));
        }
        tx = q.tx;
    }
    PENDING_JOBS.fetch_add(1);
    {
        // The first job since the last drain starts the clock, also when a batch (a detail
        // change, a federation open) already holds the count above 0.
        std::lock_guard lock(q.started_mutex);
        if (!q.started) q.started = std::chrono::steady_clock::now();
    }
    job_queued(path);
    LoadJob job;
    job.path = path;
    job.model = model;
    job.order = NEXT_ORDER.fetch_add(1);
    job.epoch = QUEUE_EPOCH.load();
    job.queries = !env_equals(QUERIES_ENV, "0");
    job.hidden = hidden;
    job.detail = detail_from_env();
    job.on_end = std::move(on_end);
    if (!tx || !tx->send(std::move(job))) {
        PENDING_JOBS.fetch_sub(1);
        job_not_queued();
        return std::unexpected(std::string(QUEUE_STOPPED));
    }
    return {};
}

bool await_cleared_scene(const LoadJob& job) {
    const auto skipped = [&] {
        logging::info(LOG_TARGET, std::string(SKIPPED_LINE) + job.path);
        return false;
    };
    if (job.epoch != QUEUE_EPOCH.load()) return skipped();
    const auto wait = hook(&Queue::cleared_wait).value_or(CLEARED_SCENE_WAIT);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (CLEARED_EPOCH.load() < job.epoch) {
        if (job.epoch != QUEUE_EPOCH.load()) return skipped();
        if (std::chrono::steady_clock::now() >= deadline) {
            logging::warn(LOG_TARGET, "native load of " + job.path +
                                          " did not see the previous scene cleared within 10 s");
            break;
        }
        std::this_thread::sleep_for(CLEARED_SCENE_POLL);
    }
    // The clear that ended the wait may be a newer scene's, which replaced this job's.
    if (job.epoch != QUEUE_EPOCH.load()) return skipped();
    return true;
}

void on_queue_idle() {
    // The drain's settings are read as it begins: what it does after the report is written is
    // then no longer in a race with whoever reads that report and changes the environment.
    const bool report_asked = env_set(REPORT_ENV);
    const bool exit_when_idle = env_equals(EXIT_WHEN_IDLE_ENV, "1");
    Queue& q = queue();
    std::optional<std::chrono::steady_clock::time_point> started;
    {
        std::lock_guard lock(q.started_mutex);
        started = std::exchange(q.started, std::nullopt);
    }
    if (started) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count();
        char line[128];
        std::snprintf(line, sizeof line, "native load queue drained in %.1f s on %u loader threads",
                      seconds, parallel_loads());
        logging::info(LOG_TARGET, line);
    }
    if (auto logger = hook(&Queue::far_lod_logger)) logger();
    // After a detail change the camera stays where the user left it.
    if (!REMESHING.exchange(false))
        (void)api::send_render(RenderCommand{command::Tool{FIT_SCENE_ACTION, 0}});
    if (FEDERATION_ACTIVE.exchange(false) || report_asked) {
        if (auto writer = hook(&Queue::report_writer)) writer();
    }
    shell::App* app = nullptr;
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        app = APP_HANDLE.app;
    }
    if (RECOVERING.exchange(false) && app) {
        panel_state::publish_recovery(*app, false, 0);
        panel_state::post_notice_text(*app, RESTORED_NOTICE);
    }
    if (exit_when_idle) {
        std::this_thread::sleep_for(EXIT_DELAY);
        if (app) runtime::post_main([app] { app->quit(); });
    }
}

void set_job_runner(JobRunner runner) {
    std::lock_guard lock(queue().hooks_mutex);
    queue().runner = std::move(runner);
}

void set_report_writer(std::function<void()> writer) {
    std::lock_guard lock(queue().hooks_mutex);
    queue().report_writer = std::move(writer);
}

void set_far_lod_totals_logger(std::function<void()> logger) {
    std::lock_guard lock(queue().hooks_mutex);
    queue().far_lod_logger = std::move(logger);
}

bool stop_for_exit(std::chrono::milliseconds limit) {
    Queue& q = queue();
    std::optional<runtime::Sender<LoadJob>> tx;
    {
        std::lock_guard lock(q.tx_mutex);
        q.closed = true;
        tx = std::exchange(q.tx, std::nullopt);
    }
    tx.reset(); // with the last sender gone each worker ends once the queue is empty
    // A load that would only notice the renderer gone at its next model command (the engine
    // may be parsing a large file) is told to stop now.
    cancel_running_loads();
    std::unique_lock lock(q.workers_mutex);
    return q.workers_cv.wait_for(lock, limit, [&] { return q.workers == 0; });
}

namespace testing {

void stop_queue() {
    Queue& q = queue();
    std::optional<runtime::Sender<LoadJob>> tx;
    std::shared_ptr<SharedReceiver> receiver;
    {
        std::lock_guard lock(q.tx_mutex);
        tx = std::exchange(q.tx, std::nullopt);
        receiver = std::exchange(q.receiver, nullptr);
        q.closed = false;
    }
    tx.reset();
    receiver.reset(); // jobs no worker took are dropped
    {
        std::unique_lock lock(q.workers_mutex);
        q.workers_cv.wait(lock, [&] { return q.workers == 0; });
    }
    {
        std::lock_guard lock(q.started_mutex);
        q.started.reset();
    }
    NEXT_ORDER = 0;
    FRAME_TURN = 0;
    MODEL_COUNTER = 0;
    FEDERATION_ACTIVE = false;
}

void set_cleared_scene_wait(std::optional<std::chrono::milliseconds> wait) {
    std::lock_guard lock(queue().hooks_mutex);
    queue().cleared_wait = wait;
}

void set_worker_count(std::optional<unsigned> count) {
    std::lock_guard lock(queue().hooks_mutex);
    queue().worker_count = count;
}

unsigned running_workers() {
    std::lock_guard lock(queue().workers_mutex);
    return queue().workers;
}

} // namespace testing
} // namespace quovix::native_renderer::load
