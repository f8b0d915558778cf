// The decisions the renderer's construction takes from the opened device before it creates
// anything: the video memory it may plan with, the surface format, which effects the adapter can
// carry and at how many samples the scene is drawn, whether a camera pose from the environment
// fits the viewport, and the lines it logs about them. Pure over the GPU layer's adapter
// queries, so the fake and lavapipe answer them alike.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_renderer/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::init {

inline constexpr std::string_view LOG_TARGET = "native_renderer::init";
inline constexpr std::string_view BACKEND_NAME = "Vulkan";
inline constexpr std::string_view NO_SURFACE_FORMAT =
    "native renderer: the window surface offers no format";

// The device-local heaps summed. A driver without a budget query reports budget 0: then four
// fifths of the size is the budget and nothing counts as in use.
struct VideoMemory {
    std::uint64_t total = 0;
    std::uint64_t budget = 0;
    std::uint64_t in_use = 0;
};
VideoMemory video_memory(const std::vector<gpu::MemoryHeap>& heaps);
// "native renderer VRAM: total … MB, budget … MB, in use … MB"; none when the total is 0.
std::optional<std::string> video_memory_line(const VideoMemory& memory);

// "native renderer GPU: <adapter> (Vulkan, <device type>)".
std::string gpu_line(const gpu::AdapterInfo& info);

// The first sRGB format of the surface's list, else its first; an error when it lists none.
std::expected<gpu::TextureFormat, std::string>
choose_surface_format(const std::vector<gpu::TextureFormat>& formats);

// What the adapter's per-format capabilities allow.
struct EffectAvailability {
    bool color_x4 = false; // the surface format at 4 samples, with resolve
    bool color_x8 = false;
    bool depth_x4 = false; // Depth32Float at 4 samples
    bool depth_x8 = false;
    bool adapter_specific = false; // the device has the adapter's own per-format features
    bool ssao = false;             // Rgba32Float: texture binding and render attachment
    bool oit = false;              // Rgba16Float, R16Float and Depth32Float likewise
};
EffectAvailability effect_availability(const gpu::Adapter& adapter, gpu::Features device_features,
                                       gpu::TextureFormat surface_format);

// The scene's sample count for an antialiasing setting ("msaa8", "msaa4", anything else 1),
// and the warning to log when the setting asked for something else (never for "off").
struct SampleCount {
    std::uint32_t count = 1;
    std::optional<std::string> warning;
};
SampleCount scene_sample_count(std::string_view antialiasing, const EffectAvailability& available,
                               gpu::TextureFormat surface_format);
// The warning when SSAO was asked for and cannot be had; none otherwise.
std::optional<std::string> ssao_warning(bool requested, const EffectAvailability& available);

// A camera pose given to the start must be for the centre viewport and valid.
std::expected<void, std::string> check_start_pose(const CameraPoseV1& pose,
                                                  std::uint32_t viewport_width,
                                                  std::uint32_t viewport_height);
// "native camera pose: applied <projection> projection at <w>x<h>".
std::string pose_applied_line(const CameraPoseV1& pose);

// The resources-ready line of the construction's end.
struct ResourcesReady {
    double elapsed_ms = 0;
    std::uint32_t sample_count = 1;
    bool edges = false;
    bool shadows = false;
    std::uint32_t shadow_side = 1;
    bool ao = false;
    std::uint32_t viewport_width = 0;
    std::uint32_t viewport_height = 0;
    bool oit = false;
};
std::string resources_ready_line(const ResourcesReady& r);

// The visibility pyramid's side: the smallest power of two not below the larger viewport side
// (1 when that side is at most 1).
std::uint32_t visibility_side(std::uint32_t viewport_width, std::uint32_t viewport_height);

} // namespace quovix::native_renderer::init
