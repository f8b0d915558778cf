// The log's line about a crash. A process that dies on a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) otherwise leaves nothing in its own log: the handler installed here appends
// one line to the log file, in the log's own format, naming the signal, what raised it and the
// thread it hit, and then lets the signal do what it would have done (the handler that was there
// before, else the default action: the core dump and the exit status stay).
//
// The handler runs at the worst moment: the heap, stdio or a lock may be broken. It calls only
// async-signal-safe system calls (open, write, close, clock_gettime, prctl, sigaction, raise) on
// buffers prepared beforehand; the file's path and the local time offset are set outside it.
// It is the program's one handler for these signals: the hooks (`add_hook`) run inside it.
#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

namespace quovix::fatal_signal {

// The signals the handler takes, in this order.
inline constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
inline constexpr std::string_view LOG_TARGET = "app_lib::crash";

// Installs the handler for every signal of SIGNALS, keeping each one's previous action, and an
// alternate signal stack for the calling thread (a stack overflow can still be logged on it).
// Safe to call more than once: later calls change nothing.
void install();
bool installed();

// The file the line goes to (the log file); an empty path: no line is written. The file is
// opened now and kept open, and opened again by path when the line is written, so a log that
// was rotated meanwhile still gets the line in its current file. Not for the handler's own use;
// any thread.
void set_log_file(const std::filesystem::path& file);

// The line the handler writes for `signal` (as it would for a fault at `address` when
// `sent_by_pid` is negative, else as sent by that process), without the time stamp's brackets
// filled from the clock: `utc_seconds` and `millis` give the moment and `utc_offset_seconds` the
// local offset. Writes at most `out.size()` bytes and returns how many; the handler uses it
// as is, the tests read it.
std::size_t format_line(std::span<char> out, int signal, const void* address, long sent_by_pid,
                        std::string_view thread_name, long thread_id, long long utc_seconds,
                        int millis, long utc_offset_seconds);

// A function the handler calls before it writes the line, with the signal and what the kernel
// told of it (null when nothing): other parts of the program note a crash through it instead of
// installing handlers of their own. It runs inside the handler, so it makes async-signal-safe
// calls only. Called once per process, like the line.
using Hook = void (*)(int signal, const siginfo_t* info);
inline constexpr std::size_t HOOK_CAPACITY = 4;

// Adds `hook` to the handler's list (once: adding it again changes nothing) and installs the
// handler if it is not yet. False when the list is full. Any thread, not the handler.
bool add_hook(Hook hook);

// The signal's name ("SIGSEGV") and a short description ("segmentation fault"); "signal" and
// "fatal signal" for one not in SIGNALS.
std::string_view signal_name(int signal);
std::string_view signal_description(int signal);

namespace testing {
// Installs the handler again, taking the actions in place now as the previous ones (a test's
// child process sets them first).
void reinstall();
// Forgets the hooks and that the handler was installed, leaving the actions in place: a forked
// child of a test then starts from what a new process has.
void reset();
} // namespace testing

} // namespace quovix::fatal_signal
