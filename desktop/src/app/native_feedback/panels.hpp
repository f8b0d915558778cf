// The small panel checks: the BCF panel's round trip through its test hook, the split between
// the Sun window and Settings, the point-cloud window, and the memory advice strip of the status
// bar. The Sun, points and memory advice checks put back what they changed, pass or fail.
#pragma once

#include "app/native_feedback/driver.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view TEST_SETTINGS_ENV = "QUOVIX_NATIVE_TEST_SETTINGS_FILE";
inline constexpr std::string_view BCF_RESULT_FILE = "bcf.result.json";
inline constexpr std::string_view BCF_FAILED = "BCF test failed";
inline constexpr std::string_view AMBIENT_OVERWRITTEN = "time overwrote ambient";
inline constexpr std::string_view STUDY_KEPT_RUNNING = "study kept running after close";
inline constexpr std::string_view MEMORY_ADVICE_PASSED =
    "native memory advice smoke passed: bottom placement, hit-testable close, hub and source "
    "cleared, reload, repeated refusals, Settings";
inline constexpr std::string_view POINT_PANEL_PASSED =
    "native point panel smoke passed: dedicated window, size/colour reach renderer, no combobox, "
    "Escape closes";

// Where the round trip's result goes: beside the test settings file.
std::filesystem::path bcf_result_path(std::string_view settings_file);
// A round trip's verdict: passed only for "success" exactly true; otherwise its "error" text
// when it is one, else the generic failure.
CheckResult bcf_verdict(const Json& result);

// The ambient probe survived a change of the time of day.
bool ambient_kept(double ambient);
// The contour setting the check switches to: off from "crease", "crease" from anything else.
std::string_view contour_probe(std::string_view remembered);

// One refusal the memory advice strip shows, and whether it offers Settings.
struct AdviceVariant {
    std::string_view reason;
    bool settings;
};
inline constexpr AdviceVariant ADVICE_VARIANTS[] = {
    {"vram: needs 956 MB; only 132 MB available after reserve", true},
    {"commit: not enough memory", false},
};
// The page condition of a shown refusal: placement, readable help, the Settings button exactly
// when expected, nothing clipped or scrolled, at most 120 px high on a wide page, and a dismiss
// button that is the element hit at its own centre.
std::string advice_shown_condition(bool settings_expected);

// "native.pointStyle" as the points check leaves it.
Json point_style_to_restore(const Json& remembered);
// The renderer reports exactly this point size.
bool point_size_is(const Json& report, double size);

CheckResult bcf_panel_test(shell::App& app);
CheckResult sun_panel_test(shell::App& app);
CheckResult smoke_points_panel(shell::App& app);
CheckResult smoke_memory_advice(shell::App& app, const shell::WebView& bottom);

} // namespace quovix::native_feedback
