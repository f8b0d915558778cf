// Opening the GPU device: the first step of building the renderer, on the renderer thread. It
// tries each graphics backend in turn (there is one, Vulkan): instance and window surface, a
// high-performance adapter that can present to the surface, the crash guard's verdict on that
// adapter and driver, the start marker, then the device request under a watchdog. It returns
// what the renderer keeps, or one error text naming every reason a backend failed.
//
// The start marker it writes stays after a successful open; the renderer clears it
// (device::clear_backend_start) once its first frame is presented.
#pragma once

#include "system/gpu/gpu.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "system/platform/surface.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::native_renderer {

// How many times the renderer was built again after a lost device, in this process.
inline std::atomic<std::uint32_t> RECOVERY_ATTEMPTS{0};

} // namespace quovix::native_renderer

namespace quovix::native_renderer::device {

inline constexpr std::string_view DEVICE_LABEL = "Quovix native renderer device";

// "1" (exactly) fails every open at once, as a machine without a GPU would.
inline constexpr std::string_view TEST_NO_GPU_ENV = "QUOVIX_NATIVE_TEST_NO_GPU";
// Set to anything (the empty text included): the crash guard's blocked list is not consulted.
inline constexpr std::string_view BACKEND_ENV = "QUOVIX_NATIVE_BACKEND";
// A test switch: exactly "1" kills the process (SIGKILL) just before the device request, as an
// interrupted start does, leaving the start marker behind.
inline constexpr std::string_view TEST_KILL_AT_DEVICE_ENV = "QUOVIX_NATIVE_TEST_KILL_AT_DEVICE";

inline constexpr std::string_view SIMULATED_NO_GPU =
    "no usable graphics backend (simulated by QUOVIX_NATIVE_TEST_NO_GPU)";
inline constexpr std::string_view NO_USABLE_BACKEND_PREFIX = "no usable graphics backend (";

// A device request still pending this long is reported (never cancelled).
inline constexpr std::chrono::seconds WATCHDOG_DELAY{10};
inline constexpr std::string_view WATCHDOG_THREAD = "native-device-watchdog";

// What the renderer keeps of the open.
struct OpenedGpu {
    gpu::Instance instance;
    std::optional<gpu::Surface> surface; // none when opened without a window
    gpu::Adapter adapter;
    gpu::Device device;
    gpu::Queue queue;
};

struct OpenOptions {
    // Makes a backend's instance; unset: gpu::Instance::create. Tests hand in the fake's.
    std::function<std::expected<gpu::Instance, std::string>(const gpu::InstanceDesc&)>
        create_instance;
    // The Vulkan validation layer for the instance, its messages to on_debug_message.
    bool validation = false;
    std::function<void(const gpu::DebugMessage&)> on_debug_message;
    // Where the notice of a backend skipped by the crash guard goes; null: the registered hub.
    shell::App* app = nullptr;
};

// Opens the device for `window` (null: without a surface, for offscreen drawing).
std::expected<OpenedGpu, std::string> open_gpu(const platform::linux::NativeWindow* window,
                                               const OpenOptions& options = {});

// The driver and its information joined by one blank, white space trimmed at both ends.
std::string driver_key(const gpu::AdapterInfo& info);

namespace testing {
// Replaces WATCHDOG_DELAY; nothing: back to it.
void set_watchdog_delay(std::optional<std::chrono::milliseconds> delay);
// Runs on the renderer thread right before each device request; nothing: none.
void set_before_device_request(std::function<void()> hook);
} // namespace testing

} // namespace quovix::native_renderer::device
