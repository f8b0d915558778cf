// The IFC2X3 placement pass: shared placements copied, grid placements folded into their only
// child or freed, empty ones dropped, and everything else byte for byte; the body that runs it.
#include <gtest/gtest.h>

#include <string>

#include "schema_ifc2x3_body.hpp"
#include "schema_ifc2x3_placements.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::exporter;
using schema_ifc2x3_placements::place_each_object_once;

// What the body writes for `data` and the net count its finish returns.
std::pair<std::string, std::int64_t> through_body(std::string_view data) {
    // The section keyword goes in first so that the check below can tell an untouched output from
    // one the body has already written to.
    std::string out = "DATA;\n";
    // The second argument picks the mode. With true the body holds records back until finish,
    // because a placement can only be judged once all records naming it are known.
    schema_ifc2x3_body::Body body(out, true);
    EXPECT_TRUE(body.write_all(data));
    EXPECT_EQ(out, "DATA;\n") << "buffered until the end";
    // finish is called on an rvalue, so it uses the body up and nothing may be written through it
    // afterwards. Its value is records added minus records dropped.
    auto net = std::move(body).finish();
    EXPECT_TRUE(net.has_value());
    // "DATA;\n" is six bytes, so substr(6) leaves just what the body wrote. The fallback -999
    // matches no net count expected below, so a failed finish also fails the caller's comparison.
    return {out.substr(6), net.value_or(-999)};
}

// Three walls name #10, which itself hangs on #5. The third writes its reference with blanks
// around it. The highest id is 50, so new records start at #51.
const std::string THREE_WALLS = "#5=IFCLOCALPLACEMENT($,#11);\n"
                                "#10=IFCLOCALPLACEMENT(#5,#11);\n"
                                "#11=IFCAXIS2PLACEMENT3D(#12,$,$);\n"
                                "#12=IFCCARTESIANPOINT((0.,0.,0.));\n"
                                "#20=IFCWALL('a',$,$,$,$,#10,$,$);\n"
                                "#21=IFCWALL('b',$,$,$,$,#10,$,$);\n"
                                "#22=IFCWALL('c',$,$,$,$, #10 ,$,$);\n"
                                "#50=IFCOWNERHISTORY($,$,$,$,$,$,$,0);\n";

// The first wall in file order keeps #10 and each further one gets its own copy, so three objects
// need two copies and the net is 2. The copies repeat the slots of #10 and so share its parent #5
// and its axis placement #11.
TEST(PlacementPass, SharedPlacementsAreCopiedForEveryFurtherObject) {
    const auto [out, net] = through_body(THREE_WALLS);
    EXPECT_EQ(net, 2);
    EXPECT_EQ(out, "#5=IFCLOCALPLACEMENT($,#11);\n"
                   "#10=IFCLOCALPLACEMENT(#5,#11);\n"
                   "#11=IFCAXIS2PLACEMENT3D(#12,$,$);\n"
                   "#12=IFCCARTESIANPOINT((0.,0.,0.));\n"
                   "#20=IFCWALL('a',$,$,$,$,#10,$,$);\n"
                   "#21=IFCWALL('b',$,$,$,$,#51,$,$);\n"
                   "#22=IFCWALL('c',$,$,$,$,#52,$,$);\n"
                   "#50=IFCOWNERHISTORY($,$,$,$,$,$,$,0);\n"
                   "#51=IFCLOCALPLACEMENT(#5,#11);\n"
                   "#52=IFCLOCALPLACEMENT(#5,#11);\n");
    // Run again, nothing is left to change.
    EXPECT_FALSE(place_each_object_once(out));
}

// A use pins a placement when the record is neither its object nor its child. Pinning keeps the
// record in the file but does not count as an object being placed.
TEST(PlacementPass, OtherUsesPinButDoNotStopCopies) {
    struct Case {
        const char* name;
        std::string data;
        std::optional<std::string> out;
    };
    // An empty expected output means the pass reports no change instead of returning equal text.
    // In the last case the comment in #21 makes a second mention of #10, so #21 stops counting as
    // an object. Only #20 is left on #10 and no copy is due. Were comments skipped, #21 would be a
    // second object and get a copy.
    const Case cases[] = {
        {"one object keeps its placement, an unused one stays",
         "#10=IFCLOCALPLACEMENT($,#11);\n#11=IFCAXIS2PLACEMENT3D(#12,$,$);\n"
         "#13=IFCLOCALPLACEMENT($,#11);\n#20=IFCWALL('a',$,$,$,$,#10,$,$);\n",
         std::nullopt},
        {"a record naming a placement twice is neither child nor object",
         "#10=IFCLOCALPLACEMENT($,#11);\n#20=IFCWALL('a',$,$,$,$,#10,$,#10);\n"
         "#21=IFCWALL('b',$,$,$,$,#10,$,$);\n",
         std::nullopt},
        {"a pinned placement of two objects is still copied",
         "#10=IFCLOCALPLACEMENT($,#11);\n#15=IFCREL(#10);\n#20=IFCWALL('a',$,$,$,$,#10,$,$);\n"
         "#21=IFCWALL('b',$,$,$,$,#10,$,$);\n",
         "#10=IFCLOCALPLACEMENT($,#11);\n#15=IFCREL(#10);\n#20=IFCWALL('a',$,$,$,$,#10,$,$);\n"
         "#21=IFCWALL('b',$,$,$,$,#22,$,$);\n#22=IFCLOCALPLACEMENT($,#11);\n"},
        {"a pinned grid placement stays without objects",
         "#9=IFCVIRTUALGRIDINTERSECTION((#1,#2),$);\n#10=IFCGRIDPLACEMENT(#9,$);\n"
         "#20=IFCREL(#10,#10);\n",
         std::nullopt},
        {"references inside strings count for nothing, in comments they count",
         "#10=IFCLOCALPLACEMENT($,#11);\n#20=IFCWALL('a',$,'#10',$,$,#10,$,$);\n"
         "#21=IFCWALL('b',$,$,$,$,#10 /* #10 */,$,$);\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Presence is compared first with ASSERT, since the text comparison reads through both
        // optionals and must not run when just one of them holds a value.
        const auto result = place_each_object_once(c.data);
        ASSERT_EQ(result.has_value(), c.out.has_value()) << c.name;
        if (result) EXPECT_EQ(result->text, *c.out) << c.name;
    }
}

// Axis A along +X through (0, 0), axis B along +Y through x = 3; the crossing #9 with offsets
// (1., 2.) lies at (1, 1). Grid #30 lists them and is placed by #31.
const std::string GRID = "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.));\n"
                         "#3=IFCPOLYLINE((#1,#2));\n#4=IFCGRIDAXIS('A',#3,.T.);\n"
                         "#5=IFCCARTESIANPOINT((3.,-5.));\n#6=IFCCARTESIANPOINT((3.,5.));\n"
                         "#7=IFCPOLYLINE((#5,#6));\n#8=IFCGRIDAXIS('1',#7,.T.);\n"
                         "#9=IFCVIRTUALGRIDINTERSECTION((#4,#8),(1.,2.));\n"
                         "#30=IFCGRID('g',$,$,$,$,#31,$,(#4),(#8),$);\n"
                         "#31=IFCLOCALPLACEMENT($,#32);\n#32=IFCAXIS2PLACEMENT3D(#1,$,$);\n";

// The location is the child's offset from the crossing as a STEP list. Wall #16 hangs on #15,
// which hangs on grid placement #12. Extra records come last; one with id 40 becomes the highest
// in the model, so the next new id is #41.
std::string child(std::string_view location, std::string_view extra = "") {
    return "#12=IFCGRIDPLACEMENT(#9,$);\n#13=IFCCARTESIANPOINT(" + std::string(location) +
           ");\n#14=IFCAXIS2PLACEMENT3D(#13,$,$);\n#15=IFCLOCALPLACEMENT(#12,#14);\n"
           "#16=IFCWALL('w',$,$,$,$,#15,$,$);\n" + std::string(extra);
}

// Folding turns the local placement into the grid placement and moves its height into the
// crossing's third offset. #15 keeps its id, so the wall's reference still holds.
TEST(PlacementPass, AnOnlyChildLiftedAlongZIsFolded) {
    {
        const auto [out, net] = through_body(GRID + child("(0.,0.,3.)"));
        // #12 is dropped and nothing is added, hence -1. The offsets (1.,2.) become (1.,2.,3.) in
        // place, as no other record uses #9.
        EXPECT_EQ(net, -1);
        EXPECT_NE(out.find("#9=IFCVIRTUALGRIDINTERSECTION((#4,#8),(1.,2.,3.));\n"), std::string::npos);
        EXPECT_EQ(out.find("#12="), std::string::npos);
        EXPECT_NE(out.find("#15=IFCGRIDPLACEMENT(#9,$);\n"), std::string::npos) << out;
    }
    {
        // A child without any offset folds too, but there is no height to add, so the crossing
        // keeps its two offsets.
        const auto [out, net] = through_body(GRID + child("(0.,0.,0.)"));
        EXPECT_EQ(net, -1);
        EXPECT_NE(out.find("#9=IFCVIRTUALGRIDINTERSECTION((#4,#8),(1.,2.));\n"), std::string::npos);
        EXPECT_NE(out.find("#15=IFCGRIDPLACEMENT(#9,$);\n"), std::string::npos);
    }
    {
        // The crossing is used elsewhere: the lifted one is new.
        const auto [out, net] = through_body(GRID + child("(0.,0.,3.)", "#40=IFCREL(#9);\n"));
        // Changing #9 would move whatever #40 takes from it, so the height goes into a new
        // crossing #41. One record added and one dropped give 0.
        EXPECT_EQ(net, 0);
        EXPECT_NE(out.find("#9=IFCVIRTUALGRIDINTERSECTION((#4,#8),(1.,2.));\n"), std::string::npos);
        EXPECT_NE(out.find("#15=IFCGRIDPLACEMENT(#41,$);\n"), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("#41=IFCVIRTUALGRIDINTERSECTION((#4,#8),(1.,2.,3.));\n")) << out;
    }
}

// This child is moved along X, which a height offset cannot express. It stays a local placement
// but hangs on the grid's own placement #31, with the frame of the grid placement worked into its
// coordinates.
TEST(PlacementPass, OtherChildrenAreFreedIntoTheGridsFrame) {
    // The crossing at (10, 20, 0); the grid placement turns its children towards +Y.
    const std::string grid =
        "#1=IFCCARTESIANPOINT((0.,20.));\n#2=IFCCARTESIANPOINT((5.,20.));\n"
        "#3=IFCPOLYLINE((#1,#2));\n#4=IFCGRIDAXIS('A',#3,.T.);\n"
        "#5=IFCCARTESIANPOINT((10.,0.));\n#6=IFCCARTESIANPOINT((10.,5.));\n"
        "#7=IFCPOLYLINE((#5,#6));\n#8=IFCGRIDAXIS('1',#7,.T.);\n"
        "#9=IFCVIRTUALGRIDINTERSECTION((#4,#8),$);\n#10=IFCDIRECTION((0.,1.));\n"
        "#12=IFCGRIDPLACEMENT(#9,#10);\n"
        "#13=IFCCARTESIANPOINT((1.,0.,0.));\n#14=IFCAXIS2PLACEMENT3D(#13,$,$);\n"
        "#15=IFCLOCALPLACEMENT(#12,#14);\n#16=IFCWALL('w',$,$,$,$,#15,$,$);\n"
        "#30=IFCGRID('g',$,$,$,$,#31,$,(#4),(#8),$);\n#31=IFCLOCALPLACEMENT($,#32);\n"
        "#32=IFCAXIS2PLACEMENT3D(#1,$,$);\n";
    const auto [out, net] = through_body(grid);
    EXPECT_EQ(net, 1); // three added, the grid placement and its crossing dropped
    // The search includes the equals sign to find the record itself and not a reference to it.
    EXPECT_EQ(out.find("#12="), std::string::npos);
    EXPECT_EQ(out.find("#9="), std::string::npos);
    EXPECT_NE(out.find("#15=IFCLOCALPLACEMENT(#31,#35);\n"), std::string::npos) << out;
    // The direction (0.,1.) turns the child's X axis to +Y, so its offset (1,0,0) becomes (0,1,0)
    // and lands at (10,20,0) + (0,1,0) = (10,21,0). The child gave no reference direction, so its
    // default X axis turns into (0.,1.,0.). Ids continue from the highest, 32, and the records
    // stand in the order in which #35 needs them.
    EXPECT_TRUE(out.ends_with("#33=IFCCARTESIANPOINT((10.,21.,0.));\n#34=IFCDIRECTION((0.,1.,0.));\n"
                              "#35=IFCAXIS2PLACEMENT3D(#33,$,#34);\n"))
        << out;
}

TEST(PlacementPass, EmptyGridPlacementsGoWithTheirOwnCrossings) {
    // The two records end in different line breaks on purpose, and a comment and a blank line
    // follow them.
    const std::string data = "#9=IFCVIRTUALGRIDINTERSECTION((#4,#8),$);\r\n#10=IFCGRIDPLACEMENT(#9,$);\n"
                             "/* kept */\n\n#11=IFCCARTESIANPOINT((0.,0.));\n";
    const auto [out, net] = through_body(data);
    EXPECT_EQ(net, -2);
    // The "\n" right after a dropped record goes with it, while the "\r\n" after #9 stays. The
    // comment and the blank line belong to no record and are kept.
    EXPECT_EQ(out, "\r\n/* kept */\n\n#11=IFCCARTESIANPOINT((0.,0.));\n");
    // A crossing also used by another record stays.
    const auto shared = place_each_object_once(data + "#12=IFCREL(#9);\n");
    ASSERT_TRUE(shared);
    // Just #10 goes, because #12 still refers to the crossing.
    EXPECT_EQ(shared->dropped, 1u);
}

TEST(PlacementPass, WhatThePassMustLeaveIsCounted) {
    // Parallel axes: no frame for the two children, which stay on the empty grid placement.
    const std::string parallel =
        "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.));\n"
        "#3=IFCPOLYLINE((#1,#2));\n#4=IFCGRIDAXIS('A',#3,.T.);\n#8=IFCGRIDAXIS('B',#3,.T.);\n"
        "#9=IFCVIRTUALGRIDINTERSECTION((#4,#8),$);\n#12=IFCGRIDPLACEMENT(#9,$);\n"
        "#14=IFCAXIS2PLACEMENT3D(#1,$,$);\n#15=IFCLOCALPLACEMENT(#12,#14);\n"
        "#16=IFCLOCALPLACEMENT(#12,#14);\n";
    // The start value 99 shows that the count is written even when the pass returns no result.
    std::uint64_t left = 99;
    EXPECT_FALSE(place_each_object_once(parallel, &left));
    // Both axes use the polyline #3, so they never cross. The count is per child left behind: #15
    // and #16.
    EXPECT_EQ(left, 2u);
    // Ids too close to the end of the range: nothing is rewritten, the shared placement counts.
    std::string high = THREE_WALLS;
    // The search text "#50=" is four characters long. The new id lies five below the largest
    // 32-bit value, 4294967295.
    high.replace(high.find("#50="), 4, "#4294967290=");
    EXPECT_FALSE(place_each_object_once(high, &left));
    // The count is per placement, not per wall: #10 places three walls and counts once.
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(through_body(high).first, high);
    place_each_object_once(THREE_WALLS, &left);
    // The previous call left 1 here, so 0 shows that a run that repairs everything resets the
    // count.
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(schema_ifc2x3_placements::left_invalid_warning(0), std::nullopt);
    EXPECT_EQ(schema_ifc2x3_placements::left_invalid_warning(2),
              "2 object placement(s) still place more than one object or hang on a grid placement "
              "that places nothing; the file is not valid IFC2X3.");
}

TEST(PlacementPass, BytesThatAreNotUtf8ComeBackAsTheyWere) {
    std::string data = THREE_WALLS;
    // The first 'a' is the name of wall #20, which keeps its placement, so its record must come
    // through byte for byte while its neighbours are rewritten.
    data.replace(data.find("'a'"), 3, "'\xe9\xff'");
    const auto [out, net] = through_body(data);
    EXPECT_EQ(net, 2);
    EXPECT_NE(out.find("#20=IFCWALL('\xe9\xff',$,$,$,$,#10,$,$);\n"), std::string::npos);
    EXPECT_NE(out.find("#21=IFCWALL('b',$,$,$,$,#51,$,$);\n"), std::string::npos);
    // Passing through, nothing waits for the end.
    std::string direct;
    schema_ifc2x3_body::Body body(direct, false);
    ASSERT_TRUE(body.write_all(data));
    // Compared before finish runs, so every byte must already be there. The walls still share #10,
    // since this mode does not run the pass, and the net is therefore 0.
    EXPECT_EQ(direct, data);
    EXPECT_EQ(std::move(body).finish().value_or(-1), 0);
}

TEST(PlacementPass, OneObjectPerPlacementInASampleModel) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string source = tessik::test::read_file(
        tessik::test::shared_ifc_dir() / "real-models" / "ISSUE_171_IfcSurfaceCurveSweptAreaSolid.ifc");
    // The pass gets the text from the DATA keyword on, without the header. substr throws if the
    // keyword is not found.
    const auto data = source.substr(source.find("DATA;"));
    const auto result = place_each_object_once(data);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->added, 65u);
    EXPECT_EQ(result->dropped, 0u);
    std::size_t local = 0, before = 0;
    for (auto at = result->text.find("=IFCLOCALPLACEMENT("); at != std::string::npos;
         at = result->text.find("=IFCLOCALPLACEMENT(", at + 1))
        ++local;
    for (auto at = data.find("=IFCLOCALPLACEMENT("); at != std::string::npos;
         at = data.find("=IFCLOCALPLACEMENT(", at + 1))
        ++before;
    // Nothing was dropped, so the number of local placements must grow by exactly the 65 added
    // records: each one is a copied local placement and no existing one was lost.
    EXPECT_EQ(local - before, 65u);
    EXPECT_FALSE(place_each_object_once(result->text)) << "no placement places two objects";
}

} // namespace
