#include "viewer/native_renderer/frame/lighting.hpp"

#include "state/renderer_settings/store.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace quovix::native_renderer::gpu {

namespace {

std::array<float, 3> normalized(std::array<float, 3> v) {
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

std::array<float, 3> preset_direction(std::string_view preset) {
    if (preset == "crisp") return normalized({0.5f, -0.3f, 0.81f});
    if (preset == "soft") return normalized({0.3f, -0.42f, 0.86f});
    return normalized({0.42f, -0.36f, 0.83f});
}

// The sun rises at hour 6 along +x, stands highest (68 degrees) at noon along +y, sets at 18
// along -x, and never sinks below 6 degrees.
std::array<float, 3> sun_direction(float hour) {
    // A NaN would survive the clamp and reach the shader as a NaN light; take the default hour.
    float h = std::isnan(hour) ? 13.0f : std::clamp(hour, 6.0f, 18.0f);
    float azimuth = (h - 6.0f) / 12.0f * std::numbers::pi_v<float>;
    float elevation_degrees = std::max(68.0f * std::sin(azimuth), 6.0f);
    float elevation = elevation_degrees * std::numbers::pi_v<float> / 180.0f;
    return {std::cos(azimuth) * std::cos(elevation), std::sin(azimuth) * std::cos(elevation),
            std::sin(elevation)};
}

} // namespace

LightingSettings LightingSettings::environment(std::string_view preset,
                                               const renderer_settings::SunSettings& sun,
                                               float exposure, float shadow_softness) {
    LightingSettings lighting;
    lighting.direction = sun.enabled ? sun_direction(sun.hour) : preset_direction(preset);
    lighting.exposure = std::isfinite(exposure) ? std::clamp(exposure, 0.5f, 1.5f) : 1.0f;
    lighting.ambient = sun.ambient;
    lighting.diffuse = sun.intensity;
    lighting.softness = sun.softness;
    // A NaN softness gets the default softness's radius rather than a NaN filter in the shader.
    float radius = shadow_softness / 0.53f;
    lighting.shadow_radius = std::isnan(radius) ? 1.0f : std::clamp(radius, 0.2f, 9.0f);
    return lighting;
}

LightingSettings LightingSettings::from_saved() {
    auto stored = renderer_settings::stored_settings();
    return environment(stored.lighting, stored.sun, stored.exposure, stored.shadow_softness);
}

namespace {

// The shortest text that reads back as the same 32-bit value ("0.66", "9").
std::string shortest(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

} // namespace

std::string debug_text(const LightingSettings& l) {
    return "LightingSettings { direction: [" + shortest(l.direction[0]) + ", " +
           shortest(l.direction[1]) + ", " + shortest(l.direction[2]) +
           "], ambient: " + shortest(l.ambient) + ", diffuse: " + shortest(l.diffuse) +
           ", exposure: " + shortest(l.exposure) + ", softness: " + shortest(l.softness) +
           ", shadow_radius: " + shortest(l.shadow_radius) + " }";
}

} // namespace quovix::native_renderer::gpu
