// Varying structural actions rebuilt between the IFC2X3 varying records and the IFC4 actions
// whose load configuration lists the loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema_structural_varying.hpp"
#include "step_index.hpp"

namespace {

using namespace tessik::exporter::schema_structural_varying;
using tessik::exporter::step_index::RecordIndex;

// Each record passed in must bring its own newline, because ENDSEC is appended directly after the
// last one. The header stays empty: the direction of a conversion is picked by calling scan_ifc2x3
// or scan_ifc4, not by a schema entry in the text.
std::string model_text(std::string_view records) {
    return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + std::string(records) + "ENDSEC;\n";
}

// Accepts a record only when its start offset is the one the index holds for its id, so of two
// records sharing an id just one passes. The index is captured by reference and must outlive the
// returned test, which is why the callers keep it in a local beside the scan.
IndexTest index_test(const RecordIndex& index) {
    return [&index](std::uint32_t id, std::size_t start) {
        auto span = index.span(id);
        return span && span->first == start;
    };
}

// The attribute texts of the record with this id (its last record).
std::vector<std::string> attributes_of(const std::string& source, std::uint32_t id) {
    const RecordIndex index = RecordIndex::build(source);
    auto span = index.span(id);
    // An unknown id and a record that cannot be read both come back as an empty list. The helper
    // reports neither, so a broken fixture has to be noticed by the caller's own expectations.
    if (!span) return {};
    return record(source, span->first, span->second).value_or(std::vector<std::string>{});
}

// Three kinds of load, so that cases can combine matching or mixed ones: #10 and #11 are linear
// forces, #12 and #13 temperatures, #14 to #16 planar forces. No record has the id #19, which one
// case uses as its missing load.
const std::string LOADS = "#10=IFCSTRUCTURALLOADLINEARFORCE('f1',1.,$,$,$,$,$);\n"
                          "#11=IFCSTRUCTURALLOADLINEARFORCE('f2',2.,$,$,$,$,$);\n"
                          "#12=IFCSTRUCTURALLOADTEMPERATURE('t1',1.,$,$,$);\n"
                          "#13=IFCSTRUCTURALLOADTEMPERATURE('t2',2.,$,$,$);\n"
                          "#14=IFCSTRUCTURALLOADPLANARFORCE('p1',1.,$,$);\n"
                          "#15=IFCSTRUCTURALLOADPLANARFORCE('p2',1.,$,$);\n"
                          "#16=IFCSTRUCTURALLOADPLANARFORCE('p3',1.,$,$);\n";

// Counting slots from zero, slot 7 holds the first load (#10), slot 10 is CausedBy, slot 12 names
// the shape aspect with the locations (#40) and slot 13 lists the remaining loads (#11). Slot 6 is
// the shape (#6) that ties the action to its aspect.
const std::string ACTION_30 = "#30=IFCSTRUCTURALLINEARACTIONVARYING('g',#2,'A',$,$,#5,#6,#10,"
                              ".GLOBAL_COORDS.,.F.,$,.TRUE_LENGTH.,#40,(#11));\n";
// Its last slot names the same shape #6 as ACTION_30, and its two locations pair up with the two
// loads #10 and #11. Both facts are needed for the action to convert.
const std::string ASPECT_40 = "#40=IFCSHAPEASPECT((#41,#42),$,$,.T.,#6);\n";

// Goes up to IFC4, assembles a new model from the output and comes down again. The final
// comparison is with the exact source text, so a slot lost or reordered in either direction fails
// the test, provided the other direction does not undo it.
TEST(StructuralVarying, VaryingActionRoundTripsThroughALoadConfiguration) {
    const std::string source = model_text(LOADS + ACTION_30 + ASPECT_40);
    const RecordIndex index = RecordIndex::build(source);
    // The next unused record id, which the scan takes from and advances. One convertible action
    // needs one configuration, so 100 is handed out and the counter stands at 101 before anything
    // has been rewritten.
    std::optional<std::uint32_t> fresh = 100u;
    StructuralVarying up = StructuralVarying::scan_ifc2x3(source, index_test(index), fresh);
    EXPECT_EQ(fresh, 101u);
    auto written = up.rewrite(30, "IFCSTRUCTURALLINEARACTIONVARYING", attributes_of(source, 30));
    ASSERT_TRUE(written);
    // The 14 slots become 12: CausedBy, the aspect reference and the list of later loads go, and a
    // predefined type is added at the end. Slot 7 now points at the configuration #100 instead of
    // the load #10.
    EXPECT_EQ(written->body, "IFCSTRUCTURALCURVEACTION('g',#2,'A',$,$,#5,#6,#100,.GLOBAL_COORDS.,"
                             ".F.,.TRUE_LENGTH.,.NOTDEFINED.)");
    ASSERT_EQ(written->messages.size(), 1u);
    EXPECT_TRUE(written->messages[0].starts_with("an IFC2X3 varying action is written as"));
    ASSERT_EQ(up.pending_records.size(), 1u);
    // The first load and the later ones are joined in order as (#10,#11). The locations are left
    // as $ here; they remain in the shape aspect #40, which the way back relies on.
    EXPECT_EQ(up.pending_records.at(100), "#100=IFCSTRUCTURALLOADCONFIGURATION($,(#10,#11),$);");
    // Only the chosen records change.
    EXPECT_EQ(up.rewrite(40, "IFCSHAPEASPECT", attributes_of(source, 40)), std::nullopt);
    // The id alone is not enough: #30 was chosen as a linear action, so asking for it under the
    // planar type yields nothing.
    EXPECT_EQ(up.rewrite(30, "IFCSTRUCTURALPLANARACTIONVARYING", attributes_of(source, 30)),
              std::nullopt);

    // The output read back as an IFC4 source.
    const std::string ifc4 = model_text(LOADS + "#30=" + written->body + ";\n" + ASPECT_40 +
                                        up.pending_records.at(100) + "\n");
    const RecordIndex index4 = RecordIndex::build(ifc4);
    StructuralVarying down = StructuralVarying::scan_ifc4(ifc4, index_test(index4));
    // Action #30 was the sole user of configuration #100 and takes its loads back into its own
    // slots, so the configuration is no longer needed in the IFC2X3 output.
    EXPECT_EQ(down.dropped_configurations, (tessik::core::IdSet{100}));
    auto back = down.rewrite(30, "IFCSTRUCTURALCURVEACTION", attributes_of(ifc4, 30));
    ASSERT_TRUE(back);
    // The aspect reference #40 is not in the IFC4 action at all. It is found again through the
    // shared shape #6, and the list (#10,#11) is split into the first load and the rest.
    EXPECT_EQ("#30=" + back->body + ";\n", ACTION_30);
    ASSERT_EQ(back->messages.size(), 1u);
    EXPECT_TRUE(back->messages[0].starts_with("an IFC4 curve or surface action with"));
    EXPECT_TRUE(down.pending_records.empty());
}

// An action converts when its shape has a single aspect, the action names that aspect, there are
// as many locations as loads, and the loads are of one kind. The failing cases each break one such
// condition, so a wrong result points to the check concerned.
TEST(StructuralVarying, Ifc2x3ActionsConvertOnlyWithOneMatchingAspect) {
    // The first load #14 plus #15 and #16 makes three, matched by three locations in #44. The
    // planar case with two loads and two locations has equal counts as well and still stays
    // unconverted, so two loads are too few for a planar action.
    const std::string planar3 = "#31=IFCSTRUCTURALPLANARACTIONVARYING('p',$,$,$,$,#5,#7,#14,"
                                ".GLOBAL_COORDS.,.F.,$,.TRUE_LENGTH.,#44,(#15,#16));\n"
                                "#44=IFCSHAPEASPECT((#1,#2,#3),$,$,.T.,#7);\n";
    struct Case {
        std::string name;
        std::string records;
        bool converted;
        // Read just for converted cases, since the loop moves on before the message check
        // otherwise. A second message is expected where CausedBy held a reference that is lost.
        std::size_t messages = 1;
    };
    const Case cases[] = {
        {"two loads, two locations", ACTION_30 + ASPECT_40, true},
        {"three locations", ACTION_30 + "#40=IFCSHAPEASPECT((#41,#42,#43),$,$,.T.,#6);\n", false},
        {"locations not a list", ACTION_30 + "#40=IFCSHAPEASPECT(#41,$,$,.T.,#6);\n", false},
        {"second aspect on the shape",
         ACTION_30 + ASPECT_40 + "#43=IFCSHAPEASPECT((#41,#42),$,$,.T.,#6);\n", false},
        {"location names another aspect",
         "#30=IFCSTRUCTURALLINEARACTIONVARYING('g',#2,'A',$,$,#5,#6,#10,.GLOBAL_COORDS.,.F.,$,"
         ".TRUE_LENGTH.,#43,(#11));\n" +
             ASPECT_40 + "#43=IFCSHAPEASPECT((#41,#42),$,$,.T.,#8);\n",
         false},
        {"planar with two loads",
         "#31=IFCSTRUCTURALPLANARACTIONVARYING('p',$,$,$,$,#5,#7,#14,.GLOBAL_COORDS.,.F.,$,"
         ".TRUE_LENGTH.,#44,(#15));\n#44=IFCSHAPEASPECT((#1,#2),$,$,.T.,#7);\n",
         false},
        {"planar with three loads", planar3, true},
        {"a force and a temperature",
         "#30=IFCSTRUCTURALLINEARACTIONVARYING('g',#2,'A',$,$,#5,#6,#10,.GLOBAL_COORDS.,.F.,$,"
         ".TRUE_LENGTH.,#40,(#12));\n" +
             ASPECT_40,
         false},
        {"temperatures only",
         "#30=IFCSTRUCTURALLINEARACTIONVARYING('g',#2,'A',$,$,#5,#6,#12,.GLOBAL_COORDS.,.F.,$,"
         ".TRUE_LENGTH.,#40,(#13));\n" +
             ASPECT_40,
         true},
        {"a load that is missing",
         "#30=IFCSTRUCTURALLINEARACTIONVARYING('g',#2,'A',$,$,#5,#6,#10,.GLOBAL_COORDS.,.F.,$,"
         ".TRUE_LENGTH.,#40,(#19));\n" +
             ASPECT_40,
         false},
        {"subsequent loads with a non-reference",
         "#30=IFCSTRUCTURALLINEARACTIONVARYING('g',#2,'A',$,$,#5,#6,#10,.GLOBAL_COORDS.,.F.,$,"
         ".TRUE_LENGTH.,#40,(#11,$));\n" +
             ASPECT_40,
         false},
        {"caused by a reference",
         "#30=IFCSTRUCTURALLINEARACTIONVARYING('g',#2,'A',$,$,#5,#6,#10,.GLOBAL_COORDS.,.F.,#9,"
         ".TRUE_LENGTH.,#40,(#11));\n" +
             ASPECT_40,
         true, 2},
        // Of two records with one id only the later takes part, either way round.
        {"a later unconvertible copy",
         ACTION_30 + ASPECT_40 +
             "#30=IFCSTRUCTURALLINEARACTIONVARYING('g',#2,'A',$,$,#5,#6,#10,.GLOBAL_COORDS.,.F.,"
             "$,.TRUE_LENGTH.,#40,(#12));\n",
         false},
        {"a later convertible copy",
         "#30=IFCSTRUCTURALLINEARACTIONVARYING('g',#2,'A',$,$,#5,#6,#10,.GLOBAL_COORDS.,.F.,$,"
         ".TRUE_LENGTH.,#40,(#12));\n" +
             ACTION_30 + ASPECT_40,
         true},
    };
    for (const Case& c : cases) {
        const std::string source = model_text(LOADS + c.records);
        const RecordIndex index = RecordIndex::build(source);
        std::optional<std::uint32_t> fresh = 500u;
        StructuralVarying v = StructuralVarying::scan_ifc2x3(source, index_test(index), fresh);
        ASSERT_EQ(v.to_ifc4.size(), c.converted ? 1u : 0u) << c.name;
        if (!c.converted) continue;
        // The size check above guarantees exactly one entry here, so begin() is valid and its key
        // is the id of the converted action, 30 or 31.
        const std::uint32_t id = v.to_ifc4.begin()->first;
        const std::string type =
            id == 30 ? "IFCSTRUCTURALLINEARACTIONVARYING" : "IFCSTRUCTURALPLANARACTIONVARYING";
        auto out = v.rewrite(id, type, attributes_of(source, id));
        ASSERT_TRUE(out) << c.name;
        ASSERT_EQ(out->messages.size(), c.messages) << c.name;
        if (c.messages == 2) {
            EXPECT_EQ(out->messages[1], "IFCSTRUCTURALLINEARACTIONVARYING.CausedBy has no slot in "
                                        "IFC4; its value is omitted");
        }
        if (id == 31) {
            // The counter starts at 500 anew for each case, so the one configuration needed is
            // #500 whatever cases ran before.
            EXPECT_EQ(out->body, "IFCSTRUCTURALSURFACEACTION('p',$,$,$,$,#5,#7,#500,.GLOBAL_COORDS."
                                 ",.F.,.TRUE_LENGTH.,.NOTDEFINED.)");
        }
    }
}

// The file lists action #50 before #20, yet #20 gets configuration 1000 and #50 gets 1001.
// Numbering by action id keeps the assignment independent of where the records stand in the file.
TEST(StructuralVarying, FreshConfigurationIdsGoByActionId) {
    const std::string records =
        "#50=IFCSTRUCTURALLINEARACTIONVARYING('b',$,$,$,$,#5,#6,#10,.GLOBAL_COORDS.,.F.,$,"
        ".TRUE_LENGTH.,#40,(#11));\n"
        "#20=IFCSTRUCTURALLINEARACTIONVARYING('a',$,$,$,$,#5,#7,#12,.GLOBAL_COORDS.,.F.,$,"
        ".TRUE_LENGTH.,#41,(#13));\n" +
        ASPECT_40 + "#41=IFCSHAPEASPECT((#43,#44),$,$,.T.,#7);\n";
    const std::string source = model_text(LOADS + records);
    const RecordIndex index = RecordIndex::build(source);
    std::optional<std::uint32_t> fresh = 1000u;
    StructuralVarying v = StructuralVarying::scan_ifc2x3(source, index_test(index), fresh);
    ASSERT_EQ(v.to_ifc4.size(), 2u);
    EXPECT_EQ(v.to_ifc4.at(20).configuration, 1000u);
    EXPECT_EQ(v.to_ifc4.at(50).configuration, 1001u);
    EXPECT_EQ(fresh, 1002u);
    // Written in file order, kept in id order.
    ASSERT_TRUE(v.rewrite(50, "IFCSTRUCTURALLINEARACTIONVARYING", attributes_of(source, 50)));
    ASSERT_TRUE(v.rewrite(20, "IFCSTRUCTURALLINEARACTIONVARYING", attributes_of(source, 20)));
    std::vector<std::string> pending;
    for (const auto& [id, text] : v.pending_records) pending.push_back(text);
    EXPECT_EQ(pending,
              (std::vector<std::string>{"#1000=IFCSTRUCTURALLOADCONFIGURATION($,(#12,#13),$);",
                                        "#1001=IFCSTRUCTURALLOADCONFIGURATION($,(#10,#11),$);"}));

    // The last id is given out once; the later action stays as it is.
    std::optional<std::uint32_t> last = 4294967295u;
    StructuralVarying bounded = StructuralVarying::scan_ifc2x3(source, index_test(index), last);
    // 4294967295 is the largest 32-bit id, so the counter becomes empty after handing it out
    // instead of wrapping round to 0. Action #20 comes first by id and receives it, leaving none
    // for #50.
    EXPECT_EQ(last, std::nullopt);
    ASSERT_EQ(bounded.to_ifc4.size(), 1u);
    EXPECT_EQ(bounded.to_ifc4.at(20).configuration, 4294967295u);
    std::optional<std::uint32_t> none;
    // With no id to give from the start, no action is chosen, even though both would otherwise
    // qualify.
    EXPECT_TRUE(StructuralVarying::scan_ifc2x3(source, index_test(index), none).to_ifc4.empty());
}

// The three text arguments are pasted in as they are, blanks and letter case included, so a case
// can test how the scan reads a slot. They fill slots 5, 9 and 11, counted from zero; the
// configuration goes into slot 7.
std::string curve_action(std::uint32_t id, std::string_view placement,
                         std::string_view destabilizing, std::string_view predefined,
                         std::uint32_t configuration = 100) {
    return "#" + std::to_string(id) + "=IFCSTRUCTURALCURVEACTION('g',#2,'A',$,$," +
           std::string(placement) + ",#6,#" + std::to_string(configuration) + ",.GLOBAL_COORDS.," +
           std::string(destabilizing) + ",.TRUE_LENGTH.," + std::string(predefined) + ");\n";
}

// Two results are checked separately: which actions convert, and which configurations may be left
// out. A configuration goes only if no remaining record needs it, so with #30 converted and a
// .SINE. action #31 still naming #100, the configuration stays.
TEST(StructuralVarying, Ifc4ActionsConvertAndTheirConfigurationGoesWhenUnused) {
    const std::string config = "#100=IFCSTRUCTURALLOADCONFIGURATION('c',(#10,#11),$);\n";
    // The text stops just before the predefined type. Each case supplies that value and then
    // surface_rest, which closes the record and adds the aspect and the configuration.
    const std::string surface = "#32=IFCSTRUCTURALSURFACEACTION('s',$,$,$,$,#5,#7,#101,"
                                ".GLOBAL_COORDS.,.T.,.TRUE_LENGTH.,";
    const std::string surface_rest = ");\n#44=IFCSHAPEASPECT((#1,#2,#3),$,$,.T.,#7);\n"
                                     "#101=IFCSTRUCTURALLOADCONFIGURATION($,(#14,#15,#16),$);\n";
    struct Case {
        std::string name;
        std::string records;
        std::vector<std::uint32_t> converted;
        std::vector<std::uint32_t> dropped;
        std::size_t messages = 1;
    };
    const Case cases[] = {
        {"linear", curve_action(30, "#5", ".F.", ".LINEAR.") + config + ASPECT_40, {30}, {100}},
        {"lower-case type",
         curve_action(30, "#5", ".F.", " .linear. ") + config + ASPECT_40,
         {30},
         {100}},
        {"sine", curve_action(30, "#5", ".F.", ".SINE.") + config + ASPECT_40, {}, {}},
        {"surface bilinear", surface + ".BILINEAR." + surface_rest, {32}, {101}},
        {"surface polygonal", surface + ".POLYGONAL." + surface_rest, {}, {}},
        {"unknown stability",
         curve_action(30, "#5", " $ ", ".NOTDEFINED.") + config + ASPECT_40,
         {30},
         {100},
         2},
        {"configuration named in another slot",
         curve_action(30, "#100", ".F.", ".LINEAR.") + config + ASPECT_40,
         {},
         {}},
        {"one configuration, two actions",
         curve_action(30, "#5", ".F.", ".LINEAR.") + curve_action(31, "#5", ".F.", ".LINEAR.") +
             config + ASPECT_40,
         {30, 31},
         {100}},
        {"configuration used elsewhere too",
         curve_action(30, "#5", ".F.", ".LINEAR.") + curve_action(31, "#5", ".F.", ".SINE.") +
             config + ASPECT_40,
         {30},
         {}},
        {"configuration with a non-reference value",
         curve_action(30, "#5", ".F.", ".LINEAR.") +
             "#100=IFCSTRUCTURALLOADCONFIGURATION($,(#10,$),$);\n" + ASPECT_40,
         {},
         {}},
    };
    for (const Case& c : cases) {
        const std::string source = model_text(LOADS + c.records);
        const RecordIndex index = RecordIndex::build(source);
        StructuralVarying v = StructuralVarying::scan_ifc4(source, index_test(index));
        std::vector<std::uint32_t> converted;
        // Ids are tried in ascending order, so the collected list can be compared directly with
        // the expected one.
        for (std::uint32_t id : {30u, 31u, 32u})
            if (v.to_ifc2x3.contains(id)) converted.push_back(id);
        EXPECT_EQ(converted, c.converted) << c.name;
        std::vector<std::uint32_t> dropped(v.dropped_configurations.begin(),
                                           v.dropped_configurations.end());
        EXPECT_EQ(dropped, c.dropped) << c.name;
        for (std::uint32_t id : converted) {
            const std::string type =
                id == 32 ? "IFCSTRUCTURALSURFACEACTION" : "IFCSTRUCTURALCURVEACTION";
            auto out = v.rewrite(id, type, attributes_of(source, id));
            ASSERT_TRUE(out) << c.name;
            ASSERT_EQ(out->messages.size(), c.messages) << c.name;
            if (c.messages == 2) {
                EXPECT_EQ(out->messages[1], "IFCSTRUCTURALCURVEACTION.DestabilizingLoad is "
                                            "unknown; IFC2X3 requires a boolean, so the writer "
                                            "substitutes .F.");
            }
            if (id == 32) {
                // The configuration's first load #14 returns to slot 7 and the other two to the
                // last slot. CausedBy has no IFC4 source and is written as $, while the aspect #44
                // is found through the shape #7.
                EXPECT_EQ(out->body, "IFCSTRUCTURALPLANARACTIONVARYING('s',$,$,$,$,#5,#7,#14,"
                                     ".GLOBAL_COORDS.,.T.,$,.TRUE_LENGTH.,#44,(#15,#16))");
            }
        }
    }
}

TEST(StructuralVarying, ReadersRefuseWhatIsNotReferences) {
    using Ids = std::optional<std::vector<std::uint32_t>>;
    EXPECT_EQ(refs("(#1, #2 )"), (Ids{{1, 2}}));
    // An empty list is a valid answer holding no ids, unlike nullopt, which means the text was not
    // a list of references.
    EXPECT_EQ(refs("()"), (Ids{std::vector<std::uint32_t>{}}));
    EXPECT_EQ(refs("(#1,$)"), std::nullopt);
    EXPECT_EQ(refs("#1"), std::nullopt);
    // An IFC2X3 varying action has 14 slots. The loads are read from slot 7 and then slot 13,
    // giving 10, 11, 12 in that order; a $ in place of the list, or just 13 slots, gives no
    // result.
    std::vector<std::string> attrs(14, "$");
    attrs[7] = "#10";
    attrs[13] = "(#11,#12)";
    EXPECT_EQ(varying_loads(attrs), (Ids{{10, 11, 12}}));
    attrs[13] = "$";
    EXPECT_EQ(varying_loads(attrs), std::nullopt);
    attrs.pop_back();
    EXPECT_EQ(varying_loads(attrs), std::nullopt);
    // The record breaks off after a comma with no closing bracket, so there is no complete
    // attribute list to return.
    const std::string bad = "#1=IFCX('a',";
    EXPECT_EQ(record(bad, 0, bad.size()), std::nullopt);
}

} // namespace
