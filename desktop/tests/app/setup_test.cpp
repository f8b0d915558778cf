// The setup step and the second launch over the shell's test double: which scripts "main" gets,
// what is opened, which window shows, what the not-yet-built services are asked and in which
// order, what happens to the geometry disk cache, and what reaches the log.
#include "../support/env_support.hpp"
#include "../support/recording_renderer.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "bridge/open_hook/open_hook.hpp"
#include "base/panic/panic.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "base/script_text/script_text.hpp"
#include "models/native_files/load_port.hpp"
#include "app/seams/record.hpp"
#include "app/usage_reports/usage_reports.hpp"
#include "../support/report_recorder.hpp"
#include "app/setup/setup.hpp"
#include "app/startup/startup.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/renderer_ops.hpp"
#include "app/native_startup/startup.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/seams.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/recover.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

namespace quovix {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(std::string_view stem) {
    static std::atomic<int> serial{0};
    fs::path dir =
        fs::temp_directory_path() /
        (std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::string> details_of(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& call : seams::calls())
        if (call.name == name) out.push_back(call.detail);
    return out;
}

enum class Flag { file, directory, absent };

// Nanoseconds since the epoch, as the geometry cache stamps an entry's last use.
geometry_stream::u128 nanoseconds_ago(std::chrono::seconds age) {
    const auto now = std::chrono::system_clock::now() - age;
    return static_cast<geometry_stream::u128>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

// A geometry cache entry with a shard; stamped with its last use, or without one (still being
// written).
void cache_entry(const fs::path& path, std::optional<geometry_stream::u128> used) {
    fs::create_directories(path);
    std::ofstream{path / "shard_00000.bin"} << "shard";
    if (!used) return;
    std::string stamp(16, '\0');
    for (std::size_t i = 0; i < stamp.size(); ++i) stamp[i] = static_cast<char>(*used >> (8 * i));
    std::ofstream(path / ".accessed", std::ios::binary) << stamp;
}

// One process-wide state per test: a fresh flag store, log, record and configuration folder.
class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        shell_ = std::make_unique<shell::TestShell>();
        eula::testing::reset_flag_store();
        seams::reset();
        reports_ = {};
        reports_.install();
        root_ = fresh_dir("quovix-setup");
        // The geometry disk cache goes under the test's folder, not the user's.
        if (const char* data = std::getenv("XDG_DATA_HOME")) saved_data_home_ = data;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // And so does the native geometry cache.
        if (const char* cache = std::getenv("XDG_CACHE_HOME")) saved_cache_home_ = cache;
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        geometry_stream::testing::reset_disk_cache_state();
        inputs_.paths.config_dir = root_ / "config" / "org.quovix.Desktop";
        inputs_.paths.log_dir = root_ / "logs";
        inputs_.environment.args = {"quovix-desktop", "--verbose", "from-args.ifc"};
        inputs_.log_forwarder = FORWARDER;
    }

    // Stands in for the front end's forwarder: the placeholder twice, to see both replaced.
    static constexpr std::string_view FORWARDER = "var FULL = __FULL__; /* __FULL__ */";
    void TearDown() override {
        logging::uninstall();
        usage_reports::testing::uninstall();
        seams::reset();
        eula::testing::reset_flag_store();
        geometry_stream::testing::reset_disk_cache_state();
        if (saved_data_home_)
            ::setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        if (saved_cache_home_)
            ::setenv("XDG_CACHE_HOME", saved_cache_home_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        fs::remove_all(root_);
        shell_.reset();
    }

    fs::path geometry_root() const { return root_ / "data" / "NORVEL" / "Quovix" / "geometry"; }
    fs::path native_cache_root() const {
        return root_ / "cache" / "org.quovix.Desktop" / "native-geometry";
    }

    void set_flag(Flag flag) {
        const fs::path path = *inputs_.paths.config_dir / eula::FLAG_FILE;
        if (flag == Flag::absent) return;
        if (flag == Flag::directory) {
            fs::create_directories(path);
        } else {
            fs::create_directories(path.parent_path());
            std::ofstream{path}; // empty: still acceptance
        }
    }

    // As the shell's ready hook: "main" exists, hidden, before the setup step.
    shell::Status run_setup() {
        EXPECT_TRUE(shell().app().create_window(startup::main_window_config()));
        return setup::run(shell().app(), inputs_);
    }

    std::string log_text() {
        logging::flush();
        return read_file(inputs_.paths.log_dir / logging::FILE_NAME);
    }

    shell::TestShell& shell() { return *shell_; }

    std::unique_ptr<shell::TestShell> shell_;
    fs::path root_;
    std::optional<std::string> saved_data_home_;
    std::optional<std::string> saved_cache_home_;
    setup::Inputs inputs_;
    test::ReportRecorder reports_;
};

TEST_F(Setup, TableOfLaunches) {
    const std::optional<std::string> auto_opens[] = {std::nullopt, "", "/models/house.ifc"};
    const std::string scrolls[] = {"1", "01"};
    const Flag flags[] = {Flag::file, Flag::directory, Flag::absent};
    for (const auto& auto_open : auto_opens)
        for (const auto& scroll : scrolls)
            for (Flag flag : flags)
                for (bool after_update : {false, true}) {
                    SCOPED_TRACE(
                        ::testing::Message()
                        << "IFC_AUTO_OPEN=" << (auto_open ? "\"" + *auto_open + "\"" : "unset")
                        << " QUOVIX_AUTO_SCROLL=" << scroll << " flag=" << static_cast<int>(flag)
                        << " update=" << after_update);
                    TearDown();
                    SetUp();
                    inputs_.environment.auto_open = auto_open;
                    inputs_.environment.auto_scroll = scroll;
                    inputs_.restarted_after_update = after_update;
                    set_flag(flag);
                    // A recently used entry and one still being written: neither is old or
                    // large enough for the prune; only the clear after an update removes them.
                    cache_entry(geometry_root() / "recent", nanoseconds_ago(std::chrono::hours(1)));
                    cache_entry(geometry_root() / "writing", std::nullopt);
                    // A native geometry cache entry, which the clear after an update removes.
                    const fs::path native_entry =
                        native_cache_root() / "0123456789abcdef0123456789abcdef.ngc";
                    fs::create_directories(native_cache_root());
                    std::ofstream(native_entry, std::ios::binary) << "QVXNGC04";

                    ASSERT_TRUE(run_setup());
                    const bool automated = auto_open.has_value();
                    const bool accepted = flag == Flag::file; // a folder is no acceptance

                    // "main"'s scripts: the forwarder (FULL only in automated runs), then the
                    // benchmark only with IFC_AUTO_OPEN set and QUOVIX_AUTO_SCROLL exactly "1",
                    // then the hand-over of the file to open, for the page being loaded.
                    const auto& scripts = shell().webview("main")->init_scripts;
                    const bool bench = automated && scroll == "1";
                    ASSERT_EQ(scripts.size(), bench ? 3u : 2u);
                    EXPECT_NE(scripts.back().find(
                                  script_text::json_string(auto_open.value_or("from-args.ifc"))),
                              std::string::npos);
                    EXPECT_EQ(scripts[0], automated ? "var FULL = true; /* true */"
                                                    : "var FULL = false; /* false */");
                    if (bench) {
                        EXPECT_EQ(scripts[1], setup::scroll_bench_script());
                    }

                    // The open: IFC_AUTO_OPEN unchanged (even empty), else the command line's.
                    EXPECT_EQ(
                        details_of("launch_paths::open_ifc_in_webview"),
                        std::vector<std::string>{"main " + auto_open.value_or("from-args.ifc")});

                    // The licence gate.
                    const bool main_shown = accepted || automated;
                    EXPECT_EQ(shell().window("main")->visible, main_shown);
                    const auto* licence = shell().window("eula");
                    ASSERT_EQ(licence != nullptr, !main_shown);
                    if (licence) {
                        EXPECT_TRUE(licence->visible);
                        EXPECT_TRUE(licence->focused);
                        EXPECT_EQ(licence->title, "Quovix Desktop — Licence");
                        EXPECT_EQ(licence->size, (shell::Size{720, 640}));
                        EXPECT_EQ(licence->min_size, (shell::Size{560, 480}));
                        EXPECT_TRUE(licence->resizable);
                        EXPECT_TRUE(licence->centred);
                        EXPECT_EQ(shell().webview("eula")->url, "eula://localhost/");
                    }

                    // The services in their order.
                    std::vector<std::string> expected;
                    if (after_update) expected.push_back("native_scan_cache::clear_current");
                    expected.push_back("launch_paths::open_ifc_in_webview");
                    EXPECT_EQ(seams::call_names(), expected);
                    // The start's report, sent only once the licence is accepted, carrying
                    // this version.
                    const auto sent = reports_.sent();
                    ASSERT_EQ(sent.size(), accepted ? 1u : 0u);
                    if (accepted) {
                        EXPECT_EQ(sent[0].path, "/api/Events");
                        EXPECT_EQ(sent[0].entry("name"), "app_started");
                        EXPECT_EQ(sent[0].entry("properties"), nlohmann::json::object());
                        EXPECT_EQ(sent[0].entry("pluginVersion"), "0.1.0");
                    }
                    // The geometry cache: its root stored, and after an update every entry
                    // cleared, the one still being written too.
                    EXPECT_EQ(geometry_stream::disk_cache_root_at_start(), geometry_root());
                    EXPECT_EQ(fs::exists(geometry_root() / "recent"), !after_update);
                    EXPECT_EQ(fs::exists(geometry_root() / "writing"), !after_update);
                    EXPECT_EQ(fs::exists(native_entry), !after_update);

                    const std::string log = log_text();
                    EXPECT_EQ(occurrences(log, "[info][app_lib] Quovix Desktop 0.1.0 started"), 1u)
                        << log;
                    EXPECT_EQ(occurrences(log, "geometry caches cleared after update"),
                              after_update ? 1u : 0u);
                }
}

TEST_F(Setup, NoPathAnywhereOpensNothing) {
    inputs_.environment.args = {"quovix-desktop", "--verbose"};
    ASSERT_TRUE(run_setup());
    EXPECT_EQ(seams::count("launch_paths::open_ifc_in_webview"), 0u);
}

TEST_F(Setup, WithoutMainTheWebViewerStepsAreSkipped) {
    set_flag(Flag::file);
    inputs_.environment.auto_open = "/m.ifc";
    ASSERT_TRUE(setup::run(shell().app(), inputs_));
    EXPECT_EQ(seams::count("launch_paths::open_ifc_in_webview"), 0u);
    EXPECT_TRUE(shell().app().window_labels().empty());
}

TEST_F(Setup, AFailedLogRegistrationFailsTheStartBeforeAnythingElse) {
    // The log folder's place is taken by a file, so the folder cannot be made.
    std::ofstream{root_ / "not-a-folder"};
    inputs_.paths.log_dir = root_ / "not-a-folder" / "logs";
    auto status = run_setup();
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("not-a-folder"), std::string::npos) << status.error();
    // Only the geometry cache's root was stored before the log failed: nothing else ran.
    EXPECT_EQ(geometry_stream::disk_cache_root_at_start(), geometry_root());
    EXPECT_TRUE(seams::call_names().empty());
    EXPECT_EQ(shell().window("eula"), nullptr);
    EXPECT_FALSE(shell().window("main")->visible);

    // Through start-up the error stops the program with a failed exit code.
    startup::Options options;
    options.setup_paths = inputs_.paths;
    shell::TestShell other;
    startup::Startup start(
        other.app(), {std::string(startup::APPLICATION_ID), startup::main_window_config(), nullptr},
        options);
    start.assemble();
    ::testing::internal::CaptureStderr();
    other.ready();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(other.quit_requested());
    EXPECT_EQ(start.exit_code(), 1);
    EXPECT_NE(err.find("not-a-folder"), std::string::npos) << err;
}

TEST_F(Setup, StartUpPrunesTheGeometryCacheOnItsOwnThread) {
    set_flag(Flag::file);
    cache_entry(geometry_root() / "forty-days", nanoseconds_ago(std::chrono::hours(40 * 24)));
    cache_entry(geometry_root() / "one-day", nanoseconds_ago(std::chrono::hours(24)));
    ASSERT_TRUE(run_setup());
    // The prune thread is not waited on by the setup step; give it time to finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(geometry_root() / "forty-days") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(geometry_root() / "forty-days"));
    EXPECT_TRUE(fs::exists(geometry_root() / "one-day"));
}

// A settings file that cannot be read is not reset behind the user's back: the start keeps it
// aside, says so in the log and posts the notice before anything reads the settings.
TEST_F(Setup, UnreadableSettingsAreKeptAsideLoggedAndNoticed) {
    set_flag(Flag::file);
    const auto state = panel_state::manage(shell().app());
    const fs::path settings = *inputs_.paths.config_dir / "native-renderer.json";
    const std::string broken = "{\"mode\":\"native\",\"lighting\":";
    std::ofstream(settings) << broken;
    ASSERT_TRUE(run_setup());
    const fs::path kept = settings.string() + ".corrupt";
    EXPECT_EQ(read_file(kept), broken);
    EXPECT_NE(read_file(settings), broken);
    EXPECT_NE(log_text().find("settings file " + settings.string() + " cannot be read"),
              std::string::npos)
        << log_text();
    const auto notice =
        state->with_hub([](panel_state::StateHub& hub) { return hub.value_ptr("notice"); });
    ASSERT_TRUE(notice && notice->is_object());
    EXPECT_EQ(notice->value("text", ""), std::string(renderer_settings::SETTINGS_RESET_NOTICE) +
                                             " The old file is kept as " + kept.string());
    panel_state::unmanage(shell().app());
}

TEST_F(Setup, AnAutomationServerThatFailsDoesNotStopTheStart) {
    set_flag(Flag::file);
    // A file where the data folder should be: the control file cannot be written (or, when an
    // earlier test started the server, the start is refused as a second one).
    const fs::path blocker = fs::path(std::getenv("XDG_DATA_HOME")) / "blocked";
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "not a folder";
    env_test::ScopedEnv data("XDG_DATA_HOME", blocker.string());
    ASSERT_TRUE(run_setup());
    EXPECT_TRUE(shell().window("main")->visible);
    EXPECT_NE(log_text().find("automation server not started: "), std::string::npos);
}

// The viewer's start runs two threads that read the environment: the renderer thread, and the
// cache clean-up, whose last step is the point-cloud cache's seam. A test that starts the viewer
// waits for both before its variables go back.
void expect_viewer_start_ended() {
    EXPECT_TRUE(native_renderer::thread::stop_and_wait(std::chrono::seconds(10)));
    const auto cleaned = [] {
        return seams::count("native_scan_cache::cleanup_abandoned_current") != 0;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cleaned() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(cleaned()) << "the cache clean-up has not ended";
}

TEST_F(Setup, NativeModeOpensTheViewerWhoseFailedRendererHandsOverToTheWebViewer) {
    // The licence accepted: the viewer starts at once (and asks for it no more).
    set_flag(Flag::file);
    env_test::ScopedEnv native("QUOVIX_NATIVE_RENDERER", "1");
    env_test::ScopedEnv app_layout("QUOVIX_NATIVE_LAYOUT", "app");
    // Before these variables and the fixture's go back.
    const env_test::AtScopeEnd ended([] { expect_viewer_start_ended(); });
    namespace startup = native_renderer::startup;
    startup::testing::reset();
    shell().install_main_poster();
    startup::testing::set_renderer_factory([](const shell::Window&, const auto&) {
        return std::expected<std::unique_ptr<native_renderer::RendererOps>, std::string>(
            std::unexpected(std::string("no GPU here")));
    });
    ASSERT_TRUE(run_setup());
    EXPECT_NE(shell().window("native-renderer"), nullptr);
    // The viewer's start joined the load pipeline before anything could be opened.
    EXPECT_TRUE(native_files::load_port::pipeline_installed());
    ASSERT_TRUE(shell().run_until([&] { return shell().window("native-renderer") == nullptr; }));
    EXPECT_TRUE(native_renderer::WEBVIEW_FALLBACK_ACTIVE.load());
    const auto* main = shell().window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    // The file the launch named is not dropped: the web viewer opens it.
    const std::string open_launched = startup::fallback_open_script({"from-args.ifc"});
    EXPECT_EQ(shell().webview("main")->scripts,
              (std::vector<std::string>{std::string(startup::FALLBACK_EVENT_SCRIPT),
                                        open_launched}));
    EXPECT_EQ(shell().webview("main")->init_scripts, std::vector<std::string>{open_launched});
    ASSERT_EQ(shell().messages().size(), 1u);
    EXPECT_NE(shell().messages()[0].text.find("no GPU here"), std::string::npos);
    EXPECT_EQ(shell().window("eula"), nullptr);
    EXPECT_EQ(seams::count("launch_paths::open_ifc_in_webview"), 0u);
    startup::testing::reset();
    EXPECT_FALSE(native_files::load_port::pipeline_installed());
}

TEST_F(Setup, LogKeepsInfoAndAboveAndRotatesAtFiveMebibytes) {
    ASSERT_TRUE(logging::install(inputs_.paths.log_dir));
    logging::log(logging::Level::debug, "app_lib", "debug line");
    logging::log(logging::Level::trace, "app_lib", "trace line");
    logging::warn("main", "a page warning");
    std::string text = log_text();
    EXPECT_EQ(text.find("debug line"), std::string::npos);
    EXPECT_EQ(text.find("trace line"), std::string::npos);
    // Local date and time to the millisecond, the level, the target.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\.\d{3}\]\[warning\]\[main\] )"
                         R"(a page warning\n$)")))
        << text;

    const std::string line(4000, 'x');
    for (int i = 0; i < 6000; ++i) logging::info("app_lib", line); // about 24 MB
    logging::flush();
    const fs::path base = inputs_.paths.log_dir / logging::FILE_NAME;
    for (const char* rotated : {".1", ".2", ".3"}) {
        fs::path p = inputs_.paths.log_dir / ("quovix-desktop" + std::string(rotated) + ".log");
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_LE(fs::file_size(p), logging::MAX_FILE_BYTES);
    }
    EXPECT_FALSE(fs::exists(inputs_.paths.log_dir / "quovix-desktop.4.log"));
    EXPECT_LE(fs::file_size(base), logging::MAX_FILE_BYTES);
}

// Second launches: what comes forward, and what is opened.
TEST_F(Setup, SecondLaunchWhileTheLicenceIsOpenOnlyFocusesIt) {
    ASSERT_TRUE(run_setup()); // no flag: the licence window opens
    seams::reset();
    setup::second_launch(shell().app(), {"quovix-desktop", "/models/other.ifc"});
    EXPECT_TRUE(shell().window("eula")->focused);
    EXPECT_FALSE(shell().window("main")->visible);
    EXPECT_TRUE(seams::calls().empty()); // no filter asked, nothing opened
}

TEST_F(Setup, SecondLaunchTable) {
    struct Case {
        const char* name;
        bool accepted;
        std::vector<std::string> windows; // created hidden before the launch
        bool top_strip;                   // the native layout's top strip exists
        std::vector<std::string> args;
        const char* cwd;                   // the launch's working directory
        const char* raised;                // nullptr: none
        std::vector<seams::Call> opens;    // the web viewer's hand-overs
        std::vector<std::string> top_open; // the paths the top strip is handed
        // The files the launch's start-up put in the path registry (those that open); by
        // default the ones handed to the top strip.
        std::vector<std::string> registered = {};
    };
    const Case cases[] = {
        // Every file argument that opens goes to the open: the top strip opens a setup among
        // them alone. One the registry does not hold is told in a notice instead.
        {"native layout",
         true,
         {"main", "native-renderer"},
         true,
         {"quovix-desktop", "notes.txt", "site.quovixfed.json", "/m/b.ifc"},
         "/work/models",
         "native-renderer",
         {},
         {"/work/models/site.quovixfed.json", "/m/b.ifc"}},
        {"native layout, no top strip yet",
         true,
         {"main", "native-renderer"},
         false,
         {"quovix-desktop", "site.quovixfed.json"},
         "/work",
         "native-renderer",
         {},
         {}},
        {"native layout, nothing it opens",
         true,
         {"main", "native-renderer"},
         true,
         {"quovix-desktop", "--new", "notes.txt"},
         "/work",
         "native-renderer",
         {},
         {}},
        {"native layout, a folder and a file above the launch's folder",
         true,
         {"main", "native-renderer"},
         true,
         {"quovix-desktop", "/m/plans", "../gone.ifc"},
         "/work/site",
         "native-renderer",
         {},
         {"/work/gone.ifc"}},
        {"native layout, no file",
         true,
         {"main", "native-renderer"},
         true,
         {"quovix-desktop", "--new"},
         "/work",
         "native-renderer",
         {},
         {}},
        {"web viewer",
         true,
         {"main"},
         false,
         {"quovix-desktop", "--new", "site.quovixfed.json", "/m/house.ifc", "/m/b.ifc"},
         "/work",
         "main",
         {{"launch_paths::open_ifc_in_webview", "main /m/house.ifc"}},
         {}},
        {"web viewer, a relative path",
         true,
         {"main"},
         false,
         {"quovix-desktop", "house.ifc"},
         "/work/site",
         "main",
         {{"launch_paths::open_ifc_in_webview", "main /work/site/house.ifc"}},
         {}},
        {"web viewer, no path", true, {"main"}, false, {"quovix-desktop"}, "/", "main", {}, {}},
        {"no window", true, {}, false, {"quovix-desktop", "/m/house.ifc"}, "/", nullptr, {}, {}},
        {"not accepted, no licence window",
         false,
         {"main"},
         false,
         {"quovix-desktop", "/m/a.ifc"},
         "/",
         nullptr,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::TestShell shell;
        eula::testing::reset_flag_store();
        if (c.accepted) set_flag(Flag::file);
        eula::init_flag_store(inputs_.paths.config_dir);
        for (const auto& label : c.windows) {
            ASSERT_TRUE(shell.app().create_window({label, label, {800, 600}, "", true}));
            (void)shell.app().window(label)->hide();
        }
        if (c.top_strip) {
            ASSERT_TRUE(shell.app().create_child_webview("native-renderer", "native-app-top",
                                                         {0, 0, 800, 40}, "quovix://localhost/"));
        }
        seams::reset();
        PathRegistry::global().clear();
        for (const auto& path : c.registered.empty() ? c.top_open : c.registered)
            PathRegistry::global().record(path, PathSource::start);
        setup::second_launch(shell.app(), c.args, c.cwd);
        for (const auto& label : c.windows) {
            const bool raised = c.raised && label == c.raised;
            EXPECT_EQ(shell.window(label)->visible, raised) << label;
            EXPECT_EQ(shell.window(label)->focused, raised) << label;
        }
        std::vector<seams::Call> opens;
        for (const auto& call : seams::calls())
            if (call.name.starts_with("launch_paths::open")) opens.push_back(call);
        EXPECT_EQ(opens, c.opens);
        if (c.top_strip) {
            std::vector<std::string> expected;
            if (!c.top_open.empty())
                expected.push_back(open_hook::native_open_paths_script(c.top_open));
            EXPECT_EQ(shell.webview("native-app-top")->scripts, expected);
        }
        fs::remove_all(root_ / "config");
    }
}

// A later launch in the native viewer while work is unsaved asks before it replaces anything;
// with nothing unsaved it replaces at once, as before.
TEST_F(Setup, SecondLaunchAsksBeforeReplacingUnsavedWork) {
    const std::vector<std::string> files{"/m/b.ifc"};
    const std::string replace = open_hook::native_open_paths_script(files);
    const std::string add = open_hook::native_drop_paths_script(files, true);
    struct Case {
        const char* name;
        const char* markup;     // the hub's "markup"; nullptr: none
        bool moved;             // a model placed away from where it opened
        const char* responder;  // the button pressed: "Replace", "Add" or nullptr (closed)
        std::vector<std::string> args;
        bool asked;
        std::vector<std::string> top_scripts;
        const char* locale = "en"; // the hub's interface language
    };
    const Case cases[] = {
        {"clean: replaced at once", nullptr, false, "Add", {"quovix-desktop", "/m/b.ifc"}, false,
         {replace}},
        {"markup shown but no shapes: replaced",
         R"({"enabled":true,"items":[]})", false, "Add", {"quovix-desktop", "/m/b.ifc"}, false,
         {replace}},
        {"a markup shape, Replace chosen", R"({"items":[{"id":"s1"}]})", false, "Replace",
         {"quovix-desktop", "/m/b.ifc"}, true, {replace}},
        {"a markup shape, Add chosen", R"({"items":[{"id":"s1"}]})", false, "Add",
         {"quovix-desktop", "/m/b.ifc"}, true, {add}},
        {"a moved model, the question closed", nullptr, true, nullptr,
         {"quovix-desktop", "/m/b.ifc"}, true, {add}},
        {"unsaved, but no file named: nothing asked", R"({"items":[{"id":"s1"}]})", true, "Add",
         {"quovix-desktop", "--new"}, false, {}},
        {"unsaved, but the one file named does not open: nothing asked or replaced",
         R"({"items":[{"id":"s1"}]})", true, "Replace", {"quovix-desktop", "/m/gone.ifc"}, false,
         {}},
        {"asked in the interface language", R"({"items":[{"id":"s1"}]})", false, "Ersetzen",
         {"quovix-desktop", "/m/b.ifc"}, true, {replace}, "de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::TestShell shell;
        eula::testing::reset_flag_store();
        set_flag(Flag::file);
        eula::init_flag_store(inputs_.paths.config_dir);
        for (const char* label : {"main", "native-renderer"}) {
            ASSERT_TRUE(shell.app().create_window({label, label, {800, 600}, "", true}));
            (void)shell.app().window(label)->hide();
        }
        ASSERT_TRUE(shell.app().create_child_webview("native-renderer", "native-app-top",
                                                     {0, 0, 800, 40}, "quovix://localhost/"));
        auto state = panel_state::manage(shell.app());
        state->with_hub([&](panel_state::StateHub& hub) {
            if (c.markup) (void)hub.set("markup", panel_state::Json::parse(c.markup), "main");
            (void)hub.set("locale", c.locale, "main");
            if (c.moved)
                hub.edit_log().commit(panel_state::Json::parse(R"({"transforms":{"m1":{"x":3}}})"));
        });
        std::string pressed = c.responder ? c.responder : "";
        PathRegistry::global().clear();
        PathRegistry::global().record("/m/b.ifc", PathSource::start); // as the launch records it
        shell.set_question_responder([&](const shell::QuestionDialog& q) {
            if (pressed.empty()) return false;
            EXPECT_EQ(pressed == q.accept_label || pressed == q.cancel_label, true) << pressed;
            return pressed == q.accept_label;
        });
        setup::second_launch(shell.app(), c.args, "/work");
        (void)shell.drain();
        ASSERT_EQ(shell.questions().size(), c.asked ? 1u : 0u);
        if (c.asked) {
            const auto& q = shell.questions().front();
            const auto wording = setup::replace_question(c.locale);
            EXPECT_EQ(q.title, wording.title);
            EXPECT_EQ(q.accept_label, wording.accept_label);
            EXPECT_EQ(q.cancel_label, wording.cancel_label);
            EXPECT_EQ(q.parent, "native-renderer");
        }
        EXPECT_EQ(shell.webview("native-app-top")->scripts, c.top_scripts);
        EXPECT_TRUE(shell.window("native-renderer")->focused);
        panel_state::unmanage(shell.app());
        fs::remove_all(root_ / "config");
    }
}

// The question is the native viewer's own dialog, so it follows the interface language as the
// program's other dialogs do: each language has all four texts of its own, the rest English.
TEST(ReplaceQuestion, EveryLanguageHasItsWording) {
    const auto english = setup::replace_question("en");
    EXPECT_EQ(english.title, "Replace the open models?");
    EXPECT_EQ(english.accept_label, "Replace");
    EXPECT_EQ(english.cancel_label, "Add");
    EXPECT_TRUE(english.text.find("not saved") != std::string::npos) << english.text;
    struct Case {
        const char* locale;
        const char* title;
        const char* replace;
        const char* add;
    };
    const Case cases[] = {
        {"de", "Die geöffneten Modelle ersetzen?", "Ersetzen", "Hinzufügen"},
        {"es", "¿Reemplazar los modelos abiertos?", "Reemplazar", "Añadir"},
        {"fr", "Remplacer les modèles ouverts ?", "Remplacer", "Ajouter"},
        {"pt", "Substituir os modelos abertos?", "Substituir", "Adicionar"},
        {"ru", "Заменить открытые модели?", "Заменить", "Добавить"},
        {"zh", "替换已打开的模型？", "替换", "添加"},
    };
    std::vector<std::string> texts{english.text};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const auto q = setup::replace_question(c.locale);
        EXPECT_EQ(q.title, c.title);
        EXPECT_EQ(q.accept_label, c.replace);
        EXPECT_EQ(q.cancel_label, c.add);
        EXPECT_EQ(q.parent, "native-renderer");
        EXPECT_FALSE(q.text.empty());
        EXPECT_EQ(std::ranges::find(texts, q.text), texts.end()) << "a text of its own";
        texts.push_back(q.text);
    }
    // Only the exact codes are translated.
    for (const char* other : {"", "DE", "de-AT", "it"})
        EXPECT_EQ(setup::replace_question(other).title, english.title) << other;
}

// The licence flag and its window.
TEST_F(Setup, FlagStoreKeepsItsFirstFolderAndCountsOnlyARegularFile) {
    EXPECT_FALSE(eula::accepted());
    auto unset = eula::write_flag_file();
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(unset.error().message, "config dir not resolved — init_flag_store was never called");

    eula::init_flag_store(std::nullopt); // unresolvable: stays unset
    EXPECT_EQ(eula::config_dir(), std::nullopt);
    eula::init_flag_store(inputs_.paths.config_dir);
    eula::init_flag_store(root_ / "elsewhere");
    EXPECT_EQ(eula::config_dir(), inputs_.paths.config_dir);

    const fs::path flag = *inputs_.paths.config_dir / "eula-accepted";
    set_flag(Flag::directory);
    EXPECT_FALSE(eula::accepted());
    EXPECT_FALSE(eula::write_flag_file()); // a folder in the way is an error, not acceptance
    fs::remove_all(flag);

    // Missing ancestors are created; an existing longer file is replaced whole.
    fs::remove_all(root_ / "config");
    ASSERT_TRUE(eula::write_flag_file());
    EXPECT_EQ(read_file(flag), "1");
    std::ofstream(flag) << "accepted long ago";
    ASSERT_TRUE(eula::write_flag_file());
    EXPECT_EQ(read_file(flag), "1");
    EXPECT_TRUE(eula::accepted());
    EXPECT_FALSE(fs::exists(flag.string() + ".tmp"));
}

TEST_F(Setup, ConfigFolderFollowsTheUsersFolders) {
    // Read only: the variables are restored before anything else looks at them.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(eula::resolve_config_dir("org.quovix.Desktop"), fs::path("/cfg/org.quovix.Desktop"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: $HOME/.config
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(eula::resolve_config_dir("x"), fs::path(home) / ".config" / "x");
    }
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Setup, TheEnvironmentNamesAnAutomatedRunOnlyInValidText) {
    struct Case {
        const char* value; // nullptr: unset
        std::optional<std::string> auto_open;
    };
    const Case cases[] = {{nullptr, std::nullopt},
                          {"", ""},
                          {"/m/house.ifc", "/m/house.ifc"},
                          {"/m/\xff\xfe.ifc", std::nullopt}}; // not UTF-8: an ordinary run
    const char* before = std::getenv("IFC_AUTO_OPEN");
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            ::setenv("IFC_AUTO_OPEN", c.value, 1);
        else
            ::unsetenv("IFC_AUTO_OPEN");
        auto env = setup::Environment::from_process({"quovix-desktop"});
        EXPECT_EQ(env.auto_open, c.auto_open);
        EXPECT_EQ(env.args, std::vector<std::string>{"quovix-desktop"});
    }
    if (saved)
        ::setenv("IFC_AUTO_OPEN", saved->c_str(), 1);
    else
        ::unsetenv("IFC_AUTO_OPEN");
}

class EulaCommands : public Setup {
protected:
    void SetUp() override {
        Setup::SetUp();
        shell().install_main_poster();
        startup::Options options;
        options.setup_paths = inputs_.paths;
        start_ = std::make_unique<startup::Startup>(
            shell().app(),
            startup::Context{std::string(startup::APPLICATION_ID), startup::main_window_config(),
                             nullptr},
            options);
        start_->assemble();
    }
    void TearDown() override {
        start_.reset();
        Setup::TearDown();
    }
    std::unique_ptr<startup::Startup> start_;
};

TEST_F(EulaCommands, AcceptStoresTheFlagShowsMainAndClosesTheLicence) {
    shell().ready();
    ASSERT_NE(shell().window("eula"), nullptr);
    ASSERT_FALSE(shell().window("main")->visible);
    seams::reset();

    auto call =
        shell().invoke("eula", "eula_accept", R"({"associate":false,"associateScans":true})");
    shell().drain();
    ASSERT_TRUE(call->answered);
    EXPECT_EQ(call->reply.kind, ipc::Reply::Kind::json);
    EXPECT_EQ(call->reply.text, "null");
    EXPECT_EQ(read_file(*inputs_.paths.config_dir / "eula-accepted"), "1");
    EXPECT_TRUE(shell().window("main")->visible);
    EXPECT_TRUE(shell().window("main")->focused);
    EXPECT_EQ(shell().window("eula"), nullptr);
    EXPECT_FALSE(shell().quit_requested()); // its window closing is no decline
    // Both reports, each passing the licence test now that the flag is stored.
    const auto sent = reports_.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, "/api/Products/plugin-downloaded");
    EXPECT_EQ(sent[0].body, nlohmann::json({{"pluginName", "Quovix"}}));
    EXPECT_EQ(sent[1].path, "/api/Events");
    EXPECT_EQ(sent[1].entry("name"), "app_started");
    EXPECT_EQ(sent[1].entry("properties"), nlohmann::json({{"first_run", "true"}}));

    // Accepting again rewrites the flag and reports again; no licence window is left to close.
    std::ofstream(*inputs_.paths.config_dir / "eula-accepted") << "x";
    seams::reset();
    reports_.clear();
    eula::eula_accept(shell().app());
    shell().drain();
    EXPECT_EQ(read_file(*inputs_.paths.config_dir / "eula-accepted"), "1");
    EXPECT_EQ(reports_.paths(), (std::vector<std::string>{"/api/Products/plugin-downloaded", "/api/Events"}));

    // The next start goes straight to "main".
    shell::TestShell next;
    eula::testing::reset_flag_store();
    startup::Options options;
    options.setup_paths = inputs_.paths;
    startup::Startup again(
        next.app(), {std::string(startup::APPLICATION_ID), startup::main_window_config(), nullptr},
        options);
    again.assemble();
    next.ready();
    EXPECT_TRUE(next.window("main")->visible);
    EXPECT_EQ(next.window("eula"), nullptr);
}

// A native start asks for the licence as the web viewer's does: nothing of the viewer runs
// before the answer, and the acceptance starts it in place of showing "main".
TEST_F(EulaCommands, ANativeStartAsksFirstAndItsAcceptanceStartsTheViewer) {
    env_test::ScopedEnv native("QUOVIX_NATIVE_RENDERER", "1");
    const env_test::AtScopeEnd ended([] {
        expect_viewer_start_ended();
        native_renderer::startup::testing::reset();
    });
    namespace startup = native_renderer::startup;
    startup::testing::reset();
    startup::testing::set_renderer_factory([](const shell::Window&, const auto&) {
        return std::expected<std::unique_ptr<native_renderer::RendererOps>, std::string>(
            std::make_unique<native_renderer::test::RecordingRenderer>());
    });
    shell().ready();
    const auto* licence = shell().window("eula");
    ASSERT_NE(licence, nullptr);
    EXPECT_TRUE(licence->visible);
    EXPECT_TRUE(licence->focused);
    EXPECT_EQ(shell().window("native-renderer"), nullptr);
    EXPECT_FALSE(native_files::load_port::pipeline_installed());
    EXPECT_FALSE(shell().window("main")->visible);

    seams::reset();
    reports_.clear();
    auto call = shell().invoke("eula", "eula_accept", R"({"associate":false})");
    ASSERT_TRUE(shell().run_until([&] { return shell().window("native-renderer") != nullptr; }));
    shell().drain();
    ASSERT_TRUE(call->answered);
    EXPECT_EQ(call->reply.text, "null");
    EXPECT_EQ(read_file(*inputs_.paths.config_dir / "eula-accepted"), "1");
    EXPECT_TRUE(shell().window("native-renderer")->visible);
    EXPECT_TRUE(native_files::load_port::pipeline_installed());
    EXPECT_FALSE(shell().window("main")->visible) << "the web viewer stays hidden";
    EXPECT_EQ(shell().window("eula"), nullptr);
    EXPECT_FALSE(shell().quit_requested());
    EXPECT_EQ(reports_.paths(), (std::vector<std::string>{"/api/Products/plugin-downloaded", "/api/Events"}));
}

TEST_F(EulaCommands, AcceptWithoutAConfigFolderStillShowsMainButStoresAndSendsNothing) {
    eula::testing::reset_flag_store();
    ASSERT_TRUE(shell().app().create_window(startup::main_window_config()));
    ASSERT_TRUE(eula::open_eula_window(shell().app()));
    seams::reset();
    auto call = shell().invoke("eula", "eula_accept", R"({"associate":true})");
    shell().drain();
    ASSERT_TRUE(call->answered);
    EXPECT_EQ(call->reply.text, "null");
    EXPECT_TRUE(shell().window("main")->visible);
    EXPECT_EQ(shell().window("eula"), nullptr);
    EXPECT_TRUE(reports_.sent().empty()); // no flag to test: nothing leaves
    EXPECT_FALSE(fs::exists(root_ / "config"));
    EXPECT_FALSE(shell().quit_requested()); // accepted for this run, though nothing is stored
}

TEST_F(EulaCommands, AcceptWithoutABooleanAssociateIsRefusedAndDoesNothing) {
    shell().ready();
    for (const char* args : {"{}", R"({"associate":"yes"})"}) {
        SCOPED_TRACE(args);
        auto call = shell().invoke("eula", "eula_accept", args);
        shell().drain();
        ASSERT_TRUE(call->answered);
        EXPECT_EQ(call->reply.kind, ipc::Reply::Kind::error);
        EXPECT_NE(call->reply.text.find("associate"), std::string::npos) << call->reply.text;
        EXPECT_FALSE(fs::exists(*inputs_.paths.config_dir / "eula-accepted"));
        EXPECT_NE(shell().window("eula"), nullptr);
        EXPECT_FALSE(shell().window("main")->visible);
    }
}

TEST_F(EulaCommands, DeclineEndsTheProgramWithoutAFlag) {
    shell().ready();
    auto call = shell().invoke("eula", "eula_decline");
    shell().drain();
    ASSERT_TRUE(call->answered);
    EXPECT_EQ(call->reply.text, "null");
    EXPECT_TRUE(shell().quit_requested());
    EXPECT_EQ(start_->exit_code(), 0);
    EXPECT_FALSE(fs::exists(*inputs_.paths.config_dir / "eula-accepted"));
}

TEST_F(EulaCommands, ClosingTheLicenceWindowWithoutAnAnswerEndsTheProgram) {
    shell().ready();
    ASSERT_TRUE(shell().app().window("eula")->close());
    EXPECT_TRUE(shell().quit_requested());
    EXPECT_EQ(start_->exit_code(), 0);
    EXPECT_FALSE(fs::exists(*inputs_.paths.config_dir / "eula-accepted"));
}

TEST_F(EulaCommands, OnlyTheLicencePageMayAccept) {
    set_flag(Flag::absent);
    shell().ready();
    auto call = shell().invoke("main", "eula_accept", R"({"associate":true})");
    shell().drain();
    ASSERT_TRUE(call->answered);
    EXPECT_EQ(call->reply.kind, ipc::Reply::Kind::error);
    EXPECT_FALSE(fs::exists(*inputs_.paths.config_dir / "eula-accepted"));
}

TEST_F(EulaCommands, PageConsoleLinesReachTheLogUnderTargetWebview) {
    set_flag(Flag::file); // error lines are reported: the licence is accepted
    shell().ready();
    struct Case {
        const char* level;
        const char* logged_as;
        std::size_t reports;
    };
    const Case cases[] = {{"warn", "warning", 0},
                          {"error", "error", 1},
                          {"diag", "info", 0},
                          {"log", "info", 0},
                          {"debug", "info", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        seams::reset();
        reports_.clear();
        const std::string msg = std::string("line at ") + c.level;
        auto call =
            shell().invoke("main", "js_log",
                           std::string(R"({"level":")") + c.level + R"(","msg":")" + msg + "\"}");
        shell().drain();
        ASSERT_TRUE(call->answered);
        EXPECT_EQ(call->reply.text, "null");
        EXPECT_NE(log_text().find(std::string("[") + c.logged_as + "][webview] " + msg),
                  std::string::npos)
            << log_text();
        const auto reports = reports_.sent();
        ASSERT_EQ(reports.size(), c.reports);
        if (c.reports) {
            EXPECT_EQ(reports[0].path, "/api/Logs");
            EXPECT_EQ(reports[0].entry("severity"), 3);
            EXPECT_EQ(reports[0].entry("message"), msg);
            EXPECT_EQ(reports[0].entry("properties"), nlohmann::json({{"source", "webview"}}));
        }
    }
}

TEST_F(Setup, AFatalErrorIsReportedOnlyOnceTheLicenceIsAccepted) {
    for (Flag flag : {Flag::absent, Flag::file}) {
        SCOPED_TRACE(flag == Flag::file ? "accepted" : "not accepted");
        eula::testing::reset_flag_store();
        set_flag(flag);
        ASSERT_TRUE(run_setup());
        reports_.clear();
        panic::report({4, "boom", "native-fatal"});
        const auto reports = reports_.sent();
        ASSERT_EQ(reports.size(), flag == Flag::file ? 1u : 0u);
        if (flag == Flag::file) {
            EXPECT_EQ(reports[0].path, "/api/Logs");
            EXPECT_EQ(reports[0].entry("severity"), 4);
            EXPECT_EQ(reports[0].entry("message"), "boom");
            EXPECT_EQ(reports[0].entry("properties"), nlohmann::json({{"source", "native-fatal"}}));
        }
        shell().app().window("main")->close();
    }
    panic::set_report_seam({});
}

TEST_F(Setup, TheAutomaticOpensPathMayBeReadLater) {
    // Path-taking commands read only what the user named; IFC_AUTO_OPEN names a file too.
    set_flag(Flag::file);
    const fs::path model = root_ / "auto.ifc";
    std::ofstream{model} << "ISO-10303-21;";
    startup::Options options;
    options.setup_paths = inputs_.paths;
    options.setup_environment.auto_open = model.string();
    char arg0[] = "quovix-desktop";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(startup::run(shell().app(), 1, argv, options), 0);
    EXPECT_TRUE(PathRegistry::global().allows(model));
    EXPECT_EQ(details_of("launch_paths::open_ifc_in_webview"),
              std::vector<std::string>{"main " + model.string()});
}

TEST_F(Setup, AutomatedRunsEchoPageLinesOnStandardOutput) {
    ASSERT_TRUE(logging::install(inputs_.paths.log_dir));
    for (bool automated : {false, true}) {
        SCOPED_TRACE(automated);
        startup::Options options;
        options.setup_paths = inputs_.paths;
        if (automated) options.setup_environment.auto_open = "";
        shell::TestShell other;
        startup::Startup start(
            other.app(),
            {std::string(startup::APPLICATION_ID), startup::main_window_config(), nullptr},
            options);
        start.assemble();
        ASSERT_TRUE(other.app().create_window(startup::main_window_config()));
        ::testing::internal::CaptureStdout();
        auto call = other.invoke("main", "js_log", R"({"level":"diag","msg":"gpu=false"})");
        other.drain();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  automated ? "[webview:diag] gpu=false\n" : "");
        ASSERT_TRUE(call->answered);
    }
}

// Both call records keep the latest calls only: in the running program the stand-ins are called
// on every state write and every reported error, and nothing reads the record there.
TEST(SeamRecords, KeepTheLatestCallsOnly) {
    constexpr int calls = 1500;
    seams::reset();
    panel_state::seams::clear_calls();
    for (int i = 0; i < calls; ++i) {
        seams::record("telemetry::track_event", std::to_string(i));
        panel_state::seams::gizmo_set_locale(std::to_string(i));
    }
    auto lib_calls = seams::calls();
    auto hub_calls = panel_state::seams::calls();
    for (const auto& [first, last, size] :
         {std::tuple{lib_calls.front().detail, lib_calls.back().detail, lib_calls.size()},
          std::tuple{hub_calls.front().detail, hub_calls.back().detail, hub_calls.size()}}) {
        EXPECT_EQ(size, 1024u);
        EXPECT_EQ(first, std::to_string(calls - 1024));
        EXPECT_EQ(last, std::to_string(calls - 1));
    }
    seams::reset();
    panel_state::seams::clear_calls();
}

} // namespace
} // namespace quovix
