/*
 * Walks a fixed list of backends and returns the first that yields a device, gathering one reason
 * per failure for the error text. The crash guard brackets the risky step: its blocked list is
 * read before the loop, and a start marker is written just before the device request. An orderly
 * refusal deletes that marker, while a success leaves it in place for the renderer to clear. A
 * detached watchdog thread shares one atomic flag with the request and logs a warning if the flag
 * is still set after the delay.
 */
#include "viewer/native_renderer/device/device.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/env.hpp"
#include "state/panel_state/shared_state.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quovix::native_renderer::device {
namespace {

using Clock = std::chrono::steady_clock;

struct Candidate {
    std::string_view name;
    gpu::Backends backends;
};

// Array order is the order of trying. The name is also stored as the backend text of the start
// marker and blocked entries, so renaming one makes recorded entries stop matching.
constexpr Candidate CANDIDATES[] = {{"Vulkan", gpu::BackendBit::vulkan}};

// Rounds to whole milliseconds: 12.6 gives "13".
std::string milliseconds_since(Clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", ms);
    return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Test overrides, guarded by the mutex because setters and readers may be on different threads.
// Both are read anew for each device request.
struct Hooks {
    std::mutex mutex;
    std::optional<std::chrono::milliseconds> watchdog_delay;
    std::function<void()> before_device_request;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

// The watchdog may still be asleep when the process exits, and the log it writes to is torn
// down by the static destructors. It therefore keeps nothing but its pending flag and its own
// text, and passes this gate (plain atomics, never destroyed) around its one log call: the
// exit handler closes the gate and waits for a log call already inside it, so none starts or
// runs once teardown begins.
std::atomic<bool> g_exiting{false};
// Number of watchdogs between entering and leaving the gate; close_gate spins until it is zero.
std::atomic<int> g_in_gate{0};
std::once_flag g_gate_installed;

void close_gate() {
    g_exiting.store(true);
    while (g_in_gate.load() != 0) std::this_thread::yield();
}

// Takes its arguments by value because the thread can outlive open_gpu. The sleep is never cut
// short: after a quick device request the thread still waits out its delay, then finds the flag
// cleared and ends silently.
void watch(std::shared_ptr<std::atomic<bool>> pending, std::string warning,
           std::chrono::milliseconds delay) {
    // Linux keeps 15 bytes of a thread's name.
    const std::string name(WATCHDOG_THREAD.substr(0, 15));
    // The name comes out as "native-device-w"; pthread_setname_np refuses a longer one instead of
    // cutting it.
    pthread_setname_np(pthread_self(), name.c_str());
    std::this_thread::sleep_for(delay);
    if (!pending->load()) return;
    // Counting in must come before testing g_exiting. Either close_gate sees the count and waits,
    // or this thread sees the closed gate and skips the log call; with the two swapped, teardown
    // could begin between them.
    g_in_gate.fetch_add(1);
    if (!g_exiting.load()) logging::warn(LOG_TARGET, warning);
    g_in_gate.fetch_sub(1);
}

void start_watchdog(std::string_view candidate, std::shared_ptr<std::atomic<bool>> pending) {
    std::chrono::milliseconds delay = WATCHDOG_DELAY;
    {
        Hooks& h = hooks();
        std::lock_guard lock(h.mutex);
        if (h.watchdog_delay) delay = *h.watchdog_delay;
    }
    // Exit handlers and static destructors run in reverse order of registration, so the gate
    // closes before statics completed earlier are destroyed. open_gpu has already logged by this
    // point.
    std::call_once(g_gate_installed, [] { std::atexit(close_gate); });
    std::string warning = "native renderer init: " + std::string(candidate) +
                          " request_device is still pending after 10 s";
    try {
        std::thread(watch, std::move(pending), std::move(warning), delay).detach();
    } catch (const std::system_error&) {
        // Without a watchdog a hang goes unreported; the open itself goes on.
    }
}

void before_device_request() {
    std::function<void()> hook;
    {
        Hooks& h = hooks();
        std::lock_guard lock(h.mutex);
        // Copied out so the hook runs without the mutex held and may itself call the setters.
        hook = h.before_device_request;
    }
    if (hook) hook();
    if (env_equals(TEST_KILL_AT_DEVICE_ENV, "1")) {
        // SIGKILL cannot be caught and runs no exit handlers, so pending log text has to go out
        // first. The marker stays without a signal number and later counts as one failed start.
        logging::flush();
        ::raise(SIGKILL);
    }
}

// An explicit app wins over the shared state; with neither, the notice is dropped.
void post_notice(const OpenOptions& options, std::string_view text) {
    if (options.app) {
        panel_state::post_notice_text(*options.app, text);
    } else if (auto state = panel_state::shared_state()) {
        panel_state::post_notice(*state, text);
    }
}

// Compares with the six ASCII blanks directly, so neither the locale nor bytes above 127 affect
// the trimming.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

// The crash guard compares this text exactly, so a change of format makes every recorded entry
// look like one for another driver. With driver "abc" and no information the joined "abc " becomes
// "abc".
std::string driver_key(const gpu::AdapterInfo& info) {
    std::string key = info.driver + " " + info.driver_info;
    auto first = std::find_if_not(key.begin(), key.end(), is_blank);
    auto last = std::find_if_not(key.rbegin(), key.rend(), is_blank).base();
    // Text of blanks only leaves first at the end and last at the beginning, which gives an empty
    // key.
    if (first >= last) return {};
    return std::string(first, last);
}

std::expected<OpenedGpu, std::string> open_gpu(const platform::linux::NativeWindow* window,
                                               const OpenOptions& options) {
    if (env_equals(TEST_NO_GPU_ENV, "1")) return std::unexpected(std::string(SIMULATED_NO_GPU));

    const bool pinned = env_set(BACKEND_ENV);
    std::vector<BackendStart> blocked;
    // Must run before write_backend_start: the first call reads and deletes the marker the
    // previous process left, and would otherwise count this process's own start as failed.
    if (!pinned) blocked = blocked_backends();

    std::vector<std::string> failures;
    // Views a string literal from CANDIDATES, so it stays valid after the loop iteration that set
    // it.
    std::optional<std::string_view> skipped;
    for (const Candidate& candidate : CANDIDATES) {
        const std::string name(candidate.name);
        const Clock::time_point started = Clock::now();
        logging::info(LOG_TARGET, "native renderer init: trying " + name + " (recovery " +
                                      std::to_string(RECOVERY_ATTEMPTS.load()) + ")");

        gpu::InstanceDesc instance_desc{.backends = candidate.backends,
                                        .validation = options.validation,
                                        .on_debug_message = options.on_debug_message};
        auto instance = options.create_instance ? options.create_instance(instance_desc)
                                                : gpu::Instance::create(instance_desc);
        if (!instance) {
            // No instance means no adapter for this backend.
            failures.push_back(name + ": request adapter: " + instance.error());
            continue;
        }

        std::optional<gpu::Surface> surface;
        if (window) {
            auto made = platform::linux::create_surface(*instance, *window);
            if (!made) {
                failures.push_back(name + ": create surface: " + made.error());
                continue;
            }
            surface = std::move(*made);
        }

        auto adapter =
            instance->request_adapter({.power_preference = gpu::PowerPreference::high_performance,
                                       .force_fallback_adapter = false,
                                       .compatible_surface = surface ? &*surface : nullptr});
        if (!adapter) {
            failures.push_back(name + ": request adapter: " + adapter.error());
            continue;
        }

        const gpu::AdapterInfo& info = adapter->info();
        logging::info(LOG_TARGET, "native renderer init: " + name + " adapter ready in " +
                                      milliseconds_since(started) + " ms (" + info.name +
                                      ", driver " + info.driver + " " + info.driver_info +
                                      "); requesting device");
        const std::string key = driver_key(info);
        logging::info(LOG_TARGET, "native renderer init: " + name + " driver key: " + key);

        BackendStart start{name, info.name, key};
        if (!pinned && std::find(blocked.begin(), blocked.end(), start) != blocked.end()) {
            std::string where;
            if (auto path = backend_file(BLOCKED_FILE))
                where = " (blocked in " + path->string() +
                        " for 7 days after the last failed start, or until the driver changes "
                        "or the native viewer is tried again)";
            logging::warn(LOG_TARGET, "native renderer init: " + name +
                                          " is skipped: it crashed at start on " + info.name +
                                          " with driver " + key + where);
            failures.push_back(name + ": crashed at start with this driver");
            skipped = candidate.name;
            continue;
        }

        // Written before the request because a driver crash inside it gives no later chance. From
        // here until the marker is cleared, the death of the process leaves a trace for the next
        // start.
        write_backend_start(start);
        auto pending = std::make_shared<std::atomic<bool>>(true);
        start_watchdog(candidate.name, pending);

        // Intersecting with the adapter's own features means an optional one it lacks is left out
        // rather than making the request fail.
        gpu::DeviceDesc device_desc{
            .label = std::string(DEVICE_LABEL),
            .required_features =
                adapter->features() &
                (gpu::Features(gpu::Feature::texture_adapter_specific_format_features) |
                 gpu::Features(gpu::Feature::timestamp_query)),
            .required_limits = gpu::Limits{},
            .memory_hints = gpu::MemoryHints::memory_usage};
        const Clock::time_point requested = Clock::now();
        before_device_request();
        auto device = adapter->request_device(device_desc);
        // Cleared on success and failure alike, since the watchdog reports only a request that has
        // not returned.
        pending->store(false);
        if (!device) {
            // A returned error is no crash, so it must not count against the driver at the next
            // start.
            clear_backend_start();
            failures.push_back(name + ": request device: " + device.error());
            continue;
        }

        logging::info(LOG_TARGET, "native renderer init: " + name + " device ready in " +
                                      milliseconds_since(requested) + " ms");
        // Posted only once another backend has opened; if none does, the skip appears in the
        // returned error instead.
        if (skipped) {
            const std::string was(*skipped);
            post_notice(options, was +
                                     " crashed at start with this graphics driver, so the 3D "
                                     "view uses " +
                                     name + ". Update the graphics driver to use " + was +
                                     " again.");
        }
        // Fetched before the return statement because the initialisers run in order and the device
        // has been moved from by the time .queue is reached.
        gpu::Queue queue = device->queue();
        return OpenedGpu{.instance = std::move(*instance),
                         .surface = std::move(surface),
                         .adapter = std::move(*adapter),
                         .device = std::move(*device),
                         .queue = std::move(queue)};
    }
    // The prefix already holds the opening bracket. A lone adapter failure reads "no usable
    // graphics backend (Vulkan: request adapter: ...)".
    return std::unexpected(std::string(NO_USABLE_BACKEND_PREFIX) + join(failures, "; ") + ")");
}

namespace testing {

// A watchdog already asleep keeps the delay it was started with.
void set_watchdog_delay(std::optional<std::chrono::milliseconds> delay) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.watchdog_delay = delay;
}

void set_before_device_request(std::function<void()> hook) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.before_device_request = std::move(hook);
}

} // namespace testing

} // namespace quovix::native_renderer::device
