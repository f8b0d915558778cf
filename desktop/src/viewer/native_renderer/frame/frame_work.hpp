// What one frame carries from stage to stage while NativeRenderer::render runs (README.md lists
// the stages): the frame's clock and phase profile, the viewport, the target it draws into, the
// CPU verdicts, the command encoder and the GPU visibility's records. It lives from the frame's
// start until its present; the renderer holds it while the frame is in flight.
#pragma once

#include "viewer/native_renderer/device/gpu_namespace.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/frame/frame_plan.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/records.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quovix::native_renderer::frame {

struct FrameWork {
    std::chrono::steady_clock::time_point start{};
    // With profiling on: the phases the stages mark (NativeRenderer::mark_phase).
    std::optional<profile::FrameProfile> profile;
    // The centre viewport's size and its aspect, fixed for the whole frame.
    std::uint32_t vw = 0;
    std::uint32_t vh = 0;
    float aspect = 1.0f;
    Vec3 eye{};
    // The texture the frame draws into (the surface's, else the offscreen one) and its view.
    gpu::Texture texture{};
    gpu::TextureView view{};
    // The CPU culling's inputs and verdicts.
    Mat4 view_proj{};
    float p11 = 1.0f;
    std::vector<bool> flat_visible;
    std::vector<bool> group_visible;
    // Made by the draw-item planning; every later pass records into it.
    std::optional<gpu::CommandEncoder> encoder;
    std::vector<DrawItem> items;
    bool occlusion = false;
    gpu::Buffer records{};
    bool use_oit = false;
    // Set by the queue once the GPU has finished the submitted frame.
    std::shared_ptr<bool> gpu_done = std::make_shared<bool>(false);
    // Fixed at the submission: the camera input it shows (for the input latency), the models it
    // shows, and the "Ready" lines it completes.
    std::optional<std::chrono::steady_clock::time_point> camera_input;
    std::vector<std::uint32_t> shown_models;
    std::vector<std::pair<std::optional<std::uint64_t>, std::string>> ready_statuses;
};

} // namespace quovix::native_renderer::frame
