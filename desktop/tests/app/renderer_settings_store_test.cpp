// The renderer settings file as its readers and writers meet it: defaults, completion and
// normalisation of what a file holds, files that do not fit, the written form, the environment
// pins, the settings reply before and after a renderer, and readers racing a writer.
#include "state/renderer_settings/commands.hpp"
#include "state/renderer_settings/recover.hpp"
#include "state/renderer_settings/store.hpp"
#include "../support/renderer_settings_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <latch>
#include <limits>
#include <thread>

namespace tessik::test::paths {
// Root that the golden file's relative path is joined to, so that the comparison does not depend
// on the working directory. Only declared here; the definition is linked in from elsewhere.
extern const char* const source_dir;
}

namespace quovix::renderer_settings_test {
namespace {

using namespace quovix::renderer_settings;
using Json = nlohmann::json;

// Adds nothing to SettingsTest and exists to give the tests their suite name. The tests drive the
// store from both sides: they put raw text in place with write_settings and read through
// stored_settings, or save and compare the raw text from file_text. Environment variables and the
// configuration folder are process-wide state, so a test that changes them affects every later
// read within it.
class Store : public SettingsTest {};

TEST_F(Store, NoFileGivesTheBuiltInDefaults) {
    const StoredSettings s = stored_settings();
    EXPECT_EQ(s.graphics_preset, "quality");
    EXPECT_EQ(s.mode, "webview2");
    EXPECT_EQ(s.ambient_occlusion, "ssao");
    EXPECT_EQ(s.motion_fps, 60u);
    // 0.25 is exact in binary, so plain equality is enough for this float.
    EXPECT_EQ(s.sun.softness, 0.25f);
    EXPECT_EQ(s.geometry_cache_gib, 16u);
    EXPECT_TRUE(s.surface_zoom);
    // Comparing the whole record also covers the fields not named above.
    EXPECT_EQ(s, StoredSettings{});
    // file_text gives an empty optional when there is no file, so false here means that the read
    // created none.
    EXPECT_FALSE(file_text()) << "reading never writes";

    // Without a configuration folder too: every read gives the defaults, every save fails.
    eula::testing::reset_flag_store();
    // With the flag store reset there is no folder to build a path from, and the path comes back
    // empty. Reads must cope with that silently, while a save has to report it.
    EXPECT_FALSE(settings_path());
    EXPECT_EQ(stored_settings(), StoredSettings{});
    auto saved = save_settings(StoredSettings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "no data directory");
}

// One file text and the edit that turns the key-missing record into the expected result. An empty
// edit means that the text changes nothing, either because its keys are absent or because its
// value normalises to the key-missing one.
struct ReadCase {
    std::string text;
    std::function<void(StoredSettings&)> expected; // applied to the key-missing record
};

// Normalisation differs by field. Numbers are clamped (cache size 0 becomes 1 and 9000 becomes
// 512) or replaced by a fixed choice (a shadow resolution of 3000 becomes 2048). Words such as the
// mode, backend and lighting are trimmed and lower-cased first, while preset, colour presentation
// and detail must match exactly.
TEST_F(Store, AFileIsCompletedFromTheKeyMissingValuesAndNormalised) {
    const std::vector<ReadCase> cases = {
        {"{}", [](StoredSettings&) {}},
        {R"({"lighting":"crisp"})",
         [](StoredSettings& s) {
             s.lighting = "crisp";
             // The fields run enabled, hour, intensity, ambient, softness. A file that names a
             // lighting but has no sun key gets the sun belonging to that lighting. An empty sun
             // object counts as present, so the case with "sun":{} keeps the key-missing sun
             // values instead.
             s.sun = {false, 13.0f, 0.78f, 0.22f, 0.0f};
         }},
        {R"({"lighting":" SOFT "})",
         [](StoredSettings& s) {
             // The word is normalised before the sun is chosen from it, so " SOFT " must bring the
             // soft sun and not just the soft name.
             s.lighting = "soft";
             s.sun.intensity = 0.52f;
             s.sun.ambient = 0.48f;
         }},
        {R"({"lighting":"crisp","sun":{}})", [](StoredSettings& s) { s.lighting = "crisp"; }},
        {R"({"geometry_cache_gib":0})", [](StoredSettings& s) { s.geometry_cache_gib = 1; }},
        {R"({"geometry_cache_gib":9000})", [](StoredSettings& s) { s.geometry_cache_gib = 512; }},
        {R"({"geometry_cache_gib":512})", [](StoredSettings& s) { s.geometry_cache_gib = 512; }},
        {R"({"exposure":7})", [](StoredSettings& s) { s.exposure = 1.5f; }},
        {R"({"exposure":-3.5})", [](StoredSettings& s) { s.exposure = 0.5f; }},
        {R"({"exposure":1e300})", [](StoredSettings& s) { s.exposure = 1.0f; }}, // infinite as f32
        {R"({"detail":"Medium"})", [](StoredSettings& s) { s.detail = "low"; }},
        {R"({"detail":"highest"})", [](StoredSettings& s) { s.detail = "highest"; }},
        {R"({"mode":" NATIVE "})", [](StoredSettings& s) { s.mode = "native"; }},
        {R"({"mode":"nativ"})", [](StoredSettings& s) { s.mode = "webview2"; }},
        {R"({"motion_fps":45})", [](StoredSettings& s) { s.motion_fps = 60; }},
        {R"({"motion_fps":30})", [](StoredSettings& s) { s.motion_fps = 30; }},
        {R"({"shadow_resolution":3000})", [](StoredSettings& s) { s.shadow_resolution = 2048; }},
        {R"({"shadow_resolution":4096})", [](StoredSettings& s) { s.shadow_resolution = 4096; }},
        {R"({"shadow_softness":0})", [](StoredSettings& s) { s.shadow_softness = 0.1f; }},
        {R"({"graphics_preset":"Light"})", [](StoredSettings&) {}}, // exact: "custom"
        {R"({"graphics_preset":"saving"})",
         [](StoredSettings& s) { s.graphics_preset = "saving"; }},
        {R"({"color_presentation":"Calm"})", [](StoredSettings&) {}},
        {R"({"color_presentation":"calm"})",
         [](StoredSettings& s) { s.color_presentation = "calm"; }},
        {R"({"backend":" Vulkan\t"})", [](StoredSettings& s) { s.backend = "vulkan"; }},
        {R"({"backend":"opengl"})", [](StoredSettings&) {}},
        {R"({"antialiasing":"MSAA8"})", [](StoredSettings& s) { s.antialiasing = "msaa8"; }},
        {R"({"antialiasing":"msaa2"})", [](StoredSettings&) {}},
        {R"({"edge_enhancement":"OFF","shadows":" off","ambient_occlusion":"Ssao"})",
         [](StoredSettings& s) {
             s.edge_enhancement = "off";
             s.shadows = "off";
             s.ambient_occlusion = "ssao";
         }},
        {R"({"sun":{"enabled":true,"hour":20,"intensity":-1,"ambient":2,"softness":9}})",
         [](StoredSettings& s) {
             // Each number is clamped to its own range: hour 20 becomes 18, intensity -1 becomes
             // 0, and ambient 2 and softness 9 both become 1. The next case shows the lower end of
             // the hour, where 5.5 becomes 6.
             s.sun = {true, 18.0f, 0.0f, 1.0f, 1.0f};
         }},
        {R"({"sun":{"hour":5.5}})", [](StoredSettings& s) { s.sun.hour = 6.0f; }},
        // Keys the record does not know are ignored, duplicated ones inside them too.
        {R"({"future":{"a":1},"unlit":true,"surface_zoom":false})",
         [](StoredSettings& s) {
             // Both known keys here hold plain booleans and are taken as they stand, with the
             // unknown object beside them having no effect.
             s.unlit = true;
             s.surface_zoom = false;
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        write_settings(c.text);
        // The base must be key_missing and not a default-constructed record. The two differ in
        // preset, motion rate, ambient occlusion and sun softness, so starting from the defaults
        // would fail the cases that leave those alone.
        StoredSettings expected = StoredSettings::key_missing();
        c.expected(expected);
        EXPECT_EQ(stored_settings(), expected);
        // Normalisation happens in memory; an out-of-range or oddly spelt value stays in the file
        // until something saves.
        EXPECT_EQ(file_text(), c.text) << "reading never writes";
    }
    // The key-missing record differs from the no-file one in exactly four values.
    const StoredSettings empty = settings_from_text("{}");
    EXPECT_EQ(empty.graphics_preset, "custom");
    // 0 is a legal motion rate and is what an absent key means, whereas an unsupported rate such
    // as 45 is turned into 60.
    EXPECT_EQ(empty.motion_fps, 0u);
    EXPECT_EQ(empty.ambient_occlusion, "off");
    EXPECT_EQ(empty.sun.softness, 0.0f);
    // Patching these four values and then comparing the whole record proves that there is no fifth
    // difference. A new field whose two defaults differ will fail here.
    StoredSettings patched = empty;
    patched.graphics_preset = "quality";
    patched.motion_fps = 60;
    patched.ambient_occlusion = "ssao";
    patched.sun.softness = 0.25f;
    EXPECT_EQ(patched, StoredSettings{});
}

// A wrong type is treated differently from a wrong value. An exposure of 7 is clamped, but -1 for
// an unsigned field, 16.0 for an integer, or 4294967296 (2^32, one more than 32 bits hold) rejects
// the whole file. A null is a wrong type too and does not count as an absent key.
TEST_F(Store, AFileThatDoesNotFitGivesTheDefaultsForEveryKey) {
    // Each also names a lighting, which must not reach the record.
    const std::vector<std::string> texts = {
        R"({"lighting":"crisp","motion_fps":-1})",
        R"({"lighting":"crisp","geometry_cache_gib":16.5})",
        R"({"lighting":"crisp","geometry_cache_gib":16.0})",
        R"({"lighting":"crisp","shadow_resolution":4294967296})",
        R"({"lighting":"crisp","unlit":"yes"})",
        R"({"lighting":"crisp","mode":null})",
        R"({"lighting":"crisp","exposure":"1.2"})",
        R"({"lighting":"crisp","sun":null})",
        R"({"lighting":"crisp","sun":[]})",
        R"({"lighting":"crisp","sun":{"enabled":1}})",
        R"({"lighting":"crisp","lighting":"soft"})",
        R"({"lighting":"crisp","sun":{"hour":7,"hour":8}})",
        R"({"lighting":"crisp")",
        R"({"lighting":"crisp"} trailing)",
        "[]",
        R"("crisp")",
        "",
        "{\"lighting\":\"cr\xff\xfe\"}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        write_settings(text);
        // The result is the no-file record, not the key-missing one: the preset is "quality" here,
        // while an empty object would give "custom".
        EXPECT_EQ(stored_settings(), StoredSettings{});
        EXPECT_EQ(file_text(), text) << "the file stays until the next save";
    }
    // An unknown key given twice is refused too: the record is all or nothing.
    EXPECT_EQ(settings_from_text(R"({"x":1,"x":2,"lighting":"crisp"})"), StoredSettings{});
}

// Pins the exact bytes of a saved default record. Changing a default, a key name, the key order or
// the float format means changing the golden file with it.
TEST_F(Store, TheFileHoldsOneLineInTheRecordsOrderWithShortestFloats) {
    ASSERT_TRUE(save_settings(StoredSettings{}));
    std::string golden = read_file(std::filesystem::path(tessik::test::paths::source_dir) /
                                   "desktop/tests/renderer_settings.golden");
    // Stops the test if the golden file is missing or empty; calling back() on an empty string is
    // undefined.
    ASSERT_FALSE(golden.empty());
    // The golden file may end in a newline, as text files often do, but a saved settings file has
    // none. One newline at most is dropped.
    if (golden.back() == '\n') golden.pop_back();
    EXPECT_EQ(file_text(), golden);
    // Checks the golden text itself, so that a golden file regenerated with widened floats is
    // caught. As a double, 0.66f would print as 0.6600000262260437.
    EXPECT_NE(golden.find("\"intensity\":0.66,"), std::string::npos);
    EXPECT_EQ(stored_settings(), StoredSettings{});
}

// The values are ones that normalisation leaves alone, so a difference after the round trip comes
// from writing or reading and not from clamping.
TEST_F(Store, EveryValueReadsBackAsItWasSaved) {
    StoredSettings s;
    s.geometry_cache_gib = 300;
    s.graphics_preset = "custom";
    s.color_presentation = "calm";
    // Zero must survive the round trip; it would be lost if a reader took it for an unsupported
    // rate and replaced it with 60.
    s.motion_fps = 0;
    s.unlit = true;
    s.mode = "native";
    s.backend = "dx12";
    s.lighting = "soft";
    s.exposure = 0.7f;
    s.antialiasing = "off";
    s.edge_enhancement = "off";
    s.shadows = "off";
    s.ambient_occlusion = "off";
    // These floats need many digits to come back unchanged. 0.99999994f is the largest float below
    // 1, so a writer that rounded to six digits would produce 1 and fail the comparison.
    s.sun = {true, 6.0001f, 1.2345678f, 0.1f, 0.99999994f};
    s.shadow_resolution = 1024;
    // The largest float below 5, another value that rounding to fewer digits would change.
    s.shadow_softness = 4.9999995f;
    s.surface_zoom = false;
    s.detail = "highest";
    ASSERT_TRUE(save_settings(s));
    EXPECT_EQ(stored_settings(), s);
    const std::string text = *file_text();
    EXPECT_NE(text.find("\"exposure\":0.7,"), std::string::npos) << text;
    // The float has to be printed as a float. Widened to double first, 0.1f would read
    // 0.10000000149011612, which is the same value when read back but not the shortest text.
    EXPECT_NE(text.find("\"ambient\":0.1,"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // None of the saved words contains a space, so one found here could come only from formatting
    // between the tokens.
    EXPECT_EQ(text.find(' '), std::string::npos);

    // Unknown keys of a file disappear at the next save; only the record's keys remain.
    write_settings(R"({"future":1,"lighting":"crisp"})");
    // The read drops the unknown key because the record has no place for it, and the save then
    // writes the record alone.
    ASSERT_TRUE(save_settings(stored_settings()));
    // 18 counts the top-level keys, with the sun object as one. A new field in the record changes
    // this number.
    EXPECT_EQ(Json::parse(*file_text()).size(), 18u);
    EXPECT_EQ(file_text()->find("future"), std::string::npos);
}

TEST_F(Store, ASaveCreatesTheFolderAndLeavesNoTemporaryFile) {
    // Precondition: without it the test could pass on a folder that the fixture had already made.
    ASSERT_FALSE(std::filesystem::exists(config_dir()));
    ASSERT_TRUE(save_settings(StoredSettings{}));
    // The second save goes over an existing file, which is a different case from the first and
    // must not leave an extra file either.
    ASSERT_TRUE(save_settings(StoredSettings::key_missing()));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(config_dir()))
        names.push_back(e.path().filename().string());
    // Comparing the whole list fails on a leftover under whatever name, without the test having to
    // know how temporary files are called.
    EXPECT_EQ(names, std::vector<std::string>{"native-renderer.json"});
    EXPECT_EQ(stored_settings(), StoredSettings::key_missing());
}

TEST_F(Store, SaveFailuresNameTheFolderOrFileAndTheReason) {
    // The configuration folder's place is taken by a file: it cannot be created.
    write_file(config_dir(), "not a folder");
    auto saved = save_settings(StoredSettings{});
    ASSERT_FALSE(saved);
    // Only the prefix is compared, since the reason after it comes from the system and its wording
    // varies.
    EXPECT_TRUE(saved.error().starts_with("could not create " + config_dir().string() + ": "))
        << saved.error();
    // A strictly longer message proves that some reason follows the colon.
    EXPECT_GT(saved.error().size(), ("could not create " + config_dir().string() + ": ").size());

    // The file's place is taken by a folder that is not empty: it cannot be replaced.
    std::filesystem::remove(config_dir());
    // Creates the configuration folder and, inside it, a folder with the settings file's own name.
    // The folder step now succeeds and the failure moves on to the file.
    std::filesystem::create_directories(settings_file());
    write_file(settings_file() / "inside", "x");
    saved = save_settings(StoredSettings{});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("could not save " + settings_file().string() + ": "))
        << saved.error();
    // The message must give the underlying reason without the words "save error", which would tell
    // the user nothing more.
    EXPECT_EQ(saved.error().find("save error"), std::string::npos) << saved.error();
}

// At start a file that is no settings record is kept aside byte for byte, the defaults take its
// place and the user hears of it; a file that reads (even one lacking keys) and an absent one are
// left alone.
TEST_F(Store, AnUnreadableFileIsKeptAsideAndReportedOnce) {
    // The suffix is appended to the full name, so the original extension stays:
    // native-renderer.json becomes native-renderer.json.corrupt.
    const std::filesystem::path kept = settings_file().string() + ".corrupt";
    const std::string defaults = settings_text(StoredSettings{});
    // The cases draw the line between unreadable and merely incomplete or out of range. It is the
    // same line the reader draws: what gives the defaults for every key is reset, and what can be
    // completed or clamped is kept.
    struct Case {
        const char* name;
        std::optional<std::string> text; // nothing: no file
        bool unreadable;
    };
    const Case cases[] = {
        {"broken JSON", R"({"lighting":"crisp")", true},
        {"an empty file", "", true},
        {"NUL bytes left by a crash", std::string(64, '\0'), true},
        {"bytes that are not UTF-8", "{\"lighting\":\"cr\xff\xfe\"}", true},
        {"a mistyped value", R"({"lighting":"crisp","unlit":"yes"})", true},
        {"a key given twice", R"({"lighting":"crisp","lighting":"soft"})", true},
        {"no object", "[]", true},
        {"no file", std::nullopt, false},
        {"a whole record", settings_text(StoredSettings::key_missing()), false},
        {"a record lacking keys", R"({"lighting":"crisp"})", false},
        {"a value out of range", R"({"exposure":7})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go before each case, because a kept copy from the previous case would make
        // the checks below pass or fail for the wrong reason. Removing a file that does not exist
        // is no error.
        std::filesystem::remove(settings_file());
        std::filesystem::remove(kept);
        // The case without text leaves the file absent, which is different from the empty file
        // above it and must not be reported.
        if (c.text) write_settings(*c.text);
        const std::optional<std::string> notice = recover_unreadable_file();
        if (!c.unreadable) {
            // The streamed text is evaluated only when the expectation fails, and then the notice
            // holds a value, so the dereference is valid.
            EXPECT_FALSE(notice) << *notice;
            // Also covers the absent file: both sides are then empty optionals, so recovery must
            // not have created one.
            EXPECT_EQ(file_text(), c.text) << "a readable file is never rewritten";
            EXPECT_FALSE(std::filesystem::exists(kept));
            continue;
        }
        ASSERT_TRUE(notice);
        EXPECT_EQ(*notice, std::string(SETTINGS_RESET_NOTICE) + " The old file is kept as " +
                               kept.string());
        ASSERT_TRUE(std::filesystem::exists(kept));
        EXPECT_EQ(read_file(kept), *c.text) << "kept byte for byte";
        // The replacement is compared as text, so it has to be the complete written form of the
        // defaults and not just something that reads like them.
        EXPECT_EQ(file_text(), defaults);
        EXPECT_EQ(stored_settings(), StoredSettings{});
        // Reset once: the next start finds a record and says nothing.
        EXPECT_FALSE(recover_unreadable_file());
        // The second call must not touch the kept copy either, or the user's old content would be
        // replaced by the defaults.
        EXPECT_EQ(read_file(kept), *c.text);
    }

    // Without a configuration folder there is nothing to recover.
    eula::testing::reset_flag_store();
    EXPECT_FALSE(recover_unreadable_file());
}

// A reader that caught a half-written or briefly missing file would fall back to the defaults, as
// the tests above show. The test therefore looks for a record that is neither of the two being
// saved, which works only if a save replaces the file in one step.
TEST_F(Store, AReaderNeverMeetsDefaultsWhileAWriterSavesAThousandTimes) {
    StoredSettings light, saving;
    ASSERT_TRUE(apply_graphics_preset(light, "light"));
    ASSERT_TRUE(apply_graphics_preset(saving, "saving"));
    // A valid file must exist before the reader starts; otherwise its first reads would rightly
    // give the defaults and be counted as strays.
    ASSERT_TRUE(save_settings(light));

    std::atomic<bool> writing{true};
    std::atomic<int> reads{0}, strays{0};
    std::thread reader([&] {
        while (writing.load()) {
            const StoredSettings s = stored_settings();
            // Counted instead of asserted, so the reader keeps running and the total can be judged
            // on the main thread after the join.
            if (s != light && s != saving) ++strays;
            ++reads;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        // The writer takes the lock around its save, but the reader takes none here, so whole
        // reads must come from the way the file is replaced.
        std::lock_guard lock(SETTINGS_WRITE_LOCK);
        // Even rounds save one preset and odd rounds the other, so the content changes with each
        // save.
        ASSERT_TRUE(save_settings(i % 2 ? light : saving));
    }
    // Cleared before the join, since the reader's loop ends on this flag alone.
    writing = false;
    reader.join();
    EXPECT_EQ(strays.load(), 0) << "of " << reads.load() << " reads";
    // Without at least one read, the zero strays above would prove nothing.
    EXPECT_GT(reads.load(), 0);
}

// Both calls change one field of the same file, so each has to read the record, change it and
// write it back as one step. If both read before either wrote, the later save would undo the
// earlier one.
TEST_F(Store, TwoWritersAtTheSameMomentBothLand) {
    for (int round = 0; round < 20; ++round) {
        // Puts both fields back to their defaults. Left over from the previous round, the values
        // would hide a lost update.
        ASSERT_TRUE(save_settings(StoredSettings{}));
        // Releases both threads together to make their steps overlap; the repeated rounds give
        // different interleavings a chance.
        std::latch start(2);
        std::thread detail([&] {
            start.arrive_and_wait();
            EXPECT_TRUE(save_detail("high"));
        });
        std::thread zoom([&] {
            start.arrive_and_wait();
            EXPECT_TRUE(renderer_navigation_settings_set(false));
        });
        detail.join();
        zoom.join();
        const StoredSettings s = stored_settings();
        EXPECT_EQ(s.detail, "high") << "round " << round;
        // A lost update shows as a default coming back: surface_zoom true if the detail save wrote
        // last from an old record, or a detail other than "high" in the opposite case.
        EXPECT_FALSE(s.surface_zoom) << "round " << round;
    }
}

// save_detail does not check its text. An unknown word reaches the file unchanged, and it is the
// next read that turns it into "low".
TEST_F(Store, SaveDetailStoresItsTextAsGivenAndReadsNormaliseIt) {
    ASSERT_TRUE(save_detail("High"));
    EXPECT_EQ(Json::parse(*file_text())["detail"], "High");
    // Detail is matched by its exact spelling, so the capital letter alone makes the stored word
    // unknown.
    EXPECT_EQ(detail_setting(), "low");
    ASSERT_TRUE(save_detail("high"));
    EXPECT_EQ(detail_setting(), "high");
    // Text that needs escaping stays a valid file.
    ASSERT_TRUE(save_detail("a\"b\\c\n"));
    // Parsing has to give back the quote, backslash and newline. Text pasted in unescaped would
    // make the file invalid and so lose every other setting at the next read.
    EXPECT_EQ(Json::parse(*file_text())["detail"], "a\"b\\c\n");
}

// One variable, one stored file and the getter whose result the pin should change.
struct PinCase {
    const char* variable;
    // Unset and empty are separate cases: an empty variable still pins, while an unset one leaves
    // the file's value in force.
    std::optional<std::string> value; // nothing: unset
    std::string stored_file;          // the file's value for the same setting
    std::function<std::string()> effective;
    std::string expected;
};

// A variable that is set but not recognised does not fall back to the file; it selects a fixed
// value. With "off" stored, an empty shadow variable gives "directional" and an MSAA value of "x4"
// gives "msaa4". For ambient occlusion an empty value gives "off" although "ssao" is stored.
TEST_F(Store, EnvironmentPinsChangeWhatTheRendererUsesNeverTheFile) {
    const std::vector<PinCase> cases = {
        {"QUOVIX_NATIVE_SHADOWS", "OFF", R"({"shadows":"directional"})", shadow_setting, "off"},
        {"QUOVIX_NATIVE_SHADOWS", "", R"({"shadows":"off"})", shadow_setting, "directional"},
        {"QUOVIX_NATIVE_SHADOWS", std::nullopt, R"({"shadows":"off"})", shadow_setting, "off"},
        {"QUOVIX_NATIVE_MSAA", " Msaa8 ", R"({"antialiasing":"off"})", antialiasing_setting,
         "msaa8"},
        {"QUOVIX_NATIVE_MSAA", "x4", R"({"antialiasing":"off"})", antialiasing_setting, "msaa4"},
        {"QUOVIX_NATIVE_MSAA", std::nullopt, R"({"antialiasing":"msaa8"})", antialiasing_setting,
         "msaa8"},
        {"QUOVIX_NATIVE_EDGES", "Off", R"({})", edge_enhancement_setting, "off"},
        {"QUOVIX_NATIVE_EDGES", std::nullopt, R"({"edge_enhancement":"off"})",
         edge_enhancement_setting, "off"},
        {"QUOVIX_NATIVE_AO", "SSAO", R"({})", ambient_occlusion_setting, "ssao"},
        {"QUOVIX_NATIVE_AO", "", R"({"ambient_occlusion":"ssao"})", ambient_occlusion_setting,
         "off"},
        {"QUOVIX_NATIVE_AO", std::nullopt, R"({"ambient_occlusion":"ssao"})",
         ambient_occlusion_setting, "ssao"},
    };
    for (const PinCase& c : cases) {
        // Spells an absent value as <unset>, so that a failing case can be told from the empty
        // one.
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("<unset>") + " " +
                     c.stored_file);
        write_settings(c.stored_file);
        if (c.value)
            ::setenv(c.variable, c.value->c_str(), 1);
        else
            ::unsetenv(c.variable);
        EXPECT_EQ(c.effective(), c.expected);
        // The pin applies in the getter alone; were it written back, it would outlive the
        // variable.
        EXPECT_EQ(file_text(), c.stored_file);
        ::unsetenv(c.variable);
    }

    // The reply shows the stored value; the pin shows only in what the renderer reports.
    write_settings(R"({"shadows":"directional"})");
    ::setenv("QUOVIX_NATIVE_SHADOWS", "OFF", 1);
    // Three views of one setting: the effective getter follows the pin, while the reply's stored
    // part and the stored record keep the file's word.
    EXPECT_EQ(shadow_setting(), "off");
    EXPECT_EQ(renderer_settings_get().stored.shadows, "directional");
    EXPECT_EQ(stored_settings().shadows, "directional");
}

TEST_F(Store, OnlyTheBackendPinIsReportedAndTheStoredBackendStays) {
    write_settings(R"({"backend":"vulkan"})");
    EXPECT_FALSE(renderer_settings_get().pinned_by_environment);
    // Being set is what counts for the flag, so the empty string reports a pin just as "dx12"
    // does.
    for (const char* value : {"dx12", ""}) {
        ::setenv("QUOVIX_NATIVE_BACKEND", value, 1);
        EXPECT_TRUE(renderer_settings_get().pinned_by_environment) << value;
        // backend_setting still answers from the file, so a caller has to look elsewhere for the
        // pinned backend.
        EXPECT_EQ(backend_setting(), "vulkan");
    }
    // The shadow pin is not reported.
    ::unsetenv("QUOVIX_NATIVE_BACKEND");
    ::setenv("QUOVIX_NATIVE_SHADOWS", "off", 1);
    EXPECT_FALSE(renderer_settings_get().pinned_by_environment);
    // backend_setting takes only the exact stored words; a hand edit is normalised on read.
    write_settings(R"({"backend":" METAL"})");
    EXPECT_EQ(backend_setting(), "metal");
}

// Unlike the pins above, this profile is applied inside stored_settings itself. Code that reads
// the record, edits it and saves it therefore makes the profile's values permanent.
TEST_F(Store, TheArchitecturalPinShowsOnEveryReadAndReachesTheFileOnlyWithASave) {
    const std::string file =
        R"({"lighting":"soft","exposure":0.6,"shadows":"off","shadow_resolution":1024,)"
        R"("shadow_softness":3,"ambient_occlusion":"off","sun":{"hour":7,"intensity":1},)"
        R"("motion_fps":30})";
    write_settings(file);
    ::setenv("QUOVIX_NATIVE_VISUAL_PROFILE", "architectural", 1);
    const StoredSettings s = stored_settings();
    EXPECT_EQ(s.lighting, "crisp");
    EXPECT_EQ(s.exposure, 1.1f);
    EXPECT_EQ(s.shadows, "directional");
    EXPECT_EQ(s.shadow_resolution, 4096u);
    EXPECT_EQ(s.shadow_softness, 1.2f);
    EXPECT_EQ(s.ambient_occlusion, "ssao");
    // The sun is replaced as a whole: the file's hour of 7 and intensity of 1 are both gone.
    EXPECT_EQ(s.sun, (SunSettings{true, 15.0f, 0.88f, 0.12f, 0.05f}));
    EXPECT_EQ(s.motion_fps, 30u) << "the profile leaves the rest";
    EXPECT_EQ(file_text(), file);

    // Without a file as well.
    std::filesystem::remove(settings_file());
    EXPECT_EQ(stored_settings().sun, (SunSettings{true, 15.0f, 0.88f, 0.12f, 0.05f}));

    // A save writes what the pinned read showed.
    ASSERT_TRUE(save_settings(stored_settings()));
    ::unsetenv("QUOVIX_NATIVE_VISUAL_PROFILE");
    // The variable is no longer set, so these values can come only from the file written by the
    // save before.
    EXPECT_EQ(stored_settings().lighting, "crisp");
    EXPECT_EQ(stored_settings().sun.hour, 15.0f);

    // Only the exact word pins.
    write_settings(file);
    ::setenv("QUOVIX_NATIVE_VISUAL_PROFILE", "Architectural", 1);
    // The comparison is case-sensitive, unlike the lighting and mode words in the file.
    EXPECT_EQ(stored_settings().lighting, "soft");
}

TEST_F(Store, BeforeARendererTheReplyHasNoBudgetRunsTheWebViewerAndHasNoActiveRecord) {
    write_settings(R"({"mode":"native"})");
    Json reply = Json::parse(reply_text(renderer_settings_get()));
    EXPECT_TRUE(reply["geometryBudgetMib"].is_null());
    EXPECT_EQ(reply["runningMode"], "webview2");
    EXPECT_TRUE(reply["active"].is_null());
    EXPECT_EQ(reply["mode"], "native") << "the stored choice";

    // The reply's keys, in order; "detail" is not one of them.
    const std::string text = reply_text(renderer_settings_get());
    // The order is checked in the raw text because the parsed object sorts its keys and would hide
    // a change. The five sun keys follow "sun" in the list, which makes 27 names in all: 22 at the
    // top level and 5 nested.
    const std::vector<std::string> expected = {"geometryBudgetMib",
                                               "geometryCacheGib",
                                               "geometryCacheUsage",
                                               "graphicsPreset",
                                               "colorPresentation",
                                               "motionFps",
                                               "unlit",
                                               "mode",
                                               "backend",
                                               "lighting",
                                               "exposure",
                                               "antialiasing",
                                               "edgeEnhancement",
                                               "shadows",
                                               "ambientOcclusion",
                                               "sun",
                                               "enabled",
                                               "hour",
                                               "intensity",
                                               "ambient",
                                               "softness",
                                               "shadowResolution",
                                               "shadowSoftness",
                                               "surfaceZoom",
                                               "runningMode",
                                               "active",
                                               "pinnedByEnvironment"};
    std::size_t at = 0;
    for (const std::string& key : expected) {
        // Searching from the previous match enforces the order and steps over nested keys that are
        // not listed. The quotes and colon keep a name from matching part of a longer one, such as
        // "mode" in "runningMode".
        const std::size_t found = text.find("\"" + key + "\":", at);
        EXPECT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
        // The position moves only on a match, so one missing key does not make the later ones fail
        // as well.
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(reply.size(), 22u);
    EXPECT_EQ(reply["sun"].size(), 5u);
    // Floats show as their 32-bit values' shortest text.
    EXPECT_NE(text.find("\"intensity\":0.66,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"shadowSoftness\":0.53,"), std::string::npos) << text;
    // A whole number keeps its fraction in the reply, as 1.0 and not 1.
    EXPECT_NE(text.find("\"exposure\":1.0,"), std::string::npos) << text;

    // A renderer reports itself: the budget is the initial automatic one, 512 MiB.
    const ActiveRenderer record{"vulkan", "llvmpipe", 2048.0,        "auto",
                                "msaa4",  "crease",   "directional", "ssao"};
    // From here the reply describes a running renderer: the same call now reports the native mode
    // and a budget where it gave null before.
    set_active(record);
    reply = Json::parse(reply_text(renderer_settings_get()));
    EXPECT_EQ(reply["runningMode"], "native");
    EXPECT_EQ(reply["geometryBudgetMib"], 512);
    EXPECT_EQ(reply["active"],
              Json::parse(R"({"backend":"vulkan","adapter":"llvmpipe","memoryMib":2048.0,)"
                          R"("setting":"auto","antialiasing":"msaa4","edgeEnhancement":"crease",)"
                          R"("shadows":"directional","ambientOcclusion":"ssao"})"));
    // Changes the shadow entry of the active record in place, without a new set_active.
    update_active_shadows(false);
    EXPECT_EQ(active()->shadows, "off");
    configure_auto_residency(8192.0, 6144.0, 1024.0);
    // The budget is read afresh for each reply, so the new residency figures show without the
    // renderer being registered again.
    EXPECT_EQ(renderer_settings_get().geometry_budget_mib, 3072u);

    // The fall-back to the web viewer empties the record; shadows then have nothing to update.
    set_active(std::nullopt);
    // Must do nothing on an empty record; creating one here would make the reply claim that a
    // native renderer runs.
    update_active_shadows(true);
    EXPECT_FALSE(active());
    EXPECT_FALSE(renderer_settings_get().geometry_budget_mib);
}

// The three caches are replaced by callbacks over plain numbers, so the sums can be checked
// without a real cache.
TEST_F(Store, CacheFiguresAddUpSaturateAndJudgeTheWorkingSetAgainstTheLimit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Figures {
        CacheFigures native, scan;
        DiskUsage web;
    };
    Figures f{{100, 2, std::uint64_t{1} << 30, 7, 8, 9}, {20, 3, 0, 4, 5, 6}, {3, 1}};
    Caches c;
    // Captured by reference, so changing f later in the test changes what the next reply sees.
    c.webview_usage = [&] { return f.web; };
    c.native_usage = [&] { return f.native; };
    c.scan_usage = [&] { return f.scan; };
    c.clear_webview = [](shell::App&) {};
    // The same empty function goes into all three slots, so a call to one of them has no effect
    // and does not hit an empty std::function.
    c.clear_native = c.clear_scan = c.prune_shared_budget = [] {};
    set_caches(c);
    write_settings(R"({"geometry_cache_gib":1})");

    GeometryCacheUsage u = renderer_settings_get().geometry_cache_usage;
    // Used bytes are 100 + 20 + 3 = 123 over the native, scan and web caches. The working set
    // equals the limit of 2^30 bytes exactly, which does not yet count as exceeding it.
    const GeometryCacheUsage expected{7, 8, 9, 123, std::uint64_t{1} << 30, false, 100, 2, 20, 3, 3,
                                      1, 4, 5, 6};
    EXPECT_EQ(u, expected);
    f.scan.working_set_bytes = 1; // one byte beyond the limit of 1 GiB
    EXPECT_TRUE(renderer_settings_get().geometry_cache_usage.working_set_exceeds_budget);

    // The sum would be max - 10 + 20 + 3, which is 13 beyond the largest value and would wrap
    // round to 12 in plain unsigned arithmetic. It has to stop at max instead.
    f.native.bytes = max - 10;
    // Added to the scan cache's 1 byte, this would wrap to 0 and make an overfull working set look
    // empty.
    f.native.working_set_bytes = max;
    u = renderer_settings_get().geometry_cache_usage;
    EXPECT_EQ(u.used_bytes, max);
    EXPECT_EQ(u.working_set_bytes, max);

    const Json usage = Json::parse(reply_text(renderer_settings_get()))["geometryCacheUsage"];
    // The largest 64-bit value also checks that the number stays an integer in the reply; a double
    // could not hold it exactly.
    EXPECT_EQ(usage["usedBytes"], max);
    EXPECT_EQ(usage.size(), 15u);
}

TEST_F(Store, TheSettingsFileMovesOnlyForSelfChecksThatNameOne) {
    // Declared before the cases because they hold pointers into this string; it has to outlive
    // them and stay unchanged.
    const std::string own = (dir_.path() / "own.json").string();
    struct PathCase {
        std::vector<std::pair<const char*, const char*>> env;
        bool own_file;
    };
    // The file variable alone does nothing; a second variable must mark the run. The renderer
    // variable counts with "1" but not with "true", while the capture variable counts even when
    // empty. A marked run that names no file keeps the usual path.
    const std::vector<PathCase> cases = {
        {{{"QUOVIX_NATIVE_TEST_SETTINGS_FILE", own.c_str()}}, false},
        {{{"QUOVIX_NATIVE_RENDERER", "1"}, {"QUOVIX_NATIVE_TEST_SETTINGS_FILE", own.c_str()}},
         true},
        {{{"QUOVIX_NATIVE_RENDERER", "true"}, {"QUOVIX_NATIVE_TEST_SETTINGS_FILE", own.c_str()}},
         false},
        {{{"QUOVIX_NATIVE_SUN_PANEL_TEST", "1"}, {"QUOVIX_NATIVE_TEST_SETTINGS_FILE", own.c_str()}},
         true},
        {{{"QUOVIX_NATIVE_RENDERER_CAPTURE", ""},
          {"QUOVIX_NATIVE_TEST_SETTINGS_FILE", own.c_str()}},
         true},
        {{{"QUOVIX_NATIVE_RENDERER", "1"}}, false},
    };
    for (const PathCase& c : cases) {
        // Clears what the previous case set, or its variables would leak into this one and change
        // the path.
        for (const char* name : RENDERER_ENVIRONMENT) ::unsetenv(name);
        std::string trace;
        for (const auto& [name, value] : c.env) {
            ::setenv(name, value, 1);
            trace += std::string(name) + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(settings_path(), c.own_file ? std::filesystem::path(own) : settings_file());
    }
    // The own file is where saves go, and it is read back from there.
    ::setenv("QUOVIX_NATIVE_TEST_SETTINGS_FILE", own.c_str(), 1);
    // The last case left QUOVIX_NATIVE_RENDERER at "1", so adding the file variable is enough to
    // select the own file.
    ASSERT_EQ(settings_path(), std::filesystem::path(own));
    ASSERT_TRUE(save_settings(StoredSettings::key_missing()));
    EXPECT_EQ(read_file(own), settings_text(StoredSettings::key_missing()));
    // file_text looks at the usual location, so an empty result shows that the save went to the
    // own file alone.
    EXPECT_FALSE(file_text());
    EXPECT_EQ(stored_settings(), StoredSettings::key_missing());
}

// The text must be a number as a whole: surrounding spaces, hexadecimal, infinity and NaN are
// refused, and so is a value below zero, though "-0" passes as 0.
TEST(ResidencyOverride, ADecimalSizeInMiBBecomesBytes) {
    // The result for sizes too large for 64 bits, as "1e30" shows: they are capped here, not
    // refused.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // An empty result means that there is no override, which is different from an override of 0.
    // 1.5 MiB gives 1.5 × 1048576 = 1572864 bytes, while 0.0001 MiB, about 105 bytes, comes out as
    // 1024. The last entry is the largest whole MiB count that fits: (2^44 - 1) × 2^20 = 2^64 -
    // 2^20, written as max - 1048575.
    const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>>
        cases = {
            {std::nullopt, std::nullopt},
            {"", std::nullopt},
            {"abc", std::nullopt},
            {" 1", std::nullopt},
            {"1 ", std::nullopt},
            {"0x10", std::nullopt},
            {"-1", std::nullopt},
            {"inf", std::nullopt},
            {"nan", std::nullopt},
            {"0", 0},
            {"-0", 0},
            {"1", 1048576},
            {"+2", 2097152},
            {"1.5", 1572864},
            {"0.0001", 1024},
            {"1e30", max},
            {"17592186044416", max}, // 2^44 MiB is 2^64 bytes
            {"17592186044415", max - 1048575},
        };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text ? std::string(*text) : "<unset>");
        EXPECT_EQ(parse_residency_override(text), expected);
    }
}

} // namespace
} // namespace quovix::renderer_settings_test
