/*
 * Passes each message to the installed sink, or to standard error when there is none. A mutex
 * guards the shared sink, which may be replaced at any time.
 */
#include "lib/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace quovix::log {
namespace {

std::mutex sink_mutex;
Sink current;

void to_stderr(Level level, std::string_view target, std::string_view message) {
    if (level == Level::info) return;
    std::string line = level == Level::error ? "ERROR " : "WARN ";
    line.append(target).append(": ").append(message).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

void set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex);
    current = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message) {
    // The copy lets the sink run without the lock, so it may itself call write or set_sink without
    // deadlock.
    Sink sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current;
    }
    if (sink)
        sink(level, target, message);
    else
        to_stderr(level, target, message);
}

} // namespace quovix::log
