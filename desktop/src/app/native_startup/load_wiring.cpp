/*
 * Fills the hook slots of the load modules with functions and small lambdas, so that the queue,
 * the loaders, the federation code, the memory guard, the load port and the panel state can call
 * one another. A queued job runs through the given runner, and the loaders set here unpack its
 * LoadArgs into the arguments one format needs. Installation has to come before the first load is
 * queued; uninstalling empties the same slots again. Some hooks hold a reference to the app, which
 * must therefore outlive them.
 */
#include "app/native_startup/load_wiring.hpp"
#include "viewer/native_renderer/load/federation_batch.hpp"

#include "base/logging/logging.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/load_port.hpp"
#include "models/native_ifcx/native_ifcx.hpp"
#include "viewer/native_renderer/api_scene.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/federation_budget.hpp"
#include "viewer/native_renderer/load/federation_open.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/glb_loader.hpp"
#include "viewer/native_renderer/load/ifc_loader.hpp"
#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/scan_loader.hpp"
#include "viewer/native_renderer/load/stats.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/panel_state/setup_consent.hpp"
#include "state/panel_state/window_titles.hpp"
#include "base/runtime/runtime.hpp"

namespace quovix::native_renderer::load {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::wiring";

// Queues a federation member. The member is now a path an opened setup lists, which page
// commands may name from here on.
std::expected<void, std::string> enqueue_member(const std::string& path, bool hidden,
                                                std::optional<std::uint32_t> model) {
    auto queued = enqueue_job_as(path, hidden, model);
    // Recorded only after the queue has taken the job: when it refuses, the error goes back
    // unchanged and the path gains no entry in the registry.
    if (queued) PathRegistry::global().record(path, PathSource::setup_listed);
    return queued;
}

// Follows the same rule as enqueue_member, but also hands the job a callback. `ended` is moved, so
// it belongs to the job from here on.
std::expected<void, std::string> enqueue_member_then(const std::string& path, bool hidden,
                                                     std::optional<std::uint32_t> model,
                                                     std::function<void()> ended) {
    auto queued = enqueue_job_as(path, hidden, model, std::move(ended));
    if (queued) PathRegistry::global().record(path, PathSource::setup_listed);
    return queued;
}

} // namespace

JobRunner default_job_runner() {
    return [](LoadJob& job) { run_load_job(job); };
}

void install_load_pipeline(shell::App& app, JobRunner runner) {
    set_job_runner(std::move(runner));
    // IFC, IFCZIP, glTF, GLB, IFCX and the point clouds load here.
    set_loaders({.ifc =
                     [](const LoadArgs& a) {
                         // Each loader takes a different part of LoadArgs: IFC gets the detail and
                         // the epoch, glTF/GLB neither, and scans a stride and the epoch. A field
                         // added to LoadArgs reaches a loader only when it is passed on here.
                         load_ifc_into_renderer(a.path, a.model, a.sender, a.cancel, a.queries,
                                                a.detail, a.epoch);
                     },
                 .glb =
                     [](const LoadArgs& a) {
                         load_glb_into_renderer(a.path, a.model, a.sender, a.cancel, a.queries);
                     },
                 .scan = [](const LoadArgs& a) {
                     load_scan_into_renderer(a.path, a.model, a.sender, a.cancel, a.stride,
                                             a.epoch);
                 }});
    set_first_geometry_seconds(first_geometry_seconds);
    set_report_writer([] { write_federation_report(); });
    // Once the queue drains, the far-level totals of what it packed.
    set_far_lod_totals_logger([] { (void)packing::log_far_lod_totals(); });
    set_federation_clear_hooks(
        {.clear_origin = clear_federation_origin, .clear_report = clear_fed_report});
    // These are asked at call time, not now: the origin, the turn and the locale can change
    // between two loads, so the lambdas read them afresh instead of keeping a copy.
    set_guard_hooks({
        .origin_fixed = [] { return federation_origin().has_value(); },
        .frame_turn = [] { return FRAME_TURN.load(); },
        .scene_has_loaded_model = scene_has_loaded_model,
        .record_stats = record_stats,
        // A refused stack's composition would otherwise stay cached for nothing.
        .forget_ifcx = [](const std::string& path) { native_ifcx::forget(path); },
        .spanish = [&app] { return panel_state::current_locale(app) == "es"; },
    });
    // ask_user_consent runs once, here, and what it returns becomes the hook; the other entries
    // are plain functions or lambdas that do nothing until called.
    set_federation_hooks({.clear_scene = clear_federation,
                          .set_active = [] { FEDERATION_ACTIVE = true; },
                          .enqueue = enqueue_member,
                          .enqueue_then = enqueue_member_then,
                          .budget = check_federation_budget,
                          .consent = panel_state::ask_user_consent(app)});

    native_files::load_port::set_pipeline(native_files::load_port::Pipeline{
        .open_ifc = open_ifc,
        .add_ifc = add_ifc,
        .remove_model = remove_model,
        .change_detail = change_detail,
        .current_detail = current_detail,
        .pending_loads = [] { return PENDING_JOBS.load(); },
        .stream_ifc = stream_ifc,
        .setup_budget = check_federation_budget,
    });
    // A placement changed in the hub: the loaded models are loaded again, each placed by the
    // renderer's table as its job starts.
    api::set_placement_rebuild({.rebuild = [&app]() -> Status {
        // Without a shared state there are no hub records to reload from, and the rebuild counts
        // as done rather than failed.
        auto state = panel_state::shared_state(app);
        if (!state) return {};
        // The lambda returns by value, so reload_models starts from its own list after with_hub
        // has returned, not from inside it.
        const auto records =
            state->with_hub([](panel_state::StateHub& hub) { return hub.models(); });
        if (auto reloaded = reload_models(records); !reloaded)
            return std::unexpected(std::move(reloaded.error()));
        return {};
    }});
    native_files::load_port::set_federation_open(
        [](const std::string& path) -> std::expected<void, std::string> {
            // The port expects only success or an error text, so the value of a successful batch
            // open is dropped here.
            auto opened = open_federation_batch(path);
            if (!opened) return std::unexpected(std::move(opened.error()));
            return {};
        });
}

// Mirrors install_load_pipeline slot by slot: a hook added there needs its reset here, or a lambda
// holding the old app reference would stay behind. The loaders go back through their testing
// reset, and the pipeline port is emptied with nullopt.
void uninstall_load_pipeline() {
    set_job_runner({});
    testing::reset_loaders();
    set_first_geometry_seconds({});
    set_report_writer({});
    set_far_lod_totals_logger({});
    set_federation_clear_hooks({});
    set_guard_hooks({});
    set_federation_hooks({});
    native_files::load_port::set_pipeline(std::nullopt);
    api::set_placement_rebuild({});
    native_files::load_port::set_federation_open({});
}

} // namespace quovix::native_renderer::load
