/*
 * Measures GPU passes with timestamp queries and collects the results in a later frame. A frame
 * calls begin_frame, then pass_writes for each pass, resolve on the same encoder, and
 * request_readback once the work is submitted. GpuPassTimes decides at each step whether there is
 * anything to do, and while results are pending no new pass is timed, so a single staging buffer
 * is enough.
 */
#include "viewer/native_renderer/profiling/gpu_pass_profiler.hpp"

#include "base/logging/logging.hpp"

#include <utility>

namespace quovix::native_renderer::profile {

// The query set handle doubles as the mark of ownership: release and both moves clear it, so a
// moved-from object destroys nothing.
GpuPassProfiler::~GpuPassProfiler() {
    if (device_ && queries_) release(device_);
}

GpuPassProfiler::GpuPassProfiler(GpuPassProfiler&& other) noexcept
    : device_(std::exchange(other.device_, {})), queries_(std::exchange(other.queries_, {})),
      resolve_(std::exchange(other.resolve_, {})), staging_(std::exchange(other.staging_, {})),
      map_state_(std::move(other.map_state_)), times_(other.times_) {}

GpuPassProfiler& GpuPassProfiler::operator=(GpuPassProfiler&& other) noexcept {
    // Without this check a self-assignment would release the very objects it is meant to keep.
    if (this == &other) return *this;
    if (device_ && queries_) release(device_);
    device_ = std::exchange(other.device_, {});
    queries_ = std::exchange(other.queries_, {});
    resolve_ = std::exchange(other.resolve_, {});
    staging_ = std::exchange(other.staging_, {});
    map_state_ = std::move(other.map_state_);
    times_ = other.times_;
    return *this;
}

std::optional<GpuPassProfiler> GpuPassProfiler::create(gpu::Device& device, bool profiling) {
    if (!profiling || !device.features().has(gpu::Feature::timestamp_query)) return std::nullopt;
    GpuPassProfiler p;
    p.device_ = device;
    p.queries_ = device.create_query_set({.label = std::string(GPU_QUERY_LABEL),
                                          .type = gpu::QueryType::timestamp,
                                          .count = GPU_QUERY_COUNT});
    p.resolve_ = device.create_buffer(
        {.label = std::string(GPU_RESOLVE_LABEL),
         .size = GPU_TIMESTAMP_BYTES,
         .usage = gpu::BufferUsage::query_resolve | gpu::BufferUsage::copy_src});
    p.staging_ =
        device.create_buffer({.label = std::string(GPU_STAGING_LABEL),
                              .size = GPU_TIMESTAMP_BYTES,
                              .usage = gpu::BufferUsage::map_read | gpu::BufferUsage::copy_dst});
    p.map_state_ = std::make_shared<std::atomic<std::uint8_t>>(0);
    p.times_.period_ns = device.queue().timestamp_period();
    return p;
}

void GpuPassProfiler::begin_frame(gpu::Device& device) {
    std::optional<std::span<const std::uint8_t>> mapped;
    // Both conditions matter: the buffer must be mapped, and the masks must still expect results
    // from it.
    const bool ready = times_.pending != 0 && map_state() == MapState::mapped;
    if (ready) {
        const auto bytes = device.mapped_range(staging_, 0, GPU_TIMESTAMP_BYTES);
        mapped = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::optional<std::string> line;
    // The span points into the mapping, so the times have to be read before the unmap below.
    times_.begin_frame(mapped, &line);
    if (ready) {
        device.unmap(staging_);
        // A mapping whose range was short leaves the results pending; they are asked for again.
        map_state_->store(static_cast<std::uint8_t>(MapState::idle));
    }
    if (line) logging::info(LOG_TARGET, *line);
}

std::optional<gpu::PassTimestampWrites> GpuPassProfiler::pass_writes(std::uint32_t bit) {
    if (!times_.write_pass(bit)) return std::nullopt;
    // Bit 3 takes queries 6 and 7, whose eight-byte stamps land at bytes 48 and 56, where
    // GpuPassTimes looks for them.
    return gpu::PassTimestampWrites{
        .query_set = queries_, .beginning_index = 2 * bit, .end_index = 2 * bit + 1};
}

void GpuPassProfiler::resolve(gpu::CommandEncoder& encoder) {
    // This call closes the frame's mask, so it must follow the last pass_writes; a pass asked for
    // afterwards gets no timestamps.
    if (!times_.resolve_after_passes()) return;
    // The whole set is resolved, even queries that no pass wrote this frame; the pending mask
    // later tells which pairs count.
    encoder.resolve_query_set(queries_, 0, GPU_QUERY_COUNT, resolve_, 0);
    encoder.copy_buffer_to_buffer(resolve_, 0, staging_, 0, GPU_TIMESTAMP_BYTES);
}

void GpuPassProfiler::request_readback(gpu::Device& device) {
    if (!times_.wants_readback(map_state())) return;
    // Stored before the request: if the callback ran first, this store would overwrite its outcome
    // and the results would never be read.
    map_state_->store(static_cast<std::uint8_t>(MapState::mapping));
    device.map_async(staging_, gpu::MapMode::read, 0, GPU_TIMESTAMP_BYTES,
                     [state = map_state_](gpu::MapStatus status) {
                         // The callback holds its own reference to the state, so it can still run
                         // after the profiler was moved or destroyed.
                         state->store(static_cast<std::uint8_t>(status == gpu::MapStatus::success
                                                                    ? MapState::mapped
                                                                    : MapState::idle));
                     });
}

void GpuPassProfiler::release(gpu::Device& device) {
    // Makes a second call harmless, since the handles are cleared at the end.
    if (!queries_) return;
    if (map_state_ && map_state() == MapState::mapped) device.unmap(staging_);
    device.destroy(staging_);
    device.destroy(resolve_);
    device.destroy(queries_);
    staging_ = {};
    resolve_ = {};
    queries_ = {};
}

} // namespace quovix::native_renderer::profile
