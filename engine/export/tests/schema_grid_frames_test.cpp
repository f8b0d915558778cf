// Grid placements lifted to the three-attribute form: which grid placement each hangs on.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema_grid_frames.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/slots.hpp"
#include "test_support.hpp"

namespace {

using tessik::exporter::schema_grid::GridFrames;
using tessik::exporter::schema_grid::ref_ids;
using Slots = std::vector<std::string>;

std::string model_text(std::string_view records) {
    return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + std::string(records) + "ENDSEC;\n";
}

std::optional<Slots> lift(const GridFrames& frames, std::string_view location,
                          std::string_view direction = "$") {
    const std::string_view slots[] = {location, direction};
    return frames.lift(slots, 2);
}

const std::string GRID_1 = "#1=IFCGRID('g',$,$,$,$,#9,$,(#11,#12),(#21,#22),$);\n";

TEST(GridFrames, GridPlacementHangsOnTheGridOfItsFirstAxis) {
    const std::string source = model_text(GRID_1 + "#30=IFCVIRTUALGRIDINTERSECTION((#21,#11),$);\n"
                                                   "#31=IfcVirtualGridIntersection((#12,#21),$);\n"
                                                   "#32=IFCVIRTUALGRIDINTERSECTION((#77,#11),$);\n"
                                                   "#33=IFCVIRTUALGRIDINTERSECTION(('x',#11),$);\n"
                                                   "#34=IFCVIRTUALGRIDINTERSECTION((),$);\n");
    GridFrames frames = GridFrames::scan(source);
    EXPECT_EQ(lift(frames, "#30"), (Slots{"#9", "#30", "$"}));
    EXPECT_EQ(lift(frames, " #31 ", "#40"), (Slots{"#9", " #31 ", "#40"}));
    // An axis no grid lists, intersections without a first axis, a location that is no reference.
    EXPECT_EQ(lift(frames, "#32"), (Slots{"$", "#32", "$"}));
    EXPECT_EQ(lift(frames, "#33"), (Slots{"#9", "#33", "$"})); // the non-reference is skipped
    EXPECT_EQ(lift(frames, "#34"), (Slots{"$", "#34", "$"}));
    EXPECT_EQ(lift(frames, "$"), (Slots{"$", "$", "$"}));
    // A grid placement with three attributes is left alone.
    const std::string_view three[] = {"#9", "#30", "$"};
    EXPECT_EQ(frames.lift(three, 3), std::nullopt);

    // The export does not write grid 1.
    frames.retain([](std::uint32_t id) { return id != 1; });
    EXPECT_EQ(lift(frames, "#30"), (Slots{"$", "#30", "$"}));
    frames.retain([](std::uint32_t) { return true; });
    EXPECT_EQ(lift(frames, "#30"), (Slots{"#9", "#30", "$"}));
}

TEST(GridFrames, TheFirstGridNotedDecides) {
    // Grid 2 lists #21 too and has a placement; grid 1, noted first, has none.
    const std::string source =
        model_text("#1=ifcgrid('g',$,$,$,$,$,$,(#11),(#21),$);\n"
                   "#2=IFCGRID('h',$,$,$,$,#8,$,(#21),(),$);\n"
                   "#30=IFCVIRTUALGRIDINTERSECTION((#21,#11),$);\n"
                   // Grid 1 again, now with a placement: it keeps its place in the list.
                   "#1=IFCGRID('g',$,$,$,$,#7,$,(#11),(#21),$);\n");
    GridFrames frames = GridFrames::scan(source);
    ASSERT_EQ(frames.grids.size(), 2u);
    EXPECT_EQ(frames.grids[0].id, 1u);
    EXPECT_EQ(lift(frames, "#30"), (Slots{"#7", "#30", "$"}));
    frames.note(1, "IFCGRID", "#1=IFCGRID('g',$,$,$,$,$,$,(#11),(#21),$);");
    EXPECT_EQ(lift(frames, "#30"), (Slots{"$", "#30", "$"}));
    // Grid 1 not written: still "$", grid 2 is not tried.
    frames.note(1, "IFCGRID", "#1=IFCGRID('g',$,$,$,$,#7,$,(#11),(#21),$);");
    frames.retain([](std::uint32_t id) { return id != 1; });
    EXPECT_EQ(lift(frames, "#30"), (Slots{"$", "#30", "$"}));
}

TEST(GridFrames, EditsMoveAxesAndPlacements) {
    const std::string source =
        model_text(GRID_1 + "#30=IFCVIRTUALGRIDINTERSECTION((#21,#11),$);\n");
    GridFrames frames = GridFrames::scan(source);
    // Moving the V axes away and the U axes to #21; then the placement to #5.
    frames.note_edits(1, {{8, "()"}, {7, "(#21)"}});
    EXPECT_EQ(lift(frames, "#30"), (Slots{"#9", "#30", "$"}));
    frames.note_edits(1, {{5, "#5"}, {0, "'renamed'"}});
    EXPECT_EQ(lift(frames, "#30"), (Slots{"#5", "#30", "$"}));
    frames.note_edits(1, {{7, "('a','b')"}});
    EXPECT_TRUE(frames.grids[0].u_axes.empty());
    EXPECT_EQ(lift(frames, "#30"), (Slots{"$", "#30", "$"}));
    frames.note_edits(1, {{7, "(#21)"}, {5, "$"}});
    EXPECT_EQ(lift(frames, "#30"), (Slots{"$", "#30", "$"}));
    frames.note_edits(1, {{5, "#9"}});
    // The intersection's axes edited: to #11 (still grid 1), then to no reference: forgotten.
    frames.note_edits(30, {{0, "(#11,#21)"}});
    EXPECT_EQ(frames.first_axis.at(30), 11u);
    frames.note_edits(30, {{1, "(1.,2.)"}});
    EXPECT_EQ(frames.first_axis.at(30), 11u);
    frames.note_edits(30, {{0, "$"}});
    EXPECT_FALSE(frames.first_axis.contains(30));
    // An edit does not add an intersection that was never noted.
    frames.note_edits(31, {{0, "(#21,#11)"}});
    EXPECT_FALSE(frames.first_axis.contains(31));
    // Other records are ignored by note.
    frames.note(40, "IFCWALL", "#40=IFCWALL('w',$,$,$,$,#9,$,(#11),(#21),$);");
    EXPECT_EQ(frames.grids.size(), 1u);

    EXPECT_EQ(ref_ids(" ( #1, 'x', #2 ,$) "), (std::vector<std::uint32_t>{1, 2}));
    // A list the value splitter refuses gives no ids at all.
    EXPECT_TRUE(ref_ids("(#1,#+2)").empty());
    EXPECT_TRUE(ref_ids("#1").empty());
    EXPECT_TRUE(ref_ids("(#1").empty());
}

// The sample's 25 grid placements, cut to their two IFC4 attributes, regain PlacementRelTo #280.
TEST(GridFrames, SampleGridPlacementsRegainTheirGridsPlacement) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string file = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "samples-ifc4x3/grid-placement.ifc");
    if (file.empty()) GTEST_SKIP() << "grid-placement.ifc not present";
    const GridFrames frames = GridFrames::scan(file);
    tessik::core::parser::EntityScanner scanner(file);
    std::size_t lifted = 0;
    while (auto e = scanner.next_entity()) {
        if (e->keyword != "IFCGRIDPLACEMENT") continue;
        const std::string_view text(file.data() + e->start, e->end - e->start);
        const std::size_t open = text.find('(');
        auto slots = tessik::core::parser::slots::split_step_slots(
            text.substr(open + 1, text.rfind(')') - open - 1));
        ASSERT_TRUE(slots && slots->size() == 3) << text;
        EXPECT_EQ(frames.lift(*slots, 3), std::nullopt);
        const std::string_view ifc4[] = {(*slots)[1], (*slots)[2]};
        auto out = frames.lift(ifc4, 2);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, (Slots{"#280", std::string((*slots)[1]), std::string((*slots)[2])}));
        ++lifted;
    }
    EXPECT_EQ(lifted, 25u);
}

} // namespace
