// The graphics backend crash guard. A faulty driver may kill the process while the renderer is
// opening its device; so that this does not repeat at every start, the renderer leaves a start
// marker in the configuration folder while it opens the device and until the first frame is on
// screen. A marker still there at the next process start means that start never got that far:
// its backend, adapter and driver go on the blocked list, which the device opening refuses from
// then on.
//
// Files, both in the configuration folder the setup step recorded (none known: no guard), both
// pretty JSON (two blanks per level, keys in the order backend, adapter, driver) written through
// a temporary file renamed into place:
//   "native-backend-start.json"    one BackendStart: the start in progress
//   "native-backend-blocked.json"  an array of BackendStart; only grows (a user removes an
//                                  entry, or the file, to try that driver again)
// Every file error is ignored: the guard never stops the renderer from starting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::device {

// The log target of the device module, the crash guard included.
inline constexpr std::string_view LOG_TARGET = "native_renderer::device";

inline constexpr std::string_view START_FILE = "native-backend-start.json";
inline constexpr std::string_view BLOCKED_FILE = "native-backend-blocked.json";

// One start on an adapter. Two records are the same start when all three texts are equal.
struct BackendStart {
    std::string backend; // "Vulkan"
    std::string adapter; // the adapter's name as the GPU layer reports it
    std::string driver;  // the driver key (see device::driver_key)
    friend bool operator==(const BackendStart&, const BackendStart&) = default;
};

// `name` in the configuration folder; nothing when the folder is not known.
std::optional<std::filesystem::path> backend_file(std::string_view name);

// Writes `start` as the start marker (errors ignored).
void write_backend_start(const BackendStart& start);

// Deletes the start marker, ignoring every error (a missing marker included). The renderer calls
// it when its device request fails and once its first frame has been presented; the host calls
// it when the viewer window closes in order. Keeping the marker past the first frame would let
// any later crash block the driver for good.
void clear_backend_start();

// The blocked starts, computed on the first call of the process and fixed from then on:
// the blocked file (unreadable or malformed: empty), plus the start a left-over marker names,
// which is logged, added unless already there, and written back to the blocked file. The marker
// is deleted in every case. Concurrent first callers wait for the one computation.
std::vector<BackendStart> blocked_backends();

namespace testing {
// Forgets the computed list, so the next blocked_backends() reads the files again.
void reset_blocked_backends();
} // namespace testing

} // namespace quovix::native_renderer::device
