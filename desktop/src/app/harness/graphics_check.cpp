/*
 * Runs the graphics check against the live renderer as one sequence: graphics_check waits for a
 * loaded model, records camera and tools as a baseline, and passes them through the colour phase,
 * the preset sweep and the minimised phase. Each step returns its failure as text and the first
 * failure ends the check, so the report's success flags are reached only when the steps before
 * them have passed. The order matters: the colour phase leaves "calm" set, which the preset steps
 * then expect to survive. The check must run off the main thread, because window calls are posted
 * there and waited for.
 */
#include "app/harness/graphics_check.hpp"

#include "app/harness/dispatch.hpp"
#include "app/harness/probes.hpp"
#include "base/logging/logging.hpp"
#include "base/runtime/runtime.hpp"
#include "state/renderer_settings/commands.hpp"
#include "state/renderer_settings/store.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/device/effect_memory.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/memory.hpp"
#include "viewer/native_renderer/records.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/thread.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

namespace quovix::harness {
namespace {

namespace nr = native_renderer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
template <class T>
using Result = std::expected<T, std::string>;

// Bounds a wait on the main loop, a GPU memory request made by the check, and the camera restore.
// Unlike the limits given to poll_until, it is not scaled.
constexpr auto REQUEST_WAIT = std::chrono::seconds(3);
constexpr std::string_view CHANNEL_TIMED_OUT = "timed out waiting on channel";
// Goes up to "maximum" and back down, so the three lower presets are each entered from both a
// lighter and a heavier neighbour, apart from the two ends of the list. Presets that occur twice
// give two report entries but share one capture name.
const char* const SWEEP[] = {"saving", "light", "quality", "maximum", "quality", "light", "saving"};
const char* const COLOUR_ONLY[] = {"saving", "light", "quality", "maximum"};

// Polls `condition` (tested first) every 25 ms up to the scaled `limit`.
bool poll_until(milliseconds limit, const std::function<bool()>& condition) {
    // The wait's own error text is dropped here; callers replace a false with a message naming the
    // phase that stalled.
    return wait_until("the graphics check", condition, limit, milliseconds(25)).has_value();
}

// Gives the settings as the text reply parsed back into JSON, so the comparisons work on what a
// client of the command would receive. Only JSON exceptions are turned into an error.
Result<nlohmann::json> settings_json() {
    try {
        return nlohmann::json::parse(renderer_settings::reply_text(renderer_settings::renderer_settings_get()));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("renderer settings: ") + e.what());
    }
}

// Camera poses are compared in their JSON form, so two poses count as equal only when every
// serialised value is exactly equal; there is no tolerance.
Result<nlohmann::json> pose_json() {
    auto pose = nr::api::camera_pose_get();
    if (!pose) return std::unexpected(pose.error());
    return nlohmann::json(nr::camera_pose_to_json(*pose));
}

// An absent tool state becomes JSON null, so "no tools before and none after" compares equal,
// while tools appearing or vanishing shows as a change.
Result<nlohmann::json> tools_json() {
    auto tools = nr::api::inspect_tools();
    if (!tools) return std::unexpected(tools.error());
    return *tools ? **tools : nlohmann::json();
}

Result<void> shot(const std::filesystem::path& dir, const std::string& name) {
    auto taken = nr::api::screenshot((dir / name).string());
    if (!taken) return std::unexpected(taken.error());
    return {};
}

// Binary mode and the stream buffer iterator keep every byte, whitespace included, which the
// capture comparison relies on. An empty file gives an empty string and not an error.
Result<std::string> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("read " + path.string() + ": cannot open");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `fn` on the main thread (the window shell lives there) and waits up to 3 s for it.
Result<void> on_main(std::function<Result<void>()> fn) {
    // The promise is shared with the posted task because this function may time out and return
    // first; a late task can then still set its value without touching a dead object. Anything the
    // task captures by reference has to live as long, as the app does in viewer_window.
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto future = done->get_future();
    runtime::post_main([fn = std::move(fn), done] { done->set_value(fn()); });
    if (future.wait_for(REQUEST_WAIT) != std::future_status::ready)
        return std::unexpected(std::string("the main loop did not answer"));
    return future.get();
}

// Fails when the viewer window is absent or no longer exists, so a lost window is reported as such
// and not as a minimise that had no effect.
Result<void> viewer_window(shell::App& app, bool minimise) {
    return on_main([&app, minimise]() -> Result<void> {
        auto window = app.window(std::string(nr::layout::VIEWER_WINDOW));
        if (!window || !window->exists()) return std::unexpected(std::string("native window missing"));
        return minimise ? window->minimise() : window->unminimise();
    });
}

// Waits for the renderer's answer, so on success the command has been handled before the caller
// starts timing the still scene.
Result<void> restore_camera(const nr::CameraPoseV1& pose) {
    auto placed = nr::api::ask<void>(
        [&](nr::Answer<void> answer) { return nr::RenderCommand{nr::command::CameraPoseSet{pose, std::move(answer)}}; },
        REQUEST_WAIT, CHANNEL_TIMED_OUT);
    if (!placed) return std::unexpected(placed.error());
    return {};
}

// Sends a wheel step stamped with the current time and asks for no answer. Success means only that
// the command was sent, which lets one_preset issue steps every few milliseconds without waiting
// for frames.
Result<void> wheel(float delta) {
    nr::NativeInput input{nr::NativeInput::Wheel{false, false, delta, Clock::now()}};
    return nr::api::send_render(nr::command::Input{std::move(input)});
}

// The count runs from program start, so callers use only the difference or inequality between two
// readings.
std::uint64_t presented() { return nr::PRESENTED_FRAMES.load(); }

// Captures original, calm and original again, comparing settings, camera and tools with the
// baselines j0 and t0 in between. The settings baseline is read after "original" has been set and
// has the colour key removed, since that key is the one expected to differ.
Result<void> colour_phase(shell::App& app, const std::filesystem::path& dir, const nlohmann::json& j0,
                          const nlohmann::json& t0) {
    if (auto r = renderer_settings::renderer_color_presentation_set(app, "original"); !r) return r;
    auto s0 = settings_json();
    if (!s0) return std::unexpected(s0.error());
    const nlohmann::json plain = without_colour(*s0);
    if (auto r = shot(dir, "colors-original.png"); !r) return r;
    // Measured after the first capture and compared with a reading after the second, so memory
    // that a capture keeps for reuse is already in the first figure and does not look like a cost
    // of the colour change.
    auto m0 = gpu_memory_request(REQUEST_WAIT);
    if (!m0) return std::unexpected(m0.error());
    if (auto r = renderer_settings::renderer_color_presentation_set(app, "calm"); !r) return r;
    if (auto r = shot(dir, "colors-calm.png"); !r) return r;
    auto s1 = settings_json();
    if (!s1) return std::unexpected(s1.error());
    auto j1 = pose_json();
    if (!j1) return std::unexpected(j1.error());
    auto t1 = tools_json();
    if (!t1) return std::unexpected(t1.error());
    if (without_colour(*s1) != plain || *j1 != j0 || *t1 != t0)
        return std::unexpected(std::string("colour presentation changed graphics/camera/tools"));
    auto m1 = gpu_memory_request(REQUEST_WAIT);
    if (!m1) return std::unexpected(m1.error());
    if (!same_allocation(*m0, *m1))
        return std::unexpected("colour presentation allocated GPU resources: before=" + memory_text(*m0) +
                               " after=" + memory_text(*m1));
    if (auto r = renderer_settings::renderer_color_presentation_set(app, "original"); !r) return r;
    if (auto r = shot(dir, "colors-restored.png"); !r) return r;
    auto original = read_bytes(dir / "colors-original.png");
    if (!original) return std::unexpected(original.error());
    auto calm = read_bytes(dir / "colors-calm.png");
    if (!calm) return std::unexpected(calm.error());
    auto restored = read_bytes(dir / "colors-restored.png");
    if (!restored) return std::unexpected(restored.error());
    // The captures are compared as whole files: calm has to differ from original, and the second
    // original has to match the first byte for byte. The scene and camera must therefore stay
    // still throughout this phase.
    if (*original == *calm || *original != *restored)
        return std::unexpected(std::string("colour captures did not change and restore deterministically"));
    // Leaves "calm" active on purpose of the later steps: one_preset and the colour-only loop both
    // fail if a preset change turns it into anything else.
    return renderer_settings::renderer_color_presentation_set(app, "calm");
}

// These flags are literals, not measurements; they hold because the report is built only after
// colour_phase has succeeded.
nlohmann::json colour_report() {
    return {{"live", true}, {"noGpuAllocations", true}, {"preservesPresetCameraTools", true}, {"restoresOriginal", true}};
}

// Applies one preset and checks what must not change, then measures the frame rate under constant
// input and finally checks that a still scene goes quiet. Camera and tools are compared with
// readings taken just before the switch, while sun and zoom are compared with s1 from before the
// whole sweep, so a slow drift across presets is caught too.
Result<nlohmann::json> one_preset(shell::App& app, const std::filesystem::path& dir, const std::string& preset,
                                  const nlohmann::json& s1, const nr::CameraPoseV1& p0) {
    auto jp = pose_json();
    if (!jp) return std::unexpected(jp.error());
    auto tp = tools_json();
    if (!tp) return std::unexpected(tp.error());
    if (auto r = renderer_settings::renderer_graphics_preset_set(app, preset); !r) return std::unexpected(r.error());
    auto s = settings_json();
    if (!s) return std::unexpected(s.error());
    // A missing key reads as an empty string and so fails like a wrong colour choice.
    if (s->value("colorPresentation", "") != "calm") return std::unexpected(std::string("preset reset colour presentation"));
    if ((*s)["sun"]["hour"] != s1["sun"]["hour"] || (*s)["sun"]["enabled"] != s1["sun"]["enabled"] ||
        (*s)["surfaceZoom"] != s1["surfaceZoom"])
        return std::unexpected(std::string("preset changed time/navigation"));
    auto j = pose_json();
    if (!j) return std::unexpected(j.error());
    auto t = tools_json();
    if (!t) return std::unexpected(t.error());
    if (*j != *jp || *t != *tp) return std::unexpected(std::string("preset changed camera/tools"));
    if (auto r = shot(dir, preset + ".png"); !r) return std::unexpected(r.error());
    // Resources, GPU memory and effect sizes are read before the wheel input starts, so the report
    // describes the preset on the still scene.
    const nlohmann::json resources = nr::load::to_json(nr::load::resource_snapshot());
    auto memory = gpu_memory_request(REQUEST_WAIT);
    if (!memory) return std::unexpected(memory.error());
    const nr::EffectMemory effects = nr::effect_memory();

    const auto start = Clock::now();
    const std::uint64_t f0 = presented();
    // Paired steps of +1 and -1 keep the scene changing for two seconds while the view stays near
    // its starting point. Each pair sleeps about 8 ms, so input arrives faster than a usual
    // display refreshes.
    while (Clock::now() - start < std::chrono::seconds(2)) {
        if (auto r = wheel(1.0f); !r) return std::unexpected(r.error());
        std::this_thread::sleep_for(milliseconds(4));
        if (auto r = wheel(-1.0f); !r) return std::unexpected(r.error());
        std::this_thread::sleep_for(milliseconds(4));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The loop ends only once two seconds have passed, so the divisor is never near zero. With 120
    // frames over 2.0 s the rate is 60.
    const double fps = double(presented() - f0) / elapsed;
    // A reply without "motionFps" gives 0, which fps_cap_failure takes as no cap.
    if (auto cap = fps_cap_failure(preset, s->value("motionFps", 0u), fps)) return std::unexpected(*cap);

    // Returns to the pose taken before the sweep, so each preset starts from the same view and any
    // remainder of the wheel steps is gone.
    if (auto r = restore_camera(p0); !r) return std::unexpected(r.error());
    // The first pause lets the frames caused by the camera restore finish; the 400 ms after it
    // must then bring no new frame at all. Shortening the first pause could count late but
    // legitimate frames as a failure.
    std::this_thread::sleep_for(milliseconds(750));
    const std::uint64_t f1 = presented();
    std::this_thread::sleep_for(milliseconds(400));
    if (presented() != f1)
        return std::unexpected("static scene keeps presenting: " + std::to_string(presented() - f1) + " extra frames");
    return preset_entry(preset, *s, fps, effects.effects_mib, effects.light_mib, resources, *memory);
}

Result<void> minimised_phase(shell::App& app) {
    if (auto r = viewer_window(app, true); !r) return r;
    std::this_thread::sleep_for(milliseconds(300));
    // The frame count is taken 300 ms after the minimise, so frames already under way do not
    // count. It serves twice: it must be unchanged after the load, and it must change once the
    // window is restored.
    const std::uint64_t fm = presented();
    const auto fixture = process_env()("IFC_AUTO_OPEN");
    if (!fixture) return std::unexpected(std::string("minimized load fixture missing"));
    if (auto r = nr::load::add_ifc(*fixture, std::nullopt); !r) return r;
    if (!poll_until(std::chrono::seconds(30), [] { return nr::PENDING_JOBS.load() == 0; }))
        return std::unexpected(std::string("minimized loader stopped"));
    std::this_thread::sleep_for(milliseconds(400));
    if (presented() != fm) return std::unexpected(std::string("minimized window keeps presenting"));
    if (auto r = viewer_window(app, false); !r) return r;
    if (!poll_until(std::chrono::seconds(3), [fm] { return presented() != fm; }))
        return std::unexpected(std::string("restore did not redraw"));
    return {};
}

} // namespace

// Two kinds of absence stay apart: an error means the request failed, while an empty reply inside
// a success means there are no figures to give.
std::expected<GpuMemoryReply, std::string> gpu_memory_request(std::chrono::milliseconds wait) {
    return nr::api::request<GpuMemoryReply>(
        [](nr::ReplyTo<GpuMemoryReply> reply) { return nr::RenderCommand{nr::command::GpuMemoryReport{std::move(reply)}}; },
        wait, CHANNEL_TIMED_OUT);
}

std::string memory_text(const GpuMemoryReply& memory) {
    if (!memory) return "None";
    return "Some((" + std::to_string(memory->allocated) + ", " + std::to_string(memory->reserved) + "))";
}

// Only allocated bytes are compared. A reserve that grows from 64 to 128 MB with the same
// allocated bytes still counts as the same.
bool same_allocation(const GpuMemoryReply& before, const GpuMemoryReply& after) {
    if (before.has_value() != after.has_value()) return false;
    return !before || before->allocated == after->allocated;
}

// Takes its argument by value, so the caller's settings keep the key. JSON that is not an object
// is returned unchanged, since erasing by key would throw on it.
nlohmann::json without_colour(nlohmann::json settings) {
    if (settings.is_object()) settings.erase("colorPresentation");
    return settings;
}

std::optional<std::string> fps_cap_failure(std::string_view preset, std::uint32_t motion_fps, double fps) {
    // The slack of 2 absorbs timing error in a two-second sample: with a cap of 30, a rate of 32.0
    // passes and 32.1 fails. A cap of 0 passes any rate.
    if (motion_fps == 0 || fps <= double(motion_fps) + 2.0) return std::nullopt;
    return std::string(preset) + ": FPS cap exceeded (" + nlohmann::json(fps).dump() + ")";
}

nlohmann::json preset_entry(std::string_view preset, const nlohmann::json& settings, double fps, double effects_mib,
                            double light_mib, const nlohmann::json& resources, const GpuMemoryReply& memory) {
    // Stays null in the report when there are no memory figures, which keeps "unknown" distinct
    // from zero. Bytes are divided by 1048576, so 3145728 bytes are reported as 3.0.
    nlohmann::json allocator = nullptr;
    if (memory)
        allocator = {{"allocatedMb", double(memory->allocated) / 1048576.0},
                     {"reservedMb", double(memory->reserved) / 1048576.0}};
    const auto active = settings.find("active");
    return {{"active", active != settings.end() ? *active : nlohmann::json()},
            {"allocator", allocator},
            {"effectsMb", effects_mib},
            {"fpsDuringChangedScene", fps},
            {"lightSavingsMb", std::max(0.0, effects_mib - light_mib)},
            {"preset", preset},
            {"resources", resources}};
}

// Sets up the output directory, waits for the model, and chooses between the short colour-only run
// and the full sweep. The baselines are taken only after loading has ended, because a model still
// arriving could move the camera or change the captures.
std::expected<nlohmann::json, std::string> graphics_check(shell::App& app) {
    const auto report_path = process_env()(GRAPHICS_REPORT_ENV);
    if (!report_path) return std::unexpected(std::string("graphics report path missing"));
    // The captures go beside the report, so its path needs a directory part: "out/report.json"
    // gives "out", while a bare "report.json" gives an empty path and is refused.
    const std::filesystem::path dir = std::filesystem::path(*report_path).parent_path();
    if (dir.empty()) return std::unexpected(std::string("report directory missing"));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    if (!poll_until(std::chrono::seconds(90),
                    [] { return nr::MODEL_READY.load() && nr::PENDING_JOBS.load() == 0; }))
        return std::unexpected(std::string("graphics model load timed out"));
    auto p0 = nr::api::camera_pose_get();
    if (!p0) return std::unexpected(p0.error());
    if (auto t = nr::api::inspect_tools(); !t) return std::unexpected(t.error());
    auto j0 = pose_json();
    if (!j0) return std::unexpected(j0.error());
    auto t0 = tools_json();
    if (!t0) return std::unexpected(t0.error());
    if (auto r = colour_phase(app, dir, *j0, *t0); !r) return std::unexpected(r.error());

    // Only the exact value "1" selects the short run, which skips the frame rate, still scene and
    // minimise steps.
    if (process_env()(COLOR_TEST_ONLY_ENV) == std::optional<std::string>("1")) {
        for (const char* preset : COLOUR_ONLY) {
            if (auto r = renderer_settings::renderer_graphics_preset_set(app, preset); !r)
                return std::unexpected(r.error());
            auto s = settings_json();
            if (!s) return std::unexpected(s.error());
            if (s->value("colorPresentation", "") != "calm" || s->value("graphicsPreset", "") != preset)
                return std::unexpected(std::string("preset reset independent colour choice"));
            if (auto r = shot(dir, std::string("colors-") + preset + ".png"); !r) return std::unexpected(r.error());
        }
        return nlohmann::json{{"colorOnly", true},
                              {"colorPresentation", colour_report()},
                              {"presets", {"saving", "light", "quality", "maximum"}},
                              {"success", true}};
    }

    // Read after colour_phase, so this baseline belongs to the state in which the sweep begins.
    auto s1 = settings_json();
    if (!s1) return std::unexpected(s1.error());
    nlohmann::json presets = nlohmann::json::array();
    for (const char* preset : SWEEP) {
        auto entry = one_preset(app, dir, preset, *s1, *p0);
        if (!entry) return std::unexpected(entry.error());
        presets.push_back(std::move(*entry));
    }
    // Comes last because it loads the fixture once more; run earlier, the added model would change
    // the captures and figures of the presets.
    if (auto r = minimised_phase(app); !r) return std::unexpected(r.error());
    return nlohmann::json{{"colorPresentation", colour_report()},
                          {"idleStops", true},
                          {"minimizedLoads", true},
                          {"powerMeasurement", "pending"},
                          {"presets", std::move(presets)},
                          {"success", true},
                          {"vertexBytes", 24}};
}

std::expected<void, std::string> run_graphics_test(shell::App& app) {
    auto checked = graphics_check(app);
    // A failed check still yields a report, holding the error text and a false success flag, so a
    // reader of the file can tell a failure from a run that never finished.
    const nlohmann::json report =
        checked ? *checked : nlohmann::json{{"error", checked.error()}, {"success", false}};
    // The outcome depends on the check alone: if the file cannot be opened, the log line below
    // still carries the whole report.
    if (const auto path = process_env()(GRAPHICS_REPORT_ENV)) {
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        if (out) out << report.dump(2) << '\n';
    }
    logging::info(LOG_TARGET, std::string(GRAPHICS_LOG_PREFIX) + report.dump());
    if (!checked) return std::unexpected(checked.error());
    return {};
}

} // namespace quovix::harness
