// Edit logs applied to the sample models: the exact records written, reruns identical, and the
// engine's own pipeline meshing the output as it meshes the source.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tessik/export/step_log.hpp"
#include "tessik/processing/processor.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::exporter::step_log;

std::string sample(const char* name) {
    return tessik::test::read_file(tessik::test::shared_ifc_dir() / "real-models" / name);
}

// A failed export is recorded with EXPECT, because gtest's ASSERT macros cannot return from a
// function that yields a value. The caller then goes on with an empty LogExport, so its own checks
// fail on empty text too.
LogExport edited(const std::string& source, const char* log_json) {
    auto log = MutationLog::from_json(log_json);
    EXPECT_TRUE(log.has_value());
    auto out = export_step_with_log(source, {}, *log);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message);
    return out ? std::move(*out) : LogExport{};
}

// The written line of one id (the text up to its ";").
std::string line_of(const std::string& out, std::uint32_t id) {
    // Both spellings are tried because the samples differ: one writes "#315=", another "#316 = ".
    // The leading newline ties the match to the start of a line, so a reference inside another
    // record is not taken for the record itself.
    for (const std::string head :
         {"\n#" + std::to_string(id) + "=", "\n#" + std::to_string(id) + " ="}) {
        auto at = out.find(head);
        if (at == std::string::npos) continue;
        // The length leaves out both newlines. On a last line without a newline, find gives npos
        // and substr cuts at the end of the text.
        std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        // Files with CRLF line ends would otherwise never equal the literals in the tests.
        if (line.ends_with('\r')) line.pop_back();
        return line;
    }
    // An empty text means that the id has no record; the deletion test relies on this.
    return {};
}

using Box = std::array<double, 6>;
// Gives one box per global id, as minimum x, y, z and then maximum x, y, z. Meshes that share a
// global id, within a batch or across batches, widen the same box, so the result does not depend
// on how the geometry was split up. Meshes without an id or without positions are left out.
std::map<std::string, Box> boxes_by_global_id(std::string_view bytes) {
    std::map<std::string, Box> boxes;
    tessik::processing::OnBatch sink([&](std::span<const tessik::processing::MeshData> batch) {
        for (const auto& m : batch) {
            if (!m.global_id || m.positions.empty()) continue;
            // A new box starts inside out at plus and minus 1e300, so the first vertex replaces
            // all six values. For an id already seen, try_emplace keeps the box collected so far.
            auto [it, fresh] =
                boxes.try_emplace(*m.global_id, Box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300});
            for (std::size_t v = 0; v + 2 < m.positions.size(); v += 3)
                for (int k = 0; k < 3; ++k) {
                    // Positions are relative to the mesh origin. Two exports may choose different
                    // origins for the same shape, so only the sum can be compared.
                    const double x = m.origin[k] + double(m.positions[v + k]);
                    it->second[k] = std::min(it->second[k], x);
                    it->second[3 + k] = std::max(it->second[3 + k], x);
                }
        }
    });
    tessik::processing::process(bytes, tessik::processing::ProcessingRequest{}, sink);
    return boxes;
}

// Equal counts, with each source id found in the output, mean that both sides hold the same ids.
// The boxes are compared to 1e-3 instead of exactly. An ASSERT in here ends this helper only, not
// the test that called it.
void expect_same_meshes(const std::string& source, const std::string& output) {
    const auto before = boxes_by_global_id(source);
    const auto after = boxes_by_global_id(output);
    // Without this check a model that yields no meshes at all would pass as unchanged.
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [gid, box] : before) {
        auto found = after.find(gid);
        ASSERT_NE(found, after.end()) << gid;
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(found->second[k], box[k], 1e-3) << gid;
    }
}

// The old and new values look like numbers, but valueType 5 makes the exporter write a label: '7'
// in quotes inside IFCLABEL.
constexpr const char* kClassEdit =
    R"({"mutations":[{"type":"UPDATE_PROPERTY","entityId":722,"psetName":"Tekla Common",)"
    R"("propName":"Class","oldValue":"5","newValue":"7","valueType":5}]})";

// The highest id in this file is 49044, so the edit's three new records take 49045 for the
// property, 49046 for the set and 49047 for the relationship.
TEST(StepLogSamples, APropertyOfOneSharerGetsItsOwnSet) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string source = sample("ISSUE_021_Mini Project.ifc");
    const LogExport first = edited(source, kClassEdit);
    EXPECT_EQ(line_of(first.output, 49045),
              "#49045=IFCPROPERTYSINGLEVALUE('Class',$,IFCLABEL('7'),$);");
    // The set is checked from both ends because the global id between them is newly made. Its
    // member list reuses six existing properties and names only #49045 as new, so unchanged
    // properties are shared and not copied.
    const std::string set = line_of(first.output, 49046);
    EXPECT_TRUE(set.starts_with("#49046=IFCPROPERTYSET('")) << set;
    EXPECT_TRUE(set.ends_with("',#44,'Tekla Common',$,(#311,#312,#313,#85,#86,#87,#49045));"))
        << set;
    const std::string rel = line_of(first.output, 49047);
    EXPECT_TRUE(rel.starts_with("#49047=IFCRELDEFINESBYPROPERTIES('")) << rel;
    EXPECT_TRUE(rel.ends_with("',#44,$,$,(#722),#49046);")) << rel;
    // The shared relationship keeps its other 53 objects; the shared set is untouched.
    const std::string shared = line_of(first.output, 46486);
    // The comma keeps "#722" from matching a longer id such as #7220. If #722 stood last in the
    // list this search would miss it, but the count below would then be wrong.
    EXPECT_EQ(shared.find("#722,"), std::string::npos);
    // Three of the "#" signs are not objects: the record's own id, the owner history and the
    // property set. So 56 signs leave 53 objects; a global id cannot contain "#".
    EXPECT_EQ(std::count(shared.begin(), shared.end(), '#') - 3, 53) << shared;
    EXPECT_EQ(line_of(first.output, 315), line_of(source, 315));
    // The 4 is the sum of the two counts below: one record modified and three added.
    EXPECT_NE(first.output.find("'Re-exported by tessik, 4 modifications'"), std::string::npos);
    EXPECT_EQ(first.stats.entities_modified, 1u);
    EXPECT_EQ(first.stats.records_added, 3u);
    // Equality of the whole text also covers the global ids made for the new set and relationship,
    // so these must not come from a clock or a random source.
    EXPECT_EQ(edited(source, kClassEdit).output, first.output);
    expect_same_meshes(source, first.output);
}

// Schema conversion and log edits run in one export here. The edit must give the same record under
// the same id as without conversion, and the three loss counters must stay at zero.
TEST(StepLogSamples, AnEditedIfc2x3ModelIsWrittenAsIfc4WithoutLoss) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string source = sample("ISSUE_021_Mini Project.ifc");
    auto log = MutationLog::from_json(kClassEdit);
    ASSERT_TRUE(log.has_value());
    tessik::exporter::step::StepOptions to_ifc4;
    to_ifc4.schema = "IFC4";
    auto out = export_step_with_log(source, to_ifc4, *log);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_NE(out->output.find("FILE_SCHEMA(('IFC4'));"), std::string::npos);
    EXPECT_EQ(line_of(out->output, 49045),
              "#49045=IFCPROPERTYSINGLEVALUE('Class',$,IFCLABEL('7'),$);");
    EXPECT_EQ(out->stats.enum_values_lost, 0u);
    EXPECT_EQ(out->stats.enum_values_refused, 0u);
    EXPECT_EQ(out->stats.values_without_a_name, 0u);
    EXPECT_EQ(out->stats.entities_modified, 1u);
}

TEST(StepLogSamples, ASharedSetIsCopiedForTheStoreyThatChangesIt) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string source = sample("Sample_entities.ifc");
    // The raw string needs its own delimiter "j", because the JSON contains a closing parenthesis
    // followed by a quote, in "Grafiken(Type)", which would end a plain raw string.
    const LogExport out = edited(
        source,
        R"j({"mutations":[{"type":"UPDATE_PROPERTY","entityId":15,"psetName":"Grafiken(Type)","propName":"Farbe","newValue":255,"valueType":2}]})j");
    // Storey #15 is gone from the shared relationship and #16 stays with the old set #317. The
    // rewritten record keeps the spacing of the source, while new records are written without
    // spaces.
    EXPECT_EQ(line_of(out.output, 316),
              "#316 = IFCRELDEFINESBYPROPERTIES('1K7uu_g7LCzPP5IYgWhJc3', #1, $, $, (#16), #317);");
    // Searching from the first new record on keeps older records from satisfying the checks. If
    // #467 were not there, substr would throw and fail the test.
    const std::string added = out.output.substr(out.output.find("\n#467="));
    EXPECT_NE(added.find("#467=IFCPROPERTYSINGLEVALUE('Farbe',$,IFCINTEGER(255),$);"),
              std::string::npos);
    // The new property takes the place of the one it replaces, between #285 and #287, and is not
    // moved to the end.
    EXPECT_NE(added.find(",'Grafiken(Type)',$,(#283,#284,#285,#467,#287,#288));"),
              std::string::npos);
    EXPECT_NE(added.find(",$,$,(#15),#468);"), std::string::npos);
    expect_same_meshes(source, out.output);
}

TEST(StepLogSamples, ADeletedStoreyLeavesEveryRelationshipThatNamedIt) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string source = sample("Sample_entities.ifc");
    const LogExport out =
        edited(source, R"({"mutations":[{"type":"DELETE_ENTITY","entityId":16}]})");
    // The storey's own record is gone, and so is #318, which is withheld as a whole. The six
    // relationships below survive because they still have #15 to point to.
    EXPECT_EQ(line_of(out.output, 16), "");
    EXPECT_EQ(line_of(out.output, 318), "");
    for (std::uint32_t id : {316u, 320u, 324u, 328u, 330u, 338u}) {
        const std::string l = line_of(out.output, id);
        // The pattern demands a list of exactly one object, so a leftover #16 or an empty list
        // fails.
        EXPECT_NE(l.find(", (#15), #"), std::string::npos) << l;
    }
    bool warned = false;
    for (const auto& w : out.stats.warnings)
        warned = warned || w.starts_with("Relationship #318 (IFCRELDEFINESBYPROPERTIES) was "
                                         "withheld from the export: ");
    EXPECT_TRUE(warned);
    // Neither the deletion nor the six shortened relationships count as modified entities, and the
    // header gets no note about a re-export.
    EXPECT_EQ(out.stats.entities_modified, 0u);
    EXPECT_EQ(out.output.find("Re-exported"), std::string::npos);
}

TEST(StepLogSamples, GeoreferencingIsAppendedToAModelWithoutIt) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string source = sample("IfcOpenHouse_IFC4.ifc");
    const LogExport out = edited(
        source,
        R"({"mutations":[],"georefMutations":{"projectedCRS":{"name":"EPSG:25832"},)"
        R"("mapConversion":{"eastings":1,"northings":2,"orthogonalHeight":0},"sourceCrs":[]}})");
    // The log gives only a name, so the other six arguments are "$". The conversion then refers to
    // this record as #2886, and its whole numbers 1, 2 and 0 become "1.", "2." and "0." because
    // those slots hold REALs.
    EXPECT_EQ(line_of(out.output, 2886), "#2886=IFCPROJECTEDCRS('EPSG:25832',$,$,$,$,$,$);");
    EXPECT_EQ(line_of(out.output, 2887), "#2887=IFCMAPCONVERSION(#11,#2886,1.,2.,0.,$,$,$);");
    EXPECT_EQ(out.stats.records_added, 2u);
    auto log = MutationLog::from_json(
        R"({"mutations":[],"georefMutations":{"projectedCRS":{"name":"EPSG:25832"},"sourceCrs":[]}})");
    // A new coordinate system without a map conversion has no position. The whole export is
    // refused, with no output, instead of leaving out just that record.
    auto refused = export_step_with_log(source, {}, *log);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "export_step_with_log: Georeferencing was not exported: no "
                                       "position was given for the new IfcProjectedCRS.");
    auto old = MutationLog::from_json(
        R"({"mutations":[],"georefMutations":{"mapConversion":{"eastings":1}}})");
    // The schema is checked before anything is written, and here too the result is an error, not a
    // warning. Only the start of the message is compared.
    auto ifc2x3 = export_step_with_log(sample("Sample_entities.ifc"), {}, *old);
    ASSERT_FALSE(ifc2x3.has_value());
    EXPECT_TRUE(ifc2x3.error().message.starts_with(
        "export_step_with_log: Georeferencing creation and editing requires IFC4 or newer."));
}

TEST(StepLogSamples, GeoreferencingEditsTheRecordsAModelHas) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string source = tessik::test::read_file(
        tessik::test::shared_ifc_dir() / "samples-ifc4x3" / "geographic-referencing-utm.ifc");
    const LogExport out =
        edited(source, R"({"mutations":[],"georefMutations":{"projectedCRS":{"name":"EPSG:4647"},)"
                       R"("mapConversion":{"eastings":32458657.3},"sourceCrs":[]}})");
    // Only the name was given in the log, so the rest of the record stays, including the space
    // after "=". In the next record just the eastings change.
    EXPECT_EQ(line_of(out.output, 1),
              "#1= IFCPROJECTEDCRS('EPSG:4647','UTM in band 32','ETRS89',$,'UTM','UTM32',#3);");
    EXPECT_EQ(line_of(out.output, 2), "#2= IFCMAPCONVERSION(#100011,#1,32458657.3,5438232.25,113.7,"
                                      "0.270600445976,0.962691746426,1000.);");
    EXPECT_EQ(out.stats.entities_modified, 2u);
    EXPECT_EQ(out.stats.records_added, 0u);
    // Counts the lines that start with "#". Equal counts for source and output show that the edit
    // rewrote existing records and neither added nor dropped one.
    auto records = [](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = text.find("\n#"); at != std::string::npos;
             at = text.find("\n#", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(records(out.output), records(source));
}

TEST(StepLogSamples, ATextForAnElevationKeepsTheStoreyAsItIs) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string source = sample("Sample_entities.ifc");
    const LogExport out = edited(
        source,
        R"({"mutations":[{"type":"UPDATE_ATTRIBUTE","entityId":15,"attributeName":"Elevation","newValue":"abc"}]})");
    // A refused attribute edit leaves the record's text as it was, and the export itself still
    // succeeds.
    EXPECT_EQ(line_of(out.output, 15), line_of(source, 15));
    // ASSERT, because the next check reads the first element and must not do so on an empty list.
    ASSERT_EQ(out.stats.warnings.size(), 1u);
    EXPECT_EQ(out.stats.warnings[0], "entity #15: attribute Elevation not written - \"abc\" is "
                                     "not a number and the slot is REAL-typed");
    EXPECT_EQ(out.stats.non_numeric_reals, 1u);
    // A value that was not written does not count as a modification.
    EXPECT_EQ(out.stats.entities_modified, 0u);
}

} // namespace
