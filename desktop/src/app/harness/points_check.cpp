/*
 * Takes a scan through loading, colouring, preset changes, a mixed scene and removal, and gathers
 * the findings into one JSON document. points_check runs the sequence and stops at the first
 * error; run_points_test wraps it, turns either outcome into a report and logs the result. Point
 * and memory figures are replies to requests sent to the renderer, while load progress is read
 * from shared counters. The mixed scene must be probed and its memory read before the removal,
 * because the release test compares against both.
 */
#include "app/harness/points_check.hpp"

#include "app/harness/dispatch.hpp"
#include "app/harness/probes.hpp"
#include "base/logging/logging.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/native_files/test_documents.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/commands.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/api_scene.hpp"
#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/stats.hpp"
#include "viewer/native_renderer/scene/model.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace quovix::harness {
namespace {

namespace nr = native_renderer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
template <class T>
using Result = std::expected<T, std::string>;

constexpr auto PROBE_WAIT = std::chrono::seconds(60);
constexpr auto MEMORY_WAIT = std::chrono::seconds(10);
constexpr auto LOAD_LIMIT = std::chrono::seconds(1800);

// A reply without a document becomes JSON null. Calling find on null yields end, so callers meet
// it as a missing field and not as an empty pointer.
Result<nlohmann::json> point_probe(bool check) {
    auto reply = nr::api::ask<nr::SharedJson>(
        [check](nr::Answer<nr::SharedJson> answer) {
            return nr::RenderCommand{nr::command::PointProbe{check ? 1u : 0u, std::move(answer)}};
        },
        PROBE_WAIT, "timed out waiting on channel");
    if (!reply) return std::unexpected(reply.error());
    return *reply ? **reply : nlohmann::json();
}

// The condition is tested before the clock, so a deadline already past still allows one test. The
// IFC load can therefore pass even if the scan used up the shared time.
bool poll_until(Clock::time_point deadline, milliseconds every, const std::function<bool()>& condition) {
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
}

Result<void> shot(const std::filesystem::path& dir, const std::string& name) {
    auto taken = nr::api::screenshot((dir / name).string());
    if (!taken) return std::unexpected(taken.error());
    return {};
}

// The style stays in force after the picture is taken, so the caller has to set the next one
// itself.
Result<void> styled_shot(const std::filesystem::path& dir, std::uint8_t mode, const char* name) {
    nr::api::hub_point_style(mode, 4.0f);
    return shot(dir, std::string("points-") + name + ".png");
}

// The registry id of the model whose path is `path`, copied under the hub's lock.
std::optional<std::string> registry_id(shell::App& app, const std::string& path) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::nullopt;
    // The return type is spelled out because the two returns, a string and nullopt, would not
    // deduce to one type.
    return state->with_hub([&](const panel_state::StateHub& hub) -> std::optional<std::string> {
        for (const auto& record : hub.models())
            if (record.path == path) return record.id;
        return std::nullopt;
    });
}

} // namespace

// Nothing returned means either a pass or no verdict, the latter when a reading or a usable count
// is absent. With 1,000,000 points the expected release is 20,000,000 bytes: a fall from
// 150,000,000 to 120,000,000 passes, a fall to 140,000,000 fails. Only the allocated figure is
// judged; the reserved one appears in the message alone.
std::optional<std::string> release_failure(const GpuMemoryReply& before, const GpuMemoryReply& after,
                                           const nlohmann::json& points) {
    if (!before || !after || !points.is_number_integer() || points.get<std::int64_t>() < 0) return std::nullopt;
    const std::uint64_t expected = POINT_BYTES * points.get<std::uint64_t>();
    // The figures are unsigned, so a rise in memory is turned into a release of 0; a plain
    // subtraction would wrap to a huge number and pass.
    const std::uint64_t released = before->allocated > after->allocated ? before->allocated - after->allocated : 0;
    if (released >= expected) return std::nullopt;
    const auto pair = [](const nr::GpuMemory& m) {
        return "(" + std::to_string(m.allocated) + ", " + std::to_string(m.reserved) + ")";
    };
    return "GPU allocations did not release point buffers: before=" + pair(*before) + " after=" + pair(*after) +
           " expected=" + std::to_string(expected);
}

nlohmann::json allocations_json(const GpuMemoryReply& memory) {
    if (!memory) return nullptr;
    return nlohmann::json::array({memory->allocated, memory->reserved});
}

std::expected<nlohmann::json, std::string> points_check(shell::App& app) {
    // One deadline covers both loads: at scale 1, a scan that takes 25 of the 30 minutes leaves 5
    // for the IFC model.
    const auto deadline = Clock::now() + scaled_limit(LOAD_LIMIT);
    const auto report_path = process_env()(POINTS_REPORT_ENV);
    if (!report_path) return std::unexpected(std::string("environment variable not found"));
    const std::filesystem::path dir = std::filesystem::path(*report_path).parent_path();
    // A bare file name such as report.json has an empty parent path and is refused;
    // out/report.json puts the pictures in out.
    if (dir.empty()) return std::unexpected(std::string("Report needs a directory"));
    std::error_code ec;
    // A directory that already exists sets no error, so repeated runs can share one.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    if (!poll_until(deadline, milliseconds(100), [] { return nr::MODEL_READY.load() && nr::PENDING_JOBS.load() == 0; }))
        return std::unexpected(std::string("Native scan load timed out"));
    if (auto r = shot(dir, "points-rgb.png"); !r) return std::unexpected(r.error());
    auto loaded = point_probe(true);
    if (!loaded) return std::unexpected(loaded.error());
    if (auto r = styled_shot(dir, 1, "height"); !r) return std::unexpected(r.error());
    if (auto r = styled_shot(dir, 2, "intensity"); !r) return std::unexpected(r.error());
    if (auto r = styled_shot(dir, 3, "classification"); !r) return std::unexpected(r.error());
    // Back to mode 0, so that the later pictures are not taken in mode 3.
    nr::api::hub_point_style(0, 4.0f);
    const char* const presets[] = {"saving", "light", "quality", "maximum", "quality"};
    for (std::size_t i = 0; i < std::size(presets); ++i) {
        if (auto r = renderer_settings::renderer_graphics_preset_set(app, presets[i]); !r)
            return std::unexpected(r.error());
        // Five presets are set but only four are probed: the last merely leaves the renderer on
        // "quality" for the steps that follow.
        if (i + 1 == std::size(presets)) break;
        if (auto probe = point_probe(true); !probe) return std::unexpected(probe.error());
    }
    // The load figures are copied before the fixture is opened, so its load does not enter
    // loadStats or firstFrames.
    nlohmann::json load_stats = nlohmann::json::array();
    for (const auto& stats : nr::load::fed_report()) load_stats.push_back(nlohmann::json(nr::load::to_json(stats)));
    const nlohmann::json first_frames = nr::load::first_geometry_seconds();

    const std::string fixture = native_files::release_fixture_path();
    // The program opens its own test model, so it is one the open queue may read.
    PathRegistry::global().record(fixture, PathSource::opened);
    auto opened = native_files::open_paths(app, {fixture}, true, {});
    if (!opened) return std::unexpected(opened.error());
    // A problem ends the check only when nothing was queued; the first one listed becomes the
    // error.
    if (opened->queued == 0 && !opened->problems.empty()) return std::unexpected(opened->problems.front());
    if (!poll_until(deadline, milliseconds(50), [] { return nr::PENDING_JOBS.load() == 0; }))
        return std::unexpected(std::string("Mixed IFC load timed out"));
    if (auto r = shot(dir, "points-mixed-ifc.png"); !r) return std::unexpected(r.error());
    auto mixed = point_probe(false);
    if (!mixed) return std::unexpected(mixed.error());
    // Read while the scans and the IFC model are both loaded. The loop below removes only the
    // models the probe lists, so the later difference reflects the scans.
    auto before = gpu_memory_request(MEMORY_WAIT);
    if (!before) return std::unexpected(before.error());
    const auto scans = mixed->find("models");
    if (scans == mixed->end() || !scans->is_array()) return std::unexpected(std::string("Scan list missing"));
    // The list belongs to the probe's reply, a snapshot, so removing models does not disturb the
    // iteration.
    for (const auto& scan : *scans) {
        const auto path = scan.find("path");
        if (path == scan.end() || !path->is_string()) return std::unexpected(std::string("Scan path missing"));
        const auto id = registry_id(app, path->get<std::string>());
        if (!id) return std::unexpected(std::string("Scan registry entry missing"));
        if (auto r = native_files::remove_model(app, *id); !r) return std::unexpected(r.error());
    }
    // Probed first, so a removal that is already complete passes at once.
    nlohmann::json removed;
    // The removal has its own 10 s, neither scaled nor tied to the load deadline. A reply without
    // an integer "points" counts as not yet removed, while a failed probe ends the check at once.
    const auto removal_deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto probe = point_probe(false);
        if (!probe) return std::unexpected(probe.error());
        const auto points = probe->find("points");
        if (points != probe->end() && points->is_number_integer() && points->get<std::int64_t>() == 0) {
            removed = std::move(*probe);
            break;
        }
        if (Clock::now() >= removal_deadline) return std::unexpected(std::string("Cloud buffers survived removal"));
        std::this_thread::sleep_for(milliseconds(25));
    }
    // Asked for only after a probe has counted zero points; an earlier reading could still include
    // the scan's buffers.
    auto after = gpu_memory_request(MEMORY_WAIT);
    if (!after) return std::unexpected(after.error());
    // value would throw on anything but an object, but finding "models" above has already shown
    // that mixed is one. This must also stay ahead of the return below, which moves mixed away.
    if (auto failure = release_failure(*before, *after, mixed->value("points", nlohmann::json())))
        return std::unexpected(*failure);
    if (auto r = shot(dir, "points-removed.png"); !r) return std::unexpected(r.error());
    return nlohmann::json{{"firstFrames", first_frames},
                          {"gpuAllocationsAfterRemoval", allocations_json(*after)},
                          {"gpuAllocationsBeforeRemoval", allocations_json(*before)},
                          {"loadStats", std::move(load_stats)},
                          {"loaded", std::move(*loaded)},
                          {"mixed", std::move(*mixed)},
                          {"removed", std::move(removed)},
                          {"success", true}};
}

std::expected<void, std::string> run_points_test(shell::App& app) {
    auto checked = points_check(app);
    const nlohmann::json report =
        checked ? *checked : nlohmann::json{{"error", checked.error()}, {"success", false}};
    // Without the variable points_check has already failed and no report is written; the error
    // still reaches the log and the caller.
    if (const auto path = process_env()(POINTS_REPORT_ENV)) {
        // The stream closes at the end of this block, so the report is flushed before the pass or
        // failure line is logged.
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        if (out) out << report.dump(2) << '\n';
    }
    if (!checked) {
        logging::error(LOG_TARGET, std::string(POINTS_FAILED) + checked.error());
        return std::unexpected(checked.error());
    }
    logging::info(LOG_TARGET, POINTS_PASSED);
    return {};
}

} // namespace quovix::harness
