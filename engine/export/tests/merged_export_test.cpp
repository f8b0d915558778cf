// The merged export end to end: fixtures that show each step's effect on the written file, the
// zipped trade models and the sample models, and bad input.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "merge_fixtures.hpp"
#include "merged/line_edit.hpp"
#include "sample_zip.hpp"
#include "schema_ifc2x3_placements.hpp"
#include "tessik/core/guid.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/export/merged.hpp"
#include "test_support.hpp"

namespace tessik::exporter::merged {
namespace {

using test::merge::building;
using test::merge::file;
using test::merge::gid;

// Holds a data section read back by id. The records map is ordered, so records.rbegin() is the
// highest id, which later tests use to find the id offset and an added record. GlobalIds sit in a
// vector because a set would swallow the repeats that expect_consistent looks for.
struct Written {
    std::map<std::string, std::size_t> per_type;
    std::map<std::uint32_t, std::string> records;
    std::vector<std::string> guids;
};

// Reads source models as well as merged output, so a test can compare the two sides by the same
// rules. The result owns copies of all its text, which lets callers pass the output of a temporary
// merge result.
Written read_output(const std::string& out) {
    Written w;
    core::parser::EntityScanner scanner(out);
    while (auto e = scanner.next_entity()) {
        std::string type(e->keyword);
        // The cast to unsigned char matters: std::toupper is undefined for negative char values.
        // Upper-casing puts IfcWall and IFCWALL under one count.
        for (auto& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ++w.per_type[type];
        const std::string text = out.substr(e->start, e->end - e->start);
        // A repeated id would replace the earlier text here yet count twice in per_type. Comparing
        // stats.written with records.size() therefore compares it with the number of distinct ids.
        w.records[e->id] = text;
        // Records that do not begin with a GlobalId, such as points and units, add nothing to
        // guids.
        if (const auto g = core::guid::read_leading_global_id(text)) w.guids.emplace_back(*g);
    }
    return w;
}

// Every GlobalId once, every reference to a written record.
void expect_consistent(const Written& w) {
    // insert().second is false on the second sight of a GlobalId. References come from arg_refs,
    // which leaves out the record's own id and text inside strings, so a '#4' in a name is not
    // taken for a link.
    std::set<std::string> seen;
    for (const auto& g : w.guids) EXPECT_TRUE(seen.insert(g).second) << "GlobalId twice: " << g;
    for (const auto& [id, text] : w.records)
        for (const auto r : line_edit::arg_refs(text))
            EXPECT_TRUE(w.records.contains(r)) << "#" << id << " names missing #" << r;
}

// The order of sources is part of what is tested: the first model keeps its ids, and a later one
// is shifted by the highest id before it unless a record is mapped onto one already written.
MergedExport merge(const std::vector<std::string>& sources, const MergedOptions& o = {}) {
    std::vector<MergedModel> models;
    for (const auto& s : sources) models.push_back({"", std::nullopt, s});
    return export_merged_models(models, o);
}

// The end of a whole file. Tests with noise, a truncated source or an id overflow check for it,
// since a merge that stops early must still close the data section.
constexpr std::string_view CLOSING = "ENDSEC;\nEND-ISO-10303-21;\n";

// Compares the whole text, so a change to any header field shows up here. With no model to take a
// schema from, IFC4 is used, and the time stamp stays empty, which keeps output repeatable.
TEST(MergedExport, NoModelGivesAnEmptyFile) {
    const auto r = export_merged_models({}, {});
    EXPECT_EQ(r.output, "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),"
                        "'2;1');\n"
                        "FILE_NAME('','',(''),(''),'','tessik-export','');\n"
                        "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n");
    EXPECT_EQ(r.stats.model_count, 0u);
    EXPECT_EQ(r.stats.written, 0u);
    EXPECT_TRUE(r.stats.warnings.empty());
}

// Both fixtures give their project the same GlobalId, gid("P"), while the other GlobalIds carry
// the tag a or b. Sites, buildings and storeys therefore have to be joined by the spatial matching
// and not by a shared GlobalId.
TEST(MergedExport, SecondModelJoinsTheFirstSpatialStructure) {
    const std::string a = building("a", {{"Level 0", "0.", 2}, {"Level 1", "3.", 1}});
    const std::string b = building("b", {{"level 1", "3.", 1}, {"Roof", "6.", 1}});
    MergedOptions o;
    // Mode 2 lets storeys match by name with letter case ignored: "level 1" joins "Level 1", whose
    // elevation agrees as well. "Roof" has no partner, so the storeys come to Level 0, Level 1 and
    // Roof.
    o.merge_storeys = 2;
    const auto r = merge({a, b}, o);
    const auto w = read_output(r.output);
    EXPECT_EQ(w.per_type.at("IFCPROJECT"), 1u);
    EXPECT_EQ(w.per_type.at("IFCSITE"), 1u);
    EXPECT_EQ(w.per_type.at("IFCBUILDING"), 1u);
    EXPECT_EQ(w.per_type.at("IFCBUILDINGSTOREY"), 3u);
    EXPECT_EQ(w.per_type.at("IFCUNITASSIGNMENT"), 1u);
    EXPECT_EQ(w.per_type.at("IFCWALL"), 5u);
    expect_consistent(w);
    // The first model's highest id is 111, so the second model's first wall (#101) is written
    // as #212, contained in the first model's "Level 1" (#110).
    ASSERT_TRUE(w.records.contains(212));
    // The second model's containment #50 moves to #161. Its wall is shifted from #101 to #212, but
    // its storey #100 goes to the matched #110 instead of #211, so a shift alone would fail here.
    EXPECT_NE(w.records.at(50 + 111).find("(#212),#110)"), std::string::npos) << w.records.at(161);
    // The second model's site-under-project and building-under-site aggregations add nothing.
    EXPECT_FALSE(w.records.contains(40 + 111));
    EXPECT_FALSE(w.records.contains(41 + 111));
    // Its storey aggregation keeps only the new storey, under the first model's building.
    EXPECT_NE(w.records.at(42 + 111).find("#31,(#221))"), std::string::npos) << w.records.at(153);
    EXPECT_EQ(merge({a, b}, o).output, r.output) << "a rerun gives the same bytes";
}

#if TESSIK_TEST_ZLIB
// Takes the first member of the archive. An archive without members gives an empty string, which
// the callers turn into a skipped test instead of a failed one.
std::string zipped_model(const std::string& name) {
    const auto zip = test::read_file(test::shared_ifc_dir() / "ifczip" / name);
    const auto members = test::zip_members(zip);
    return members.empty() ? std::string{} : members.front().second;
}

TEST(MergedExport, TradeModelsShareOneSpatialStructure) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string floor = zipped_model("ROOT-prefab_vloer_lifttop.ifczip");
    const std::string rails = zipped_model("ROOT-traphekken.ifczip");
    if (floor.empty() || rails.empty()) GTEST_SKIP() << "trade models not present";
    const auto r = merge({floor, rails});
    // Not const, because the element counts below use operator[], which yields 0 for a type
    // without records where at() would throw.
    auto w = read_output(r.output);
    EXPECT_EQ(w.per_type.at("IFCPROJECT"), 1u);
    EXPECT_EQ(w.per_type.at("IFCSITE"), 1u);
    EXPECT_EQ(w.per_type.at("IFCBUILDING"), 1u);
    EXPECT_EQ(w.per_type.at("IFCBUILDINGSTOREY"), 5u);
    EXPECT_EQ(r.stats.federated_model_count, 0u);
    expect_consistent(w);
    // Every record written above the first model's ids is the second model's source id + 632,
    // of the same type.
    auto first = read_output(floor);
    auto second = read_output(rails);
    // An assertion and not an expectation: 632 is the offset in all the arithmetic below, so with
    // another first model the later checks would mean nothing.
    ASSERT_EQ(first.records.rbegin()->first, 632u);
    // Cuts the keyword out of a record, skipping blanks after the equals sign: "#5= IFCSLAB('x')"
    // gives IFCSLAB. Letter case is kept as written.
    auto type_of = [](const std::string& text) {
        auto eq = text.find('=') + 1;
        while (text[eq] == ' ') ++eq;
        return text.substr(eq, text.find('(') - eq);
    };
    std::size_t shifted = 0;
    for (const auto& [id, text] : w.records) {
        if (id <= 632) continue;
        ASSERT_TRUE(second.records.contains(id - 632)) << id;
        EXPECT_EQ(type_of(text), type_of(second.records.at(id - 632))) << id;
        ++shifted;
    }
    // Each id above 632 was counted in shifted, so this sum holds only if the ids up to 632 are as
    // many as the first model's records. A first-model record lost in the merge would break it.
    EXPECT_EQ(shifted + first.records.size(), w.records.size());
    // Elements: both models' together, less those of the second model that carry a GlobalId
    // the first model wrote (the shared proxy), which become the first model's record.
    const std::vector<std::string> elements{"IFCBUILDINGELEMENTPROXY", "IFCSLAB", "IFCRAILING"};
    std::set<std::string> first_guids;
    for (const auto& [id, text] : first.records)
        if (const auto g = core::guid::read_leading_global_id(text)) first_guids.emplace(*g);
    // The shared proxy is counted in both sources but written once, so the expected sum must be
    // lowered by the overlap. The overlap is found from the sources alone, by GlobalId, so that
    // the output is not checked against itself.
    std::size_t expected = 0, written = 0, shared = 0;
    for (const auto& t : elements) {
        expected += first.per_type[t] + second.per_type[t];
        written += w.per_type[t];
    }
    for (const auto& [id, text] : second.records)
        if (std::find(elements.begin(), elements.end(), type_of(text)) != elements.end())
            if (const auto g = core::guid::read_leading_global_id(text);
                g && first_guids.contains(std::string(*g)))
                ++shared;
    EXPECT_EQ(shared, 1u);
    EXPECT_EQ(written, expected - shared);
    EXPECT_EQ(r.stats.written, w.records.size());
    EXPECT_EQ(merge({floor, rails}).output, r.output);
}

// The schema option decides the label and the conversion, whatever schema the sources name. The
// same options object is reused for the second merge with only the schema changed.
TEST(MergedExport, TradeModelsConvertToIfc4AndTheHouseToIfc2x3) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string floor = zipped_model("ROOT-prefab_vloer_lifttop.ifczip");
    const std::string rails = zipped_model("ROOT-traphekken.ifczip");
    if (floor.empty() || rails.empty()) GTEST_SKIP() << "trade models not present";
    MergedOptions o;
    o.schema = "IFC4";
    const auto r = merge({floor, rails}, o);
    EXPECT_NE(r.output.find("FILE_SCHEMA(('IFC4'));"), std::string::npos);
    auto w = read_output(r.output);
    EXPECT_EQ(w.per_type.at("IFCPROJECT"), 1u);
    EXPECT_EQ(w.per_type.at("IFCBUILDINGSTOREY"), 5u);
    expect_consistent(w);

    // Into IFC2X3 the placement pass runs once over the finished data section: afterwards no
    // placement is under two objects, and the statistics count what it added.
    const std::string house =
        test::read_file(test::shared_ifc_dir() / "real-models/IfcOpenHouse_IFC4.ifc");
    o.schema = "IFC2X3";
    const auto down = merge({house, floor}, o);
    EXPECT_NE(down.output.find("FILE_SCHEMA(('IFC2X3'));"), std::string::npos);
    auto d = read_output(down.output);
    // The placement pass can add records after the models are written, so written has to include
    // them to equal the number of records read back.
    EXPECT_EQ(down.stats.written, d.records.size());
    // Running the pass again on the finished text must find nothing to do. That shows the merge
    // ran it after the last model, when objects from both models could be seen.
    EXPECT_FALSE(schema_ifc2x3_placements::place_each_object_once(down.output));
    expect_consistent(d);
}

// Goes through the three unit modes with one pair of models. By default the second model keeps its
// own IfcProject, so the file has two, and a warning says so.
TEST(MergedExport, ModelInOtherUnitIsFederated) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string floor = zipped_model("ROOT-prefab_vloer_lifttop.ifczip");
    const std::string metres = test::read_file(
        test::shared_ifc_dir() / "real-models/ISSUE_044_test_IFCCOMPOSITEPROFILEDEF.ifc");
    if (floor.empty() || metres.empty()) GTEST_SKIP() << "models not present";
    MergedOptions o;
    const auto federate = merge({floor, metres}, o);
    EXPECT_EQ(federate.stats.federated_model_count, 1u);
    EXPECT_FALSE(federate.stats.unit_rescale_required);
    EXPECT_EQ(read_output(federate.output).per_type.at("IFCPROJECT"), 2u);
    EXPECT_NE(std::find(federate.stats.warnings.begin(), federate.stats.warnings.end(),
                        "1 model(s) had an incompatible length unit and were federated as "
                        "separate IfcProject instances (relaxing IfcSingleProjectInstance)."),
              federate.stats.warnings.end());
    expect_consistent(read_output(federate.output));
    // Mode 1 writes the same bytes as the default and differs only in the statistics: the flag
    // tells the caller that a rescale was asked for, while the output stays federated.
    o.unit_reconciliation = 1;
    const auto normalize = merge({floor, metres}, o);
    EXPECT_EQ(normalize.output, federate.output);
    EXPECT_TRUE(normalize.stats.unit_rescale_required);
    // Mode 2 treats the second model as sharing the first one's unit whatever it declares, so both
    // end up under a single project and nothing counts as federated.
    o.unit_reconciliation = 2;
    const auto shared = merge({floor, metres}, o);
    EXPECT_EQ(shared.stats.federated_model_count, 0u);
    EXPECT_EQ(read_output(shared.output).per_type.at("IFCPROJECT"), 1u);
    expect_consistent(read_output(shared.output));
}
#endif

TEST(MergedExport, TypeRelationshipFoldsAcrossModels) {
    // Both models give the wall type the same GlobalId but the relationship a different one. The
    // second relationship can thus be recognised only through the type it names.
    auto model = [](const std::string& tag, const std::string& objects) {
        return file("#1=IFCWALLTYPE('" + gid("T") + "',$,'T',$,$,$,$,$,$,.NOTDEFINED.);\n" +
                    objects + "#9=IFCRELDEFINESBYTYPE('" + gid("R" + tag) +
                    "',$,$,$,(#2,#3),#1);\n");
    };
    const std::string a =
        model("a", "#2=IFCWALL('" + gid("w1") + "',$,$,$,$,$,$,$,$);\n#3=IFCWALL('" + gid("w2") +
                       "',$,$,$,$,$,$,$,$);\n");
    const std::string b =
        model("b", "#2=IFCWALL('" + gid("w3") + "',$,$,$,$,$,$,$,$);\n#3=IFCWALL('" + gid("w4") +
                       "',$,$,$,$,$,$,$,$);\n");
    // The first model's highest id is 9, so the later walls #2 and #3 become #11 and #12. The
    // later type maps to #1, which relationship #9 already serves, so the two walls are appended
    // to #9 and no second relationship is written.
    const auto r = merge({a, b});
    const auto w = read_output(r.output);
    EXPECT_EQ(w.per_type.at("IFCRELDEFINESBYTYPE"), 1u);
    EXPECT_EQ(w.per_type.at("IFCWALLTYPE"), 1u) << "the type merges by its GlobalId";
    EXPECT_NE(w.records.at(9).find("(#2,#3,#11,#12),#1)"), std::string::npos) << w.records.at(9);
    EXPECT_TRUE(r.stats.warnings.empty());
    expect_consistent(w);
}

// Port p1 is common to both models, and a port connection names two single ports instead of a
// list, so there is no place to add the later model's p3. With ids shifted by 3, the refused
// relationship #3 is reported as #6.
TEST(MergedExport, PortConnectionThatCannotFoldIsReported) {
    auto model = [](const std::string& tag, const std::string& port) {
        return file("#1=IFCDISTRIBUTIONPORT('" + gid("p1") +
                    "',$,$,$,$,$,$,$,$,$);\n#2=IFCDISTRIBUTIONPORT('" + gid(port) +
                    "',$,$,$,$,$,$,$,$,$);\n#3=IFCRELCONNECTSPORTS('" + gid("c" + tag) +
                    "',$,$,$,#1,#2,$);\n");
    };
    const auto r = merge({model("a", "p2"), model("b", "p3")});
    const auto w = read_output(r.output);
    EXPECT_EQ(w.per_type.at("IFCRELCONNECTSPORTS"), 1u);
    ASSERT_EQ(r.stats.warnings.size(), 1u);
    EXPECT_EQ(r.stats.warnings[0],
              "A later model's relationship (merged id #6) was not written: an earlier model "
              "already wrote one for the same merged entity, and it could not take the 1 other "
              "object(s) the later one named, so those objects lost that relationship.");
}

// Storey #100 holds two walls and storey #110 none. Dropping #110 must also take it out of
// aggregation #42, or that record would name an id that is not written.
TEST(MergedExport, EmptyContainersAreDropped) {
    MergedOptions o;
    o.drop_empty_containers = true;
    const std::string one = building("a", {{"Full", "0.", 2}, {"Empty", "3.", 0}});
    const auto r = merge({one}, o);
    EXPECT_EQ(r.stats.dropped_container_count, 1u);
    const auto w = read_output(r.output);
    EXPECT_EQ(w.per_type.at("IFCBUILDINGSTOREY"), 1u);
    EXPECT_FALSE(w.records.contains(110));
    EXPECT_NE(w.records.at(42).find("#31,(#100))"), std::string::npos) << w.records.at(42);
    expect_consistent(w);
    // The same model without the option keeps the empty storey, so the drop happens on request
    // only.
    EXPECT_EQ(merge({one}, {}).stats.dropped_container_count, 0u) << "off: no plan";
    EXPECT_TRUE(read_output(merge({one}, {}).output).records.contains(110));

    // A storey holding only an empty space: the whole chain up to the site goes.
    std::string chain = building("c", {{"Only", "0.", 0}});
    // The search text runs on into END because the header closes with ENDSEC too; looking for
    // "ENDSEC;" alone would insert the records ahead of the data section.
    chain.insert(chain.find("ENDSEC;\nEND"), "#200=IFCSPACE('" + gid("sp") +
                                                 "',$,'Room',$,$,$,$,$,.ELEMENT.,.INTERNAL.,$);\n"
                                                 "#201=IFCRELAGGREGATES('" +
                                                 gid("ag") + "',$,$,$,#100,(#200));\n");
    const auto c = merge({chain}, o);
    // The four are the space, storey, building and site, each empty once the one below it is gone.
    // The aggregations between them disappear as well but do not add to the count, and the project
    // stays.
    EXPECT_EQ(c.stats.dropped_container_count, 4u);
    const auto cw = read_output(c.output);
    for (const char* t :
         {"IFCSITE", "IFCBUILDING", "IFCBUILDINGSTOREY", "IFCSPACE", "IFCRELAGGREGATES"})
        EXPECT_FALSE(cw.per_type.contains(t)) << t;
    EXPECT_EQ(cw.per_type.at("IFCPROJECT"), 1u);
    expect_consistent(cw);
}

// The first model's highest id is 101, and 4294967250 + 101 = 4294967351 lies above the 32-bit
// limit of 4294967295. The merge stops before the second model and reports it.
TEST(MergedExport, IdSpaceOverflowStopsCleanly) {
    const std::string a = building("a", {{"L", "0.", 1}});
    const std::string b = file("#4294967250=IFCWALL('" + gid("far") + "',$,$,$,$,$,$,$,$);\n");
    const auto r = merge({a, b});
    EXPECT_EQ(r.stats.unmerged_model_count, 1u);
    EXPECT_EQ(r.stats.warnings,
              std::vector<std::string>{"merged EXPRESS id space would exceed u32::MAX; stopped "
                                       "after 1 model(s), 1 model(s) not merged."});
    EXPECT_TRUE(r.output.ends_with(CLOSING));
    // Equality with a merge of the first model alone shows that no part of the refused model
    // reached the output.
    EXPECT_EQ(r.output, merge({a}).output);
}

TEST(MergedExport, BadInputStillGivesAWholeFile) {
    // The fixed seed makes the noise the same on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string noise(4096, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    const std::string good = building("a", {{"L", "0.", 3}});
    const auto r = merge({noise, noise});
    EXPECT_TRUE(r.output.starts_with("ISO-10303-21;\nHEADER;\n"));
    EXPECT_TRUE(r.output.ends_with(CLOSING));
    // A truncated model writes the records it holds whole.
    const std::string other = building("b", {{"L", "0.", 3}});
    // The fixture writes storey #100 and wall #101 before wall #102, so the cut leaves one whole
    // wall and no closing lines. Together with the good model's three walls that makes four.
    const std::string cut = other.substr(0, other.find("#102="));
    const auto t = merge({good, cut});
    const auto w = read_output(t.output);
    EXPECT_TRUE(t.output.ends_with(CLOSING));
    EXPECT_EQ(w.per_type.at("IFCWALL"), 3u + 1u);
    // A record id met twice is reported and only its last record is written.
    const std::string twice =
        file("#1=IFCWALL('" + gid("x") + "',$,'a',$,$,$,$,$,$);\n#1=IFCWALL('" + gid("x") +
             "',$,'b',$,$,$,$,$,$);\n");
    const auto d = merge({twice});
    ASSERT_EQ(d.stats.warnings.size(), 1u);
    EXPECT_EQ(d.stats.warnings[0],
              "Model 0: Entity #1 appears more than once in the source; only its last record, the "
              "one tessik reads, was written, and every earlier record with that id was dropped.");
    EXPECT_EQ(d.stats.written, 1u);
    EXPECT_NE(d.output.find("'b'"), std::string::npos);
}

TEST(MergedExport, Ifc2x3OutputPlacesEachObjectOnce) {
    const std::string a = building("a", {{"Ground", "0.", 1}});
    const std::string b = file("#1=IFCLOCALPLACEMENT($,#2);\n#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
                               "#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
                               "#4=IFCWALL('" + gid("x") + "',$,$,$,$,#1,$,$,$);\n"
                               "#5=IFCWALL('" + gid("y") + "',$,$,$,$,#1,$,$,$);\n");
    MergedOptions o;
    o.schema = "IFC2X3";
    const auto r = merge({a, b}, o);
    const auto w = read_output(r.output);
    EXPECT_EQ(r.stats.written, w.records.size());
    // The first model ends at #101 and the second has five records, so without an added record the
    // highest id would be 106, a wall. A placement at the top is therefore the copy made for the
    // second wall.
    const std::uint32_t top = w.records.rbegin()->first;
    EXPECT_TRUE(w.records.at(top).find("=IFCLOCALPLACEMENT(") != std::string::npos) << w.records.at(top);
    // These walls refer to nothing but their placement, so the returned list is that one id. If
    // neither wall were found, both lists would be empty and equal, and the comparison below would
    // fail.
    const auto placement_of = [&](const std::string& guid) {
        for (const auto& [id, text] : w.records)
            if (text.find(guid) != std::string::npos) return line_edit::arg_refs(text);
        return std::vector<std::uint32_t>{};
    };
    EXPECT_NE(placement_of(gid("x")), placement_of(gid("y")));
    EXPECT_TRUE(r.output.ends_with(CLOSING));
    EXPECT_FALSE(schema_ifc2x3_placements::place_each_object_once(r.output));
}

// With no schema option the first model's IFC4 is used. Each source holds one record, so they are
// written as #1, #2 and #3, and the segment's reference to itself moves along from #1 to #3.
TEST(MergedExport, OtherSchemaFamilyIsConvertedOrKeptAndNamed) {
    const std::string a = file("#1=IFCWALL('" + gid("a") + "',$,$,$,$,$,$,$,$);\n");
    // IFC2X3's wall gains IFC4's PredefinedType; a record IFC4 cannot hold is kept and named.
    const std::string b = file("#1=IFCWALLSTANDARDCASE('" + gid("b") + "',$,$,$,$,$,$,$);\n", "IFC2X3");
    const std::string c =
        file("#1=IFCALIGNMENTHORIZONTALSEGMENT($,$,#1,0.,1.,2.,3.,.LINE.);\n", "IFC4X3_ADD2");
    const auto r = merge({a, b, c});
    // One warning for three models: converting the wall is silent, and only the segment that stays
    // unconverted is named.
    ASSERT_EQ(r.stats.warnings.size(), 1u);
    EXPECT_NE(r.stats.warnings[0].find("in IFC4 and are not IfcRoot subtypes"), std::string::npos);
    EXPECT_TRUE(r.stats.warnings[0].ends_with("(see issue #5116): IFCALIGNMENTHORIZONTALSEGMENT."))
        << r.stats.warnings[0];
    EXPECT_NE(r.output.find("#2=IFCWALLSTANDARDCASE('" + gid("b") + "',$,$,$,$,$,$,$,$);"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("#3=IFCALIGNMENTHORIZONTALSEGMENT($,$,#3,"), std::string::npos);
}

} // namespace
} // namespace tessik::exporter::merged
