// The video-memory guard: before an upload, whether the bytes would leave less free video memory
// than the reserve; if so the whole model is cancelled, removed and reported.
#include "viewer/native_renderer/device/vram_guard.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/models_internal.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/thread.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

namespace quovix::native_renderer {

using namespace models_detail;

namespace {

// Filled by estimates_for for a model about to be cancelled; all values are counts of MIB, which
// mb_to_bytes turns back into bytes for the advice.
struct Estimates {
    double peak_mb = 0.0;
    double second_mb = 0.0;
    double geometry_mb = 0.0;
};

// "declaredCount" when the scan declared a whole, non-negative count.
std::optional<std::uint64_t> declared_count(const nlohmann::json& info) {
    const auto it = info.find("declaredCount");
    if (it == info.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        const std::int64_t n = it->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// A scan is estimated from its point count, the declared one before the loaded one: 10,000,000
// points give 640,000,000 bytes plus a flat 32 MB at the peak and 200,000,000 bytes of geometry.
// Other models are predicted from their file size.
Estimates estimates_for(const ModelInfo& info) {
    if (info.scan_info) {
        const double n = double(declared_count(*info.scan_info).value_or(info.point_count));
        return {n * 64.0 / MIB + 32.0, n * 48.0 / MIB, n * 20.0 / MIB};
    }
    std::error_code ec;
    // The error_code overload does not throw, so a file that is gone or unreadable counts as 0 MB
    // and the refusal still runs to its end.
    const std::uintmax_t size = std::filesystem::file_size(info.path, ec);
    const double file_mb = ec ? 0.0 : double(size) / MIB;
    const load::Prediction p =
        load::predict_model(file_mb, load::estimator().rates(), /*residency_budget=*/false);
    return {p.peak_commit_mb, p.steady_commit_mb, p.gpu_mb};
}

// Zero, negative and NaN inputs all fail the comparison and give 0, so the unsigned cast never
// sees a negative number.
std::uint64_t mb_to_bytes(double mb) {
    return mb > 0.0 ? static_cast<std::uint64_t>(std::llround(mb * MIB)) : 0;
}

} // namespace

// True means the model's data has been removed and its load published as failed. With a budget of
// 8000 MB, 7000 MB used and a reserve of 500 MB, 1000 MB are free: 400 MB more leaves 600 and
// passes, 600 MB more leaves 400 and is refused. A disabled guard or an absent reading refuses
// nothing.
bool NativeRenderer::vram_refuses(std::uint32_t model_id, std::uint64_t bytes) {
    if (!load::guard_enabled()) return false;
    const std::optional<load::VramInfo> reading = load::vram_info();
    if (!reading) return false;
    const double reserve = load::guard_policy().vram_reserve_mb;
    const double needed = double(bytes) / MIB;
    // The driver's budget is what this process may use, not the whole card. Where the driver
    // tells no usage, what this renderer holds resident is known to be used.
    double used = reading->used_mb;
    if (!(used > 0.0)) used = double(resident_bytes()) / MIB;
    // Usage above the budget counts as nothing free; `left` may still go negative and is clamped
    // only for the message.
    const double free = std::max(0.0, reading->budget_mb - used);
    const double left = free - needed;
    if (left >= reserve) return false;

    const std::string reason =
        printf_text("vram: %.0f MB more would leave %.0f MB free of %.0f MB (reserve %.0f MB)",
                    needed, std::max(0.0, left), reading->total_mb, reserve);
    logging::error(LOG_TARGET, "native VRAM guard: cancelling model " + std::to_string(model_id) +
                                   ": " + reason);
    {
        // The lock covers only the flagging and is released before the reporting and removal
        // below.
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        for (const RunningLoad& load : CANCEL_FLAGS.loads)
            if (load.model == model_id && load.cancel) *load.cancel = true;
    }
    // The path and estimates are taken from the model's record, so this must come before
    // remove_model_data. An unknown id skips the advice and the failure report, but is still
    // removed and published as done with the error.
    if (const auto it = models_.find(model_id); it != models_.end()) {
        const std::string path = it->second.path;
        const Estimates e = estimates_for(it->second);
        publish_memory_advice(path, reason,
                              {.geometry_bytes = mb_to_bytes(e.geometry_mb),
                               .peak_commit_bytes = mb_to_bytes(e.peak_mb),
                               .vram_free_bytes = mb_to_bytes(free),
                               .vram_budget_bytes = mb_to_bytes(reading->budget_mb)});
        load::report_failure(path, load::file_label(path) + " was cancelled: " + reason);
    }
    remove_model_data(model_id);
    model::publish_done({.error = reason, .model_id = model_id});
    return true;
}

} // namespace quovix::native_renderer
