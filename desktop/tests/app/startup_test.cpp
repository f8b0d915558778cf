// Start-up over the shell's test double: what run() registers, window "main" on ready, the
// second-launch callback, the screenshot mode and the context thread.
#include "app/eula/eula.hpp"
#include "app/native_startup/startup.hpp"
#include "app/startup/startup.hpp"
#include "base/logging/logging.hpp"
#include "base/runtime/runtime.hpp"
#include "bridge/ipc/command_table.hpp"
#include "bridge/ipc/stand_ins.hpp"
#include "bridge/open_hook/open_hook.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/open_queue.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/backend.hpp"
#include "system/shell/stop_signals.hpp"
#include "system/shell/test_shell.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <thread>
#include <unistd.h>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const ipc::Bytes& b) {
    return {b.begin(), b.end()};
}

std::string header(const shell::SchemeResponse& r, std::string_view name) {
    for (const auto& h : r.headers)
        if (h.name == name) return h.value;
    return {};
}

fs::path temp_path(std::string_view stem) {
    static std::atomic<int> serial{0};
    return fs::temp_directory_path() /
           (std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
}

// The fixed pages stand in for the front end: a small real archive. The licence counts as
// accepted (its flag in a folder of the test's own), and the log goes there too.
startup::Options test_options() {
    startup::Options options;
    options.web_assets = &assets::pages;
    static const fs::path root = [] {
        fs::path dir = temp_path("quovix-startup");
        fs::create_directories(dir / "config");
        std::ofstream{dir / "config" / "eula-accepted"} << "1";
        return dir;
    }();
    options.setup_paths = {root / "config", root / "logs"};
    eula::testing::reset_flag_store();
    return options;
}

startup::Context test_context() {
    return {std::string(startup::APPLICATION_ID), startup::main_window_config(), &assets::pages()};
}

TEST(Startup, RunOpensMainHiddenThenShowsIt) {
    shell::TestShell shell;
    char arg0[] = "quovix-desktop";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(startup::run(shell.app(), 1, argv, test_options()), 0);

    const auto* main = shell.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->created_visible);
    EXPECT_TRUE(main->visible); // the licence is accepted: the setup step shows it
    EXPECT_EQ(main->title, "Quovix Desktop");
    EXPECT_EQ(main->size, (shell::Size{1400, 900}));
    ASSERT_NE(shell.webview("main"), nullptr);
    EXPECT_EQ(shell.webview("main")->url, "quovix://localhost/index.html");
    EXPECT_EQ(shell.app().window_labels(), std::vector<std::string>{"main"});
    EXPECT_FALSE(shell.quit_requested());

    const auto& excluded = shell.app().backend().hooks().state_exclusions;
    EXPECT_EQ(excluded, (std::vector<std::string>{
                            "eula", "native-section", "native-clip", "native-walk", "native-sun",
                            "native-points", "native-markup", "native-grids", "native-popup-*"}));
}

TEST(Startup, RunRegistersTheSchemes) {
    shell::TestShell shell;
    startup::Startup s(shell.app(), test_context(), test_options());
    s.assemble();

    struct Case {
        std::string uri;
        int status;
        std::string title; // empty: not a fixed page
    };
    const Case cases[] = {
        {"eula://localhost/x?y", 200, "Quovix Desktop — Licence & Data Notice"},
        {"native-renderer://localhost/panel/right", 200, "Native renderer — right WebView"},
        {"native-renderer://localhost/RIGHT", 200, "Native renderer — left WebView"},
        {"native-renderer://localhost", 200, "Native renderer — left WebView"},
        {"quovix://localhost/eula.html", 200, "Quovix Desktop — Licence & Data Notice"},
        {"quovix://localhost/", 404, ""}, // the stand-in archive has no index.html
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto r = shell.fetch(c.uri);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, c.status);
        if (!c.title.empty()) {
            EXPECT_NE(text_of(r->body).find("<title>" + c.title + "</title>"), std::string::npos);
        }
    }
    // Only the app's own scheme isolates its pages.
    EXPECT_EQ(header(*shell.fetch("quovix://localhost/eula.html"), "Cross-Origin-Embedder-Policy"),
              "require-corp");
    EXPECT_EQ(header(*shell.fetch("eula://localhost/"), "Cross-Origin-Embedder-Policy"), "");
}

// Every row marked built has its body in the dispatcher start-up assembles, not only in the
// module's own tests. Calls that cannot pass argument decoding (a bytes payload where JSON is
// read, JSON where a raw body is) tell a missing body without running one.
TEST(Startup, AssembledDispatcherHasTheBodyOfEveryBuiltRow) {
    shell::TestShell shell;
    shell.install_main_poster(); // asynchronous replies come through the main loop
    startup::Startup s(shell.app(), test_context(), test_options());
    s.assemble();
    shell.ready();
    for (const auto& spec : ipc::command_table()) {
        if (!spec.built || (!spec.reads_payload() && !spec.takes_raw_body())) continue;
        const std::string name(spec.name);
        auto call = spec.takes_raw_body() ? shell.invoke("main", name, "{}")
                                          : shell.invoke_raw("main", name, ipc::Bytes{1});
        ASSERT_TRUE(shell.run_until([&] { return call->answered; })) << name;
        EXPECT_EQ(call->reply.text.find(ipc::not_built_error(spec.name)), std::string::npos)
            << call->reply.text;
    }
}

TEST(Startup, RunInstallsTheCommandDispatcher) {
    shell::TestShell shell;
    startup::Startup s(shell.app(), test_context(), test_options());
    s.assemble();
    shell.ready();

    auto known = shell.invoke("main", "ping");
    shell.run_until([&] { return known->answered; });
    ASSERT_TRUE(known->answered);
    EXPECT_EQ(known->reply.kind, ipc::Reply::Kind::json);
    EXPECT_TRUE(known->reply.text.starts_with("\"pong")) << known->reply.text;

    auto unknown = shell.invoke("main", "Ping");
    shell.drain();
    ASSERT_TRUE(unknown->answered);
    EXPECT_EQ(unknown->reply.kind, ipc::Reply::Kind::error);
    EXPECT_NE(unknown->reply.text.find("Command Ping not found"), std::string::npos);
}

TEST(Startup, SecondLaunchBringsMainForwardAndKeepsItsArguments) {
    shell::TestShell shell;
    startup::Startup s(shell.app(), test_context(), test_options());
    s.assemble();

    // Before "main" exists the launch is only recorded.
    shell.second_launch({"quovix-desktop"}, "/");
    EXPECT_EQ(s.second_launches().size(), 1u);

    shell.ready();
    ASSERT_TRUE(shell.app().window("main")->hide());
    const fs::path cwd = temp_path("quovix-launch");
    fs::create_directories(cwd);
    std::ofstream(cwd / "house.ifc") << "ISO-10303-21;";
    shell.second_launch({"quovix-desktop", "--verbose", "house.ifc"}, cwd.string());

    const auto* main = shell.window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(main->minimised);
    EXPECT_EQ(shell.app().window_labels().size(), 1u); // no second set of windows
    ASSERT_EQ(s.second_launches().size(), 2u);
    EXPECT_EQ(s.second_launches()[1].args,
              (std::vector<std::string>{"quovix-desktop", "--verbose", "house.ifc"}));
    EXPECT_EQ(s.second_launches()[1].working_directory, cwd.string());
    // The named file, relative to the launch's folder, may now be opened; the option is no path.
    EXPECT_TRUE(PathRegistry::global().allows(cwd / "house.ifc"));
    EXPECT_FALSE(PathRegistry::global().allows(cwd / "--verbose"));
    fs::remove_all(cwd);
}

// A page may read what the registry holds, so a launch argument enters it only when it names a
// file that opens. What stays out is not handed to the native layout's top strip (whose open
// would be refused access) but told in an error notice in the open queue's own words, the words
// a first launch gets once the queue has read the file.
TEST(Startup, OnlyALaunchFileThatOpensEntersThePathRegistry) {
    shell::TestShell shell;
    startup::Startup s(shell.app(), test_context(), test_options());
    s.assemble();
    shell.ready(); // the setup step: the licence's flag read, "main" shown
    ASSERT_TRUE(shell.app().create_window({"native-renderer", "native", {800, 600}, "", true}));
    ASSERT_TRUE(shell.app().create_child_webview("native-renderer", "native-app-top",
                                                 {0, 0, 800, 40}, "quovix://localhost/"));
    auto state = panel_state::shared_state(shell.app());
    ASSERT_TRUE(state);
    const auto notice = [&] {
        return state->with_hub([](const panel_state::StateHub& hub) -> std::string {
            const auto value = hub.value_ptr("notice");
            return value && value->is_object() ? value->value("text", "") : "";
        });
    };
    const fs::path cwd = temp_path("quovix-launch-registry");
    fs::create_directories(cwd / "folder.ifc");
    std::ofstream(cwd / "house.ifc") << "ISO-10303-21;";
    std::ofstream(cwd / "notes.txt") << "not a model";
    std::ofstream(cwd / "site.quovixfed.json") << "{}";
    fs::create_symlink(cwd / "house.ifc", cwd / "linked.ifc");
    ASSERT_EQ(::mkfifo((cwd / "pipe.ifc").c_str(), 0600), 0);
    const std::string opened = "Project not opened: No model opened. ";
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> registered; // the rest of the arguments stay out
        std::string notice;                  // empty: none posted
    };
    const Case cases[] = {
        {{"house.ifc"}, {"house.ifc"}, ""},             // an existing model, relative to the launch
        {{"site.quovixfed.json"}, {"site.quovixfed.json"}, ""}, // a setup
        {{(cwd / "linked.ifc").string()}, {(cwd / "linked.ifc").string()}, ""}, // a link to one
        {{"missing.ifc"}, {}, opened + "missing.ifc: read error: No such file or directory"},
        {{"folder.ifc"}, {}, opened + "folder.ifc is a folder, not a model file"},
        {{"pipe.ifc"}, {}, // a FIFO: never read, never registered
         opened + "pipe.ifc: read error: " + (cwd / "pipe.ifc").string() +
             " is not a regular file"},
        {{"notes.txt"}, {}, opened + "notes.txt: " + std::string(native_files::NATIVE_OPEN_REQUIRES)},
        {{"gone.quovixfed.json"}, {},
         "Project not opened: could not read " + (cwd / "gone.quovixfed.json").string() +
             ": No such file or directory"},
        {{"--open=house.ifc", "-x"}, {}, ""}, // options: no file named
        // One that opens and one that does not: the first is handed over, the second told.
        {{"house.ifc", "missing.ifc"}, {"house.ifc"},
         "missing.ifc: read error: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        PathRegistry::global().clear();
        (void)state->with_hub([](panel_state::StateHub& hub) { return hub.set("notice", nullptr, "hub"); });
        const std::size_t scripts_before = shell.webview("native-app-top")->scripts.size();
        std::vector<std::string> args{"quovix-desktop"};
        args.insert(args.end(), c.arguments.begin(), c.arguments.end());
        shell.second_launch(args, cwd.string());
        (void)shell.drain();

        std::vector<std::string> handed;
        for (const std::string& argument : c.arguments) {
            const fs::path path = fs::path(argument).is_absolute() ? fs::path(argument)
                                                                   : cwd / argument;
            const bool registered = std::ranges::find(c.registered, argument) != c.registered.end();
            EXPECT_EQ(PathRegistry::global().allows(path), registered) << argument;
            if (registered) handed.push_back(path.lexically_normal().string());
        }
        const auto& scripts = shell.webview("native-app-top")->scripts;
        std::vector<std::string> sent; // the hand-overs, not the hub's change events
        for (std::size_t i = scripts_before; i < scripts.size(); ++i)
            if (scripts[i].find("__quovixNativeOpenPaths") != std::string::npos)
                sent.push_back(scripts[i]);
        EXPECT_EQ(sent, handed.empty() ? std::vector<std::string>{}
                                       : std::vector{open_hook::native_open_paths_script(handed)});
        EXPECT_EQ(notice(), c.notice);
        // A first launch registers its file and lets the queue say why it does not open: the
        // same words, after the top strip's lead.
        if (c.registered.empty() && !c.notice.empty()) {
            const fs::path path = cwd / c.arguments.front();
            PathRegistry::global().record(path, PathSource::start);
            auto first = native_files::open_paths(shell.app(), {path.string()}, false, {});
            ASSERT_FALSE(first);
            EXPECT_EQ("Project not opened: " + first.error(), c.notice);
        }
    }
    fs::remove_all(cwd);
}

struct ScreenshotRun {
    shell::TestShell shell;
    fs::path png = temp_path("quovix-shot") += ".png";
    std::atomic<int> probes{0};
    std::unique_ptr<startup::Startup> startup;

    ScreenshotRun(int booted_after_probes, std::chrono::milliseconds timeout) {
        auto options = test_options();
        options.screenshot_path = png.string();
        options.poll_interval = 2ms;
        options.settle_delay = 5ms;
        options.boot_timeout = timeout;
        shell.set_eval_responder(
            [this, booted_after_probes](const std::string& label, const std::string& source) {
                EXPECT_EQ(label, "main");
                if (source == startup::page_state_script())
                    return shell::EvalResult(R"({"booted":true,"viewerMode":"webview"})");
                EXPECT_EQ(source, startup::boot_probe_script());
                const int n = ++probes;
                const bool booted = booted_after_probes > 0 && n >= booted_after_probes;
                return shell::EvalResult(booted ? "true" : "false");
            });
        startup = std::make_unique<startup::Startup>(shell.app(), test_context(), options);
        startup->assemble();
        shell.install_main_poster();
        shell.ready();
    }
    ~ScreenshotRun() {
        startup.reset();
        std::error_code ec;
        fs::remove(png, ec);
    }
};

// The report's start-up figures differ from run to run: checked for their shape, then taken out.
std::string without_boot_figures(const std::string& line) {
    static const std::regex figures(R"(,"boot_ms":\d+,"rss_kb":\d+)");
    EXPECT_TRUE(std::regex_search(line, figures)) << line;
    return std::regex_replace(line, figures, "");
}

TEST(Startup, ScreenshotWaitsForTheBootThenQuits) {
    ScreenshotRun run(3, 10s);
    EXPECT_FALSE(fs::exists(run.png));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(run.shell.run_until([&] { return run.shell.quit_requested(); }));
    // One line reports the file and what the page showed.
    EXPECT_EQ(
        without_boot_figures(::testing::internal::GetCapturedStdout()),
        "{\"screenshot\":\"" + run.png.string() +
            R"(","written":true,"window":"main","page":{"booted":true,"viewerMode":"webview"}})"
            "\n");
    EXPECT_TRUE(fs::exists(run.png));
    EXPECT_GE(run.probes.load(), 3);
    EXPECT_EQ(run.startup->exit_code(), 0);
    // Probing stopped once the page had booted.
    const int probes = run.probes.load();
    run.shell.run_until([] { return false; }, 30ms);
    EXPECT_EQ(run.probes.load(), probes);
}

TEST(Startup, ScreenshotOfAPageThatNeverBootsStillWritesThePngAndFails) {
    ScreenshotRun run(0, 40ms);
    ASSERT_TRUE(run.shell.run_until([&] { return run.shell.quit_requested(); }));
    EXPECT_TRUE(fs::exists(run.png));
    EXPECT_EQ(run.startup->exit_code(), 1);
}

// A run that names a file: the page boots at once, and its stream probe answers from `answers`
// in turn (the last one repeating).
struct StreamShotRun {
    shell::TestShell shell;
    fs::path png = temp_path("quovix-shot") += ".png";
    std::vector<std::string> answers;
    std::size_t probes = 0;
    bool state_after_settled = false;
    std::unique_ptr<startup::Startup> startup;

    StreamShotRun(std::vector<std::string> stream_answers, std::chrono::milliseconds open_timeout)
        : answers(std::move(stream_answers)) {
        auto options = test_options();
        options.screenshot_path = png.string();
        options.poll_interval = 2ms;
        options.settle_delay = 5ms;
        options.boot_timeout = open_timeout;
        options.stream_timeout = 10s;
        options.setup_environment.args = {"quovix-desktop", "/models/house.ifc"};
        shell.set_eval_responder([this](const std::string&, const std::string& source) {
            // The hand-over of the file, then the boot probe.
            if (source.find("__devOpen") != std::string::npos) return shell::EvalResult("null");
            if (source == startup::boot_probe_script()) return shell::EvalResult("true");
            if (source == startup::page_state_script()) {
                state_after_settled =
                    probes > 0 && answers[std::min(probes, answers.size()) - 1] == "2";
                return shell::EvalResult(R"({"streams":[]})");
            }
            EXPECT_EQ(source, startup::stream_probe_script());
            return shell::EvalResult(answers[std::min(probes++, answers.size() - 1)]);
        });
        startup = std::make_unique<startup::Startup>(shell.app(), test_context(), options);
        startup->assemble();
        shell.install_main_poster();
        shell.ready();
    }
    ~StreamShotRun() {
        startup.reset();
        std::error_code ec;
        fs::remove(png, ec);
    }
};

TEST(Startup, ScreenshotOfANamedFileWaitsUntilItsStreamSettles) {
    StreamShotRun run({"0", "1", "1", "1", "2"}, 10s);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(run.shell.run_until([&] { return run.shell.quit_requested(); }));
    const std::string report = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find(R"("page":{"streams":[]})"), std::string::npos) << report;
    EXPECT_GE(run.probes, 5u);
    EXPECT_TRUE(run.state_after_settled);
    EXPECT_TRUE(fs::exists(run.png));
    EXPECT_EQ(run.startup->exit_code(), 0);
}

TEST(Startup, ScreenshotOfANamedFileThePageNeverTakesStillWritesThePngAndFails) {
    StreamShotRun run({"0"}, 60ms);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(run.shell.run_until([&] { return run.shell.quit_requested(); }));
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(run.png));
    EXPECT_EQ(run.startup->exit_code(), 1);
}

TEST(Startup, ScreenshotWhileTheLicenceIsAskedForCapturesTheLicenceWindow) {
    shell::TestShell shell;
    const fs::path png = temp_path("quovix-shot") += ".png";
    const fs::path fresh = temp_path("quovix-fresh"); // no flag: the licence is asked for
    auto options = test_options();
    options.setup_paths = {fresh / "config", fresh / "logs"};
    options.screenshot_path = png.string();
    options.poll_interval = 2ms;
    options.settle_delay = 5ms;
    std::vector<std::string> asked;
    shell.set_eval_responder([&](const std::string& label, const std::string& source) {
        asked.push_back(label);
        if (source == startup::page_state_script())
            return shell::EvalResult(R"({"url":"eula://localhost/"})");
        return shell::EvalResult("true");
    });
    startup::Startup s(shell.app(), test_context(), options);
    s.assemble();
    shell.install_main_poster();
    shell.ready();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(shell.run_until([&] { return shell.quit_requested(); }));
    EXPECT_EQ(without_boot_figures(::testing::internal::GetCapturedStdout()),
              "{\"screenshot\":\"" + png.string() +
                  R"(","written":true,"window":"eula","page":{"url":"eula://localhost/"}})"
                  "\n");
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_FALSE(shell.window("main")->visible);
    EXPECT_FALSE(asked.empty());
    EXPECT_TRUE(std::ranges::all_of(asked, [](const auto& l) { return l == "eula"; }));
    std::error_code ec;
    fs::remove(png, ec);
    fs::remove_all(fresh, ec);
}

// A stop signal takes the main window's way out: one log line naming it and the loop told to
// quit. With the native viewer up, its start marker goes as at the viewer's close: a start asked
// to end is no crash at start. Without the viewer a marker is an earlier run's, left for the
// crash guard to read.
TEST(Startup, AStopSignalEndsTheRunAsTheMainWindowsCloseDoes) {
    std::array<struct sigaction, shell::STOP_SIGNALS.size()> saved{};
    for (std::size_t i = 0; i < saved.size(); ++i)
        ::sigaction(shell::STOP_SIGNALS[i], nullptr, &saved[i]);
    struct Case {
        int signal;
        bool viewer;
    };
    for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, false}, Case{SIGHUP, true}}) {
        const std::string name = shell::stop_signal_name(c.signal);
        shell::TestShell shell;
        char arg0[] = "quovix-desktop";
        char* argv[] = {arg0, nullptr};
        ASSERT_EQ(startup::run(shell.app(), 1, argv, test_options()), 0);
        if (c.viewer) {
            shell::WindowConfig viewer;
            viewer.label = std::string(native_renderer::startup::WINDOW_LABEL);
            viewer.webview = false;
            ASSERT_TRUE(shell.app().create_window(viewer));
        }
        native_renderer::device::write_backend_start({"Vulkan", "adapter", "driver"});
        const auto marker =
            native_renderer::device::backend_file(native_renderer::device::START_FILE);
        ASSERT_TRUE(marker && fs::exists(*marker));
        const auto log_before = fs::file_size(logging::file());

        shell.app().backend().stop_on_signal(c.signal);
        EXPECT_TRUE(shell.quit_requested()) << name;
        EXPECT_EQ(fs::exists(*marker), !c.viewer) << name;
        std::ifstream log(logging::file());
        log.seekg(static_cast<std::streamoff>(log_before));
        const std::string added{std::istreambuf_iterator<char>(log), {}};
        EXPECT_NE(added.find("[app_lib::startup] stopping on " + name + "\n"), std::string::npos)
            << added;
        native_renderer::device::clear_backend_start();
    }
    for (std::size_t i = 0; i < saved.size(); ++i)
        ::sigaction(shell::STOP_SIGNALS[i], &saved[i], nullptr);
}

// Stands for what the exit's teardown destroys under a renderer still at work: its destructor
// leaves a file behind.
struct TeardownWitness {
    fs::path file;
    ~TeardownWitness() { std::ofstream{file} << "destroyed"; }
};

TeardownWitness& teardown_witness(const fs::path& file) {
    static TeardownWitness witness{file};
    return witness;
}

// In the child: a renderer thread that keeps opening its device (its creation never returns,
// and it keeps using a process-wide object), then a run whose end waits for it only briefly.
void run_with_a_busy_renderer(const fs::path& witness_file) {
    native_renderer::thread::Start s;
    s.render_inbox = native_renderer::protocol::open_render_channel();
    s.model_inbox = runtime::channel<native_renderer::ModelCommand>().second;
    s.layout = {.width = 1400, .height = 900};
    static std::atomic<bool> opening{false};
    s.hooks.create_renderer = [witness_file](const native_renderer::layout::Layout&)
        -> std::expected<std::unique_ptr<native_renderer::RendererOps>, std::string> {
        for (;;) {
            (void)teardown_witness(witness_file).file.string().size();
            opening = true;
            std::this_thread::sleep_for(5ms);
        }
    };
    s.hooks.show_start_error = [](const std::string&) {};
    s.hooks.fall_back_to_webview = [](const std::string&) {};
    if (!native_renderer::thread::start(std::move(s))) ::_exit(3);
    while (!opening) std::this_thread::sleep_for(1ms);
    shell::TestShell shell;
    char arg0[] = "quovix-desktop";
    char* argv[] = {arg0, nullptr};
    startup::Options options = test_options();
    options.exit_wait = 100ms;
    std::exit(startup::run(shell.app(), 1, argv, std::move(options)));
}

// A stop that comes while the native viewer still opens its device on a slow driver: the run's
// end waits for its thread a while, then ends the process with the run's status, without the
// exit's teardown destroying what the thread still uses (it crashed on its way out).
TEST(StartupDeathTest, ARendererStillAtWorkAtTheEndIsNotTornDownUnderIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path dir = temp_path("quovix-busy-renderer");
    fs::create_directories(dir);
    const fs::path witness = dir / "teardown";
    EXPECT_EXIT(run_with_a_busy_renderer(witness), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(witness)) << "the exit's teardown ran under the renderer";
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// In the child: a worker of the blocking pool stuck in a read that never returns (a pipe nobody
// writes), then a run whose loop ends at once, as a stop signal ends it. The alarm is the bound:
// a child still there two seconds after the run began is killed by it.
void run_with_a_stuck_worker() {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) ::_exit(3);
    static std::atomic<bool> reading{false};
    runtime::spawn_blocking([fd = pipe_ends[0]] {
        reading = true;
        char byte = 0;
        (void)::read(fd, &byte, 1);
    });
    while (!reading) std::this_thread::sleep_for(1ms);
    shell::TestShell shell;
    char arg0[] = "quovix-desktop";
    char* argv[] = {arg0, nullptr};
    ::alarm(2);
    std::exit(startup::run(shell.app(), 1, argv, test_options()));
}

// A stop while a pool worker is stuck in a read: the exit does not join that worker, so the
// program ends with the run's status rather than hanging with its window frozen.
TEST(StartupDeathTest, AStopEndsTheProgramWhileAPoolWorkerIsStuck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_with_a_stuck_worker(), ::testing::ExitedWithCode(0), "");
}

TEST(Startup, ContextThreadHasTheRequestedStack) {
    std::size_t stack = 0;
    std::thread::id thread;
    auto ran = startup::run_on_thread_with_stack(
        [&] {
            thread = std::this_thread::get_id();
            pthread_attr_t attr;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        },
        startup::CONTEXT_STACK_SIZE);
    ASSERT_TRUE(ran);
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_GE(stack, std::size_t{8 * 1024 * 1024});

    // A stack the system cannot give fails with the fatal message, and the body never runs.
    bool body_ran = false;
    auto refused = startup::run_on_thread_with_stack([&] { body_ran = true; },
                                                     std::numeric_limits<std::size_t>::max() / 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unable to create thread with 8MiB stack");
    EXPECT_FALSE(body_ran);
}

} // namespace
} // namespace quovix
