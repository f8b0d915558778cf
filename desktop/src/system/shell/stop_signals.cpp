#include "system/shell/stop_signals.hpp"

#include <unistd.h>

namespace quovix::shell {
namespace {

// Async-signal-safe: no allocation, no locks, no stdio, no atexit handlers or destructors.
void end_at_once(int signal) {
    ::_exit(forced_exit_status(signal));
}

} // namespace

std::string stop_signal_name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

void arm_forced_exit() {
    struct sigaction action {};
    action.sa_handler = end_at_once;
    sigemptyset(&action.sa_mask);
    for (int signal : STOP_SIGNALS) ::sigaction(signal, &action, nullptr);
}

} // namespace quovix::shell
