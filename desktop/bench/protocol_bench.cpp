// The render command protocol's round trip, printed as `name: value` lines: how long a camera
// pose read (api::camera_pose_get: a fresh reply channel, send_render, the dispatcher on a
// renderer thread, the reply) takes while the renderer idles and while it draws (a frame of
// FRAME_MS between inbox drains; each read starts at a random moment of a frame), p50 and p99,
// with the recording renderer operations of the tests. Run by hand: `ninja quovix_protocol_bench &&
// <build>/desktop/quovix_protocol_bench`.
#include "../tests/support/dispatch_support.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "percentiles.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace quovix;
using Clock = std::chrono::steady_clock;

constexpr auto FRAME = std::chrono::milliseconds(8);

// A renderer thread: waits for commands while idle, or drains them between frames.
class Renderer {
public:
    explicit Renderer(bool drawing) {
        auto inbox = native_renderer::protocol::open_render_channel();
        thread_ = std::thread([this, drawing, rx = std::move(inbox)]() mutable {
            native_renderer::protocol::RendererThreadScope scope;
            dispatch_test::DispatchRenderer ops;
            for (;;) {
                auto first = drawing ? rx.try_recv() : rx.recv_for(std::chrono::milliseconds(250));
                if (!first && !rx.open()) return;
                for (auto c = std::move(first); c; c = rx.try_recv())
                    if (native_renderer::dispatch::handle_command(ops, std::move(*c))) return;
                if (drawing) { // a frame's worth of work, spinning as a GPU wait would not
                    const auto end = Clock::now() + FRAME;
                    while (Clock::now() < end) {
                    }
                }
                if (stop_) return;
            }
        });
    }
    ~Renderer() {
        stop_ = true;
        native_renderer::protocol::clear_channels();
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// `n` reads; with `spread`, each after a random pause of up to one frame, so that reads meet the
// renderer at every moment of its frame.
std::vector<double> reads(int n, bool spread = false) {
    std::vector<double> out;
    out.reserve(n);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, int(std::chrono::microseconds(FRAME).count()));
    for (int i = 0; i < n; ++i) {
        if (spread) std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        const auto start = Clock::now();
        auto pose = native_renderer::api::camera_pose_get();
        const auto took = Clock::now() - start;
        if (!pose) {
            std::fprintf(stderr, "camera_pose_get: %s\n", pose.error().c_str());
            std::exit(1);
        }
        out.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    return out;
}

} // namespace

int main() {
    {
        Renderer idle(false);
        (void)reads(50); // warm-up
        bench::report_percentiles("camera_pose_get_idle", reads(5000));
    }
    {
        Renderer drawing(true);
        (void)reads(10);
        bench::report_percentiles("camera_pose_get_drawing", reads(500, true));
    }
    std::printf("frame_ms: %lld\n", static_cast<long long>(FRAME.count()));
    return 0;
}
