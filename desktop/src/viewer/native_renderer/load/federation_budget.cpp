/*
 * Judges a whole setup by memory before any of its members is queued. The check turns the member
 * files into sizes, reads the free memory and hands both to the prediction, which adds what every
 * member keeps to the largest parse peaks that can coincide. The answer comes back inverted: no
 * value lets the batch go on, a text refuses it. The prediction and the wording depend on their
 * arguments alone, while the check reads the guard, the estimator and the machine.
 */
#include "viewer/native_renderer/load/federation_budget.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/member_stream.hpp"
#include "viewer/native_renderer/load/queue.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace quovix::native_renderer::load {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::federation_budget";
constexpr double MIB = 1048576.0;

// 1023 stays "1023 MB", while 1536 is divided by 1024 and becomes "1.5 GB".
std::string size_text(double mb) {
    char text[64];
    if (mb < 1024.0)
        std::snprintf(text, sizeof text, "%.0f MB", mb);
    else
        std::snprintf(text, sizeof text, "%.1f GB", mb / 1024.0);
    return text;
}

} // namespace

BatchPrediction predict_batch(const std::vector<double>& file_mb, const Rates& rates,
                              unsigned in_flight, std::optional<double> mem_available_mb,
                              double reserve_mb) {
    BatchPrediction p;
    p.members = file_mb.size();
    std::vector<double> extra; // each load's peak above what it keeps
    extra.reserve(file_mb.size());
    for (const double mb : file_mb) {
        // The same estimate the guard makes for the member alone.
        const Prediction one = predict_model(mb, rates, false);
        p.resident_mb += one.steady_commit_mb + MEMBER_OVERHEAD_MB;
        // Clamped at zero, so a member whose steady figure exceeds its peak cannot lower the
        // batch's total.
        extra.push_back(std::max(one.peak_commit_mb - one.steady_commit_mb, 0.0));
    }
    // Only the loads in flight add their parse peaks at once; the worst case is the largest.
    const std::size_t running = std::min<std::size_t>(std::max(in_flight, 1u), extra.size());
    // Sorts only the first `running` places, largest first. With extras of 100, 300 and 200 and
    // two loads in flight, 300 and 200 add 500. An in_flight of 0 counts as 1, and an empty batch
    // makes `running` 0, so nothing is read.
    std::partial_sort(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(running),
                      extra.end(), std::greater<>());
    for (std::size_t i = 0; i < running; ++i) p.transient_mb += extra[i];
    p.predicted_mb = p.resident_mb + p.transient_mb;
    if (mem_available_mb) {
        // A reserve larger than the free memory gives 0 available, not a negative figure. Without
        // a reading this block is skipped and `fits` keeps its default of true.
        p.available_mb = std::max(*mem_available_mb - reserve_mb, 0.0);
        p.fits = p.predicted_mb <= *p.available_mb;
    }
    return p;
}

std::string batch_refusal(const BatchPrediction& p, bool spanish) {
    const std::string needs = size_text(p.predicted_mb);
    const std::string available = size_text(p.available_mb.value_or(0.0));
    const std::string count = std::to_string(p.members);
    if (spanish)
        return "no hay suficiente memoria libre para sus " + count + " modelos (necesita unos " +
               needs + ", " + available + " disponibles)";
    return "not enough free memory for its " + count + " models (needs about " + needs + ", " +
           available + " available)";
}

std::optional<std::string> check_federation_budget(const std::string& setup,
                                                   const std::vector<std::string>& members) {
    if (!guard_enabled() || members.empty()) return std::nullopt;
    std::vector<double> sizes;
    sizes.reserve(members.size());
    for (const auto& member : members) sizes.push_back(file_mb_of(member));
    const memory::MemoryStatus status = read_memory_status();
    std::optional<double> available;
    if (status.avail_phys) available = double(*status.avail_phys) / MIB;
    const BatchPrediction p =
        predict_batch(sizes, estimator().rates(), stream_limit(), available,
                      guard_policy().commit_reserve_mb);
    char line[256];
    // The available memory prints as -1 when there was no reading, which keeps that case apart
    // from a true 0.
    std::snprintf(line, sizeof line,
                  ": %llu members predicted at about %.0f MB (%.0f MB kept, %.0f MB while "
                  "loading), %.0f MB available",
                  static_cast<unsigned long long>(p.members), p.predicted_mb, p.resident_mb,
                  p.transient_mb, p.available_mb.value_or(-1.0));
    if (p.fits) {
        logging::info(LOG_TARGET, "native federation " + setup + line);
        return std::nullopt;
    }
    const GuardHooks hooks = guard_hooks();
    const bool spanish = hooks.spanish && hooks.spanish();
    std::string text = batch_refusal(p, spanish);
    logging::warn(LOG_TARGET, "native federation " + setup + ": refused" + line);
    return text;
}

} // namespace quovix::native_renderer::load
