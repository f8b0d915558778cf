/*
 * Queues a renderer command for each change of shared state and hands placement changes to a
 * worker thread of its own. The callers note their call and pass a command to the shared send
 * helper, which treats a missing renderer as success. Hidden and x-rayed elements are first split
 * by model, while placements go into a table held by this process. A changed table wakes the
 * detached worker, which waits until loading is over and then runs the rebuild hook. The hooks sit
 * behind a mutex and are copied out before use, so they can be replaced while the worker runs.
 */
#include "viewer/native_renderer/api_scene.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/api.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "viewer/native_walk/walk_state.hpp"
#include "state/panel_state/forwarding.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/shared_state.hpp"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <bit>
#include <charconv>
#include <mutex>
#include <string>
#include <thread>

namespace quovix::native_renderer::api {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer";

// Hands a command on; false only when a running renderer no longer takes commands (without a
// renderer there is nothing to apply, which is no failure).
bool send(RenderCommand command) {
    auto sent = send_render(std::move(command));
    return sent || sent.error() != RENDERER_STOPPED;
}

std::string flag(bool on) {
    return on ? "true" : "false";
}

// std::to_chars gives the shortest text that reads back as the same float, whatever the locale:
// 0.5f becomes "0.5". The 32 bytes hold any float in that form.
std::string number(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

// Model 3 with local id 120 reads "3:120" in the call notes.
std::string element(std::optional<ElementPair> e) {
    if (!e) return "none";
    return std::to_string(e->model) + ":" + std::to_string(e->local);
}

// Sends one command per model and list; false when the renderer stopped taking them.
template <class Make>
bool send_grouped(std::span<const panel_state::ModelRecord> models,
                  std::span<const std::int64_t> ids, Make make) {
    // Stops at the first refusal, so groups sent before it stay queued. Each id list is moved into
    // its command, as it is used once.
    for (auto& [model, locals] : panel_state::group_by_renderer_model(models, ids))
        if (!send(make(model, std::move(locals)))) return false;
    return true;
}

// Copying the hooks out means a long rebuild does not block set_placement_rebuild, and a hook may
// itself replace the hooks without a deadlock.
struct Rebuild {
    std::mutex mutex; // the hooks; held only to copy them
    PlacementRebuild hooks;
};

Rebuild& rebuild_state() {
    static Rebuild r;
    return r;
}

PlacementRebuild rebuild_hooks() {
    auto& r = rebuild_state();
    std::lock_guard lock(r.mutex);
    return r.hooks;
}

void drain(runtime::Receiver<std::monostate>& wakes) {
    while (wakes.try_recv()) {
    }
}

// One round per wake: wait until loading is over, check that a renderer takes model data, then
// rebuild once. A failed rebuild is not tried again until the next wake.
void rebuild_worker(runtime::Receiver<std::monostate> wakes) {
    // The kernel keeps 15 bytes of a thread's name.
    const std::string name(PLACEMENT_THREAD.substr(0, 15));
    // Linux refuses a longer name instead of cutting it, so the thread is called
    // "native-placemen".
    pthread_setname_np(pthread_self(), name.c_str());
    while (wakes.recv()) {
        drain(wakes);
        PlacementRebuild hooks = rebuild_hooks();
        // Captures `hooks` by reference, so hooks fetched again during the wait decide the next
        // check.
        auto busy = [&] {
            if (hooks.busy) return hooks.busy();
            return PENDING_JOBS.load() > 0 || RECOVERING.load();
        };
        while (busy()) {
            std::this_thread::sleep_for(PLACEMENT_BUSY_POLL);
            hooks = rebuild_hooks();
        }
        // Asked after the wait, because the renderer may have stopped meanwhile. The fallback
        // holds the inbox lock just for the look.
        const bool running = hooks.running ? hooks.running() : [] {
            std::lock_guard lock(MODEL_TX.mutex);
            return MODEL_TX.tx.has_value();
        }();
        // Dropping the wake loses no placement: the table was updated before the wake was sent.
        if (!running || !hooks.rebuild) continue;
        // Drained before the rebuild, not after it. Wakes that came during the wait are covered by
        // the rebuild about to start, while one that comes during the rebuild stays queued and
        // starts another round. So three wakes before this point make one rebuild, and a fourth
        // during it makes a second.
        drain(wakes);
        if (auto rebuilt = hooks.rebuild(); !rebuilt) {
            logging::warn(LOG_TARGET, std::string(PLACEMENT_REBUILD_FAILED) + rebuilt.error());
            shell::App* app = nullptr;
            {
                // The lock covers just the copy of the pointer; the notice is posted without it.
                std::lock_guard lock(APP_HANDLE.mutex);
                app = APP_HANDLE.app;
            }
            if (app)
                panel_state::post_notice_text(*app, std::string(PLACEMENT_NOT_DISPLAYED) +
                                                        rebuilt.error());
        }
    }
}

// The wake-up channel, made with its worker by the first wake; both live for the process.
const runtime::Sender<std::monostate>& rebuild_waker() {
    static const runtime::Sender<std::monostate> waker = [] {
        auto [tx, rx] = runtime::channel<std::monostate>();
        std::thread(rebuild_worker, std::move(rx)).detach();
        // `tx` is a structured binding, which a plain return would not move implicitly.
        return std::move(tx);
    }();
    return waker;
}

} // namespace

void hub_visibility(std::span<const panel_state::ModelRecord> models,
                    std::span<const std::int64_t> added, std::span<const std::int64_t> removed) {
    note_call("hub_visibility +" + std::to_string(added.size()) + " -" +
              std::to_string(removed.size()));
    // Without a renderer the grouping by model is skipped too.
    if (!render_tx()) return;
    auto visibility = [](EntityAction action) {
        return [action](std::uint32_t model, std::vector<std::uint32_t> ids) -> RenderCommand {
            return command::Entities{EntityCommand{action, std::move(ids), std::nullopt, model}};
        };
    };
    // The hide commands go first; if one is refused, no show command is sent and a single warning
    // covers both lists.
    if (!send_grouped(models, added, visibility(EntityAction::hide)) ||
        !send_grouped(models, removed, visibility(EntityAction::show)))
        logging::warn(LOG_TARGET, VISIBILITY_NOT_APPLIED);
}

void hub_transparency(std::span<const panel_state::ModelRecord> models,
                      std::span<const std::int64_t> added, std::span<const std::int64_t> removed) {
    note_call("hub_transparency +" + std::to_string(added.size()) + " -" +
              std::to_string(removed.size()));
    if (!render_tx()) return;
    auto xray = [](EntityAction action) {
        return [action](std::uint32_t model, std::vector<std::uint32_t> ids) -> RenderCommand {
            return command::Entities{EntityCommand{action, std::move(ids), std::nullopt, model}};
        };
    };
    // Same order and short circuit as in hub_visibility: a refused xray_on leaves the removed ids
    // unsent.
    if (!send_grouped(models, added, xray(EntityAction::xray_on)) ||
        !send_grouped(models, removed, xray(EntityAction::xray_off)))
        logging::warn(LOG_TARGET, XRAY_NOT_APPLIED);
}

void hub_scene_effects() {
    note_call("hub_scene_effects");
    (void)send(command::SceneEffects{});
}

void hub_model_placements(const std::vector<panel_state::ModelRecord>& models,
                          const nlohmann::json& map) {
    // The placement table belongs to this process, not to the renderer thread: it follows the
    // hub whether or not a renderer runs, so a renderer that loads geometry finds it current.
    const bool changed = panel_state::model_placement::reconcile(models, map);
    note_call(std::string("hub_model_placements ") + (changed ? "changed" : "unchanged"));
    // The table is already up to date here, so a worker that takes this wake reads the new
    // placements. With no models open there is nothing to place again.
    if (!changed || models.empty()) return;
    (void)rebuild_waker().send(std::monostate{});
}

void hub_selection(std::optional<ElementPair> primary, std::vector<ElementPair> elements,
                   std::uint64_t frame_seq) {
    // Built before `elements` is moved into the command, since it needs the size: "hub_selection
    // 3:120 2 41" is primary 3:120, two elements, frame 41.
    note_call("hub_selection " + element(primary) + " " + std::to_string(elements.size()) + " " +
              std::to_string(frame_seq));
    (void)send(command::Selection{primary, std::move(elements), frame_seq});
}

void hub_hover(std::optional<ElementPair> e) {
    note_call("hub_hover " + element(e));
    (void)send(command::Hover{e});
}

void hub_projection(bool orthographic) {
    note_call("hub_projection " + flag(orthographic));
    (void)send(command::Projection{orthographic});
}

void hub_theme(bool dark) {
    note_call("hub_theme " + flag(dark));
    (void)send(command::Theme{dark});
}

void hub_grids(const nlohmann::json& value) {
    // Starts empty, so a value that is no object, or has no "visible" array, still sends a
    // command, with no option enabled. Entries that are not strings are skipped.
    command::GridOptions options;
    if (value.is_object())
        if (auto visible = value.find("visible"); visible != value.end() && visible->is_array())
            for (const auto& option : *visible)
                if (option.is_string()) options.visible.insert(option.get<std::string>());
    std::string listed;
    for (const std::string& option : options.visible)
        listed += (listed.empty() ? "" : ",") + option;
    note_call("hub_grids " + listed);
    (void)send(std::move(options));
}

void hub_point_edl(bool enabled, float strength) {
    note_call("hub_point_edl " + flag(enabled) + " " + number(strength));
    (void)send(command::PointEdl{enabled, strength});
}

void hub_point_classes(std::optional<std::vector<std::uint8_t>> classes) {
    // The note keeps no list ("none") apart from an empty list ("[]"); classes 2 and 6 read
    // "[2,6]".
    std::string listed = "none";
    if (classes) {
        listed = "[";
        for (std::size_t i = 0; i < classes->size(); ++i)
            listed += (i ? "," : "") + std::to_string((*classes)[i]);
        listed += "]";
    }
    note_call("hub_point_classes " + listed);
    (void)send(command::PointClasses{std::move(classes)});
}

void hub_point_style(std::uint8_t mode, float size) {
    note_call("hub_point_style " + std::to_string(mode) + " " + number(size));
    (void)send(command::PointStyle{mode, size});
}

void hub_precise(bool on) {
    note_call("hub_precise " + flag(on));
    (void)send(command::Precise{on});
}

void hub_markup(SharedJson value) {
    note_call("hub_markup");
    (void)send(command::Markup{std::move(value)});
}

void hub_mouse_bindings(SharedJson value) {
    note_call("hub_mouse_bindings");
    (void)send(command::MouseBindings{std::move(value)});
}

void hub_appearance(SharedJson value) {
    note_call("hub_appearance");
    (void)send(command::Appearance{std::move(value)});
}

void hub_walk(native_walk::Settings settings) {
    // Must come first: the stored speed, the note and the command all take the sanitized values.
    settings.sanitize();
    // The float travels as its bit pattern in an integer, so a reader has to cast it back. It is
    // stored even while no renderer runs.
    native_walk::WALK_SPEED_BITS.store(std::bit_cast<std::uint32_t>(settings.speed));
    note_call(std::string("hub_walk ") + (settings.active ? "on " : "off ") + settings.mode);
    (void)send(command::Walk{std::move(settings)});
}

void set_placement_rebuild(PlacementRebuild hooks) {
    auto& r = rebuild_state();
    std::lock_guard lock(r.mutex);
    // Replaces all three hooks together, so one left empty falls back to its default. A hook
    // already running finishes from the worker's own copy.
    r.hooks = std::move(hooks);
}

} // namespace quovix::native_renderer::api
