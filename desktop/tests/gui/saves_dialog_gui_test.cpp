// Saves in the real shell under Xvfb: the save dialog, asked for from a worker thread, shown by
// the main loop (which keeps running meanwhile), titled in the hub's language and answered by
// typing a path into it with xdotool; and a page's saves through the real bridge, streamed in raw
// chunks with their handle header; and the open dialog answered the same way.
#include "gui_harness.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/save_file/save_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace quovix::gui_test {
namespace {

// Standard output of a shell command line, without its last line break.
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

// The open dialog, shown by the main loop without a nested loop and answered by typing a
// file's location into it: the chosen file comes back as its absolute path. Run by hand
// (--gtest_also_run_disabled_tests --gtest_filter='*OpenDialogGui*' under xvfb-run): under CTest
// the dialog drops the typed keys while it lists its first folder.
TEST(OpenDialogGui, DISABLED_TheChosenFileComesBackAsItsPath) {
    if (output_of("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    GuiRun run("opendialog");
    const std::filesystem::path target =
        std::filesystem::path(temp_dir("opendialog")) / "HOUSE.IFC";
    std::ofstream(target) << "ISO-10303-21;\n";
    // The dialog starts in the working directory; a large one (the build folder) is still
    // being listed when the keys arrive, and GTK drops them.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(target.parent_path());
    std::optional<shell::OpenDialogResult> answer;
    std::atomic<bool> answered{false};
    std::string dialog_id;
    std::thread typist;
    run.run(
        [&](shell::App& app) {
            auto main = app.create_window(GuiRun::main_window());
            ASSERT_TRUE(main);
            (void)main->show();
            app.choose_open_paths({"Open test models", false, {{"IFC", {"ifc"}}}, "main"},
                                  [&](shell::OpenDialogResult r) {
                                      answer = std::move(r);
                                      answered = true;
                                      app.quit();
                                  });
            typist = std::thread([&] {
                for (int i = 0; i < 100 && dialog_id.empty(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    dialog_id = output_of(
                        "xdotool search --onlyvisible --name '^Open test models$' 2>/dev/null"
                        " | head -n 1");
                }
                // A loaded machine may drop keys sent while the dialog still settles: type
                // again until it answers.
                for (int attempt = 0; attempt < 4 && !dialog_id.empty() && !answered; ++attempt) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(700));
                    // A "/" typed anywhere in the dialog opens its location entry (ctrl+l
                    // would toggle it, and GTK remembers whether it was shown last time).
                    output_of("xdotool windowfocus --sync " + dialog_id);
                    output_of("xdotool type --delay 10 '" + target.string() + "'");
                    output_of("xdotool key Return");
                    for (int wait = 0; wait < 30 && !answered; ++wait)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        },
        std::chrono::seconds(40));
    typist.join();
    std::filesystem::current_path(was);
    ASSERT_FALSE(dialog_id.empty()) << "no window titled Open test models appeared";
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
    ASSERT_TRUE(answer->value().has_value()) << "the dialog was cancelled";
    EXPECT_EQ(**answer, (std::vector<std::string>{target.string()}));
}

// A self-check run saves without a dialog, so the page's calls run through unattended: a file
// above the one-call limit goes in 8 MiB raw chunks, a small one in one raw call.
TEST(SaveBridgeGui, APageStreamsALargeFileAndSavesASmallOneThroughTheBridge) {
    GuiRun run("savebridge");
    const std::filesystem::path folder = std::filesystem::path(temp_dir("savebridge")) / "out";
    ::setenv("QUOVIX_NATIVE_RENDERER_SMOKE", "1", 1);
    ::setenv("QUOVIX_SAVE_TEST_DIR", folder.c_str(), 1);
    ipc::Dispatcher dispatcher;
    save_file::register_commands(dispatcher, run.app());
    for (const char* command :
         {"save_to_downloads", "save_to_downloads_begin", "save_to_downloads_write",
          "save_to_downloads_finish", "save_to_downloads_abort"})
        run.on_command(command, [&dispatcher](ipc::Invocation& invocation) {
            return dispatcher.handle(std::move(invocation));
        });
    constexpr std::size_t size = 72 * 1024 * 1024 + 5;
    run.serve("/index.html", std::string(R"(<!doctype html><html><head><meta charset="utf-8">
</head><body><script>)") + report_script +
                                 R"(
const ipc = window.__QUOVIX_IPC__;
const CHUNK = 8 * 1024 * 1024;
(async () => {
  const bytes = new Uint8Array()" +
                                 std::to_string(size) + R"();
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 20)) & 255;
  const handle = await ipc.invoke('save_to_downloads_begin', {filename: 'exports/big.bin'});
  let chunks = 0;
  for (let off = 0; off < bytes.length; off += CHUNK, chunks++)
    await ipc.invoke('save_to_downloads_write', bytes.subarray(off, off + CHUNK),
                     {'x-handle': String(handle)});
  const path = await ipc.invoke('save_to_downloads_finish', {handle});
  let again = null;
  try { await ipc.invoke('save_to_downloads_finish', {handle}); } catch (e) { again = String(e); }
  const small = await ipc.invoke('save_to_downloads', new TextEncoder().encode('id;name\n'),
                                 {'x-filename': encodeURIComponent('a/Grundriß.csv')});
  report({handle, chunks, path, again, small});
})().catch((e) => report({error: String(e)}));
</script></body></html>)");

    nlohmann::json result;
    run.on_report([&](const nlohmann::json& r) {
        result = r;
        run.app().quit();
    });
    run.run(
        [&](shell::App& app) {
            auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
            ASSERT_TRUE(main);
        },
        std::chrono::seconds(60));
    ::unsetenv("QUOVIX_NATIVE_RENDERER_SMOKE");
    ::unsetenv("QUOVIX_SAVE_TEST_DIR");

    ASSERT_FALSE(run.timed_out());
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["chunks"], 10); // nine full chunks and one of 5 bytes
    EXPECT_EQ(result["path"], (folder / "big.bin").string());
    EXPECT_EQ(result["again"], "unknown save handle");
    EXPECT_EQ(result["small"], (folder / "Grundriß.csv").string());

    std::ifstream in(folder / "big.bin", std::ios::binary);
    const std::string big{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(big.size(), size);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(big[i]) != ((i * 31 + (i >> 20)) & 255)) ++wrong;
    EXPECT_EQ(wrong, 0u);
    std::ifstream csv(folder / "Grundriß.csv", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(csv), std::istreambuf_iterator<char>()),
              "id;name\n");
    std::size_t parts = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".part") ++parts;
    EXPECT_EQ(parts, 0u);
}

} // namespace
} // namespace quovix::gui_test
