// The key light and its strengths as the scene program uses them: the `light` and `lighting`
// fields of the camera uniform. Derived from the stored renderer settings at start and after a
// graphics refresh, and from the values of a lighting change.
#pragma once

#include "viewer/native_renderer/device/gpu_namespace.hpp"

#include <array>
#include <string>
#include <string_view>

namespace quovix::renderer_settings {
struct SunSettings;
}

namespace quovix::native_renderer::gpu {

struct LightingSettings {
    std::array<float, 3> direction{}; // unit vector toward the key light (world, z up)
    float ambient = 0.0f;
    float diffuse = 0.0f;
    float exposure = 1.0f;      // 0.5..1.5
    float softness = 0.0f;      // wrap softness of the diffuse term
    float shadow_radius = 1.0f; // shadow filter radius factor, 0.2..9

    // From the stored settings: the lighting preset, exposure, sun and shadow softness.
    static LightingSettings from_saved();
    // The preset names the direction ("crisp", "soft", else neutral; exact and case-sensitive)
    // unless the sun is enabled, whose hour then places it. The sun's ambient, intensity and
    // softness apply either way.
    static LightingSettings environment(std::string_view preset,
                                        const renderer_settings::SunSettings& sun, float exposure,
                                        float shadow_softness);

    friend bool operator==(const LightingSettings&, const LightingSettings&) = default;
};

// The diagnostic form: LightingSettings { direction: [x, y, z], ambient: a, ... }.
std::string debug_text(const LightingSettings& lighting);

} // namespace quovix::native_renderer::gpu
