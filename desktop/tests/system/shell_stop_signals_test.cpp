// Stop signals: their names and forced-exit statuses, the forced exit once armed, and what the
// shell does with the first and with a later one (through the test double, which shares the
// real shell's Backend::stop_on_signal).
#include "system/shell/backend.hpp"
#include "system/shell/stop_signals.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

namespace quovix::shell {
namespace {

// The test process keeps its own signal dispositions: whatever a test arms is undone after it.
class StopSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i)
            ::sigaction(STOP_SIGNALS[i], nullptr, &saved_[i]);
    }
    void TearDown() override {
        for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i)
            ::sigaction(STOP_SIGNALS[i], &saved_[i], nullptr);
    }

    std::array<struct sigaction, STOP_SIGNALS.size()> saved_{};
};

TEST(StopSignals, NamesAndForcedExitStatuses) {
    struct Case {
        int signal;
        std::string name;
        int status;
    };
    const Case cases[] = {{SIGTERM, "SIGTERM", 143},
                          {SIGINT, "SIGINT", 130},
                          {SIGHUP, "SIGHUP", 129},
                          {SIGUSR1, "signal " + std::to_string(SIGUSR1), 128 + SIGUSR1}};
    for (const Case& c : cases) {
        EXPECT_EQ(stop_signal_name(c.signal), c.name);
        EXPECT_EQ(forced_exit_status(c.signal), c.status) << c.name;
    }
    EXPECT_EQ(STOP_SIGNALS, (std::array<int, 3>{SIGTERM, SIGINT, SIGHUP}));
}

TEST_F(StopSignalTest, OnceArmedEachStopSignalEndsTheProcessAtOnceWithItsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : STOP_SIGNALS) {
        EXPECT_EXIT(
            {
                arm_forced_exit();
                ::raise(signal);
                ::_exit(0);
            },
            ::testing::ExitedWithCode(forced_exit_status(signal)), "")
            << stop_signal_name(signal);
    }
}

TEST_F(StopSignalTest, TheFirstStopSignalRunsTheHookThenQuits) {
    TestShell shell;
    std::vector<std::string> seen;
    bool quit_before_hook_returned = true;
    shell.app().on_stop_signal([&](App&, std::string_view name) {
        seen.emplace_back(name);
        quit_before_hook_returned = shell.quit_requested();
    });
    EXPECT_FALSE(shell.app().backend().stopping());

    shell.app().backend().stop_on_signal(SIGTERM);
    EXPECT_EQ(seen, std::vector<std::string>{"SIGTERM"});
    EXPECT_FALSE(quit_before_hook_returned) << "the hook runs before the loop is told to quit";
    EXPECT_TRUE(shell.quit_requested());
    EXPECT_TRUE(shell.app().backend().stopping());
    // The forced exit is armed: the handler is no longer the default action.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_DFL);
}

TEST_F(StopSignalTest, WithoutAHookAStopSignalStillQuits) {
    TestShell shell;
    shell.app().backend().stop_on_signal(SIGINT);
    EXPECT_TRUE(shell.quit_requested());
}

TEST_F(StopSignalTest, ASecondStopSignalEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Delivered by the loop after the first (two signals pending at one turn).
    EXPECT_EXIT(
        {
            TestShell shell;
            shell.app().backend().stop_on_signal(SIGTERM);
            shell.app().backend().stop_on_signal(SIGINT);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(130), "");
    // Arriving while the shutdown hangs in the hook: the loop never turns again.
    EXPECT_EXIT(
        {
            TestShell shell;
            shell.app().on_stop_signal([](App&, std::string_view) {
                ::kill(::getpid(), SIGHUP);
                ::pause();
            });
            shell.app().backend().stop_on_signal(SIGTERM);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(129), "");
}

} // namespace
} // namespace quovix::shell
