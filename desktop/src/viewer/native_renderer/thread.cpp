#include "viewer/native_renderer/thread.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/device/recovery.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quovix::native_renderer::thread {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::thread";

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;
using TimePoint = Clock::time_point;

class SteadyClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    std::expected<RenderCommand, runtime::RecvError>
    wait_command(runtime::Receiver<RenderCommand>& inbox, Nanos timeout) override {
        return inbox.recv_timeout(timeout);
    }
    void sleep_for(Nanos duration) override { std::this_thread::sleep_for(duration); }
};

struct RunResult {
    enum class Kind { stopped, device_lost, error };
    Kind kind = Kind::stopped;
    std::string message;
};

// The rehearsal's delay: a finite, non-negative number of seconds; anything else arms nothing.
std::optional<Nanos> rehearsal_delay() {
    const char* value = std::getenv(std::string(REHEARSAL_ENV).c_str());
    if (!value || !*value) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(value, &end);
    if (end == value || *end != '\0' || errno == ERANGE || !std::isfinite(seconds) || seconds < 0.0)
        return std::nullopt;
    return std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(seconds));
}

void store_session(device::Session session) {
    std::lock_guard lock(SESSION.mutex);
    SESSION.session = std::move(session);
}

class Runner {
public:
    explicit Runner(Start& start) : s_(start), clock_(*start.clock), hooks_(start.hooks) {}

    void body() {
        for (;;) {
            std::optional<layout::Layout> now_layout =
                hooks_.current_layout ? hooks_.current_layout() : std::nullopt;
            const RunResult result = run(now_layout.value_or(s_.layout));
            switch (result.kind) {
            case RunResult::Kind::stopped:
                device::clear_backend_start();
                return;
            case RunResult::Kind::error:
                device::clear_backend_start();
                RENDER_FAILED = true;
                logging::error(LOG_TARGET, "native renderer stopped: " + result.message);
                if (s_.app_layout && RECOVERY_ATTEMPTS.load() == 0)
                    hooks_.fall_back_to_webview(result.message);
                else
                    hooks_.show_start_error(result.message);
                return;
            case RunResult::Kind::device_lost: {
                const std::uint32_t n = RECOVERY_ATTEMPTS.fetch_add(1) + 1;
                if (n > MAX_RESTARTS) {
                    // The start marker stays for the window's close to clear.
                    RENDER_FAILED = true;
                    hooks_.show_start_error(std::string(LOST_REPEATEDLY));
                    return;
                }
                DEVICE_LOST = false;
                {
                    std::lock_guard lock(VRAM_PROBE.mutex);
                    VRAM_PROBE.probe.reset();
                }
                s_.model_inbox = hooks_.replace_model_channel();
                logging::warn(LOG_TARGET,
                              "native renderer: restarting after a device loss (recovery " +
                                  std::to_string(n) + "/" + std::to_string(MAX_RESTARTS) + ")");
                hooks_.recover_scene(false);
                break;
            }
            }
        }
    }

private:
    // One renderer, from its creation to the end of its run.
    RunResult run(const layout::Layout& start_layout) {
        auto created = hooks_.create_renderer(start_layout);
        if (!created) return {RunResult::Kind::error, std::move(created.error())};
        std::unique_ptr<RendererOps> renderer = std::move(*created);
        RendererOps& ops = *renderer;

        std::optional<device::Session> session;
        {
            std::lock_guard lock(SESSION.mutex);
            session = SESSION.session; // the stored record stays for a later restart
        }
        if (session) (void)ops.import_session(std::move(*session));
        ops.update_effect_memory();
        ops.refresh_upload_policy();

        std::optional<TimePoint> rehearsal_at;
        if (RECOVERY_ATTEMPTS.load() == 0)
            if (auto delay = rehearsal_delay()) rehearsal_at = clock_.now() + *delay;

        bool redraw = true;
        bool was_minimised = false;
        bool budget_ran_out = false;
        std::optional<TimePoint> last_frame;     // start of the last render that presented
        bool unpresented = false;                // the last successful render presented nothing
        std::optional<Nanos> last_render_length; // of the last successful render call
        // The frame in flight: when its render call began, and the presented count then.
        TimePoint flight_started{};
        std::uint64_t flight_presented_before = 0;

        for (;;) {
            // 1. The model budget.
            const Nanos budget =
                last_render_length
                    ? std::clamp<Nanos>(*last_render_length, MIN_MODEL_BUDGET, MAX_MODEL_BUDGET)
                    : Nanos(MIN_MODEL_BUDGET);

            // 2. Minimised.
            bool minimised = false;
            if (hooks_.is_minimized) {
                auto answer = hooks_.is_minimized();
                minimised = answer && *answer;
            }
            if (minimised) ops.clear_walk_step();
            if (was_minimised && !minimised) redraw = true;
            was_minimised = minimised;

            // 3. Pacing.
            std::optional<Nanos> interval;
            const std::uint32_t cap = ops.frame_rate_cap();
            if (cap != 0 && !(hooks_.benchmark_active && hooks_.benchmark_active()))
                interval = Nanos(std::chrono::seconds(1)) / cap;
            std::optional<Nanos> pacing_wait;
            if (interval && last_frame) {
                const Nanos since = clock_.now() - *last_frame;
                if (since < *interval) pacing_wait = *interval - since;
            }

            // 4. How long to wait for a render command (none: do not wait at all).
            std::optional<Nanos> wait;
            bool pacing = false;
            if (minimised)
                wait = IDLE_WAIT;
            else if (pacing_wait) {
                wait = *pacing_wait;
                pacing = true;
            } else if (!(redraw || ops.wants_continuous_frames()))
                wait = IDLE_WAIT;
            else if (unpresented)
                wait = UNPRESENTED_WAIT;
            if (wait && *wait > LOAD_WAIT_CAP && hooks_.pending_jobs() > 0) wait = LOAD_WAIT_CAP;
            // While the GPU draws the frame in flight, commands are served as they come and its
            // fence is looked at every step; once it is done, nothing is waited for.
            bool flight_wait = false;
            if (ops.frame_in_flight()) {
                if (ops.frame_finished()) {
                    wait.reset();
                } else {
                    wait = FLIGHT_POLL_STEP;
                    flight_wait = true;
                }
            }
            if (budget_ran_out) wait = Nanos::zero();

            // 5. Wait.
            if (wait) {
                auto command = clock_.wait_command(s_.render_inbox, *wait);
                if (command) {
                    redraw = true;
                    if (hooks_.handle_command(ops, std::move(*command))) return {};
                } else if (command.error() == runtime::RecvError::disconnected) {
                    return {};
                } else {
                    // Waiting on a frame in flight is no idle time: the meter stays.
                    if (!pacing && !flight_wait &&
                        (!last_frame || clock_.now() - *last_frame >= METER_RESET_IDLE))
                        ops.reset_frame_rate_meter();
                    ops.publish_telemetry_if_due();
                }
            }

            // 6. Drain what is already queued.
            bool handled = false;
            for (;;) {
                auto command = s_.render_inbox.recv_timeout(Nanos::zero());
                if (!command) {
                    if (command.error() == runtime::RecvError::disconnected) return {};
                    break;
                }
                handled = true;
                if (hooks_.handle_command(ops, std::move(*command))) return {};
            }
            if (handled) redraw = true;

            // 7. Model commands within the budget.
            budget_ran_out = false;
            if (!DEVICE_LOST.load()) {
                const TimePoint began = clock_.now();
                std::size_t applied = 0;
                if (auto first = s_.model_inbox.try_recv()) {
                    ops.handle_model_command(std::move(*first));
                    ++applied;
                    for (;;) {
                        if (clock_.now() - began >= budget) {
                            budget_ran_out = true;
                            break;
                        }
                        if (DEVICE_LOST.load()) break;
                        auto next = s_.model_inbox.try_recv();
                        if (!next) break;
                        ops.handle_model_command(std::move(*next));
                        ++applied;
                    }
                }
                if (applied > 0) {
                    redraw = true;
                    hooks_.note_intake(clock_.now() - began, applied);
                }
            }

            // 8. The rehearsal, once.
            if (rehearsal_at && clock_.now() >= *rehearsal_at) {
                rehearsal_at.reset();
                rehearse(ops);
                redraw = true;
            }

            // 9. A lost device ends the run.
            if (DEVICE_LOST.load()) {
                recovery::cancel_active_loads();
                store_session(ops.take_session());
                return {RunResult::Kind::device_lost, {}};
            }

            // 10. The frame in flight goes to the screen once the GPU is done with it; the next
            // one is recorded only after that. Its render call ends with the present.
            if (ops.frame_in_flight()) {
                if (!ops.frame_finished()) continue;
                auto presented = ops.present_frame();
                if (!presented) return render_failed(ops, std::move(presented.error()));
                frame_ended(flight_started, flight_presented_before, last_render_length,
                            unpresented, last_frame, ops);
            }

            // 11. Render when due.
            if (!(redraw || ops.wants_continuous_frames()) || minimised) continue;
            if (interval && last_frame && clock_.now() - *last_frame < *interval) continue;

            // 12. Render: record and submit; a frame that presents nothing ends here.
            const std::uint64_t presented_before = PRESENTED_FRAMES.load();
            const TimePoint started = clock_.now();
            auto rendered = ops.submit_frame();
            if (!rendered) return render_failed(ops, std::move(rendered.error()));
            redraw = false;
            if (ops.frame_in_flight()) {
                flight_started = started;
                flight_presented_before = presented_before;
                continue;
            }
            frame_ended(started, presented_before, last_render_length, unpresented, last_frame,
                        ops);
        }
    }

    // A render call that succeeded, from its start to its present (or to the end of a frame that
    // presented nothing): its length is the next budget, and it is the last frame if it showed.
    void frame_ended(TimePoint started, std::uint64_t presented_before,
                     std::optional<Nanos>& last_render_length, bool& unpresented,
                     std::optional<TimePoint>& last_frame, RendererOps& ops) {
        last_render_length = clock_.now() - started;
        unpresented = PRESENTED_FRAMES.load() == presented_before;
        if (unpresented) {
            ops.reset_frame_rate_meter();
            ops.publish_telemetry_if_due();
        } else {
            last_frame = started;
        }
    }

    // A failed render call or present: a lost device when it reports so in time, else the end.
    RunResult render_failed(RendererOps& ops, std::string message) {
        if (lost_within_poll(ops)) {
            recovery::cancel_active_loads();
            store_session(ops.take_session());
            return {RunResult::Kind::device_lost, {}};
        }
        return {RunResult::Kind::error, std::move(message)};
    }

    // After a failed render: whether the device reports its loss within the poll limit.
    bool lost_within_poll(RendererOps& ops) {
        const TimePoint deadline = clock_.now() + LOSS_POLL_LIMIT;
        for (;;) {
            ops.poll_device();
            if (DEVICE_LOST.load()) return true;
            if (clock_.now() >= deadline) return false;
            clock_.sleep_for(LOSS_POLL_STEP);
        }
    }

    // Empties and reloads the scene as a device loss would, keeping the device.
    void rehearse(RendererOps& ops) {
        const std::uint32_t n = RECOVERY_ATTEMPTS.fetch_add(1) + 1;
        logging::warn(LOG_TARGET, "native renderer: starting a safe recovery rehearsal "
                                  "(QUOVIX_NATIVE_TEST_DEVICE_LOST)");
        store_session(ops.export_session());
        logging::warn(LOG_TARGET,
                      "native renderer: reloading scene state for recovery rehearsal (recovery " +
                          std::to_string(n) + "/" + std::to_string(MAX_RESTARTS) + ")");
        // As a detail change does: the camera stays where it is while the scene reloads, and
        // the focus pivot and the clash markers outlive the clear, as they outlive a real loss.
        const device::CameraRecord camera = ops.camera();
        RendererFields& fields = ops.fields();
        const std::optional<std::array<float, 3>> pivot = fields.focus_pivot;
        std::vector<std::array<float, 3>> markers = std::exchange(fields.clash_markers, {});
        ops.apply_selection(std::nullopt);
        ops.clear_models_inner(std::numeric_limits<std::uint32_t>::max(), false);
        ops.set_camera(camera);
        fields.focus_pivot = pivot;
        fields.clash_markers = std::move(markers);
        // The models are queued again only once the old scene is gone: the reload's loaders
        // enter its elements into the entity index at once, and a clear after them would free
        // the new copy's slots and types with the old one's.
        hooks_.recover_scene(true);
    }

    Start& s_;
    Clock& clock_;
    Hooks& hooks_;
};

void complete_hooks(Hooks& hooks) {
    if (!hooks.handle_command) hooks.handle_command = dispatch::handle_command;
    if (!hooks.recover_scene) hooks.recover_scene = recovery::recover_scene_for_app;
    if (!hooks.note_intake)
        hooks.note_intake = [](Nanos spent, std::size_t applied) {
            profile::note_intake(spent, static_cast<std::uint32_t>(std::min<std::size_t>(
                                            applied, std::numeric_limits<std::uint32_t>::max())));
        };
    if (!hooks.pending_jobs) hooks.pending_jobs = [] { return PENDING_JOBS.load(); };
    if (!hooks.replace_model_channel) hooks.replace_model_channel = protocol::replace_model_channel;
    if (!hooks.show_start_error)
        hooks.show_start_error = [](const std::string& message) {
            logging::error(LOG_TARGET, "native renderer cannot run: " + message);
        };
    if (!hooks.fall_back_to_webview) hooks.fall_back_to_webview = hooks.show_start_error;
}

} // namespace

std::shared_ptr<Clock> steady_clock() {
    return std::make_shared<SteadyClock>();
}

void body(Start start) {
    protocol::RendererThreadScope scope;
    if (!start.clock) start.clock = steady_clock();
    complete_hooks(start.hooks);
    Runner(start).body();
    protocol::clear_channels();
    // Leaving drops both receivers: queued commands go with them, and their waiting senders
    // wake at once.
}

namespace {

// How many renderer threads have started and not yet ended (0 or 1 outside tests).
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};
Running RUNNING;

void note_ended() {
    {
        std::lock_guard lock(RUNNING.mutex);
        --RUNNING.count;
    }
    RUNNING.ended.notify_all();
}

} // namespace

std::expected<void, std::string> start(Start start) {
    {
        std::lock_guard lock(RUNNING.mutex);
        ++RUNNING.count;
    }
    try {
        std::thread worker([start = std::move(start)]() mutable {
            pthread_setname_np(pthread_self(), std::string(THREAD_NAME).c_str());
            body(std::move(start));
            note_ended();
        });
        worker.detach();
        return {};
    } catch (const std::system_error& e) {
        note_ended();
        return std::unexpected(std::string(e.what()));
    }
}

bool stop_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(RUNNING.mutex);
    if (RUNNING.count == 0) return true;
    lock.unlock();
    // Refused when the inbox is already gone: the thread is then on its way out anyway.
    (void)api::send_render(RenderCommand{command::Shutdown{}});
    lock.lock();
    return RUNNING.ended.wait_for(lock, limit, [] { return RUNNING.count == 0; });
}

} // namespace quovix::native_renderer::thread
