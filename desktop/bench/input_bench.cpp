// How long a pointer event takes from the viewer window's handler to the renderer thread's
// dispatch: the handler turns it into an input record and sends it (the GTK signal's work), the
// renderer thread's loop wakes, takes it from its inbox and hands it to the command handler.
// The window is the shell's test double and the renderer the recording one of the tests, on the
// real loop with its real clock; measured while the loop idles (each event finding it waiting)
// and while it draws 8 ms frames back to back (each event sent at a random moment of a frame).
// Run by hand: `ninja quovix_input_bench && <build>/desktop/quovix_input_bench`. Prints
// `name: value` lines:
//   input_to_dispatch_idle_p50_us, _p99_us
//   input_to_dispatch_drawing_p50_us, _p99_us
//   frame_ms
#include "app/ports/ports.hpp"
#include "../tests/support/recording_renderer.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "percentiles.hpp"
#include "system/platform/native_input.hpp"
#include "system/shell/test_shell.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace quovix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace nr = native_renderer;
namespace layout = nr::layout;

constexpr auto FRAME = 8ms;
constexpr const char* VIEWER = "native-renderer";

// The moment the last input command reached the dispatch hook, as a steady-clock count.
std::atomic<Clock::rep> ARRIVED{0};
std::atomic<std::uint64_t> ARRIVALS{0};

class Loop {
public:
    explicit Loop(bool drawing) {
        nr::thread::Start start{.render_inbox = nr::protocol::open_render_channel(),
                                .model_inbox = nr::protocol::replace_model_channel(),
                                .layout = layout::Layout::for_window(1400, 900, 1.0, {}),
                                .app_layout = true,
                                .hooks = {},
                                .clock = nullptr};
        auto& h = start.hooks;
        h.create_renderer = [drawing](const layout::Layout& l)
            -> std::expected<std::unique_ptr<nr::RendererOps>, std::string> {
            auto r = std::make_unique<nr::test::RecordingRenderer>();
            r->layout_ = l;
            r->continuous = drawing;
            if (drawing)
                r->on_render = [] { // a frame's worth of work, spinning as a GPU wait would not
                    const auto end = Clock::now() + FRAME;
                    while (Clock::now() < end) {
                    }
                };
            return r;
        };
        h.is_minimized = []() -> std::expected<bool, std::string> { return false; };
        h.handle_command = [](nr::RendererOps&, nr::RenderCommand c) {
            if (std::holds_alternative<nr::command::Shutdown>(c)) return true;
            if (std::holds_alternative<nr::command::Input>(c)) {
                ARRIVED = Clock::now().time_since_epoch().count();
                ++ARRIVALS;
            }
            return false;
        };
        h.show_start_error = [](const std::string& m) {
            std::fprintf(stderr, "renderer: %s\n", m.c_str());
        };
        h.fall_back_to_webview = h.show_start_error;
        h.recover_scene = [](bool) {};
        h.pending_jobs = [] { return std::uint64_t{0}; };
        thread_ = std::thread([s = std::move(start)]() mutable { nr::thread::body(std::move(s)); });
    }
    ~Loop() {
        (void)nr::api::send_render(nr::command::Shutdown{});
        thread_.join();
    }

private:
    std::thread thread_;
};

// `n` motion events inside the viewport, each awaited at the hook; with `spread` each after a
// random pause of up to a frame, else after a pause long enough for the loop to be waiting.
std::vector<double> moves(shell::TestShell& shell, int n, bool spread) {
    std::vector<double> out;
    out.reserve(n);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, int(std::chrono::microseconds(FRAME).count()));
    for (int i = 0; i < n; ++i) {
        std::this_thread::sleep_for(spread ? std::chrono::microseconds(pause(random))
                                           : std::chrono::microseconds(2000));
        shell::PointerEvent e;
        e.kind = shell::PointerEvent::Kind::motion;
        e.x = 600 + (i % 50);
        e.y = 400;
        const std::uint64_t before = ARRIVALS.load();
        const auto start = Clock::now();
        (void)shell.pointer(VIEWER, e);
        while (ARRIVALS.load() == before) {
            if (Clock::now() - start > 2s) {
                std::fprintf(stderr, "no input reached the dispatcher in 2 s\n");
                std::exit(1);
            }
        }
        const auto took = Clock::time_point(Clock::duration(ARRIVED.load())) - start;
        out.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    return out;
}

} // namespace

int main() {
    quovix::ports::install(); // the lower groups' ports, as at the program's start
    shell::TestShell shell;
    shell.install_main_poster();
    shell::WindowConfig config;
    config.label = VIEWER;
    config.size = {1400, 900};
    config.webview = false;
    auto window = shell.app().create_window(config);
    if (!window || !platform::linux::install_native_input(*window)) {
        std::fprintf(stderr, "cannot set up the viewer window's input\n");
        return 1;
    }
    auto viewer = std::make_shared<layout::ViewerWindow>();
    viewer->inner_size = []() -> std::expected<layout::WindowSize, std::string> {
        return layout::WindowSize{1400, 900};
    };
    viewer->scale_factor = []() -> std::expected<double, std::string> { return 1.0; };
    viewer->unmaximize = [] { return layout::Status{}; };
    viewer->set_inner_size = [](layout::WindowSize) { return layout::Status{}; };
    layout::set_viewer_window(viewer);
    {
        Loop idle(false);
        (void)moves(shell, 50, false); // warm-up
        bench::report_percentiles("input_to_dispatch_idle", moves(shell, 2000, false));
    }
    {
        Loop drawing(true);
        (void)moves(shell, 20, true);
        bench::report_percentiles("input_to_dispatch_drawing", moves(shell, 1000, true));
    }
    std::printf("frame_ms: %lld\n", static_cast<long long>(FRAME.count()));
    layout::set_viewer_window(nullptr);
    shell.drain();
    return 0;
}
