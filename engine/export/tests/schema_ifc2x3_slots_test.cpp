// The IFC2X3 required-slot table and the fill that runs on every record written as IFC2X3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema_ifc2x3_slots.hpp"

namespace {

using namespace tessik::exporter;

// Renders a table row as "count: position name", with "=fill" after a name only when the slot has
// a default, so one string comparison covers the count, the slots, their order and their fills. In
// "6: 0 GlobalId 5 TheActor" neither slot has a default. A failed lookup gives "none".
std::string describe(std::string_view type) {
    const auto row = schema_ifc2x3_slots::required_slots(type);
    if (!row) return "none";
    std::string out = std::to_string(row->attribute_count) + ":";
    for (const auto& s : row->slots)
        out += " " + std::to_string(s.position) + " " + std::string(s.name) +
               (s.fill.empty() ? std::string() : "=" + std::string(s.fill));
    return out;
}

// Positions count from zero and the leading number is the full attribute count, optional
// attributes included. IFCDOORSTYLE has 12 attributes, so its slot 11 is the last value of the
// record.
TEST(Ifc2x3RequiredSlots, TellingRows) {
    EXPECT_EQ(describe("IFCACTOR"), "6: 0 GlobalId 5 TheActor");
    EXPECT_EQ(describe("IFCDOORSTYLE"), "12: 0 GlobalId 8 OperationType=.NOTDEFINED. 9 "
                                        "ConstructionType=.NOTDEFINED. 10 "
                                        "ParameterTakesPrecedence=.F. 11 Sizeable=.F.");
    EXPECT_EQ(describe("IFCPROJECT"), "9: 0 GlobalId 7 RepresentationContexts 8 UnitsInContext");
    EXPECT_EQ(describe("IFCSTRUCTURALCURVEMEMBER"), "8: 0 GlobalId 7 PredefinedType=.NOTDEFINED.");
    EXPECT_EQ(describe("IFCZSHAPEPROFILEDEF"), "9: 0 ProfileType 2 Position 3 Depth 4 FlangeWidth "
                                               "5 WebThickness 6 FlangeThickness");
    // The change action's enumeration has no NOTDEFINED; OwnerHistory itself is never a row slot.
    EXPECT_EQ(describe("IFCOWNERHISTORY"),
              "8: 0 OwningUser 1 OwningApplication 3 ChangeAction 7 CreationDate");
    EXPECT_EQ(describe("IfcActor"), "none"); // lookups are by upper-case name
    EXPECT_EQ(describe("IFCROOT"), "none");  // abstract
    EXPECT_EQ(describe("IFCCARTESIANPOINTLIST3D"), "none"); // not in IFC2X3
}

TEST(Ifc2x3RequiredSlots, TableFiguresAndOrder) {
    const auto rows = schema_ifc2x3_slots::rows();
    std::size_t slots = 0, flags = 0, notdefined = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) {
            // The strict comparison also rejects a type listed twice.
            EXPECT_LT(rows[i - 1].type, rows[i].type);
        }
        // A type that requires nothing has no row at all, rather than an empty one.
        EXPECT_GT(rows[i].count, 0u) << rows[i].type;
        const auto row = schema_ifc2x3_slots::required_slots(rows[i].type);
        ASSERT_TRUE(row) << rows[i].type;
        // Starting at -1 lets position 0 pass the first comparison. The cast below keeps that
        // comparison signed, because -1 taken as unsigned would be the largest value.
        std::int32_t last = -1;
        for (const auto& s : row->slots) {
            EXPECT_GT(static_cast<std::int32_t>(s.position), last) << rows[i].type;
            EXPECT_LT(s.position, row->attribute_count) << rows[i].type;
            EXPECT_NE(s.name, "OwnerHistory");
            last = s.position;
            // The comparison adds 0 or 1, so these two sums count the slots with each default.
            flags += s.fill == ".F.";
            notdefined += s.fill == ".NOTDEFINED.";
        }
        slots += row->slots.size();
    }
    // These totals pin the whole table, so adding or removing a row or a slot means updating them.
    // The sum over the rows must match the flat list's size, which exposes slots that belong to no
    // row.
    EXPECT_EQ(rows.size(), 521u);
    EXPECT_EQ(slots, 1218u);
    EXPECT_EQ(schema_ifc2x3_slots::all_slots().size(), 1218u);
    EXPECT_EQ(flags, 35u);
    EXPECT_EQ(notdefined, 134u);
}

TEST(Ifc2x3SlotFill, RecordCases) {
    struct Case {
        const char* name;
        // The record id without its "#". With no value, a rooted record keeps its "$" and is
        // counted instead.
        std::optional<std::uint32_t> owner_history;
        std::string in;
        // The whole record is compared, so blanks, letter case and optional "$" values outside the
        // filled slots must survive.
        std::string out;
        std::uint64_t unset_owner_histories;
        std::uint64_t unfilled_slots;
    };
    // In the door style case, slots 8 and 11 are "$" and take .NOTDEFINED. and .F., slots 9 and 10
    // keep their values, and GlobalId has no default, so it counts as one unfilled slot. The short
    // door style has 11 values where the row says 12, so its positions cannot be matched to names:
    // the text stays and nothing is counted.
    const Case cases[] = {
        {"wall gets the owner history", 7, "#3=IFCWALL('g',$,'W',$,$,#4,#5,$);",
         "#3=IFCWALL('g',#7,'W',$,$,#4,#5,$);", 0, 0},
        {"no owner history to point at", std::nullopt, "#3=IFCWALL('g',$,'W',$,$,#4,#5,$);",
         "#3=IFCWALL('g',$,'W',$,$,#4,#5,$);", 1, 0},
        {"blanks around $ and a lower-case type", 7, "#3= IfcWall ('g', $ ,'W',$,$,#4,#5,$) ;",
         "#3= IfcWall ('g',#7,'W',$,$,#4,#5,$) ;", 0, 0},
        {"an existing owner history is kept", 7, "#3=IFCWALL('g',#9,'W',$,$,#4,#5,$);",
         "#3=IFCWALL('g',#9,'W',$,$,#4,#5,$);", 0, 0},
        {"door style: enum and flag filled, GlobalId counted", 1,
         "#8=IFCDOORSTYLE($,#1,'D',$,$,$,$,$,$,.PANEL.,.T.,$);",
         "#8=IFCDOORSTYLE($,#1,'D',$,$,$,$,$,.NOTDEFINED.,.PANEL.,.T.,.F.);", 0, 1},
        {"not rooted: no owner history", 7, "#4=IFCPROPERTYSINGLEVALUE('N',$,$,$);",
         "#4=IFCPROPERTYSINGLEVALUE('N',$,$,$);", 0, 0},
        {"owner history without change action", 7, "#1=IFCOWNERHISTORY(#2,#3,$,$,$,$,$,0);",
         "#1=IFCOWNERHISTORY(#2,#3,$,$,$,$,$,0);", 0, 1},
        {"one value short: untouched", 7, "#8=IFCDOORSTYLE('g',#1,'D',$,$,$,$,$,$,$,$);",
         "#8=IFCDOORSTYLE('g',#1,'D',$,$,$,$,$,$,$,$);", 0, 0},
        {"no parenthesis", 7, "#3=IFCWALL;", "#3=IFCWALL;", 0, 0},
        {"arguments that do not split", 7, "#3=IFCWALL('g,$);", "#3=IFCWALL('g,$);", 0, 0},
    };
    for (const Case& c : cases) {
        // The counters add up over calls, so each case needs a fresh object.
        schema_ifc2x3::Ifc2x3SlotFill fill;
        fill.owner.owner_history = c.owner_history;
        EXPECT_EQ(fill.apply(c.in), c.out) << c.name;
        EXPECT_EQ(fill.owner.unset_owner_histories, c.unset_owner_histories) << c.name;
        EXPECT_EQ(fill.unfilled_slots, c.unfilled_slots) << c.name;
    }
}

TEST(Ifc2x3SlotFill, OwnerHistoryRebuildsOnceAndSlotsFillAfterIt) {
    schema_ifc2x3::Ifc2x3SlotFill fill;
    fill.owner.owner_history = 1;
    // Both steps change the record: the owner history first, then the flags on its output.
    EXPECT_EQ(fill.apply("#8=IFCDOORSTYLE('g', $ ,'D',$,$,$,$,$,$,$,$,$) /*c*/;"),
              "#8=IFCDOORSTYLE('g',#1,'D',$,$,$,$,$,.NOTDEFINED.,.NOTDEFINED.,.F.,.F.) /*c*/;");
    // GlobalId is given and the other four required slots have defaults, so nothing is left to
    // count.
    EXPECT_EQ(fill.unfilled_slots, 0u);
    EXPECT_TRUE(fill.warnings().empty());
}

TEST(Ifc2x3SlotFill, WarningsInOrderOnlyForNonZeroCounts) {
    schema_ifc2x3::Ifc2x3SlotFill fill;
    EXPECT_TRUE(fill.warnings().empty());
    // Raises only the owner history count, to 1, since GlobalId is present.
    fill.apply("#3=IFCWALL('g',$,'W',$,$,#4,#5,$);");
    fill.apply("#9=IFCACTOR($,$,$,$,$,$);"); // GlobalId and TheActor; no owner history either
    const auto w = fill.warnings();
    // Stops the test here on a wrong size, because both elements are indexed below.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "2 record(s) keep $ in OwnerHistory, which IFC2X3 requires, because the export "
                    "writes no IfcOwnerHistory to point them at; the file is not valid IFC2X3 "
                    "(#4686).");
    EXPECT_EQ(w[1], "2 slot(s) keep $ where IFC2X3 requires a value and the schema offers no "
                    "default that claims nothing (measures, labels, references, and enums with no "
                    "NOTDEFINED member); the file is not valid IFC2X3 (#4714).");
    // With an owner history to point at, the actor's slot 1 is filled and only TheActor stays "$".
    // The first sentence drops out and the slot sentence moves to index 0.
    schema_ifc2x3::Ifc2x3SlotFill only_slots;
    only_slots.owner.owner_history = 1;
    only_slots.apply("#9=IFCACTOR('g',$,$,$,$,$);");
    ASSERT_EQ(only_slots.warnings().size(), 1u);
    EXPECT_TRUE(only_slots.warnings()[0].starts_with("1 slot(s) keep $"));
}

} // namespace

#include "tessik/core/guid.hpp"
#include "tessik/export/step.hpp"
#include "test_support.hpp"

namespace {

TEST(Ifc2x3SlotFill, SynthesizedPropertySetOfAnIfc2x3ModelGetsItsOwnerHistory) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string file = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "real-models/Sample_entities.ifc");
    ASSERT_FALSE(file.empty());
    step::StepOptions o;
    // One mutation on #15 makes three new records: the property, its set, and the relationship
    // that ties the set to #15.
    o.property_mutations = {{15, "Pset_Test", "Note", "IFCLABEL('x')"}};
    auto r = step::export_step_with_diagnostics(file, o);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // Each new rooted record gets a GlobalId derived from its own record number.
    const std::string g468 = tessik::core::guid::placeholder(468);
    const std::string g469 = tessik::core::guid::placeholder(469);
    // #1 is the model's first owner history; the property itself is no rooted record.
    const std::string tail = "#467=IFCPROPERTYSINGLEVALUE('Note',$,IFCLABEL('x'),$);\n"
                             "#468=IFCPROPERTYSET('" + g468 + "',#1,'Pset_Test',$,(#467));\n"
                             "#469=IFCRELDEFINESBYPROPERTIES('" + g469 + "',#1,$,$,(#15),#468);\n"
                             "ENDSEC;\n";
    // The expected text runs through ENDSEC, so it also pins that the new records come last in the
    // data section, in this order.
    EXPECT_NE(r->output.find(tail), std::string::npos) << r->output.substr(r->output.size() - 500);
    EXPECT_EQ(r->stats.owner_history_unset, 0u);
    EXPECT_EQ(r->stats.required_slots_unset, 0u);
}

} // namespace
