// The shared-state hub's costs, printed as `name: value` lines: a write emitted to ten web views
// on the shell's test double (the hub's and the shell layer's own cost) and to ten real WebKit
// views (until every page has received every change), and a snapshot and a patch of a million
// ids (time under the lock, event bytes). Run by hand:
// `ninja quovix_hub_bench && xvfb-run -a dbus-run-session -- <build>/desktop/quovix_hub_bench`;
// without a display the real views are skipped.
#include "app/ports/ports.hpp"
#include "state/panel_state/shared_state.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/test_shell.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <thread>

namespace {

using namespace quovix;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void write_and_emit_to_ten_views() {
    shell::TestShell shell;
    shell.install_main_poster();
    auto state = panel_state::manage(shell.app());
    for (int i = 0; i < 10; ++i)
        (void)shell.app().create_window(
            {"view-" + std::to_string(i), "t", {100, 100}, "quovix://localhost/", true});
    constexpr int kWrites = 20'000;
    const panel_state::Json selection =
        panel_state::Json::parse(R"({"selectedId":1234,"multi":[1,2,3],"frameSeq":0})");
    Clock::duration write_time{};
    Clock::duration emit_time{};
    for (int round = 0; round < kWrites / 1000; ++round) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            panel_state::Json v = selection;
            v["frameSeq"] = round * 1000 + i + 1;
            panel_state::set_shared(*state, "selection", std::move(v), "main");
        }
        const auto t1 = Clock::now();
        shell.drain();
        const auto t2 = Clock::now();
        write_time += t1 - t0;
        emit_time += t2 - t1;
    }
    std::printf("hub_write_us: %.3f\n", micros(write_time) / kWrites);
    std::printf("hub_emit_10_views_us: %.3f\n", micros(emit_time) / kWrites);
    std::printf("hub_write_and_emit_10_views_us: %.3f\n", micros(write_time + emit_time) / kWrites);
    panel_state::unmanage(shell.app());
}

void million_ids() {
    shell::TestShell shell;
    auto state = panel_state::manage(shell.app());
    std::size_t event_bytes = 0;
    state->set_emitter(
        [&](const panel_state::Change& c) { event_bytes = panel_state::to_json_text(c).size(); });
    std::vector<panel_state::ElementId> ids(1'000'000);
    std::iota(ids.begin(), ids.end(), panel_state::ElementId{1'000'000});
    // Writer order is not sorted in practice; reverse halves make the hub sort.
    std::reverse(ids.begin(), ids.begin() + 500'000);

    auto t0 = Clock::now();
    std::optional<panel_state::Change> change;
    Clock::duration patch_lock{};
    // As patch_shared does it: the list is prepared before the lock.
    const panel_state::PreparedIds prepared = panel_state::prepare_ids(ids);
    std::printf("hub_patch_1m_ids_prepare_ms: %.3f\n", micros(Clock::now() - t0) / 1000);
    state->with_hub([&](panel_state::StateHub& hub) {
        const auto a = Clock::now();
        change = hub.patch_prepared("hidden.ids", prepared, {}, "main");
        patch_lock = Clock::now() - a;
        return 0;
    });
    std::printf("hub_patch_1m_ids_lock_ms: %.3f\n", micros(patch_lock) / 1000);
    state->emit(*change);
    std::printf("hub_patch_1m_ids_event_bytes: %zu\n", event_bytes);
    std::printf("hub_patch_1m_ids_total_ms: %.3f\n", micros(Clock::now() - t0) / 1000);

    Clock::duration snapshot_lock{};
    panel_state::Snapshot snap = state->with_hub([&](panel_state::StateHub& hub) {
        const auto a = Clock::now();
        auto s = hub.snapshot();
        snapshot_lock = Clock::now() - a;
        return s;
    });
    t0 = Clock::now();
    const std::string text = panel_state::to_json_text(snap);
    std::printf("hub_snapshot_1m_ids_lock_us: %.3f\n", micros(snapshot_lock));
    std::printf("hub_snapshot_1m_ids_serialise_ms: %.3f\n", micros(Clock::now() - t0) / 1000);
    std::printf("hub_snapshot_1m_ids_bytes: %zu\n", text.size());

    // One id toggled on a set of a million that a snapshot still shares: the copy-on-write path.
    const panel_state::ElementId one[] = {42};
    Clock::duration small_lock{};
    state->with_hub([&](panel_state::StateHub& hub) {
        const auto a = Clock::now();
        (void)hub.patch_ids("hidden.ids", one, {}, "main");
        small_lock = Clock::now() - a;
        return 0;
    });
    std::printf("hub_patch_1_id_on_shared_1m_lock_us: %.3f\n", micros(small_lock));
    snap.clear();
    state->with_hub([&](panel_state::StateHub& hub) {
        const auto a = Clock::now();
        (void)hub.patch_ids("hidden.ids", {}, one, "main");
        small_lock = Clock::now() - a;
        return 0;
    });
    std::printf("hub_patch_1_id_on_1m_lock_us: %.3f\n", micros(small_lock));
    panel_state::unmanage(shell.app());
}

// Ten real web views that count the hub's events; the writes go out in one burst and the clock
// stops when every page has counted all of them.
void write_and_emit_to_ten_real_views() {
    if (const char* display = std::getenv("DISPLAY"); !display || !*display) {
        std::printf("hub_real_views: skipped (no display)\n");
        return;
    }
    constexpr int kViews = 10;
    constexpr int kWrites = 2'000;
    shell::App app("org.quovix.bench.hub.p" + std::to_string(::getpid()));
    app.register_scheme("quovix", [](const shell::SchemeRequest&) {
        static const std::string page =
            "<!doctype html><script>window.__count = 0; window.__QUOVIX_IPC__.listen("
            "'shared-state://changed', function () { window.__count++; });</script>";
        shell::SchemeResponse r;
        r.headers = {{"Content-Type", "text/html"}};
        r.body.assign(page.begin(), page.end());
        return r;
    });
    auto state = panel_state::manage(app);
    std::atomic<bool> running{true};
    std::thread ticker;
    enum class Phase { loading, writing, done } phase = Phase::loading;
    int answered = 0, ready = 0;
    bool asking = false;
    Clock::time_point t0;
    auto ask = [&](const char* script, std::function<void(int)> tally) {
        asking = true;
        answered = 0;
        for (int i = 0; i < kViews; ++i)
            app.webview("view-" + std::to_string(i))
                ->evaluate_javascript(script, [&, tally](shell::EvalResult r) {
                    tally(r ? std::atoi(r->c_str()) : -1);
                    if (++answered == kViews) asking = false;
                });
    };
    auto tick = [&] {
        if (asking || phase == Phase::done) return;
        if (phase == Phase::loading) {
            if (ready == kViews) {
                phase = Phase::writing;
                t0 = Clock::now();
                for (int i = 0; i < kWrites; ++i)
                    panel_state::set_shared(*state, "selection", panel_state::Json{{"frameSeq", i}},
                                            "main");
                ready = 0;
                return;
            }
            ready = 0;
            ask("typeof window.__count === 'number' ? 1 : 0", [&](int v) { ready += v == 1; });
            return;
        }
        if (ready == kViews) {
            const auto took = Clock::now() - t0;
            std::printf("hub_write_and_emit_10_real_views_us: %.3f\n", micros(took) / kWrites);
            std::printf("hub_burst_2000_to_10_real_views_ms: %.3f\n", micros(took) / 1000);
            phase = Phase::done;
            app.quit();
            return;
        }
        ready = 0;
        ask("window.__count", [&](int v) { ready += v == kWrites; });
    };
    app.on_ready([&](shell::App& a) {
        for (int i = 0; i < kViews; ++i)
            (void)a.create_window(
                {"view-" + std::to_string(i), "view", {200, 150}, "quovix://localhost/", true});
        ticker = std::thread([&] {
            while (running) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                runtime::post_main([&] { tick(); });
            }
        });
    });
    char arg0[] = "quovix_hub_bench";
    char* argv[] = {arg0, nullptr};
    app.run(1, argv);
    running = false;
    if (ticker.joinable()) ticker.join();
    panel_state::unmanage(app);
}

} // namespace

int main() {
    quovix::ports::install(); // the lower groups' ports, as at the program's start
    write_and_emit_to_ten_views();
    write_and_emit_to_ten_real_views();
    million_ids();
    return 0;
}
