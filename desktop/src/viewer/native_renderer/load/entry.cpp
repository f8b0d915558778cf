/*
 * Turns requests from the rest of the program into commands for the renderer thread and jobs for
 * the load queue. Opening a file clears the federation before queueing, while adding one only
 * queues. Running loads are stopped by raising their shared cancel flags and then waking the
 * waiters that look at them. A detail change or reload is refused while jobs are pending or a
 * recovery runs; otherwise it has the scene cleared, waits for the acknowledgement and queues
 * every record again. The detail level comes from an override read once from the environment, or
 * else from the stored setting.
 */
#include "viewer/native_renderer/load/entry.hpp"

#include "models/ifczip/ifczip.hpp"
#include "models/native_glb/gltf.hpp"
#include "base/utf8/utf8.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/hub.hpp"
#include "state/renderer_settings/store.hpp"
#include "base/runtime/oneshot.hpp"
#include "models/scan_native/format.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace quovix::native_renderer::load {
namespace {

// The position is the level number, so the order matters: parse_detail returns the index and
// current_detail looks names up by it. MEDIUM must stay the index of "medium".
constexpr std::array<std::string_view, 5> LEVELS{"lowest", "low", "medium", "high", "highest"};
constexpr std::uint8_t MEDIUM = 2;

// The detail override: not read yet, none, or a level 0..4.
constexpr int OVERRIDE_UNREAD = -2;
// Both markers are negative, so `level >= 0` is enough to recognise a real override.
constexpr int NO_OVERRIDE = -1;
std::atomic<int> g_override{OVERRIDE_UNREAD};

// Guards both the hooks and the test wait below. It is held just long enough to copy or replace
// them, never while a hook runs or a wait lasts.
std::mutex g_hooks_mutex;
FederationClearHooks g_hooks;
std::optional<std::chrono::milliseconds> g_clear_ack_wait; // tests; under g_hooks_mutex

// A level name read from outside, lower-cased first. ASCII lower-casing gives the same answer
// as Unicode's here: no other letter lower-cases to the ASCII letters of the level names.
std::uint8_t level_of_text(std::string_view text) {
    // "HIGH" gives 3, and an unknown word gives 2 rather than an error.
    return parse_detail(utf8::ascii_lower(text)).value_or(MEDIUM);
}

int read_override() {
    const char* value = std::getenv(std::string(DETAIL_ENV).c_str());
    if (!value) return NO_OVERRIDE;
    const std::string_view text(value);
    if (utf8::lossy(text) != text) return NO_OVERRIDE; // not valid UTF-8: the stored setting
    // A set variable with an unknown word still overrides: it forces medium instead of falling
    // back to the stored setting.
    return level_of_text(text);
}

int detail_override() {
    int level = g_override.load();
    if (level != OVERRIDE_UNREAD) return level;
    int unread = OVERRIDE_UNREAD;
    // Stores only if the value is still unread. If another thread stored first, or a detail change
    // dropped the override meanwhile, the exchange fails and the load below returns that newer
    // value.
    g_override.compare_exchange_strong(unread, read_override());
    return g_override.load();
}

// Waiters on a done record or a load slot look at their cancel flags again at once.
// Each lock is taken once first, so a waiter between its look at the flag and its wait cannot
// miss the wake-up.
void wake_cancelled() {
    { std::lock_guard lock(MODEL_DONE.mutex); }
    MODEL_DONE.cv.notify_all();
    { std::lock_guard lock(LOAD_SLOTS); }
    LOAD_SLOTS_CV.notify_all();
}

Done send(ModelCommand command) {
    auto tx = model_sender();
    // Two failures are kept apart: no channel is registered, or the channel exists but its
    // receiver no longer takes commands.
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (!tx->send(std::move(command))) return std::unexpected(std::string(api::RENDERER_STOPPED));
    return {};
}

bool extension_is(const std::string& path, std::string_view wanted) {
    const auto ext = scan_native::extension_of(path);
    return ext && utf8::ascii_lower(*ext) == wanted;
}

// Clears the scene, keeping the camera, and loads every record again at the level in force:
// each job reads the detail and the model's placement as it starts.
std::expected<std::uint32_t, std::string>
reload_on(const runtime::Sender<ModelCommand>& tx,
          const std::vector<panel_state::ModelRecord>& records) {
    // Leaves before the flag, the epoch or the scene is touched.
    if (records.empty()) return 0;

    // Lowered again here if the clear cannot be sent or is not acknowledged. After the
    // acknowledgement this function does not lower it itself.
    REMESHING = true;
    // fetch_add returns the old value: with 4 stored, the counter becomes 5 and the command
    // carries 5.
    const std::uint64_t epoch = QUEUE_EPOCH.fetch_add(1) + 1;
    auto [reply, acknowledged] = runtime::oneshot<std::monostate>();
    if (!tx.send(model_command::Clear{std::move(reply), epoch})) {
        REMESHING = false;
        return std::unexpected(std::string(CLEAR_NOT_SENT));
    }
    std::chrono::milliseconds wait = CLEAR_ACK_WAIT;
    {
        std::lock_guard lock(g_hooks_mutex);
        if (g_clear_ack_wait) wait = *g_clear_ack_wait;
    }
    // On a timeout no record is queued, but the Clear command has already been sent and the epoch
    // stays raised.
    if (!acknowledged.wait_for(wait)) {
        REMESHING = false;
        return std::unexpected(std::string(CLEAR_NOT_ACKNOWLEDGED));
    }

    // One count of our own, so the queue does not look idle before the last model is queued.
    PENDING_JOBS.fetch_add(1);
    Done queued;
    for (const panel_state::ModelRecord& record : records) {
        // A record with model_index 0 is queued as model 1. The first failure stops the loop; jobs
        // queued before it stay queued.
        queued = enqueue_job_as(record.path, false, record.model_index + 1);
        if (!queued) break;
    }
    // fetch_sub returns the value before the subtraction, so 1 means no other job is left and the
    // idle step falls to this call; with two jobs pending it returns 3. This runs before the error
    // return, or the leftover count would block later detail changes.
    if (PENDING_JOBS.fetch_sub(1) == 1) on_queue_idle();
    if (!queued) return std::unexpected(std::move(queued.error()));
    return static_cast<std::uint32_t>(records.size());
}

} // namespace

std::expected<runtime::Sender<ModelCommand>, std::string> model_sender() {
    std::lock_guard lock(MODEL_TX.mutex);
    if (!MODEL_TX.tx) return std::unexpected(std::string(api::RENDERER_NOT_RUNNING));
    // Returns a copy, so callers send without holding the lock.
    return *MODEL_TX.tx;
}

std::expected<std::string, std::string> validate_ifc_path(const std::string& path) {
    std::error_code ec;
    // The error_code form does not throw: a missing path, a directory and a path that cannot be
    // examined all give the same message.
    if (!std::filesystem::is_regular_file(path, ec))
        return std::unexpected(std::string(FILE_MISSING) + utf8::lossy(path));
    if (extension_is(path, "ifc") || scan_native::format_for_path(path) ||
        ::quovix::native_glb::is_path(path) || ifczip::is_path(path) || extension_is(path, "ifcx"))
        return path;
    return std::unexpected(std::string(UNSUPPORTED_FILE));
}

Done open_ifc(const std::string& path, std::optional<std::uint32_t> model) {
    auto valid = validate_ifc_path(path);
    if (!valid) return std::unexpected(std::move(valid.error()));
    // Comes after validation, so a bad path leaves the current scene alone, and before queueing,
    // because the clear raises the epoch and resets the load order.
    if (auto cleared = clear_federation(); !cleared) return cleared;
    return enqueue_job_as(path, false, model);
}

Done add_ifc(const std::string& path, std::optional<std::uint32_t> model) {
    auto valid = validate_ifc_path(path);
    if (!valid) return std::unexpected(std::move(valid.error()));
    return enqueue_job_as(path, false, model);
}

void cancel_running_loads() {
    {
        // The lock is released before the wake-up, which takes two other locks in turn, so none of
        // them is held together.
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        for (const RunningLoad& running : CANCEL_FLAGS.loads)
            if (running.cancel) *running.cancel = true;
    }
    wake_cancelled();
}

Done clear_federation() {
    const std::uint64_t epoch = QUEUE_EPOCH.fetch_add(1) + 1;
    cancel_running_loads();
    FederationClearHooks hooks;
    {
        std::lock_guard lock(g_hooks_mutex);
        // Copied so that the hooks run outside the lock; a hook that sets new hooks would
        // otherwise deadlock.
        hooks = g_hooks;
    }
    if (hooks.clear_origin) hooks.clear_origin();
    if (hooks.clear_report) hooks.clear_report();
    NEXT_ORDER = 0;
    FRAME_TURN = 0;
    return send(model_command::ClearFederation{epoch, MODEL_COUNTER.load()});
}

Done remove_model(std::uint32_t model) {
    {
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        // Only this model's loads are flagged, though the wake-up reaches all waiters. The epoch
        // is not raised, unlike in clear_federation.
        for (const RunningLoad& running : CANCEL_FLAGS.loads)
            if (running.model == model && running.cancel) *running.cancel = true;
    }
    wake_cancelled();
    return send(model_command::Remove{model});
}

Done model_visible(std::uint32_t model, bool visible) {
    return send(model_command::Visible{model, visible});
}

// Case matters here: "high" gives 3 and "High" is an error. Callers with outside text lower-case
// it first.
std::expected<std::uint8_t, std::string> parse_detail(std::string_view text) {
    for (std::size_t i = 0; i < LEVELS.size(); ++i)
        if (LEVELS[i] == text) return static_cast<std::uint8_t>(i);
    return std::unexpected(std::string(UNKNOWN_DETAIL));
}

std::string current_detail() {
    const int level = detail_override();
    if (level >= 0) return std::string(LEVELS[static_cast<std::size_t>(level)]);
    // Returns the table's spelling, so a stored "HIGH" comes back as "high" and parse_detail
    // accepts it.
    return std::string(LEVELS[level_of_text(renderer_settings::detail_setting())]);
}

std::uint8_t detail_from_env() {
    return parse_detail(current_detail()).value_or(MEDIUM);
}

std::expected<std::uint32_t, std::string>
change_detail(const std::string& level, const std::vector<panel_state::ModelRecord>& records) {
    // Everything that can refuse the change is checked before the level is saved: the name, a busy
    // queue, each file and the renderer's channel. A refusal therefore leaves the stored setting
    // and the override as they were.
    if (auto parsed = parse_detail(level); !parsed) return std::unexpected(parsed.error());
    if (PENDING_JOBS.load() != 0 || RECOVERING.load())
        return std::unexpected(std::string(DETAIL_BUSY));
    for (const panel_state::ModelRecord& record : records)
        if (auto valid = validate_ifc_path(record.path); !valid)
            return std::unexpected(std::move(valid.error()));
    auto tx = model_sender();
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto saved = renderer_settings::save_detail(level); !saved)
        return std::unexpected(std::move(saved.error()));
    // The saved level holds from now on; the environment itself stays as it was.
    g_override = NO_OVERRIDE;
    // The level is already saved here, so a failed reload does not undo it. With no records this
    // is just a settings change that returns 0.
    return reload_on(*tx, records);
}

std::expected<std::uint32_t, std::string>
reload_models(const std::vector<panel_state::ModelRecord>& records) {
    if (PENDING_JOBS.load() != 0 || RECOVERING.load())
        return std::unexpected(std::string(DETAIL_BUSY));
    auto tx = model_sender();
    if (!tx) return std::unexpected(std::move(tx.error()));
    // The override is untouched, so a level from the environment stays in force across this
    // reload.
    return reload_on(*tx, records);
}

void set_federation_clear_hooks(FederationClearHooks hooks) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(hooks);
}

namespace testing {

void reset_entry_state() {
    g_override = OVERRIDE_UNREAD;
}

void set_clear_ack_wait(std::optional<std::chrono::milliseconds> wait) {
    std::lock_guard lock(g_hooks_mutex);
    g_clear_ack_wait = wait;
}

} // namespace testing
} // namespace quovix::native_renderer::load
