// Model placements: the transform a placement denotes, its validity, its JSON form both ways,
// and the renderer's table that placement maps are validated against and reconciled into.
#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace quovix::panel_state {
namespace {

using nlohmann::json;
using Point = std::array<double, 3>;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is needed because the cosine of 90 degrees comes out in doubles as about 6e-17,
// not 0, so exact comparison would fail on the rotated points.
void expect_near(const Point& got, const Point& want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "component " << i;
}

// Sets the two fields the placement functions are tested with and leaves the rest at their
// defaults.
ModelRecord record(std::string id, std::uint32_t model_index) {
    ModelRecord r;
    r.id = std::move(id);
    r.model_index = model_index;
    return r;
}

TEST(ModelPlacement, PlacesPointsByRotationThenScaledTranslation) {
    struct Case {
        const char* name;
        Placement placement;
        Point point;
        Point placed;
    };
    // Placements are written as tx, ty, tz, rx, ry, rz and scale, with angles in degrees. In the
    // last case (1, 0, 0) turns to (0, 1, 0) and then moves by 10 * 2 to (20, 1, 0); moving first
    // would end at (0, 21, 0). The case "rx 90 then rz 90, x" fixes the order of the axes: Z
    // before X would give (0, 0, 1) instead of (0, 1, 0).
    const Case cases[] = {
        {"translation only", {1, 2, 3, 0, 0, 0, 1.0}, {0, 0, 0}, {1, 2, 3}},
        {"translation moves every point", {1, 2, 3, 0, 0, 0, 1.0}, {5, -1, 2}, {6, 1, 5}},
        // The scale converts the translation only: the model keeps its size.
        {"millimetres", {1000, 0, 0, 0, 0, 0, 0.001}, {2, 0, 0}, {3, 0, 0}},
        {"rx 90", {0, 0, 0, 90, 0, 0, 1.0}, {0, 1, 0}, {0, 0, 1}},
        {"rz 90", {0, 0, 0, 0, 0, 90, 1.0}, {1, 0, 0}, {0, 1, 0}},
        {"ry 90", {0, 0, 0, 0, 90, 0, 1.0}, {0, 0, 1}, {1, 0, 0}},
        // About X first, then Z: (0, 1, 0) goes to (0, 0, 1), which Z leaves alone.
        {"rx 90 then rz 90, y", {0, 0, 0, 90, 0, 90, 1.0}, {0, 1, 0}, {0, 0, 1}},
        {"rx 90 then rz 90, x", {0, 0, 0, 90, 0, 90, 1.0}, {1, 0, 0}, {0, 1, 0}},
        {"rotation before translation", {10, 0, 0, 0, 0, 90, 2.0}, {1, 0, 0}, {20, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_near(c.placement.apply(c.point), c.placed);
    }
}

// The sixteen numbers are stored row by row, which puts the translation at 3, 7 and 11, the ends
// of the first three rows.
TEST(ModelPlacement, MatrixRowsCarryTheScaledTranslationAndEndInTheUnitRow) {
    const Placement p{1, 2, 3, 0, 0, 90, 10.0};
    const auto m = p.matrix();
    // The rotation entries pass through sine and cosine and are compared with a tolerance, whereas
    // the translation is a plain product such as 1 * 10 and can be compared exactly.
    EXPECT_NEAR(m[0], 0.0, 1e-15);
    EXPECT_NEAR(m[1], -1.0, 1e-15);
    EXPECT_NEAR(m[4], 1.0, 1e-15);
    EXPECT_EQ(m[3], 10.0);
    EXPECT_EQ(m[7], 20.0);
    EXPECT_EQ(m[11], 30.0);
    EXPECT_EQ((std::array<double, 4>{m[12], m[13], m[14], m[15]}),
              (std::array<double, 4>{0, 0, 0, 1}));
    // A default placement has to give the identity exactly, since it stands for a model that has
    // not been moved.
    EXPECT_EQ(Placement{}.matrix(),
              (std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(ModelPlacement, ValidityTable) {
    struct Case {
        const char* name;
        Placement placement;
        bool valid;
    };
    // Valid means finite values, a scale above 0 and a translation that, once scaled, stays within
    // 1e7 on each axis, the bound included. So 9e9 * 0.001 = 9e6 passes and 2e4 * 1000 = 2e7 does
    // not, and 1e300 passes when the scale brings it down to about 1. The product is tested too
    // because finite factors can overflow: 1e308 * 10 is infinite. Angles need only be finite.
    const Case cases[] = {
        {"identity", {}, true},
        {"scale 0", {0, 0, 0, 0, 0, 0, 0.0}, false},
        {"scale -1", {0, 0, 0, 0, 0, 0, -1.0}, false},
        {"scale subnormal", {0, 0, 0, 0, 0, 0, 1e-310}, true},
        {"scale infinite", {0, 0, 0, 0, 0, 0, INF}, false},
        {"scale NaN", {0, 0, 0, 0, 0, 0, NaN}, false},
        {"tx infinite", {INF, 0, 0, 0, 0, 0, 1.0}, false},
        {"rz NaN", {0, 0, 0, 0, 0, NaN, 1.0}, false},
        {"huge angle", {0, 0, 0, 1e300, 0, 0, 1.0}, true},
        {"translation overflows with the scale", {1e308, 0, 0, 0, 0, 0, 10.0}, false},
        {"tz overflows with the scale", {0, 0, -1e308, 0, 0, 0, 10.0}, false},
        // Finite but beyond reach: the renderer would lose the model without a word.
        {"large but finite", {1e307, 0, 0, 0, 0, 0, 10.0}, false},
        {"tx 3.4e38", {3.4e38, 0, 0, 0, 0, 0, 1.0}, false},
        {"ty at the bound", {0, 1e7, 0, 0, 0, 0, 1.0}, true},
        {"tz just beyond the bound", {0, 0, -10000000.5, 0, 0, 0, 1.0}, false},
        {"millimetres within reach", {0, 9e9, 0, 0, 0, 0, 0.001}, true},
        {"metres scaled out of reach", {2e4, 0, 0, 0, 0, 0, 1000.0}, false},
        {"an unscaled huge value scaled down", {0, 0, 1e300, 0, 0, 0, 1e-300}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.placement.valid(), c.valid) << c.name;
}

TEST(ModelPlacement, DecodingTable) {
    struct Case {
        const char* text;
        std::optional<Placement> placement; // nothing: a decoding error
        // The default lets the cases that decode leave this out.
        const char* error_part = "";        // a part of the error's text
    };
    // Members may come in any order, while an array is read as tx, ty, tz, rx, ry, rz and then the
    // scale. A missing scale means 1.0, but one given as null is an error. Integers are taken as
    // doubles, even those beyond the signed range; strings and booleans are not converted.
    const Case cases[] = {
        {R"({"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0})", Placement{1, 2, 3, 0, 0, 0, 1.0}},
        {R"({"rz":6,"ry":5,"rx":4,"tz":3,"ty":2,"tx":1,"lengthUnitScale":0.5})",
         Placement{1, 2, 3, 4, 5, 6, 0.5}},
        {R"({"tx":-1.5,"ty":18446744073709551615,"tz":-9,"rx":0,"ry":0,"rz":1e2})",
         Placement{-1.5, 18446744073709551615.0, -9, 0, 0, 100, 1.0}},
        {"[1,2,3,4,5,6]", Placement{1, 2, 3, 4, 5, 6, 1.0}},
        {"[1,2,3,4,5,6,0.25]", Placement{1, 2, 3, 4, 5, 6, 0.25}},
        // Decoded, though not valid: validity is a separate test.
        {R"({"tx":0,"ty":0,"tz":0,"rx":0,"ry":0,"rz":0,"lengthUnitScale":0})",
         Placement{0, 0, 0, 0, 0, 0, 0.0}},
        {R"({"tx":1,"ty":2,"tz":3,"rx":0,"ry":0})", std::nullopt, "\"rz\""},
        {R"({"ty":2,"tz":3,"rx":0,"ry":0,"rz":0})", std::nullopt, "\"tx\""},
        {R"({"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0,"lengthUnitScale":null})", std::nullopt,
         "\"lengthUnitScale\""},
        {R"({"tx":"1","ty":2,"tz":3,"rx":0,"ry":0,"rz":0})", std::nullopt, "number"},
        {R"({"tx":true,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0})", std::nullopt, "number"},
        // An eighth member names itself and the seven expected.
        {R"({"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0,"scale":1})", std::nullopt,
         "unexpected member \"scale\"; expected tx, ty, tz, rx, ry, rz and lengthUnitScale"},
        {R"({"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0,"tx":5})", std::nullopt,
         "member \"tx\" given twice"},
        {"[1,2,3,4,5]", std::nullopt, "6 or 7 numbers, not 5"},
        {"[1,2,3,4,5,6,7,8]", std::nullopt, "6 or 7 numbers, not 8"},
        {"[1,2,3,4,5,null]", std::nullopt, "element 5 (rz)"},
        {"null", std::nullopt, "not null"},
        {"12", std::nullopt, "not number"},
        {"{", std::nullopt, "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = placement_from_json_text(c.text);
        if (c.placement) {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(*decoded, *c.placement);
        } else {
            ASSERT_FALSE(decoded);
            // Looks for a part of the message, so its wording may change around the member, the
            // count or the type it has to name.
            EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << decoded.error();
        }
    }
}

// Whole numbers are written with ".0", so the text shows floating point throughout.
TEST(ModelPlacement, WritesTheSevenMembersInOrderAsFloatingPoint) {
    EXPECT_EQ(placement_json_text({1, 0, -2, 90, 0, 0.5, 1.0}),
              R"({"tx":1.0,"ty":0.0,"tz":-2.0,"rx":90.0,"ry":0.0,"rz":0.5,"lengthUnitScale":1.0})");
    // What is written reads back to the same values.
    const Placement odd{0.1, -1e-300, 12345678.9, 359.99, -45, 1e20, 0.3048};
    // Compares the decoded result itself with the placement, so a decoding error fails the test as
    // well. Equality is exact: the writer must give enough digits for values such as 0.1 and
    // 0.3048 to come back unchanged.
    EXPECT_EQ(placement_from_json_text(placement_json_text(odd)), odd);
}

// The library's own parser accepts a repeated member without a word and keeps one of the values,
// so the repeat has to be caught while parsing.
TEST(ModelPlacement, DuplicateMembersAreRefusedAnywhereWithWhereTheyAre) {
    struct Case {
        const char* text;
        const char* error; // empty: parses
    };
    // The place is given as a JSON pointer to the object that holds the repeat, with "/" for the
    // outermost one. Array positions count from 0, so /m/2 is the third element of m. Inside a
    // name "/" is written ~1 and "~" is written ~0, which turns "a/b" and "c~" into /a~1b/c~0. The
    // same name in two different objects is no repeat.
    const Case cases[] = {
        {R"({"a":1,"b":{"a":2}})", ""},
        {R"([{"a":1},{"a":2}])", ""},
        {R"({"a":1,"a":1})", R"(member "a" given twice in the object at /)"},
        {R"({"m":[0,{"x":[]},{"k":1,"k":2}]})", R"(member "k" given twice in the object at /m/2)"},
        {R"({"a/b":{"c~":{"z":0,"z":0}}})", R"(member "z" given twice in the object at /a~1b/c~0)"},
        {R"({"a":{"b":1},"a":{"b":1}})", R"(member "a" given twice in the object at /)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_json_unique_members(c.text);
        if (*c.error == '\0') {
            ASSERT_TRUE(parsed) << parsed.error();
            // Without repeats the result must be the very document the library parses.
            EXPECT_EQ(*parsed, json::parse(c.text));
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(ModelPlacement, ValidateTable) {
    const std::vector<ModelRecord> open{record("m0", 0), record("m1", 1)};
    const std::string good = R"({"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0})";
    struct Case {
        std::vector<ModelRecord> models;
        std::string map;
        std::string error; // empty: passes
    };
    // Validation stops at the first fault, going through the map by name and not in the order of
    // the text. In the case with three faults m0 comes before m1 and zz, so its string is
    // reported; in the last case a9 comes before m1. The bound applies after scaling: 1e7 *
    // 1.0000001 is 10000001 and is refused, while a plain 1e7 passes.
    const Case cases[] = {
        {{}, "{}", ""},
        {open, "{}", ""},
        {open, R"({"m0":)" + good + "}", ""},
        {open, "[]", "Invalid model placement map"},
        {open, "null", "Invalid model placement map"},
        {{record("m0", 0)}, R"({"m5":)" + good + "}", "Placed model is no longer loaded"},
        {open, R"({"m0":[1,2]})",
         "Invalid model placement: a placement array holds 6 or 7 "
         "numbers, not 2"},
        {open, R"({"m1":[0,0,0,0,0,0,-1]})",
         "Model placement values and length unit must be finite"},
        {open, R"({"m1":[3.4e38,0,0,0,0,0]})",
         "Model placement moves the model more than 10,000 km from the origin"},
        {open, R"({"m0":[0,0,1e7,0,0,0,1.0000001]})",
         "Model placement moves the model more than 10,000 km from the origin"},
        {open, R"({"m0":[0,0,1e7,1e300,0,0]})", ""},
        // The first fault in ascending name order wins.
        {open, R"({"m1":[0,0,0,0,0,0,0],"m0":"x","zz":[0,0,0,0,0,0]})",
         "Invalid model placement: a placement is an object of tx, ty, tz, rx, ry, rz and "
         "lengthUnitScale or an array of 6 or 7 numbers, not string"},
        {open, R"({"m1":[0,0,0,0,0,0,0],"a9":[0,0,0,0,0,0]})", "Placed model is no longer loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map);
        auto checked = model_placement::validate(c.models, json::parse(c.map));
        if (c.error.empty())
            EXPECT_TRUE(checked) << checked.error();
        else
            EXPECT_EQ(checked, std::unexpected(c.error));
    }
}

// The renderer's table is reached through free functions and outlives a single test, so it is
// emptied before each test and again afterwards; otherwise placements left behind would change
// what the next reconcile returns.
class RendererPlacements : public ::testing::Test {
protected:
    void SetUp() override { model_placement::testing::reset(); }
    void TearDown() override { model_placement::testing::reset(); }
};

TEST_F(RendererPlacements, AModelNeverPlacedHasTheIdentity) {
    EXPECT_EQ(model_placement::for_renderer(1), (Placement{0, 0, 0, 0, 0, 0, 1.0}));
    // A number the table does not know, 0 included, gives the identity and not an error.
    EXPECT_EQ(model_placement::for_renderer(0), Placement{});
}

TEST_F(RendererPlacements, TheSameMapReconciledTwiceChangesTheTableOnce) {
    // m1 has index 4 on purpose: neither its place in the list nor the digit in its id matches the
    // renderer's number 5, so a mix-up would show.
    const std::vector<ModelRecord> models{record("m0", 0), record("m1", 4)};
    const auto map = json::parse(R"({"m1":[1,2,3,0,0,90,0.5]})");
    EXPECT_TRUE(model_placement::reconcile(models, map));
    // The return value says whether the table changed, so a second pass over the same map must
    // give false.
    EXPECT_FALSE(model_placement::reconcile(models, map));
    // Keyed by the renderer's number, model index + 1.
    EXPECT_EQ(model_placement::for_renderer(5), (Placement{1, 2, 3, 0, 0, 90, 0.5}));
    // 4 is m1's bare index; finding its placement here would mean the 1 had not been added.
    EXPECT_EQ(model_placement::for_renderer(4), Placement{});
    EXPECT_EQ(model_placement::for_renderer(1), Placement{});

    // One value changed is a change; the map losing the model falls back to the identity.
    EXPECT_TRUE(model_placement::reconcile(models, json::parse(R"({"m1":[1,2,3,0,0,90,0.25]})")));
    EXPECT_EQ(model_placement::for_renderer(5).length_unit_scale, 0.25);
    EXPECT_TRUE(model_placement::reconcile(models, json::parse("{}")));
    EXPECT_EQ(model_placement::for_renderer(5), Placement{});
    // An array places no model, just like an empty map, and the table was emptied two steps
    // before, so there is no change to report.
    EXPECT_FALSE(model_placement::reconcile(models, json::parse("[]"))); // still empty
}

TEST_F(RendererPlacements, ReconcilingSkipsWhatValidationRefuses) {
    const std::vector<ModelRecord> models{record("m0", 0), record("m1", 1), record("m2", 2)};
    // Only m0 can be placed. m1 has scale 0, m2 has an eighth member, and m9 is not among the
    // models.
    const auto map = json::parse(R"({
        "m0": {"tx": 1, "ty": 0, "tz": 0, "rx": 0, "ry": 0, "rz": 0},
        "m1": [0, 0, 0, 0, 0, 0, 0],
        "m2": {"tx": 1, "ty": 0, "tz": 0, "rx": 0, "ry": 0, "rz": 0, "extra": 1},
        "m9": [5, 5, 5, 0, 0, 0]
    })");
    // Validation refuses the map as a whole because of a single fault, while reconciling passes
    // over the faulty entries and still places m0, which is why it reports a change.
    EXPECT_FALSE(model_placement::validate(models, map));
    EXPECT_TRUE(model_placement::reconcile(models, map));
    EXPECT_EQ(model_placement::for_renderer(1).tx, 1.0);
    EXPECT_EQ(model_placement::for_renderer(2), Placement{});
    EXPECT_EQ(model_placement::for_renderer(3), Placement{});
    EXPECT_EQ(model_placement::for_renderer(10), Placement{}); // m9 is not registered
    // A map that is no object places nothing.
    EXPECT_TRUE(model_placement::reconcile(models, json::parse("null")));
    // The placement set from the earlier map must be gone: reconciling replaces the table and does
    // not add to it.
    EXPECT_EQ(model_placement::for_renderer(1), Placement{});
}

} // namespace
} // namespace quovix::panel_state
