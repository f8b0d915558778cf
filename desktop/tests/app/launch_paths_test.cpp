// Which file a launch names: the web viewer's and the native layout's filters over one table of
// kinds, point-cloud formats by name, the native layout's start-up paths, and the hand-over of a
// path to the layout's top strip.
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/open_hook/open_hook.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "app/seams/record.hpp"
#include "state/renderer_settings/resume.hpp"
#include "models/native_files/launch_paths.hpp"
#include "app/federation_commands/federation_commands.hpp"
#include "state/panel_state/federation_read.hpp"
#include "models/scan_native/format.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/saves_support.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quovix {
namespace {

using Args = std::vector<std::string>;
using scan_native::ScanFormat;

// The extension is what follows the last dot of the final path component, and that dot needs
// something before it. "a.b.las" and "..las" therefore have a format, while ".las", "dir.las/file"
// and "a.las/" have none.
TEST(ScanFormat, RecognisesPointCloudsByExtensionInAnyCase) {
    struct Case {
        const char* path;
        std::optional<ScanFormat> format;
    };
    // Two extensions share one format: ".asc" reads as xyz. The last rows hold non-ASCII letters
    // and bytes that are not valid UTF-8; they must come back as no format, not as an error.
    const Case cases[] = {
        {"a.las", ScanFormat::las},
        {"/x/A.LAZ", ScanFormat::laz},
        {"cloud.E57", ScanFormat::e57},
        {"p.pTs", ScanFormat::pts},
        {"p.xyz", ScanFormat::xyz},
        {"p.ASC", ScanFormat::xyz},
        {"m.ply", ScanFormat::ply},
        {"m.pcd", ScanFormat::pcd},
        {"a.b.las", ScanFormat::las},
        {"..las", ScanFormat::las},
        {".las", std::nullopt},
        {"las", std::nullopt},
        {"dir.las/file", std::nullopt},
        {"a.las/", std::nullopt},
        {"a.lass", std::nullopt},
        {"a.la", std::nullopt},
        {"a.", std::nullopt},
        {"", std::nullopt},
        {"a.ifc", std::nullopt},
        {"a.l\xc3\xa4s", std::nullopt},
        {"a.\xff\xfe\xfd", std::nullopt},
        {"a.\xc3\x84", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_native::format_for_path(c.path), c.format) << c.path;
    EXPECT_EQ(scan_native::name(ScanFormat::pcd), "pcd");
}

// The two filters overlap without either containing the other: federation setup files pass the
// native one alone, and a name with a stray byte passes the web one alone.
TEST(LaunchPaths, FilterTable) {
    struct Case {
        const char* path;
        bool web;    // is_openable_path
        bool native; // is_native_openable
    };
    // ".ifc" and ".las" look alike but part ways in the native filter: the first is matched as a
    // suffix, the second has no extension and so is no point cloud. A plain "site.json" fails
    // where "site.quovixfed.json" passes, because the whole double ending is what counts.
    const Case cases[] = {
        {"B.IFC", true, true},
        {"plan.IfcZip", true, true},
        {"cloud.E57", true, true},
        {"model.ifcx", true, true},
        {"scene.GLB", true, true},
        {"scene.gltf", true, true},
        {"scan.asc", true, true},
        {"site.quovixfed.json", false, true},
        {"SITE.QUOVIXFED.JSON", false, true},
        {".ifc", false, true}, // no extension, but it ends in ".ifc"
        {".quovixfed.json", false, true},
        {".las", false, false},
        {"site.json", false, false},
        {"a.txt", false, false},
        {"ifc", false, false},
        {"a.ifc.bak", false, false},
        {"dir.ifc/readme", false, false},
        {"/models/house.ifc", true, true},
        {"", false, false},
        {"--flag", false, false},
        {"a\xff.ifc", true, false}, // the extension is text; the argument is not
    };
    for (const auto& c : cases) {
        EXPECT_EQ(native_files::is_openable_path(c.path), c.web) << c.path;
        EXPECT_EQ(native_files::is_native_openable(c.path), c.native) << c.path;
    }
}

// Both functions return the first argument after the program name that their filter accepts,
// spelled as it was typed. With "site.quovixfed.json" before "b.ifc", the native walk stops at the
// setup file and the web walk goes on to the model.
TEST(LaunchPaths, ArgumentsTable) {
    struct Case {
        Args args;
        std::optional<std::string> web;
        std::optional<std::string> native;
    };
    // The web filter by itself accepts a name like "a\xff.ifc", as the filter table shows, so the
    // last row pins a separate text check in the walk over the arguments. Without it the web
    // result would be the bad name instead of "good.ifc".
    const Case cases[] = {
        {{"prog", "--flag", "a.txt", "B.IFC", "c.glb"}, "B.IFC", "B.IFC"},
        {{"--flag", "notes.txt", "Site.IFC"}, "Site.IFC", "Site.IFC"},
        {{"prog", "site.quovixfed.json", "b.ifc"}, "b.ifc", "site.quovixfed.json"},
        {{"prog", ".ifc", "b.ifc"}, "b.ifc", ".ifc"},
        {{"prog", "setup.json", "cloud.E57"}, "cloud.E57", "cloud.E57"},
        // The program's own path never counts.
        {{"/opt/model.ifc"}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
        {{"prog", "notes.txt"}, std::nullopt, std::nullopt},
        // An argument that is not UTF-8 is passed over by both.
        {{"prog", "bad\xff.ifc", "good.ifc"}, "good.ifc", "good.ifc"},
    };
    for (const auto& c : cases) {
        // The trace prints the argument list, since a failed comparison alone would not tell which
        // row it came from.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(native_files::ifc_path_from_args(c.args), c.web);
        EXPECT_EQ(native_files::native_path_from_args(c.args), c.native);
    }
}

// A later launch's files: relative ones from the folder that launch started in, options and
// text that is not UTF-8 left out, and nothing filtered by kind, so the open can say why.
TEST(LaunchPaths, LaunchFilesTable) {
    struct Case {
        Args args;
        const char* cwd;
        Args files;
    };
    // Dots are resolved on the text, as the test creates none of these folders: "/work/site" with
    // "../up.ifc" gives "/work/up.ifc". A trailing slash survives, a lone "-" counts as an option,
    // an empty argument is dropped, and with an empty starting folder the relative path stays as
    // it is.
    const Case cases[] = {
        {{"prog", "house.ifc"}, "/work/site", {"/work/site/house.ifc"}},
        {{"prog", "./a/../b.ifc", "../up.ifc"}, "/work/site", {"/work/site/b.ifc", "/work/up.ifc"}},
        {{"prog", "/abs/m.ifc"}, "/work", {"/abs/m.ifc"}},
        {{"prog", "--new", "notes.txt", "plans/"}, "/w", {"/w/notes.txt", "/w/plans/"}},
        {{"prog", "", "bad\xff.ifc", "-", "x.ifc"}, "/w", {"/w/x.ifc"}},
        {{"prog", "rel.ifc"}, "", {"rel.ifc"}},
        // The program's own path is no file of the launch.
        {{"/opt/model.ifc"}, "/w", {}},
        {{}, "/w", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(native_files::launch_files(c.args, c.cwd), c.files);
    }
}

TEST(LaunchPaths, AnAwkwardPathReachesTheTopStripAsJson) {
    shell::TestShell shell;
    // Quotes and backslashes test the escaping. U+2028 and U+2029 are legal unescaped inside JSON
    // strings, but older JavaScript engines treat them as line ends, which would break a script
    // that carries them raw.
    const std::string path = "/m/a \"quoted\" \\back\\slash\u2028line\u2029/x.ifc";
    // No top strip yet: nothing is delivered, nothing fails.
    native_files::open_path_in_native_layout(shell.app(), path);
    // The window comes first because the strip is created as its child, under the label the
    // hand-over looks for.
    ASSERT_TRUE(shell.app().create_window({"native-renderer", "t", {800, 600}, "", true}));
    ASSERT_TRUE(shell.app().create_child_webview("native-renderer", "native-app-top",
                                                 {0, 0, 800, 40}, "quovix://localhost/"));
    // The page answers with an error here, so the test also covers a failed evaluation: the
    // hand-over must not pass that failure on to its caller.
    shell.set_eval_responder([](const std::string&, const std::string&) {
        return shell::EvalResult(std::unexpected(std::string("page gone"))); // dropped
    });
    native_files::open_path_in_native_layout(shell.app(), path);
    // Draining runs the work queued on the shell, so the script list is complete before it is
    // read.
    shell.drain();
    const auto& scripts = shell.webview("native-app-top")->scripts;
    // Exactly one script also proves that the call made before the strip existed was dropped and
    // not kept for later delivery.
    ASSERT_EQ(scripts.size(), 1u);
    const std::string& script = scripts[0];
    EXPECT_EQ(script, open_hook::native_open_paths_script({path}));

    // The list travels as one JSON literal: parsing it back gives the path byte for byte, and
    // the script holds no raw line separator.
    const std::string head = "(function(){var a=";
    ASSERT_TRUE(script.starts_with(head)) << script;
    // The literal is cut out between the fixed head and the start of the timer variable, so this
    // test depends on the script's exact wording and has to change along with it.
    const auto end = script.find(";var t0=");
    const std::string literal = script.substr(head.size(), end - head.size());
    EXPECT_EQ(nlohmann::json::parse(literal), nlohmann::json::array({path}));
    // The first two searches look for the raw characters, the third for the six-character escape
    // with its backslash. Together they show that the separators were escaped and not merely lost.
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    EXPECT_EQ(script.find("\u2029"), std::string::npos);
    EXPECT_NE(literal.find("\\u2028"), std::string::npos);

    // It waits for the hook every 50 ms, gives up after 20 s, and says so once.
    EXPECT_NE(script.find("typeof window.__quovixNativeOpenPaths==='function'"), std::string::npos);
    EXPECT_NE(script.find("window.__quovixNativeOpenPaths(a)"), std::string::npos);
    EXPECT_NE(script.find("Date.now()-t0<20000){setTimeout(r,50);}else{console.warn("),
              std::string::npos)
        << script;
    // The hook is the script's way in; the path must not be left under this other name as well.
    EXPECT_EQ(script.find("__quovixPendingOpen"), std::string::npos);
}

// The launch's scans the open would refuse, each with the refusal the page shows; the other
// files are left to the page's open.
TEST(LaunchPaths, RefusedLaunchScansReadAsAFailedLoad) {
    saves_test::ScratchDir dir;
    const auto write = [&](const char* name, std::string_view text) {
        const std::string path = (dir.path() / name).string();
        // The stream is a temporary, so it closes at the end of the statement and the file is
        // complete before anything reads it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const std::string broken = write("broken.las", "not a LAS header");
    const std::string fine = write("fine.xyz", "1 2 3\n4 5 6\n");
    const std::string model = write("house.ifc", "not a STEP file either");
    const std::string gone = (dir.path() / "gone.e57").string();
    // Junk content alone does not put a file in the list: "house.ifc" is no scan by its extension,
    // so it is passed over. "gone.e57" does not exist but still counts as a scan by name. Refusals
    // keep the order of the input and show the file name without its folder.
    const std::vector<std::string> refused =
        native_files::refused_launch_scans({broken, fine, model, gone});
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_TRUE(refused[0].starts_with("broken.las could not be opened: ")) << refused[0];
    EXPECT_TRUE(refused[1].starts_with("gone.e57 could not be opened: ")) << refused[1];

    const auto crc = test_support::shared_pointcloud_dir() / "e57" / "bad-crc.e57";
    // This last part needs a sample file from the shared folder. The skip comes after the checks
    // above, so those still run on a machine without the samples.
    if (!std::filesystem::exists(crc)) GTEST_SKIP() << "samples absent";
    const auto damaged = native_files::refused_launch_scans({crc.string()});
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_TRUE(damaged[0].starts_with("bad-crc.e57 could not be opened: E57: ")) << damaged[0];
}

// The native layout's start-up paths, with the environment and the resume file under the test's
// control.
class LayoutAutoOpen : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string before the variable is removed, because the pointer
        // from getenv may no longer be valid after the environment changes.
        const char* value = std::getenv("IFC_AUTO_OPEN");
        saved_ = value ? std::optional<std::string>(value) : std::nullopt;
        ::unsetenv("IFC_AUTO_OPEN");
        // The seams' records and the path registry are shared by the whole process, so they are
        // cleared on both sides of a test: paths allowed or calls counted elsewhere would
        // otherwise show up here.
        seams::reset();
        PathRegistry::global().clear();
    }
    void TearDown() override {
        if (saved_)
            ::setenv("IFC_AUTO_OPEN", saved_->c_str(), 1);
        else
            ::unsetenv("IFC_AUTO_OPEN");
        seams::reset();
        PathRegistry::global().clear();
    }
    // Empty means the variable was not set at all. That differs from a set but empty value, which
    // the start-up code treats as a source, so the two have to be restored differently.
    std::optional<std::string> saved_;
};

// The sources are ranked and not merged: the resume file wins over the environment, which wins
// over the command line. In the last row all three are filled and just the two resume paths come
// back.
TEST_F(LayoutAutoOpen, SourcesTable) {
    struct Case {
        const char* name;
        Args resume;
        const char* env; // nullptr: unset
        Args args;
        Args expected;
    };
    // A variable that is set but empty still wins, giving one empty path and ignoring "a.ifc". A
    // value that is not UTF-8 is passed over, and the command line is used. The resume file may
    // name several paths; the command line gives at most one.
    const Case cases[] = {
        {"nothing", {}, nullptr, {"prog"}, {}},
        {"command line", {}, nullptr, {"prog", "--flag", "notes.txt", "Site.IFC"}, {"Site.IFC"}},
        {"only the first", {}, nullptr, {"prog", "a.ifc", "b.ifc"}, {"a.ifc"}},
        {"json is no setup", {}, nullptr, {"prog", "site.json"}, {}},
        {"setup file", {}, nullptr, {"prog", "site.QuovixFed.json"}, {"site.QuovixFed.json"}},
        {"point cloud", {}, nullptr, {"prog", "scan.Pcd"}, {"scan.Pcd"}},
        {"empty environment", {}, "", {"prog", "a.ifc"}, {""}},
        {"environment", {}, "/m/x.ifc", {"prog", "a.ifc"}, {"/m/x.ifc"}},
        {"environment not text", {}, "\xff", {"prog", "a.ifc"}, {"a.ifc"}},
        {"resume file first",
         {"/r/1.ifc", "/r/2.glb"},
         "/m/x.ifc",
         {"prog", "a.ifc"},
         {"/r/1.ifc", "/r/2.glb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renderer_settings::testing::set_startup_paths(c.resume);
        // Each row sets or removes the variable itself, so no row inherits the value of the one
        // before.
        if (c.env)
            ::setenv("IFC_AUTO_OPEN", c.env, 1);
        else
            ::unsetenv("IFC_AUTO_OPEN");
        EXPECT_EQ(panel_state::layout_auto_open(c.args), c.expected);
    }
}

TEST_F(LayoutAutoOpen, TheResumeFileIsTakenOnceAndItsPathsMayThenBeOpened) {
    renderer_settings::testing::set_startup_paths({"/r/1.ifc"});
    const Args args{"prog", "b.ifc"};
    EXPECT_EQ(panel_state::layout_auto_open(args), Args{"/r/1.ifc"});
    EXPECT_TRUE(PathRegistry::global().allows("/r/1.ifc"));
    // The first call used up the resume paths, so the same arguments now fall through to the
    // command line. The count of 2 shows that the second call asked for resume paths again and got
    // none.
    EXPECT_EQ(panel_state::layout_auto_open(args), Args{"b.ifc"});
    EXPECT_EQ(seams::count("renderer_settings::take_startup_paths"), 2u);

    // Through the command: an array of strings.
    shell::TestShell shell;
    ipc::Dispatcher dispatcher;
    // The arguments are handed over at registration, and the page's call carries an empty object.
    // By now the resume file is used up and the variable unset, so the reply comes from these
    // arguments, with "x.txt" passed over.
    panel_state::register_federation_commands(dispatcher, {"prog", "x.txt", "Site.IFC"});
    shell.app().set_ipc_handler(
        [&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    auto call = shell.invoke_as({"native-app-top", "native-renderer", "quovix", true},
                                "layout_auto_open", ipc::JsonText{"{}"});
    ASSERT_TRUE(call->answered);
    ASSERT_EQ(call->reply.kind, ipc::Reply::Kind::json) << call->reply.text;
    EXPECT_EQ(call->reply.text, R"(["Site.IFC"])");
}

} // namespace
} // namespace quovix
