// The window-state file: what is kept between runs, and what never is.
#include "system/shell/window_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace quovix::shell {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own, named after the process id and the test, so tests running
// side by side do not share a file.
class WindowStateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quovix-state-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by a crashed run could carry this name.
        // It is cleared but not created: save() has to make the missing folders itself.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path() const { return (dir_ / "quovix-desktop" / "window-state.json").string(); }
    fs::path dir_;
};

TEST_F(WindowStateFileTest, RoundTripsSizePositionAndMaximised) {
    WindowStateFile file(path(), {"eula"});
    file.put("main", {1000, 700, 30, -20, false});
    file.put("tool", {300, 200, 5, 6, true});
    ASSERT_TRUE(file.save());

    // A second object does the reading, so the values can only have come from the disk. The
    // negative y of -20 comes back as it was saved; moving a window onto a screen is the separate
    // job of fit_to_work_area().
    WindowStateFile again(path(), {"eula"});
    again.load();
    EXPECT_EQ(again.get("main"), (WindowState{1000, 700, 30, -20, false}));
    EXPECT_EQ(again.get("tool"), (WindowState{300, 200, 5, 6, true}));
    EXPECT_FALSE(again.get("other"));
}

TEST_F(WindowStateFileTest, ExcludedLabelsAreNeverSavedNorRestored) {
    WindowStateFile file(path(), {"eula", "native-sun"});
    // Handing put() an excluded label is no error, and save() still succeeds; the entry is simply
    // left out of the file.
    file.put("eula", {900, 640, 0, 0, false});
    file.put("native-sun", {400, 300, 0, 0, false});
    file.put("main", {1400, 900, 0, 0, false});
    ASSERT_TRUE(file.save());
    // The raw text is searched, not a reloaded object, because load() filters excluded labels too
    // and would hide an entry that save() had written.
    std::ifstream in(path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("eula"), std::string::npos) << text;
    EXPECT_EQ(text.find("native-sun"), std::string::npos) << text;

    // A file written by hand (or by an older build) that holds an excluded label: not restored.
    std::ofstream(path()) << R"({"eula":{"width":10,"height":10,"x":0,"y":0,"maximised":false}})";
    WindowStateFile reread(path(), {"eula"});
    reread.load();
    EXPECT_FALSE(reread.get("eula"));
}

TEST_F(WindowStateFileTest, AnEntryEndingInAStarExcludesEveryLabelWithItsBeginning) {
    WindowStateFile file(path(), {"native-popup-*"});
    // The part before the star is compared as a plain beginning: nothing need follow it, so
    // "native-popup-" itself matches, while "native-popu" is too short to contain it.
    EXPECT_TRUE(file.excluded("native-popup-3f2b"));
    EXPECT_TRUE(file.excluded("native-popup-"));
    EXPECT_FALSE(file.excluded("native-popu"));
    EXPECT_FALSE(file.excluded("main"));
    file.put("native-popup-3f2b", {480, 560, 0, 0, false});
    file.put("main", {1400, 900, 0, 0, false});
    ASSERT_TRUE(file.save());
    std::ifstream in(path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("native-popup"), std::string::npos) << text;
    // Without this check an empty file would pass the search above.
    EXPECT_NE(text.find("main"), std::string::npos) << text;
}

TEST_F(WindowStateFileTest, UnreadableFilesAndEntriesAreSkipped) {
    fs::create_directories(fs::path(path()).parent_path());
    // The three fail in different ways: text that does not parse, valid JSON that is not an
    // object, and an empty file.
    const char* files[] = {"not json", "[1,2]", ""};
    for (const char* text : files) {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before load() opens the file.
        std::ofstream(path()) << text;
        WindowStateFile file(path(), {"eula"});
        file.load();
        EXPECT_FALSE(file.get("main")) << text;
    }
    std::ofstream(path()) << R"({"a":{"width":0,"height":10},"b":{"width":"9","height":10},
        "c":{"width":10},"d":7,"e":{"width":640,"height":480,"maximised":"yes"}})";
    // One bad entry does not cost the others: "a" has a zero width, "b" a width given as text, "c"
    // no height and "d" is not an object, yet "e" is still loaded.
    WindowStateFile file(path(), {"eula"});
    file.load();
    for (const char* label : {"a", "b", "c", "d"}) EXPECT_FALSE(file.get(label)) << label;
    // Position and maximised default when absent or malformed.
    EXPECT_EQ(file.get("e"), (WindowState{640, 480, 0, 0, false}));

    // A missing file, as on a first run, leaves the object empty and raises nothing.
    WindowStateFile missing((dir_ / "nowhere" / "x.json").string(), {});
    missing.load();
    EXPECT_FALSE(missing.get("main"));
}

TEST(WindowStateDefaultPath, FollowsTheUserConfigFolder) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied before the first setenv, which may invalidate the pointer from getenv. After that,
    // old_xdg is only tested for null, to tell an unset variable from an empty one.
    std::string saved = old_xdg ? old_xdg : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(window_state_default_path(), "/tmp/cfg/quovix-desktop/window-state.json");
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", ::getenv("HOME") ? ::getenv("HOME") : "/root", 1);
    EXPECT_EQ(window_state_default_path(),
              std::string(::getenv("HOME")) + "/.config/quovix-desktop/window-state.json");
    if (old_xdg)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// A saved state opens on the monitor it names, whole: huge, negative, far-off and near-limit
// values of the file never make a window larger than the screen or put it out of reach.
TEST(WindowStateFit, KeepsTheWindowOnItsMonitor) {
    const WorkArea screen{0, 0, 1600, 1000};
    const WorkArea second{1600, 0, 1920, 1080}; // a monitor right of the first
    struct Case {
        const char* name;
        WindowState saved;
        WorkArea area;
        WindowState opened;
    };
    // The size is settled first, to between 1 and the area's width or height, and the position is
    // then held to the room left. In "off to the right and below", x becomes 1600 - 800 = 800 and
    // y becomes 1000 - 600 = 400. On the second monitor the width 2500 becomes 1920, which leaves
    // 1600 as the only x that fits. An empty WorkArea leaves the state as it was.
    const Case cases[] = {
        {"a normal state", {1000, 700, 30, 40, false}, screen, {1000, 700, 30, 40, false}},
        {"a 9,000 px state", {9000, 9000, 0, 0, false}, screen, {1600, 1000, 0, 0, false}},
        {"the file's limit",
         {1'000'000, 1'000'000, -1'000'000, 1'000'000, true},
         screen,
         {1600, 1000, 0, 0, true}},
        {"wider only", {2500, 600, 100, 100, false}, screen, {1600, 600, 0, 100, false}},
        {"off to the left and above",
         {800, 600, -5000, -300, false},
         screen,
         {800, 600, 0, 0, false}},
        {"off to the right and below",
         {800, 600, 4000, 3000, false},
         screen,
         {800, 600, 800, 400, false}},
        {"hanging over the right edge",
         {800, 600, 1200, 100, false},
         screen,
         {800, 600, 800, 100, false}},
        {"a zero size", {0, 0, 10, 10, false}, screen, {1, 1, 10, 10, false}},
        {"a negative size", {-800, -600, 10, 10, false}, screen, {1, 1, 10, 10, false}},
        {"the int limits",
         {2147483647, 2147483647, 2147483647, -2147483647 - 1, false},
         screen,
         {1600, 1000, 0, 0, false}},
        {"on the second monitor",
         {2500, 900, 1700, 50, false},
         second,
         {1920, 900, 1600, 50, false}},
        {"no monitor known", {9000, 9000, 5, 5, false}, WorkArea{}, {9000, 9000, 5, 5, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_to_work_area(c.saved, c.area), c.opened);
    }
}

} // namespace
} // namespace quovix::shell
