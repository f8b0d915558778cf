#include "app/harness/dispatch.hpp"

#include "app/harness/probes.hpp"
#include "app/harness/wait_figures.hpp"
#include "app/harness/smoke.hpp"
#include "app/harness/federation_check.hpp"
#include "app/harness/graphics_check.hpp"
#include "app/harness/lifecycle_checks.hpp"
#include "app/harness/points_check.hpp"
#include "app/harness/renderer_checks.hpp"
#include "app/harness/residency_checks.hpp"
#include "app/native_feedback/panels.hpp"
#include "base/logging/logging.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/stats.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

namespace quovix::harness {
namespace {

constexpr int NO_STATUS = -1;
std::atomic<int> g_exit_status{NO_STATUS};
std::atomic<bool> g_started{false};

CheckResult bench_waiter(const EnvLookup& env) {
    const bool done = wait_for_bench(native_renderer::BENCH_DONE, bench_limit(env));
    if (env(REPORT_ENV)) native_renderer::load::write_federation_report();
    if (!done) return std::unexpected("the benchmark did not finish in time");
    return {};
}

// The model-ready wait, then the panel's round trip; the outcome is logged here.
CheckResult run_bcf_panel(shell::App& app, const EnvLookup& env) {
    namespace nr = native_renderer;
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(BCF_MODEL_LIMIT, env);
    while (!(nr::MODEL_READY.load() && nr::PENDING_JOBS.load() == 0)) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(std::string(BCF_MODEL_NOT_READY));
        std::this_thread::sleep_for(WAIT_POLL);
    }
    auto outcome = native_feedback::bcf_panel_test(app);
    if (outcome)
        logging::info(LOG_TARGET, BCF_PANEL_PASSED);
    else
        logging::error(LOG_TARGET, failed_line(Check::BcfPanel, outcome.error()));
    return outcome;
}

// Asks the viewer to close, then ends the loop; the program's end returns `status`.
void finish(shell::App& app, int status) {
    g_exit_status.store(status);
    logging::flush();
    runtime::post_main([&app] {
        if (auto viewer = app.window(std::string(native_renderer::layout::VIEWER_WINDOW)))
            (void)viewer->request_close();
        app.quit();
    });
}

void run_and_finish(shell::App& app, const CheckChoice& choice) {
    if (!choice.thread_name.empty())
        pthread_setname_np(pthread_self(), std::string(choice.thread_name.substr(0, 15)).c_str());
    const auto started = std::chrono::steady_clock::now();
    const CheckResult result = run_check(app, choice, process_env());
    // The benchmark waiter's output is the benchmark's; every other check says where its time went.
    if (choice.check != Check::BenchWaiter)
        logging::info(LOG_TARGET, wait_figures_line(check_name(choice.check),
                                                    std::chrono::steady_clock::now() - started,
                                                    wait_figures()));
    if (!result && logs_outcome(choice.check))
        logging::error(LOG_TARGET, failed_line(choice.check, result.error()));
    // A person looks at what the smoke left; the program stays open for them.
    if (choice.check == Check::Smoke && switch_on(process_env(), SURFACES_PREVIEW_ENV)) return;
    finish(app, result ? 0 : 1);
}

} // namespace

std::string failed_line(Check check, std::string_view message) {
    return std::string(check_name(check)) + " failed: " + std::string(message);
}

std::chrono::milliseconds bench_limit(const EnvLookup& env) {
    const auto seconds = switch_number(env, BENCH_TIMEOUT_ENV);
    if (!seconds || *seconds == 0) return scaled_limit(BENCH_DEFAULT_LIMIT, env, BENCH_SCALED_FLOOR);
    // A limit past a century is no limit at all; kept finite so the deadline cannot overflow.
    constexpr std::uint64_t MAX_SECONDS = 100ull * 365 * 24 * 3600;
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(*seconds, MAX_SECONDS)));
}

bool wait_for_bench(const std::atomic<bool>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(poll);
    return done.load();
}

bool logs_outcome(Check check) {
    // The benchmark waiter and the dense label check log nothing (the label check's report
    // says it all); the graphics check logs its whole report instead, the points check a line
    // of its own, the BCF check its own lines (none when its model never became ready).
    return check != Check::BenchWaiter && check != Check::Graphics && check != Check::Points &&
           check != Check::Labels && check != Check::BcfPanel;
}

CheckResult run_check(shell::App& app, const CheckChoice& choice, const EnvLookup& env) {
    switch (choice.check) {
        case Check::Points: return run_points_test(app);
        case Check::Labels: return run_label_test(choice.value);
        case Check::Close: return run_close_test(app, choice.value);
        case Check::Graphics: return run_graphics_test(app);
        case Check::ResidencyPressure: return run_residency_pressure_test(app, env);
        case Check::SpillReload: return run_spill_reload_test(env);
        case Check::BcfPanel: return run_bcf_panel(app, env);
        case Check::SunPanel: {
            auto outcome = native_feedback::sun_panel_test(app);
            if (outcome) logging::info(LOG_TARGET, SUN_PANEL_PASSED);
            return outcome;
        }
        case Check::Federation: {
            auto outcome = run_federation_test(app);
            if (outcome) logging::info(LOG_TARGET, FEDERATION_PASSED);
            return outcome;
        }
        case Check::Stream: {
            auto outcome = run_stream_test();
            if (outcome) logging::info(LOG_TARGET, STREAM_PASSED);
            return outcome;
        }
        case Check::BenchWaiter: return bench_waiter(env);
        case Check::Instance: return run_instance_test(app);
        case Check::Pick: return run_pick_test(app);
        case Check::Soak: {
            std::this_thread::sleep_for(SOAK_PAUSE);
            auto outcome = run_soak_test(app, choice.seconds, env);
            if (outcome) logging::info(LOG_TARGET, SOAK_PASSED);
            return outcome;
        }
        case Check::Smoke: return smoke_test(app, env);
    }
    return std::unexpected(std::string("unknown check"));
}

void start_requested_test(shell::App& app) {
    auto choice = choose_check(process_env());
    if (!choice) return;
    // One check thread per process, whatever calls this again.
    if (g_started.exchange(true)) return;
    try {
        std::thread([&app, choice = *choice] { run_and_finish(app, choice); }).detach();
    } catch (const std::system_error&) {
        // The unnamed checks cannot go unstarted quietly; a named one that cannot start leaves
        // the program running as usual.
        if (choice->thread_name.empty()) {
            logging::error(LOG_TARGET, "failed to spawn thread");
            logging::flush();
            std::abort();
        }
    }
}

std::optional<int> requested_exit_status() {
    const int status = g_exit_status.load();
    if (status == NO_STATUS) return std::nullopt;
    return status;
}

bool bench_enabled() {
    return bench_enabled(process_env());
}

} // namespace quovix::harness
