// Converting one record line between IFC2X3, IFC4 and IFC4X3: parsing the line, the plans,
// proxies and refusals, the enumeration and slot steps after it, and schema detection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema_convert.hpp"
#include "schema_enum.hpp"
#include "schema_ifc2x3_slots.hpp"
#include "tessik/core/guid.hpp"

namespace {

using namespace tessik::exporter;

// Folds both outcomes into one string, so a single comparison covers a converted line and a
// refusal, which reads "error: " and its message. The record id is passed beside the line and is
// not read from it here, so a test that depends on the id has to give the matching one. Without a
// fill, a local one is used and its counts are lost; without checks, the null pointer goes on to
// the converter.
std::string convert(std::string_view line, std::string_view s, std::string_view t,
                    std::uint32_t id = 5, schema_enum::ConversionChecks* checks = nullptr,
                    schema_ifc2x3::Ifc2x3SlotFill* fill = nullptr) {
    schema_ifc2x3::Ifc2x3SlotFill local;
    auto out = schema_convert::convert_step_line(line, s, t, id, fill ? *fill : local, checks);
    return out ? *out : "error: " + out.error().message();
}

TEST(SchemaConvert, SameFamilyReturnsEveryLineByteForByte) {
    // These lines would show it if a step ran: the change action is one the IFC4 table lacks, the
    // actor has no GlobalId and no TheActor, and the odd spacing, the raw bytes and the trailing
    // comment would not survive a rebuild.
    const std::vector<std::string> lines = {
        "#5= ifcwall ( 'g',$,$,$,$,$,$,$,$ ) ;  ",
        "#6=IFCOWNERHISTORY(#1,#2,$,.MODIFIEDADDED.,$,$,$,0);",
        "#7=IFCACTOR($,$,$,$,$,$);",
        "DATA;",
        "#8=IFCPROPERTYSINGLEVALUE('a',$,IFCLABEL('\xc3\xa9'),$); /* trailing */",
    };
    // A lower-case name, a suffixed name and an unknown name must all leave an IFC4 source alone,
    // like IFC4 itself.
    for (const char* target : {"ifc4", "IFC4", "IFC4_ADD2", "NOT_A_SCHEMA"}) {
        schema_enum::ConversionChecks checks;
        schema_ifc2x3::Ifc2x3SlotFill fill;
        for (const auto& line : lines)
            EXPECT_EQ(convert(line, "IFC4", target, 5, &checks, &fill), line) << target;
        // Equal text alone would not prove that the steps were skipped, because some only count.
        // The actor line, for one, has two required IFC4 values unset, and a count of 0 shows it
        // was not examined.
        EXPECT_EQ(checks.ifc4_unset_slots, 0u);
        EXPECT_EQ(checks.enums.lost() + checks.enums.refused(), 0u);
        EXPECT_EQ(fill.unfilled_slots + fill.owner.unset_owner_histories, 0u);
    }
}

TEST(SchemaConvert, DetectsTheDeclaredSchemaAsWritten) {
    struct Case {
        const char* source;
        const char* label;
    };
    // The label comes back as the header spells it: the suffix of IFC4X3_ADD2 is kept and FOO is
    // passed through. A header with no FILE_SCHEMA at all gives IFC4.
    const Case cases[] = {
        {"ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\nENDSEC;\n", "IFC2X3"},
        {"ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3_ADD2'));\nENDSEC;\n", "IFC4X3_ADD2"},
        {"ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('FOO'));\nENDSEC;\n", "FOO"},
        {"ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('',''));\nENDSEC;\n", "IFC4"},
        {"ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\n", "IFC4"},
    };
    for (const Case& c : cases) EXPECT_EQ(schema_detect::detect_schema(c.source), c.label) << c.source;
    // Index 2 is the FOO header, so moving the cases changes what is tested. An unknown source
    // schema counts as needing no conversion to IFC4.
    EXPECT_FALSE(schema_convert::needs_conversion(schema_detect::detect_schema(cases[2].source), "IFC4"));
}

TEST(SchemaConvert, RebuildsRecordsInTheTargetShape) {
    // A proxy does not keep the source's GlobalId but gets one made from the record id. The proxy
    // cases therefore all pass id 12, the number in their lines.
    const std::string ph12 = tessik::core::guid::placeholder(12);
    struct Case {
        const char* s;
        const char* t;
        std::uint32_t id;
        const char* in;
        // A std::string, unlike the other members, because the proxy lines are put together at run
        // time around the placeholder.
        std::string out;
    };
    // The door type shows the mapping by name. Its 13 values become 12: the operation moves from
    // position 10 to 8 and .T. from 11 to 10, while 'ET' and .DOOR. have no place. Positions 9 and
    // 11 have no source value and are filled with .NOTDEFINED. and .F. For alignments, the proxy
    // takes the source's name, or the type name when that is $, and keeps the placement #5.
    const Case cases[] = {
        // Lower-case type, blanks around the parentheses and before ";": the prefix stays, the
        // rest is rebuilt; IFC4's PredefinedType is cut for IFC2X3.
        {"IFC4", "IFC2X3", 5, "#5= ifcwall ( 'g',#1,$,$,$,$,$,$,.SOLIDWALL. ) ;  ",
         "#5=IFCWALL( 'g',#1,$,$,$,$,$,$);"},
        // A comment after the arguments goes with the rebuild.
        {"IFC4", "IFC2X3", 5, "#5=IFCWALL('g',#1,$,$,$,$,$,$,$) /* note */ ;",
         "#5=IFCWALL('g',#1,$,$,$,$,$,$);"},
        // Renamed and rebuilt by attribute name; IFC2X3's required slots are filled after.
        {"IFC4", "IFC2X3", 8, "#8=IFCDOORTYPE($,#1,'D',$,$,$,$,$,'ET',.DOOR.,.SINGLE_SWING_LEFT.,.T.,$);",
         "#8=IFCDOORSTYLE($,#1,'D',$,$,$,$,$,.SINGLE_SWING_LEFT.,.NOTDEFINED.,.T.,.F.);"},
        // Padded by the attribute IFC4 adds; the renamed riser count lines up.
        {"IFC2X3", "IFC4", 3, "#3=IFCSTAIRFLIGHT('g',#1,$,$,$,#4,#5,$,12,11,.2,.3);",
         "#3=IFCSTAIRFLIGHT('g',#1,$,$,$,#4,#5,$,12,11,.2,.3,$);"},
        {"IFC2X3", "IFC4", 3, "#3=IFCSTAIRFLIGHT();", "#3=IFCSTAIRFLIGHT();"},
        {"IFC4X3", "IFC2X3", 9, "#9=IFCDISTRIBUTIONBOARD('g',#1,$,$,$,$,$,$,$);",
         "#9=IFCELECTRICDISTRIBUTIONPOINT('g',#1,$,$,$,$,$,$,.NOTDEFINED.,$);"},
        {"IFC4X3", "IFC4", 9, "#9=IFCDISTRIBUTIONBOARD('g',#1,$,$,$,$,$,$,$);",
         "#9=IFCELECTRICDISTRIBUTIONBOARD('g',#1,$,$,$,$,$,$,$);"},
        // A positioning element of IFC4X3 only becomes a proxy keeping the product's data.
        {"IFC4X3", "IFC4", 12, "#12=IFCALIGNMENT('x',$,$,$,$,#5,$,.USERDEFINED.);",
         "#12=IFCPROXY('" + ph12 + "',$,'IFCALIGNMENT',$,'IFCALIGNMENT',#5,$,.NOTDEFINED.,$);"},
        {"IFC4X3", "IFC4", 12, "#12=IFCALIGNMENT('x',$,'Road',$,$,#5,$,$);",
         "#12=IFCPROXY('" + ph12 + "',$,'Road',$,'IFCALIGNMENT',#5,$,.NOTDEFINED.,$);"},
        {"IFC4X3", "IFC5", 12, "#12=IFCALIGNMENT('x',$,$,$,$,#5,$,.USERDEFINED.);",
         "#12=IFCALIGNMENT('x',$,$,$,$,#5,$,.USERDEFINED.);"},
        // A rooted type IFC2X3 lacks keeps only its name.
        {"IFC4", "IFC2X3", 12, "#12=IFCSPATIALZONE('g',#1,'Z',$,$,#3,$,$,.NOTDEFINED.);",
         "#12=IFCPROXY('" + ph12 + "',$,'IFCSPATIALZONE',$,$,$,$,.NOTDEFINED.,$);"},
        // Malformed lines pass on unchanged.
        {"IFC4", "IFC2X3", 5, "DATA;", "DATA;"},
        {"IFC4", "IFC2X3", 5, "#5=IFCWALL;", "#5=IFCWALL;"},
        {"IFC4", "IFC2X3", 5, "#5=IFCWALL('a);", "#5=IFCWALL('a);"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.in, c.s, c.t, c.id), c.out) << c.in;
}

TEST(SchemaConvert, CountsWhatTheConversionDrops) {
    struct Case {
        const char* s;
        const char* t;
        const char* in;
        std::uint64_t dropped;
    };
    // Only set values count as dropped, so a $ costs nothing, even with blanks around it. The door
    // type loses 'ET' and .DOOR., which makes 2; its last $ is free. A GlobalId replaced by a
    // placeholder is not counted either: the alignment's 'x' adds nothing, and only its
    // .USERDEFINED. does.
    const Case cases[] = {
        {"IFC4", "IFC2X3", "#5=IFCWALL('g',#1,$,$,$,$,$,$,.SOLIDWALL.);", 1},
        {"IFC4", "IFC2X3", "#5=IFCWALL('g',#1,$,$,$,$,$,$, $ );", 0},
        {"IFC4", "IFC2X3", "#8=IFCDOORTYPE($,#1,'D',$,$,$,$,$,'ET',.DOOR.,.SINGLE_SWING_LEFT.,.T.,$);", 2},
        {"IFC4X3", "IFC4", "#12=IFCALIGNMENT('x',$,$,$,$,#5,$,.USERDEFINED.);", 1},
        // The bare proxy leaves out everything but the type name: OwnerHistory, Name,
        // ObjectPlacement and PredefinedType count.
        {"IFC4", "IFC2X3", "#12=IFCSPATIALZONE('g',#1,'Z',$,$,#3,$,$,.NOTDEFINED.);", 4},
    };
    for (const Case& c : cases) {
        // Fresh for each case, because the count adds up over calls.
        schema_enum::ConversionChecks checks;
        // The text is ignored here; the rebuild test compares it for most of these lines.
        convert(c.in, c.s, c.t, 12, &checks);
        EXPECT_EQ(checks.dropped_values, c.dropped) << c.in;
    }
}

TEST(SchemaConvert, RefusesWhatTheTargetCannotHold) {
    schema_ifc2x3::Ifc2x3SlotFill fill;
    // Called directly and not through the helper, since the error object itself is needed below
    // for its conversion to an IoError.
    auto out = schema_convert::convert_step_line("#210=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)));",
                                                 "IFC4", "IFC2X3", 210, fill, nullptr);
    // Has to stop the test, as error() may only be read when there is no value.
    ASSERT_FALSE(out);
    const std::string text = out.error().message();
    // Only the start and the end of the message are pinned, so the advice between them can be
    // reworded without breaking the test.
    EXPECT_TRUE(text.starts_with("Cannot convert #210 (IFCCARTESIANPOINTLIST3D) to IFC2X3: "
                                 "IFCCARTESIANPOINTLIST3D has no representation in IFC2X3 and is "
                                 "not an IfcRoot subtype"))
        << text;
    EXPECT_TRUE(text.ends_with("before targeting IFC2X3.")) << text;
    EXPECT_EQ(schema_unrepresented::to_io_error(out.error()).kind, IoError::Kind::InvalidData);
    // IFC4 is told about a missing type only by an IFC4X3 source.
    EXPECT_EQ(convert("#7=IFCSTRUCTURALANALYSISMODEL2('g');", "IFC2X3", "IFC4"),
              "#7=IFCSTRUCTURALANALYSISMODEL2('g');");
    // Unlike IFCALIGNMENT, which turns into a proxy, this segment type is refused for IFC4. The id
    // 29 is passed because the message names the record.
    EXPECT_TRUE(convert("#29=IFCALIGNMENTHORIZONTALSEGMENT($,$,#1,0.,1.,2.,3.,.LINE.);", "IFC4X3",
                        "IFC4", 29)
                    .starts_with("error: Cannot convert #29 (IFCALIGNMENTHORIZONTALSEGMENT) to IFC4: "));
}

TEST(SchemaConvert, ReconcilesEnumerationsAfterTheRebuild) {
    // Shared by the next two calls: the first must leave no warning, so the single one found later
    // belongs to the second.
    schema_enum::ConversionChecks checks;
    // The rebuild changes nothing in this record; the enumeration step does. IFC4 has no EYEBALL,
    // so the name moves to the empty label at position 8 and position 9 becomes .USERDEFINED.
    EXPECT_EQ(convert("#5=IFCAIRTERMINALTYPE('g',#1,$,$,$,$,$,$,$,.EYEBALL.);", "IFC2X3", "IFC4",
                      5, &checks),
              "#5=IFCAIRTERMINALTYPE('g',#1,$,$,$,$,$,$,'EYEBALL',.USERDEFINED.);");
    EXPECT_TRUE(checks.warnings().empty());
    // Here the label already holds 'Mine', which wins over the member's name. The name is then
    // lost, and both the warning and the count say so.
    EXPECT_EQ(convert("#6=IFCAIRTERMINALTYPE('g',#1,$,$,$,$,$,$,'Mine',.EYEBALL.);", "IFC2X3",
                      "IFC4", 6, &checks),
              "#6=IFCAIRTERMINALTYPE('g',#1,$,$,$,$,$,$,'Mine',.USERDEFINED.);");
    ASSERT_EQ(checks.warnings().size(), 1u);
    EXPECT_TRUE(checks.warnings()[0].ends_with("IFCAIRTERMINALTYPE.PredefinedType .EYEBALL. (#5365)."));
    EXPECT_EQ(checks.enums.lost(), 1u);

    // A second set of checks keeps the refusal apart from the loss counted above.
    schema_enum::ConversionChecks down;
    EXPECT_EQ(convert("#9=IFCOWNERHISTORY(#1,#2,$,.NOTDEFINED.,$,$,$,0);", "IFC4", "IFC2X3", 9, &down),
              "#9=IFCOWNERHISTORY(#1,#2,$,.NOTDEFINED.,$,$,$,0);");
    // The value stays in the output although IFC2X3 lacks it, so this counter is what tells the
    // caller about it.
    EXPECT_EQ(down.enums.refused(), 1u);
    // Without checks nothing is reconciled.
    EXPECT_EQ(convert("#5=IFCAIRTERMINALTYPE('g',#1,$,$,$,$,$,$,$,.EYEBALL.);", "IFC2X3", "IFC4"),
              "#5=IFCAIRTERMINALTYPE('g',#1,$,$,$,$,$,$,$,.EYEBALL.);");
}

TEST(SchemaConvert, SlotsAfterTheConversion) {
    // IFC2X3's fill runs without checks too.
    schema_ifc2x3::Ifc2x3SlotFill fill;
    // The number of the record to point at: the wall's empty OwnerHistory at position 1 becomes
    // #7. The wall also shrinks from 9 values to 8, so the fill works on the target's shape.
    fill.owner.owner_history = 7;
    EXPECT_EQ(convert("#5=IFCWALL('g',$,$,$,$,$,$,$,$);", "IFC4", "IFC2X3", 5, nullptr, &fill),
              "#5=IFCWALL('g',#7,$,$,$,$,$,$);");
    EXPECT_EQ(convert("#5=IFCDOORSTYLE($,#7,$,$,$,$,$,$,$,$,$,$);", "IFC4", "IFC2X3", 5, nullptr, &fill),
              "#5=IFCDOORSTYLE($,#7,$,$,$,$,$,$,.NOTDEFINED.,.NOTDEFINED.,.F.,.F.);");
    // The total over both calls. The wall adds nothing; the door style gets its enumerations and
    // flags filled, but its GlobalId stays $, as none is made up for it.
    EXPECT_EQ(fill.unfilled_slots, 1u);

    // IFC4's required slots are counted; from IFC2X3 only on structural records.
    schema_enum::ConversionChecks checks;
    // The counter runs on through the three calls: 1 after the first, still 1 after the same text
    // from IFC2X3, and 2 after the structural member.
    convert("#5=IFCACTOR('g',$,$,$,$,$);", "IFC4X3", "IFC4", 5, &checks);
    EXPECT_EQ(checks.ifc4_unset_slots, 1u);
    convert("#5=IFCACTOR('g',$,$,$,$,$);", "IFC2X3", "IFC4", 5, &checks);
    EXPECT_EQ(checks.ifc4_unset_slots, 1u);
    // The record has 8 values and IFC4 declares 9. Padding puts a $ at position 8, the required
    // Axis, so the count has to be taken after the rebuild.
    convert("#5=IFCSTRUCTURALCURVEMEMBER('g',#1,$,$,$,$,#9,.RIGID_JOINED_MEMBER.);", "IFC2X3",
            "IFC4", 5, &checks);
    EXPECT_EQ(checks.ifc4_unset_slots, 2u) << "the new Axis";
}

TEST(SchemaConvert, NotesStructuralLosses) {
    schema_enum::ConversionChecks checks;
    // The last value is $, which IFC2X3 does not accept for this flag; the warning reports the .F.
    // written in its place.
    convert("#5=IFCSTRUCTURALPOINTACTION('g',#1,$,$,$,#3,#4,#6,.GLOBAL_COORDS.,$);", "IFC4",
            "IFC2X3", 5, &checks);
    convert("#6=IFCSTRUCTURALCURVEMEMBER('g',#1,$,$,$,$,#9,.RIGID_JOINED_MEMBER.);", "IFC2X3",
            "IFC4", 6, &checks);
    // The same loss as in the line before, on another record. It raises the count in that note to
    // 2 and adds no second warning.
    convert("#7=IFCSTRUCTURALCURVEMEMBER('g',#1,$,$,$,$,#9,.RIGID_JOINED_MEMBER.);", "IFC2X3",
            "IFC4", 7, &checks);
    const auto w = checks.structural.warnings();
    // Stops the test before the indexing below. The curve member's note comes first although the
    // point action was converted first.
    ASSERT_EQ(w.size(), 2u);
    // In byte order of the notes.
    EXPECT_EQ(w[1], "1 structural conversion record(s): IFCSTRUCTURALPOINTACTION.DestabilizingLoad "
                    "is unknown; IFC2X3 requires a boolean, so the writer substitutes .F. (#9668).");
    EXPECT_EQ(w[0], "2 structural conversion record(s): IFCSTRUCTURALCURVEMEMBER.Axis is required "
                    "by IFC4 but unknown; output does not conform until the model's section "
                    "orientation is resolved (#9668).");
}

} // namespace
