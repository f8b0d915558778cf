// Strict reads of an IFC2X3 DATA section: records by id, numbers, lists and grid geometry.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema_ifc2x3_records.hpp"

namespace {

using namespace tessik::exporter::schema_ifc2x3_records;

// Blanks around a number are accepted, but the rest must be a complete decimal number. Words such
// as INF and a value too large for a double, 1e999, give no value rather than infinity.
TEST(Ifc2x3Records, NumbersFollowTheStrictGrammar) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1.", 1.0},
        {".5", 0.5},
        {"-0.", -0.0},
        {"1.E3", 1000.0},
        {"2e-3", 0.002},
        {" -1.5E+3 ", -1500.0},
        {"+4", 4.0},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1.5.2", std::nullopt},
        {"INF", std::nullopt},
        {"NaN", std::nullopt},
        {"$", std::nullopt},
        {"1,5", std::nullopt},
        {"1e999", std::nullopt},
        {"#1", std::nullopt},
        {".T.", std::nullopt},
    };
    // The values are compared exactly. -0.0 equals 0.0 in this comparison, so the sign of zero is
    // not checked.
    for (const Case& c : cases) EXPECT_EQ(num(std::string_view(c.text)), c.value) << c.text;
    EXPECT_EQ(num(std::nullopt), std::nullopt);

    using V = std::vector<double>;
    // A list must hold two or three numbers, as points and offsets do. One bad element or a
    // missing bracket refuses the whole list, so no caller gets a partial result.
    EXPECT_EQ(numbers(std::string_view("(1.,2.)")), (V{1.0, 2.0}));
    EXPECT_EQ(numbers(std::string_view(" ( 1., 2. ,3. ) ")), (V{1.0, 2.0, 3.0}));
    for (std::string_view bad : {"(1.)", "(1.,2.,3.,4.)", "(1.,$)", "1.,2.", "()", "(1.,2."})
        EXPECT_EQ(numbers(bad), std::nullopt) << bad;
    // Whole values are written with a trailing point, as STEP requires of a real: 1 becomes "1."
    // and 0 becomes "0.".
    EXPECT_EQ(triple(1, 2.5, 0), "(1.,2.5,0.)");
    // Only commas at the top level split, not those in strings or nested lists. Elements keep
    // their blanks, so a caller that compares text has to trim.
    EXPECT_EQ(list(std::string_view("(#1, 'a,b' ,(2,3))")), (Slots{"#1", " 'a,b' ", "(2,3)"}));
}

TEST(Ifc2x3Records, LaterRecordWinsAndHeadlessRecordsAreNeverFound) {
    const std::string text = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
                             "#7=IFCWALL('a');\n#3=ifcSlab('b',#7);\n#7=IFCBEAM('c');\n"
                             "#9=('x');\nENDSEC;\n";
    Records r = Records::scan(text);
    // ASSERT is needed here because the next lines read through the pointer.
    ASSERT_NE(r.get(7u), nullptr);
    EXPECT_EQ(r.get(7u)->type_name, "IFCBEAM");
    EXPECT_EQ(r.get(7u, "IFCBEAM")->text, "#7=IFCBEAM('c');");
    // The type is checked against the record that won. The earlier #7 was a wall, but the lookup
    // does not fall back to it.
    EXPECT_EQ(r.get(7u, "IFCWALL"), nullptr);
    // The source spells this type ifcSlab. Type names are stored in upper case, so lookups ask in
    // upper case.
    EXPECT_EQ(r.get(3u, "IFCSLAB")->id, 3u);
    EXPECT_EQ(r.get(9u), nullptr);
    EXPECT_EQ(r.get(std::nullopt), nullptr);
    // The headless #9 does not raise the highest id either.
    EXPECT_EQ(r.highest_id, 7u);
    auto slots = Records::slots(r.get(3u));
    ASSERT_TRUE(slots);
    EXPECT_EQ(*slots, (Slots{"'b'", "#7"}));
    // A null record gives no slots, so the result of get can be passed on without a check in
    // between.
    EXPECT_EQ(Records::slots(nullptr), std::nullopt);
    EXPECT_EQ(r.position(9), std::nullopt);
    // Counted from zero, the later #7 is the third record read.
    EXPECT_EQ(r.position(7), 2u);

    // Ids too sparse for the direct array; the records moved into another object keep their
    // type names.
    const std::string sparse = "DATA;\n#4000000000=IFCWALL('a');\n#5=IFCSLAB('b');\n"
                               "#4000000000=IfcWall('c');\n#4294967295=IFCBEAM('d');\n";
    // 4294967295 is the largest 32-bit id, so it also covers the end of the range. The repeated
    // #4000000000 shows that the later record wins for sparse ids too.
    Records first = Records::scan(sparse);
    Records moved = std::move(first);
    EXPECT_EQ(moved.highest_id, 4294967295u);
    ASSERT_NE(moved.get(4000000000u, "IFCWALL"), nullptr);
    EXPECT_EQ(moved.get(4000000000u)->text, "#4000000000=IfcWall('c');");
    EXPECT_EQ(moved.get(4294967295u)->type_name, "IFCBEAM");
    EXPECT_EQ(moved.get(5u)->type_name, "IFCSLAB");
    EXPECT_EQ(moved.get(6u), nullptr);
}

TEST(Ifc2x3Records, BytesThatAreNotUtf8ComeBackUnchanged) {
    const std::string text = "DATA;\n#1=IFCLABELLED('caf\xE9 \xFF\xFE',#2);\n#2=IFCWALL($);\n";
    Records r = Records::scan(text);
    ASSERT_NE(r.get(1u), nullptr);
    EXPECT_EQ(r.get(1u)->text, "#1=IFCLABELLED('caf\xE9 \xFF\xFE',#2);");
    // The record's text is a view into the scanned source, not a copy. The source string must
    // therefore outlive the Records object, which is why the models here are held in named
    // variables.
    EXPECT_EQ(r.get(1u)->text.data(), text.data() + r.get(1u)->start);
    auto slots = Records::slots(r.get(1u));
    ASSERT_TRUE(slots);
    EXPECT_EQ((*slots)[0], "'caf\xE9 \xFF\xFE'");
}

// Two axes, A along +X through (0,0) and B along +Y through (3,0), crossed at #30; a grid #50
// with ObjectPlacement #60 lists both.
std::string crossing_model(std::string_view offsets, std::string_view same_sense_b = ".T.") {
    // The records after the main crossing are variants: #24 is axis A reversed, #31 crosses two
    // parallel axes, #32 swaps the axes of #30, and #33 uses an axis whose polyline has a middle
    // point. #41 is a direction of zero length. Both grids list #22, so their order matters.
    return "DATA;\n"
           "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.));\n"
           "#3=IFCCARTESIANPOINT((3.,0.));\n#4=IFCCARTESIANPOINT((3.,10.));\n"
           "#5=IFCCARTESIANPOINT((5.,5.));\n"
           "#11=IFCPOLYLINE((#1,#2));\n#12=IFCPOLYLINE((#3,#4));\n#13=IFCPOLYLINE((#1,#5,#2));\n"
           "#21=IFCGRIDAXIS('A',#11,.T.);\n#22=IFCGRIDAXIS('B',#12," +
           std::string(same_sense_b) +
           ");\n#23=IFCGRIDAXIS('C',#13,.T.);\n#24=IFCGRIDAXIS('D',#11,.F.);\n"
           "#30=IFCVIRTUALGRIDINTERSECTION((#21,#22)," +
           std::string(offsets) +
           ");\n#31=IFCVIRTUALGRIDINTERSECTION((#21,#24),$);\n"
           "#32=IFCVIRTUALGRIDINTERSECTION((#22,#21),$);\n"
           "#33=IFCVIRTUALGRIDINTERSECTION((#23,#22),$);\n"
           "#40=IFCDIRECTION((0.,2.));\n#41=IFCDIRECTION((0.,0.));\n"
           "#50=IFCGRID('g',$,$,$,$,#60,$,(#21,#23),(#22),$);\n"
           "#51=IFCGRID('h',$,$,$,$,#61,$,(#22,#24),(),$);\n";
}

TEST(Ifc2x3Records, AxisLinesAndCrossingsFollowOffsetsAndSense) {
    const std::string model = crossing_model("(1.,2.)");
    Records r = Records::scan(model);
    // With false, a polyline of more than two points counts as the line from its first to its last
    // point. For (0,0), (5,5), (10,0) that gives (10,0), and the length is not normalised.
    auto line = r.axis_line(23, false);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->origin.x, 0.0);
    EXPECT_EQ(line->direction.x, 10.0);
    EXPECT_EQ(line->direction.y, 0.0);
    // With true, an axis must have exactly two points, so the same axis has no line.
    EXPECT_EQ(r.axis_line(23, true), std::nullopt);
    auto reversed = r.axis_line(24, true);
    ASSERT_TRUE(reversed);
    // The sense .F. turns the direction round: (10,0) becomes (-10,0).
    EXPECT_EQ(reversed->direction.x, -10.0);

    struct Case {
        std::string offsets;
        std::string sense_b;
        std::array<double, 3> point;
    };
    // An offset is measured to the left of its axis. Axis A runs along +X, so offset 1 moves its
    // line to y = 1. Axis B runs along +Y at x = 3, so offset 2 moves it to x = 3 - 2 = 1. With
    // sense .F., B runs along -Y, left is +X, and x = 3 + 2 = 5. A third offset is the height.
    const Case cases[] = {
        {"(1.,2.)", ".T.", {1, 1, 0}}, {"(1.,2.,0.5)", ".T.", {1, 1, 0.5}},
        {"$", ".T.", {3, 0, 0}},       {" $ ", ".t.", {3, 0, 0}},
        {"(1.,2.)", ".F.", {5, 1, 0}}, {"(1.,2.)", ".f.", {5, 1, 0}},
    };
    for (const Case& c : cases) {
        const std::string text = crossing_model(c.offsets, c.sense_b);
        Records m = Records::scan(text);
        auto p = m.crossing_on(30u, true);
        ASSERT_TRUE(p) << c.offsets << c.sense_b;
        EXPECT_NEAR((*p)[0], c.point[0], 1e-12) << c.offsets << c.sense_b;
        EXPECT_NEAR((*p)[1], c.point[1], 1e-12) << c.offsets << c.sense_b;
        EXPECT_NEAR((*p)[2], c.point[2], 1e-12) << c.offsets << c.sense_b;
    }
    // Parallel axes; a three-point axis under the exactly-two rule; bad offsets.
    EXPECT_EQ(r.crossing_on(31u, true), std::nullopt);
    EXPECT_EQ(r.crossing_on(33u, true), std::nullopt);
    // #33 uses the three-point axis #23, so it has a crossing only when the exactly-two rule is
    // off.
    EXPECT_TRUE(r.crossing_on(33u, false));
    // Malformed offsets refuse the crossing. They are not read as "$", which would put the point
    // at the unshifted crossing.
    for (std::string_view bad : {"(1.)", "(1.,$)", "(1.,2.,3.,4.)", ".T."}) {
        const std::string text = crossing_model(bad);
        EXPECT_EQ(Records::scan(text).crossing_on(30u, true), std::nullopt) << bad;
    }
    // #21 is a grid axis, not an intersection.
    EXPECT_EQ(r.crossing_on(21u, true), std::nullopt);
}

TEST(Ifc2x3Records, GridFramesTakeTheirDirectionFromACrossingOrADirection) {
    const std::string model = crossing_model("$");
    Records r = Records::scan(model);
    struct Case {
        std::string location;
        std::string direction;
        bool found;
        bool has_direction;
        double dx, dy;
    };
    // Direction #40 is (0.,2.) and comes back with unit length as (0,1). A zero-length direction
    // leaves the frame valid but without a direction, while a reference to a record of the wrong
    // type, #21, or a location with no crossing, #31, refuses the whole frame.
    const Case cases[] = {
        {"#30", "$", true, false, 0, 0},
        {"#30", "#40", true, true, 0, 1},
        // #32 crosses at the same point as #30: a location without a direction.
        {"#30", "#32", true, false, 0, 0},
        {"#30", "#41", true, false, 0, 0},
        {"#30", "#21", false, false, 0, 0},
        {"#31", "$", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string_view slots[] = {c.location, c.direction};
        auto f = r.grid_frame(slots, 2);
        ASSERT_EQ(f.has_value(), c.found) << c.location << " " << c.direction;
        // A refused frame has nothing further to compare, and the checks below read through the
        // optional.
        if (!f) continue;
        EXPECT_EQ(f->location, (std::array<double, 3>{3, 0, 0}));
        EXPECT_EQ(f->has_direction, c.has_direction) << c.direction;
        if (c.has_direction) {
            EXPECT_NEAR(f->direction.x, c.dx, 1e-12);
            EXPECT_NEAR(f->direction.y, c.dy, 1e-12);
        }
    }
}

TEST(Ifc2x3Records, GridPlacementComesFromTheFirstGridListingTheFirstAxis) {
    // Axis #25 has no record of its own. The lookup goes by which grid lists the id, so #34 still
    // finds grid #52.
    const std::string model = crossing_model("$") + "#34=IFCVIRTUALGRIDINTERSECTION((#25,#22),$);\n"
                                                    "#52=IFCGRID('k',$,$,$,$,$,$,(#25),(),$);\n";
    Records r = Records::scan(model);
    EXPECT_EQ(r.grid_placement_of(30u), "#60"); // #21 is listed by #50 only
    EXPECT_EQ(r.grid_placement_of(32u), "#60"); // #22 by #50 before #51
    EXPECT_EQ(r.grid_placement_of(34u), "$");   // grid without ObjectPlacement
    EXPECT_EQ(r.grid_placement_of(21u), "$");   // not an intersection
    // Without an id the answer is "$" as well, so the caller always gets text that can stand in a
    // slot.
    EXPECT_EQ(r.grid_placement_of(std::nullopt), "$");
    Records lone =
        Records::scan(std::string_view("DATA;\n#1=IFCVIRTUALGRIDINTERSECTION((#9,#8),$);\n"));
    // The intersection exists, but no grid lists its axis #9.
    EXPECT_EQ(lone.grid_placement_of(1u), "$");
}

} // namespace
