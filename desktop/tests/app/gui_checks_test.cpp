// The values the new-features, Tables and main GUI smokes judge, without a window: the element
// geometry table's bounds, the clash crop's frame, the export's completeness and target, the
// readiness and cap predicates, and the Tables window's page scripts and hub predicates.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/harness/new_features.hpp"
#include "app/native_feedback/main_smoke.hpp"
#include "windows/tool_window/tables_smoke.hpp"

using namespace quovix;
using namespace std::chrono_literals;
using Json = panel_state::Json;
using native_feedback::WallBox;

namespace {

// Writes the lowest byte first whatever the host's own order: 0x01020304 becomes 04 03 02 01. The
// index is not checked, so the caller must leave four bytes after the position.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(value >> (8 * i));
}

// Copies the float's bits with memcpy, which keeps clear of the aliasing rules, and stores them
// like an integer: 1.0f is 0x3F800000, written as 00 00 80 3F.
void put_f32(std::vector<std::uint8_t>& bytes, std::size_t at, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(bytes, at, bits);
}

// The parts of a table record that the tests set; table() leaves the record's other bytes at zero.
struct Record {
    std::uint32_t id;
    native_renderer::Vec3 min;
    native_renderer::Vec3 max;
};

// Builds a well-formed table: a 32-byte header with the count at byte 4, then 32 bytes for each
// record, holding the id at +0, the minimum at +8 and the maximum at +20. The second record starts
// at byte 64, so its minimum is at 72, its maximum at 84 and its end at 96. A change to this
// layout has to be matched in the malformed tables below, which write the same offsets by hand.
std::vector<std::uint8_t> table(const std::vector<Record>& records) {
    std::vector<std::uint8_t> bytes(32 + 32 * records.size(), 0);
    put_u32(bytes, 4, std::uint32_t(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t at = 32 + 32 * i;
        put_u32(bytes, at, records[i].id);
        for (std::size_t k = 0; k < 3; ++k) {
            put_f32(bytes, at + 8 + 4 * k, records[i].min[k]);
            put_f32(bytes, at + 20 + 4 * k, records[i].max[k]);
        }
    }
    return bytes;
}

// The shared reference box. Its corners and its centre (3, 2.125, 1.5) are exact in binary
// floating point, so tests may compare them with plain equality.
const WallBox WALL{{1.0f, 2.0f, 0.0f}, {5.0f, 2.25f, 3.0f}};

// Makes only well-formed clips, as its parameters force three numbers a corner. The malformed ones
// are spelled out as JSON in the cases.
Json clip(std::array<double, 3> min, std::array<double, 3> max) {
    return Json{{"min", min}, {"max", max}};
}

// Gives each entry revision 3, the figure that the time-out test later looks for in the printed
// diagnostics.
panel_state::Snapshot snapshot(std::initializer_list<std::pair<std::string, Json>> values) {
    panel_state::Snapshot out;
    for (const auto& [key, value] : values) {
        panel_state::SnapshotEntry entry;
        entry.rev = 3;
        entry.value = std::make_shared<const Json>(value);
        out.emplace(key, entry);
    }
    return out;
}

} // namespace

// Id 100 appears twice after a record of another id. Returning the first record of the table, or
// the last match, would give a different box.
TEST(MainGuiSmoke, TheWallBoxIsTheFirstRecordOfItsId) {
    const auto bytes = table({{7, {9, 9, 9}, {10, 10, 10}},
                              {100, WALL.min, WALL.max},
                              {100, {-1, -1, -1}, {0, 0, 0}}});
    auto box = native_feedback::wall_box(bytes, 100);
    ASSERT_TRUE(box) << box.error();
    EXPECT_EQ(box->min, WALL.min);
    EXPECT_EQ(box->max, WALL.max);
    const auto centre = native_feedback::box_centre(*box);
    EXPECT_EQ(centre, (native_renderer::Vec3{3.0f, 2.125f, 1.5f}));
}

// The real size and the claimed count vary apart from each other. A table of n elements needs 32 +
// 32 * n bytes, and that has to be checked before a record is read.
TEST(MainGuiSmoke, AShortOrOverrunningTableIsMalformedAndNeverReadPastItsEnd) {
    struct Case {
        std::size_t size;
        std::uint32_t count;
        std::string_view error;
    };
    // The largest count shows why the sum needs more than 32 bits: 32 * 0xFFFFFFFF is cut to
    // 0xFFFFFFE0, and adding 32 gives 0, which would fit in 64 bytes. The 32-byte table with no
    // elements is well formed, so it reports a missing wall and not a malformed table.
    const std::vector<Case> cases{
        {0, 0, native_feedback::MALFORMED_TABLE},
        {31, 0, native_feedback::MALFORMED_TABLE},
        {40, 2, native_feedback::MALFORMED_TABLE}, // a 40-byte table claiming two elements
        {63, 1, native_feedback::MALFORMED_TABLE},
        {64, 2, native_feedback::MALFORMED_TABLE},
        {64, 0xFFFFFFFFu, native_feedback::MALFORMED_TABLE}, // 32 * n must not wrap
        {32, 0, native_feedback::WALL_MISSING},
        {64, 1, native_feedback::WALL_MISSING}, // a well-formed record of another id
    };
    for (const Case& c : cases) {
        // Exactly `size` bytes on the heap, so that a read past the end trips the sanitizer.
        std::vector<std::uint8_t> bytes(c.size, 0);
        // The shortest tables have no room for the count or the id, so each is written only where
        // it fits. The 40-byte table gets an id although its record is cut short.
        if (c.size >= 8) put_u32(bytes, 4, c.count);
        if (c.size >= 36) put_u32(bytes, 32, 7);
        auto box = native_feedback::wall_box(bytes, 100);
        ASSERT_FALSE(box) << c.size << " bytes, count " << c.count;
        EXPECT_EQ(box.error(), c.error) << c.size << " bytes, count " << c.count;
    }
}

// A difference of 0.0009 in a coordinate passes and one of 0.0011 fails, even when only one of the
// six is off. A clip of the wrong shape, with a missing corner, too few numbers, a string or a
// null, is answered with false and must not throw.
TEST(MainGuiSmoke, TheClashCropMustBeInTheRenderersFrame) {
    struct Case {
        Json clip;
        bool in_frame;
    };
    const std::vector<Case> cases{
        {clip({1, 2, 0}, {5, 2.25, 3}), true},
        {clip({1.0009, 1.9991, 0.0005}, {5.0009, 2.2491, 2.9995}), true},
        {clip({1, 2, 0}, {5, 2.25, 3.0011}), false},
        {clip({1.5, 2, 0}, {5.5, 2.25, 3}), false},         // offset by a half
        {Json{{"min", Json::array({1, 2, 0})}}, false},     // no max
        {Json{{"min", Json::array({1, 2})}, {"max", Json::array({5, 2.25, 3})}}, false},
        {Json{{"min", Json::array({"1", 2, 0})}, {"max", Json::array({5, 2.25, 3})}}, false},
        {Json{{"min", Json::array({1, 2, nullptr})}, {"max", Json::array({5, 2.25, 3})}}, false},
        {Json(nullptr), false},
        {Json::array({1, 2, 0, 5, 2.25, 3}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(native_feedback::clip_in_frame(c.clip, WALL), c.in_frame) << c.clip.dump();
}

// A distance of 0.0009 on one axis passes and 0.002 fails. NaN must fail too: a check that only
// refused distances greater than the tolerance would let it through, because comparisons with NaN
// are false.
TEST(MainGuiSmoke, TheCameraTargetMustSitOnTheWallCentre) {
    EXPECT_TRUE(native_feedback::target_on_centre({3.0f, 2.125f, 1.5f}, WALL));
    EXPECT_TRUE(native_feedback::target_on_centre({3.0009f, 2.125f, 1.4995f}, WALL));
    EXPECT_FALSE(native_feedback::target_on_centre({3.0f, 2.127f, 1.5f}, WALL));
    EXPECT_FALSE(native_feedback::target_on_centre({3.0f, 2.125f, std::nanf("")}, WALL));
}

TEST(MainGuiSmoke, FocusThatMovesTheCameraByOneUlpCountsAsFit) {
    native_renderer::CameraPoseV1 before;
    before.eye = {10.0f, -4.0f, 6.0f};
    before.target = {1.0f, 2.0f, 3.0f};
    EXPECT_TRUE(native_feedback::camera_kept(before, before));
    auto nudged = before;
    // The next float above 2, about 2.0000002. The comparison has no tolerance, so even this
    // counts as a move.
    nudged.target[1] = std::nextafter(nudged.target[1], 3.0f);
    EXPECT_FALSE(native_feedback::camera_kept(before, nudged));
    auto lost = before;
    // NaN is not equal to itself, so a pose holding one is not kept even against itself. Comparing
    // the raw bytes would say otherwise.
    lost.eye[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(native_feedback::camera_kept(lost, lost));
    // Only the eye and the target count: the viewport is not the camera's place.
    auto resized = before;
    resized.viewport.width = 17;
    EXPECT_TRUE(native_feedback::camera_kept(before, resized));
}

// Walls are counted by the text "=IFCWALL(". A space after the equals sign hides a wall from the
// count, and the open bracket keeps IFCWALLTYPE out of it. One or three walls are refused, and so
// is the text with a byte order mark in front, though it holds two.
TEST(MainGuiSmoke, TheExportMustHoldExactlyTwoWalls) {
    const std::string head = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n";
    struct Case {
        std::string text;
        bool complete;
    };
    const std::vector<Case> cases{
        {head + "#100=IFCWALL('a');\n#101=IFCWALL('b');\nENDSEC;", true},
        {head + "#100= IFCWALL('a');\n#101=IFCWALL('b');\n", false}, // one with "=IFCWALL("
        {head + "#100=IFCWALL('a');\n", false},
        {head + "#1=IFCWALL(1);#2=IFCWALL(2);#3=IFCWALL(3);", false},
        {head + "#1=IFCWALLTYPE(1);#2=IFCWALL(2);#3=IFCWALL(3);", true},
        {"\xEF\xBB\xBFISO-10303-21;#1=IFCWALL(1);#2=IFCWALL(2);", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(native_feedback::export_complete(c.text), c.complete) << c.text;
}

// The target is a name in the given folder with ".ifc" added, and it is refused when something
// already stands there.
TEST(MainGuiSmoke, TheExportTargetIsNeverSomeoneElsesFile) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quovix-main-smoke-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The folder's name varies only with the test seed, so a run with the same seed may have left
    // files in it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    EXPECT_EQ(native_feedback::export_target(std::nullopt, "x").error(),
              native_feedback::NO_SAVE_DIR);
    auto fresh = native_feedback::export_target(dir.string(), "Quovix-native-feedback-42");
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, dir / "Quovix-native-feedback-42.ifc");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // target is asked for.
    std::ofstream(dir / "left.ifc") << "mine";
    EXPECT_EQ(native_feedback::export_target(dir.string(), "left").error(),
              native_feedback::HEADER_TARGET_EXISTS);
    // A link to nothing still takes the name. A check that follows links would call the name free,
    // and writing there would create a file at the link's far end.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.ifc");
    EXPECT_EQ(native_feedback::export_target(dir.string(), "dangling").error(),
              native_feedback::HEADER_TARGET_EXISTS);
    // Reads the file back, as a refusal must also leave its content alone.
    std::ifstream kept(dir / "left.ifc");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "mine");
    std::filesystem::remove_all(dir);
}

TEST(MainGuiSmoke, SelectorsReachThePageAsStringLiterals) {
    // Holds a quote that would end a script string, a closing script tag, and U+2028, which older
    // JavaScript engines take as a line end inside a string literal.
    const std::string hostile = "\"</script>\u2028";
    const std::string click = native_feedback::click_script(hostile);
    EXPECT_NE(click.find(R"("\"</script>\u2028")"), std::string::npos) << click;
    EXPECT_EQ(click.find("\u2028"), std::string::npos);
    const std::string enabled = native_feedback::enabled_condition("[data-color-apply]");
    EXPECT_NE(enabled.find(R"(document.querySelector("[data-color-apply]"))"), std::string::npos);
    EXPECT_NE(enabled.find("!e.disabled"), std::string::npos);
}

// Ready needs no pending loads and readyModels as the whole number 2. The JSON values 2.0 and "2"
// are refused, and so is an array in place of the object.
TEST(NewFeaturesSmoke, TheSceneIsReadyWithTwoModelsAndNoLoads) {
    struct Case {
        std::uint64_t pending;
        Json tools;
        bool ready;
    };
    const std::vector<Case> cases{
        {0, Json{{"readyModels", 2}}, true},
        {1, Json{{"readyModels", 2}}, false},
        {0, Json{{"readyModels", 1}}, false},
        {0, Json{{"readyModels", 2.0}}, false},
        {0, Json{{"readyModels", "2"}}, false},
        {0, Json::object(), false},
        {0, Json::array({2}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harness::features_ready(c.pending, &c.tools), c.ready) << c.tools.dump();
    // A null pointer is allowed and means not ready.
    EXPECT_FALSE(harness::features_ready(0, nullptr));
}

// Both predicates read the same report. Complete needs the boolean true and a whole vertex count
// above 0; cleared needs the whole number 0 and no plane, whether its key is null or absent. A
// count that is negative, fractional or missing satisfies neither.
TEST(NewFeaturesSmoke, CapsAndPlanesCountOnlyWithWholeNumbers) {
    struct Case {
        Json tools;
        bool complete;
        bool cleared;
    };
    const std::vector<Case> cases{
        {Json{{"capComplete", true}, {"capVertices", 36}, {"plane", {1, 2}}}, true, false},
        {Json{{"capComplete", true}, {"capVertices", 0}}, false, true},
        {Json{{"capComplete", true}, {"capVertices", -3}}, false, false},
        {Json{{"capComplete", true}, {"capVertices", 1.5}}, false, false},
        {Json{{"capComplete", false}, {"capVertices", 12}}, false, false},
        {Json{{"capComplete", 1}, {"capVertices", 12}}, false, false},
        {Json{{"plane", nullptr}, {"capVertices", 0}}, false, true},
        {Json{{"plane", nullptr}, {"capVertices", 0.0}}, false, false},
        {Json{{"plane", nullptr}}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(harness::caps_complete(c.tools), c.complete) << c.tools.dump();
        EXPECT_EQ(harness::plane_cleared(c.tools), c.cleared) << c.tools.dump();
    }
}

// Only the length of a real array counts, so the string "4,5" is refused however long it is.
TEST(NewFeaturesSmoke, TheMarqueeMustSelectAtLeastTwo) {
    EXPECT_TRUE(harness::multi_selected(Json{{"multi", {4, 5}}}));
    EXPECT_FALSE(harness::multi_selected(Json{{"multi", {4}}}));
    EXPECT_FALSE(harness::multi_selected(Json{{"multi", "4,5"}}));
    EXPECT_FALSE(harness::multi_selected(Json(nullptr)));
}

TEST(NewFeaturesSmoke, ADetailChangeMayNotMoveTheCameraAtAll) {
    native_renderer::CameraPoseV1 a;
    a.eye = {1, 2, 3};
    a.target = {0, 0, 0};
    auto b = a;
    EXPECT_TRUE(harness::same_view(a, b));
    b.eye[2] = std::nextafter(3.0f, 4.0f);
    EXPECT_FALSE(harness::same_view(a, b));
    // Starts again from the first pose, so that the NaN is the only thing that can fail the
    // comparison below.
    b = a;
    b.target[0] = std::nanf("");
    EXPECT_FALSE(harness::same_view(b, b));
}

// A limit of 0 still gives the condition one test, and a success returns without sleeping the
// one-second interval.
TEST(NewFeaturesSmoke, TheWaitTestsAtOnceAndEndsWithItsText) {
    int calls = 0;
    EXPECT_TRUE(harness::features_wait([&] { return ++calls == 1; }, 0ms, 1s));
    EXPECT_EQ(calls, 1);
    calls = 0;
    const auto start = std::chrono::steady_clock::now();
    // 60 ms in steps of 10 ms allows about six tests, far short of the thousand the condition asks
    // for. The checks take three tests and two seconds as bounds, so a slow machine does not fail
    // them.
    auto late = harness::features_wait([&] { return ++calls > 1000; }, 60ms, 10ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), harness::FEATURES_TIMED_OUT);
    EXPECT_GE(calls, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Each id is the model's offset plus 101: 0 + 101 and 1,000,000 + 101. Without models the list is
// empty.
TEST(TablesSmoke, FilterIdsAreEachModelsSecondWall) {
    std::vector<panel_state::ModelRecord> models(2);
    models[0].offset = 0;
    models[1].offset = 1'000'000;
    EXPECT_EQ(tables_window::filter_ids(models), (std::vector<std::int64_t>{101, 1'000'101}));
    EXPECT_TRUE(tables_window::filter_ids({}).empty());
}

TEST(TablesSmoke, TheDraftHasOneColumnMoreThanTheApplied) {
    const Json applied = tables_window::applied_config("filter");
    const Json draft = tables_window::draft_config(applied);
    EXPECT_EQ(applied["scope"], "filter");
    EXPECT_EQ(applied["groupBy"], "name");
    EXPECT_EQ(applied["columns"].size(), 1u);
    ASSERT_EQ(draft["columns"].size(), 2u);
    EXPECT_EQ(draft["columns"][1]["kind"], "count");
    // Dropping the added column must give the applied table back, which shows that the draft
    // differs in nothing else.
    Json trimmed = draft;
    trimmed["columns"].erase(1);
    EXPECT_EQ(trimmed, applied);
}

// The counts are compared as quoted strings, since strict equality with a number fails when the
// page's value is text. The mode is spliced as an escaped double-quoted literal, so a hostile one
// cannot end the string early.
TEST(TablesSmoke, TheProbeSplicesItsValuesAsLiterals) {
    const std::string probe = tables_window::probe_script("table", 4, 2);
    EXPECT_NE(probe.find(R"(ds.mode==="table")"), std::string::npos) << probe;
    EXPECT_NE(probe.find(R"(ds.resultRows==="4")"), std::string::npos);
    EXPECT_NE(probe.find(R"(ds.resultGroups==="2")"), std::string::npos);
    EXPECT_NE(probe.find("'Wall B'"), std::string::npos);
    const std::string hostile = tables_window::probe_script("x'\"</script>\u2028", 1, 1);
    EXPECT_EQ(hostile.find("\u2028"), std::string::npos);
    EXPECT_NE(hostile.find(R"("x'\"</script>\u2028")"), std::string::npos) << hostile;
    EXPECT_NE(tables_window::expand_script(3).find("===3)"), std::string::npos);
    const std::string delay = tables_window::store_delay_script();
    EXPECT_NE(delay.find("'/get_native_store'"), std::string::npos);
    EXPECT_NE(delay.find("setTimeout(resolve, 750)"), std::string::npos);
}

// The table mode waits for the expand flag as well, while the chart mode needs only the first. The
// number 1 and the string "true" do not count, and an empty snapshot is not done.
TEST(TablesSmoke, ACycleEndsOnlyOnBooleanTrueFlags) {
    using tables_window::cycle_done;
    EXPECT_TRUE(cycle_done(snapshot({{"tables.window.smoke", true},
                                     {"tables.window.expand.smoke", true}}),
                           "table"));
    EXPECT_FALSE(cycle_done(snapshot({{"tables.window.smoke", true},
                                      {"tables.window.expand.smoke", false}}),
                            "table"));
    EXPECT_TRUE(cycle_done(snapshot({{"tables.window.smoke", true}}), "chart"));
    EXPECT_FALSE(cycle_done(snapshot({{"tables.window.smoke", 1}}), "chart"));
    EXPECT_FALSE(cycle_done(snapshot({{"tables.window.smoke", "true"}}), "chart"));
    EXPECT_FALSE(cycle_done({}, "chart"));
}

// A missing entry is printed as None and a present one as its whole record with the revision. The
// filter stays None in both halves because neither snapshot holds one.
TEST(TablesSmoke, TheTimeOutShowsTheLastDiagnosticsOrNone) {
    const std::string none = tables_window::hydration_timeout("chart", {});
    EXPECT_EQ(none, "table window did not hydrate in chart mode: DOM=None, filter=None");
    const std::string shown = tables_window::hydration_timeout(
        "table", snapshot({{"tables.window.diagnostics",
                            Json{{"loadingSeen", false}, {"prematureResult", true}}}}));
    EXPECT_NE(shown.find("\"prematureResult\":true"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"rev\":3"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with(", filter=None")) << shown;
}

// The steps build on one config: the draft alone does not count, the applied side with the line
// chart does, and taking one of its two columns away undoes that.
TEST(TablesSmoke, AChartEditCountsOnlyWhenApplied) {
    Json config{{"draft", Json{{"chartType", "line"}, {"columns", {1, 2}}}},
                {"applied", Json{{"chartType", "bar"}, {"columns", {1, 2}}}}};
    EXPECT_FALSE(tables_window::chart_edit_arrived(config));
    config["applied"]["chartType"] = "line";
    EXPECT_TRUE(tables_window::chart_edit_arrived(config));
    config["applied"]["columns"] = Json::array({1});
    EXPECT_FALSE(tables_window::chart_edit_arrived(config));
    EXPECT_FALSE(tables_window::chart_edit_arrived(Json(nullptr)));
}
