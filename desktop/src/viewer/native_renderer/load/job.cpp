#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/scan_budget.hpp"

#include <nlohmann/json.hpp>

#include "models/ifczip/ifczip.hpp"
#include "base/logging/logging.hpp"
#include "base/script_text/script_text.hpp"
#include "models/native_glb/gltf.hpp"
#include "base/utf8/utf8.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/memory.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "state/panel_state/registry.hpp"
#include "models/scan_native/format.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

namespace quovix::native_renderer {

namespace load {

std::mutex SCAN_LOAD_LOCK;
ModelFrameTimes MODEL_FRAME_TIMES;

void note_geometry_presented(const std::vector<std::uint32_t>& shown) {
    if (shown.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(MODEL_FRAME_TIMES.mutex);
    for (std::uint32_t model : shown) {
        auto it = MODEL_FRAME_TIMES.models.find(model);
        if (it == MODEL_FRAME_TIMES.models.end() || it->second.seconds) continue;
        it->second.seconds = std::chrono::duration<double>(now - it->second.start).count();
    }
}

nlohmann::json first_geometry_seconds() {
    nlohmann::json out = nlohmann::json::object();
    std::lock_guard lock(MODEL_FRAME_TIMES.mutex);
    for (const auto& [model, time] : MODEL_FRAME_TIMES.models)
        out[std::to_string(model)] = time.seconds ? nlohmann::json(*time.seconds) : nullptr;
    return out;
}

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load";
constexpr double MIB = 1048576.0;

std::mutex g_mutex;
Loaders g_loaders;
std::optional<std::chrono::milliseconds> g_done_wait;

Loaders loaders() {
    std::lock_guard lock(g_mutex);
    return g_loaders;
}

std::chrono::steady_clock::duration done_wait() {
    std::lock_guard lock(g_mutex);
    if (g_done_wait) return *g_done_wait;
    return DONE_WAIT;
}

bool spanish() {
    const GuardHooks h = guard_hooks();
    return h.spanish && h.spanish();
}

bool extension_is(std::string_view path, std::string_view wanted) {
    const auto ext = scan_native::extension_of(path);
    return ext && utf8::ascii_lower(*ext) == wanted;
}

// The size of the file the loader will read: an IFCZIP archive's extracted model, else the
// file itself; 0 when that cannot be found or read.
double model_file_mb(const std::string& path) {
    const auto resolved = ifczip::resolve_path(path);
    if (!resolved) return 0.0;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(*resolved, ec);
    return ec ? 0.0 : double(size) / MIB;
}

void forget_cancel_flag(std::uint32_t model) {
    std::lock_guard lock(CANCEL_FLAGS.mutex);
    std::erase_if(CANCEL_FLAGS.loads, [&](const RunningLoad& l) { return l.model == model; });
}

void forget_frame_time(std::uint32_t model) {
    std::lock_guard lock(MODEL_FRAME_TIMES.mutex);
    MODEL_FRAME_TIMES.models.erase(model);
}

// A done record for `model` from before its Begin can only be left over from an earlier load
// of the same id (a reload keeps its registry id); it must not end this one.
void drop_stale_done(std::uint32_t model) {
    std::lock_guard lock(MODEL_DONE.mutex);
    std::erase_if(MODEL_DONE.records, [&](const ModelDone& d) { return d.model_id == model; });
}

std::uint32_t assign_model_id(const std::optional<std::uint32_t>& preset) {
    if (!preset) return MODEL_COUNTER.fetch_add(1) + 1;
    std::uint32_t seen = MODEL_COUNTER.load();
    while (seen < *preset && !MODEL_COUNTER.compare_exchange_weak(seen, *preset)) {
    }
    return *preset;
}

// A load no sampler watches could exhaust memory unbraked: it is refused like one the guard
// refuses, before anything reaches the renderer.
void refuse_unwatched(const AdmissionRequest& request, ModelStats stats, const std::string& error) {
    const GuardHooks h = guard_hooks();
    const bool es = h.spanish && h.spanish();
    stats.status = "refused";
    stats.reason = error;
    if (h.forget_ifcx) h.forget_ifcx(request.path);
    logging::warn(LOG_TARGET, "native load refused: " + request.name + ": " + error);
    emit_load_status("error", (es ? "Rechazado " : "Refused ") + request.name + ": " + error);
    report_failure(request.path,
                   request.name + (es ? " no se abrió: " : " was not opened: ") + error);
    if (h.record_stats) h.record_stats(stats);
}

// A kind whose loader is not built (or not installed) fails as a loader would.
void unavailable(const LoadArgs& args, std::string_view reason) {
    if (args.cancel && args.cancel->load()) {
        logging::info(LOG_TARGET, "native model load cancelled: " + args.path);
        return;
    }
    report_load_error(args.sender, args.model, args.path, std::string(reason));
}

void run_loader(LoaderKind kind, const LoadArgs& args) {
    const Loaders table = loaders();
    std::function<void(const LoadArgs&)> loader;
    std::string_view missing;
    switch (kind) {
    case LoaderKind::ifc:
        loader = table.ifc;
        missing = IFC_LOADER_MISSING;
        break;
    case LoaderKind::glb:
        loader = table.glb;
        missing = GLB_LOADER_MISSING;
        break;
    case LoaderKind::scan:
        loader = table.scan;
        missing = SCAN_LOADER_MISSING;
        break;
    }
    if (!loader) return unavailable(args, missing);
    // A loader's exception must not end the worker: it fails the load like any error.
    try {
        loader(args);
    } catch (const std::exception& e) {
        report_load_error(args.sender, args.model, args.path, e.what());
    } catch (...) {
        report_load_error(args.sender, args.model, args.path, "the model loader failed");
    }
}

// Step 15: the model's done record, or none when it was cancelled or none came in time. After
// a cancel the outcome is cancelled whatever the loader sent last; its record is still taken
// (so none lingers) and its error kept as the reason, which the brake's own replaces.
std::optional<ModelDone> await_done(std::uint32_t model, const CancelFlag& cancel,
                                    ModelStats& stats) {
    std::optional<ModelDone> done = model::wait_done(model, cancel.get(), done_wait());
    if (!cancel->load()) return done;
    if (!done) done = model::wait_done(model, nullptr, LATE_RECORD_WAIT);
    if (done && !done->error) return done; // it had loaded before the cancel
    if (done) stats.reason = done->error;
    return std::nullopt;
}

} // namespace

// ---- the shared pieces ----------------------------------------------------------------------

std::string file_label(std::string_view path) {
    // The final component as a path library reads it: trailing separators and "." components
    // do not count, and ".." or a root is no file name.
    std::string_view p = path;
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        if (p.size() >= 2 && p.ends_with("/.")) {
            p.remove_suffix(1);
            continue;
        }
        break;
    }
    const std::size_t slash = p.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return script_text::lossy_utf8(path);
    return script_text::lossy_utf8(last);
}

void report_failure(std::string_view path, std::string_view text) {
    // Logged in every layout: the log is where scripts and bug reports read what the user was
    // told, and the diagnostic layout has no notice to show it in.
    logging::info(LOG_TARGET, "native load notice: " + std::string(text));
    {
        std::lock_guard lock(layout::PANEL_VISIBILITY.mutex);
        if (!layout::PANEL_VISIBILITY.record.app_layout) return;
    }
    shell::App* app = nullptr;
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        app = APP_HANDLE.app;
    }
    if (app) panel_state::report_load_failure(*app, path, text);
}

void report_load_error(const runtime::Sender<ModelCommand>& sender, std::uint32_t model,
                       const std::string& path, const std::string& error) {
    logging::error(LOG_TARGET, "native model load failed for " + path + ": " + error);
    emit_load_status("error", error);
    report_failure(path, file_label(path) +
                             (spanish() ? " no se pudo abrir: " : " could not be opened: ") +
                             error);
    (void)sender.send(model_command::Failed{error, model});
}

std::expected<void, std::string>
reset_model_after_cache_error(const runtime::Sender<ModelCommand>& sender, std::uint64_t epoch,
                              std::uint32_t model, const std::string& path,
                              const CancelFlag& cancel) {
    if (cancel && cancel->load()) return std::unexpected(std::string(LOAD_CANCELLED));
    if (!sender.send(model_command::Remove{model}) ||
        !sender.send(model_command::Begin{path, epoch, model}))
        return std::unexpected(std::string(CACHE_RECOVERY_STOPPED));
    return {};
}

void set_loaders(Loaders table) {
    std::lock_guard lock(g_mutex);
    g_loaders = std::move(table);
}

LoaderKind loader_kind(std::string_view path) {
    if (::quovix::native_glb::is_path(path) || extension_is(path, "ifcx")) return LoaderKind::glb;
    if (scan_native::format_for_path(path)) return LoaderKind::scan;
    return LoaderKind::ifc;
}

// ---- the job --------------------------------------------------------------------------------

void run_load_job(LoadJob& job) {
    // Step 3: what the user reads and what the guard predicts from.
    const std::string label = file_label(job.path);
    const double file_mb = model_file_mb(job.path);
    clear_memory_advice();

    // Released last (after the slot and the flag) when the job ends.
    const bool point_cloud = scan_native::format_for_path(job.path).has_value();
    std::unique_lock<std::mutex> scan_lock;
    if (point_cloud) scan_lock = std::unique_lock(SCAN_LOAD_LOCK);

    AdmissionRequest request;
    request.epoch = job.epoch;
    request.order = job.order;
    request.name = label;
    request.path = job.path;
    request.file_mb = file_mb;
    request.queries = job.queries;
    // A point cloud's stride comes from the scene's point budget; the guard predicts the points
    // it keeps.
    std::uint64_t stride = 1;
    if (point_cloud) {
        const ScanBudgetPlan budget = choose_scan_stride(job.path, label);
        stride = budget.stride;
        request.prediction = predict_points(budget.kept);
    } else {
        request.prediction = predict_model(file_mb, estimator().rates(),
                                           native_residency::residency_budget_bytes() != 0);
    }

    Admission admission = admit(request);
    if (std::holds_alternative<Skipped>(admission)) {
        logging::info(LOG_TARGET, std::string(SKIPPED_LINE) + job.path);
        return;
    }
    if (auto* refused = std::get_if<Refused>(&admission)) {
        refuse(request, *refused);
        return;
    }
    Admitted& admitted = std::get<Admitted>(admission);
    const LoadSlot slot = std::move(admitted.slot);

    const std::uint32_t id = assign_model_id(job.model);

    const CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        if (job.epoch != QUEUE_EPOCH.load()) return; // abandoned
        CANCEL_FLAGS.loads.push_back({id, cancel});
    }

    ModelStats stats = admitted_stats(request, admitted.readings, id);
    emit_load_status("loading", parsing_status(label, file_mb, spanish()));

    auto sender = model_sender();
    if (!sender) {
        stats.status = "failed";
        stats.reason = std::string(NOT_RUNNING_REASON);
        if (const GuardHooks h = guard_hooks(); h.record_stats) h.record_stats(stats);
        forget_cancel_flag(id);
        return;
    }

    FIRST_EXPRESS = 0;
    auto watch = start_watch(cancel);
    if (!watch) {
        forget_cancel_flag(id);
        refuse_unwatched(request, std::move(stats), watch.error());
        return;
    }
    {
        std::lock_guard lock(MODEL_FRAME_TIMES.mutex);
        MODEL_FRAME_TIMES.models.insert_or_assign(
            id, FrameTime{std::chrono::steady_clock::now(), std::nullopt});
    }

    drop_stale_done(id);
    const bool begun = !cancel->load() && job.epoch == QUEUE_EPOCH.load() &&
                       sender->send(model_command::Begin{job.path, job.epoch, id});
    if (!begun) { // abandoned: the sampler stops with its watch
        forget_cancel_flag(id);
        forget_frame_time(id);
        return;
    }

    {
        const LoadArgs args{.path = job.path,
                            .model = id,
                            .sender = *std::move(sender),
                            .cancel = cancel,
                            .queries = job.queries,
                            .detail = job.detail,
                            .epoch = job.epoch,
                            .stride = stride};
        run_loader(loader_kind(job.path), args);
    } // the job keeps no sender of the model channel while it waits

    std::optional<ModelDone> done = await_done(id, cancel, stats);
    if (done && !done->error && job.hidden) (void)model_visible(id, false);
    finish_load(stats, std::move(*watch), done, slot, point_cloud);
}

namespace testing {

void reset_loaders() {
    set_loaders({});
}

void set_done_wait(std::optional<std::chrono::milliseconds> wait) {
    std::lock_guard lock(g_mutex);
    g_done_wait = wait;
}

void reset_frame_times() {
    std::lock_guard lock(MODEL_FRAME_TIMES.mutex);
    MODEL_FRAME_TIMES.models.clear();
}

} // namespace testing
} // namespace load
} // namespace quovix::native_renderer
