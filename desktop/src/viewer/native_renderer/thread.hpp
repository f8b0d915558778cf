// The renderer thread "native-renderer": the only thread that owns GPU objects. It creates the
// renderer, serves its two inboxes (render commands, then model commands within a time
// budget), draws when a frame is due, and decides what happens when a renderer run ends: a
// normal stop, an error (the start-error dialog, or the web viewer's fall-back in the app layout
// before any recovery) or a lost device (a new renderer with the scene reloaded, at most three
// times per process).
//
// How long a turn blocks on the render inbox: 250 ms idle or minimised, up to 8 ms with loads
// pending, and not at all when a redraw is due, frames run continuously or the last turn left
// model commands unapplied. The model-command budget is the last render call's duration, held
// within 12..100 ms (12 ms until the first frame), and it carries over turns that draw nothing.
//
// A render call is split at its submission: while the GPU draws the frame, turns go on serving
// render and model commands (a turn then waits at most FLIGHT_POLL_STEP, for a command or the
// frame's fence), and the frame is presented in the first turn after its fence has signalled,
// before anything new is recorded. The call's duration runs from its start to that present.
//
// Everything the thread touches outside itself comes in through Hooks and a Clock, so its
// timing and its restart decisions run deterministically in tests.
#pragma once

#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer_ops.hpp"
#include "base/runtime/channel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::native_renderer {

// Set by the device's loss callback (any thread); checked by the loop; cleared before a restart.
inline std::atomic<bool> DEVICE_LOST{false};
// Set when the thread ended with an error or after too many device losses.
inline std::atomic<bool> RENDER_FAILED{false};
// Raised by the renderer for each presented frame.
inline std::atomic<std::uint64_t> PRESENTED_FRAMES{0};
// Raised by the renderer for each pointer or key event that moved the camera (the soak reads it).
inline std::atomic<std::uint64_t> CAMERA_INPUT_EVENTS{0};
// A device-loss reload is under way; the give-up paths clear it.
inline std::atomic<bool> RECOVERING{false};

// The cached graphics-memory probe; emptied before a restart so the new device is probed anew.
// The device-local heaps summed: size, the driver's budget (four fifths of the size when it
// reports none) and its usage, in bytes.
struct VramHeapSums {
    std::uint64_t total = 0;
    std::uint64_t budget = 0;
    std::uint64_t usage = 0;
};
struct VramProbe {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
    // Repeats the driver's memory query (any thread); without one the figures above stand.
    std::function<std::optional<VramHeapSums>()> query{};
};
struct VramProbeCell {
    std::mutex mutex;
    std::optional<VramProbe> probe;
};
inline VramProbeCell VRAM_PROBE;

} // namespace quovix::native_renderer

namespace quovix::native_renderer::thread {

inline constexpr std::string_view THREAD_NAME = "native-renderer";

inline constexpr std::chrono::milliseconds IDLE_WAIT{250};
inline constexpr std::chrono::milliseconds LOAD_WAIT_CAP{8};
// The wait after a frame that presented nothing (an occluded window, a window not yet at the
// layout's size) while frames are wanted continuously: the next try comes within a quarter of a
// 60 Hz frame, or at once for a command, without spinning a core on frames nobody sees.
inline constexpr std::chrono::milliseconds UNPRESENTED_WAIT{4};
// While a frame is in flight: how often its fence is looked at between commands.
inline constexpr std::chrono::milliseconds FLIGHT_POLL_STEP{1};
inline constexpr std::chrono::milliseconds MIN_MODEL_BUDGET{12};
inline constexpr std::chrono::milliseconds MAX_MODEL_BUDGET{100};
inline constexpr std::chrono::milliseconds METER_RESET_IDLE{250};
inline constexpr std::chrono::milliseconds LOSS_POLL_STEP{20};
inline constexpr std::chrono::milliseconds LOSS_POLL_LIMIT{1000};
inline constexpr std::uint32_t MAX_RESTARTS = 3;

inline constexpr std::string_view LOST_REPEATEDLY = "The graphics device was lost repeatedly.";
// A delay in seconds: a safe recovery rehearsal that long after the first renderer started.
inline constexpr std::string_view REHEARSAL_ENV = "QUOVIX_NATIVE_TEST_DEVICE_LOST";

// Time and waiting as the loop sees them. The program's clock is the steady clock; a test's
// clock moves only when the loop waits or sleeps, so every timing rule has exact figures.
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    // A render command within `timeout` (zero: only one already queued), else why not.
    virtual std::expected<RenderCommand, runtime::RecvError>
    wait_command(runtime::Receiver<RenderCommand>& inbox, std::chrono::nanoseconds timeout) = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};
std::shared_ptr<Clock> steady_clock();

// What the thread calls outside itself. Start-up binds the window's and its own; an empty hook
// takes the program's default where there is one (named beside it).
struct Hooks {
    // Creates the renderer for the window and layout (required).
    std::function<std::expected<std::unique_ptr<RendererOps>, std::string>(const layout::Layout&)>
        create_renderer;
    // Whether the window is minimised; an error counts as not minimised. Empty: never.
    std::function<std::expected<bool, std::string>()> is_minimized;
    // The layout of the window as it is now; nothing when its size or scale cannot be read.
    // Empty: the start-up layout.
    std::function<std::optional<layout::Layout>()> current_layout;
    // Performs one render command; true asks the loop to stop. Empty: the dispatcher.
    std::function<bool(RendererOps&, RenderCommand)> handle_command;
    // The two ways of giving up (required).
    std::function<void(const std::string& message)> show_start_error;
    std::function<void(const std::string& message)> fall_back_to_webview;
    // Rebuilds the scene after a device loss or for the rehearsal. Empty: the recovery.
    std::function<void(bool rehearsal)> recover_scene;
    // A fresh model channel whose sender is now MODEL_TX. Empty: the protocol's.
    std::function<runtime::Receiver<ModelCommand>()> replace_model_channel;
    // Time spent on model commands in one turn, and how many were applied. Empty: profiling's.
    std::function<void(std::chrono::nanoseconds spent, std::size_t applied)> note_intake;
    // While a benchmark runs, frames are not paced. Empty: never.
    std::function<bool()> benchmark_active;
    // Loads queued or running. Empty: the load queue's PENDING_JOBS.
    std::function<std::uint64_t()> pending_jobs;
};

struct Start {
    runtime::Receiver<RenderCommand> render_inbox; // the same for the whole process
    runtime::Receiver<ModelCommand> model_inbox;   // replaced after each device loss
    layout::Layout layout;                         // computed at start-up
    bool app_layout = false;
    Hooks hooks;
    std::shared_ptr<Clock> clock; // null: steady_clock()
};

// Starts the thread "native-renderer" running body(); the system's text when it cannot.
std::expected<void, std::string> start(Start start);

// Before the process exits or restarts: asks a running renderer thread to stop (a Shutdown
// command) and waits for it to end, at most `limit`. The thread's teardown destroys the Vulkan
// instance, which unloads the drivers; an exit running at the same time calls a driver's exit
// handler after its code is gone. False when the thread was still running at the limit (a hung
// driver does not keep the program from ending). True at once when no thread runs.
bool stop_and_wait(std::chrono::milliseconds limit);

// The thread body, on the calling thread: renderer runs until one ends the thread. The calling
// thread counts as the renderer thread meanwhile (protocol::on_renderer_thread), so a request
// that would await its own reply is refused. When it ends both inboxes are emptied.
void body(Start start);

} // namespace quovix::native_renderer::thread
