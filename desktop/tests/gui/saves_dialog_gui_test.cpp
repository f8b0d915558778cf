// The real save dialog under Xvfb: asked for from a worker thread, shown by the main loop (which
// keeps running meanwhile), titled in the hub's language, and answered by typing a path into it
// with xdotool.
#include "gui_harness.hpp"

#include "lib/path_registry.hpp"
#include "lib/save_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace quovix::gui_test {
namespace {

// Standard output of a shell command line, without its last line break.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buffer;
        while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(SaveDialogGui, AWorkerWaitsWhileTheMainLoopShowsTheDialog) {
    if (output_of("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    GuiRun run("savedialog");
    const std::filesystem::path target =
        std::filesystem::path(temp_dir("savedialog")) / "picked-summary.csv";
    save_file::set_locale_reader([] { return std::optional<std::string>("zh"); });

    std::atomic<bool> done{false};
    save_file::Chosen chosen = std::nullopt;
    std::thread worker;
    std::thread typist;
    std::atomic<bool> typed{false};
    std::string dialog_id; // the typist's; read by others once `found`
    std::atomic<bool> found{false};
    int loop_turns_while_open = 0;

    run.run(
        [&](shell::App& app) {
            auto main = app.create_window(GuiRun::main_window());
            ASSERT_TRUE(main);
            (void)main->show();
            worker = std::thread([&] {
                chosen = save_file::choose_path(app, "reports/2026/summary.csv");
                done = true;
            });
            // Finds the dialog by its title and types the full path into its name field.
            typist = std::thread([&] {
                for (int i = 0; i < 100 && dialog_id.empty() && !done; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    dialog_id =
                        output_of("xdotool search --onlyvisible --name '^另存为$' 2>/dev/null"
                                  " | head -n 1");
                }
                if (dialog_id.empty()) return;
                found = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let it settle
                output_of("xdotool windowfocus --sync " + dialog_id +
                          " key --clearmodifiers ctrl+a");
                output_of("xdotool type --delay 10 '" + target.string() + "'");
                output_of("xdotool key Return");
                typed = true;
            });
            run.poll([&] {
                if (!done) {
                    if (found) ++loop_turns_while_open;
                    return false;
                }
                app.quit();
                return true;
            });
        },
        std::chrono::seconds(40));

    if (!done) save_file::shutdown(); // releases the worker of a dialog nobody answered
    worker.join();
    typist.join();
    save_file::set_locale_reader({});

    ASSERT_FALSE(dialog_id.empty()) << "no window titled 另存为 appeared";
    EXPECT_TRUE(typed);
    EXPECT_GT(loop_turns_while_open, 0); // the loop kept turning while the dialog was open
    ASSERT_TRUE(chosen) << chosen.error();
    ASSERT_TRUE(chosen->has_value()) << "the dialog was cancelled";
    EXPECT_EQ(**chosen, target);
    EXPECT_TRUE(PathRegistry::global().allows(target));
}

} // namespace
} // namespace quovix::gui_test
