#include "base/fatal_signal/fatal_signal.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace quovix::fatal_signal {
namespace {

constexpr std::size_t SIGNAL_COUNT = std::size(SIGNALS);
constexpr std::size_t PATH_CAPACITY = 4096;
constexpr std::size_t LINE_CAPACITY = 512;
// Big enough for the handler and the few calls it makes, on a thread whose own stack is gone.
constexpr std::size_t ALT_STACK_BYTES = 64 * 1024;

// Where the line goes. Two slots, so a new path is written into the one the handler is not
// reading and then published by one atomic store.
struct Target {
    std::array<char, PATH_CAPACITY> path{};
    int fd = -1;
};
std::array<Target, 2> g_targets;
std::atomic<int> g_current{-1}; // index into g_targets, -1: no file
std::mutex g_set_mutex;          // set_log_file against itself; never taken by the handler
std::atomic<long> g_utc_offset{0};

// Filled in order under g_install_mutex and read by the handler without a lock: each slot is
// a lock-free atomic pointer, so the handler sees a hook whole or not at all.
std::array<std::atomic<Hook>, HOOK_CAPACITY> g_hooks{};
static_assert(std::atomic<Hook>::is_always_lock_free);

std::array<struct sigaction, SIGNAL_COUNT> g_previous{};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_handling{false};
std::mutex g_install_mutex;

// An appender onto a fixed buffer; text that does not fit is cut.
struct Out {
    std::span<char> buf;
    std::size_t used = 0;

    void put(char c) {
        if (used < buf.size()) buf[used++] = c;
    }
    void put(std::string_view s) {
        for (char c : s) put(c);
    }
    void number(unsigned long long v, int width = 0) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && n < 24);
        for (int i = n; i < width; ++i) put('0');
        while (n > 0) put(digits[--n]);
    }
    void signed_number(long long v) {
        if (v < 0) {
            put('-');
            number(static_cast<unsigned long long>(-(v + 1)) + 1);
        } else {
            number(static_cast<unsigned long long>(v));
        }
    }
    void hex(std::uintptr_t v) {
        put("0x");
        char digits[2 * sizeof(v)];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v != 0);
        while (n > 0) put(digits[--n]);
    }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library.
void civil_from_days(long long z, long long& year, unsigned& month, unsigned& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

int signal_index(int signal) {
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i)
        if (SIGNALS[i] == signal) return static_cast<int>(i);
    return -1;
}

long local_utc_offset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

// A signal sent by a process (kill, raise, abort) rather than raised by the faulting
// instruction: re-raised, since returning would just carry on.
bool was_sent(const siginfo_t* info) {
    return info == nullptr || info->si_code <= 0;
}

void write_line(int signal, const siginfo_t* info) {
    const int slot = g_current.load(std::memory_order_acquire);
    if (slot < 0) return;
    const Target& target = g_targets[static_cast<std::size_t>(slot)];

    char name[17] = {};
    if (prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0) != 0) name[0] = '\0';
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const bool sent = was_sent(info);
    char line[LINE_CAPACITY];
    const std::size_t length = format_line(
        line, signal, info && !sent ? info->si_addr : nullptr,
        sent ? (info ? static_cast<long>(info->si_pid) : 0) : -1, name,
        static_cast<long>(syscall(SYS_gettid)), static_cast<long long>(now.tv_sec),
        static_cast<int>(now.tv_nsec / 1'000'000), g_utc_offset.load(std::memory_order_relaxed));

    // By path first: the log may have been rotated since the kept descriptor was opened.
    int fd = open(target.path.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const bool opened = fd >= 0;
    if (!opened) fd = target.fd;
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, line + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (opened) close(fd);
}

void on_signal(int signal, siginfo_t* info, void*) {
    const int saved_errno = errno;
    // One report per process: a second thread failing meanwhile goes straight on to the end.
    if (!g_handling.exchange(true)) {
        for (const std::atomic<Hook>& slot : g_hooks)
            if (Hook hook = slot.load(std::memory_order_acquire)) hook(signal, info);
        write_line(signal, info);
    }
    const int index = signal_index(signal);
    if (index >= 0)
        sigaction(signal, &g_previous[static_cast<std::size_t>(index)], nullptr);
    else
        ::signal(signal, SIG_DFL);
    // A fault comes back when the instruction runs again, now to the previous action, with its
    // own address; a sent signal is sent again. It is blocked until this handler returns.
    if (was_sent(info)) raise(signal);
    errno = saved_errno;
}

void install_alt_stack() {
    stack_t current{};
    // A thread that has one keeps it, whatever its size: a sanitizer unmaps the stack it finds
    // installed when its thread ends, so ours in its place would be unmapped as heap memory.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    // Never freed: the handler may run on it at any time until the process ends.
    static char* memory = static_cast<char*>(std::malloc(ALT_STACK_BYTES));
    if (!memory) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = ALT_STACK_BYTES;
    stack.ss_flags = 0;
    (void)sigaltstack(&stack, nullptr);
}

void install_locked();

} // namespace

std::string_view signal_name(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

std::string_view signal_description(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "segmentation fault";
    case SIGBUS:
        return "bus error";
    case SIGILL:
        return "illegal instruction";
    case SIGFPE:
        return "arithmetic error";
    case SIGABRT:
        return "aborted";
    default:
        return "fatal signal";
    }
}

std::size_t format_line(std::span<char> out, int signal, const void* address, long sent_by_pid,
                        std::string_view thread_name, long thread_id, long long utc_seconds,
                        int millis, long utc_offset_seconds) {
    Out o{out};
    // The log's own stamp: "[YYYY-MM-DD][HH:MM:SS.mmm][error][target] ", local time.
    const long long local = utc_seconds + utc_offset_seconds;
    long long days = local / 86400;
    long long seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    o.put('[');
    o.signed_number(year);
    o.put('-');
    o.number(month, 2);
    o.put('-');
    o.number(day, 2);
    o.put("][");
    o.number(static_cast<unsigned long long>(seconds / 3600), 2);
    o.put(':');
    o.number(static_cast<unsigned long long>(seconds / 60 % 60), 2);
    o.put(':');
    o.number(static_cast<unsigned long long>(seconds % 60), 2);
    o.put('.');
    o.number(static_cast<unsigned long long>(millis < 0 ? 0 : millis % 1000), 3);
    o.put("][error][");
    o.put(LOG_TARGET);
    o.put("] fatal signal ");
    o.put(signal_name(signal));
    if (signal_index(signal) < 0) {
        o.put(' ');
        o.signed_number(signal);
    }
    o.put(" (");
    o.put(signal_description(signal));
    o.put(")");
    if (sent_by_pid >= 0) {
        o.put(" sent by process ");
        o.signed_number(sent_by_pid);
    } else {
        o.put(" at address ");
        o.hex(reinterpret_cast<std::uintptr_t>(address));
    }
    o.put(" on thread \"");
    for (char c : thread_name) {
        if (c == '\0') break;
        o.put(c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    }
    o.put("\" (tid ");
    o.signed_number(thread_id);
    o.put("); the program ends here");
    // The newline survives a cut, so the next start's first line begins a line of its own.
    if (o.used == out.size() && !out.empty()) --o.used;
    o.put('\n');
    return o.used;
}

void install() {
    std::lock_guard lock(g_install_mutex);
    if (g_installed.load()) return;
    install_locked();
}

void testing::reinstall() {
    std::lock_guard lock(g_install_mutex);
    g_handling.store(false);
    install_locked();
}

void testing::reset() {
    std::lock_guard lock(g_install_mutex);
    for (std::atomic<Hook>& slot : g_hooks) slot.store(nullptr);
    g_installed.store(false);
    g_handling.store(false);
}

namespace {
void install_locked() {
    g_utc_offset.store(local_utc_offset(), std::memory_order_relaxed);
    install_alt_stack();
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
        struct sigaction action{};
        action.sa_sigaction = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        (void)sigaction(SIGNALS[i], &action, &g_previous[i]);
    }
    g_installed.store(true);
}
} // namespace

bool add_hook(Hook hook) {
    if (hook == nullptr) return false;
    std::lock_guard lock(g_install_mutex);
    bool added = false;
    for (std::atomic<Hook>& slot : g_hooks) {
        const Hook held = slot.load(std::memory_order_relaxed);
        if (held == hook) {
            added = true;
            break;
        }
        if (held == nullptr) {
            slot.store(hook, std::memory_order_release);
            added = true;
            break;
        }
    }
    if (added && !g_installed.load()) install_locked();
    return added;
}

bool installed() {
    return g_installed.load();
}

void set_log_file(const std::filesystem::path& file) {
    std::lock_guard lock(g_set_mutex);
    g_utc_offset.store(local_utc_offset(), std::memory_order_relaxed);
    const std::string text = file.string();
    if (text.empty() || text.size() >= PATH_CAPACITY) {
        g_current.store(-1, std::memory_order_release);
        return;
    }
    const int old = g_current.load(std::memory_order_acquire);
    const std::size_t slot = old == 0 ? 1 : 0;
    Target& target = g_targets[slot];
    if (target.fd >= 0) close(target.fd);
    std::memcpy(target.path.data(), text.c_str(), text.size() + 1);
    target.fd = open(text.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    g_current.store(static_cast<int>(slot), std::memory_order_release);
}

} // namespace quovix::fatal_signal
