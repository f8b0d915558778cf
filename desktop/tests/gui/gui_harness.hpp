// Runs the real window shell for one test: a fresh application id, pages served on the app's
// scheme, the program's dispatcher behind the bridge plus a few commands of the test's own
// ("report" among them, through which pages hand their findings back), and a watchdog that ends
// the run when a test hangs.
#pragma once

#include "bridge/ipc/invocation.hpp"
#include "system/shell/shell.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quovix::gui_test {

// A reverse-domain id unique to this process and tag, so concurrent runs never meet.
std::string unique_app_id(const std::string& tag);

// A fresh empty directory under the system's temporary folder.
std::string temp_dir(const std::string& tag);

// The path of this test program, for child processes.
std::string self_path();

// A script for test pages: `report(obj)` sends obj to the test as the args of "report".
inline constexpr const char* report_script =
    "const report = (o) => window.__QUOVIX_IPC__.invoke('report', o);\n";

class GuiRun {
public:
    explicit GuiRun(const std::string& tag);
    ~GuiRun();

    shell::App& app() { return *app_; }
    const std::string& app_id() const { return app_id_; }

    // Pages on "quovix://localhost<path>".
    void serve(const std::string& path, std::string html);
    // A header every page served carries besides the defaults.
    void add_page_header(std::string name, std::string value) {
        page_headers_.push_back({std::move(name), std::move(value)});
    }
    // A command of the test's own, tried before the program's dispatcher.
    void on_command(const std::string& name, std::function<bool(ipc::Invocation&)> handler);
    // Called for each "report"; the reports are kept in reports() too.
    void on_report(std::function<void(const nlohmann::json&)> fn) { report_fn_ = std::move(fn); }
    const std::vector<nlohmann::json>& reports() const { return reports_; }
    // How many calls reached the handler, by command name.
    int calls(const std::string& command) const;

    // Runs the loop; `ready` runs when it starts. Ends at app().quit() or after `timeout`.
    int run(std::function<void(shell::App&)> ready,
            std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool timed_out() const { return *timed_out_; }

    // Calls `check` on the main loop every `period` until it returns true or the run ends. The
    // loop stays idle in between, so the display catches up (a task chain that reposts itself
    // would starve GTK's layout, which runs at a lower priority).
    void poll(std::function<bool()> check,
              std::chrono::milliseconds period = std::chrono::milliseconds(20));

    // The main window of most tests: "main", hidden, 1400 x 900, "Quovix Desktop".
    static shell::WindowConfig main_window(const std::string& url = {});

private:
    std::string app_id_;
    std::unique_ptr<shell::App> app_;
    std::map<std::string, std::string> pages_;
    std::vector<ipc::Header> page_headers_;
    std::map<std::string, std::function<bool(ipc::Invocation&)>> commands_;
    std::map<std::string, int> calls_;
    std::vector<nlohmann::json> reports_;
    std::function<void(const nlohmann::json&)> report_fn_;
    std::shared_ptr<bool> timed_out_ = std::make_shared<bool>(false);
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::thread> pollers_;
    struct DispatcherHolder;
    std::unique_ptr<DispatcherHolder> dispatcher_;
};

// The standard output of a shell command, trailing line ends trimmed; empty when it cannot run.
std::string output_of(const std::string& command);
// Whether a program is on the PATH.
bool have(const char* tool);

// A file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Polls `done` every 100 ms until it holds or `limit` passes; its last answer.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The screen as `import` captures it (saved as a PNG), and its pixels.
using Rgb8 = std::array<int, 3>;
struct Screen {
    int width = 0;
    int height = 0;
    std::string rgb;
    // {-1, -1, -1} outside the screen.
    Rgb8 at(int x, int y) const;
};
std::expected<Screen, std::string> capture(const std::filesystem::path& png);
// Where the visible "Quovix" window of this size is on the screen (no window manager:
// normally the corner).
std::optional<std::array<int, 2>> window_origin(int width, int height);

} // namespace quovix::gui_test
