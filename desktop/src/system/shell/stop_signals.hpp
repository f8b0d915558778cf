// The signals that ask the program to stop, and what a second one does. `kill` sends SIGTERM,
// Ctrl+C in a terminal SIGINT, a closed terminal or an ending session SIGHUP. The first of them
// takes the same way out as closing the main window (Backend::stop_on_signal: the program's
// stop hook, then the loop quits), so everything a clean exit tidies is tidied. While that runs,
// any further stop signal ends the process at once, so a shutdown that hangs can still be ended
// without SIGKILL.
//
// Plain POSIX: both shells share it; the GTK one delivers the first signal through the main loop
// (g_unix_signal_add), never from inside a signal handler.
#pragma once

#include <array>
#include <csignal>
#include <string>

namespace quovix::shell {

inline constexpr std::array<int, 3> STOP_SIGNALS{SIGTERM, SIGINT, SIGHUP};

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for any other number.
std::string stop_signal_name(int signal);

// The status of a process that a signal ended at once, as shells report it: 128 + the number.
constexpr int forced_exit_status(int signal) {
    return 128 + signal;
}

// From now on every stop signal ends the process at once with forced_exit_status, from inside
// the signal handler (which calls nothing but _exit). Safe to call again.
void arm_forced_exit();

} // namespace quovix::shell
