// The values the appearance and language check judges, without a window: which starting language
// it accepts, the preset and manual-settings predicates, the detailed selector map, the layout
// failure text and the order of the restores around the inner sequence.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/native_feedback/appearance_locale.hpp"

using namespace quovix;
using Json = panel_state::Json;
namespace nf = native_feedback;
namespace rs = renderer_settings;

namespace {

// Builds the reply that the preset predicate judges. The stored half holds what was saved, the
// active half what the running renderer reports; with no active_shadows the active half stays
// empty, as if no renderer had answered.
rs::RendererSettings reply(std::string preset, std::uint32_t resolution,
                           std::optional<std::string> active_shadows) {
    rs::RendererSettings r;
    r.stored.graphics_preset = std::move(preset);
    r.stored.shadow_resolution = resolution;
    if (active_shadows) {
        rs::ActiveRenderer a;
        a.shadows = *active_shadows;
        r.active = a;
    }
    return r;
}

} // namespace

TEST(AppearanceLocale, OnlyEnglishOrSpanishStartsTheCheck) {
    EXPECT_EQ(nf::starting_language(Json("en")), "en");
    EXPECT_EQ(nf::starting_language(Json("es")), "es");
    // A Portuguese interface, or a page that has not answered, keeps the capture waiting.
    for (const Json& v : {Json("pt"), Json("EN"), Json(""), Json(nullptr), Json(1), Json::array()})
        EXPECT_FALSE(nf::starting_language(v).has_value()) << v.dump();
}

TEST(AppearanceLocale, APresetCountsOnlyOnceTheRunningRendererReportsIt) {
    const nf::PresetCase maximum = nf::PRESET_CASES[1];
    // The cases below are written for this preset, so a changed order in the table stops the test
    // here and not in misleading failures further down.
    ASSERT_EQ(maximum.preset, "maximum");
    EXPECT_TRUE(nf::preset_applied(reply("maximum", 4096, "directional"), maximum));
    // Stored right, but the renderer still runs without shadows, or reports nothing at all.
    EXPECT_FALSE(nf::preset_applied(reply("maximum", 4096, "off"), maximum));
    EXPECT_FALSE(nf::preset_applied(reply("maximum", 4096, std::nullopt), maximum));
    // From here the renderer's report is right and one stored value is wrong: first the
    // resolution, then the preset's name.
    EXPECT_FALSE(nf::preset_applied(reply("maximum", 2048, "directional"), maximum));
    EXPECT_FALSE(nf::preset_applied(reply("quality", 4096, "directional"), maximum));
}

TEST(AppearanceLocale, ThePresetsRunInOrderWithTheirEffects) {
    // An assertion and not an expectation, because index 2 is read below and must exist.
    ASSERT_EQ(nf::PRESET_CASES.size(), 3u);
    EXPECT_EQ(nf::PRESET_CASES[0].preset, "saving");
    EXPECT_EQ(nf::PRESET_CASES[0].active_shadows, "off");
    EXPECT_EQ(nf::PRESET_CASES[2].preset, "quality");
    EXPECT_EQ(nf::PRESET_CASES[2].shadow_resolution, 2048u);
}

TEST(AppearanceLocale, TheSelectorMapShowsUnlitAsLightingOffAndNumbersAsText) {
    rs::StoredSettings s;
    s.motion_fps = 30;
    s.unlit = true;
    // The stored lighting stays "neutral" throughout: unlit hides it in the map, and clearing
    // unlit alone brings it back.
    s.lighting = "neutral";
    s.shadow_resolution = 4096;
    const Json map = nf::selector_map(s);
    EXPECT_EQ(map.size(), 7u);
    EXPECT_EQ(map["motionFps"], "30");
    EXPECT_EQ(map["lighting"], "off");
    EXPECT_EQ(map["shadowResolution"], "4096");
    s.unlit = false;
    EXPECT_EQ(nf::selector_map(s)["lighting"], "neutral");
}

TEST(AppearanceLocale, SlidersMatchWithinAThousandthInSinglePrecision) {
    struct Case {
        float stored;
        double want;
        bool near;
    };
    // Against 1.12, the value 1.1205 is 0.0005 off and passes, while 1.122 is 0.002 off and fails.
    // 0.41f is not exactly the double 0.41, yet must match. A NaN compares false with everything,
    // so it must never count as near.
    const std::vector<Case> cases{
        {1.1205f, 1.12, true},
        {1.12f + 0.002f, 1.12, false},
        {0.41f, 0.41, true},
        {std::numeric_limits<float>::quiet_NaN(), 1.12, false},
    };
    for (const Case& c : cases) EXPECT_EQ(nf::near_f32(c.stored, c.want), c.near) << c.stored;
}

TEST(AppearanceLocale, AManualFrameLimitKeepsTheEconomyEffects) {
    rs::StoredSettings s;
    s.graphics_preset = "custom";
    // Only the preset's name and the frame limit stand for the manual edit; the fields after them
    // hold the economy effects. Changing shadows alone, further down, is enough to turn the
    // answer.
    s.motion_fps = 0;
    s.unlit = true;
    s.antialiasing = "off";
    s.ambient_occlusion = "off";
    s.shadows = "off";
    EXPECT_TRUE(nf::manual_fps_only(s));
    s.shadows = "directional";
    EXPECT_FALSE(nf::manual_fps_only(s));
}

TEST(AppearanceLocale, TheQualityPresetMustPutBackExactValues) {
    rs::StoredSettings s;
    s.graphics_preset = "quality";
    s.motion_fps = 60;
    s.unlit = false;
    s.exposure = 1.0f;
    s.sun.ambient = 0.34f;
    EXPECT_TRUE(nf::quality_restored(s));
    // The next float above 1.0 is about 1.0000001, the smallest step there is, so this fails any
    // comparison with a tolerance.
    s.exposure = std::nextafter(1.0f, 2.0f);
    EXPECT_FALSE(nf::quality_restored(s));
    // Exposure is put back first, so that the ambient value alone decides. It is 0.0001 off, which
    // the sliders' tolerance of a thousandth would let through.
    s.exposure = 1.0f;
    s.sun.ambient = 0.3401f;
    EXPECT_FALSE(nf::quality_restored(s));
}

TEST(AppearanceLocale, TheLayoutFailureCarriesTheFlags) {
    const Json flags{{"presets", 4}, {"sliders", 5}};
    const std::string text = nf::layout_failure("feedback verify timed out: x", flags);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix:
    // the message, a colon and the opening brace of the flags. The flags are then looked for one
    // member at a time, independent of their order.
    EXPECT_EQ(text.rfind("feedback verify timed out: x: {", 0), 0u) << text;
    EXPECT_NE(text.find("\"presets\":4"), std::string::npos) << text;
    // Flags the page never wrote arrive as null and must still give a readable text.
    EXPECT_EQ(nf::layout_failure("t", Json(nullptr)), "t: null");
    // The page writes the flags before it judges them, under the key the failure reads.
    const std::string condition = nf::settings_layout_condition();
    EXPECT_NE(condition.find("\"feedback.settingsLayout\""), std::string::npos);
    // The order is judged by position in the script's text. A missing write gives npos, the
    // largest position, and so fails as well.
    EXPECT_LT(condition.find("shared_state_set"), condition.find("return f.presets===3"));
}

TEST(AppearanceLocale, RestoresRunInOrderAndStopAtTheFirstFailure) {
    struct Case {
        const char* name;
        bool inner_ok;
        bool sun_ok;
        bool shadows_ok;
        std::vector<std::string> ran;
        std::string result; // "" for success
    };
    // Two rules show in these rows. An inner failure does not stop the restores, but a failing
    // restore stops those after it, so "language" runs only when sun and shadows both passed. The
    // earliest error is the one returned: when inner and sun both fail, only "sun" has run and the
    // result is "inner".
    const std::vector<Case> cases{
        {"all pass", true, true, true, {"sun", "shadows", "language"}, ""},
        {"inner fails", false, true, true, {"sun", "shadows", "language"}, "inner"},
        {"sun fails after a pass", true, false, true, {"sun"}, "sun"},
        {"sun fails after a failure", false, false, true, {"sun"}, "inner"},
        {"shadows fail", true, true, false, {"sun", "shadows"}, "shadows"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ran;
        // Makes a restore that notes its name before it succeeds or fails, so a failing step is in
        // the list too. The name and outcome are captured by value because the closure outlives
        // this call; the list is captured by reference and lives until the end of the loop's turn.
        const auto step = [&](const char* name, bool ok) {
            return [&ran, name, ok]() -> nf::CheckResult {
                ran.emplace_back(name);
                if (ok) return {};
                return std::unexpected(std::string(name));
            };
        };
        // A default-made result is a success, so only the failing rows assign an error.
        nf::CheckResult inner;
        if (!c.inner_ok) inner = std::unexpected(std::string("inner"));
        const auto out = nf::finish(inner, nf::Restores{step("sun", c.sun_ok),
                                                        step("shadows", c.shadows_ok),
                                                        [&] { ran.emplace_back("language"); }});
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_EQ(out ? std::string() : out.error(), c.result) << c.name;
    }
}
