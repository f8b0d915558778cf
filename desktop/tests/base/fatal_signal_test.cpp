// The crash line: its text, and a child process that dies on each fatal signal and leaves it in
// its log while still ending by that signal (or through the handler that was there before).
#include "base/fatal_signal/fatal_signal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace quovix::fatal_signal {
namespace {

namespace fs = std::filesystem;

std::string line_of(int signal, const void* address, long sent_by, std::string_view thread,
                    long tid, long long utc, int millis, long offset, std::size_t capacity = 512) {
    std::string buf(capacity, '\0');
    const std::size_t n =
        format_line(std::span(buf.data(), buf.size()), signal, address, sent_by, thread, tid, utc,
                    millis, offset);
    buf.resize(n);
    return buf;
}

TEST(FatalSignalLine, SpellsTheLogStampTheSignalAndTheThread) {
    struct Case {
        int signal;
        std::uintptr_t address;
        long sent_by;
        const char* thread;
        long long utc;
        int millis;
        long offset;
        const char* want;
    };
    const Case cases[] = {
        // A fault: its address; local time one hour ahead of UTC.
        {SIGSEGV, 0x10, -1, "quovix-render", 1798880445, 7, 3600,
         "[2027-01-02][10:00:45.007][error][app_lib::crash] fatal signal SIGSEGV (segmentation "
         "fault) at address 0x10 on thread \"quovix-render\" (tid 4321); the program ends "
         "here\n"},
        // Sent by another process; the local offset takes the day and the year back.
        {SIGABRT, 0, 77, "main", 1798763400, 999, -3600,
         "[2026-12-31][23:30:00.999][error][app_lib::crash] fatal signal SIGABRT (aborted) sent "
         "by process 77 on thread \"main\" (tid 4321); the program ends here\n"},
        // Sent by the kernel or by the process itself (raise): pid 0.
        {SIGBUS, 0, 0, "w", 0, 0, 0,
         "[1970-01-01][00:00:00.000][error][app_lib::crash] fatal signal SIGBUS (bus error) sent "
         "by process 0 on thread \"w\" (tid 4321); the program ends here\n"},
        // A quote or a control character in the name cannot break the line.
        {SIGILL, 0xdeadbeef, -1, "a\"b\nc", 1798880445, 0, 0,
         "[2027-01-02][09:00:45.000][error][app_lib::crash] fatal signal SIGILL (illegal "
         "instruction) at address 0xdeadbeef on thread \"a?b?c\" (tid 4321); the program ends "
         "here\n"},
        {SIGFPE, 0, -1, "", 1798880445, 0, 0,
         "[2027-01-02][09:00:45.000][error][app_lib::crash] fatal signal SIGFPE (arithmetic "
         "error) at address 0x0 on thread \"\" (tid 4321); the program ends here\n"},
        // A signal the handler does not take still names its number.
        {SIGUSR1, 0, 5, "t", 1798880445, 0, 0,
         "[2027-01-02][09:00:45.000][error][app_lib::crash] fatal signal signal 10 (fatal "
         "signal) sent by process 5 on thread \"t\" (tid 4321); the program ends here\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line_of(c.signal, reinterpret_cast<const void*>(c.address), c.sent_by, c.thread,
                          4321, c.utc, c.millis, c.offset),
                  c.want)
            << c.thread;
}

TEST(FatalSignalLine, ACutLineStillEndsItsLine) {
    const std::string line = line_of(SIGSEGV, nullptr, -1, "t", 1, 1798880445, 0, 0, 40);
    ASSERT_EQ(line.size(), 40u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), 39u);
    EXPECT_TRUE(line.starts_with("[2027-01-02][09:00:45.000][error][app_l"));
}

// ---- A child that crashes ----

volatile std::uintptr_t g_bad_address = 0x10; // opaque to the optimiser: a real fault, not a trap

void previous_handler(int) {
    constexpr char text[] = "previous handler\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(42);
}

struct Outcome {
    int status = 0;
    std::string log;
};

// Forks; the child names its thread, points the handler at `log`, installs it over the default
// actions (or `before` over them), then runs `crash`. Nothing in the child uses the test
// framework.
Outcome run_child(const fs::path& log, const std::function<void()>& crash,
                  const std::function<void()>& before = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none); // no core files in the test's folder
        for (int s : SIGNALS) std::signal(s, SIG_DFL);
        if (before) before();
        pthread_setname_np(pthread_self(), "crash-child");
        set_log_file(log);
        testing::reset();
        testing::reinstall();
        crash();
        _exit(3); // the crash did not happen
    }
    Outcome out;
    waitpid(pid, &out.status, 0);
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    out.log = text.str();
    return out;
}

class FatalSignalChild : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quovix-fatal-signal-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        log_ = dir_ / "quovix-desktop.log";
        std::ofstream(log_) << "[2027-01-02][09:00:00.000][info][app_lib] started\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    fs::path log_;
};

TEST_F(FatalSignalChild, EachSignalLeavesOneLineAndStillEndsTheProcess) {
    struct Case {
        const char* what;
        int signal;
        std::function<void()> crash;
        const char* cause; // how the line names what raised it
    };
    const Case cases[] = {
        {"null write", SIGSEGV,
         [] { *reinterpret_cast<volatile int*>(g_bad_address) = 1; }, "at address 0x10"},
        {"kill -SEGV", SIGSEGV, [] { kill(getpid(), SIGSEGV); }, "sent by process "},
        {"trap instruction", SIGILL, [] { __builtin_trap(); }, "at address 0x"},
        {"raised SIGFPE", SIGFPE, [] { raise(SIGFPE); }, "sent by process "},
        {"raised SIGBUS", SIGBUS, [] { raise(SIGBUS); }, "sent by process "},
        {"abort", SIGABRT, [] { std::abort(); }, "sent by process "},
    };
    for (const auto& c : cases) {
        fs::remove(log_);
        const Outcome out = run_child(log_, c.crash);
        ASSERT_TRUE(WIFSIGNALED(out.status)) << c.what << ": status " << out.status;
        EXPECT_EQ(WTERMSIG(out.status), c.signal) << c.what;
        const std::string want = "[error][app_lib::crash] fatal signal " +
                                 std::string(signal_name(c.signal)) + " (" +
                                 std::string(signal_description(c.signal)) + ") " + c.cause;
        EXPECT_NE(out.log.find(want), std::string::npos) << c.what << ":\n" << out.log;
        EXPECT_NE(out.log.find("on thread \"crash-child\""), std::string::npos) << c.what;
        // One line, at the end.
        EXPECT_EQ(out.log.find("fatal signal"), out.log.rfind("fatal signal")) << c.what;
        EXPECT_TRUE(out.log.ends_with("the program ends here\n")) << c.what;
    }
}

TEST_F(FatalSignalChild, AppendsAfterWhatTheLogHeld) {
    const Outcome out = run_child(log_, [] { kill(getpid(), SIGSEGV); });
    EXPECT_TRUE(out.log.starts_with("[2027-01-02][09:00:00.000][info][app_lib] started\n["))
        << out.log;
}

TEST_F(FatalSignalChild, TheHandlerBeforeItStillRuns) {
    // A fault goes on to the handler that was installed first (a sanitizer's, the web engine's).
    const Outcome out = run_child(
        log_, [] { *reinterpret_cast<volatile int*>(g_bad_address) = 1; },
        [] { std::signal(SIGSEGV, previous_handler); });
    ASSERT_TRUE(WIFEXITED(out.status)) << out.status;
    EXPECT_EQ(WEXITSTATUS(out.status), 42);
    EXPECT_NE(out.log.find("fatal signal SIGSEGV"), std::string::npos) << out.log;
}

TEST_F(FatalSignalChild, ALogRotatedAwayStillGetsTheLineInItsCurrentFile) {
    // The log is rotated after the handler learnt its path: the kept descriptor points at the
    // rotated file, the line belongs in the current one.
    const fs::path rotated = dir_ / "quovix-desktop.1.log";
    const Outcome out = run_child(log_, [&] {
        fs::rename(log_, rotated);
        std::ofstream(log_) << "fresh\n";
        kill(getpid(), SIGSEGV);
    });
    EXPECT_TRUE(out.log.starts_with("fresh\n[")) << out.log;
    EXPECT_NE(out.log.find("fatal signal SIGSEGV"), std::string::npos);
    std::ifstream old(rotated);
    std::ostringstream old_text;
    old_text << old.rdbuf();
    EXPECT_EQ(old_text.str().find("fatal signal"), std::string::npos);
}

// The hooks' notes go to this descriptor: a letter and the signal's number each.
int g_hook_fd = -1;

template <char Letter>
void note_hook(int signal, const siginfo_t*) {
    const char text[] = {Letter, static_cast<char>('0' + signal / 10),
                         static_cast<char>('0' + signal % 10)};
    (void)!write(g_hook_fd, text, sizeof text);
}

std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(FatalSignalChild, HooksRunOnceEachBeforeTheLineAndTheSignalStillEndsIt) {
    // Hook A added twice and B once: the one handler calls A then B, once, then writes its line.
    struct Case {
        const char* what;
        int signal;
        void (*crash)();
        const char* notes;
    };
    const Case cases[] = {
        {"abort", SIGABRT, [] { std::abort(); }, "A06B06"},
        {"null write", SIGSEGV, [] { *reinterpret_cast<volatile int*>(g_bad_address) = 1; },
         "A11B11"},
    };
    const fs::path notes = dir_ / "notes";
    for (const Case& c : cases) {
        fs::remove(log_);
        fs::remove(notes);
        const Outcome out = run_child(log_, [&] {
            g_hook_fd = open(notes.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (!add_hook(note_hook<'A'>) || !add_hook(note_hook<'B'>) ||
                !add_hook(note_hook<'A'>))
                _exit(5);
            c.crash();
        });
        ASSERT_TRUE(WIFSIGNALED(out.status)) << c.what << ": status " << out.status;
        EXPECT_EQ(WTERMSIG(out.status), c.signal) << c.what;
        EXPECT_EQ(text_of(notes), c.notes) << c.what;
        EXPECT_NE(out.log.find("fatal signal " + std::string(signal_name(c.signal))),
                  std::string::npos)
            << c.what << ":\n" << out.log;
    }
}

TEST_F(FatalSignalChild, TheHookListIsFixedAndAHookNeedsNoPriorInstall) {
    // In a child that never installed the handler: the first hook installs it, the list takes
    // HOOK_CAPACITY distinct hooks and refuses the next (a null hook too).
    static_assert(HOOK_CAPACITY == 4);
    const pid_t pid = fork();
    if (pid == 0) {
        testing::reset();
        for (int s : SIGNALS) std::signal(s, SIG_DFL);
        if (installed()) _exit(10);
        const bool took = add_hook(note_hook<'a'>) && add_hook(note_hook<'b'>) &&
                          add_hook(note_hook<'c'>) && add_hook(note_hook<'d'>);
        struct sigaction now{};
        sigaction(SIGSEGV, nullptr, &now);
        const bool handled = (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction != nullptr;
        if (!took) _exit(11);
        if (!handled) _exit(12);
        if (add_hook(note_hook<'e'>)) _exit(13);
        _exit(add_hook(nullptr) ? 14 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FatalSignalChild, NoLogFileMeansNoLineButTheSameEnd) {
    const Outcome out = run_child(fs::path(), [] { kill(getpid(), SIGABRT); });
    ASSERT_TRUE(WIFSIGNALED(out.status));
    EXPECT_EQ(WTERMSIG(out.status), SIGABRT);
}

} // namespace
} // namespace quovix::fatal_signal
