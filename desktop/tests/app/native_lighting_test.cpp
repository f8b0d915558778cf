// The key light the scene program gets: the preset's direction, the sun's path over the day,
// exposure and shadow-filter clamps, and what the stored settings give.
#include "viewer/native_renderer/frame/lighting.hpp"
#include "state/renderer_settings/store.hpp"
#include "../support/renderer_settings_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace quovix::native_renderer {
namespace {

using gpu::LightingSettings;
using renderer_settings::SunSettings;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

std::array<float, 3> unit(float x, float y, float z) {
    float l = std::sqrt(x * x + y * y + z * z);
    return {x / l, y / l, z / l};
}

void expect_direction(const std::array<float, 3>& got, const std::array<float, 3>& want,
                      float tolerance = 1e-6f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
    EXPECT_NEAR(std::hypot(got[0], got[1], got[2]), 1.0f, 1e-6f);
}

float radians(float degrees) {
    return degrees * std::numbers::pi_v<float> / 180.0f;
}

TEST(NativeLighting, PresetNamesPickTheirDirectionExactlyAndCaseSensitively) {
    struct Case {
        const char* preset;
        std::array<float, 3> direction;
    };
    const Case cases[] = {
        {"crisp", unit(0.5f, -0.3f, 0.81f)},     {"soft", unit(0.3f, -0.42f, 0.86f)},
        {"neutral", unit(0.42f, -0.36f, 0.83f)}, {"Crisp", unit(0.42f, -0.36f, 0.83f)},
        {"crisp ", unit(0.42f, -0.36f, 0.83f)},  {"", unit(0.42f, -0.36f, 0.83f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        auto l = LightingSettings::environment(c.preset, SunSettings{}, 1.0f, 0.53f);
        expect_direction(l.direction, c.direction);
    }
}

TEST(NativeLighting, ExposureIsClampedAndANonFiniteOneIsNeutral) {
    const std::pair<float, float> cases[] = {
        {3.0f, 1.5f}, {NaN, 1.0f},  {std::numeric_limits<float>::infinity(), 1.0f},
        {0.1f, 0.5f}, {1.2f, 1.2f}, {-std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (auto [given, want] : cases) {
        EXPECT_EQ(LightingSettings::environment("neutral", {}, given, 0.53f).exposure, want)
            << given;
    }
}

TEST(NativeLighting, ShadowSoftnessScalesTheFilterRadiusWithinItsBounds) {
    const std::pair<float, float> cases[] = {
        {0.0f, 0.2f}, {10.0f, 9.0f}, {0.53f, 1.0f}, {1.06f, 2.0f}, {NaN, 1.0f},
    };
    for (auto [softness, radius] : cases) {
        EXPECT_FLOAT_EQ(LightingSettings::environment("neutral", {}, 1.0f, softness).shadow_radius,
                        radius)
            << softness;
    }
}

TEST(NativeLighting, TheSunsStrengthsApplyWhetherOrNotItIsEnabled) {
    SunSettings sun{
        .enabled = false, .hour = 9.0f, .intensity = 0.9f, .ambient = 0.1f, .softness = 0.4f};
    for (bool enabled : {false, true}) {
        sun.enabled = enabled;
        auto l = LightingSettings::environment("crisp", sun, 1.0f, 0.53f);
        EXPECT_EQ(l.diffuse, 0.9f);
        EXPECT_EQ(l.ambient, 0.1f);
        EXPECT_EQ(l.softness, 0.4f);
    }
}

TEST(NativeLighting, AnEnabledSunFollowsTheHourAndNeverSinksBelowSixDegrees) {
    struct Case {
        float hour;
        std::array<float, 3> direction;
    };
    const float e6 = radians(6.0f);
    const float e68 = radians(68.0f);
    const Case cases[] = {
        {3.0f, {std::cos(e6), 0.0f, std::sin(e6)}}, // before sunrise: as at 6
        {6.0f, {std::cos(e6), 0.0f, std::sin(e6)}},
        {12.0f, {0.0f, std::cos(e68), std::sin(e68)}}, // highest, toward +y
        {18.0f, {-std::cos(e6), 0.0f, std::sin(e6)}},
        {23.0f, {-std::cos(e6), 0.0f, std::sin(e6)}},
        {NaN, LightingSettings::environment("x", {.enabled = true, .hour = 13.0f}, 1, 1).direction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour);
        SunSettings sun{.enabled = true, .hour = c.hour};
        expect_direction(LightingSettings::environment("crisp", sun, 1.0f, 0.53f).direction,
                         c.direction, 1e-5f);
    }
}

TEST(NativeLighting, TheDiagnosticTextNamesEveryFieldInOrder) {
    LightingSettings l{.direction = {0.0f, 0.5f, 1.0f},
                       .ambient = 0.34f,
                       .diffuse = 0.66f,
                       .exposure = 1.5f,
                       .softness = 0.25f,
                       .shadow_radius = 9.0f};
    EXPECT_EQ(gpu::debug_text(l),
              "LightingSettings { direction: [0, 0.5, 1], ambient: 0.34, diffuse: 0.66, "
              "exposure: 1.5, softness: 0.25, shadow_radius: 9 }");
}

class NativeLightingSaved : public renderer_settings_test::SettingsTest {};

TEST_F(NativeLightingSaved, WithoutAFileTheDefaultsGiveTheNeutralLight) {
    auto l = LightingSettings::from_saved();
    expect_direction(l.direction, unit(0.42f, -0.36f, 0.83f));
    EXPECT_EQ(l.exposure, 1.0f);
    EXPECT_EQ(l.ambient, 0.34f);
    EXPECT_EQ(l.diffuse, 0.66f);
    EXPECT_EQ(l.softness, 0.25f);
    EXPECT_FLOAT_EQ(l.shadow_radius, 1.0f);
}

TEST_F(NativeLightingSaved, TheStoredPresetExposureSunAndSoftnessAreRead) {
    renderer_settings::StoredSettings stored;
    stored.lighting = "soft";
    stored.exposure = 1.25f;
    stored.shadow_softness = 2.12f;
    stored.sun = {
        .enabled = false, .hour = 12.0f, .intensity = 0.5f, .ambient = 0.2f, .softness = 0.1f};
    write_settings(renderer_settings::settings_text(stored));
    auto l = LightingSettings::from_saved();
    expect_direction(l.direction, unit(0.3f, -0.42f, 0.86f));
    EXPECT_EQ(l.exposure, 1.25f);
    EXPECT_FLOAT_EQ(l.shadow_radius, 4.0f);
    EXPECT_EQ(l.diffuse, 0.5f);

    stored.sun.enabled = true;
    write_settings(renderer_settings::settings_text(stored));
    expect_direction(LightingSettings::from_saved().direction,
                     {0.0f, std::cos(radians(68.0f)), std::sin(radians(68.0f))}, 1e-5f);
}

} // namespace
} // namespace quovix::native_renderer
