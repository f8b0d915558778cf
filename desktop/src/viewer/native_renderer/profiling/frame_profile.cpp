// The frame's own measurements: its phase profile and GPU pass timestamps while profiling is on,
// and after every present the frame cost the device-loss recovery reads and the frame metrics.
#include "viewer/native_renderer/renderer.hpp"

namespace quovix::native_renderer {

std::optional<profile::FrameProfile> NativeRenderer::start_frame_profile() const {
    if (!profile::profiling_on()) return std::nullopt;
    return profile::FrameProfile::start_at(now());
}

void NativeRenderer::begin_gpu_profile() {
    if (!gpu_profiler_tried_) {
        gpu_profiler_tried_ = true;
        gpu_profiler_ = profile::GpuPassProfiler::create(gpu_.device);
    }
    if (!gpu_profiler_) return;
    // The readback's completion runs from a poll; the frame never waits for it.
    if (gpu_profiler_->map_state() == profile::MapState::mapping) gpu_.device.poll(false);
    gpu_profiler_->begin_frame(gpu_.device);
}

std::optional<gpu::PassTimestampWrites> NativeRenderer::pass_timestamps(std::uint32_t bit) {
    if (!gpu_profiler_) return std::nullopt;
    return gpu_profiler_->pass_writes(bit);
}

void NativeRenderer::resolve_gpu_profile(gpu::CommandEncoder& encoder) {
    if (gpu_profiler_) gpu_profiler_->resolve(encoder);
}

void NativeRenderer::request_gpu_profile_readback() {
    if (gpu_profiler_) gpu_profiler_->request_readback(gpu_.device);
}

void NativeRenderer::note_presented_frame(
    std::chrono::steady_clock::time_point frame_start,
    std::optional<NativeInput::Clock::time_point> camera_input) {
    profile::record_frame_cost(now() - frame_start);
    frame_metrics_.presented(camera_input);
}

void NativeRenderer::finish_frame_profile(std::optional<profile::FrameProfile>& frame_profile) {
    if (!frame_profile) return;
    frame_profile->mark("after", now());
    last_profile_ = frame_profile;
    profile::FrameProfile::finish(std::move(*frame_profile));
    frame_profile.reset();
}

} // namespace quovix::native_renderer
