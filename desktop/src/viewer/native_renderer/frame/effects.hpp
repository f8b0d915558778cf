// The rules behind the renderer's screen-sized effects and their live settings, apart from the
// GPU objects: the sample count a setting gets on a device, the video memory the effect targets
// hold (what the memory advice reads), the active-renderer record after a refresh and the
// refresh's log line. The renderer (effects.cpp) applies them.
#pragma once

#include "viewer/native_renderer/device/effect_memory.hpp"
#include "state/renderer_settings/store.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quovix::native_renderer::effects {

// A refresh whose new objects met a GPU error: this, then the error's text.
inline constexpr std::string_view UNCHANGED_PREFIX = "graphics resources unchanged: ";
inline constexpr std::string_view LIVE_LAYOUT_LABEL = "native live graphics layout";

// Whether the surface colour and the depth formats both take 4 (8) samples; fixed when the
// device is opened.
struct SamplePossibility {
    bool four = false;
    bool eight = false;
};

// "msaa8": 8 where possible, else 4 where possible, else 1; "msaa4": 4 where possible, else 1;
// anything else 1. A count the device cannot take falls back silently.
std::uint32_t effective_sample_count(std::string_view antialiasing, SamplePossibility possible);

// "msaa8", "msaa4" or "off" for a sample count.
std::string_view antialiasing_name(std::uint32_t samples);

struct MemoryInputs {
    std::uint32_t surface_width = 0;
    std::uint32_t surface_height = 0;
    std::uint32_t viewport_width = 0;
    std::uint32_t viewport_height = 0;
    std::uint32_t samples = 1;
    bool shadows = false;
    std::uint32_t shadow_side = 1;
    bool ambient_occlusion = false;
    bool oit_in_use = false;
    bool oit_available = false;
    bool four_possible = false;
};

// Mebibytes held now (multisampled colour and depth, shadow map, occlusion images, transparency
// targets) and under the light configuration (4 samples where possible, transparency where
// available, no shadow map, no occlusion). The light figure can exceed the current one.
EffectMemory effect_memory_of(const MemoryInputs& in);

// The active record once a refresh has committed: the effective values replace the requested
// ones; backend, adapter, memory and setting stay.
renderer_settings::ActiveRenderer active_after_refresh(renderer_settings::ActiveRenderer active,
                                                       std::uint32_t samples, bool ao, bool shadows,
                                                       bool edges);

struct LiveLine {
    std::string preset;
    std::uint32_t samples = 1;
    bool ao = false;
    bool shadows = false;
    bool oit = false;
    std::uint32_t motion_fps = 60;
};
// The "native graphics live:" log line: the requested preset, the effective sample count, the
// ao, shadows and oit switches, and motion_fps.
std::string graphics_live_line(const LiveLine& line);

} // namespace quovix::native_renderer::effects
