// The GPU side of the pass profile: the timestamp query set, the resolve buffer and the staging
// buffer the results are read back from one or more frames later, so that timing never stalls a
// frame. Present only while profiling is on and the device offers timestamp queries. Used on the
// renderer thread; the mapping's completion talks to it only through the shared map state.
#pragma once

#include "viewer/native_renderer/profiling/profile.hpp"

#include "system/gpu/gpu.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace quovix::native_renderer::profile {

class GpuPassProfiler {
public:
    // Releases its GPU objects on the device it was made on, unless release() already did.
    ~GpuPassProfiler();
    GpuPassProfiler(GpuPassProfiler&& other) noexcept;
    GpuPassProfiler& operator=(GpuPassProfiler&& other) noexcept;
    GpuPassProfiler(const GpuPassProfiler&) = delete;
    GpuPassProfiler& operator=(const GpuPassProfiler&) = delete;

    // None unless `profiling` and the device has the timestamp-query feature.
    static std::optional<GpuPassProfiler> create(gpu::Device& device, bool profiling);
    static std::optional<GpuPassProfiler> create(gpu::Device& device) {
        return create(device, profiling_on());
    }

    // Reads finished results (logging the 120-frame line when it is due) and starts the frame's
    // mask afresh.
    void begin_frame(gpu::Device& device);
    // The timestamp writes of pass `bit` (queries 2 bit and 2 bit + 1), or none while earlier
    // results still wait for their readback.
    std::optional<gpu::PassTimestampWrites> pass_writes(std::uint32_t bit);
    // After the last pass: resolves the queries and copies them to the staging buffer when any
    // pass wrote timestamps and nothing is pending.
    void resolve(gpu::CommandEncoder& encoder);
    // After submitting: maps the staging buffer when results are pending and it is idle; a failed
    // mapping leaves them pending, to be asked for again.
    void request_readback(gpu::Device& device);
    void release(gpu::Device& device);

    const GpuPassTimes& times() const { return times_; }
    MapState map_state() const { return static_cast<MapState>(map_state_->load()); }
    gpu::Buffer staging() const { return staging_; }

private:
    GpuPassProfiler() = default;
    gpu::Device device_{};
    gpu::QuerySet queries_{};
    gpu::Buffer resolve_{};
    gpu::Buffer staging_{};
    std::shared_ptr<std::atomic<std::uint8_t>> map_state_;
    GpuPassTimes times_;
};

} // namespace quovix::native_renderer::profile
