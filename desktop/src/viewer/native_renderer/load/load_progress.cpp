/*
 * Keeps one record of the current batch of native loads and pushes its changes to the web views.
 * The job functions and emit_load_status change the record through update(), which publishes it
 * while still holding its lock. A thread-local epoch, set by JobEpochScope or lent by
 * emit_ready_status, tells which job a status text belongs to, and a text from an epoch other than
 * the record's leaves the record as it is. Status events go out separately through the main
 * thread. Memory advice bypasses the record and is written straight to the hub's shared state.
 */
#include "viewer/native_renderer/load/load_progress.hpp"

#include "base/logging/logging.hpp"
#include "base/memory/memory.hpp"
#include "viewer/native_renderer/device/effect_memory.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/shared_state.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace quovix::native_renderer {
namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration LOADING_INTERVAL = std::chrono::seconds(1);

// Empty on a thread that runs no job; a status from there is still emitted as an event but does
// not touch the record.
thread_local std::optional<std::uint64_t> t_job_epoch;

// One throttle serves all threads, so a "loading" text from one worker can hold back another
// worker's for the rest of the second.
struct Throttle {
    std::mutex mutex;
    std::function<Clock::time_point()> clock; // empty: the steady clock
    std::optional<Clock::time_point> last_loading;
};
Throttle g_throttle;

// Whether a "loading" status may go out now; remembers it when it may.
bool loading_due() {
    std::lock_guard lock(g_throttle.mutex);
    const Clock::time_point now = g_throttle.clock ? g_throttle.clock() : Clock::now();
    // A dropped status does not move last_loading, so a steady stream still gets through: with one
    // sent at 0 ms, 999 ms is dropped and 1000 ms is sent.
    if (g_throttle.last_loading && now - *g_throttle.last_loading < LOADING_INTERVAL) return false;
    g_throttle.last_loading = now;
    return true;
}

shell::App* app_handle() {
    std::lock_guard lock(APP_HANDLE.mutex);
    return APP_HANDLE.app;
}

// Runs `change` on the record (made on first use) under its lock and publishes the result from
// under that lock, so the hub receives the updates in the order they were made.
template <class Change>
void update(Change&& change) {
    std::lock_guard lock(LOAD_PROGRESS.mutex);
    if (!LOAD_PROGRESS.progress) LOAD_PROGRESS.progress.emplace();
    LoadProgress& p = *LOAD_PROGRESS.progress;
    // The mutex is not recursive, so `change` must not call anything that updates the record
    // again. A change that returns early is still followed by a publish.
    change(p);
    std::lock_guard app_lock(APP_HANDLE.mutex);
    if (APP_HANDLE.app) panel_state::publish_load_progress(*APP_HANDLE.app, load_progress_json(p));
}

// With 2 of 3 jobs finished the batch stays busy and keeps its texts; at 3 of 3 they are cleared,
// while the counts stay readable until the next job_queued replaces the record.
void end_of_job(LoadProgress& p) {
    p.busy = p.finished < p.total;
    if (!p.busy) {
        p.file_name.clear();
        p.message.clear();
    }
}

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

nlohmann::json mib_or_null(const std::optional<std::uint64_t>& bytes) {
    return bytes ? nlohmann::json(mib(*bytes)) : nlohmann::json(nullptr);
}

} // namespace

namespace load {

void job_queued(const std::string& path) {
    std::error_code ec;
    // The error_code form does not throw for a missing or unreadable file; the job is then counted
    // all the same and file_bytes keeps its value.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const std::uint64_t epoch = QUEUE_EPOCH.load();
    update([&](LoadProgress& p) {
        // The first job of a new epoch, or of a new batch, starts the record afresh.
        if (!(p.busy && p.epoch == epoch)) {
            p = LoadProgress{};
            p.epoch = epoch;
        }
        p.busy = true;
        if (!ec) p.file_bytes = std::max<std::uint64_t>(p.file_bytes, size);
        p.total += 1;
        // Only an empty name is filled in, so queueing a second file does not replace the name of
        // the one being loaded.
        if (p.file_name.empty()) {
            p.file_name = file_label(path);
            p.message = WAITING_MESSAGE;
        }
    });
}

void job_not_queued() {
    update([](LoadProgress& p) {
        // job_queued has already raised total, so the job must count as finished too or the batch
        // would stay busy for good. A lone job gives finished 1 of total 1 and the record goes
        // idle.
        p.finished += 1;
        p.errors += 1;
        p.busy = p.finished < p.total;
    });
}

void job_started(std::string_view label, std::uint64_t epoch) {
    update([&](LoadProgress& p) {
        if (p.epoch != epoch) return;
        p.file_name = label;
        p.message = PREPARING_MESSAGE;
    });
}

void job_finished(std::uint64_t epoch) {
    update([&](LoadProgress& p) {
        if (p.epoch != epoch) return;
        p.revision += 1;
        p.finished += 1;
        end_of_job(p);
    });
}

void job_result(std::string_view status, std::optional<std::uint64_t> epoch) {
    update([&](LoadProgress& p) {
        // There is no busy test here, so an error still counts when job_finished has already
        // closed the batch.
        if (epoch && p.epoch == *epoch && status != "loaded") p.errors += 1;
    });
}

void job_finalizing() {
    const std::optional<std::uint64_t> epoch = t_job_epoch;
    update([&](LoadProgress& p) {
        // The epoch alone is not enough: an idle record keeps its epoch, and a late call would put
        // a message back after end_of_job had cleared it.
        if (!p.busy || !epoch || p.epoch != *epoch) return;
        p.message = FINALIZING_MESSAGE;
        p.revision += 1;
    });
}

std::optional<std::uint64_t> current_job_epoch() {
    return t_job_epoch;
}

// The former epoch is saved before the body overwrites it, so scopes can nest. A scope must end on
// the thread that made it, since the destructor writes that thread's variable.
JobEpochScope::JobEpochScope(std::uint64_t epoch) : previous_(t_job_epoch) {
    t_job_epoch = epoch;
}

JobEpochScope::~JobEpochScope() {
    t_job_epoch = previous_;
}

} // namespace load

void emit_load_status(std::string_view state, std::string_view message) {
    // A throttled text returns here, before the record and the event, so neither sees it.
    if (state == "loading" && !loading_due()) return;
    // The outcomes go to the log too, where scripts and bug reports read them; the stream of
    // "loading" texts would only bury them.
    if (state != "loading" && logging::installed())
        logging::info("app_lib::native_renderer::load_progress",
                      "native load status " + std::string(state) + ": " + std::string(message));
    const std::optional<std::uint64_t> epoch = load::current_job_epoch();
    update([&](LoadProgress& p) {
        if (!p.busy || !epoch || p.epoch != *epoch) return;
        // "ready" does not end the job in the record; the counts and busy change only in
        // job_finished, so until then the page reads the finalizing text.
        p.message = state == "ready" ? FINALIZING_MESSAGE : message;
        p.revision += 1;
    });
    shell::App* app = app_handle();
    if (!app) return;
    // The replace handler matters because dump() throws on invalid UTF-8 by default; here bad
    // bytes in a message become replacement characters.
    std::string payload = nlohmann::json{{"state", state}, {"message", message}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The labels are read when the task runs on the main thread, so a view that has gone by then
    // is skipped by the null test.
    runtime::post_main([app, payload = std::move(payload)] {
        for (const std::string& label : app->webview_labels())
            if (auto view = app->webview(label)) view->emit(LOAD_EVENT, payload);
    });
}

void emit_ready_status(std::optional<std::uint64_t> epoch, std::string_view message) {
    // Lends the job's epoch to the calling thread for one call. An empty epoch also replaces the
    // thread's own, so the record is then left unchanged.
    const std::optional<std::uint64_t> own = std::exchange(t_job_epoch, epoch);
    emit_load_status("ready", message);
    t_job_epoch = own;
}

void publish_memory_advice(std::string_view path, std::string_view reason,
                           const MemoryGuardFigures& figures) {
    shell::App* app = app_handle();
    if (!app || !panel_state::shared_state(*app)) return;
    const EffectMemory effects = effect_memory();
    const memory::MemoryStatus machine = memory::memory_status();
    nlohmann::json advice = nlohmann::json::object();
    advice["path"] = path;
    advice["reason"] = reason;
    advice["geometryMb"] = mib(figures.geometry_bytes);
    advice["peakCommitMb"] = mib(figures.peak_commit_bytes);
    advice["effectsMb"] = effects.effects_mib;
    // Clamped so that no negative saving is shown: effects of 300 MiB against 120 in light mode
    // give 180, and 100 against 120 give 0.
    advice["lightSavingsMb"] = std::max(0.0, effects.effects_mib - effects.light_mib);
    advice["availableRamMb"] = mib_or_null(machine.avail_phys);
    advice["availableCommitMb"] = mib_or_null(machine.avail_commit);
    advice["vramFreeMb"] = mib_or_null(figures.vram_free_bytes);
    advice["vramBudgetMb"] = mib_or_null(figures.vram_budget_bytes);
    panel_state::set_shared(*app, MEMORY_ADVICE_KEY, std::move(advice), panel_state::HUB_ORIGIN);
}

void clear_memory_advice() {
    shell::App* app = app_handle();
    if (!app) return;
    panel_state::set_shared(*app, MEMORY_ADVICE_KEY, nullptr, panel_state::HUB_ORIGIN);
}

namespace testing {

void set_load_status_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
    // loading_due calls the clock while holding this mutex, so a test clock must not emit a
    // "loading" status or set the clock itself.
    std::lock_guard lock(g_throttle.mutex);
    g_throttle.clock = std::move(clock);
    // A time from the former clock cannot be compared with the new one, so the first "loading"
    // after this goes through.
    g_throttle.last_loading.reset();
}

} // namespace testing
} // namespace quovix::native_renderer
