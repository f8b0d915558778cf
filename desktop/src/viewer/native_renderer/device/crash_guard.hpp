// The graphics backend crash guard. A faulty driver may kill the process while the renderer is
// opening its device; so that this does not repeat at every start, the renderer leaves a start
// marker in the configuration folder while it opens the device and until the first frame is on
// screen. A marker still there at the next process start means that start never got that far.
//
// One such start proves little: a kill from outside, a power cut or a logout look the same. So a
// left-over marker only counts a failed start against its backend, adapter and driver; the
// backend is refused after FAILED_STARTS_TO_BLOCK of them in a row, or at once when the program
// saw a fatal signal itself during the start (the marker then names the signal). A start that
// shows a frame wipes the count. A block ends BLOCK_EXPIRY after the last failed start, when the
// driver changes (the entry names the driver key, and an entry for another driver of the same
// adapter is dropped), or when the user asks to try the native viewer again (forget_blocked).
//
// Files, both in the configuration folder the setup step recorded (none known: no guard), both
// pretty JSON (two blanks per level) written through a temporary file renamed into place:
//   "native-backend-start.json"    one BackendStart (backend, adapter, driver), plus
//                                  "fatalSignal" when the start died of one
//   "native-backend-blocked.json"  an array of GuardEntry: backend, adapter, driver,
//                                  "failedStarts", "fatalSignal" (only when non-zero) and
//                                  "lastFailure" (seconds since 1970, UTC)
// Every file error is ignored: the guard never stops the renderer from starting.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Starts in a row that never showed a frame before a backend is refused.
inline constexpr int FAILED_STARTS_TO_BLOCK = 3;
// How long a block lasts after the last failed start.
inline constexpr std::chrono::seconds BLOCK_EXPIRY = std::chrono::hours(24 * 7);

// A backend's record in the blocked file.
struct GuardEntry {
    BackendStart start;
    int failed_starts = 0;         // starts in a row that never showed a frame
    int fatal_signal = 0;          // the fatal signal one of them died of; 0: none seen
    std::int64_t last_failure = 0; // seconds since 1970, UTC
    friend bool operator==(const GuardEntry&, const GuardEntry&) = default;
};

// A marker the previous process left.
struct LeftOverStart {
    BackendStart start;
    int fatal_signal = 0;
    friend bool operator==(const LeftOverStart&, const LeftOverStart&) = default;
};

// Whether `entry` refuses its backend at `now` (seconds since 1970).
bool blocks(const GuardEntry& entry, std::int64_t now);

// The blocked file's next entries, given its current ones and the marker the previous process
// left (if any): expired entries dropped, the marker's start counted (a fatal signal kept), an
// entry for another driver of the marker's adapter dropped. Pure; the tests' table drives it.
std::vector<GuardEntry> next_entries(std::vector<GuardEntry> entries,
                                     const std::optional<LeftOverStart>& marker, std::int64_t now);

// `name` in the configuration folder; nothing when the folder is not known.
std::optional<std::filesystem::path> backend_file(std::string_view name);

// Writes `start` as the start marker (errors ignored) and remembers it as this process's start:
// until the marker is cleared, a fatal signal rewrites the marker to name the signal (a hook of
// the program's crash handler, base/fatal_signal), and the signal then ends the process.
void write_backend_start(const BackendStart& start);

// The start this process wrote showed a frame: the marker is deleted and that start's failed
// starts are forgotten in the blocked file.
void note_frame_shown();

// The user asks for the native viewer again: the blocked file and the marker are deleted, and
// the next blocked_backends() (this process's included) reads the files afresh.
void forget_blocked();

// Deletes the start marker, ignoring every error (a missing marker included). The renderer calls
// it when its device request fails (note_frame_shown once its first frame is presented); the
// host calls it when the viewer window closes in order. Keeping the marker past the first frame
// would let any later crash count against the driver.
void clear_backend_start();

// The blocked starts, computed on the first call of the process and fixed from then on: the
// blocked file (unreadable or malformed: empty) brought up to date by next_entries with the
// left-over marker (logged), written back when that changed it, and the entries that block.
// The marker is deleted in every case. Concurrent first callers wait for the one computation.
std::vector<BackendStart> blocked_backends();

namespace testing {
// Forgets the computed list, so the next blocked_backends() reads the files again.
void reset_blocked_backends();
// The clock the guard reads (seconds since 1970); empty: the system clock.
void set_clock(std::function<std::int64_t()> now);
// The entries of the blocked file as the guard reads them (legacy entries included).
std::vector<GuardEntry> read_entries();
} // namespace testing

} // namespace quovix::native_renderer::device
