// The grid check's pure parts: its fixture, where the picker belongs, which overlay reports
// count, and the evidence files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/native_feedback/artifacts.hpp"
#include "app/native_feedback/grids.hpp"
#include "app/native_feedback/grids_fixture.hpp"

using namespace quovix;
using native_feedback::Json;
namespace grids = native_feedback::grids;

namespace {

// EXPECT records a failure but does not stop, so a missing text still returns npos. That is the
// largest size_t and would pass a "comes after" comparison; the test fails through the check in
// here.
std::size_t at(const std::string& text, std::string_view what) {
    const auto found = text.find(what);
    EXPECT_NE(found, std::string::npos) << what;
    return found;
}

// Sets the variable for one scope and puts the former state back at its end, also when an ASSERT
// returns early. A null value unsets the variable, while "" sets it to empty, which is a different
// state. Nested instances undo each other in reverse order.
struct ArtifactEnv {
    explicit ArtifactEnv(const char* value) {
        // The old value is copied before setenv runs, since the pointer from getenv may not
        // outlive the change. With no old value, saved stays empty and the destructor unsets the
        // variable.
        if (const char* old = std::getenv("QUOVIX_NATIVE_GUI_ARTIFACT_DIR")) saved = old;
        if (value) ::setenv("QUOVIX_NATIVE_GUI_ARTIFACT_DIR", value, 1);
        else ::unsetenv("QUOVIX_NATIVE_GUI_ARTIFACT_DIR");
    }
    ~ArtifactEnv() {
        if (saved) ::setenv("QUOVIX_NATIVE_GUI_ARTIFACT_DIR", saved->c_str(), 1);
        else ::unsetenv("QUOVIX_NATIVE_GUI_ARTIFACT_DIR");
    }
    std::optional<std::string> saved;
};

} // namespace

TEST(GridFixture, GridsMoveToTheOriginInMetresAndTheRestStays) {
    const std::string text = native_feedback::grid_fixture_text();
    EXPECT_NE(text.find("#5000=IFCCARTESIANPOINT((0.,0.,0.));"), std::string::npos);
    EXPECT_NE(text.find("#5010=IFCCARTESIANPOINTLIST2D(((0.,0.),(10.,0.),(10.,20.)));"),
              std::string::npos);
    EXPECT_NE(text.find("#5020=IFCCARTESIANPOINTLIST3D(((0.,0.,1.),(0.,10.,1.),(0.,20.,1.)));"),
              std::string::npos);
    EXPECT_NE(text.find("#5024=IFCCARTESIANPOINTLIST3D(((0.,0.,1.),(10.,0.,1.)));"),
              std::string::npos);
    // The search covers the whole text, so a line added to the fixture with 1000. or 2000.
    // anywhere in it fails here, even if it has nothing to do with the grids.
    EXPECT_EQ(text.find("1000."), std::string::npos);
    EXPECT_EQ(text.find("2000."), std::string::npos);
    // The walls and the layer's point are not grid numbers and keep their values.
    EXPECT_NE(text.find("#80=IFCCARTESIANPOINT((10.,0.,0.));"), std::string::npos);
    // These coordinates must come through as written, which shows that the move to the origin does
    // not touch every point in the file.
    EXPECT_NE(text.find("#5090=IFCCARTESIANPOINT((999.,999.,999.));"), std::string::npos);
    EXPECT_TRUE(text.starts_with("ISO-10303-21;\n"));
    EXPECT_TRUE(text.ends_with("END-ISO-10303-21;\n"));
}

TEST(GridFixture, VAxesAreForwardReferencesWrittenLast) {
    const std::string text(native_feedback::grid_fixture_source());
    // The position of this line is the mark: the six axis ids in the loop must be defined after
    // it.
    const auto assembly = at(text, "#5201=IFCRELAGGREGATES(");
    for (std::string_view id : {"#5014=", "#5015=", "#5016=", "#5024=", "#5025=", "#5026="})
        EXPECT_GT(at(text, id), assembly) << id;
    // The grid is written before the axis #5016, so a reader that resolves references in a single
    // pass would meet an id it does not know yet.
    EXPECT_LT(at(text, "#5013=IFCGRID("), at(text, "#5016="));
    EXPECT_NE(text.find("(#5012),(#5016)"), std::string::npos);
    EXPECT_NE(text.find("(#5022),(#5026)"), std::string::npos);
    EXPECT_NE(text.find("#5030=IFCRELCONTAINEDINSPATIALSTRUCTURE("), std::string::npos);
    EXPECT_NE(text.find("(#5013,#5023),#42);"), std::string::npos);
    // Every id is defined once.
    for (std::string_view id : {"#100=", "#5013=", "#5023=", "#5200=", "#105="})
        EXPECT_EQ(text.find(id, at(text, id) + 1), std::string::npos) << id;
}

TEST(GridFixture, ReplaceAllNeverRescansItsOwnOutput) {
    // Each of the three letters becomes two, giving six. Searching the inserted text again would
    // find "a" each time and never end.
    EXPECT_EQ(native_feedback::replace_all("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(native_feedback::replace_all("x1000.y1000.", "1000.", "1."), "x1.y1.");
    // An empty search text matches at every position, so it has to be handled as "nothing to
    // replace" for the loop to finish.
    EXPECT_EQ(native_feedback::replace_all("abc", "", "z"), "abc");
    EXPECT_EQ(native_feedback::replace_all("", "a", "b"), "");
}

TEST(GridAnchor, BothEdgesMustBeNumbers) {
    struct Case {
        Json value;
        bool taken;
    };
    // Whole and fractional numbers are both taken, as 40 and 120.5 show. A missing edge, null, or
    // digits held as text are refused, and so is an array, whose two numbers carry no names.
    const Case cases[] = {
        {{{"right", 120.5}, {"bottom", 40}}, true},
        {{{"right", 120.5}}, false},
        {{{"right", 120.5}, {"bottom", nullptr}}, false},
        {{{"right", 120.5}, {"bottom", "40"}}, false},
        {{{"right", "120"}, {"bottom", 40}}, false},
        {Json(nullptr), false},
        {Json::array({1, 2}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(grids::anchor_of(c.value).has_value(), c.taken) << c.value.dump();
    const auto anchor = grids::anchor_of({{"right", 120.5}, {"bottom", 40}});
    ASSERT_TRUE(anchor);
    EXPECT_DOUBLE_EQ(anchor->right, 120.5);
    EXPECT_DOUBLE_EQ(anchor->bottom, 40.0);
}

TEST(GridPlacement, PickerSitsUnderItsButtonInsideTheWindow) {
    // Scale 2, tools strip at (300, 96), button right edge 200 and bottom 40 in page pixels.
    const auto edges = grids::expected_edges({200, 40}, 300, 96, 2, 500, 2000);
    EXPECT_DOUBLE_EQ(edges.right, 700);
    EXPECT_DOUBLE_EQ(edges.top, 2 * 46 + 96);
    // aligned takes the picker's left edge, top, width and scale. Left 200 plus width 500 gives
    // the expected right edge of 700, and the width is 500 / 2 = 250 logical pixels, within the
    // limit.
    EXPECT_TRUE(grids::aligned(edges, 200, 188, 500, 2));
    EXPECT_TRUE(grids::aligned(edges, 202, 190, 500, 2));  // 2 px off on each axis
    EXPECT_FALSE(grids::aligned(edges, 203, 188, 500, 2)); // 3 px off the right edge
    EXPECT_FALSE(grids::aligned(edges, 200, 185, 500, 2)); // 3 px off the top
    // Wider than 281 logical pixels never counts, wherever it is.
    const auto wide = grids::expected_edges({200, 40}, 300, 96, 1, 282, 2000);
    // The picker is put exactly where it is expected, so its width of 282 is the one thing that
    // can refuse it. The pair below does the same with 281 and passes.
    EXPECT_FALSE(grids::aligned(wide, wide.right - 282, wide.top, 282, 1));
    const auto fits = grids::expected_edges({200, 40}, 300, 96, 1, 281, 2000);
    EXPECT_TRUE(grids::aligned(fits, fits.right - 281, fits.top, 281, 1));
}

// The wanted right edge is held between two bounds: the picker's width plus the margin from below,
// the window's width less the margin from above. With 995 wanted, 1000 - 8 = 992 wins. In the
// narrow window the bounds cross, 308 against 192, which std::clamp does not allow.
TEST(GridPlacement, RightEdgeKeptEightPixelsInsideTheWindow) {
    // A button near the right edge: the picker stops 8 px (times the scale) short of it.
    EXPECT_DOUBLE_EQ(grids::expected_edges({995, 0}, 0, 0, 1, 200, 1000).right, 992);
    // The button's edge is 2 * 996 = 1992 and the scaled margin is 16, so the limit is 1984. A
    // margin of 8 left unscaled would have let 1992 through.
    EXPECT_DOUBLE_EQ(grids::expected_edges({996, 0}, 0, 0, 2, 200, 2000).right, 1984);
    // A button near the left edge: the picker's left edge stays 8 px inside.
    EXPECT_DOUBLE_EQ(grids::expected_edges({20, 0}, 0, 0, 1, 200, 1000).right, 208);
    // A window narrower than the picker: no undefined clamp, the left bound holds.
    EXPECT_DOUBLE_EQ(grids::expected_edges({20, 0}, 0, 0, 1, 300, 200).right, 308);
}

TEST(GridOverlay, CountsMatchOnlyAsIntegers) {
    struct Case {
        Json report;
        std::int64_t vertices;
        std::optional<std::int64_t> labels;
        bool matches;
    };
    // The JSON library finds 6 and 6.0 equal by value, so the type has to be tested as well.
    // Signed and unsigned integers both count. Without an expected label count the labels are not
    // looked at, but an expected count that the report lacks is a mismatch, not a zero.
    const Case cases[] = {
        {{{"vertices", 6}, {"labels", 4}}, 6, 4, true},
        {{{"vertices", 6.0}, {"labels", 4}}, 6, 4, false},
        {{{"vertices", 6}, {"labels", 4.0}}, 6, 4, false},
        {{{"vertices", 6}, {"labels", 5}}, 6, 4, false},
        {{{"vertices", 6}}, 6, 4, false},
        {{{"vertices", 24}}, 24, std::nullopt, true},
        {{{"vertices", "24"}}, 24, std::nullopt, false},
        {{{"vertices", 0u}, {"labels", 0u}}, 0, 0, true},
        {Json(nullptr), 0, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grids::overlay_is(&c.report, c.vertices, c.labels), c.matches) << c.report.dump();
    // A report that has not arrived is no match, even when zero vertices are expected.
    EXPECT_FALSE(grids::overlay_is(nullptr, 0, std::nullopt));
}

TEST(GuiArtifacts, UnsetFolderIsTheChecksOwnTextAndMakesNothing) {
    // Unset and empty must give the same answer. The cast gives both list entries one type; a bare
    // nullptr beside "" would not compile here.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ArtifactEnv env(value);
        const auto dir = native_feedback::artifact_dir(native_feedback::GRIDS_DIR_REQUIRED);
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error(), "grid test artifact directory required");
    }
}

TEST(GuiArtifacts, FolderIsMadeWithParentsAndVerificationIsSortedAndIndented) {
    const auto base = std::filesystem::temp_directory_path() /
                      ("quovix-gui-artifacts-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    ArtifactEnv env((base / "a" / "b").c_str());
    // The text passed in is what an unset folder would return. Here the variable is set, so it
    // must not turn up, and the refused case below compares against it for that reason.
    const auto dir = native_feedback::artifact_dir("unused");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(std::filesystem::is_directory(base / "a" / "b"));
    // The keys go in with "passed" first and come out in alphabetical order. The text compared
    // below also fixes the two-space indent and the final line break.
    ASSERT_TRUE(native_feedback::write_verification(*dir, {{"passed", true}, {"labels", 16}, {"models", 2}}));
    std::ifstream in(*dir / "verification.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\n  \"labels\": 16,\n  \"models\": 2,\n  \"passed\": true\n}\n");
    // A folder where a file is fails with the file system's text, not with success.
    ASSERT_TRUE(native_feedback::write_file(base / "file", "x"));
    // Saves the value set by env above and restores it first, since locals are destroyed in
    // reverse order. The path runs through the plain file, so the folder can't be made.
    ArtifactEnv blocked((base / "file" / "sub").c_str());
    const auto refused = native_feedback::artifact_dir("unused");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error(), "unused");
    std::filesystem::remove_all(base);
}
