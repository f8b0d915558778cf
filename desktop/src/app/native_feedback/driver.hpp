// What the GUI checks share: they act on a page only by evaluating scripts in its web view and
// on the hub only by writing keys as a panel would, then wait for the effect with `dom` (a
// condition over the page) or `wait` (any predicate). Every wait tests at once, polls every
// 100 ms and gives up after 20 s with "feedback verify timed out: {label}".
#pragma once

#include "state/panel_state/hub.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
class WebView;
} // namespace quovix::shell

namespace quovix::native_feedback {

using CheckResult = std::expected<void, std::string>;
using Json = panel_state::Json;

inline constexpr std::string_view LOG_TARGET = "native_feedback";
inline constexpr std::string_view DOM_KEY = "feedback.dom";
inline constexpr std::string_view TIMED_OUT = "feedback verify timed out: ";
inline constexpr std::string_view ARTIFACT_ENV = "QUOVIX_NATIVE_GUI_ARTIFACT_DIR";

struct Timing {
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds limit{20'000};
};

// A value as a script literal: JSON, with U+2028 and U+2029 escaped as well, since older
// engines end a string literal at them.
std::string js_literal(const Json& value);
std::string js_string(std::string_view text);

// The probe a page runs: when `condition` is truthy it writes `token` to "feedback.dom".
std::string probe_script(std::string_view condition, std::uint64_t token);
// Only the same non-negative integer satisfies a probe (not false, a text or 1.5).
bool token_matches(const Json& value, std::uint64_t token);

// A copy of the key's value; null when absent or an id set.
Json doc(shell::App& app, std::string_view key);

// Waits until `holds` does; the predicate is tested once more after the limit has passed.
CheckResult wait(std::string_view label, const std::function<bool()>& holds, Timing timing = {});

// Waits until `condition` is truthy in the page of `view`. Dispatch failures are ignored: the
// page may be loading.
CheckResult dom(shell::App& app, const shell::WebView& view, std::string_view label,
                std::string_view condition, Timing timing = {});

// Hands a script to the page and does not wait for it; the window shell's refusal is the error.
CheckResult evaluate(shell::App& app, const shell::WebView& view, std::string script);

// Runs `fn` on the main thread, which owns every window and web view, and waits for it (at
// once when called there); false when the main loop did not run it within 5 s.
bool on_main(shell::App& app, std::function<void()> fn);
// The web view with that label, looked up on the main thread.
std::optional<shell::WebView> find_webview(shell::App& app, std::string_view label);

// The web view of an open surface; nothing when the surface is closed.
std::optional<shell::WebView> open_surface(shell::App& app, std::string_view label);

// Selects one element by its global id through the hub, as a click in the tree would.
void select_element(shell::App& app, std::int64_t global_id);
// Gives a web view a new logical size where it stands; a refusal of the window shell, or a main
// thread that does not answer, is the error.
CheckResult resize_webview(shell::App& app, const shell::WebView& view, int width, int height);

// The hidden main window keeps the web viewer parked: no canvas, no model-loader hook.
CheckResult parked_main_test(shell::App& app);

namespace testing {
// The next token dom() will take (tokens only grow).
std::uint64_t peek_token();
} // namespace testing

} // namespace quovix::native_feedback
