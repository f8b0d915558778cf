// The viewing mode, the switch to the native viewer and the restart, over the shell's test double:
// what reaches the settings file and the resume file, when the program restarts, and what the
// next start takes and reopens.
#include "app/eula/eula.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/open_hook/open_hook.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "app/seams/record.hpp"
#include "app/native_startup/startup.hpp"
#include "viewer/native_renderer/switches.hpp"
#include "app/renderer_mode/mode.hpp"
#include "state/renderer_settings/store.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quovix {
namespace {

namespace fs = std::filesystem;
namespace rs = renderer_settings;

// The identity call() sends its commands under, so the command tests here speak as the page of the
// "main" window.
const ipc::Caller kMainPage{"main", "main", "quovix", true};

// A file that is missing or cannot be opened reads as an empty string, with no error raised. A
// match with non-empty text therefore also shows that the file is there; where absence matters,
// the tests ask fs::exists instead.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent folders first, so a test can put a file in a configuration folder that does not
// exist yet. Existing content is replaced, and the temporary stream closes at the end of its
// statement, so the text is readable as soon as this returns.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own folder tree, shell double and dispatcher. The flag store, the fallback
// flag, the startup paths and the path registry belong to the whole process, so they are reset
// both before and after a test; whatever stayed behind would change the next test's outcome.
class RendererMode : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("QUOVIX_NATIVE_RENDERER");
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for the tests within one: process 4321 uses quovix-mode-4321-0, then
        // quovix-mode-4321-1. Leftovers of an earlier process with the same id are removed below.
        static std::atomic<int> serial{0};
        root_ = fs::temp_directory_path() /
                ("quovix-mode-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        fs::remove_all(root_);
        config_ = root_ / "config" / "org.quovix.Desktop";
        models_ = root_ / "models";
        fs::create_directories(models_);
        eula::testing::reset_flag_store();
        // This is where the mode code gets its configuration folder from: once the store is reset,
        // resume_path() has no value and a switch fails with NO_DATA_DIRECTORY. The reset comes
        // first so that no folder of an earlier test remains.
        eula::init_flag_store(config_);
        seams::reset();
        // fall_back() leaves this flag set. Carried into the next test, it would have every switch
        // refused with SWITCH_AFTER_FALLBACK.
        native_renderer::WEBVIEW_FALLBACK_ACTIVE = false;
        rs::testing::reset_startup_paths();
        PathRegistry::global().clear();
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        rs::register_mode_commands(dispatcher_, shell_.app());
    }
    void TearDown() override {
        seams::reset();
        native_renderer::WEBVIEW_FALLBACK_ACTIVE = false;
        rs::testing::reset_startup_paths();
        PathRegistry::global().clear();
        eula::testing::reset_flag_store();
        fs::remove_all(root_);
    }

    // A model file the user opened in this run.
    std::string opened(std::string_view name) {
        const fs::path path = models_ / name;
        // The same short text goes into every file, whatever its extension, so a "cloud.las"
        // accepted by the switch is accepted without its content being looked at.
        write_file(path, "ISO-10303-21;");
        // Without this record the renderer_switch_to_native command refuses the path, as the test
        // with stray.ifc shows.
        PathRegistry::global().record(path, PathSource::opened);
        return path.string();
    }

    // Built from config_ rather than asked of rs::resume_path(), so it names the same place even
    // after a test has reset the flag store.
    fs::path resume() const { return config_ / rs::RESUME_FILE; }
    // Reads "webview2" when no mode has been saved, which is why tests that never set a mode can
    // expect that value after a refused switch.
    std::string stored_mode() const { return rs::stored_settings().mode; }
    // Counts the restarts the shell double recorded; the test process itself goes on. A restart
    // that fails through set_restart_failure() is not counted.
    std::size_t restarts() const { return shell_.restarts().size(); }

    // Sends the command the way a page does, through the IPC handler and the dispatcher. The reply
    // must already be there on return, because callers read it at once.
    std::shared_ptr<const shell::RecordedCall>
    call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto c = shell_.invoke_as(kMainPage, command, ipc::JsonText{args.dump()});
        EXPECT_TRUE(c->answered);
        return c;
    }
    // An error reply carries its message as a JSON string, so it is parsed to drop the quotes and
    // escapes. Any other reply becomes a marker text that matches no expected message and shows in
    // the failure what came back instead.
    static std::string error_of(const shell::RecordedCall& c) {
        if (c.reply.kind != ipc::Reply::Kind::error) return "<no error: " + c.reply.text + ">";
        return nlohmann::json::parse(c.reply.text).get<std::string>();
    }

    // The native start failed and handed over to the web viewer of "main".
    void fall_back() {
        native_renderer::startup::fall_back_to_webview(shell_.app(), "no GPU here");
        // Lets work posted to the main thread run, so that the checks after fall_back() see its
        // full effect.
        shell_.drain();
    }
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    fs::path root_, config_, models_;
};

TEST_F(RendererMode, SwitchWithNoPathsSavesNativeAndRestartsWithoutAResumeFile) {
    auto c = call("renderer_switch_to_native", {{"paths", nlohmann::json::array()}});
    EXPECT_EQ(c->reply.kind, ipc::Reply::Kind::json) << c->reply.text;
    EXPECT_EQ(stored_mode(), "native");
    EXPECT_EQ(restarts(), 1u);
    EXPECT_FALSE(fs::exists(resume()));
}

// An empty list means the resume file is neither written nor deleted, so paths left there earlier
// are still waiting for the next start.
TEST_F(RendererMode, SwitchWithNoPathsLeavesAnOlderResumeFileInPlace) {
    write_file(resume(), R"(["/old/model.ifc"])");
    ASSERT_TRUE(rs::renderer_switch_to_native(shell_.app(), {}));
    EXPECT_EQ(read_file(resume()), R"(["/old/model.ifc"])");
    EXPECT_EQ(restarts(), 1u);
}

TEST_F(RendererMode, TableOfPathsTheSwitchTakesOrRefuses) {
    const std::string upper = opened("House.IFC");
    const std::string scan = opened("cloud.las");
    const std::string fed = opened("site.QuovixFed.json");
    const std::string backup = opened("model.ifc.bak");
    // A folder with a model's extension: it exists and is recorded as opened, so only its being a
    // folder can get it refused.
    fs::create_directories(models_ / "folder.ifc");
    const std::string folder = (models_ / "folder.ifc").string();
    PathRegistry::global().record(folder, PathSource::opened);
    // Never created and never recorded. The direct call still answers NOT_REOPENABLE for it, not
    // the path refusal that the command gives for an unopened file.
    const std::string missing = (models_ / "missing.ifc").string();
    // A link to a model counts as the model.
    fs::create_symlink(models_ / "House.IFC", models_ / "link.ifc");
    const std::string link = (models_ / "link.ifc").string();
    PathRegistry::global().record(link, PathSource::opened);

    struct Case {
        std::vector<std::string> paths;
        bool passes;
    };
    // Extensions match without regard to case (House.IFC, site.QuovixFed.json), and only the last
    // one counts, so model.ifc.bak fails. One bad path refuses the whole list wherever it stands,
    // in the middle or at the end.
    const std::vector<Case> cases = {
        {{upper}, true},
        {{scan}, true},
        {{fed}, true},
        {{link}, true},
        {{upper, scan}, true},
        {{folder}, false},
        {{missing}, false},
        {{backup}, false},
        {{upper, backup, scan}, false},
        {{upper, scan, missing}, false},
    };
    for (const auto& [paths, passes] : cases) {
        // Serves both as the failure label and as the exact text expected in the resume file,
        // since dump() writes the array without spaces.
        const std::string what = nlohmann::json(paths).dump();
        fs::remove(resume());
        // Puts every row back to the same start. A row that passes leaves "native" and a resume
        // file behind, and the refused rows after it check that neither is there.
        ASSERT_TRUE(rs::renderer_mode_set("webview2")) << what;
        // The shell double keeps counting across rows, so each row compares with the count just
        // before its own switch.
        const std::size_t before = restarts();
        auto done = rs::renderer_switch_to_native(shell_.app(), paths);
        if (passes) {
            EXPECT_TRUE(done) << what << ": " << done.error();
            EXPECT_EQ(read_file(resume()), what); // compact, as given, in order
            EXPECT_EQ(stored_mode(), "native") << what;
            EXPECT_EQ(restarts(), before + 1) << what;
        } else {
            ASSERT_FALSE(done) << what;
            EXPECT_EQ(done.error(), rs::NOT_REOPENABLE) << what;
            EXPECT_FALSE(fs::exists(resume())) << what;
            EXPECT_EQ(stored_mode(), "webview2") << what;
            EXPECT_EQ(restarts(), before) << what;
        }
    }
}

TEST_F(RendererMode, APathTheUserNeverOpenedIsRefusedAndNothingIsWritten) {
    const fs::path stray = models_ / "stray.ifc";
    write_file(stray, "ISO-10303-21;");
    // The allowed path comes first, so a check that stopped there, or wrote the file path by path,
    // would leave a trace that the checks below find.
    auto c = call("renderer_switch_to_native", {{"paths", {opened("a.ifc"), stray.string()}}});
    EXPECT_EQ(error_of(*c), path_not_allowed(stray));
    EXPECT_FALSE(fs::exists(resume()));
    EXPECT_EQ(stored_mode(), "webview2");
    EXPECT_EQ(restarts(), 0u);
}

TEST_F(RendererMode, InARunThatFellBackTheSwitchIsRefusedAndNothingRestarts) {
    fall_back();
    ASSERT_TRUE(native_renderer::WEBVIEW_FALLBACK_ACTIVE.load());
    // Refused with and without paths: the fallback alone decides, even for a model that could be
    // reopened.
    for (const auto& paths : {std::vector<std::string>{}, {opened("a.ifc")}}) {
        auto c = call("renderer_switch_to_native", {{"paths", paths}});
        EXPECT_EQ(error_of(*c), rs::SWITCH_AFTER_FALLBACK);
    }
    EXPECT_EQ(restarts(), 0u);
    EXPECT_FALSE(fs::exists(resume()));
    EXPECT_EQ(stored_mode(), "webview2");
}

TEST_F(RendererMode, AFailedModeSaveDeletesTheResumeFileItWrote) {
    // The settings file cannot be replaced while a folder stands in its place.
    fs::create_directories(config_ / rs::SETTINGS_FILE);
    auto done = rs::renderer_switch_to_native(shell_.app(), {opened("a.ifc")});
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("could not save ")) << done.error();
    // A resume file left behind would have a later start reopen these models although the switch
    // had failed.
    EXPECT_FALSE(fs::exists(resume()));
    EXPECT_EQ(restarts(), 0u);
}

TEST_F(RendererMode, WithoutAConfigurationFolderNothingIsWritten) {
    const std::string model = opened("a.ifc");
    // Takes away the folder set in SetUp. Even the empty list then fails, although it needs no
    // resume file, because the mode itself has nowhere to be saved.
    eula::testing::reset_flag_store();
    EXPECT_FALSE(rs::resume_path());
    for (const auto& paths : {std::vector<std::string>{}, {model}}) {
        auto done = rs::renderer_switch_to_native(shell_.app(), paths);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), rs::NO_DATA_DIRECTORY);
    }
    EXPECT_EQ(restarts(), 0u);
}

TEST_F(RendererMode, AResumeFolderThatCannotBeMadeFailsWithItsName) {
    // A file where the configuration folder's parent should be.
    write_file(root_ / "config", "not a folder");
    auto done = rs::renderer_switch_to_native(shell_.app(), {opened("a.ifc")});
    ASSERT_FALSE(done);
    // The message names the full folder that was wanted, not the file that stands in its way one
    // level up.
    EXPECT_TRUE(done.error().starts_with("could not create " + config_.string() + ": "))
        << done.error();
    EXPECT_EQ(restarts(), 0u);
}

TEST_F(RendererMode, ModeSetNormalisesAndOnlyTheWebViewerCancelsAPendingReopen) {
    struct Case {
        std::string mode;
        std::string stored;
        bool resume_kept;
    };
    // Surrounding white space and letter case are dropped, so " Native" and "NATIVE\t" both store
    // "native". Anything unknown, such as "gpu" or the empty string, is stored as "webview2" and
    // cancels the reopen just as an explicit choice does.
    for (const auto& [mode, stored, kept] :
         {Case{" Native", "native", true}, Case{"NATIVE\t", "native", true},
          Case{"webview2", "webview2", false}, Case{"gpu", "webview2", false},
          Case{"", "webview2", false}}) {
        // Written again for each row, because the web viewer rows delete it. The extra argument
        // "x" in the call must not get the command refused.
        write_file(resume(), R"(["/m.ifc"])");
        auto c = call("renderer_mode_set", {{"mode", mode}, {"x", 1}});
        EXPECT_EQ(c->reply.kind, ipc::Reply::Kind::json) << mode << ": " << c->reply.text;
        EXPECT_EQ(stored_mode(), stored) << mode;
        EXPECT_EQ(fs::exists(resume()), kept) << mode;
    }
    EXPECT_EQ(restarts(), 0u); // the running viewer stays until the next start
}

TEST_F(RendererMode, TakeLeavesFilesItCannotUse) {
    // An empty list, an object, a cut-off array, a list with a number in it, an empty file and
    // null. One wrong element spoils the list: "/a.ifc" next to 3 is not taken by itself.
    const std::vector<std::string> texts = {
        "[]", R"({"paths":["/a.ifc"]})", "[\"/a.ifc\"", R"(["/a.ifc", 3])", "", "null"};
    for (const auto& text : texts) {
        write_file(resume(), text);
        EXPECT_TRUE(rs::take_startup_paths().empty()) << text;
        EXPECT_EQ(read_file(resume()), text);
    }
    EXPECT_TRUE(rs::startup_paths().empty());
    fs::remove(resume());
    EXPECT_TRUE(rs::take_startup_paths().empty());
}

TEST_F(RendererMode, ASecondTakeReturnsNothingAndTheFirstListStays) {
    // The second path is relative and must come back exactly as written, not made absolute.
    const std::vector<std::string> paths = {(models_ / "b.ifc").string(), "relative/a.IFC"};
    write_file(resume(), nlohmann::json(paths).dump());
    EXPECT_EQ(rs::take_startup_paths(), paths);
    EXPECT_FALSE(fs::exists(resume()));
    EXPECT_TRUE(PathRegistry::global().allows(paths[0])); // the commands that open it may
    // The first take deleted the file, so there is nothing left to return; startup_paths() still
    // answers with the list that was taken.
    EXPECT_TRUE(rs::take_startup_paths().empty());
    EXPECT_EQ(rs::startup_paths(), paths);
    // A later take of an empty list changes nothing either.
    write_file(resume(), "[]");
    EXPECT_TRUE(rs::take_startup_paths().empty());
    EXPECT_EQ(rs::startup_paths(), paths);
}

TEST_F(RendererMode, TheNextStartReopensTheSwitchedPathsInTheMainWindow) {
    const std::vector<std::string> paths = {opened("House.ifc"), opened("cloud.las")};
    ASSERT_TRUE(rs::renderer_switch_to_native(shell_.app(), paths));
    // The restarted process: the stored mode turns the native start on, whose renderer fails.
    PathRegistry::global().clear();
    // The registry was cleared because a new process has no record of what the user opened. That
    // the second path is allowed again further down shows that the start recorded the paths it
    // took.
    ASSERT_TRUE(shell_.app().create_window({"main", "Quovix Desktop", {1400, 900}, "", true}));
    EXPECT_TRUE(native_renderer::enabled());
    fall_back();
    // Into the page "main" is loading, and into the one it may have loaded already.
    const std::string reopen = native_renderer::startup::fallback_open_script(paths);
    EXPECT_NE(reopen.find(open_hook::open_paths_script(paths)), std::string::npos);
    EXPECT_EQ(shell_.webview("main")->init_scripts, std::vector<std::string>{reopen});
    const auto& scripts = shell_.webview("main")->scripts;
    // Two scripts have run in the page by now, and the reopen script is the second, so the order
    // is checked as well as the presence.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1], reopen);
    EXPECT_FALSE(fs::exists(resume()));
    EXPECT_TRUE(PathRegistry::global().allows(paths[1]));
    EXPECT_TRUE(shell_.window("main")->visible);
}

// A start whose native viewer is refused still opens the file its command line named, in the
// web viewer; where that cannot draw, "Try the native viewer again" lifts the crash guard's
// block and restarts into the native viewer with that file, in the very run that fell back.
TEST_F(RendererMode, AFallBackOpensTheLaunchsFileAndTheRetryReopensItNatively) {
    // Written without opened(), so nothing has recorded it yet; the registry check after the
    // fallback shows that the fallback itself did.
    const fs::path launched = models_ / "House.ifc";
    write_file(launched, "ISO-10303-21;");
    native_renderer::startup::testing::set_launch_args(
        {"quovix-desktop", "--verbose", launched.string()});
    ASSERT_TRUE(shell_.app().create_window({"main", "Quovix Desktop", {1400, 900}, "", true}));
    fall_back();
    const std::vector<std::string> paths = {launched.string()};
    EXPECT_EQ(shell_.webview("main")->init_scripts,
              std::vector<std::string>{native_renderer::startup::fallback_open_script(paths)});
    EXPECT_TRUE(PathRegistry::global().allows(launched)) << "the page may read what it opens";

    const fs::path blocked = config_ / "native-backend-blocked.json";
    struct Case {
        std::string name;
        std::vector<std::string> page_paths;
        std::string resume;
    };
    // Exists on disk but is never recorded, unlike the files made with opened().
    const std::string never_opened = (models_ / "other.ifc").string();
    write_file(never_opened, "ISO-10303-21;");
    // In the second case the page sends Site.ifc, other.ifc, notes.txt and House.ifc. The middle
    // two are dropped, and House.ifc, which is also the launch's file, is listed once, leaving
    // Site.ifc and House.ifc.
    const std::vector<Case> cases = {
        {"the launch's file", {}, nlohmann::json(paths).dump()},
        // The page's own files first; one the user never opened, or one the native viewer
        // cannot reopen, is left out rather than refusing the way back.
        {"the page's files too",
         {opened("Site.ifc"), never_opened, opened("notes.txt"), launched.string()},
         nlohmann::json({(models_ / "Site.ifc").string(), launched.string()}).dump()},
    };
    std::size_t restarted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each retry deletes the block file, so it is put back before the next one. The run stays
        // fallen back throughout, where renderer_switch_to_native would be refused.
        write_file(blocked, R"([{"backend":"Vulkan","adapter":"a","driver":"b"}])");
        auto reply = call("native_viewer_retry", {{"paths", c.page_paths}});
        EXPECT_EQ(reply->reply.kind, ipc::Reply::Kind::json) << reply->reply.text;
        EXPECT_FALSE(fs::exists(blocked));
        EXPECT_EQ(read_file(resume()), c.resume);
        EXPECT_EQ(stored_mode(), "native");
        EXPECT_EQ(restarts(), ++restarted);
    }
    // The launch arguments outlive the fixture and TearDown does not reset them; left set, they
    // would hand this file to later tests that fall back.
    native_renderer::startup::testing::set_launch_args({});
}

TEST_F(RendererMode, TheEnvironmentDecidesTheNativeStartOverTheStoredMode) {
    ASSERT_TRUE(rs::renderer_mode_set("native"));
    EXPECT_TRUE(native_renderer::enabled());
    ::setenv("QUOVIX_NATIVE_RENDERER", "0", 1);
    // "0" turns the native start off although "native" is stored; the last check of this test
    // shows the reverse, "1" winning over a stored "webview2".
    EXPECT_FALSE(native_renderer::enabled());
    ::unsetenv("QUOVIX_NATIVE_RENDERER");
    ASSERT_TRUE(rs::renderer_mode_set("webview2"));
    EXPECT_FALSE(native_renderer::enabled());
    // None of these counts as "1": the value is not trimmed, and a variable that is set but empty
    // does not turn the native start on.
    for (const char* value : {"", "true", " 1"}) {
        ::setenv("QUOVIX_NATIVE_RENDERER", value, 1);
        EXPECT_FALSE(native_renderer::enabled()) << '"' << value << '"';
    }
    ::setenv("QUOVIX_NATIVE_RENDERER", "1", 1);
    EXPECT_TRUE(native_renderer::enabled());
    ::unsetenv("QUOVIX_NATIVE_RENDERER");
}

TEST_F(RendererMode, MainViewerIsOnUnlessTheNativeViewerRunsWithoutFallingBack) {
    auto enabled = [&] {
        auto c = call("desktop_main_viewer_enabled");
        return c->reply.text;
    };
    EXPECT_EQ(enabled(), "true");
    ASSERT_TRUE(rs::renderer_mode_set("native"));
    EXPECT_EQ(enabled(), "false");
    fall_back();
    // The stored mode is still "native" here; the fallback alone turns the answer back to true.
    EXPECT_EQ(enabled(), "true");
}

TEST_F(RendererMode, RestartLeavesTheSettingsAloneAndPassesTheShellsErrorOn) {
    write_file(config_ / rs::SETTINGS_FILE, R"({"mode":"native"})");
    auto c = call("app_restart");
    EXPECT_EQ(c->reply.kind, ipc::Reply::Kind::json);
    EXPECT_EQ(restarts(), 1u);
    EXPECT_EQ(read_file(config_ / rs::SETTINGS_FILE), R"({"mode":"native"})");

    shell_.set_restart_failure("could not restart the program: gone");
    EXPECT_EQ(error_of(*call("app_restart")), "could not restart the program: gone");
    EXPECT_EQ(error_of(*call("renderer_switch_to_native", {{"paths", {opened("a.ifc")}}})),
              "could not restart the program: gone");
    // Still the one restart from the start of the test: neither failed attempt was counted, and
    // both commands passed the shell's message on unchanged.
    EXPECT_EQ(restarts(), 1u);
}

} // namespace
} // namespace quovix
