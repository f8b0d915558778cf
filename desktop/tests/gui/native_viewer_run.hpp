// One run of the program's native viewer on the real shell, for the lavapipe GUI tests: the
// viewer started with the program's renderer, the first frame awaited, the test's body run on a
// driver thread, then the renderer thread ended and the run quit. The tests differ only in what
// they put on the renderer before its first frame and in their body.
#pragma once

#include "gui_harness.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quovix::native_renderer {
class NativeRenderer;
}

namespace quovix::gui_test {

struct ViewerRun {
    std::vector<std::string> failures;
    // No Vulkan device opens on the driver there is: the test is to be skipped.
    bool skipped = false;
    std::optional<std::string> made_error;
    // Records a failure unless `ok`; returns `ok`.
    bool expect(bool ok, const std::string& what);
};

// `made` runs on the renderer thread right after the renderer was made; `body` on the driver
// thread once the log has `first_frame_line`.
ViewerRun run_native_viewer(GuiRun& run, const char* first_frame_line,
                            std::function<void(native_renderer::NativeRenderer&)> made,
                            std::function<void(ViewerRun&)> body,
                            std::chrono::seconds limit = std::chrono::seconds(300));

} // namespace quovix::gui_test
