/*
 * Runs one native viewer session on the shell's main loop and collects its failures in a
 * ViewerRun. A factory installed for the run creates the renderer and passes it to `made`. A
 * driver thread polls the log for the first frame, calls `body`, stops the renderer thread and
 * posts the quit back to the main loop. Factory and driver hold references to this call's locals,
 * so the driver is joined and the factory cleared before returning.
 */
#include "native_viewer_run.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "app/native_startup/startup.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "system/platform/viewer_host.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace quovix::gui_test {

namespace nr = native_renderer;
using namespace std::chrono_literals;

// Takes no lock on `failures`; during a run the driver thread adds to it, and the caller reads it
// after the join.
bool ViewerRun::expect(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
    return ok;
}

ViewerRun run_native_viewer(GuiRun& run, const char* first_frame_line,
                            std::function<void(nr::NativeRenderer&)> made,
                            std::function<void(ViewerRun&)> body, std::chrono::seconds limit) {
    ViewerRun out;
    shell::App* app = &run.app();
    std::mutex made_mutex;
    nr::startup::testing::set_renderer_factory(
        [&, app](const shell::Window& window, const nr::layout::Layout& l)
            -> std::expected<std::unique_ptr<nr::RendererOps>, std::string> {
            const platform::linux::NativeWindow native =
                platform::linux::viewer_native_window(window, l.width, l.height);
            nr::CreateOptions options;
            options.config = nr::RendererConfig::from_stored(app);
            options.app = app;
            auto renderer = nr::NativeRenderer::create(&native, l, std::move(options));
            if (!renderer) {
                // The driver polls `made_error` while this thread may be setting it, hence the
                // lock on both sides.
                std::lock_guard lock(made_mutex);
                out.made_error = renderer.error();
                return std::unexpected(renderer.error());
            }
            if (made) made(**renderer);
            return std::unique_ptr<nr::RendererOps>(std::move(*renderer));
        });

    std::thread driver;
    run.run(
        [&](shell::App& running) {
            auto started = nr::startup::start(running);
            // Returning here leaves `driver` unstarted, which is why the join below tests
            // `joinable()`.
            if (!started) {
                ADD_FAILURE() << "the viewer starts: " << started.error();
                running.quit();
                return;
            }
            // Blocking waits belong off the main loop. They can total 150 + 30 + 10 = 190 s, so
            // the default limit of 300 s leaves about 110 s for `body`.
            driver = std::thread([&] {
                const auto log_has = [](const std::string& line) {
                    const std::filesystem::path file = logging::file();
                    return !file.empty() && read_file(file).find(line) != std::string::npos;
                };
                const auto made_failed = [&] {
                    std::lock_guard lock(made_mutex);
                    return out.made_error.has_value();
                };
                // Generous: the driver compiles its pipelines under the sanitizers on a busy
                // machine.
                const bool first =
                    wait_for([&] { return log_has(first_frame_line) || made_failed(); }, 150s);
                // Tested before `first`, because a failed creation also ends the wait
                // successfully.
                if (made_failed()) {
                    std::lock_guard lock(made_mutex);
                    // The driver file is there but no Vulkan device opens on it.
                    out.skipped = out.made_error->starts_with(nr::device::NO_USABLE_BACKEND_PREFIX);
                    // With no usable backend this check passes and only `skipped` is set; any
                    // other creation error is recorded as a failure.
                    out.expect(out.skipped, "the renderer could not be made: " + *out.made_error);
                } else if (out.expect(first, std::string("the log says \"") + first_frame_line +
                                                 "\"; it says:\n" + read_file(logging::file()))) {
                    body(out);
                }
                out.expect(!nr::RENDER_FAILED.load(), "the renderer thread did not fail");
                out.expect(nr::thread::stop_and_wait(30s), "the renderer thread ends");
                // The wait for the reply is bounded, so the driver still ends if the main loop has
                // stopped and never runs the posted quit.
                auto [reply, answer] = runtime::oneshot<bool>();
                runtime::post_main([&running, reply = std::move(reply)]() mutable {
                    running.quit();
                    reply.send(true);
                });
                (void)answer.wait_for(10s);
            });
        },
        limit);
    // After the join no other thread writes to `out`, so it can be returned.
    if (driver.joinable()) driver.join();
    // The factory refers to this run's state.
    nr::startup::testing::set_renderer_factory({});
    return out;
}

} // namespace quovix::gui_test
