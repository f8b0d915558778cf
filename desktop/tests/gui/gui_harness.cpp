/*
 * Runs a real shell app for one test: pages come from an in-memory map over the quovix scheme, and
 * their IPC calls are counted, recorded or passed on. A run blocks in the app's main loop while a
 * watchdog thread enforces the time limit and poller threads post their checks back to that loop.
 * Pages and command handlers are looked up on each request. The free functions drive shell tools
 * to read the screen and find windows.
 */
#include "gui_harness.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "base/runtime/runtime.hpp"
#include "bridge/schemes/schemes.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace quovix::gui_test {

namespace fs = std::filesystem;

// Tag drop in process 4321 gives org.quovix.test.drop.p4321n1 on the first call; the p keeps the
// last element from starting with a digit.
std::string unique_app_id(const std::string& tag) {
    static int serial = 0;
    return "org.quovix.test." + tag + ".p" + std::to_string(::getpid()) + "n" +
           std::to_string(++serial);
}

std::string temp_dir(const std::string& tag) {
    static int serial = 0;
    fs::path dir =
        fs::temp_directory_path() /
        ("quovix-gui-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    // Process ids get reused, so an earlier run may have left a folder of this name; the caller
    // must start with an empty one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// Follows the Linux link to the running executable, so that a test can start this same program
// again in another role.
std::string self_path() {
    return fs::read_symlink("/proc/self/exe").string();
}

struct GuiRun::DispatcherHolder {
    ipc::Dispatcher dispatcher;
};

GuiRun::GuiRun(const std::string& tag)
    : app_id_(unique_app_id(tag)), app_(std::make_unique<shell::App>(app_id_)),
      dispatcher_(std::make_unique<DispatcherHolder>()) {
    ipc::register_app_commands(dispatcher_->dispatcher);
    app_->register_scheme("quovix", [this](const shell::SchemeRequest& request) {
        shell::SchemeResponse response;
        // Only the path selects the page; the query merely decides below whether the embedder
        // policy is sent.
        auto it = pages_.find(request.path);
        if (it == pages_.end()) {
            response.status = 404;
            response.headers = {{"Content-Type", "text/plain"}};
            return response;
        }
        response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                            {"Cross-Origin-Opener-Policy", "same-origin"}};
        // As the app's scheme does: the side panels' pages go without the embedder policy.
        if (schemes::isolates_page(request.query))
            response.headers.push_back({"Cross-Origin-Embedder-Policy", "require-corp"});
        // The test's own headers go last, after the fixed ones.
        response.headers.insert(response.headers.end(), page_headers_.begin(), page_headers_.end());
        response.body.assign(it->second.begin(), it->second.end());
        return response;
    });
    app_->set_ipc_handler([this](ipc::Invocation&& invocation) {
        // Counted before any routing, so reports and commands that nobody handles count too.
        ++calls_[invocation.command];
        if (invocation.command == "report") {
            const auto* json = std::get_if<ipc::JsonText>(&invocation.payload);
            // A payload that is not JSON text is recorded as null, and malformed text as a
            // discarded value, because parsing is told not to throw.
            auto value = nlohmann::json::parse(json ? json->text : "null", nullptr, false);
            reports_.push_back(value);
            // The page gets its answer before the callback runs, since that callback may quit the
            // app.
            invocation.reply(ipc::Reply::json("null"));
            if (report_fn_) report_fn_(value);
            return true;
        }
        // Looked up before the dispatcher, so a test's handler replaces a built-in command of the
        // same name.
        if (auto it = commands_.find(invocation.command); it != commands_.end())
            return it->second(invocation);
        return dispatcher_->dispatcher.handle(std::move(invocation));
    });
}

GuiRun::~GuiRun() {
    // A poller leaves its loop about one period after the run has ended or its check has
    // succeeded, so these joins are short.
    for (auto& poller : pollers_) poller.join();
}

// The check runs on the main loop, never on the ticking thread, so it may use the app and its
// windows. It is repeated every period until it returns true or the run ends.
void GuiRun::poll(std::function<bool()> check, std::chrono::milliseconds period) {
    // Shared between the ticking thread and the tasks it posts; the thread only reads `done`.
    struct State {
        std::function<bool()> check;
        std::atomic<bool> done{false};
    };
    auto state = std::make_shared<State>();
    state->check = std::move(check);
    // The thread and its posted tasks hold shared copies instead of this object, because a task
    // can still be queued when the run is over.
    auto running = running_;
    pollers_.emplace_back([state, period, running] {
        while (!state->done && *running) {
            std::this_thread::sleep_for(period);
            runtime::post_main([state, running] {
                // Several ticks may queue up while the main loop is busy; this second test keeps
                // the check from running again after it has succeeded.
                if (!*running || state->done) {
                    state->done = true;
                    return;
                }
                if (state->check()) state->done = true;
            });
        }
    });
}

void GuiRun::serve(const std::string& path, std::string html) {
    pages_.insert_or_assign(path, std::move(html));
}

void GuiRun::on_command(const std::string& name, std::function<bool(ipc::Invocation&)> handler) {
    commands_.insert_or_assign(name, std::move(handler));
}

// Uses find so that asking about a command that was never called gives 0 without adding an entry.
int GuiRun::calls(const std::string& command) const {
    auto it = calls_.find(command);
    return it == calls_.end() ? 0 : it->second;
}

// Blocks until the app quits and returns its exit status. On timeout the watchdog sets the flag
// and asks the app to quit from the main loop, so the status alone does not tell a timeout.
int GuiRun::run(std::function<void(shell::App&)> ready, std::chrono::milliseconds timeout) {
    app_->on_ready(std::move(ready));
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    shell::App* app = app_.get();
    auto flag = timed_out_;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, timeout, [&] { return finished; }))
            runtime::post_main([app, flag] {
                *flag = true;
                app->quit();
            });
    });
    *running_ = true;
    // Writable storage, since argv takes non-const char pointers.
    char arg0[] = "quovix_gui_tests";
    char* argv[] = {arg0, nullptr};
    int status = app_->run(1, argv);
    *running_ = false;
    {
        // Set under the mutex so that the watchdog cannot miss the change between testing its
        // predicate and going to sleep.
        std::lock_guard lock(mutex);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
    return status;
}

shell::WindowConfig GuiRun::main_window(const std::string& url) {
    return {"main", "Quovix Desktop", {1400, 900}, url, true};
}

// Trailing line ends are trimmed, so "800 600\n" gives "800 600". The exit status is dropped: a
// command that fails without output looks like one that prints nothing.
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

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sleeps on the calling thread between tries, 100 ms at a time. The last try after the deadline
// means that even a zero limit tests the condition once.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

Rgb8 Screen::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
    // Rows are packed three bytes to a pixel: at width 100, pixel (2, 1) starts at (100 + 2) * 3 =
    // 306. The casts keep bytes above 127 from turning negative where char is signed.
    const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
}

// Takes the whole root window with ImageMagick. The PNG stays on disk, while the raw copy beside
// it is deleted once read.
std::expected<Screen, std::string> capture(const std::filesystem::path& png) {
    const std::filesystem::path raw = std::filesystem::path(png).replace_extension(".rgb");
    if (std::system(("import -window root '" + png.string() + "' >/dev/null 2>&1").c_str()) != 0)
        return std::unexpected(std::string("import failed"));
    Screen s;
    std::istringstream size(output_of("identify -format '%w %h' '" + png.string() + "'"));
    if (!(size >> s.width >> s.height)) return std::unexpected(std::string("identify failed"));
    if (std::system(
            ("convert '" + png.string() + "' -depth 8 'rgb:" + raw.string() + "' >/dev/null 2>&1")
                .c_str()) != 0)
        return std::unexpected(std::string("convert failed"));
    s.rgb = read_file(raw);
    std::filesystem::remove(raw);
    // Raw RGB has no header, so the size must match exactly: 1400 x 900 needs 3,780,000 bytes.
    if (s.rgb.size() != std::size_t(s.width) * std::size_t(s.height) * 3)
        return std::unexpected(std::string("short pixel data"));
    return s;
}

// Several visible windows can have a title starting with Quovix, so the size picks the right one;
// the first exact match wins.
std::optional<std::array<int, 2>> window_origin(int width, int height) {
    std::istringstream ids(output_of("xdotool search --onlyvisible --name '^Quovix' 2>/dev/null"));
    for (std::string id; ids >> id;) {
        std::istringstream where(output_of("xdotool getwindowgeometry --shell " + id));
        int x = 0, y = 0, w = 0, h = 0;
        for (std::string line; std::getline(where, line);) {
            if (line.starts_with("X=")) x = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
            if (line.starts_with("WIDTH=")) w = std::stoi(line.substr(6));
            if (line.starts_with("HEIGHT=")) h = std::stoi(line.substr(7));
        }
        if (w == width && h == height) return std::array<int, 2>{x, y};
    }
    return std::nullopt;
}

} // namespace quovix::gui_test
