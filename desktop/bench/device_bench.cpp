// The GPU device's opening on this machine, in the milliseconds the opening itself logs:
// the adapter (instance, surface and adapter request) and the device request. Run by hand:
// `ninja quovix_device_bench`, then `quovix_device_bench [runs]` (default 7), under
// `xvfb-run -a` to include the window surface. Uses lavapipe when it is installed.
// Prints `name: value` lines:
//   device_open_first_adapter_ms   the first open of the process (loads the driver)
//   device_open_first_device_ms
//   device_open_adapter_ms         median of the later opens
//   device_open_device_ms
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "system/platform/surface.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quovix;

// Every figure that follows `marker` and precedes " ms" in the log, in order.
std::vector<double> logged_ms(const std::string& log, const std::string& marker) {
    std::vector<double> out;
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
        out.push_back(std::strtod(log.c_str() + at + marker.size(), nullptr));
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 7;
    const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(icd)) {
        ::setenv("VK_ICD_FILENAMES", icd, 0);
        ::setenv("LP_NUM_THREADS", "2", 0);
    }
    std::string pattern = (fs::temp_directory_path() / "quovix-device-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path scratch = pattern;
    fs::create_directories(scratch / "config");
    eula::init_flag_store(scratch / "config");
    if (!logging::install(scratch / "logs")) return 1;

    std::optional<platform::linux::StandInWindow> window;
    platform::linux::NativeWindow native;
    if (std::getenv("DISPLAY")) {
        if (auto opened = platform::linux::StandInWindow::open(640, 480)) {
            window.emplace(std::move(*opened));
            native = window->native();
        }
    }
    for (int i = 0; i < runs; ++i) {
        auto opened = native_renderer::device::open_gpu(window ? &native : nullptr);
        if (!opened) {
            std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
            return 1;
        }
        native_renderer::device::clear_backend_start();
    }
    logging::flush();
    std::ifstream in(logging::file());
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    logging::uninstall();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);

    std::vector<double> adapter = logged_ms(log, " adapter ready in ");
    std::vector<double> device = logged_ms(log, " device ready in ");
    if (adapter.size() != static_cast<std::size_t>(runs) || device.size() != adapter.size())
        return 1;
    std::printf("device_open_surface: %s\n", window ? "xlib" : "none");
    std::printf("device_open_first_adapter_ms: %.0f\n", adapter.front());
    std::printf("device_open_first_device_ms: %.0f\n", device.front());
    std::printf("device_open_adapter_ms: %.0f\n",
                median(std::vector<double>(adapter.begin() + 1, adapter.end())));
    std::printf("device_open_device_ms: %.0f\n",
                median(std::vector<double>(device.begin() + 1, device.end())));
    return 0;
}
