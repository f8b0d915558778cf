// Files dropped on the program's windows: the drag's URI list read into local paths, the
// "shell://drag-drop" payload, the viewport half and the open mode it gives, and the drop's way
// through the shell's test double to the pages and the native viewer's open path.
#include "bridge/open_hook/open_hook.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/file_drop.hpp"
#include "models/native_files/open_queue.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"
#include "system/shell/uri_list.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <glib.h>
#include <unistd.h>

#include <filesystem>

namespace quovix::native_files {
namespace {

using Kind = shell::DropEvent::Kind;
using Paths = std::vector<std::string>;
namespace fs = std::filesystem;

// The cases feed whole URI lists to one function and compare the paths with their order. A line
// that gives no local path is dropped alone: in the last case a web address and a data URI stand
// around one file, and that file still comes out.
TEST(FileDropUriList, KeepsOnlyLocalFilesDecoded) {
    // Read at run time because a file URI may name the machine it lies on. An empty host,
    // localhost and this name count as local, and another host gives no path, so a fixed name here
    // would fail on other machines.
    const std::string host = g_get_host_name();
    struct Case {
        std::string text;
        Paths paths;
    };
    // Escapes are decoded once, so %20, %23 and %25 become a space, # and %. The null byte case
    // needs its explicit length of 37: 15 characters, two for the line end, the null, then 19
    // more. Without it the string would stop at the null and the case could not show that reading
    // ends there.
    const std::vector<Case> cases{
        {"file:///m/a.ifc\r\n", {"/m/a.ifc"}},
        {"file:///m/a.ifc\r\nfile:///m/b.glb", {"/m/a.ifc", "/m/b.glb"}},
        {"file:///m/a.ifc\nfile:///m/b.glb\n", {"/m/a.ifc", "/m/b.glb"}}, // bare line feeds
        {"file:///m/my%20house%23%25.ifc\r\n", {"/m/my house#%.ifc"}},
        {"file:///m/H%C3%A4user/%E5%BB%BA.ifc\r\n", {"/m/H\u00e4user/\u5efa.ifc"}},
        {"FILE:///m/upper.ifc\r\n", {"/m/upper.ifc"}},
        {"file://localhost/m/a.ifc\r\n", {"/m/a.ifc"}},
        {"file://" + host + "/m/here.ifc\r\n", {"/m/here.ifc"}},
        {"file://elsewhere.example/m/a.ifc\r\n", {}}, // another machine's file
        {"https://example.com/a.ifc\r\nsmb://server/share/a.ifc\r\n", {}},
        {"# a comment\r\n\r\n   \r\nfile:///m/a.ifc\r\n\r\n", {"/m/a.ifc"}},
        {"file:relative/a.ifc\r\nfile:///m/bad%zz.ifc\r\n", {}}, // malformed
        {std::string("file:///m/a.ifc\r\n\0file:///m/after.ifc", 37), {"/m/a.ifc"}},
        {"", {}},
        {"https://example.com/x\r\nfile:///m/a.ifc\r\ndata:text/plain,hi\r\n", {"/m/a.ifc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shell::local_paths_from_uri_list(c.text), c.paths);
    }
}

// The payload is checked by parsing it back, once for each kind of event, so the test depends on
// its members and their order but not on its spacing.
TEST(FileDropPayload, CarriesTypePathsAndPointInOrder) {
    // Quotes and a backslash break the JSON unless they are escaped, and the line separator U+2028
    // has to come back unchanged.
    const Paths paths{"/m/a \"b\"\\c.ifc", "/m/\u2028line.glb"};
    const std::vector<std::pair<Kind, std::string>> kinds{
        {Kind::enter, "enter"}, {Kind::over, "over"}, {Kind::drop, "drop"}, {Kind::leave, "leave"}};
    for (const auto& [kind, name] : kinds) {
        const std::string text = drop_payload(kind, paths, 12.5, -3);
        // ordered_json keeps the members as they stand in the text. The plain json type sorts
        // them, which would give paths, type, x, y and hide the real order.
        const auto json = nlohmann::ordered_json::parse(text);
        std::vector<std::string> keys;
        for (const auto& item : json.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"type", "paths", "x", "y"}));
        EXPECT_EQ(json["type"], name);
        EXPECT_EQ(json["paths"].get<Paths>(), paths);
        EXPECT_EQ(json["x"], 12.5);
        EXPECT_EQ(json["y"], -3.0);
    }
    // Without paths the member must still be written as an empty array and not as null, so a
    // reader can loop over it in the same way.
    const auto empty = nlohmann::json::parse(drop_payload(Kind::leave, {}, 0, 0));
    EXPECT_TRUE(empty["paths"].is_array());
    EXPECT_TRUE(empty["paths"].empty());
}

// The middle is left + width / 2 and belongs to the right half. With left 200 and width 400 it
// lies at 400, so 250 is left and 400 is right. Points outside the viewport are not refused but
// take the side they lie on.
TEST(FileDropSide, SplitsTheViewportAtItsMiddle) {
    struct Case {
        double x, left, width;
        DropSide side;
    };
    const std::vector<Case> cases{
        {0, 0, 800, DropSide::left},      {399.9, 0, 800, DropSide::left},
        {400, 0, 800, DropSide::right},   {799, 0, 800, DropSide::right},
        {250, 200, 400, DropSide::left},  {400, 200, 400, DropSide::right},
        {100, 200, 400, DropSide::left},  // over the left panel
        {900, 200, 400, DropSide::right}, // over the right panel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " in " + std::to_string(c.left) + "+" +
                     std::to_string(c.width));
        EXPECT_EQ(drop_side(c.x, c.left, c.width), c.side);
    }
}

// Adding needs both the right half and at least one open model; in the other cases the flag is
// false and the drop replaces what is open.
TEST(FileDropOpen, AddsOnlyOnTheRightWithAModelOpen) {
    struct Case {
        Paths paths;
        DropSide side;
        std::size_t models;
        // Empty when the drop holds nothing to open, which differs from an open with an empty
        // list.
        std::optional<DropOpen> open;
    };
    // Extensions are compared without regard to case, and the files that pass keep their dropped
    // order. A plain .json file is refused while a name ending in .quovixfed.json counts as a
    // setup, so the last extension alone does not decide.
    const std::vector<Case> cases{
        {{"/m/a.ifc"}, DropSide::left, 0, DropOpen{{"/m/a.ifc"}, false}},
        {{"/m/a.ifc"}, DropSide::left, 2, DropOpen{{"/m/a.ifc"}, false}},
        {{"/m/a.ifc"}, DropSide::right, 0, DropOpen{{"/m/a.ifc"}, false}}, // nothing to add to
        {{"/m/a.ifc"}, DropSide::right, 1, DropOpen{{"/m/a.ifc"}, true}},
        {{"/m/A.IFCZIP", "/m/b.Glb", "/m/c.gltf", "/m/d.ifcx"},
         DropSide::right,
         1,
         DropOpen{{"/m/A.IFCZIP", "/m/b.Glb", "/m/c.gltf", "/m/d.ifcx"}, true}},
        // Only what the viewer opens: no point clouds yet, no other files, no bare extension.
        {{"/m/notes.txt", "/m/scan.las", "/m/a.ifc", "/m/.ifc", "/m/x.e57"},
         DropSide::left,
         0,
         DropOpen{{"/m/a.ifc"}, false}},
        {{"/m/notes.txt", "/m/scan.laz", "/m/plain.json"}, DropSide::left, 0, std::nullopt},
        {{}, DropSide::right, 1, std::nullopt},
        // A setup opens alone and replaces the scene, wherever it is dropped.
        {{"/m/a.ifc", "/m/site.QuovixFed.json", "/m/b.ifc"},
         DropSide::right,
         3,
         DropOpen{{"/m/site.QuovixFed.json"}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.paths));
        EXPECT_EQ(drop_open(c.paths, c.side, c.models), c.open);
    }
}

// The result is one line of text for the whole drop, or nothing when no file was refused. It uses
// file names without their folders.
TEST(FileDropRefusal, NamesEachFileTheViewerDoesNotOpenWithItsReason) {
    // A folder can only be told from a file by looking at the disk, so this one is real, while the
    // /m paths are judged by their names. The process id keeps test runs at the same time out of
    // each other's folder.
    const fs::path folder =
        fs::temp_directory_path() / ("quovix-drop-" + std::to_string(::getpid()));
    fs::create_directories(folder / "plans");
    const std::string plans = (folder / "plans").string();
    struct Case {
        Paths paths;
        std::optional<std::string> text;
    };
    // The trailing underscore is needed because requires is a keyword since C++20.
    const std::string requires_ = std::string(NATIVE_OPEN_REQUIRES);
    // Refused files are listed in drop order and joined with a semicolon. The folder's reason
    // follows its name directly, while the other reasons come after a colon and a space, so the
    // constant for folders has to bring its own separator.
    const std::vector<Case> cases{
        {{"/m/a.ifc", "/m/site.quovixfed.json", "/m/b.GLB"}, std::nullopt},
        {{}, std::nullopt},
        {{"/m/notes.txt"}, "Not opened: notes.txt: " + requires_},
        {{"/m/a.ifc", "/m/photo.png", "/m/scan.LAS"},
         "Not opened: photo.png: " + requires_ + "; scan.LAS: " + std::string(DROP_POINT_CLOUD)},
        {{plans, "/m/.ifc"},
         "Not opened: plans" + std::string(FILE_IS_A_FOLDER) + "; .ifc: " + requires_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.paths));
        EXPECT_EQ(drop_refusal(c.paths), c.text);
    }
    // Reached after a failed case too, because the loop uses EXPECT and goes on.
    fs::remove_all(folder);
}

// Gives each test its own shell with panel state attached to that shell's app. The path registry
// is shared by the whole process, so it is emptied on both sides of a test; otherwise a path
// allowed by one test could satisfy a check in another.
class FileDrop : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        state_ = panel_state::manage(shell_.app());
        // State changes are sent nowhere; the tests read the state through its hub instead.
        state_->set_emitter([](const panel_state::Change&) {});
        PathRegistry::global().clear();
    }
    void TearDown() override {
        PathRegistry::global().clear();
        panel_state::unmanage(shell_.app());
    }

    // The drop events a web view received, parsed.
    std::vector<nlohmann::json> drops(const std::string& label) const {
        std::vector<nlohmann::json> out;
        // A web view may receive other events as well, so only those with the drop's event name
        // are parsed.
        for (const auto& e : shell_.events(label))
            if (e.event == SHELL_DROP_EVENT) out.push_back(nlohmann::json::parse(e.json_text));
        return out;
    }

    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> state_;
};

// One drag over the window is sent to both of its pages, each time with the point moved into the
// page's own coordinates. The second window exists to show that its page hears nothing.
TEST_F(FileDrop, EachPageOfTheWindowHearsTheDragInItsOwnPixels) {
    ASSERT_TRUE(shell_.app().create_window(
        {"main", "t", {1000, 700}, "quovix://localhost/index.html", true}));
    ASSERT_TRUE(shell_.app().create_child_webview("main", "panel", {600, 50, 300, 400},
                                                  "quovix://localhost/?panel=right"));
    ASSERT_TRUE(
        shell_.app().create_window({"other", "t", {400, 300}, "quovix://localhost/", true}));
    auto main = shell_.app().window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(install_file_drop(shell_.app(), *main));
    shell_.set_scale("main", 2); // logical points stay logical whatever the scale

    // Both paths are sent to the pages in the event, but only the one the viewer opens is allowed
    // for reading afterwards.
    const Paths paths{"/m/a.ifc", "/m/notes.txt"};
    ASSERT_TRUE(shell_.drop("main", {Kind::enter, paths, 700, 100}));
    ASSERT_TRUE(shell_.drop("main", {Kind::over, paths, 710, 120}));
    EXPECT_FALSE(PathRegistry::global().allows("/m/a.ifc")); // dragging over is no consent
    ASSERT_TRUE(shell_.drop("main", {Kind::drop, paths, 720, 130}));
    ASSERT_TRUE(shell_.drop("main", {Kind::leave, paths, 720, 130}));

    const auto main_events = drops("main");
    // An ASSERT, since the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(main_events.size(), 4u);
    EXPECT_EQ(main_events[0],
              nlohmann::json::parse(
                  R"({"type":"enter","paths":["/m/a.ifc","/m/notes.txt"],"x":700.0,"y":100.0})"));
    EXPECT_EQ(main_events[2]["type"], "drop");
    EXPECT_EQ(main_events[2]["x"], 720.0);
    const auto panel_events = drops("panel");
    ASSERT_EQ(panel_events.size(), 4u);
    EXPECT_EQ(panel_events[1]["type"], "over");
    // The panel starts at 600, 50 in the window, so the second event at 710, 120 arrives as 110,
    // 70.
    EXPECT_EQ(panel_events[1]["x"], 110.0);
    EXPECT_EQ(panel_events[1]["y"], 70.0);
    EXPECT_TRUE(drops("other").empty());

    // The dropped model may now be read by the page; a file the viewer does not open may not.
    EXPECT_TRUE(PathRegistry::global().allows("/m/a.ifc"));
    EXPECT_FALSE(PathRegistry::global().allows("/m/notes.txt"));
}

TEST_F(FileDrop, PathsAPageCannotNameAreLeftOut) {
    ASSERT_TRUE(shell_.app().create_window({"main", "t", {800, 600}, "quovix://localhost/", true}));
    ASSERT_TRUE(install_file_drop(shell_.app(), *shell_.app().window("main")));
    // The bytes 0xff and 0xfe occur in no UTF-8 text, so such a name cannot be put into JSON. The
    // unusable path is removed and the rest of the drop goes on.
    ASSERT_TRUE(shell_.drop("main", {Kind::drop, {"/m/bad\xff.ifc", "/m/good.ifc"}, 10, 10}));
    ASSERT_TRUE(shell_.drop("main", {Kind::drop, {"/m/only\xfe.ifc"}, 10, 10}));
    const auto events = drops("main");
    // Two drops give one event: the second has no path left after the filter, so the pages are
    // told nothing, although the shell still reports the drop as handled.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["paths"], nlohmann::json::array({"/m/good.ifc"}));
}

TEST_F(FileDrop, TheNativeViewportOpensThroughTheTopStrip) {
    ASSERT_TRUE(shell_.app().create_window({"native-renderer", "t", {1000, 700}, "", false}));
    ASSERT_TRUE(shell_.app().create_child_webview("native-renderer", "native-app-top",
                                                  {0, 0, 1000, 40}, "quovix://localhost/"));
    // The viewport runs from 200 to 800, so its middle is 500. The drops below at 700 fall in the
    // right half and the one at 499 just in the left.
    const shell::Rect viewport{200, 40, 600, 600};
    ASSERT_TRUE(install_file_drop(shell_.app(), *shell_.app().window("native-renderer"),
                                  NativeDrop{[viewport] { return std::optional(viewport); }}));
    // Returns a copy of all scripts so far. Erasing from it leaves the web view's list as it was,
    // so the second check sees the first script again and the expected list has to grow with it.
    auto top_scripts = [&] { return shell_.webview("native-app-top")->scripts; };
    // Plays a whole gesture and then drains the shell, so that work the drop has posted is done
    // before the scripts are read.
    auto drop = [&](Paths paths, double x) {
        shell_.drop("native-renderer", {Kind::enter, paths, x, 300});
        shell_.drop("native-renderer", {Kind::over, paths, x, 300});
        shell_.drop("native-renderer", {Kind::drop, paths, x, 300});
        shell_.drain();
    };

    // Dragging over opens nothing; the right half adds nothing while no model is open.
    shell_.drop("native-renderer", {Kind::enter, {"/m/a.ifc"}, 700, 300});
    drop({"/m/a.ifc"}, 700);
    std::vector<std::string> expected{open_hook::native_drop_paths_script({"/m/a.ifc"}, false)};
    auto scripts = top_scripts();
    // Scripts that deliver events to the page contain this call. They are taken out so that only
    // the scripts that open files are compared.
    std::erase_if(scripts,
                  [](const std::string& s) { return s.find("__emit(") != std::string::npos; });
    EXPECT_EQ(scripts, expected);

    // From here on a model is open, so the same point at 700 now means adding.
    ASSERT_TRUE(
        panel_state::register_federation_model(shell_.app(), "/m/a.ifc", "a.ifc", 1.0, 10, false));
    drop({"/m/b.ifc", "/m/c.las"}, 700);               // right: added; the scan left out
    drop({"/m/d.ifc"}, 499);                           // left: new
    drop({"/m/notes.txt"}, 700);                       // nothing the viewer opens
    drop({"/m/e.ifc", "/m/site.quovixfed.json"}, 700); // the setup alone, replacing
    // Four drops leave three scripts, because the one with only a text file produces none.
    expected.push_back(open_hook::native_drop_paths_script({"/m/b.ifc"}, true));
    expected.push_back(open_hook::native_drop_paths_script({"/m/d.ifc"}, false));
    expected.push_back(open_hook::native_drop_paths_script({"/m/site.quovixfed.json"}, false));
    scripts = top_scripts();
    std::erase_if(scripts,
                  [](const std::string& s) { return s.find("__emit(") != std::string::npos; });
    EXPECT_EQ(scripts, expected);
    // A path opened through the native viewer is allowed for reading too, not only one dropped on
    // a page.
    EXPECT_TRUE(PathRegistry::global().allows("/m/site.quovixfed.json"));

    // The hook hears whether to add: the script passes it as the second argument.
    EXPECT_NE(expected[1].find("window.__quovixNativeOpenPaths(a,true)"), std::string::npos);
    EXPECT_NE(expected[2].find("window.__quovixNativeOpenPaths(a,false)"), std::string::npos);
}

// A mixed drop does two things at once: the refused file becomes a notice in the panel state, and
// the other one is still opened.
TEST_F(FileDrop, ANativeDropSaysWhatItDoesNotOpen) {
    ASSERT_TRUE(shell_.app().create_window({"native-renderer", "t", {1000, 700}, "", false}));
    ASSERT_TRUE(shell_.app().create_child_webview("native-renderer", "native-app-top",
                                                  {0, 0, 1000, 40}, "quovix://localhost/"));
    ASSERT_TRUE(install_file_drop(shell_.app(), *shell_.app().window("native-renderer"),
                                  NativeDrop{[] { return std::optional<shell::Rect>(); }}));
    // The hub holds no value until something is written, and that reads as JSON null here, so the
    // check before the drop can compare with null.
    auto notice = [&] {
        return state_->with_hub(
            [](panel_state::StateHub& hub) { return hub.value("notice").value_or(nullptr); });
    };
    // Dragging over says nothing yet; the drop does, and opens what it can beside it.
    shell_.drop("native-renderer", {Kind::over, {"/m/notes.txt"}, 300, 300});
    EXPECT_EQ(notice(), nullptr);
    shell_.drop("native-renderer", {Kind::drop, {"/m/notes.txt", "/m/b.ifc"}, 300, 300});
    shell_.drain();
    EXPECT_EQ(notice()["text"], "Not opened: notes.txt: " + std::string(NATIVE_OPEN_REQUIRES));
    EXPECT_EQ(notice()["level"], "error");
    auto scripts = shell_.webview("native-app-top")->scripts;
    std::erase_if(scripts,
                  [](const std::string& s) { return s.find("__emit(") != std::string::npos; });
    EXPECT_EQ(scripts,
              std::vector<std::string>{open_hook::native_drop_paths_script({"/m/b.ifc"}, false)});

    // The web viewer's window is a page: it hears the drop and answers it itself.
    ASSERT_TRUE(shell_.app().create_window({"main", "t", {800, 600}, "quovix://localhost/", true}));
    ASSERT_TRUE(install_file_drop(shell_.app(), *shell_.app().window("main")));
    // The sequence number is kept because a second notice could carry the same text. If it is
    // unchanged after the drop, no new notice was written.
    const auto seq = notice()["seq"];
    shell_.drop("main", {Kind::drop, {"/m/other.txt"}, 10, 10});
    shell_.drain();
    EXPECT_EQ(notice()["seq"], seq);
}

TEST_F(FileDrop, WithoutALayoutTheWholeWindowIsTheViewport) {
    ASSERT_TRUE(shell_.app().create_window({"native-renderer", "t", {1000, 700}, "", false}));
    ASSERT_TRUE(shell_.app().create_child_webview("native-renderer", "native-app-top",
                                                  {0, 0, 1000, 40}, "quovix://localhost/"));
    ASSERT_TRUE(install_file_drop(shell_.app(), *shell_.app().window("native-renderer"),
                                  NativeDrop{[] { return std::optional<shell::Rect>(); }}));
    // With no model open both halves would give false, so one is registered to make the side
    // count.
    ASSERT_TRUE(
        panel_state::register_federation_model(shell_.app(), "/m/a.ifc", "a.ifc", 1.0, 10, false));
    // Without a viewport the window's width of 1000 is split at 500, so 520 adds and 480 replaces.
    // The drop event alone is enough; no enter has to come before it.
    shell_.drop("native-renderer", {Kind::drop, {"/m/b.ifc"}, 520, 300});
    shell_.drop("native-renderer", {Kind::drop, {"/m/c.ifc"}, 480, 300});
    shell_.drain();
    auto scripts = shell_.webview("native-app-top")->scripts;
    std::erase_if(scripts,
                  [](const std::string& s) { return s.find("__emit(") != std::string::npos; });
    EXPECT_EQ(scripts,
              (std::vector<std::string>{open_hook::native_drop_paths_script({"/m/b.ifc"}, true),
                                        open_hook::native_drop_paths_script({"/m/c.ifc"}, false)}));
}

} // namespace
} // namespace quovix::native_files
