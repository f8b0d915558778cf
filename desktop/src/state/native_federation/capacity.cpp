/*
 * Estimates how much more can be loaded by dividing the memory headroom by what the loaded models
 * cost. One pass over the loaded records gathers the totals, from which rates per file megabyte
 * and averages per model follow. Each headroom is divided by both kinds of figure, giving two
 * parallel estimates, and for each the tighter limit is reported. A reading that is absent stays
 * absent through every step that depends on it.
 */
#include "state/native_federation/capacity.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quovix::native_federation {
namespace {

struct Pick {
    std::optional<double> value;
    std::optional<std::string> limit;
};

// The smaller of the two present values; commit wins a tie, so VRAM binds only when strictly
// smaller.
Pick smaller(std::optional<double> by_commit, std::optional<double> by_vram) {
    // A limit without a value is left out of the comparison, not taken as zero, so the other one
    // binds alone.
    if (by_commit && by_vram) {
        if (*by_vram < *by_commit) return {by_vram, std::string(LIMIT_VRAM)};
        return {by_commit, std::string(LIMIT_COMMIT)};
    }
    if (by_commit) return {by_commit, std::string(LIMIT_COMMIT)};
    if (by_vram) return {by_vram, std::string(LIMIT_VRAM)};
    return {};
}

// headroom / rate when the headroom is known and the rate positive (a NaN rate is not).
std::optional<double> extra(std::optional<double> headroom, double rate) {
    // Zero headroom with a positive rate still gives 0, meaning no room left; nothing means that
    // this limit gives no estimate.
    if (!headroom || !(rate > 0.0)) return std::nullopt;
    return *headroom / rate;
}

template <typename T>
nlohmann::json optional_json(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

Capacity capacity(std::span<const CapacityRecord> records, const CapacitySnapshot& snapshot,
                  double commit_reserve_mb, double vram_reserve_mb) {
    std::vector<const CapacityRecord*> loaded;
    for (const auto& record : records)
        if (record.status == LOADED) loaded.push_back(&record);
    Capacity out;
    // Returning here also protects the divisions by n and the median's indexing below, which need
    // at least one record.
    if (loaded.empty()) return out;

    const auto n = static_cast<double>(loaded.size());
    out.loaded_models = loaded.size();
    double kept = 0.0;
    std::vector<double> sizes;
    sizes.reserve(loaded.size());
    for (const auto* record : loaded) {
        out.total_file_mb += record->file_mb;
        out.total_gpu_mb += record->gpu_mb;
        out.total_query_mb += record->query_mb;
        out.total_triangles += record->triangles;
        out.total_instanced_triangles += record->instanced_triangles;
        // A model whose commit shrank counts as 0, so it cannot offset the others: 300 and -100
        // keep 300, not 200.
        kept += std::max(record->steady_commit_mb, 0.0);
        sizes.push_back(record->file_mb);
        // A NaN size is kept out of the largest, although it still turns the file total into NaN.
        if (!std::isnan(record->file_mb))
            out.largest_file_mb = std::max(out.largest_file_mb, record->file_mb);
        // A 100 MB file that peaked at 450 MB gives 4.5. The ratio stays 0 when no loaded file
        // reaches the minimum size.
        if (record->file_mb >= PEAK_RATIO_MIN_FILE_MB) {
            const double ratio = record->peak_commit_mb / record->file_mb;
            if (!std::isnan(ratio))
                out.worst_peak_commit_mb_per_file_mb =
                    std::max(out.worst_peak_commit_mb_per_file_mb, ratio);
        }
    }
    // The rates divide sums by sums, so large files weigh more: 100 MB of GPU memory for a 10 MB
    // file and 180 MB for a 90 MB file give 2.8, not the mean of 10 and 2.
    out.gpu_mb_per_file_mb = out.total_gpu_mb / out.total_file_mb;
    out.query_mb_per_file_mb = out.total_query_mb / out.total_file_mb;
    out.steady_commit_mb_per_file_mb = kept / out.total_file_mb;
    out.avg_file_mb = out.total_file_mb / n;
    // strong_order ranks NaN too; a plain less-than would break the ordering that sort requires
    // once a NaN size is present.
    std::ranges::sort(sizes, [](double a, double b) { return std::strong_order(a, b) < 0; });
    // For an even count this is the upper of the two middle sizes: 10, 20, 30 and 40 give 30.
    out.median_file_mb = sizes[sizes.size() / 2];

    if (snapshot.avail_commit_mb)
        out.commit_headroom_mb = std::max(*snapshot.avail_commit_mb - commit_reserve_mb, 0.0);
    // Both readings are needed. A budget of 8000, usage of 5000 and reserve of 1000 leave 2000; a
    // negative result becomes 0.
    if (snapshot.vram_budget_mb && snapshot.vram_usage_mb)
        out.vram_headroom_mb =
            std::max(*snapshot.vram_budget_mb - *snapshot.vram_usage_mb - vram_reserve_mb, 0.0);

    // For example, 6000 MB of commit headroom at 3 per file MB allows 2000 MB more, and 2000 MB of
    // VRAM headroom at 2 allows 1000, so VRAM binds with 1000.
    out.extra_file_mb_by_commit = extra(out.commit_headroom_mb, out.steady_commit_mb_per_file_mb);
    out.extra_file_mb_by_vram = extra(out.vram_headroom_mb, out.gpu_mb_per_file_mb);
    auto by_size = smaller(out.extra_file_mb_by_commit, out.extra_file_mb_by_vram);
    out.extra_file_mb = by_size.value;
    out.binding_limit = std::move(by_size.limit);
    if (out.extra_file_mb) {
        out.extra_models_like_average = *out.extra_file_mb / out.avg_file_mb;
        // The divisor is at least 1 MB, so a tiny median does not inflate the count: 500 MB extra
        // with a median of 0.2 gives 500 models, not 2500.
        out.extra_models_like_median = *out.extra_file_mb / std::max(out.median_file_mb, 1.0);
    }
    // The worst ratio and the largest size may come from different files, which makes the test
    // cautious: 4.5 times 400 MB needs 1800 MB of headroom.
    if (out.commit_headroom_mb)
        out.largest_model_fits_transiently =
            out.worst_peak_commit_mb_per_file_mb * out.largest_file_mb <= *out.commit_headroom_mb;

    out.avg_gpu_mb_per_model = out.total_gpu_mb / n;
    out.avg_query_mb_per_model = out.total_query_mb / n;
    out.avg_steady_commit_mb_per_model = kept / n;
    // This second estimate uses no file sizes, so it stays usable when the file total is 0 and the
    // rates per megabyte are infinite or NaN.
    out.extra_models_by_commit = extra(out.commit_headroom_mb, out.avg_steady_commit_mb_per_model);
    out.extra_models_by_vram = extra(out.vram_headroom_mb, out.avg_gpu_mb_per_model);
    auto by_model = smaller(out.extra_models_by_commit, out.extra_models_by_vram);
    out.extra_models = by_model.value;
    out.binding_limit_per_model = std::move(by_model.limit);
    return out;
}

// Infinite and NaN numbers are stored as they are; nlohmann writes them as null when the object is
// dumped.
nlohmann::json to_json(const Capacity& c) {
    nlohmann::json out = nlohmann::json::object();
    out["loaded_models"] = c.loaded_models;
    out["total_file_mb"] = c.total_file_mb;
    out["total_gpu_mb"] = c.total_gpu_mb;
    out["total_query_mb"] = c.total_query_mb;
    out["total_triangles"] = c.total_triangles;
    out["total_instanced_triangles"] = c.total_instanced_triangles;
    out["gpu_mb_per_file_mb"] = c.gpu_mb_per_file_mb;
    out["query_mb_per_file_mb"] = c.query_mb_per_file_mb;
    out["steady_commit_mb_per_file_mb"] = c.steady_commit_mb_per_file_mb;
    out["worst_peak_commit_mb_per_file_mb"] = c.worst_peak_commit_mb_per_file_mb;
    out["avg_file_mb"] = c.avg_file_mb;
    out["median_file_mb"] = c.median_file_mb;
    out["largest_file_mb"] = c.largest_file_mb;
    out["commit_headroom_mb"] = optional_json(c.commit_headroom_mb);
    out["vram_headroom_mb"] = optional_json(c.vram_headroom_mb);
    out["extra_file_mb_by_commit"] = optional_json(c.extra_file_mb_by_commit);
    out["extra_file_mb_by_vram"] = optional_json(c.extra_file_mb_by_vram);
    out["extra_file_mb"] = optional_json(c.extra_file_mb);
    out["binding_limit"] = optional_json(c.binding_limit);
    out["extra_models_like_average"] = optional_json(c.extra_models_like_average);
    out["extra_models_like_median"] = optional_json(c.extra_models_like_median);
    out["largest_model_fits_transiently"] = optional_json(c.largest_model_fits_transiently);
    out["avg_gpu_mb_per_model"] = c.avg_gpu_mb_per_model;
    out["avg_query_mb_per_model"] = c.avg_query_mb_per_model;
    out["avg_steady_commit_mb_per_model"] = c.avg_steady_commit_mb_per_model;
    out["extra_models_by_commit"] = optional_json(c.extra_models_by_commit);
    out["extra_models_by_vram"] = optional_json(c.extra_models_by_vram);
    out["extra_models"] = optional_json(c.extra_models);
    out["binding_limit_per_model"] = optional_json(c.binding_limit_per_model);
    return out;
}

} // namespace quovix::native_federation
