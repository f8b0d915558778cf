// Reading, clamping and writing the walk and fly settings, and the two questions the motion
// code asks of them.
#include "viewer/native_walk/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using quovix::native_walk::Settings;

// Reads and then sanitizes, the two steps a caller would chain. A text that doesn't read is
// reported with its error but doesn't stop the test: the defaults stand in, so the caller's own
// comparisons still run.
Settings read_sanitized(std::string_view text) {
    auto s = Settings::from_text(text);
    EXPECT_TRUE(s) << text << ": " << (s ? "" : s.error());
    Settings out = s.value_or(Settings{});
    out.sanitize();
    return out;
}

TEST(NativeWalkSettings, AnEmptyObjectGivesTheDefaultsWrittenAsNineKeysInOrder) {
    const Settings s = read_sanitized("{}");
    EXPECT_EQ(s, Settings{});
    const auto json = s.serialize();
    std::vector<std::string> keys;
    // Keys are gathered in the order the object yields them. The expected list isn't alphabetical,
    // so an object that sorts its keys would fail here.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"active", "speed", "mode", "collision", "personHeight",
                                        "flySize", "capsuleWidth", "fovDeg", "passThroughTypes"}));
    EXPECT_EQ(json["active"], false);
    // Read back as float before comparing: 0.3f and the double 0.3 differ, so exact equality holds
    // only at the width of the field.
    EXPECT_EQ(json["speed"].get<float>(), 0.3f);
    EXPECT_EQ(json["mode"], "fly");
    EXPECT_EQ(json["collision"], false);
    EXPECT_EQ(json["personHeight"].get<float>(), 1.75f);
    EXPECT_EQ(json["flySize"].get<float>(), 0.7f);
    EXPECT_EQ(json["capsuleWidth"].get<float>(), 0.6f);
    EXPECT_EQ(json["fovDeg"].get<float>(), 75.0f);
    EXPECT_TRUE(json["speed"].is_number_float());
    // Must be an ASSERT, since the checks below index up to element 12.
    ASSERT_EQ(json["passThroughTypes"].size(), 13u);
    EXPECT_EQ(json["passThroughTypes"][0], "IfcSpace");
    EXPECT_EQ(json["passThroughTypes"][4], "IfcDoor");
    EXPECT_EQ(json["passThroughTypes"][12], "IfcReferent");
}

// Goes through from_text alone, without sanitize, so a value changed by writing or reading can't
// be hidden by clamping. The floats must survive the text exactly, 1.9f included.
TEST(NativeWalkSettings, WrittenSettingsReadBackTheSame) {
    Settings s;
    s.active = true;
    s.mode = "walk";
    s.speed = 2.5f;
    s.person_height = 1.9f;
    s.pass_through_types = {"IfcWall"};
    auto back = Settings::from_text(s.serialize().dump());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

struct ClampCase {
    const char* text;
    // A pointer to member lets one test body check whichever float field the case names.
    float Settings::*field;
    float expected;
};

class NativeWalkSettingsClamp : public testing::TestWithParam<ClampCase> {};

TEST_P(NativeWalkSettingsClamp, OutOfRangeNumbersAreClampedNotRefused) {
    const ClampCase c = GetParam();
    EXPECT_EQ(read_sanitized(c.text).*c.field, c.expected) << c.text;
}

// Both large speeds are valid JSON numbers but end differently: 1e9 fits a float and is clamped to
// 20, while 1e300 becomes infinite and so takes the default 0.3 instead of the upper bound. The
// speed of 7 lies inside the range and must come through untouched.
INSTANTIATE_TEST_SUITE_P(
    Ranges, NativeWalkSettingsClamp,
    testing::Values(ClampCase{R"({"speed": 0})", &Settings::speed, 0.01f},
                    ClampCase{R"({"speed": 1e9})", &Settings::speed, 20.0f},
                    ClampCase{R"({"speed": 1e300})", &Settings::speed, 0.3f}, // infinite as f32
                    ClampCase{R"({"speed": 7})", &Settings::speed, 7.0f},
                    ClampCase{R"({"personHeight": 3})", &Settings::person_height, 2.1f},
                    ClampCase{R"({"personHeight": 1})", &Settings::person_height, 1.3f},
                    ClampCase{R"({"flySize": 5})", &Settings::fly_size, 2.0f},
                    ClampCase{R"({"capsuleWidth": 0.1})", &Settings::capsule_width, 0.2f},
                    ClampCase{R"({"fovDeg": 10})", &Settings::fov_deg, 45.0f},
                    ClampCase{R"({"fovDeg": 200})", &Settings::fov_deg, 110.0f}));

// Set directly on the fields, because JSON has no literal for NaN or infinity. An infinity isn't
// clamped to the nearer bound: fly_size at minus infinity returns to 0.7.
TEST(NativeWalkSettings, NonFiniteNumbersTakeTheirDefaults) {
    Settings s;
    s.speed = std::numeric_limits<float>::quiet_NaN();
    s.person_height = std::numeric_limits<float>::infinity();
    s.fly_size = -std::numeric_limits<float>::infinity();
    s.capsule_width = std::numeric_limits<float>::quiet_NaN();
    s.fov_deg = std::numeric_limits<float>::infinity();
    s.sanitize();
    EXPECT_EQ(s, Settings{});
}

TEST(NativeWalkSettings, OnlyTheExactModeWalkWalks) {
    EXPECT_EQ(read_sanitized(R"({"mode": "WALK"})").mode, "fly");
    EXPECT_EQ(read_sanitized(R"({"mode": "walk "})").mode, "fly");
    EXPECT_EQ(read_sanitized(R"({"mode": "hover"})").mode, "fly");
    EXPECT_EQ(read_sanitized(R"({"mode": "walk"})").mode, "walk");

    struct Case {
        const char* mode;
        bool collision;
        bool colliding;
    };
    // Walking collides whatever the flag says; flying collides only when the flag is set.
    for (const Case c : {Case{"walk", false, true}, Case{"fly", false, false},
                         Case{"fly", true, true}, Case{"walk", true, true}}) {
        Settings s;
        s.mode = c.mode;
        s.collision = c.collision;
        EXPECT_EQ(s.colliding(), c.colliding) << c.mode << " " << c.collision;
    }
}

// 90 lies within the 45 to 110 range of fovDeg, so sanitize leaves it as read.
TEST(NativeWalkSettings, MissingKeysKeepTheirDefaultsAndUnknownKeysAreIgnored) {
    const Settings s = read_sanitized(R"({"active": true, "fovDeg": 90, "colour": "red"})");
    Settings expected;
    expected.active = true;
    expected.fov_deg = 90.0f;
    EXPECT_EQ(s, expected);
}

// Unlike a number out of range, these are refused by from_text itself. The second text repeats a
// key inside the value of an unknown key: such a key is otherwise ignored, yet its contents still
// count. A null is a wrong type, not a missing key.
TEST(NativeWalkSettings, ARepeatedKeyOrAWrongTypeDoesNotRead) {
    for (const char* text : {
             R"({"speed": 1, "speed": 2})",
             R"({"passThroughTypes": ["IfcDoor"], "other": {"a": 1, "a": 2}})",
             R"({"active": 1})",
             R"({"speed": "fast"})",
             R"({"mode": 3})",
             R"({"collision": "yes"})",
             R"({"personHeight": null})",
             R"({"passThroughTypes": "IfcDoor"})",
             R"({"passThroughTypes": ["IfcDoor", 4]})",
             R"([])",
             R"("walk")",
             R"({"speed": 1)",
             "",
         }) {
        EXPECT_FALSE(Settings::from_text(text)) << text;
    }
}

TEST(NativeWalkSettings, PassThroughNamesMatchUnderAsciiCaseFolding) {
    const Settings s;
    struct Case {
        const char* name;
        bool passes;
    };
    // The whole name has to match: neither a longer name nor a prefix of a listed one passes.
    for (const Case c : {Case{"IfcDoor", true}, Case{"IFCDOOR", true}, Case{"ifcdoor", true},
                         Case{"IfcSpace", true}, Case{"IfcDoorType", false}, Case{"IfcDoo", false},
                         Case{"IfcWall", false}, Case{"", false}}) {
        EXPECT_EQ(s.passes_through(c.name), c.passes) << c.name;
    }
    // Folding is ASCII only: other bytes must match exactly.
    Settings accented;
    // The escapes are the UTF-8 bytes of a lowercase e with an acute accent. A hex escape swallows
    // every hex digit after it, so these work only because l and m aren't hex digits.
    accented.pass_through_types = {"Ifc\xC3\xA9l\xC3\xA9ment", ""};
    EXPECT_TRUE(accented.passes_through("IFC\xC3\xA9L\xC3\xA9MENT"));
    EXPECT_FALSE(accented.passes_through("IFC\xC3\x89L\xC3\x89MENT"));
    // An empty name never passes, not even when the list holds an empty name.
    EXPECT_FALSE(accented.passes_through(""));
}

} // namespace
