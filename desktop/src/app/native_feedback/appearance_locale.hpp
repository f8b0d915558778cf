// The appearance and language step of the main GUI smoke: the Sun button opens its own tool
// window whose controls drive the stored sun record; the Settings surface keeps its layout when
// short; three graphics presets apply live and show in the detailed selectors; manual changes
// make a custom state that survives a reload; the language selector moves every view, a window
// opened later and a secondary window's title to Spanish and back. The user's sun, shadow and
// language preferences are put back at the end, pass or fail. The values it judges are apart so
// that tests reach them.
#pragma once

#include "app/native_feedback/driver.hpp"
#include "state/renderer_settings/store.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view APPEARANCE_PASSED =
    "native feedback 5-7 GUI smoke passed: Sun button/time, three live presets, GPU advice, "
    "memory/cache last, short resizable Settings, EN/ES across panels and late Export; "
    "preferences restored";
inline constexpr std::string_view DETAILED_PASSED =
    "native detailed settings smoke passed: preset values, independent FPS, manual "
    "lighting/sliders, custom state and panel reload";
inline constexpr std::string_view TABLES_TITLE_ES = "Quovix — Tablas";
inline constexpr std::string_view TABLES_TITLE_UNTRANSLATED = "Tables OS title not translated";
// A word of the Spanish explanation of the native export that its English text lacks.
inline constexpr std::string_view SPANISH_EXPORT_MARKER = "completo";

struct PresetCase {
    std::string_view preset;
    std::string_view active_shadows;
    std::uint32_t shadow_resolution;
};
inline constexpr std::array<PresetCase, 3> PRESET_CASES{{
    {"saving", "off", 2048},
    {"maximum", "directional", 4096},
    {"quality", "directional", 2048},
}};

// The starting language: only the text "en" or "es"; anything else keeps the capture waiting.
std::optional<std::string> starting_language(const Json& value);

// The stored settings show preset P with resolution R, and the running renderer reports S.
bool preset_applied(const renderer_settings::RendererSettings& reply, const PresetCase& preset);

// The detailed selectors a preset must press: each setting's value as decimal or text, lighting
// "off" while unlit.
Json selector_map(const renderer_settings::StoredSettings& stored);

// Within 0.001 of `want`, compared in single precision (a NaN never is).
bool near_f32(float stored, double want);

// Step 20: a manual frame limit of 0 changes only the frame limit; the economy effects stay.
bool manual_fps_only(const renderer_settings::StoredSettings& stored);
// Step 32: the quality preset puts back the frame limit, the lighting and both sliders exactly.
bool quality_restored(const renderer_settings::StoredSettings& stored);

// The page condition of the Settings layout; it also writes the flags to
// "feedback.settingsLayout" whenever the root exists.
std::string settings_layout_condition();
// The failure text of the layout step: the time-out, ": " and the flags as doc() gives them.
std::string layout_failure(std::string_view timed_out, const Json& flags);

// The frame around the inner sequence: each restore runs in order and stops at the first that
// fails, the language only after both others; the inner failure wins over a restore failure.
struct Restores {
    std::function<CheckResult()> sun;
    std::function<CheckResult()> shadows;
    std::function<void()> language;
};
CheckResult finish(CheckResult inner, const Restores& restores);

CheckResult smoke_appearance_locale(shell::App& app, const shell::WebView& tools,
                                    const shell::WebView& top, const shell::WebView& left,
                                    const shell::WebView& right);

} // namespace quovix::native_feedback
