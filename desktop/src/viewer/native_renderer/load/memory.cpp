/*
 * Measures memory, learns from finished loads how much memory a model needs per MB of file, and
 * watches free memory while a load runs. Readings come from the proc files and the graphics memory
 * probe and are joined into snapshots in MiB, with a missing figure kept as none and written to
 * JSON as null. The estimator collects ratios in a process-wide cell and answers with percentiles
 * of them. A sampler thread polls the same readings, calls a brake once if free memory drops below
 * a threshold, and hands over its extremes when finish() joins it.
 */
#include "viewer/native_renderer/load/memory.hpp"

#include "viewer/native_renderer/thread.hpp"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quovix::native_renderer::load {
namespace {

constexpr double MIB = 1048576.0;
constexpr const char* SAMPLER_THREAD = "native-memory-sampler";

std::mutex ROOT_MUTEX;
std::filesystem::path ROOT_OVERRIDE;
std::atomic<bool> FAIL_SPAWN{false};

// Reads to the end of the stream and does not ask for a size first, because files under /proc
// report a size of 0.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<double> mb(std::optional<std::uint64_t> bytes) {
    if (!bytes) return std::nullopt;
    return double(*bytes) / MIB;
}

// JSON has no NaN or infinity, so such values are written as null.
nlohmann::ordered_json number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}
nlohmann::ordered_json number(const std::optional<double>& value) {
    if (!value) return nullptr;
    return number(*value);
}

std::string printed(const char* format, double value) {
    char buffer[64];
    // snprintf cuts the text to the buffer and ends it with a zero, so a very long number cannot
    // overrun it.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

// ---- readings -------------------------------------------------------------------------------

std::filesystem::path proc_root() {
    std::lock_guard lock(ROOT_MUTEX);
    // An empty override means the real /proc, so setting an empty path undoes an earlier override.
    return ROOT_OVERRIDE.empty() ? std::filesystem::path("/proc") : ROOT_OVERRIDE;
}

memory::MemoryStatus read_memory_status() {
    return memory::status_from_meminfo(read_text(proc_root() / "meminfo"));
}

std::optional<std::uint64_t> read_resident_bytes() {
    const std::optional<std::string> statm = read_text(proc_root() / "self" / "statm");
    if (!statm) return std::nullopt;
    return memory::resident_from_statm(*statm);
}

// Subtracts the expected commit growth from the free commit, stopping at 0 because the unsigned
// difference would wrap: 5 GiB free with 2 GiB growth gives 3 GiB, with 6 GiB growth 0. Unknown
// growth counts as 0. Free physical memory stands in when no commit figure was read.
std::optional<std::uint64_t> emergency_free_bytes(const memory::MemoryStatus& status) {
    if (status.avail_commit) {
        const std::uint64_t growth = status.commit_growth.value_or(0);
        return *status.avail_commit > growth ? *status.avail_commit - growth : 0;
    }
    return status.avail_phys;
}

std::optional<std::uint64_t> total_bytes(const memory::MemoryStatus& status) {
    return status.total_commit ? status.total_commit : status.total_phys;
}

std::optional<VramInfo> vram_info() {
    std::optional<VramProbe> probe;
    {
        std::lock_guard lock(VRAM_PROBE.mutex);
        // The probe is copied so that its query runs after the lock is released and cannot hold up
        // other users of VRAM_PROBE.
        probe = VRAM_PROBE.probe;
    }
    if (!probe) return std::nullopt;
    VramHeapSums sums;
    if (probe->query) {
        const std::optional<VramHeapSums> queried = probe->query();
        // A failed query means unknown; the probe's stored reading is not used in its place.
        if (!queried) return std::nullopt;
        sums = *queried;
    } else {
        // A probe without a query carries one reading: its free part is what the budget leaves.
        sums = {probe->total_bytes, probe->total_bytes,
                probe->total_bytes - std::min(probe->free_bytes, probe->total_bytes)};
    }
    if (sums.total == 0) return std::nullopt;
    // Without a budget, four fifths of the total is assumed and the usage is dropped: 10 GiB gives
    // a budget of about 8 GiB. Dividing before multiplying keeps the product from overflowing.
    if (sums.budget == 0) sums = {sums.total, sums.total / 5 * 4, 0};
    return VramInfo{double(sums.total) / MIB, double(sums.budget) / MIB, double(sums.usage) / MIB};
}

ResourceSnapshot snapshot_from(const memory::MemoryStatus& status,
                               std::optional<std::uint64_t> resident,
                               const std::optional<VramInfo>& vram) {
    ResourceSnapshot s;
    s.available_physical_ram_mb = mb(status.avail_phys);
    s.process_working_set_mb = mb(resident);
    // This figure is the resident size as well, but an unreadable one becomes 0 here while the
    // working set above stays none.
    s.process_commit_mb = double(resident.value_or(0)) / MIB;
    // Unlike emergency_free_bytes, this reports the free commit without taking off the expected
    // growth.
    s.avail_commit_mb = mb(status.avail_commit ? status.avail_commit : status.avail_phys);
    s.total_commit_mb = mb(total_bytes(status));
    if (vram) {
        s.vram_total_mb = vram->total_mb;
        s.vram_budget_mb = vram->budget_mb;
        s.vram_usage_mb = vram->used_mb;
    }
    return s;
}

ResourceSnapshot resource_snapshot() {
    const std::optional<VramInfo> vram = vram_info();
    return snapshot_from(read_memory_status(), read_resident_bytes(), vram);
}

// ---- records --------------------------------------------------------------------------------

nlohmann::ordered_json to_json(const ResourceSnapshot& s) {
    // The ordered type keeps the keys in the order they are assigned below, and debug_string
    // prints them in that order.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["available_physical_ram_mb"] = number(s.available_physical_ram_mb);
    j["process_working_set_mb"] = number(s.process_working_set_mb);
    j["process_commit_mb"] = number(s.process_commit_mb);
    j["avail_commit_mb"] = number(s.avail_commit_mb);
    j["total_commit_mb"] = number(s.total_commit_mb);
    j["vram_total_mb"] = number(s.vram_total_mb);
    j["vram_budget_mb"] = number(s.vram_budget_mb);
    j["vram_usage_mb"] = number(s.vram_usage_mb);
    return j;
}

nlohmann::ordered_json to_json(const Prediction& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["peak_commit_mb"] = number(p.peak_commit_mb);
    j["steady_commit_mb"] = number(p.steady_commit_mb);
    j["gpu_mb"] = number(p.gpu_mb);
    return j;
}

nlohmann::ordered_json to_json(const Rates& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["peak_commit_per_mb"] = number(r.peak_commit_per_mb);
    j["steady_commit_per_mb"] = number(r.steady_commit_per_mb);
    j["gpu_per_mb"] = number(r.gpu_per_mb);
    return j;
}

nlohmann::ordered_json to_json(const ModelStats& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["order"] = s.order;
    j["model"] = s.model;
    j["name"] = s.name;
    j["path"] = s.path;
    j["status"] = s.status;
    j["reason"] = s.reason ? nlohmann::ordered_json(*s.reason) : nlohmann::ordered_json(nullptr);
    j["file_mb"] = number(s.file_mb);
    j["load_s"] = number(s.load_s);
    j["queries"] = s.queries;
    j["instancing"] = s.instancing;
    j["meshes"] = s.meshes;
    j["triangles"] = s.triangles;
    j["instanced_triangles"] = s.instanced_triangles;
    j["occurrences"] = s.occurrences;
    j["entities"] = s.entities;
    j["gpu_mb"] = number(s.gpu_mb);
    j["query_mb"] = number(s.query_mb);
    j["peak_commit_mb"] = number(s.peak_commit_mb);
    j["steady_commit_mb"] = number(s.steady_commit_mb);
    j["process_commit_after_mb"] = number(s.process_commit_after_mb);
    j["sys_avail_commit_before_mb"] = number(s.sys_avail_commit_before_mb);
    j["sys_avail_commit_after_mb"] = number(s.sys_avail_commit_after_mb);
    j["sys_min_avail_commit_mb"] = number(s.sys_min_avail_commit_mb);
    j["vram_free_before_mb"] = number(s.vram_free_before_mb);
    j["vram_free_after_mb"] = number(s.vram_free_after_mb);
    j["predicted"] = s.predicted ? to_json(*s.predicted) : nlohmann::ordered_json(nullptr);
    return j;
}

std::string debug_string(const ModelStats& s) {
    std::string out = "ModelStats {";
    bool first = true;
    // items() only refers to the object, so it needs a named variable that outlives the loop.
    // Building on to_json means a field added there shows up here too.
    const nlohmann::ordered_json fields = to_json(s);
    for (const auto& [key, value] : fields.items()) {
        // Gives text of the form "ModelStats { order: 1, model: 2 }", with string values in JSON
        // quotes.
        out += first ? " " : ", ";
        first = false;
        out += key + ": " + value.dump();
    }
    return out + " }";
}

// ---- estimator ------------------------------------------------------------------------------

EstimatorCell ESTIMATOR;

void Estimator::observe(double file_mb, double peak_commit_mb, double steady_commit_mb,
                        double gpu_mb) {
    // Written as a negated comparison so that a NaN size is rejected along with files too small to
    // learn from; the divisions below thus never see a zero size as long as the minimum is
    // positive.
    if (!(file_mb >= MIN_LEARN_FILE_MB)) return;
    const double peak_ratio = (peak_commit_mb - PEAK_BASE_MB) / file_mb;
    // For a 100 MB file, a peak of 250 MB above the base gives 2.5, and 40 MB above it gives 0.4,
    // which is raised to 1. NaN needs its own test because std::max would return it unchanged.
    peak.push_back(std::isnan(peak_ratio) ? 1.0 : std::max(peak_ratio, 1.0));
    // A load that ended with less commit than it began with counts as 0, not as a negative rate.
    steady.push_back(std::max(steady_commit_mb, 0.0) / file_mb);
    gpu.push_back(gpu_mb / file_mb);
}

Rates Estimator::rates() const {
    // observe() appends to all three lists together, so testing one is enough to know whether
    // anything was learned.
    if (gpu.empty()) return {default_peak, default_steady, default_gpu};
    // The peak takes a high percentile so that estimates lean towards the costly loads, while the
    // other two take the median. With five loads the peak index is round(0.9 * 4) = 4, the
    // largest, and the median index is 2.
    return {native_federation::percentile_of(peak, 0.9),
            native_federation::percentile_of(steady, 0.5),
            native_federation::percentile_of(gpu, 0.5)};
}

// Returns a copy, so the caller can compute rates without the lock and later learn() calls do not
// change what it holds.
Estimator estimator() {
    std::lock_guard lock(ESTIMATOR.mutex);
    if (!ESTIMATOR.estimator) ESTIMATOR.estimator.emplace();
    return *ESTIMATOR.estimator;
}

void learn(double file_mb, double peak_commit_mb, double steady_commit_mb, double gpu_mb) {
    std::lock_guard lock(ESTIMATOR.mutex);
    if (!ESTIMATOR.estimator) ESTIMATOR.estimator.emplace();
    ESTIMATOR.estimator->observe(file_mb, peak_commit_mb, steady_commit_mb, gpu_mb);
}

// ---- sampler --------------------------------------------------------------------------------

struct MemorySampler::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    // Written by the sampler thread as its last act and read by finish() after the join.
    std::optional<SamplerResult> result; // none when the thread ended abnormally
};

namespace {

SamplerResult sample_until_stopped(MemorySampler::Shared& shared, std::chrono::milliseconds period,
                                   std::uint64_t threshold, const std::function<void()>& brake);

} // namespace

std::expected<MemorySampler, std::string>
MemorySampler::start_with_brake(std::chrono::milliseconds period, std::uint64_t threshold_bytes,
                                std::function<void()> brake) {
    MemorySampler sampler;
    sampler.shared_ = std::make_shared<Shared>();
    try {
        // Throws the same exception type as a failed std::thread, so tests go through the real
        // error path.
        if (FAIL_SPAWN.load())
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        // The thread holds its own reference to the shared state and none to the MemorySampler, so
        // the sampler object can be moved while the thread runs.
        sampler.thread_ = std::thread([shared = sampler.shared_, period, threshold_bytes,
                                       brake = std::move(brake)] {
            // Linux allows 15 characters in a thread name and refuses longer ones, so the name is
            // cut to "native-memory-s".
            pthread_setname_np(pthread_self(), std::string(SAMPLER_THREAD).substr(0, 15).c_str());
            // An exception leaving a thread function ends the process. One thrown by the brake is
            // caught here too, and the samples taken so far are then lost.
            try {
                SamplerResult result =
                    sample_until_stopped(*shared, period, threshold_bytes, brake);
                std::lock_guard lock(shared->mutex);
                shared->result = result;
            } catch (...) {
                // The owner reads an empty result; the load goes on without a brake.
            }
        });
    } catch (const std::system_error& e) {
        return std::unexpected("spawn memory sampler: " + std::string(e.what()));
    }
    return sampler;
}

MemorySampler::MemorySampler(MemorySampler&&) noexcept = default;

MemorySampler& MemorySampler::operator=(MemorySampler&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread calls std::terminate, so the thread this object
        // owns is stopped first and its result discarded.
        if (thread_.joinable()) (void)std::move(*this).finish();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

MemorySampler::~MemorySampler() {
    if (thread_.joinable()) (void)std::move(*this).finish();
}

SamplerResult MemorySampler::finish() && {
    // After a move or an earlier finish there is no thread to join, and the result is empty.
    if (!shared_ || !thread_.joinable()) return {};
    {
        std::lock_guard lock(shared_->mutex);
        // Set under the mutex so that the change cannot fall between the sampler's test of `stop`
        // and its wait, which would cost a whole period.
        shared_->stop = true;
    }
    shared_->wake.notify_all();
    // The lock is released before the join because the sampler needs it to see `stop` and to store
    // its result. The join can take as long as a sample or a brake call in progress.
    thread_.join();
    std::lock_guard lock(shared_->mutex);
    return shared_->result.value_or(SamplerResult{});
}

namespace {

SamplerResult sample_until_stopped(MemorySampler::Shared& shared, std::chrono::milliseconds period,
                                   std::uint64_t threshold, const std::function<void()>& brake) {
    SamplerResult result;
    // Sampling comes before the stop test, so even a load that finishes at once gets one attempt
    // at a reading. A reading that fails is skipped and leaves the extremes alone.
    for (;;) {
        if (const std::optional<std::uint64_t> resident = read_resident_bytes())
            result.peak_resident = std::max(result.peak_resident, *resident);
        if (const std::optional<std::uint64_t> free = emergency_free_bytes(read_memory_status())) {
            result.min_free_commit =
                result.min_free_commit ? std::min(*result.min_free_commit, *free) : *free;
            // A threshold of 0 turns the brake off, and `braked` limits it to one call. With a
            // threshold of 2000 and readings of 3000, 1900 and 1500, the brake fires at 1900 and
            // the minimum still goes down to 1500.
            if (threshold != 0 && *free < threshold && !result.braked) {
                result.braked = true;
                // Runs on the sampler thread without the shared mutex. It must not finish this
                // sampler, as the thread would then be joining itself.
                if (brake) brake();
            }
        }
        std::unique_lock lock(shared.mutex);
        if (shared.stop) return result;
        // A finish during the wait wakes it: one more sample, then the end.
        shared.wake.wait_for(lock, period, [&] { return shared.stop; });
    }
}

} // namespace

std::string brake_reason_text(double threshold_mb) {
    // Rounds to whole megabytes, so 1536.4 is printed as "1536 MB".
    return printed("commit brake: free system commit fell below %.0f MB", threshold_mb);
}

std::optional<std::string> brake_reason(const ModelStats& stats, bool braked) {
    if (!braked) return std::nullopt;
    // The reason recorded in the stats wins; the short text is used only when there is none.
    return stats.reason ? *stats.reason : std::string("commit brake");
}

namespace testing {
void set_proc_root(std::filesystem::path root) {
    std::lock_guard lock(ROOT_MUTEX);
    ROOT_OVERRIDE = std::move(root);
}
void fail_sampler_spawn(bool fail) {
    FAIL_SPAWN = fail;
}
void reset_estimator() {
    std::lock_guard lock(ESTIMATOR.mutex);
    // The next estimator() or learn() call builds a fresh one with the default rates.
    ESTIMATOR.estimator.reset();
}
} // namespace testing

} // namespace quovix::native_renderer::load

namespace quovix::native_federation {

// Picks the element nearest to the rank without interpolating, from a copy it can sort freely. For
// {1, 2, 3, 4} and p = 0.5 the rank is round(1.5) = 2, which picks 3, the upper of the two middle
// values.
double percentile_of(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::ranges::sort(values, [](double a, double b) {
        // Plain < is not a valid sort order once a NaN is present; strong_order ranks every
        // double, NaN included.
        return std::strong_order(a, b) == std::strong_ordering::less;
    });
    const double rank = std::round(p * double(values.size() - 1));
    // A negative or NaN rank fails the comparison and takes the first element, and a p above 1 is
    // held at the last.
    const std::size_t index =
        rank > 0.0 ? std::min(static_cast<std::size_t>(rank), values.size() - 1) : 0;
    return values[index];
}

// Reports total physical memory when no commit total was read, as total_bytes does, and nothing
// when both are missing.
std::optional<double> system_total_commit_mb() {
    const std::optional<std::uint64_t> total =
        native_renderer::load::total_bytes(native_renderer::load::read_memory_status());
    if (!total) return std::nullopt;
    return double(*total) / 1048576.0;
}

} // namespace quovix::native_federation
