// The IFC4 required-slot table and count, the enumeration tables per target, the reconciliation
// of enumeration values the target lacks, and the conversion checks' end of export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema_enum.hpp"
#include "schema_ifc4_slots.hpp"

namespace {

using namespace tessik::exporter;
using schema_enum::Loss;

// Turns a table row into one comparable string: the attribute count, then a zero-based position
// and a name for each required slot. "6: 0 GlobalId 5 TheActor" means 6 attributes, of which the
// first and the last are required. A type without a row gives "none".
std::string describe_ifc4(std::string_view type) {
    const auto row = schema_ifc4_slots::mandatory_slots(type);
    if (!row) return "none";
    std::string out = std::to_string(row->attribute_count) + ":";
    for (const auto& s : row->slots) out += " " + std::to_string(s.position) + " " + std::string(s.name);
    return out;
}

TEST(Ifc4RequiredSlots, TellingRowsAndOrder) {
    // The last slot is at position 5 of 6 attributes, which shows that positions start at 0.
    EXPECT_EQ(describe_ifc4("IFCACTOR"), "6: 0 GlobalId 5 TheActor");
    EXPECT_EQ(describe_ifc4("IFCOWNERHISTORY"), "8: 0 OwningUser 1 OwningApplication 7 CreationDate");
    EXPECT_EQ(describe_ifc4("IFCSTRUCTURALCURVEMEMBER"), "9: 0 GlobalId 7 PredefinedType 8 Axis");
    EXPECT_EQ(describe_ifc4("IFCZSHAPEPROFILEDEF"),
              "9: 0 ProfileType 3 Depth 4 FlangeWidth 5 WebThickness 6 FlangeThickness");
    EXPECT_EQ(describe_ifc4("IFCPROJECT"), "9: 0 GlobalId"); // contexts and units optional in IFC4
    EXPECT_EQ(describe_ifc4("IFCROOT"), "none");              // abstract
    // Deprecated in IFC4 but still declared.
    EXPECT_EQ(describe_ifc4("IFCDOORSTYLE"), "12: 0 GlobalId 8 OperationType 9 ConstructionType "
                                             "10 ParameterTakesPrecedence 11 Sizeable");
    EXPECT_EQ(describe_ifc4("IFCALIGNMENT"), "none"); // IFC4X3 only
    const auto rows = schema_ifc4_slots::rows();
    // Pins the size of the table, so a row added or removed by accident fails here even if no row
    // above names it.
    EXPECT_EQ(rows.size(), 613u);
    // Strictly less, so the rows are in byte order of their type and no type appears twice. The
    // loop starts at 1 because each row is compared with the one before it.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].type, rows[i].type);
}

TEST(Ifc4RequiredSlots, CountsBareDollarsInMandatoryPositions) {
    struct Case {
        const char* record;
        std::uint64_t unset;
    };
    // A slot counts only when its whole value is one $, once comments and blanks are taken away,
    // so $$ is not unset. The number of values must also match the table: IFCACTOR declares 6, and
    // with 5 the positions could be shifted, so nothing is counted. The wall has nine $ but scores
    // 1, since only its GlobalId is required.
    const Case cases[] = {
        {"#1=IFCACTOR('g',$,$,$,$,$);", 1},              // TheActor
        {"#1=IFCACTOR($,$,$,$,$,$);", 2},                // and the GlobalId
        {"#1=IFCACTOR('g',$,$,$,$, /* a */ $ /* b */);", 1},
        {"#1=IFCACTOR('g',$,$,$,$,/* open $);", 0},      // a comment that never closes
        {"#1=IFCACTOR('g',$,$,$,$);", 0},                // one value short: not counted
        {"#1 = ifcactor ('g',$,$,$,$,#2);", 0},
        {"#1=IFCACTOR('g',$,$,$,$,$$);", 0},
        {"#1=IFCWALLSTANDARDCASE($,$,$,$,$,$,$,$,$);", 1},
        {"#1=IFCCARTESIANPOINT($);", 1},
        {"no record here", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(schema_ifc4_slots::count_unset(c.record), c.unset) << c.record;
}

// Gives the values allowed in the k-th enumeration slot of a type, as strings that can be compared
// with a literal list. A missing row or a k past the last slot gives an empty list, so a wrong
// table shows up as a failed comparison and not as a read out of range.
std::vector<std::string> allowed(std::string_view target, std::string_view type, std::size_t k) {
    const auto row = schema_enum::enum_slots(target, type);
    if (!row || k >= row->slots.size()) return {};
    const auto values = schema_enum::allowed_values(row->slots[k]);
    return {values.begin(), values.end()};
}

TEST(EnumTables, SizesOrderAndTellingRows) {
    struct Size {
        const char* target;
        std::size_t rows;
        std::size_t slots;
    };
    // Rows are types and slots are their enumeration attributes. IFC4 has 119 slots on 115 types
    // because some types have more than one, such as IFCDOORTYPE with 2.
    for (const Size& s : {Size{"IFC2X3", 64, 64}, Size{"IFC4", 115, 119}, Size{"IFC4X3", 20, 20}}) {
        const auto rows = schema_enum::enum_rows(s.target);
        EXPECT_EQ(rows.size(), s.rows) << s.target;
        std::size_t slots = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Skips the first row, which has none before it; i - 1 would wrap around at 0.
            if (i) EXPECT_LT(rows[i - 1].type, rows[i].type) << s.target;
            // Adds up each row's own count, so a wrong count in one row changes the total even
            // when the number of rows is right.
            slots += rows[i].count;
        }
        EXPECT_EQ(slots, s.slots) << s.target;
    }
    // An unknown target has no table, which is why reconciliation leaves its records alone.
    EXPECT_TRUE(schema_enum::enum_rows("IFC5").empty());
    // The order of the values is compared too. EYEBALL is in this list and not in the IFC4 one
    // below, which makes it the test value for a lost member.
    EXPECT_EQ(allowed("IFC2X3", "IFCAIRTERMINALTYPE", 0),
              (std::vector<std::string>{"GRILLE", "REGISTER", "DIFFUSER", "EYEBALL", "IRIS",
                                        "LINEARGRILLE", "LINEARDIFFUSER", "USERDEFINED",
                                        "NOTDEFINED"}));
    EXPECT_EQ(allowed("IFC4", "IFCAIRTERMINALTYPE", 0),
              (std::vector<std::string>{"DIFFUSER", "GRILLE", "LOUVRE", "REGISTER", "USERDEFINED",
                                        "NOTDEFINED"}));
    const auto door = schema_enum::enum_slots("IFC4", "IFCDOORTYPE");
    ASSERT_TRUE(door);
    // Stops the test before slots[1] is read.
    ASSERT_EQ(door->slots.size(), 2u);
    EXPECT_EQ(door->attribute_count, 13u);
    EXPECT_EQ(door->slots[0].attribute, "PredefinedType");
    // The label is the position that takes the member's name when the value becomes .USERDEFINED.
    // Each slot has its own: 8 for PredefinedType and 12 for OperationType.
    EXPECT_EQ(door->slots[0].label, 8u);
    EXPECT_EQ(door->slots[1].attribute, "OperationType");
    EXPECT_EQ(door->slots[1].position, 10u);
    EXPECT_EQ(door->slots[1].label, 12u);
    const auto owner = schema_enum::enum_slots("IFC2X3", "IFCOWNERHISTORY");
    ASSERT_TRUE(owner);
    // The same attribute falls back differently by target. IFC2X3 has no NOTDEFINED change action,
    // so the value is kept there, while IFC4 can write .NOTDEFINED.
    EXPECT_EQ(owner->slots[0].fallback, schema_enum::Fallback::Keep);
    EXPECT_EQ(schema_enum::enum_slots("IFC4", "IFCOWNERHISTORY")->slots[0].fallback,
              schema_enum::Fallback::NotDefined);
}

struct Counts {
    std::uint64_t lost = 0;
    std::uint64_t refused = 0;
};

TEST(EnumReconciliation, ReplacesOrKeepsValuesTheTargetLacks) {
    struct Case {
        const char* target;
        const char* in;
        const char* out;
        std::uint64_t lost;
        std::uint64_t refused;
    };
    // The label need not stand next to the enumeration: in the tank record the value at position 8
    // becomes .USERDEFINED. and its name goes to position 4. Members are compared without regard
    // to case, so .grille. is allowed and stays in lower case, and .eyeball. is replaced. Where
    // nothing is replaced the record comes back exactly as written, including one with no argument
    // list.
    const Case cases[] = {
        // The member's name moves into the empty label, so nothing is lost.
        {"IFC4", "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,$,.EYEBALL.);",
         "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,'EYEBALL',.USERDEFINED.);", 0, 0},
        // A label already set keeps its value; the name is lost.
        {"IFC4", "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,'Mine', .eyeball. );",
         "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,'Mine',.USERDEFINED.);", 1, 0},
        // Allowed in lower case, a blank inside the points, a value that is not a literal.
        {"IFC4", "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,$,.grille.);",
         "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,$,.grille.);", 0, 0},
        {"IFC4", "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,$,.EYE BALL.);",
         "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,$,.EYE BALL.);", 0, 0},
        {"IFC4", "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,$,$);",
         "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,$,$);", 0, 0},
        // One value short: the table's position cannot be trusted.
        {"IFC4", "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,.EYEBALL.);",
         "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,.EYEBALL.);", 0, 0},
        {"IFC4", "#9=IFCOWNERHISTORY(#1,#2,$,.MODIFIEDADDED.,$,$,$,0);",
         "#9=IFCOWNERHISTORY(#1,#2,$,.NOTDEFINED.,$,$,$,0);", 1, 0},
        // IFC2X3 has no NOTDEFINED change action: kept, and refused.
        {"IFC2X3", "#9=IFCOWNERHISTORY(#1,#2,$,.NOTDEFINED.,$,$,$,0);",
         "#9=IFCOWNERHISTORY(#1,#2,$,.NOTDEFINED.,$,$,$,0);", 0, 1},
        // Unset fallback; what follows the closing parenthesis stays.
        {"IFC4", "#3=IFCAPPLIEDVALUE($,$,$,$,$,$,$,$,.MODULO.,$); /* c */",
         "#3=IFCAPPLIEDVALUE($,$,$,$,$,$,$,$,$,$); /* c */", 1, 0},
        // Type written in lower case with blanks.
        {"IFC4X3", "#4= ifcTank ('g',$,$,$,$,$,$,$,.SECTIONAL.);",
         "#4= ifcTank ('g',$,$,$,'SECTIONAL',$,$,$,.USERDEFINED.);", 0, 0},
        {"IFC5", "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,$,.EYEBALL.);",
         "#5=IFCAIRTERMINALTYPE('g',$,$,$,$,$,$,$,$,.EYEBALL.);", 0, 0},
        {"IFC4", "#5=IFCWALLTYPE", "#5=IFCWALLTYPE", 0, 0},
    };
    for (const Case& c : cases) {
        // A new object for each case, because its counters add up over calls.
        schema_enum::EnumReconciliation r;
        EXPECT_EQ(r.apply(c.in, c.target), c.out) << c.in;
        // A name moved to the label is not lost; a value replaced with no place for its name is.
        // Values kept although the target lacks them count as refused, so one value never raises
        // both counters here.
        EXPECT_EQ(r.lost(), c.lost) << c.in;
        EXPECT_EQ(r.refused(), c.refused) << c.in;
    }
}

TEST(EnumReconciliation, WarningsGroupTextsPerLossInOrder) {
    schema_enum::EnumReconciliation r;
    EXPECT_TRUE(r.warnings().empty());
    // The records come in mixed order, and one text comes three times, to show that warnings
    // follow neither the order nor the number of calls.
    r.record(Loss::Unset, "IFCB.X .P.");
    r.record(Loss::Unset, "IFCA.X .Q.");
    r.record(Loss::Unset, "IFCB.X .P.");
    r.record(Loss::Kept, "IFCOWNERHISTORY.ChangeAction .NOTDEFINED.");
    r.record(Loss::Unset, "IFCB.X .P.");
    // Recorded last but reported first: the warnings follow a fixed order of the kinds of loss.
    r.record(Loss::LabelTaken, "IFCAIRTERMINALTYPE.PredefinedType .EYEBALL.");
    const auto w = r.warnings();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], "1 enum value(s) the target schema does not define were written as "
                    ".USERDEFINED. but the label slot already held a value, so the member name "
                    "was not kept: IFCAIRTERMINALTYPE.PredefinedType .EYEBALL. (#5365).");
    // All four records of this kind count, though only two different texts are listed, in sorted
    // order and without the repeats.
    EXPECT_EQ(w[1], "4 enum value(s) the target schema does not define were written as $ (the "
                    "attribute is optional in the target): IFCA.X .Q., IFCB.X .P. (#5365).");
    EXPECT_TRUE(w[2].starts_with("1 enum value(s) the target schema does not define were KEPT as "
                                 "written, so the file is not valid against its header;"))
        << w[2];
    // The four unset values and the one with a taken label make 5. The kept value is counted as
    // refused instead.
    EXPECT_EQ(r.lost(), 5u);
    EXPECT_EQ(r.refused(), 1u);
}

TEST(ConversionChecks, FinishWritesHeldBackRecordsInIdOrder) {
    schema_enum::ConversionChecks checks;
    // The higher id goes in first, so the output below shows that the order comes from the ids and
    // not from the insertion.
    checks.structural.varying.pending_records.emplace(1001, "#1001=IFCB();");
    checks.structural.varying.pending_records.emplace(1000, "#1000=IFCA();");
    std::string out = "DATA;\n";
    // The body writes into the string it is given, so the held-back records land after the text
    // already there. They are missing from the export until finish is called.
    auto n = checks.finish(schema_ifc2x3_body::Body(out, false));
    ASSERT_TRUE(n);
    // The result is the number of records written, not of bytes.
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(out, "DATA;\n#1000=IFCA();\n#1001=IFCB();\n");
}

TEST(ConversionChecks, WarningsStartWithTheIfc4Slots) {
    schema_enum::ConversionChecks checks;
    // With nothing counted there is no warning at all, not one that reports 0.
    EXPECT_TRUE(checks.warnings().empty());
    // Set by hand, so the test covers the wording and the order without converting a record.
    checks.ifc4_unset_slots = 3;
    checks.enums.record(Loss::NotDefined, "IFCT.A .B.");
    const auto w = checks.warnings();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "3 slot(s) keep $ where IFC4 requires a value and the source offers none (the "
                    "converter does not invent measures, labels, identifiers, references, flags "
                    "or enums); the file is not valid IFC4 (#5202).");
    // This kind of loss names the value written in the text itself, followed by the list of
    // affected attributes.
    EXPECT_EQ(w[1], "1 enum value(s) the target schema does not define were written as "
                    ".NOTDEFINED.: IFCT.A .B. (#5365).");
}

} // namespace
