/*
 * Checks live pages from outside: a script goes to a web view on the main thread, and the page
 * answers by writing a number into the shared hub. dom() takes a fresh token, has evaluate() send
 * the probe in each round and reads the key back through doc(). One key holds the answer for every
 * page, so dom() calls must run one after another. wait() does the same for conditions that need
 * no page.
 */
#include "app/native_feedback/driver.hpp"

#include "app/harness/wait_figures.hpp"

#include "base/logging/logging.hpp"
#include "base/script_text/script_text.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "windows/native_panels/surfaces.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace quovix::native_feedback {
namespace {

// Taken with an atomic add, so two dom() calls never share a token, even from different threads.
std::atomic<std::uint64_t> NEXT{1};
// How often a probe looks for its answer between two evaluations of its script.
constexpr std::chrono::milliseconds PROBE_STEP{2};

// Notes the time really slept, which can be longer than the pause asked for.
void sleep_noted(std::chrono::steady_clock::duration pause) {
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(pause);
    harness::note_waiting(std::chrono::steady_clock::now() - before);
}

} // namespace

std::string js_literal(const Json& value) {
    // Invalid UTF-8 is replaced instead of making dump() throw.
    return script_text::script_safe_json(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string js_string(std::string_view text) {
    return script_text::json_string(text);
}

std::string probe_script(std::string_view condition, std::uint64_t token) {
    std::string script = "(function(){try{if((";
    script += condition;
    // The line break ends a // comment that closes the condition, which would otherwise swallow
    // the brackets. A condition that throws, such as one reading a member of null, is caught and
    // writes nothing, so it counts as not yet true.
    script += "\n)){window.__QUOVIX_IPC__.invoke('shared_state_set',{key:";
    script += js_string(DOM_KEY);
    script += ",value:" + std::to_string(token) + "});}}catch(e){}})();";
    return script;
}

bool token_matches(const Json& value, std::uint64_t token) {
    // Unsigned values also pass is_number_integer(), so they are compared first, without a cast to
    // a signed type that would turn very large ones negative.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == token;
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n >= 0 && static_cast<std::uint64_t>(n) == token;
    }
    return false;
}

Json doc(shell::App& app, std::string_view key) {
    auto state = panel_state::shared_state(app);
    if (!state) return nullptr;
    return state->with_hub([&](const panel_state::StateHub& hub) {
        return hub.value(key).value_or(Json(nullptr));
    });
}

CheckResult wait(std::string_view label, const std::function<bool()>& holds, Timing timing) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (holds()) return {};
        if (std::chrono::steady_clock::now() - start > timing.limit)
            return std::unexpected(std::string(TIMED_OUT) + std::string(label));
        sleep_noted(timing.poll);
    }
}

bool on_main(shell::App& app, std::function<void()> fn) {
    // Posting from the main thread and then waiting would block the very loop that has to run the
    // task.
    if (app.on_main_thread()) {
        fn();
        return true;
    }
    // `fn` refers to the caller's stack. When the main loop answers late, the caller has given
    // up and returned: the task must then do nothing. The flag is set under the same lock the
    // task runs under, so a task already running is waited for instead.
    struct Call {
        std::mutex mutex;
        bool abandoned = false;
        std::function<void()> fn;
    };
    // Shared with the posted task, so the mutex and the flag outlive a caller that has given up.
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    auto [reply, answer] = runtime::oneshot<bool>();
    runtime::post_main([call, reply = std::move(reply)]() mutable {
        std::lock_guard lock(call->mutex);
        if (call->abandoned) return;
        call->fn();
        reply.send(true);
    });
    if (answer.wait_for(std::chrono::seconds(5)).has_value()) return true;
    // Waits for a task already inside fn, as its references are still in use. False then means a
    // late answer, not that fn never ran.
    std::lock_guard lock(call->mutex);
    call->abandoned = true;
    return false;
}

std::optional<shell::WebView> find_webview(shell::App& app, std::string_view label) {
    std::optional<shell::WebView> found;
    if (!on_main(app, [&] { found = app.webview(std::string(label)); })) return std::nullopt;
    return found;
}

CheckResult evaluate(shell::App& app, const shell::WebView& view, std::string script) {
    bool exists = false;
    const bool ran = on_main(app, [&] {
        // Tested in the same main-thread task as the call, so no other main-thread work comes in
        // between.
        exists = view.exists();
        if (exists) shell::WebView(view).evaluate_javascript(std::move(script));
    });
    if (!ran) return std::unexpected(std::string("the main thread did not answer"));
    if (!exists) return std::unexpected("web view " + view.label() + " is gone");
    return {};
}

CheckResult dom(shell::App& app, const shell::WebView& view, std::string_view label,
                std::string_view condition, Timing timing) {
    const std::uint64_t token = NEXT.fetch_add(1);
    // A stale token from an earlier call must not satisfy this one.
    panel_state::set_shared(app, DOM_KEY, Json(false));
    const std::string script = probe_script(condition, token);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto sent = std::chrono::steady_clock::now();
        (void)evaluate(app, view, script);
        // Looking for the token often within the poll interval times the page's round trip;
        // the wait still ends on the interval, since the checks act next on pages whose handlers
        // may be installed a moment after the element a condition names appears.
        const auto next = sent + timing.poll;
        bool answered = false;
        for (;;) {
            // Every round sends the same token, so an answer that missed its own round is still
            // found at the start of the next.
            if (!answered && token_matches(doc(app, DOM_KEY), token)) {
                harness::note_probe(std::chrono::steady_clock::now() - sent);
                answered = true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= next) break;
            // With the default 100 ms, an answer seen after 6 ms is noted once and the remaining
            // 94 ms are slept in one piece. Before an answer the steps are 2 ms, cut short at the
            // end of the round.
            sleep_noted(std::min<std::chrono::steady_clock::duration>(
                answered ? next - now : PROBE_STEP, next - now));
        }
        if (answered) return {};
        // Tested between rounds only, so a round that has begun is finished even when the limit
        // passes meanwhile.
        if (std::chrono::steady_clock::now() - start > timing.limit)
            return std::unexpected(std::string(TIMED_OUT) + std::string(label));
    }
}

std::optional<shell::WebView> open_surface(shell::App& app, std::string_view label) {
    // A label whose surface is closed gives nothing, even if a web view of that name can still be
    // found.
    if (!native_panels::is_open(label)) return std::nullopt;
    return find_webview(app, label);
}

CheckResult parked_main_test(shell::App& app) {
    auto main = find_webview(app, "main");
    if (!main) return std::unexpected(std::string("fallback webview missing"));
    if (auto parked = dom(app, *main, "hidden fallback does not mount a second 3D viewer",
                          "document.documentElement.dataset.viewerMode === "
                          "'native-fallback-parked' && !document.querySelector('canvas') && "
                          "typeof window.__devOpen === 'undefined'");
        !parked)
        return parked;
    logging::info(LOG_TARGET,
                  "native parked fallback smoke passed: no web 3D canvas or model-loader hook");
    return {};
}

void select_element(shell::App& app, std::int64_t global_id) {
    // Writes the whole selection, so an earlier multiple or group selection is dropped.
    panel_state::set_shared(app, "selection",
                            Json{{"selectedId", global_id},
                                 {"multi", Json::array()},
                                 {"groupIds", Json::array()},
                                 {"frameSeq", 0},
                                 {"selectedFileModelId", nullptr}});
}

CheckResult resize_webview(shell::App& app, const shell::WebView& view, int width, int height) {
    CheckResult result;
    if (!on_main(app, [&] {
            auto bounds = view.physical_bounds();
            if (!bounds) {
                result = std::unexpected(bounds.error());
                return;
            }
            // The position is read in physical pixels and set in logical ones: at scale 2, a view
            // at x 300 is placed at 150. Width and height arrive in logical units already. The
            // lower bound of 1 keeps a reported scale of 0 from dividing by zero.
            const int scale = std::max(1, view.scale_factor().value_or(1));
            result = shell::WebView(view).set_bounds(
                {bounds->x / scale, bounds->y / scale, width, height});
        }))
        return std::unexpected(std::string("the main thread did not answer"));
    return result;
}

namespace testing {
std::uint64_t peek_token() {
    return NEXT.load();
}
} // namespace testing

} // namespace quovix::native_feedback
