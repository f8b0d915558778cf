// The surfaces over the native viewer on the shell's test double (the surface layer's and the
// shell layer's own cost, no WebKit): a surface opened until it is shown (open_impl, then the
// page's first fit_content), for a new web view and for one opened again, with eight other
// surfaces registered; printed as `name_p50_us` and `name_p99_us` lines. Run by hand:
// `ninja quovix_surfaces_bench && <build>/desktop/quovix_surfaces_bench`.
#include "windows/native_panels/layout.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "state/panel_state/shared_state.hpp"
#include "percentiles.hpp"
#include "system/shell/test_shell.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace quovix;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

} // namespace

int main() {
    shell::TestShell shell;
    shell.install_main_poster();
    auto state = panel_state::manage(shell.app());
    shell::WindowConfig viewer{"native-renderer", "Quovix", {1400, 900}, "", true};
    viewer.webview = false;
    (void)shell.app().create_window(viewer);
    for (const char* label : {"native-renderer-left", "native-renderer-right", "native-app-top",
                              "native-app-bottom", "native-app-tools"})
        (void)shell.app().create_child_webview("native-renderer", label, {0, 0, 44, 44},
                                               "quovix://localhost/index.html");
    for (int i = 0; i < 8; ++i)
        (void)native_panels::open(shell.app(), "native-popup-other" + std::to_string(i),
                                  "index.html?panel=popup", 300, 200, true);
    shell.drain();

    constexpr int kRounds = 2000;
    std::vector<double> fresh, again;
    fresh.reserve(kRounds);
    again.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        const std::string label = "native-popup-b" + std::to_string(i);
        auto t0 = Clock::now();
        (void)native_panels::open_impl(shell.app(), label, "index.html?panel=popup&kind=sort", 340,
                                       320, true, std::nullopt, true);
        (void)native_panels::fit_content(shell.app(), label, 320);
        fresh.push_back(micros(Clock::now() - t0));
        (void)native_panels::close(shell.app(), label);
        t0 = Clock::now();
        (void)native_panels::open_impl(shell.app(), label, "index.html?panel=popup&kind=sort", 340,
                                       320, true, std::nullopt, true);
        (void)native_panels::fit_content(shell.app(), label, 320);
        again.push_back(micros(Clock::now() - t0));
        native_panels::dispose(shell.app(), label);
        shell.drain(); // the change events, as the loop would deliver them
    }
    bench::report_percentiles("surface_open_to_shown_new", std::move(fresh));
    bench::report_percentiles("surface_open_to_shown_again", std::move(again));
    native_panels::close_all(shell.app());
    shell.drain();
    panel_state::unmanage(shell.app());
    return 0;
}
