// The memory a federation setup's whole batch of members will need, predicted before any of
// them is queued. The guard admits one load at a time against what is free at that moment; a
// setup of hundreds of small members passes that test member by member and still exhausts the
// machine, because every loaded member keeps its share (its registry entry, its rows in the
// panels, its buffers) while the next one is admitted. So the batch is judged as a whole first:
// what every member keeps, plus the parse peaks of the loads that may run at once.
#pragma once

#include "viewer/native_renderer/load/memory.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::load {

// What one loaded member keeps beyond what the estimator's steady rate gives for its file: the
// model registry entry, the panels' rows in the web views and the renderer's buffers (which
// live in system memory on a software device). Measured with
// desktop/bench/federation_memory_bench.py on 10 and 100 hard links of a 110 KB house: the
// peak of the program and its web views (smaps_rollup Pss) grew by 2,914 MB over the 90 extra
// members, about 32 MB each; the figure is rounded up a little to stand for other machines.
inline constexpr double MEMBER_OVERHEAD_MB = 34.0;

struct BatchPrediction {
    std::uint64_t members = 0;
    double resident_mb = 0.0;  // what the loaded members keep, overhead included
    double transient_mb = 0.0; // the peaks above that of the loads that may run at once
    double predicted_mb = 0.0; // the two together
    // MemAvailable less the guard's commit reserve; none when it could not be read (the batch
    // then goes ahead and the guard judges each member as before).
    std::optional<double> available_mb;
    bool fits = true;
    bool operator==(const BatchPrediction&) const = default;
};

// The batch of members whose files are `file_mb` at the estimator's `rates`, with at most
// `in_flight` loads running at once, against `mem_available_mb` less `reserve_mb`.
BatchPrediction predict_batch(const std::vector<double>& file_mb, const Rates& rates,
                              unsigned in_flight, std::optional<double> mem_available_mb,
                              double reserve_mb);

// "not enough free memory for its N models (needs about X, Y available)", the sizes in MB
// below 1 GB and in GB above; Spanish when `spanish`. The pages put it after their own
// "Project not opened:", so it names no file.
std::string batch_refusal(const BatchPrediction& prediction, bool spanish);

// The check the program runs before a setup's members are queued: the members' sizes on disk,
// the shared estimator, the worker count, MemAvailable now and the guard's reserve. None when
// the batch fits or the guard is off; else the refusal text (also logged with the figures).
std::optional<std::string> check_federation_budget(const std::string& setup,
                                                   const std::vector<std::string>& members);

} // namespace quovix::native_renderer::load
